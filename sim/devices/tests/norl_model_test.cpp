/*
 * Drives the simulated 100G controller as a host would, through PCI configuration space,
 * registers, admin commands and the flash window, and compares the answers with its JSON
 * description and flash image. Most tests build a bench from a few description fields. Those that
 * send commands first bring up a queue set, and take the NVM hold before NVM access. Resets run on
 * simulated time, so the tests step the clock to either side of each span. The last test skips the
 * bench and builds whole machines to see bad descriptions refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

TEST(NorlPci, IdentityClassRevisionAndBarsAsTheBusShowsThem) {
  NorlBench bench({{"device_id", "0x7A41"}, {"subsystem_id", "0x0203"}}, 3);
  EXPECT_EQ(bench.Config(0x00, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(bench.Config(0x02, 2), NORL_DEV_ID_TALVE_QSFP);
  // The dword at 0x08 has the revision in its low byte and the class code above it; 0x020000 is an
  // Ethernet controller. The bench's last argument, 3, supplies the revision.
  EXPECT_EQ(bench.Config(0x08) >> 8, 0x020000u);
  EXPECT_EQ(bench.Config(0x08, 1), 3u);
  EXPECT_EQ(bench.Config(0x2C, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(bench.Config(0x2E, 2), 0x0203u);
  // BAR 0: 64-bit memory, sized as software sizes it.
  EXPECT_EQ(bench.Config(0x10) & 0x7u, 0x4u);
  EXPECT_EQ(bench.Config(0x10) & ~0xFu, 0xC0000000u);
  // Standard BAR sizing: after all ones are written, only the address bits the device decodes read
  // back set. For 32 MB that is 0xFE000000; inverted and incremented it gives 0x02000000. The base
  // is put back afterwards so that the BAR decodes at its old address again.
  bench.SetConfig(0x10, 0xFFFFFFFFu);
  EXPECT_EQ(~(bench.Config(0x10) & ~0xFu) + 1, 32u << 20);
  bench.SetConfig(0x10, 0xC0000000u);
  // The MSI-X capability names the MSI-X BAR, which is a 64-bit BAR of its own.
  std::uint32_t msix_table = 0;
  // Walks the capability list from the pointer at 0x34. Each entry has its id at +0 and the next
  // offset at +1, and 0 ends the list. Id 0x11 is MSI-X, whose dword at +4 holds the table offset
  // with the BAR number in the low three bits.
  for (std::uint32_t at = bench.Config(0x34, 1); at != 0; at = bench.Config(at + 1, 1))
    if (bench.Config(at, 1) == 0x11) msix_table = bench.Config(at + 4);
  EXPECT_EQ(msix_table & 7u, static_cast<std::uint32_t>(kNorlMsixBar));
  EXPECT_EQ(bench.Config(0x10 + 4 * kNorlMsixBar) & 0x7u, 0x4u);
}

TEST(NorlPci, RevisionComesFromTheFunctionUnlessTheModelSaysOtherwise) {
  NorlBench from_function({}, 2);
  EXPECT_EQ(from_function.Config(0x08, 1), 2u);
  // The model's own revision wins even when it is 0, so 0 has to count as a given value and not as
  // absent.
  NorlBench from_model({{"revision", 0}}, 2);
  EXPECT_EQ(from_model.Config(0x08, 1), 0u);
  EXPECT_EQ(from_model.Reg(kNorlWindowEnable) & 1u, 0u);  // no window on revision 0
  EXPECT_EQ(from_function.Reg(kNorlWindowEnable) & 1u, 1u);
}

// One register field and the value it must read. The expected value is compared under the mask
// without shifting, so it is written in place: a state of 0x31 in bits 16 to 23 is 0x310000.
struct RegisterCase {
  const char* name;
  nlohmann::json model;
  std::uint32_t offset;
  std::uint32_t mask;
  std::uint32_t expected;
};

class NorlIdentityRegisters : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(NorlIdentityRegisters, ComeFromTheDescriptionAndAreReadOnly) {
  const RegisterCase& c = GetParam();
  NorlBench bench(c.model);
  EXPECT_EQ(bench.Reg(c.offset) & c.mask, c.expected);
  // Writes the complement of what the register reads, so any writable bit under the mask would
  // flip and show in the next check. The write must also leave an entry in the model's misuse
  // record instead of vanishing silently.
  bench.SetReg(c.offset, ~bench.Reg(c.offset));
  EXPECT_EQ(bench.Reg(c.offset) & c.mask, c.expected);
  EXPECT_FALSE(bench.model().misuse().empty());
}

// Some expected values are the described number shifted into place: port mode 3 in the top two
// bits is 0xC0000000, and size codes 6 and 2 in bits 5 to 7 are 0xC0 and 0x40.
INSTANTIATE_TEST_SUITE_P(
    Fields, NorlIdentityRegisters,
    ::testing::Values(RegisterCase{"PfId", {{"pf_id", 5}}, kNorlRegPfId, 0x7, 5},
                      RegisterCase{"FirmwareState", {{"firmware_state", "0x31"}}, kNorlRegFirmwareState, 0xFF0000, 0x310000},
                      RegisterCase{"RecoveryBits", {{"recovery_bits", 4}}, kNorlRegRecovery, 0x6, 4},
                      RegisterCase{"PortMode", {{"port_mode", 3}}, kNorlRegPortMode, 0xC0000000u, 0xC0000000u},
                      RegisterCase{"FlashDebug", {{"flash_debug", true}}, kNorlRegDebug, 0x1, 1},
                      RegisterCase{"NotBlank", nlohmann::json::object(), kNorlRegFlashAccess, 0x40, 0x40},
                      RegisterCase{"Blank", {{"blank_mode", true}}, kNorlRegFlashAccess, 0x40, 0},
                      RegisterCase{"FlashExposed", {{"flash_exposed", true}}, kNorlRegFlashBar, 0x8, 0x8},
                      RegisterCase{"FlashProtected", nlohmann::json::object(), kNorlRegFlashBar, 0x8, 0},
                      // present, size code 6, bank A, Shadow RAM ready
                      RegisterCase{"NvmStatus", nlohmann::json::object(), kNorlRegNvmStatus, 0x20001E1u, 0x20000C1u},
                      RegisterCase{"NvmStatusSmall", {{"shadow_ram_size_code", 2}}, kNorlRegNvmStatus, 0xE0, 0x40}),
    [](const ::testing::TestParamInfo<RegisterCase>& info) { return info.param.name; });

TEST(NorlRegisters, NvmStatusNamesBankBWhenOnlyItIsValid) {
  NorlBench bench({{"image", {{"valid_bank", 1}}}}, 1, /*prebuilt=*/false);
  EXPECT_EQ(bench.model().nvm().active_bank(), 1);
  // Bit 8 of the status is the bank: clear for bank A, set for bank B.
  EXPECT_NE(bench.Reg(kNorlRegNvmStatus) & 0x100u, 0u);
  // The working Shadow RAM came from bank B.
  std::uint8_t word0[2];
  // Reads straight from the flash at bank B, past the working copy, to have something independent
  // to compare word 0 with.
  bench.model().nvm().ReadFlash(kNorlBankBOffset, word0);
  EXPECT_EQ(bench.model().nvm().Word(0), Le16(word0));
}

