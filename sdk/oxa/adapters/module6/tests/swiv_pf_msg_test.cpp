// A switch PF talking to its switch manager: the simulated manager behind the
// switch-manager mailbox (the "switch_manager" knob) opens the mailbox, gives
// the PEP's lport map and decodes the PF's forwarding-rule, xcast and lport
// requests; the emulation platform plants the map itself. Requests are
// checked before anything is sent, and enqueue failures are passed on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_pf_msg.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sim/devices/swiv_sm_peer.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

using swiv_regs_test::SwivRegsRig;

constexpr std::uint32_t kSwivPfmOwnHalf = 0x18600;
constexpr std::uint32_t kSwivPfmManagerHalf = 0x18400;
constexpr std::uint32_t kSwivPfmControl = 0x18842;
constexpr std::uint32_t kSwivPfmSwitchReady = 0x2000;  // DMA control 2 (0x20C4)

nlohmann::json SwivPfmManager(const nlohmann::json& fields = nlohmann::json::object()) {
  return {{"switch_manager", fields}};
}

// One PEP with a switch manager; Open() connects the switch-manager mailbox.
class SwivPfmRig {
 public:
  explicit SwivPfmRig(const nlohmann::json& model = SwivPfmManager()) : rig_(model) {}
  OXA_STATUS Open() {
    const OXA_STATUS status = rig_.Open();
    if (status == OXA_SUCCESS) rig_.Write(0x20C4, kSwivPfmSwitchReady);
    return status;
  }
  swiv_hw* hw() const { return rig_.hw(); }
  swiv_mailbox* mbx() const { return &rig_.hw()->mbx; }
  sim::SwivModel& model() const { return rig_.model(); }
  sim::SwivSmPeerState& peer() const { return *rig_.model().sm_peer(); }
  SwivRegsRig& regs() { return rig_; }
  std::int32_t Connect() { return mbx()->ops.connect(hw(), mbx()); }
  std::int32_t Pass() { return mbx()->ops.process(hw(), mbx()); }
  // Connect and the passes the handshake takes; the map is then asked for
  // and taken in one more pass.
  void OpenWithMap() {
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Pass(), 0);
    ASSERT_EQ(Pass(), 0);
    ASSERT_EQ(mbx()->state, SWIV_MBX_STATE_OPEN);
    ASSERT_EQ(hw()->mac_ops.request_lport_map(hw()), 0);
    ASSERT_EQ(Pass(), 0);
    ASSERT_NE(hw()->dglort_map, SWIV_DGLORT_MAP_NONE);
  }

 private:
  SwivRegsRig rig_;
};

struct SwivPfmMapCase {
  const char* name;
  nlohmann::json model;
  std::uint32_t map;
};

class SwivPfmMap : public ::testing::TestWithParam<SwivPfmMapCase> {};

TEST_P(SwivPfmMap, TheManagerOpensInTwoPassesAndItsMapIsTaken) {
  const SwivPfmMapCase& c = GetParam();
  SwivPfmRig rig(c.model);
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(rig.hw()->emulate_switch_manager, 0);
  ASSERT_EQ(rig.Connect(), 0);
  // The manager answers each new header and posts it (0x08); the PF's
  // interrupt enable (0x20) is kept, its request bit is an event.
  EXPECT_EQ(rig.regs().Read(kSwivPfmControl), 0x28u);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(rig.regs().Read(kSwivPfmControl), 0x08u);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_OPEN);
  EXPECT_TRUE(rig.peer().open);
  // Nothing new to say: the same header, not posted.
  EXPECT_EQ(rig.regs().Read(kSwivPfmControl), 0u);
  EXPECT_EQ(rig.regs().Read(kSwivPfmManagerHalf), 0x00011001u);
  // The host state asks for the map while it has none, and is ready once
  // the manager's answer is in.
  bool ready = false;
  EXPECT_EQ(rig.hw()->mac_ops.get_host_state(rig.hw(), &ready), 0);
  EXPECT_EQ(rig.hw()->dglort_map, SWIV_DGLORT_MAP_NONE);
  ASSERT_EQ(rig.peer().received.size(), 1u);
  EXPECT_EQ(rig.peer().received[0], std::vector<std::uint32_t>{0x00010100u});
  EXPECT_EQ(rig.hw()->mac_ops.get_host_state(rig.hw(), &ready), 0);
  EXPECT_EQ(rig.hw()->dglort_map, c.map);
  EXPECT_TRUE(ready);
  EXPECT_EQ(rig.mbx()->rx_parse_failures, 0u);
  EXPECT_TRUE(rig.model().misuse().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwivPfmMap,
    ::testing::Values(SwivPfmMapCase{"Pep0", SwivPfmManager(), 0xFF007000u},
                      SwivPfmMapCase{"Pep3", {{"pep", 3}, {"switch_manager", nlohmann::json::object()}}, 0xFF007300u},
                      SwivPfmMapCase{"FromTheMachineFile",
                                     SwivPfmManager({{"glort_base", "0x4400"}, {"glort_mask", "0xFC00"}}),
                                     0xFC004400u}),
    [](const ::testing::TestParamInfo<SwivPfmMapCase>& info) { return std::string(info.param.name); });

