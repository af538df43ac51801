#include "ScanPolicy.h"

#include <fstream>
#include <mutex>

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

} // namespace

bool ScanPolicy::ContainsIgnoringCase(const char* text, size_t length, const std::string& needle) {
    if (needle.empty() || text == nullptr || needle.size() > length) return false;
    for (size_t start = 0; start + needle.size() <= length; ++start) {
        size_t k = 0;
        while (k < needle.size() && FoldAscii(text[start + k]) == FoldAscii(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

void ScanPolicy::AddWord(const std::string& word) {
    if (word.empty()) return;
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_words.push_back(word);
}

void ScanPolicy::AddRecipient(const std::string& id) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_recipients.push_back(id);
}

bool ScanPolicy::ReadWordFile(const std::string& path, std::vector<std::string>& words, std::string& error) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        error = "cannot read block file " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::string word = Trim(line);
        if (word.empty() || word[0] == '#') continue;
        words.push_back(word);
    }
    if (in.bad()) {
        error = "error reading block file " + path;
        return false;
    }
    return true;
}

bool ScanPolicy::LoadBlockFile(const std::string& path, std::string& error) {
    std::vector<std::string> words;
    if (!ReadWordFile(path, words, error)) return false;
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_strBlockFile = path;
    m_fileWords.swap(words);
    return true;
}

bool ScanPolicy::Reload(std::string& error) {
    std::string path;
    {
        std::shared_lock<std::shared_mutex> guard(m_lock);
        path = m_strBlockFile;
    }
    if (path.empty()) return true;
    return LoadBlockFile(path, error);
}

ScanDecision ScanPolicy::Decide(const char* text, size_t length, const std::string& recipient) const {
    ScanDecision decision;
    std::shared_lock<std::shared_mutex> guard(m_lock);
    for (const std::string& id : m_recipients) {
        if (id == recipient) {
            decision.bBlock = true;
            decision.rule = "to:" + id;
            return decision;
        }
    }
    for (const auto* list : {&m_words, &m_fileWords}) {
        for (const std::string& word : *list) {
            if (ContainsIgnoringCase(text, length, word)) {
                decision.bBlock = true;
                decision.rule = "word:" + word;
                return decision;
            }
        }
    }
    return decision;
}

size_t ScanPolicy::WordCount() const {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_words.size() + m_fileWords.size();
}
