// Start, stop, reset and link of the 1G module on the simulated controller:
// the stopped and hardware-initialised bytes, the interrupt masks written on
// a stop, the user's start callback inside a reset, the link against a
// described partner, the MAC address from the receive-address registers and
// the media type by row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::kInvalidHandle;
using tolva_test::kLinkDown;
using tolva_test::kEepromFlag;

// What the start callback saw of the adapter record.
struct StartSeen {
  // Must be set before the callback can run, because OnStart looks up the adapter record through
  // it.
  OXA_ADAPTER_HANDLE handle = nullptr;
  int calls = 0;
  // 0xFF is neither of the values the record's bytes take in these tests, so a callback that never
  // ran cannot pass for one that saw 0 or 1.
  std::uint8_t stopped = 0xFF;
  std::uint8_t initialised = 0xFF;
};

// The context is the address of a StartSeen passed as an integer, so that object must outlive the
// last start of the adapter. The bytes are copied during the call, because a look at the record
// afterwards would show only the final state.
void OnStart(std::uint64_t context) {
  auto* seen = reinterpret_cast<StartSeen*>(context);
  ++seen->calls;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(seen->handle);
  seen->stopped = record->Stopped;
  seen->initialised = record->TxRxReady;
}

// Index of the first recorded write to the offset (with the bits, when given), -1 if none.
int FirstWrite(const std::vector<sim::TolvaWrite>& writes, std::uint32_t offset, std::uint32_t bits = 0) {
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // With bits left at 0 the second test holds for any value, so the offset alone decides.
    // Otherwise all the given bits must be set in the written value.
    if (writes[i].offset == offset && (writes[i].value & bits) == bits) return static_cast<int>(i);
  }
  return -1;
}

using tolva_test::WritesTo;

// ---- start ----

struct StartCase {
  // Flags of the open, and whether the start is then expected to initialise the hardware.
  std::uint32_t flags;
  bool initialises;
};

class TolvaStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(TolvaStartTest, TopByteOfTheInitFlagsDecidesTheHardwareInit) {
  const StartCase& c = GetParam();
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(c.flags), OXA_SUCCESS);
  ASSERT_EQ(rig.record()->Stopped, 1);
  ASSERT_EQ(rig.record()->TxRxReady, 0);
  StartSeen seen;
  seen.handle = rig.handle();
  ASSERT_EQ(OxaRegisterEventCallback(rig.handle(), &OnStart, OXA_EVENT_CALLBACK_START,
                                     reinterpret_cast<std::uint64_t>(&seen)),
            OXA_SUCCESS);

  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_EQ(rig.record()->TxRxReady, c.initialises ? 1 : 0);
  // The callback runs once in every case, including the one where the hardware is not initialised,
  // so it is no sign that the hardware is ready.
  EXPECT_EQ(seen.calls, 1);
  // The initialisation reads the permanent address from the receive-address registers.
  const std::uint8_t expected[6] = {0x00, 0xA0, 0xC9, 0x10, 0x20, 0x30};
  // The comparison is itself compared with the expectation: the address must match after an
  // initialisation and must not match without one.
  EXPECT_EQ(std::memcmp(rig.hw()->mac.permanent_address, expected, 6) == 0, c.initialises);

  // A started adapter is left alone.
  rig.model().RecordWrites(true);
  rig.model().ClearWrites();
  // The module's own routine is called here, so it is the module that leaves a running adapter
  // without a single register write.
  EXPECT_EQ(_OxaTolvaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(rig.model().writes().empty());
  EXPECT_EQ(rig.record()->Stopped, 0);
}

// 0x10000000 is neither the EEPROM bit nor the transmit/receive bit but still lies in the top
// byte, so any bit pattern there counts and not one particular flag.
INSTANTIATE_TEST_SUITE_P(Cases, TolvaStartTest,
                         ::testing::Values(StartCase{0, false}, StartCase{kEepromFlag, true},
                                           StartCase{0x10000000, true}));

