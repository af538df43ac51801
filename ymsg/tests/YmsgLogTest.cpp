// The log lines of the packet record and the parser: exact texts at their levels, read back from
// the trace library's file (" @@@ " progress, " !!! " failures).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "YmsgLogCapture.h"
#include "YmsgPacketParser.h"
#include "YmsgServicePacket.h"
#include "YmsgTestSupport.h"

namespace {

const std::string kEsc = "\x1b";
// How a control byte of network text appears in a log line.
const std::string kEscLogged = "\\x1b";

// Stops at the opening parenthesis, so an expectation ties a message to its source file but to
// nothing that follows the file name.
std::string Info(const std::string& text, const char* file) { return "@@@ <ymsgtest> " + text + " - " + file + "("; }

std::string Error(const std::string& text, const char* file) { return "!!! <ymsgtest> " + text + " - " + file + "("; }

const char* const kPacket = "YmsgServicePacket.cpp";
const char* const kParser = "YmsgPacketParser.cpp";

// One action run on a new packet and parser, with the lines it should leave in the log. An action
// that needs other checks, such as the absence of a text, makes them itself and leaves expected
// empty.
struct LogCase {
    const char* name;
    std::function<void(CYmsgServicePacket&, CYmsgPacketParser&)> action;
    std::vector<std::string> expected; // in this order
};

// A failed ASSERT returns from this helper only: the failure is recorded, but the action that
// called it carries on.
void StoreWhole(CYmsgServicePacket& packet, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, packet.SetEntirePacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

class YmsgLog : public ::testing::Test {
protected:
    // The second step throws away whatever earlier tests logged, so the first Take in a test body
    // starts from that test's own lines. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(YmsgLogCapture::Open());
        YmsgLogCapture::Take();
    }

    // Looks for each expected text after the end of the previous match, which checks the order
    // while letting other lines stand in between. A text that is not found leaves the search
    // position alone, so the texts after it are still looked for and one miss does not cause a
    // string of others.
    void Check(const LogCase& c) {
        SCOPED_TRACE(c.name);
        CYmsgServicePacket packet;
        CYmsgPacketParser parser;
        c.action(packet, parser);
        const std::string log = YmsgLogCapture::Take();
        size_t from = 0;
        for (const std::string& line : c.expected) {
            const size_t at = log.find(line, from);
            EXPECT_NE(std::string::npos, at) << "missing, or out of order: [" << line << "]\nin:\n" << log;
            if (at != std::string::npos)
                from = at + line.size();
        }
    }
};

TEST_F(YmsgLog, PacketSetters) {
    // Version 16 is the two bytes 0 and 16, so the byte right after YMSG is zero and the first
    // case expects the logged text to be just YMSG.
    const std::vector<uint8_t> whole = YmsgPacketBuilder().Version(16).Pair(14, "hi").Build();
    // The failure cases arm ScopedAllocationFailure with this size: 4093 for the packet and
    // content copies, 4094 for the message copy.
    const std::vector<uint8_t> big(4093, 'a');
    const LogCase cases[] = {
        {"stored; the text stops at the version's zero byte",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) { StoreWhole(p, whole); },
         {Info("Entering CYmsgServicePacket::SetEntirePacketData().", kPacket),
          Info("Leaving CYmsgServicePacket::SetEntirePacketData(), m_pWholePacket=YMSG", kPacket)}},
        {"no zero byte: the text ends with the stored bytes",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             StoreWhole(p, {'Y', 'M', 'S', 'G', 'a', 'b'});
         },
         {Info("Leaving CYmsgServicePacket::SetEntirePacketData(), m_pWholePacket=YMSGab", kPacket)}},
        {"a header without zero bytes: the text runs on, credentials masked",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             // No header byte may be zero here, since the logged text would end there and never
             // reach the pairs. The length 0x0101 does not match the content, which does not
             // matter because the packet is stored and its header is not decoded.
             StoreWhole(p, YmsgPacketBuilder()
                               .Version(0x0101)
                               .Vendor(0x0101)
                               .Service(0x0101)
                               .Status(0x01010101)
                               .Session(0x01010101)
                               .Length(0x0101)
                               .Pair(1, "alice")
                               .Pair(6, "secret")
                               .Build());
             // Read inside the action because the list of expected lines can't say that a text
             // must be absent. This also uses up the increment, which is why the case lists no
             // lines for Check to find.
             const std::string log = YmsgLogCapture::Take();
             EXPECT_NE(std::string::npos, log.find("alice")) << log;
             EXPECT_NE(std::string::npos, log.find("******")) << log;
             EXPECT_EQ(std::string::npos, log.find("secret")) << log;
         },
         {}},
        {"second packet refused",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             StoreWhole(p, whole);
             // The very same bytes are refused the second time: a record takes one whole packet,
             // whatever the next one holds.
             EXPECT_EQ(KX_RECORD_REFUSED, p.SetEntirePacketData(whole.data(), static_cast<uint32_t>(whole.size())));
         },
         {Info("Invalid use of this function", kPacket)}},
        {"packet copy fails",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             ScopedAllocationFailure fail(big.size());
             EXPECT_EQ(KX_RECORD_NO_MEMORY, p.SetEntirePacketData(big.data(), static_cast<uint32_t>(big.size())));
         },
         {Error("Fail to allocate memory for content.", kPacket)}},
        {"different content refused",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             EXPECT_EQ(0, p.SetContent(whole.data(), 4));
             // The same start with one more byte counts as different content, so a matching prefix
             // is not enough.
             EXPECT_EQ(KX_RECORD_REFUSED, p.SetContent(whole.data(), 5));
         },
         {Info("invalid function call.", kPacket)}},
        {"content copy fails",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             ScopedAllocationFailure fail(big.size());
             EXPECT_EQ(KX_RECORD_NO_MEMORY, p.SetContent(big.data(), static_cast<uint32_t>(big.size())));
         },
         {Error("Fail to allocate memory for content.", kPacket)}},
        {"different message refused",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             EXPECT_EQ(0, p.SetMessage("first", 5));
             // Both texts have five characters, so the size alone can't tell them apart.
             EXPECT_EQ(KX_RECORD_REFUSED, p.SetMessage("other", 5));
         },
         {Error("invalid function call.", kPacket)}},
        {"message copy fails",
         [&](CYmsgServicePacket& p, CYmsgPacketParser&) {
             // The message copy is requested with one byte more than its 4093 characters, so 4094
             // is the size that has to fail.
             ScopedAllocationFailure fail(big.size() + 1);
             EXPECT_EQ(KX_RECORD_NO_MEMORY,
                       p.SetMessage(reinterpret_cast<const char*>(big.data()), static_cast<uint32_t>(big.size())));
         },
         {Info("Entering CYmsgServicePacket::SetMessage():Fail to allocate memory.", kPacket)}},
    };
    for (const LogCase& c : cases)
        Check(c);
}

