/*
 * Power-cycles simulated PCI slots and checks that the configuration space of the functions below
 * them survives. Powering off climbs from the given function towards the slot's port and stores
 * the functions that lose power in a process-wide list; powering on writes the list back in
 * reverse and empties it. The tests look at that list between the two calls and take the order of
 * the restores from the log, which has to be started first. The last test uses the store directly,
 * without a slot.
 */
#include "sdk/oxa/src/tests/pci_fixture.h"

namespace {

using nlohmann::json;

class HotPlug : public PciTest {
 protected:
  // Device ids in the order the log's restore lines name them.
  std::vector<std::string> RestoredDevices() {
    // The search covers the whole log, so a caller interested in one step must take the count
    // before it. On a last line without a newline, find gives npos and substr takes the rest of
    // the text.
    std::vector<std::string> out;
    const std::string text = LogText();
    const std::string marker = ", device id ";
    for (std::size_t at = 0; (at = text.find(marker, at)) != std::string::npos; at += marker.size())
      out.push_back(text.substr(at + marker.size(), text.find('\n', at) - at - marker.size()));
    return out;
  }
};

TEST_F(HotPlug, PowerCycleBehindASwitchStoresAndRestoresInOrder) {
  Start();
  StartLog(OXA_DEBUG_PCI_CONFIG);
  const OXA_DEVICE_LOCATION adapter = At(3, 0);
  // A setting the power cycle would lose.
  ASSERT_EQ(OxaWritePciConfig32Ex(&adapter, 0xE4 / 4, 0x55AA55AA), 0u);

  ASSERT_EQ(OxaPowerOffSlot(&adapter, 1), 0u);
  ASSERT_EQ(_OxaGetStoredLocationCount(), 3u);
  // Stored from the adapter upwards: adapter, downstream port, upstream port. The root port 0:1.0
  // keeps its power and is not in the list.
  EXPECT_EQ(+_OxaGetStoredLocation(0)->LocationWord, OxaPackLocationWord(0, 3, 0, 0));
  EXPECT_EQ(+_OxaGetStoredLocation(1)->LocationWord, OxaPackLocationWord(0, 2, 0, 0));
  EXPECT_EQ(+_OxaGetStoredLocation(2)->LocationWord, OxaPackLocationWord(0, 1, 0, 0));
  EXPECT_TRUE(Function(0, 1).slot_powered_off);
  EXPECT_EQ(Function(0, 1).config.Read(0x40 + 24, 2) & 0x20, 0u);  // hot-plug interrupt off
  std::uint32_t v = 0;
  // The read itself succeeds; only the all-ones value tells that no function answered.
  ASSERT_EQ(OxaReadPciConfig32(&adapter, 0, &v), 0u);
  EXPECT_EQ(v, 0xFFFFFFFFu);  // nothing answers below the slot
  EXPECT_EQ(OxaGetDeviceCount(), 2u);

  // While the slot is off the adapter's own climb finds no bridge above it:
  // the switch is unpowered too. The switch's upstream port is reached
  // through the root port, which is still there.
  EXPECT_EQ(OxaPowerOnSlot(&adapter, 1), 0xC86A4002u);
  ASSERT_EQ(OxaPowerOffSlot(&adapter, 1), 0xC86A4002u);  // a failed climb forgets the list...
  EXPECT_EQ(_OxaGetStoredLocationCount(), 0u);
}

TEST_F(HotPlug, PowerOnThroughTheSlotRestoresUpstreamPortFirst) {
  Start();
  StartLog(OXA_DEBUG_PCI_CONFIG);
  const OXA_DEVICE_LOCATION adapter = At(3, 0);
  ASSERT_EQ(OxaWritePciConfig32Ex(&adapter, 0xE4 / 4, 0x55AA55AA), 0u);
  ASSERT_EQ(OxaPowerOffSlot(&adapter, 1), 0u);
  ASSERT_EQ(_OxaGetStoredLocationCount(), 3u);
  const std::size_t before = RestoredDevices().size();
  // The upstream port sits on bus 1, directly under the root port, so the climb from here passes
  // no unpowered bridge.
  const OXA_DEVICE_LOCATION upstream = At(1, 0);
  ASSERT_EQ(OxaPowerOnSlot(&upstream, 1), 0u);
  EXPECT_FALSE(Function(0, 1).slot_powered_off);
  EXPECT_EQ(_OxaGetStoredLocationCount(), 0u);
  const auto restored = RestoredDevices();
  ASSERT_EQ(+restored.size(), before + 3);
  // Id bytes are logged low byte first without leading zeros: 0x0A02 is 02, 0A and reads "2a". The
  // bridges come first because the adapter cannot be reached until their bus numbers are back.
  EXPECT_EQ(restored[before], "2a");      // upstream port 0x0A02, bytes 2 and 3
  EXPECT_EQ(restored[before + 1], "3a");  // downstream port 0x0A03
  EXPECT_EQ(restored[before + 2], "3412");  // the adapter
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&adapter, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0x55AA55AAu);
  EXPECT_EQ(OxaGetDeviceCount(), 5u);
  EXPECT_TRUE(Logged("power is back and on\n"));
}

