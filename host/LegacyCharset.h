// The code page of senders whose text is not UTF-8: only the operator knows it
// (--legacy-charset). The linux build names it as ICU's converters do ("windows-1252",
// "Shift_JIS", "ISO-8859-1"); the win32 build takes a Windows code page number or one of the
// common names of such a page. A bare number is a Windows code page on both builds.
#pragma once

#include <cstddef>
#include <string>

class LegacyCharset {
public:
    // The default: the western Windows code page, which Latin-1 text also reads right in.
    static const char kDefault[];

    LegacyCharset();

    // False with a reason when this build cannot decode name; the charset in use stays.
    bool Open(const std::string& name, std::string& error);
    // The name as the operator gave it (the verdict records it).
    const std::string& Name() const { return m_strName; }
    // bytes[0, length) decoded, replacing out; a byte sequence the charset has no character for
    // becomes U+FFFD. Thread-safe.
    void Decode(const char* bytes, size_t length, std::u16string& out) const;

private:
    std::string m_strName;
    std::string m_strSystemName; // the converter's name (ICU) or the code page number (win32)
};
