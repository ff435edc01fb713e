// The 10G virtual function over the simulated controller: SR-IOV enable and
// the VF list on the PF, a VF opened through its parent (registers at the
// translated offsets, the reset answered by the PF driver's stand-in or not),
// the VF's 64-bit counters over 32-bit registers, the device information of
// VF locations, and frames through a VF's own rings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_traffic.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_virt.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sim/clock.h"

namespace varn_test {
namespace {

constexpr OXA_STATUS kNoAddressFromPf = 0xC86A2006;
constexpr OXA_STATUS kBufferTooSmall = 0xC86A0002;
constexpr OXA_STATUS kNotAVf = 0xC86A4002;

// A Frandle PF open with `vfs` VFs enabled and their list; the model's PF
// driver stand-in as asked.
struct VfBench {
  explicit VfBench(const char* peer, std::uint16_t device = VARN_DEV_ID_FRANDLE_SFP)
      : rig(device, {{"mailbox_peer", peer}}) {}

  void EnableAndList(std::uint32_t vfs) {
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    ASSERT_EQ(OxaEnableVirtualDevices(rig.handle(), vfs, TRUE), OXA_SUCCESS);
    std::uint32_t count = 0;
    ASSERT_EQ(OxaGetVirtualDeviceList(rig.handle(), nullptr, &count), kBufferTooSmall);
    list.assign(count, OXA_DEVICE_LOCATION{});
    ASSERT_EQ(OxaGetVirtualDeviceList(rig.handle(), list.data(), &count), OXA_SUCCESS);
  }

  OXA_STATUS OpenVf(std::uint32_t index, std::uint32_t flags = 0x20000000) {
    return OxaInitializeAdapter(&list.at(index), nullptr, &vf, flags);
  }

  ~VfBench() {
    if (vf != nullptr) (void)OxaReleaseAdapter(vf);
    (void)OxaEnableVirtualDevices(rig.handle(), 0, FALSE);
  }

  ModuleRig rig;
  std::vector<OXA_DEVICE_LOCATION> list;
  OXA_ADAPTER_HANDLE vf = nullptr;
};

std::uint32_t ConfigDword(ModuleRig& rig, std::uint32_t offset) {
  std::uint32_t value = 0;
  OXA_DEVICE_LOCATION location = rig.Location();
  EXPECT_EQ(OxaReadPciConfig32Ex(&location, offset / 4, &value), OXA_SUCCESS);
  return value;
}

TEST(VarnVirtualFunction, EnableTurnsOnSriovAndListsEachVfAfterThePf) {
  VfBench bench("answer");
  bench.EnableAndList(4);
  ASSERT_EQ(bench.list.size(), 4u);
  EXPECT_EQ(ConfigDword(bench.rig, 0x168) & 0x9u, 0x9u);
  EXPECT_EQ(ConfigDword(bench.rig, 0x170) & 0xFFFFu, 4u);
  const std::uint32_t pf = bench.rig.Location().LocationWord;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const OXA_DEVICE_LOCATION& vf = bench.list[i];
    // First VF offset 0x180 and stride 2 of the model's capability.
    EXPECT_EQ((vf.LocationWord >> 8) & 0x7F, 0x30 + 2 * i);
    EXPECT_EQ(vf.LocationWord & 0xFFFF00FFu, pf & 0xFFFF00FFu);
    EXPECT_EQ(+vf.VirtualFunction.ParentLocationWord, pf);
    EXPECT_EQ(+vf.VirtualFunction.ModuleNumber, 3);
    EXPECT_EQ(+vf.VirtualFunction.VirtualFunctionMark, 1);
    EXPECT_EQ(+vf.FormMarker, OXA_DEVICE_LOCATION_MARKER);
    EXPECT_TRUE(_OxaVarnIsVirtualFunction(&vf));
  }
  // The VFs' addresses: the PF's with i + 1 added to the third byte, in entries i + 1.
  std::uint8_t pf_mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(bench.rig.handle(), pf_mac), OXA_SUCCESS);
  const std::uint32_t ral2 = bench.rig.Register(0xA200 + 8 * 2);
  EXPECT_EQ((ral2 >> 16) & 0xFF, static_cast<std::uint8_t>(pf_mac[2] + 2));

  ASSERT_EQ(OxaEnableVirtualDevices(bench.rig.handle(), 0, FALSE), OXA_SUCCESS);
  EXPECT_EQ(ConfigDword(bench.rig, 0x168) & 0x9u, 0u);
  EXPECT_EQ(ConfigDword(bench.rig, 0x170) & 0xFu, 0u);
  std::uint32_t count = 99;
  EXPECT_EQ(OxaGetVirtualDeviceList(bench.rig.handle(), nullptr, &count), kBufferTooSmall);
  EXPECT_EQ(count, 0u);
}

