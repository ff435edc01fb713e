// The switch module's probe, open and release, register windows and the
// life-cycle slots, on the simulated switch through the adapter layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module6/module6.h"
#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_device_ids.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace swiv_test {
namespace {

// Counts how often a line occurs in the text, stepping one character past each hit. The life-cycle
// tests compare counts taken at two moments: a message that still counts 1 after a second start
// was not logged again. This relies on the rig's log keeping earlier lines between calls to Log().
std::size_t SwivCoreCount(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// A mac_type of 0 stands for an id pair the module does not support, so one field gives the
// expected answer of both the lookup and the yes/no check.
struct SwivProbeCase {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint64_t mac_type;
};

class SwivCoreProbe : public ::testing::TestWithParam<SwivProbeCase> {};

// Feeds the same id pair through two entry points, a raw configuration header and an id structure,
// and requires them to agree. PCI configuration space is little-endian, so device 0x6A03 goes in
// as header[2] = 0x03 and header[3] = 0x6A.
TEST_P(SwivCoreProbe, TheIdsGiveTheMacType) {
  const SwivProbeCase& c = GetParam();
  std::uint8_t header[256] = {};
  header[0] = static_cast<std::uint8_t>(c.vendor);
  header[1] = static_cast<std::uint8_t>(c.vendor >> 8);
  header[2] = static_cast<std::uint8_t>(c.device);
  header[3] = static_cast<std::uint8_t>(c.device >> 8);
  EXPECT_EQ(_OxaSwivGetMacTypeFromPci(header), c.mac_type);
  OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, 0};
  EXPECT_EQ(_OxaModule6IsDeviceIdSupported(&ids), c.mac_type != 0 ? TRUE : FALSE);
}

// The three PF ids share one type and the VF has its own. The remaining rows break one half of the
// pair at a time: an unlisted device under the right vendor, then a listed device under vendor
// 0x1234. Both halves must match for a nonzero type.
INSTANTIATE_TEST_SUITE_P(Ids, SwivCoreProbe,
                         ::testing::Values(SwivProbeCase{OXA_MAKER_VENDOR_ID, SWIV_DEV_ID_PF, 0x60001},
                                           SwivProbeCase{OXA_MAKER_VENDOR_ID, SWIV_DEV_ID_PF_B, 0x60001},
                                           SwivProbeCase{OXA_MAKER_VENDOR_ID, SWIV_DEV_ID_PF_C, 0x60001},
                                           SwivProbeCase{OXA_MAKER_VENDOR_ID, SWIV_DEV_ID_VF, 0x60002},
                                           SwivProbeCase{OXA_MAKER_VENDOR_ID, 0x6A03, 0},
                                           SwivProbeCase{OXA_MAKER_VENDOR_ID, 0x6A07, 0},
                                           SwivProbeCase{0x1234, SWIV_DEV_ID_PF, 0},
                                           SwivProbeCase{0x1234, SWIV_DEV_ID_VF, 0}));

TEST(SwivCoreApi, AnUnknownDeviceIdKeepsTheMacTypeAndSaysSo) {
  SwivRig rig;
  swiv_hw hw{};
  hw.vendor_id = OXA_MAKER_VENDOR_ID;
  hw.device_id = 0x6A05;
  // A preset of 7 makes a write on the failure path visible: the call must return -1 and leave the
  // field as the caller had it.
  hw.mac_type = 7;
  EXPECT_EQ(swiv_set_mac_type(&hw), -1);
  EXPECT_EQ(hw.mac_type, 7u);
  const std::string log = rig.Log();
  const std::size_t unsupported = log.find("swiv_set_mac_type: Unsupported device id: 6a05\n\n");
  ASSERT_NE(unsupported, std::string::npos);
  // The search starts where the first message was found, so the summary line has to come after it,
  // and it reports the kept value 7 rather than 0.
  EXPECT_NE(log.find("swiv_set_mac_type: swiv_set_mac_type found mac: 7, returns: -1\n", unsupported),
            std::string::npos);
  // The device id is now a listed one, so the refusal can come from the vendor alone and the log
  // must name the vendor, not the device.
  hw.vendor_id = 0x1234;
  hw.device_id = SWIV_DEV_ID_PF;
  EXPECT_EQ(swiv_set_mac_type(&hw), -1);
  EXPECT_EQ(hw.mac_type, 7u);
  EXPECT_NE(rig.Log().find("swiv_set_mac_type: Unsupported vendor id: 1234\n\n"), std::string::npos);
}

// The first half runs each wrapper on a zeroed structure whose operation slots are empty. Wrappers
// with a status answer SWIV_NOT_SUPPORTED, while the slot check answers true, so a part without
// that operation is not rejected. The second half fills slots and checks that arguments and
// results pass through.
TEST(SwivCoreApi, WrappersOnEmptySlots) {
  swiv_hw hw{};
  EXPECT_TRUE(swiv_is_slot_appropriate(&hw));
  EXPECT_EQ(swiv_read_mac_addr(&hw), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_reset_hw(&hw), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_stop_hw(&hw), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_get_fault(&hw, 0, nullptr), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_init_hw(&hw), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_start_hw(&hw), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_get_bus_info(&hw), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_set_vlan_membership(&hw, 1, 0, true), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_update_uc_addr(&hw, 0, nullptr, 0, true, 0), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_update_mc_addr(&hw, 0, nullptr, 0, true), SWIV_NOT_SUPPORTED);
  EXPECT_EQ(swiv_configure_dglort_map(&hw, nullptr), SWIV_NOT_SUPPORTED);
  // These three return nothing, so the check is that they come back at all instead of calling
  // through an empty slot.
  swiv_update_hw_stats(&hw, nullptr);
  swiv_rebind_hw_stats(&hw, nullptr);
  swiv_set_dma_mask(&hw, ~0ull);
  // Filled slots are called with the caller's arguments and answer for the wrapper.
  hw.mac_ops.is_slot_appropriate = [](swiv_hw*) { return false; };
  // The stubs capture nothing and instead leave their arguments in fields of the structure, used
  // here as scratch space. The fields' usual meaning plays no part: vid 100 is read back from
  // default_vid and vsi 3 from vlan_override.
  hw.mac_ops.set_vlan_membership = [](swiv_hw* h, std::uint32_t vid, std::uint8_t vsi, bool set) {
    h->default_vid = static_cast<std::uint16_t>(vid);
    h->vlan_override = vsi;
    return set ? -9 : 0;
  };
  hw.mac_ops.init_hw = [](swiv_hw*) { return -3; };
  // The sum records three arguments in one field: glort 5 + vid 10 + flags 2 = 17. The add flag
  // shows in the result, -8 when it is true.
  hw.mac_ops.update_uc_addr = [](swiv_hw* h, std::uint16_t glort, const std::uint8_t*, std::uint16_t vid, bool add,
                                 std::uint8_t flags) {
    h->num_pools = static_cast<std::uint16_t>(glort + vid + flags);
    return add ? -8 : 0;
  };
  hw.mac_ops.update_mc_addr = [](swiv_hw* h, std::uint16_t glort, const std::uint8_t*, std::uint16_t, bool) {
    h->num_vfs = glort;
    return -2;
  };
  hw.mac_ops.configure_dglort_map = [](swiv_hw* h, swiv_dglort_plan*) {
    h->dglort_map = 0x12345678;
    return 0;
  };
  hw.mac_ops.update_hw_stats = [](swiv_hw* h, swiv_counters*) { h->total_vfs = 64; };
  EXPECT_EQ(swiv_init_hw(&hw), -3);
  EXPECT_EQ(swiv_update_uc_addr(&hw, 5, nullptr, 10, true, 2), -8);
  EXPECT_EQ(hw.num_pools, 17);
  EXPECT_EQ(swiv_update_mc_addr(&hw, 9, nullptr, 0, false), -2);
  EXPECT_EQ(hw.num_vfs, 9);
  EXPECT_EQ(swiv_configure_dglort_map(&hw, nullptr), 0);
  EXPECT_EQ(hw.dglort_map, 0x12345678u);
  swiv_update_hw_stats(&hw, nullptr);
  EXPECT_EQ(hw.total_vfs, 64);
  // With the slot filled, its false replaces the true that the wrapper gave for an empty slot.
  EXPECT_FALSE(swiv_is_slot_appropriate(&hw));
  EXPECT_EQ(swiv_set_vlan_membership(&hw, 100, 3, true), -9);
  EXPECT_EQ(hw.default_vid, 100);
  EXPECT_EQ(hw.vlan_override, 3);
}

TEST(SwivCoreOpen, APepWithTheGrantMapsThreeWindowsAndReleaseGivesThemBack) {
  SwivRig rig(SwivOnePep({{"pep", 12}}));
  // Counts are compared with this starting value rather than with zero, so mappings that the rig
  // itself may hold do not disturb the test.
  const std::size_t before = rig.MappingCount();
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The three are the register window, the MSI-X window and BAR4, the same three that the close
  // below reports unmapping.
  EXPECT_EQ(rig.MappingCount(), before + 3);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  EXPECT_EQ(record->MacType, 0x60001u);
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(rig.handle());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->bar4_enabled, 1);
  EXPECT_EQ(context->pep_number, 12);
  // The back pointer leads from the hardware structure to the adapter handle, so code that is
  // given only the swiv_hw can find its adapter.
  EXPECT_EQ(context->hw.back, rig.handle());
  EXPECT_EQ(context->hw.mac_type, SWIV_MAC_PF);
  EXPECT_EQ(context->hw.max_queues, 128);
  EXPECT_EQ(context->hw.dglort_map, SWIV_DGLORT_MAP_NONE);
  EXPECT_EQ(context->hw.emulate_switch_manager, 0);
  // The link the model's PCI Express capability reports: x4 at 8 GT/s, 256 bytes.
  EXPECT_EQ(context->hw.bus.speed, 8000u);
  EXPECT_EQ(context->hw.bus.width, 4u);
  // Payload is held as a step, not in bytes: 1 for 128, 2 for 256 and 3 for 512, with 0 for other
  // sizes. Speed, in contrast, is held in megatransfers per second, 8000 for 8 GT/s.
  EXPECT_EQ(context->hw.bus.payload, 2u);
  EXPECT_EQ(context->hw.bus_caps.payload, 2u);
  EXPECT_EQ(record->EepromInfo.Kind, 3u);
  std::uint8_t pep = 0;
  EXPECT_EQ(OxaGetStoredPepNumber(rig.handle(), &pep), OXA_SUCCESS);
  EXPECT_EQ(pep, 12);
  std::uint64_t physical = 0;
  // The call hands out two views of one window: the mapped address as its result and the bus
  // address through the pointer, which must equal the base of resource 0.
  EXPECT_EQ(_OxaSwivGetRegisterSetAddress(rig.handle(), &physical),
            reinterpret_cast<void*>(record->RegisterWindowAddress));
  EXPECT_EQ(physical, rig.info().Resources[0].Base);
  // BAR4 register 3: bit 2 cleared, then bit 3 set.
  EXPECT_EQ(rig.model().Bar4(3), 0x8u);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("BAR4 access ENABLED, this PEP has access to all ZARR registers.\n"), std::string::npos);
  rig.Close(0);
  EXPECT_EQ(rig.MappingCount(), before);
  const std::string closing = rig.Log();
  for (const char* line : {"Unmapping register set\n", "Unmapping Msi-x BAR\n",
                           "Unmapping global register set (BAR4)\n", "Freeing Adapter Interface\n"})
    EXPECT_NE(closing.find(line), std::string::npos) << line;
  EXPECT_TRUE(rig.model().misuse().empty());
}

