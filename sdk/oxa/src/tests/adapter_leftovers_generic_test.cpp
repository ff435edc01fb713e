// OTP memory (public functions and generic defaults over a stand-in family's
// word and lock-bit access), flash and flash-module verification defaults,
// descriptor copies and the handle answers of the interrupt and in-use
// functions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"

namespace {

// ---------------------------------------------------------------------------
// A 64-byte OTP of 16 words, 2 words per lock bit.

constexpr std::uint32_t kOtpWords = 16;
// 16 words of 4 bytes, 64 in all. It is also the first offset past the end, which the range checks
// use.
constexpr std::uint32_t kOtpBytes = kOtpWords * 4;

// One lock covers two words, so 16 words need 8 locks. Tests change the contents directly to set
// up a state without going through the functions under test.
struct FakeOtp {
  bool available = true;
  std::array<std::uint32_t, kOtpWords> words{};
  std::array<std::uint8_t, kOtpWords / 2> locks{};
  // Counts calls and not changes, so a test can tell a skipped write from one that stored the same
  // value.
  int word_writes = 0;
};
FakeOtp g_otp;

OXA_STATUS OtpAvailable(OXA_ADAPTER_HANDLE, BOOLEAN* available) {
  *available = g_otp.available ? TRUE : FALSE;
  return 0;
}
// Byte offsets are turned into word indexes, so offset 8 is words[2]. at() throws beyond the last
// word, which makes a range check that lets too much through fail the test.
OXA_STATUS OtpRead32(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = g_otp.words.at(offset / 4);
  return 0;
}
// The value is ORed in, as one-time programmable memory can set bits but not clear them.
OXA_STATUS OtpWrite32(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  g_otp.words.at(offset / 4) |= value;
  ++g_otp.word_writes;
  return 0;
}
// Each lock spans 8 bytes: offsets 0 to 7 use lock 0 and offsets 8 to 15 use lock 1.
OXA_STATUS OtpGetLock(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t* lock) {
  *lock = g_otp.locks.at(offset / 8);
  return 0;
}
// Stores whatever it is given, even 0 over 1. The rule that locks only go up therefore has to come
// from the function that calls this one.
OXA_STATUS OtpSetLock(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t lock) {
  g_otp.locks.at(offset / 8) = lock;
  return 0;
}

class OtpTest : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    g_otp = FakeOtp{};
    // The word count and the two words per lock have to agree with FakeOtp, whose functions divide
    // offsets by 4 and by 8.
    record_->OtpInfo = {4, kOtpWords, 2, 10};
    OXA_ADAPTER_OPERATIONS& ops = record_->Operations;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsOtpAvailable>(ops, OtpAvailable);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadOtp32>(ops, OtpRead32);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteOtp32>(ops, OtpWrite32);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetOtpLockBit>(ops, OtpGetLock);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::SetOtpLockBit>(ops, OtpSetLock);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetOtpSize>(ops, _OxaGetOtpSize);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadOtp>(ops, _OxaReadOtp);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteOtp>(ops, _OxaWriteOtp);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetAvailableOtpSize>(ops, _OxaGetAvailableOtpSize);
  }
  std::uint32_t Available() {
    // Larger than the whole OTP, so a size that was never written cannot pass for a result.
    std::uint32_t size = 0xFFFF;
    EXPECT_EQ(OxaGetAvailableOtpSize(handle_, &size), 0u);
    return size;
  }
};

