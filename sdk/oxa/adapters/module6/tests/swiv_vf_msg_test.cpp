// A switch VF's requests and its handlers of the PF's messages, against the
// model's PF peer on the VF's window 0x20-0x2F; and the family's VF against
// the family's PF through the window a PEP and its VF share.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_pf_iov.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/adapters/module6/swiv_vf.h"
#include "sdk/oxa/adapters/module6/swiv_vf_msg.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sim/devices/swiv_pfvf_window.h"

namespace {

using swiv_regs_test::SwivRegsRig;

// An opened VF whose mailbox is open to the model's PF peer.
class SwivVfmBench {
 public:
  // ASSERT macros return from the enclosing function and so cannot be used in a constructor; a
  // failed step here is recorded and the test body still runs. The order matters: the device is
  // opened before its hw is fetched, connect only starts the handshake, and the four passes carry
  // it through to OPEN.
  SwivVfmBench() : rig_({{"vf", true}, {"pf_peer", nlohmann::json::object()}}) {
    EXPECT_EQ(rig_.Open(), OXA_SUCCESS);
    hw_ = rig_.hw();
    EXPECT_EQ(hw_->mbx.ops.connect(hw_, &hw_->mbx), 0);
    Passes(4);
    EXPECT_EQ(hw_->mbx.state, SWIV_MBX_STATE_OPEN);
  }
  swiv_hw* hw() const { return hw_; }
  void Passes(int n) {
    // Nothing moves on the mailbox by itself, so a test sees a message arrive only after enough of
    // these passes. The result of each pass is dropped; tests look at state and counters instead.
    for (int i = 0; i < n; ++i) (void)hw_->mbx.ops.process(hw_, &hw_->mbx);
  }
  sim::SwivPfvfPeerView Peer() { return sim::SwivPfvfPeerState(rig_.model(), 0).value(); }
  // The message the PF peer received last, after a few passes.
  std::vector<std::uint32_t> LastAtPf() {
    // The passes come before the snapshot, so a request just queued reaches the peer and any
    // answer to it has been handled by the VF on return. If the peer has received nothing yet the
    // result is an empty vector.
    Passes(3);
    const auto peer = Peer();
    return peer.received.empty() ? std::vector<std::uint32_t>{} : peer.received.back();
  }
  void FromPf(const std::vector<std::uint32_t>& msg) {
    // A failed ASSERT leaves only this helper, skipping the passes; the calling test goes on and
    // fails at its own checks.
    ASSERT_TRUE(sim::SwivPfvfPeerSend(rig_.model(), 0, msg));
    Passes(3);
  }

