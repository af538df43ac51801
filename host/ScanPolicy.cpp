#include "ScanPolicy.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TextFolder.h"

namespace {

const char kBlanks[] = " \t\r\n\f\v";

std::string Trim(const std::string& s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view Trim(std::string_view s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return std::string_view();
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string FoldedRecipient(const std::string& id) {
    std::string folded = Trim(id);
    for (char& c : folded)
        c = static_cast<char>(WordSearcher::Fold(static_cast<unsigned char>(c)));
    return folded;
}

bool SameRecipient(std::string_view folded, std::string_view id) {
    if (folded.size() != id.size())
        return false;
    for (size_t i = 0; i < id.size(); ++i)
        if (WordSearcher::Fold(static_cast<unsigned char>(id[i])) != static_cast<unsigned char>(folded[i]))
            return false;
    return true;
}

// Versions are unique across every policy of the process, so a thread's cached rules can never be
// taken for those of a policy that later stands at the same address.
std::atomic<uint64_t> g_nextVersion{1};

} // namespace

ScanPolicy::ScanPolicy()
    : m_fixed(std::make_shared<Rules>()), m_file(std::make_shared<Rules>()), m_words(std::make_shared<WordSet>()),
      m_nVersion(g_nextVersion.fetch_add(1)) {}

void ScanPolicy::NewVersion() {
    std::vector<const WordSearcher*> words;
    for (const RulesPtr* rules : {&m_fixed, &m_file})
        for (const auto& word : (*rules)->words)
            words.push_back(word.get());
    m_words = std::make_shared<WordSet>(words);
    m_nVersion.store(g_nextVersion.fetch_add(1), std::memory_order_release);
}

const ScanPolicy::CachedRules& ScanPolicy::CurrentRules() const {
    // Held by the thread until its next scan of a changed policy (or its end): a reload's old rules
    // live on until then.
    thread_local CachedRules cache;
    if (cache.policy != this || cache.version != m_nVersion.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(m_lock);
        cache.fixed = m_fixed;
        cache.file = m_file;
        cache.words = m_words;
        cache.bPatterns = !m_fixed->patterns.empty() || !m_file->patterns.empty();
        cache.version = m_nVersion.load(std::memory_order_relaxed);
        cache.policy = this;
    }
    return cache;
}

bool ScanPolicy::Configure(const ScanSettings& settings, std::string& error) {
    if (!m_charset.Open(settings.legacyCharset, error))
        return false;
    m_bKeepMarks = settings.bKeepMarks;
    m_bConfusables = settings.bConfusables;
    return true;
}

bool ScanPolicy::AddWordTo(Rules& rules, const std::string& word, std::string& error) const {
    std::u16string text;
    if (!TextFolder::FromUtf8(word.data(), word.size(), text))
        m_charset.Decode(word.data(), word.size(), text);
    std::u16string folded;
    TextFolder::Fold(text, m_bKeepMarks, folded);
    std::string key;
    TextFolder::ToUtf8(folded, key);
    auto searcher = std::make_shared<WordSearcher>(key, m_bKeepMarks);
    if (searcher->Empty()) {
        error = "block word '" + word + "' is empty once folded (invisible characters and marks removed)";
        return false;
    }
    rules.words.push_back(searcher);
    if (m_bConfusables) {
        std::u16string skeleton;
        TextFolder::Skeleton(folded, m_bKeepMarks, skeleton);
        TextFolder::ToUtf8(skeleton, key);
        rules.skeletons.push_back(std::make_shared<WordSearcher>(key, m_bKeepMarks));
    }
    rules.wordNames.push_back("word:" + word);
    return true;
}

bool ScanPolicy::AddPatternTo(Rules& rules, const std::string& pattern, std::string& error) {
    auto compiled = std::make_shared<BlockPattern>();
    if (!compiled->Compile(pattern, error))
        return false;
    rules.patterns.push_back(compiled);
    rules.patternNames.push_back("re:" + pattern);
    return true;
}

// The command-line rules are added before any connection, but copy on write keeps a concurrent
// Decide safe all the same.
bool ScanPolicy::AddWord(const std::string& word, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto rules = std::make_shared<Rules>(*m_fixed);
    if (!AddWordTo(*rules, word, error))
        return false;
    m_fixed = rules;
    NewVersion();
    return true;
}

void ScanPolicy::AddRecipient(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto rules = std::make_shared<Rules>(*m_fixed);
    rules->recipients.push_back(FoldedRecipient(id));
    rules->recipientNames.push_back("to:" + id);
    m_fixed = rules;
    NewVersion();
}

bool ScanPolicy::AddPattern(const std::string& pattern, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto rules = std::make_shared<Rules>(*m_fixed);
    if (!AddPatternTo(*rules, pattern, error))
        return false;
    m_fixed = rules;
    NewVersion();
    return true;
}

namespace {

// What a block file looked like when it was opened, to see whether it changed while it was read.
struct FileStamp {
    bool known = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;

    static FileStamp Of(const std::string& path) {
        FileStamp stamp;
        std::error_code e1, e2;
        stamp.size = std::filesystem::file_size(path, e1);
        stamp.written = std::filesystem::last_write_time(path, e2);
        stamp.known = !e1 && !e2;
        return stamp;
    }
    bool operator==(const FileStamp& o) const { return known && o.known && size == o.size && written == o.written; }
};

// The whole file, read the same from start to end (tried again when it changed meanwhile).
bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const FileStamp before = FileStamp::Of(path);
        errno = 0;
        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (!in) {
            error =
                "cannot read block file " + path + (errno != 0 ? std::string(": ") + strerror(errno) : std::string());
            return false;
        }
        text.clear();
        char buffer[16384];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
            text.append(buffer, static_cast<size_t>(in.gcount()));
        // A read error part-way sets badbit: the part read so far must never be applied.
        if (in.bad()) {
            error = "error reading block file " + path;
            return false;
        }
        if (FileStamp::Of(path) == before)
            return true;
    }
    error = "block file " + path + " kept changing while it was read";
    return false;
}

} // namespace

