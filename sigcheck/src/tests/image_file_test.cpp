// Replacing a signature check context's modules by those of an NVM image file
// taken in reference to the adapter, and the replay of the image-path fuzz
// seeds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sigcheck/fuzz/image_fuzz_input.h"
#include "sigcheck/src/tests/quil_test_support.h"

namespace {

using quil_fake::BuildDirectoryImage;
using quil_fake::FakeAdapter;
using quil_test::DebugLogCapture;
using quil_test::MakeSignedModule;

// Exercises swapping the modules cached in a signature check context for those found in an image
// file on disk. The fixture builds a fake adapter and a caching context; a test writes bytes to a
// per-test path, calls Replace, then reads the context's arrays and runs the verify calls on it. A
// parameterised subclass feeds in files that yield no module and tells them apart by the debug
// log, since their status is the same. Two further tests cover early refusals and the helper
// functions, and the last one replays the seed corpus without the fixture.
constexpr std::uint32_t kMac = 0x50001;
constexpr std::uint32_t kSize = 1024;

class ImageFileTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_TRUE(adapter_.ok());
        for (const std::uint32_t id : {1u, 8u, 20u}) {
            adapter_.AddSignedModule(id, MakeSignedModule(kMac, id, kSize));
        }
        // Module 9 is in flash and marked supported, but its bytes are all zero instead of a
        // signed module. It lets the tests show that being supported is not enough for an image
        // module to be taken.
        adapter_.family().flash[9] = std::vector<std::uint8_t>(kSize);
        adapter_.family().supported |= 1ull << 9;
        // The 1 turns data caching on, which the replacement requires; with 0 it is refused, as
        // RefusedBeforeTheFileIsOpened shows.
        ASSERT_EQ(QuilInitializeAdapterCtx(adapter_.handle(), 1, &context_), OXA_SUCCESS);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised test names contain a slash, which the path would treat as a directory:
        // LeavesTheContextWithoutModules/empty becomes LeavesTheContextWithoutModules_empty.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::path(::testing::TempDir()) / (name + ".bin");
    }
    void TearDown() override {
        EXPECT_EQ(QuilReleaseAdapterCtx(context_), OXA_SUCCESS);
        // This also removes the FIFO and the empty directory some cases create, and a path that
        // was never created is not an error.
        std::filesystem::remove(path_);
    }
    void WriteImage(const std::vector<std::uint8_t>& bytes) {
        // Opening truncates, so an empty vector gives a zero-length file. The stream closes on
        // return, which flushes the bytes before Replace reads them.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    OXA_STATUS Replace() {
        return QuilReplaceQuilCtxBufferedModulesWithImageFileModules(context_, path_.string().c_str());
    }
    // Every check answers "invalid parameter" for every module.
    void ExpectNoModules() {
        EXPECT_EQ(context_->count, 0u);
        EXPECT_EQ(context_->ids, nullptr);
        for (const std::uint32_t id : {1u, 8u, 20u}) {
            EXPECT_EQ(QuilVerifyModuleManifest(context_, id), QUIL_STATUS_INVALID_PARAMETER) << id;
            EXPECT_EQ(QuilVerifySignature(context_, id), QUIL_STATUS_INVALID_PARAMETER) << id;
        }
    }

    // The context is released in TearDown, before the members are destroyed, so the adapter
    // outlives the context made from it.
    FakeAdapter adapter_{kMac, 0x68001820};
    QUIL_ADAPTER_CTX* context_ = nullptr;
    std::filesystem::path path_;
};

