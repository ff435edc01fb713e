/*
 * Checks the simulated 10G controller through its BAR 0 registers, its configuration space and the
 * model's own inspection calls. A generation's row fixes register offsets, BAR sizes and
 * capability places, and the tests pair generations to show where their behaviour parts.
 * Time-outs, busy bits and clocks move on the virtual clock, so a test calls advance_ns to get
 * past them. A bench built with two functions takes the function number as the last argument of a
 * register access, which is how shared semaphores and a shared NVM are told from per-function
 * state. Software takes SMBI, then SWESMBI, then the sync bits; tests that break this on purpose
 * read the misuse log and call ExpectMisuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

struct RowCase {
  std::uint16_t device_id;
  VarnGeneration generation;
  std::uint64_t bar0_size;
  // Offsets within BAR 0. The first two are also read through the bench; the last three are only
  // compared with the row.
  std::uint32_t eec, swsm, sync, fwsm, factps;
  std::uint32_t msix_control;  // configuration word of the MSI-X message control
  std::uint16_t msix_field;    // table size - 1 by default
};

class VarnRows : public ::testing::TestWithParam<RowCase> {};

// Reads the same facts twice where it can, once from the row and once through the device, so a row
// that is right but not wired to the registers still fails.
TEST_P(VarnRows, IdentityRegistersAndCapabilitiesFollowTheMacType) {
  const RowCase& c = GetParam();
  VarnBench b(c.device_id);
  const VarnRow& r = b.row();
  EXPECT_EQ(r.generation, c.generation);
  EXPECT_EQ(b.function().bars[0].size, c.bar0_size);
  EXPECT_EQ(b.Config16(0x00), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(b.Config16(0x02), c.device_id);
  // The low 11 bits hold the vector count less one: 63 stands for 64 vectors, and Sulvek's 18 for
  // 19.
  EXPECT_EQ(b.Config16(c.msix_control) & 0x7FF, c.msix_field);
  EXPECT_EQ(b.Config16(c.msix_control - 2) & 0xFF, 0x11);  // the MSI-X capability id sits there
  // The NVM and semaphore registers answer at the row's offsets.
  EXPECT_NE(b.Rd(c.eec) & kEecPres, 0u);
  EXPECT_EQ(b.Rd(c.swsm) & 1, 0u);  // SMBI free, and now taken
  EXPECT_EQ(b.Rd(c.swsm) & 1, 1u);
  // Gives back the semaphore that the first of the two reads took.
  b.Wr(c.swsm, 0);
  EXPECT_EQ(r.sw_fw_sync, c.sync);
  EXPECT_EQ(r.fwsm, c.fwsm);
  EXPECT_EQ(r.factps, c.factps);
  // Sulvek's flash is BAR 1; the others keep it in BAR 0 after the registers.
  EXPECT_EQ(b.function().bars[1].kind != BarDescription::Kind::kNone, c.generation == VarnGeneration::kSulvek);
}

// The last case is the one whose semaphore and NVM registers lie elsewhere, so an offset fixed in
// the model for all generations fails there. Sulvek alone has the smaller BAR 0 and its MSI-X
// control word at 0x62.
INSTANTIATE_TEST_SUITE_P(
    AllMacTypes, VarnRows,
    ::testing::Values(
        RowCase{VARN_DEV_ID_SULVEK_FIBER_A, VarnGeneration::kSulvek, 0x20000, 0x10010, 0x10140, 0x10160, 0x10148,
                0x10150, 0x62, 18},
        RowCase{VARN_DEV_ID_FRANDLE_SFP, VarnGeneration::kFrandle, 0x40000, 0x10010, 0x10140, 0x10160, 0x10148,
                0x10150, 0x72, 63},
        RowCase{VARN_DEV_ID_YARVEL_COPPER, VarnGeneration::kYarvel, 0x40000, 0x10010, 0x10140, 0x10160, 0x10148,
                0x10150, 0x72, 63},
        RowCase{VARN_DEV_ID_MENDO_COPPER, VarnGeneration::kMendo, 0x80000, 0x10010, 0x10140, 0x10160, 0x10148,
                0x10150, 0x72, 63},
        RowCase{VARN_DEV_ID_MENDOEM_X_SFP, VarnGeneration::kMendoEmX, 0x80000, 0x10010, 0x10140, 0x10160, 0x10148,
                0x10150, 0x72, 63},
        RowCase{VARN_DEV_ID_MENDOEM_A_SFP, VarnGeneration::kMendoEmA, 0x80000, 0x15FF8, 0x15F70, 0x15F78, 0x15F74,
                0x15FEC, 0x72, 63}));

TEST(VarnRowsTable, VirtualFunctionsAndForeignIdsHaveNoRow) {
  EXPECT_EQ(FindVarnRow(VARN_DEV_ID_FRANDLE_VF), nullptr);
  EXPECT_EQ(FindVarnRow(VARN_DEV_ID_MENDOEM_A_VF_HV), nullptr);
  EXPECT_EQ(FindVarnRow(0x1234), nullptr);
  // Every physical-function id of every list has its MAC type's row.
  for (std::uint16_t id : VARN_DEVICES_FRANDLE) EXPECT_EQ(FindVarnRow(id)->generation, VarnGeneration::kFrandle);
  for (std::uint16_t id : VARN_DEVICES_MENDOEM_A) EXPECT_EQ(FindVarnRow(id)->generation, VarnGeneration::kMendoEmA);
}

// Building the machine must fail and the error must name the offending setting, so a refusal for
// some other reason does not pass.
TEST(VarnDescription, RefusesIdsPartsAndImagesThatDoNotFit) {
  struct Case {
    nlohmann::json model;
    std::uint64_t nvm_size;
    const char* field;
  };
  // Each case is kept consistent apart from the setting it names. For example 512 words make 1024
  // bytes, which matches the image and leaves only the address width to refuse; 1000 words
  // likewise match 2000 bytes, leaving the word count itself.
  const Case cases[] = {
      {{{"device_id", VARN_DEV_ID_FRANDLE_VF}}, 2048, "device_id"},
      {{{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eeprom_words", 512}, {"eeprom_address_bits", 8}}, 1024,
       "eeprom_address_bits"},
      {{{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eeprom_words", 1000}}, 2000, "eeprom_words"},
      {{{"device_id", VARN_DEV_ID_FRANDLE_SFP}}, 4096, "eeprom_words"},  // image of another size
      {{{"device_id", VARN_DEV_ID_YARVEL_COPPER}, {"flash_size", 4096}}, 4096, "flash_size"},
  };
  for (const Case& c : cases) {
    // The model's device id is also used for the PCI function below, so the two cannot disagree
    // and cause the refusal themselves.
    nlohmann::json m = c.model;
    m["kind"] = "varn";
    nlohmann::json d = DefaultDescription();
    d["pci"]["functions"].push_back({{"name", "varn0"}, {"bus", 7}, {"device", 0}, {"function", 0},
                                     {"vendor_id", "0x1F5A"}, {"device_id", m["device_id"]},
                                     {"class_code", "0x020000"}, {"nvm", {{"file", "v.nvm"}, {"size", c.nvm_size}}},
                                     {"model", m}});
    const auto dir = MakeTempDirectory("torq-varn-bad-");
    std::string error;
    auto machine = BuildMachine(d, dir, "machine.json", &error);
    EXPECT_EQ(machine, nullptr) << c.field;
    EXPECT_NE(error.find(c.field), std::string::npos) << error;
    std::filesystem::remove_all(dir);
  }
}

TEST(VarnPci, LinkStatusDeviceStatusAndCompletionTimeOutComeFromTheSettings) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"pcie_speed", 2}, {"pcie_width", 4}, {"completion_timeout_range", 13},
                                        {"transactions_pending", true}, {"msix_vectors", 2048}});
  // Speed sits in bits 0-3 and width from bit 4: 2 | 4 << 4 is 0x42, which is what the mask leaves
  // of the expected value.
  EXPECT_EQ(b.Config16(0xB2), 0x1042 & 0x3FF);
  EXPECT_EQ(b.Config16(0xAA) & 0x20, 0x20);
  EXPECT_EQ(b.Config16(0xC8) & 0xF, 13);
  // 2048 vectors is the most the 11-bit field can state, stored as 2047.
  EXPECT_EQ(b.Config16(0x72) & 0x7FF, 0x7FF);
  // Software may change the completion time-out range.
  b.function().config.Write(0xC8, 2, 0x0005);
  EXPECT_EQ(b.Config16(0xC8) & 0xF, 5);
  VarnBench idle(VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(idle.Config16(0xAA) & 0x20, 0);
}

TEST(VarnControl, MasterDisableClearsStatusBit19AfterItsTimeAndResetEndsIt) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"master_disable_us", 300}});
  // Bit 19 is set while the device may still master the bus; software polls for it to drop after
  // asking for the disable.
  EXPECT_NE(b.Rd(0x8) & (1u << 19), 0u);
  b.Wr(0x0, 0x4);
  // One microsecond short of the 300 set above; the next step goes one past it, so both sides of
  // the limit are checked.
  advance_ns(299'000);
  EXPECT_NE(b.Rd(0x8) & (1u << 19), 0u);  // still draining
  advance_ns(2'000);
  EXPECT_EQ(b.Rd(0x8) & (1u << 19), 0u);
  // A reset clears itself and enables the master again.
  b.Wr(0x0, b.Rd(0x0) | (1u << 26));
  // The reset was written together with the master-disable bit still set, so finding both clear
  // shows that the reset dropped the disable, not the write.
  EXPECT_EQ(b.Rd(0x0) & ((1u << 26) | 0x4), 0u);
  EXPECT_NE(b.Rd(0x8) & (1u << 19), 0u);

  VarnBench stuck(VARN_DEV_ID_MENDO_COPPER, {{"master_stuck", true}});
  stuck.Wr(0x0, 0x4);
  // A full second, far beyond any ordinary drain time, shows that the knob holds the bit for good.
  advance_ns(1'000'000'000);
  EXPECT_NE(stuck.Rd(0x8) & (1u << 19), 0u);
}

TEST(VarnControl, LanIdInStatusAndPortSwapInTheRowsFunctionActiveRegister) {
  VarnBench b(VARN_DEV_ID_MENDOEM_A_SFP, {{"port_swap", true}}, 2);
  // Bits 2-3 of the status register carry the LAN id. With two functions it follows the function
  // number; the single-function bench below gets it from its setting.
  EXPECT_EQ((b.Rd(0x8, 0) >> 2) & 3, 0u);
  EXPECT_EQ((b.Rd(0x8, 1) >> 2) & 3, 1u);
  EXPECT_NE(b.Rd(0x15FEC, 1) & (1u << 30), 0u);
  EXPECT_EQ(b.Rd(0x10150, 1), 0u);  // not this row's register
  VarnBench plain(VARN_DEV_ID_FRANDLE_SFP, {{"lan_id", 1}});
  EXPECT_EQ((plain.Rd(0x8) >> 2) & 3, 1u);
  EXPECT_EQ(plain.Rd(0x10150) & (1u << 30), 0u);
}

TEST(VarnCounters, StatisticsClearOnReadOnTheRowsOwnRegisters) {
  VarnBench sulvek(VARN_DEV_ID_SULVEK_FIBER_A, {{"counter_start", 7}});
  VarnBench frandle(VARN_DEV_ID_FRANDLE_SFP, {{"counter_start", 7}});
  // The last offset is 0x13F0, the sixteenth register of a group spaced 0x40 apart, so the end of
  // the group is covered as well as its start.
  for (std::uint32_t offset : {0x4000u, 0x40F4u, 0x1030u + 0x40 * 15}) {
    // The first read returns the starting value and clears it, so the order of these paired reads
    // matters.
    EXPECT_EQ(sulvek.Rd(offset), 7u) << std::hex << offset;
    EXPECT_EQ(sulvek.Rd(offset), 0u) << std::hex << offset;
    EXPECT_EQ(frandle.Rd(offset), 7u) << std::hex << offset;
    EXPECT_EQ(frandle.Rd(offset), 0u) << std::hex << offset;
  }
  EXPECT_EQ(sulvek.Rd(0xCF60), 7u);
  EXPECT_EQ(sulvek.Rd(0xCF60), 0u);
  EXPECT_EQ(frandle.Rd(0x41A4), 7u);
  EXPECT_EQ(frandle.Rd(0x41A4), 0u);
  // Not counters on the other generation: plain registers.
  EXPECT_EQ(frandle.Rd(0xCF60), 0u);
  sulvek.Wr(0x41A4, 5);
  // Two equal reads are needed: the first alone would also pass on a register that clears when
  // read.
  EXPECT_EQ(sulvek.Rd(0x41A4), 5u);
  EXPECT_EQ(sulvek.Rd(0x41A4), 5u);
}

TEST(VarnStationAddress, PowerUpLoadsEachPortsNvmAddressIntoEntryZero) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER,
              {{"image", {{"mac", "02 1f 5a 33 44 55"}, {"mac1", "02 1f 5a 33 44 56"}}}}, 2);
  // Address bytes are packed lowest first: 02 1f 5a 33 becomes 0x335A1F02, and 44 55 becomes
  // 0x5544 in the high register, where bit 31 marks the entry valid.
  EXPECT_EQ(b.Rd(0x5400, 0), 0x335A1F02u);
  EXPECT_EQ(b.Rd(0x5404, 0), 0x80005544u);
  EXPECT_EQ(b.Rd(0x5400, 1), 0x335A1F02u);
  EXPECT_EQ(b.Rd(0x5404, 1), 0x80005644u);
  // An NVM without the LAN section pointer leaves the entry empty.
  VarnBench blank(VARN_DEV_ID_FRANDLE_SFP, {{"factory_image", false}});
  EXPECT_EQ(blank.Rd(0x5400), 0u);
  EXPECT_EQ(blank.Rd(0x5404), 0u);
}

// ---- semaphores ----

TEST(VarnSemaphore, SmbiIsTakenByTheReadThatFindsItClearAndSharedByTheFunctions) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {}, 2);
  EXPECT_EQ(b.Rd(0x10140, 0) & 1, 0u);
  EXPECT_EQ(b.Rd(0x10140, 1) & 1, 1u);  // the other function sees it taken
  // SWESMBI, bit 1, is asked for while SMBI, bit 0, is written back as one; a write with bit 0
  // clear would free the semaphore.
  b.Wr(0x10140, 0x1, 0);
  b.Wr(0x10140, 0x3, 0);
  EXPECT_EQ(b.Rd(0x10140, 0) & 3, 3u);
  b.Wr(0x10140, 0, 0);
  // This read finds SMBI clear and so takes it for function 1, which is why function 1 has to
  // write zero next.
  EXPECT_EQ(b.Rd(0x10140, 1) & 1, 0u);
  b.Wr(0x10140, 0, 1);

  VarnBench stuck(VARN_DEV_ID_FRANDLE_SFP, {{"smbi_stuck", true}});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stuck.Rd(0x10140) & 1, 1u);
    stuck.Wr(0x10140, 0);
  }
}

TEST(VarnSemaphore, GenericSyncNeedsSwesmbiToChangeAndShowsFirmwareBits) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"firmware_sync_bits", 0x20}});
  EXPECT_EQ(b.Rd(0x10160), 0x20u);  // the firmware holds the EEPROM
  // Firmware's bit 5 stands against software's bit 0, so this take fails, while bit 10 is free to
  // take.
  EXPECT_FALSE(b.TakeSync(0x1));
  EXPECT_TRUE(b.TakeSync(0x400));
  EXPECT_EQ(b.Rd(0x10160), 0x420u);
  // Under the semaphore software may clear a firmware bit (forcing out a
  // hung holder) but not set one.
  b.Rd(0x10140);
  b.Wr(0x10140, 0x3);
  // Bit 5 is left out and so cleared, bit 10 is kept, and the firmware bits 6 and 15 are refused:
  // the register ends at 0x400.
  b.Wr(0x10160, 0x400 | 0x40 | 0x8000);
  b.Wr(0x10140, 0);
  EXPECT_EQ(b.Rd(0x10160), 0x400u);
  EXPECT_TRUE(b.model().misuse_log().empty());
  // Changing the sync without the software semaphore is misuse.
  b.Wr(0x10160, 0);
  ASSERT_EQ(b.model().misuse_log().size(), 1u);
  EXPECT_NE(b.model().misuse_log()[0].find("SWESMBI"), std::string::npos);
  b.ExpectMisuse();
}

TEST(VarnSemaphore, RegsmpIsTakenByARead) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER);
  EXPECT_EQ(b.Rd(0x10160) & 0x80000000u, 0u);
  EXPECT_NE(b.Rd(0x10160) & 0x80000000u, 0u);  // held now
  // Bit 31 is absent from the value, so the same write that sets bit 0 also frees REGSMP.
  b.Wr(0x10160, 0x1);  // software bit 0 added, REGSMP freed
  EXPECT_TRUE(b.model().misuse_log().empty());
  b.Wr(0x10160, 0);  // without REGSMP: misuse (the register has no guard of its own)
  EXPECT_EQ(b.model().misuse_log().size(), 1u);
  // The write was logged as misuse but still took effect: bit 0 is gone.
  EXPECT_EQ(b.Rd(0x10160), 0u);
  b.ExpectMisuse();

  VarnBench stuck(VARN_DEV_ID_MENDO_COPPER, {{"regsmp_stuck", true}});
  EXPECT_NE(stuck.Rd(0x10160) & 0x80000000u, 0u);
  EXPECT_FALSE(stuck.TakeSync(0x1));
  EXPECT_EQ(stuck.Rd(0x10160) & 0x7FFFFFFFu, 0u);
}

TEST(VarnSemaphore, YarvelFirmwareBitsAndTheForcedTake) {
  // A hung firmware holder of the NVM (bit 5): software may write over it once it gives up waiting.
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"firmware_sync_bits", 0x20}});
  EXPECT_FALSE(b.TakeSync(0x1));
  EXPECT_TRUE(b.TakeSync(0x2));
  b.Rd(0x10140);
  // Taken with SMBI held; this read also takes REGSMP and returns bit 31 clear. The value is 0x22,
  // firmware's bit 5 and software's bit 1, and adding bit 0 gives the 0x23 checked below.
  const std::uint32_t sync = b.Rd(0x10160);
  b.Wr(0x10160, sync | 0x1);
  b.Wr(0x10160, b.Rd(0x10160) & 0x7FFFFFFFu);
  b.Wr(0x10140, 0);
  // Besides checking the value, this read takes REGSMP, which the following write needs.
  EXPECT_EQ(b.Rd(0x10160) & 0x7FFFFFFFu, 0x23u);
  b.Wr(0x10160, 0x4 | 0x2000);  // every bit but 2 given back, no firmware bit set, REGSMP freed
  EXPECT_EQ(b.Rd(0x10160) & 0x7FFFFFFFu, 0x4u);
}

TEST(VarnGrant, OneFunctionAtATimeAndNoneWhenStuck) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {}, 2);
  EXPECT_TRUE(b.Request(0));
  EXPECT_FALSE(b.Request(1));
  b.Release(0);
  EXPECT_EQ(b.Rd(0x10010, 0) & kEecGnt, 0u);
  EXPECT_TRUE(b.Request(1));
  b.Release(1);
  VarnBench stuck(VARN_DEV_ID_SULVEK_FIBER_A, {{"grant_stuck", true}});
  EXPECT_FALSE(stuck.Request());
  stuck.Release();
}

// ---- EERD / EEWR ----

TEST(VarnWordRegisters, EerdAnswersAfterItsTimeWithTheWordAtA14BitAddress) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"eerd_us", 10}, {"image", {{"pba", {"0x2041", "0x3B07"}}}}});
  EXPECT_EQ(b.Rd(kEerd) & 2, 2u);  // idle registers report done
  EXPECT_EQ(b.Rd(kEewr) & 2, 2u);
  // Bit 0 starts the read, the word address begins at bit 2, bit 1 reports done and the data comes
  // back in bits 16-31.
  b.Wr(kEerd, 0x15u << 2 | 1);
  advance_ns(9'000);
  EXPECT_EQ(b.Rd(kEerd) & 2, 0u);
  advance_ns(1'000);
  const std::uint32_t v = b.Rd(kEerd);
  EXPECT_NE(v & 2, 0u);
  EXPECT_EQ(v >> 16, 0x2041u);
  // Bits 2-15 carry the address: on a part of 32,768 words, offset 0x4016
  // written there reaches word 0x16 (its bit 14 falls into the data field).
  VarnBench big(VARN_DEV_ID_FRANDLE_SFP, {{"eeprom_words", 32768}});
  // 0x4016 << 2 is 0x10058; bits 2-15 keep only 0x0058, which is word 0x16. The marker placed at
  // the true address must therefore not come back.
  big.model().adapter().WriteNvmWord(0x4016, 0x5555);
  big.Wr(kEerd, 0x4016u << 2 | 1);
  advance_ns(10'000);
  EXPECT_EQ(big.Rd(kEerd) >> 16, 0x3B07u);
  // EEWR reaches the EEPROM itself on this part.
  b.Wr(kEewr, 0xBEEFu << 16 | 0x200u << 2 | 1);
  advance_ns(10'000);
  EXPECT_NE(b.Rd(kEewr) & 2, 0u);
  // ImageWord takes a byte offset, hence twice the word address.
  EXPECT_EQ(b.ImageWord(2 * 0x200), 0xBEEF);
  EXPECT_TRUE(b.model().misuse_log().empty());  // EEPROM parts arbitrate EERD in hardware

  VarnBench stuck(VARN_DEV_ID_FRANDLE_SFP, {{"eerd_stuck", true}});
  stuck.Wr(kEerd, 1);
  advance_ns(1'000'000'000);
  EXPECT_EQ(stuck.Rd(kEerd) & 2, 0u);
}

TEST(VarnWordRegisters, ShadowRamWordsNeedTheNvmSyncBitAndStayUntilCommitted) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER);
  ASSERT_TRUE(b.TakeSync(0x1));
  b.Wr(kEewr, 0x1234u << 16 | 0x300u << 2 | 1);
  advance_ns(10'000);
  EXPECT_NE(b.Rd(kEewr) & 2, 0u);
  b.Wr(kEerd, 0x300u << 2 | 1);
  advance_ns(10'000);
  EXPECT_EQ(b.Rd(kEerd) >> 16, 0x1234u);
  EXPECT_EQ(b.ImageWord(2 * 0x300), 0xFFFF);  // the flash is not written
  b.GiveSync(0x1);
  EXPECT_TRUE(b.model().misuse_log().empty());
  // No time passes before the log is checked: misuse is noted when the command is written, not
  // when it completes.
  b.Wr(kEerd, 0x300u << 2 | 1);
  EXPECT_EQ(b.model().misuse_log().size(), 1u);
  b.ExpectMisuse();
  // Lets the read just started finish before the reload.
  advance_ns(10'000);
  b.Reload();
  EXPECT_TRUE(b.TakeSync(0x1));
  b.Wr(kEerd, 0x300u << 2 | 1);
  advance_ns(10'000);
  EXPECT_EQ(b.Rd(kEerd) >> 16, 0xFFFFu);  // gone with the power
  b.GiveSync(0x1);
}

TEST(VarnTrace, RecordsBar0WritesInOrderOnlyWhileOn) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  b.Wr(0x6028, 1);
  b.model().Trace(true);
  b.Wr(0x6028, 1u << 25);
  b.Wr(0x6028, 0);
  b.model().Trace(false);
  b.Wr(0x6028, 3);
  b.model().Trace(true);
  EXPECT_TRUE(b.model().traced_writes().empty());  // turning it on starts afresh
  b.Wr(0x6068, 1u << 25);
  ASSERT_EQ(b.model().traced_writes().size(), 1u);
  EXPECT_EQ(b.model().traced_writes()[0].offset, 0x6068u);
}

TEST(VarnAdapterSharing, TheFunctionsOfOneAdapterShareTheNvm) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {}, 2);
  // Written through function 0 and read back through function 1.
  b.Wr(kEewr, 0xCAFEu << 16 | 0x123u << 2 | 1, 0);
  advance_ns(10'000);
  b.Wr(kEerd, 0x123u << 2 | 1, 1);
  advance_ns(10'000);
  EXPECT_EQ(b.Rd(kEerd, 1) >> 16, 0xCAFEu);
  EXPECT_EQ(&b.model(0).adapter(), &b.model(1).adapter());
}

}  // namespace
}  // namespace sim::varntest

namespace sim::varntest {
namespace {

TEST(VarnClock, SystemTimeRunsByTheIncrementStopsAndAdjustsByGeneration) {
  struct Case {
    std::uint16_t device_id;
    // The sign is bit 31 of the high register on Yarvel but bit 31 of the low register on Mendo,
    // so each case splits the same -5 differently.
    std::uint32_t low, high;   // adjustment writes for -5
  };
  for (const Case c : {Case{VARN_DEV_ID_YARVEL_SFP, 5, 0x80000000}, Case{VARN_DEV_ID_MENDO_SFP, 0x80000005, 0}}) {
    VarnBench b(c.device_id);
    // The low word is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated.
    const auto time = [&] {
      const std::uint64_t low = b.Rd(0x8C0C);
      return std::uint64_t{b.Rd(0x8C10)} << 32 | low;
    };
    b.Wr(0x8C14, 0x02000003);   // 3 every two ticks of 8 ns
    b.Wr(0x8C0C, 100);
    b.Wr(0x8C10, 1);
    advance_ns(160);
    // 160 ns is 20 ticks of 8 ns; 3 for every two ticks adds 30.
    EXPECT_EQ(time(), 0x100000000u + 100 + 30);
    b.Wr(0x8C20, 0x80000000);   // stopped
    advance_ns(1600);
    EXPECT_EQ(time(), 0x100000000u + 130);
    b.Wr(0x8C18, c.low);
    b.Wr(0x8C1C, c.high);
    EXPECT_EQ(time(), 0x100000000u + 125);
    // Timestamp latches: on while enabled, held until the high word is read.
    VarnTimeSync& clock = *b.model().timesync();
    EXPECT_FALSE(clock.LatchFrame(false, 7));
    b.Wr(0x5188, 0x10);
    ASSERT_TRUE(clock.LatchFrame(false, 7));
    // The first stamp has not been read yet, so a second frame is turned away instead of
    // overwriting it.
    EXPECT_FALSE(clock.LatchFrame(false, 8));
    EXPECT_EQ(b.Rd(0x5188), 0x11u);
    EXPECT_EQ(b.Rd(0x51A8), 7u << 16);
    // The clock is still stopped, so the latch holds exactly the adjusted time: 125 here and 1 in
    // the high word. Low must be read first, since reading high releases the latch.
    EXPECT_EQ(b.Rd(0x51E8), 125u);
    EXPECT_EQ(b.Rd(0x51A4), 1u);
    EXPECT_EQ(b.Rd(0x5188), 0x10u);
  }
}

TEST(VarnIpsecTables, IndexCommandsStoreAndLoadEntriesAndCompleteAfterTheirTime) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  b.Wr(0x8E14, 0x12345678);
  b.Wr(0x8E18, 3);
  // The data registers are filled before the command, which carries the store bit 31, the index
  // from bit 3, the table choice and the enable in bit 0.
  b.Wr(0x8E00, 0x80000000 | 9 << 3 | 4 | 1);   // store SPI entry 9, engine on
  EXPECT_NE(b.Rd(0x8E00) & 0x80000000, 0u);
  advance_ns(2'000);
  EXPECT_EQ(b.Rd(0x8E00), 9u << 3 | 4 | 1);
  EXPECT_EQ(b.model().ipsec()->rx_spi(9).spi, 0x12345678u);
  EXPECT_TRUE(b.model().ipsec()->rx_enabled());
  // Wiped so that the value read after the load can only have come from the table.
  b.Wr(0x8E14, 0);
  b.Wr(0x8E00, 0x40000000 | 9 << 3 | 4);   // load it back
  EXPECT_EQ(b.Rd(0x8E14), 0x12345678u);
  EXPECT_EQ(b.Rd(0x8E18), 3u);
  b.Wr(0x8908, 0xAABBCCDD);
  b.Wr(0x8904, 0x11);
  b.Wr(0x8900, 0x80000000 | 1023 << 3);
  // Checked without advancing the clock: the entry is stored when the command is written, and only
  // the busy bit takes time.
  EXPECT_EQ(b.model().ipsec()->tx_sa(1023).key[0], 0xAABBCCDDu);
  EXPECT_EQ(b.model().ipsec()->tx_sa(1023).salt, 0x11u);
  VarnBench sulvek(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(sulvek.model().ipsec(), nullptr);
  EXPECT_EQ(sulvek.model().timesync(), nullptr);
}

}  // namespace
}  // namespace sim::varntest
