// The seam's find, directory-creation and current-directory calls: their
// refusals, last errors and buffer sizes, on a small temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/errors.h"
#include "host/files.h"

namespace files_directory_test {

namespace fs = std::filesystem;

// Gives each test a folder of its own holding the file a.bin and the empty folder sub, and
// restores the current directory afterwards, because that is shared by the whole process.
class HostDirectory : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TEST_TMPDIR");
    // The process number and the test name keep tests that run at the same time out of each
    // other's folders; remove_all clears what an earlier run may have left.
    root_ = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
            ("host-dir-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "a.bin") << "x";
    // Resolves symbolic links, which needs an existing folder. Without it the current directory
    // read back later could be spelled differently from root_.
    root_ = fs::canonical(root_);
    saved_ = fs::current_path();
  }
  void TearDown() override {
    // Must come before the removal, since a test may have made a folder under root_ the current
    // directory.
    fs::current_path(saved_);
    fs::remove_all(root_);
  }
  // Spells the path with backslashes, so the tests also cover the seam's translation of
  // separators.
  std::string Root() const {
    std::string path = root_.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  fs::path root_;
  fs::path saved_;
};

TEST_F(HostDirectory, FindWalksThenReportsTheEnd) {
  host::FindData data{};
  host::Handle search = host::FindFirstFile((Root() + "\\*").c_str(), &data);
  ASSERT_NE(search, host::kInvalidHandle);
  std::string names = data.name;
  EXPECT_EQ(data.attributes, host::kFileAttributeDirectory);  // "."
  // Folders found here get a slash. The first entry was added before the loop, which is why "."
  // has none in the expected text while "../" has one.
  while (host::FindNextFile(search, &data)) {
    names += std::string(" ") + data.name + (data.attributes == host::kFileAttributeDirectory ? "/" : "");
  }
  EXPECT_EQ(names, ". ../ a.bin sub/");
  EXPECT_EQ(host::GetLastError(), host::kErrorNoMoreFiles);
  // The search is still open but already at its end; the null record is reported as a bad
  // parameter, not as the end.
  EXPECT_FALSE(host::FindNextFile(search, nullptr));
  EXPECT_EQ(host::GetLastError(), host::kErrorInvalidParameter);
  EXPECT_TRUE(host::FindClose(search));
  // A closed search is refused by both calls with an invalid-handle error.
  EXPECT_FALSE(host::FindClose(search));
  EXPECT_EQ(host::GetLastError(), host::kErrorInvalidHandle);
  EXPECT_FALSE(host::FindNextFile(search, &data));
  EXPECT_EQ(host::GetLastError(), host::kErrorInvalidHandle);

  // A named last part finds that entry alone, or nothing.
  search = host::FindFirstFile((Root() + "/a.bin").c_str(), &data);
  ASSERT_NE(search, host::kInvalidHandle);
  EXPECT_STREQ(data.name, "a.bin");
  EXPECT_EQ(data.attributes, host::kFileAttributeNormal);
  EXPECT_FALSE(host::FindNextFile(search, &data));
  EXPECT_TRUE(host::FindClose(search));
  // The folder exists and the entry does not, so the error is file not found; a missing folder
  // gives path not found instead, as FindRefusals checks.
  EXPECT_EQ(host::FindFirstFile((Root() + "\\none.bin").c_str(), &data), host::kInvalidHandle);
  EXPECT_EQ(host::GetLastError(), host::kErrorFileNotFound);
}

TEST_F(HostDirectory, FindRefusals) {
  host::FindData data{};
  const std::string pattern = Root() + "\\*";
  EXPECT_EQ(host::FindFirstFile(nullptr, &data), host::kInvalidHandle);
  EXPECT_EQ(host::GetLastError(), host::kErrorInvalidParameter);
  EXPECT_EQ(host::FindFirstFile(pattern.c_str(), nullptr), host::kInvalidHandle);
  EXPECT_EQ(host::FindFirstFile("", &data), host::kInvalidHandle);
  EXPECT_EQ(host::FindFirstFile((Root() + "\\missing\\*").c_str(), &data), host::kInvalidHandle);
  EXPECT_EQ(host::GetLastError(), host::kErrorPathNotFound);
}

TEST_F(HostDirectory, CurrentDirectoryAndItsBuffer) {
  EXPECT_TRUE(host::SetCurrentDirectory((Root() + "\\sub").c_str()));
  // The directory was set with backslashes but is read back in the host's own spelling, so the
  // expected text comes from root_ and not from Root().
  const std::string expected = (root_ / "sub").string();
  const auto length = static_cast<std::uint32_t>(expected.size());
  char buffer[4096];
  std::memset(buffer, '#', sizeof buffer);
  // Too small by one: the size needed, buffer untouched.
  EXPECT_EQ(host::GetCurrentDirectory(length, buffer), length + 1);
  EXPECT_EQ(buffer[0], '#');
  // Success returns the length without the terminator, whereas a refusal returns the size with it.
  // A result below the size passed in therefore means that the path fitted.
  EXPECT_EQ(host::GetCurrentDirectory(length + 1, buffer), length);
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(host::GetCurrentDirectory(0, nullptr), length + 1);

  EXPECT_FALSE(host::SetCurrentDirectory((Root() + "\\none").c_str()));
  EXPECT_EQ(host::GetLastError(), host::kErrorPathNotFound);
  EXPECT_FALSE(host::SetCurrentDirectory(""));
  EXPECT_FALSE(host::SetCurrentDirectory(nullptr));
  // None of the three refused changes may have moved the current directory.
  EXPECT_EQ(fs::current_path(), root_ / "sub");
}

TEST_F(HostDirectory, CreateDirectory) {
  EXPECT_TRUE(host::CreateDirectory((Root() + "\\made").c_str()));
  EXPECT_TRUE(fs::is_directory(root_ / "made"));
  // An existing folder is an error of its own, which lets a caller tell it from a real failure.
  EXPECT_FALSE(host::CreateDirectory((Root() + "\\made").c_str()));
  EXPECT_EQ(host::GetLastError(), host::kErrorAlreadyExists);
  // Only the last part of a path is created; a missing parent is refused, not made along the way.
  EXPECT_FALSE(host::CreateDirectory((Root() + "\\no\\such").c_str()));
  EXPECT_EQ(host::GetLastError(), host::kErrorPathNotFound);
  EXPECT_FALSE(host::CreateDirectory(""));
  EXPECT_FALSE(host::CreateDirectory(nullptr));
}

}  // namespace files_directory_test
