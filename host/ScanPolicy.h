// The host's scanning policy: block a message whose recipient is listed (ASCII case and
// surrounding blanks ignored), whose text reads as one of the words to a person (TextFolder: the
// same folding of text and word, also in a line's visual order, optionally their skeletons) or
// matches one of the patterns; everything else passes. A text that is not UTF-8 is read in the
// legacy charset. Thread-safe: connection threads decide concurrently while the control thread
// may reload the block file.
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
#include "LegacyCharset.h"
#include "WordSearcher.h"
#include "WordSet.h"

struct ScanDecision {
    enum class Kind { None, Recipient, Word, Pattern };
    bool bBlock = false;
    Kind kind = Kind::None;
    // A recipient matched through an id that the module cut to fit its record: the blocked id
    // begins with it, but another id longer than the record may too.
    bool bIdCut = false;
    // Some line of the text was not UTF-8 and was read in the legacy charset.
    bool bLegacyCharset = false;
    // "to:ID", "word:WORD" or "re:PATTERN" as the operator wrote it when blocked, null otherwise.
    // Shares the rule set it came from, so a reload meanwhile cannot free it.
    std::shared_ptr<const std::string> rule;

    std::string RuleText() const { return rule ? *rule : std::string(); }
};

// How texts and words are read; fixed before the first rule is added.
struct ScanSettings {
    bool bKeepMarks = false;   // accents count: "cafe" is not "café"
    bool bConfusables = false; // also match skeletons: "modern" reads as "modem"
    std::string legacyCharset = LegacyCharset::kDefault;
};

// Where a text ended and whether all of its bytes are ASCII.
struct TextExtent {
    size_t length = 0;
    bool bAscii = true;
};

class ScanPolicy {
public:
    ScanPolicy();

    // Precondition: no rule added yet, no Decide running. False with a reason when the charset
    // is unknown.
    bool Configure(const ScanSettings& settings, std::string& error);
    const std::string& LegacyCharsetName() const { return m_charset.Name(); }

    // False with a reason when nothing is left of word once folded (an empty word would match
    // every text). A word that is not UTF-8 is read in the legacy charset.
    bool AddWord(const std::string& word, std::string& error);
    void AddRecipient(const std::string& id);
    // False with a reason when the pattern does not compile or this build has no patterns.
    bool AddPattern(const std::string& pattern, std::string& error);
    // A block file line that says an empty list is meant (a reload never takes an empty file for
    // one otherwise).
    static constexpr const char* kEmptyMarker = "#empty";
    // Reads the block file (one word a line, surrounding blanks trimmed; "re:PATTERN" lines are
    // patterns; blank lines and lines starting with '#' ignored) and remembers its path for Reload.
    // False with a reason (the system's, or the bad line's) when the file cannot be used: it
    // cannot be opened, a read fails part-way, or it kept changing while being read. The rules in
    // force stay as they were then.
    bool LoadBlockFile(const std::string& path, std::string& error);
    // Re-reads the remembered block file; true when there is none. Besides LoadBlockFile's
    // failures, a file caught while being rewritten fails (the rules in force stay): one with no
    // rules where some were in force, unless it holds kEmptyMarker, and one that ends part-way
    // through a line where the last one read ended with a line end.
    bool Reload(std::string& error);
    // text: length bytes (no terminator needed; may be null when length is 0). Recipients are
    // checked first, then words, then patterns, each in command-line order, then the file's.
    // idCut: the recipient is the start of a longer id (the module cut it to fit its record): it
    // matches a blocked id that is longer and begins with it, never one of its own length. Words are matched in the
    // text's folding, each line of it that needs one in its visual order too, and with confusables in their skeletons;
    // patterns in the text without its invisible characters, as written and in visual order.
    // Allocates nothing for a plain ASCII text (confusables aside).
    ScanDecision Decide(const char* text, size_t length, std::string_view recipient, bool idCut = false) const;
    // As above for a text that ends at its first zero byte or after limit bytes, whichever comes
    // first (as the module hands them over); extent: where it ended and whether it is ASCII, found
    // in the same look at its bytes as the words. text: limit bytes that may all be read, or null.
    ScanDecision DecideTerminated(const char* text, size_t limit, std::string_view recipient, bool idCut,
                                  TextExtent& extent) const;
    size_t WordCount() const;
    size_t PatternCount() const;

private:
    struct Rules {
        std::vector<std::string> recipients; // folded and trimmed
        std::vector<std::string> recipientNames;
        std::vector<std::shared_ptr<const WordSearcher>> words;
        std::vector<std::shared_ptr<const WordSearcher>> skeletons; // beside words, with confusables
        std::vector<std::string> wordNames;
        std::vector<std::shared_ptr<const BlockPattern>> patterns;
        std::vector<std::string> patternNames;
    };
    using RulesPtr = std::shared_ptr<const Rules>;

    // The readings of a text that is not plain ASCII, as this thread last made them.
    struct Readings;
    // What a block file's text shows beyond its rules.
    struct FileShape {
        bool bEndsWithLineEnd = true;
        bool bSaysEmpty = false; // holds kEmptyMarker
    };

    bool ReadBlockFile(const std::string& path, Rules& rules, FileShape& shape, std::string& error) const;
    bool Load(const std::string& path, bool reloading, std::string& error);
    bool AddWordTo(Rules& rules, const std::string& word, std::string& error) const;
    void Read(const char* text, size_t length, bool patterns, Readings& readings) const;
    ScanDecision DecideText(const char* text, size_t limit, bool terminated, std::string_view recipient, bool idCut,
                            TextExtent& extent) const;
    static bool AddPatternTo(Rules& rules, const std::string& pattern, std::string& error);
    void Snapshot(RulesPtr& fixed, RulesPtr& file) const;
    struct CachedRules {
        const ScanPolicy* policy = nullptr;
        uint64_t version = 0;
        RulesPtr fixed;
        RulesPtr file;
        std::shared_ptr<const WordSet> words; // of both, the command line's first
        bool bPatterns = false;               // either has some
    };
    // The rules in force, as this thread last took them: the lock and the copies of the pointers
    // only when they have changed since (or another policy was asked).
    const CachedRules& CurrentRules() const;
    // Call with m_lock held, after the pointers changed: the word set anew, a new version.
    void NewVersion();

    mutable std::mutex m_lock;              // guards the pointers only; the rule sets are immutable
    RulesPtr m_fixed;                       // from the command line
    RulesPtr m_file;                        // from the block file, replaced on reload
    std::shared_ptr<const WordSet> m_words; // the words of both, as a plain ASCII text is searched
    // Which state the pointers are in: a number no policy ever had before, taken at each change.
    std::atomic<uint64_t> m_nVersion;
    std::string m_strBlockFile;
    bool m_bKeepMarks = false;
    bool m_bConfusables = false;
    LegacyCharset m_charset;
    FileShape m_fileShape; // of the block file in force
};
