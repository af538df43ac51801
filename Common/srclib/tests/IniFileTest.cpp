/*
 * Checks the ini-file storage against real files in a scratch folder: defaults, section choice,
 * long values, writing back, closing and the error for incomplete input. A test either writes the
 * file itself or lets the storage create it, opens a section through the shared key and compares
 * what comes back. Misuse is reported by a thrown exception, which a helper turns into a number so
 * that it can be compared like any other result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KxComn_IniFile.h"
#include "KxComn_StorageException.h"
#include "KxPlatform.h"
#include "TestFiles.h"

using KxCommon::Storage::IniFile;
using KxCommon::Storage::Key;

namespace {

// Runs op and returns the code of the storage exception it throws, or -1 when it throws none.
template <typename Op>
long StorageErrorOf(Op op) {
    try {
        op();
    } catch (KxCommon::Storage::Exception* e) {
        // The exception is thrown as a pointer, so whoever catches it has to delete it; the owner
        // does that after the code has been read.
        std::unique_ptr<KxCommon::Storage::Exception> owned(e);
        return static_cast<long>(e->GetErrorCode());
    }
    return -1;
}

class IniFileTest : public ::testing::Test {
protected:
    IniFileTest() : key(Key::kIniFile, folder.PathText().c_str(), "KxProxy.ini") {}

    // Must stay declared before key: members are built in declaration order, and key's initializer
    // reads this folder's path.
    KxTest::ScratchFolder folder;
    Key key;
    IniFile ini;
};

} // namespace

TEST_F(IniFileTest, MissingFileGivesDefaults) {
    // Opening succeeds although no file was written; the absence shows only in the reads, which
    // hand back the default they were given.
    ASSERT_TRUE(ini.Open(key, "InteractiveSession"));
    EXPECT_EQ(ini.ReadInt("Enable", 0), 0);
    EXPECT_EQ(ini.ReadInt("Level", 256), 256);
    EXPECT_EQ(ini.ReadString("LogPrefix", "vrn"), "vrn");
    EXPECT_EQ(ini.ReadString("LogFolder", ""), "");
    EXPECT_TRUE(ini.Close(false));
}

TEST_F(IniFileTest, FolderWithOrWithoutTrailingSeparatorGivesOnePath) {
    // One key ends in a separator and the other does not; both must give the same path, without a
    // doubled separator.
    const std::string withSeparator = folder.PathText() + KxOs::kPathSeparator;
    Key trailing(Key::kIniFile, withSeparator.c_str(), "KxProxy.ini");
    IniFile other;
    ini.Open(key, "S");
    other.Open(trailing, "S");
    EXPECT_EQ(ini.GetPath(), folder.File("KxProxy.ini"));
    EXPECT_EQ(other.GetPath(), ini.GetPath());
}

TEST_F(IniFileTest, ReadsValuesOfTheOpenSectionOnly) {
    // Level stands in both sections with different values, so a read from the wrong section gives
    // 1 instead of 257. Robust stands in neither and yields its default, 9.
    folder.Write("KxProxy.ini",
                 "[ServiceSession]\r\nLevel=1\r\n[InteractiveSession]\r\nEnable=1\r\nLevel=257\r\n"
                 "LogFolder=C:\\logs\r\nLogUnitType=-3\r\n");
    ini.Open(key, "InteractiveSession");
    EXPECT_EQ(ini.ReadInt("Enable", 0), 1);
    EXPECT_EQ(ini.ReadInt("Level", 256), 257);
    EXPECT_EQ(ini.ReadInt("LogUnitType", 0), -3);
    EXPECT_EQ(ini.ReadString("LogFolder", ""), "C:\\logs");
    EXPECT_EQ(ini.ReadInt("Robust", 9), 9);
}

TEST_F(IniFileTest, LongValuesAreReadWhole) {
    // 255 characters return exactly buffer size - 1 and are read again; 300 need the 512-byte buffer.
    for (size_t length : {254u, 255u, 256u, 300u, 511u, 512u, 1000u, 1u << 20}) {
        SCOPED_TRACE(length);
        std::string value;
        // The pattern repeats every 26 characters, and 256 is 9 * 26 + 22, so a block of 256 that
        // is lost or read twice shifts the letters and fails the comparison.
        for (size_t i = 0; i < length; ++i)
            value += static_cast<char>('A' + i % 26);
        folder.Write("KxProxy.ini", "[S]\r\nLogFile=" + value + "\r\n");
        // The same object is opened again on each pass without a close in between, and must see
        // the newly written file.
        ini.Open(key, "S");
        EXPECT_EQ(ini.ReadString("LogFile", "x"), value);
    }
}

TEST_F(IniFileTest, WritesAndReadsBack) {
    ini.Open(key, "InteractiveSession");
    // The largest 32-bit unsigned value; reading it back as text shows that it was not stored as
    // -1.
    EXPECT_TRUE(ini.WriteInt("Level", 4294967295u));
    EXPECT_TRUE(ini.WriteString("LogPrefix", "trace"));
    // Closing with the flag flushes, so the second object reads what has reached the file.
    EXPECT_TRUE(ini.Close(true));

    IniFile reader;
    reader.Open(key, "InteractiveSession");
    EXPECT_EQ(reader.ReadString("Level", ""), "4294967295");
    EXPECT_EQ(reader.ReadString("LogPrefix", ""), "trace");
}

TEST_F(IniFileTest, CloseWithTheFlagFlushesFirst) {
    // Only a close that flushes finds out that a closed storage has no file to flush (error 160).
    EXPECT_TRUE(ini.Close(false));
    // A second close without the flag does not throw, which puts the 160 below down to the flush
    // alone.
    EXPECT_EQ(StorageErrorOf([&] { ini.Close(false); }), -1);
    EXPECT_EQ(StorageErrorOf([&] { ini.Close(true); }), 160);
}

TEST_F(IniFileTest, CloseClearsPathAndSection) {
    ini.Open(key, "S");
    EXPECT_TRUE(ini.Close(false));
    EXPECT_EQ(ini.GetPath(), "");
    EXPECT_EQ(ini.GetSection(), "");
}

TEST_F(IniFileTest, MissingPathSectionOrNameThrows160) {
    IniFile closed;
    EXPECT_EQ(StorageErrorOf([&] { closed.ReadInt("Enable", 0); }), 160);
    EXPECT_EQ(StorageErrorOf([&] { closed.ReadString("LogFile", ""); }), 160);
    EXPECT_EQ(StorageErrorOf([&] { closed.WriteInt("Level", 1); }), 160);
    EXPECT_EQ(StorageErrorOf([&] { closed.WriteString("LogFile", "x"); }), 160);
    EXPECT_EQ(StorageErrorOf([&] { closed.Flush(); }), 160);

    // Create leaves the section empty.
    IniFile created;
    // The path is set but the section is not, so this read fails for the missing section and not
    // for a missing file.
    created.Create(key, "S");
    EXPECT_EQ(created.GetPath(), folder.File("KxProxy.ini"));
    EXPECT_EQ(StorageErrorOf([&] { created.ReadInt("Enable", 0); }), 160);

    ini.Open(key, "S");
    EXPECT_EQ(StorageErrorOf([&] { ini.ReadInt("", 0); }), 160);
    EXPECT_EQ(StorageErrorOf([&] { ini.ReadString(nullptr, ""); }), 160);
    // The refused calls leave the storage usable: the same object still reads with a proper name.
    EXPECT_EQ(StorageErrorOf([&] { ini.ReadInt("Enable", 0); }), -1);

    // A key without a folder names no file (never one relative to the current folder).
    IniFile noFolder;
    noFolder.Open(KxCommon::Storage::Key(KxCommon::Storage::Key::kIniFile, "", "KxProxy.ini"), "S");
    EXPECT_EQ(noFolder.GetPath(), "");
    EXPECT_EQ(StorageErrorOf([&] { noFolder.ReadString("LogFile", ""); }), 160);
    EXPECT_EQ(StorageErrorOf([&] { noFolder.ReadInt("Enable", 0); }), 160);
}

TEST_F(IniFileTest, RegistryOnlySlotsAnswerWithTheBaseBehaviour) {
    // The calls go through the base type, as from code that does not know which storage it holds.
    // The section is open, so the refusals do not come from a closed storage; the two reads return
    // their defaults.
    KxCommon::Storage::Base& storage = ini;
    storage.Open(key, "S");
    EXPECT_FALSE(storage.OpenSubKey("a"));
    EXPECT_FALSE(storage.CreateSubKey("a"));
    EXPECT_FALSE(storage.DeleteSubKey("a"));
    EXPECT_FALSE(storage.DeleteValue("a"));
    EXPECT_EQ(storage.ReadExpandString("a", "default"), "default");
    EXPECT_EQ(storage.ReadQword("a", 77u), 77u);
    EXPECT_FALSE(storage.WriteExpandString("a", "x"));
    EXPECT_FALSE(storage.WriteQword("a", 1));
    EXPECT_FALSE(storage.WriteBinary("a", "x", 1));
}
