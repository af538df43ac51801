#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "HostCallbacks.h"
#include "HostModule.h"
#include "KxPlatform.h"

namespace {

using ::testing::HasSubstr;

class HostCallbacksTest : public ::testing::Test {
protected:
    HostCallbacksTest() : m_callbacks(m_policy, nullptr, m_config, 7, false) {
        std::string error;
        m_policy.AddWord("spam", error);
        m_policy.AddRecipient("bob");
    }

    // Scans text for recipient through the table, as the module would.
    int32_t ScanThroughTable(ScanContext context, const std::string& text, const std::string& to) {
        char id[32] = {0};
        memcpy(id, to.data(), to.size() < 31 ? to.size() : 31);
        ScanItem item{text.c_str(), static_cast<uint32_t>(text.size()), id, static_cast<uint32_t>(to.size())};
        ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
        return m_callbacks.Table()->scan(context, &request);
    }

    ScanPolicy m_policy;
    HostConfigBlob m_config;
    HostCallbacks m_callbacks;
};

TEST_F(HostCallbacksTest, TableFillsExactlyTheNamedSlots) {
    HostCallbackTable* t = m_callbacks.Table();
    EXPECT_NE(t->reportError, nullptr);
    EXPECT_NE(t->queryConfig, nullptr);
    EXPECT_NE(t->closeConnectionByName, nullptr);
    EXPECT_NE(t->createScanContext, nullptr);
    EXPECT_NE(t->releaseScanContext, nullptr);
    EXPECT_NE(t->scan, nullptr);
    EXPECT_NE(t->registerSocket, nullptr);
    for (void* unused : {t->reserved1, t->reserved3, t->reserved4, t->reserved5, t->reserved6})
        EXPECT_EQ(unused, nullptr);
}

TEST_F(HostCallbacksTest, ContextsAreDistinctNonzeroAndReleased) {
    std::set<ScanContext> seen;
    for (int i = 0; i < 50; ++i) {
        ScanContext c = m_callbacks.Table()->createScanContext(7);
        EXPECT_NE(c, 0u);
        EXPECT_TRUE(seen.insert(c).second);
    }
    EXPECT_EQ(m_callbacks.OpenContextCount(), 50u);
    for (ScanContext c : seen)
        m_callbacks.Table()->releaseScanContext(c);
    EXPECT_EQ(m_callbacks.OpenContextCount(), 0u);
}

TEST_F(HostCallbacksTest, UnknownContextsAreModuleFaults) {
    ScanContext c = m_callbacks.Table()->createScanContext(7);
    // Scanned once while live: the released context must not be taken for the one seen before.
    EXPECT_EQ(ScanThroughTable(c, "spam", "x"), kScanVerdictBlock);
    m_callbacks.Table()->releaseScanContext(c);
    testing::internal::CaptureStderr();
    m_callbacks.Table()->releaseScanContext(c); // twice
    EXPECT_EQ(ScanThroughTable(c, "spam", "x"), 0) << "an unknown context passes";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("kxhost: module fault: release of unknown scan context"));
    EXPECT_THAT(err, HasSubstr("kxhost: module fault: scan with unknown scan context"));
    EXPECT_EQ(m_callbacks.ScannedCount(), 1u);
}

TEST_F(HostCallbacksTest, ScanAppliesThePolicyAndCounts) {
    ScanContext c = m_callbacks.Table()->createScanContext(7);
    EXPECT_EQ(ScanThroughTable(c, "hello", "alice"), 0);
    EXPECT_EQ(ScanThroughTable(c, "cheap SPAM", "alice"), kScanVerdictBlock);
    EXPECT_EQ(ScanThroughTable(c, "hello", "bob"), kScanVerdictBlock);
    EXPECT_EQ(m_callbacks.ScannedCount(), 3u);
    EXPECT_EQ(m_callbacks.BlockedCount(), 2u);
}

