// Delivery between the PEPs of one simulated switch without switch loopback:
// by destination MAC (a PEP's own address or a switch-manager rule) to the
// other PEP's receive queues, filtered by its VLAN table and placed by its
// DGLORTMAP; everything else leaves by the external port.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivFunction;
using swiv_test::SwivRig;

constexpr std::uint32_t kSwdlTxRx = kSwivFlagsFlash | 0x80000000u;

// Two PEPs of one switch (functions 0 and 1 of the switch's bus).
std::vector<SwivFunction> SwdlTwoPeps() {
  return {SwivFunction{0, 0, {{"pep", 0}}}, SwivFunction{0, 1, {{"pep", 1}}}};
}

// PEP i opened with transmit/receive, stopped and started (every TX queue
// and RX queue 0 programmed), the transmit unit on, no loopback.
void SwdlBringUp(SwivRig& rig, std::size_t i) {
  ASSERT_EQ(rig.Open(i, kSwdlTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle(i);
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  ASSERT_EQ(rig.model(i).Bar0(0x1) & 0x4, 0u);
}

// A frame to `destination` of a type the switch does not parse (as much of
// the header as fits).
std::vector<std::uint8_t> SwdlFrame(const std::uint8_t* destination, std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> f(length);
  for (std::uint32_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 13 + seed);
  std::memcpy(f.data(), destination, std::min<std::size_t>(6, length));
  if (length >= 14) {
    f[12] = 0x88;
    f[13] = 0xB5;
  }
  return f;
}

std::vector<std::uint8_t> SwdlReceive(OXA_ADAPTER_HANDLE h, std::uint32_t q, OXA_STATUS* status,
                                      std::uint32_t* flags = nullptr) {
  std::vector<std::uint8_t> out(16384);
  std::uint32_t length = 16384;
  std::uint32_t dummy = 0;
  *status = OxaReceiveDataOnQueue(h, q, out.data(), &length, flags != nullptr ? flags : &dummy);
  out.resize(*status == OXA_SUCCESS ? length : 0);
  return out;
}

sim::SwivDatapathState& SwdlPath(SwivRig& rig, std::size_t i) { return *rig.model(i).datapath(); }

TEST(SwivDelivery, FramesReachTheOtherPepByItsAddressAndTheRestLeaveByTheExternalPort) {
  SwivRig rig(SwdlTwoPeps());
  SwdlBringUp(rig, 0);
  SwdlBringUp(rig, 1);
  OXA_ADAPTER_HANDLE h0 = rig.handle(0);
  OXA_ADAPTER_HANDLE h1 = rig.handle(1);
  std::array<std::uint8_t, 6> mac0{}, mac1{};
  ASSERT_EQ(OxaReadAdapterMacAddress(h0, mac0.data()), OXA_SUCCESS);
  ASSERT_EQ(OxaReadAdapterMacAddress(h1, mac1.data()), OXA_SUCCESS);
  ASSERT_NE(mac0, mac1);
  const std::uint8_t foreign[6] = {0x02, 0x55, 0x44, 0x33, 0x22, 0x11};
  struct Case {
    const char* what;
    std::size_t from;
    const std::uint8_t* destination;
    std::uint32_t length;
    int to;  // the PEP that receives it, -1: the external port
  };
  const Case cases[] = {
      {"PEP 0 to PEP 1", 0, mac1.data(), 1514, 1},
      {"PEP 1 to PEP 0", 1, mac0.data(), 1514, 0},
      {"header only, to PEP 1", 0, mac1.data(), 14, 1},
      {"shorter than a header", 0, mac1.data(), 10, -1},
      {"foreign address", 0, foreign, 1514, -1},
      {"own address, no loopback", 0, mac0.data(), 1514, -1},
  };
  std::uint8_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t external = SwdlPath(rig, c.from).frames_external;
    std::vector<std::uint8_t> frame = SwdlFrame(c.destination, c.length, ++seed);
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(rig.handle(c.from), 0, frame.data(), c.length, 100, nullptr),
              OXA_SUCCESS);
    for (std::size_t pep : {0u, 1u}) {
      OXA_STATUS status = 0;
      const std::vector<std::uint8_t> got = SwdlReceive(rig.handle(pep), 0, &status);
      if (static_cast<int>(pep) == c.to) {
        ASSERT_EQ(status, OXA_SUCCESS) << pep;
        EXPECT_EQ(got, frame);
      } else {
        EXPECT_EQ(status, 0xC86A2014u) << pep;
      }
    }
    EXPECT_EQ(SwdlPath(rig, c.from).frames_external, external + (c.to < 0 ? 1 : 0));
  }
  EXPECT_EQ(SwdlPath(rig, 0).frames_to_ports, 2u);
  EXPECT_EQ(SwdlPath(rig, 1).frames_to_ports, 1u);
  EXPECT_TRUE(SwdlPath(rig, 0).misuse.empty());
  EXPECT_TRUE(SwdlPath(rig, 1).misuse.empty());
}

