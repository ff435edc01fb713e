// Module 3's entries and the open and release of a 10G physical function
// through the adapter layer, over a small simulated machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module3/module3.h"
#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace varn_test {
namespace {

// Builds the start of a PCI configuration header with the ids in little-endian order: vendor
// 0x1234 becomes 0x34 in byte 0 and 0x12 in byte 1. Bytes that are not set here stay zero.
std::array<std::uint8_t, OXA_PCI_HEADER_IMAGE_SIZE> Header(std::uint16_t vendor, std::uint16_t device,
                                                           std::uint8_t revision = 1) {
  std::array<std::uint8_t, OXA_PCI_HEADER_IMAGE_SIZE> h{};
  h[0] = static_cast<std::uint8_t>(vendor);
  h[1] = static_cast<std::uint8_t>(vendor >> 8);
  h[2] = static_cast<std::uint8_t>(device);
  h[3] = static_cast<std::uint8_t>(device >> 8);
  h[8] = revision;
  return h;
}

// A mac_type of 0 marks a device that the module must refuse.
struct OpenMacTypeCase {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint64_t mac_type;
};

// One table drives three entries, two taking the raw header and one taking an id structure, so
// they cannot disagree about a device. The virtual functions share the type 0x30064 whatever their
// generation.
TEST(VarnModuleEntries, MacTypeFromHeader) {
  const OpenMacTypeCase cases[] = {
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_SULVEK_FIBER_A, 0x30001},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_FRANDLE_SFP, 0x30002},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_YARVEL_SFP, 0x30003},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_MENDO_COPPER, 0x30004},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_MENDOEM_X_SFP, 0x30005},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_MENDOEM_A_QSFP, 0x30006},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_FRANDLE_VF, 0x30064},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_YARVEL_VF_HV, 0x30064},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_MENDO_VF, 0x30064},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_MENDOEM_X_VF, 0x30064},
      {OXA_MAKER_VENDOR_ID, VARN_DEV_ID_MENDOEM_A_VF_HV, 0x30064},
      // A 10G device id under another vendor, and a maker id the family does not know.
      {static_cast<std::uint16_t>(OXA_MAKER_VENDOR_ID ^ 0x0101), VARN_DEV_ID_YARVEL_SFP, 0},
      {OXA_MAKER_VENDOR_ID, 0x5CFF, 0},
  };
  for (const OpenMacTypeCase& c : cases) {
    auto header = Header(c.vendor, c.device);
    EXPECT_EQ(_OxaVarnGetMacTypeFromPci(header.data()), c.mac_type) << std::hex << c.device;
    // Both sides are reduced to bool, so any nonzero answer counts as supported.
    EXPECT_EQ(_OxaVarnIsDeviceSupported(header.data()) != FALSE, c.mac_type != 0) << std::hex << c.device;
    OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, 1};
    EXPECT_EQ(_OxaModule3IsDeviceIdSupported(&ids) != FALSE, c.mac_type != 0) << std::hex << c.device;
  }
}

