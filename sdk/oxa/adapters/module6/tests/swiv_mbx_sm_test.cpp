// The PF's switch-manager mailbox on a simulated PEP (window 0x18600, the
// switch manager's half 0x18400, control 0x18842): the version handshake with
// the emulated switch manager and with the test playing it, header errors,
// a reset request from the switch manager, and bursts cut back to whole
// messages.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"

namespace {

using swiv_regs_test::SwivRegsRig;

constexpr std::uint32_t kSwivSmtOwn = 0x18600;
constexpr std::uint32_t kSwivSmtPeer = 0x18400;
constexpr std::uint32_t kSwivSmtControl = 0x18842;

constexpr std::uint32_t SwivSmtHeader(std::uint32_t tail, std::uint32_t version, std::uint32_t head,
                                      std::uint32_t error = 0) {
  return tail | version << 12 | head << 16 | error << 28;
}

class SwivMbxSm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(), OXA_SUCCESS);
    hw_ = rig_.hw();
    ASSERT_EQ(swiv_sm_mbx_init(hw_, mbx_.get(), nullptr), 0);
  }
  std::uint32_t Own() const { return rig_.Read(kSwivSmtOwn); }
  std::int32_t Pass(std::uint32_t peer_header) {
    rig_.Write(kSwivSmtPeer, peer_header);
    rig_.Write(kSwivSmtControl, 0);
    return mbx_->ops.process(hw_, mbx_.get());
  }
  // The test plays the switch manager: version 0, then version 1.
  void OpenByHand() {
    hw_->emulate_switch_manager = 0;
    ASSERT_EQ(mbx_->ops.connect(hw_, mbx_.get()), 0);
    EXPECT_EQ(Own(), SwivSmtHeader(1, 0, 1));
    ASSERT_EQ(Pass(SwivSmtHeader(1, 0, 1)), 0);
    EXPECT_EQ(Own(), SwivSmtHeader(1, 1, 1));  // the PF's version taken for the peer's
    ASSERT_EQ(Pass(SwivSmtHeader(1, 1, 1)), 0);
    ASSERT_EQ(mbx_->state, SWIV_MBX_STATE_OPEN);
  }
  std::vector<std::uint32_t> Message(std::uint32_t words, std::uint32_t fill) {
    std::vector<std::uint32_t> m(words, fill);
    m[0] = 0x00010000u | (words - 1) * 4 << 20;
    return m;
  }

  SwivRegsRig rig_;
  swiv_hw* hw_ = nullptr;
  std::unique_ptr<swiv_mailbox> mbx_ = std::make_unique<swiv_mailbox>();
};

TEST_F(SwivMbxSm, EmulatedSwitchManagerOpensInTwoPasses) {
  hw_->emulate_switch_manager = 1;
  ASSERT_EQ(mbx_->ops.connect(hw_, mbx_.get()), 0);
  EXPECT_EQ(Own(), SwivSmtHeader(1, 0, 1));
  EXPECT_EQ(rig_.Read(kSwivSmtPeer), SwivSmtHeader(1, 0, 1));  // the emulated answer
  EXPECT_EQ(rig_.Read(kSwivSmtControl), 0x3Au);
  EXPECT_EQ(mbx_->ops.process(hw_, mbx_.get()), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(mbx_->remote_seed, 1u);
  EXPECT_EQ(rig_.Read(kSwivSmtPeer), SwivSmtHeader(1, 1, 1));
  EXPECT_EQ(mbx_->ops.process(hw_, mbx_.get()), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_OPEN);
  EXPECT_EQ(Own(), SwivSmtHeader(1, 1, 1));
  EXPECT_EQ(mbx_->tx_window_writes, 0u);
  EXPECT_EQ(mbx_->rx_window_reads, 0u);
  // Without emulation the same passes stay connecting: nobody answers.
  ASSERT_EQ(swiv_sm_mbx_init(hw_, mbx_.get(), nullptr), 0);
  hw_->emulate_switch_manager = 0;
  rig_.Write(kSwivSmtPeer, 0);
  ASSERT_EQ(mbx_->ops.connect(hw_, mbx_.get()), 0);
  EXPECT_EQ(rig_.Read(kSwivSmtPeer), 0u);
}

TEST_F(SwivMbxSm, HeaderErrorsAndResetRequests) {
  struct Case {
    const char* what;
    std::uint32_t header;
    std::int32_t status;
  };
  const Case cases[] = {
      {"version 2", SwivSmtHeader(1, 2, 1), SWIV_MBX_BAD_VERSION},
      {"version 15", SwivSmtHeader(1, 15, 1), SWIV_MBX_BAD_VERSION},
      {"head 0", SwivSmtHeader(1, 1, 0), SWIV_MBX_BAD_HEAD},
      {"head 512", SwivSmtHeader(1, 1, 512), SWIV_MBX_BAD_HEAD},
      {"head 513", SwivSmtHeader(1, 1, 513), SWIV_MBX_BAD_HEAD},
      {"head acknowledging unsent words", SwivSmtHeader(1, 1, 5), SWIV_MBX_BAD_HEAD},
      {"tail 0", SwivSmtHeader(0, 1, 1), SWIV_MBX_BAD_TAIL},
      {"tail 512", SwivSmtHeader(512, 1, 1), SWIV_MBX_BAD_TAIL},
      {"tail 513", SwivSmtHeader(513, 1, 1), SWIV_MBX_BAD_TAIL},
      {"version 0 while open", SwivSmtHeader(1, 0, 1), SWIV_RESET_WANTED},
  };
  for (const Case& c : cases) {
    SetUp();
    OpenByHand();
    EXPECT_EQ(Pass(c.header), c.status) << c.what;
    EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT) << c.what;
    EXPECT_EQ(mbx_->tail, 1u) << c.what;
    EXPECT_EQ(mbx_->head, 1u) << c.what;
    EXPECT_EQ(mbx_->local_seed, 1u) << c.what;
    // The peer's version is forgotten; header errors carry the error flag.
    const std::uint32_t error = c.status == SWIV_RESET_WANTED ? 0 : 1;
    EXPECT_EQ(mbx_->remote_seed, 0u) << c.what;
    EXPECT_EQ(Own(), SwivSmtHeader(1, 0, 1, error)) << c.what;
  }
  // An error flag from the switch manager while open: connect again, status 0.
  SetUp();
  OpenByHand();
  EXPECT_EQ(Pass(SwivSmtHeader(1, 1, 1, 1)), 0);
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(Own(), SwivSmtHeader(1, 0, 1));
}