// Opens the adapter repeatedly with different values left in the BAR4 control register. The
// register belongs to the switch and keeps its value from one open to the next, which is why the
// open has to look at bit 3 before changing anything.
TEST(SwivCoreOpen, TheBar4ControlWritesHappenOnlyWhileBit3IsClear) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Bit 3 already set: the value stays as it is at the next open.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_BAR4_CONTROL, 0xC), OXA_SUCCESS);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Bar4(3), 0xCu);
  // 0x5 has bits 0 and 2 set and bit 3 clear, so the open does its two steps: clearing bit 2 gives
  // 0x1 and setting bit 3 gives 0x9. Bit 0 survives, which shows that the writes keep the other
  // bits.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_BAR4_CONTROL, 0x5), OXA_SUCCESS);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(rig.model().Bar4(3), 0x9u);
}

// Without the grant the open still succeeds, with two windows instead of three. Later accesses to
// register numbers with bit 31 set, which select BAR4, must be refused in software before they
// reach a window that was never mapped.
TEST(SwivCoreOpen, APepWithoutTheGrantHasNoBar4) {
  SwivRig rig(SwivOnePep({{"bar4_grant", false}}));
  const std::size_t before = rig.MappingCount();
  ASSERT_EQ(rig.Open(0, 0x48000000u), OXA_SUCCESS);
  EXPECT_EQ(rig.MappingCount(), before + 2);
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(rig.handle());
  EXPECT_EQ(context->bar4_enabled, 0);
  EXPECT_EQ(rig.record()->ThirdWindowAddress, 0u);
  // The preset shows that a refused read leaves the caller's variable alone, so callers must check
  // the status before using the value.
  std::uint32_t value = 0x1234;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x80000C29u, &value), 0xC86A0005u);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000003u, 1), 0xC86A0005u);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("BAR4 is NOT enabled for this PEP.\n"), std::string::npos);
  EXPECT_NE(log.find("BAR4: Physical = 0x0000000000000000, Virtual = 0x0000000000000000\n"), std::string::npos);
  EXPECT_EQ(log.find("Determining FLASH information\n"), std::string::npos);
  EXPECT_NE(log.find("_OxaSwivReadMacRegister32: ERROR: BAR4 is not enabled for this PEP.\n"), std::string::npos);
  // Nothing reached the switch's BAR4: no misuse, register 3 never written.
  EXPECT_TRUE(rig.model().misuse().empty());
  EXPECT_EQ(rig.model().Bar4(3), 0u);
}

