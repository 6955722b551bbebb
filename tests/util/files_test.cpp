// Existence tests, the exclusive whole-file read and the small writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/files.h"
#include "util/temp_dir.h"
#include "util/text.h"

namespace kx {
namespace {

// Each test gets its own fixture object, so dir starts as a new empty folder and is removed when
// that test ends. File names can therefore be reused between tests without clashing.
class FilesTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(FilesTest, ExistenceWithAndWithoutWildcards) {
    dir.Write("IRC1.A", "x");
    dir.Write(".hidden.txt", "x");
    std::filesystem::create_directory(dir.File("SUB"));
    std::filesystem::create_directory(dir.File("only.d"));
    std::filesystem::create_directory(dir.File("b?s*"));  // legal folder name here
    dir.Write("b?s*/KORVEX.LOG", "x");
    // A pattern makes DirExists true when it matches a file or a folder, while FileExists needs a
    // matching file. So IRC?.A gives true for both, but S*, which matches only SUB, gives false
    // and true.
    struct Case {
        std::string path;
        bool file, directory;
    } cases[] = {
        {dir.File("IRC1.A"), true, false},
        {"  " + dir.File("IRC1.A") + "  ", true, false},
        {dir.File("SUB"), false, true},
        {dir.File("missing"), false, false},
        {"", false, false},
        {"   ", false, false},
        {dir.File("IRC?.A"), true, true},
        {dir.File("*.A"), true, true},
        {dir.File("*.B"), false, false},
        {dir.File("*.txt"), false, false},  // hidden files do not count
        {dir.File("S*"), false, true},      // a directory matches DirExists only
        {dir.File("*.d"), false, true},
        {dir.File("S*/x"), false, false},   // wildcards only in the last part
        {dir.File("b?s*/KORVEX.LOG"), true, false},
        {dir.File("b?s*/*.LOG"), true, true},
        {dir.File("b?s*"), false, true},    // last part: a pattern matching the folder
        {dir.File("IRC1.A/x"), false, false},
    };
    // Both functions run on every row, because the interesting rows are those where the two
    // answers differ.
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(DirExists(c.path), c.directory) << c.path;
    }
}

TEST_F(FilesTest, ReadWholeFileCutsAtNulAndNeverCreates) {
    // The length is given because a plain C string would stop at the NUL: 6 bytes, the NUL and 5
    // more make 12.
    dir.Write("a", std::string("before\0after", 12));
    EXPECT_EQ(ReadWholeFile(dir.File("a")), "before");
    dir.Write("b", "");
    EXPECT_EQ(ReadWholeFile(dir.File("b")), "");
    // A missing file, an empty one and a directory all read as an empty string, so the result
    // alone can't tell them apart. The next check shows that the failed read left no file behind.
    EXPECT_EQ(ReadWholeFile(dir.File("missing")), "");
    EXPECT_FALSE(dir.Exists("missing"));
    EXPECT_EQ(ReadWholeFile(dir.path()), "");  // a directory
    // Three megabytes with a different last byte expose a read that stops early or loses the tail.
    std::string big(3 * 1024 * 1024, 'x');
    big[big.size() - 1] = 'y';
    dir.Write("big", big);
    EXPECT_EQ(ReadWholeFile(dir.File("big")), big);
}

TEST_F(FilesTest, ReadWholeFileOfALockedFileIsEmpty) {
    dir.Write("IRC0.D", "PRIVMSG #c :hi\r\n");
    // A flock lock belongs to the open file description, so it also conflicts with a second open
    // of the file in the same process. One test can thus play both the holder and the reader.
    int fd = ::open(dir.File("IRC0.D").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The read gives up at once instead of waiting. Waiting would hang here, as the same thread
    // releases the lock only afterwards.
    EXPECT_EQ(ReadWholeFile(dir.File("IRC0.D")), "");
    ::flock(fd, LOCK_UN);
    EXPECT_EQ(ReadWholeFile(dir.File("IRC0.D")), "PRIVMSG #c :hi\r\n");
    ::close(fd);
}

TEST_F(FilesTest, ReadWholeFileNeedsWriteAccess) {
    if (::geteuid() == 0) GTEST_SKIP() << "root can write anything";
    dir.Write("ro", "text");
    ::chmod(dir.File("ro").c_str(), 0444);
    // Mode 0444 still permits reading, so the empty result comes from the missing write permission
    // alone.
    EXPECT_EQ(ReadWholeFile(dir.File("ro")), "");
}

TEST_F(FilesTest, APipeInPlaceOfAFileNeverBlocks) {
    // Nobody reads the pipe: every operation returns at once.
    const std::string fifo = dir.File("IRC0.A");
    // Opening one end of a pipe normally waits for the other end, so a call that opened it the
    // plain way would hang this test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_TRUE(FileExists(fifo));
    EXPECT_EQ(ReadWholeFile(fifo), "");
    // These three calls report the pipe by throwing, whereas ReadWholeFile gives an empty string
    // and FileSize gives -1.
    EXPECT_THROW(ReadBytesAt(fifo, 0, 4), std::runtime_error);
    EXPECT_THROW(WriteTextFile(fifo, "Ready"), std::runtime_error);
    EXPECT_THROW(WriteBytesAt(fifo, 0, "x"), std::runtime_error);
    EXPECT_TRUE(CreateEmptyFile(fifo, false));  // exists: left alone
    // With true, an existing file has to be emptied, which is refused for a pipe.
    EXPECT_FALSE(CreateEmptyFile(fifo, true));
    EXPECT_EQ(FileSize(fifo), -1);
}

TEST_F(FilesTest, WriteTextFileTrimsAndEndsWithCrLf) {
    // Path and text both lose their outer spaces before the line end is added.
    WriteTextFile(" " + dir.File("t") + " ", "  Ready  ");
    EXPECT_EQ(dir.Read("t"), "Ready\r\n");
    // Text that is blank after trimming gets no line end: the 7 bytes written before are replaced
    // by an empty file.
    WriteTextFile(dir.File("t"), "   ");
    EXPECT_TRUE(dir.Exists("t"));
    EXPECT_EQ(dir.Read("t"), "");
    EXPECT_THROW(WriteTextFile(dir.File("no/such/dir"), "x"), std::runtime_error);
}

TEST_F(FilesTest, CreateEmptyFile) {
    dir.Write("keep", "data");
    // The flag decides what happens to an existing file: false keeps its data, true empties it.
    // Both count as success.
    EXPECT_TRUE(CreateEmptyFile(dir.File("keep"), false));
    EXPECT_EQ(dir.Read("keep"), "data");
    EXPECT_TRUE(CreateEmptyFile(dir.File("keep"), true));
    EXPECT_EQ(dir.Read("keep"), "");
    EXPECT_TRUE(CreateEmptyFile(dir.File("new"), false));
    EXPECT_TRUE(dir.Exists("new"));
    // The parent folder is not created on the way, so a path below a missing folder fails.
    EXPECT_FALSE(CreateEmptyFile(dir.File("no/such"), true));
    EXPECT_FALSE(CreateEmptyFile(dir.path(), false));  // a directory is no file
    EXPECT_FALSE(CreateEmptyFile("  ", true));
}

TEST_F(FilesTest, BytesAtAndRecords) {
    const std::string f = dir.File("rec");
    // Writing at offset 4 creates the missing file and leaves bytes 0 to 3 as zeros, so 2 bytes of
    // data make a file of 6.
    WriteBytesAt(f, 4, "AB");
    EXPECT_EQ(dir.Read("rec"), std::string("\0\0\0\0AB", 6));
    WriteBytesAt(f, 0, "xy");  // no truncation
    EXPECT_EQ(dir.Read("rec"), std::string("xy\0\0AB", 6));
    // Ten bytes are asked for but only two remain after offset 4, so the result is short. An
    // offset past the end gives an empty string, while a missing file throws.
    EXPECT_EQ(ReadBytesAt(f, 4, 10), "AB");
    EXPECT_EQ(ReadBytesAt(f, 10, 10), "");
    EXPECT_THROW(ReadBytesAt(dir.File("missing"), 0, 1), std::runtime_error);
    EXPECT_THROW(WriteBytesAt(dir.File("no/such"), 0, "x"), std::runtime_error);
    EXPECT_EQ(FileSize(f), 6);
    EXPECT_EQ(FileSize(dir.File("missing")), -1);
    EXPECT_TRUE(DeleteFileIfExists(f));
    // The second call finds nothing to delete and still succeeds: the result says that the file is
    // gone, not that this call removed it.
    EXPECT_TRUE(DeleteFileIfExists(f));
    EXPECT_FALSE(dir.Exists("rec"));

    std::string rec;
    // Offsets are zero-based and the string grows as fields are put in: 2 + 4 + 4 + 4 bytes make
    // 14.
    PutInt16(rec, 0, -2);
    PutInt32(rec, 2, 1048576);
    PutText(rec, 6, 4, "abcdef");
    PutText(rec, 10, 4, "x");
    // Integers are stored low byte first: -2 is fe ff, and 1048576, which is 0x100000, is 00 00 10
    // 00. Text is cut or padded with spaces to its field width. The literal is split so that the
    // last hex escape does not swallow the letters a to d.
    EXPECT_EQ(rec, std::string("\xfe\xff\x00\x00\x10\x00" "abcdx   ", 14));
    EXPECT_EQ(GetInt16(rec, 0), -2);
    EXPECT_EQ(GetInt32(rec, 2), 1048576);
    EXPECT_EQ(GetText(rec, 6, 4), "abcd");
    // Bytes 12 and 13 are the last two padding spaces, 0x20 each; the two missing bytes supply the
    // high half.
    EXPECT_EQ(GetInt32(rec, 12), 0x2020);  // past the end reads as zero
    EXPECT_EQ(GetText(rec, 12, 4), std::string("  \0\0", 4));
    EXPECT_EQ(PathIn(" /bbs ", "MAIN.CFG"), "/bbs/MAIN.CFG");
    // No main folder is the current one: a gateway without one never writes
    // its files at the root of the file system.
    EXPECT_EQ(PathIn("", "KORVEX.LOG"), "./KORVEX.LOG");
    EXPECT_EQ(PathIn("  ", "KORVEX.LOG"), "./KORVEX.LOG");
}

}  // namespace
}  // namespace kx
