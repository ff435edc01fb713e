// A switch PF's VF management on a simulated PEP with ARI: pools, queues,
// queue-map slots and vectors spread over the VFs, rate limiters, moderator
// chains, default addresses, clearing a VF, lports, and the PF's answers to
// the messages the model's VF peer sends over window 0.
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
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sim/devices/swiv_pfvf_window.h"
#include "sim/devices/swiv_sm_peer.h"

namespace {

// What the PF asked of the switch manager through its slots (the switch
// manager's requests are the PF operations' own business; here they are
// recorded and succeed).
struct SwivIovtSmCall {
  // One of "lport", "xcast", "uc" or "mc", as the four recorders below set it; it decides how
  // value and flag are to be read.
  std::string what;
  std::uint16_t glort;
  std::uint32_t value;  // count/enable, mode, or VLAN
  bool flag;
  // Zero for "lport" and "xcast", whose requests carry no address.
  std::uint8_t mac[6];
};
// A global because the recorders are put in plain function-pointer slots and get no test context.
// SwivIovtBench's constructor empties it, and tests empty it again before a step whose requests
// they count.
std::vector<SwivIovtSmCall> g_swiv_iovt_calls;

// The port count goes into value and the create or delete choice into flag. Returning 0 makes the
// PF carry on as if the switch manager had accepted the request.
std::int32_t SwivIovtLportState(swiv_hw*, std::uint16_t glort, std::uint16_t count, bool enable) {
  g_swiv_iovt_calls.push_back({"lport", glort, count, enable, {}});
  return 0;
}
std::int32_t SwivIovtXcast(swiv_hw*, std::uint16_t glort, std::uint8_t mode) {
  g_swiv_iovt_calls.push_back({"xcast", glort, mode, false, {}});
  return 0;
}
// The address is copied because the record outlives the call. The last argument is not recorded.
std::int32_t SwivIovtUc(swiv_hw*, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid, bool add,
                        std::uint8_t) {
  SwivIovtSmCall c{"uc", glort, vid, add, {}};
  std::memcpy(c.mac, mac, 6);
  g_swiv_iovt_calls.push_back(c);
  return 0;
}
std::int32_t SwivIovtMc(swiv_hw*, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid, bool add) {
  SwivIovtSmCall c{"mc", glort, vid, add, {}};
  std::memcpy(c.mac, mac, 6);
  g_swiv_iovt_calls.push_back(c);
  return 0;
}

// Planted before a call to tell registers it left alone from registers it wrote, including those
// it wrote with zero.
constexpr std::uint32_t kSwivIovtCanary = 0xC0DEC0DEu;
// Each queue has a block of 0x40 registers, so queue 128's is at 0x8007 + 0x2000 = 0xA007.
constexpr std::uint32_t SwivIovtTxqctl(std::uint32_t q) { return 0x8007 + 0x40 * q; }
constexpr std::uint32_t SwivIovtRxqctl(std::uint32_t q) { return 0x4006 + 0x40 * q; }
// Two registers per vector: the link of vector 288 is at 0x12800 + 0x240 = 0x12A40.
constexpr std::uint32_t SwivIovtLink(std::uint32_t i) { return 0x12800 + 2 * i; }

// One PEP (ARI on unless asked otherwise), initialised, with the VF peer
// knobs given for window 0.
class SwivIovtBench {
 public:
  // The JSON has to be complete before the rig is built, since the device is made from it. With
  // the ARI config word the PF reports 64 VFs in total, without it 7.
  explicit SwivIovtBench(bool ari = true, nlohmann::json model = nlohmann::json::object()) {
    // A peer for VF 0 is added unless the caller lists peers, so a model given just for
    // "queues_stuck" or "switch_manager" still has one on window 0.
    if (!model.contains("pfvf_peers")) model["pfvf_peers"] = nlohmann::json::array({{{"vf", 0}}});
    nlohmann::json d = swiv_test::SwivDescription(swiv_test::SwivOnePep(model));
    if (ari) d["pci"]["functions"][0]["config"] = {{{"offset", 0x190}, {"width", 2}, {"value", 0x10}}};
    rig_ = std::make_unique<swiv_test::SwivRig>(swiv_test::SwivRig::WholeDescription{d});
    // EXPECT, because gtest's ASSERT macros do not compile in a constructor; after a failure here
    // construction goes on and the later checks fail as well.
    EXPECT_EQ(rig_->Open(0, 0), OXA_SUCCESS);
    hw_ = _OxaSwivHw(rig_->handle());
    EXPECT_EQ(swiv_init_hw(hw_), 0);
    // The list is shared by the whole test program, so requests left by an earlier test are
    // dropped here.
    g_swiv_iovt_calls.clear();
  }
  swiv_hw* hw() const { return hw_; }
  std::uint32_t Read(std::uint32_t reg) const { return OxaReadMacRegister32Value(rig_->handle(), reg); }
  void Write(std::uint32_t reg, std::uint32_t value) const { (void)OxaWriteMacRegister32(rig_->handle(), reg, value); }
  sim::SwivModel& model() const { return rig_->model(0); }
  // Returns the peer's state as it is at this call; after more mailbox passes it has to be fetched
  // again.
  sim::SwivPfvfPeerView Peer() const { return sim::SwivPfvfPeerState(model(), 0).value(); }
  // The switch-manager requests recorded instead of sent.
  void RecordSwitchManager() {
    // Replaces the slots the PF set up during construction. A test that wants requests to reach
    // the model's switch manager leaves this call out.
    hw_->mac_ops.update_lport_state = SwivIovtLportState;
    hw_->mac_ops.update_xcast_mode = SwivIovtXcast;
    hw_->mac_ops.update_uc_addr = SwivIovtUc;
    hw_->mac_ops.update_mc_addr = SwivIovtMc;
  }
  // VF 0's record with its mailbox open to the peer.
  void OpenVf0(swiv_vf_info* vf) {
    // Must follow the spreading of resources, which zeroes the VF's window. A failed ASSERT leaves
    // just this function, not the test that called it.
    ASSERT_EQ(swiv_pfvf_mbx_init(hw_, &vf->mbx, swiv_iov_vf_msg_handlers_pf, 0), 0);
    vf->vf_index = 0;
    ASSERT_EQ(vf->mbx.ops.connect(hw_, &vf->mbx), 0);
    // The handshake needs the two sides to take turns, so the mailbox is processed until it opens.
    // Four passes are the limit, so a peer that does not answer fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 4 && vf->mbx.state != SWIV_MBX_STATE_OPEN; ++i) (void)vf->mbx.ops.process(hw_, &vf->mbx);
    ASSERT_EQ(vf->mbx.state, SWIV_MBX_STATE_OPEN);
  }
  // The peer sends a message; passes until it was delivered and any answer
  // has reached the peer.
  void FromVf(swiv_vf_info* vf, const std::uint32_t* msg) {
    // The length comes from the message's header word, so callers may pass buffers with spare
    // words at the end.
    const std::vector<std::uint32_t> words(msg, msg + swiv_tlv_words(msg[0]));
    // The counter runs on over the mailbox's life, so it is compared with its value before the
    // send. A message the PF refuses counts as done too; tests recognise a refusal by
    // rx_parse_failures.
    const std::uint64_t before = vf->mbx.rx_messages_done;
    ASSERT_TRUE(sim::SwivPfvfPeerSend(model(), 0, words));
    for (int i = 0; i < 20 && vf->mbx.rx_messages_done == before; ++i) (void)vf->mbx.ops.process(hw_, &vf->mbx);
    ASSERT_EQ(vf->mbx.rx_messages_done, before + 1);
    // Run whether or not there is an answer, since the loop above stops as soon as the request is
    // in and the reply may still be on its way.
    for (int i = 0; i < 4; ++i) (void)vf->mbx.ops.process(hw_, &vf->mbx);
  }