struct SwivRegisterCase {
  std::uint32_t reg;
  OXA_STATUS status;
};

class SwivCoreRegisterWindow : public ::testing::TestWithParam<SwivRegisterCase> {};

// Writes and reads back one register through the adapter layer, then looks at the model directly
// to see that the value landed in the right BAR at the right number. A refused number must fail
// for both directions.
TEST_P(SwivCoreRegisterWindow, RegisterNumbersInsideTheWindowReachIt) {
  const SwivRegisterCase& c = GetParam();
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Differs from the value written, so a read that reports success without storing anything is
  // caught, and a refused read can be seen to store nothing.
  std::uint32_t value = 0x5A5A5A5A;
  EXPECT_EQ(OxaWriteMacRegister32(rig.handle(), c.reg, 0x600DF00D), c.status);
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), c.reg, &value), c.status);
  if (c.status != OXA_SUCCESS) {
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_NE(rig.Log().find("ERROR: register offset out of band: 0x"), std::string::npos);
    return;
  }
  EXPECT_EQ(value, 0x600DF00Du);
  // Bit 31 selects BAR4 and is not part of the number: 0x80000C00 is register 0xC00 there. Without
  // the bit the number addresses BAR0.
  if ((c.reg & 0x80000000u) != 0) {
    EXPECT_EQ(rig.model().Bar4(c.reg & 0x7FFFFFFF), 0x600DF00Du);
  } else {
    EXPECT_EQ(rig.model().Bar0(c.reg), 0x600DF00Du);
  }
}

