// The host's scanning policy: block a message whose text contains one of the words (ASCII case
// ignored) or whose recipient is listed; everything else passes. Thread-safe: connection threads
// decide concurrently while the control thread may reload the word file.
#pragma once

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <vector>

struct ScanDecision {
    bool bBlock = false;
    std::string rule; // "to:ID" or "word:WORD" when blocked, empty otherwise
};

class ScanPolicy {
public:
    // word must not be empty (an empty word would match every text).
    void AddWord(const std::string& word);
    void AddRecipient(const std::string& id);
    // Reads the word file (one word a line, surrounding blanks trimmed, blank lines and lines
    // starting with '#' ignored) and remembers its path for Reload. False with a reason when the
    // file cannot be read; the words in force stay as they were.
    bool LoadBlockFile(const std::string& path, std::string& error);
    // Re-reads the remembered word file; true when there is none.
    bool Reload(std::string& error);
    // text: length bytes (no terminator needed; may be null when length is 0); recipient exact.
    // Recipients are checked before words; the first matching rule in command-line order wins.
    ScanDecision Decide(const char* text, size_t length, const std::string& recipient) const;
    size_t WordCount() const;

    // Whether needle occurs in the text, ignoring ASCII case; an empty needle never matches.
    static bool ContainsIgnoringCase(const char* text, size_t length, const std::string& needle);

private:
    static bool ReadWordFile(const std::string& path, std::vector<std::string>& words, std::string& error);

    mutable std::shared_mutex m_lock;
    std::vector<std::string> m_words;     // from the command line
    std::vector<std::string> m_fileWords; // from the block file, replaced on reload
    std::vector<std::string> m_recipients;
    std::string m_strBlockFile;
};