TEST(TolvaStartTest, InvalidHandle) {
  EXPECT_EQ(_OxaTolvaStartAdapter(nullptr), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaStopAdapter(nullptr), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaResetAdapter(nullptr), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaResetPhy(nullptr), kInvalidHandle);
  // The virtual-function reset is the exception: it reports success even for a null handle.
  EXPECT_EQ(_OxaTolvaVfResetAdapter(nullptr), OXA_SUCCESS);
}

// ---- stop and interrupt masks ----

struct StopCase {
  std::uint16_t device_id;
  std::uint32_t mask_clear;          // register 0xD8
  std::uint32_t extended_clear;      // register 0x1528, 0: not written
  std::uint32_t extended_mask;       // register 0x5B68, 0: not written
};

class TolvaStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(TolvaStopTest, StopMasksTheInterruptsOfTheRow) {
  const StopCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  rig.model().RecordWrites(true);
  rig.model().ClearWrites();

  EXPECT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 1);
  const std::vector<sim::TolvaWrite> writes = rig.model().writes();
  // Comparing the whole list checks the value and also that the register was written exactly once.
  EXPECT_EQ(WritesTo(writes, 0xD8), std::vector<std::uint32_t>{c.mask_clear});
  EXPECT_EQ(WritesTo(writes, 0x1528),
            c.extended_clear == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{c.extended_clear});
  EXPECT_EQ(WritesTo(writes, 0x5B68),
            c.extended_mask == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{c.extended_mask});
  // 0xD0 is the register that enables interrupts, so a stop must not touch it.
  EXPECT_TRUE(WritesTo(writes, 0xD0).empty());

  // Enable sets every mask bit; any other value writes nothing.
  rig.model().ClearWrites();
  EXPECT_EQ(_OxaTolvaSetInterrupts(rig.handle(), 2), OXA_SUCCESS);
  EXPECT_TRUE(rig.model().writes().empty());
  EXPECT_EQ(_OxaTolvaSetInterrupts(rig.handle(), 1), OXA_SUCCESS);
  EXPECT_EQ(WritesTo(rig.model().writes(), 0xD0), std::vector<std::uint32_t>{0xFFFFFFFF});
}

// The extended masks are runs of low bits of different length: 0x3FF is 10 bits, 0x1FFFFFF is 25
// and 0x1F is 5. On the last row the clear value leaves out bit 3, 0xFFFFFFFF - 8 = 0xFFFFFFF7,
// and neither extended register is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaStopTest,
    ::testing::Values(StopCase{OMBEL_DEV_ID_HOSMI_COPPER, 0xFFFFFFFF, 0xFFFFFFFF, 0x3FF},
                      StopCase{OMBEL_DEV_ID_PEMBRIX_COPPER, 0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFF},
                      StopCase{OMBEL_DEV_ID_CUVAT_COPPER, 0xFFFFFFFF, 0, 0x1F},
                      StopCase{OMBEL_DEV_ID_MOBRY, 0xFFFFFFF7, 0, 0}));

// ---- reset ----