TEST(SwivDelivery, TheReceivingPepsVlanTableFiltersTaggedFrames) {
  SwivRig rig(SwdlTwoPeps());
  SwdlBringUp(rig, 0);
  SwdlBringUp(rig, 1);
  OXA_ADAPTER_HANDLE h0 = rig.handle(0);
  OXA_ADAPTER_HANDLE h1 = rig.handle(1);
  std::array<std::uint8_t, 6> mac1{};
  ASSERT_EQ(OxaReadAdapterMacAddress(h1, mac1.data()), OXA_SUCCESS);
  ASSERT_EQ(OxaEnableVlanFiltering(h1, TRUE), OXA_SUCCESS);
  struct Case {
    std::uint32_t tag;
    std::uint32_t length;  // before the tag goes in
    bool arrives;
  };
  for (const Case c : {Case{100, 200, true}, Case{40, 200, false}, Case{0, 200, true}, Case{100, 14, true}}) {
    SCOPED_TRACE(testing::Message() << c.tag << " " << c.length);
    const std::uint64_t filtered = SwdlPath(rig, 1).dropped_vlan;
    const std::vector<std::uint8_t> frame = SwdlFrame(mac1.data(), c.length, static_cast<std::uint8_t>(c.tag));
    std::vector<std::uint8_t> out = frame;
    std::uint32_t flags = c.tag != 0 ? (c.tag << 16 | 0x4) : 0;
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h0, 0, out.data(), c.length, 100, &flags), OXA_SUCCESS);
    OXA_STATUS status = 0;
    std::uint32_t rx_flags = 0;
    const std::vector<std::uint8_t> got = SwdlReceive(h1, 0, &status, &rx_flags);
    if (c.arrives) {
      ASSERT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(got, frame);
      EXPECT_EQ(rx_flags, c.tag << 16 | 0x1);
      EXPECT_EQ(SwdlPath(rig, 1).dropped_vlan, filtered);
    } else {
      EXPECT_EQ(status, 0xC86A2014u);
      EXPECT_EQ(SwdlPath(rig, 1).dropped_vlan, filtered + 1);
    }
  }
  // The sender's own table does not decide: PEP 0 never enabled filtering.
  EXPECT_EQ(SwdlPath(rig, 0).dropped_vlan, 0u);
  EXPECT_EQ(SwdlPath(rig, 0).frames_external, 0u);
}

