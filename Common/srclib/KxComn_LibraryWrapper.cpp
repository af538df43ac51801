#include "KxComn_LibraryWrapper.h"

#include "KxComn_ErrorCodes.h"

namespace KxCommon {
namespace Library {

Wrapper::Wrapper() : m_bBound(false) {}

Wrapper::~Wrapper() = default;

bool Wrapper::Load(const char* path, bool retry, uint32_t* pError) {
    if (m_bBound) {
        if (pError != nullptr)
            *pError = kErrorAlreadyExists;
        return false;
    }
    if (!Base::Load(path, retry, pError))
        return false;
    m_bBound = OnBind(true, pError);
    return m_bBound;
}

bool Wrapper::Unload(uint32_t* pError) {
    if (!m_bBound) {
        if (pError != nullptr)
            *pError = kErrorInvalidHandle;
        return false;
    }
    if (!Base::Unload(pError))
        return false;
    m_bBound = false;
    return OnBind(false, pError);
}

bool Wrapper::OnBind(bool, uint32_t* pError) {
    if (pError != nullptr)
        *pError = 0;
    return true;
}

} // namespace Library
} // namespace KxCommon
