// The small parts of the simulated 100G controller as software reaches
// them: the module EEPROM by page (0x06EE) and by raw two-wire access
// (0x06E2/0x06E3) with only page select and user bytes writable, the
// identification LED, the NVM configuration records (0x0704/0x0705), the
// sideband destinations and their access enable, the fixed registers, and
// the factory settings sector of the default image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/norl_misc_regs.h"
#include "sim/devices/norl_nvm.h"
#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

constexpr std::uint16_t kModuleOp = 0x06EE;

// A module EEPROM command: device address as on the bus, memory address,
// page, write flag; the length is the buffer's.
Desc Module(std::uint8_t device, std::uint16_t address, std::uint8_t page, bool write = false) {
  // The device address goes in as seven bits, with bit 15 as the write flag: 0xA0 becomes 0x0050
  // for a read and 0x8050 for a write. The page sits in the high byte of its word, so page 2 is
  // 0x0200.
  Desc d(kModuleOp);
  d.set16(0, 0).set16(18, static_cast<std::uint16_t>(((device >> 1) & 0x7F) | (write ? 0x8000 : 0)));
  d.set16(20, address).set16(22, static_cast<std::uint16_t>(page << 8));
  return d;
}

// Raw access carries its data inside the descriptor instead of a buffer. Callers of a write add
// the bytes from offset 28 on; a read returns them from offset 16 on. The count is passed through
// unchecked so that a test can also ask for too many.
Desc TwoWire(bool write, std::uint8_t device, std::uint16_t reg, std::uint8_t count) {
  Desc d(write ? 0x06E3 : 0x06E2);
  d.set8(16, 0).set8(17, 1).set8(18, 0x26).set16(22, reg).set8(24, count).set16(26, device >> 1);
  return d;
}

std::uint8_t ReadModuleByte(NorlBench& bench, std::uint8_t device, std::uint16_t address, std::uint8_t page) {
  // The byte starts at 0xEE, which no check here expects, so a command that succeeds without
  // delivering data still fails the caller's comparison.
  std::uint8_t byte = 0xEE;
  const Desc back = bench.Send(kNorlToolsSet, Module(device, address, page), &byte, 1, &byte);
  EXPECT_EQ(back.retval(), 0);
  return byte;
}

// Hands the return value back unchecked, unlike the read helper, so that the caller decides what a
// write to a given byte must answer.
std::uint16_t WriteModuleByte(NorlBench& bench, std::uint8_t device, std::uint16_t address, std::uint8_t page,
                              std::uint8_t value) {
  return bench.Send(kNorlToolsSet, Module(device, address, page, true), &value, 1).retval();
}

TEST(NorlMisc, TheDefaultModuleIsAQsfp28CableReadByPage) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  EXPECT_EQ(ReadModuleByte(bench, 0xA0, 0, 0), 0x11);    // identifier, lower page
  EXPECT_EQ(ReadModuleByte(bench, 0xA0, 128, 0), 0x11);  // upper page 0
  EXPECT_EQ(ReadModuleByte(bench, 0xA0, 130, 0), 0x23);  // no separable connector
  std::uint8_t name[16] = {};
  const Desc back = bench.Send(kNorlToolsSet, Module(0xA0, 148, 0), name, 16, name);
  ASSERT_EQ(back.retval(), 0);
  // The name fills all 16 bytes and is padded with a space, with no terminator, so the string has
  // to be built with an explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), 16), "TORQ SIM CABLES ");
  // Reading an upper page leaves the module's page select at it.
  EXPECT_EQ(ReadModuleByte(bench, 0xA0, 200, 2), 0);
  EXPECT_EQ(bench.model().firmware().misc().module.page_select(0xA0), 2);
}

// One byte of the module and whether a write to it sticks. The name becomes the test's suffix, so
// it must be unique in the list and use only letters, digits and underscores.
struct WriteCase {
  const char* name;
  std::uint8_t device;
  std::uint16_t address;
  std::uint8_t page;
  bool writable;
};

