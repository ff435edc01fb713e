/*
 * Exercises the PCI Express helpers on a small tree: a root port at bus 0, device 1 leads to a
 * switch on bus 1, whose downstream port on bus 2 leads to the adapter on bus 3. Capability
 * searches run both against live configuration space and against a header copy in memory. The
 * bridge, slot and payload tests start from a device and work on the port above it.
 */
#include "sdk/oxa/src/tests/pci_fixture.h"

namespace {

using nlohmann::json;

class Express : public PciTest {};

TEST_F(Express, CapabilityWalkFindsExpressBehindPowerManagement) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t offset = 0;
  ASSERT_EQ(OxaFindPciCapability(&a, OXA_PCI_CAPABILITY_EXPRESS, &offset), 0u);
  EXPECT_EQ(offset, 0x60u);
  // Pointers at 0x34 and 0x41, ids at 0x40 and 0x60: four dword reads.
  EXPECT_EQ(Requests(0x802, 4), 4u);
  EXPECT_EQ(OxaFindPciExpressCapability(&a), 0u);
  EXPECT_EQ(OxaFindPciCapability(&a, OXA_PCI_CAPABILITY_PCI_X, nullptr), 0xC86A4008u);
  EXPECT_FALSE(OxaIsPciXCapable(&a));
  EXPECT_TRUE(OxaIsPciCapabilityPresent(&a, 1, &offset));
  EXPECT_EQ(offset, 0x40u);

  // The same search on a copy of the header: the result points into the caller's buffer, so it is
  // valid only as long as that buffer is.
  std::uint32_t header[64] = {};
  ASSERT_EQ(OxaReadPciConfigSpace(&a, header, 64), 0u);
  std::uint8_t* found = OxaFindPciCapabilityInHeader(header, OXA_PCI_CAPABILITY_EXPRESS, &offset);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, reinterpret_cast<std::uint8_t*>(header) + 0x60);
  // The status register is the upper half of dword 1, and its bit 4 announces a capability list.
  // With it cleared the pointer at 0x34 is not followed, even though the list is still there.
  header[1] &= ~(0x10u << 16);  // no capabilities-list bit
  EXPECT_EQ(OxaFindPciCapabilityInHeader(header, OXA_PCI_CAPABILITY_EXPRESS, nullptr), nullptr);
  EXPECT_EQ(OxaFindPciCapabilityInHeader(header, 0, nullptr), nullptr);
}

TEST_F(Express, LoopingCapabilityListEnds) {
  json d = pci_test::Description();
  // Makes the next pointer of the capability at 0x40 point to itself. Only the walk limit ends the
  // search, and each step costs two reads, one for the pointer and one for the id.
  d["pci"]["functions"][3]["config"].push_back({{"offset", "0x41"}, {"width", 1}, {"value", "0x40"}});
  Start(d);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  EXPECT_EQ(OxaFindPciCapability(&a, OXA_PCI_CAPABILITY_EXPRESS, nullptr), 0xC86A4008u);
  EXPECT_LE(Requests(0x802, 4), 2u * OXA_PCI_CAPABILITY_WALK_LIMIT);
  std::uint32_t header[64] = {};
  ASSERT_EQ(OxaReadPciConfigSpace(&a, header, 64), 0u);
  EXPECT_EQ(OxaFindPciCapabilityInHeader(header, OXA_PCI_CAPABILITY_EXPRESS, nullptr), nullptr);
  EXPECT_FALSE(OxaIsPciCapabilityPresent(&a, OXA_PCI_CAPABILITY_EXPRESS, nullptr));
}

TEST_F(Express, BridgesAndSlotRegisters) {
  Start();
  const OXA_DEVICE_LOCATION adapter = At(3, 0);
  OXA_DEVICE_LOCATION bridge{};
  ASSERT_EQ(OxaFindUpstreamBridge(&adapter, &bridge), 0u);
  EXPECT_EQ(+bridge.LocationWord, OxaPackLocationWord(0, 2, 0, 0));
  EXPECT_TRUE(OxaIsOsInstanceLocation(&bridge));
  const OXA_DEVICE_LOCATION root_child = At(1, 0);
  // The top byte is the caller's segment. The call keeps it and fills in only the bridge's bus,
  // device and function.
  std::uint32_t word = 0xAB000000u;
  ASSERT_EQ(OxaFindVirtualBridgeAssociatedWithTheSlot(&root_child, &word), 0u);
  EXPECT_EQ(word, 0xAB000000u | OxaPackLocationWord(0, 0, 1, 0));
  // Bus 0 has no bridge above it, so the lookup fails, and the hot-plug question is answered with
  // false and not with an error.
  const OXA_DEVICE_LOCATION on_bus0 = At(0, 2);
  EXPECT_EQ(OxaFindUpstreamBridge(&on_bus0, &bridge), 0xC86A4002u);
  EXPECT_FALSE(OxaIsHotplugCapable(&on_bus0, nullptr));

  // The switch's upstream port sits in the root port's slot 21.
  EXPECT_EQ(OxaGetPhysicalSlotNumber(&root_child), 21u);
  EXPECT_TRUE(OxaIsCardPresent(&root_child));
  EXPECT_TRUE(OxaIsHotplugCapable(&root_child, &bridge));
  EXPECT_EQ(+bridge.LocationWord, OxaPackLocationWord(0, 0, 1, 0));
  // Behind the switch the downstream port has no slot capabilities.
  EXPECT_EQ(OxaGetPhysicalSlotNumber(&adapter), 0xFFFFFFFFu);
  EXPECT_FALSE(OxaIsCardPresent(&adapter));
  EXPECT_TRUE(OxaIsMultiFunctionDevice(&adapter) == FALSE);
  std::uint32_t base = 0;
  ASSERT_EQ(OxaGetPciExpressBaseAddress(&base), 0u);
  EXPECT_EQ(base, 0xE0000000u);
}

TEST_F(Express, MaxPayloadAlignsToTheLowerValue) {
  Start(pci_test::Description(/*adapter*/ 0x20, /*downstream port*/ 0x00));
  const OXA_DEVICE_LOCATION adapter = At(3, 0);
  ASSERT_EQ(OxaAlignPciExpressMaxPayload(&adapter), 0u);
  // Device Control is at offset 8 of the Express capability, and bits 5 to 7 hold the payload
  // size: 0x20 means 256 bytes and 0 means 128. The adapter must come down to the port's 128.
  EXPECT_EQ(Function(3, 0).config.Read(0x60 + 8, 2) & 0xE0, 0u);
  EXPECT_EQ(Function(2, 0).config.Read(0x40 + 8, 2) & 0xE0, 0u);
}

TEST_F(Express, MaxPayloadLowersThePortWhenItIsLarger) {
  Start(pci_test::Description(/*adapter*/ 0x00, /*downstream port*/ 0x40));
  const OXA_DEVICE_LOCATION adapter = At(3, 0);
  ASSERT_EQ(OxaAlignPciExpressMaxPayload(&adapter), 0u);
  // The reverse case: the port starts at 0x40, or 512 bytes, and is lowered to the adapter's 128.
  EXPECT_EQ(Function(2, 0).config.Read(0x40 + 8, 2) & 0xE0, 0u);
}

}  // namespace