TEST_F(YmsgLog, ParserFailuresAndWalk) {
    // The pairs take 8, 9 and 8 bytes with their two-byte separators, so the last case expects
    // size=[25]. Key 2 is not a wanted key: its key line is listed, but no value line for skip.
    const std::vector<uint8_t> content = YmsgPacketBuilder().Pair(5, "bob").Pair(2, "skip").Pair(14, "hi").Content();
    const LogCase cases[] = {
        {"no packet",
         [](CYmsgServicePacket& p, CYmsgPacketParser& parser) {
             EXPECT_EQ(KX_RECORD_NOTHING, parser.ParsePacketHeader(p));
         },
         {Info("Get the entire packet", kParser), Error("Fail to get packet.", kParser),
          Error("No packet for parsing.", kParser)}},
        {"no content length",
         [](CYmsgServicePacket& p, CYmsgPacketParser& parser) { EXPECT_EQ(KX_RECORD_NOTHING, parser.ParseContent(p)); },
         {Info("Get the content.", kParser), Error("Fail to get content.", kParser),
          Error("No content for parsing.", kParser)}},
        {"length without a copy",
         [](CYmsgServicePacket& p, CYmsgPacketParser& parser) {
             // Sets a content length of 8 without storing any content. Only the second failure
             // line is listed here, whereas the case above, with length 0, lists both.
             p.SetHeader(YmsgHeader{16, 8, 6, 0, 0});
             EXPECT_EQ(KX_RECORD_NOTHING, parser.ParseContent(p));
         },
         {Info("Get the content.", kParser), Error("No content for parsing.", kParser)}},
        {"short packet",
         [](CYmsgServicePacket& p, CYmsgPacketParser& parser) {
             // Six bytes are fewer than the 20 of a header, and the log line gives the stored
             // size.
             StoreWhole(p, {'Y', 'M', 'S', 'G', 0, 16});
             EXPECT_EQ(KX_RECORD_NOTHING, parser.ParsePacketHeader(p));
         },
         {Error("Packet too short for parsing. size=[6]", kParser)}},
        {"pairs",
         [&](CYmsgServicePacket& p, CYmsgPacketParser& parser) {
             // The length has to be set as well as the copy: with a decoded length of 0,
             // ParseContent returns KX_RECORD_NOTHING even if content is stored.
             p.SetHeader(YmsgHeader{16, static_cast<uint16_t>(content.size()), 6, 0, 0});
             ASSERT_EQ(KX_RECORD_OK, p.SetContent(content.data(), static_cast<uint32_t>(content.size())));
             EXPECT_EQ(KX_RECORD_OK, parser.ParseContent(p));
         },
         {Info("Get the content.", kParser), "]. size=[" + std::to_string(content.size()) + "] - " + kParser,
          Info("Key found. Key=[5]", kParser), Info("Value found. Value=[bob]", kParser),
          Info("Key found. Key=[2]", kParser), Info("Key found. Key=[14]", kParser),
          Info("Value found. Value=[hi]", kParser)}},
    };
    for (const LogCase& c : cases)
        Check(c);
}

