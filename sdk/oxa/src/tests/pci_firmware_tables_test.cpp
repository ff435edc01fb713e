/*
 * Tests the searches for firmware tables in the first megabyte of memory: ACPI, SMBIOS, PCI
 * interrupt routing and iSCSI boot tables. Tables come either from the JSON description given to
 * Start or from bytes written into low memory afterwards. The searches return an address, with 0
 * for nothing found, or a status, and the copying calls follow a size-then-copy pattern. Some
 * tests also read the debug log, which must be started before the search, to see why a candidate
 * was passed over.
 */
#include <atomic>

#include "sdk/oxa/src/tests/pci_fixture.h"
#include "sim/firmware_tables.h"

namespace {

using nlohmann::json;

class FirmwareTables : public PciTest {
 protected:
  // Writes raw bytes at a physical address. The tests call it after Start, since the machine must
  // exist first.
  void Put(std::uint64_t address, const std::vector<std::uint8_t>& bytes) { sim::PutLowMemory(machine(), address, bytes); }
};

TEST_F(FirmwareTables, EcamAddressesComeFromTheMcfgBaseAlone) {
  json d = pci_test::Description();
  d["firmware"] = {{"ecam_base", "0xC0000000"}};
  Start(d);
  const OXA_DEVICE_LOCATION bus3 = At(3, 5, 2, 7);
  const OXA_DEVICE_LOCATION bus4 = At(4, 5, 2, 0);
  std::uint32_t a3 = 0, a4 = 0;
  ASSERT_EQ(OxaGetPciExpressConfigAddress(&bus3, &a3), 0u);
  ASSERT_EQ(OxaGetPciExpressConfigAddress(&bus4, &a4), 0u);
  // Each bus takes 1 MB, each device 32 KB and each function 4 KB: 0xC0000000 + 0x300000 + 0x28000
  // + 0x2000 gives 0xC032A000. Segment 7 on bus3 leaves no trace, so the two addresses differ by
  // exactly one bus.
  EXPECT_EQ(a3, 0xC0000000u | 3u << 20 | 5u << 15 | 2u << 12);  // the segment plays no part
  EXPECT_EQ(a4 - a3, 0x100000u);
  EXPECT_EQ(_OxaGetMcfgBaseAddress(), 0xC0000000u);
  EXPECT_EQ(OxaIsMcfgTablePresent(), 0xC86A1001u);  // no RSDP in low memory
}

TEST_F(FirmwareTables, AsfTableInTheThirdRsdtEntry) {
  Start();
  Put(0xE0010, sim::MakeRsdp(0xF0000));
  // The entry count comes from the length: 52 bytes less the 36-byte header leaves 16, or four
  // addresses of four bytes. Nothing is written at 0xF4000, and the search stops before it.
  Put(0xF0000, sim::MakeRsdt({0xF1000, 0xF2000, 0xF3000, 0xF4000}));  // length 52
  Put(0xF1000, sim::MakeAcpiTable("FACP", 116));
  Put(0xF2000, sim::MakeAcpiTable("APIC", 80));
  Put(0xF3000, sim::MakeAcpiTable("ASF!", 0x64));
  StartLog(OXA_DEBUG_PCI_CONFIG);
  EXPECT_EQ(OxaFindRsdp(0xE0000), 0xE0010u);
  std::uint32_t length = 0;
  EXPECT_EQ(OxaFindAsfTable(&length, 0xE0000), 0xF3000u);
  EXPECT_EQ(length, 0x64u);
  EXPECT_TRUE(Logged("max entries 0x4\n"));
  const std::string text = LogText();
  std::size_t mismatches = 0;
  for (std::size_t at = 0; (at = text.find("ASF signature doesnt match.", at)) != std::string::npos; ++at)
    ++mismatches;
  // The FACP and APIC tables each log one mismatch, and the third entry ends the walk.
  EXPECT_EQ(mismatches, 2u);
  EXPECT_EQ(OxaIsAsfTablePresent(), 0u);
  EXPECT_EQ(OxaIsMcfgTablePresent(), 0u);
}

TEST_F(FirmwareTables, SmbiosTableNeedsItsSize) {
  Start();
  EXPECT_EQ(OxaFindSmbiosEntryPoint(), 0u);
  std::uint8_t entry[31] = {};
  EXPECT_EQ(OxaGetSmbiosTable(entry, nullptr, nullptr), 0xC86A0003u);
  Put(0xF0100, sim::MakeSmbiosEntryPoint(0xE8000, 0x40));
  std::vector<std::uint8_t> table(0x40, 0x5A);
  Put(0xE8000, table);
  EXPECT_EQ(OxaFindSmbiosEntryPoint(), 0xF0100u);
  std::uint8_t buffer[0x40] = {};
  // Too small on purpose: the call fails but stores the needed 0x40 in size, so the retry can pass
  // the same variable unchanged.
  std::uint32_t size = 0x20;
  EXPECT_EQ(OxaGetSmbiosTable(entry, buffer, &size), 0xC86A0002u);
  EXPECT_EQ(size, 0x40u);
  ASSERT_EQ(OxaGetSmbiosTable(entry, buffer, &size), 0u);
  EXPECT_EQ(buffer[0x3F], 0x5A);
  EXPECT_EQ(std::memcmp(entry, "_SM_", 4), 0);
  // A buffer without a size is an argument error, whereas passing neither asks only for the entry
  // point and succeeds.
  EXPECT_EQ(OxaGetSmbiosTable(entry, buffer, nullptr), 1u);
  EXPECT_EQ(OxaGetSmbiosTable(entry, nullptr, nullptr), 0u);
}

TEST_F(FirmwareTables, PirTableOfFortyBytesIsSkippedAndFortyEightTaken) {
  json d = pci_test::Description();
  // A routing table is a 32-byte header plus 16 bytes per slot. 40 leaves half a slot and is
  // refused, while 48 holds exactly one.
  d["firmware"] = {{"tables", json::array({{{"kind", "pir"}, {"address", "0xF0000"}, {"size", 40}},
                                           {{"kind", "pir"}, {"address", "0xF0800"}, {"size", 48}}})}};
  Start(d);
  StartLog(OXA_DEBUG_PCI_CONFIG);
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetPciIrqRoutingTable(nullptr, &size), 0xC86A0002u);
  EXPECT_EQ(size, 48u);
  EXPECT_TRUE(Logged("IRQ table size of 40 bytes not valid.\n"));
  std::uint8_t table[48] = {};
  ASSERT_EQ(OxaGetPciIrqRoutingTable(table, &size), 0u);
  EXPECT_EQ(std::memcmp(table, "$PIR", 4), 0);
  // The table's size field starts at byte 6.
  EXPECT_EQ(table[6], 48);
  EXPECT_EQ(OxaGetPciIrqRoutingTable(table, nullptr), 1u);
}