 private:
  std::unique_ptr<swiv_test::SwivRig> rig_;
  swiv_hw* hw_ = nullptr;
};

// Spreading: where VF n's queues land and which map slots point at them.
struct SwivIovtSpreadCase {
  // Pools may outnumber VFs, and it is the pool count that sets each VF's share: 4 VFs in 16 pools
  // get 8 queues each, while 8 VFs in 8 pools get 16.
  std::uint16_t vfs, pools;
  std::uint16_t vf;
  // Expected values. VF queues end at 255, so first_queue is 256 - vfs * queues + vf * queues;
  // vectors start at 256, so first_vector is 256 + vf * vectors. For VF 1 of 4 with 8 queues and
  // 32 vectors that gives 232 and 288.
  std::uint32_t first_queue, queues, stride, first_vector, vectors;
};

class SwivIovSpread : public ::testing::TestWithParam<SwivIovtSpreadCase> {};

// Canaries go in first, then the resources are spread, then registers are read back for one VF per
// row, along with the places just outside the VFs' share.
TEST_P(SwivIovSpread, VfQueuesMapSlotsAndVectorsFollowThePools) {
  const SwivIovtSpreadCase& c = GetParam();
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(hw->total_vfs, 64);
  const std::uint32_t n = c.vf;
  // With 8 VFs at stride 256, or 64 at stride 32, this is 2048, the whole table, and the checks on
  // left-over slots drop out. For 4 VFs it is 1024 and for 20 it is 640.
  const std::uint32_t after = c.vfs * c.stride;  // first slot past the VFs' slots
  // Each VF's mailbox window is 16 words; the first and last are marked to show that the whole
  // window is zeroed.
  bench.Write(0x18000 + 16 * n, kSwivIovtCanary);
  bench.Write(0x18000 + 16 * n + 15, kSwivIovtCanary);
  if (c.vfs < 64) bench.Write(0x18000 + 16 * c.vfs, kSwivIovtCanary);  // the first window of no VF
  if (after < 2048) bench.Write(0x2800 + 2047, kSwivIovtCanary);
  bench.Write(SwivIovtTxqctl(128), kSwivIovtCanary);
  // Shows up as 7 << 16 in the transmit queue control values below, for the VFs' queues and for
  // the one that stays with the PF.
  hw->default_vid = 7;
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, c.vfs, c.pools), 0);
  EXPECT_EQ(hw->num_vfs, c.vfs);
  EXPECT_EQ(hw->num_pools, c.pools);
  EXPECT_EQ(swiv_vf_first_queue(hw, c.vf), c.first_queue);
  EXPECT_EQ(swiv_vf_first_vector(hw, c.vf), c.first_vector);
  // A VF owns more map slots than queues. The first ones go to its queues in order and the rest
  // repeat the first queue, so no slot leads to another VF's queue. In the first row slots 0-15
  // hold 128-143 and slots 16-255 hold 128.
  for (std::uint32_t k = 0; k < c.stride; ++k) {
    const std::uint32_t want = k < c.queues ? c.first_queue + k : c.first_queue;
    ASSERT_EQ(bench.Read(0x2800 + n * c.stride + k), want) << k;
    ASSERT_EQ(bench.Read(0x3000 + n * c.stride + k), want) << k;
  }
  for (std::uint32_t q = c.first_queue; q < c.first_queue + c.queues; ++q) {
    // The VF number appears twice, at bit 0 and at bit 10. For VF 7 the value is 7 | 0x1C00 | 0x40
    // | 0x70000 = 0x71C47.
    EXPECT_EQ(bench.Read(SwivIovtTxqctl(q)), n | n << 10 | 0x40 | 7u << 16) << q;
    EXPECT_EQ(bench.Read(SwivIovtRxqctl(q)), n << 2 | 0x100) << q;
    EXPECT_EQ(bench.Read(0x4007 + 0x40 * q), 0x201u) << q;
  }
  // Slots past the VFs' share are zeroed, not left as they were.
  if (after < 2048) EXPECT_EQ(bench.Read(0x2800 + 2047), 0u);
  // Queues 128 up to the first VF's go back to the PF.
  const std::uint32_t first_vf = 256 - c.vfs * c.queues;
  // With 4 VFs of 8 queues the VFs start at 224, so queue 128 is the PF's. When they start at 128
  // the queue is VF 0's, whichever VF the row looks at, and the whole OR expression after the
  // colon is its value, 0x70040.
  EXPECT_EQ(bench.Read(SwivIovtTxqctl(128)), first_vf > 128 ? 0x1007003Fu : 0u | 0x40 | 7u << 16);
  EXPECT_EQ(bench.Read(0x18000 + 16 * n), 0u);
  EXPECT_EQ(bench.Read(0x18000 + 16 * n + 15), 0u);
  // Windows past the last VF must not be touched.
  if (c.vfs < 64) EXPECT_EQ(bench.Read(0x18000 + 16 * c.vfs), kSwivIovtCanary);
  EXPECT_EQ(bench.Read(0x2000 + n), 0x1FFFFFu);
  // Vector chains: each VF's vectors link down to its first one, which the
  // next VF's first links back to; link 0 is the last VF's first vector.
  EXPECT_EQ(bench.Read(SwivIovtLink(0)), 256 + (c.vfs - 1u) * c.vectors);
  // Within a VF each vector links to the one below it, so the second links to the first.
  EXPECT_EQ(bench.Read(SwivIovtLink(c.first_vector + 1)), c.first_vector);
  // The link after a VF's last vector is written for the last VF too: VF 7 of 8 expects 480 at
  // link 512. VF 63 of 64 is left out because its next link would be 768, past the last one at
  // 767.
  if (c.first_vector + c.vectors <= 767) EXPECT_EQ(bench.Read(SwivIovtLink(c.first_vector + c.vectors)), c.first_vector);
}