TEST_F(OtpTest, SizeAndWordChecks) {
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetOtpSize(handle_, &size), 0u);
  EXPECT_EQ(size, kOtpBytes);
  std::uint32_t value = 0;
  // Offset 2 is inside the OTP but not on a word boundary; kOtpBytes on the next line is aligned
  // but one past the end.
  EXPECT_EQ(OxaReadOtp32(handle_, 2, &value), 1u);
  EXPECT_EQ(OxaReadOtp32(handle_, kOtpBytes, &value), 1u);
  EXPECT_EQ(OxaReadOtp32(stranger_, 0, &value), 1u);
  g_otp.words[1] = 0x0F;
  EXPECT_EQ(OxaWriteOtp32(handle_, 4, 0x0F), 0u);
  EXPECT_EQ(g_otp.word_writes, 0) << "an unchanged word is not written";
  // Writing 0xF0 over 0x0F would have to clear the low four bits, so it is refused. 0xFF only adds
  // bits to 0x0F and is accepted.
  EXPECT_EQ(OxaWriteOtp32(handle_, 4, 0xF0), 0xC86A1008u) << "bits only go from 0 to 1";
  EXPECT_EQ(OxaWriteOtp32(handle_, 4, 0xFF), 0u);
  EXPECT_EQ(g_otp.words[1], 0xFFu);
  // With the OTP reported as absent, the word read and both size functions give the same status.
  g_otp.available = false;
  EXPECT_EQ(OxaReadOtp32(handle_, 0, &value), 0xC86A0005u);
  EXPECT_EQ(OxaGetOtpSize(handle_, &size), 0xC86A0005u);
  EXPECT_EQ(OxaGetAvailableOtpSize(handle_, &size), 0xC86A0005u);
}

TEST_F(OtpTest, LockBitsOnlyGoUp) {
  // Lock 1 covers offset 8. Setting it to 1 again is no change and is accepted, while going back
  // to 0 is refused.
  g_otp.locks[1] = 1;
  EXPECT_EQ(OxaSetOtpLockBit(handle_, 8, 0), 0xC86A1008u);
  EXPECT_EQ(OxaSetOtpLockBit(handle_, 8, 1), 0u);
  EXPECT_EQ(OxaSetOtpLockBit(handle_, 0, 1), 0u);
  EXPECT_EQ(g_otp.locks[0], 1);
  std::uint8_t lock = 0;
  EXPECT_EQ(OxaGetOtpLockBit(handle_, kOtpBytes, &lock), 1u);
}

TEST_F(OtpTest, BulkWriteAndReadRoundTrip) {
  // Ten bytes: two whole words and a partial third one whose last bytes the
  // OTP already holds.
  g_otp.words[2] = 0xAB000000;
  std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Only the first lock is requested. Block 0 is bytes 0 to 7 and is written in full, whereas the
  // ten bytes end inside block 1.
  std::uint8_t locks[8] = {1};
  std::uint32_t length = static_cast<std::uint32_t>(data.size());
  std::uint32_t lock_length = 8;
  ASSERT_EQ(OxaWriteOtp(handle_, data.data(), &length, locks, &lock_length), 0u);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(lock_length, 1u) << "only the completely written first block is locked";
  EXPECT_EQ(g_otp.words[0], 0x04030201u);
  EXPECT_EQ(g_otp.words[1], 0x08070605u);
  EXPECT_EQ(g_otp.words[2], 0xAB000A09u);

  // Filled with 0xEE so that bytes the read does not write would stand out.
  std::vector<std::uint8_t> read(kOtpBytes, 0xEE);
  std::uint8_t read_locks[8] = {};
  length = kOtpBytes;
  lock_length = 8;
  ASSERT_EQ(OxaReadOtp(handle_, read.data(), &length, read_locks, &lock_length), 0u);
  EXPECT_EQ(length, kOtpBytes);
  EXPECT_EQ(lock_length, 8u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin()));
  // Byte 11 is the top byte of word 2 in little-endian order, the one preset above and not part of
  // the data.
  EXPECT_EQ(read[11], 0xAB);
  EXPECT_EQ(read_locks[0], 1);
  EXPECT_EQ(read_locks[1], 0);
}

