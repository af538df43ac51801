// The handler's Init against hosts whose configuration query fails at either step: Init answers
// what the host answered, never 0 for a failed query, and makes no further call of the host.
#include <gtest/gtest.h>

#include <cstring>

#include "HostRecords.h"
#include "RecordingHost.h"
#include "YmsgHandler.h"

namespace {

// The answers of the fake host's two queries (the size, then the data) and how often it was asked.
int32_t g_sizeAnswer = 0;
int32_t g_readAnswer = 0;
int g_queries = 0;
int g_closes = 0;

int32_t KXPH_CDECL QueryConfig(uint32_t, uint32_t, void* buffer, uint32_t* size) {
    ++g_queries;
    if (buffer == nullptr) {
        *size = sizeof(ConfigBlob);
        return g_sizeAnswer;
    }
    memset(buffer, 0, *size);
    return g_readAnswer;
}

int32_t KXPH_CDECL CloseConnectionByName(const ProcessEntry*) {
    ++g_closes;
    return 0;
}

TEST(YmsgHandler, InitAnswersWhatTheHostsConfigurationQueryAnswered) {
    struct Case {
        const char* name;
        int32_t sizeAnswer;
        int32_t readAnswer;
        int expected;
        int queries;
    } cases[] = {
        {"size query fails", -5, 0, -5, 1},
        {"size query answers 0: no configuration", 0, 0, 0, 1},
        {"size query answers 1", 1, 0, 1, 1},
        {"read fails", kQueryConfigBufferTooSmall, -9, -9, 2},
        {"read answers 3", kQueryConfigBufferTooSmall, 3, 3, 2},
        {"both succeed", kQueryConfigBufferTooSmall, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxTest::RecordingHost host;
        host.table.queryConfig = QueryConfig;
        host.table.closeConnectionByName = CloseConnectionByName;
        g_sizeAnswer = c.sizeAnswer;
        g_readAnswer = c.readAnswer;
        g_queries = 0;
        g_closes = 0;
        HandlerInfo info = {};
        info.nHandlerId = 3;
        CYmsgHandler handler;
        EXPECT_EQ(handler.Init(host.Table(), &info), c.expected);
        EXPECT_EQ(g_queries, c.queries);
        EXPECT_EQ(g_closes, 0);
        EXPECT_TRUE(host.Reports().empty()) << "Init's own failures are not reported to the host";
    }
}

} // namespace