// The rows pair first and last VFs with even and uneven counts. In the last one, 20 VFs in 24
// pools get 4 queues, 16 vectors and 32 slots each, so VF 19 starts at queue 176 + 76 = 252 and
// vector 256 + 304 = 560.
INSTANTIATE_TEST_SUITE_P(Pools, SwivIovSpread,
                         ::testing::Values(SwivIovtSpreadCase{8, 8, 0, 128, 16, 256, 256, 32},
                                           SwivIovtSpreadCase{8, 8, 7, 240, 16, 256, 480, 32},
                                           SwivIovtSpreadCase{64, 64, 0, 128, 2, 32, 256, 8},
                                           SwivIovtSpreadCase{64, 64, 63, 254, 2, 32, 760, 8},
                                           SwivIovtSpreadCase{4, 16, 1, 232, 8, 256, 288, 32},
                                           SwivIovtSpreadCase{20, 24, 19, 252, 4, 32, 560, 16}));

TEST(SwivIovSpreadRefused, BadCountsGiveMinusTwoWithNothingWritten) {
  struct Case {
    const char* name;
    bool ari;
    // The first two rows break the pool limits with ARI on; in the third the pool count is fine
    // and just the VF count is too high.
    std::uint16_t vfs, pools;
  } cases[] = {{"65 pools", true, 8, 65}, {"fewer pools than VFs", true, 9, 8},
               {"8 VFs without ARI", false, 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case, so neither canaries nor counts carry over from the one before.
    SwivIovtBench bench(c.ari);
    // Without ARI there are 7 VFs, which makes 8 one too many.
    EXPECT_EQ(bench.hw()->total_vfs, c.ari ? 64 : 7);
    // One register from each area that a successful spread writes: both ends of the two map
    // tables, the rate credits, a word of window 0 and a vector link.
    for (std::uint32_t reg : {0x2800u, 0x3000u + 2047, 0x2000u, 0x18005u, 0x12A02u}) bench.Write(reg, kSwivIovtCanary);
    EXPECT_EQ(swiv_iov_spread_vf_resources_pf(bench.hw(), c.vfs, c.pools), SWIV_BAD_PARAMETER);
    for (std::uint32_t reg : {0x2800u, 0x3000u + 2047, 0x2000u, 0x18005u, 0x12A02u})
      EXPECT_EQ(bench.Read(reg), kSwivIovtCanary) << std::hex << reg;
    // The counts must also stay as they were, since the other VF operations check a VF's number
    // against them.
    EXPECT_EQ(bench.hw()->num_vfs, 0);
  }
}

// The value is rate * 128 / 125 rounded down: 3999 gives 4094. From 4000 up both value and
// interval are halved at speed 8000, so 4000 gives 2048 rather than 4096. With an emulated switch
// manager a rate below 4000 is multiplied by 5 after rounding, 4094 * 5 = 20470. Rate 0 means
// unlimited and gives 0xFFFF.
TEST(SwivIovRate, RateValueAndIntervalByLinkSpeed) {
  struct Case {
    // Signed, so that a negative rate can be passed and seen to be refused.
    int rate;
    std::uint32_t speed;
    bool emulate;
    std::int32_t status;
    // For refused rates this is the canary, which means the register was not written.
    std::uint32_t reg;
  } cases[] = {
      {3999, 8000, false, 0, 0x100000u | 4094}, {4000, 8000, false, 0, 0x80000u | 2048},
      {100000, 8000, false, 0, 0x80000u | 51200}, {1, 8000, false, 0, 0x100000u | 1},
      {0, 8000, false, 0, 0x80000u | 0xFFFF},   {3999, 2500, false, 0, 0x40000u | 4094},
      {4000, 5000, false, 0, 0x40000u | 2048},  {3999, 8000, true, 0, 0x100000u | 20470},
      {4000, 8000, true, 0, 0x80000u | 2048},   {100001, 8000, false, SWIV_BAD_PARAMETER, kSwivIovtCanary},
      {-1, 8000, false, SWIV_BAD_PARAMETER, kSwivIovtCanary},
  };
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  // Four VFs make VF 3 the last valid one and VF 4 the first to be refused.
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 4, 4), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " at " + std::to_string(c.speed));
    hw->bus.speed = c.speed;
    hw->emulate_switch_manager = c.emulate;
    // VF 3's entries in three tables. They are marked anew for each case, as the previous case's
    // values could otherwise pass for this one's.
    for (std::uint32_t reg : {0x2083u, 0x2043u, 0x2003u}) bench.Write(reg, kSwivIovtCanary);
    EXPECT_EQ(hw->iov_ops.set_vf_rate(hw, 3, c.rate), c.status);
    EXPECT_EQ(bench.Read(0x2083), c.reg);
    // A successful call also sets both credit registers; a refused one must leave all three
    // registers alone.
    const std::uint32_t credit = c.status == 0 ? 0x10000u : kSwivIovtCanary;
    EXPECT_EQ(bench.Read(0x2043), credit);
    EXPECT_EQ(bench.Read(0x2003), credit);
  }
  EXPECT_EQ(hw->iov_ops.set_vf_rate(hw, 4, 100), SWIV_BAD_PARAMETER);
}

TEST(SwivIovModerators, TheHighestUnmaskedVectorHeadsTheChain) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 2, 2), 0);  // 32 vectors each: VF 0 at 256, VF 1 at 288
  // VF 0's top two vectors masked: 285 heads it, written where VF 1's first links.
  bench.Write(0x11003 + 4 * 287, 1);
  // Each vector has four registers, and 1 in the last of them masks it.
  bench.Write(0x11003 + 4 * 286, 1);
  EXPECT_EQ(hw->iov_ops.link_vf_moderators(hw, 0), 0);
  EXPECT_EQ(bench.Read(SwivIovtLink(288)), 285u);
  // The last VF closes the ring at link 0; every vector masked leaves the first.
  for (std::uint32_t i = 288; i < 320; ++i) bench.Write(0x11003 + 4 * i, 1);
  // VF 1 is the last VF, so its head goes to link 0. With all of its vectors masked the search
  // ends at its first one, 288, so the ring is never left open.
  EXPECT_EQ(hw->iov_ops.link_vf_moderators(hw, 1), 0);
  EXPECT_EQ(bench.Read(SwivIovtLink(0)), 288u);
  // The highest vector alone is unmasked again, and it becomes the head although the ones below it
  // are still masked.
  bench.Write(0x11003 + 4 * 319, 0);
  EXPECT_EQ(hw->iov_ops.link_vf_moderators(hw, 1), 0);
  EXPECT_EQ(bench.Read(SwivIovtLink(0)), 319u);
  EXPECT_EQ(hw->iov_ops.link_vf_moderators(hw, 2), SWIV_BAD_PARAMETER);
}