// Parses content as the content of a type-6 packet, logging as it goes.
void ParseContentOf(const std::vector<uint8_t>& content) {
    // Packet and parser end with this function, and the caller judges by the log alone. The
    // ASSERTs return only from here, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    CYmsgServicePacket packet;
    CYmsgPacketParser parser;
    packet.SetHeader(YmsgHeader{16, static_cast<uint16_t>(content.size()), 6, 0, 0});
    ASSERT_EQ(KX_RECORD_OK, packet.SetContent(content.data(), static_cast<uint32_t>(content.size())));
    ASSERT_EQ(KX_RECORD_OK, parser.ParseContent(packet));
}

TEST_F(YmsgLog, ContentLineHidesCredentialValues) {
    const std::vector<uint8_t> content =
        YmsgPacketBuilder().Pair(5, "bob").Pair(59, "T=secretcookie").Pair(14, "hi").Content();
    ASSERT_NO_FATAL_FAILURE(ParseContentOf(content));
    const std::string log = YmsgLogCapture::Take();
    EXPECT_EQ(std::string::npos, log.find("secretcookie")) << log;
    // The value T=secretcookie has 14 characters and the text searched for has 14 stars, so a
    // shorter mask would fail.
    EXPECT_NE(std::string::npos, log.find("**************")) << log;
    EXPECT_NE(std::string::npos, log.find("bob")) << "other values stay readable";
}