TEST_F(OtpTest, BulkLengthRules) {
  std::vector<std::uint8_t> data(kOtpBytes);
  // A bulk write may be at most 56 bytes long here: 56 passes and 57 is refused. The data is all
  // zero, so the accepted write matches the empty OTP.
  std::uint32_t length = kOtpBytes - 8;
  EXPECT_EQ(OxaWriteOtp(handle_, data.data(), &length, nullptr, nullptr), 0u);
  length = kOtpBytes - 7;
  EXPECT_EQ(OxaWriteOtp(handle_, data.data(), &length, nullptr, nullptr), 0xC86A0002u);
  // A bulk read needs room for the whole OTP, so 63 bytes are too few.
  length = kOtpBytes - 1;
  EXPECT_EQ(OxaReadOtp(handle_, data.data(), &length, nullptr, nullptr), 0xC86A0002u);
  // Eight locks exist, so room for seven is refused. A lock buffer without a length is an invalid
  // argument and gets 1.
  std::uint32_t lock_length = 7;
  std::uint8_t locks[8] = {};
  length = kOtpBytes;
  EXPECT_EQ(OxaReadOtp(handle_, data.data(), &length, locks, &lock_length), 0xC86A0002u);
  EXPECT_EQ(OxaReadOtp(handle_, data.data(), &length, locks, nullptr), 1u);
}

TEST_F(OtpTest, AvailableSizeIsTheFirstFreeRun) {
  EXPECT_EQ(Available(), 48u) << "the last 16 bytes are not searched";
  // Word 3 ends the run that starts at word 0, which leaves words 0 to 2, or 12 bytes.
  g_otp.words[3] = 1;
  EXPECT_EQ(Available(), 12u);
  g_otp.words[3] = 0;
  g_otp.locks[0] = 1;                // words 0 and 1 taken
  g_otp.words[5] = 0x100;            // word 5 taken: the run is words 2-4
  // Lock 0 takes words 0 and 1 although they are empty, so the run starts at word 2 and stops
  // before word 5: three words, 12 bytes.
  EXPECT_EQ(Available(), 12u);
}

// ---------------------------------------------------------------------------
// Flash-module verification over a stand-in family: module 3 (and 5, empty in
// the image) at image offset 16, 8 bytes, equal in flash unless a test says so.

constexpr std::uint32_t kModuleOffset = 16;
constexpr std::uint32_t kModuleSize = 8;
// What the flash holds for each module, whatever its id. SetUp makes it equal to the image.
std::array<std::uint8_t, kModuleSize> g_flash_module{};
std::vector<std::uint32_t> g_progress;

// Modules 21 and 30 count as supported, so that the whole-NVM test can show they are left out for
// a reason other than missing support.
BOOLEAN ModuleSupported(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id) {
  return id == 3 || id == 5 || id == 21 || id == 30 ? TRUE : FALSE;
}
OXA_STATUS ModuleSize(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID, std::uint32_t* size) {
  *size = kModuleSize;
  return 0;
}
// The module is a pointer into the caller's image and not a copy, so it lives only as long as the
// image. For module 5 the outputs stay unwritten.
OXA_STATUS ModuleFromImage(OXA_ADAPTER_HANDLE, std::uint32_t id, std::uint8_t* image, std::uint32_t,
                           std::uint8_t** module, std::uint32_t* size) {
  if (id == 5) return 0xC86A2036;
  *module = image + kModuleOffset;
  *size = kModuleSize;
  return 0;
}
// Copies without a range check, so offset plus size must stay within the 8 bytes of the module.
OXA_STATUS ReadModule(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID, std::uint32_t offset, std::uint8_t* buffer,
                      std::uint32_t size) {
  std::memcpy(buffer, g_flash_module.data() + offset, size);
  return 0;
}
void Progress(std::uint32_t percent) { g_progress.push_back(percent); }

class ModuleVerifyTest : public FakeFamilyAdapterTest {
 protected:
  // Bytes 16 to 23 of the image become 0x40 to 0x47 and are copied to the flash side, so a test
  // starts from a match and has to make its own difference.
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    OXA_ADAPTER_OPERATIONS& ops = record_->Operations;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(ops, ModuleSupported);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSize>(ops, ModuleSize);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetModuleFromComboImage>(ops, ModuleFromImage);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(ops, ReadModule);
    for (std::uint32_t i = 0; i < kModuleSize; ++i) {
      image_[kModuleOffset + i] = static_cast<std::uint8_t>(0x40 + i);
      g_flash_module[i] = image_[kModuleOffset + i];
    }
    g_progress.clear();
  }
  std::array<std::uint8_t, 64> image_{};
};

