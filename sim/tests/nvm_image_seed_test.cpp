// Factory contents put into an image whose file does not exist yet, reads of
// such an image, and the check for a blank range: the file made holds the
// contents with the fill around them, the image reads back what it was given
// whether a piece is in memory or only in the file, and a file that cannot be
// made leaves the contents visible and unsaved.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/nvm_image.h"
#include "sim/temp_machine.h"

namespace nvm_image_seed_test {

namespace fs = std::filesystem;
using sim::NvmImage;

constexpr std::size_t kPiece = NvmImage::kPieceSize;
// Not a multiple of the pieces a whole-file save is written in.
constexpr std::size_t kSize = 600 * 1024 + 123;
constexpr std::uint8_t kFill = 0xA5;

class Folder {
 public:
  Folder() : path_(sim::MakeTempDirectory("torq-nvm-seed-")) {}
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::error_code ec;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path, ec)));
  if (ec) return {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<std::uint8_t> ImageBytes(const NvmImage& image) {
  std::vector<std::uint8_t> bytes(image.size());
  image.Read(0, bytes.data(), bytes.size());
  return bytes;
}

// count bytes that differ from the fill and from their neighbours.
std::vector<std::uint8_t> Pattern(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1 + (i >> 8));
  for (std::uint8_t& b : bytes)
    if (b == kFill) b = 0x11;
  return bytes;
}

struct SeedCase {
  const char* name;
  std::size_t offset;
  std::size_t count;
};

// Ranges inside one piece, across pieces, across the save's 256 KB writes,
// the whole image, and its last bytes.
const SeedCase kSeedCases[] = {
    {"WholeImage", 0, kSize},
    {"InsideOnePiece", 100, 200},
    {"AcrossPieces", kPiece - 10, 3 * kPiece + 20},
    {"AcrossSaveWrites", 256 * 1024 - 5, 10},
    {"LastBytes", kSize - 3, 3},
    {"FromTheMiddleToPastTheEnd", kSize - 2 * kPiece - 7, 2 * kPiece + 7},
};

class NvmImageSeed : public testing::TestWithParam<SeedCase> {};

