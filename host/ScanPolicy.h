// The host's scanning policy: block a message whose recipient is listed (ASCII case and
// surrounding blanks ignored), whose text contains one of the words (ASCII case and invisible
// characters ignored) or matches one of the patterns; everything else passes. Thread-safe:
// connection threads decide concurrently while the control thread may reload the block file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "BlockPattern.h"
#include "WordSearcher.h"

struct ScanDecision {
    enum class Kind { None, Recipient, Word, Pattern };
    bool bBlock = false;
    Kind kind = Kind::None;
    // "to:ID", "word:WORD" or "re:PATTERN" as the operator wrote it when blocked, null otherwise.
    // Shares the rule set it came from, so a reload meanwhile cannot free it.
    std::shared_ptr<const std::string> rule;

    std::string RuleText() const { return rule ? *rule : std::string(); }
};

class ScanPolicy {
public:
    ScanPolicy();

    // False with a reason when nothing is left of word once invisible characters are gone (an
    // empty word would match every text).
    bool AddWord(const std::string& word, std::string& error);
    void AddRecipient(const std::string& id);
    // False with a reason when the pattern does not compile or this build has no patterns.
    bool AddPattern(const std::string& pattern, std::string& error);
    // Reads the block file (one word a line, surrounding blanks trimmed; "re:PATTERN" lines are
    // patterns; blank lines and lines starting with '#' ignored) and remembers its path for Reload.
    // False with a reason (the system's, or the bad line's) when the file cannot be used; the
    // rules in force stay as they were.
    bool LoadBlockFile(const std::string& path, std::string& error);
    // Re-reads the remembered block file; true when there is none.
    bool Reload(std::string& error);
    // text: length bytes (no terminator needed; may be null when length is 0). Recipients are
    // checked first, then words, then patterns, each in command-line order, then the file's.
    // Allocates nothing but for a text that holds invisible characters.
    ScanDecision Decide(const char* text, size_t length, std::string_view recipient) const;
    size_t WordCount() const;
    size_t PatternCount() const;

private:
    struct Rules {
        std::vector<std::string> recipients; // folded and trimmed
        std::vector<std::string> recipientNames;
        std::vector<std::shared_ptr<const WordSearcher>> words;
        std::vector<std::string> wordNames;
        std::vector<std::shared_ptr<const BlockPattern>> patterns;
        std::vector<std::string> patternNames;
    };
    using RulesPtr = std::shared_ptr<const Rules>;

    static bool ReadBlockFile(const std::string& path, Rules& rules, std::string& error);
    static bool AddWordTo(Rules& rules, const std::string& word, std::string& error);
    static bool AddPatternTo(Rules& rules, const std::string& pattern, std::string& error);
    void Snapshot(RulesPtr& fixed, RulesPtr& file) const;
    struct CachedRules {
        const ScanPolicy* policy = nullptr;
        uint64_t version = 0;
        RulesPtr fixed;
        RulesPtr file;
    };
    // The rules in force, as this thread last took them: the lock and the copies of the pointers
    // only when they have changed since (or another policy was asked).
    const CachedRules& CurrentRules() const;
    // Call with m_lock held, after the pointers changed.
    void NewVersion();

    mutable std::mutex m_lock; // guards the pointers only; the rule sets are immutable
    RulesPtr m_fixed;          // from the command line
    RulesPtr m_file;           // from the block file, replaced on reload
    // Which state the pointers are in: a number no policy ever had before, taken at each change.
    std::atomic<uint64_t> m_nVersion;
    std::string m_strBlockFile;
};
