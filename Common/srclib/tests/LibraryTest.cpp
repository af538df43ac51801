/*
 * Tests loading a dynamic library and binding the trace entries by name, using small fixture
 * libraries in place of real ones. The first tests cover the general loader: bad paths, retries of
 * a failing initialisation, and the order of load, lookup and unload. The later ones cover the
 * trace binding, which counts as bound only when its entries are all found. Failures are told
 * apart by the error code written through the last argument, so most calls are followed by a check
 * of it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KxComn_KxDbg.h"
#include "TestFiles.h"
#include "TraceFixture.h"

using KxCommon::Library::Base;
using KxCommon::Library::KxDbg;

TEST(LibraryBase, NullPathFails160AndStaysUnloaded) {
    Base library;
    uint32_t error = 0;
    EXPECT_FALSE(library.Load(nullptr, true, &error));
    EXPECT_EQ(error, 160u);
    EXPECT_FALSE(library.IsLoaded());
}

TEST(LibraryBase, MissingFileReportsTheLoaderError) {
    KxTest::ScratchFolder folder;
    Base library;
    uint32_t error = 0;
    EXPECT_FALSE(library.Load(folder.File("absent.dll").c_str(), true, &error));
    // Only a nonzero code is required here, not a particular one.
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(library.IsLoaded());
}

namespace {

void SetInitFailures(int n) {
    // The environment is the channel to the fixture library, which lowers the number by one in
    // this same process whenever its initialisation fails.
    const std::string text = std::to_string(n);
#if defined(_WIN32)
    SetEnvironmentVariableA("KX_INIT_FAILURES_LEFT", text.c_str());
#else
    setenv("KX_INIT_FAILURES_LEFT", text.c_str(), 1);
#endif
}

int InitFailuresLeft() {
#if defined(_WIN32)
    char text[32] = {};
    // An unset variable makes the call return 0, which reads as no failures left.
    return GetEnvironmentVariableA("KX_INIT_FAILURES_LEFT", text, sizeof text) ? std::atoi(text) : 0;
#else
    const char* text = std::getenv("KX_INIT_FAILURES_LEFT");
    return text ? std::atoi(text) : 0;
#endif
}

} // namespace

TEST(LibraryBase, RetriesAFailingInitialisationTenTimesWhenAsked) {
    const std::string path = ExecutableFolder() + "KxInitFailFixture" KX_DLL_SUFFIX;
    // With 3 failures and retry, three attempts fail and the fourth loads, leaving 0. With 20,
    // eleven attempts are made and fail, so 20 - 11 = 9 are left.
    struct Case {
        int failures;
        bool retry;
        bool loads;
        uint32_t error;
        int left; // failures not used up: the attempts made are failures - left
    } cases[] = {
        {0, false, true, 0, 0},     {1, false, false, 1114, 0},
        {3, true, true, 0, 0},      {10, true, true, 0, 0}, // the tenth retry succeeds
        {20, true, false, 1114, 9},                         // the first attempt and ten retries
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + (c.retry ? " with retry" : " without retry"));
        SetInitFailures(c.failures);
        // A new object for each case: the fixture counts only while it is being attached to the
        // process, so a case must not find it still loaded from the one before.
        Base library;
        // Starts at a value no case expects, so a successful load has to write 0 itself.
        uint32_t error = 99;
        EXPECT_EQ(library.Load(path.c_str(), c.retry, &error), c.loads);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(library.IsLoaded(), c.loads);
        EXPECT_EQ(InitFailuresLeft(), c.left);
    }
    // Clears the count so that later loads of the fixture in this process do not fail.
    SetInitFailures(0);
}

TEST(LibraryBase, LoadGetProcUnload) {
    KxTest::ScratchFolder folder;
    TraceFixture fixture(folder.PathText());
    ASSERT_TRUE(fixture.IsReady());
    Base library;
    FARPROC proc = nullptr;
    uint32_t error = 0;

    // Looking up a name before loading is refused with 6, the same code that a second Unload gives
    // at the end.
    EXPECT_FALSE(library.GetProc(&proc, "KxDbgTrace", &error));
    EXPECT_EQ(error, 6u);

    ASSERT_TRUE(library.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 0u);
    // An object holds one library at a time: even the same path is refused with 5010, and the
    // loaded library stays.
    EXPECT_FALSE(library.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 5010u);
    EXPECT_TRUE(library.IsLoaded());

    EXPECT_TRUE(library.GetProc(&proc, "KxDbgTrace", &error));
    EXPECT_NE(proc, nullptr);
    // Spelled out character by character, which fits whatever type WCHAR is in the build; an L
    // literal would fit only wchar_t.
    const WCHAR wideName[] = {'K', 'x', 'D', 'b', 'g', 'T', 'r', 'a', 'c', 'e', 0};
    FARPROC wideProc = nullptr;
    EXPECT_TRUE(library.GetProc(&wideProc, wideName, &error));
    EXPECT_EQ(wideProc, proc);

    // A name that is not exported gives 127, while a null output or null name gives 160.
    EXPECT_FALSE(library.GetProc(&proc, "NotExported", &error));
    EXPECT_EQ(error, 127u);
    EXPECT_FALSE(library.GetProc(nullptr, "KxDbgTrace", &error));
    EXPECT_EQ(error, 160u);
    EXPECT_FALSE(library.GetProc(&proc, static_cast<const char*>(nullptr), &error));
    EXPECT_EQ(error, 160u);

    EXPECT_TRUE(library.Unload(&error));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.Unload(&error));
    EXPECT_EQ(error, 6u);
}

TEST(LibraryKxDbg, BindsAllThreeEntries) {
    KxTest::ScratchFolder folder;
    TraceFixture fixture(folder.PathText());
    ASSERT_TRUE(fixture.IsReady());
    KxDbg binding;
    uint32_t error = 99;
    ASSERT_TRUE(binding.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(binding.IsBound());
    EXPECT_NE(binding.GetInitialize(), nullptr);
    EXPECT_NE(binding.GetUninitialize(), nullptr);
    EXPECT_NE(binding.GetTrace(), nullptr);

    // A second load is refused and leaves the first binding intact.
    EXPECT_FALSE(binding.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 5010u);
    EXPECT_TRUE(binding.IsBound());
    EXPECT_NE(binding.GetTrace(), nullptr);

    EXPECT_TRUE(binding.Unload(&error));
    EXPECT_FALSE(binding.IsBound());
    EXPECT_FALSE(binding.IsLoaded());
    // Unloading also clears the entry pointers, which would otherwise point into a library that is
    // gone.
    EXPECT_EQ(binding.GetTrace(), nullptr);
    EXPECT_FALSE(binding.Unload(&error));
    EXPECT_EQ(error, 6u);
}

TEST(LibraryKxDbg, LibraryLackingAnEntryLoadsButDoesNotBind) {
    KxTest::ScratchFolder folder;
    TraceFixture fixture(folder.PathText(), TraceFixture::kPartial);
    ASSERT_TRUE(fixture.IsReady());
    KxDbg binding;
    uint32_t error = 0;
    // The partial fixture has no KxDbgUninitialize. Load returns false with 127, yet the library
    // stays loaded and even the entries that do exist are not handed out.
    EXPECT_FALSE(binding.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 127u);
    EXPECT_TRUE(binding.IsLoaded());
    EXPECT_FALSE(binding.IsBound());
    EXPECT_EQ(binding.GetInitialize(), nullptr);
    EXPECT_EQ(binding.GetTrace(), nullptr);

    // False from the first Load did not mean unloaded, so another Load meets 5010. Unload is
    // expected to answer 6 while nothing is bound, and the library remains loaded.
    EXPECT_FALSE(binding.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 5010u);
    EXPECT_FALSE(binding.Unload(&error));
    EXPECT_EQ(error, 6u);
    EXPECT_TRUE(binding.IsLoaded());
}
