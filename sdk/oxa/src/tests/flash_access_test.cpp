// Window, serial-pin and base-driver flash access, bulk reads across the end
// of the window, and byte-wise verification.
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"

namespace {

using flash_test::FlashRig;
using flash_test::RandomBytes;
using flash_test::RigOptions;

// The part is twice the window (0x20000 against 0x10000 bytes), so offsets from 0x10000 up exist
// in the flash but cannot be reached through the window. The limit and bulk read tests depend on
// that gap.
constexpr std::uint32_t kAccessPart = 128 * 1024;
constexpr std::uint32_t kAccessWindow = 64 * 1024;

// A window size of 0 gives a rig on which flash is reached over the serial pins alone.
RigOptions Options(std::uint32_t window) {
  RigOptions options;  // "Numonyx M25P10" read-outs, 128 KB
  options.flash.size = kAccessPart;
  options.window_size = window;
  return options;
}

// The width is in bytes and picks the function under test. A status other than 0 means the read
// must be refused, and then no value is compared.
struct WindowReadCase {
  int width;
  std::uint32_t offset;
  OXA_STATUS status;
};

class WindowReads : public testing::TestWithParam<WindowReadCase> {};

// Each case loads random bytes straight into the simulated part, reads once through the window and
// rebuilds the expected value from the same bytes.
TEST_P(WindowReads, AlignmentAndLimit) {
  FlashRig rig(Options(kAccessWindow));
  const std::vector<std::uint8_t> bytes = RandomBytes(kAccessPart, 1);
  rig.flash().Load(bytes);
  const WindowReadCase& c = GetParam();
  // A recognisable start value makes a read that answers 0 without storing anything show up in the
  // comparison below.
  std::uint32_t value = 0xDEADBEEF;
  OXA_STATUS status = 0;
  if (c.width == 4) {
    status = OxaMemReadFlash32(rig.handle(), c.offset, &value);
  } else if (c.width == 2) {
    // The narrower reads get a variable of their own size. Widening it clears the upper bytes, so
    // the start pattern in value cannot leak into the comparison.
    std::uint16_t v16 = 0;
    status = OxaMemReadFlash16(rig.handle(), c.offset, &v16);
    value = v16;
  } else {
    std::uint8_t v8 = 0;
    status = OxaMemReadFlash8(rig.handle(), c.offset, &v8);
    value = v8;
  }
  EXPECT_EQ(status, c.status);
  // Refused offsets must not get here: 0xFFFFFFFF would index far outside the loaded bytes.
  if (status == 0) {
    std::uint32_t expected = 0;
    // Going from the highest byte down makes the lowest offset the least significant byte. Width 2
    // at offset 2 gives bytes[3] << 8 | bytes[2].
    for (int i = c.width - 1; i >= 0; --i) expected = expected << 8 | bytes[c.offset + i];
    EXPECT_EQ(value, expected);
  }
}

// A 4-byte read at 0xFFFC ends exactly at 0x10000 and passes. At 0xFFFD it is both misaligned and
// one byte too long and must answer 1, so the limit is checked before the alignment. The 2-byte
// read at 0xFFFFFFFF would end at 1 if the sum wrapped in 32 bits, and must still count as
// outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowReads,
    testing::Values(WindowReadCase{4, 0, 0}, WindowReadCase{4, 2, 0xC86A200F}, WindowReadCase{2, 2, 0},
                    WindowReadCase{2, 3, 0xC86A200F}, WindowReadCase{1, 3, 0}, WindowReadCase{4, kAccessWindow - 4, 0},
                    WindowReadCase{4, kAccessWindow - 3, 1}, WindowReadCase{1, kAccessWindow - 1, 0},
                    WindowReadCase{1, kAccessWindow, 1}, WindowReadCase{2, 0xFFFFFFFF, 1}));