TEST(SwivIovDefaultAddress, AnOpenMailboxCarriesTheAddressToTheVf) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 8, 8), 0);
  auto vf = std::make_unique<swiv_vf_info>();
  // The open mailbox selects the path: the address goes out as a message and the queue registers
  // are not used for it.
  bench.OpenVf0(vf.get());
  const std::uint8_t mac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
  std::memcpy(vf->mac, mac, 6);
  vf->own_vid = 5;
  vf->port_vid = 100;
  ASSERT_EQ(hw->iov_ops.push_default_mac_vlan(hw, vf.get()), 0);
  // The push just queues the message; these passes carry it to the peer.
  for (int i = 0; i < 4; ++i) (void)vf->mbx.ops.process(hw, &vf->mbx);
  const sim::SwivPfvfPeerView peer = bench.Peer();
  ASSERT_TRUE(peer.have_default);
  EXPECT_EQ(std::memcmp(peer.default_mac.data(), mac, 6), 0);
  // 0x8000 | 100: the top bit marks a VLAN the VF may not replace.
  EXPECT_EQ(peer.default_vlan, 0x8064);  // the port VLAN, marked as overriding
  // The port VLAN is also put into the VF's transmit queues; 128 and 143 are the first and last of
  // its 16.
  for (std::uint32_t q : {128u, 143u}) EXPECT_EQ(bench.Read(SwivIovtTxqctl(q)), 100u << 16 | 0x40) << q;
  // Without a port VLAN the VF's own goes out unmarked.
  vf->port_vid = 0;
  ASSERT_EQ(hw->iov_ops.push_default_mac_vlan(hw, vf.get()), 0);
  for (int i = 0; i < 4; ++i) (void)vf->mbx.ops.process(hw, &vf->mbx);
  EXPECT_EQ(bench.Peer().default_vlan, 5);
  EXPECT_EQ(bench.Read(0x8000 + 0x40 * 128), 0u);  // the register path was not taken
}

TEST(SwivIovDefaultAddress, AClosedMailboxLeavesTheAddressInTheFirstQueue) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 8, 8), 0);
  // Reappears shifted left by 9 in the first queue's third register: 2 << 9 = 0x400.
  hw->itr_scale = 2;
  auto vf = std::make_unique<swiv_vf_info>();
  // Initialised but not connected, so the mailbox stays closed and the address has to go through
  // the queue's registers.
  ASSERT_EQ(swiv_pfvf_mbx_init(hw, &vf->mbx, swiv_iov_vf_msg_handlers_pf, 1), 0);
  vf->vf_index = 1;  // queues 144-159, map slots 256-511
  const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(vf->mac, mac, 6);
  EXPECT_EQ(hw->iov_ops.push_default_mac_vlan(hw, vf.get()), 0);
  // The last three address bytes fill the top of the low register, with a zero byte below them;
  // the first three go into the high register under 0xFF.
  EXPECT_EQ(bench.Read(0x8000 + 0x40 * 144), 0x33445500u);
  EXPECT_EQ(bench.Read(0x8001 + 0x40 * 144), 0xFF021122u);
  EXPECT_EQ(bench.Read(0x8002 + 0x40 * 144), 0x400u);
  // The VF's first map slot has to point at its own first queue again when the call returns.
  EXPECT_EQ(bench.Read(0x2800 + 256), 144u);
  // A multicast address is not given.
  const std::uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  std::memcpy(vf->mac, multicast, 6);
  // Still a success: the registers are zeroed, so the address pushed before does not stay behind.
  EXPECT_EQ(hw->iov_ops.push_default_mac_vlan(hw, vf.get()), 0);
  EXPECT_EQ(bench.Read(0x8000 + 0x40 * 144), 0u);
  EXPECT_EQ(bench.Read(0x8001 + 0x40 * 144), 0u);
  // With 8 VFs the indexes end at 7.
  vf->vf_index = 8;
  EXPECT_EQ(hw->iov_ops.push_default_mac_vlan(hw, vf.get()), SWIV_BAD_PARAMETER);
  EXPECT_EQ(hw->iov_ops.push_default_mac_vlan(hw, nullptr), SWIV_BAD_PARAMETER);
}

TEST(SwivIovDefaultAddress, AQueueThatWillNotStopGivesDmaBusyAndRestoresTheSlot) {
  SwivIovtBench bench(true, {{"queues_stuck", true}});
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 8, 8), 0);
  auto vf = std::make_unique<swiv_vf_info>();
  ASSERT_EQ(swiv_pfvf_mbx_init(hw, &vf->mbx, swiv_iov_vf_msg_handlers_pf, 0), 0);
  vf->mac[0] = 0x02;
  vf->mac[5] = 0x09;
  bench.Write(0x8006 + 0x40 * 128, 0x4000);  // VF 0's first queue runs
  // The queue has to stop before its registers are used, and in this model it does not. The
  // address is therefore not written, but the map slot must still be put back.
  EXPECT_EQ(hw->iov_ops.push_default_mac_vlan(hw, vf.get()), SWIV_DMA_BUSY);
  EXPECT_EQ(bench.Read(0x2800), 128u);
  EXPECT_EQ(bench.Read(0x8000 + 0x40 * 128), 0u);
}