// A table is copied whole: one whose size runs past the end of the BIOS area
// (0xFFFFF) is not valid, and the next valid one is taken.
TEST_F(FirmwareTables, PirTableRunningPastTheBiosAreaIsSkipped) {
  Start();
  std::vector<std::uint8_t> header = sim::MakePirTable(0x40);
  header.resize(32);  // the header alone fits below 1 MB
  // At 0xFFFE0 the claimed 0x40 bytes would end at 0x10001F. Only the 32-byte header is written,
  // which reaches exactly to 0xFFFFF.
  Put(0xFFFE0, header);
  StartLog(OXA_DEBUG_PCI_CONFIG);
  std::uint32_t size = 0x100;
  std::vector<std::uint8_t> table(0x100);
  EXPECT_EQ(OxaGetPciIrqRoutingTable(table.data(), &size), 0xC86A0003u);
  EXPECT_TRUE(Logged("IRQ table size of 64 bytes not valid.\n"));
  // These 64 bytes also cover 0xFFFE0, so the invalid header from before is overwritten.
  Put(0xFFFC0, sim::MakePirTable(0x40));  // ends exactly at 0xFFFFF
  ASSERT_EQ(OxaGetPciIrqRoutingTable(table.data(), &size), 0u);
  EXPECT_EQ(size, 0x40u);
  EXPECT_EQ(std::memcmp(table.data(), "$PIR", 4), 0);
}

TEST_F(FirmwareTables, NoPirTable) {
  json d = pci_test::Description();
  d["firmware"] = {{"tables", json::array()}};
  Start(d);
  std::uint32_t size = 64;
  std::uint8_t table[64];
  EXPECT_EQ(OxaGetPciIrqRoutingTable(table, &size), 0xC86A0003u);
}

