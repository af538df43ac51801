#include <gtest/gtest.h>

#include "KxComn_KxDbg.h"
#include "TempFolder.h"
#include "TraceFixture.h"

using KxCommon::Library::Base;
using KxCommon::Library::KxDbg;

TEST(LibraryBase, NullPathFails160AndStaysUnloaded)
{
    Base library;
    uint32_t error = 0;
    EXPECT_FALSE(library.Load(nullptr, true, &error));
    EXPECT_EQ(error, 160u);
    EXPECT_FALSE(library.IsLoaded());
}

TEST(LibraryBase, MissingFileReportsTheLoaderError)
{
    TempFolder folder;
    Base library;
    uint32_t error = 0;
    EXPECT_FALSE(library.Load(folder.File("absent.dll").c_str(), true, &error));
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(library.IsLoaded());
}

TEST(LibraryBase, LoadGetProcUnload)
{
    TempFolder folder;
    TraceFixture fixture(folder.Path());
    ASSERT_TRUE(fixture.IsReady());
    Base library;
    FARPROC proc = nullptr;
    uint32_t error = 0;

    EXPECT_FALSE(library.GetProc(&proc, "KxDbgTrace", &error));
    EXPECT_EQ(error, 6u);

    ASSERT_TRUE(library.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(library.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 5010u);
    EXPECT_TRUE(library.IsLoaded());

    EXPECT_TRUE(library.GetProc(&proc, "KxDbgTrace", &error));
    EXPECT_NE(proc, nullptr);
    const WCHAR wideName[] = {'K', 'x', 'D', 'b', 'g', 'T', 'r', 'a', 'c', 'e', 0};
    FARPROC wideProc = nullptr;
    EXPECT_TRUE(library.GetProc(&wideProc, wideName, &error));
    EXPECT_EQ(wideProc, proc);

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

TEST(LibraryKxDbg, BindsAllThreeEntries)
{
    TempFolder folder;
    TraceFixture fixture(folder.Path());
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
    EXPECT_EQ(binding.GetTrace(), nullptr);
    EXPECT_FALSE(binding.Unload(&error));
    EXPECT_EQ(error, 6u);
}

TEST(LibraryKxDbg, LibraryLackingAnEntryLoadsButDoesNotBind)
{
    TempFolder folder;
    TraceFixture fixture(folder.Path(), TraceFixture::kPartial);
    ASSERT_TRUE(fixture.IsReady());
    KxDbg binding;
    uint32_t error = 0;
    EXPECT_FALSE(binding.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 127u);
    EXPECT_TRUE(binding.IsLoaded());
    EXPECT_FALSE(binding.IsBound());
    EXPECT_EQ(binding.GetInitialize(), nullptr);
    EXPECT_EQ(binding.GetTrace(), nullptr);

    EXPECT_FALSE(binding.Load(fixture.Path().c_str(), false, &error));
    EXPECT_EQ(error, 5010u);
    EXPECT_FALSE(binding.Unload(&error));
    EXPECT_EQ(error, 6u);
    EXPECT_TRUE(binding.IsLoaded());
}