TEST(TolvaResetTest, ResetStopsResetsThePhyAndRestartsThroughTheAdapterLayer) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(_OxaTolvaGetPhyId(rig.handle(), &id), OXA_SUCCESS);  // the PHY becomes known
  ASSERT_NE(rig.hw()->phy.id, 0u);
  // Registered after the first start, so the one call counted below belongs to the reset.
  StartSeen seen;
  seen.handle = rig.handle();
  ASSERT_EQ(OxaRegisterEventCallback(rig.handle(), &OnStart, OXA_EVENT_CALLBACK_START,
                                     reinterpret_cast<std::uint64_t>(&seen)),
            OXA_SUCCESS);
  // State that the reset puts back.
  rig.record()->EnabledOffloads = 0x7;
  rig.family()->LoopbackMode = 2;
  rig.record()->CachedLinkSettings.AdvertisedSpeedDuplex = 8;
  rig.hw()->mac.link_check_pending = true;
  rig.model().RecordWrites(true);
  rig.model().ClearWrites();

  EXPECT_EQ(_OxaTolvaResetAdapter(rig.handle()), OXA_SUCCESS);

  // The user's start callback ran inside the reset, on a started and
  // initialised adapter.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.stopped, 0);
  EXPECT_EQ(seen.initialised, 1);
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_EQ(rig.record()->TxRxReady, 1);
  EXPECT_EQ(rig.record()->EnabledOffloads, 0x50u);
  EXPECT_EQ(rig.family()->LoopbackMode, 0u);
  // The default advertisement returns in both places, the cached settings and the hardware record.
  // Code that changes one of them has to keep the other in step.
  EXPECT_EQ(rig.record()->CachedLinkSettings.AdvertisedSpeedDuplex, 47u);
  EXPECT_EQ(rig.hw()->phy.autoneg_advertised, 47);

  // The interrupts were masked before the PHY was reset (CTRL bit 31), and
  // the hardware was initialised again after it (CTRL bit 26, the MAC reset).
  const std::vector<sim::TolvaWrite> writes = rig.model().writes();
  const int masked = FirstWrite(writes, 0xD8);
  // The register offset is the same for both resets, so only the bit tells them apart: bit 31
  // here, bit 26 in the next search.
  const int phy_reset = FirstWrite(writes, 0x0, 0x80000000);
  const int mac_reset = FirstWrite(writes, 0x0, 0x04000000);
  // A missing write gives index -1, which would count as earlier than everything else, so presence
  // is asserted before the order is compared.
  ASSERT_GE(masked, 0);
  ASSERT_GE(phy_reset, 0);
  ASSERT_GE(mac_reset, 0);
  EXPECT_LT(masked, phy_reset);
  EXPECT_LT(phy_reset, mac_reset);
}

TEST(TolvaResetTest, ResetPhyNeedsAKnownPhy) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(_OxaTolvaGetPhyId(rig.handle(), &id), OXA_SUCCESS);
  ASSERT_NE(id, 0u);
  rig.model().RecordWrites(true);
  EXPECT_EQ(_OxaTolvaResetPhy(rig.handle()), OXA_SUCCESS);
  EXPECT_GE(FirstWrite(rig.model().writes(), 0x0, 0x80000000), 0);
  // An id of 0 stands for a PHY not yet identified. The routine then answers with the
  // invalid-handle status although the handle is good, so callers have to read the PHY id first.
  rig.hw()->phy.id = 0;
  EXPECT_EQ(_OxaTolvaResetPhy(rig.handle()), kInvalidHandle);
}

// ---- link ----

struct LinkCase {
  // The first three fields describe the simulated partner, the last two what the adapter must
  // report about it.
  bool partner;
  std::uint16_t ability;
  bool gig_full;
  std::uint8_t established;
  std::uint32_t speed_duplex;
};

class TolvaLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TolvaLinkTest, ResetLinkWaitsForTheLinkAndReportsItsSpeed) {
  const LinkCase& c = GetParam();
  const nlohmann::json model = {
      {"phy", {{"partner", {{"present", c.partner}, {"ability", c.ability}, {"gig_full", c.gig_full}}}}}};
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, model);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(_OxaTolvaGetPhyId(rig.handle(), &id), OXA_SUCCESS);  // the PHY becomes known

  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  // With this word set the call returns only once the link is up or the wait has failed, so the
  // state it fills can be checked at once without a delay in the test.
  settings.Reserved[0] = 1;  // wait for the link
  OXA_LINK_STATE state{};
  // The caller fills in the size of the structure before each call that returns a link state.
  state.Size = sizeof(state);
  // Having no link is a failure status here, but the state is still filled in, and the checks
  // below read it in both cases.
  EXPECT_EQ(_OxaTolvaResetLink(rig.handle(), &settings, &state), c.established ? OXA_SUCCESS : kLinkDown);
  EXPECT_EQ(state.LinkEstablished, c.established);
  EXPECT_EQ(state.MediaAvailable, c.established);
  EXPECT_EQ(state.LinkSpeedDuplex, c.speed_duplex);
  EXPECT_EQ(state.MediaType, 0u);
  EXPECT_EQ(state.LoopbackMode, 0u);

  // The state read again agrees.
  OXA_LINK_STATE again{};
  again.Size = sizeof(again);
  ASSERT_EQ(_OxaTolvaGetLinkState(rig.handle(), &again), OXA_SUCCESS);
  EXPECT_EQ(again.LinkEstablished, c.established);
  EXPECT_EQ(again.LinkSpeedDuplex, c.speed_duplex);
}