TEST_F(YmsgLog, NetworkTextCannotStartALineOfItsOwn) {
    // A message and a recipient carrying line ends and a forged line: every control byte is
    // written escaped, so the log holds no line but the module's own.
    const std::string forged = "x\r\n01/01/1999 10:00:00.000 0001:0001 !!! <KxphYmsg> forged - Spoof.cpp(1)\r\n";
    // The forged text is used as a recipient, as a message and also as a key, so the line that
    // reports a key is put to the test too.
    const std::vector<uint8_t> content =
        YmsgPacketBuilder().Pair(5, forged).Pair(14, forged).Pair(forged, "v").Content();
    ASSERT_NO_FATAL_FAILURE(ParseContentOf(content));
    const std::string log = YmsgLogCapture::Take();
    // Shows that the forged text did reach the log, with its line end written out as characters.
    // Without this the loop below could pass on a log that never held the text.
    ASSERT_NE(std::string::npos, log.find("\\x0d\\x0a01/01/1999")) << log;
    size_t lines = 0;
    // Steps from one real line end to the next and compares the start of the following line with
    // the forged date. The last line end has nothing after it, hence the bound on next.
    for (size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; at += 2) {
        ++lines;
        const size_t next = at + 2;
        if (next < log.size()) {
            EXPECT_NE(0, log.compare(next, 10, "01/01/1999")) << "a forged line at " << next << ":\n" << log;
        }
    }
    // Guards against a log with hardly any lines, in which the loop would have had little to
    // compare.
    EXPECT_GT(lines, 3u);
}

TEST_F(YmsgLog, RemoveFormattingSteps) {
    // These messages carry their own newline, which stands unescaped before the file name, while
    // an escape byte from the text is logged as the four characters of kEscLogged.
    const LogCase cases[] = {
        {"font tag",
         [](CYmsgServicePacket&, CYmsgPacketParser& parser) { parser.RemoveFormatting("<font a=1>hi</font>"); },
         {Info("Find <font tag.\n", kParser), Info("Find > tag.\n", kParser),
          Info("String after erasing=[hi</font>].\n", kParser),
          Info("String after removing font tag = [hi</font>].\n", kParser),
          Info("String after removing BOLD, ITALIC, and UNDERLINE prefixand postfix = [hi</font>].\n", kParser)}},
        {"unfinished font tag",
         [](CYmsgServicePacket&, CYmsgPacketParser& parser) { parser.RemoveFormatting("<font a"); },
         {Info("Find <font tag.\n", kParser), Info("String after removing font tag = [<font a].\n", kParser)}},
        {"the six codes in their order",
         [](CYmsgServicePacket&, CYmsgPacketParser& parser) {
             // The codes stand in the reverse of the order in which they are removed: the bold
             // prefix is last in the text but goes first. The expected lines therefore prove the
             // order of the removal steps and not the order in the text, and each text shown is
             // one code shorter than the one before.
             parser.RemoveFormatting("a" + kEsc + "[x4m" + kEsc + "[x2m" + kEsc + "[x1m" + kEsc + "[4m" + kEsc + "[2m" +
                                     kEsc + "[1mb");
         },
         {Info("Find Bold prefix indicator.\n", kParser),
          Info("String after erasing bold prefix = [a" + kEscLogged + "[x4m" + kEscLogged + "[x2m" + kEscLogged +
                   "[x1m" + kEscLogged + "[4m" + kEscLogged + "[2mb].\n",
               kParser),
          Info("Find Italic prefix indicator.\n", kParser),
          Info("String after erasing Italic prefix = [a" + kEscLogged + "[x4m" + kEscLogged + "[x2m" + kEscLogged +
                   "[x1m" + kEscLogged + "[4mb].\n",
               kParser),
          Info("Find Underline prefix indicator.\n", kParser),
          Info("String after erasing Underline prefix = [a" + kEscLogged + "[x4m" + kEscLogged + "[x2m" + kEscLogged +
                   "[x1mb].\n",
               kParser),
          Info("Find Bold postfix indicator.\n", kParser),
          Info("String after erasing Bold postfix = [a" + kEscLogged + "[x4m" + kEscLogged + "[x2mb].\n", kParser),
          Info("Find Italic postfix indicator.\n", kParser),
          Info("String after erasing Italic postfix = [a" + kEscLogged + "[x4mb].\n", kParser),
          Info("Find Underline postfix indicator.\n", kParser),
          Info("String after erasing Underline postfix = [ab].\n", kParser),
          Info("String after removing BOLD, ITALIC, and UNDERLINE prefixand postfix = [ab].\n", kParser)}},
    };
    for (const LogCase& c : cases)
        Check(c);
}

} // namespace