TEST(NorlRegisters, DeadbeefRegistersReadThePatternWhateverTheyHold) {
  // Offsets are given as hex text; the two listed are the NVM status and function id registers
  // checked below.
  NorlBench bench({{"deadbeef_registers", {"0xB6100", "0x9E880"}}, {"pf_id", 3}});
  EXPECT_EQ(bench.Reg(kNorlRegNvmStatus), 0xDEADBEEFu);
  EXPECT_EQ(bench.Reg(kNorlRegPfId), 0xDEADBEEFu);
  // Peek returns the stored value without the pattern, so the fault changes only what a register
  // read shows.
  EXPECT_EQ(bench.model().Peek(0, kNorlRegPfId), 3u);  // what it holds stays
  EXPECT_EQ(bench.Reg(kNorlRegFlashAccess) & 0x40u, 0x40u);
  // The neighbouring register is not affected: the pattern covers the one listed 32-bit register.
  EXPECT_EQ(bench.Reg(kNorlRegNvmStatus + 4), 0u);
}

// Two spans follow each other: 300 ms of reset, then 20 ms of firmware load. The status clears
// after the first, but the load bits and the window come back only after the second, so software
// that waits for the status alone goes on too early.
TEST(NorlReset, TriggerHoldsTheStatusForItsSpanThenTheLoadBitsReturn) {
  NorlBench bench({{"global_reset_ns", 300'000'000}, {"firmware_load_ns", 20'000'000}});
  bench.Bring(kNorlToolsSet);
  EXPECT_EQ(bench.Reg(kNorlRegNvmLoad) & 0x18u, 0x18u);
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 0u);
  bench.SetReg(kNorlRegResetTrigger, 0x2);
  EXPECT_EQ(bench.Reg(kNorlRegResetTrigger), 0u);  // the trigger clears itself
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 2u);
  EXPECT_EQ(bench.Reg(kNorlRegNvmLoad) & 0x18u, 0u);
  EXPECT_EQ(bench.Reg(kNorlWindowEnable) & 1u, 0u);
  // Every ring register went back to 0.
  EXPECT_EQ(bench.Reg(kNorlQueueSetRegisters[kNorlToolsSet].send.length), 0u);
  EXPECT_EQ(bench.Reg(kNorlQueueSetRegisters[kNorlToolsSet].receive.base_low), 0u);
  // 299 ms, then 1 ms more, lands exactly on the end of the reset: still running just before it,
  // finished at it.
  advance_ns(299'000'000);
  EXPECT_NE(bench.Reg(kNorlRegResetStatus) & 3u, 0u);
  advance_ns(1'000'000);
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 0u);
  EXPECT_EQ(bench.Reg(kNorlRegNvmLoad) & 0x18u, 0u);  // the firmware still loads
  advance_ns(20'000'000);
  EXPECT_EQ(bench.Reg(kNorlRegNvmLoad) & 0x18u, 0x18u);
  EXPECT_EQ(bench.Reg(kNorlWindowEnable) & 1u, 1u);
}