TEST(VarnVirtualFunction, SixtyFourVfsListSixtyFourRecordsAndMoreAreCut) {
  VfBench bench("answer");
  bench.EnableAndList(100);
  ASSERT_EQ(bench.list.size(), 64u);
  EXPECT_EQ(ConfigDword(bench.rig, 0x170) & 0xFFFFu, 64u);
  std::uint32_t listed = 0;
  for (const OXA_DEVICE_LOCATION& vf : bench.list)
    if (_OxaVarnIsVirtualFunction(&vf) && vf.VirtualFunction.ParentLocationWord == bench.rig.Location().LocationWord)
      ++listed;
  EXPECT_EQ(listed, 64u);
  EXPECT_EQ((bench.list[15].LocationWord >> 8) & 0x7F, 0x30u + 30u);
  EXPECT_EQ((bench.list[16].LocationWord >> 8) & 0x7F, 0x30u + 32u);
}

TEST(VarnVirtualFunction, VfOpensThroughItsParentAndItsResetGetsTheAddress) {
  VfBench bench("answer");
  bench.EnableAndList(2);
  ASSERT_EQ(bench.OpenVf(1), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* vf = OxaGetAdapterStructure(bench.vf);
  EXPECT_EQ(vf->MacType, 0x30064u);
  EXPECT_EQ(vf->IsVirtualFunction, 1);
  EXPECT_EQ(vf->VirtualFunctionNumber, 17u);
  EXPECT_EQ(vf->DeviceId, VARN_DEV_ID_FRANDLE_VF);
  // Frames up to 16 KB, below the largest contiguous allocation.
  EXPECT_EQ(vf->MaximumFrameSize, 0x4000u);
  ASSERT_NE(vf->ParentHandle, nullptr);
  EXPECT_NE(vf->ParentHandle, bench.rig.handle());
  EXPECT_EQ(OxaGetMacType(vf->ParentHandle), 0x30002u);

  // VF register 0x1014 (receive split of its queue 0) is PF queue 4 for VF 1.
  ASSERT_EQ(OxaWriteMacRegister32(bench.vf, 0x1014, 0x0402), OXA_SUCCESS);
  EXPECT_EQ(bench.rig.Register(0x1014 + 0x40 * 4), 0x0402u);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(bench.vf, 0x1014, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0402u);

  // The adapter starts by a reset: the VF's function-level reset, then the
  // reset request, which the PF driver answers with the VF's address.
  ASSERT_EQ(OxaResetAdapter(bench.vf), OXA_SUCCESS);
  EXPECT_EQ(vf->TxRxReady, 1);
  EXPECT_EQ(vf->Stopped, 0);
  const sim::VarnMailbox::VfRecord& served = bench.rig.model().mailbox()->vf(1);
  ASSERT_FALSE(served.requests.empty());
  EXPECT_EQ(served.requests.front()[0], 1u);
  const VARN_HW* hw = _OxaVarnHw(bench.vf);
  EXPECT_EQ(std::memcmp(hw->mac.permanent_addr, served.mac.data(), 6), 0);
  // Both units enabled for every VF on the parent.
  EXPECT_EQ(bench.rig.Register(0x51E0), 0xFFFFFFFFu);
  EXPECT_EQ(bench.rig.Register(0x8114), 0xFFFFFFFFu);

  // Releasing the VF releases the parent it opened, not the rig's PF.
  ASSERT_EQ(OxaReleaseAdapter(bench.vf), OXA_SUCCESS);
  bench.vf = nullptr;
  EXPECT_EQ(OxaGetMacType(bench.rig.handle()), 0x30002u);
}

TEST(VarnVirtualFunction, SilentPfDriverLeavesTheVfWithoutAddress) {
  VfBench bench("silent");
  bench.EnableAndList(1);
  ASSERT_EQ(bench.OpenVf(0), OXA_SUCCESS);
  EXPECT_EQ(_OxaVarnVirtResetHardware(bench.vf), kNoAddressFromPf);
  // The start does not report the VF ready either.
  EXPECT_EQ(OxaResetAdapter(bench.vf), kNoAddressFromPf);
  EXPECT_EQ(OxaGetAdapterStructure(bench.vf)->TxRxReady, 0);
  EXPECT_EQ(OxaGetAdapterStructure(bench.vf)->Stopped, 1);
}

TEST(VarnVirtualFunction, PacketCountersWrapInto64BitStatistics) {
  VfBench bench("answer");
  bench.EnableAndList(3);
  ASSERT_EQ(bench.OpenVf(2), OXA_SUCCESS);
  sim::VarnModel& model = bench.rig.model();
  VARN_STATISTICS stats{};
  model.CountVfTraffic(2, false, 0xFFFFFFF0u, 0xFFFFFF00u, 5);
  model.CountVfTraffic(2, true, 0xFFFFFFFEu, 100);
  ASSERT_EQ(OxaGetAdapterStatistics(bench.vf, &stats, sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_RX_PACKETS], 0xFFFFFFF0u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_TX_PACKETS], 0xFFFFFFFEu);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_MULTICAST], 5u);

  // Each register wraps between the readings: the statistics grow by 2^32.
  model.CountVfTraffic(2, false, 0x20, 0x200);
  model.CountVfTraffic(2, true, 3, 0);
  ASSERT_EQ(OxaGetAdapterStatistics(bench.vf, &stats, sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_RX_PACKETS], 0x100000010u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_RX_PACKETS_COPY], 0x100000010u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_TX_PACKETS], 0x100000001u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_TX_PACKETS_COPY], 0x100000001u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_RX_OCTETS], 0x100000100u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_RX_OCTETS_COPY], 0x100000100u);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_TX_OCTETS], 100u);
  // Another VF's counters are not this one's.
  model.CountVfTraffic(1, false, 7, 7);
  ASSERT_EQ(OxaGetAdapterStatistics(bench.vf, &stats, sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats.Counter[VARN_VF_STAT_RX_PACKETS], 0x100000010u);

  EXPECT_EQ(OxaGetAdapterStatistics(bench.vf, &stats, sizeof stats - 1), kBufferTooSmall);
  EXPECT_EQ(OxaGetAdapterStatistics(bench.vf, nullptr, sizeof stats), OXA_INVALID_PARAMETER);
}

