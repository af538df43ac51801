/*
 * Compile builds an RE2 engine for one pattern, and FoundIn searches text with it without changing
 * it.
 */
#include "BlockPattern.h"

#include <re2/re2.h>

struct BlockPattern::Engine {
    explicit Engine(const std::string& pattern, const RE2::Options& options) : re(pattern, options) {}
    RE2 re;
};

BlockPattern::BlockPattern() = default;
BlockPattern::~BlockPattern() = default;

bool BlockPattern::Supported() { return true; }

bool BlockPattern::Compile(const std::string& pattern, std::string& error) {
    RE2::Options options;
    // Message text is bytes, usually UTF-8; a stray byte must not make the pattern fail.
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    // Built aside and moved in only once it is ok, so a failed compile leaves an earlier pattern
    // in force.
    std::unique_ptr<Engine> engine(new Engine(pattern, options));
    if (!engine->re.ok()) {
        error = "bad pattern '" + pattern + "': " + engine->re.error();
        return false;
    }
    m_engine = std::move(engine);
    return true;
}

bool BlockPattern::FoundIn(const char* text, size_t length) const {
    if (!m_engine)
        return false;
    // A null text is searched as an empty one, so its length must be 0; a pattern such as "^$"
    // still matches it.
    return RE2::PartialMatch(re2::StringPiece(text == nullptr ? "" : text, length), m_engine->re);
}