TEST_P(NvmImageSeed, MakesTheFileWithTheContentsAndTheFillAround) {
  const SeedCase& c = GetParam();
  Folder folder;
  std::string error;
  const fs::path path = folder / "a.nvm";
  auto image = NvmImage::Open(path, kSize, kFill, &error);
  ASSERT_TRUE(image) << error;
  ASSERT_FALSE(fs::exists(path));
  const std::vector<std::uint8_t> contents = Pattern(c.count);
  image->Seed(c.offset, contents.data(), contents.size());

  std::vector<std::uint8_t> expected(kSize, kFill);
  std::copy(contents.begin(), contents.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
  EXPECT_EQ(FileBytes(path), expected) << "the file made";
  EXPECT_EQ(ImageBytes(*image), expected) << "what the image reads";
  EXPECT_FALSE(image->dirty());
  for (const auto& e : fs::directory_iterator(folder.path()))
    EXPECT_EQ(e.path().filename().string(), "a.nvm") << "nothing else left in the folder";

  // A later write reaches the file in place and reads back with the rest.
  const std::uint8_t word[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::size_t at = c.offset + c.count / 2 > kSize - 4 ? kSize - 4 : c.offset + c.count / 2;
  image->Write(at, word, sizeof word);
  std::copy(std::begin(word), std::end(word), expected.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(FileBytes(path), expected) << "after a write";
  EXPECT_EQ(ImageBytes(*image), expected) << "after a write";
  // Loaded again from its file: the same bytes.
  image.reset();
  auto again = NvmImage::Open(path, kSize, kFill, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(ImageBytes(*again), expected) << "opened again";
}

INSTANTIATE_TEST_SUITE_P(Ranges, NvmImageSeed, testing::ValuesIn(kSeedCases),
                         [](const testing::TestParamInfo<SeedCase>& info) { return info.param.name; });

// Contents equal to the fill change nothing: no file is made.
TEST(NvmImageSeedFile, ContentsEqualToTheFillMakeNoFile) {
  Folder folder;
  std::string error;
  auto image = NvmImage::Open(folder / "a.nvm", kSize, kFill, &error);
  ASSERT_TRUE(image) << error;
  const std::vector<std::uint8_t> fill(3 * kPiece, kFill);
  image->Seed(kPiece, fill.data(), fill.size());
  EXPECT_FALSE(fs::exists(folder / "a.nvm"));
  EXPECT_FALSE(image->dirty());
}

// A second seed onto an image whose file exists changes the file where it
// falls, and keeps what the first one put elsewhere.
TEST(NvmImageSeedFile, ASecondSeedChangesTheFileItMade) {
  Folder folder;
  std::string error;
  auto image = NvmImage::Open(folder / "a.nvm", kSize, kFill, &error);
  ASSERT_TRUE(image) << error;
  const std::vector<std::uint8_t> first = Pattern(2 * kPiece);
  image->Seed(0, first.data(), first.size());
  const std::vector<std::uint8_t> second(10, 0x3C);
  image->Seed(kPiece + 5, second.data(), second.size());
  std::vector<std::uint8_t> expected(kSize, kFill);
  std::copy(first.begin(), first.end(), expected.begin());
  std::copy(second.begin(), second.end(), expected.begin() + static_cast<std::ptrdiff_t>(kPiece + 5));
  EXPECT_EQ(FileBytes(folder / "a.nvm"), expected);
  EXPECT_EQ(ImageBytes(*image), expected);
}

// A file the system refuses to make (here: larger than the process may
// write): the device still sees the contents, the image is dirty, no
// temporary file stays, and a later flush makes the file.
TEST(NvmImageSeedFile, AFileThatCannotBeMadeKeepsTheContentsUnsaved) {
  Folder folder;
  std::string error;
  const fs::path path = folder / "a.nvm";
  auto image = NvmImage::Open(path, kSize, kFill, &error);
  ASSERT_TRUE(image) << error;
  const std::vector<std::uint8_t> contents = Pattern(kSize);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  image->Seed(0, contents.data(), contents.size());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(fs::exists(path));
  for (const auto& e : fs::directory_iterator(folder.path())) ADD_FAILURE() << e.path() << " left behind";
  EXPECT_TRUE(image->dirty());
  EXPECT_EQ(ImageBytes(*image), contents) << "the device sees the contents";
  ASSERT_TRUE(image->Flush(&error)) << error;
  EXPECT_FALSE(image->dirty());
  EXPECT_EQ(FileBytes(path), contents);
}

// A change the file does not take stays unsaved through a flush that fails
// too, and the next flush that works writes it.
TEST(NvmImageSeedFile, AFailedFlushKeepsTheChangeUnsaved) {
  Folder folder;
  std::string error;
  const fs::path path = folder / "a.nvm";
  auto image = NvmImage::Open(path, kSize, kFill, &error);
  ASSERT_TRUE(image) << error;
  const std::vector<std::uint8_t> contents = Pattern(kSize);
  image->Seed(0, contents.data(), contents.size());
  ASSERT_TRUE(fs::exists(path));
  const std::uint8_t word[4] = {1, 2, 3, 4};
  constexpr std::size_t kAt = 300 * 1024;  // past the limit below
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  image->Write(kAt, word, sizeof word);
  const bool dirty_after_write = image->dirty();
  const bool flushed = image->Flush(&error);
  const bool dirty_after_flush = image->dirty();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(dirty_after_write);
  EXPECT_FALSE(flushed);
  EXPECT_TRUE(dirty_after_flush) << "a failed flush forgets nothing";
  ASSERT_TRUE(image->Flush(&error)) << error;
  EXPECT_FALSE(image->dirty());
  std::vector<std::uint8_t> expected = contents;
  std::copy(std::begin(word), std::end(word), expected.begin() + static_cast<std::ptrdiff_t>(kAt));
  EXPECT_EQ(FileBytes(path), expected);
}

// Reads of an image without a file: pieces never written give the fill,
// written ones their bytes, past the end 0xFF.
TEST(NvmImageRead, WithoutAFileWrittenPiecesAndTheFill) {
  std::string error;
  auto image = NvmImage::Open({}, 4 * kPiece, kFill, &error);
  ASSERT_TRUE(image) << error;
  const std::vector<std::uint8_t> data = Pattern(kPiece + 8);
  image->Write(kPiece - 4, data.data(), data.size());
  std::vector<std::uint8_t> expected(4 * kPiece, kFill);
  std::copy(data.begin(), data.end(), expected.begin() + static_cast<std::ptrdiff_t>(kPiece - 4));
  EXPECT_EQ(ImageBytes(*image), expected);
  EXPECT_EQ(image->Read8(0), kFill);
  EXPECT_EQ(image->Read8(kPiece - 4), data[0]);
  EXPECT_EQ(image->Read8(3 * kPiece), kFill);
  std::uint8_t tail[4] = {};
  image->Read(4 * kPiece - 2, tail, sizeof tail);
  EXPECT_EQ(tail[0], kFill);
  EXPECT_EQ(tail[2], 0xFF);
  EXPECT_EQ(tail[3], 0xFF);
}

// Holds: a range of one value, answered from the fill, the pieces written
// and the file alike.
TEST(NvmImageHolds, EveryByteOfTheRangeDecides) {
  Folder folder;
  std::string error;
  auto memory = NvmImage::Open({}, 4 * kPiece, 0xFF, &error);
  ASSERT_TRUE(memory) << error;
  const std::uint8_t zero = 0;
  memory->Write(2 * kPiece + 9, &zero, 1);
  auto file = NvmImage::Open(folder / "f.nvm", 4 * kPiece, kFill, &error);
  ASSERT_TRUE(file) << error;
  file->Seed(3 * kPiece + 1, &zero, 1);
  ASSERT_TRUE(fs::exists(folder / "f.nvm"));

  struct Case {
    const NvmImage* image;
    std::uint8_t value;
    std::size_t offset;
    std::size_t count;
    bool holds;
  };
  const Case cases[] = {
      {memory.get(), 0xFF, 0, 2 * kPiece + 9, true},   // up to the written byte
      {memory.get(), 0xFF, 0, 2 * kPiece + 10, false},  // with it
      {memory.get(), 0xFF, 2 * kPiece + 10, 2 * kPiece, true},  // after it, and past the end
      {memory.get(), 0x00, 2 * kPiece + 9, 1, true},
      {memory.get(), 0x00, 0, 1, false},              // the fill is not the value
      {file.get(), kFill, 0, 3 * kPiece + 1, true},   // from the file
      {file.get(), kFill, 3 * kPiece, kPiece, false},
      {file.get(), kFill, 3 * kPiece + 2, kPiece, false},  // past the end reads 0xFF
      {file.get(), 0x00, 3 * kPiece + 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.image == memory.get() ? "memory" : "file") << " value " << int{c.value}
                                    << " at " << c.offset << " count " << c.count);
    EXPECT_EQ(c.image->Holds(c.value, c.offset, c.count), c.holds);
  }
}

}  // namespace nvm_image_seed_test