// A VF opened with the transmit/receive flag through its parent runs traffic
// on its own queue 0, which is the PF's queue 4 * vf: its rings are
// programmed there, frames sent to the VF's address (one by one, and as a
// loaded packet set) come back through the port's MAC loopback byte for
// byte and in order, the model's pool choice
// puts them on the VF's queue, and the VF's packet counters grow by as many.
// Without the loopback the frames leave and nothing returns. VF 0 reaches
// its receive split register at the second offset of the PF's queue 0.
TEST(VarnVirtualFunction, VfOpensItsParentAndRunsTraffic) {
  struct Case {
    std::uint32_t index;
    std::uint32_t completion;  // how the confirmation sees a frame sent
  };
  for (const Case c : {Case{0, 0}, Case{5, 4}}) {
    const std::uint32_t index = c.index;
    SCOPED_TRACE(::testing::Message() << "vf " << index);
    VfBench bench("answer");
    bench.EnableAndList(6);
    ASSERT_EQ(bench.OpenVf(index, VARN_INIT_TXRX), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE vf = bench.vf;
    ASSERT_EQ(OxaSetResourceCalculationMethod(vf, c.completion, TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaResetAdapter(vf), OXA_SUCCESS);
    ModuleRig& rig = bench.rig;
    const VARN_ADAPTER* family = _OxaVarnAdapter(vf);
    ASSERT_NE(family->TxQueues[0].Ring, nullptr);
    ASSERT_NE(family->RxQueues[0].Ring, nullptr);
    const std::uint32_t q = 4 * index;
    const std::uint32_t write_back = static_cast<std::uint32_t>(family->TxQueues[0].HeadWriteBackPhysicalAddress);
    EXPECT_EQ(rig.Register(0x6038 + 0x40 * q), c.completion == 4 ? write_back | 1 : 0u);
    EXPECT_EQ(rig.Register(0x6000 + 0x40 * q), static_cast<std::uint32_t>(family->TxQueues[0].RingPhysicalAddress));
    EXPECT_EQ(rig.Register(0x6008 + 0x40 * q), family->TxQueues[0].DescriptorCount * 16);
    EXPECT_EQ(rig.Register(0x1000 + 0x40 * q), static_cast<std::uint32_t>(family->RxQueues[0].RingPhysicalAddress));
    EXPECT_EQ(rig.Register(0x1018 + 0x40 * q), family->RxQueues[0].DescriptorCount - 1);
    const std::uint32_t split = q < 16 ? 0x2100 + 4 * q : 0x1014 + 0x40 * q;
    EXPECT_EQ(rig.Register(split) >> 25 & 7u, 1u);  // advanced descriptors

    ASSERT_NO_FATAL_FAILURE(LoopAndEnableUnits(rig, vf));
    std::uint8_t mac[6] = {};
    ASSERT_EQ(OxaReadAdapterMacAddress(vf, mac), OXA_SUCCESS);
    VARN_STATISTICS before{};
    ASSERT_EQ(OxaGetAdapterStatistics(vf, &before, sizeof before), OXA_SUCCESS);
    const std::uint32_t neighbour_rx = rig.Register(0x101C + 0x40 * (index + 1));

    constexpr std::uint32_t kFrames = 9;
    const std::vector<std::vector<std::uint8_t>> sent = TrafficFrames(kFrames, mac);
    ASSERT_NO_FATAL_FAILURE(SendConfirmed(vf, sent));
    ASSERT_NO_FATAL_FAILURE(ExpectReceivedInOrder(vf, sent));
    // A packet set loaded and handed over in one tail write comes back the same way.
    constexpr std::uint32_t kSet = 3, kSize = 100;
    std::vector<std::vector<std::uint8_t>> set;
    std::vector<std::uint8_t> laid;
    for (std::vector<std::uint8_t>& frame : TrafficFrames(kSet, mac)) {
      frame.resize(kSize);
      laid.insert(laid.end(), frame.begin(), frame.end());
      set.push_back(std::move(frame));
    }
    std::uint32_t count = kSet;
    ASSERT_EQ(OxaTransmitPackets(vf, 0, laid.data(), kSet * kSize, kSize, &count), OXA_SUCCESS);
    EXPECT_EQ(count, kSet);
    ASSERT_NO_FATAL_FAILURE(ExpectReceivedInOrder(vf, set));
    VARN_STATISTICS after{};
    ASSERT_EQ(OxaGetAdapterStatistics(vf, &after, sizeof after), OXA_SUCCESS);
    EXPECT_EQ(after.Counter[VARN_VF_STAT_TX_PACKETS] - before.Counter[VARN_VF_STAT_TX_PACKETS], kFrames + kSet);
    EXPECT_EQ(after.Counter[VARN_VF_STAT_RX_PACKETS] - before.Counter[VARN_VF_STAT_RX_PACKETS], kFrames + kSet);
    EXPECT_EQ(rig.Register(0x101C + 0x40 * (index + 1)), neighbour_rx);  // another VF counts nothing

    // Without the loopback: sent, confirmed and counted, and gone.
    rig.SetRegister(0x4240, rig.Register(0x4240) & ~0x8000u);
    ASSERT_NO_FATAL_FAILURE(SendConfirmed(vf, {sent.begin(), sent.begin() + 3}));
    ASSERT_NO_FATAL_FAILURE(ExpectReceivedInOrder(vf, {}));
    ASSERT_EQ(OxaGetAdapterStatistics(vf, &before, sizeof before), OXA_SUCCESS);
    EXPECT_EQ(before.Counter[VARN_VF_STAT_TX_PACKETS] - after.Counter[VARN_VF_STAT_TX_PACKETS], 3u);
    EXPECT_EQ(before.Counter[VARN_VF_STAT_RX_PACKETS], after.Counter[VARN_VF_STAT_RX_PACKETS]);
  }
}

// Selecting a VF queue that has no ring yet allocates it and programs it in
// the PF's queue 4 * vf; selecting it again changes nothing (the receive
// side answers 0xC86A2001 and keeps the queue current). The VF has one queue
// each way.
TEST(VarnVirtualFunction, SelectingAVfQueueProgramsItOnFirstUse) {
  constexpr OXA_STATUS kHasRing = 0xC86A2001;
  VfBench bench("answer");
  bench.EnableAndList(3);
  ASSERT_EQ(bench.OpenVf(2), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE vf = bench.vf;
  ModuleRig& rig = bench.rig;
  const VARN_ADAPTER* family = _OxaVarnAdapter(vf);
  ASSERT_EQ(family->TxQueueCount, 1u);
  ASSERT_EQ(family->RxQueueCount, 1u);
  ASSERT_EQ(family->RxQueues[0].Ring, nullptr);

  ASSERT_EQ(OxaSetCurrentRxQueue(vf, 0), OXA_SUCCESS);
  const OXA_RX_QUEUE_RECORD rx = family->RxQueues[0];
  ASSERT_NE(rx.Ring, nullptr);
  EXPECT_EQ(rig.Register(0x1000 + 0x40 * 8), static_cast<std::uint32_t>(rx.RingPhysicalAddress));
  EXPECT_EQ(rig.Register(0x1008 + 0x40 * 8), rx.DescriptorCount * 16);
  EXPECT_EQ(rig.Register(0x1018 + 0x40 * 8), rx.DescriptorCount - 1);
  EXPECT_NE(rig.Register(0x1028 + 0x40 * 8) & (1u << 25), 0u);
  EXPECT_EQ(OxaSetCurrentRxQueue(vf, 0), kHasRing);
  EXPECT_EQ(family->RxQueues[0].Ring, rx.Ring);
  EXPECT_EQ(OxaGetCurrentRxQueue(vf), 0u);
  EXPECT_EQ(OxaSetCurrentRxQueue(vf, 1), kHasRing);

  ASSERT_EQ(OxaSetCurrentTxQueue(vf, 0), OXA_SUCCESS);
  const OXA_TX_QUEUE_RECORD tx = family->TxQueues[0];
  ASSERT_NE(tx.Ring, nullptr);
  EXPECT_EQ(rig.Register(0x6000 + 0x40 * 8), static_cast<std::uint32_t>(tx.RingPhysicalAddress));
  EXPECT_EQ(rig.Register(0x6008 + 0x40 * 8), tx.DescriptorCount * 16);
  EXPECT_EQ(tx.TailRegister, 0x2018u);  // the VF's own offset, translated on each access
  sim::advance_ns(1'000'000);            // an enable reads set once the queue has started
  EXPECT_NE(rig.Register(0x6028 + 0x40 * 8) & (1u << 25), 0u);
  EXPECT_EQ(OxaSetCurrentTxQueue(vf, 0), OXA_SUCCESS);
  EXPECT_EQ(family->TxQueues[0].Ring, tx.Ring);
  EXPECT_EQ(OxaSetCurrentTxQueue(vf, 1), OXA_INVALID_PARAMETER);
}

TEST(VarnVirtualFunction, LinkStateComesFromTheVfLinkRegister) {
  VfBench bench("answer");
  bench.EnableAndList(1);
  ASSERT_EQ(bench.OpenVf(0), OXA_SUCCESS);
  const std::uint32_t links = bench.rig.Register(0x42A4);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  ASSERT_EQ(OxaGetLinkState(bench.vf, &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, (links >> 30) & 1u);
  EXPECT_EQ(state.LinkSpeedDuplex, (links & (1u << 29)) != 0 ? 0x80u : 0x20u);
  EXPECT_EQ(state.MediaType, 5u);
  // Queue control through the VF map: enabling queue 0 sets PF queue 0's bit 25.
  EXPECT_EQ(OxaIsQueueEnabled(bench.vf, 0, FALSE), FALSE);
  bench.rig.SetRegister(0x1028, 1u << 25);
  sim::advance_ns(1'000'000);  // an enable reads set once the queue has started
  EXPECT_EQ(OxaIsQueueEnabled(bench.vf, 0, FALSE), TRUE);
}

TEST(VarnVirtualFunction, DeviceInformationNeedsTheMarkAndAFrandleOrYarvelParent) {
  VfBench bench("answer");
  bench.EnableAndList(1);
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(_OxaVarnVirtGetDeviceInformation(&bench.list[0], &info), OXA_SUCCESS);
  EXPECT_EQ(+info.DeviceId, VARN_DEV_ID_FRANDLE_VF);
  EXPECT_EQ(+info.Class, 2u);
  EXPECT_EQ(+info.ResourceCount, 2u);
  EXPECT_EQ(+info.Location.LocationWord, +bench.list[0].LocationWord);

  OXA_DEVICE_LOCATION unmarked = bench.list[0];
  unmarked.VirtualFunction.VirtualFunctionMark = 0;
  EXPECT_FALSE(_OxaVarnIsVirtualFunction(&unmarked));
  EXPECT_EQ(_OxaVarnVirtGetDeviceInformation(&unmarked, &info), kNotAVf);

  // A Mendo parent has no VF of this module.
  VfBench mendo("answer", VARN_DEV_ID_MENDO_SFP);
  mendo.EnableAndList(1);
  mendo.rig.ClearLog();
  EXPECT_EQ(_OxaVarnVirtGetDeviceInformation(&mendo.list[0], &info), kNotAVf);
  EXPECT_NE(mendo.rig.Log().find("Couldn't find a matching MAC type for the parent device: 0x"), std::string::npos);
  OXA_ADAPTER_HANDLE vf = nullptr;
  EXPECT_NE(OxaInitializeAdapter(&mendo.list[0], nullptr, &vf, 0), OXA_SUCCESS);
}

}  // namespace
}  // namespace varn_test
