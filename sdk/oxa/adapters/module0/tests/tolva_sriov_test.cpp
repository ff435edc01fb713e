// SR-IOV on a Jarnel bench: the physical function enables and disables its
// VFs, lists their locations, and a VF opens through its parent, exchanges
// mailbox messages with it and extends its 32-bit counters.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/module0.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/clock.h"
#include "sim/devices/tolva_sriov.h"
#include "sim/machine.h"

namespace {

using tolva_test::ModuleRig;

// The test's own copy of the values it checks.
constexpr std::uint32_t kPfBar1 = 0x14;
constexpr std::uint32_t kSriovControl = 0x168;
constexpr std::uint32_t kNumVfs = 0x170;
constexpr std::uint32_t kSystemPageSize = 0x180;
constexpr std::uint32_t kFirstVfBar = 0x184;
constexpr std::uint32_t kFourthVfBar = 0x190;
using tolva_test::kBufferTooSmall;
constexpr OXA_STATUS kMailboxFailed = 0xC86A0004;
using tolva_test::kBadOffset;
constexpr OXA_STATUS kNotAVf = 0xC86A4002;
constexpr std::uint64_t kJarnelVfMacId = 63;

nlohmann::json SriovModel(unsigned total_vfs = 8) { return {{"sriov", {{"total_vfs", total_vfs}}}}; }

class JarnelSriov : public ::testing::Test {
 protected:
  JarnelSriov() : rig_(OMBEL_DEV_ID_JARNEL_COPPER, SriovModel()) {}

  void SetUp() override {
    ASSERT_EQ(rig_.Open(0), OXA_SUCCESS);
    pf_ = rig_.handle();
    old_bar_ = Config(kPfBar1);
    ASSERT_NE(old_bar_, 0u);
  }
  void TearDown() override {
    if (vf_ != nullptr) EXPECT_EQ(OxaReleaseAdapter(vf_), OXA_SUCCESS);
  }

  std::uint32_t Config(std::uint32_t offset) { return rig_.function().config.Read(offset, 4); }

  std::vector<OXA_DEVICE_LOCATION> List() {
    std::uint32_t count = 8;
    std::vector<OXA_DEVICE_LOCATION> list(count);
    EXPECT_EQ(OxaGetVirtualDeviceList(pf_, list.data(), &count), OXA_SUCCESS);
    list.resize(count);
    return list;
  }

  // Enables four VFs and opens VF 3 through its location.
  void OpenFourthVf() {
    ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
    std::vector<OXA_DEVICE_LOCATION> list = List();
    ASSERT_EQ(list.size(), 4u);
    ASSERT_EQ(OxaInitializeAdapter(&list[3], nullptr, &vf_, 0), OXA_SUCCESS);
  }

  sim::TolvaVfFunctionModel& VfModel(std::uint32_t n) {
    sim::TolvaVfFunctionModel* m = rig_.model().vf_model(n);
    if (m == nullptr) std::abort();
    return *m;
  }

  ModuleRig rig_;
  OXA_ADAPTER_HANDLE pf_ = nullptr;
  OXA_ADAPTER_HANDLE vf_ = nullptr;
  std::uint32_t old_bar_ = 0;
};

TEST_F(JarnelSriov, FourVfsTakeTheSecondBarAndDisableGivesItBack) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  // Stride 0x4000 (a 4 KB page raised to 16 KB): the fourth VF BAR follows
  // the four register windows.
  EXPECT_EQ(Config(kFirstVfBar), old_bar_);
  EXPECT_EQ(Config(kFourthVfBar), old_bar_ + 0x10000);
  EXPECT_EQ(Config(kPfBar1), 0u);
  EXPECT_EQ(Config(kNumVfs) & 0xFFFF, 4u);
  EXPECT_EQ(Config(kSriovControl) & 0x19, 0x19u);

  const sim::TolvaSriovState state = rig_.model().sriov();
  ASSERT_EQ(state.count, 4u);
  // VF 3's windows, as the machine decodes them.
  sim::Machine& machine = rig_.machine().machine();
  EXPECT_TRUE(machine.IsPhysicalRangeBacked(old_bar_ + 3 * 0x4000, 0x4000));
  EXPECT_TRUE(machine.IsPhysicalRangeBacked(old_bar_ + 0x10000 + 3 * 0x4000, 0x4000));