// The status shows which reset is running: trigger 0x1 gives 1 and 0x4 gives 3, next to the 2 that
// trigger 0x2 gives in the test above.
TEST(NorlReset, CoreAndEmpResetsHaveTheirOwnSpans) {
  NorlBench bench({{"core_reset_ns", 10'000'000}, {"emp_reset_ns", 50'000'000}});
  bench.SetReg(kNorlRegResetTrigger, 0x1);
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 1u);
  advance_ns(10'000'000);
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 0u);
  bench.SetReg(kNorlRegResetTrigger, 0x4);
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 3u);
  // 49 of the 50 ms. The core span of 10 ms is long over, so a model using one span for both
  // resets would fail here.
  advance_ns(49'000'000);
  EXPECT_EQ(bench.Reg(kNorlRegResetStatus) & 3u, 3u);
}

TEST(NorlReset, PfResetZeroesOnlyTheFunctionsAdminRegistersAndClearsItself) {
  NorlBench bench({{"pf_reset_ns", 2'000'000}});
  // Both sets are brought up first, so that the registers of each are nonzero and the reset can be
  // seen to clear one and spare the other.
  bench.Bring(kNorlPfSet);
  bench.Bring(kNorlToolsSet);
  bench.SetReg(kNorlRegPfControl, 1);
  for (std::uint32_t reg : {kNorlQueueSetRegisters[kNorlPfSet].send.length, kNorlQueueSetRegisters[kNorlPfSet].send.base_low,
                            kNorlQueueSetRegisters[kNorlPfSet].receive.length, kNorlQueueSetRegisters[kNorlPfSet].receive.tail})
    EXPECT_EQ(bench.Reg(reg), 0u);
  EXPECT_NE(bench.Reg(kNorlQueueSetRegisters[kNorlToolsSet].send.length), 0u);
  // Bit 0 stays set while the reset runs and drops at 2 ms. Software polls it to learn that the
  // reset is over.
  EXPECT_EQ(bench.Reg(kNorlRegPfControl) & 1u, 1u);
  advance_ns(1'900'000);
  EXPECT_EQ(bench.Reg(kNorlRegPfControl) & 1u, 1u);
  advance_ns(100'000);
  EXPECT_EQ(bench.Reg(kNorlRegPfControl) & 1u, 0u);
  // The tools set still answers.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0001)).retval(), 0);
}

TEST(NorlReset, AResetDropsUncommittedShadowRamWrites) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  // Kept to compare after the reset. Word 0x18 is byte offset 0x30 in the command, and the bytes
  // 34 12 make 0x1234.
  const std::uint16_t before = bench.model().nvm().Word(0x18);
  const std::uint8_t data[2] = {0x34, 0x12};
  // Not marked last: an update marked last would commit the Shadow RAM.
  ASSERT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 2 * 0x18, 2, false, false, data).retval(), 0);
  EXPECT_EQ(bench.model().nvm().Word(0x18), 0x1234);
  bench.model().StartReset(NorlReset::kCore, 1'000'000);
  // The clock has not moved, so the working copy is reloaded when the reset starts, not when it
  // ends.
  EXPECT_EQ(bench.model().nvm().Word(0x18), before);
  // -1 means nobody holds the resource. The hold taken above is lost with the reset and would have
  // to be acquired again before another write.
  EXPECT_EQ(bench.model().firmware().resource_holder(kNorlResourceNvm), -1);
}

