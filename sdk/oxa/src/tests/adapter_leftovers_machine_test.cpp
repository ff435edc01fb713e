// Generic default operations and utility functions of the adapter layer on a
// simulated machine: EEPROM size detection on an EEPROM that wraps, MAC
// registers through the PCI I/O window in configuration space, the MSI and
// MSI-X capability defaults, the command register and the configuration
// helpers of an open record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/tests/pci_fixture.h"
#include "sim/devices/generic_function.h"

namespace {

constexpr std::uint32_t kEepromWords = 256;
constexpr std::uint32_t kEepromAddressRegister = 0x10;
constexpr std::uint32_t kEepromDataRegister = 0x14;
// Both window positions are dword indexes, not byte offsets: 38 is byte 0x98 and 39 is byte 0x9C.
constexpr std::uint32_t kWindowAddressDword = 38;
constexpr std::uint32_t kWindowDataDword = 39;
constexpr std::uint32_t kWindowEnable = 0x80000000;
// The low three bits must stay clear, because the MSI-X table dword keeps the BAR indicator there.
constexpr std::uint32_t kMsixTableOffset = 0x2000;
constexpr std::uint64_t kMsixBarBase = 0x400000000;
constexpr std::uint32_t kCauseMask = 0x1F;

// The test topology's adapter with a generic model behind it: EEPROM,
// configuration window, MSI at 0x50 and MSI-X at 0x70 with its table in the
// 64-bit BAR 4.
nlohmann::json MachineDescription() {
  using nlohmann::json;
  // Starts from the shared description and changes only the function named "adapter"; the others
  // keep what they had.
  json d = pci_test::Description();
  for (json& f : d["pci"]["functions"]) {
    if (f["name"] != "adapter") continue;
    // A 64-bit BAR takes two BAR registers, so index 4 also uses register 5. Its 0x4000 bytes hold
    // the table at 0x2000 (4 entries of 16 bytes, up to 0x2040) and the pending bits at 0x3000.
    f["bars"].push_back({{"index", 4}, {"kind", "memory64"}, {"base", "0x400000000"}, {"size", "0x4000"}});
    // Message control (4 entries), table dword (offset | BAR indicator 4), PBA dword.
    const std::string msix = pci_test::Hex(3, 2) + pci_test::Hex(kMsixTableOffset | 4, 4) + pci_test::Hex(0x3000 | 4, 4);
    // The tests look for MSI (id 5) at 0x50 and MSI-X (id 17) at 0x70, so a change to these
    // offsets must be carried over to the expected values there.
    f["capabilities"] = json::array({{{"id", 1}, {"offset", "0x40"}, {"data", "0300"}},
                                     {{"id", 5}, {"offset", "0x50"}, {"data", "8000"}},
                                     {{"id", 16}, {"offset", "0x60"}, {"data", pci_test::ExpressData(0, 0, 0, 0)}},
                                     {{"id", 17}, {"offset", "0x70"}, {"data", msix}}});
    // The window and register numbers come from the same constants that Open stores in the record,
    // which keeps the model and the record in step. The STATUS value is what the window test reads
    // back.
    f["model"] = {{"kind", "generic"},
                  {"eeprom", {{"words", kEepromWords}, {"address_register", kEepromAddressRegister},
                              {"data_register", kEepromDataRegister}}},
                  {"pci_io_window", {{"address_dword", kWindowAddressDword}, {"data_dword", kWindowDataDword},
                                     {"enable_mask", kWindowEnable}}},
                  {"msix_table", {{"bar", 4}, {"offset", kMsixTableOffset}, {"entries", 4}}},
                  {"registers", json::array({{{"bar", 0}, {"offset", "0x8"}, {"name", "STATUS"}, {"value", "0x12345678"}}})}};
  }
  return d;
}

// The stand-in family's EEPROM access: address register, then data register,
// through the MAC register functions (which go through the window here).
OXA_STATUS LeftoverReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint16_t* value) {
  // Valid indexes end one below the recorded size: with 256 words, 255 passes and 256 is refused.
  // A refusal comes before any register access and leaves *value as it was.
  if (index >= OxaGetAdapterStructure(handle)->EepromInfo.SizeInWords) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  // The address register has to be written first, since it selects the word that the data register
  // then gives.
  OXA_STATUS status = OxaWriteMacRegister32(handle, kEepromAddressRegister, index);
  std::uint32_t data = 0;
  // If the address write failed, the read is skipped and the caller gets 0 together with the
  // failing status.
  if (status == OXA_SUCCESS) status = OxaReadMacRegister32(handle, kEepromDataRegister, &data);
  *value = static_cast<std::uint16_t>(data);
  return status;
}
// Uses the same index check and the same order of registers as the read. The word goes out only if
// its address was accepted, so a failed address write cannot change some other word.
OXA_STATUS LeftoverWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint16_t value) {
  if (index >= OxaGetAdapterStructure(handle)->EepromInfo.SizeInWords) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  OXA_STATUS status = OxaWriteMacRegister32(handle, kEepromAddressRegister, index);
  if (status == OXA_SUCCESS) status = OxaWriteMacRegister32(handle, kEepromDataRegister, value);
  return status;
}
// Gives the same mask for any handle; the MSI-X test expects to get it back as the cause value.
std::uint32_t FamilyCauseMask(OXA_ADAPTER_HANDLE) { return kCauseMask; }