  // The pools: entries 0-7 carry pool bit i, entries 8-15 pool bit i - 8.
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t pool = i < 8 ? i : i - 8;
    EXPECT_NE(rig_.Register(0x5404 + 8 * i) & (1u << (18 + pool)), 0u) << "entry " << i;
  }
  EXPECT_NE(rig_.Register(0x5B00) & 1, 0u);
  EXPECT_NE(rig_.Register(0x0018) & 0x4000, 0u);

  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 0, FALSE), OXA_SUCCESS);
  EXPECT_EQ(Config(kPfBar1), old_bar_);
  EXPECT_EQ(Config(kNumVfs) & 0xF, 0u);
  EXPECT_EQ(Config(kSriovControl) & 1, 0u);
  EXPECT_EQ(rig_.model().sriov().count, 0u);
  EXPECT_EQ(machine.functions.size(), 1u);  // the VF functions are gone
  std::uint32_t count = 8;
  std::array<OXA_DEVICE_LOCATION, 8> list{};
  EXPECT_EQ(OxaGetVirtualDeviceList(pf_, list.data(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(JarnelSriov, EnablingTheSameCountAgainOnlyRewritesThePools) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  rig_.SetRegister(0x5404 + 8 * 5, rig_.Register(0x5404 + 8 * 5) & ~(1u << 23));
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  // The BARs stay where the first enable put them (the PF's BAR is 0 now).
  EXPECT_EQ(Config(kFirstVfBar), old_bar_);
  EXPECT_EQ(Config(kFourthVfBar), old_bar_ + 0x10000);
  EXPECT_EQ(rig_.model().sriov().count, 4u);
  EXPECT_NE(rig_.Register(0x5404 + 8 * 5) & (1u << 23), 0u);
}

TEST_F(JarnelSriov, ALargerSystemPageWidensTheStride) {
  rig_.function().config.Write(kSystemPageSize, 4, 2);  // 8 KB: still below 16 KB
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 2, TRUE), OXA_SUCCESS);
  EXPECT_EQ(Config(kFourthVfBar), old_bar_ + 2 * 0x4000);
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 0, FALSE), OXA_SUCCESS);
  rig_.function().config.Write(kSystemPageSize, 4, 0x10);  // 64 KB
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 2, TRUE), OXA_SUCCESS);
  EXPECT_EQ(Config(kFourthVfBar), old_bar_ + 2 * 0x10000);
  std::vector<OXA_DEVICE_LOCATION> list = List();
  ASSERT_EQ(list.size(), 2u);
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&list[1], &info), OXA_SUCCESS);
  // VF 1's windows one 64 KB page after VF 0's, where the model put them.
  const std::uint64_t registers = info.Resources[0].Base;
  const std::uint64_t msix = info.Resources[1].Base;
  EXPECT_EQ(registers, old_bar_ + 0x10000u);
  EXPECT_EQ(msix, old_bar_ + 2 * 0x10000u + 0x10000u);
  OXA_ADAPTER_HANDLE vf = nullptr;
  ASSERT_EQ(OxaInitializeAdapter(&list[1], nullptr, &vf, 0), OXA_SUCCESS);
  VfModel(1).SetCounter(0x0F14, 0x77);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(vf, 0x0F14, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x77u);
  EXPECT_EQ(OxaReleaseAdapter(vf), OXA_SUCCESS);
}