TEST(NorlFlashWindow, ExposedFlashReadsThroughBarZeroAndIsReadOnly) {
  NorlBench exposed({{"flash_exposed", true}});
  const std::vector<std::uint8_t>& image = NorlTestImage::Get().bytes();
  // The last offset is the final dword of the 8 MB flash, just below the address that must not
  // answer.
  for (std::uint32_t at : {0u, 0x84u, 0x20000u, 0x7FFFFCu}) {
    EXPECT_EQ(exposed.Reg(static_cast<std::uint32_t>(kNorlFlashWindow) + at), Le32(&image[at])) << at;
  }
  exposed.SetReg(static_cast<std::uint32_t>(kNorlFlashWindow), 0);
  EXPECT_EQ(exposed.Reg(static_cast<std::uint32_t>(kNorlFlashWindow)), Le32(&image[0]));
  // Past the 8 MB flash, and between the registers and the flash, nothing answers.
  EXPECT_EQ(exposed.Reg(static_cast<std::uint32_t>(kNorlFlashWindow) + (8u << 20)), 0xFFFFFFFFu);
  EXPECT_EQ(exposed.Reg(0x900000), 0xFFFFFFFFu);

  NorlBench hidden;
  // Without flash_exposed the same address reads all ones, as a read that nothing answers does.
  EXPECT_EQ(hidden.Reg(static_cast<std::uint32_t>(kNorlFlashWindow)), 0xFFFFFFFFu);
}

TEST(NorlFactoryImage, ANewImageFileGetsTheDefaultLayoutOfItsSize) {
  NorlBench sixteen({}, 1, /*prebuilt=*/false, 16u << 20);
  EXPECT_EQ(sixteen.model().nvm().flash_size(), 16u << 20);
  EXPECT_EQ(sixteen.model().nvm().active_bank(), 0);
  EXPECT_EQ(NorlShadowRamVerifySum(sixteen.model().nvm().shadow_ram()), 0xBABA);
  // The same layout as the 8 MB image: same Shadow RAM.
  const std::vector<std::uint8_t>& image = NorlTestImage::Get().bytes();
  // Compared with the prebuilt 8 MB image, so these words may not depend on the flash size.
  for (std::uint32_t w : {0x00u, 0x3Fu, 0x42u, 0x43u, 0x44u, 0x46u})
    EXPECT_EQ(sixteen.model().nvm().Word(w), Le16(&image[2 * w])) << w;
}