// Holds one hand-opened record for the function at bus 3, device 0. Whoever frees the record early
// must set record_ to null, as TearDown frees whatever it still finds there.
class LeftoversMachineTest : public PciTest {
 protected:
  void SetUp() override {
    PciTest::SetUp();
    // The machine must be running before Open, which allocates a record for one of its functions.
    Start(MachineDescription());
    Open(At(3, 0));
  }
  void TearDown() override {
    // The record can be missing here if Open failed. The lock lives inside the record, so it is
    // released before the memory that holds it.
    if (record_ != nullptr) {
      OxaUninitializeSpinLock(&record_->PciIoWindowLock);
      EXPECT_TRUE(_OxaFreeAdapterStructure(record_));
    }
    PciTest::TearDown();
  }
  // Also called from a test body to move the fixture to another function; the previous record must
  // be released first, because record_ is simply overwritten.
  void Open(const OXA_DEVICE_LOCATION& location) {
    // A failing ASSERT leaves only this helper, not its caller, so the lines below are skipped but
    // SetUp or the test goes on.
    ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record_), 0u);
    handle_ = _OxaAdapterHandleFromStructure(record_);
    OxaInitializeSpinLock(&record_->PciIoWindowLock);
    // The record takes dword indexes as well. A zero index counts as not configured, which one of
    // the tests relies on.
    record_->PciIoAddressRegister = kWindowAddressDword;
    record_->PciIoDataRegister = kWindowDataDword;
    record_->PciIoEnableMask = kWindowEnable;
    OXA_ADAPTER_OPERATIONS& ops = record_->Operations;
    // With these two entries set, the public MAC register functions reach the registers through
    // configuration space. The EEPROM functions below call those public functions and so take the
    // same path.
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops, _OxaGenericReadMacRegister32ViaPciIo);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(ops, _OxaGenericWriteMacRegister32ViaPciIo);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(ops, LeftoverReadEeprom16);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteEeprom16>(ops, LeftoverWriteEeprom16);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetMsixCapability>(ops, _OxaGenericGetMsixCapability);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetMsiCapability>(ops, _OxaGenericGetMsiCapability);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetInterruptCauseMask>(ops, FamilyCauseMask);
  }
  // The cast is unchecked, so the function at 3:0 must keep the generic model that
  // MachineDescription gives it.
  sim::GenericFunctionModel& model() {
    return static_cast<sim::GenericFunctionModel&>(*Function(3, 0).model);
  }
  // Reads the simulated configuration space directly, past the code under test, and turns the
  // dword index into a byte offset: 38 becomes 152.
  std::uint32_t Config32(std::uint32_t dword) { return Function(3, 0).config.Read(dword * 4, 4); }

  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

