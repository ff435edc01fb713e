// The 1G controller's copper PHY decodes its register windows by PHY word
// (pages, the debug port 29/30, the indirect pair 16/17, MMD access through
// 13/14), and a 1000BASE-T test mode in register 9 holds the link down until
// it is cleared.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

std::uint16_t PhyRead(Bench& b, std::uint32_t reg) {
  b.W(kMdic, reg << 16 | 1u << 21 | 0x08000000);
  return static_cast<std::uint16_t>(b.PollFor(kMdic, 0x10000000, 0x10000000, 50'000, 1920) & 0xFFFF);
}
void PhyWrite(Bench& b, std::uint32_t reg, std::uint16_t data) {
  b.W(kMdic, data | reg << 16 | 1u << 21 | 0x04000000);
  const std::uint32_t v = b.PollFor(kMdic, 0x10000000, 0x10000000, 50'000, 1920);
  EXPECT_EQ(v & 0x50000000, 0x10000000u) << "register " << reg;
}

Bench WithPhy(std::uint32_t id) {
  return Bench({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"phy", {{"id", id}}}});
}

TEST(TolvaPhyWordDecoding, Word0141PagesThroughRegister22AndKeepsADebugPort) {
  Bench b = WithPhy(0x01410DD0);
  PhyWrite(b, 22, 6);
  PhyWrite(b, 16, 0x1234);
  PhyWrite(b, 22, 0);
  EXPECT_EQ(b.model->phy()->Peek(6, 16), 0x1234u);
  EXPECT_EQ(b.model->phy()->Peek(0, 16), 0u);
  PhyWrite(b, 29, 2);
  PhyWrite(b, 30, 0x0008);
  EXPECT_EQ(b.model->phy()->PeekIndirect(2), 0x0008u);
  EXPECT_EQ(PhyRead(b, 30), 0x0008u);
}

TEST(TolvaPhyWordDecoding, Word004DHasADebugPortAndNoPageSelect) {
  Bench b = WithPhy(0x004DD020);
  PhyWrite(b, 31, 0x6100);  // a plain register on this PHY, not a page select
  PhyWrite(b, 16, 0x0060);
  EXPECT_EQ(b.model->phy()->Peek(0, 31), 0x6100u);
  EXPECT_EQ(b.model->phy()->Peek(0, 16), 0x0060u);
  PhyWrite(b, 29, 0x12);
  PhyWrite(b, 30, 0x0023);
  PhyWrite(b, 29, 0x10);
  PhyWrite(b, 30, 0x00E0);
  EXPECT_EQ(b.model->phy()->PeekIndirect(0x12), 0x0023u);
  EXPECT_EQ(b.model->phy()->PeekIndirect(0x10), 0x00E0u);
  PhyWrite(b, 29, 0x12);
  EXPECT_EQ(PhyRead(b, 30), 0x0023u);
}

TEST(TolvaPhyWordDecoding, Word0154IndirectPairAtItsOwnAddressAndDataAloneReusesTheAddress) {
  Bench b = WithPhy(0x01540050);
  PhyWrite(b, 16, 0x888B);
  PhyWrite(b, 17, 3);
  PhyWrite(b, 16, 0x2817);
  PhyWrite(b, 17, 0x05CA);
  PhyWrite(b, 17, 0x0004);  // data without an address: the last address written
  EXPECT_EQ(b.model->phy()->PeekIndirect(0x888B), 3u);
  EXPECT_EQ(b.model->phy()->PeekIndirect(0x2817), 0x0004u);
  EXPECT_EQ(b.model->phy()->Peek(0, 17), 0u);
  // Register 31 pages registers 16 and up: page 776 register 18.
  PhyWrite(b, 31, static_cast<std::uint16_t>(776 << 5 | 18));
  PhyWrite(b, 18, 0x0001);
  PhyWrite(b, 31, 0);
  EXPECT_EQ(b.model->phy()->Peek(776, 18), 0x0001u);
  EXPECT_EQ(b.model->phy()->Peek(0, 18), 0u);
  // Registers 13 and 14 are plain on this PHY.
  PhyWrite(b, 13, 0x001F);
  PhyWrite(b, 14, 0x0FA3);
  EXPECT_EQ(b.model->phy()->Peek(0, 14), 0x0FA3u);
}

TEST(TolvaPhyWordDecoding, Word67C9ReachesMmdDevicesThroughRegisters13And14) {
  Bench b = WithPhy(0x67C9DC00);
  PhyWrite(b, 13, 31);
  PhyWrite(b, 14, 0x0FA3);
  PhyWrite(b, 13, 31 + 0x4000);
  PhyWrite(b, 14, 0x00AA);
  EXPECT_EQ(b.model->phy()->PeekMmd(31, 0x0FA3), 0x00AAu);
  // A data write after the address was set once more lands on that address.
  PhyWrite(b, 14, 0x00FF);
  EXPECT_EQ(b.model->phy()->PeekMmd(31, 0x0FA3), 0x00FFu);
  PhyWrite(b, 19, 0);
  EXPECT_EQ(PhyRead(b, 14), 0x00FFu);
}

TEST(TolvaPhyWordDecoding, Word02A8KeepsRegisters16And18Plain) {
  Bench b = WithPhy(0x02A80380);
  PhyWrite(b, 16, 0x4000);
  PhyWrite(b, 18, 0x2809);
  EXPECT_EQ(PhyRead(b, 16), 0x4000u);
  EXPECT_EQ(PhyRead(b, 18), 0x2809u);
  EXPECT_EQ(b.model->phy()->PeekIndirect(0x4000), 0u);
}

// Each test mode of register 9 (bits 15:13) drops the link; clearing the bits
// brings it back after auto-negotiation, and so does the stop's register-0
// reset.
TEST(TolvaPhyTestModeBits, TestModesHoldTheLinkDownUntilCleared) {
  for (const std::uint16_t bits : {0x2000, 0x4000, 0x6000, 0x8000}) {
    SCOPED_TRACE(bits);
    Bench b = WithPhy(0x01410DD0);
    b.Wait(2'500'000'000);
    ASSERT_EQ(b.R(kStatus) & 0x2, 0x2u);
    PhyWrite(b, 9, static_cast<std::uint16_t>(bits | 0x1B00));
    EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
    EXPECT_EQ(PhyRead(b, 1) & 0x4, 0u);
    b.Wait(10'000'000'000);
    EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
    PhyWrite(b, 0, 0x9140);  // a reset alone does not end the test mode
    b.Wait(10'000'000'000);
    EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
    PhyWrite(b, 9, static_cast<std::uint16_t>(PhyRead(b, 9) & 0x1FFF));
    EXPECT_EQ(b.R(kStatus) & 0x2, 0u);  // auto-negotiation takes its time
    b.Wait(2'500'000'000);
    EXPECT_EQ(b.R(kStatus) & 0x2, 0x2u);
    EXPECT_EQ(PhyRead(b, 9), 0x1B00u);
  }
}

TEST(TolvaPhyTestModeBits, OtherRegister9BitsLeaveTheLinkUp) {
  Bench b = WithPhy(0x01410DD0);
  b.Wait(2'500'000'000);
  PhyWrite(b, 9, 0x1B00);
  EXPECT_EQ(b.R(kStatus) & 0x2, 0x2u);
}

// Back-to-back MDI control writes a span apart both happen, polled or not.
TEST(TolvaMdicTiming, AnOperationCompletesInItsTimeWithoutAPoll) {
  Bench b = WithPhy(0x004DD020);
  b.W(kMdic, 0x043F6100);  // PHY 1 register 31 = 0x6100
  b.Wait(64'000);
  b.W(kMdic, 0x04320001);  // PHY 1 register 18 = 1
  b.Wait(64'000);
  EXPECT_EQ(PhyRead(b, 31), 0x6100u);
  EXPECT_EQ(PhyRead(b, 18), 0x0001u);
  // One that has not had its time is replaced by the next write.
  b.W(kMdic, 0x04330005);
  b.Wait(10'000);
  b.W(kMdic, 0x04340007);
  b.Wait(64'000);
  EXPECT_EQ(PhyRead(b, 19), 0u);
  EXPECT_EQ(PhyRead(b, 20), 0x0007u);
}

}  // namespace
}  // namespace sim::tolvatest