TEST_F(SwivMbxSm, BurstsEndOnWholeMessages) {
  OpenByHand();
  const std::vector<std::uint32_t> a = Message(10, 0xA);
  const std::vector<std::uint32_t> b = Message(300, 0xB);
  const std::vector<std::uint32_t> c = Message(211, 0xC);
  ASSERT_EQ(mbx_->ops.enqueue_message(hw_, mbx_.get(), a.data()), 0);
  EXPECT_EQ(Own(), SwivSmtHeader(11, 1, 1));
  ASSERT_EQ(mbx_->ops.enqueue_message(hw_, mbx_.get(), b.data()), 0);  // waits for a's acknowledgement
  EXPECT_EQ(Pass(SwivSmtHeader(1, 1, 11)), 0);
  EXPECT_EQ(Own(), SwivSmtHeader(311, 1, 1));
  EXPECT_EQ(rig_.Read(kSwivSmtControl), SWIV_MBX_CTRL_REQ);  // words announced
  EXPECT_EQ(rig_.Read(kSwivSmtOwn + 11), b[0]);
  ASSERT_EQ(mbx_->ops.enqueue_message(hw_, mbx_.get(), c.data()), 0);
  // b is not acknowledged yet; b and c would take 511 words, one past a
  // burst, so the burst stays b alone.
  EXPECT_EQ(Pass(SwivSmtHeader(1, 1, 11)), 0);
  EXPECT_EQ(mbx_->in_flight, 300u);
  EXPECT_EQ(Own(), SwivSmtHeader(311, 1, 1));
  // b acknowledged: c goes, its end past index 511 wrapping to 11.
  EXPECT_EQ(Pass(SwivSmtHeader(1, 1, 311)), 0);
  EXPECT_EQ(mbx_->tx_messages_done, 2u);
  EXPECT_EQ(mbx_->in_flight, 211u);
  EXPECT_EQ(Own(), SwivSmtHeader(11, 1, 1));
  EXPECT_EQ(rig_.Read(kSwivSmtOwn + 311), c[0]);
  EXPECT_EQ(Pass(SwivSmtHeader(1, 1, 11)), 0);
  EXPECT_EQ(mbx_->tx_messages_done, 3u);
  EXPECT_TRUE(mbx_->ops.tx_is_empty(mbx_.get()));
  EXPECT_EQ(rig_.Read(kSwivSmtControl), 0x18u);  // nothing announced: no request bit
  // The switch manager's tail stayed at the PF's head: nothing was read.
  EXPECT_EQ(mbx_->rx_window_reads, 0u);
  EXPECT_EQ(mbx_->head, 1u);
}

int swiv_smt_passes = 0;
std::int32_t SwivSmtCountingProcess(swiv_hw* hw, swiv_mailbox* mbx) {
  ++swiv_smt_passes;
  return swiv_sm_mbx_process(hw, mbx);
}

TEST_F(SwivMbxSm, DisconnectClosesOnTheManagersResetHeader) {
  OpenByHand();
  rig_.Write(kSwivSmtPeer, SwivSmtHeader(1, 0, 1));
  mbx_->ops.process = SwivSmtCountingProcess;
  swiv_smt_passes = 0;
  mbx_->ops.disconnect(hw_, mbx_.get());
  EXPECT_EQ(swiv_smt_passes, 1);  // closed at the first pass, well within the budget
  EXPECT_EQ(mbx_->state, SWIV_MBX_STATE_CLOSED);
  EXPECT_EQ(mbx_->remote_seed, 0u);
  EXPECT_EQ(Own(), 0u);
}

}  // namespace