TEST_F(HotPlug, AdapterDirectlyBelowTheRootPort) {
  json d = pci_test::Description();
  d["pci"]["functions"] = json::array({pci_test::Port("root", 0, 1, 1, 1, 0x0A01, pci_test::kRootSlotCapabilities),
                                       pci_test::Adapter(1, 0x1234)});
  Start(d);
  const OXA_DEVICE_LOCATION adapter = At(1, 0);
  ASSERT_EQ(OxaWritePciConfig32Ex(&adapter, 0xE4 / 4, 0x0BADCAFE), 0u);
  ASSERT_EQ(OxaPowerOffSlot(&adapter, 1), 0u);
  ASSERT_EQ(_OxaGetStoredLocationCount(), 1u);
  // Works from the adapter itself, unlike behind the switch: the only bridge above it is the root
  // port, which stays powered.
  ASSERT_EQ(OxaPowerOnSlot(&adapter, 1), 0u);
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&adapter, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0x0BADCAFEu);
}

TEST_F(HotPlug, SlotWithoutPowerController) {
  json d = pci_test::Description();
  // 0x40 alone is the hot-plug capable bit, without 0x02 for the power controller and 0x10 for the
  // power indicator.
  d["pci"]["functions"] = json::array({pci_test::Port("root", 0, 1, 1, 1, 0x0A01, 0x40),
                                       pci_test::Adapter(1, 0x1234)});
  Start(d);
  StartLog(OXA_DEBUG_PCI_CONFIG);
  const OXA_DEVICE_LOCATION adapter = At(1, 0);
  EXPECT_EQ(OxaPowerOffSlot(&adapter, 0), 0xC86A0003u);
  EXPECT_TRUE(Logged("The slot does not have Power controller present, cannot switch off power\n"));
  EXPECT_EQ(OxaFlashSlotLeds(&adapter), 0xC86A0003u);
}

TEST_F(HotPlug, StoreAndRestoreEdges) {
  json d = pci_test::Description();
  // A PCI bus has room for 32 devices, as many as the store has entries, so bus 5 alone fills it.
  for (unsigned i = 0; i < OXA_PCIEXP_CONFIG_STORE_ENTRIES; ++i)
    d["pci"]["functions"].push_back(pci_test::Plain(5, i, static_cast<std::uint16_t>(0x100 + i)));
  Start(d);
  const OXA_DEVICE_LOCATION never = At(0, 2);
  EXPECT_EQ(_OxaRestoreConfigSpace(&never), 0xC86A2001u);
  for (unsigned i = 0; i < OXA_PCIEXP_CONFIG_STORE_ENTRIES; ++i) {
    const OXA_DEVICE_LOCATION l = At(5, i);
    ASSERT_EQ(_OxaStoreConfigSpace(&l), 0u) << i;
  }
  // Storing a function again reuses its entry; a 33rd function finds none.
  const OXA_DEVICE_LOCATION again = At(5, 7);
  // Preset to 7 to show whether the look-up writes it: cleared to 0 when the function has an
  // entry, left alone when the look-up fails.
  std::uint8_t missing = 7;
  EXPECT_EQ(OxaFindStorageForConfigSpace(&again, &missing), 7);
  EXPECT_EQ(missing, 0);
  const OXA_DEVICE_LOCATION extra = At(0, 2);
  missing = 7;
  EXPECT_EQ(OxaFindStorageForConfigSpace(&extra, &missing), -1);
  EXPECT_EQ(missing, 7);
  EXPECT_EQ(_OxaStoreConfigSpace(&extra), 0xC86A0002u);
  // A stored function is written back.
  Function(5, 7).config.Write(0x3C, 1, 0x42);
  // The byte was changed in the simulated function directly, so the stored copy still holds the
  // 0xFF expected below.
  ASSERT_EQ(_OxaRestoreConfigSpace(&again), 0u);
  EXPECT_EQ(Function(5, 7).config.Read(0x3C, 1), 0xFFu);
}

}  // namespace