TEST(WindowAccess, MissingWindowOrOutValue) {
  FlashRig rig(Options(kAccessWindow));
  EXPECT_EQ(OxaMemReadFlash8(rig.handle(), 0, nullptr), 1u);
  // Both arguments are bad here, and the handle's answer wins.
  EXPECT_EQ(OxaMemReadFlash8(nullptr, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(OxaMemWriteFlash32(rig.handle(), kAccessWindow - 3, 0), 1u);
  // Offset 0 fits any window, so the answers of 1 that follow come from the missing mapping and
  // not from the limit.
  rig.info().MappedWindow = nullptr;
  std::uint8_t value = 0;
  EXPECT_EQ(OxaMemReadFlash8(rig.handle(), 0, &value), 1u);
  EXPECT_EQ(OxaMemWriteFlash8(rig.handle(), 0, 0), 1u);
}

TEST(WindowAccess, WritesProgramThroughTheWindowWithoutAlignmentCheck) {
  FlashRig rig(Options(kAccessWindow));
  flash_test::InstallWindowAccess(rig.operations());
  ASSERT_EQ(OxaFlashWriteEnable(rig.handle()), 0u);
  // Offset 3 is odd, which a 16-bit read refuses with 0xC86A200F; the write takes it and puts 0x34
  // at 3 and 0x12 at 4. The dword at 9 likewise fills 9 to 12, starting with 0x0D.
  EXPECT_EQ(OxaMemWriteFlash16(rig.handle(), 3, 0x1234), 0u);
  EXPECT_EQ(OxaMemWriteFlash32WithSemaphore(rig.handle(), 9, 0x0A0B0C0D), 0u);
  const auto flash = rig.contents();
  EXPECT_EQ(flash[3], 0x34);
  EXPECT_EQ(flash[4], 0x12);
  EXPECT_EQ(flash[9], 0x0D);
  EXPECT_EQ(flash[12], 0x0A);
  // The single pair belongs to the WithSemaphore write. The plain 16-bit write before it takes no
  // ownership of its own.
  EXPECT_EQ(FlashRig::acquires, 1);
  EXPECT_EQ(FlashRig::releases, 1);
}

TEST(WindowAccess, SemaphoreVariantsTakeOwnershipOnlyWhenNotHeld) {
  FlashRig rig(Options(kAccessWindow));
  std::uint32_t value = 0;
  EXPECT_EQ(OxaMemReadFlash32WithSemaphore(rig.handle(), 0, &value), 0u);
  EXPECT_EQ(FlashRig::acquires, 1);
  EXPECT_EQ(FlashRig::releases, 1);
  // With ownership already held, the next read must neither acquire again nor release. The counts
  // go from 1 and 1 to 2 and 1, the extra acquire being this call, and the caller keeps its
  // ownership until it releases it.
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), 0u);
  EXPECT_EQ(OxaMemReadFlash32WithSemaphore(rig.handle(), 0, &value), 0u);
  EXPECT_EQ(FlashRig::acquires, 2);
  EXPECT_EQ(FlashRig::releases, 1);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), 0u);
}

TEST(BulkRead, WindowThenPinsAcrossTheEndOfTheWindow) {
  FlashRig rig(Options(kAccessWindow));
  const std::vector<std::uint8_t> bytes = RandomBytes(kAccessPart, 2);
  rig.flash().Load(bytes);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> buffer(0x2000, 0);
  // The range is 0xF000 to 0x11000: its first 0x1000 bytes lie in the window and the other 0x1000
  // beyond it. One comparison over the whole buffer also catches a gap or overlap at the seam.
  ASSERT_EQ(OxaMemReadFlashData(rig.handle(), kAccessWindow - 0x1000, 0x2000, buffer.data(), nullptr), 0u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + kAccessWindow - 0x1000));
  // Two bytes from 0x1FFFF would end at 0x20001, one past the part.
  EXPECT_EQ(OxaMemReadFlashData(rig.handle(), kAccessPart - 1, 2, buffer.data(), nullptr), 1u);
  EXPECT_EQ(OxaMemReadFlashData(rig.handle(), 0, 1, nullptr, nullptr), 1u);
}

TEST(BulkRead, WithoutWindowEverythingGoesOverThePins) {
  FlashRig rig(Options(0));
  const std::vector<std::uint8_t> bytes = RandomBytes(kAccessPart, 3);
  rig.flash().Load(bytes);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> buffer(300, 0);
  // 300 bytes from 0x1FE00 end at 0x1FF2C, still inside the part.
  ASSERT_EQ(OxaMemReadFlashData(rig.handle(), 0x1FE00, 300, buffer.data(), nullptr), 0u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 0x1FE00));
  // The plain bulk read leaves ownership to its caller, also when it goes over the pins.
  EXPECT_EQ(FlashRig::acquires, 0);
}