TEST_F(JarnelSriov, TheListTakesItsRoomInAndGivesTheCountOut) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  std::uint32_t count = 0;
  EXPECT_EQ(OxaGetVirtualDeviceList(pf_, nullptr, &count), kBufferTooSmall);
  EXPECT_EQ(count, 4u);

  // Room for two: nothing written beyond it, the count needed comes back.
  std::array<OXA_DEVICE_LOCATION, 6> list;
  std::memset(list.data(), 0xCD, sizeof list);
  count = 2;
  EXPECT_EQ(OxaGetVirtualDeviceList(pf_, list.data(), &count), kBufferTooSmall);
  EXPECT_EQ(count, 4u);
  for (const OXA_DEVICE_LOCATION& l : list) EXPECT_EQ(l.LocationWord, 0xCDCDCDCDu);

  count = 6;
  ASSERT_EQ(OxaGetVirtualDeviceList(pf_, list.data(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 4u);
  const std::uint32_t pf_word = rig_.function().LocationWord();
  for (std::uint32_t i = 0; i < 4; ++i) {
    const OXA_DEVICE_LOCATION& l = list[i];
    EXPECT_EQ((l.LocationWord >> 8) & 0x7F, 16 + 2 * i);
    const std::uint32_t parent = l.VirtualFunction.ParentLocationWord;
    const std::uint16_t module = l.VirtualFunction.ModuleNumber;
    const std::uint32_t marker = l.FormMarker;
    EXPECT_EQ(l.LocationWord & 0x8000, 0u);
    EXPECT_EQ(l.LocationWord & 0xFF0000FF, pf_word & 0xFF0000FF);
    EXPECT_EQ(parent, pf_word);
    EXPECT_EQ(module, 0);
    EXPECT_EQ(l.VirtualFunction.VirtualFunctionMark, 1);
    EXPECT_EQ(marker, 0xA55A5AA5u);
    EXPECT_EQ(_OxaTolvaVirtGetVfIndex(&l), i);
    EXPECT_TRUE(_OxaTolvaIsVirtualFunction(&l));
  }
  EXPECT_EQ(list[4].LocationWord, 0xCDCDCDCDu);
  EXPECT_EQ(list[5].LocationWord, 0xCDCDCDCDu);

  std::uint32_t num_vfs = 0;
  EXPECT_EQ(OxaReadPcieExtendedConfigValue(pf_, &num_vfs), OXA_SUCCESS);
  EXPECT_EQ(num_vfs & 0xF, 4u);
}

TEST(TolvaVirt, VfsOfAPfAtFunctionOneCarryBit15) {
  ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER, SriovModel(), 0, 0, 1);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaEnableVirtualDevices(rig.handle(), 2, TRUE), OXA_SUCCESS);
  std::array<OXA_DEVICE_LOCATION, 2> list{};
  std::uint32_t count = 2;
  ASSERT_EQ(OxaGetVirtualDeviceList(rig.handle(), list.data(), &count), OXA_SUCCESS);
  ASSERT_EQ(count, 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_NE(list[i].LocationWord & 0x8000, 0u);
    EXPECT_EQ(_OxaTolvaVirtGetVfIndex(&list[i]), i);
  }
  // The parent is found by its own word, and VF 1 opens.
  OXA_ADAPTER_HANDLE vf = nullptr;
  ASSERT_EQ(OxaInitializeAdapter(&list[1], nullptr, &vf, 0), OXA_SUCCESS);
  const std::uint64_t registers = OxaGetAdapterStructure(vf)->RegisterWindowPhysicalAddress;
  EXPECT_EQ(registers, rig.function().config.Read(kFirstVfBar, 4) + 0x4000u);
  EXPECT_EQ(OxaReleaseAdapter(vf), OXA_SUCCESS);
}

TEST_F(JarnelSriov, DeviceInformationOfAVfComesFromItsParent) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  std::vector<OXA_DEVICE_LOCATION> list = List();
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&list[3], &info), OXA_SUCCESS);
  const std::uint16_t device_id = info.DeviceId;
  const std::uint32_t device_class = info.Class;
  const std::uint32_t resource_count = info.ResourceCount;
  EXPECT_EQ(device_id, OMBEL_DEV_ID_JARNEL_VF);
  EXPECT_EQ(device_class, 2u);
  EXPECT_EQ(resource_count, 2u);
  const OXA_DEVICE_RESOURCE registers = info.Resources[0];
  const OXA_DEVICE_RESOURCE msix = info.Resources[1];
  EXPECT_EQ(registers.Type, OXA_RESOURCE_MEMORY);
  EXPECT_EQ(static_cast<std::uint64_t>(registers.Base), old_bar_ + 3 * 0x4000u);
  EXPECT_EQ(msix.Type, OXA_RESOURCE_MEMORY);
  EXPECT_EQ(static_cast<std::uint64_t>(msix.Base), old_bar_ + 0x10000u + 3 * 0x4000u);

  // Not a VF: the mark cleared, or the instance marker missing.
  OXA_DEVICE_LOCATION unmarked = list[3];
  unmarked.VirtualFunction.VirtualFunctionMark = 0;
  EXPECT_FALSE(_OxaTolvaIsVirtualFunction(&unmarked));
  EXPECT_EQ(_OxaTolvaVirtGetDeviceInformation(&unmarked, &info), kNotAVf);
  OXA_DEVICE_LOCATION no_marker = list[3];
  no_marker.FormMarker = 0;
  EXPECT_FALSE(_OxaTolvaIsVirtualFunction(&no_marker));
}

TEST(TolvaVirt, OnlyAJarnelParentHasVfs) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = rig.function().LocationWord() | 16u << 8;
  location.VirtualFunction.ParentLocationWord = rig.function().LocationWord();
  location.VirtualFunction.VirtualFunctionMark = 1;
  location.FormMarker = 0xA55A5AA5;
  OXA_DEVICE_INFO info{};
  EXPECT_EQ(_OxaTolvaVirtGetDeviceInformation(&location, &info), kNotAVf);
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_NE(OxaInitializeAdapter(&location, nullptr, &handle, 0), OXA_SUCCESS);
  if (handle != nullptr) (void)OxaReleaseAdapter(handle);
  // The Hosmi has no SR-IOV operations at all.
  std::uint32_t count = 4;
  EXPECT_EQ(OxaGetVirtualDeviceList(nullptr, nullptr, &count), OXA_INVALID_PARAMETER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(OxaGetVirtualDeviceList(rig.handle(), nullptr, &count), 0xC86A0003u);
}

