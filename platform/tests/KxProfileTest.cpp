// Profile-file reads and writes. The same cases run against the real Windows calls on win32.
#include "KxPlatform.h"
#include "KxScratchFolder.h"
#include "KxTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ProfileTest : public KxScratchFolder {
protected:
    // Every case gets a file of its own, so that no cached copy of an earlier file can answer.
    std::string NewIni(const std::string& content) {
        return WriteFile("case" + std::to_string(m_files++) + ".ini", content);
    }

    // Asks the system to write its cached profiles (Windows caches them; here it is a no-op).
    static void Flush(const std::string& path) { WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str()); }

    int m_files = 0;
};

struct ReadCase {
    const char* what;
    const char* ini;
    const char* section;
    const char* key;
    const char* fallback;
    DWORD size;
    const char* expected;
    DWORD result;
};

const ReadCase kReadCases[] = {
    {"plain value", "[S]\nk=v\n", "S", "k", "d", 64, "v", 1},
    {"names match in any case", "[Sect]\nKey=val\n", "sECT", "kEY", "d", 64, "val", 3},
    {"blanks around key and value", "[S]\n  k \t=   v w  \n", "S", "k", "d", 64, "v w", 3},
    {"blanks inside the brackets", "[ S ]\nk=v\n", "S", "k", "d", 64, "v", 1},
    {"line without '=' is no key", "[S]\nk\n", "S", "k", "d", 64, "d", 1},
    {"key only in a repeated section", "[S]\na=1\n[S]\nk=2\n", "S", "k", "d", 64, "d", 1},
    {"first section wins", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "d", 64, "1", 1},
    {"first key wins", "[S]\nk=1\nk=2\n", "S", "k", "d", 64, "1", 1},
    {"double quotes stripped", "[S]\nk=\"q v\"\n", "S", "k", "d", 64, "q v", 3},
    {"single quotes stripped", "[S]\nk='q'\n", "S", "k", "d", 64, "q", 1},
    {"unmatched quotes kept", "[S]\nk=\"q'\n", "S", "k", "d", 64, "\"q'", 3},
    {"quoted blanks kept", "[S]\nk=\" a \"\n", "S", "k", "d", 64, " a ", 3},
    {"comment line skipped", "[S]\n;k=c\nk=v\n", "S", "k", "d", 64, "v", 1},
    {"commented key is absent", "[S]\n;k=c\n", "S", "k", "dflt", 64, "dflt", 4},
    {"missing key", "[S]\nother=1\n", "S", "k", "dflt", 64, "dflt", 4},
    {"missing section", "[T]\nk=1\n", "S", "k", "dflt", 64, "dflt", 4},
    {"key of another section", "[A]\nk=1\n[B]\nj=2\n", "B", "k", "dflt", 64, "dflt", 4},
    {"default loses trailing blanks", "[S]\n", "S", "k", "d  ", 64, "d", 1},
    {"null default is empty", "[S]\n", "S", "k", nullptr, 64, "", 0},
    {"value cut to fit", "[S]\nk=abcdef\n", "S", "k", "d", 4, "abc", 3},
    {"value that just fits", "[S]\nk=abc\n", "S", "k", "d", 4, "abc", 3},
    {"default cut to fit", "[S]\n", "S", "k", "defaults", 4, "def", 3},
    {"one-byte buffer", "[S]\nk=v\n", "S", "k", "d", 1, "", 0},
    {"CR LF lines", "[S]\r\nk=v\r\n", "S", "k", "d", 64, "v", 1},
    {"empty value", "[S]\nk=\n", "S", "k", "d", 64, "", 0},
    {"value holding '='", "[S]\nk=a=b\n", "S", "k", "d", 64, "a=b", 3},
    {"semicolon inside a value stays", "[S]\nk=v ; c\n", "S", "k", "d", 64, "v ; c", 5},
    {"last line without newline", "[S]\nk=end", "S", "k", "d", 64, "end", 3},
};

