// A VF's request for VLAN 0 on a VF without a port VLAN means the VF's own
// VLAN, and with no VLAN of its own VLAN 0 itself: either way the membership
// is set in the VF's table and cleared again on request.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_pf_iov.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sim/devices/swiv_pfvf_window.h"

namespace {

// The lport requests to the switch manager succeed unsent.
std::int32_t SwivVlanZeroLport(swiv_hw*, std::uint16_t, std::uint16_t, bool) { return 0; }

// Drives a VF's mailbox requests end to end: the simulated peer sends as VF 0, the PF's mailbox in
// vf_ takes each message in its processing passes, and the result is read from the VLAN table
// registers. The parameter is the VF's own VLAN, 0 for none.
class SwivIovVlanZero : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  // The order matters: the mailbox must be open before FromVf can deliver anything, and the lport
  // is assigned to the VF before the VF asks for its state. VSI 1 is the one whose table VlanWord0
  // reads.
  void SetUp() override {
    nlohmann::json model = {{"pfvf_peers", nlohmann::json::array({{{"vf", 0}}})}};
    nlohmann::json d = swiv_test::SwivDescription(swiv_test::SwivOnePep(model));
    d["pci"]["functions"][0]["config"] = {{{"offset", 0x190}, {"width", 2}, {"value", 0x10}}};  // ARI
    rig_ = std::make_unique<swiv_test::SwivRig>(swiv_test::SwivRig::WholeDescription{d});
    ASSERT_EQ(rig_->Open(0, 0), OXA_SUCCESS);
    hw_ = _OxaSwivHw(rig_->handle());
    ASSERT_EQ(swiv_init_hw(hw_), 0);
    hw_->mac_ops.update_lport_state = SwivVlanZeroLport;
    ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw_, 8, 8), 0);
    hw_->dglort_map = 0xFF007000;
    ASSERT_EQ(swiv_pfvf_mbx_init(hw_, &vf_->mbx, swiv_iov_vf_msg_handlers_pf, 0), 0);
    vf_->vf_index = 0;
    ASSERT_EQ(vf_->mbx.ops.connect(hw_, &vf_->mbx), 0);
    for (int i = 0; i < 4 && vf_->mbx.state != SWIV_MBX_STATE_OPEN; ++i) (void)vf_->mbx.ops.process(hw_, &vf_->mbx);
    ASSERT_EQ(vf_->mbx.state, SWIV_MBX_STATE_OPEN);
    vf_->vsi = 1;
    ASSERT_EQ(hw_->iov_ops.set_lport(hw_, vf_.get(), 1, 0x2), 0);
    std::uint32_t enable[2] = {};
    ASSERT_EQ(swiv_tlv_msg_init(enable, SWIV_VF_MSG_LPORT_STATE), 0);
    FromVf(enable);
  }
  // The length comes from the message's first word, so msg must be a finished TLV message. Waits
  // at most 20 passes for the receive count to move, and by exactly one. The count alone doesn't
  // show that the message parsed; the test checks rx_parse_failures for that.
  void FromVf(const std::uint32_t* msg) {
    const std::vector<std::uint32_t> words(msg, msg + swiv_tlv_words(msg[0]));
    const std::uint64_t before = vf_->mbx.rx_messages_done;
    ASSERT_TRUE(sim::SwivPfvfPeerSend(rig_->model(0), 0, words));
    for (int i = 0; i < 20 && vf_->mbx.rx_messages_done == before; ++i) (void)vf_->mbx.ops.process(hw_, &vf_->mbx);
    ASSERT_EQ(vf_->mbx.rx_messages_done, before + 1);
    for (int i = 0; i < 4; ++i) (void)vf_->mbx.ops.process(hw_, &vf_->mbx);
  }
  // word is the VLAN id, with SWIV_VLAN_WORD_CLEAR or'ed in to remove the membership instead of
  // setting it.
  void SendVlan(std::uint32_t word) {
    std::uint32_t msg[4] = {};
    ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_MAC_VLAN), 0);
    ASSERT_EQ(swiv_tlv_attr_put_value(msg, SWIV_MAC_VLAN_ATTR_VLAN, word, 4), 0);
    FromVf(msg);
  }
  // Word 0 of VSI 1's VLAN table (VLANs 0-31).
  std::uint32_t VlanWord0() const { return OxaReadMacRegister32Value(rig_->handle(), 0x14000 + 128 * 1); }

  std::unique_ptr<swiv_test::SwivRig> rig_;
  // Taken from the rig's handle in SetUp; null until then.
  swiv_hw* hw_ = nullptr;
  std::unique_ptr<swiv_vf_info> vf_ = std::make_unique<swiv_vf_info>();
};

// The whole word is compared, so with own VLAN 21 it must read 0x00200000: bit 21 set and bit 0
// clear. The clear request names VLAN 0 too and must resolve to the same VLAN.
TEST_P(SwivIovVlanZero, VlanZeroIsTheVfsOwnVlanOrVlanZero) {
  const std::uint16_t own = GetParam();
  vf_->own_vid = own;
  ASSERT_EQ(VlanWord0(), 0u);
  SendVlan(0);
  EXPECT_EQ(VlanWord0(), 1u << own);
  SendVlan(0 | SWIV_VLAN_WORD_CLEAR);
  EXPECT_EQ(VlanWord0(), 0u);
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 0u);
}

// Values must stay below 32, since only the table's first word is read.
INSTANTIATE_TEST_SUITE_P(OwnVlan, SwivIovVlanZero, ::testing::Values(std::uint16_t{0}, std::uint16_t{21}));

}  // namespace