TEST_F(LeftoversMachineTest, WrappingEepromIsSizedAndKeepsItsWords) {
  std::vector<std::uint16_t> words(kEepromWords);
  // Gives each word its own value, so a wrapped or misplaced access shows. Word 0 is 7, word 1 is
  // 0x0108, and word 255 is 65542, which is cut to 6 in 16 bits and still matches no other word.
  for (std::uint32_t i = 0; i < kEepromWords; ++i) words[i] = static_cast<std::uint16_t>(i * 0x0101 + 7);
  model().eeprom()->Load(words);
  std::uint32_t size = 0;
  // The size is expected in two places, the out parameter and the record, where the index checks
  // of the EEPROM functions read it.
  ASSERT_EQ(_OxaGenericDetectEepromSize(handle_, &size), 0u);
  EXPECT_EQ(size, kEepromWords);
  EXPECT_EQ(record_->EepromInfo.SizeInWords, kEepromWords);
  // Whatever the detection writes while probing must have been put back by now.
  EXPECT_EQ(model().eeprom()->Contents(), words);
  // Every access went through the window, which ends each one disabled.
  EXPECT_EQ(Config32(kWindowAddressDword) & kWindowEnable, 0u);
}

TEST_F(LeftoversMachineTest, WindowReachesTheRegistersAndEndsDisabled) {
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle_, 0x8, &value), 0u);
  EXPECT_EQ(value, 0x12345678u);
  // Peek looks into the model directly, which proves that the write arrived and was not just
  // echoed by the window.
  ASSERT_EQ(OxaWriteMacRegister32(handle_, 0x100, 0xCAFEF00D), 0u);
  EXPECT_EQ(model().Peek(0, 0x100), 0xCAFEF00Du);
  // The register offset stays in the address dword after the access; only the enable bit is gone.
  EXPECT_EQ(Config32(kWindowAddressDword), 0x100u);
  // With the window disabled the data dword is plain configuration space again.
  EXPECT_NE(Config32(kWindowDataDword), 0xCAFEF00Du);
}