TEST_F(ImageFileTest, ImageModulesReplaceTheAdapters) {
    // The image holds modules 8 and 20 (20 of other content), module 9 which
    // the adapter does not sign, and lacks module 1.
    const std::vector<std::uint8_t> image20 = MakeSignedModule(kMac, 20, 2 * kSize);
    WriteImage(BuildDirectoryImage({{8, MakeSignedModule(kMac, 8, kSize)},
                                    {9, std::vector<std::uint8_t>(100, 9)},
                                    {20, image20}}));
    ASSERT_EQ(Replace(), OXA_SUCCESS);
    // Four ids are in play and two remain: 1 is not in the image and 9 is not signed on the
    // adapter.
    ASSERT_EQ(context_->count, 2u);
    EXPECT_EQ(context_->ids[0], 8u);
    EXPECT_EQ(context_->ids[1], 20u);
    // The adapter's module 20 has 1024 bytes, so a size of 2048 can only come from the image.
    EXPECT_EQ(context_->sizes[1], 2 * kSize);
    EXPECT_EQ(std::memcmp(context_->data[1], image20.data(), image20.size()), 0);
    for (const std::uint32_t id : {8u, 20u}) {
        EXPECT_EQ(QuilVerifyModuleManifest(context_, id), OXA_SUCCESS) << id;
        EXPECT_EQ(QuilVerifyPublicKey(context_, id), OXA_SUCCESS) << id;
        EXPECT_EQ(QuilVerifySignature(context_, id), OXA_SUCCESS) << id;
    }
    // Module 1 was signed on the adapter when the context was built, so this refusal shows that
    // the old set is dropped, not merged with the new one.
    EXPECT_EQ(QuilVerifyModuleManifest(context_, 1), QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QuilVerifyModuleManifest(context_, 9), QUIL_STATUS_INVALID_PARAMETER);
}

TEST_F(ImageFileTest, TamperedImageModuleFailsItsSignature) {
    std::vector<std::uint8_t> module = MakeSignedModule(kMac, 8, kSize);
    // The flipped bit lies outside what the manifest check reads, so that check still succeeds and
    // only the signature catches the change.
    module[900] ^= 0x10;
    WriteImage(BuildDirectoryImage({{8, module}}));
    ASSERT_EQ(Replace(), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifyModuleManifest(context_, 8), OXA_SUCCESS);
    EXPECT_EQ(QuilVerifySignature(context_, 8), QUIL_STATUS_VERIFICATION_FAILED);
}

struct FileCase {
    const char* name;
    const char* reason;   // expected debug line
};
// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used because ImageFileTest already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class ImageFileRefusalTest : public ImageFileTest, public ::testing::WithParamInterface<FileCase> {};

// Images that give no module: the context ends with none and every check
// answers "invalid parameter".
TEST_P(ImageFileRefusalTest, LeavesTheContextWithoutModules) {
    const std::string name = GetParam().name;
    const std::vector<std::uint8_t> module = MakeSignedModule(kMac, 8, kSize);
    // The cases start from this valid one-module image and change one thing, so the refusal can be
    // put down to that change.
    std::vector<std::uint8_t> image = BuildDirectoryImage({{8, module}});
    if (name == "empty") {
        image.clear();
    } else if (name == "no_adapter_module") {
        image = BuildDirectoryImage({{9, module}});
    } else if (name == "truncated_directory") {
        image.resize(quil_fake::kDirectoryBytes - 1);
    } else if (name == "module_past_the_end") {
        // Module 8 is the only module, so losing the last byte leaves its end one byte outside the
        // image.
        image.resize(image.size() - 1);
    } else if (name == "offset_past_the_end") {
        // A directory entry takes eight bytes, offset first and size four bytes later, so the
        // entry of module 8 starts at byte 64.
        quil_fake::Write32(image.data() + 8 * 8, static_cast<std::uint32_t>(image.size() + 1));
        quil_fake::Write32(image.data() + 8 * 8 + 4, 1);
    } else if (name == "size_wraps") {
        // For a module stored right after the directory, offset plus size is 0x100000001, which
        // wraps to 1 in 32 bits. A bounds check on the wrapped sum would accept it.
        quil_fake::Write32(image.data() + 8 * 8 + 4, 0xFFFFFFFFu - quil_fake::kDirectoryBytes + 2);
    }
    int writer = -1;
    if (name == "directory") {
        std::filesystem::create_directory(path_);
    } else if (name == "fifo") {
        ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        // A writer is held open, so that a FIFO wrongly opened does not wait.
        writer = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        // On Linux, opening a FIFO for both reading and writing succeeds at once; a write-only
        // non-blocking open would fail while there is no reader.
        ASSERT_GE(writer, 0);
    } else if (name != "missing") {
        WriteImage(image);
    }
    // The capture starts before Replace and takes two levels, since the expected lines include
    // warnings as well as errors.
    DebugLogCapture log(QUIL_DEBUG_ERROR | QUIL_DEBUG_ENTRY);
    EXPECT_EQ(Replace(), QUIL_STATUS_RESOURCE_NOT_AVAILABLE);
    ExpectNoModules();
    const std::string text = log.Text();
    EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
    if (writer >= 0) ::close(writer);
}

