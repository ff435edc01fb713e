// The PF/VF mailbox against the simulated switch's wire-level peer: the
// family's PF talks to a peer playing VF 0 through window 0x18000 and the
// family's VF to a peer playing its PF through 0x20-0x2F; the window's
// control and event registers; the peer's knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sim/devices/swiv_pfvf_window.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

using swiv_regs_test::SwivRegsRig;

const swiv_msg_handler kSwivPeertHandlers[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, swiv_tlv_msg_test},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

constexpr std::int32_t kSwivPeertUnset = 0x5A5A;

// Service passes until the state is reached (at most max passes); the
// statuses of the passes run.
std::vector<std::int32_t> SwivPeertPassUntil(swiv_hw* hw, swiv_mailbox* mbx, std::uint32_t state, int max) {
  std::vector<std::int32_t> statuses;
  for (int i = 0; i < max && mbx->state != state; ++i) statuses.push_back(mbx->ops.process(hw, mbx));
  return statuses;
}

// Passes until the mailbox's self-test result arrives.
bool SwivPeertPassUntilResult(swiv_hw* hw, swiv_mailbox* mbx, int max) {
  for (int i = 0; i < max && mbx->test_result == kSwivPeertUnset; ++i) (void)mbx->ops.process(hw, mbx);
  return mbx->test_result != kSwivPeertUnset;
}

std::int32_t SwivPeertSendSelfTest(swiv_hw* hw, swiv_mailbox* mbx, std::uint32_t flags, bool corrupt = false) {
  std::uint32_t msg[SWIV_TEST_MSG_WORDS] = {};
  EXPECT_EQ(swiv_tlv_msg_test_create(msg, flags), 0);
  if (corrupt) msg[5] ^= 0x100;  // the first value of the MAC attribute (flags bit 2 set, string first)
  mbx->test_result = kSwivPeertUnset;
  return mbx->ops.enqueue_message(hw, mbx, msg);
}

// The family's PF with the peer at the VF end of window 0.
class SwivPeertPf {
 public:
  explicit SwivPeertPf(const nlohmann::json& peer = nlohmann::json::object()) : rig_(Model(peer)) {
    EXPECT_EQ(rig_.Open(), OXA_SUCCESS);
    EXPECT_EQ(swiv_pfvf_mbx_init(rig_.hw(), &mbx_, kSwivPeertHandlers, 0), 0);
  }
  static nlohmann::json Model(nlohmann::json peer) {
    peer["vf"] = 0;
    return {{"pfvf_peers", nlohmann::json::array({peer})}};
  }
  swiv_hw* hw() { return rig_.hw(); }
  swiv_mailbox* mbx() { return &mbx_; }
  SwivRegsRig& rig() { return rig_; }
  sim::SwivPfvfPeerView Peer() { return sim::SwivPfvfPeerState(rig_.model(), 0).value(); }
  void Open() {
    ASSERT_EQ(swiv_mbx_connect(hw(), mbx()), 0);
    const auto statuses = SwivPeertPassUntil(hw(), mbx(), SWIV_MBX_STATE_OPEN, 4);
    ASSERT_EQ(mbx_.state, SWIV_MBX_STATE_OPEN);
    EXPECT_EQ(statuses, std::vector<std::int32_t>({0}));
  }

 private:
  SwivRegsRig rig_;
  swiv_mailbox mbx_{};
};

TEST(SwivPfvfPeerCrc, CheckValuesOfTheWire) {
  const std::string text = "123456789";
  EXPECT_EQ(sim::SwivPfvfCrc(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0xFFFF), 0x328D);
  const std::uint8_t words[8] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
  EXPECT_EQ(sim::SwivPfvfCrc(words, 8, 0xFFFF), 0x7EEA);
  // The family's table-driven CRC agrees with the peer's bit-wise one.
  const std::uint32_t w[2] = {0x34333231u, 0x38373635u};
  EXPECT_EQ(swiv_mbx_crc(w, 4, 0xFFFF), 0x7EEA);
}