TEST(BulkRead, ImageSizeChecks) {
  FlashRig rig(Options(kAccessWindow));
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  // The buffer is as large as the largest size claimed below, so even a size check that failed to
  // refuse would not write past it.
  std::vector<std::uint8_t> buffer(kAccessPart + 1, 0);
  // The size goes in as the buffer's length and comes back corrected. 0xFFFF is too small and
  // returns as 0x10000 with 0xC86A0002; 0x20001 exceeds the part and returns as 0x20000 with 1.
  std::uint32_t size = kAccessWindow - 1;
  EXPECT_EQ(OxaMemReadFlashImageWithSemaphore(rig.handle(), buffer.data(), &size, nullptr), 0xC86A0002u);
  EXPECT_EQ(size, kAccessWindow);
  size = kAccessPart + 1;
  EXPECT_EQ(OxaMemReadFlashImageWithSemaphore(rig.handle(), buffer.data(), &size, nullptr), 1u);
  EXPECT_EQ(size, kAccessPart);
  size = kAccessWindow;
  EXPECT_EQ(OxaMemReadFlashImageWithSemaphore(rig.handle(), buffer.data(), &size, nullptr), 0u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kAccessWindow, rig.contents().begin()));
}

TEST(SerialAccess, BytesWordsAndDwordsLittleEndian) {
  FlashRig rig(Options(0));
  EXPECT_EQ(_OxaSerialFlashWriteFlash8(rig.handle(), 0x10, 0xA5), 0u);  // needs a write enable first
  // The writer answers 0 although nothing was programmed, so its status alone does not prove that
  // the byte arrived.
  EXPECT_EQ(rig.contents()[0x10], 0xFF);
  _OxaSerialFlashWriteEnable(rig.record());
  EXPECT_EQ(_OxaSerialFlashWriteFlash8(rig.handle(), 0x10, 0xA5), 0u);
  EXPECT_EQ(rig.contents()[0x10], 0xA5);
  // The part stays busy for a while after a program; the byte writer leaves the wait to its caller.
  while ((_OxaSerialFlashReadStatusRegister(rig.record()) & 0x01) != 0) {
  }
  rig.flash().Load(std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55});
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  EXPECT_EQ(_OxaSerialFlashReadFlash16(rig.handle(), 1, &word), 0u);
  // Offset 1 holds 0x22 and offset 2 holds 0x33; the lower offset becomes the low byte.
  EXPECT_EQ(word, 0x3322);
  EXPECT_EQ(_OxaSerialFlashReadFlash32(rig.handle(), 1, &dword), 0u);
  EXPECT_EQ(dword, 0x55443322u);
  EXPECT_EQ(_OxaSerialFlashReadFlash8(rig.handle(), 0, nullptr), 1u);
  EXPECT_EQ(_OxaSerialFlashReadFlash8(nullptr, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaSerialFlashWriteFlash8(nullptr, 0, 0), 0xC86A2001u);
}

// The parameter is the offset of the one byte that differs from the flash.
class Verification : public testing::TestWithParam<std::uint32_t> {};

TEST_P(Verification, EveryByteIsCompared) {
  FlashRig rig(Options(kAccessWindow));
  flash_test::InstallWindowAccess(rig.operations());
  std::vector<std::uint8_t> image = RandomBytes(kAccessWindow, 4);
  rig.flash().Load(image);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  const std::uint32_t differing = GetParam();
  // Flipping one bit guarantees a difference whatever the random byte is, and the same flip
  // further down restores the image for the matching run.
  image[differing] ^= 0x01;
  std::uint32_t mismatch = 0;
  EXPECT_EQ(_OxaVerifyFlashImageBytes(rig.handle(), 0, image.data(), kAccessWindow, &mismatch, nullptr), 0xC86A2010u);
  EXPECT_EQ(mismatch, differing);
  image[differing] ^= 0x01;
  EXPECT_EQ(_OxaVerifyFlashImageBytes(rig.handle(), 0, image.data(), kAccessWindow, &mismatch, nullptr), 0u);
  // Holds after both a failed and a successful comparison, so the early exit on a mismatch must
  // give ownership back too.
  EXPECT_EQ(FlashRig::acquires, FlashRig::releases);
}