class NorlMiscModuleWrites : public ::testing::TestWithParam<WriteCase> {};

// A write to a read-only byte still returns 0; only reading it back shows that it was ignored.
// That is why the byte is read before and after. A read-only byte already holding 0x5C would pass
// whatever the write did, so new cases need a different starting value.
TEST_P(NorlMiscModuleWrites, OnlyPageSelectAndUserBytesTakeAWrite) {
  const WriteCase& c = GetParam();
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  const std::uint8_t before = ReadModuleByte(bench, c.device, c.address, c.page);
  ASSERT_EQ(WriteModuleByte(bench, c.device, c.address, c.page, 0x5C), 0);
  const std::uint8_t after = ReadModuleByte(bench, c.device, c.address, c.page);
  EXPECT_EQ(after, c.writable ? 0x5C : before);
}

// The cases sit on the edges of the writable ranges: 128 and 255 on page 2 of device 0xA0, then
// 128 and 247 on 0xA2, with 100 and 248 just outside to show where the range stops.
INSTANTIATE_TEST_SUITE_P(
    Bytes, NorlMiscModuleWrites,
    ::testing::Values(WriteCase{"Identifier", 0xA0, 0, 0, false}, WriteCase{"VendorName", 0xA0, 148, 0, false},
                      WriteCase{"UserPage2First", 0xA0, 128, 2, true}, WriteCase{"UserPage2Last", 0xA0, 255, 2, true},
                      WriteCase{"A2LowerHalf", 0xA2, 100, 0, false}, WriteCase{"A2UserFirst", 0xA2, 128, 0, true},
                      WriteCase{"A2UserLast", 0xA2, 247, 0, true}, WriteCase{"A2AfterUser", 0xA2, 248, 0, false}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(NorlMisc, ModuleCommandsOutsideTheModuleAreRefused) {
  // Describes three bytes of upper page 3. Upper pages start at address 128, so the bytes land at
  // 128 to 130.
  NorlBench bench({{"module_eeprom", {{"a0", {{"3", "01 02 03"}}}}}});
  bench.Bring(kNorlToolsSet);
  std::uint8_t bytes[4] = {};
  EXPECT_EQ(bench.Send(kNorlToolsSet, Module(0xA4, 0, 0), bytes, 1, bytes).retval(), 2);      // no such device
  EXPECT_EQ(bench.Send(kNorlToolsSet, Module(0xA0, 254, 0), bytes, 3, bytes).retval(), 14);   // past byte 255
  EXPECT_EQ(bench.Send(kNorlToolsSet, Module(0xA0, 129, 3), bytes, 3, bytes).retval(), 0);    // page from the description
  // Starting at 129 skips the first described byte: the read gives 0x02 and 0x03, and then 0x00
  // for address 131, which the description leaves out.
  EXPECT_EQ(bytes[0], 0x02);
  EXPECT_EQ(bytes[1], 0x03);
  EXPECT_EQ(bytes[2], 0x00);
  // With no module plugged in, both the paged and the raw command answer 2, the same value as for
  // a device address nobody answers.
  NorlBench empty({{"module_eeprom", {{"present", false}}}});
  empty.Bring(kNorlToolsSet);
  EXPECT_EQ(empty.Send(kNorlToolsSet, Module(0xA0, 0, 0), bytes, 1, bytes).retval(), 2);
  EXPECT_EQ(empty.Send(kNorlToolsSet, TwoWire(false, 0xA0, 0, 1)).retval(), 2);
}

TEST(NorlMisc, RawTwoWireAccessFollowsTheModulesPageSelect) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // Select page 2 through byte 127, write two user bytes, read them back.
  EXPECT_EQ(bench.Send(kNorlToolsSet, TwoWire(true, 0xA0, 127, 1).set8(28, 2)).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlToolsSet, TwoWire(true, 0xA0, 130, 2).set8(28, 0xAB).set8(29, 0xCD)).retval(), 0);
  // Starts one byte before the written pair, so the reply must be 0x00, 0xAB, 0xCD. A model that
  // ignored the start address or shifted the data would show it here.
  Desc back = bench.Send(kNorlToolsSet, TwoWire(false, 0xA0, 129, 3));
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(back.u8(16), 0x00);
  EXPECT_EQ(back.u8(17), 0xAB);
  EXPECT_EQ(back.u8(18), 0xCD);
  EXPECT_EQ(back.u8(19), 0x00);  // beyond the count
  // Back on page 0 the same address is the connector byte.
  EXPECT_EQ(bench.Send(kNorlToolsSet, TwoWire(true, 0xA0, 127, 1).set8(28, 0)).retval(), 0);
  // The raw command names no page. Address 130 held 0xAB a moment ago and gives 0x23 now only
  // because byte 127 was set back to 0.
  back = bench.Send(kNorlToolsSet, TwoWire(false, 0xA0, 130, 1));
  EXPECT_EQ(back.u8(16), 0x23);
  // More than four bytes to write, a device that does not answer.
  EXPECT_EQ(bench.Send(kNorlToolsSet, TwoWire(true, 0xA0, 130, 5)).retval(), 14);
  EXPECT_EQ(bench.Send(kNorlToolsSet, TwoWire(false, 0xB0, 0, 1)).retval(), 2);
}

