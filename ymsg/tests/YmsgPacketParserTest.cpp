/*
 * Feeds hand-built packets to the parser and checks what the packet record holds afterwards. The
 * usual path is to store the bytes, decode the header, copy out the content that the header names
 * and parse that copy. The order matters, because the decoded length decides how much content is
 * cut out. Tables of cases cover the walk over the pairs, the clean-up of messages, the text for
 * the scanner and the recipients. Two loops then cut a packet at successive byte offsets and
 * derive the expected result from the cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"
#include "YmsgTestSupport.h"

namespace {

const std::string kSep = YmsgPacketBuilder::Sep();
const std::string kEsc = "\x1b";

// What a parsed packet shows the scanner.
struct Parsed {
    KxRecordResult result;
    // Filled by key 1 and key 4 alike, and the later of the two wins: key 4 with first and then
    // key 1 with second leaves second.
    std::string key1;
    std::string key5;
    std::string key49;
    // Tells a missing message from an empty text. An empty value under key 14, or one that the
    // clean-up reduces to nothing, leaves this false.
    bool hasMessage;
    std::string message;
};

// The packet comes by reference and is read only in the body, so
// Collect(parser.ParseContent(packet), packet) sees it after the parse, in whatever order the
// arguments are evaluated.
Parsed Collect(KxRecordResult result, const CYmsgServicePacket& packet) {
    Parsed p{result,
             FieldText(packet.GetInfo().szKey1Value),
             FieldText(packet.GetInfo().szKey5Value),
             FieldText(packet.GetInfo().szKey49Value),
             packet.GetMessage() != nullptr,
             ""};
    if (p.hasMessage)
        p.message.assign(packet.GetMessage(), packet.GetMessageSize());
    return p;
}

// Stores the first `stored` bytes as the packet socket does (an exactly sized heap copy, so an
// over-read shows under the sanitizer), decodes the header and copies out the stored part of the
// content that the header names.
KxRecordResult StoreAndDecode(CYmsgPacketParser& parser, CYmsgServicePacket& packet, const std::vector<uint8_t>& whole,
                              size_t stored) {
    // The caller must keep stored within whole.size(), as the range is not checked here. Zero is
    // allowed: an empty packet is stored without error and then fails to decode.
    std::vector<uint8_t> prefix(whole.begin(), whole.begin() + stored);
    EXPECT_EQ(0, packet.SetEntirePacketData(prefix.data(), static_cast<uint32_t>(prefix.size())));
    return parser.ParsePacketHeader(packet);
}

// Needs a decoded header, since the content length comes from it. When the packet is cut, the view
// covers just what is stored: a header that names 44 bytes with 12 of them present gives a copy of
// 12.
void ExtractOwnContent(CYmsgServicePacket& packet) {
    const CYmsgByteView content = packet.GetWholePacketView().Sub(kYmsgHeaderSize, packet.GetContentLength());
    // SetContent refuses content that differs from what the record already holds, so any earlier
    // copy has to go first.
    packet.ClearContent();
    ASSERT_EQ(KX_RECORD_OK, packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size())));
}

// Takes the full path with a complete packet. The result holds copies of the texts, because the
// packet itself is gone when the function returns.
Parsed ParseWhole(const YmsgPacketBuilder& builder) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    const std::vector<uint8_t> whole = builder.Build();
    EXPECT_EQ(0, StoreAndDecode(parser, packet, whole, whole.size()));
    ExtractOwnContent(packet);
    return Collect(parser.ParseContent(packet), packet);
}

struct ContentCase {
    const char* name;
    // Holds the pairs only. Build puts the header in front and fills in the matching content
    // length unless a case sets another one.
    YmsgPacketBuilder content;
    std::string key1, key5, key49;
    bool hasMessage;
    std::string message;
};

// GoogleTest finds this overload through the parameter's type and prints the case name; without it
// the parameter would be shown as raw bytes.
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class YmsgContentWalk : public ::testing::TestWithParam<ContentCase> {};

TEST_P(YmsgContentWalk, KeepsWantedKeysOfCompletePairs) {
    const ContentCase& c = GetParam();
    const Parsed p = ParseWhole(c.content);
    // Expected for every case, even for content without a single pair: the result says that there
    // was content to walk, not that anything was found in it.
    EXPECT_EQ(KX_RECORD_OK, p.result);
    EXPECT_EQ(c.key1, p.key1);
    EXPECT_EQ(c.key5, p.key5);
    EXPECT_EQ(c.key49, p.key49);
    EXPECT_EQ(c.hasMessage, p.hasMessage);
    EXPECT_EQ(c.message, p.message);
}

// Eight characters more than the 32 that the record keeps in its field for key 5. The list of
// recipients holds such an id in full, as a case of the pair walk further down shows.
const std::string k40(40, 'v');

// In KeyReadLikeAtoi the keys read as 1, 5, 49 and 14. A later id replaces an earlier one even
// when empty, so EmptyValues ends without alice, while a second, different message is refused. In
// ZeroByteEndsText the zero byte lands in front of the 5, so that key does not read as 5 and bob
// is not kept. In SeparatorCutInTwo the literal is split because a hex escape would take the a of
// alice as another digit. The names become test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Contents, YmsgContentWalk,
    ::testing::Values(
        ContentCase{"ThreePairs", YmsgPacketBuilder().Pair(1, "alice").Pair(5, "bob").Pair(14, "hi"), "alice", "bob",
                    "", true, "hi"},
        ContentCase{"MessageFirst", YmsgPacketBuilder().Pair(14, "hi").Pair(1, "alice").Pair(5, "bob"), "alice", "bob",
                    "", true, "hi"},
        // A last value that no separator closes reaches a peer that reads to the end: it counts.
        ContentCase{"TrailingValueWithoutSeparator",
                    YmsgPacketBuilder().Pair(1, "alice").Pair(14, "hi").Raw("5" + kSep + "bob"), "alice", "bob", "",
                    true, "hi"},
        ContentCase{"FinalValueWithoutSeparator",
                    YmsgPacketBuilder().Pair(1, "alice").Pair(5, "bob").Raw("14" + kSep + "hi"), "alice", "bob", "",
                    true, "hi"},
        ContentCase{"FinalKeyWithoutSeparator", YmsgPacketBuilder().Pair(1, "alice").Raw("14"), "alice", "", "", false,
                    ""},
        ContentCase{"SeparatorCutInTwo",
                    YmsgPacketBuilder().Raw("1\xC0"
                                            "alice\x80"),
                    "", "", "", false, ""},
        // An empty first key reads as 0 and the walk goes on, as a peer's does.
        ContentCase{"StartsWithSeparator",
                    YmsgPacketBuilder().Raw(kSep + "x" + kSep).Pair(1, "alice").Pair(5, "bob").Pair(14, "hi"), "alice",
                    "bob", "", true, "hi"},
        ContentCase{"Key4ThenKey1", YmsgPacketBuilder().Pair(4, "first").Pair(1, "second"), "second", "", "", false,
                    ""},
        ContentCase{"Key1ThenKey4", YmsgPacketBuilder().Pair(1, "first").Pair(4, "second"), "second", "", "", false,
                    ""},
        ContentCase{"LongKey5Value", YmsgPacketBuilder().Pair(5, k40), "", std::string(32, 'v'), "", false, ""},
        ContentCase{"Key49", YmsgPacketBuilder().Pair(49, "group").Pair(2, "skipped"), "", "", "group", false, ""},
        ContentCase{"ZeroByteEndsText", YmsgPacketBuilder().Pair(1, "alice").Raw(std::string(1, '\0')).Pair(5, "bob"),
                    "alice", "", "", false, ""},
        // A zero byte ends its own value, as a reader of the value sees it, and nothing more.
        ContentCase{"ZeroByteInsideValue", YmsgPacketBuilder().Pair(1, "alice").Pair(14, std::string("h\0i", 3)),
                    "alice", "", "", true, "h"},
        ContentCase{"ZeroByteHidesNoLaterPair",
                    YmsgPacketBuilder().Pair(1, std::string("al\0ice", 6)).Pair(5, "bob").Pair(14, "hi"), "al", "bob",
                    "", true, "hi"},
        ContentCase{"UnwantedKeysStepped",
                    YmsgPacketBuilder().Pair(2, "x").Pair(6, "secret").Pair(13, "y").Pair(50, "z").Pair(5, "bob"), "",
                    "bob", "", false, ""},
        ContentCase{"KeyReadLikeAtoi",
                    YmsgPacketBuilder().Pair(" 1", "a").Pair("+5", "b").Pair("49x", "c").Pair("014", "d"), "a", "b",
                    "c", true, "d"},
        ContentCase{
            "KeysThatAreNotWanted",
            YmsgPacketBuilder().Pair("-1", "a").Pair("abc", "b").Pair("", "c").Pair("99999999999999999999", "d"), "",
            "", "", false, ""},
        ContentCase{"EmptyValues", YmsgPacketBuilder().Pair(1, "alice").Pair(1, "").Pair(14, ""), "", "", "", false,
                    ""},
        ContentCase{"SecondDifferentMessageRefused", YmsgPacketBuilder().Pair(14, "first").Pair(14, "second"), "", "",
                    "", true, "first"},
        ContentCase{"MessageCleanedToNothingDoesNotCount",
                    YmsgPacketBuilder().Pair(14, kEsc + "[1m").Pair(14, "second"), "", "", "", true, "second"},
        ContentCase{"MessageIsCleaned",
                    YmsgPacketBuilder().Pair(5, "bob").Pair(14, "<font face=\"Arial\">" + kEsc + "[1mhi" + kEsc +
                                                                    "[x1m</font>"),
                    "", "bob", "", true, "hi"},
        ContentCase{"NoPairs", YmsgPacketBuilder().Raw("just text"), "", "", "", false, ""}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST(YmsgPacketParser, ContentFailsWithoutLengthOrCopy) {
    CYmsgPacketParser parser;
    {
        SCOPED_TRACE("decoded length 0");
        CYmsgServicePacket packet;
        // Length(0) overrides the computed length: the pair is in the packet, but the header says
        // there is no content.
        const std::vector<uint8_t> whole = YmsgPacketBuilder().Pair(14, "hi").Length(0).Build();
        ASSERT_EQ(0, StoreAndDecode(parser, packet, whole, whole.size()));
        // Copies the content by hand from behind the 20 header bytes, so that the decoded length
        // is the one thing missing and must be what stops the parse.
        ASSERT_EQ(KX_RECORD_OK, packet.SetContent(whole.data() + 20, static_cast<uint32_t>(whole.size() - 20)));
        EXPECT_EQ(KX_RECORD_NOTHING, parser.ParseContent(packet));
        EXPECT_EQ(nullptr, packet.GetMessage());
    }
    {
        SCOPED_TRACE("length but no copy");
        CYmsgServicePacket packet;
        // The reverse of the block above: the header names a length, but SetContent is never
        // called.
        const std::vector<uint8_t> whole = YmsgPacketBuilder().Pair(14, "hi").Build();
        ASSERT_EQ(0, StoreAndDecode(parser, packet, whole, whole.size()));
        EXPECT_EQ(KX_RECORD_NOTHING, parser.ParseContent(packet));
        EXPECT_EQ(nullptr, packet.GetMessage());
    }
}

TEST(YmsgPacketParser, ContentCopyShorterThanLengthIsWalkedAsStored) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    YmsgPacketBuilder builder;
    builder.Pair(1, "alice").Pair(14, "hi");
    const std::string content = builder.ContentText();
    // Claims 200 bytes, far more than the copy stored below, so a walk that trusted the header
    // would run past the end of the copy.
    packet.SetHeader(YmsgHeader{16, 200, 6, 0, 0});
    // An exactly sized copy holding the first pair only.
    const size_t firstPair = builder.PairEnds()[0];
    ASSERT_EQ(0, packet.SetContent(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(firstPair)));
    uint32_t length = 0;
    KxRecordResult result = KX_RECORD_NOTHING;
    EXPECT_EQ(packet.GetContent(), parser.GetPacketData(packet, CYmsgPacketParser::kPartContent, &length, &result));
    EXPECT_EQ(KX_RECORD_OK, result);
    // The length reported is that of the copy, 10, and not the 200 from the header. This is what
    // keeps the walk within the stored bytes.
    EXPECT_EQ(firstPair, length);
    EXPECT_EQ(0, parser.ParseContent(packet));
    EXPECT_EQ("alice", FieldText(packet.GetInfo().szKey1Value));
    EXPECT_EQ(nullptr, packet.GetMessage());
}

TEST(YmsgPacketParser, GetPacketDataParts) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    // A value that no call here should return, so the check for 0 proves that the length is
    // written even when there is nothing to hand out.
    uint32_t length = 77;
    KxRecordResult result = KX_RECORD_OK;
    EXPECT_EQ(nullptr, parser.GetPacketData(packet, CYmsgPacketParser::kPartWholePacket, &length, &result));
    EXPECT_EQ(KX_RECORD_NOTHING, result);
    EXPECT_EQ(0u, length);
    // Set back to success before the call, so that the failure checked next can't be left over
    // from the previous one. The same is done again before the last call.
    result = KX_RECORD_OK;
    EXPECT_EQ(nullptr, parser.GetPacketData(packet, CYmsgPacketParser::kPartContent, &length, &result));
    EXPECT_EQ(KX_RECORD_NOTHING, result);

    const std::vector<uint8_t> whole = YmsgPacketBuilder().Pair(14, "hi").Build();
    ASSERT_EQ(0, packet.SetEntirePacketData(whole.data(), static_cast<uint32_t>(whole.size())));
    EXPECT_EQ(packet.GetWholePacket(),
              parser.GetPacketData(packet, CYmsgPacketParser::kPartWholePacket, &length, &result));
    EXPECT_EQ(KX_RECORD_OK, result);
    EXPECT_EQ(whole.size(), length);
    result = KX_RECORD_OK;
    // The whole packet is stored by now, yet part number 2 still yields no data.
    EXPECT_EQ(nullptr, parser.GetPacketData(packet, 2, &length, &result));
    EXPECT_EQ(KX_RECORD_NOTHING, result);
}

TEST(YmsgPacketParser, HeaderFieldsAreBigEndian) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    // Every byte of the checked fields is different, so a swapped or shifted byte changes the
    // number: a version read the other way round would be 0x0201 instead of 0x0102.
    const std::vector<uint8_t> whole = YmsgPacketBuilder()
                                           .Version(0x0102)
                                           .Service(0x0506)
                                           .Status(0x0708090A)
                                           .Session(0x0B0C0D0E)
                                           .Length(0x0304)
                                           .Build();
    // Only the header is stored: the length field is decoded whatever follows it.
    ASSERT_EQ(20u, whole.size());
    ASSERT_EQ(0, StoreAndDecode(parser, packet, whole, whole.size()));
    const YmsgHeader& h = packet.GetInfo().header;
    EXPECT_EQ(0x0102u, h.version);
    EXPECT_EQ(0x0304u, h.length);
    EXPECT_EQ(0x0506u, h.service);
    EXPECT_EQ(0x0708090Au, h.status);
    EXPECT_EQ(0x0B0C0D0Eu, h.session);
    EXPECT_EQ(0x0506u, packet.GetServiceType());
    EXPECT_EQ(0x0304u, packet.GetContentLength());
}

TEST(YmsgPacketParser, ShortOrMissingPacketIsNotDecoded) {
    const std::vector<uint8_t> whole = YmsgPacketBuilder().Service(6).Pair(14, "hi").Build();
    // From nothing at all up to 19 bytes, one short of a full header.
    for (size_t stored : {size_t(0), size_t(1), size_t(4), size_t(19)}) {
        SCOPED_TRACE(stored);
        CYmsgPacketParser parser;
        CYmsgServicePacket packet;
        // Marks the header with known numbers, so the checks below can tell that a failed decode
        // leaves it alone instead of clearing or half filling it.
        packet.SetHeader(YmsgHeader{1, 2, 3, 4, 5});
        EXPECT_EQ(KX_RECORD_NOTHING, StoreAndDecode(parser, packet, whole, stored));
        const YmsgHeader& h = packet.GetInfo().header;
        EXPECT_EQ(1u, h.version);
        EXPECT_EQ(2u, h.length);
        EXPECT_EQ(3u, h.service);
    }
}

TEST(YmsgPacketParser, InnerHeaderReplacesTheOuterOne) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    const std::vector<uint8_t> inner = YmsgPacketBuilder().Service(6).Session(42).Pair(14, "hi").Build();
    // Stands for the outer header: content length 99 and service 75, both of which the inner
    // header has to replace.
    packet.SetHeader(YmsgHeader{16, 99, 75, 0, 0});
    // With 19 of the 20 header bytes the inner header is refused, and the service type must still
    // be the outer 75 afterwards.
    EXPECT_EQ(KX_RECORD_NOTHING, parser.ParseInnerHeader(packet, CYmsgByteView(inner.data(), 19)));
    EXPECT_EQ(75u, packet.GetServiceType());
    EXPECT_EQ(0, parser.ParseInnerHeader(packet, CYmsgByteView(inner.data(), inner.size())));
    EXPECT_EQ(6u, packet.GetServiceType());
    // The length now counts the bytes behind the inner header, so later steps must cut the content
    // from the inner packet and no longer from the outer one.
    EXPECT_EQ(inner.size() - 20, packet.GetContentLength());
    EXPECT_EQ(42u, packet.GetInfo().header.session);
}

TEST(YmsgPacketParser, WantedKeys) {
    for (int key : {1, 4, 5, 14, 49})
        EXPECT_TRUE(CYmsgPacketParser::IsWantedKey(key)) << key;
    // Mostly neighbours of the wanted numbers, plus 0, which is what a key without digits reads
    // as, and 114, which merely ends in 14.
    for (int key : {-1, 0, 2, 3, 6, 13, 15, 48, 50, 114})
        EXPECT_FALSE(CYmsgPacketParser::IsWantedKey(key)) << key;
}

struct FormattingCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const FormattingCase& c, std::ostream* os) { *os << c.name; }

class YmsgRemoveFormatting : public ::testing::TestWithParam<FormattingCase> {};

TEST_P(YmsgRemoveFormatting, Cleans) {
    CYmsgPacketParser parser;
    // Goes through the parser's own entry point, whose steps run in a fixed order: font tags
    // first, then the six codes.
    EXPECT_EQ(GetParam().out, parser.RemoveFormatting(GetParam().in));
}

// NestedTwice takes three removals: the inner [1m code goes, the bytes around it close up into
// another [1m, and once that is gone the rest forms [x4m. In FontFormedByCodeStays the tag appears
// only after the font step is over, so it remains. A tag ends at the first greater-than sign, even
// inside quotes, which leaves b">hi in CloseInsideAttribute. Nothing has to separate <font from
// what follows, so <fontsize=2> is removed as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, YmsgRemoveFormatting,
    ::testing::Values(
        FormattingCase{"FontWithAttributes", "<font face=\"Arial\" size=\"10\">hello</font>", "hello</font>"},
        FormattingCase{"FontWithoutClose", "hi <font face=Arial", "hi <font face=Arial"},
        FormattingCase{"CloseInsideAttribute", "<font title=\"a>b\">hi", "b\">hi"},
        FormattingCase{"CapitalsStay", "<FONT size=2>hi</FONT>", "<FONT size=2>hi</FONT>"},
        FormattingCase{"ClosingTagStays", "hi</font>", "hi</font>"},
        FormattingCase{"OtherTagsStay", "<b>hi</b><fontsize=2>", "<b>hi</b>"},
        FormattingCase{"SeveralFonts", "<font a>x<font b>y", "xy"},
        FormattingCase{"LaterFontUnfinished", "<font a>x<font b", "x<font b"},
        FormattingCase{"Bold", kEsc + "[1mbold" + kEsc + "[x1m", "bold"},
        FormattingCase{"Italic", kEsc + "[2mit" + kEsc + "[x2m", "it"},
        FormattingCase{"Underline", kEsc + "[4mun" + kEsc + "[x4m", "un"},
        FormattingCase{"EveryOccurrence", kEsc + "[1ma" + kEsc + "[1mb" + kEsc + "[x4m" + kEsc + "[x4mc", "abc"},
        FormattingCase{"RemovalFormsACode", kEsc + "[" + kEsc + "[2m2m", ""},
        FormattingCase{"NestedTwice", kEsc + "[x" + kEsc + "[" + kEsc + "[1m1m4m", ""},
        FormattingCase{"FontFormedByCodeStays", "<" + kEsc + "[1mfont x>hi", "<font x>hi"},
        FormattingCase{"OtherEscapesStay", kEsc + "[3mx" + kEsc + "[x1" + kEsc + "#1m",
                       kEsc + "[3mx" + kEsc + "[x1" + kEsc + "#1m"},
        FormattingCase{"FontAndCodes",
                       "<font color=red>" + kEsc + "[4m" + kEsc + "[1mhi" + kEsc + "[x1m" + kEsc + "[x4m</font>",
                       "hi</font>"},
        FormattingCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<FormattingCase>& info) { return std::string(info.param.name); });

// The scanner's text holds every reading of a value that a known reader may show, each once, the
// module's own first; a text that is no UTF-8 is handed on as its bytes, once.
struct ScanTextCase {
    const char* name;
    std::string value;
    // Several readings are joined by a line feed, in a fixed order. A case with one reading has no
    // line feed, so a repeated reading would fail the comparison.
    std::string scanned;
};

void PrintTo(const ScanTextCase& c, std::ostream* os) { *os << c.name; }

class YmsgScanText : public ::testing::TestWithParam<ScanTextCase> {};

TEST_P(YmsgScanText, HoldsEveryReading) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    // The tested value goes under key 16. The recipient bob is in the same content but in none of
    // the expected texts, so an id that found its way into the scanner's text would fail these
    // cases.
    const std::vector<uint8_t> whole = YmsgPacketBuilder().Pair(5, "bob").Pair(16, GetParam().value).Build();
    ASSERT_EQ(0, StoreAndDecode(parser, packet, whole, whole.size()));
    ExtractOwnContent(packet);
    ASSERT_EQ(0, parser.ParseContent(packet));
    EXPECT_EQ(GetParam().scanned, packet.GetScanText());
}

// In QuotedGreater the module ends the tag at the first greater-than sign and keeps block'>me,
// while a reader that respects the quotes sees blockme. In FontTagJoinedIntoATag removing the font
// tag leaves <b block>, and a reader that takes everything up to the first greater-than sign as
// one tag is left with " block>". &shy stands for the soft hyphen, C2 AD in UTF-8, even without
// its semicolon. In the Latin1 cases a lone E9 or AD byte is not valid UTF-8, so the bytes are
// passed on as they are.
INSTANTIATE_TEST_SUITE_P(
    Values, YmsgScanText,
    ::testing::Values(ScanTextCase{"Plain", "block", "block"},
                      ScanTextCase{"MarkupWithOneReading", "<b>bl</b>" + kEsc + "[1mock", "block"},
                      ScanTextCase{"CodesJoinedIntoACode", kEsc + "[" + kEsc + "[1mblockm", "blockm"},
                      ScanTextCase{"CodeJoinedIntoATag", "<" + kEsc + "[1mb block>", "<b block>"},
                      ScanTextCase{"FontTagJoinedIntoATag", "<b<font x> block>", "<b block>\n block>"},
                      ScanTextCase{"HtmlReferenceWithoutItsEnd", "bl&shyock", "bl&shyock\nbl\xC2\xADock"},
                      ScanTextCase{"QuotedGreater", "block<font face='>'>me", "block'>me\nblockme"},
                      ScanTextCase{"Utf8", "caf\xC3\xA9", "caf\xC3\xA9"},
                      ScanTextCase{"Latin1Letter", "caf\xE9", "caf\xE9"},
                      ScanTextCase{"Latin1WithMarkup", "<b>bl\xADock</b>", "bl\xADock"}),
    [](const ::testing::TestParamInfo<ScanTextCase>& info) { return std::string(info.param.name); });

// Pairs that another walk finds: libpurple's (an empty or overlong key is refused and two more
// bytes stepped over; in a content that starts with '9' a 0x01 after a pair), and the bound (a value
// under any key that the text before its separator can read as). An honest content is walked once.
struct WalkCase {
    const char* name;
    std::string content;
    std::string scanned;
    // Compared as a whole list, so the order and any repeated entry count.
    std::vector<std::string> recipients;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class YmsgPairWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(YmsgPairWalk, FindsWhatEveryWalkFinds) {
    CYmsgPacketParser parser;
    CYmsgServicePacket packet;
    // Raw puts the bytes in as they stand, which lets a case hold empty keys and stray bytes that
    // Pair would not write.
    const std::vector<uint8_t> whole = YmsgPacketBuilder().Raw(GetParam().content).Build();
    ASSERT_EQ(0, StoreAndDecode(parser, packet, whole, whole.size()));
    ExtractOwnContent(packet);
    ASSERT_EQ(0, parser.ParseContent(packet));
    EXPECT_EQ(GetParam().scanned, packet.GetScanText());
    EXPECT_EQ(GetParam().recipients, packet.GetRecipients());
}

// EmptyKey shows the difference between the walks: read plainly, the empty key takes xx14 as its
// value and blockme becomes a key, but a walk that steps over xx finds key 14 with blockme. In
// KeyInsideADigitRun the last two digits of 1114 read as 14. HonestContent is the counterpart: its
// message ends in 16 right before a separator, and the 97 after it must not be taken for a value
// under key 16.
INSTANTIATE_TEST_SUITE_P(
    Contents, YmsgPairWalk,
    ::testing::Values(
        WalkCase{"EmptyKey", kSep + "xx14" + kSep + "blockme" + kSep, "blockme", {}},
        WalkCase{"OverlongKey", std::string(70, 'k') + kSep + "xx14" + kSep + "blockme" + kSep, "blockme", {}},
        WalkCase{"MarkAfterAPairOfANotice",
                 "9" + kSep + "v" + kSep + "\x01" + "14" + kSep + "blockme" + kSep,
                 "blockme",
                 {}},
        WalkCase{"KeyInsideADigitRun", kSep + "1114" + kSep + "blockme" + kSep, "blockme", {}},
        WalkCase{"RecipientOfAnotherWalk",
                 kSep + "xx5" + kSep + "mallory" + kSep + "14" + kSep + "hi" + kSep,
                 "hi",
                 {"mallory"}},
        // Numbers in an honest message are no keys to anyone: nothing but its text is scanned.
        WalkCase{"HonestContent",
                 "1" + kSep + "alice" + kSep + "5" + kSep + " bob " + kSep + "14" + kSep + "see you at 16" + kSep +
                     "97" + kSep + "1" + kSep,
                 "see you at 16",
                 {"bob"}},
        WalkCase{"IdsWholeWithoutTheirBlanks",
                 "5" + kSep + std::string(40, 'r') + kSep + "5" + kSep + "\tbob\r\n" + kSep + "14" + kSep + "x" + kSep,
                 "x",
                 {std::string(40, 'r'), "bob"}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Cuts a packet at every byte offset and parses each prefix as the worker would: the header from
// the stored bytes, then the stored part of the content. Each prefix is an exactly sized heap
// copy, so any read past it fails the sanitizer build; the result must follow from the cut.
// What a field holds when the content was cut at `stored` and its pair ends at `pairEnd`: the whole
// value once the pair is stored, else nothing before the value starts, else a start of the value
// (with perhaps the first byte of its separator).
::testing::AssertionResult IsCut(const std::string& field, const std::string& value, size_t stored, size_t pairEnd) {
    // Goes back from the end of the pair over the two separator bytes and the value: for alice,
    // whose pair ends at 10, the value starts at 3.
    const size_t valueStart = pairEnd - 2 - value.size();
    // A cut between the two separator bytes leaves the first of them on the value. For alice, 5
    // stored bytes give al, and 9 give alice followed by C0.
    const std::string full = value + "\xC0";
    bool ok;
    if (stored >= pairEnd)
        ok = field == value;
    else if (stored <= valueStart)
        ok = field.empty();
    else
        ok = field == full.substr(0, stored - valueStart);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "[" << field << "] for " << value << " cut at " << stored;
}

TEST(YmsgPacketParser, EveryPrefixParsesWithinItsBytes) {
    YmsgPacketBuilder builder;
    // The pairs end at 10, 18, 35 and 44 within the content. The message is wrapped in codes, so
    // 11 stored bytes have to come out as hi.
    builder.Service(6).Pair(1, "alice").Pair(5, "bob").Pair(14, kEsc + "[1mhi" + kEsc + "[x1m").Pair(49, "grp");
    const std::vector<uint8_t> whole = builder.Build();
    const std::vector<size_t>& ends = builder.PairEnds();
    const uint32_t length = static_cast<uint32_t>(whole.size() - 20);

    // Runs up to and including the full size, so the uncut packet is checked by the same rules.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        CYmsgPacketParser parser;
        CYmsgServicePacket packet;
        const KxRecordResult header = StoreAndDecode(parser, packet, whole, cut);
        if (cut < 20) {
            EXPECT_EQ(KX_RECORD_NOTHING, header);
            // Zero is the service type of a new record; no part of a cut header may have been
            // taken over.
            EXPECT_EQ(0u, packet.GetServiceType());
            continue;
        }
        ASSERT_EQ(KX_RECORD_OK, header);
        EXPECT_EQ(6u, packet.GetServiceType());
        // The header is complete from here on, so the decoded length is that of the full content,
        // however little of it is stored.
        EXPECT_EQ(length, packet.GetContentLength());
        ExtractOwnContent(packet);
        const size_t content = cut - 20;
        const Parsed p = Collect(parser.ParseContent(packet), packet);
        // With exactly 20 bytes the header names content but none is stored, which counts as
        // nothing to parse.
        if (content == 0) {
            EXPECT_EQ(KX_RECORD_NOTHING, p.result);
            continue;
        }
        EXPECT_EQ(KX_RECORD_OK, p.result);
        // A value is whole once its pair is; cut, it counts as far as it is stored (never more).
        EXPECT_TRUE(IsCut(p.key1, "alice", content, ends[0]));
        EXPECT_TRUE(IsCut(p.key5, "bob", content, ends[1]));
        // Checked only when the pair is complete. A cut can leave half a code, which the clean-up
        // does not remove, so a partial message need not be a plain start of hi as IsCut would
        // demand.
        if (content >= ends[2]) {
            EXPECT_EQ("hi", p.message);
        }
        EXPECT_TRUE(IsCut(p.key49, "grp", content, ends[3]));
    }
}

// The same for a peer-to-peer packet: the second packet's header is decoded only when all of it
// is stored, and its content only as far as it is stored.
TEST(YmsgPacketParser, EveryPrefixOfAPeerToPeerPacketParsesWithinItsBytes) {
    YmsgPacketBuilder outer;
    // The outer packet takes 20 header bytes and 9 for its pair, so the inner one starts at 29 and
    // its header is complete at 49.
    outer.Service(75).Pair(13, "p2p");
    YmsgPacketBuilder inner;
    inner.Service(6).Pair(5, "bob").Pair(14, "hi");
    std::vector<uint8_t> whole = outer.Build();
    const size_t innerStart = whole.size();
    const std::vector<uint8_t> innerBytes = inner.Build();
    whole.insert(whole.end(), innerBytes.begin(), innerBytes.end());

    // Starts at 20 because the outer header must decode for the second packet to be located at
    // all.
    for (size_t cut = 20; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        CYmsgPacketParser parser;
        CYmsgServicePacket packet;
        ASSERT_EQ(0, StoreAndDecode(parser, packet, whole, cut));
        ASSERT_EQ(75u, packet.GetServiceType());
        // Has to be worked out before ParseInnerHeader, which overwrites the content length used
        // here. For cuts below 29 the offset lies past the stored bytes, and the view must then be
        // too short to hold a header.
        const CYmsgByteView second = packet.GetWholePacketView().Sub(kYmsgHeaderSize + packet.GetContentLength());
        const KxRecordResult innerHeader = parser.ParseInnerHeader(packet, second);
        if (cut < innerStart + 20) {
            EXPECT_EQ(KX_RECORD_NOTHING, innerHeader);
            EXPECT_EQ(75u, packet.GetServiceType());
            continue;
        }
        ASSERT_EQ(KX_RECORD_OK, innerHeader);
        EXPECT_EQ(6u, packet.GetServiceType());
        // The content length is now the inner packet's, and the view is taken from the second
        // packet, so the outer pair is not parsed along with it.
        const CYmsgByteView content = second.Sub(kYmsgHeaderSize, packet.GetContentLength());
        packet.ClearContent();
        ASSERT_EQ(KX_RECORD_OK, packet.SetContent(content.Data(), static_cast<uint32_t>(content.Size())));
        const Parsed p = Collect(parser.ParseContent(packet), packet);
        const size_t stored = cut - innerStart - 20;
        // A complete inner header with no content byte behind it gives KX_RECORD_NOTHING; a single
        // byte is enough for the walk to run and succeed.
        EXPECT_EQ(stored == 0 ? KX_RECORD_NOTHING : KX_RECORD_OK, p.result);
        EXPECT_TRUE(IsCut(p.key5, "bob", stored, inner.PairEnds()[0]));
        // This message has no codes in it, so unlike in the test above a cut one can be compared
        // as a plain start of the value.
        EXPECT_TRUE(IsCut(p.message, "hi", stored, inner.PairEnds()[1]));
    }
}

} // namespace