TEST_F(HostCallbacksTest, MalformedRequestsPassAndAreReported) {
    ScanContext c = m_callbacks.Table()->createScanContext(7);
    char id[32] = "bob";
    ScanItem item{"spam", 4, id, 3};
    const ScanRequest bad[] = {
        {5, 1, sizeof(ScanItem), &item},
        {kScanRequestKind, 0, sizeof(ScanItem), &item},
        {kScanRequestKind, 1, sizeof(ScanItem) + 1, &item},
        {kScanRequestKind, 1, sizeof(ScanItem), nullptr},
    };
    testing::internal::CaptureStderr();
    for (const ScanRequest& r : bad)
        EXPECT_EQ(m_callbacks.Table()->scan(c, &r), 0);
    EXPECT_EQ(m_callbacks.Table()->scan(c, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("malformed scan request"));
    EXPECT_EQ(m_callbacks.ScannedCount(), 0u);
}

TEST_F(HostCallbacksTest, TextAndIdAreReadWithinTheirBounds) {
    const std::string path = "kxhost_callbacks_verdicts.json";
    remove(path.c_str());
    VerdictWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, error));
    HostCallbacks callbacks(m_policy, &writer, m_config, 7, false);
    HostCallbacks::SetCurrentConnection(5);
    ScanContext c = callbacks.Table()->createScanContext(7);
    HostCallbacks::SetCurrentConnection(0);

    // The text stops at its stated length ("spam" lies past it); an id buffer without a
    // terminator gives its first 31 bytes; a null text is an empty one.
    char id[32];
    memset(id, 'b', sizeof id);
    const char text[] = "hi spam";
    ScanItem item{text, 2, id, 32};
    ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
    EXPECT_EQ(callbacks.Table()->scan(c, &request), 0);
    ScanItem empty{nullptr, 9, nullptr, 0};
    request.pItem = &empty;
    EXPECT_EQ(callbacks.Table()->scan(c, &request), 0);

    std::ifstream in(path);
    std::string first, second;
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_THAT(first, HasSubstr("\"conn\": 5, \"to\": \"" + std::string(31, 'b') + "\", \"length\": 2,"));
    EXPECT_THAT(first, HasSubstr("\"verdict\": \"pass\", \"rule\": null, \"charset\": \"utf-8\", \"id_cut\": false}"));
    EXPECT_THAT(second, HasSubstr("\"to\": \"\", \"length\": 0,"));
    in.close();
    remove(path.c_str());
}

// An id is read to its zero byte wherever that stands in the buffer.
TEST_F(HostCallbacksTest, IdsOfEveryLengthAreReadWhole) {
    for (size_t length = 1; length <= 31; ++length) {
        SCOPED_TRACE(length);
        ScanPolicy policy;
        policy.AddRecipient(std::string(length, 'q'));
        HostCallbacks callbacks(policy, nullptr, m_config, 7, false);
        const ScanContext c = callbacks.CreateScanContext(7);
        char id[32];
        memset(id, 'q', sizeof id);
        id[length] = '\0';
        ScanItem item{"hi", 2, id, static_cast<uint32_t>(length)};
        const ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
        EXPECT_EQ(callbacks.Scan(c, &request), kScanVerdictBlock);
        id[length - 1] = '\0';
        item.nIdLength = static_cast<uint32_t>(length - 1);
        EXPECT_EQ(callbacks.Scan(c, &request), 0);
        callbacks.ReleaseScanContext(c);
    }
}

