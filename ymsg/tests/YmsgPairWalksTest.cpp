#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "YmsgPairWalks.h"

namespace {

const size_t kNone = CYmsgByteView::npos;

bool IsMarkup(uint8_t c) { return c < 0x20 || c == '<' || c == '&' || c == 0x7F; }

// The look byte by byte: the next separator at or after from, and whether the bytes before it
// (or to the end) hold no markup byte.
size_t Bytewise(const std::vector<uint8_t>& bytes, size_t from, bool* plain) {
    bool clean = true;
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == 0xC0 && i + 1 < bytes.size() && bytes[i + 1] == 0x80) {
            *plain = clean;
            return i;
        }
        clean = clean && !IsMarkup(bytes[i]);
    }
    *plain = clean;
    return kNone;
}

// Contents around the chunks' edges: separators that start, end or span at a multiple of 64, a
// first byte without its second, markup on either side of an edge, high bytes of text, contents
// shorter than a chunk and of many chunks, and the last chunk cut short or whole. Each is stored
// on its own, exactly sized, so that a look past its end shows under the sanitizer.
std::vector<std::vector<uint8_t>> Contents() {
    std::vector<std::vector<uint8_t>> all;
    const auto text = [](size_t n) { return std::vector<uint8_t>(n, 'a'); };
    for (size_t n : {0, 1, 2, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 1004, 4100}) {
        all.push_back(text(n));
        for (size_t at : {size_t(0), size_t(1), size_t(62), size_t(63), size_t(64), size_t(65), size_t(127),
                          size_t(128), n - 2, n - 1}) {
            if (at + 1 >= n || at >= n)
                continue;
            std::vector<uint8_t> sep = text(n);
            sep[at] = 0xC0;
            sep[at + 1] = 0x80;
            all.push_back(sep);
            std::vector<uint8_t> lone = text(n);
            lone[at] = 0xC0; // a first byte only
            all.push_back(lone);
            for (uint8_t mark : {uint8_t(0x00), uint8_t(0x1F), uint8_t('<'), uint8_t('&'), uint8_t(0x7F)}) {
                std::vector<uint8_t> marked = sep;
                marked[at - (at > 0 ? 1 : 0)] = mark;
                all.push_back(marked);
                marked = sep;
                if (at + 2 < n) {
                    marked[at + 2] = mark;
                    all.push_back(marked);
                }
            }
        }
    }
    // Bytes drawn from those a walk tells apart, and plain ones, at random (a fixed seed).
    const uint8_t alphabet[] = {'a', '1', ' ', 0xC0, 0x80, 0xC0, 0x80, '<', '&', 0x00, 0x7F, 0x1F, 0xC3, 0xA9, 0x20};
    uint32_t x = 0x2545F491;
    for (size_t n : {5, 40, 64, 100, 300, 700, 2000}) {
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bytes(n);
            for (uint8_t& b : bytes) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // Mostly plain text, so that chunks without a separator come up too.
                b = (x & 0xF0) < 0xC0 ? 'a' : alphabet[x % sizeof(alphabet)];
            }
            all.push_back(bytes);
        }
    }
    return all;
}

std::string Show(const std::vector<uint8_t>& bytes) {
    std::string out = std::to_string(bytes.size()) + " bytes:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != 'a')
            out += " " + std::to_string(i) + "=" + std::to_string(bytes[i]);
    }
    return out;
}

// The cursor gives what the look byte by byte gives: walking on right behind each separator found,
// and from every position in turn, and from positions that go back.
TEST(YmsgPairWalks, CursorFindsWhatABytewiseLookFinds) {
    for (const std::vector<uint8_t>& bytes : Contents()) {
        SCOPED_TRACE(Show(bytes));
        const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
        {
            CYmsgPairWalks::Chunks chunks(data, bytes.size());
            CYmsgPairWalks::Cursor cursor(chunks);
            size_t from = 0;
            for (int step = 0; from <= bytes.size(); ++step) {
                bool plain = false, expectedPlain = false;
                const size_t found = cursor.Next(from, &plain);
                ASSERT_EQ(Bytewise(bytes, from, &expectedPlain), found) << "from " << from;
                ASSERT_EQ(expectedPlain, plain) << "from " << from;
                if (found == kNone)
                    break;
                from = found + 2;
            }
        }
        CYmsgPairWalks::Chunks chunks(data, bytes.size());
        CYmsgPairWalks::Cursor cursor(chunks);
        std::vector<size_t> froms;
        for (size_t from = 0; from <= bytes.size(); ++from)
            froms.push_back(from);
        for (size_t from = bytes.size() + 1; from-- > 0;)
            froms.push_back(from);
        for (size_t from : froms) {
            bool plain = false, expectedPlain = false;
            const size_t found = cursor.Next(from, &plain);
            ASSERT_EQ(Bytewise(bytes, from, &expectedPlain), found) << "from " << from;
            ASSERT_EQ(expectedPlain, plain) << "from " << from;
            ASSERT_EQ(found, cursor.Next(from)) << "from " << from; // without the markup asked for
        }
    }
}

// What each walk finds, as a list of key texts, values and plain flags.
std::string WalkOf(const YmsgPairWalkRow& row, const std::vector<uint8_t>& bytes, bool* regular) {
    std::string pairs;
    const CYmsgByteView content(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    *regular = CYmsgPairWalks::Walk(row, content, [&](const YmsgPair& pair) {
        pairs += std::to_string(pair.keys[0]) + "/" + std::to_string(pair.keys[1]) + " [" +
                 std::string(reinterpret_cast<const char*>(pair.keyText.Data()), pair.keyText.Size()) + "]=[" +
                 std::string(reinterpret_cast<const char*>(pair.value.Data()), pair.value.Size()) + "]" +
                 (pair.plain ? " plain" : "") + "\n";
    });
    return pairs;
}

// Pairs of keys and values laid across the chunks' edges: every walk finds the pairs, and says a
// value is plain, as the pairs were written.
TEST(YmsgPairWalks, PairsAcrossChunkEdgesAreFoundWhole) {
    const std::string sep("\xC0\x80", 2);
    for (size_t pad = 0; pad < 70; ++pad) {
        const std::string filler(pad, 'x');
        const std::string values[] = {filler, filler + "<b>", std::string(130, 'y') + "&", ""};
        std::string content = "1" + sep + filler + sep + "5" + sep + "bob" + sep;
        for (const std::string& value : values)
            content += "14" + sep + value + sep;
        const std::vector<uint8_t> bytes(content.begin(), content.end());
        SCOPED_TRACE(pad);
        std::string expected = "1/1 [1]=[" + filler + "] plain\n5/5 [5]=[bob] plain\n";
        for (const std::string& value : values)
            expected +=
                "14/14 [14]=[" + value + "]" + (value.find_first_of("<&") == std::string::npos ? " plain" : "") + "\n";
        for (size_t r = 0; r < CYmsgPairWalks::kRowCount; ++r) {
            bool regular = false;
            EXPECT_EQ(expected, WalkOf(CYmsgPairWalks::kRows[r], bytes, &regular)) << CYmsgPairWalks::kRows[r].name;
            EXPECT_TRUE(regular);
        }
    }
}

} // namespace