TEST(SwivIovClear, AClearedVfGetsItsResetResourcesBack) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 4, 4), 0);  // 16 queues, 32 vectors, stride 256
  hw->itr_scale = 1;
  auto vf = std::make_unique<swiv_vf_info>();
  ASSERT_EQ(swiv_pfvf_mbx_init(hw, &vf->mbx, swiv_iov_vf_msg_handlers_pf, 2), 0);
  vf->vf_index = 2;  // queues 224-239, vectors 320-351, map slots 512-767
  // Differs from the VF index on purpose: the window and the rate go by VF 2 and the VLAN and
  // filter tables by VSI 3, so a mix-up of the two would show.
  vf->vsi = 3;
  // The port VLAN wins over own_vid, so 12 and not 99 is expected in the queues.
  vf->port_vid = 12;
  vf->own_vid = 99;
  vf->mbx.timeout = 2000;
  const std::uint8_t mac[6] = {0x02, 0x01, 0x02, 0x03, 0x04, 0x05};
  std::memcpy(vf->mac, mac, 6);
  // First and last words of VF 2's window, the ends of VSI 3's tables, then one register by VSI
  // (0x2100 + 3) and one by VF (0x2080 + 2).
  const std::uint32_t dirty[] = {0x18000 + 32, 0x18000 + 32 + 15, 0x14000 + 128 * 3 + 127, 0x1000 + 32 * 3 + 31, 0x800 + 48 + 9,
                                 0x2103, 0x2082};
  for (std::uint32_t reg : dirty) bench.Write(reg, kSwivIovtCanary);
  bench.Write(0x14000 + 128 * 4, kSwivIovtCanary);  // the next VSI's table
  bench.Write(0x18000 + 48, kSwivIovtCanary);       // VF 3's window
  // Slot 20 lies past the VF's 16 queues, so clearing must point it back at the first queue, 224.
  bench.Write(0x2800 + 512 + 20, 7);
  EXPECT_EQ(hw->iov_ops.clear_vf_resources(hw, vf.get()), 0);
  for (std::uint32_t reg : dirty) EXPECT_EQ(bench.Read(reg), 0u) << std::hex << reg;
  EXPECT_EQ(bench.Read(0x14000 + 128 * 4), kSwivIovtCanary);
  EXPECT_EQ(bench.Read(0x18000 + 48), kSwivIovtCanary);
  EXPECT_EQ(bench.Read(0x2002), 0x1FFFFFu);
  EXPECT_EQ(vf->mbx.timeout, 0u);
  for (std::uint32_t k : {0u, 15u}) {
    const std::uint32_t q = 224 + k;
    EXPECT_EQ(bench.Read(0x2800 + 512 + k), q);
    EXPECT_EQ(bench.Read(0x3000 + 512 + k), q);
    // 0xC0000 | 0x800 | 0x40 | 2 = 0xC0842 for VF 2 with VLAN 12.
    EXPECT_EQ(bench.Read(SwivIovtTxqctl(q)), 12u << 16 | 2u << 10 | 0x40 | 2u) << q;
    EXPECT_EQ(bench.Read(SwivIovtRxqctl(q)), 2u << 2 | 0x100) << q;
    // The address is left in each of the VF's queues, unlike a push with the mailbox closed, which
    // is checked on the first queue alone.
    EXPECT_EQ(bench.Read(0x8000 + 0x40 * q), 0x03040500u) << q;
    EXPECT_EQ(bench.Read(0x8001 + 0x40 * q), 0xFF020102u) << q;
    EXPECT_EQ(bench.Read(0x8002 + 0x40 * q), 0x200u) << q;
  }
  EXPECT_EQ(bench.Read(0x2800 + 512 + 20), 224u);
  EXPECT_EQ(bench.Read(0x3000 + 767), 224u);
  // Vectors: VF 3's first links to VF 2's first, VF 2's run down to it.
  EXPECT_EQ(bench.Read(SwivIovtLink(352)), 320u);
  // VF 1's head is its highest vector, 319, since none is masked; right after spreading this link
  // held its first one, 288.
  EXPECT_EQ(bench.Read(SwivIovtLink(320)), 319u);  // VF 1's chain relinked
  EXPECT_EQ(bench.Read(SwivIovtLink(351)), 350u);
  EXPECT_EQ(bench.Read(SwivIovtLink(321)), 320u);
}

TEST(SwivIovClear, ARecordOutsideTheVfsOrTablesIsRefusedBeforeAnyWrite) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 4, 4), 0);
  auto vf = std::make_unique<swiv_vf_info>();
  // Slot 768 is VF 3's first, so it catches the second call, where the VF index is valid and the
  // VSI is not.
  bench.Write(0x2800 + 768, kSwivIovtCanary);
  vf->vf_index = 4;
  EXPECT_EQ(hw->iov_ops.clear_vf_resources(hw, vf.get()), SWIV_BAD_PARAMETER);
  vf->vf_index = 3;
  vf->vsi = 65;  // its VLAN table would be the mailbox windows
  bench.Write(0x14000 + 128 * 65, kSwivIovtCanary);
  EXPECT_EQ(hw->iov_ops.clear_vf_resources(hw, vf.get()), SWIV_BAD_PARAMETER);
  EXPECT_EQ(bench.Read(0x2800 + 768), kSwivIovtCanary);
  EXPECT_EQ(bench.Read(0x14000 + 128 * 65), kSwivIovtCanary);
  EXPECT_EQ(hw->iov_ops.clear_vf_resources(hw, nullptr), SWIV_BAD_PARAMETER);
}

TEST(SwivIovLport, GlortsComeFromTheMapAndResetDeletesTheLport) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  bench.RecordSwitchManager();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 8, 8), 0);
  // The high half is a mask and the low half the base: a glort belongs to the map if glort &
  // 0xFF00 is 0x7000. 0x7005 does, 0x7100 does not.
  hw->dglort_map = 0xFF007000;
  auto vf = std::make_unique<swiv_vf_info>();
  bench.OpenVf0(vf.get());
  EXPECT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 0x100, 0x3), SWIV_BAD_PARAMETER);  // 0x7100 is not in the map
  EXPECT_EQ(vf->flags, 0);
  EXPECT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 5, 0x3), 0);
  EXPECT_EQ(vf->glort, 0x7005);
  // Bit 3 is added to the modes asked for, 0x3 | 0x8, so a VF given an lport may always use mode
  // 3.
  EXPECT_EQ(vf->flags, 0x0B);
  // A one-glort map: only its own glort, base bit 0 included.
  hw->dglort_map = 0xFFFF7001;
  EXPECT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 1, 0x3), SWIV_BAD_PARAMETER);
  EXPECT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 0, 0x3), 0);
  EXPECT_EQ(vf->glort, 0x7001);
  hw->dglort_map = 0xFF007000;
  ASSERT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 5, 0x3), 0);
  // Not enabled: reset only forgets it.
  hw->iov_ops.reset_lport(hw, vf.get());
  // The high four flag bits say which mode is enabled. None is set yet, so there is nothing to
  // delete at the switch manager.
  EXPECT_TRUE(g_swiv_iovt_calls.empty());
  EXPECT_EQ(vf->glort, 0);
  EXPECT_EQ(vf->flags, 0);
  // Enabled (mode 3): the lport is deleted and the VF told it is not ready.
  ASSERT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 5, 0x3), 0);
  std::uint32_t enable[2] = {};
  ASSERT_EQ(swiv_tlv_msg_init(enable, SWIV_VF_MSG_LPORT_STATE), 0);
  // An lport state message without attributes is a request to enable.
  bench.FromVf(vf.get(), enable);
  ASSERT_TRUE(bench.Peer().ready);
  // Drops the create request so that just the reset's delete is counted.
  g_swiv_iovt_calls.clear();
  hw->iov_ops.reset_lport(hw, vf.get());
  // Carries the "not ready" answer to the peer, whose state is checked below.
  for (int i = 0; i < 4; ++i) (void)vf->mbx.ops.process(hw, &vf->mbx);
  ASSERT_EQ(g_swiv_iovt_calls.size(), 1u);
  EXPECT_EQ(g_swiv_iovt_calls[0].what, "lport");
  EXPECT_EQ(g_swiv_iovt_calls[0].glort, 0x7005);
  EXPECT_FALSE(g_swiv_iovt_calls[0].flag);
  EXPECT_FALSE(bench.Peer().ready);
  EXPECT_EQ(vf->flags, 0);
}

