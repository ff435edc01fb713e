// The 1G operation table: which routine each rule puts in a slot for an id
// and a set of flags, which slots it empties and which it leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/adapters/module0/tolva_io_window.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// A routine no rule installs: a slot still holding it was not reached.
void Untouched() {}
// Kept in the table's entry type so that slots can be compared with it by address. Because it is
// not null, a slot that a rule emptied can be told from one that no rule wrote.
const OXA_OPERATION_ENTRY kUntouched = reinterpret_cast<OXA_OPERATION_ENTRY>(&Untouched);

// The set-up really calls this slot, with a handle and expecting a value back, so the
// argument-less Untouched cannot stand in it.
std::uint32_t ProtectedFlash(OXA_ADAPTER_HANDLE) { return 0; }

// Routines have many signatures but the table stores one entry type, so both sides of a comparison
// are cast to it. An entry must be cast back to its real signature before it is called.
template <typename Routine>
OXA_OPERATION_ENTRY Entry(Routine routine) {
  return reinterpret_cast<OXA_OPERATION_ENTRY>(routine);
}

// An adapter record of the adapter layer's table, every slot pre-set to
// Untouched, without a device behind it.
class Table {
 public:
  // Ends the process when no record can be had, since a constructor cannot return a status and the
  // ASSERT macros do not work in one. The three identity fields are filled in before any Setup
  // call because the rules choose by them.
  Table(std::uint64_t id, std::uint16_t device_id) {
    OXA_DEVICE_LOCATION location{};
    if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS || record_ == nullptr) std::abort();
    record_->MacType = id;
    record_->DeviceId = device_id;
    record_->VendorId = 0x1F5A;
    // Positions count from 1 up to and including the operation count. They are not the slot
    // numbers used in the test rows, which operator[] translates first.
    for (std::uint32_t p = 1; p <= OXA_ADAPTER_OPERATION_COUNT; ++p) *_OxaOperationAt(record_->Operations, p) = kUntouched;
    // The set-up itself calls the flash protection mode slot (flashless
    // rule): it answers as a part with flash would.
    record_->Operations.GetFlashProtectionMode = Entry(&ProtectedFlash);
  }
  // The table owns its record and gives it back here.
  ~Table() { (void)_OxaFreeAdapterStructure(record_); }
  // Copying is ruled out because two tables holding the same record would both free it.
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // May be run again on the same table. A later run starts from the slots the earlier one left,
  // not from Untouched, and the rebuild test depends on that.
  void Setup(std::uint32_t flags) { ASSERT_EQ(_OxaTolvaSetupFunctionPointers(record_, flags), OXA_SUCCESS); }
  // The slot as the family cites it (74-468).
  OXA_OPERATION_ENTRY operator[](std::uint32_t slot) const {
    // Takes the cited number, turns it into a table position and reads the entry there. Using a
    // cited number directly as a position would skip that translation.
    return *_OxaOperationAt(record_->Operations, _OxaOperationPositionFromCitation(slot));
  }
  // Lets a test change fields that the rules read, such as the mapped flash window, before it
  // calls Setup, or look at the private operations afterwards.
  OXA_ADAPTER_STRUCTURE* record() const { return record_; }

 private:
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
};

// One row: build a table for this id, run the set-up with these flags, then look at this one slot.
// Other slots are not checked by the row.
struct SlotCase {
  const char* what;
  std::uint64_t id;
  std::uint32_t flags;
  std::uint32_t slot;
  OXA_OPERATION_ENTRY expected;  // null: emptied; kUntouched: not reached
};

// GoogleTest finds this function by its name and parameter type and uses it to print the row in
// failure messages.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what << " (id " << c.id << ", slot " << c.slot << ")"; }

