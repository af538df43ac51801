#include "LegacyCharset.h"

#include <unicode/ucnv.h>

#include <memory>

const char LegacyCharset::kDefault[] = "windows-1252";

namespace {

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

Converter OpenConverter(const std::string& name, UErrorCode& status) {
    return Converter(ucnv_open(name.c_str(), &status), &ucnv_close);
}

} // namespace

LegacyCharset::LegacyCharset() : m_strName(kDefault), m_strSystemName(kDefault) {}

bool LegacyCharset::Open(const std::string& name, std::string& error) {
    // A bare number is the Windows code page of that number, as on the win32 build.
    std::string systemName = name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        systemName = "windows-" + name;
    UErrorCode status = U_ZERO_ERROR;
    Converter converter = OpenConverter(systemName, status);
    if (U_FAILURE(status) || status == U_AMBIGUOUS_ALIAS_WARNING) {
        if (systemName != name) {
            systemName = "cp" + name;
            status = U_ZERO_ERROR;
            converter = OpenConverter(systemName, status);
        }
    }
    if (U_FAILURE(status) || !converter) {
        error = "--legacy-charset " + name + ": no such charset (" + u_errorName(status) +
                "; ICU's converter names, e.g. windows-1252, ISO-8859-1, Shift_JIS)";
        return false;
    }
    m_strName = name;
    m_strSystemName = systemName;
    return true;
}

void LegacyCharset::Decode(const char* bytes, size_t length, std::u16string& out) const {
    out.clear();
    UErrorCode status = U_ZERO_ERROR;
    // Opening is cheap once ICU holds the charset's data, and a text needs this only when it is
    // not UTF-8.
    Converter converter = OpenConverter(m_strSystemName, status);
    if (U_FAILURE(status))
        return;
    out.resize(length * 2 + 2);
    int32_t written = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), bytes,
                                    static_cast<int32_t>(length), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<size_t>(written) + 1);
        written = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), bytes,
                                static_cast<int32_t>(length), &status);
    }
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(written) : 0);
}