// Reads 4 bytes of the flat NVM through the tools set; the return value.
std::uint16_t FlatRead(NorlBench& bench, std::uint32_t offset) {
  std::uint8_t out[4];
  // Module 0 with the flat flag set, the last true, makes the offset count from the start of the
  // flash and not within a module.
  return bench.Nvm(kNorlToolsSet, 0x0701, 0, offset, 4, true, true, nullptr, out).retval();
}

TEST(NorlFactoryImage, FlatReadsPastTheFlashFailSoAHalvingSearchFindsItsSize) {
  for (std::uint32_t flash : {8u << 20, 16u << 20}) {
    SCOPED_TRACE(flash);
    NorlBench bench({}, 1, /*prebuilt=*/true, flash);
    bench.Bring(kNorlToolsSet);
    // Reads need the NVM resource as well; the last argument is 1 here, where the tests that write
    // pass 2.
    ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).retval(), 0);
    // Steps of 8 MB down to 4 KB, forward after a read that worked, back after one that failed.
    std::uint32_t size = 0;
    bool last = true;
    // For 8 MB: the read at 8 MB fails, 4 MB works, then 6, 7 and so on up to 8 MB less 4 KB. For
    // 16 MB the first read works and the search climbs from 8 MB to 16 MB less 4 KB.
    for (std::uint32_t step = 0x800000; step >= 4096; step /= 2) {
      size = last ? size + step : size - step;
      last = FlatRead(bench, size) == 0;
    }
    // The search ends on the last offset tried. If that one could be read, the flash ends 4 KB
    // further on; if not, the offset is already the end.
    if (last) size += 4096;
    EXPECT_EQ(size, flash);
    // Four bytes at flash - 4 end exactly at the end. One byte later the read crosses it and is
    // refused with 18.
    EXPECT_EQ(FlatRead(bench, flash - 4), 0);
    EXPECT_EQ(FlatRead(bench, flash - 3), 18);
  }
}

TEST(NorlFactoryImage, ModuleReadsReachTheActiveBuildOfEachSignedModule) {
  // Second copies of the Option ROM and the NVM module active; LOM bit set.
  NorlBench bench({{"device_id", "0x7A01"}, {"image", {{"bank_bits", "0x28"}, {"lom", true}}}}, 0, /*prebuilt=*/false);
  bench.Bring(kNorlToolsSet);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).retval(), 0);
  std::vector<std::uint8_t> out(1024);
  auto read = [&](std::uint16_t module, std::uint32_t offset, std::uint16_t length, bool flat = false) {
    // Cleared before each read, so that data from an earlier copy cannot satisfy the checks after
    // a read that delivered too little.
    std::fill(out.begin(), out.end(), 0);
    return bench.Nvm(kNorlToolsSet, 0x0701, module, offset, length, true, flat, nullptr, out.data()).retval();
  };
  ASSERT_EQ(read(0, 0, 0x90), 0);  // Shadow RAM words 0-0x47
  EXPECT_EQ(Le16(&out[0]), 0x0068);
  EXPECT_EQ(Le16(&out[2 * 0x10]) & 0x800, 0x800);
  // Without bit 15 this is sector 0x220, at 4 KB each the flat offset 0x220000 used for this
  // module's first copy below. The next word, 0x40 sectors, gives the module size 0x40000.
  EXPECT_EQ(Le16(&out[2 * 0x44]), 0x8220);
  EXPECT_EQ(Le16(&out[2 * 0x45]), 0x0040);
  struct Place {
    // Passed as the module of a read that is not flat; the firmware follows the pointer and picks
    // the active copy itself.
    std::uint16_t pointer_word;
    std::uint32_t header;        // within the module
    std::uint32_t first_copy;    // flat offset of the inactive copy's header
    std::uint32_t module_id;
  };
  // The header of module 7 starts 660 bytes before the module's end, that of module 14 at its
  // beginning. Both reads take 646 bytes, just enough to include the device id at 644.
  for (const Place& p : {Place{0x44, 0x40000 - 660, 0x220000 + 0x40000 - 660, 7}, Place{0x42, 0, 0x20000, 14}}) {
    SCOPED_TRACE(p.module_id);
    ASSERT_EQ(read(p.pointer_word, p.header, 646), 0);
    EXPECT_EQ(Le32(&out[0]), 6u);
    EXPECT_EQ(Le32(&out[12]), p.module_id);
    EXPECT_EQ(Le32(&out[20]), 0x20260301u);  // the new build
    EXPECT_EQ(Le32(&out[40]), 2u);
    EXPECT_EQ(Le32(&out[60]), 0x4C410000u | p.module_id);
    EXPECT_EQ(Le16(&out[644]), NORL_DEV_ID_SKERROW_SFP);
    // The flat read goes around the choice of copy. Finding the older build here shows that the
    // read above really came from the second copy.
    ASSERT_EQ(read(0, p.first_copy, 646, true), 0);
    EXPECT_EQ(Le32(&out[12]), p.module_id);
    EXPECT_EQ(Le32(&out[20]), 0x20250901u);  // the older build
    EXPECT_EQ(Le32(&out[40]), 1u);
  }
  // The netlist has no header.
  ASSERT_EQ(read(0x46, 0, 4), 0);
  // Signed modules start with 6, as checked above; the netlist must not.
  EXPECT_NE(Le32(&out[0]), 6u);
}

