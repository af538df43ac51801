/*
 * Refuses each pattern with an error that quotes it, and finds no match in any text.
 */
#include "BlockPattern.h"

// Defined even though empty, because the unique_ptr's destructor needs the complete type.
struct BlockPattern::Engine {};

BlockPattern::BlockPattern() = default;
BlockPattern::~BlockPattern() = default;

bool BlockPattern::Supported() { return false; }

bool BlockPattern::Compile(const std::string& pattern, std::string& error) {
    error = "pattern '" + pattern + "': this build has no regular expressions (RE2 is in the Linux build only)";
    return false;
}

bool BlockPattern::FoundIn(const char*, size_t) const { return false; }