bool ScanPolicy::ReadBlockFile(const std::string& path, Rules& rules, FileShape& shape, std::string& error) const {
    std::string text;
    if (!ReadWhole(path, text, error))
        return false;
    shape.bEndsWithLineEnd = !text.empty() && text.back() == '\n';
    shape.bSaysEmpty = false;
    unsigned number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t eol = text.find('\n', start);
        if (eol == std::string::npos)
            eol = text.size();
        ++number;
        const std::string rule = Trim(text.substr(start, eol - start));
        start = eol + 1;
        if (rule == kEmptyMarker)
            shape.bSaysEmpty = true;
        if (rule.empty() || rule[0] == '#')
            continue;
        std::string lineError;
        bool ok = rule.compare(0, 3, "re:") == 0 ? AddPatternTo(rules, rule.substr(3), lineError)
                                                 : AddWordTo(rules, rule, lineError);
        if (!ok) {
            error = "block file " + path + " line " + std::to_string(number) + ": " + lineError;
            return false;
        }
    }
    return true;
}

bool ScanPolicy::LoadBlockFile(const std::string& path, std::string& error) { return Load(path, false, error); }

bool ScanPolicy::Load(const std::string& path, bool reloading, std::string& error) {
    auto rules = std::make_shared<Rules>();
    FileShape shape;
    if (!ReadBlockFile(path, *rules, shape, error))
        return false;
    const size_t count = rules->words.size() + rules->patterns.size();
    std::lock_guard<std::mutex> guard(m_lock);
    // A file rewritten in place is empty, then cut part-way, until its writer is done: read then,
    // it would lower the rules. What the file was before tells such a moment from an intent.
    if (reloading && path == m_strBlockFile) {
        const size_t inForce = m_file->words.size() + m_file->patterns.size();
        if (count == 0 && inForce > 0 && !shape.bSaysEmpty) {
            error = "block file " + path + " has no rules where " + std::to_string(inForce) +
                    " were in force (caught while being written?); a list meant to be empty says so with a line " +
                    kEmptyMarker;
            return false;
        }
        if (m_fileShape.bEndsWithLineEnd && !shape.bEndsWithLineEnd && count > 0) {
            error = "block file " + path +
                    " ends part-way through a line where it ended with a line end before (caught while being "
                    "written?)";
            return false;
        }
    }
    m_strBlockFile = path;
    m_file = rules;
    m_fileShape = shape;
    NewVersion();
    return true;
}