// Eight bytes give eight progress calls, and the last of them reports 100.
TEST_F(ModuleVerifyTest, ShortModuleVerifiesWithProgressOnEveryByte) {
  std::uint32_t offset = 0xFFFF;
  EXPECT_EQ(OxaVerifyNvmModule(handle_, image_.data(), 64, 3, &offset, Progress), 0u);
  ASSERT_EQ(g_progress.size(), kModuleSize);
  EXPECT_EQ(g_progress.back(), 100u);
}

TEST_F(ModuleVerifyTest, DifferenceAndRefusals) {
  // Changes one bit on the flash side only. The offset reported is counted from the start of the
  // module, so it is 5 and not 21.
  g_flash_module[5] ^= 0x80;
  std::uint32_t offset = 0;
  EXPECT_EQ(OxaVerifyNvmModule(handle_, image_.data(), 64, 3, &offset, nullptr), 0xC86A2010u);
  EXPECT_EQ(offset, 5u);
  // Module 4 is not supported, the next call has an image length of 0, module 5 has no data in the
  // image and the last call has a foreign handle. Each gets its own status.
  EXPECT_EQ(OxaVerifyNvmModule(handle_, image_.data(), 64, 4, &offset, nullptr), 0xC86A201Fu);
  EXPECT_EQ(OxaVerifyNvmModule(handle_, image_.data(), 0, 3, &offset, nullptr), 1u);
  EXPECT_EQ(OxaVerifyNvmModule(handle_, image_.data(), 64, 5, &offset, nullptr), 0xC86A2036u);
  EXPECT_EQ(OxaVerifyNvmModule(stranger_, image_.data(), 64, 3, &offset, nullptr), 0xC86A2001u);
}

TEST_F(ModuleVerifyTest, WholeNvmSkipsEmptyModulesAndNamesTheFailingOne) {
  std::uint32_t failed = 0, offset = 0;
  // Logging has to start before the check, because the warning about the empty module is looked up
  // in the log afterwards.
  StartLog(0x80000);
  // Modules 3 and 5 (empty, skipped with a warning); 21 and 30 are never asked.
  EXPECT_EQ(OxaGenericVerifyNvm(handle_, image_.data(), 64, &failed, &offset, Progress), 0xC86A2036u);
  // Two modules are gone through, so progress moves in halves. The empty module 5 still counts as
  // a step, and its warning becomes the final status when nothing else is wrong.
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{50, 100}));
  EXPECT_NE(Log().find("OxaGenericVerifyNvm: Warning 0xC86A2036 - Empty module 5 pointer\n"),
            std::string::npos);
  g_flash_module[2] ^= 1;
  // A real difference in module 3 is returned in place of the warning for module 5, along with the
  // module and the offset inside it.
  EXPECT_EQ(OxaGenericVerifyNvm(handle_, image_.data(), 64, &failed, &offset, nullptr), 0xC86A2010u);
  EXPECT_EQ(failed, 3u);
  EXPECT_EQ(offset, 2u);
}

// ---------------------------------------------------------------------------
// Whole-flash verification through a 64 KB window on a 128 KB part.

constexpr std::uint32_t kPart = 128 * 1024;
// Half of the part, so offsets from 65536 on lie outside the window.
constexpr std::uint32_t kWindow = 64 * 1024;

// The image is changed at each listed offset, and the check must report the first one at or after
// start.
struct FlashVerifyCase {
  std::vector<std::uint32_t> differing;   // offsets changed in the image
  std::uint32_t start;                    // the caller's start offset
  std::uint32_t mismatch;                 // offset reported
};

class FlashVerify : public testing::TestWithParam<FlashVerifyCase> {};