TEST(TolvaVirt, AJarnelWithoutTheCapabilityIgnoresEnable) {
  ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::uint32_t bar1 = rig.function().config.Read(kPfBar1, 4);
  EXPECT_EQ(OxaEnableVirtualDevices(rig.handle(), 4, TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.function().config.Read(kPfBar1, 4), bar1);
  EXPECT_EQ(rig.function().config.Read(kFourthVfBar, 4), 0u);
  EXPECT_EQ(rig.Register(0x5B00) & 1, 0u);
}

TEST_F(JarnelSriov, AVfOpensThroughItsParentAndReleasesIt) {
  const std::size_t mappings = rig_.Mappings();
  OpenFourthVf();
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(vf_);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->MacType, kJarnelVfMacId);
  EXPECT_EQ(record->IsVirtualFunction, 1);
  EXPECT_EQ(record->RegisterWindowPhysicalAddress, old_bar_ + 3 * 0x4000u);
  // The MSI-X window is mapped as well.
  EXPECT_EQ(record->SecondWindowPhysicalAddress, old_bar_ + 0x10000u + 3 * 0x4000u);
  EXPECT_EQ(OxaWriteMsixBarRegister32(vf_, 2, 0x12345678), OXA_SUCCESS);
  std::uint32_t msix = 0;
  EXPECT_EQ(OxaReadMsixBarRegister32(vf_, 2, &msix), OXA_SUCCESS);
  EXPECT_EQ(msix, 0x12345678u);
  const OXA_ADAPTER_HANDLE parent = record->ParentHandle;
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(OxaGetMacType(parent), 62u);
  EXPECT_EQ(record->ParentLocation.LocationWord, rig_.function().LocationWord());

  // The VF's link is the parent's.
  OXA_LINK_STATE vf_state{};
  OXA_LINK_STATE pf_state{};
  vf_state.Size = pf_state.Size = sizeof(OXA_LINK_STATE);
  EXPECT_EQ(OxaGetLinkState(vf_, &vf_state), OxaGetLinkState(parent, &pf_state));
  EXPECT_EQ(vf_state.LinkEstablished, pf_state.LinkEstablished);
  EXPECT_EQ(OxaGetMediaType(vf_), OxaGetMediaType(parent));

  ASSERT_EQ(OxaReleaseAdapter(vf_), OXA_SUCCESS);
  vf_ = nullptr;
  EXPECT_EQ(OxaGetMacType(parent), 0u);  // the parent is closed with it
  EXPECT_EQ(rig_.Mappings(), mappings);
}

TEST_F(JarnelSriov, MailboxMessagesGoBothWays) {
  OpenFourthVf();
  // PF to VF 3: written without waiting; the VF reads the same words and
  // acknowledges them.
  TOLVA_MAILBOX_MESSAGE down{};
  down.VfNumber = 3;
  down.Length = 3;
  down.Words[0] = 0x00010005;
  down.Words[1] = 0xA1B2C3D4;
  down.Words[2] = 0x5566;
  ASSERT_EQ(OxaWriteMailboxMessage(pf_, &down), OXA_SUCCESS);
  TOLVA_MAILBOX_MESSAGE got{};
  got.Length = 3;
  ASSERT_EQ(OxaReadMailboxMessage(vf_, &got), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint32_t>(got.Words, got.Words + 3),
            std::vector<std::uint32_t>(down.Words, down.Words + 3));
  EXPECT_NE(rig_.Register(0x0C80) & (1u << (16 + 3)), 0u);
  // Nothing more to read: the VF gives up after its checks.
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaReadMailboxMessage(vf_, &got), kMailboxFailed);
  EXPECT_GE(sim::now_ns() - before, 500'000'000ull);

  // VF 3 to the PF: nobody services the PF, so the VF's wait for the
  // acknowledgement runs out (500 checks 5 ms apart), but the message is
  // there for the PF to read, and only on VF 3's channel.
  TOLVA_MAILBOX_MESSAGE up{};
  up.Length = 2;
  up.Words[0] = 0x00000006;
  up.Words[1] = 0xCAFEF00D;
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaWriteMailboxMessage(vf_, &up), kMailboxFailed);
  EXPECT_GE(sim::now_ns() - start, 2'495'000'000ull);
  TOLVA_MAILBOX_MESSAGE other{};
  other.VfNumber = 2;
  other.Length = 2;
  EXPECT_EQ(OxaReadMailboxMessage(pf_, &other), kMailboxFailed);
  TOLVA_MAILBOX_MESSAGE received{};
  received.VfNumber = 3;
  received.Length = 2;
  ASSERT_EQ(OxaReadMailboxMessage(pf_, &received), OXA_SUCCESS);
  EXPECT_EQ(received.Words[0], 0x00000006u);
  EXPECT_EQ(received.Words[1], 0xCAFEF00Du);

  // A VF number the PF has no mailbox for is refused before any register
  // is touched.
  TOLVA_MAILBOX_MESSAGE stray{};
  stray.VfNumber = 32;  // its lock register would be the VF request register
  stray.Length = 1;
  rig_.model().RecordWrites(true);
  EXPECT_EQ(OxaWriteMailboxMessage(pf_, &stray), OXA_INVALID_PARAMETER);
  stray.VfNumber = 8;
  EXPECT_EQ(OxaReadMailboxMessage(pf_, &stray), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig_.model().writes().empty());

  // A message longer than the mailbox is refused on both sides.
  TOLVA_MAILBOX_MESSAGE too_long{};
  too_long.VfNumber = 3;
  too_long.Length = 17;
  EXPECT_EQ(OxaWriteMailboxMessage(pf_, &too_long), kMailboxFailed);
  EXPECT_EQ(OxaWriteMailboxMessage(vf_, &too_long), kMailboxFailed);
}