TEST_F(ProfileTest, ReadsValuesLikeWindows) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        const std::string path = NewIni(c.ini);
        char buffer[64];
        std::memset(buffer, 'X', sizeof(buffer));
        const DWORD result = GetPrivateProfileStringA(c.section, c.key, c.fallback, buffer, c.size, path.c_str());
        EXPECT_EQ(c.result, result);
        EXPECT_STREQ(c.expected, buffer);
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    const std::string path = PathOf("absent.ini");
    char buffer[16] = {};
    EXPECT_EQ(4u, GetPrivateProfileStringA("S", "k", "fall", buffer, sizeof(buffer), path.c_str()));
    EXPECT_STREQ("fall", buffer);
    EXPECT_EQ(7u, GetPrivateProfileIntA("S", "k", 7, path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
}

struct IntCase {
    const char* what;
    const char* line; // null: the key is absent
    INT fallback;
    UINT expected;
};

const IntCase kIntCases[] = {
    {"decimal", "k=42", 7, 42},
    {"blanks before the digits", "k=   17", 7, 17},
    {"plus sign", "k=+8", 7, 8},
    {"minus sign", "k=-5", 7, static_cast<UINT>(-5)},
    {"hex", "k=0x1F", 7, 31},
    {"hex prefix is lower case only", "k=0X10", 7, 0},
    {"negative hex", "k=-0x10", 7, static_cast<UINT>(-16)},
    {"wraps past 32 bits", "k=4294967297", 7, 1},
    {"empty value", "k=", 7, 7},
    {"digits end at a letter", "k=12abc", 7, 12},
    {"no digits", "k=abc", 7, 0},
    {"quoted number", "k=\"5\"", 7, 5},
    {"absent key", nullptr, 7, 7},
    {"absent key, negative default", nullptr, -3, static_cast<UINT>(-3)},
};

TEST_F(ProfileTest, ReadsIntegersLikeWindows) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(c.what);
        const std::string path = NewIni(std::string("[S]\n") + (c.line ? c.line : "other=1") + "\n");
        EXPECT_EQ(c.expected, GetPrivateProfileIntA("S", "k", c.fallback, path.c_str()));
    }
}

TEST_F(ProfileTest, ListsSectionAndKeyNames) {
    const std::string path = NewIni("[Alpha]\na=1\n;note\nb=2\n[Beta]\nc=3\n");
    char buffer[64];
    DWORD result = GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, sizeof(buffer), path.c_str());
    EXPECT_EQ(std::string("Alpha\0Beta\0", 11), std::string(buffer, result));
    EXPECT_EQ('\0', buffer[result]);

    result = GetPrivateProfileStringA("alpha", nullptr, "d", buffer, sizeof(buffer), path.c_str());
    EXPECT_EQ(std::string("a\0b\0", 4), std::string(buffer, result));
    EXPECT_EQ('\0', buffer[result]);

    // A list cut to fit reports size - 2, its last name cut and terminated.
    std::memset(buffer, 'X', sizeof(buffer));
    result = GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, 8, path.c_str());
    EXPECT_EQ(6u, result);
    EXPECT_EQ(std::string("Alpha\0", 7), std::string(buffer, 7));
#ifndef _WIN32
    EXPECT_EQ('\0', buffer[7]) << "the documented second zero (Wine leaves it out)";
#endif

    // The key list of a missing section is the default, cut to fit like a value.
    EXPECT_EQ(1u, GetPrivateProfileStringA("Gamma", nullptr, "d", buffer, sizeof(buffer), path.c_str()));
    EXPECT_STREQ("d", buffer);
}