TEST(NorlMisc, TheIdentificationLedBlinksUntilGivenBack) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // A reference into the firmware's own state, so each check below sees the effect of the command
  // just sent without fetching it again.
  auto& leds = bench.model().firmware().misc().led_identify;
  // Byte 18 is the mode: 0 starts identification, 1 gives the LED back, and 2 is refused with 14
  // at the end of the test.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x06E9).set16(0, 0).set8(18, 0)).retval(), 0);
  EXPECT_TRUE(leds[0]);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x06E9).set16(0, 0).set8(18, 1)).retval(), 0);
  EXPECT_FALSE(leds[0]);
  // Bytes 16 and 17 pick another LED: 3 with byte 17 set to 1 switches entry 3, where the commands
  // above acted on entry 0.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x06E9).set16(0, 0).set8(16, 3).set8(17, 1).set8(18, 0)).retval(), 0);
  EXPECT_TRUE(leds[3]);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x06E9).set16(0, 0).set8(18, 2)).retval(), 14);
}

// Builds one six-byte record: id at offset 0, value at offset 4, both little-endian, with bytes 2
// and 3 left zero. Record(0x0002, 0x0777) is 02 00 00 00 77 07.
std::vector<std::uint8_t> Record(std::uint16_t id, std::uint16_t value) {
  std::vector<std::uint8_t> r(6, 0);
  SetLe16(&r[0], id);
  SetLe16(&r[4], value);
  return r;
}

