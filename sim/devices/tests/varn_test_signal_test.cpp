// The 10G port's test signals: the MAC's test-pattern registers kept as
// written and readable as the port's pattern state, and the sources that put
// a test signal on the line instead of frames (MAC pattern control, a copper
// PHY's PMA test-mode fields): the partner loses the link and sent frames
// reach neither the partner nor the capture, until the setting is cleared or
// the PMA reset puts the test control back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace test_signal {
namespace {

constexpr std::uint32_t kLinks = 0x42A4, kLinksUp = 1u << 30;

std::uint32_t Cmd(unsigned op, unsigned dev, unsigned reg) { return reg | dev << 16 | op << 26 | kMdioBusy; }
std::uint16_t PhyRead(VarnBench& b, unsigned dev, unsigned reg) {
  EXPECT_TRUE(RunMdio(b, Cmd(0, dev, reg)));
  EXPECT_TRUE(RunMdio(b, Cmd(3, dev, reg)));
  return static_cast<std::uint16_t>(b.Rd(kMdioData) >> 16);
}
void PhyWrite(VarnBench& b, unsigned dev, unsigned reg, std::uint16_t value) {
  b.Wr(kMdioData, value);
  EXPECT_TRUE(RunMdio(b, Cmd(0, dev, reg)));
  EXPECT_TRUE(RunMdio(b, Cmd(1, dev, reg)));
}

// A copper port with its partner up, frames captured.
nlohmann::json CopperPort(const std::filesystem::path& capture) {
  return {{"phys", nlohmann::json::array({{{"model", "copper"}, {"address", 0}}})},
          {"link_partner", {{"up", true}}},
          {"datapath", {{"capture", capture.string()}}}};
}

// Sends one 60-byte frame from transmit queue 0 and lets it leave.
class Sender {
 public:
  explicit Sender(VarnBench& b) : b_(b) {
    ring_ = static_cast<std::uint8_t*>(b.Dma(16 * kCount, &ring_pa_));
    std::memset(ring_, 0, 16 * kCount);
    b.Wr(0x6000, static_cast<std::uint32_t>(ring_pa_));
    b.Wr(0x6004, static_cast<std::uint32_t>(ring_pa_ >> 32));
    b.Wr(0x6008, 16 * kCount);
    b.Wr(0x6010, 0);
    b.Wr(0x6018, 0);
    b.Wr(0x4A80, 1);
    b.Wr(0x6028, 1u << 25);
    advance_ns(20'000);
  }
  void Send() {
    std::uint64_t pa = 0;
    auto* buffer = static_cast<std::uint8_t*>(b_.Dma(60, &pa));
    std::memset(buffer, 0xA5, 60);
    std::memset(buffer, 0xFF, 6);
    const std::uint32_t d[4] = {static_cast<std::uint32_t>(pa), static_cast<std::uint32_t>(pa >> 32),
                                0x0B000000u | 60u, 0};
    std::memcpy(ring_ + 16 * tail_, d, 16);
    tail_ = (tail_ + 1) % kCount;
    b_.Wr(0x6018, tail_);
    advance_ns(20'000);
  }

 private:
  static constexpr std::uint32_t kCount = 16;
  VarnBench& b_;
  std::uint8_t* ring_ = nullptr;
  std::uint64_t ring_pa_ = 0;
  std::uint32_t tail_ = 0;
};

std::uintmax_t CaptureSize(const std::filesystem::path& p) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(VarnTestSignal, PatternRegistersAreKeptAsWrittenAndShowAsThePatternState) {
  VarnBench b(VARN_DEV_ID_YARVEL_SFP);
  VarnModel::PatternState idle = b.model().pattern_state();
  EXPECT_FALSE(idle.generator);
  EXPECT_EQ(idle.control, 0u);
  b.Wr(0x42A0, b.Rd(0x42A0) | 1u);
  b.Wr(0x42B8, 0xA0000000u | 0x12000000u | 0x1234u);  // control 101, lane flags 0 and 3
  b.Wr(0x42C4, 0x307C1F07u);
  b.Wr(0x42C8, 0x307u);
  b.Wr(0x42F0, 0x00080001u);
  const VarnModel::PatternState s = b.model().pattern_state();
  EXPECT_TRUE(s.generator);
  EXPECT_EQ(s.control, 5u);
  EXPECT_EQ(s.lanes, 0x9u);
  EXPECT_EQ(s.low, 0x307C1F07u);
  EXPECT_EQ(s.high, 0x307u);
  EXPECT_TRUE(s.bit19);
  EXPECT_EQ(b.Rd(0x42B8), 0xB2001234u);
  EXPECT_EQ(b.Rd(0x42C4), 0x307C1F07u);
  EXPECT_EQ(b.Rd(0x42C8), 0x307u);
  EXPECT_EQ(b.Rd(0x42F0), 0x00080001u);
}

// Each test-signal source drops the partner's link and keeps frames off the
// line and out of the capture; clearing it brings both back. Settings next
// to the test fields (lane flags, the test frequency bits) are no signal.
TEST(VarnTestSignal, TestSignalsDropTheLinkAndKeepFramesOffTheLine) {
  struct Case {
    const char* name;
    bool mac;                // 0x42B8, else a PHY register
    unsigned device, reg;    // PHY register
    std::uint32_t value;
    bool signal;
  };
  const Case cases[] = {
      {"pattern control bit 31", true, 0, 0, 0x80000000u, true},
      {"pattern control bit 29", true, 0, 0, 0x20000000u, true},
      {"lane flags only", true, 0, 0, 0x1E000000u, false},
      {"10GBASE-T test mode 1", false, 1, 0x0084, 0x2000, true},
      {"10GBASE-T test mode 4, frequency 1", false, 1, 0x0084, 0x8400, true},
      {"test frequency bits only", false, 1, 0x0084, 0x1C00, false},
      {"1000BASE-T test mode 2", false, 29, 0xC501, 0x4000, true},
      {"1000BASE-T register, low bits only", false, 29, 0xC501, 0x1FFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path capture = MakeTempDirectory("torq-varn-signal-") / "port.pcap";
    VarnBench b(VARN_DEV_ID_YARVEL_COPPER, CopperPort(capture));
    Sender tx(b);
    ASSERT_NE(b.Rd(kLinks) & kLinksUp, 0u);
    tx.Send();
    ASSERT_EQ(b.model().datapath().partner_count(), 1u);
    const std::uintmax_t one_frame = CaptureSize(capture);
    ASSERT_GT(one_frame, 0u);

    if (c.mac) b.Wr(0x42B8, c.value);
    else PhyWrite(b, c.device, c.reg, static_cast<std::uint16_t>(c.value));
    EXPECT_EQ(b.model().TestSignal(), c.signal);
    EXPECT_EQ((b.Rd(kLinks) & kLinksUp) == 0, c.signal);
    tx.Send();
    EXPECT_EQ(b.model().datapath().partner_count(), c.signal ? 1u : 2u);
    EXPECT_EQ(CaptureSize(capture) > one_frame, !c.signal);

    if (c.mac) b.Wr(0x42B8, c.value & 0x1FFFFFFFu);
    else PhyWrite(b, c.device, c.reg, static_cast<std::uint16_t>(c.value & 0x1FFFu));
    EXPECT_FALSE(b.model().TestSignal());
    EXPECT_NE(b.Rd(kLinks) & kLinksUp, 0u);
    const std::uint64_t before = b.model().datapath().partner_count();
    tx.Send();
    EXPECT_EQ(b.model().datapath().partner_count(), before + 1);
    std::filesystem::remove_all(capture.parent_path());
  }
}

// The PMA reset (1.0 bit 15) clears itself, keeps the other control bits and
// puts the 10GBASE-T test control back to 0: the link returns.
TEST(VarnTestSignal, PmaResetEndsThe10GbaseTTestMode) {
  const std::filesystem::path capture = MakeTempDirectory("torq-varn-signal-") / "port.pcap";
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, CopperPort(capture));
  PhyWrite(b, 1, 0x0084, 0x9400);
  PhyWrite(b, 1, 0, 0x2040);
  ASSERT_TRUE(b.model().TestSignal());
  ASSERT_EQ(b.Rd(kLinks) & kLinksUp, 0u);
  EXPECT_EQ(b.model().mdio().pma_resets(0), 0u);
  PhyWrite(b, 1, 0, 0x8000 | 0x2040);
  EXPECT_EQ(b.model().mdio().pma_resets(0), 1u);
  EXPECT_EQ(PhyRead(b, 1, 0), 0x2040) << "the reset bit clears itself";
  EXPECT_EQ(PhyRead(b, 1, 0x0084), 0);
  EXPECT_FALSE(b.model().TestSignal());
  EXPECT_NE(b.Rd(kLinks) & kLinksUp, 0u);
  // The vendor 1000BASE-T register is not the PMA's: the reset leaves it.
  PhyWrite(b, 29, 0xC501, 0x6000);
  PhyWrite(b, 1, 0, 0x8000);
  EXPECT_EQ(PhyRead(b, 29, 0xC501), 0x6000);
  EXPECT_TRUE(b.model().TestSignal());
  std::filesystem::remove_all(capture.parent_path());
}

}  // namespace
}  // namespace test_signal
}  // namespace sim::varntest