bool ScanPolicy::Reload(std::string& error) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = m_strBlockFile;
    }
    if (path.empty())
        return true;
    return Load(path, true, error);
}

void ScanPolicy::Snapshot(RulesPtr& fixed, RulesPtr& file) const {
    std::lock_guard<std::mutex> guard(m_lock);
    fixed = m_fixed;
    file = m_file;
}

struct ScanPolicy::Readings {
    std::string folded;   // the foldings of the lines, one a line
    std::string visual;   // the foldings of the lines that need it in visual order
    std::string skeleton; // with confusables: the skeletons of both
    std::string cleaned;  // for patterns: the lines without invisible characters
    std::string cleanedVisual;
    bool bLegacy = false;
    // Work space, kept by the thread with its capacity.
    std::u16string line, visualLine, folding, other;
    std::string utf8;
};

void ScanPolicy::Read(const char* text, size_t length, bool patterns, Readings& r) const {
    r.folded.clear();
    r.visual.clear();
    r.skeleton.clear();
    r.cleaned.clear();
    r.cleanedVisual.clear();
    r.bLegacy = false;
    auto append = [&](std::string& to, const std::u16string& from) {
        TextFolder::ToUtf8(from, r.utf8);
        if (!to.empty())
            to.push_back('\n');
        to += r.utf8;
    };
    auto fold = [&](const std::u16string& source, std::string& to) {
        TextFolder::Fold(source, m_bKeepMarks, r.folding);
        append(to, r.folding);
        if (m_bConfusables) {
            TextFolder::Skeleton(r.folding, m_bKeepMarks, r.other);
            append(r.skeleton, r.other);
        }
    };
    // Line by line: the module joins a message's texts with line feeds, and each of them may
    // or may not be UTF-8.
    size_t start = 0;
    while (start <= length) {
        const char* lineStart = text + start;
        const void* feed = memchr(lineStart, '\n', length - start);
        const size_t lineLength =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - lineStart) : length - start;
        if (!TextFolder::FromUtf8(lineStart, lineLength, r.line)) {
            m_charset.Decode(lineStart, lineLength, r.line);
            r.bLegacy = true;
        }
        fold(r.line, r.folded);
        if (patterns) {
            TextFolder::Clean(r.line, r.other);
            append(r.cleaned, r.other);
        }
        if (TextFolder::NeedsVisualOrder(r.line)) {
            TextFolder::VisualOrder(r.line, r.visualLine);
            fold(r.visualLine, r.visual);
            if (patterns) {
                TextFolder::Clean(r.visualLine, r.other);
                append(r.cleanedVisual, r.other);
            }
        }
        start += lineLength + 1;
    }
}