TEST_F(ProfileTest, WriteCreatesFileAndSection) {
    const std::string path = PathOf("new.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("Sect", "key", "value", path.c_str()));
    Flush(path);
    char buffer[32];
    EXPECT_EQ(5u, GetPrivateProfileStringA("Sect", "key", "", buffer, sizeof(buffer), path.c_str()));
    EXPECT_STREQ("value", buffer);
    EXPECT_EQ("[Sect]\nkey=value\n", KxTest::WithoutCarriageReturns(ReadFile("new.ini")));
}

TEST_F(ProfileTest, WriteKeepsEveryOtherLine) {
    struct WriteCase {
        const char* what;
        const char* section;
        const char* key;
        const char* value;
        const char* expected;
    };
    // Lines already in the canonical form, since Wine rewrites the others (see below for ours).
    const char* original = "; top comment\n[A]\na=1\nb=2\n[B]\nc=3\n";
    const WriteCase cases[] = {
        {"replace in place", "A", "a", "9", "; top comment\n[A]\na=9\nb=2\n[B]\nc=3\n"},
        {"replace keeps the key's spelling", "a", "B", "x", "; top comment\n[A]\na=1\nb=x\n[B]\nc=3\n"},
        {"new key ends its section", "A", "n", "4", "; top comment\n[A]\na=1\nb=2\nn=4\n[B]\nc=3\n"},
        {"new key in the last section", "B", "d", "5", "; top comment\n[A]\na=1\nb=2\n[B]\nc=3\nd=5\n"},
        {"new section at the end", "C", "e", "6", "; top comment\n[A]\na=1\nb=2\n[B]\nc=3\n[C]\ne=6\n"},
        {"null value deletes the key", "A", "a", nullptr, "; top comment\n[A]\nb=2\n[B]\nc=3\n"},
        {"null key deletes the section", "B", nullptr, nullptr, "; top comment\n[A]\na=1\nb=2\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "w" + std::to_string(m_files++) + ".ini";
        const std::string path = WriteFile(file, original);
        ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
        Flush(path);
        EXPECT_EQ(c.expected, KxTest::WithoutCarriageReturns(ReadFile(file)));
    }
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
    const std::string path = PathOf("rw.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("S", "n", "123", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "t", "some text", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "n", "0x20", path.c_str()));
    EXPECT_EQ(32u, GetPrivateProfileIntA("S", "n", 0, path.c_str()));
    char buffer[32];
    EXPECT_EQ(9u, GetPrivateProfileStringA("s", "T", "", buffer, sizeof(buffer), path.c_str()));
    EXPECT_STREQ("some text", buffer);
}

TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
    const std::string path = PathOf("no-such-folder/x.ini");
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST_F(ProfileTest, FlushWithAllNull) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine answers the flush with FALSE and no error; the documented result is TRUE";
#else
    EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, PathOf("any.ini").c_str()));
#endif
}

#ifndef _WIN32
TEST_F(ProfileTest, WriteReplacesTheFileAtomically) {
    const std::string path = WriteFile("atomic.ini", "[S]\nk=old\n");
    std::ifstream before(path, std::ios::binary); // holds the old file open across the write
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "new", path.c_str()));

    // The old file was replaced, not rewritten in place: a reader that had it open sees it whole.
    EXPECT_EQ("[S]\nk=old\n", std::string(std::istreambuf_iterator<char>(before), std::istreambuf_iterator<char>()));
    EXPECT_EQ("[S]\nk=new\n", ReadFile("atomic.ini"));
    // No temporary file is left beside it.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_scratch.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(1u, files);
}

TEST_F(ProfileTest, WriteKeepsOtherLinesVerbatim) {
    // Blank lines, spacing and the file's line endings survive; only the written line changes.
    const std::string path = WriteFile("verbatim.ini", "; c\r\n\r\n[A]\r\n  a = 1 \r\nk=old\r\n\r\n[B]\r\nb =\t2\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "new", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("A", "n", "3", path.c_str()));
    EXPECT_EQ("; c\r\n\r\n[A]\r\n  a = 1 \r\nk=new\r\nn=3\r\n\r\n[B]\r\nb =\t2\r\n", ReadFile("verbatim.ini"));
}

TEST_F(ProfileTest, WriteKeepsPermissionsAndLineEndings) {
    const std::string path = WriteFile("mode.ini", "[S]\r\nk=1\r\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "j", "2", path.c_str()));
    EXPECT_EQ("[S]\r\nk=1\r\nj=2\r\n", ReadFile("mode.ini"));
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(path).permissions());
}
#endif

} // namespace