// The best mode both sides offer wins. With gigabit the result is 0x20; without it, 0x05E1 leads
// to 0x8 for 100 full. 0x00A1 has only bits 7 and 5, the two half-duplex modes, and gives the
// faster one, 0x4. Without a partner the speed is 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Cases, TolvaLinkTest,
                         ::testing::Values(LinkCase{true, 0x05E1, true, 1, 0x20},
                                           LinkCase{true, 0x05E1, false, 1, 0x8},
                                           LinkCase{true, 0x00A1, false, 1, 0x4},   // 10/100 half only
                                           LinkCase{true, 0x0021, false, 1, 0x1},   // 10 half only
                                           LinkCase{false, 0x05E1, true, 0, 0xFFFF}));

TEST(TolvaLinkTest, ResetLinkWithoutWaitingReportsTheLinkDownAndRestoresTheLoopbackWord) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(_OxaTolvaGetPhyId(rig.handle(), &id), OXA_SUCCESS);

  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = 0;  // leave loopback, then set the link up
  settings.AdvertisedSpeedDuplex = 8;
  // The status says only that the link is not up yet. The settings have been applied all the same,
  // as the cached copy and the hardware record show below.
  EXPECT_EQ(_OxaTolvaResetLink(rig.handle(), &settings, nullptr), kLinkDown);  // autonegotiation takes time
  EXPECT_EQ(settings.LoopbackMode, 0u);
  EXPECT_EQ(rig.record()->CachedLinkSettings.LoopbackMode, 0u);
  EXPECT_EQ(rig.record()->CachedLinkSettings.AdvertisedSpeedDuplex, 8u);
  EXPECT_EQ(rig.hw()->phy.autoneg_advertised, 8);

  // Without the wait flag nobody has waited for autonegotiation, so the test lets 4 seconds pass
  // before it reads the link.
  OxaDelayMilliseconds(4000);
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  ASSERT_EQ(_OxaTolvaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 0x8u);  // only 100 full was advertised

  // Without settings the stored ones stay in force.
  EXPECT_EQ(_OxaTolvaResetLink(rig.handle(), nullptr, nullptr), kLinkDown);
  OXA_LINK_SETTINGS stored{};
  ASSERT_EQ(_OxaTolvaGetLinkSettings(rig.handle(), &stored), OXA_SUCCESS);
  EXPECT_EQ(stored.AdvertisedSpeedDuplex, 8u);
  EXPECT_EQ(stored.LoopbackMode, 0u);
  OxaDelayMilliseconds(4000);
  ASSERT_EQ(_OxaTolvaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 0x8u);
}

