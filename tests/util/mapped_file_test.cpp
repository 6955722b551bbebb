// A mapped file read and written in place, and cut short under the mapping.
#include "util/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "util/temp_dir.h"

namespace kx {
namespace {

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("ring", std::string(4100, '.'));
        fd = ::open(dir.File("ring").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(map.Map(fd, 4100));
    }
    void TearDown() override {
        map.Unmap();
        if (fd >= 0) ::close(fd);
    }
    test::TempDir dir;
    int fd = -1;
    MappedFile map;
};

TEST_F(MappedFileTest, WritesAreTheFilesAndReadsSeeTheFile) {
    ASSERT_TRUE(map.Write(4096, "tail", 4));
    ASSERT_TRUE(map.Write(0, "head", 4));
    EXPECT_EQ(dir.Read("ring").substr(0, 4), "head");
    EXPECT_EQ(dir.Read("ring").substr(4096), "tail");
    ASSERT_EQ(::pwrite(fd, "door", 4, 2), 4);  // another writer of the file
    char got[6] = {};
    ASSERT_TRUE(map.Read(0, got, 6));
    EXPECT_EQ(std::string(got, 6), "hedoor");
    // Outside the mapping: refused.
    EXPECT_FALSE(map.Write(4098, "xyz", 3));
    EXPECT_FALSE(map.Read(4101, got, 0));
    EXPECT_FALSE(map.Read(SIZE_MAX, got, 2));
    MappedFile moved(std::move(map));
    EXPECT_FALSE(map.ok());
    EXPECT_TRUE(moved.Read(0, got, 4));
}

TEST_F(MappedFileTest, AFileCutShortFailsTheCopyInsteadOfTheProgram) {
    char got[4] = {};
    ASSERT_EQ(::ftruncate(fd, 100), 0);
    EXPECT_TRUE(map.Read(0, got, 4));         // still in the file's first page
    EXPECT_FALSE(map.Read(4096, got, 4));     // a page past the end
    EXPECT_FALSE(map.Write(4096, "x", 1));
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_FALSE(map.Read(0, got, 4));
    EXPECT_FALSE(map.Write(0, "x", 1));
    // The file grown again: the mapping reads and writes it as before.
    ASSERT_EQ(::ftruncate(fd, 4100), 0);
    EXPECT_TRUE(map.Write(4096, "back", 4));
    EXPECT_EQ(dir.Read("ring").substr(4096), "back");
}

}  // namespace
}  // namespace kx
