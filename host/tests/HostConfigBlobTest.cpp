#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostConfigBlob.h"

namespace {

// Reads the blob the way the module does: by byte offset.
struct ReadBack {
    int32_t count;
    const unsigned char* entries;
};

ReadBack Read(const std::vector<unsigned char>& buffer) {
    ReadBack r;
    memcpy(&r.count, buffer.data() + 316, sizeof r.count);
    memcpy(&r.entries, buffer.data() + 320, sizeof r.entries);
    return r;
}

std::u16string ImageName(const unsigned char* entry) {
    std::u16string name;
    for (size_t i = 0;; ++i) {
        char16_t unit;
        memcpy(&unit, entry + 168 + 2 * i, 2);
        if (unit == 0)
            return name;
        name += unit;
    }
}

TEST(HostConfigBlobTest, SizeQueryThenFill) {
    HostConfigBlob blob;
    blob.AddProcess("skype.exe");
    blob.AddImage("C:\\m\\ym.exe");
    const uint32_t needed = static_cast<uint32_t>(sizeof(ConfigBlob) + 2 * 768);
    EXPECT_EQ(blob.Size(), needed);

    uint32_t size = 0;
    EXPECT_EQ(blob.Query(nullptr, &size), -2);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(blob.Query(nullptr, nullptr), -1);

    std::vector<unsigned char> small(needed - 1, 0xcc);
    size = needed - 1;
    EXPECT_EQ(blob.Query(small.data(), &size), -2);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(small[0], 0xcc) << "a short buffer is not written";

    std::vector<unsigned char> buffer(needed, 0xcc);
    size = needed;
    ASSERT_EQ(blob.Query(buffer.data(), &size), 0);
    ReadBack r = Read(buffer);
    EXPECT_EQ(r.count, 2);
    ASSERT_EQ(r.entries, buffer.data() + sizeof(ConfigBlob)) << "entries live in the module's buffer";
    EXPECT_EQ(r.entries[136], 0x00);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.entries + 152), "skype.exe");
    EXPECT_EQ(r.entries[768 + 136], 0x10);
    EXPECT_EQ(ImageName(r.entries + 768), u"C:\\m\\ym.exe");
}

TEST(HostConfigBlobTest, NoEntries) {
    HostConfigBlob blob;
    uint32_t size = 0;
    EXPECT_EQ(blob.Query(nullptr, &size), -2);
    EXPECT_EQ(size, sizeof(ConfigBlob));
    std::vector<unsigned char> buffer(size, 0xcc);
    ASSERT_EQ(blob.Query(buffer.data(), &size), 0);
    ReadBack r = Read(buffer);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.entries, nullptr);
}

TEST(HostConfigBlobTest, LongNamesAreCutAndTerminated) {
    HostConfigBlob blob;
    blob.AddProcess(std::string(1000, 'p'));
    blob.AddImage(std::string(1000, 'i'));
    std::vector<unsigned char> buffer(blob.Size());
    uint32_t size = blob.Size();
    ASSERT_EQ(blob.Query(buffer.data(), &size), 0);
    const unsigned char* entries = Read(buffer).entries;
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(entries + 152)), 615u);
    EXPECT_EQ(ImageName(entries + 768), std::u16string(299, u'i'));
}

TEST(HostConfigBlobTest, EntryNamesForReports) {
    HostConfigBlob blob;
    blob.AddProcess("proc.exe");
    blob.AddImage("caf\xc3\xa9.exe"); // UTF-8 on Linux; ANSI code page on Windows
    std::vector<unsigned char> buffer(blob.Size());
    uint32_t size = blob.Size();
    ASSERT_EQ(blob.Query(buffer.data(), &size), 0);
    ProcessEntry entries[2];
    memcpy(entries, Read(buffer).entries, sizeof entries);
    EXPECT_EQ(HostConfigBlob::EntryName(entries[0]), "proc.exe");
    EXPECT_EQ(HostConfigBlob::EntryName(entries[1]), "caf\xc3\xa9.exe");

    // A record without terminators is read no further than its name field.
    ProcessEntry unterminated;
    memset(&unterminated, 'x', sizeof unterminated);
    unterminated.flags = 0;
    EXPECT_EQ(HostConfigBlob::EntryName(unterminated).size(), 616u);
    for (char16_t& unit : unterminated.name.image.szImageName)
        unit = u'y';
    unterminated.flags = kProcessEntryImage;
    EXPECT_EQ(HostConfigBlob::EntryName(unterminated), std::string(300, 'y'));
}

} // namespace