// The rows sit on the edges. In BAR0, 0x000FFFFF is the last number accepted and 0x00100000 the
// first refused. In BAR4, with bit 31 taken off, 0xFFFFFF is the last accepted and 0x1000000 the
// first refused.
INSTANTIATE_TEST_SUITE_P(Numbers, SwivCoreRegisterWindow,
                         ::testing::Values(SwivRegisterCase{0x000FFFFF, OXA_SUCCESS},
                                           SwivRegisterCase{0x00100000, 0xC86A2006},
                                           SwivRegisterCase{0x20C3, OXA_SUCCESS},
                                           SwivRegisterCase{0x80000C00, OXA_SUCCESS},
                                           SwivRegisterCase{0x80FFFFFF, OXA_SUCCESS},
                                           SwivRegisterCase{0x81000000, 0xC86A2006}));

// Under emulation the part of the number below bit 31 is used as a byte offset without multiplying
// by four, which also moves the upper limit.
TEST(SwivCoreRegisterWindow, EmulationPutsBar4RegistersAtTheirNumberAsByteOffset) {
  SwivRig rig(SwivOnePep({{"emulation", true}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivHw(rig.handle())->emulate_switch_manager, 1);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000400u, 0xABCD), OXA_SUCCESS);
  // Byte 0x400 is register 0x100 to a switch that decodes it as a byte address.
  EXPECT_EQ(rig.model().Bar4(0x400), 0xABCDu);
  EXPECT_EQ(rig.model().Bar4(0x100), 0u);
  std::uint32_t value = 0;
  // The last dword of the window starts at byte 0x3FFFFFC and 0x4000000 is just past the end. It
  // is the same window as without emulation, where 0x1000000 registers of four bytes make
  // 0x4000000 bytes, so the range check must follow the addressing mode.
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x83FFFFFCu, &value), OXA_SUCCESS);
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x84000000u, &value), 0xC86A2006u);
}

