// CYmsgCredentialMask: hides the values of credential-bearing keys in a copy of stored YMSG bytes,
// so that dumps of forwarded packets never show login hashes, cookies, tokens or crumbs.
#pragma once

#include <cstddef>
#include <cstdint>

class CYmsgCredentialMask {
public:
    // Overwrites with '*' the value bytes of every credential key in data[0..size), which holds
    // the bytes as they were stored (any number of packets, possibly cut at either end). Lengths
    // and every other byte stay as they are. data may be null only when size is 0.
    static void Apply(uint8_t* data, size_t size);
    // The same for the content of one packet (key/value pairs from its first key on, no header).
    static void ApplyToContent(uint8_t* data, size_t size);
    // True for the keys whose values are secrets.
    static bool IsCredentialKey(long key);

private:
    // Walks key/value pairs in data[begin..end) and masks credential values. inTail: the region
    // is not at a header (the rest of a packet cut by a receive), so its leading bytes up to the
    // first separator are masked as a possible credential tail, and a pair boundary followed by
    // "YMSG" ends the region. Returns where the walk stopped.
    static size_t MaskPairs(uint8_t* data, size_t size, size_t begin, size_t end, bool inTail);
};