 private:
  SwivRegsRig rig_;
  swiv_hw* hw_ = nullptr;
};

TEST(SwivVfMsgOps, TheVfFillsItsRequestSlotsAndHandlerTable) {
  SwivRegsRig rig({{"vf", true}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const swiv_mac_ops& ops = rig.hw()->mac_ops;
  EXPECT_EQ(ops.set_vlan_membership, &swiv_set_vlan_membership_vf);
  EXPECT_EQ(ops.update_uc_addr, &swiv_update_uc_addr_vf);
  EXPECT_EQ(ops.update_mc_addr, &swiv_update_mc_addr_vf);
  EXPECT_EQ(ops.update_xcast_mode, &swiv_update_xcast_mode_vf);
  EXPECT_EQ(ops.relink_interrupt_moderators, &swiv_relink_interrupt_moderators_vf);
  EXPECT_EQ(ops.update_lport_state, &swiv_update_lport_state_vf);
  // These three slots stay null on a VF, so a caller going through mac_ops must test them before
  // the call.
  EXPECT_EQ(ops.request_lport_map, nullptr);
  EXPECT_EQ(ops.set_dma_mask, nullptr);
  EXPECT_EQ(ops.get_fault, nullptr);
  EXPECT_EQ(rig.hw()->mbx.handlers, swiv_vf_msg_handlers);
}

TEST(SwivVfMsgLport, AnEnableRequestAnsweredReadyGivesTheVfItsMap) {
  SwivVfmBench bench;
  swiv_hw* hw = bench.hw();
  // A value neither outcome produces, so the check after the request proves that the map was
  // really written.
  hw->dglort_map = 0x12345678;
  ASSERT_EQ(swiv_update_lport_state_vf(hw, 0, 1, true), 0);
  // The passes inside LastAtPf also bring back the PF's ready answer, which is what turns the map
  // into 0xFFFF0000 by the next line.
  EXPECT_EQ(bench.LastAtPf(), std::vector<std::uint32_t>({0x00010003u}));
  EXPECT_EQ(hw->dglort_map, 0xFFFF0000u);
  // Disabling asks without waiting: no map until the PF says ready again.
  ASSERT_EQ(swiv_update_lport_state_vf(hw, 0, 1, false), 0);
  // Checked before any pass runs, so it is the call itself that drops the map. The later check,
  // after the passes, shows that the PF's answer to a disable does not restore it.
  EXPECT_EQ(hw->dglort_map, 0x0000FFFFu);
  EXPECT_EQ(bench.LastAtPf(), std::vector<std::uint32_t>({0x00410003u, 0x00000000u}));
  EXPECT_EQ(hw->dglort_map, 0x0000FFFFu);
  // The PF's not-ready answer takes the map away.
  hw->dglort_map = 0xFFFF0000u;
  // The same single word is an enable request when the VF sends it and a not-ready answer when the
  // PF does; only the direction tells them apart.
  bench.FromPf({0x00010003u});
  EXPECT_EQ(hw->dglort_map, 0x0000FFFFu);
}

TEST(SwivVfMsgRequests, RequestsAreCheckedThenSentAsTheirMessage) {
  SwivVfmBench bench;
  swiv_hw* hw = bench.hw();
  const std::uint8_t perm[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
  const std::uint8_t other[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x51};
  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  const std::uint8_t zero[6] = {};
  using Words = std::vector<std::uint32_t>;
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the addresses
    // reach the calls through static pointers.
    std::int32_t (*call)(swiv_hw*);
    std::int32_t status;
    Words sent;  // what the PF receives (empty: nothing)
  };
  static const std::uint8_t* s_perm = perm;
  static const std::uint8_t* s_other = other;
  static const std::uint8_t* s_group = group;
  static const std::uint8_t* s_zero = zero;
  // Worked values: 16 | 5 << 16 is 0x00050010 and goes out unchanged to set; clearing adds bit 15,
  // giving 0x00058010. An address is packed low byte first: 02:10:20:30 becomes 0x30201002, then
  // 40:50 fills the low half of the last word and the VLAN the high half. Removal sets the top
  // bit, so VLAN 4095 gives 0x8FFF5040. The 0x7001 and 9 passed to the unicast removal appear
  // nowhere in its message.
  const Case cases[] = {
      {"VLAN bit 12", [](swiv_hw* h) { return swiv_set_vlan_membership_vf(h, 0x1000, 0, true); }, SWIV_BAD_PARAMETER, {}},
      {"VLAN bit 28", [](swiv_hw* h) { return swiv_set_vlan_membership_vf(h, 0x10000001, 0, true); },
       SWIV_BAD_PARAMETER, {}},
      {"VLAN of VSI 1", [](swiv_hw* h) { return swiv_set_vlan_membership_vf(h, 16, 1, true); }, SWIV_BAD_PARAMETER, {}},
      {"VLAN run set", [](swiv_hw* h) { return swiv_set_vlan_membership_vf(h, 16 | 5u << 16, 0, true); }, 0,
       Words{0x00810002u, 0x00400000u, 0x00050010u}},
      {"VLAN run cleared", [](swiv_hw* h) { return swiv_set_vlan_membership_vf(h, 16 | 5u << 16, 0, false); }, 0,
       Words{0x00810002u, 0x00400000u, 0x00058010u}},
      {"unicast other than perm",
       [](swiv_hw* h) { return swiv_update_uc_addr_vf(h, 0, s_other, 0, true, 0); }, SWIV_BAD_PARAMETER, {}},
      {"unicast multicast", [](swiv_hw* h) { return swiv_update_uc_addr_vf(h, 0, s_group, 0, true, 0); },
       SWIV_BAD_PARAMETER, {}},
      {"unicast zero", [](swiv_hw* h) { return swiv_update_uc_addr_vf(h, 0, s_zero, 0, true, 0); },
       SWIV_BAD_PARAMETER, {}},
      {"unicast VLAN 4096", [](swiv_hw* h) { return swiv_update_uc_addr_vf(h, 0, s_perm, 4096, true, 0); },
       SWIV_BAD_PARAMETER, {}},
      {"unicast removed", [](swiv_hw* h) { return swiv_update_uc_addr_vf(h, 0x7001, s_perm, 4095, false, 9); }, 0,
       Words{0x00C10002u, 0x00600002u, 0x30201002u, 0x8FFF5040u}},
      {"multicast unicast", [](swiv_hw* h) { return swiv_update_mc_addr_vf(h, 0, s_perm, 0, true); },
       SWIV_BAD_PARAMETER, {}},
      {"multicast VLAN 4096", [](swiv_hw* h) { return swiv_update_mc_addr_vf(h, 0, s_group, 4096, true); },
       SWIV_BAD_PARAMETER, {}},
      {"multicast added", [](swiv_hw* h) { return swiv_update_mc_addr_vf(h, 0, s_group, 7, true); }, 0,
       Words{0x00C10002u, 0x00600004u, 0x015E0001u, 0x00070302u}},
      {"xcast mode 4", [](swiv_hw* h) { return swiv_update_xcast_mode_vf(h, 0, 4); }, SWIV_BAD_PARAMETER, {}},
      {"xcast mode 2", [](swiv_hw* h) { return swiv_update_xcast_mode_vf(h, 0, 2); }, 0,
       Words{0x00810003u, 0x00100001u, 0x00000002u}},
      {"vectors changed",
       [](swiv_hw* h) {
         // The relink call returns nothing, so the wrapper supplies the 0 that the table compares.
         swiv_relink_interrupt_moderators_vf(h);
         return 0;
       },
       0, Words{0x00010001u}},
  };
  // The unicast rows depend on this: once a permanent address is set, an address differing only in
  // its last byte is refused.
  std::memcpy(hw->perm_addr, perm, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After a refused request the peer's last message is still the one from an earlier row, so
    // only the count can show that nothing was sent.
    const std::size_t before = bench.Peer().received.size();
    EXPECT_EQ(c.call(hw), c.status);
    // Run for refused rows too: a message queued by mistake would need these passes to reach the
    // peer and show up in the count.
    const Words last = bench.LastAtPf();
    if (c.sent.empty()) {
      EXPECT_EQ(bench.Peer().received.size(), before);
    } else {
      EXPECT_EQ(bench.Peer().received.size(), before + 1);
      EXPECT_EQ(last, c.sent);
    }
  }
  // With no permanent address any unicast address may be asked for.
  std::memset(hw->perm_addr, 0, 6);
  EXPECT_EQ(swiv_update_uc_addr_vf(hw, 0, other, 0, true, 0), 0);
  EXPECT_EQ(bench.LastAtPf(), Words({0x00C10002u, 0x00600002u, 0x30201002u, 0x00005140u}));
}

TEST(SwivVfMsgRequests, ARequestOnAClosedMailboxGivesClosed) {
  // The peer is present but connect is never called, so the mailbox stays closed. The arguments
  // below are valid, which leaves the closed mailbox as the reason for the failure.
  SwivRegsRig rig({{"vf", true}, {"pf_peer", nlohmann::json::object()}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(swiv_update_xcast_mode_vf(rig.hw(), 0, 1), SWIV_MBX_CLOSED);
  EXPECT_EQ(swiv_set_vlan_membership_vf(rig.hw(), 5, 0, true), SWIV_MBX_CLOSED);
}

// A PF that never reads its half: the VF's requests fill its FIFO, and the
// full FIFO's failure reaches the caller of each request.
TEST(SwivVfMsgRequests, AFullMailboxGivesFullToTheRequestAndTheNextOne) {
  SwivRegsRig rig({{"vf", true}, {"pf_peer", {{"silent", true}}}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  ASSERT_EQ(hw->mbx.ops.connect(hw, &hw->mbx), 0);
  hw->mbx.timeout = 0;
  // With no permanent address the unicast check lets this address through, so the loop below can
  // end early only on a mailbox error.
  std::memset(hw->perm_addr, 0, 6);
  const std::uint8_t mac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
  std::int32_t status = 0;
  int sent = 0;
  // The loop runs no passes and stops at the first refusal, hence exactly one enqueue failure
  // afterwards. The limit of 200 ends the test if the FIFO never fills; status would then be 0 and
  // the FULL check fails.
  for (; sent < 200 && (status = swiv_update_uc_addr_vf(hw, 0, mac, 0, true, 0)) == 0; ++sent) {
  }
  EXPECT_EQ(status, SWIV_MBX_FULL);
  EXPECT_GT(sent, 0);
  EXPECT_EQ(hw->mbx.enqueue_failures, 1u);
  // An enable request is a single word, against four for an address request, yet it is refused as
  // well and counted as a second failure.
  EXPECT_EQ(swiv_update_lport_state_vf(hw, 0, 1, true), SWIV_MBX_FULL);
  EXPECT_EQ(hw->mbx.enqueue_failures, 2u);
}

TEST(SwivVfMsgDefaultAddress, ThePfsAddressAndVlanBecomeTheVfs) {
  SwivVfmBench bench;
  swiv_hw* hw = bench.hw();
  // 02:0A:0B:0C:0D:0E with VLAN 100 marked as the port's.
  bench.FromPf({0x00C10002u, 0x00600003u, 0x0C0B0A02u, 0x80640E0Du});
  const std::uint8_t mac[6] = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  EXPECT_EQ(std::memcmp(hw->perm_addr, mac, 6), 0);
  // The high half of the last word is 0x8064: bit 15 becomes vlan_override and the rest, 0x64, is
  // VLAN 100.
  EXPECT_EQ(hw->default_vid, 100);
  EXPECT_EQ(hw->vlan_override, 1);
  // Same address, but the high half is now 0x0005. With bit 15 clear the handler must reset
  // vlan_override, not just leave it as the previous message set it.
  bench.FromPf({0x00C10002u, 0x00600003u, 0x0C0B0A02u, 0x00050E0Du});
  EXPECT_EQ(hw->default_vid, 5);
  EXPECT_EQ(hw->vlan_override, 0);
  // Without the address attribute nothing changes and the message fails.
  const std::uint64_t failures = hw->mbx.rx_parse_failures;
  bench.FromPf({0x00010002u});
  EXPECT_EQ(hw->mbx.rx_parse_failures, failures + 1);
  EXPECT_EQ(hw->default_vid, 5);
}

// The family's PF and the family's VF on one bus, each with its own handler
// table, talking through the window they share. The PF's switch-manager
// requests succeed without a switch manager here.
std::int32_t SwivVfmLportOk(swiv_hw*, std::uint16_t, std::uint16_t, bool) { return 0; }

TEST(SwivVfMsgEndToEnd, TheFamilysVfAndPfSelfTestAndEnableTheLport) {
  swiv_test::SwivRig rig({swiv_test::SwivFunction{0, 0, nlohmann::json::object()},
                          swiv_test::SwivFunction{0, 1, {{"vf", true}}}});
  ASSERT_EQ(rig.Open(0, 0), OXA_SUCCESS);
  ASSERT_EQ(rig.Open(1, 0), OXA_SUCCESS);
  swiv_hw* pf = _OxaSwivHw(rig.handle(0));
  swiv_hw* vf = _OxaSwivHw(rig.handle(1));
  ASSERT_EQ(vf->mac_type, SWIV_MAC_VF);
  pf->total_vfs = 64;
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(pf, 1, 1), 0);
  pf->dglort_map = 0xFF007000;
  // Replaced before any message is processed, because the PF must get a success here to answer the
  // VF's enable request with ready.
  pf->mac_ops.update_lport_state = SwivVfmLportOk;
  // make_unique zeroes the record. The PF's mailbox lives inside it, so the record has to outlast
  // every pass below.
  auto record = std::make_unique<swiv_vf_info>();
  ASSERT_EQ(swiv_pfvf_mbx_init(pf, &record->mbx, swiv_iov_vf_msg_handlers_pf, 0), 0);
  ASSERT_EQ(swiv_iov_set_lport_pf(pf, record.get(), 0, 0x1), 0);
  swiv_mailbox* pm = &record->mbx;
  swiv_mailbox* vm = &vf->mbx;
  // Both ends are stepped by hand, PF first. A VF request therefore needs several rounds: the PF
  // has to read it and answer before the VF can handle the answer.
  auto passes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      (void)pm->ops.process(pf, pm);
      (void)vm->ops.process(vf, vm);
    }
  };
  ASSERT_EQ(pm->ops.connect(pf, pm), 0);
  ASSERT_EQ(vm->ops.connect(vf, vm), 0);
  passes(4);
  ASSERT_EQ(pm->state, SWIV_MBX_STATE_OPEN);
  ASSERT_EQ(vm->state, SWIV_MBX_STATE_OPEN);
  // Self-tests both ways.
  std::uint32_t msg[SWIV_TEST_MSG_WORDS] = {};
  ASSERT_EQ(swiv_tlv_msg_test_create(msg, SWIV_TEST_FLAGS_ALL), 0);
  // Preset to 1 on both sides, so a 0 afterwards means the self-test message arrived and its
  // handler passed it, not that nothing happened.
  pm->test_result = 1;
  vm->test_result = 1;
  ASSERT_EQ(pm->ops.enqueue_message(pf, pm, msg), 0);
  ASSERT_EQ(vm->ops.enqueue_message(vf, vm, msg), 0);
  passes(30);
  EXPECT_EQ(pm->test_result, 0);
  EXPECT_EQ(vm->test_result, 0);
  // The VF asks for its lport; the PF answers ready.
  ASSERT_EQ(swiv_update_lport_state_vf(vf, 0, 1, true), 0);
  // No pass has run yet, so the PF has not seen the request and the VF holds no map; the four
  // passes below bring the ready answer.
  EXPECT_EQ(vf->dglort_map, 0x0000FFFFu);
  passes(4);
  EXPECT_EQ(vf->dglort_map, 0xFFFF0000u);
  EXPECT_EQ(record->flags, 0x89);
  // A default address from the PF reaches the VF.
  const std::uint8_t mac[6] = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77};
  // The push takes address and VLAN from the record, so both are filled in first.
  std::memcpy(record->mac, mac, 6);
  record->own_vid = 12;
  ASSERT_EQ(swiv_iov_push_default_mac_vlan_pf(pf, record.get()), 0);
  passes(4);
  EXPECT_EQ(std::memcmp(vf->perm_addr, mac, 6), 0);
  EXPECT_EQ(vf->default_vid, 12);
  EXPECT_EQ(pm->rx_parse_failures + vm->rx_parse_failures, 0u);
  // Closes the VF while the PF and the record with its mailbox still exist.
  rig.Close(1);
}

}  // namespace