TEST(SwivCoreOpen, SettingTheMacAddressIsNotImplemented) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // A well-formed unicast, locally administered address, so the refusal is not a verdict on the
  // address itself.
  std::uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
  EXPECT_EQ(OxaSetAdapterMacAddress(rig.handle(), 0, mac), 0xC86A0003u);
  EXPECT_NE(rig.Log().find("Entering =EMPTY= _OxaSwivSetAdapterMacAddress\n"), std::string::npos);
}

TEST(SwivCoreOpen, IoModeFlagsAreRefusedBeforeAnythingIsTaken) {
  SwivRig rig;
  const std::size_t before = rig.MappingCount();
  // Both flags are tried on one rig. Each refusal must leave the mapping count unchanged and no
  // family record, so nothing needs releasing after it.
  for (std::uint32_t flags : {0x2u, 0x4u}) {
    EXPECT_EQ(rig.Open(0, flags), 1u) << flags;
    EXPECT_EQ(rig.MappingCount(), before);
    EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  }
  EXPECT_NE(rig.Log().find("Invalid init options - SWIV does not support IO mode\n"), std::string::npos);
}

TEST(SwivCoreOpen, AnotherVendorIsNotThisModulesDevice) {
  SwivRig rig(SwivOnePep({{"device_id", SWIV_DEV_ID_PF}}));
  // The same function shown with another vendor id.
  rig.machine().functions[0]->config.Set16(0, 0x1234);
  // The device id is still the PF's, so each refusal below rests on the vendor id read from
  // configuration space.
  EXPECT_FALSE(_OxaModule6IsLocationSupported(&rig.location()));
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(_OxaModule6InitializeAdapter(&rig.location(), &rig.info(), &handle, 0), 0xC86A201Fu);
  // Preset to 1 so that the 0 below must have been written. For this query an unsupported device
  // is not an error: it succeeds and reports type 0, so callers have to test the type as well as
  // the status.
  std::uint64_t mac_type = 1;
  EXPECT_EQ(_OxaModule6GetMacTypeFromLocation(&rig.location(), &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0u);
}

TEST(SwivCoreOpen, AFailedOpenGivesBackTheWindowsItMapped) {
  SwivRig rig;
  const std::size_t before = rig.MappingCount();
  // The register window's resource lies where no BAR decodes it, so only the
  // MSI-X window maps.
  rig.info().Resources[0].Base = 0x10000000ull;
  EXPECT_EQ(rig.Open(0), 0xC86A2002u);
  EXPECT_NE(rig.Log().find("Device could not get mapped memory address\n"), std::string::npos);
  // The MSI-X mapping made before the failure is undone, and the record must not go on holding the
  // address of a window that is no longer mapped.
  EXPECT_EQ(rig.MappingCount(), before);
  EXPECT_EQ(rig.record()->SecondWindowAddress, 0u);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
}

TEST(SwivCoreLife, WithoutTransmitReceiveStartAndStopTouchNoHardware) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Sets a queue's enable bit by hand, so that a stop which did touch the queues would show as a
  // cleared bit.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_TXDCTL(0), SWIV_TXDCTL_ENABLE), OXA_SUCCESS);
  EXPECT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  // Stop reports success here but does not mark the adapter as stopped, because nothing was
  // stopped.
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_EQ(rig.model().Bar0(SWIV_REG_TXDCTL(0)), SWIV_TXDCTL_ENABLE);
  // Set by hand since the stop above left it at 0, and start does nothing for an adapter that
  // already counts as started.
  rig.record()->Stopped = 1;
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_EQ(rig.model().Bar0(SWIV_REG_VLAN_TABLE), 0u);
  EXPECT_NE(rig.Log().find("OxaSwivStartAdapter: Skipping TX/RX register setup.\n"), std::string::npos);
}