TEST(SwivPfvfPeerPf, SelfTestsReportZeroAtBothEnds) {
  SwivPeertPf pf;
  pf.Open();
  // The PF's self-test, checked by the peer and answered.
  ASSERT_EQ(SwivPeertSendSelfTest(pf.hw(), pf.mbx(), SWIV_TEST_FLAGS_ALL), 0);
  ASSERT_TRUE(SwivPeertPassUntilResult(pf.hw(), pf.mbx(), 40));
  EXPECT_EQ(pf.mbx()->test_result, 0);
  EXPECT_EQ(pf.Peer().checks_answered, 1u);
  EXPECT_EQ(pf.Peer().last_check, 0);
  // The peer's self-test, checked by the PF's handler and answered.
  ASSERT_TRUE(sim::SwivPfvfPeerSelfTest(pf.rig().model(), 0, SWIV_TEST_FLAGS_ALL));
  for (int i = 0; i < 40 && !pf.Peer().have_test_result; ++i) (void)swiv_mbx_process(pf.hw(), pf.mbx());
  ASSERT_TRUE(pf.Peer().have_test_result);
  EXPECT_EQ(pf.Peer().test_result, 0);
  EXPECT_EQ(pf.Peer().crc_errors, 0u);
  // A changed value is answered -9 by the peer.
  ASSERT_EQ(SwivPeertSendSelfTest(pf.hw(), pf.mbx(), 0x6, true), 0);
  ASSERT_TRUE(SwivPeertPassUntilResult(pf.hw(), pf.mbx(), 20));
  EXPECT_EQ(pf.mbx()->test_result, SWIV_BAD_VALUE);
}

