#include <windows.h>

#include "LegacyCharset.h"

#include <cstdlib>
#include <cstring>

const char LegacyCharset::kDefault[] = "windows-1252";

namespace {

// The common names of Windows code pages, so that a block setup reads alike on both builds.
const struct {
    const char* name;
    unsigned codePage;
} kNames[] = {
    {"ISO-8859-1", 28591}, {"latin1", 28591},      {"ISO-8859-2", 28592}, {"ISO-8859-5", 28595}, {"ISO-8859-7", 28597},
    {"ISO-8859-9", 28599}, {"ISO-8859-15", 28605}, {"Shift_JIS", 932},    {"SJIS", 932},         {"windows-31j", 932},
    {"EUC-JP", 20932},     {"GBK", 936},           {"GB2312", 936},       {"Big5", 950},         {"EUC-KR", 949},
    {"KOI8-R", 20866},     {"KOI8-U", 21866},      {"US-ASCII", 20127},
};

// The code page that name stands for, 0 when none.
unsigned CodePageOf(const std::string& name) {
    const char* digits = name.c_str();
    for (const char* prefix : {"windows-", "cp"})
        if (_strnicmp(digits, prefix, strlen(prefix)) == 0)
            digits += strlen(prefix);
    if (*digits != '\0' && strspn(digits, "0123456789") == strlen(digits) && strlen(digits) <= 5)
        return static_cast<unsigned>(strtoul(digits, nullptr, 10));
    for (const auto& entry : kNames)
        if (_stricmp(entry.name, name.c_str()) == 0)
            return entry.codePage;
    return 0;
}

} // namespace

LegacyCharset::LegacyCharset() : m_strName(kDefault), m_strSystemName("1252") {}

bool LegacyCharset::Open(const std::string& name, std::string& error) {
    const unsigned codePage = CodePageOf(name);
    if (codePage == 0 || codePage == CP_UTF8 || !IsValidCodePage(codePage)) {
        error = "--legacy-charset " + name +
                ": no such code page here (a Windows code page number, or a name such as windows-1252, "
                "ISO-8859-1, Shift_JIS)";
        return false;
    }
    m_strName = name;
    m_strSystemName = std::to_string(codePage);
    return true;
}

void LegacyCharset::Decode(const char* bytes, size_t length, std::u16string& out) const {
    out.clear();
    if (length == 0)
        return;
    const UINT codePage = static_cast<UINT>(strtoul(m_strSystemName.c_str(), nullptr, 10));
    const int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (n <= 0)
        return;
    out.resize(static_cast<size_t>(n));
    const int written =
        MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), reinterpret_cast<LPWSTR>(&out[0]), n);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
}