TEST(SwivCoreLife, WithTransmitReceiveStopDisablesTheQueuesAndStartSetsTheVlanTable) {
  SwivRig rig;
  // The top flag bit is what this test and the failure test below add to have transmit and receive
  // set up; without it, start and stop skip the queue registers.
  ASSERT_EQ(rig.Open(0, kSwivFlagsFlash | 0x80000000u), OXA_SUCCESS);
  // The PF's start and stop operations.
  _OxaSwivHw(rig.handle())->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(rig.handle())->mac_ops.stop_hw = swiv_stop_hw_generic;
  // The first, one inner and the last of the function's 128 queues. The values 0x0321 and 0x1FC
  // around the enable bits must survive the stop, so disabling has to read each register, clear
  // the enable bit and write the rest back.
  for (std::uint32_t q : {0u, 5u, 127u}) {
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_TXDCTL(q), 0x0321 | SWIV_TXDCTL_ENABLE), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_RXQCTL(q), 0x1FC | SWIV_RXQCTL_ENABLE), OXA_SUCCESS);
  }
  // Queue 128 is not this function's.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_TXDCTL(128), SWIV_TXDCTL_ENABLE), OXA_SUCCESS);
  EXPECT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 1);
  for (std::uint32_t q : {0u, 5u, 127u}) {
    EXPECT_EQ(rig.model().Bar0(SWIV_REG_TXDCTL(q)), 0x0321u) << q;
    EXPECT_EQ(rig.model().Bar0(SWIV_REG_RXQCTL(q)), 0x1FCu) << q;
  }
  EXPECT_EQ(rig.model().Bar0(SWIV_REG_TXDCTL(128)), SWIV_TXDCTL_ENABLE);
  // tx_ready follows the queues: stop clears it and start sets it again.
  EXPECT_EQ(_OxaSwivHw(rig.handle())->tx_ready, 0);
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_EQ(_OxaSwivHw(rig.handle())->tx_ready, 1);
  // Masked, so the test binds only this one bit and leaves the rest of the register free.
  EXPECT_EQ(rig.model().Bar0(SWIV_REG_DMA_CONTROL_3) & 0x80, 0x80u);
  // Start fills 128 words with ones: 128 x 32 = 4096 bits, as many as there are 12-bit VLAN ids.
  // Word 128 lies just past the table and must stay 0, which catches a loop that runs one too far.
  for (std::uint32_t w : {0u, 64u, 127u}) EXPECT_EQ(rig.model().Bar0(SWIV_REG_VLAN_TABLE + w), 0xFFFFFFFFu) << w;
  EXPECT_EQ(rig.model().Bar0(SWIV_REG_VLAN_TABLE + 128), 0u);
  EXPECT_EQ(SwivCoreCount(rig.Log(), "Setting VLAN_TABLE registers\n"), 1u);
  // Started already: nothing more is done.
  EXPECT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(SwivCoreCount(rig.Log(), "Setting VLAN_TABLE registers\n"), 1u);
}