TEST(SwivIovStats, AVfsCountersAreItsPoolsQueues) {
  SwivIovtBench bench;
  swiv_hw* hw = bench.hw();
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 64, 64), 0);
  // Must hold as many entries as a VF has queues, here 2 because there are 64 pools; the call
  // returns that number.
  std::vector<swiv_queue_counters> q(2);
  EXPECT_EQ(hw->iov_ops.collect_vf_stats(hw, q.data(), 62), 2);
  // The owner ids of VF 62's queues 252 and 253 were taken.
  EXPECT_EQ(q[0].tx_packets.base_high, 0x80000000u | 62 | 0x40);
  // The owner id is the low part of the queue's control value with the top bit set: 62 << 2 |
  // 0x100 is 0x1F8, stored as 0x800001F8.
  EXPECT_EQ(q[1].rx_packets.base_high, 0x80000000u | 62 << 2 | 0x100);
  // A VF outside the count gives 0 queues, not an error code.
  EXPECT_EQ(hw->iov_ops.collect_vf_stats(hw, q.data(), 64), 0);
}

TEST(SwivIovChoices, VlanChoiceAndXcastDemotion) {
  swiv_vf_info vf{};
  vf.own_vid = 9;
  // Request 0 stands for the VF's default: the port VLAN if there is one, otherwise its own. Any
  // other request is granted unless a port VLAN is set and differs from it.
  EXPECT_EQ(swiv_iov_choose_vid_pf(&vf, 0), 9);
  EXPECT_EQ(swiv_iov_choose_vid_pf(&vf, 44), 44);
  vf.port_vid = 30;
  EXPECT_EQ(swiv_iov_choose_vid_pf(&vf, 0), 30);
  EXPECT_EQ(swiv_iov_choose_vid_pf(&vf, 30), 30);
  EXPECT_EQ(swiv_iov_choose_vid_pf(&vf, 31), SWIV_BAD_PARAMETER);
  struct Case {
    // Bit m of allowed permits mode m, and result 4 means no mode. A mode that is not allowed
    // falls back in a fixed order: 2 to 0, 1, then 3; 0 to 1, then 3; 1 to 3. So mode 2 with 0x3
    // gives 0, and mode 1 with 0x5 gives 4.
    std::uint8_t allowed, mode, result;
  } cases[] = {
      {0x1, 0, 0}, {0x2, 0, 1}, {0x8, 0, 3}, {0x4, 0, 4}, {0x3, 1, 1}, {0x9, 1, 3}, {0x5, 1, 4},
      {0x4, 2, 2}, {0x3, 2, 0}, {0x2, 2, 1}, {0x8, 2, 3}, {0x0, 2, 4}, {0x8, 3, 3}, {0x7, 3, 4},
      {0xF, 4, 4}, {0xF, 9, 4},
  };
  for (const Case& c : cases) {
    vf.flags = c.allowed;
    EXPECT_EQ(swiv_iov_demote_xcast_mode_pf(&vf, c.mode), c.result)
        << "allowed " << int(c.allowed) << " mode " << int(c.mode);
  }
}

// The PF's answers to the VF peer's messages.
class SwivIovMessages : public ::testing::Test {
 protected:
  // The order matters: spreading zeroes the windows, so it comes before the mailbox is opened, and
  // set_lport checks the glort against the map, so the map is set first. The flags end up as 0x2 |
  // 0x8 = 0x0A.
  void SetUp() override {
    bench_.RecordSwitchManager();
    hw_ = bench_.hw();
    ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw_, 8, 8), 0);
    hw_->dglort_map = 0xFF007000;
    bench_.OpenVf0(vf_.get());
    vf_->vsi = 1;
    ASSERT_EQ(hw_->iov_ops.set_lport(hw_, vf_.get(), 1, 0x2), 0);  // glort 0x7001, only mode 1 allowed
  }
  void Enable() {
    std::uint32_t msg[2] = {};
    ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_LPORT_STATE), 0);
    bench_.FromVf(vf_.get(), msg);
  }
  // The low bits of word hold the VLAN, bits from 16 up the number of further VLANs in the run,
  // and SWIV_VLAN_WORD_CLEAR turns the request into a removal.
  void SendVlan(std::uint32_t word) {
    std::uint32_t msg[4] = {};
    ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_MAC_VLAN), 0);
    ASSERT_EQ(swiv_tlv_attr_put_value(msg, SWIV_MAC_VLAN_ATTR_VLAN, word, 4), 0);
    bench_.FromVf(vf_.get(), msg);
  }
  // Each VSI's table is 128 words of 32 VLANs: VLAN v is bit v % 32 of word v / 32.
  std::uint32_t VlanWord(std::uint8_t vsi, std::uint32_t w) const { return bench_.Read(0x14000 + 128 * vsi + w); }

  SwivIovtBench bench_;
  swiv_hw* hw_ = nullptr;
  std::unique_ptr<swiv_vf_info> vf_ = std::make_unique<swiv_vf_info>();
};

TEST_F(SwivIovMessages, AnEnableRequestIsAnsweredReadyAndCreatesTheLport) {
  hw_->bus.speed = 8000;
  // 0x2080 is VF 0's rate register; the canary shows that enabling really writes it.
  bench_.Write(0x2080, kSwivIovtCanary);
  Enable();
  EXPECT_TRUE(bench_.Peer().ready);
  EXPECT_EQ(vf_->flags, 0x8A);  // mode 3 enabled; modes 1 and 3 still allowed
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 0u);
  ASSERT_EQ(g_swiv_iovt_calls.size(), 1u);
  EXPECT_EQ(g_swiv_iovt_calls[0].what, "lport");
  EXPECT_EQ(g_swiv_iovt_calls[0].glort, 0x7001);
  EXPECT_TRUE(g_swiv_iovt_calls[0].flag);
  // The same value as rate 0 at speed 8000: 0x80000 | 0xFFFF.
  EXPECT_EQ(bench_.Read(0x2080), 0x8FFFFu);  // rate limiter: unlimited
  // Asked again, the lport is deleted and created anew.
  g_swiv_iovt_calls.clear();
  Enable();
  ASSERT_EQ(g_swiv_iovt_calls.size(), 2u);
  EXPECT_FALSE(g_swiv_iovt_calls[0].flag);
  EXPECT_TRUE(g_swiv_iovt_calls[1].flag);
  EXPECT_EQ(vf_->flags, 0x8A);
}

