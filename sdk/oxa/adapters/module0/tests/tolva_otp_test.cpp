// The Pembrix OTP on the simulated controller: geometry, dword programming
// under the unlock word, lock bits, the protection status, the bounded status
// wait, and the Shadow RAM image load of flashless parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_shadow_ram.h"

namespace {

using tolva_test::ModuleRig;

using tolva_test::kEepromFlag;
constexpr OXA_STATUS kOtpFailed = 0xC86A1009;
// The data area holds 64 dwords, 0x12120 to 0x1221C, addressed by byte offset. The lock registers
// start right after it, one dword for each of the 32 blocks, 0x12220 to 0x1229C.
constexpr std::uint32_t kOtpData = 0x12120;
constexpr std::uint32_t kOtpLocks = 0x12220;
constexpr std::uint32_t kOtpControl = 0x12324;
constexpr std::uint32_t kShadowRamWrite = 0x12018;

nlohmann::json PembrixOtpModel(nlohmann::json shadow = nlohmann::json::object()) {
  return {{"fwsm", "0x8000"}, {"shadow_ram", shadow}};
}

// Both ends of the range are included and the order of the writes is kept, which the checks on the
// first and last control write rely on. The model must have been told to record beforehand, or the
// result is empty.
std::vector<sim::TolvaWrite> WritesTo(ModuleRig& rig, std::uint32_t first, std::uint32_t last) {
  std::vector<sim::TolvaWrite> out;
  for (const sim::TolvaWrite& w : rig.model().writes()) {
    if (w.offset >= first && w.offset <= last) out.push_back(w);
  }
  return out;
}

class TolvaOtp : public ::testing::Test {
 protected:
  // Detection needs an open adapter, so it comes second. The fixture's tests then start with the
  // OTP known.
  void SetUp() override {
    ASSERT_EQ(rig_.Open(kEepromFlag), OXA_SUCCESS);
    ASSERT_EQ(OxaDetectOtp(rig_.handle()), OXA_SUCCESS);
  }
  ModuleRig rig_{OMBEL_DEV_ID_PEMBRIX_COPPER, PembrixOtpModel()};
};

TEST_F(TolvaOtp, Geometry) {
  const OXA_OTP_INFO& info = rig_.record()->OtpInfo;
  // Together these give 4 * 64 = 256 bytes, and 2 units of 4 bytes make the 8 bytes that one lock
  // bit covers.
  EXPECT_EQ(info.AccessUnitSizeInBytes, 4);
  EXPECT_EQ(info.SizeInAccessUnits, 64);
  EXPECT_EQ(info.AccessUnitsPerLockBit, 2);
  EXPECT_EQ(info.OneBitWriteTimeoutUs, 10u);
  BOOLEAN available = FALSE;
  EXPECT_EQ(OxaIsOtpAvailable(rig_.handle(), &available), OXA_SUCCESS);
  EXPECT_TRUE(available);
  // Starts at a value that is not expected, so the 0 below must have been written by the call.
  std::uint32_t protection = 7;
  EXPECT_EQ(OxaGetOtpProtectionStatus(rig_.handle(), &protection), OXA_SUCCESS);
  EXPECT_EQ(protection, 0u);
}

TEST_F(TolvaOtp, ProgramsUnderTheUnlockWordAndReadsBack) {
  OXA_ADAPTER_HANDLE h = rig_.handle();
  rig_.model().RecordWrites(true);
  ASSERT_EQ(OxaWriteOtp32(h, 8, 0x00F0000F), OXA_SUCCESS);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadOtp32(h, 8, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x00F0000Fu);
  EXPECT_EQ(rig_.Register(kOtpData + 8), 0x00F0000Fu);
  const std::vector<sim::TolvaWrite> control = WritesTo(rig_, kOtpControl, kOtpControl);
  // Programming may use the control register in between, so only the ends are fixed: the unlock
  // word first and 0 last, which locks the OTP again.
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(control.front().value, TOLVA_OTP_UNLOCK_WORD);
  EXPECT_EQ(control.back().value, 0u);
  EXPECT_EQ(WritesTo(rig_, kOtpData, kOtpData + 0xFC).size(), 1u);

  // A dword that already holds the value: only the unlock and its release
  // (the routine itself; the public function does not call it then).
  rig_.model().ClearWrites();
  ASSERT_EQ(_OxaPembrixWriteOtp32(h, 8, 0x00F0000F), OXA_SUCCESS);
  EXPECT_TRUE(WritesTo(rig_, kOtpData, kOtpData + 0xFC).empty());
  const std::vector<sim::TolvaWrite> again = WritesTo(rig_, kOtpControl, kOtpControl);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].value, TOLVA_OTP_UNLOCK_WORD);
  EXPECT_EQ(again[1].value, 0u);
}