// The generator's names must be unique and free of punctuation other than underscores, because
// they become part of the test name and so of the file names.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageFileRefusalTest,
    ::testing::Values(FileCase{"empty", "Error - Loaded file contains no data.\n"},
                      FileCase{"missing", "Error - Failed to load file.\n"},
                      FileCase{"directory", "Error - Failed to load file.\n"},
                      FileCase{"fifo", "Error - Failed to load file.\n"},
                      FileCase{"no_adapter_module", "Warning - Found zero signed modules in image file.\n"},
                      FileCase{"truncated_directory", "Warning - Found zero signed modules in image file.\n"},
                      FileCase{"module_past_the_end", "lies outside the image of 0x"},
                      FileCase{"offset_past_the_end", "lies outside the image of 0x"},
                      FileCase{"size_wraps", "Error when extracting signed modules.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFileTest, LoadingFailureIsReportedAsSuch) {
    WriteImage({});
    DebugLogCapture log(QUIL_DEBUG_ERROR);
    EXPECT_EQ(Replace(), QUIL_STATUS_RESOURCE_NOT_AVAILABLE);
    // The "empty" case above looks for the line about the missing data; this is the further line
    // that reports the failed load as a whole.
    EXPECT_NE(log.Text().find("Error when loading image into buffer.\n"), std::string::npos);
}

TEST_F(ImageFileTest, RefusedBeforeTheFileIsOpened) {
    WriteImage(BuildDirectoryImage({{8, MakeSignedModule(kMac, 8, kSize)}}));
    {
        // The scope ends this capture before the next begins. Both use a file named after the
        // test, and a destructor running late would reset the log state and delete the file of the
        // other.
        DebugLogCapture log(QUIL_DEBUG_ERROR);
        EXPECT_EQ(QuilReplaceQuilCtxBufferedModulesWithImageFileModules(nullptr, path_.string().c_str()),
                  QUIL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(QuilReplaceQuilCtxBufferedModulesWithImageFileModules(context_, nullptr),
                  QUIL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(quil_test::Count(log.Text(), "Error - NULL arguments detected.\n"), 2);
    }
    QUIL_ADAPTER_CTX* uncached = nullptr;
    ASSERT_EQ(QuilInitializeAdapterCtx(adapter_.handle(), 0, &uncached), OXA_SUCCESS);
    DebugLogCapture log(QUIL_DEBUG_ERROR);
    EXPECT_EQ(QuilReplaceQuilCtxBufferedModulesWithImageFileModules(uncached, path_.string().c_str()),
              QUIL_STATUS_RESOURCE_NOT_AVAILABLE);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Error - Data caching is not enabled.\n"), std::string::npos);
    EXPECT_EQ(text.find("Failed to load file"), std::string::npos);
    EXPECT_EQ(QuilReleaseAdapterCtx(uncached), OXA_SUCCESS);
}

TEST_F(ImageFileTest, HelpersRefuseOutputsThatAreNotEmpty) {
    WriteImage({1, 2, 3, 4});
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(_QuilLoadImageFileToBuffer(path_.string().c_str(), &buffer, &length), OXA_SUCCESS);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(buffer[3], 4);
    // The buffer and length still hold the first result, so the call is refused rather than
    // overwriting the pointer, which would leak the buffer.
    EXPECT_EQ(_QuilLoadImageFileToBuffer(path_.string().c_str(), &buffer, &length), QUIL_STATUS_INVALID_PARAMETER);

    QUIL_MODULE_NODE node{};
    // A list that is not null with a count of zero, then a null list with a count of one: either
    // alone is enough for a refusal.
    QUIL_MODULE_NODE* list = &node;
    std::uint32_t count = 0;
    EXPECT_EQ(_QuilExtractSignedModulesBufferToList(buffer, length, adapter_.handle(), &list, &count),
              QUIL_STATUS_INVALID_PARAMETER);
    list = nullptr;
    count = 1;
    EXPECT_EQ(_QuilExtractSignedModulesBufferToList(buffer, length, adapter_.handle(), &list, &count),
              QUIL_STATUS_INVALID_PARAMETER);
    OxaFreeMemory(buffer, __FILE__, __LINE__);

    // The cache can only be rebuilt when empty.
    EXPECT_EQ(_QuilAllocateMemoryForDataCache(context_, 2), QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(_QuilRecreateQuilCtxDataCacheListToCache(context_, nullptr, 1), QUIL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(_QuilFreeDataCache(nullptr), QUIL_STATUS_INVALID_PARAMETER);
    // The cache from SetUp must go first; from here on a refusal can no longer be caused by a
    // filled cache.
    ASSERT_EQ(_QuilFreeDataCache(context_), OXA_SUCCESS);
    EXPECT_EQ(_QuilAllocateMemoryForDataCache(context_, 0), QUIL_STATUS_INVALID_PARAMETER);
    // A list shorter than its count.
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    // The single node ends with a null link while the call below claims two, so the walk runs out
    // at the second.
    QUIL_MODULE_NODE only{bytes, 4, 8, nullptr};
    {
        DebugLogCapture log(QUIL_DEBUG_ERROR);
        EXPECT_EQ(_QuilRecreateQuilCtxDataCacheListToCache(context_, &only, 2), QUIL_STATUS_RESOURCE_NOT_AVAILABLE);
        EXPECT_NE(log.Text().find("Module node empty. Expected data.\n"), std::string::npos);
    }
    QUIL_MODULE_NODE* empty = nullptr;
    DebugLogCapture log(QUIL_DEBUG_ENTRY);
    EXPECT_EQ(_QuilFreeModuleNodeList(&empty), OXA_SUCCESS);
    EXPECT_NE(log.Text().find("Warning - Module list is already empty.\n"), std::string::npos);
}

// The fuzz seeds: ok_* replace the modules, refused_* leave none.
TEST(ImageFuzzSeeds, ReplayWithTheirExpectedOutcome) {
    const std::filesystem::path corpus = std::filesystem::path(TORQ_SOURCE_DIR) / "sigcheck/fuzz/image_corpus";
    // The seeds share one image path. Directory iteration has no fixed order, so a seed's outcome
    // must not depend on the one before it.
    const std::string path = (std::filesystem::path(::testing::TempDir()) / "image_seed.bin").string();
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        const OXA_STATUS status = quil_image_fuzz::RunImageInput(input.data(), input.size(), path);
        // This holds for each seed whatever its name; the prefix only adds a check of the exact
        // status.
        EXPECT_NE(status, quil_image_fuzz::kBrokenPromise) << name;
        if (name.starts_with("ok_")) {
            EXPECT_EQ(status, OXA_SUCCESS) << name;
        } else if (name.starts_with("refused_")) {
            EXPECT_EQ(status, QUIL_STATUS_RESOURCE_NOT_AVAILABLE) << name;
        }
        ++replayed;
    }
    std::filesystem::remove(path);
    // Without a lower bound an empty corpus directory would pass with nothing checked.
    EXPECT_GE(replayed, 5);
}

}  // namespace