TEST(TolvaLinkTest, LoopbackRequestsAndBadArguments) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = 1;  // MAC loopback while the PHY has no link yet
  EXPECT_EQ(_OxaTolvaResetLink(rig.handle(), &settings, nullptr), kLinkDown);
  // The loopback mode is stored even though the call returned the link-down status.
  EXPECT_EQ(rig.family()->LoopbackMode, 1u);
  EXPECT_EQ(_OxaTolvaResetLink(nullptr, &settings, nullptr), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaGetLinkState(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  OXA_LINK_STATE state{};
  EXPECT_EQ(_OxaTolvaGetLinkState(nullptr, &state), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaGetLinkSettings(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  std::uint32_t time = 0;
  EXPECT_EQ(_OxaTolvaGetFlowControlPauseTime(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaSetFlowControlPauseTime(rig.handle(), 0x1234), OXA_SUCCESS);
  EXPECT_EQ(rig.hw()->fc.pause_time, 0x1234);
  // The register gets a value other than the 0x1234 just stored in the hardware record. The read
  // below returns 0x0680, so the getter takes the pause time from the register and not from the
  // record.
  rig.SetRegister(0x170, 0x0680);
  EXPECT_EQ(_OxaTolvaGetFlowControlPauseTime(rig.handle(), &time), OXA_SUCCESS);
  EXPECT_EQ(time, 0x0680u);
}

TEST(TolvaLinkTest, LinkStatusChangeIsTheInterruptCauseBit) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  rig.model().Poke(0xC0, 0x4);
  EXPECT_EQ(_OxaTolvaIsLinkStatusChanged(rig.handle()), TRUE);
  // 0x3 sets the two bits below the link bit, so other pending causes must not be taken for a link
  // change.
  rig.model().Poke(0xC0, 0x3);
  EXPECT_EQ(_OxaTolvaIsLinkStatusChanged(rig.handle()), FALSE);
  // The answer is a plain boolean, so a bad handle cannot be told apart from an unchanged link.
  EXPECT_EQ(_OxaTolvaIsLinkStatusChanged(nullptr), FALSE);
}

// ---- MAC address ----

TEST(TolvaMacAddressTest, FromTheReceiveAddressRegistersReloadingTheNvmWhenEmpty) {
  const nlohmann::json model = {{"nvm", {{"mac", "00:1b:21:aa:bb:cc"}}}};
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, model);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  const std::uint8_t expected[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};

  std::uint8_t address[6] = {};
  ASSERT_EQ(_OxaTolvaReadAdapterMacAddress(rig.handle(), address), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(address, expected, 6), 0);

  // Cleared registers: one NVM reload (CTRL_EXT bit 13) brings the address back.
  rig.SetRegister(0x5400, 0);
  rig.SetRegister(0x5404, 0);
  rig.model().RecordWrites(true);
  // Clears the result of the first read, which would otherwise satisfy the comparison without any
  // reload.
  std::memset(address, 0, sizeof(address));
  ASSERT_EQ(_OxaTolvaReadAdapterMacAddress(rig.handle(), address), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(address, expected, 6), 0);
  EXPECT_EQ(std::memcmp(rig.hw()->mac.current_address, expected, 6), 0);
  EXPECT_EQ(std::memcmp(rig.hw()->mac.permanent_address, expected, 6), 0);
  int reloads = 0;
  for (const sim::TolvaWrite& w : rig.model().writes()) {
    // Only writes that carry bit 13 are counted, since the same register also holds other
    // controls.
    if (w.offset == 0x18 && (w.value & 0x2000) != 0) ++reloads;
  }
  EXPECT_EQ(reloads, 1);

  // A low word of 0 with a high word set is an address, not an empty register.
  rig.SetRegister(0x5400, 0);
  // The low half of the high register holds the last two address bytes, low byte first: 0xBBCC
  // gives 0xCC, 0xBB. The top bit is set too but is not part of the address.
  rig.SetRegister(0x5404, 0x8000BBCC);
  rig.model().ClearWrites();
  ASSERT_EQ(_OxaTolvaReadAdapterMacAddress(rig.handle(), address), OXA_SUCCESS);
  const std::uint8_t zero_low[6] = {0, 0, 0, 0, 0xCC, 0xBB};
  EXPECT_EQ(std::memcmp(address, zero_low, 6), 0);
  // No write at all means no reload: both registers have to be empty before the NVM is asked
  // again.
  EXPECT_TRUE(rig.model().writes().empty());

  EXPECT_EQ(_OxaTolvaReadAdapterMacAddress(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaReadAdapterMacAddress(nullptr, address), kInvalidHandle);
}

// ---- media, module and capabilities by row ----

struct MediaCase {
  std::uint16_t device_id;
  std::uint32_t media;
  std::uint32_t capabilities;
};

class TolvaMediaTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(TolvaMediaTest, MediaTypeAndCapabilitiesOfTheRow) {
  const MediaCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaGetMediaType(rig.handle()), c.media);
  // The public function must give the same answer as the module routine it reaches through the
  // adapter layer.
  EXPECT_EQ(OxaGetMediaType(rig.handle()), c.media);
  std::uint32_t capabilities = 0;
  ASSERT_EQ(_OxaTolvaGetLinkCapabilities(rig.handle(), &capabilities), OXA_SUCCESS);
  EXPECT_EQ(capabilities, c.capabilities);
  EXPECT_EQ(_OxaTolvaGetSfpType(rig.handle()), 2u);  // no module plugged
}

// The capabilities use the bits of the link settings. Copper has 47 = 32 + 8 + 4 + 2 + 1, the rows
// without copper only 0x20 for gigabit full, and the last row adds 1024 for 2500 full: 1071.
INSTANTIATE_TEST_SUITE_P(Cases, TolvaMediaTest,
                         ::testing::Values(MediaCase{OMBEL_DEV_ID_HOSMI_COPPER, 0, 47},
                                           MediaCase{OMBEL_DEV_ID_KELFI_FIBER, 1, 0x20},
                                           MediaCase{OMBEL_DEV_ID_HOSMI_FIBER, 3, 0x20},  // an internal SerDes
                                           MediaCase{OMBEL_DEV_ID_HOSMI_SERDES, 3, 0x20},
                                           MediaCase{OMBEL_DEV_ID_PEMBRIX_COPPER, 0, 47},
                                           MediaCase{OMBEL_DEV_ID_ZORPA_COPPER, 0, 1071}));

TEST(TolvaMediaTest, InvalidHandle) {
  // These two return a value and no status. 0xFFFF marks a bad handle for the media type, while 2
  // is also what an open adapter without a module gives, so that answer alone does not reveal the
  // bad handle.
  EXPECT_EQ(_OxaTolvaGetMediaType(nullptr), 0xFFFFu);
  EXPECT_EQ(_OxaTolvaGetSfpType(nullptr), 2u);
  std::uint32_t capabilities = 0;
  EXPECT_EQ(_OxaTolvaGetLinkCapabilities(nullptr, &capabilities), kInvalidHandle);
}

// The model is kept as a parsed JSON value, because the two kinds of device take their link from
// differently shaped entries.
struct FiberCase {
  std::uint16_t device_id;
  nlohmann::json model;
  std::uint8_t established;
  std::uint32_t speed_duplex;
  std::uint32_t media;
};

class TolvaFiberLinkTest : public ::testing::TestWithParam<FiberCase> {};

// Fiber: STATUS bit 1; internal SerDes: the hardware code's link check, the
// speed from the capabilities whatever the link.
TEST_P(TolvaFiberLinkTest, LinkOfTheRowsWithoutCopper) {
  const FiberCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id, c.model);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  // No PHY id is read first, unlike in the copper tests: these rows find their link without one.
  ASSERT_EQ(_OxaTolvaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, c.established);
  EXPECT_EQ(state.LinkSpeedDuplex, c.speed_duplex);
  EXPECT_EQ(state.MediaType, c.media);
}

// With the link down the first device reports speed 0xFFFF, but the internal SerDes still reports
// 0x20. Callers must therefore look at LinkEstablished and not infer a link from the speed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaFiberLinkTest,
    ::testing::Values(FiberCase{OMBEL_DEV_ID_KELFI_FIBER, {{"fiber_link", true}}, 1, 0x20, 1},
                      FiberCase{OMBEL_DEV_ID_KELFI_FIBER, {{"fiber_link", false}}, 0, 0xFFFF, 1},
                      FiberCase{OMBEL_DEV_ID_HOSMI_FIBER, {{"hosmi", {{"pcs_partner", true}}}}, 1, 0x20, 3},
                      FiberCase{OMBEL_DEV_ID_HOSMI_FIBER, {{"hosmi", {{"pcs_partner", false}}}}, 0, 0x20, 3}));

}  // namespace