// A switch-manager rule sends a MAC address no PEP owns to PEP 1 with the
// rule's glort; the frame's glort picks the receiving PEP's DGLORTMAP entry,
// whose decoder names the queue.
TEST(SwivDelivery, ManagerRulesAndProgrammedGlortsPickTheQueue) {
  SwivRig rig(SwdlTwoPeps());
  SwdlBringUp(rig, 0);
  SwdlBringUp(rig, 1);
  OXA_ADAPTER_HANDLE h0 = rig.handle(0);
  OXA_ADAPTER_HANDLE h1 = rig.handle(1);
  const std::uint8_t ruled[6] = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
  sim::SwivModel* pep1 = &rig.model(1);
  std::uint16_t asked_vlan = 0xFFFF;
  {
    sim::SwivSwitch& sw = rig.model(0).switch_state();
    ASSERT_EQ(&sw, &rig.model(1).switch_state());
    std::lock_guard lock(sw.mutex);
    sw.manager_route = [&](const std::uint8_t* mac, std::uint16_t vlan, sim::SwivModel** port, std::uint32_t* glort) {
      if (std::memcmp(mac, ruled, 6) != 0) return false;
      asked_vlan = vlan;
      *port = pep1;
      *glort = 0x7105;
      return true;
    };
  }
  ASSERT_EQ(OxaSetCurrentRxQueue(h1, 5), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(h1, 9), OXA_SUCCESS);
  std::array<std::uint8_t, 6> mac1{};
  ASSERT_EQ(OxaReadAdapterMacAddress(h1, mac1.data()), OXA_SUCCESS);
  struct Step {
    const char* what;
    const std::uint8_t* destination;
    std::uint32_t source_glort;  // PEP 0's TX queue 0 (0x800D)
    std::uint32_t map3, decoder3;  // PEP 1's DGLORTMAP 3 and its decoder
    int queue;                     // where it lands; -1: no route at PEP 1
  };
  const Step steps[] = {
      // The module's maps match glort 0 only.
      {"rule, module's maps", ruled, 0, 0xFFFF0000u, 0, -1},
      {"rule, map 3 for 0x71xx", ruled, 0, 0xFF007100u, 0x00050000u, 5},
      {"rule, map 3 for 0x7105 exactly", ruled, 0, 0xFFFF7105u, 0x00090000u, 9},
      {"rule, map 3 for another glort", ruled, 0, 0xFFFF7106u, 0x00090000u, -1},
      // A frame to PEP 1's own address carries the sending queue's glort.
      {"address, glort 0", mac1.data(), 0, 0xFF007100u, 0x00050000u, 0},
      {"address, glort 0x7122", mac1.data(), 0x7122, 0xFF007100u, 0x00050000u, 5},
  };
  std::uint8_t seed = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(OxaWriteMacRegister32(h0, 0x800D, s.source_glort), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(h1, 0x33, s.map3), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(h1, 0x3B, s.decoder3), OXA_SUCCESS);
    const std::uint64_t no_route = SwdlPath(rig, 1).dropped_no_route;
    std::vector<std::uint8_t> frame = SwdlFrame(s.destination, 300, ++seed);
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h0, 0, frame.data(), 300, 100, nullptr), OXA_SUCCESS);
    for (std::uint32_t q : {0u, 5u, 9u}) {
      OXA_STATUS status = 0;
      const std::vector<std::uint8_t> got = SwdlReceive(h1, q, &status);
      if (static_cast<int>(q) == s.queue) {
        ASSERT_EQ(status, OXA_SUCCESS) << q;
        EXPECT_EQ(got, frame);
      } else {
        EXPECT_EQ(status, 0xC86A2014u) << q;
      }
    }
    EXPECT_EQ(SwdlPath(rig, 1).dropped_no_route, no_route + (s.queue < 0 ? 1 : 0));
  }
  EXPECT_EQ(SwdlPath(rig, 0).frames_external, 0u);
  // A tagged frame asks the rule with its VLAN (here the header alone and
  // the tag: 18 bytes).
  std::vector<std::uint8_t> frame = SwdlFrame(ruled, 14, 0x40);
  std::uint32_t flags = 321u << 16 | 0x4;
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h0, 0, frame.data(), 14, 100, &flags), OXA_SUCCESS);
  EXPECT_EQ(asked_vlan, 321u);
  sim::SwivSwitch& sw = rig.model(0).switch_state();
  std::lock_guard lock(sw.mutex);
  sw.manager_route = nullptr;
}

}  // namespace