// The offsets are the first byte, both sides of the 4096 boundary, and the first and last byte of
// the window's final dword.
INSTANTIATE_TEST_SUITE_P(Offsets, Verification,
                         testing::Values(0u, 4095u, 4096u, kAccessWindow - 4, kAccessWindow - 1));

TEST(VerificationSize, ImageOfAnotherLengthFailsBeforeReading) {
  FlashRig rig(Options(kAccessWindow));
  flash_test::InstallWindowAccess(rig.operations());
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> image(kAccessWindow, 0xFF);
  std::uint32_t mismatch = 0;
  EXPECT_EQ(_OxaVerifyFlashImageBytes(rig.handle(), 0, image.data(), kAccessWindow - 1, &mismatch, nullptr), 1u);
  // A length one byte short is refused by its size alone, before any flash read is counted.
  EXPECT_EQ(FlashRig::flash_reads, 0);
}

TEST(VerificationRead, UnreadableByteIsReportedWithItsOffset) {
  FlashRig rig(Options(kAccessWindow));
  flash_test::InstallWindowAccess(rig.operations());
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> image(kAccessWindow, 0xFF);
  rig.info().MappedWindow = nullptr;  // every window read now fails
  // The start value 77 shows that the offset is really written: the first byte fails, so 0 must
  // come back. The status also differs from the 0xC86A2010 of a mismatch.
  std::uint32_t mismatch = 77;
  EXPECT_EQ(_OxaVerifyFlashImageBytes(rig.handle(), 0, image.data(), kAccessWindow, &mismatch, nullptr), 0xC86A2052u);
  EXPECT_EQ(mismatch, 0u);
}

// 0xC86A0003 appears only once the handle, the limit and the alignment have passed, so it marks
// the arguments as accepted. At 0xFFFD the dword read breaks both limit and alignment and answers
// 1, the limit's answer.
TEST(BaseDriver, ArgumentChecksThenNotImplemented) {
  FlashRig rig(Options(kAccessWindow));
  std::uint8_t b = 0;
  std::uint16_t w = 0;
  std::uint32_t d = 0;
  EXPECT_EQ(_OxaViaBaseDriverReadFlash8(rig.handle(), 3, &b), 0xC86A0003u);
  EXPECT_EQ(_OxaViaBaseDriverReadFlash16(rig.handle(), 2, &w), 0xC86A0003u);
  EXPECT_EQ(_OxaViaBaseDriverReadFlash16(rig.handle(), 3, &w), 0xC86A200Fu);
  EXPECT_EQ(_OxaViaBaseDriverReadFlash32(rig.handle(), 2, &d), 0xC86A200Fu);
  EXPECT_EQ(_OxaViaBaseDriverReadFlash32(rig.handle(), kAccessWindow - 4, &d), 0xC86A0003u);
  EXPECT_EQ(_OxaViaBaseDriverReadFlash32(rig.handle(), kAccessWindow - 3, &d), 1u);
  EXPECT_EQ(_OxaViaBaseDriverWriteFlash8(rig.handle(), kAccessWindow, 0), 1u);
  EXPECT_EQ(_OxaViaBaseDriverWriteFlash32(rig.handle(), 4, 0), 0xC86A0003u);
  EXPECT_EQ(_OxaViaBaseDriverWriteFlash16(nullptr, 0, 0), 0xC86A2001u);
  EXPECT_EQ(_OxaBaseDriverReadMacRegister32(rig.handle(), 0, &d), 0xC86A0003u);
  EXPECT_EQ(_OxaBaseDriverWriteMacRegister32(rig.handle(), 0, 0), 0xC86A0003u);
}

TEST(FlashImageType, AsksTheFamilyWithoutTheHandle) {
  FlashRig rig(Options(kAccessWindow));
  std::uint32_t type = 0;
  std::uint8_t image[4] = {};
  EXPECT_EQ(OxaGetFlashImageType(rig.handle(), image, 4, &type), 0xC86A0003u);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashImageType>(
      rig.operations(), [](std::uint8_t*, std::uint32_t size, std::uint32_t* out) {
        *out = size + 1;
        // The braces fix the lambda's return type to OXA_STATUS, so that it converts to the
        // entry's function pointer type.
        return OXA_STATUS{0};
      });
  EXPECT_EQ(OxaGetFlashImageType(rig.handle(), image, 4, &type), 0u);
  EXPECT_EQ(type, 5u);
}

}  // namespace