TEST_F(SwivIovMessages, AnXcastRequestForModeTwoWithOnlyModeOneAllowedEnablesModeOne) {
  std::uint32_t msg[4] = {};
  ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_LPORT_STATE), 0);
  ASSERT_EQ(swiv_tlv_attr_put_value(msg, SWIV_LPORT_STATE_ATTR_XCAST_MODE, 2, 1), 0);
  // Mode 2 is not in flags 0x0A, nor is mode 0, so the demotion ends at mode 1. The mode is sent
  // to the switch manager before the lport is created.
  bench_.FromVf(vf_.get(), msg);
  ASSERT_EQ(g_swiv_iovt_calls.size(), 2u);
  EXPECT_EQ(g_swiv_iovt_calls[0].what, "xcast");
  EXPECT_EQ(g_swiv_iovt_calls[0].glort, 0x7001);
  EXPECT_EQ(g_swiv_iovt_calls[0].value, 1u);
  EXPECT_EQ(g_swiv_iovt_calls[1].what, "lport");
  EXPECT_TRUE(g_swiv_iovt_calls[1].flag);
  // Bit 4 + m marks mode m as enabled, so mode 1 is 0x20; the allowed bits stay as they were.
  EXPECT_EQ(vf_->flags, 0x20 | 0x0A);
  // The same request again: mode 1 is on already, nothing is sent.
  g_swiv_iovt_calls.clear();
  bench_.FromVf(vf_.get(), msg);
  EXPECT_TRUE(g_swiv_iovt_calls.empty());
  // A disable request deletes the lport and clears the mode.
  std::uint32_t off[4] = {};
  ASSERT_EQ(swiv_tlv_msg_init(off, SWIV_VF_MSG_LPORT_STATE), 0);
  ASSERT_EQ(swiv_tlv_attr_put_bool(off, SWIV_LPORT_STATE_ATTR_DISABLE), 0);
  bench_.FromVf(vf_.get(), off);
  ASSERT_EQ(g_swiv_iovt_calls.size(), 1u);
  EXPECT_FALSE(g_swiv_iovt_calls[0].flag);
  // The allowed bits survive a disable, so the VF can enable itself again later; reset_lport
  // clears them too.
  EXPECT_EQ(vf_->flags, 0x0A);
}

TEST_F(SwivIovMessages, RequestsOfAVfWithoutAnLportChangeNothing) {
  vf_->flags = 0x2;  // lport not allowed
  std::uint32_t msg[2] = {};
  ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_LPORT_STATE), 0);
  bench_.FromVf(vf_.get(), msg);
  // A refused request counts as a failure on the PF's side of the mailbox, and the peer is not
  // told it is ready.
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 1u);
  EXPECT_FALSE(bench_.Peer().ready);
  vf_->flags = 0x0A;  // allowed but not enabled: VLAN requests are refused
  SendVlan(100);
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 2u);
  EXPECT_EQ(VlanWord(1, 3), 0u);
  EXPECT_TRUE(g_swiv_iovt_calls.empty());
}

TEST_F(SwivIovMessages, VlanRequestsReachOnlyTheVfsOwnTable) {
  Enable();
  SendVlan(100);  // VLAN 100: word 3 bit 4
  EXPECT_EQ(VlanWord(1, 3), 0x10u);
  // The run crosses a word boundary: 30 and 31 are the top two bits of word 0, 32 and 33 the low
  // two of word 1.
  SendVlan(30 | 3u << 16);  // 30-33
  EXPECT_EQ(VlanWord(1, 0), 0xC0000000u);
  EXPECT_EQ(VlanWord(1, 1), 0x3u);
  SendVlan(100 | SWIV_VLAN_WORD_CLEAR);
  EXPECT_EQ(VlanWord(1, 3), 0u);
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 0u);
  // A run past 4095 is refused before any write: the next VSI's table stays.
  bench_.Write(0x14000 + 128 * 2, kSwivIovtCanary);
  // 4090 + 40 = 4130. Not even the valid part, 4090-4095 in word 127, may be set.
  SendVlan(4090 | 40u << 16);
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 1u);
  EXPECT_EQ(VlanWord(1, 127), 0u);
  EXPECT_EQ(VlanWord(2, 0), kSwivIovtCanary);
  // With a port VLAN: VLAN 0 means the port VLAN, runs and others are refused.
  vf_->port_vid = 7;
  SendVlan(0);
  // Masked because word 0 still has bits 30 and 31 from the run above.
  EXPECT_EQ(VlanWord(1, 0) & 0x80u, 0x80u);
  SendVlan(8);
  SendVlan(7 | 1u << 16);
  // One refusal from the run past 4095 and two from the requests just sent.
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 3u);
  EXPECT_EQ(VlanWord(1, 0) & 0x100u, 0u);
}

TEST_F(SwivIovMessages, AddressRequestsGoToTheSwitchManagerWithTheVfsGlort) {
  Enable();
  g_swiv_iovt_calls.clear();
  vf_->own_vid = 21;
  const std::uint8_t mine[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
  const std::uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x08};
  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x09};
  std::memcpy(vf_->mac, mine, 6);
  // Sends one address request; SWIV_VLAN_WORD_CLEAR in vlan makes it a removal.
  auto send = [&](std::uint16_t attr, const std::uint8_t* mac, std::uint16_t vlan) {
    std::uint32_t msg[5] = {};
    ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_MAC_VLAN), 0);
    ASSERT_EQ(swiv_tlv_attr_put_mac_vlan(msg, attr, mac, vlan), 0);
    bench_.FromVf(vf_.get(), msg);
  };
  // VLAN 0 is replaced by the VF's own VLAN, 21.
  send(SWIV_MAC_VLAN_ATTR_MAC, mine, 0);
  send(SWIV_MAC_VLAN_ATTR_MAC, other, 0);  // not the VF's address: refused
  send(SWIV_MAC_VLAN_ATTR_MAC, mine, 40 | SWIV_VLAN_WORD_CLEAR);
  send(SWIV_MAC_VLAN_ATTR_MULTICAST, group, 0);  // no xcast mode 0-2 enabled: refused
  // Marks mode 1 as enabled by hand; Enable() turned on mode 3, which does not admit multicast
  // addresses.
  vf_->flags |= 0x20;
  send(SWIV_MAC_VLAN_ATTR_MULTICAST, group, 3);
  vf_->own_vid = 0;  // VLAN 0 with no VLAN of the VF's own is VLAN 0
  send(SWIV_MAC_VLAN_ATTR_MAC, mine, 0);
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 2u);
  // Six requests less the two refused, which never reach the switch manager. Stops here on a
  // mismatch, as the checks below index the list.
  ASSERT_EQ(g_swiv_iovt_calls.size(), 4u);
  EXPECT_EQ(g_swiv_iovt_calls[3].what, "uc");
  EXPECT_EQ(g_swiv_iovt_calls[3].value, 0u);
  EXPECT_EQ(g_swiv_iovt_calls[0].what, "uc");
  EXPECT_EQ(g_swiv_iovt_calls[0].glort, 0x7001);
  EXPECT_EQ(g_swiv_iovt_calls[0].value, 21u);
  EXPECT_TRUE(g_swiv_iovt_calls[0].flag);
  EXPECT_EQ(std::memcmp(g_swiv_iovt_calls[0].mac, mine, 6), 0);
  EXPECT_EQ(g_swiv_iovt_calls[1].value, 40u);
  EXPECT_FALSE(g_swiv_iovt_calls[1].flag);
  EXPECT_EQ(g_swiv_iovt_calls[2].what, "mc");
  EXPECT_EQ(g_swiv_iovt_calls[2].value, 3u);
  EXPECT_EQ(std::memcmp(g_swiv_iovt_calls[2].mac, group, 6), 0);
}