struct VfCounterCase {
  std::uint32_t reg;
  std::uint32_t statistic;
};

// The VF's control register tells a PF message from the PF's
// acknowledgement: a message the PF writes raises only the first, the PF's
// read of the VF's message only the second.
TEST_F(JarnelSriov, TheVfTellsAPfMessageFromItsAcknowledgement) {
  OpenFourthVf();
  constexpr std::uint32_t kVfControl = 0x0C40;
  constexpr std::uint32_t kPfMessage = 0x10;
  constexpr std::uint32_t kPfAck = 0x20;
  TOLVA_MAILBOX_MESSAGE down{};
  down.VfNumber = 3;
  down.Length = 1;
  down.Words[0] = 0x00000005;
  ASSERT_EQ(OxaWriteMailboxMessage(pf_, &down), OXA_SUCCESS);
  std::uint32_t control = 0;
  ASSERT_EQ(OxaReadMacRegister32(vf_, kVfControl, &control), OXA_SUCCESS);
  EXPECT_EQ(control & (kPfMessage | kPfAck), kPfMessage);
  TOLVA_MAILBOX_MESSAGE up{};
  up.Length = 1;
  up.Words[0] = 0x00000006;
  EXPECT_EQ(OxaWriteMailboxMessage(vf_, &up), kMailboxFailed);  // nobody services the PF meanwhile
  TOLVA_MAILBOX_MESSAGE received{};
  received.VfNumber = 3;
  received.Length = 1;
  ASSERT_EQ(OxaReadMailboxMessage(pf_, &received), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(vf_, kVfControl, &control), OXA_SUCCESS);
  EXPECT_EQ(control & (kPfMessage | kPfAck), kPfAck);
}

class JarnelVfCounters : public JarnelSriov, public ::testing::WithParamInterface<VfCounterCase> {};

