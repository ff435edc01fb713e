// Frames on the virtual functions of a Jarnel bench: a VF opened for
// transmit/receive sends through its parent's port and, in MAC loopback,
// gets back on its own ring what its pool's receive address steers to it;
// its counters count what it sent and received. A VF without rings, or
// without its enables in the parent, moves nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/module0.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/tolva_sriov.h"

namespace {

using tolva_test::ModuleRig;
using tolva_test::kTxRx;

// The test's own copy of the values it checks.
constexpr OXA_STATUS kNothingReady = 0xC86A2014;
constexpr OXA_STATUS kTimedOut = 0xC86A2024;
constexpr std::uint32_t kRxControl = 0x0100;
constexpr std::uint32_t kTxControl = 0x0400;
constexpr std::uint32_t kVfReceiveEnables = 0x0C8C;
constexpr std::uint32_t kVfTransmitEnables = 0x0C90;
constexpr std::uint32_t kTotalTransmitted = 0x40D4;
constexpr std::uint32_t kVfTdh = 0x3810;
constexpr std::uint32_t kVfTdt = 0x3818;
constexpr std::uint32_t kVfRdbal = 0x2800;
constexpr std::uint32_t kVfTdbal = 0x3800;
constexpr std::uint32_t kVfTdlen = 0x3808;
constexpr std::uint32_t kVfRdh = 0x2810;
constexpr std::size_t kStatRxPackets = 26, kStatTxPackets = 29, kStatRxOctets = 30, kStatTxOctets = 31;

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

class JarnelVfFrames : public ::testing::Test {
 protected:
  JarnelVfFrames() : rig_(OMBEL_DEV_ID_JARNEL_COPPER, nlohmann::json{{"sriov", {{"total_vfs", 4}}}}) {}

  void SetUp() override {
    ASSERT_EQ(rig_.Open(0), OXA_SUCCESS);
    ASSERT_EQ(OxaEnableVirtualDevices(rig_.handle(), 4, TRUE), OXA_SUCCESS);
    std::uint32_t count = 4;
    list_.resize(count);
    ASSERT_EQ(OxaGetVirtualDeviceList(rig_.handle(), list_.data(), &count), OXA_SUCCESS);
    ASSERT_EQ(count, 4u);
  }
  void TearDown() override {
    for (OXA_ADAPTER_HANDLE vf : open_) EXPECT_EQ(OxaReleaseAdapter(vf), OXA_SUCCESS);
  }

  // Opens VF n with the given flags and starts it; with rings, both units on.
  OXA_ADAPTER_HANDLE OpenVf(std::uint32_t n, std::uint32_t flags = kTxRx) {
    OXA_ADAPTER_HANDLE vf = nullptr;
    EXPECT_EQ(OxaInitializeAdapter(&list_[n], nullptr, &vf, flags), OXA_SUCCESS);
    if (vf == nullptr) return nullptr;
    open_.push_back(vf);
    EXPECT_EQ(OxaStartAdapter(vf), OXA_SUCCESS);
    EXPECT_EQ(OxaSetTransmitUnit(vf, TRUE), OXA_SUCCESS);
    EXPECT_EQ(OxaSetReceiveUnit(vf, TRUE), OXA_SUCCESS);
    return vf;
  }

  // The parent's port loops frames back at the MAC.
  void MacLoopback() { rig_.SetRegister(kRxControl, (rig_.Register(kRxControl) & ~0xC0u) | 0x40u); }

  // A frame to dst of the given length, the payload a pattern of the length.
  static std::vector<std::uint8_t> Frame(const std::array<std::uint8_t, 6>& dst, std::size_t length) {
    std::vector<std::uint8_t> f(length);
    std::memcpy(f.data(), dst.data(), 6);
    const std::uint8_t src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
    std::memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    f[13] = 0x88;
    for (std::size_t i = 14; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 7 + length);
    return f;
  }

  // Sends a frame on vf and waits for its completion.
  static OXA_STATUS SendAndConfirm(OXA_ADAPTER_HANDLE vf, std::vector<std::uint8_t> frame, std::uint32_t polls = 0) {
    return OxaTransmitDataAndConfirm(vf, frame.data(), static_cast<std::uint32_t>(frame.size()), polls, nullptr);
  }

  static std::array<std::uint8_t, 6> Mac(OXA_ADAPTER_HANDLE vf) {
    std::array<std::uint8_t, 6> mac{};
    EXPECT_EQ(OxaReadAdapterMacAddress(vf, mac.data()), OXA_SUCCESS);
    return mac;
  }

  static std::array<std::uint64_t, 84> Stats(OXA_ADAPTER_HANDLE vf) {
    std::array<std::uint64_t, 84> stats{};
    EXPECT_EQ(OxaGetAdapterStatistics(vf, stats.data(), sizeof stats), OXA_SUCCESS);
    return stats;
  }

