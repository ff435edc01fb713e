// A switch VF's queues move frames as a PF's do: switch loopback on its own
// queues, delivery to and from the PF of its switch by address, and only the
// 16 queues of its window move.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivFunction;
using swiv_test::SwivRig;

constexpr std::uint32_t kSwvdTxRx = 0x80000000u;

// The PF (function 0) and one of its VFs (function 1) on the switch's bus.
std::vector<SwivFunction> SwvdPfAndVf() { return {SwivFunction{0, 0, {}}, SwivFunction{0, 1, {{"vf", true}}}}; }

// Function i (opened with transmit/receive) stopped and started, the
// transmit unit on; switch loopback when asked.
void SwvdStart(SwivRig& rig, std::size_t i, bool loopback) {
  OXA_ADAPTER_HANDLE h = rig.handle(i);
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  if (loopback) {
    OXA_LINK_SETTINGS settings = rig.record(i)->CachedLinkSettings;
    settings.LoopbackMode = 6;
    ASSERT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS);
  }
  ASSERT_EQ(rig.model(i).Bar0(0x1) & 0x4, loopback ? 0x4u : 0u);
}

std::vector<std::uint8_t> SwvdFrame(const std::uint8_t* destination, std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> f(length);
  for (std::uint32_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 11 + seed);
  std::memcpy(f.data(), destination, 6);
  f[12] = 0x88;
  f[13] = 0xB5;
  return f;
}

std::vector<std::uint8_t> SwvdReceive(OXA_ADAPTER_HANDLE h, std::uint32_t q, OXA_STATUS* status) {
  std::vector<std::uint8_t> out(16384);
  std::uint32_t length = 16384;
  std::uint32_t flags = 0;
  *status = OxaReceiveDataOnQueue(h, q, out.data(), &length, &flags);
  out.resize(*status == OXA_SUCCESS ? length : 0);
  return out;
}

TEST(SwivVfDatapath, AVfLoopsItsOwnFramesBackOnTheQueuesOfItsWindow) {
  SwivRig rig(SwvdPfAndVf());
  ASSERT_EQ(rig.Open(1, kSwvdTxRx), OXA_SUCCESS);
  SwvdStart(rig, 1, true);
  OXA_ADAPTER_HANDLE vf = rig.handle(1);
  const std::uint8_t any[6] = {0x02, 0x01, 0x02, 0x03, 0x04, 0x05};
  for (std::uint32_t length : {60u, 1514u, 9018u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> frame = SwvdFrame(any, length, static_cast<std::uint8_t>(length));
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(vf, 0, frame.data(), length, 100, nullptr), OXA_SUCCESS);
    OXA_STATUS status = 0;
    EXPECT_EQ(SwvdReceive(vf, 0, &status), frame);
    EXPECT_EQ(status, OXA_SUCCESS);
  }
  sim::SwivDatapathState& path = *rig.model(1).datapath();
  EXPECT_EQ(path.frames_received, 3u);
  // Queue 15 is the window's last; queue 16 is none of the VF's.
  for (std::uint32_t q : {15u, 16u}) {
    SCOPED_TRACE(q);
    ASSERT_EQ(OxaSetCurrentTxQueue(vf, q), OXA_SUCCESS);
    std::vector<std::uint8_t> frame = SwvdFrame(any, 100, static_cast<std::uint8_t>(q));
    EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(vf, q, frame.data(), 100, 20, nullptr),
              q < 16 ? OXA_SUCCESS : 0xC86A2024u);
    OXA_STATUS status = 0;
    const std::vector<std::uint8_t> got = SwvdReceive(vf, 0, &status);
    if (q < 16) {
      EXPECT_EQ(got, frame);
    } else {
      EXPECT_EQ(status, 0xC86A2014u);
    }
  }
  EXPECT_EQ(path.frames_sent, 4u);
  EXPECT_TRUE(path.misuse.empty());
  // The PF saw none of it.
  EXPECT_EQ(rig.model(0).datapath()->frames_received, 0u);
}

TEST(SwivVfDatapath, ThePfAndItsVfReachEachOtherByAddress) {
  SwivRig rig(SwvdPfAndVf());
  ASSERT_EQ(rig.Open(0, kSwivFlagsFlash | kSwvdTxRx), OXA_SUCCESS);
  ASSERT_EQ(rig.Open(1, kSwvdTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE pf = rig.handle(0);
  OXA_ADAPTER_HANDLE vf = rig.handle(1);
  // The VF's address sits in its queue 0 base registers until the rings
  // are programmed there.
  std::array<std::uint8_t, 6> pf_mac{}, vf_mac{};
  ASSERT_EQ(OxaReadAdapterMacAddress(pf, pf_mac.data()), OXA_SUCCESS);
  ASSERT_EQ(OxaReadAdapterMacAddress(vf, vf_mac.data()), OXA_SUCCESS);
  ASSERT_NE(pf_mac, vf_mac);
  SwvdStart(rig, 0, false);
  SwvdStart(rig, 1, false);
  struct Case {
    const char* what;
    std::size_t from, to;
    const std::uint8_t* destination;
  };
  const Case cases[] = {{"PF to VF", 0, 1, vf_mac.data()}, {"VF to PF", 1, 0, pf_mac.data()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> frame = SwvdFrame(c.destination, 800, static_cast<std::uint8_t>(c.from));
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(rig.handle(c.from), 0, frame.data(), 800, 100, nullptr), OXA_SUCCESS);
    OXA_STATUS status = 0;
    EXPECT_EQ(SwvdReceive(rig.handle(c.to), 0, &status), frame);
    EXPECT_EQ(status, OXA_SUCCESS);
    EXPECT_TRUE(SwvdReceive(rig.handle(c.from), 0, &status).empty());
    EXPECT_EQ(status, 0xC86A2014u);
    EXPECT_EQ(rig.model(c.from).datapath()->frames_to_ports, 1u);
    EXPECT_EQ(rig.model(c.from).datapath()->frames_external, 0u);
  }
}

}  // namespace