TEST(SwivPfvfPeerVf, SelfTestsReportZeroAtBothEnds) {
  SwivRegsRig rig({{"vf", true}, {"pf_peer", nlohmann::json::object()}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  swiv_mailbox* mbx = &hw->mbx;
  ASSERT_EQ(mbx->control_reg, 0x10u);
  ASSERT_EQ(swiv_mbx_register_handlers(mbx, kSwivPeertHandlers), 0);
  ASSERT_EQ(mbx->ops.connect(hw, mbx), 0);
  (void)SwivPeertPassUntil(hw, mbx, SWIV_MBX_STATE_OPEN, 4);
  ASSERT_EQ(mbx->state, SWIV_MBX_STATE_OPEN);
  ASSERT_EQ(SwivPeertSendSelfTest(hw, mbx, SWIV_TEST_FLAGS_ALL), 0);
  ASSERT_TRUE(SwivPeertPassUntilResult(hw, mbx, 40));
  EXPECT_EQ(mbx->test_result, 0);
  ASSERT_TRUE(sim::SwivPfvfPeerSelfTest(rig.model(), 0, SWIV_TEST_FLAGS_ALL));
  for (int i = 0; i < 40 && !sim::SwivPfvfPeerState(rig.model(), 0)->have_test_result; ++i)
    (void)mbx->ops.process(hw, mbx);
  const auto peer = sim::SwivPfvfPeerState(rig.model(), 0).value();
  ASSERT_TRUE(peer.have_test_result);
  EXPECT_EQ(peer.test_result, 0);
  EXPECT_EQ(peer.checks_answered, 1u);
  EXPECT_EQ(peer.last_check, 0);
}

TEST(SwivPfvfPeerVf, AFlippedCrcFromThePfGivesBadCrcAndAReconnect) {
  SwivRegsRig rig({{"vf", true}, {"pf_peer", {{"flip_crc", 1}}}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  swiv_mailbox* mbx = &hw->mbx;
  ASSERT_EQ(mbx->ops.connect(hw, mbx), 0);
  std::vector<std::int32_t> statuses;
  for (int i = 0; i < 8; ++i) statuses.push_back(mbx->ops.process(hw, mbx));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SWIV_MBX_BAD_CRC), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 7);
  const auto peer = sim::SwivPfvfPeerState(rig.model(), 0).value();
  EXPECT_EQ(peer.errors_received, 1u);
  EXPECT_EQ(peer.last_error_code, 0xFE0F);
  EXPECT_EQ(peer.connects_received, 2u);
  EXPECT_EQ(mbx->state, SWIV_MBX_STATE_OPEN);
  ASSERT_EQ(SwivPeertSendSelfTest(hw, mbx, SWIV_TEST_FLAGS_ALL), 0);
  ASSERT_TRUE(SwivPeertPassUntilResult(hw, mbx, 40));
  EXPECT_EQ(mbx->test_result, 0);
}

// A fault of the peer's: what the family's PF reports, and that the mailbox
// opens again and carries a self-test afterwards.
struct SwivPeertFaultCase {
  const char* name;
  nlohmann::json knobs;
  std::int32_t status;        // the pass status the fault gives (0: none)
  bool peer_sees_crc_error;   // the peer received the PF's error header 0xFE0F
};

class SwivPfvfPeerFaults : public ::testing::TestWithParam<SwivPeertFaultCase> {};

TEST_P(SwivPfvfPeerFaults, AFaultIsReportedAndTheMailboxReconnects) {
  const SwivPeertFaultCase& c = GetParam();
  SwivPeertPf pf(c.knobs);
  ASSERT_EQ(swiv_mbx_connect(pf.hw(), pf.mbx()), 0);
  // A few passes (a fault of the peer's first data header shows here, and
  // the reconnect follows), then a self-test, whose reply carries data words.
  std::vector<std::int32_t> statuses;
  for (int i = 0; i < 8; ++i) statuses.push_back(swiv_mbx_process(pf.hw(), pf.mbx()));
  ASSERT_EQ(pf.mbx()->state, SWIV_MBX_STATE_OPEN);
  ASSERT_EQ(SwivPeertSendSelfTest(pf.hw(), pf.mbx(), SWIV_TEST_FLAGS_ALL), 0);
  for (int i = 0; i < 60 && (pf.mbx()->test_result == kSwivPeertUnset || pf.mbx()->state != SWIV_MBX_STATE_OPEN);
       ++i)
    statuses.push_back(swiv_mbx_process(pf.hw(), pf.mbx()));
  const sim::SwivPfvfPeerView peer = pf.Peer();
  int faults = 0;
  for (std::int32_t s : statuses) faults += s != 0;
  if (c.status != 0) {
    EXPECT_EQ(faults, 1);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), c.status), statuses.end());
  } else {
    EXPECT_EQ(faults, 0);
  }
  if (c.peer_sees_crc_error) {
    EXPECT_EQ(peer.errors_received, 1u);
    EXPECT_EQ(peer.last_error_code, 0xFE0F);
  }
  // Reconnected: the peer saw a second connect, and the self-test went through.
  EXPECT_GE(peer.connects_received, 2u);
  EXPECT_EQ(pf.mbx()->state, SWIV_MBX_STATE_OPEN);
  EXPECT_EQ(pf.mbx()->test_result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, SwivPfvfPeerFaults,
    ::testing::Values(SwivPeertFaultCase{"FlippedCrc", {{"flip_crc", 1}}, SWIV_MBX_BAD_CRC, true},
                      SwivPeertFaultCase{"FlippedWord", {{"flip_word", 2}}, SWIV_MBX_BAD_CRC, true},
                      SwivPeertFaultCase{"ErrorHeader", {{"error_header", 3}, {"error_code", 0xFE09}}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivPfvfPeerPf, ASilentPeerLeavesTheMailboxConnecting) {
  SwivPeertPf pf({{"silent", true}});
  ASSERT_EQ(swiv_mbx_connect(pf.hw(), pf.mbx()), 0);
  (void)SwivPeertPassUntil(pf.hw(), pf.mbx(), SWIV_MBX_STATE_OPEN, 5);
  EXPECT_EQ(pf.mbx()->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(pf.Peer().connects_received, 0u);
}

// A header from the PF with a reserved bit (12-15) set is answered with error
// header 0xFE0E, and the PF's mailbox connects again.
TEST(SwivPfvfPeerPf, AReservedHeaderBitIsAnsweredWithTheReservedErrorAndAReconnect) {
  SwivPeertPf pf;
  pf.Open();
  const std::uint64_t connects = pf.Peer().connects_received;
  const std::uint32_t header = pf.rig().Read(0x18000);
  ASSERT_EQ(header & 0xF000u, 0u);
  pf.rig().Write(0x18000, header | 0x1000u);
  pf.rig().Write(0x18800, 0x02);  // VF 0's control word
  const std::uint32_t answer = pf.rig().Read(0x18008);
  EXPECT_EQ(answer >> 16, 0xFE0Eu);
  EXPECT_EQ(pf.Peer().errors_sent, 1u);
  EXPECT_EQ(pf.Peer().state, 1u);
  (void)SwivPeertPassUntil(pf.hw(), pf.mbx(), SWIV_MBX_STATE_CONNECT, 4);
  (void)SwivPeertPassUntil(pf.hw(), pf.mbx(), SWIV_MBX_STATE_OPEN, 6);
  EXPECT_EQ(pf.mbx()->state, SWIV_MBX_STATE_OPEN);
  EXPECT_GT(pf.Peer().connects_received, connects);
  EXPECT_EQ(pf.Peer().state, 2u);
}

TEST(SwivPfvfPeerPf, AVfResetRaisesItsEventBitAndReconnects) {
  SwivPeertPf pf({{"vf_reset", 1}});
  pf.Open();
  EXPECT_EQ(pf.rig().Read(0x18846), 0u);
  ASSERT_EQ(SwivPeertSendSelfTest(pf.hw(), pf.mbx(), 0x2), 0);
  (void)SwivPeertPassUntil(pf.hw(), pf.mbx(), SWIV_MBX_STATE_CONNECT, 10);
  EXPECT_EQ(pf.Peer().resets, 1u);
  EXPECT_EQ(pf.rig().Read(0x18846), 0x1u);
  pf.rig().Write(0x18846, 0x2);  // ones clear; bit 1 was clear
  EXPECT_EQ(pf.rig().Read(0x18846), 0x1u);
  pf.rig().Write(0x18846, 0x1);
  EXPECT_EQ(pf.rig().Read(0x18846), 0u);
  (void)SwivPeertPassUntil(pf.hw(), pf.mbx(), SWIV_MBX_STATE_OPEN, 6);
  EXPECT_EQ(pf.mbx()->state, SWIV_MBX_STATE_OPEN);
  // After the reset the peer answers a self-test again.
  ASSERT_EQ(SwivPeertSendSelfTest(pf.hw(), pf.mbx(), SWIV_TEST_FLAGS_ALL), 0);
  ASSERT_TRUE(SwivPeertPassUntilResult(pf.hw(), pf.mbx(), 40));
  EXPECT_EQ(pf.mbx()->test_result, 0);
}

// The window between a PEP and two VFs of its bus, at the register level.
TEST(SwivPfvfWindow, VfWordsAreThePepsWordsAndPostsRaiseTheOtherSide) {
  swiv_test::SwivRig rig({swiv_test::SwivFunction{0, 0, nlohmann::json::object()},
                          swiv_test::SwivFunction{0, 1, {{"vf", true}}},
                          swiv_test::SwivFunction{0, 2, {{"vf", true}}}});
  sim::SwivModel& pep = rig.model(0);
  sim::SwivModel& vf1 = rig.model(2);  // the second VF: window 1
  auto rd = [](sim::SwivModel& m, std::uint32_t reg) { return static_cast<std::uint32_t>(m.Read(0, 4ull * reg, 4)); };
  auto wr = [](sim::SwivModel& m, std::uint32_t reg, std::uint32_t v) { m.Write(0, 4ull * reg, 4, v); };
  wr(pep, 0x18010 + 3, 0x11111111u);
  wr(vf1, 0x28 + 2, 0x22222222u);
  EXPECT_EQ(rd(vf1, 0x23), 0x11111111u);
  EXPECT_EQ(rd(pep, 0x18010 + 8 + 2), 0x22222222u);
  EXPECT_EQ(rd(rig.model(1), 0x23), 0u);  // VF 0's window is another one
  // PEP posts a request and an acknowledgement: the VF sees 0x08 and 0x10.
  wr(pep, 0x18801, 0x02);
  EXPECT_EQ(rd(vf1, 0x10), 0x08u);
  wr(pep, 0x18801, 0x04);
  EXPECT_EQ(rd(vf1, 0x10), 0x18u);
  EXPECT_EQ(rd(pep, 0x18801), 0u);
  wr(vf1, 0x10, 0x18 | 0x20);  // clears both, enables the interrupt
  EXPECT_EQ(rd(vf1, 0x10), 0x20u);
  wr(vf1, 0x10, 0x40);
  EXPECT_EQ(rd(vf1, 0x10), 0u);
  // The VF's post raises 0x08 at the PEP; its reset raises its event bit.
  wr(vf1, 0x10, 0x02);
  EXPECT_EQ(rd(pep, 0x18801), 0x08u);
  EXPECT_EQ(rd(pep, 0x18846), 0u);
  wr(vf1, 0x0, 0x8);
  EXPECT_EQ(rd(pep, 0x18846), 0x2u);
  wr(pep, 0x18846, 0xFFFFFFFFu);
  EXPECT_EQ(rd(pep, 0x18846), 0u);
  EXPECT_EQ(rd(pep, 0x18800), 0u);
}

// Knob checks of the machine description: a wrong knob names its field and
// the machine is not built; the same peer without the fault loads.
struct SwivPeertBadKnob {
  const char* name;
  nlohmann::json model;
  const char* field;
  const char* message;
};

TEST(SwivPfvfPeerKnobs, WrongKnobsAreRefusedWithTheirField) {
  const SwivPeertBadKnob cases[] = {
      {"unknown knob", {{"pfvf_peers", {{{"vf", 0}, {"flip", 1}}}}}, "model.pfvf_peers[0].flip", "unknown field"},
      {"no VF index", {{"pfvf_peers", {{{"silent", true}}}}}, "model.pfvf_peers[0].vf", "VF index"},
      {"VF index too large", {{"pfvf_peers", {{{"vf", 64}}}}}, "model.pfvf_peers[0].vf", ""},
      {"two peers on one VF", {{"pfvf_peers", {{{"vf", 1}}, {{"vf", 1}}}}}, "model.pfvf_peers[1].vf", "second peer"},
      {"bad error code",
       {{"pfvf_peers", {{{"vf", 0}, {"error_header", 1}, {"error_code", 0xFE0D}}}}},
       "model.pfvf_peers[0].error_code",
       "error header code"},
      {"error code alone", {{"pfvf_peers", {{{"vf", 0}, {"error_code", 0xFE0E}}}}}, "model.pfvf_peers[0].error_code",
       "only with"},
      {"error header at 0", {{"pfvf_peers", {{{"vf", 0}, {"error_header", 0}}}}}, "model.pfvf_peers[0].error_header",
       "counted from 1"},
      {"flipped word at 0", {{"pfvf_peers", {{{"vf", 0}, {"flip_word", 0}}}}}, "model.pfvf_peers[0].flip_word",
       "counted from 1"},
      {"reset at the PF end", {{"vf", true}, {"pf_peer", {{"vf_reset", 1}}}}, "model.pf_peer.vf_reset", "VF end"},
      {"PF peer on a PEP", {{"pf_peer", nlohmann::json::object()}}, "model.pf_peer", "only a virtual function"},
      {"VF windows on a VF", {{"vf", true}, {"pfvf_peers", nlohmann::json::array()}}, "model.pfvf_peers",
       "no VF windows"},
  };
  const std::filesystem::path folder = sim::MakeTempDirectory("swiv-pfvf-knobs-");
  for (const SwivPeertBadKnob& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(sim::WriteDescription(folder, swiv_test::SwivDescription(swiv_test::SwivOnePep(c.model)), &error))
        << error;
    EXPECT_EQ(sim::LoadMachine(folder, &error), nullptr);
    EXPECT_NE(error.find(std::string("pci.functions[0].") + c.field + "'"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  const nlohmann::json good = {{"pfvf_peers",
                                {{{"vf", 63}, {"flip_crc", 2}, {"flip_word", 3}, {"silent", false}, {"vf_reset", 4},
                                  {"error_header", 1}, {"error_code", 0xFE05}}}}};
  ASSERT_TRUE(sim::WriteDescription(folder, swiv_test::SwivDescription(swiv_test::SwivOnePep(good)), &error)) << error;
  EXPECT_NE(sim::LoadMachine(folder, &error), nullptr) << error;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