// Inlined into both of its callers: the call of seven arguments cost as much as some of its work.
inline __attribute__((always_inline)) ScanDecision ScanPolicy::DecideText(const char* text, size_t limit,
                                                                          bool terminated, std::string_view recipient,
                                                                          bool idCut, TextExtent& extent) const {
    const CachedRules& current = CurrentRules();
    const RulesPtr& fixed = current.fixed;
    const RulesPtr& file = current.file;
    ScanDecision decision;
    auto block = [&](const RulesPtr& rules, ScanDecision::Kind kind, const std::string& name) {
        decision.bBlock = true;
        decision.kind = kind;
        decision.rule = std::shared_ptr<const std::string>(rules, &name);
        return decision;
    };

    const std::string_view to = fixed->recipients.empty() ? recipient : Trim(recipient);
    for (size_t i = 0; i < fixed->recipients.size(); ++i) {
        const std::string_view blocked = fixed->recipients[i];
        // A cut id is the start of an id longer than itself: never one of its own length.
        if (idCut ? !to.empty() && blocked.size() > to.size() && SameRecipient(blocked.substr(0, to.size()), to)
                  : SameRecipient(blocked, to)) {
            decision.bIdCut = idCut;
            const WordSet::Result look = WordSet().Look(text, limit, terminated);
            extent.length = look.length;
            extent.bAscii = look.bAscii;
            return block(fixed, ScanDecision::Kind::Recipient, fixed->recipientNames[i]);
        }
    }

    // One look at the text: its end, whether it is plain ASCII and, if so, the first word in it.
    const WordSet::Result look = current.words->Look(text, limit, terminated);
    extent.length = look.length;
    extent.bAscii = look.bAscii;
    size_t length = look.length;
    if (length == 0 || text == nullptr) {
        text = "";
        length = 0;
    }
    auto wordIn = [&](const std::string& reading, bool skeletons) {
        for (const RulesPtr* rules : {&fixed, &file}) {
            const auto& searchers = skeletons ? (*rules)->skeletons : (*rules)->words;
            for (size_t i = 0; i < searchers.size(); ++i)
                if (searchers[i]->FoundIn(reading.data(), reading.size()))
                    return block(*rules, ScanDecision::Kind::Word, (*rules)->wordNames[i]), true;
        }
        return false;
    };
    auto patternIn = [&](const char* reading, size_t size) {
        if (!current.bPatterns)
            return false;
        for (const RulesPtr* rules : {&fixed, &file})
            for (size_t i = 0; i < (*rules)->patterns.size(); ++i)
                if ((*rules)->patterns[i]->FoundIn(reading, size))
                    return block(*rules, ScanDecision::Kind::Pattern, (*rules)->patternNames[i]), true;
        return false;
    };

    // A plain ASCII text, the usual case, is its own folding (ASCII case aside) and has one
    // order; only its skeleton needs work.
    if (look.bAscii) {
        if (look.word != WordSet::kNone) {
            const size_t fixedWords = fixed->words.size();
            return look.word < fixedWords
                       ? block(fixed, ScanDecision::Kind::Word, fixed->wordNames[look.word])
                       : block(file, ScanDecision::Kind::Word, file->wordNames[look.word - fixedWords]);
        }
        if (m_bConfusables) {
            thread_local std::u16string wide, folded, skeleton;
            thread_local std::string reading;
            wide.assign(text, text + length);
            TextFolder::Fold(wide, m_bKeepMarks, folded);
            TextFolder::Skeleton(folded, m_bKeepMarks, skeleton);
            TextFolder::ToUtf8(skeleton, reading);
            if (wordIn(reading, true))
                return decision;
        }
        if (current.bPatterns)
            patternIn(text, length);
        return decision;
    }

    thread_local Readings readings;
    Read(text, length, current.bPatterns, readings);
    decision.bLegacyCharset = readings.bLegacy;
    if (wordIn(readings.folded, false) || wordIn(readings.visual, false) ||
        (m_bConfusables && wordIn(readings.skeleton, true)))
        return decision;
    if (patternIn(readings.cleaned.data(), readings.cleaned.size()))
        return decision;
    if (!readings.cleanedVisual.empty())
        patternIn(readings.cleanedVisual.data(), readings.cleanedVisual.size());
    return decision;
}

ScanDecision ScanPolicy::Decide(const char* text, size_t length, std::string_view recipient, bool idCut) const {
    TextExtent extent;
    return DecideText(text, length, false, recipient, idCut, extent);
}

ScanDecision ScanPolicy::DecideTerminated(const char* text, size_t limit, std::string_view recipient, bool idCut,
                                          TextExtent& extent) const {
    return DecideText(text, limit, true, recipient, idCut, extent);
}

size_t ScanPolicy::WordCount() const {
    RulesPtr fixed;
    RulesPtr file;
    Snapshot(fixed, file);
    return fixed->words.size() + file->words.size();
}

size_t ScanPolicy::PatternCount() const {
    RulesPtr fixed;
    RulesPtr file;
    Snapshot(fixed, file);
    return fixed->patterns.size() + file->patterns.size();
}