TEST_P(FlashVerify, ReportsTheFirstDifferenceFromTheStart) {
  flash_test::RigOptions options;
  options.flash.size = kPart;
  options.window_size = kWindow;
  flash_test::FlashRig rig(options);
  flash_test::InstallWindowAccess(rig.operations());
  // The part has to be identified before its contents can be verified.
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> image = flash_test::RandomBytes(kPart, 7);
  // The flash gets the image before the changes are made, so the two differ exactly at the listed
  // offsets.
  rig.flash().Load(image);
  const FlashVerifyCase& c = GetParam();
  // Flipping one bit makes a difference whatever value the random byte has.
  for (std::uint32_t at : c.differing) image[at] ^= 0x10;
  std::uint32_t mismatch = 0;
  EXPECT_EQ(_OxaGenericVerifyFlash(rig.handle(), c.start, image.data(), kPart, &mismatch, nullptr), 0xC86A2010u);
  // The offset counts from the start of the flash and not from start. In the second case the
  // change at 10 lies before start 11, and the result is 65535, not 65524.
  EXPECT_EQ(mismatch, c.mismatch);
}

// The last case compares every byte up to the last one of the image, through
// the window and beyond it over the pins.
INSTANTIATE_TEST_SUITE_P(Offsets, FlashVerify,
                         testing::Values(FlashVerifyCase{{10}, 0, 10},
                                         FlashVerifyCase{{10, kWindow - 1}, 11, kWindow - 1},
                                         FlashVerifyCase{{kPart - 1}, 0, kPart - 1}));

TEST(FlashVerifySize, ImageLongerThanThePartIsRefused) {
  flash_test::RigOptions options;
  options.flash.size = kPart;
  options.window_size = kWindow;
  flash_test::FlashRig rig(options);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  // One byte more than the 131072 of the part. The contents do not matter, because the length
  // alone leads to the refusal.
  std::vector<std::uint8_t> image(kPart + 1);
  std::uint32_t mismatch = 0;
  EXPECT_EQ(_OxaGenericVerifyFlash(rig.handle(), 0, image.data(), kPart + 1, &mismatch, nullptr), 0xC86A203Fu);
}

// ---------------------------------------------------------------------------
// Descriptors and handle answers.

TEST(Descriptors, CopiedThroughTheLocalBufferWithADriver) {
  // Direct access to memory mapped into the process (no kernel driver here).
  _OxaSetUserMappingFlag(TRUE);
  std::uint8_t descriptor[32], local[32] = {};
  // Byte i holds i + 1, so each position can be recognized after a copy.
  for (int i = 0; i < 32; ++i) descriptor[i] = static_cast<std::uint8_t>(i + 1);
  // Type 4 copies the full 32 bytes, and the function returns the local buffer it filled.
  EXPECT_EQ(OxaReadDescriptor(descriptor, local, 4, 1), local);
  EXPECT_EQ(std::memcmp(local, descriptor, 32), 0);
  std::memset(local, 0, sizeof local);
  EXPECT_EQ(OxaReadDescriptor(descriptor, local, 3, 0), local);
  // Byte 15 is the last one copied for type 3 and holds 16. Byte 16 still has the zero from the
  // memset.
  EXPECT_EQ(local[15], 16);
  EXPECT_EQ(local[16], 0) << "types 0-3 are 16 bytes";
  std::memset(local, 0xA5, sizeof local);
  // The other direction follows the same size rule: type 0 writes 16 bytes, so descriptor[16]
  // keeps its old value 17.
  OxaWriteDescriptor(descriptor, local, 0, 1);
  EXPECT_EQ(descriptor[15], 0xA5);
  EXPECT_EQ(descriptor[16], 17);
  // The flag is shared by the whole process and is put back so that later tests do not run with it
  // set.
  _OxaSetUserMappingFlag(FALSE);
}

// The answers differ by function: the interrupt setup calls return 1, the query returns FALSE and
// the in-use call returns the status for a handle that is not valid.
TEST_F(FakeFamilyAdapterTest, InterruptAndInUseFunctionsRefuseAStranger) {
  EXPECT_EQ(OxaInitializeInterrupts(stranger_), 1u);
  EXPECT_EQ(OxaUninitializeInterrupts(stranger_), 1u);
  EXPECT_FALSE(OxaHasInterruptOccurred(stranger_));
  EXPECT_EQ(OxaMarkAdapterNotInUse(stranger_), 0xC86A2001u);
  EXPECT_FALSE(OxaIsDriverlessMode());
}

}  // namespace
