#include "VerdictFile.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace {

// A value of a flat object: a string, an unsigned integer, true or false, or null.
struct Value {
    enum Kind { String, Number, Boolean, Null } kind = Null;
    std::string text;
    unsigned long number = 0;
};

class Reader {
public:
    explicit Reader(const std::string& s) : m_s(s) {}

    bool Object(std::map<std::string, Value>& out, std::string& error) {
        Blanks();
        if (!Take('{'))
            return Fail(error, "expected '{'");
        Blanks();
        if (Take('}'))
            return End(error);
        for (;;) {
            std::string key;
            Value value;
            Blanks();
            if (!String(key))
                return Fail(error, "expected a key");
            Blanks();
            if (!Take(':'))
                return Fail(error, "expected ':'");
            Blanks();
            if (!Parse(value))
                return Fail(error, "bad value of " + key);
            if (!out.emplace(key, value).second)
                return Fail(error, "key " + key + " twice");
            Blanks();
            if (Take('}'))
                return End(error);
            if (!Take(','))
                return Fail(error, "expected ',' or '}'");
        }
    }

private:
    bool End(std::string& error) {
        Blanks();
        return m_pos == m_s.size() || Fail(error, "text after the object");
    }
    bool Fail(std::string& error, const std::string& why) {
        error = why + " at column " + std::to_string(m_pos + 1);
        return false;
    }
    void Blanks() {
        while (m_pos < m_s.size() && (m_s[m_pos] == ' ' || m_s[m_pos] == '\t'))
            ++m_pos;
    }
    bool Take(char c) {
        if (m_pos < m_s.size() && m_s[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    bool String(std::string& out) {
        if (!Take('"'))
            return false;
        while (m_pos < m_s.size()) {
            unsigned char c = static_cast<unsigned char>(m_s[m_pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false; // raw control characters are not JSON
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_pos >= m_s.size())
                return false;
            char e = m_s[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (m_pos + 4 > m_s.size())
                    return false;
                uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    int h = Hex(m_s[m_pos++]);
                    if (h < 0)
                        return false;
                    cp = cp * 16 + static_cast<uint32_t>(h);
                }
                AppendUtf8(out, cp);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool Parse(Value& v) {
        if (m_s.compare(m_pos, 4, "null") == 0) {
            m_pos += 4;
            v.kind = Value::Null;
            return true;
        }
        for (const char* word : {"true", "false"})
            if (m_s.compare(m_pos, strlen(word), word) == 0) {
                m_pos += strlen(word);
                v.kind = Value::Boolean;
                v.number = word[0] == 't';
                return true;
            }
        if (m_pos < m_s.size() && m_s[m_pos] == '"') {
            v.kind = Value::String;
            return String(v.text);
        }
        size_t start = m_pos;
        unsigned long n = 0;
        while (m_pos < m_s.size() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9')
            n = n * 10 + static_cast<unsigned long>(m_s[m_pos++] - '0');
        if (m_pos == start || m_pos - start > 9)
            return false;
        v.kind = Value::Number;
        v.number = n;
        return true;
    }

    const std::string& m_s;
    size_t m_pos = 0;
};

} // namespace

bool VerdictFile::Parse(const std::string& text, std::vector<Line>& lines, std::string& error) {
    lines.clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t eol = text.find('\n', start);
        const std::string where = "line " + std::to_string(lines.size() + 1) + ": ";
        if (eol == std::string::npos) {
            error = where + "no line feed at its end";
            return false;
        }
        std::map<std::string, Value> fields;
        const std::string raw = text.substr(start, eol - start);
        start = eol + 1;
        if (!Reader(raw).Object(fields, error)) {
            error = where + error + ": " + raw;
            return false;
        }
        static const struct {
            const char* key;
            Value::Kind kind;
        } kFields[] = {{"time", Value::String},    {"conn", Value::Number},    {"to", Value::String},
                       {"length", Value::Number},  {"verdict", Value::String}, {"rule", Value::Null},
                       {"charset", Value::String}, {"id_cut", Value::Boolean}};
        if (fields.size() != sizeof kFields / sizeof kFields[0]) {
            error = where + "expected exactly the keys time, conn, to, length, verdict, rule, charset, id_cut: " + raw;
            return false;
        }
        for (const auto& f : kFields) {
            auto it = fields.find(f.key);
            // rule is the one field that may be a string or null.
            bool ok = it != fields.end() &&
                      (it->second.kind == f.kind || (f.kind == Value::Null && it->second.kind == Value::String));
            if (!ok) {
                error = where + "missing or mistyped key " + f.key + ": " + raw;
                return false;
            }
        }
        Line line;
        line.time = fields["time"].text;
        line.conn = fields["conn"].number;
        line.to = fields["to"].text;
        line.length = fields["length"].number;
        line.verdict = fields["verdict"].text;
        line.ruleIsNull = fields["rule"].kind == Value::Null;
        line.rule = fields["rule"].text;
        line.charset = fields["charset"].text;
        line.idCut = fields["id_cut"].number != 0;
        if (line.verdict != "pass" && line.verdict != "block") {
            error = where + "verdict is neither pass nor block: " + raw;
            return false;
        }
        lines.push_back(line);
    }
    return true;
}