TEST(SwivPfmMapRefused, MapsThatAreNoRunOfHighBitsAreRefused) {
  struct Case {
    const char* what;
    std::uint32_t base;
    std::uint32_t mask;
  };
  const Case cases[] = {{"base outside the mask", 0x7080, 0xFF00},
                        {"one base bit outside the mask", 0x7040, 0xFF00},
                        {"mask with a hole", 0x7000, 0xF700},
                        {"mask not reaching bit 15", 0x0000, 0x7F00},
                        {"mask 0", 0x0000, 0x0000}};
  for (const Case& c : cases) {
    SwivPfmRig rig(SwivPfmManager({{"glort_base", c.base}, {"glort_mask", c.mask}}));
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    ASSERT_EQ(rig.Connect(), 0);
    ASSERT_EQ(rig.Pass(), 0);
    ASSERT_EQ(rig.Pass(), 0);
    ASSERT_EQ(rig.hw()->mac_ops.request_lport_map(rig.hw()), 0);
    EXPECT_EQ(rig.Pass(), 0) << c.what;
    EXPECT_EQ(rig.hw()->dglort_map, SWIV_DGLORT_MAP_NONE) << c.what;
    EXPECT_EQ(rig.mbx()->rx_parse_failures, 1u) << c.what;
    bool ready = true;
    (void)rig.hw()->mac_ops.get_host_state(rig.hw(), &ready);
    EXPECT_EQ(rig.hw()->dglort_map, SWIV_DGLORT_MAP_NONE) << c.what;
  }
}

