// KxCommon::Library::Wrapper: a loaded module together with its resolved entries ("bound").
#pragma once

#include "KxComn_LibraryBase.h"

namespace KxCommon {
namespace Library {

class Wrapper : public Base {
public:
    Wrapper();
    ~Wrapper() override;

    // Fails with 5010 when bound; otherwise loads (Base::Load) and binds through OnBind(true).
    // A module that loads but does not bind stays loaded and unbound.
    bool Load(const char* path, bool retry, uint32_t* pError = nullptr);
    // Fails with 6 when not bound; otherwise unloads and unbinds through OnBind(false).
    bool Unload(uint32_t* pError = nullptr);
    bool IsBound() const { return m_bBound; }

protected:
    // Called after a load with true (resolve the entries) and after an unload with false (forget
    // them). The result becomes the bound state; this base answers true and changes nothing.
    virtual bool OnBind(bool bind, uint32_t* pError);

private:
    bool m_bBound;
};

} // namespace Library
} // namespace KxCommon