TEST_F(FirmwareTables, IscsiBootTableOfAnotherMakerIsSkipped) {
  json d = pci_test::Description();
  // The first table names the adapter at 0x0300 but belongs to another maker. The search must go
  // on to the one at 0xC0000.
  d["firmware"] = {{"tables", json::array({{{"kind", "ibft"}, {"address", "0xB0000"}, {"oem_id", "OTHERS"},
                                            {"oem_table_id", "ELSEWHR"}, {"nic1", 0x0300}},
                                           {{"kind", "ibft"}, {"address", "0xC0000"}, {"oem_id", "VEMRA"},
                                            {"nic1", 0x0108}, {"nic2", (3 << 8) | (0 << 3) | 0}}})}};
  Start(d);
  StartLog(OXA_DEBUG_ADAPTER_INIT);
  EXPECT_EQ(OxaFindIscsiBootTable(), 0xC0000u);
  EXPECT_TRUE(Logged("OEM ID did not match (ELSEWHR)\n"));
  // The table packs a location as bus, five device bits and three function bits: 0x0300 is bus 3,
  // device 0, and 0x0108 is bus 1, device 1. Either of the two entries is enough for a match.
  const OXA_DEVICE_LOCATION nic2 = At(3, 0);
  EXPECT_TRUE(OxaIsIscsiBootAdapter(&nic2));
  const OXA_DEVICE_LOCATION nic1 = At(1, 1);
  EXPECT_TRUE(OxaIsIscsiBootAdapter(&nic1));
  const OXA_DEVICE_LOCATION other = At(4, 0);
  EXPECT_FALSE(OxaIsIscsiBootAdapter(&other));
  EXPECT_TRUE(Logged("iSCSI table was Not Found\n"));
}

TEST_F(FirmwareTables, NoLowMemoryMeansNoIscsiTable) {
  Start();
  StartLog(OXA_DEBUG_ADAPTER_INIT);
  EXPECT_EQ(OxaFindIscsiBootTable(), 0u);
  EXPECT_TRUE(Logged("OxaMmapFailed, cannot look for iSCSI table\n"));
}

// The RSDT's length is the table's own word: a length past any memory makes
// the ASF look-up fail without allocating a copy of that length.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
std::atomic<std::size_t> g_largest_allocation{0};
// Keeps the maximum across threads without a lock: a failed exchange reloads seen, and the loop
// ends once the stored value is at least size. It runs inside the allocator, so it must not
// allocate memory itself.
void NoteAllocation(const volatile void*, std::size_t size) {
  std::size_t seen = g_largest_allocation.load();
  while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
  }
}
void NoteFree(const volatile void*) {}

TEST_F(FirmwareTables, RsdtLengthPastMemoryAllocatesNothing) {
  // The weak symbol is null unless a sanitizer runtime provides it, so an ordinary build skips the
  // test.
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) GTEST_SKIP() << "needs the sanitizers' allocation hooks";
  // Static, so that repeating the test in one process does not install the hooks again.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree);
  ASSERT_NE(installed, 0);
  Start();
  Put(0xE0000, sim::MakeRsdp(0xE1000));
  std::vector<std::uint8_t> rsdt = sim::MakeRsdt({0xE2000});
  rsdt[4] = 0xF0;
  // The length is little-endian at bytes 4 to 7, so these writes give 0xFFFFFFF0.
  rsdt[5] = rsdt[6] = rsdt[7] = 0xFF;  // 0xFFFFFFF0 bytes
  Put(0xE1000, rsdt);
  Put(0xE2000, sim::MakeAcpiTable("ASF!", 0x40));
  // Reset immediately before the look-up, so that allocations made by Start and Put do not count.
  g_largest_allocation = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(OxaFindAsfTable(&length, 0xE0000), 0u);
  // The 1 MB bound leaves room for small working allocations but would catch a buffer sized from
  // the claimed length.
  EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 20);
  // With its true length the same table is read.
  rsdt = sim::MakeRsdt({0xE2000});
  Put(0xE1000, rsdt);
  EXPECT_EQ(OxaFindAsfTable(&length, 0xE0000), 0xE2000u);
  EXPECT_EQ(length, 0x40u);
}

}  // namespace