TEST(NorlMisc, NvmConfigurationRecordsAreReadWholeOrByIdAndWrittenUnderTheNvmHold) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  std::uint8_t out[64] = {};
  // All feature records (flag bit 0).
  Desc back = bench.Send(kNorlToolsSet, Desc(0x0704).set16(0, 0).set8(16, 1), nullptr, 64, out, false);
  ASSERT_EQ(back.retval(), 0);
  // The reply's word at 18 is the number of records. At six bytes each, the second one starts at
  // out + 6 and its value is at out + 10.
  EXPECT_EQ(back.u16(18), 3);
  EXPECT_EQ(Le16(out + 6), 0x0002);
  EXPECT_EQ(Le16(out + 10), 0x0010);
  // One immediate field by id (flag bit 1).
  back = bench.Send(kNorlToolsSet, Desc(0x0704).set16(0, 0).set8(16, 2).set16(20, 5), nullptr, 64, out, false);
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(back.u16(18), 1);
  EXPECT_EQ(Le16(out), 5);
  EXPECT_EQ(Le16(out + 4), 0x00FF);
  // An id that does not exist gives 2. In the next command the id is fine but three records need
  // 18 bytes, so a 12-byte buffer gives 9.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0704).set16(0, 0).set16(20, 9), nullptr, 64, out, false).retval(), 2);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0704).set16(0, 0).set8(16, 1), nullptr, 12, out, false).retval(), 9);

  std::vector<std::uint8_t> change = Record(0x0002, 0x0777);
  // The record itself is valid, so the 10 comes from the missing NVM hold; the same command
  // succeeds below once the hold is taken.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0705).set16(0, 0).set16(18, 1), change.data(), 6).retval(), 10);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  // The good record comes first and the unknown one second. If records were applied as they are
  // read, the first would already be stored when the second is refused, so this order proves the
  // command is checked whole before it writes.
  std::vector<std::uint8_t> two = change;
  const std::vector<std::uint8_t> unknown = Record(0x0042, 1);
  two.insert(two.end(), unknown.begin(), unknown.end());
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0705).set16(0, 0).set16(18, 2), two.data(), 12).retval(), 2);
  EXPECT_EQ(bench.model().firmware().misc().feature_records.at(2), 0x0010);  // nothing written
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0705).set16(0, 0).set16(18, 1), change.data(), 6).retval(), 0);
  EXPECT_EQ(bench.model().firmware().misc().feature_records.at(2), 0x0777);
  // Feature records and immediate fields both have an id 2. The write must change only the feature
  // record.
  EXPECT_EQ(bench.model().firmware().misc().immediate_fields.at(2), 0x1234);  // the other kind
}

TEST(NorlMisc, SidebandDestinationsBeyond15AndAClosedEnableAreRefused) {
  NorlBench bench;
  bench.Bring(kNorlSidebandSet);
  // Byte 0 is the destination; the steps below change it alone and send the same descriptor again.
  std::uint8_t read[12] = {0x02, 0, 0x00, 0x40, 0x0F, 0, 0x34, 0x12, 0, 0, 0, 0};
  Desc d(0x0C00);
  d.set16(0, 0).set16(16, 12);
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, read, 12).retval(), 6);  // not enabled since power-up
  bench.SetReg(kNorlRegSidebandEnable, 0xFF);
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, read, 12).retval(), 0);
  read[0] = 15;
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, read, 12).retval(), 0);
  read[0] = 16;
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, read, 12).retval(), 6);
  bench.SetReg(kNorlRegSidebandEnable, 0x7F);
  // Destination 2 was accepted earlier, so going back to it leaves the enable value 0x7F as the
  // only reason for the refusal. Left at 16, the command would fail either way.
  read[0] = 2;
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, read, 12).retval(), 6);

  NorlBench off({{"sideband_stays_off", true}});
  off.Bring(kNorlSidebandSet);
  off.SetReg(kNorlRegSidebandEnable, 0xFFFF);
  // With this knob the register drops the write and reads 0, so software that tries to open the
  // access can see that it stayed closed.
  EXPECT_EQ(off.Reg(kNorlRegSidebandEnable), 0u);
  EXPECT_EQ(off.Send(kNorlSidebandSet, d, read, 12).retval(), 6);
}