TEST_P(JarnelVfCounters, ACounterWrapAddsOneToTheHighHalf) {
  OpenFourthVf();
  const VfCounterCase c = GetParam();
  sim::TolvaVfFunctionModel& model = VfModel(3);
  std::array<std::uint64_t, 84> stats{};
  model.SetCounter(c.reg, 0xFFFFFFF0);
  ASSERT_EQ(OxaGetAdapterStatistics(vf_, stats.data(), sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats[c.statistic], 0xFFFFFFF0u);
  model.Count(c.reg, 0x20);
  ASSERT_EQ(model.Peek(c.reg), 0x10u);
  ASSERT_EQ(OxaGetAdapterStatistics(vf_, stats.data(), sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats[c.statistic], 0x100000010ull);
  // A counter that moved on without wrapping keeps the wrap.
  model.Count(c.reg, 5);
  ASSERT_EQ(OxaGetAdapterStatistics(vf_, stats.data(), sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats[c.statistic], 0x100000015ull);
}

INSTANTIATE_TEST_SUITE_P(EveryExtendedCounter, JarnelVfCounters,
                         ::testing::Values(VfCounterCase{0x0F10, 26}, VfCounterCase{0x0F14, 29},
                                           VfCounterCase{0x0F18, 30}, VfCounterCase{0x0F34, 31}));

TEST_F(JarnelSriov, StatisticsMoveOnBeforeTheBufferIsLookedAt) {
  OpenFourthVf();
  sim::TolvaVfFunctionModel& model = VfModel(3);
  model.SetCounter(0x0F10, 0xFFFFFFF0);
  model.SetCounter(0x0F3C, 7);
  std::array<std::uint64_t, 84> stats{};
  ASSERT_EQ(OxaGetAdapterStatistics(vf_, stats.data(), sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats[28], 7u);  // multicast: the raw reading
  model.Count(0x0F10, 0x20);
  // Too small a buffer is refused, but the wrap is seen.
  EXPECT_EQ(OxaGetAdapterStatistics(vf_, stats.data(), 671), kBufferTooSmall);
  ASSERT_EQ(OxaUpdatePacketCounters(vf_, 0, 0), OXA_SUCCESS);
  ASSERT_EQ(OxaGetAdapterStatistics(vf_, stats.data(), sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats[26], 0x100000010ull);
}

TEST_F(JarnelSriov, VfRegisterAccessStaysInItsWindow) {
  OpenFourthVf();
  rig_.SetLogMask(0x2 | 0x4);
  rig_.ClearLog();
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(OxaWriteMacRegister32(vf_, 0x0020, 0x55AA), OXA_SUCCESS);
  EXPECT_EQ(OxaReadMacRegister32(vf_, 0x0020, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x55AAu);
  const std::string log = rig_.Log();
  EXPECT_NE(log.find("Read of illegal register offset 0x00020"), std::string::npos);
  EXPECT_NE(log.find("Write of illegal register offset 0x00020"), std::string::npos);
  value = 0xDEADBEEF;
  EXPECT_EQ(OxaReadMacRegister32(vf_, 0x4000, &value), kBadOffset);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_EQ(OxaWriteMacRegister32(vf_, 0x4000, 1), kBadOffset);
  // A legal register logs nothing of the kind.
  rig_.ClearLog();
  EXPECT_EQ(OxaReadMacRegister32(vf_, 0x0F10, &value), OXA_SUCCESS);
  EXPECT_EQ(rig_.Log().find("illegal"), std::string::npos);
}

TEST_F(JarnelSriov, UnitsSetTheVfBitsInTheParent) {
  OpenFourthVf();
  const OXA_ADAPTER_HANDLE parent = OxaGetAdapterStructure(vf_)->ParentHandle;
  ASSERT_EQ(OxaSetTransmitUnit(vf_, TRUE), OXA_SUCCESS);
  EXPECT_NE(rig_.Register(0x0C90) & (1u << 3), 0u);
  EXPECT_NE(rig_.Register(0x0400) & 0x2, 0u);
  EXPECT_TRUE(OxaIsQueueEnabled(vf_, 0, TRUE));
  ASSERT_EQ(OxaSetTransmitUnit(vf_, FALSE), OXA_SUCCESS);
  EXPECT_FALSE(OxaIsQueueEnabled(vf_, 0, TRUE));
  EXPECT_NE(rig_.Register(0x0C90) & (1u << 3), 0u);  // the parent keeps it

  rig_.model().RecordWrites(true);
  ASSERT_EQ(OxaSetReceiveUnit(vf_, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(vf_, TRUE), OXA_SUCCESS);
  unsigned rctl_writes = 0;
  for (const sim::TolvaWrite& w : rig_.model().writes()) rctl_writes += w.offset == 0x0100 ? 1 : 0;
  EXPECT_EQ(rctl_writes, 1u);
  EXPECT_EQ(rig_.Register(0x0100) & 0x801A, 0x801Au);
  EXPECT_NE(rig_.Register(0x0C8C) & (1u << 3), 0u);
  EXPECT_TRUE(OxaIsQueueEnabled(vf_, 1, FALSE) == FALSE);
  EXPECT_FALSE(OxaIsQueueEnabled(vf_, 2, FALSE));  // beyond the queue count
  (void)parent;

  // The receive-queue set-up reaches the parent's pool offload register of
  // the VF's pool.
  EXPECT_EQ(_OxaTolvaVirtSetupRxQueueRegisters(vf_, 0), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(0x5AD0 + 4 * 3) & 0x59010000u, 0x59010000u);
  EXPECT_EQ(VfModel(3).Peek(0x280C) >> 25 & 3, 0u);  // descriptor type 0 until start
  EXPECT_NE(VfModel(3).Peek(0x280C) & 0x80000000u, 0u);
}

TEST_F(JarnelSriov, DescriptorTypesStayAdvanced) {
  OpenFourthVf();
  rig_.SetLogMask(0x800);
  rig_.ClearLog();
  EXPECT_EQ(OxaSetTxDescriptorType(vf_, 0), OXA_SUCCESS);
  EXPECT_EQ(OxaSetRxDescriptorType(vf_, 0), OXA_SUCCESS);
  const std::string log = rig_.Log();
  EXPECT_NE(log.find("_OxaTolvaVirtSetTxDescriptorType forcing advanced descriptor type. 0 was requested."),
            std::string::npos);
  EXPECT_NE(log.find("_OxaTolvaVirtSetRxDescriptorType forcing advanced descriptor type. 0 was requested."),
            std::string::npos);
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(vf_);
  ASSERT_NE(virt, nullptr);
  for (std::uint32_t q = 0; q < 2; ++q) {
    EXPECT_EQ(virt->Base.TxQueues[q].DescriptorType, 1u);
    EXPECT_EQ(virt->Base.RxQueues[q].DescriptorType, 1u);
  }
}

TEST_F(JarnelSriov, TwoVfsShareOneLastSeenLink) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 2, TRUE), OXA_SUCCESS);
  std::vector<OXA_DEVICE_LOCATION> list = List();
  OXA_ADAPTER_HANDLE first = nullptr;
  OXA_ADAPTER_HANDLE second = nullptr;
  ASSERT_EQ(OxaInitializeAdapter(&list[0], nullptr, &first, 0), OXA_SUCCESS);
  ASSERT_EQ(OxaInitializeAdapter(&list[1], nullptr, &second, 0), OXA_SUCCESS);
  sim::TolvaPhy* phy = rig_.model().phy();
  ASSERT_NE(phy, nullptr);
  // The VFs show the parent's link: down while its PHY is powered down, up
  // in PHY loopback.
  phy->Poke(0, 0, 0x0800);
  (void)OxaIsLinkStatusChanged(first);  // whatever was seen before
  EXPECT_FALSE(OxaIsLinkStatusChanged(second));
  phy->Poke(0, 0, 0x4140);
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReadMacRegister32(second, 0x8, &status), OXA_SUCCESS);
  EXPECT_NE(status & 2, 0u);
  EXPECT_TRUE(OxaIsLinkStatusChanged(second));
  // The change seen through the second VF is not reported again through the first.
  EXPECT_FALSE(OxaIsLinkStatusChanged(first));
  phy->Poke(0, 0, 0x0800);
  EXPECT_TRUE(OxaIsLinkStatusChanged(first));
  EXPECT_FALSE(OxaIsLinkStatusChanged(second));
  EXPECT_EQ(OxaReleaseAdapter(second), OXA_SUCCESS);
  EXPECT_EQ(OxaReleaseAdapter(first), OXA_SUCCESS);
}

TEST_F(JarnelSriov, OnlyAStartWithHardwareFlagsInitialisesTheVf) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  std::vector<OXA_DEVICE_LOCATION> list = List();
  for (const std::uint32_t flags : {0u, 0x20000000u}) {
    OXA_ADAPTER_HANDLE vf = nullptr;
    ASSERT_EQ(OxaInitializeAdapter(&list[2], nullptr, &vf, flags), OXA_SUCCESS);
    ASSERT_EQ(OxaStartAdapter(vf), OXA_SUCCESS);
    EXPECT_EQ(OxaGetAdapterStructure(vf)->TxRxReady, flags != 0 ? 1 : 0) << flags;
    if (flags != 0) EXPECT_EQ(_OxaTolvaVirtFamily(vf)->VfNumber, 2u);
    EXPECT_EQ(OxaReleaseAdapter(vf), OXA_SUCCESS);
  }
}

// A VF opened for transmit/receive gets its rings at start; the ring
// registers, the receive queues' split control included, go through the
// VF's own window and leave the parent's queue registers alone.
TEST_F(JarnelSriov, ATransmitReceiveStartGivesTheVfItsOwnRings) {
  ASSERT_EQ(OxaEnableVirtualDevices(pf_, 4, TRUE), OXA_SUCCESS);
  std::vector<OXA_DEVICE_LOCATION> list = List();
  ASSERT_EQ(list.size(), 4u);
  ASSERT_EQ(OxaInitializeAdapter(&list[3], nullptr, &vf_, 0x80000000u), OXA_SUCCESS);
  const std::uint32_t pf_split_control = rig_.Register(0x280C);
  ASSERT_EQ(OxaStartAdapter(vf_), OXA_SUCCESS);

  EXPECT_EQ(OxaGetTxQueueCount(vf_), 2u);
  EXPECT_EQ(OxaGetRxQueueCount(vf_), 2u);
  EXPECT_EQ(OxaGetRxDescriptorType(vf_), 1u);
  EXPECT_EQ(OxaGetTxDescriptorType(vf_), 1u);
  sim::TolvaVfFunctionModel& model = VfModel(3);
  // The start gives receive queue 0 its ring; selecting queue 1 adds its own.
  OXA_RX_QUEUE_RECORD second{};
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(vf_, 1, &second), OXA_SUCCESS);
  EXPECT_EQ(second.Ring, nullptr);
  EXPECT_EQ(model.Peek(0x290C), 0u);
  ASSERT_EQ(OxaSetCurrentRxQueue(vf_, 1), OXA_SUCCESS);
  EXPECT_EQ(OxaGetCurrentRxQueue(vf_), 1u);
  for (std::uint32_t q = 0; q < 2; ++q) {
    OXA_RX_QUEUE_RECORD rx{};
    ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(vf_, q, &rx), OXA_SUCCESS);
    ASSERT_NE(rx.Ring, nullptr) << q;
    OXA_TX_QUEUE_RECORD tx{};
    ASSERT_EQ(OxaGetTransmitQueueRecordOnQueue(vf_, q, &tx), OXA_SUCCESS);
    ASSERT_NE(tx.Ring, nullptr) << q;
    const std::uint32_t rx_block = 0x2800 + 0x100 * q;
    const std::uint32_t tx_block = 0x3800 + 0x100 * q;
    EXPECT_EQ(model.Peek(rx_block), static_cast<std::uint32_t>(rx.RingPhysicalAddress)) << q;
    EXPECT_EQ(model.Peek(rx_block + 0x08), rx.DescriptorCount * 16) << q;
    EXPECT_EQ(model.Peek(tx_block), static_cast<std::uint32_t>(tx.RingPhysicalAddress)) << q;
    // Advanced descriptors and drop enable in the VF's split receive control.
    const std::uint32_t split = model.Peek(rx_block + 0x0C);
    EXPECT_EQ(split >> 25 & 3, 1u) << q;
    EXPECT_NE(split & 0x80000000u, 0u) << q;
    // The VF's receive tail is left for its receive unit.
    EXPECT_EQ(model.Peek(rx_block + 0x18), 0u) << q;
  }
  EXPECT_EQ(rig_.Register(0x280C), pf_split_control);
  EXPECT_EQ(rig_.Register(0x5AD0 + 4 * 3) & 0x59010000u, 0x59010000u);

  // A packet handed to the VF moves the VF's transmit tail.
  std::vector<std::uint8_t> frame(64, 0x5A);
  EXPECT_EQ(OxaTransmitData(vf_, frame.data(), static_cast<std::uint32_t>(frame.size()), nullptr), OXA_SUCCESS);
  EXPECT_NE(model.Peek(0x3818), 0u);
  EXPECT_EQ(rig_.Register(0x3818), 0u);

  // Statistics clearing and the offload switch are the physical function's.
  EXPECT_EQ(OxaClearAdapterStatistics(vf_), OXA_SUCCESS);
  ASSERT_EQ(OxaSetupSupportedOffloads(vf_), OXA_SUCCESS);
  EXPECT_EQ(OxaSetOffloadMode(vf_, 0x1), OXA_SUCCESS);
  EXPECT_EQ(OxaGetEnabledOffloads(vf_), 0x1u);
}

