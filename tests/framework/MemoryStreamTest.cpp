#include "Exception.h"
#include "MemoryStream.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The folder of this program's files, removed when the program ends.
const support::TempDir& Folder()
{
    static const support::TempDir dir("patchloft-ms");
    return dir;
}

fs::path TempFile(const std::string& name, const std::string& bytes) { return Folder().Write(name, bytes); }

std::string Content(const TMemoryStream& s)
{
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

}  // namespace

TEST(MemoryStream, WriteReadAndPosition)
{
    TMemoryStream s;
    EXPECT_EQ(s.Size(), 0);
    for (int i = 0; i < 1000; ++i) {
        const auto b = static_cast<uint8_t>(i);
        s.Write(&b, 1);
    }
    EXPECT_EQ(s.Size(), 1000);
    EXPECT_EQ(s.Position(), 1000);
    s.SetPosition(998);
    uint8_t out[4] = {};
    EXPECT_EQ(s.Read(out, 4), 2);  // only two bytes are left
    EXPECT_EQ(out[0], 998 % 256);
    EXPECT_EQ(out[1], 999 % 256);
    EXPECT_EQ(s.Read(out, 1), 0);
    EXPECT_THROW(s.ReadBuffer(out, 1), Exception);
    try {
        s.ReadBuffer(out, 1);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

TEST(MemoryStream, SetSizeShrinksPositionAndClearEmpties)
{
    TMemoryStream s;
    s.Write("abcdef", 6);
    s.SetSize(3);
    EXPECT_EQ(Content(s), "abc");
    EXPECT_EQ(s.Position(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, LoadFromFileReplacesContent)
{
    TMemoryStream s;
    s.LoadFromFile(TempFile("long.syx", std::string(5000, '\x42')));
    EXPECT_EQ(s.Size(), 5000);
    s.LoadFromFile(TempFile("short.syx", std::string("\xF0\x01\xF7", 3)));
    EXPECT_EQ(Content(s), std::string("\xF0\x01\xF7", 3));
    EXPECT_EQ(s.Position(), 0);
    s.LoadFromFile(TempFile("empty.syx", ""));
    EXPECT_EQ(s.Size(), 0);
}

TEST(MemoryStream, LoadFromMissingFileNamesThePathAndKeepsContent)
{
    TMemoryStream s;
    s.Write("keep", 4);
    const std::string path = "/nonexistent/dir/file.syx";
    try {
        s.LoadFromFile(path);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + path);
    }
    EXPECT_EQ(Content(s), "keep");
}

TEST(MemoryStream, OutOfMemoryHasItsText)
{
    TMemoryStream s;
    try {
        s.SetSize(int64_t{1} << 62);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    EXPECT_EQ(s.Size(), 0);
}