TEST(NorlMisc, AlternateRamTakesOneOrTwoEntriesAndHoldsEachFunctionsMac) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // 0xFFFFFFFF as the second address: one entry only.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0900).set16(0, 0).set32(16, 2047).set32(20, 0xA5A5F00D)
                                          .set32(24, 0xFFFFFFFF).set32(28, 7)).retval(), 0);
  EXPECT_EQ(bench.model().firmware().alt_ram(2047), 0xA5A5F00Du);
  Desc back = bench.Send(kNorlToolsSet, Desc(0x0902).set16(0, 0).set32(16, 2047).set32(24, 0xFFFFFFFF));
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(back.u32(20), 0xA5A5F00Du);
  // The skipped second address returns 0 as its value, not the 7 that was sent along with the
  // write.
  EXPECT_EQ(back.u32(28), 0u);
  // Past the last entry, either address.
  EXPECT_NE(bench.Send(kNorlToolsSet, Desc(0x0902).set16(0, 0).set32(16, 2048).set32(24, 0xFFFFFFFF)).retval(), 0);
  EXPECT_NE(bench.Send(kNorlToolsSet, Desc(0x0900).set16(0, 0).set32(16, 5).set32(20, 9).set32(24, 2048)).retval(), 0);
  // Entry 5 was a valid first address; the bad second address, 2048, must stop both writes.
  EXPECT_EQ(bench.model().firmware().alt_ram(5), 0u);  // nothing written
  // PF 2's address at entries 128 and 129, marked valid in bit 31.
  back = bench.Send(kNorlToolsSet, Desc(0x0902).set16(0, 0).set32(16, 128).set32(24, 129));
  ASSERT_EQ(back.retval(), 0);
  // Entry 128 carries four bytes of the address. Entry 129 without bit 31 leaves 0x0200, the other
  // two.
  EXPECT_EQ(back.u32(20), 0x645A1F02u);
  EXPECT_EQ(back.u32(28), 0x80000200u);
}

TEST(NorlMisc, FixedRegistersQueueAllocationAndWritableBits) {
  NorlBench bench({{"pf_id", 2}});
  // For function 2 this is 0x802F0020: first queue 32, last queue 47, so 16 queues with both ends
  // included.
  EXPECT_EQ(bench.Reg(kNorlRegTxQueueAlloc), 0x80000000u | 47u << 16 | 32u);
  EXPECT_EQ(bench.Reg(kNorlRegRxQueueAlloc), 0x80000000u | 47u << 16 | 32u);
  EXPECT_EQ(bench.Reg(kNorlRegPortStatus) & 0x3, 0x3u);
  EXPECT_EQ(bench.Reg(kNorlRegPciStatus1) & 0x1, 0x1u);
  EXPECT_EQ(bench.Reg(kNorlRegVendorId) & 0xFFFF, 0x1F5Au);
  EXPECT_EQ(bench.Reg(kNorlRegMacRxEnable) & 0x1, 0x1u);
  // Writing all ones shows which bits can be written: the low four here, and bit 2 alone in the
  // interrupt control register below.
  bench.SetReg(kNorlRegPfState, 0xFFFFFFFF);
  EXPECT_EQ(bench.Reg(kNorlRegPfState), 0xFu);
  bench.SetReg(kNorlRegInterruptControl, 0xFFFFFFFF);
  EXPECT_EQ(bench.Reg(kNorlRegInterruptControl), 0x4u);
  bench.SetReg(kNorlRegTxQueueAlloc, 0);
  EXPECT_NE(bench.Reg(kNorlRegTxQueueAlloc), 0u);
}

TEST(NorlMisc, TheFactorySettingsSectorCarriesTheEndOfManufacturingMarker) {
  for (const bool done : {true, false}) {
    NorlImageOptions o;
    o.flash_size = 2u << 20;
    o.nvm_module_pages = 0x10;
    o.orom_pages = 0x4;
    o.netlist_pages = 0x4;
    o.eom_done = done;
    const std::vector<std::uint8_t> image = BuildNorlDefaultImage(o);
    const std::uint16_t word = Le16(&image[2 * kNorlFactorySettingsWord]);
    // The pointer counts sectors in its low 15 bits; bit 15 is not part of the address and has to
    // be masked off before multiplying.
    const std::uint32_t sector = (word & 0x7FFFu) * kNorlSectorBytes;
    ASSERT_GT(sector, 2 * kNorlBankBytes);  // after the banks, clear of the modules
    // Must stay an ASSERT: it keeps the marker read below inside the image, which would otherwise
    // run past the vector on a bad pointer.
    ASSERT_LT(sector + 6, image.size());
    // Without the marker the word reads 0xFFFF, as erased flash does.
    EXPECT_EQ(Le16(&image[sector + 4]), done ? 0x454D : 0xFFFF) << done;
  }
}

}  // namespace
}  // namespace sim::norltest