TEST_F(JarnelSriov, StartTwiceTouchesNothingTheSecondTime) {
  OpenFourthVf();
  EXPECT_EQ(OxaStartAdapter(vf_), OXA_SUCCESS);
  EXPECT_EQ(OxaGetAdapterStructure(vf_)->Stopped, 0);
  rig_.model().RecordWrites(true);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaStartAdapter(vf_), OXA_SUCCESS);
  EXPECT_EQ(sim::now_ns(), before);  // no stop (and its 500 ms) the second time
  EXPECT_TRUE(rig_.model().writes().empty());
  EXPECT_EQ(OxaStopAdapter(vf_), OXA_SUCCESS);
  EXPECT_EQ(OxaGetAdapterStructure(vf_)->Stopped, 1);
}

struct FlashCase {
  std::uint16_t word_0f;
  std::uint32_t supported;
};

class JarnelSupportedVfs : public ::testing::TestWithParam<FlashCase> {};

TEST_P(JarnelSupportedVfs, TheFlashRoomLimitsTheTotal) {
  const FlashCase c = GetParam();
  nlohmann::json model = SriovModel(8);
  model["nvm"] = {{"contents", {{"0x0F", c.word_0f}}}};
  ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER, model);
  ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS);  // with the EEPROM, whose word 0x0F sizes the flash
  EXPECT_EQ(OxaGetNumOfSupportedVfs(rig.handle()), c.supported);
}

INSTANTIATE_TEST_SUITE_P(FlashSizes, JarnelSupportedVfs,
                         ::testing::Values(FlashCase{0x0000, 1}, FlashCase{0x0200, 4}, FlashCase{0x0300, 8},
                                           FlashCase{0x0500, 8}));

}  // namespace