// Replaces the two operations with ones that fail and checks what the adapter layer makes of it: a
// status of its own, the operation's number in the log, and a Stopped flag that still describes
// the state before the call.
TEST(SwivCoreLife, FailingStartAndStopOperationsAreReported) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwivFlagsFlash | 0x80000000u), OXA_SUCCESS);
  swiv_hw* hw = _OxaSwivHw(rig.handle());
  hw->mac_ops.stop_hw = [](swiv_hw*) { return SWIV_QUEUES_BUSY; };
  hw->mac_ops.start_hw = [](swiv_hw*) { return SWIV_DMA_BUSY; };
  EXPECT_EQ(OxaStopAdapter(rig.handle()), 0xC86A2004u);
  EXPECT_EQ(rig.record()->Stopped, 0);
  EXPECT_NE(rig.Log().find("_OxaSwivStopAdapter: ERROR: Failed to stop HW: -4\n"), std::string::npos);
  // The failed stop left the flag at 0, and start would return early on it, so it is set by hand
  // to make start reach the failing operation.
  rig.record()->Stopped = 1;
  EXPECT_EQ(OxaStartAdapter(rig.handle()), 0xC86A2002u);
  // The flag is therefore still 1 when the reset below runs. That reset nevertheless gets the stop
  // operation's failure, so stop calls the operation even for an adapter already marked stopped.
  EXPECT_EQ(rig.record()->Stopped, 1);
  EXPECT_NE(rig.Log().find("ERROR: Failed to start HW: -6\n"), std::string::npos);
  // Reset stops first and goes no further when that fails.
  EXPECT_EQ(OxaResetAdapter(rig.handle()), 0xC86A2004u);
  EXPECT_NE(rig.Log().find("_OxaSwivResetAdapter: ERROR: Failed to stop adapter: "), std::string::npos);
}

TEST(SwivCoreCommon, MsixVectorCountAndLinkWordsDecodeAsTheHardwareReportsThem) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  swiv_hw* hw = _OxaSwivHw(rig.handle());
  sim::ConfigSpace& config = rig.machine().functions[0]->config;
  EXPECT_EQ(swiv_get_pcie_msix_count_generic(hw), 256);
  // The low 11 bits of the MSI-X control word hold the table size minus one. 0x07FF would be 2048
  // vectors, and the function limits the answer to 256.
  config.Set16(0xB2, 0x07FF);
  EXPECT_EQ(swiv_get_pcie_msix_count_generic(hw), 256);
  // The two top bits are the enable and mask bits and must be stripped before decoding: 0xC003
  // leaves 3, so 4 vectors.
  config.Set16(0xB2, 0xC003);
  EXPECT_EQ(swiv_get_pcie_msix_count_generic(hw), 4);
  // The width sits in bits 4 to 9, so 0x1044 gives x4 even though speed code 4 is not one the
  // decoder knows. An unknown code yields 0 for its own field and does not fail the call.
  config.Set16(0x82, 0x1044);  // speed field 4
  // The capability side is decoded separately from the current link: speed code 1 is 2500 and
  // width is x1.
  config.Set16(0x7C, 0x0011);
  config.Set16(0x78, 0x0060);  // payload code 3: other
  config.Set32(0x74, 0x00000000);
  EXPECT_EQ(swiv_get_bus_info_generic(hw), 0);
  EXPECT_EQ(hw->bus.speed, 0u);
  EXPECT_EQ(hw->bus.width, 4u);
  EXPECT_EQ(hw->bus.payload, 0u);
  EXPECT_EQ(hw->bus_caps.speed, 2500u);
  EXPECT_EQ(hw->bus_caps.width, 1u);
  EXPECT_EQ(hw->bus_caps.payload, 1u);
  // Speed code 2 is 5000, and 0x82 >> 4 gives width 8. All fields are read afresh, so the zeros
  // from the first pass do not linger.
  config.Set16(0x82, 0x0082);
  config.Set16(0x78, 0x0040);  // payload code 2: 512 bytes
  config.Set32(0x74, 0x00000002);
  EXPECT_EQ(swiv_get_bus_info_generic(hw), 0);
  EXPECT_EQ(hw->bus.speed, 5000u);
  EXPECT_EQ(hw->bus.width, 8u);
  EXPECT_EQ(hw->bus.payload, 3u);
  EXPECT_EQ(hw->bus_caps.payload, 3u);
}

