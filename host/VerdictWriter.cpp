#include "VerdictWriter.h"

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    size_t len;
    uint32_t min;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2; min = 0x80; cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3; min = 0x800; cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4; min = 0x10000; cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
    if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
    return len;
}

void AppendUnicodeEscape(std::string& out, unsigned value) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", value);
    out += buf;
}

} // namespace

std::string VerdictWriter::JsonString(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) AppendUnicodeEscape(out, c);
                else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t len = Utf8SequenceLength(p + i, n - i);
        if (len == 0) {
            AppendUnicodeEscape(out, c);
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    out += '"';
    return out;
}

std::string VerdictWriter::FormatLine(const VerdictRecord& r) {
    char head[96];
    snprintf(head, sizeof head, "{\"time\": \"%04u-%02u-%02uT%02u:%02u:%02u.%03u\", \"conn\": %lu, \"to\": ",
             static_cast<unsigned>(r.time.wYear), static_cast<unsigned>(r.time.wMonth),
             static_cast<unsigned>(r.time.wDay), static_cast<unsigned>(r.time.wHour),
             static_cast<unsigned>(r.time.wMinute), static_cast<unsigned>(r.time.wSecond),
             static_cast<unsigned>(r.time.wMilliseconds), static_cast<unsigned long>(r.nConnection));
    std::string line = head;
    line += JsonString(r.to);
    line += ", \"length\": " + std::to_string(r.nLength);
    line += r.bBlocked ? ", \"verdict\": \"block\"" : ", \"verdict\": \"pass\"";
    line += ", \"rule\": ";
    line += r.rule.empty() ? std::string("null") : JsonString(r.rule);
    line += '}';
    return line;
}

VerdictWriter::~VerdictWriter() {
    if (m_pFile != nullptr) fclose(m_pFile);
}

bool VerdictWriter::Open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pFile != nullptr) fclose(m_pFile);
    m_pFile = fopen(path.c_str(), "ab");
    if (m_pFile == nullptr) {
        error = "cannot open verdict file " + path;
        return false;
    }
    return true;
}

void VerdictWriter::Write(const VerdictRecord& record) {
    std::string line = FormatLine(record);
    line += '\n';
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pFile == nullptr) return;
    fwrite(line.data(), 1, line.size(), m_pFile);
    fflush(m_pFile);
}
