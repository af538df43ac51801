#include "ScanPolicy.h"

#include <cerrno>
#include <cstring>
#include <fstream>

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

bool SameRecipient(const std::string& folded, std::string_view id) {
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
    : m_fixed(std::make_shared<Rules>()), m_file(std::make_shared<Rules>()), m_nVersion(g_nextVersion.fetch_add(1)) {}

void ScanPolicy::NewVersion() { m_nVersion.store(g_nextVersion.fetch_add(1), std::memory_order_release); }

const ScanPolicy::CachedRules& ScanPolicy::CurrentRules() const {
    // Held by the thread until its next scan of a changed policy (or its end): a reload's old rules
    // live on until then.
    thread_local CachedRules cache;
    if (cache.policy != this || cache.version != m_nVersion.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(m_lock);
        cache.fixed = m_fixed;
        cache.file = m_file;
        cache.version = m_nVersion.load(std::memory_order_relaxed);
        cache.policy = this;
    }
    return cache;
}

bool ScanPolicy::AddWordTo(Rules& rules, const std::string& word, std::string& error) {
    auto searcher = std::make_shared<WordSearcher>(word);
    if (searcher->Empty()) {
        error = "block word '" + word + "' is empty once invisible characters are removed";
        return false;
    }
    rules.words.push_back(searcher);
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

bool ScanPolicy::ReadBlockFile(const std::string& path, Rules& rules, std::string& error) {
    errno = 0;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        error = "cannot read block file " + path + (errno != 0 ? std::string(": ") + strerror(errno) : std::string());
        return false;
    }
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string rule = Trim(line);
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
    if (in.bad()) {
        error = "error reading block file " + path;
        return false;
    }
    return true;
}

bool ScanPolicy::LoadBlockFile(const std::string& path, std::string& error) {
    auto rules = std::make_shared<Rules>();
    if (!ReadBlockFile(path, *rules, error))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_strBlockFile = path;
    m_file = rules;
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
    return LoadBlockFile(path, error);
}

void ScanPolicy::Snapshot(RulesPtr& fixed, RulesPtr& file) const {
    std::lock_guard<std::mutex> guard(m_lock);
    fixed = m_fixed;
    file = m_file;
}

ScanDecision ScanPolicy::Decide(const char* text, size_t length, std::string_view recipient) const {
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

    const std::string_view to = Trim(recipient);
    for (size_t i = 0; i < fixed->recipients.size(); ++i)
        if (SameRecipient(fixed->recipients[i], to))
            return block(fixed, ScanDecision::Kind::Recipient, fixed->recipientNames[i]);

    if (length == 0 || text == nullptr) {
        text = "";
        length = 0;
    }
    // Invisible characters are rare in real text: only then is a cleaned copy made, in a buffer
    // that each thread keeps for the next time.
    if (WordSearcher::HasInvisible(text, length)) {
        thread_local std::string cleaned;
        WordSearcher::StripInvisible(text, length, cleaned);
        text = cleaned.data();
        length = cleaned.size();
    }
    for (const RulesPtr* rules : {&fixed, &file})
        for (size_t i = 0; i < (*rules)->words.size(); ++i)
            if ((*rules)->words[i]->FoundIn(text, length))
                return block(*rules, ScanDecision::Kind::Word, (*rules)->wordNames[i]);
    for (const RulesPtr* rules : {&fixed, &file})
        for (size_t i = 0; i < (*rules)->patterns.size(); ++i)
            if ((*rules)->patterns[i]->FoundIn(text, length))
                return block(*rules, ScanDecision::Kind::Pattern, (*rules)->patternNames[i]);
    return decision;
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