TEST(SwivCoreCommon, CountersAccumulateAcrossThe48BitWrapAndRebaseOnANewOwner) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  swiv_hw* hw = _OxaSwivHw(rig.handle());
  sim::SwivModel& m = rig.model();
  swiv_counter c{};
  // Together the two halves form a 48-bit base of 0xFFFFFFFFFFF0, 16 counts before the wrap. The
  // hardware now shows 0x10, so the difference modulo 2^48 is 0x10 + 0x10 = 0x20.
  c.base_low = 0xFFFFFFF0u;
  c.base_high = 0xFFFF;
  m.SetBar0(0x800A, 0x10);
  m.SetBar0(0x800B, 0);
  EXPECT_EQ(swiv_read_hw_stats_48b(hw, 0x800A, &c), 0x20u);
  // Adding 0x20 to the low half overflows to 0x10 and carries into the high half, which becomes
  // 0x10000. The base is not cut back to 48 bits here, so the reader has to mask the difference.
  swiv_update_hw_base_48b(&c, 0x20);
  EXPECT_EQ(c.base_low, 0x10u);
  EXPECT_EQ(c.base_high, 0x10000u);

  // Queue 2 transmit: the first update takes the owner id and adds nothing.
  swiv_queue_counters q{};
  m.SetBar0(SWIV_REG_TXQCTL(2), 0x25);
  m.SetBar0(SWIV_REG_TX_PACKETS(2), 10);
  m.SetBar0(SWIV_REG_TX_BYTES(2), 1000);
  swiv_update_hw_stats_tx_q(hw, &q, 2);
  EXPECT_EQ(q.tx_packets.count, 0u);
  // The high word of the packet base also stores the owner: id 0x25 with bit 31 set as a mark that
  // the id is valid. A zeroed structure lacks the mark, so its first update cannot be mistaken for
  // one by the same owner.
  EXPECT_EQ(q.tx_packets.base_high, 0x80000025u);
  m.SetBar0(SWIV_REG_TX_PACKETS(2), 13);
  m.SetBar0(SWIV_REG_TX_BYTES(2), 1300);
  swiv_update_hw_stats_tx_q(hw, &q, 2);
  // The first update set the bases to 10 packets and 1000 bytes, so 13 and 1300 now add 3 and 300.
  EXPECT_EQ(q.tx_packets.count, 3u);
  EXPECT_EQ(q.tx_bytes.count, 300u);
  // Receive of the same queue, and a forgotten id: the next update only re-bases.
  m.SetBar0(SWIV_REG_RXQCTL(2), 0x1FD);
  m.SetBar0(SWIV_REG_RX_PACKETS(2), 4);
  m.SetBar0(SWIV_REG_RX_EXTRA(2), 1);
  m.SetBar0(SWIV_REG_RX_BYTES(2), 256);
  // The pointer addresses the counters of the first queue in the range, while 2 is the hardware
  // queue number and 1 the count. This first receive update sets the bases; the transmit registers
  // have not moved, so the transmit counts stay as they are.
  EXPECT_EQ(swiv_update_hw_stats_q(hw, &q, 2, 1), 1u);
  m.SetBar0(SWIV_REG_RX_PACKETS(2), 6);
  m.SetBar0(SWIV_REG_RX_EXTRA(2), 2);
  m.SetBar0(SWIV_REG_RX_BYTES(2), 400);
  swiv_update_hw_stats_rx_q(hw, &q, 2);
  // Differences from the bases just taken: 6 - 4 = 2 packets, 2 - 1 = 1 extra and 400 - 256 = 144
  // bytes.
  EXPECT_EQ(q.rx_packets.count, 2u);
  EXPECT_EQ(q.rx_extra.count, 1u);
  EXPECT_EQ(q.rx_bytes.count, 144u);
  swiv_forget_queue_stats_ids(&q, 2, 1);
  m.SetBar0(SWIV_REG_TX_PACKETS(2), 20);
  m.SetBar0(SWIV_REG_TX_BYTES(2), 2000);
  swiv_update_hw_stats_tx_q(hw, &q, 2);
  // The counter moved from 13 to 20, but with the id forgotten those 7 packets cannot be credited
  // to an owner. They are dropped, the total stays at 3 and the base moves to 20, so the next
  // update counts from there.
  EXPECT_EQ(q.tx_packets.count, 3u);
  EXPECT_EQ(q.tx_packets.base_low, 20u);
}

// The zeroed structure has no register window, so looping over the 128 queues would have nothing
// to access. The call still returns 0, which lets a stop on a device that is gone finish normally.
TEST(SwivCoreCommon, QueueDisableOnARemovedDeviceOnlyClearsTxReady) {
  swiv_hw hw{};
  hw.tx_ready = 1;
  EXPECT_EQ(swiv_disable_queues_generic(&hw, 128), 0);
  EXPECT_EQ(hw.tx_ready, 0);
}

}  // namespace
}  // namespace swiv_test