// A module cuts an id longer than the record to 31 bytes and gives its true length: such an id
// matches a longer blocked id that begins with it, counted apart and marked in the verdict.
TEST(HostCallbacksCutIdTest, ACutIdMatchesTheStartOfALongerBlockedId) {
    const std::string id32 = "a.very.long.yahoo.id.of.32.chars";
    const std::string id40 = "Another.Even.Longer.Id.Of.Forty.Chars.xy";
    const std::string id31(31, 'w');
    ASSERT_EQ(id32.size(), 32u);
    ASSERT_EQ(id40.size(), 40u);
    ScanPolicy policy;
    for (const std::string& id : {id32, "  " + id40 + " ", id31, std::string("bob")})
        policy.AddRecipient(id);
    HostConfigBlob config;
    HostStats stats;
    const std::string path = "kxhost_cut_id_verdicts.json";
    remove(path.c_str());
    VerdictWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, error));
    HostCallbacks callbacks(policy, &writer, config, 7, false, &stats);
    ScanContext c = callbacks.Table()->createScanContext(7);

    struct Case {
        std::string buffer; // what the record holds (at most 31 bytes)
        uint32_t length;    // the id's true length
        bool block;
        bool cut;
    } cases[] = {
        {id32.substr(0, 31), 32, true, true},
        {"A.VERY.LONG.YAHOO.ID.OF.32.CHAR", 32, true, true}, // case ignored
        {id40.substr(0, 31), 40, true, true},
        {id32.substr(0, 31), 31, false, false}, // a 31-byte id whole is another id
        {id32.substr(0, 31), 0, false, false},  // a module that gives no length
        {id31, 35, false, false},               // the blocked id is not longer than the cut one
        {id31, 31, true, false},
        {"a.very.long.yahoo.id.of.32.chaX", 32, false, false},
        {"bob", 3, true, false},
        {"  bob", 5, true, false},
    };
    uint64_t cutBlocks = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.buffer + " " + std::to_string(k.length));
        char id[32] = {0};
        memcpy(id, k.buffer.data(), k.buffer.size());
        ScanItem item{"hi", 2, id, k.length};
        ScanRequest request{kScanRequestKind, 1, sizeof(ScanItem), &item};
        EXPECT_EQ(callbacks.Table()->scan(c, &request), k.block ? kScanVerdictBlock : 0);
        cutBlocks += k.cut ? 1 : 0;
    }
    const HostStats::Snapshot snapshot = stats.Take();
    EXPECT_EQ(snapshot.cutIdMatches, cutBlocks);
    EXPECT_EQ(cutBlocks, 3u);
    EXPECT_EQ(snapshot.blockedRecipient, 6u);
    EXPECT_THAT(HostStats::Json(snapshot), HasSubstr("\"cut_id_matches\": 3"));

    std::ifstream in(path);
    std::string line;
    size_t cutLines = 0;
    while (std::getline(in, line))
        cutLines += line.find("\"id_cut\": true}") != std::string::npos ? 1 : 0;
    EXPECT_EQ(cutLines, cutBlocks);
    in.close();
    remove(path.c_str());
}

TEST_F(HostCallbacksTest, QueryConfigChecksTheIdAndErrorsAreReported) {
    uint32_t size = 0;
    EXPECT_EQ(m_callbacks.Table()->queryConfig(10007, 0, nullptr, &size), -2);
    EXPECT_EQ(size, sizeof(ConfigBlob));
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_callbacks.Table()->queryConfig(7, 0, nullptr, &size), -1);
    m_callbacks.Table()->reportError(7, -7);
    ProcessEntry entry;
    memset(&entry, 0, sizeof entry);
    strcpy(entry.name.szProcessName, "p.exe");
    EXPECT_EQ(m_callbacks.Table()->closeConnectionByName(&entry), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("kxhost: module fault: queryConfig for unknown id 7"));
    EXPECT_THAT(err, HasSubstr("module reported error -7\n"));
    EXPECT_THAT(err, HasSubstr("kxhost: closeConnectionByName process p.exe\n"));
    EXPECT_EQ(m_callbacks.ErrorReportCount(), 1u);
}

TEST(HostModuleTest, DefaultModuleLivesBesideTheExecutable) {
    const std::string path = HostModule::DefaultPath();
    const std::string name = "KxphYmsg" KX_DLL_SUFFIX;
    ASSERT_GT(path.size(), name.size() + 1);
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    const char separator = path[path.size() - name.size() - 1];
    EXPECT_TRUE(separator == '/' || separator == '\\') << path;
}

TEST(HostModuleTest, LoadFailuresNameTheModule) {
    HostModule module;
    std::string error;
    EXPECT_FALSE(module.Load("kxhost_no_such_module" KX_DLL_SUFFIX, error));
    EXPECT_THAT(error, HasSubstr("cannot load module kxhost_no_such_module"));
    EXPECT_EQ(module.Main, nullptr);
}

} // namespace