TEST(SwivPfmEmulation, ThePlatformRegisterTurnsEmulationOnAndTheMapIsPlanted) {
  SwivPfmRig rig({{"emulation", true}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(rig.hw()->emulate_switch_manager, 1);
  ASSERT_EQ(rig.Connect(), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_OPEN);
  bool ready = false;
  EXPECT_EQ(rig.hw()->mac_ops.get_host_state(rig.hw(), &ready), 0);
  // The planted reply is read by the request's own pass.
  EXPECT_EQ(rig.hw()->dglort_map, SWIV_EMULATED_LPORT_MAP);
  EXPECT_EQ(rig.mbx()->rx_messages_done, 1u);
  EXPECT_EQ(rig.hw()->mac_ops.get_host_state(rig.hw(), &ready), 0);
  EXPECT_TRUE(ready);
  // Planted once only: the manager's tail has moved past 1.
  EXPECT_EQ(rig.hw()->mac_ops.request_lport_map(rig.hw()), 0);
  EXPECT_EQ(rig.mbx()->rx_messages_done, 1u);
}

// The rule the manager holds after a request, found as the data path finds it.
bool SwivPfmRule(SwivPfmRig& rig, const std::uint8_t* mac, std::uint16_t vlan, sim::SwivSmRule* out) {
  for (const sim::SwivSmRule& r : sim::SwivSmPeerTable(rig.model()).rules)
    if (std::memcmp(r.mac, mac, 6) == 0 && r.vlan == vlan) {
      *out = r;
      return true;
    }
  return false;
}

TEST(SwivPfmRules, TheManagerDecodesTheMacVlanAndGlortSent) {
  SwivPfmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.OpenWithMap();
  swiv_hw* hw = rig.hw();
  const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // Bit 15 of the VLAN is not part of the id.
  ASSERT_EQ(hw->mac_ops.update_uc_addr(hw, 0x7005, mac, 0x8064, true, 0x5A), 0);
  EXPECT_EQ(rig.Pass(), 0);
  sim::SwivSmRule rule;
  ASSERT_TRUE(SwivPfmRule(rig, mac, 100, &rule));
  EXPECT_EQ(rule.glort, 0x7005);
  EXPECT_EQ(rule.flags, 0x5A);
  // The manager's status record is kept: status, the request and its first
  // record word (MAC bytes 2-5), then the rules it holds.
  EXPECT_EQ(hw->sm_status.status, 0);
  EXPECT_EQ(hw->sm_status.entries[0].first, 0x002u);
  EXPECT_EQ(hw->sm_status.entries[0].second, 0x22334455u);
  EXPECT_EQ(hw->sm_status.entries[1].first, 1u);
  // A second address on the same glort and VLAN is a rule of its own.
  const std::uint8_t other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
  ASSERT_EQ(hw->mac_ops.update_uc_addr(hw, 0x7005, other, 100, true, 0), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(hw->sm_status.entries[1].first, 2u);
  EXPECT_TRUE(SwivPfmRule(rig, mac, 100, &rule));
  ASSERT_EQ(hw->mac_ops.update_uc_addr(hw, 0x7005, other, 100, false, 0), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_TRUE(SwivPfmRule(rig, mac, 100, &rule));
  EXPECT_FALSE(SwivPfmRule(rig, other, 100, &rule));
  sim::SwivSmRoute route;
  ASSERT_TRUE(sim::SwivSmPeerLookup(rig.model().switch_state(), mac, 100, &route));
  EXPECT_EQ(route.glort, 0x7005);
  EXPECT_EQ(route.pep, 0);
  EXPECT_FALSE(sim::SwivSmPeerLookup(rig.model().switch_state(), mac, 101, &route));

  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
  ASSERT_EQ(hw->mac_ops.update_mc_addr(hw, 0x70FF, group, 0, true), 0);
  EXPECT_EQ(rig.Pass(), 0);
  ASSERT_TRUE(SwivPfmRule(rig, group, 0, &rule));
  EXPECT_EQ(rule.glort, 0x70FF);
  EXPECT_EQ(rule.flags, 0);
  EXPECT_EQ(hw->sm_status.entries[1].first, 2u);
  // Removing takes the rule away.
  ASSERT_EQ(hw->mac_ops.update_uc_addr(hw, 0x7005, mac, 100, false, 0), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_FALSE(SwivPfmRule(rig, mac, 100, &rule));
  EXPECT_EQ(hw->sm_status.entries[1].first, 1u);
  EXPECT_EQ(rig.mbx()->rx_parse_failures, 0u);
}

TEST(SwivPfmRules, XcastAndLportRequestsChangeTheManagersState) {
  SwivPfmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.OpenWithMap();
  swiv_hw* hw = rig.hw();
  ASSERT_EQ(hw->mac_ops.update_xcast_mode(hw, 0x7001, 2), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(sim::SwivSmPeerTable(rig.model()).xcast.at(0x7001), 2);
  EXPECT_EQ(hw->sm_status.entries[0].first, 0x001u);
  EXPECT_EQ(hw->sm_status.entries[0].second, 0x00027001u);

  ASSERT_EQ(hw->mac_ops.update_lport_state(hw, 0x7010, 4, true), 0);
  EXPECT_EQ(rig.Pass(), 0);
  const auto& lports = sim::SwivSmPeerTable(rig.model()).lports;
  for (std::uint16_t g = 0x7010; g < 0x7014; ++g) EXPECT_TRUE(lports.at(g)) << g;
  EXPECT_EQ(lports.count(0x7014), 0u);
  EXPECT_EQ(hw->sm_status.entries[0].first, 0x200u);
  EXPECT_EQ(hw->sm_status.entries[1].second, 4u);

  // Disabling first sets the lport's xcast mode to 3, then deletes it.
  const std::size_t before = rig.peer().received.size();
  ASSERT_EQ(hw->mac_ops.update_lport_state(hw, 0x7010, 2, false), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.Pass(), 0);
  ASSERT_EQ(rig.peer().received.size(), before + 2);
  EXPECT_EQ(rig.peer().received[before][0] & 0xFFFF, 0x001u);
  EXPECT_EQ(rig.peer().received[before + 1][0] & 0xFFFF, 0x201u);
  EXPECT_EQ(sim::SwivSmPeerTable(rig.model()).xcast.at(0x7010), 3);
  EXPECT_FALSE(lports.at(0x7010));
  EXPECT_FALSE(lports.at(0x7011));
  EXPECT_TRUE(lports.at(0x7012));
  EXPECT_EQ(hw->sm_status.entries[0].first, 0x201u);
  EXPECT_EQ(hw->sm_status.entries[1].second, 2u);
}

TEST(SwivPfmRules, RequestsAreCheckedBeforeAnythingIsSent) {
  SwivPfmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  const std::uint8_t uc[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::uint8_t mc[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
  const std::uint8_t zero[6] = {};
  ASSERT_EQ(rig.Connect(), 0);
  ASSERT_EQ(rig.Pass(), 0);
  ASSERT_EQ(rig.Pass(), 0);
  // Without a map no glort is this PF's.
  EXPECT_EQ(hw->mac_ops.update_uc_addr(hw, 0x7005, uc, 1, true, 0), SWIV_BAD_PARAMETER);
  EXPECT_EQ(hw->mac_ops.update_xcast_mode(hw, 0xFFFF, 0), SWIV_BAD_PARAMETER);
  ASSERT_EQ(hw->mac_ops.request_lport_map(hw), 0);
  ASSERT_EQ(rig.Pass(), 0);
  ASSERT_EQ(hw->dglort_map, 0xFF007000u);
  const std::size_t received = rig.peer().received.size();
  const std::uint64_t sent = rig.mbx()->tx_messages_done;
  struct Case {
    const char* what;
    std::int32_t status;
  };
  const Case cases[] = {
      {"unicast: a multicast MAC", hw->mac_ops.update_uc_addr(hw, 0x7005, mc, 1, true, 0)},
      {"unicast: the zero MAC", hw->mac_ops.update_uc_addr(hw, 0x7005, zero, 1, true, 0)},
      {"unicast: a glort of another PEP", hw->mac_ops.update_uc_addr(hw, 0x7105, uc, 1, true, 0)},
      {"unicast: VLAN 4096", hw->mac_ops.update_uc_addr(hw, 0x7005, uc, 4096, true, 0)},
      {"multicast: a unicast MAC", hw->mac_ops.update_mc_addr(hw, 0x7005, uc, 1, true)},
      {"multicast: a glort of another PEP", hw->mac_ops.update_mc_addr(hw, 0x6F05, mc, 1, true)},
      {"xcast: mode 4", hw->mac_ops.update_xcast_mode(hw, 0x7005, 4)},
      {"xcast: a glort of another PEP", hw->mac_ops.update_xcast_mode(hw, 0x7205, 1)},
      {"lport: a glort of another PEP", hw->mac_ops.update_lport_state(hw, 0x7305, 1, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, SWIV_BAD_PARAMETER) << c.what;
  // A count of 0 sends nothing, whatever the glort.
  EXPECT_EQ(hw->mac_ops.update_lport_state(hw, 0x0001, 0, false), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.peer().received.size(), received);
  EXPECT_EQ(rig.mbx()->tx_messages_done, sent);
  EXPECT_EQ(rig.mbx()->tx.head, rig.mbx()->tx.tail);
}

TEST(SwivPfmPortVlan, TheManagersPortVlanBecomesTheDefault) {
  // Map base 0, so that glort 0 is this PEP's and the whole value can reach
  // the VLAN bound.
  SwivPfmRig rig(SwivPfmManager({{"glort_base", 0}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.OpenWithMap();
  ASSERT_EQ(rig.hw()->dglort_map, 0xFF000000u);
  sim::SwivSmPeerSendPortVlan(rig.model(), 0x0002, 77);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.hw()->default_vid, 77);
  // Refused, the default staying: another PEP's glort, and a value from
  // 0x10000000 on.
  sim::SwivSmPeerSendPortVlan(rig.model(), 0x0102, 99);
  EXPECT_EQ(rig.Pass(), 0);
  sim::SwivSmPeerSendPortVlan(rig.model(), 0x0000, 0x1000);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.hw()->default_vid, 77);
  EXPECT_EQ(rig.mbx()->rx_parse_failures, 2u);
  sim::SwivSmPeerSendPortVlan(rig.model(), 0x0000, 0x0FFF);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.hw()->default_vid, 0x0FFF);
  EXPECT_EQ(rig.mbx()->rx_messages_done, 5u);
}

TEST(SwivPfmPortVlan, TheManagerNeverOverrunsTheWindow) {
  SwivPfmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.OpenWithMap();
  // 171 updates of three words while the PF looks away: 170 fill the 510
  // words the manager may leave unread, the last one waits.
  const std::uint16_t first_tail = rig.peer().tx_tail;
  for (std::uint16_t v = 1; v <= 171; ++v) sim::SwivSmPeerSendPortVlan(rig.model(), 0x7000, v);
  EXPECT_EQ((rig.peer().tx_tail + 511 - rig.peer().acked) % 511, 510);
  EXPECT_EQ(rig.peer().tx_tail, (first_tail - 1 + 510) % 511 + 1);
  EXPECT_EQ(rig.peer().output.size(), 1u);
  // The PF reads at most its receive FIFO per pass; everything arrives in
  // order, the waiting update once room is acknowledged.
  for (int i = 0; i < 12 && rig.mbx()->rx_messages_done < 172; ++i) EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->rx_messages_done, 172u);  // the map and 171 updates
  EXPECT_EQ(rig.mbx()->rx_parse_failures, 0u);
  EXPECT_EQ(rig.hw()->default_vid, 171);
  EXPECT_TRUE(rig.peer().output.empty());
}

// Rules the PF would never send, given to its mailbox as they are: the
// manager refuses what it cannot hold.
TEST(SwivPfmRules, TheManagerRefusesRulesItCannotHold) {
  struct Case {
    const char* what;
    std::uint16_t vlan;
    std::uint16_t glort;
    std::uint8_t action;
    std::int32_t status;
  };
  const Case cases[] = {{"VLAN 4095", 4095, 0x7001, 0, 0},
                        {"VLAN 4096", 4096, 0x7001, 0, -2},
                        {"another PEP's glort", 1, 0x7101, 0, -2},
                        {"action 2", 1, 0x7001, 2, -2}};
  for (const Case& c : cases) {
    SwivPfmRig rig;
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    rig.OpenWithMap();
    // Message 0x002, attribute 3: MAC 02:00:00:00:00:09.
    const std::uint32_t msg[5] = {0x00010002u | 16u << 20, 0x00000003u | 12u << 20, 0x00000009u,
                                  0x0200u | static_cast<std::uint32_t>(c.vlan) << 16,
                                  c.glort | static_cast<std::uint32_t>(c.action) << 24};
    ASSERT_EQ(rig.mbx()->ops.enqueue_message(rig.hw(), rig.mbx(), msg), 0) << c.what;
    EXPECT_EQ(rig.Pass(), 0) << c.what;
    EXPECT_EQ(rig.hw()->sm_status.entries[0].first, 0x002u) << c.what;
    EXPECT_EQ(rig.hw()->sm_status.status, c.status) << c.what;
    EXPECT_EQ(sim::SwivSmPeerTable(rig.model()).rules.size(), c.status == 0 ? 1u : 0u) << c.what;
  }
}

TEST(SwivPfmPortVlan, WithoutAManagerTheWindowIsPlainStorage) {
  SwivPfmRig rig(nlohmann::json::object());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(rig.model().sm_peer(), nullptr);
  sim::SwivSmPeerSendPortVlan(rig.model(), 0x7002, 77);
  EXPECT_EQ(rig.regs().Read(kSwivPfmManagerHalf), 0u);
  rig.regs().Write(kSwivPfmControl, 0x3A);
  EXPECT_EQ(rig.regs().Read(kSwivPfmControl), 0x3Au);
}

TEST(SwivPfmKnobs, ASilentManagerLeavesTheMailboxConnecting) {
  SwivPfmRig rig(SwivPfmManager({{"silent", true}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(rig.Connect(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_GE(rig.peer().pep_headers, 4u);  // it heard every header
  EXPECT_EQ(rig.peer().headers_written, 0u);
  bool ready = true;
  EXPECT_EQ(rig.hw()->mac_ops.get_host_state(rig.hw(), &ready), 0);
  EXPECT_FALSE(ready);
  EXPECT_EQ(rig.hw()->dglort_map, SWIV_DGLORT_MAP_NONE);
}

TEST(SwivPfmKnobs, AnErrorHeaderFromTheManagerStartsTheHandshakeAgain) {
  // Header 3 is the manager's answer to the PF's first data header.
  SwivPfmRig rig(SwivPfmManager({{"error_header", 3}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(rig.Connect(), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.Pass(), 0);
  ASSERT_EQ(rig.mbx()->state, SWIV_MBX_STATE_OPEN);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_CONNECT);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_OPEN);
  ASSERT_EQ(rig.hw()->mac_ops.request_lport_map(rig.hw()), 0);
  EXPECT_EQ(rig.Pass(), 0);
  EXPECT_EQ(rig.hw()->dglort_map, 0xFF007000u);
}

TEST(SwivPfmKnobs, FlippedWordsBreakTheVersionOrTheMap) {
  // Word 2 is the manager's version-1 header: version 1 XOR 3 is version 2.
  {
    SwivPfmRig rig(SwivPfmManager({{"flip_word", 2}, {"flip_mask", "0x3000"}}));
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    ASSERT_EQ(rig.Connect(), 0);
    EXPECT_EQ(rig.Pass(), 0);
    EXPECT_EQ(rig.Pass(), SWIV_MBX_BAD_VERSION);
    EXPECT_EQ(rig.regs().Read(kSwivPfmOwnHalf) >> 28, 1u);  // answered with the error flag
    EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_CONNECT);
    // The manager starts over and the next handshake succeeds.
    for (int i = 0; i < 3 && rig.mbx()->state != SWIV_MBX_STATE_OPEN; ++i) EXPECT_EQ(rig.Pass(), 0);
    EXPECT_EQ(rig.mbx()->state, SWIV_MBX_STATE_OPEN);
  }
  // Words 4-6 are the map reply after headers 1-3; word 6 is its value.
  {
    SwivPfmRig rig(SwivPfmManager({{"flip_word", 6}}));
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    ASSERT_EQ(rig.Connect(), 0);
    ASSERT_EQ(rig.Pass(), 0);
    ASSERT_EQ(rig.Pass(), 0);
    ASSERT_EQ(rig.hw()->mac_ops.request_lport_map(rig.hw()), 0);
    EXPECT_EQ(rig.Pass(), 0);
    EXPECT_EQ(rig.mbx()->rx_messages_done, 1u);
    EXPECT_EQ(rig.mbx()->rx_parse_failures, 1u);
    EXPECT_EQ(rig.hw()->dglort_map, SWIV_DGLORT_MAP_NONE);
  }
}

TEST(SwivPfmEnqueue, RequestsPassTheEnqueueFailureOn) {
  SwivPfmRig rig(SwivPfmManager({{"silent", true}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  // A closed mailbox refuses at once.
  EXPECT_EQ(hw->mac_ops.request_lport_map(hw), SWIV_MBX_CLOSED);
  hw->dglort_map = 0xFF007000u;
  EXPECT_EQ(hw->mac_ops.update_xcast_mode(hw, 0x7001, 1), SWIV_MBX_CLOSED);
  // Connecting, nothing moves: the FIFO fills, and without retries the
  // request that no longer fits fails, is counted and zeroes the timeout.
  ASSERT_EQ(rig.Connect(), 0);
  hw->mbx.timeout = 0;
  const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
  std::int32_t status = 0;
  int queued = 0;
  while (status == 0 && queued < 200) {
    status = hw->mac_ops.update_uc_addr(hw, 0x7001, mac, 1, true, 0);
    if (status == 0) ++queued;
  }
  EXPECT_EQ(status, SWIV_MBX_FULL);
  EXPECT_EQ(queued, 512 / 5);  // five words a rule request
  EXPECT_EQ(hw->mbx.enqueue_failures, 1u);
  EXPECT_EQ(hw->mac_ops.update_lport_state(hw, 0x7001, 1, true), SWIV_MBX_FULL);
}

TEST(SwivPfmDescription, BadManagerSettingsAreRefused) {
  struct Case {
    const char* what;
    nlohmann::json model;
    const char* message;
  };
  const Case cases[] = {
      {"not an object", {{"switch_manager", true}}, "expected an object"},
      {"unknown field", SwivPfmManager({{"glort", 1}}), "glort"},
      {"base past 16 bits", SwivPfmManager({{"glort_base", 0x10000}}), "glort_base"},
      {"word 0", SwivPfmManager({{"flip_word", 0}}), "words are counted from 1"},
      {"mask 0", SwivPfmManager({{"flip_word", 1}, {"flip_mask", 0}}), "a mask of 0 flips nothing"},
      {"header 0", SwivPfmManager({{"error_header", 0}}), "headers are counted from 1"},
      {"on a VF", {{"vf", true}, {"switch_manager", nlohmann::json::object()}}, "a virtual function has no such"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path dir = sim::MakeTempDirectory("swiv-pfm-");
    std::string error;
    ASSERT_TRUE(sim::WriteDescription(dir, swiv_test::SwivDescription(swiv_test::SwivOnePep(c.model)), &error));
    EXPECT_EQ(sim::LoadMachine(dir, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