  sim::TolvaVfFunctionModel& VfModel(std::uint32_t n) {
    sim::TolvaVfFunctionModel* m = rig_.model().vf_model(n);
    if (m == nullptr) std::abort();
    return *m;
  }

  // Receives one frame on vf and checks it is sent, followed by its FCS
  // (the parent does not strip it: its receive control was never set up).
  void ExpectReceived(OXA_ADAPTER_HANDLE vf, const std::vector<std::uint8_t>& sent) {
    std::vector<std::uint8_t> got(2048);
    std::uint32_t length = static_cast<std::uint32_t>(got.size());
    std::uint32_t flags = 0;
    ASSERT_EQ(OxaReceiveData(vf, got.data(), &length, &flags), OXA_SUCCESS) << sent.size();
    ASSERT_EQ(length, sent.size() + 4) << sent.size();
    EXPECT_EQ(std::memcmp(got.data(), sent.data(), sent.size()), 0) << sent.size();
    const std::uint32_t fcs = Crc32(sent.data(), sent.size());
    std::uint32_t carried = 0;
    for (int k = 0; k < 4; ++k) carried |= static_cast<std::uint32_t>(got[sent.size() + k]) << (8 * k);
    EXPECT_EQ(carried, fcs) << sent.size();
    EXPECT_EQ(flags & 1, 1u) << sent.size();  // end of packet, no errors
  }