TEST_F(LeftoversMachineTest, WindowWithoutIndexesAnswersOneAndTouchesNothing) {
  // One missing index is enough to make the window unusable, even though the address index is
  // still set.
  record_->PciIoDataRegister = 0;
  // Both flags are needed, since the read and the write each log their refusal.
  StartLog(OXA_DEBUG_MAC_READ | OXA_DEBUG_MAC_WRITE);
  // A recognisable start value shows that the refused read leaves the caller's variable alone.
  std::uint32_t value = 0xAAAA5555;
  EXPECT_EQ(_OxaGenericReadMacRegister32ViaPciIo(handle_, 0x8, &value), 1u);
  EXPECT_EQ(value, 0xAAAA5555u);
  EXPECT_EQ(_OxaGenericWriteMacRegister32ViaPciIo(handle_, 0x100, 1), 1u);
  EXPECT_EQ(model().Peek(0, 0x100), 0u);
  // The address dword is still 0, so no offset was placed in the window before the refusal.
  EXPECT_EQ(Config32(kWindowAddressDword), 0u);
  const std::string log = LogText();
  std::size_t lines = 0;
  // Each search starts one character after the last match, so every occurrence is counted once.
  // One line from the read and one from the write make two.
  for (std::size_t at = log.find("Improper PCI I/O registers configuration\n"); at != std::string::npos;
       at = log.find("Improper PCI I/O registers configuration\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

TEST_F(LeftoversMachineTest, MsixCapabilityGivesTableBarOffsetAndCauseMask) {
  std::int32_t cause = 0, table_offset = 0, capability = 0;
  std::uint64_t bar = 0;
  std::uint8_t present = 0;
  ASSERT_EQ(OxaGetMsixCapability(handle_, &cause, &bar, &table_offset, &capability, &present), 0u);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(capability, 0x70);
  // The table dword is 0x2004: the low three bits name BAR 4 and the rest is the offset 0x2000.
  EXPECT_EQ(table_offset, static_cast<std::int32_t>(kMsixTableOffset));
  // BAR register 4 (a 64-bit memory BAR: type bits 0b10) with BAR register 5 above it.
  EXPECT_EQ(bar & ~0xFull, kMsixBarBase);
  // The BAR comes back raw with its flag bits, so a caller must mask the low four bits before
  // using it as an address.
  EXPECT_EQ(bar & 0x6, 0x4u);
  // This value does not come from the capability but from the GetInterruptCauseMask entry that
  // Open installed.
  EXPECT_EQ(cause, static_cast<std::int32_t>(kCauseMask));
  // The table the capability names starts with its vectors masked.
  EXPECT_EQ(model().Read(4, kMsixTableOffset + 12, 4), 1u);
}

TEST_F(LeftoversMachineTest, MsiCapabilityIsFound) {
  std::int32_t capability = 0;
  std::uint8_t present = 0;
  ASSERT_EQ(OxaGetMsiCapability(handle_, &capability, &present), 0u);
  EXPECT_EQ(present, 1);
  // The answer is the capability's offset in configuration space, not its id, which is 5.
  EXPECT_EQ(capability, 0x50);
}

TEST_F(LeftoversMachineTest, FunctionWithoutCapabilitiesHasNeither) {
  OXA_ADAPTER_STRUCTURE* adapter = record_;
  // Repeats the release steps of TearDown, because Open is about to replace record_.
  OxaUninitializeSpinLock(&adapter->PciIoWindowLock);
  ASSERT_TRUE(_OxaFreeAdapterStructure(adapter));
  // Cleared before the next Open, so that a failed allocation does not make TearDown free the old
  // record a second time.
  record_ = nullptr;
  Open(At(0, 2));
  // The outputs start with values other than the expected ones, so the zeros checked below must
  // have been written by the calls.
  std::int32_t cause = -1, table_offset = -1, capability = -1;
  std::uint64_t bar = 1;
  std::uint8_t present = 1;
  // A missing capability is not an error: the status is success and only the present flag tells
  // the difference.
  EXPECT_EQ(OxaGetMsixCapability(handle_, &cause, &bar, &table_offset, &capability, &present), 0u);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(bar, 0u);
  EXPECT_EQ(table_offset, 0);
  EXPECT_EQ(OxaGetMsiCapability(handle_, &capability, &present), 0u);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(capability, 0);
}

TEST_F(LeftoversMachineTest, CommandRegisterIsWrittenOnlyWhenABitIsMissing) {
  const OXA_DEVICE_LOCATION location = At(3, 0);
  // Dword 1 holds the command register in its low half and the status register in its high half,
  // so the checks below keep only the low 16 bits.
  ASSERT_EQ(OxaWritePciConfig32(&location, 1, 0), 0u);
  EXPECT_EQ(OxaUpdatePciCommandRegister(&location, FALSE), 0u);
  // 0x6 is memory space (bit 1) plus bus master (bit 2). Passing TRUE adds I/O space (bit 0),
  // which gives 0x7.
  EXPECT_EQ(Config32(1) & 0xFFFF, 0x6u);
  EXPECT_EQ(OxaUpdatePciCommandRegister(&location, TRUE), 0u);
  EXPECT_EQ(Config32(1) & 0xFFFF, 0x7u);
  // Drops the requests logged by the writes above, so that the count covers just the next two
  // calls.
  driver().ClearLog();
  EXPECT_EQ(OxaUpdatePciCommandRegister(&location, TRUE), 0u);
  // FALSE needs 0x6, which the present 0x7 already contains, so this call has nothing to write
  // either.
  EXPECT_EQ(OxaUpdatePciCommandRegister(&location, FALSE), 0u);
  EXPECT_EQ(Requests(OXA_IOCTL_FUNCTION_PCI, 5), 0u);
  EXPECT_EQ(OxaUpdatePciCommandRegister(nullptr, TRUE), 1u);
}

TEST_F(LeftoversMachineTest, AdapterConfig16ReadsAndWritesTheRecordsFunction) {
  EXPECT_EQ(OxaReadAdapterPciConfig16(handle_, 0), 0x1F5Au);
  // These helpers take byte offsets, unlike the dword-indexed ones: 0 is the vendor id and 0x2E
  // the subsystem id.
  EXPECT_EQ(OxaReadAdapterPciConfig16(handle_, 0x2E), 0x0007u);
  // Byte 0x68 lies 8 bytes into the PCI Express capability at 0x60, where the device control
  // register is.
  ASSERT_EQ(OxaWriteAdapterPciConfig16(handle_, 0x68, 0x1234), 0u);
  EXPECT_EQ(OxaReadAdapterPciConfig16(handle_, 0x68), 0x1234u);
  std::uint64_t storage = 0;
  // A pointer that is not null but belongs to no open record. The read can only answer 0, while
  // the write has a status and reports the invalid handle.
  OXA_ADAPTER_HANDLE stranger = reinterpret_cast<OXA_ADAPTER_HANDLE>(&storage);
  EXPECT_EQ(OxaReadAdapterPciConfig16(stranger, 0), 0u);
  EXPECT_EQ(OxaWriteAdapterPciConfig16(stranger, 0x68, 1), 0xC86A2001u);
}

TEST_F(LeftoversMachineTest, HeaderLookupsFindTheListedFunction) {
  std::uint32_t header[16] = {};
  const OXA_DEVICE_LOCATION location = At(3, 0);
  // The count is in dwords: 16 of them make the standard 64-byte header.
  ASSERT_EQ(OxaReadPciConfigSpace(&location, header, 16), 0u);
  // No family module claims the function.
  EXPECT_FALSE(OxaIsPciDeviceSupported(reinterpret_cast<std::uint8_t*>(header)));
  EXPECT_FALSE(OxaIsPciDeviceSupported(nullptr));
  char name[128] = {};
  // Goes in as the buffer size and comes back as the length of the name, so it must be set again
  // before each use.
  std::uint32_t length = sizeof name;
  ASSERT_EQ(OxaGetBrandingStringFromPciHeader(header, name, &length), 0u);
  char expected[128] = {};
  std::uint32_t expected_length = sizeof expected;
  // The lookup by location takes a pointer to a location it may change, so it gets a copy of the
  // const one.
  OXA_DEVICE_LOCATION copy = location;
  ASSERT_EQ(OxaGetBrandingStringFromLocation(&copy, expected, &expected_length), 0u);
  EXPECT_STREQ(name, expected);
  EXPECT_EQ(length, expected_length);
  // Ids that no listed function has: the lookup's status.
  header[0] = 0xBEEF1F5A;
  length = sizeof name;
  EXPECT_NE(OxaGetBrandingStringFromPciHeader(header, name, &length), 0u);
  // A null header is a bad argument (status 1), not a failed lookup.
  EXPECT_EQ(OxaGetBrandingStringFromPciHeader(nullptr, name, &length), 1u);
}

TEST_F(LeftoversMachineTest, IoBaseComesFromTheFirstIoResource) {
  // Takes the entry from the device list instead of using At directly. If nothing matched, it
  // would stay zeroed.
  OXA_DEVICE_LOCATION location{};
  for (const OXA_DEVICE_LOCATION& listed : List()) {
    if (OxaIsSameLocationWord(listed.LocationWord, At(3, 0).LocationWord)) location = listed;
  }
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&location, &info), 0u);
  std::uint64_t io_base = 0;
  // The memory BAR added by MachineDescription is no I/O resource and must not be taken for the
  // base.
  OxaGetIoBaseFromDeviceInfo(nullptr, &info, &io_base);
  EXPECT_EQ(io_base, 0xE000u);
}

}  // namespace