TEST_F(SwivIovMessages, AVectorMessageRelinksTheVfsModerators) {
  bench_.Write(SwivIovtLink(288), kSwivIovtCanary);
  bench_.Write(0x11003 + 4 * 287, 1);
  std::uint32_t msg[1] = {};
  ASSERT_EQ(swiv_tlv_msg_init(msg, SWIV_VF_MSG_MSIX), 0);
  bench_.FromVf(vf_.get(), msg);
  // Link 288 is where VF 1's first vector links back to VF 0's chain. With 287 masked, the head is
  // 286.
  EXPECT_EQ(bench_.Read(SwivIovtLink(288)), 286u);
  EXPECT_EQ(vf_->mbx.rx_parse_failures, 0u);
}

// The PF's answers to a VF going through the PF's own switch-manager requests
// to the model's switch manager: the VF's address becomes a rule for its glort.
TEST(SwivIovToManager, AVfsAddressAndXcastRequestsReachTheSwitchManager) {
  // RecordSwitchManager is not called, so the PF's own slots stay in place and requests travel
  // over hw->mbx to the model.
  SwivIovtBench bench(true, {{"switch_manager", nlohmann::json::object()}});
  swiv_hw* hw = bench.hw();
  swiv_mailbox* sm = &hw->mbx;
  ASSERT_EQ(sm->ops.connect(hw, sm), 0);
  for (int i = 0; i < 4 && sm->state != SWIV_MBX_STATE_OPEN; ++i) ASSERT_EQ(sm->ops.process(hw, sm), 0);
  ASSERT_EQ(sm->state, SWIV_MBX_STATE_OPEN);
  // The map comes from the manager's answer here instead of being set by hand. It must be in
  // before set_lport, which refuses glorts outside it.
  ASSERT_EQ(hw->mac_ops.request_lport_map(hw), 0);
  ASSERT_EQ(sm->ops.process(hw, sm), 0);
  ASSERT_EQ(hw->dglort_map, 0xFF007000u);
  ASSERT_EQ(swiv_iov_spread_vf_resources_pf(hw, 8, 8), 0);
  auto vf = std::make_unique<swiv_vf_info>();
  bench.OpenVf0(vf.get());
  vf->vsi = 1;
  ASSERT_EQ(hw->iov_ops.set_lport(hw, vf.get(), 1, 0x2), 0);  // glort 0x7001, only mode 1 allowed
  const std::uint8_t mine[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
  std::memcpy(vf->mac, mine, 6);
  vf->own_vid = 21;
  // The manager answers each request in the pass after it.
  auto from_vf = [&](const std::uint32_t* msg) {
    bench.FromVf(vf.get(), msg);
    // The VF's mailbox and the switch manager's are separate, so the request the handler queued
    // needs passes of its own to go out and be answered.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sm->ops.process(hw, sm), 0);
    EXPECT_EQ(hw->sm_status.status, 0);
  };
  std::uint32_t xcast[4] = {};
  ASSERT_EQ(swiv_tlv_msg_init(xcast, SWIV_VF_MSG_LPORT_STATE), 0);
  ASSERT_EQ(swiv_tlv_attr_put_value(xcast, SWIV_LPORT_STATE_ATTR_XCAST_MODE, 2, 1), 0);
  // Sent before the address because it also enables the lport, without which the address request
  // would be refused.
  from_vf(xcast);
  std::uint32_t mac[5] = {};
  ASSERT_EQ(swiv_tlv_msg_init(mac, SWIV_VF_MSG_MAC_VLAN), 0);
  ASSERT_EQ(swiv_tlv_attr_put_mac_vlan(mac, SWIV_MAC_VLAN_ATTR_MAC, mine, 0), 0);
  from_vf(mac);
  EXPECT_EQ(vf->mbx.rx_parse_failures, 0u);
  EXPECT_EQ(sm->rx_parse_failures, 0u);
  const sim::SwivSmTable& table = sim::SwivSmPeerTable(bench.model());
  ASSERT_EQ(table.xcast.count(0x7001), 1u);
  // The VF asked for mode 2; the manager sees the demoted mode 1.
  EXPECT_EQ(table.xcast.at(0x7001), 1);
  ASSERT_EQ(table.lports.count(0x7001), 1u);
  EXPECT_TRUE(table.lports.at(0x7001));
  sim::SwivSmRoute route;
  ASSERT_TRUE(sim::SwivSmPeerLookup(bench.model().switch_state(), mine, 21, &route));
  EXPECT_EQ(route.glort, 0x7001);
  EXPECT_EQ(route.pep, 0);
  // The request named VLAN 0, so the rule holds for the VF's own VLAN 21 and for no other one
  // tried here.
  EXPECT_FALSE(sim::SwivSmPeerLookup(bench.model().switch_state(), mine, 22, &route));
}

// Most tests above call through these slots, so they exercise the functions named here only as
// long as the slots match.
TEST(SwivIovOps, ThePfFillsItsIovSlots) {
  SwivIovtBench bench;
  const swiv_iov_ops& ops = bench.hw()->iov_ops;
  EXPECT_EQ(ops.spread_vf_resources, &swiv_iov_spread_vf_resources_pf);
  EXPECT_EQ(ops.set_vf_rate, &swiv_iov_set_vf_rate_pf);
  EXPECT_EQ(ops.link_vf_moderators, &swiv_iov_link_vf_moderators_pf);
  EXPECT_EQ(ops.push_default_mac_vlan, &swiv_iov_push_default_mac_vlan_pf);
  EXPECT_EQ(ops.clear_vf_resources, &swiv_iov_clear_vf_resources_pf);
  EXPECT_EQ(ops.set_lport, &swiv_iov_set_lport_pf);
  EXPECT_EQ(ops.reset_lport, &swiv_iov_reset_lport_pf);
  EXPECT_EQ(ops.collect_vf_stats, &swiv_iov_collect_vf_stats_pf);
}

}  // namespace
