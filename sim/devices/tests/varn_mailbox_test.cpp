// The simulated 10G controller's PF/VF mailboxes, reached the way software
// does (BAR 0 registers): one-side locks, the PF's write-1-to-clear causes,
// the VF's indications that a read consumes, function-level resets and their
// events, and the PF-driver stand-in by its knob.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t PfControl(unsigned vf) { return 0x4B00 + 4 * vf; }
constexpr std::uint32_t VfControl(unsigned vf) { return 0x4C00 + 4 * vf; }
constexpr std::uint32_t Word(unsigned vf, unsigned i) { return 0x13000 + 64 * vf + 4 * i; }
constexpr std::uint32_t VfFunction(unsigned vf) { return 0x0300 + 4 * vf; }

TEST(VarnMailbox, EachSidesLockRefusesTheOther) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  // The VF's first look shows the reset done, once.
  EXPECT_EQ(b.Rd(VfControl(9)), 0x80u);
  EXPECT_EQ(b.Rd(VfControl(9)), 0u);

  b.Wr(PfControl(9), 0x8);
  EXPECT_EQ(b.Rd(PfControl(9)), 0x8u);
  b.Wr(VfControl(9), 0x4);
  EXPECT_EQ(b.Rd(VfControl(9)), 0x8u) << "VF lock granted while the PF holds it";
  // Another VF's lock is its own.
  b.Wr(VfControl(10), 0x4);
  EXPECT_EQ(b.Rd(VfControl(10)) & 0x4u, 0x4u);
  // Writing without the bit gives the lock up; then the VF gets it and the PF does not.
  b.Wr(PfControl(9), 0);
  b.Wr(VfControl(9), 0x4);
  EXPECT_EQ(b.Rd(VfControl(9)), 0x4u);
  b.Wr(PfControl(9), 0x8);
  EXPECT_EQ(b.Rd(PfControl(9)), 0x4u) << "PF lock granted while the VF holds it";
}

TEST(VarnMailbox, SignalsCrossSidesAndCausesClearByWritingOnes) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER);
  (void)b.Rd(VfControl(17));  // the power-up reset indication
  // VF 17: "sent" is bit 1, "acknowledged" bit 17 of the second cause register.
  b.Wr(VfControl(17), 0x1);
  b.Wr(VfControl(17), 0x2);
  b.Wr(VfControl(3), 0x1);
  EXPECT_EQ(b.Rd(0x0714), (1u << 1) | (1u << 17));
  EXPECT_EQ(b.Rd(0x0710), 1u << 3);
  b.Wr(0x0714, 1u << 1);
  EXPECT_EQ(b.Rd(0x0714), 1u << 17);
  EXPECT_EQ(b.Rd(0x0710), 1u << 3) << "a write to one cause register cleared another";
  // The PF's "sent" and "acknowledged" reach the VF as bits 4 and 5, read once.
  b.Wr(PfControl(17), 0x1);
  b.Wr(PfControl(17), 0x2);
  EXPECT_EQ(b.Rd(VfControl(17)), 0x30u);
  EXPECT_EQ(b.Rd(VfControl(17)), 0u);
  EXPECT_EQ(b.Rd(VfControl(16)), 0x80u) << "indications reached the neighbour";
  // The sixteen words of each VF are its own.
  for (unsigned i = 0; i < 16; ++i) b.Wr(Word(17, i), 0x1700 + i);
  b.Wr(Word(18, 0), 0xBEEF);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(b.Rd(Word(17, i)), 0x1700 + i);
  EXPECT_EQ(b.Rd(Word(18, 0)), 0xBEEFu);
}

struct ResetCase {
  std::uint16_t device_id;
  unsigned vf;
  std::uint32_t read;
  std::uint32_t clear;
};

class VarnMailboxReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(VarnMailboxReset, FunctionLevelResetRaisesTheEventAndTheResetIndication) {
  const ResetCase& c = GetParam();
  VarnBench b(c.device_id);
  (void)b.Rd(VfControl(c.vf));
  b.Wr(VfControl(c.vf), 0x4);
  b.Wr(VfFunction(c.vf), 0x4000000 | 0x5);
  // The reset bit acts and clears; the VF's lock is gone.
  EXPECT_EQ(b.Rd(VfFunction(c.vf)), 0x5u);
  EXPECT_EQ(b.Rd(c.read), 1u << (c.vf % 32));
  EXPECT_EQ(b.Rd(VfControl(c.vf)), 0x80u);
  b.Wr(c.clear, 1u << (c.vf % 32));
  EXPECT_EQ(b.Rd(c.read), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, VarnMailboxReset,
                         ::testing::Values(ResetCase{VARN_DEV_ID_FRANDLE_SFP, 3, 0x0600, 0x0700},
                                           ResetCase{VARN_DEV_ID_FRANDLE_SFP, 40, 0x01C0, 0x0704},
                                           ResetCase{VARN_DEV_ID_MENDOEM_A_FIXED_LINK, 63, 0x0704, 0x0704}));

TEST(VarnMailbox, SulvekHasNone) {
  VarnBench b(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(b.model().mailbox(), nullptr);
  b.Wr(VfControl(0), 0x1);
  EXPECT_EQ(b.Rd(0x0710), 0u);
}

// A VF's request as its driver would send it.
void SendRequest(VarnBench& b, unsigned vf, std::initializer_list<std::uint32_t> words) {
  b.Wr(VfControl(vf), 0x4);
  ASSERT_EQ(b.Rd(VfControl(vf)) & 0x4u, 0x4u);
  unsigned i = 0;
  for (std::uint32_t w : words) b.Wr(Word(vf, i++), w);
  b.Wr(VfControl(vf), 0x1);
}

TEST(VarnMailboxPeer, AnswersOnTheVirtualClockFromWhatItHolds) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP,
              {{"mailbox_peer", "answer"}, {"vf_mac", "02 aa bb cc dd 10"}, {"mailbox_answer_us", 200}});
  b.Wr(0x5090, 0x2);  // the PF's multicast filter type
  (void)b.Rd(VfControl(5));
  SendRequest(b, 5, {0x1});
  advance_ns(150'000);
  EXPECT_EQ(b.Rd(VfControl(5)) & 0x30u, 0u) << "answered before its time";
  advance_ns(60'000);
  EXPECT_EQ(b.Rd(VfControl(5)) & 0x30u, 0x30u);
  EXPECT_EQ(b.Rd(0x0710) & (1u << 5), 0u) << "the stand-in leaves the request pending";
  EXPECT_EQ(b.Rd(Word(5, 0)), 0x80000001u);
  EXPECT_EQ(b.Rd(Word(5, 1)), 0xCCBBAA02u);
  EXPECT_EQ(b.Rd(Word(5, 2)), 0x15DDu);  // last byte 0x10 + 5
  EXPECT_EQ(b.Rd(Word(5, 3)), 2u);

  // After the reset the VF may talk: VLAN 100 on, then an id out of range.
  SendRequest(b, 5, {0x10004, 100});
  advance_ns(200'000);
  (void)b.Rd(VfControl(5));
  EXPECT_EQ(b.Rd(Word(5, 0)), 0xA0010004u);
  SendRequest(b, 5, {0x10004, 4096});
  advance_ns(200'000);
  (void)b.Rd(VfControl(5));
  EXPECT_EQ(b.Rd(Word(5, 0)), 0x60010004u);
  EXPECT_EQ(b.model().mailbox()->vf(5).vlans, (std::set<std::uint16_t>{100}));

  // Another VF that has not reset is refused without clear-to-send.
  SendRequest(b, 6, {0x2, 0x33221100, 0x5544});
  advance_ns(200'000);
  EXPECT_EQ(b.Rd(Word(6, 0)), 0x40000002u);
  // A function-level reset takes clear-to-send away again.
  b.Wr(VfFunction(5), 0x4000000);
  SendRequest(b, 5, {0x10004, 7});
  advance_ns(200'000);
  EXPECT_EQ(b.Rd(Word(5, 0)), 0x40010004u);
}

TEST(VarnMailboxPeer, SilentLeavesRequestsAndNackRefusesEverything) {
  VarnBench silent(VARN_DEV_ID_MENDO_SFP);
  (void)silent.Rd(VfControl(2));
  SendRequest(silent, 2, {0x1});
  advance_ns(10'000'000);
  EXPECT_EQ(silent.Rd(VfControl(2)), 0u);
  EXPECT_EQ(silent.Rd(0x0710), 1u << 2);
  EXPECT_EQ(silent.Rd(Word(2, 0)), 0x1u);

  VarnBench nack(VARN_DEV_ID_MENDO_SFP, {{"mailbox_peer", "nack"}});
  nack.Wr(0x5090, 0x3);
  (void)nack.Rd(VfControl(2));
  SendRequest(nack, 2, {0x1});
  advance_ns(1'000'000);
  EXPECT_EQ(nack.Rd(VfControl(2)) & 0x30u, 0x30u);
  EXPECT_EQ(nack.Rd(Word(2, 0)), 0x40000001u);
  EXPECT_EQ(nack.Rd(Word(2, 3)), 3u);
  SendRequest(nack, 2, {0x60006, 0x33221102, 0x5544});
  advance_ns(1'000'000);
  EXPECT_EQ(nack.Rd(Word(2, 0)), 0x40060006u);
  EXPECT_TRUE(nack.model().mailbox()->vf(2).unicast.empty());
}

TEST(VarnMailboxPeer, WaitsWhileTheVfHoldsItsLock) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"mailbox_peer", "answer"}});
  (void)b.Rd(VfControl(1));
  SendRequest(b, 1, {0x1});
  b.Wr(VfControl(1), 0x4);
  advance_ns(1'000'000);
  EXPECT_EQ(b.Rd(Word(1, 0)), 0x1u) << "answered into a mailbox the VF holds";
  b.Wr(VfControl(1), 0);
  EXPECT_EQ(b.Rd(Word(1, 0)), 0x80000001u);
}

TEST(VarnMailboxPeer, DescriptionRefusesAnUnknownPeer) {
  nlohmann::json m = {{"kind", "varn"}, {"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"mailbox_peer", "loud"}};
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"].push_back({{"name", "varn0"}, {"bus", 7}, {"device", 0}, {"function", 0},
                                   {"vendor_id", "0x1F5A"}, {"device_id", m["device_id"]},
                                   {"class_code", "0x020000"}, {"nvm", {{"file", "v.nvm"}, {"size", 2048}}},
                                   {"model", m}});
  const auto dir = MakeTempDirectory("torq-varn-bad-");
  std::string error;
  auto machine = BuildMachine(d, dir, "machine.json", &error);
  EXPECT_EQ(machine, nullptr);
  EXPECT_NE(error.find("mailbox_peer"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim::varntest
