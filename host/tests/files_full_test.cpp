// The destination that refuses writes: files under its folder open and are
// created, take at most the capacity and then fail as on a full disk; other
// folders, a sibling whose name only begins the same, reads, and the time
// after the knob is ended are not affected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/files.h"

namespace files_full_test {

namespace fs = std::filesystem;

class HostFullDestination : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TEST_TMPDIR");
    root_ = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
            ("host-full-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "full" / "deeper");
    fs::create_directories(root_ / "fuller");
    saved_ = fs::current_path();
  }
  void TearDown() override {
    host::SetFullDestination(nullptr, 0);
    fs::current_path(saved_);
    fs::remove_all(root_);
  }
  // Writes the text through the seam: 0 when every write and the close
  // succeeded, else the errno of the first failure.
  int Write(const fs::path& path, const std::string& text, const char* mode = "w") {
    std::FILE* file = host::OpenFile(path.c_str(), mode);
    if (file == nullptr) return -1;
    errno = 0;
    int failure = 0;
    if (std::fputs(text.c_str(), file) < 0) failure = errno;
    if (std::fclose(file) != 0 && failure == 0) failure = errno;
    return failure;
  }
  fs::path root_;
  fs::path saved_;
};

TEST_F(HostFullDestination, FilesUnderTheFolderFailAsOnAFullDisk) {
  host::SetFullDestination((root_ / "full").c_str(), 0);
  for (const fs::path& path : {root_ / "full" / "a.txt", root_ / "full" / "deeper" / "b.txt",
                               root_ / "full" / "deeper" / ".." / "c.txt"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(Write(path, "some text"), ENOSPC);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  // A file that cannot be made there does not open at all.
  EXPECT_EQ(host::OpenFile((root_ / "full" / "missing" / "e.txt").c_str(), "w"), nullptr);
  // A relative name in the folder is the same file system place.
  fs::current_path(root_ / "full");
  EXPECT_EQ(Write("d.txt", "x", "a"), ENOSPC);
}

TEST_F(HostFullDestination, TheCapacityIsKeptAndTheRestRefused) {
  host::SetFullDestination((root_ / "full").c_str(), 4);
  EXPECT_EQ(Write(root_ / "full" / "a.txt", "abc"), 0);
  std::ifstream in(root_ / "full" / "a.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(Write(root_ / "full" / "b.txt", "abcde"), ENOSPC);
}

TEST_F(HostFullDestination, OtherPlacesReadsAndTheEndedKnobAreUnaffected) {
  std::ofstream(root_ / "full" / "old.txt") << "kept";
  host::SetFullDestination((root_ / "full").c_str(), 0);
  EXPECT_EQ(Write(root_ / "fuller" / "a.txt", "text"), 0);
  EXPECT_EQ(Write(root_ / "b.txt", "text"), 0);
  std::FILE* file = host::OpenFile((root_ / "full" / "old.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer - 1, file), 4u);
  std::fclose(file);
  EXPECT_STREQ(buffer, "kept");
  host::SetFullDestination(nullptr, 0);
  EXPECT_EQ(Write(root_ / "full" / "a.txt", "text"), 0);
  EXPECT_EQ(fs::file_size(root_ / "full" / "a.txt"), 4u);
}

}  // namespace files_full_test