  ModuleRig rig_;
  std::vector<OXA_DEVICE_LOCATION> list_;
  std::vector<OXA_ADAPTER_HANDLE> open_;
};

TEST_F(JarnelVfFrames, FramesToItsOwnAddressComeBackOnItsRing) {
  OXA_ADAPTER_HANDLE vf = OpenVf(3);
  ASSERT_NE(vf, nullptr);
  MacLoopback();
  const std::array<std::uint8_t, 6> mac = Mac(vf);
  std::uint64_t octets = 0;
  const std::size_t lengths[] = {60, 64, 333, 1514};
  for (const std::size_t length : lengths) {
    const std::vector<std::uint8_t> frame = Frame(mac, length);
    ASSERT_EQ(SendAndConfirm(vf, frame), OXA_SUCCESS) << length;
    ExpectReceived(vf, frame);
    octets += length + 4;
  }
  std::vector<std::uint8_t> got(2048);
  std::uint32_t length = static_cast<std::uint32_t>(got.size());
  EXPECT_EQ(OxaReceiveData(vf, got.data(), &length, nullptr), kNothingReady);

  const std::array<std::uint64_t, 84> stats = Stats(vf);
  EXPECT_EQ(stats[kStatTxPackets], 4u);
  EXPECT_EQ(stats[kStatRxPackets], 4u);
  EXPECT_EQ(stats[kStatTxOctets], octets);
  EXPECT_EQ(stats[kStatRxOctets], octets);
  // They went through the parent's port, and the parent's rings got none.
  EXPECT_EQ(rig_.model().datapath()->Counter(kTotalTransmitted), 4u);
  EXPECT_EQ(rig_.Register(0x2810 + 0x100 * 3), 0u);
}

// A frame to another VF's address lands on that VF's ring only.
TEST_F(JarnelVfFrames, AFrameToAnotherVfLandsOnItsRing) {
  OXA_ADAPTER_HANDLE sender = OpenVf(3);
  OXA_ADAPTER_HANDLE target = OpenVf(1);
  ASSERT_NE(sender, nullptr);
  ASSERT_NE(target, nullptr);
  MacLoopback();
  const std::vector<std::uint8_t> frame = Frame(Mac(target), 100);
  ASSERT_EQ(SendAndConfirm(sender, frame), OXA_SUCCESS);
  ExpectReceived(target, frame);
  std::vector<std::uint8_t> got(2048);
  std::uint32_t length = static_cast<std::uint32_t>(got.size());
  EXPECT_EQ(OxaReceiveData(sender, got.data(), &length, nullptr), kNothingReady);
  EXPECT_EQ(Stats(sender)[kStatTxPackets], 1u);
  EXPECT_EQ(Stats(sender)[kStatRxPackets], 0u);
  EXPECT_EQ(Stats(target)[kStatTxPackets], 0u);
  EXPECT_EQ(Stats(target)[kStatRxPackets], 1u);
  EXPECT_EQ(Stats(target)[kStatRxOctets], 104u);
}

// The VF shares the parent's transmit unit: a frame posted while it is off
// waits on the ring and leaves when the parent switches it on.
TEST_F(JarnelVfFrames, AFrameWaitsForTheParentsTransmitUnit) {
  OXA_ADAPTER_HANDLE vf = OpenVf(1);
  ASSERT_NE(vf, nullptr);
  MacLoopback();
  const std::uint32_t tctl = rig_.Register(kTxControl);
  ASSERT_NE(tctl & 2, 0u);
  rig_.SetRegister(kTxControl, tctl & ~2u);
  std::vector<std::uint8_t> frame = Frame(Mac(vf), 90);
  ASSERT_EQ(OxaTransmitData(vf, frame.data(), 90, nullptr), OXA_SUCCESS);
  EXPECT_EQ(VfModel(1).Peek(kVfTdh), 0u);
  EXPECT_EQ(rig_.model().datapath()->Counter(kTotalTransmitted), 0u);
  rig_.SetRegister(kTxControl, tctl);
  EXPECT_EQ(VfModel(1).Peek(kVfTdh), 1u);
  EXPECT_EQ(rig_.model().datapath()->Counter(kTotalTransmitted), 1u);
  ExpectReceived(vf, frame);
}

// A function-level reset of the VF (CTRL bit 26) takes its queues back to
// rest: the ring registers are cleared and a frame posted after it leaves
// nothing on the port.
TEST_F(JarnelVfFrames, AFunctionLevelResetForgetsTheRings) {
  OXA_ADAPTER_HANDLE vf = OpenVf(0);
  ASSERT_NE(vf, nullptr);
  MacLoopback();
  sim::TolvaVfFunctionModel& model = VfModel(0);
  ASSERT_NE(model.Peek(kVfRdbal), 0u);
  ASSERT_NE(model.Peek(kVfTdbal), 0u);
  ASSERT_EQ(OxaWriteMacRegister32(vf, 0x0000, 0x04000000), OXA_SUCCESS);
  EXPECT_EQ(model.Peek(kVfRdbal), 0u);
  EXPECT_EQ(model.Peek(kVfTdbal), 0u);
  EXPECT_EQ(model.Peek(kVfTdlen), 0u);
  ASSERT_EQ(OxaWriteMacRegister32(vf, kVfTdt, 1), OXA_SUCCESS);
  EXPECT_EQ(model.Peek(kVfTdh), 0u);
  EXPECT_EQ(rig_.model().datapath()->Counter(kTotalTransmitted), 0u);
}

// What a VF moves without its rings or without its enables in the parent.
enum class Fault { kNoRings, kNoTransmitEnable, kNoReceiveEnable };

class JarnelVfFrameFaults : public JarnelVfFrames, public ::testing::WithParamInterface<Fault> {};

TEST_P(JarnelVfFrameFaults, NothingMovesWithoutRingsOrEnables) {
  const Fault fault = GetParam();
  OXA_ADAPTER_HANDLE vf = OpenVf(2, fault == Fault::kNoRings ? 0u : kTxRx);
  ASSERT_NE(vf, nullptr);
  MacLoopback();
  sim::TolvaVfFunctionModel& model = VfModel(2);
  std::uint64_t sent_by_port = 0;
  switch (fault) {
    case Fault::kNoRings:
      // No ring was programmed: a tail written anyway fetches nothing.
      ASSERT_EQ(model.Peek(kVfRdbal), 0u);
      ASSERT_EQ(OxaWriteMacRegister32(vf, kVfTdt, 4), OXA_SUCCESS);
      EXPECT_EQ(model.Peek(kVfTdh), 0u);
      break;
    case Fault::kNoTransmitEnable: {
      rig_.SetRegister(kVfTransmitEnables, rig_.Register(kVfTransmitEnables) & ~(1u << 2));
      const std::vector<std::uint8_t> frame = Frame(Mac(vf), 80);
      EXPECT_EQ(SendAndConfirm(vf, frame, 10), kTimedOut);
      EXPECT_EQ(model.Peek(kVfTdh), 0u);
      EXPECT_EQ(model.Peek(kVfTdt), 1u);
      break;
    }
    case Fault::kNoReceiveEnable: {
      rig_.SetRegister(kVfReceiveEnables, rig_.Register(kVfReceiveEnables) & ~(1u << 2));
      const std::vector<std::uint8_t> frame = Frame(Mac(vf), 80);
      ASSERT_EQ(SendAndConfirm(vf, frame), OXA_SUCCESS);
      EXPECT_EQ(model.Peek(kVfRdh), 0u);
      sent_by_port = 1;
      break;
    }
  }
  EXPECT_EQ(rig_.model().datapath()->Counter(kTotalTransmitted), sent_by_port);
  const std::array<std::uint64_t, 84> stats = Stats(vf);
  EXPECT_EQ(stats[kStatTxPackets], sent_by_port);
  EXPECT_EQ(stats[kStatRxPackets], 0u);
  if (fault != Fault::kNoRings) {
    std::vector<std::uint8_t> got(2048);
    std::uint32_t length = static_cast<std::uint32_t>(got.size());
    EXPECT_EQ(OxaReceiveData(vf, got.data(), &length, nullptr), kNothingReady);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFault, JarnelVfFrameFaults,
                         ::testing::Values(Fault::kNoRings, Fault::kNoTransmitEnable, Fault::kNoReceiveEnable));

}  // namespace