TEST_F(TolvaOtp, TenFailedAttemptsGiveUpAndRelock) {
  OXA_ADAPTER_HANDLE h = rig_.handle();
  ASSERT_EQ(OxaWriteOtp32(h, 0x10, 0xFF), OXA_SUCCESS);
  rig_.model().RecordWrites(true);
  // Bits only go from 0 to 1: a value that clears one can never be read back.
  EXPECT_EQ(_OxaPembrixWriteOtp32(h, 0x10, 0x0F), kOtpFailed);
  EXPECT_EQ(WritesTo(rig_, kOtpData + 0x10, kOtpData + 0x10).size(), 10u);
  const std::vector<sim::TolvaWrite> control = WritesTo(rig_, kOtpControl, kOtpControl);
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back().value, 0u);
  // The failed value left no trace: 0xFF | 0x0F is still 0xFF.
  EXPECT_EQ(rig_.Register(kOtpData + 0x10), 0xFFu);
}

TEST_F(TolvaOtp, LockBitsCoverEightBytes) {
  OXA_ADAPTER_HANDLE h = rig_.handle();
  struct Case {
    std::uint32_t offset;
    std::uint32_t index;
  };
  // The index is the byte offset divided by 8: 7 / 8 = 0, 8 / 8 = 1 and 255 / 8 = 31. The order
  // matters, because the second offset of a block expects the bit to be set already.
  for (const Case& c : {Case{0, 0}, Case{7, 0}, Case{8, 1}, Case{15, 1}, Case{255, 31}}) {
    SCOPED_TRACE(c.offset);
    rig_.model().RecordWrites(true);
    rig_.model().ClearWrites();
    ASSERT_EQ(OxaSetOtpLockBit(h, c.offset, 1), OXA_SUCCESS);
    const std::vector<sim::TolvaWrite> locks = WritesTo(rig_, kOtpLocks, kOtpLocks + 0x7C);
    if (c.offset == 7 || c.offset == 15) {
      EXPECT_TRUE(locks.empty());  // the block's bit was set by its first byte already
    } else {
      ASSERT_EQ(locks.size(), 1u);
      EXPECT_EQ(locks[0].offset, kOtpLocks + 4 * c.index);
    }
    EXPECT_EQ(rig_.Register(kOtpLocks + 4 * c.index) & 1, 1u);
    std::uint8_t lock = 0;
    EXPECT_EQ(OxaGetOtpLockBit(h, c.offset, &lock), OXA_SUCCESS);
    EXPECT_EQ(lock, 1);
  }
  // Offset 16 lies in block 2, which the loop never locked. Starting from 1 shows that the call
  // really stores the 0.
  std::uint8_t lock = 1;
  EXPECT_EQ(OxaGetOtpLockBit(h, 16, &lock), OXA_SUCCESS);
  EXPECT_EQ(lock, 0);
}

TEST_F(TolvaOtp, StatusWaitIsBounded) {
  // Bit 2 (programming) never sets while idle: the wait gives up at its limit.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaPembrixWaitOtpStatus(rig_.handle(), 4, 4, 384, 5), kOtpFailed);
  const std::uint64_t spent = sim::now_ns() - start;
  // The limit of 384 microseconds is 384,000 ns on the simulated clock. The upper bound leaves
  // room for the register reads between the polls.
  EXPECT_GE(spent, 384'000u);
  EXPECT_LT(spent, 1'000'000u);
  // Mask 5 with the value 1 asks for bit 0 set and bit 2 clear, which an idle controller already
  // shows.
  EXPECT_EQ(_OxaPembrixWaitOtpStatus(rig_.handle(), 5, 1, 384, 5), OXA_SUCCESS);
}

TEST(TolvaOtpProtection, ReportsBitZero) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, PembrixOtpModel({{"otp_protected", true}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint32_t protection = 0;
  EXPECT_EQ(OxaGetOtpProtectionStatus(rig.handle(), &protection), OXA_SUCCESS);
  EXPECT_EQ(protection, 1u);
}

TEST_F(TolvaOtp, ShadowRamImageLoad) {
  OXA_ADAPTER_HANDLE h = rig_.handle();
  sim::TolvaShadowRam& nvm = *rig_.model().shadow_ram();
  std::vector<std::uint8_t> image(4098, 0x11);
  rig_.model().RecordWrites(true);
  // 4098 bytes are 2049 words: refused before anything is written.
  EXPECT_EQ(_OxaTolvaFinishOtpWrite(h, image.data(), 4098), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(WritesTo(rig_, kShadowRamWrite, kShadowRamWrite).empty());
  // 4097 bytes are 2048 words after halving.
  EXPECT_EQ(_OxaTolvaFinishOtpWrite(h, image.data(), 4097), OXA_SUCCESS);
  // Word 2047 is made of bytes 4094 and 4095. The odd last byte, number 4096, is dropped by the
  // halving.
  EXPECT_EQ(nvm.shadow[2047], 0x1111);
  // Ten bytes: words 0-4 from the image, the rest cleared.
  const std::uint8_t ten[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  EXPECT_EQ(_OxaTolvaFinishOtpWrite(h, const_cast<std::uint8_t*>(ten), 10), OXA_SUCCESS);
  // The bytes go in low first, so 0x01, 0x02 become the word 0x0201.
  EXPECT_EQ(nvm.shadow[0], 0x0201);
  EXPECT_EQ(nvm.shadow[4], 0x0A09);
  // The load before this one left 0x1111 in the last word, so zeros up to the end show that a
  // short image clears old content.
  for (std::uint32_t w = 5; w < 2048; ++w) ASSERT_EQ(nvm.shadow[w], 0) << w;
}

}  // namespace