TEST(NorlDescription, RefusesWhatTheControllerCannotBe) {
  struct Case {
    nlohmann::json model;
    // Size of the NVM file, given apart from the model's own flash_size so that the two can
    // disagree, as in the second case.
    std::uint64_t nvm_size;
    const char* field;
  };
  // Each case breaks one thing and lists the field the message must name, with its index for list
  // entries. The register offset 0xB6102 is not a multiple of 4, one switch element has only two
  // of its four numbers, and lom is a number where true or false is needed.
  const Case cases[] = {
      {{{"kind", "norl"}, {"device_id", "0x7A00"}}, 4u << 20, "flash_size"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"flash_size", 16u << 20}}, 8u << 20, "flash_size"},
      {{{"kind", "norl"}}, 8u << 20, "device_id"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"faults", {{{"kind", "explode"}}}}}, 8u << 20, "faults[0].kind"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"faults", {{{"channel", "nowhere"}}}}}, 8u << 20, "faults[0].channel"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"colour", 1}}, 8u << 20, "colour"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"deadbeef_registers", {"0xB6102"}}}, 8u << 20,
       "deadbeef_registers[0]"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"switch_elements", {{4, 0, 0, 0}}}}, 8u << 20,
       "switch_elements[0]"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"switch_elements", {{1, 2}}}}, 8u << 20, "switch_elements[0]"},
      {{{"kind", "norl"}, {"device_id", "0x7A00"}, {"image", {{"lom", 1}}}}, 8u << 20, "image.lom"},
  };
  const std::filesystem::path directory = MakeTempDirectory("torq-norl-bad-");
  for (const Case& c : cases) {
    // Starts from a fresh default description each time, so that one case's bad function cannot
    // make the next case fail.
    nlohmann::json d = DefaultDescription();
    d["pci"]["functions"].push_back({{"bus", 9}, {"device", 0}, {"vendor_id", "0x1F5A"}, {"device_id", "0x7A00"},
                                     {"nvm", {{"file", "n.nvm"}, {"size", c.nvm_size}}}, {"model", c.model}});
    std::string error;
    EXPECT_EQ(BuildMachine(d, directory, "machine.json", &error), nullptr);
    EXPECT_NE(error.find(c.field), std::string::npos) << error;
  }
  // The error code overload does not throw, so a failed cleanup cannot fail the test.
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
}

}  // namespace
}  // namespace sim::norltest