// Turns the row's text into a test name, for example "pci io window on id 64" into
// pci_io_window_on_id_64. GoogleTest needs these names to be unique within one instantiation, so
// two texts there must not differ only in punctuation or spaces.
std::string Describe(const testing::TestParamInfo<SlotCase>& info) {
  std::string name = info.param.what;
  // Works on the copy held in name, so the row's own text stays as written for failure messages.
  // The cast to unsigned char is needed because isalnum is undefined for negative values.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class TolvaSetupSlot : public testing::TestWithParam<SlotCase> {};

// Every row gets a fresh table, so no result depends on an earlier row. For the row with id 53 and
// slot 388, Setup(0) must leave kUntouched there; with id 54 the same slot must hold
// _OxaTolvaSetK1Mode.
TEST_P(TolvaSetupSlot, HoldsTheRulesRoutine) {
  const SlotCase& c = GetParam();
  // All rows share one device id, so the differences between them come from the MAC id and the
  // flags alone. Rules that look at the device id are tested separately below.
  Table table(c.id, 0x1A80);
  table.Setup(c.flags);
  EXPECT_EQ(table[c.slot], c.expected) << c.what;
}

// A rule wrote null here on purpose. Slots start as Untouched, so null cannot be a leftover from
// the constructor.
const OXA_OPERATION_ENTRY kEmpty = nullptr;

// Many rows come in pairs around an id where a rule changes. Slot 169 holds the no-op for id 59
// and the real routine for id 60, yet id 20 has the real one too, so the rule is no simple lower
// bound. Slot 364 is emptied for id 67 and filled for id 68. Flags work with the id: flag 2
// changes slot 95 on id 64 but not on 56 or 60, while flag 4 switches id 60 to the port I/O
// routines. When a boundary moves, both rows of its pair need to change.
INSTANTIATE_TEST_SUITE_P(
    Rules, TolvaSetupSlot,
    testing::Values(
        // Rule 2: life cycle and register path.
        SlotCase{"setup installs itself", 60, 0, 296, Entry(_OxaTolvaSetupFunctionPointers)},
        SlotCase{"release", 60, 0, 75, Entry(_OxaTolvaReleaseAdapter)},
        SlotCase{"memory mapped registers by default", 60, 0, 95, Entry(_OxaTolvaReadMacRegister32)},
        SlotCase{"port io path reads", 60, 4, 95, Entry(_OxaTolvaReadMacRegister32IoMapped)},
        SlotCase{"port io path writes", 60, 4, 98, Entry(_OxaTolvaWriteMacRegister32IoMapped)},
        SlotCase{"pci io window not on id 60", 60, 2, 95, Entry(_OxaTolvaReadMacRegister32)},
        SlotCase{"id 60 leaves slot 382", 60, 2, 382, kUntouched},
        SlotCase{"pci io window on id 64", 64, 2, 95, Entry(_OxaGenericReadMacRegister32ViaPciIo)},
        SlotCase{"pci io window on id 55", 55, 2, 98, Entry(_OxaGenericWriteMacRegister32ViaPciIo)},
        SlotCase{"pci io window not on id 56", 56, 2, 95, Entry(_OxaTolvaReadMacRegister32)},
        SlotCase{"pci io check on id 64", 64, 2, 382, Entry(_OxaTolvaCheckCsrAccessViaPciIo)},
        SlotCase{"16 bit reads emptied", 60, 0, 96, kEmpty},
        SlotCase{"8 bit writes emptied", 68, 0, 100, kEmpty},
        SlotCase{"mphy emptied off id 67", 60, 0, 111, kEmpty},
        SlotCase{"mphy sapis emptied off id 67", 65, 0, 128, kEmpty},
        SlotCase{"mphy on id 67", 67, 0, 112, Entry(_OxaTolvaWriteMphyRegister)},
        SlotCase{"mphy loopback on id 67", 67, 0, 128, Entry(_OxaTolvaSetMphySapisLoopbackMode)},
        SlotCase{"paged phy reads always", 1, 0, 108, Entry(_OxaTolvaReadPhyRegister16Ex)},
        SlotCase{"paged phy writes always", 68, 0, 110, Entry(_OxaTolvaWritePhyRegister16Ex)},
        SlotCase{"line loopback", 20, 0, 333, Entry(_OxaTolvaSetLineLoopback)},
        SlotCase{"link mode", 13, 0, 350, Entry(_OxaTolvaGetLinkMode)},
        SlotCase{"supported link modes", 64, 0, 352, Entry(_OxaTolvaGetSupportedLinkMode)},
        SlotCase{"interrupt cause mask", 60, 0, 320, Entry(_OxaTolvaGetInterruptCauseMask)},
        SlotCase{"base-driver flash offset forced", 60, 0x2000, 207, Entry(_OxaTolvaGetBaseDriverFlashOffset)},
        SlotCase{"no base-driver flash offset", 60, 0, 207, kUntouched},
        SlotCase{"module number", 1, 0, 330, Entry(_OxaTolvaGetAdapterModuleNumber)},
        // Rule 3: EEPROM slots by id.
        SlotCase{"size word routine ids 13-20", 13, 0, 168, Entry(_OxaTolvaCalculateEepromSizeWord)},
        SlotCase{"size word no-op other ids", 60, 0, 168, Entry(_OxaTolvaCalculateEepromSizeWordNoOp)},
        SlotCase{"size word update from id 60", 60, 0, 169, Entry(_OxaTolvaUpdateEepromSizeWord)},
        SlotCase{"size word update no-op below 60", 59, 0, 169, Entry(_OxaTolvaUpdateEepromSizeWordNoOp)},
        SlotCase{"size word update id 20", 20, 0, 169, Entry(_OxaTolvaUpdateEepromSizeWord)},
        SlotCase{"erase eeprom id 21 untouched", 21, 0, 186, kUntouched},
        SlotCase{"image writer below 64", 63, 0, 181, Entry(_OxaTolvaWriteEepromImage)},
        SlotCase{"image writer from 64", 64, 0, 181, Entry(_OxaTolvaWriteEepromImageEx)},
        SlotCase{"generic buffer writer below 64", 60, 0, 184, Entry(_OxaGenericWriteEepromImageToBuffer)},
        SlotCase{"etrack from 60", 60, 0, 189, Entry(_OxaTolvaReadETrackId)},
        SlotCase{"no etrack below 60", 59, 0, 189, kUntouched},
        SlotCase{"invm version emptied below 68", 67, 0, 364, kEmpty},
        SlotCase{"invm version from 68", 68, 0, 364, Entry(_OxaTolvaGetInvmVersionString)},
        // Rule 5: flash accessors, first matching rule.
        SlotCase{"serial accessors on a register path", 60, 4, 214, Entry(_OxaSerialFlashReadFlash32)},
        SlotCase{"serial accessors without window", 60, 0, 221, Entry(_OxaSerialFlashWriteFlash32)},
        SlotCase{"no accessors from 68 without window", 68, 0, 215, kEmpty},
        // Rule 6: erase by id.
        SlotCase{"serial erase id 7", 7, 0, 224, Entry(_OxaSerialFlashEraseImage)},
        SlotCase{"serial erase id 20", 20, 0, 225, Entry(_OxaSerialFlashEraseFlashRegion)},
        SlotCase{"parallel erase id 3", 3, 0, 224, Entry(_OxaParallelFlashEraseImage)},
        SlotCase{"parallel region erase id 1", 1, 0, 225, Entry(_OxaParallelFlashEraseRegion)},
        SlotCase{"parallel region erase id 10", 10, 0, 225, Entry(_OxaParallelFlashEraseRegion)},
        SlotCase{"serial region erase id 7", 7, 0, 225, Entry(_OxaSerialFlashEraseFlashRegion)},
        SlotCase{"serial region erase id 11", 11, 0, 225, Entry(_OxaSerialFlashEraseFlashRegion)},
        SlotCase{"id 40 serial writers", 40, 0, 222, Entry(_OxaSerialFlashWriteFlash16)},
        // Rule 9: OTP only with the EEPROM flag from id 68.
        SlotCase{"otp size from 68 with eeprom flag", 68, 0x20000000, 401, Entry(_OxaGetOtpSize)},
        SlotCase{"no otp without the flag", 68, 0, 401, kUntouched},
        SlotCase{"no otp below 68", 67, 0x20000000, 402, kUntouched},
        // Rule 10: base-driver path.
        SlotCase{"forced base driver registers", 60, 0x2000, 95, Entry(_OxaBaseDriverReadMacRegister32)},
        SlotCase{"forced base driver flash", 60, 0x2000, 216, Entry(_OxaViaBaseDriverReadFlash8)},
        SlotCase{"base driver flag alone without the byte", 60, 0x4000, 95, Entry(_OxaTolvaReadMacRegister32)}),
    Describe);

// Packet buffer and FIFO by generation, LEDs, statistics, power and thermal.
INSTANTIATE_TEST_SUITE_P(
    PacketBufferAndPowerRules, TolvaSetupSlot,
    testing::Values(
        SlotCase{"old fifo below 64", 60, 0, 302, Entry(_OxaTolvaGetFifoSize)},
        SlotCase{"old fifo on id 63", 63, 0, 304, Entry(_OxaTolvaReadFifo)},
        SlotCase{"jarnel fifo range", 62, 0, 307, Entry(_OxaTolvaJarnelGetFifoRange)},
        SlotCase{"lottu region read", 67, 0, 306, Entry(_OxaTolvaLottuReadFifoRegion)},
        SlotCase{"pembrix region read", 70, 0, 306, Entry(_OxaTolvaPembrixReadFifoRegion)},
        SlotCase{"no region read below 64", 60, 0, 306, kUntouched},
        SlotCase{"packet-buffer memory from 60", 60, 0, 338, Entry(_OxaTolvaReadPacketBufferMemory32)},
        SlotCase{"no packet-buffer memory below 60", 59, 0, 336, kUntouched},
        SlotCase{"frame size always", 1, 0, 303, Entry(_OxaTolvaGetMaximumFrameSize)},
        SlotCase{"statistics always", 1, 0, 256, Entry(_OxaTolvaGetAdapterStatistics)},
        SlotCase{"led test from 65", 65, 0, 286, Entry(_OxaTolvaTestAdapterLeds)},
        SlotCase{"no led test below 65", 64, 0, 286, kUntouched},
        SlotCase{"information registers", 60, 0, 313, Entry(_OxaTolvaReadInfoRegisters)},
        SlotCase{"eee parameters id 65", 65, 0, 383, Entry(_OxaTolvaSetEeeParameter)},
        SlotCase{"eee status emptied id 65", 65, 0, 385, kEmpty},
        SlotCase{"eee status id 67", 67, 0, 385, Entry(_OxaTolvaGetEeeStatus)},
        SlotCase{"eee parameters emptied id 67", 67, 0, 384, kEmpty},
        SlotCase{"eee defaults id 70", 70, 0, 386, Entry(_OxaTolvaSetEeeDefaults)},
        SlotCase{"no eee below 65", 64, 0, 387, kUntouched},
        SlotCase{"k1 from 54", 54, 0, 388, Entry(_OxaTolvaSetK1Mode)},
        SlotCase{"no k1 on 53", 53, 0, 388, kUntouched},
        SlotCase{"fifo access from 55", 55, 0, 389, Entry(_OxaTolvaEnableFifoAccess)},
        SlotCase{"no fifo access on 54", 54, 0, 389, kUntouched},
        SlotCase{"jumbo workaround 58", 58, 0, 390, Entry(_OxaTolvaSetJumboFrameWorkaround)},
        SlotCase{"no jumbo workaround 59", 59, 0, 390, kUntouched},
        SlotCase{"thermal 67", 67, 0, 393, Entry(_OxaTolvaGetThermalSensorStatus)},
        SlotCase{"no thermal 68", 68, 0, 391, kUntouched},
        SlotCase{"wake-up from 64", 64, 0, 376, Entry(_OxaTolvaSetWakeUpFilters)},
        SlotCase{"manageability id 31", 31, 0, 398, Entry(_OxaTolvaIsManageabilityEnabled)},
        SlotCase{"no manageability id 59", 59, 0, 398, kUntouched},
        SlotCase{"packet buffer split on the jarnel", 62, 0, 319, Entry(_OxaTolvaConfigurePacketBuffers)},
        SlotCase{"no packet buffer split on id 64", 64, 0, 319, kUntouched},
        SlotCase{"no packet buffer split on id 60", 60, 0, 319, kUntouched},
        SlotCase{"mac type query always", 1, 0, 322, Entry(_OxaTolvaSlot322Query)},
        SlotCase{"transmit offload context always", 20, 0, 335, Entry(_OxaTolvaSetupTxOffloadContext)}),
    Describe);

// Slot 78 is the reset. The record with the virtual function's device id must get the separate
// routine, and the ordinary copper device must keep the normal one.
TEST(TolvaSetup, VirtualFunctionDeviceIdsResetToNothing) {
  Table vf(66, OMBEL_DEV_ID_FENNET_VF);
  vf.Setup(0);
  EXPECT_EQ(vf[78], Entry(_OxaTolvaVfResetAdapter));
  Table pf(65, OMBEL_DEV_ID_FENNET_COPPER);
  pf.Setup(0);
  EXPECT_EQ(pf[78], Entry(_OxaTolvaResetAdapter));
}

TEST(TolvaSetup, PrivateOperation26IsFilled) {
  Table table(60, 0x1A80);
  table.Setup(0);
  // Private operations live behind their own pointer, outside the table that the constructor
  // pre-sets, so the pointer is checked before it is followed.
  ASSERT_NE(table.record()->PrivateOperations, nullptr);
  EXPECT_EQ(table.record()->PrivateOperations->Unnamed26, Entry(_OxaTolvaPrivateOperation26));
}

TEST(TolvaSetup, MappedFlashWindowTakesTheMemoryAccessors) {
  Table table(60, 0x1A80);
  std::uint8_t window[16] = {};
  // Has to be in place before Setup, because the rules look at the window while they choose the
  // accessors. With the same id and flags but no window, the rows above expect the serial
  // routines.
  table.record()->FlashInfo.MappedWindow = window;
  table.Setup(0);
  EXPECT_EQ(table[214], Entry(OxaMemReadFlash32));
  EXPECT_EQ(table[223], Entry(OxaMemWriteFlash8));
  // A register path wins over the window.
  table.Setup(2);
  // Flag 2 does not move register reads to the PCI window on id 60, as a row above shows, but it
  // still takes the flash slots away from the mapped window. The flash rule therefore goes by the
  // flag, not by which register routine was installed.
  EXPECT_EQ(table[214], Entry(_OxaSerialFlashReadFlash32));
  // The array is declared after the table and so is gone before the table's destructor runs.
  // Clearing the pointer keeps the record from being freed while it still refers to that array.
  table.record()->FlashInfo.MappedWindow = nullptr;
}

// The set-up does not clear the table first. Code that switches access paths must therefore expect
// slots from the earlier path to remain wherever the new flags reach no rule for them.
TEST(TolvaSetup, ARebuildOverwritesWhatItsRulesReachAndKeepsTheRest) {
  Table table(64, 0x1A98);
  table.Setup(2);
  // Confirms that the first run really took the PCI path; without this, the memory-mapped routine
  // found after the second run would not prove that anything was overwritten.
  ASSERT_EQ(table[95], Entry(_OxaGenericReadMacRegister32ViaPciIo));
  table.Setup(0);
  EXPECT_EQ(table[95], Entry(_OxaTolvaReadMacRegister32));
  // Slot 382 is written only by the PCI I/O window rule: it stays.
  EXPECT_EQ(table[382], Entry(_OxaTolvaCheckCsrAccessViaPciIo));
}

// Unlike the record-only tests, this one opens a simulated adapter, so the new routines can be
// tried as well as compared.
TEST(TolvaSetup, RegisterAccessMethodBuildsItsOwnFlags) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS);
  OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
  // Looked up by name, which gives a table position that _OxaOperationAt takes as it is, with no
  // translation from a cited number.
  const std::uint32_t read = _OxaFindOperationPosition("ReadMacRegister32");
  EXPECT_EQ(OxaSetRegisterAccessMethod(rig.handle(), 1, 0), OXA_SUCCESS);
  // Method 1 gives the routine that flag 4 gives in the rows above, so method numbers and set-up
  // flags are different sets of values and must not be swapped.
  EXPECT_EQ(*_OxaOperationAt(ops, read), Entry(_OxaTolvaReadMacRegister32IoMapped));
  // Port I/O reads the same device.
  std::uint32_t status = 0;
  // Reads through the public call, so the value passes through the newly installed slot, and then
  // compares it with the register as the rig sees it.
  ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
  EXPECT_EQ(status, rig.Register(0x8));
  // Method 2 is no register path the rules know: memory-mapped again.
  EXPECT_EQ(OxaSetRegisterAccessMethod(rig.handle(), 2, 0), OXA_SUCCESS);
  // The call still reports success, and the port I/O routine from the previous call is replaced.
  // Success alone does not tell a caller that a special path is in use.
  EXPECT_EQ(*_OxaOperationAt(ops, read), Entry(_OxaTolvaReadMacRegister32));
  // Calls the family's routine directly to show that it checks for a null adapter itself.
  EXPECT_EQ(_OxaTolvaSetRegisterAccessMethod(nullptr, 1, 0), 0xC86A2001);
}

TEST(TolvaSetup, SixteenAndEightBitRegisterAccessIsNotImplemented) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint16_t value16 = 0;
  std::uint8_t value8 = 0;
  // The public calls must answer with this status for widths the family leaves empty, as the rows
  // above show for slots 96 and 100, and must not fall back on a 32-bit read.
  EXPECT_EQ(OxaReadMacRegister16(rig.handle(), 0x8, &value16), 0xC86A0003);
  EXPECT_EQ(OxaReadMacRegister8(rig.handle(), 0x8, &value8), 0xC86A0003);
}

}  // namespace