TEST(VarnModuleEntries, ForeignVendorNeverReachesTheHardwareCode) {
  // The hardware code would set a MAC type for this device id; the vendor
  // test comes first and leaves the record's type at 0.
  VARN_HW hw{};
  hw.vendor_id = static_cast<std::uint16_t>(OXA_MAKER_VENDOR_ID + 1);
  hw.device_id = VARN_DEV_ID_FRANDLE_SFP;
  // Starting from a valid type makes the later check meaningful: VARN_MAC_UNKNOWN can then only
  // come from the call resetting the field.
  hw.mac.type = VARN_MAC_FRANDLE;
  EXPECT_EQ(_OxaVarnGetMacTypeFromSharedCode(&hw), 0u);
  EXPECT_EQ(hw.mac.type, VARN_MAC_UNKNOWN);
  // The hardware code's entry trace shows whether it was asked.
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  // The rig is never opened here; it serves for its debug log. Clearing the log drops whatever was
  // written while the rig was set up.
  rig.ClearLog();
  auto foreign = Header(static_cast<std::uint16_t>(OXA_MAKER_VENDOR_ID + 1), VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(_OxaVarnGetMacTypeFromPci(foreign.data()), 0u);
  std::string log = rig.Log();
  EXPECT_NE(log.find("Entering _OxaVarnGetMacTypeFromSharedCode"), std::string::npos);
  EXPECT_EQ(log.find("Entering varn_set_mac_type"), std::string::npos);
  auto own = Header(OXA_MAKER_VENDOR_ID, VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(_OxaVarnGetMacTypeFromPci(own.data()), VARN_OXA_MAC_FRANDLE);
  // This is also the control for the check above: it shows that the trace line does reach the log
  // under the rig's default mask, so its absence for the foreign vendor means something.
  EXPECT_NE(rig.Log().find("Entering varn_set_mac_type"), std::string::npos);
}

// The values expected right after an open without flags, before any reset or start. A receive size
// of 0 means that the open has not filled it in yet.
struct OpenCase {
  std::uint16_t device;
  std::uint8_t revision;
  std::uint64_t mac_type;
  std::uint32_t offloads;
  std::uint32_t rx_fifo;
  std::uint32_t tx_fifo;
};

// Frandle is listed twice because its offloads depend on the revision: revision 2 has bits 28 to
// 30 on top of those of revision 1, 0x7FFFE05D against 0x0FFFE05D.
TEST(VarnModuleOpen, EveryMacTypeOpensAndReleases) {
  const OpenCase cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, 1, 0x30001, 0x0010205D, 0, 0x50000},
      {VARN_DEV_ID_FRANDLE_SFP, 1, 0x30002, 0x0FFFE05D, 0, 0x28000},
      {VARN_DEV_ID_FRANDLE_SFP, 2, 0x30002, 0x7FFFE05D, 0, 0x28000},
      {VARN_DEV_ID_YARVEL_SFP, 1, 0x30003, 0x0FFFE05D, 0x60000, 0x28000},
      {VARN_DEV_ID_MENDO_SFP, 1, 0x30004, 0x5FFFE05D, 0x60000, 0x28000},
      {VARN_DEV_ID_MENDOEM_X_SFP, 1, 0x30005, 0x0FFFE05D, 0x60000, 0x28000},
      {VARN_DEV_ID_MENDOEM_A_SFP, 1, 0x30006, 0x0FFFE05D, 0x60000, 0x28000},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.device << " rev " << int{c.revision});
    // The model and function count are the defaults, spelled out only to reach the revision
    // argument behind them.
    ModuleRig rig(c.device, nlohmann::json::object(), 1, c.revision);
    // The count is taken before the open so that the same number after Close() proves that the
    // release undid each mapping the open made.
    const std::size_t before = rig.Mappings();
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    OXA_ADAPTER_STRUCTURE* record = rig.record();
    VARN_ADAPTER* family = rig.family();
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(record->MacType, c.mac_type);
    EXPECT_EQ(OxaGetAdapterModuleNumber(rig.handle()), 3u);
    EXPECT_EQ(record->SupportedOffloads, c.offloads);
    EXPECT_EQ(family->RxFifoSize, c.rx_fifo);
    EXPECT_EQ(family->TxFifoSize, c.tx_fifo);
    EXPECT_EQ(family->Hw.adapter, rig.handle());
    EXPECT_NE(family->Hw.register_base, nullptr);
    // Without the transmit/receive flag the open does not start the adapter, yet the queue arrays
    // checked below must already exist.
    EXPECT_TRUE(family->Hw.stopped);
    EXPECT_NE(family->TxQueueCount, 0u);
    EXPECT_NE(family->TxQueues, nullptr);
    EXPECT_NE(family->RxQueues, nullptr);
    // Only the two Mendoem types, 0x30005 and 0x30006, get sideband access; for the others the
    // field must be 0.
    EXPECT_EQ(record->SidebandAccess != 0, c.mac_type == 0x30005 || c.mac_type == 0x30006);
    // Registers reach the function's own BAR.
    std::uint32_t status = 0;
    ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
    // The same register is read in two ways, through the adapter layer and over the machine's bus.
    // Equal values show that the mapped window belongs to this function.
    EXPECT_EQ(status, rig.Register(0x8));
    EXPECT_GT(rig.Mappings(), before);
    rig.Close();
    EXPECT_EQ(rig.Mappings(), before);
  }
}

TEST(VarnModuleOpen, EepromOnlyFlagsAddTheFlashFromYarvelOn) {
  // Frandle is the counterexample: the flag and the log text must both be missing there and both
  // be present for the other two.
  for (const std::uint16_t device : {VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_YARVEL_SFP, VARN_DEV_ID_MENDO_SFP}) {
    ModuleRig rig(device);
    ASSERT_EQ(rig.Open(VARN_INIT_EEPROM), OXA_SUCCESS);
    // The comparison works because the type numbers rise with the generations: Frandle is 0x30002,
    // Yarvel 0x30003 and Mendo 0x30004.
    const bool from_yarvel = rig.record()->MacType >= VARN_OXA_MAC_YARVEL;
    EXPECT_EQ((rig.record()->InitFlags & VARN_INIT_FLASH) != 0, from_yarvel) << std::hex << device;
    EXPECT_EQ(rig.Log().find("Mapping the flash") != std::string::npos, from_yarvel) << std::hex << device;
  }
}

}  // namespace
}  // namespace varn_test

namespace varn_test {
namespace {

// Names are looked up first from bare ids and then from a PCI location, for which the ids have to
// come from the simulated function.
TEST(VarnModuleEntries, BrandingNamesOurDevices) {
  char name[128] = {};
  // The length is passed by pointer, so it is set back to the full buffer size before the second
  // call.
  std::uint32_t length = sizeof name;
  OXA_PCI_IDS yarvel{OXA_MAKER_VENDOR_ID, VARN_DEV_ID_YARVEL_SFP, 0, 0, 1};
  ASSERT_EQ(_OxaModule3GetBrandingStringByIds(&yarvel, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Yarvel 10GBase-T Adapter");
  // The Frandle board of the maker's own subsystem is the dual-port adapter.
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"subsystem_vendor_id", OXA_MAKER_VENDOR_ID}, {"subsystem_id", 1}});
  OXA_DEVICE_LOCATION location = rig.Location();
  length = sizeof name;
  ASSERT_EQ(_OxaModule3GetBrandingStringByLocation(&location, name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Frandle 10G Dual Port SFP+ Adapter");
  std::uint64_t mac_type = 0;
  ASSERT_EQ(_OxaModule3GetMacTypeFromLocation(&location, &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, VARN_OXA_MAC_FRANDLE);
  EXPECT_TRUE(_OxaModule3IsLocationSupported(&location));
}

}  // namespace
}  // namespace varn_test
