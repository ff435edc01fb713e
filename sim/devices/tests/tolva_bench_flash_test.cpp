// Flash benches of the simulated 1G controller, driven through the registers
// as software drives them: software-sequenced cycles of the chipset flash
// controller (Wobra/Stelp), the Mirabo flash-emulated NVM committing its
// Shadow RAM with the FLOP opcodes, and a serial flash bit-banged through
// FLA (0x1C) on a Hosmi.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/registry.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/temp_machine.h"
#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

// ---- chipset flash controller: software sequencing ----

// Window offsets and bits, written here on their own.
constexpr std::uint32_t kSwStatus = 0x90;
// The offsets count from the base of the flash window, so the same constants serve a window that
// fills its own BAR and one that starts at 0xE000 of BAR 0.
constexpr std::uint32_t kPrefix = 0x94;
constexpr std::uint32_t kTypes = 0x96;
constexpr std::uint32_t kMenu0 = 0x98;
constexpr std::uint32_t kMenu4 = 0x9C;
constexpr std::uint32_t kFaddr = 0x08;
constexpr std::uint32_t kFdata = 0x10;
// The done and error bits latch until software writes ones to them, which is why a new cycle
// begins by writing both back.
constexpr std::uint8_t kInProgress = 0x01, kDone = 0x04, kError = 0x08;

// Software-sequenced cycles through the window, as the module drives them:
// menu 01 02 03 04 05 <id> 20 D8, types 0xFA6F, prefixes 06 then 50.
struct Sequencer {
  TolvaModel& m;
  int bar;
  // Start of the window inside `bar`: 0 where the window has a BAR to itself, 0xE000 where it lies
  // within the register BAR.
  std::uint32_t base;

  std::uint32_t Rd(std::uint32_t off, unsigned w) { return static_cast<std::uint32_t>(m.Read(bar, base + off, w)); }
  void Wr(std::uint32_t off, unsigned w, std::uint32_t v) { m.Write(bar, base + off, w, v); }
  // Must run before the first cycle, since Cycle names an opcode by its menu index. Entry 5 is the
  // one that varies between tests.
  void Setup(std::uint8_t id_opcode = 0x9F) {
    Wr(kMenu0, 4, 0x04030201);
    // The lowest byte is entry 4, so `id_opcode` shifted by 8 becomes entry 5. With 0x9F the
    // register holds 0xD8209F05.
    Wr(kMenu4, 4, 0xD8200005u | static_cast<std::uint32_t>(id_opcode) << 8);
    // Two bits per menu entry, entry 0 lowest. 0xFA6F gives 11b (write with address) to entries 0,
    // 1, 6 and 7, 10b (read with address) to 2, 4 and 5, and 01b (write without address) to 3.
    Wr(kTypes, 2, 0xFA6F);
    Wr(kPrefix, 2, 0x5006);
  }
  // Runs menu entry `index`; returns the status byte once the cycle ended (or
  // after `polls` microseconds).
  std::uint8_t Cycle(unsigned index, std::uint32_t address, unsigned bytes, bool data, bool atomic,
                     bool second_prefix = false, std::uint32_t value = 0, int polls = 200'000) {
    // Clears what the last cycle left behind. With a stale done bit the poll below would stop at
    // once and report the old result.
    Wr(kSwStatus, 1, kDone | kError);
    Wr(kFaddr, 4, address);
    if (data) Wr(kFdata, 4, value);
    // The control bits sit above the status byte, hence the shift. The mask drops bits 0-10 and
    // bit 14, the fields set below, and carries the remaining bits over unchanged.
    std::uint32_t control = (Rd(kSwStatus, 4) >> 8) & ~0x47FFu;
    // 0x2 starts the cycle, 0x4 sends a prefix opcode first and 0x8 picks the second prefix.
    // `index` has to stay within 0-7 to fit bits 4-6.
    control |= 0x2u | (atomic ? 0x4u : 0u) | (second_prefix ? 0x8u : 0u) | index << 4;
    // The count field holds the length less one. A three-byte read of entry 5 without a prefix
    // gives 0x2 | 0x50 | 0x200 | 0x4000 = 0x4252. Without a data phase `bytes` is ignored.
    if (data) control |= (bytes - 1) << 8 | 0x4000u;
    // The shift leaves zero in the status byte, so this write starts the cycle without
    // acknowledging any status bit.
    Wr(kSwStatus, 4, control << 8);
    auto status = static_cast<std::uint8_t>(Rd(kSwStatus, 1));
    // Simulated time moves only when the test advances it, so each poll adds 1 us. The default
    // limit is 200 ms of simulated time.
    for (int i = 0; i < polls && (status & (kDone | kError)) == 0; ++i) {
      advance_ns(1'000);
      status = static_cast<std::uint8_t>(Rd(kSwStatus, 1));
    }
    // After a timeout neither done nor error is set, so callers have to test the bits rather than
    // assume the cycle ended.
    return status;
  }
  // Uses entry 2 (0x03) without a prefix and drops the cycle's status. The data register is read
  // four bytes wide, and the cast keeps the one byte that was fetched.
  std::uint8_t ReadByte(std::uint32_t at) {
    Cycle(2, at, 1, true, false);
    return static_cast<std::uint8_t>(Rd(kFdata, 4));
  }
  // The atomic flag makes the controller send prefix 0x06 right before the program opcode, so the
  // part is write-enabled for this one cycle.
  std::uint8_t Program(std::uint32_t at, std::uint8_t v) { return Cycle(1, at, 1, true, true, false, v); }
  // Entry 6 is 0x20. The address may be any byte of the sector, and the length argument has no
  // effect because there is no data phase.
  std::uint8_t Erase4k(std::uint32_t at) { return Cycle(6, at, 1, false, true); }
};

// Keys in `extra` replace the defaults or add to them. The merge is shallow: a nested object given
// in `extra` replaces the whole default value of that key.
nlohmann::json Part(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json p = {{"size", "0x20000"}, {"jedec", "0xEF4011"}, {"id_90", "0xEF10"}, {"id_ab", "0x1313"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = *it;
  return p;
}

Bench ChipsetBench(nlohmann::json chipset, std::uint16_t device = OMBEL_DEV_ID_WOBRA8_LM) {
  return Bench(nlohmann::json{{"device_id", device}, {"chipset_flash", std::move(chipset)}});
}

TEST(TolvaBenchChipset, IdCyclesAnswerWithWhatThePartSends) {
  struct Case {
    std::uint8_t opcode;
    // The first byte received is the lowest. Id 0xEF10 repeats as EF 10 EF and reads 0xEF10EF. For
    // 0x9F the three address bytes use up EF 40 11, and the data phase gets the same three again,
    // 0x1140EF.
    std::uint32_t data;  // bits 0-23 after a three-byte data phase
  };
  // 0x9F runs with an address phase (type 10b), so the part's answer repeats
  // into the data bytes; 0x15 is not answered: the line floats high.
  for (const Case c : {Case{0x90, 0xEF10EF}, Case{0xAB, 0x131313}, Case{0x9F, 0x1140EF}, Case{0x15, 0xFFFFFF}}) {
    Bench b = ChipsetBench({{"flash", Part()}});
    Sequencer s{*b.model, TolvaModel::kChipsetBar, 0};
    s.Setup(c.opcode);
    const std::uint8_t status = s.Cycle(5, 0, 3, true, false);
    EXPECT_EQ(status & (kDone | kError | kInProgress), kDone) << std::hex << int{c.opcode};
    EXPECT_EQ(s.Rd(kFdata, 4) & 0xFFFFFF, c.data) << std::hex << int{c.opcode};
    // The cycle ran without a prefix, so the id opcode itself is the last one logged.
    EXPECT_EQ(b.model->chipset_flash()->software_opcodes().back(), c.opcode);
  }
}

TEST(TolvaBenchChipset, ProgramAndFourKilobyteEraseGoToThePart) {
  // The image has the same 0x20000 bytes as the part, so an offset means the same place in both.
  auto image = NvmImage::Open("", 0x20000, 0xFF, nullptr);
  Bench b = ChipsetBench({{"flash", Part({{"sector_erase_ms", 30}})}});
  b.model->BindImage(image);
  Sequencer s{*b.model, TolvaModel::kChipsetBar, 0};
  s.Setup();
  // Programs take the write-enable prefix; bytes only lose bits.
  EXPECT_EQ(s.Program(0x5010, 0xA5) & (kDone | kError), kDone);
  // Programming without an erase can only clear bits: 0xA5 & 0x3C = 0x24, which the next reads
  // expect.
  EXPECT_EQ(s.Program(0x5010, 0x3C) & (kDone | kError), kDone);
  // A marker in the next 4 KB sector. It has to survive the small erase of 0x5000-0x5FFF and
  // disappear with the 64 KB one.
  EXPECT_EQ(s.Program(0x6000, 0x00) & (kDone | kError), kDone);
  EXPECT_EQ(s.ReadByte(0x5010), 0x24);
  EXPECT_EQ(image->Read8(0x5010), 0x24) << "the image follows the part";
  // Without the atomic prefix the part has no write enable and keeps the byte.
  EXPECT_EQ(s.Cycle(1, 0x5011, 1, true, false, false, 0x00) & (kDone | kError), kDone);
  // The cycle above ended with done and no error although the byte did not change, so the status
  // alone does not prove that a program took effect.
  EXPECT_EQ(s.ReadByte(0x5011), 0xFF);
  // A 4 KB erase stays in progress while the part erases, then erases only its sector.
  s.Wr(kSwStatus, 1, kDone | kError);
  // The registers are written by hand here because Cycle would poll to the end and hide the
  // in-progress state. The last byte of the sector serves as address to show that it need not be
  // aligned.
  s.Wr(kFaddr, 4, 0x5FFF);
  s.Wr(kSwStatus, 4, (0x2u | 0x4u | 6u << 4) << 8);
  // 1 ms is well inside the 30 ms erase time. The further 30 ms below bring the total to 31 ms,
  // just past it.
  advance_ns(1'000'000);
  EXPECT_EQ(s.Rd(kSwStatus, 1) & (kInProgress | kDone), kInProgress);
  advance_ns(30'000'000);
  EXPECT_EQ(s.Rd(kSwStatus, 1) & (kInProgress | kDone | kError), kDone);
  EXPECT_EQ(s.ReadByte(0x5010), 0xFF);
  EXPECT_EQ(s.ReadByte(0x6000), 0x00);
  EXPECT_EQ(image->Read8(0x5010), 0xFF);
  // The large erase (menu entry 7) takes its 64 KB unit.
  EXPECT_EQ(s.Cycle(7, 0x6000, 1, false, true) & (kDone | kError), kDone);
  // 0x6000 lies in the 64 KB unit that starts at 0, so the marker is gone now.
  EXPECT_EQ(s.ReadByte(0x6000), 0xFF);
  const std::vector<std::uint8_t> ops = b.model->chipset_flash()->software_opcodes();
  // The prefix is logged as an opcode of its own: 0x06 and 0xD8 come from the erase, 0x03 from the
  // read after it.
  EXPECT_EQ(std::vector<std::uint8_t>(ops.end() - 3, ops.end()), (std::vector<std::uint8_t>{0x06, 0xD8, 0x03}));
}

TEST(TolvaBenchChipset, LockedRangesAndKnobsEndCyclesWithTheErrorBit) {
  struct Case {
    const char* name;
    nlohmann::json chipset;
    std::uint32_t address;
    bool erase;              // else a program of 0x5A into erased flash
    std::uint8_t status;     // done/error/in progress after the cycle
    bool changed;
  };
  // Both ends of the locked range are included. The cases probe its last byte 0x4FFF, the first
  // byte after it, and erases of the sector inside and of the one below.
  const nlohmann::json locked = {{"flash", Part()}, {"locked", nlohmann::json::array({nlohmann::json::array({"0x4000", "0x4FFF"})})}};
  nlohmann::json error = {{"flash", Part()}, {"cycle_error", true}};
  // The part does its work here and only the completion is withheld, so the case expects a changed
  // byte together with in-progress.
  nlohmann::json never = {{"flash", Part()}, {"never_done", true}};
  const Case cases[] = {
      {"program inside", locked, 0x4FFF, false, kDone | kError, false},
      {"erase touching", locked, 0x4800, true, kDone | kError, false},
      {"program outside", locked, 0x5000, false, kDone, true},
      {"erase outside", locked, 0x3000, true, kDone, true},
      {"cycle error", error, 0x5000, false, kDone | kError, false},
      {"never done", never, 0x5000, false, kInProgress, true},
  };
  for (const Case& c : cases) {
    Bench b = ChipsetBench(c.chipset);
    Sequencer s{*b.model, TolvaModel::kChipsetBar, 0};
    s.Setup();
    // Something to erase.
    const std::uint8_t before = c.erase ? 0x00 : 0xFF;
    // The starting byte is loaded straight into the part. Preparing it with cycles would meet the
    // very locks and error knobs under test.
    std::vector<std::uint8_t> raw = b.model->chipset_flash()->Contents();
    raw[c.address] = before;
    b.model->chipset_flash()->Load(raw);
    // The limits are 40 ms for erases and 2 ms for programs. The never-done case uses up its whole
    // limit, so a short one keeps it cheap.
    const std::uint8_t status =
        c.erase ? s.Cycle(6, c.address, 1, false, true, false, 0, 40'000) : s.Cycle(1, c.address, 1, true, true, false, 0x5A, 2'000);
    EXPECT_EQ(status & (kDone | kError | kInProgress), c.status) << c.name;
    const std::uint8_t now = b.model->chipset_flash()->Contents()[c.address];
    // An erase starts from 0x00 and a program from 0xFF, so that either operation, if it happens,
    // must alter the byte.
    EXPECT_EQ(now != before, c.changed) << c.name;
  }
}

TEST(TolvaBenchChipset, StatusWriteWithTheSecondPrefixUnprotectsThePart) {
  Bench b = ChipsetBench({{"flash", Part({{"status", "0x1C"}})}});
  Sequencer s{*b.model, TolvaModel::kChipsetBar, 0};
  s.Setup();
  // The controller reports done although the part refuses the byte. Block protection shows up only
  // in the read that follows.
  EXPECT_EQ(s.Program(0x5000, 0x00) & (kDone | kError), kDone);
  EXPECT_EQ(s.ReadByte(0x5000), 0xFF) << "block protection keeps the byte";
  // Status-register write (entry 0, an address phase, one data byte) after prefix 0x50.
  EXPECT_EQ(s.Cycle(0, 0, 1, true, true, true, 0x00) & (kDone | kError), kDone);
  // The part started with 0x1C, bits 2-4, which lie inside the 0x3C mask. All of them have to be
  // gone before the second program can work.
  EXPECT_EQ(b.model->chipset_flash()->part().status() & 0x3C, 0);
  const std::vector<std::uint8_t> ops = b.model->chipset_flash()->software_opcodes();
  // 0x50 is the high byte of the prefix register, which proves that the second-prefix bit selected
  // it in place of 0x06.
  EXPECT_EQ(std::vector<std::uint8_t>(ops.end() - 2, ops.end()), (std::vector<std::uint8_t>{0x50, 0x01}));
  EXPECT_EQ(s.Program(0x5000, 0x00) & (kDone | kError), kDone);
  EXPECT_EQ(s.ReadByte(0x5000), 0x00);
}

TEST(TolvaBenchChipset, DescriptorAndTheLaterTypesByteLanes) {
  Bench b = ChipsetBench({{"flash", Part()}, {"descriptor_density", 3}});
  Sequencer s{*b.model, TolvaModel::kChipsetBar, 0};
  s.Setup();
  // Each ReadByte is a complete cycle with its own address, so the order in which the compiler
  // evaluates the four operands does not matter.
  const std::uint32_t signature =
      s.ReadByte(0) | s.ReadByte(1) << 8 | s.ReadByte(2) << 16 | static_cast<std::uint32_t>(s.ReadByte(3)) << 24;
  EXPECT_EQ(signature, 0x0FF0A55Au);
  // Byte 4 holds a section's address in units of 16 bytes; a value of 4, for example, would mean
  // 0x40. The low three bits there carry the configured density.
  EXPECT_EQ(s.ReadByte(s.ReadByte(4) * 16u) & 7, 3);
  // Types 25-27: the window inside BAR0 at 0xE000; a status byte write
  // clears done and leaves the control bytes alone.
  Bench late(nlohmann::json{{"device_id", OMBEL_DEV_ID_HINDRAK_LM}, {"chipset_flash", {{"flash", Part()}}}});
  // The same driver works on this device because just the BAR and the base differ.
  Sequencer l{*late.model, 0, 0xE000};
  l.Setup(0x90);
  EXPECT_EQ(l.Cycle(5, 0, 3, true, false) & (kDone | kError), kDone);
  EXPECT_EQ(l.Rd(kFdata, 4) & 0xFFFF, 0x10EFu);
  const std::uint32_t control = l.Rd(kSwStatus + 1, 2);
  // 0x4250 is the data phase (0x4000), three bytes (0x200) and menu entry 5 (0x50). The start bit
  // 0x2 is outside the mask.
  EXPECT_EQ(control & 0x4270, 0x4250u);
  // One byte wide on purpose: a wider write would reach the control bytes that the check below
  // expects unchanged.
  l.Wr(kSwStatus, 1, kDone);
  EXPECT_EQ(l.Rd(kSwStatus, 1) & kDone, 0);
  EXPECT_EQ(l.Rd(kSwStatus + 1, 2), control);
  EXPECT_EQ(l.Rd(kMenu4, 4), 0xD8209005u);
}

// ---- Mirabo flash-emulated NVM ----

constexpr std::uint32_t kEecdCommit = 0x80000;
constexpr std::uint32_t kFla = 0x1C;
constexpr std::uint32_t kFlop = 0x103C;
constexpr int kWindow = TolvaModel::kFlashWindowBar;

// Reads the flash behind the window, not the Shadow RAM, so a word sent to WriteShadow appears
// here only after a commit.
std::uint8_t Window(Bench& b, std::uint32_t at) { return static_cast<std::uint8_t>(b.model->Read(kWindow, at, 1)); }

void WriteShadow(Bench& b, std::uint32_t word, std::uint16_t value) {
  // Waits for the done bit of the previous write, up to 100 steps of 10 us. The outcome is not
  // checked, and the function does not wait for its own write either.
  b.PollFor(kEewr, 0x2, 0x2, 10'000, 100);
  // Data goes in the high half, the word address starts at bit 2 and bit 0 starts the write. Word
  // 0x20 with 0x1234 becomes 0x12340081.
  b.W(kEewr, static_cast<std::uint32_t>(value) << 16 | word << 2 | 1);
}

// Window writes with the flash write enable (EECD bits 5:4 = 10).
void WindowProgram(Bench& b, std::uint32_t at, std::uint8_t value) {
  // Changes just the two enable bits and keeps the rest of EECD. After the write they go back to
  // 01, the setting in which window writes are dropped.
  b.W(kEecd, (b.R(kEecd) & ~0x30u) | 0x20u);
  b.model->Write(kWindow, at, 1, value);
  b.W(kEecd, (b.R(kEecd) & ~0x30u) | 0x10u);
}

// One try of the trial-and-error search: FLOP and the opcode words, commit,
// then the probe bytes.
bool CommitWith(Bench& b, std::uint8_t chip, std::uint8_t sector, bool four_k, bool not_sst) {
  // Chip erase opcode in the low byte, sector erase opcode above it, then the 4 KB flag (bit 16)
  // and bit 18. The first try of the search gives 0x12060.
  b.W(kFlop, (not_sst ? 0x40000u : 0u) | (four_k ? 0x10000u : 0u) | static_cast<std::uint32_t>(sector) << 8 | chip);
  // Words 0x11, 0x12 and 0x4A repeat the FLOP settings, so the committed image carries them too.
  // Word 0x12 must also keep the signature bits, which is why its base value is 0x7E10.
  WriteShadow(b, 0x11, static_cast<std::uint16_t>(sector << 8));
  WriteShadow(b, 0x12, static_cast<std::uint16_t>(0x7E10 | (four_k ? 4 : 0)));
  WriteShadow(b, 0x4A, static_cast<std::uint16_t>(chip << 8 | (not_sst ? 0x20 : 0)));
  b.W(kEecd, b.R(kEecd) | kEecdCommit);
  // A fixed wait of 200 ms rather than a poll, because a try with the wrong opcodes should be
  // judged by the probe bytes and not by how the commit bit behaves.
  b.Wait(200'000'000);
  // Both probes are the low byte of word 0x23, in bank 0 and in bank 1 (0x1000 higher). They were
  // programmed to 0x00, and only an erase can bring 0xFF back.
  return Window(b, 0x46) == 0xFF || Window(b, 0x1046) == 0xFF;
}

// The part knows a single sector erase opcode with its unit size, plus 0xC7 for the whole chip,
// and gives no JEDEC id. Software can find the opcode only by trying.
nlohmann::json MiraboPart(const char* opcode, unsigned unit) {
  return {{"size", "0x80000"}, {"answers_jedec", false}, {"sector_erase_ms", 5},
          {"erase_units", {{opcode, unit}}}, {"chip_erase", {"0xC7"}}};
}

TEST(TolvaBenchMirabo, WrongOpcodesLeaveTheProbeBytes) {
  struct Case {
    const char* opcode;
    unsigned unit;
    int found_on;  // 1-based try that erases the bank
  };
  struct Try {
    std::uint8_t chip, sector;
    bool four_k, not_sst;
  };
  // The order fixes `found_on`: 0x20 is tried first, 0xD7 second and 0xDB, with the 4 KB flag off,
  // third.
  const Try tries[] = {{0x60, 0x20, true, false}, {0xC7, 0xD7, true, true}, {0x00, 0xDB, false, true}};
  for (const Case c : {Case{"0x20", 4096, 1}, Case{"0xD7", 4096, 2}, Case{"0xDB", 256, 3}}) {
    Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", {{"flash", MiraboPart(c.opcode, c.unit)}, {"blank", true}}}});
    EXPECT_EQ(b.R(kEecd) & 0x100, 0u) << "no valid bank on a blank flash";
    WindowProgram(b, 0x46, 0x00);
    WindowProgram(b, 0x1046, 0x00);
    // With 256-byte units a 4 KB bank takes 16 erases. The probe at 0x46 is in the first unit and
    // this byte in the last, so stopping early would leave 0x00 here.
    WindowProgram(b, 0x0FFE, 0x00);  // old contents at the bank's end: a partial erase shows
    // The test image: a valid signature in word 0x12, word 0x23 erased.
    for (std::uint32_t w = 0; w < 2048; ++w) WriteShadow(b, w, w == 0x12 ? 0x7E14 : 0xFFFF);
    int found = 0;
    for (int t = 0; t < 3 && found == 0; ++t) {
      // Checked before each try: both probes still at zero mean that the wrong opcodes so far
      // erased neither place.
      EXPECT_EQ(Window(b, 0x46) | Window(b, 0x1046), 0x00) << c.opcode << " try " << t + 1;
      if (CommitWith(b, tries[t].chip, tries[t].sector, tries[t].four_k, tries[t].not_sst)) found = t + 1;
    }
    EXPECT_EQ(found, c.found_on) << c.opcode;
    // Exactly one good commit means that the failed tries were not counted as successes.
    EXPECT_EQ(b.model->mirabo().good_commits, 1u) << c.opcode;
    EXPECT_NE(b.R(kEecd) & 0x100, 0u) << c.opcode << ": the committed bank is valid";
  }
}

TEST(TolvaBenchMirabo, CommitsAlternateBanksAndPowerUpReadsTheValidOne) {
  const std::string dir = MakeTempDirectory("tolva-mirabo").string();
  // A destructor, so the directory also goes away when an ASSERT returns early. It is declared
  // before the image and therefore runs after the image handle is released. The error_code
  // overload reports a failed removal without throwing.
  struct RemoveDirectory {
    std::string path;
    ~RemoveDirectory() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_directory{dir};
  auto image = NvmImage::Open(dir + "/flash.bin", 0x80000, 0xFF, nullptr);
  ASSERT_TRUE(image);
  {
    // The block ends this model before the next one is built on the same image, as a power cycle
    // would.
    Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER},
             {"nvm", {{"contents", {{"0x11", "0x2000"}, {"0x12", "0x7E14"}, {"0x4A", "0x6000"}}}}},
             {"mirabo", nlohmann::json::object()}});
    b.model->BindImage(image);
    const std::uint32_t eecd = b.R(kEecd);
    EXPECT_EQ(eecd & 0x18000, 0x18000u);   // flash-emulated
    EXPECT_NE(eecd & 0x100, 0u);           // bank 0 valid
    EXPECT_EQ((eecd >> 11) & 0xF, 12u);    // 128 << 12 = 512 KB
    EXPECT_NE(eecd & 0x2000000, 0u);       // the MAC's own flash
    EXPECT_EQ(b.R(kFlop), 0x10000u | 0x2000u | 0x60u) << "FLOP from words 0x11, 0x12, 0x4A";
    // Byte 0x25 is the high half of word 0x12 (2 * 0x12 + 1). Its value 0x7E has 01 in the top two
    // bits, the mark of a valid bank.
    EXPECT_EQ(image->Read8(0x25) & 0xC0, 0x40);
    // A commit lands in bank 1 and clears bank 0's signature; the next in bank 0.
    WriteShadow(b, 0x20, 0x1234);
    b.W(kEecd, b.R(kEecd) | kEecdCommit);
    EXPECT_NE(b.R(kEecd) & kEecdCommit, 0u) << "a commit takes time";
    EXPECT_EQ(b.PollFor(kEecd, kEecdCommit, 0, 1'000'000, 200) & kEecdCommit, 0u);
    // Word 0x20 is byte 0x40 of a bank, low byte first, so in bank 1 it appears as 0x34 at 0x1040
    // and 0x12 at 0x1041.
    EXPECT_EQ(Window(b, 0x1040), 0x34);
    // Going from 01 to 00 only clears a bit, so the old bank can be invalidated without an erase.
    EXPECT_EQ(Window(b, 0x25) & 0xC0, 0x00);
    EXPECT_EQ(image->Read8(0x1041), 0x12);
    WriteShadow(b, 0x20, 0x5678);
    b.W(kEecd, b.R(kEecd) | kEecdCommit);
    b.PollFor(kEecd, kEecdCommit, 0, 1'000'000, 200);
    EXPECT_EQ(Window(b, 0x40), 0x78);
    EXPECT_EQ(Window(b, 0x1025) & 0xC0, 0x00);
    EXPECT_EQ(b.model->mirabo().active_bank, 0);
  }
  // Power-up from the file: the Shadow RAM is the valid bank's.
  Bench again({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", {{"shared", true}}}});
  // This description gives no words of its own, so the 0x5678 read below has to come from the bank
  // found in the image.
  again.model->BindImage(image);
  EXPECT_EQ(again.model->eeprom()->Read(0x20), 0x5678);
  EXPECT_EQ(again.R(kEecd) & 0x2000000, 0u) << "shared and protected";
}

// The NVM step faults on a commit: each of the 2048 words it programs is a
// step, the signature word last. A failing word or a power cut anywhere
// leaves the old bank the one the MAC loads; a cut commit never ends.
TEST(TolvaBenchMirabo, StepFaultsNeverLeaveACutBankValid) {
  struct Case {
    const char* knob;
    // Counts from 1, so 2048 is the last word programmed, the signature.
    std::uint32_t step;
  };
  // The cases cover a word in the middle, the very first step, the last step before the signature
  // and the signature itself.
  const Case cases[] = {{"fail_word", 0x20}, {"fail_word", 2048}, {"power_loss_word", 1},
                        {"power_loss_word", 2047}, {"power_loss_word", 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.knob) + " " + std::to_string(c.step));
    const std::string dir = MakeTempDirectory("tolva-mirabo-steps").string();
    auto image = NvmImage::Open(dir + "/flash.bin", 0x80000, 0xFF, nullptr);
    ASSERT_TRUE(image);
    const bool cut = std::string(c.knob) == "power_loss_word";
    {
      Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER},
               {"nvm", {{"contents", {{"0x11", "0x2000"}, {"0x12", "0x7E14"}, {"0x4A", "0x6000"}}}, {c.knob, c.step}}},
               {"mirabo", nlohmann::json::object()}});
      b.model->BindImage(image);
      WriteShadow(b, 0x20, 0x1234);
      b.W(kEecd, b.R(kEecd) | kEecdCommit);
      b.Wait(1'000'000'000);
      EXPECT_EQ((b.R(kEecd) & kEecdCommit) != 0, cut) << "a cut commit never ends";
      EXPECT_EQ(b.model->mirabo().good_commits, 0u);
      EXPECT_EQ(b.model->mirabo().active_bank, 0);
      // A failing word does not stop the commit, which still runs through all 2048 steps. A power
      // cut stops the count at its own step.
      EXPECT_EQ(b.model->nvm_steps().count(), cut ? c.step : 2048u);
      // 0xC0 means the signature byte is still erased. With `fail_word` 0x20 the signature does
      // get programmed (0x40), yet the checks above expect bank 0 to stay active and no good
      // commit.
      EXPECT_EQ(Window(b, 0x1025) & 0xC0, c.step == 2048 || cut ? 0xC0 : 0x40)
          << "the signature is programmed last";
    }
    // A new model without the fault knob, bound to the same image, stands for the next power-up.
    Bench again({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", nlohmann::json::object()}});
    again.model->BindImage(image);
    EXPECT_EQ(again.model->eeprom()->Read(0x20), 0xFFFF) << "the old bank is loaded";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// Brenlo and both Cuvat types keep a flash-emulated NVM (EECD bits 15-16,
// EEWR into the shadow); the Faddo types beside them an SPI part.
TEST(TolvaLegacyFlash, FlashEmulatedOnBrenloAndTheCuvatTypes) {
  struct Case {
    std::uint16_t device_id;
    bool emulated;
  };
  for (const Case c : {Case{OMBEL_DEV_ID_BRENLO_COPPER, true}, Case{OMBEL_DEV_ID_CUVAT_COPPER, true},
                       Case{OMBEL_DEV_ID_PEXER_COPPER, true}, Case{OMBEL_DEV_ID_FADDO_COPPER, false}}) {
    Bench b({{"device_id", c.device_id}});
    // Both bits have to be set, hence the comparison with the whole mask instead of a test for
    // nonzero.
    EXPECT_EQ((b.R(kEecd) & 0x18000) == 0x18000, c.emulated) << std::hex << c.device_id;
    // The SPI type stops here, because the write that follows checks that EEWR lands in the Shadow
    // RAM.
    if (!c.emulated) continue;
    WriteShadow(b, 0x30, 0x4321);
    EXPECT_EQ(b.model->eeprom()->Read(0x30), 0x4321) << std::hex << c.device_id;
  }
}

// The flash-emulated NVM without a part copies its words in one step per
// word; a power cut stops the copy there and the update never ends.
TEST(TolvaLegacyFlash, PowerLossCutsTheCopy) {
  // Steps count from 1, so step 0x22 is word 0x21: word 0x20 is the last one copied, and 0x21 and
  // those after it stay erased.
  Bench b({{"device_id", OMBEL_DEV_ID_CUVAT_COPPER}, {"nvm", {{"power_loss_word", 0x22}}}});
  for (std::uint32_t w = 0x20; w < 0x24; ++w) WriteShadow(b, w, static_cast<std::uint16_t>(0x1000 + w));
  b.W(kEecd, b.R(kEecd) | kEecdCommit);
  b.Wait(1'000'000'000);
  EXPECT_NE(b.R(kEecd) & kEecdCommit, 0u);
  EXPECT_EQ(b.model->flash_updates(), 0u);
  const std::vector<std::uint16_t> flash = b.model->flash_words();
  EXPECT_EQ(flash[0x20], 0x1020);
  EXPECT_EQ(flash[0x21], 0xFFFF) << "the word the power went at";
  EXPECT_EQ(flash[0x23], 0xFFFF);
  EXPECT_TRUE(b.model->nvm_steps().power_lost());
}

TEST(TolvaBenchMirabo, WholePartEraseUsesTheFlopChipEraseOpcode) {
  struct Case {
    // Both values carry sector opcode 0x20 and differ in the low byte. The part accepts 0xC7 for a
    // whole-chip erase but not 0x60.
    std::uint32_t flop;
    bool erased;
  };
  for (const Case c : {Case{0x000020C7, true}, Case{0x00002060, false}}) {
    Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", {{"flash", MiraboPart("0x20", 4096)}}}});
    // The erase is recognised by this byte turning to 0xFF, so it must hold something else
    // beforehand.
    ASSERT_EQ(Window(b, 0x00), 0x00) << "bank 0 holds the factory address";
    b.W(kFlop, c.flop);
    // Bit 31 starts the erase and bit 30 reports busy. With an opcode the part does not know, busy
    // is not set at all.
    b.W(kFla, b.R(kFla) | 0x80000000u);
    EXPECT_EQ((b.R(kFla) & 0x40000000u) != 0, c.erased) << "busy while erasing";
    b.Wait(3'000'000'000);
    EXPECT_EQ(b.R(kFla) & 0x40000000u, 0u);
    EXPECT_EQ(Window(b, 0x00) == 0xFF, c.erased) << std::hex << c.flop;
    EXPECT_EQ(b.model->serial_flash()->fla_erases(), c.erased ? 1u : 0u);
  }
}

TEST(TolvaBenchMirabo, WindowWritesNeedTheFlashWriteEnable) {
  Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", {{"blank", true}}}});
  EXPECT_EQ(b.function.bars[kWindow].size, 0x80000u);
  EXPECT_EQ(b.function.bars[TolvaModel::kMsixBar].size, TolvaModel::kMsixBarSize);
  b.W(kEecd, (b.R(kEecd) & ~0x30u) | 0x10u);
  b.model->Write(kWindow, 0x300, 1, 0x00);
  EXPECT_EQ(Window(b, 0x300), 0xFF);
  EXPECT_EQ(b.R(kEecd) & 0x30, 0x10u) << "the enable bits read back";
  WindowProgram(b, 0x300, 0x00);
  EXPECT_EQ(Window(b, 0x300), 0x00);
  // The count covers the first write alone. The one made through WindowProgram went through and
  // must not be counted.
  EXPECT_EQ(b.model->serial_flash()->dropped_window_writes(), 1u);
}

// ---- Hosmi: a serial flash bit-banged through FLA ----

// Drives FLA as the module's bit-banged accessors do (read-modify-write).
struct FlaMaster {
  // FLA lines as used here: bit 0 clock, bit 1 select (active low), bit 2 data to the part, bit 3
  // data from it, bit 4 request, bit 5 grant.
  Bench& b;
  // Moves one line per register write, so the part sees data settle before the clock edge, and
  // leaves the request bit standing.
  void Set(std::uint32_t mask, bool on) { b.W(kFla, on ? (b.R(kFla) | mask) : (b.R(kFla) & ~mask)); }
  bool Request() {
    Set(0x10, true);
    // Waits up to 100 steps of 100 us, 10 ms in all, and returns false if no grant came. The
    // request bit stays set in that case.
    return (b.PollFor(kFla, 0x20, 0x20, 100'000, 100) & 0x20) != 0;
  }
  void Release() {
    // Select goes high while the grant still holds. Once the request is dropped the lines no
    // longer reach the part, and it could not see the command end.
    Set(0x2, true);
    Set(0x10, false);
  }
  void Clock() {
    Set(0x1, true);
    Set(0x1, false);
  }
  // Highest bit first, as SPI flash expects, with the data line set before the clock rises.
  void Send(std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      Set(0x4, ((byte >> bit) & 1) != 0);
      Clock();
    }
  }
  std::vector<std::uint8_t> Command(const std::vector<std::uint8_t>& out, int in = 0) {
    Set(0x2, false);
    for (std::uint8_t v : out) Send(v);
    std::vector<std::uint8_t> answer;
    // The falling edge after the last sent bit already puts the first answer bit on the line, so
    // that bit is read without a clock. Clocking first would shift the whole answer by one bit.
    // Three bytes thus take 23 clocks.
    bool first = true;
    for (int i = 0; i < in; ++i) {
      std::uint8_t value = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (!first) Clock();
        first = false;
        value = static_cast<std::uint8_t>(value << 1 | ((b.R(kFla) & 0x8) != 0 ? 1 : 0));
      }
      answer.push_back(value);
    }
    // Raising select ends the command, and it is at this edge that a serial flash starts a program
    // or an erase.
    Set(0x2, true);
    return answer;
  }
  std::uint8_t Status() { return Command({0x05}, 1)[0]; }
  // Polls the busy bit up to 1000 times, 1 ms apart, and returns quietly even if the part is still
  // busy.
  void WaitIdle() {
    for (int i = 0; i < 1000 && (Status() & 1) != 0; ++i) b.Wait(1'000'000);
  }
};

nlohmann::json HosmiBench(nlohmann::json serial) {
  return {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"serial_flash", std::move(serial)}};
}

TEST(TolvaBenchSerialFlash, ReadProgramAndEraseThroughFla) {
  Bench b(HosmiBench({{"flash", {{"size", "0x10000"}, {"jedec", "0x1F4501"}}}}));
  FlaMaster f{b};
  ASSERT_TRUE(f.Request());
  EXPECT_EQ(f.Command({0x9F}, 3), (std::vector<std::uint8_t>{0x1F, 0x45, 0x01}));
  // Program two bytes, read them back; then erase their sector.
  f.Command({0x06});
  // Opcode, three address bytes with the highest first (0x002110), then the data for 0x2110 and
  // 0x2111.
  f.Command({0x02, 0x00, 0x21, 0x10, 0x12, 0x34});
  f.WaitIdle();
  // The third byte was not programmed, and its 0xFF shows that the program stopped after two.
  EXPECT_EQ(f.Command({0x03, 0x00, 0x21, 0x10}, 3), (std::vector<std::uint8_t>{0x12, 0x34, 0xFF}));
  EXPECT_EQ(b.model->Read(kWindow, 0x2110, 2), 0x3412u) << "the window shows the same bytes";
  // The write enable lasts for one program or erase, so it is sent again before the next.
  f.Command({0x06});
  f.Command({0x20, 0x00, 0x20, 0x00});
  EXPECT_NE(f.Status() & 1, 0) << "the part erases for a while";
  f.WaitIdle();
  EXPECT_EQ(f.Command({0x03, 0x00, 0x21, 0x10}, 1)[0], 0xFF);
  f.Release();
  EXPECT_EQ(b.R(kFla) & 0x20, 0u) << "no request, no grant";
  // The EEPROM behind EECD stays where it was.
  EXPECT_EQ(b.R(0x5400), 0x10C9A000u);
}

TEST(TolvaBenchSerialFlash, WithoutTheGrantTheLinesDoNotReachThePart) {
  Bench b(HosmiBench({{"flash", {{"size", "0x10000"}}}, {"grant", "never"}}));
  FlaMaster f{b};
  EXPECT_FALSE(f.Request());
  f.Command({0x06});
  f.Command({0x02, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(b.model->Read(kWindow, 0, 1), 0xFFu);
  // The lines were toggled without a grant, so not even the opcodes may show up in the part's log.
  EXPECT_TRUE(b.model->serial_flash()->part().command_log().empty());
}

TEST(TolvaBenchSerialFlash, EraseBitWithBusyOnTheHosmi) {
  Bench b(HosmiBench({{"flash", {{"size", "0x10000"}, {"chip_erase_ms", 50}}}}));
  EXPECT_EQ(b.function.bars[kWindow].size, 0x10000u);
  b.W(kEecd, (b.R(kEecd) & ~0x30u) | 0x20u);
  b.model->Write(kWindow, 0x8000, 4, 0x00000000);
  ASSERT_EQ(b.model->Read(kWindow, 0x8000, 4), 0u);
  // The low byte, 0xC7, is the opcode that the erase bit sends.
  b.W(kFlop, 0x20C7);
  b.W(kFla, 0x80000000u);
  EXPECT_NE(b.R(kFla) & 0x40000000u, 0u);
  EXPECT_EQ(b.R(kFla) & 0x80000000u, 0u) << "the erase bit does not read back";
  // Up to 100 ms of polling, twice the 50 ms that the description sets for the erase.
  EXPECT_EQ(b.PollFor(kFla, 0x40000000u, 0, 1'000'000, 100) & 0x40000000u, 0u);
  EXPECT_EQ(b.model->Read(kWindow, 0x8000, 4), 0xFFFFFFFFu);
}

TEST(TolvaBenchMirabo, LineProgramsAndErasesReachTheImageFile) {
  auto image = NvmImage::Open("", 0x80000, 0xFF, nullptr);
  Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", nlohmann::json::object()}});
  b.model->BindImage(image);
  FlaMaster f{b};
  ASSERT_TRUE(f.Request());
  f.Command({0x06});
  // 0x3007 lies above both banks, which end at 0x1FFF, so it survives the erase of bank 0 and
  // leaves the signatures alone.
  f.Command({0x02, 0x00, 0x30, 0x07, 0x5A});
  f.WaitIdle();
  EXPECT_EQ(image->Read8(0x3007), 0x5A);
  f.Command({0x06});
  f.Command({0x20, 0x00, 0x00, 0x10});  // the sector holding bank 0
  f.WaitIdle();
  f.Release();
  // The line erase has to reach the image as well as the part, or the next power-up would still
  // find bank 0.
  EXPECT_EQ(image->Read8(0x0000), 0xFF);
  EXPECT_EQ(image->Read8(0x3007), 0x5A);
  EXPECT_EQ(b.R(kEecd) & 0x100, 0u) << "no valid bank left";
}

TEST(TolvaBenchMirabo, AFlashObjectChangesOnlyTheKeysItGives) {
  Bench b({{"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", {{"flash", {{"size", "0x10000"}}}}}});
  EXPECT_EQ((b.R(kEecd) >> 11) & 0xF, 9u) << "128 << 9 = 64 KB";
  FlaMaster f{b};
  ASSERT_TRUE(f.Request());
  EXPECT_EQ(f.Command({0x9F}, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF})) << "no id answers";
  // Still the Mirabo erases: 0x20 erases a 4 KB sector, 0xD7 nothing.
  for (const std::uint8_t opcode : {0xD7, 0x20}) {
    // 0xD7 has to come first, while byte 0 still holds data. After the 0x20 erase it would read
    // 0xFF and hide that 0xD7 did nothing.
    f.Command({0x06});
    f.Command({opcode, 0x00, 0x00, 0x00});
    f.WaitIdle();
    EXPECT_EQ(f.Command({0x03, 0x00, 0x00, 0x00}, 1)[0] == 0xFF, opcode == 0x20) << std::hex << int{opcode};
  }
}

TEST(TolvaBenchDescription, BenchKeysLoadInAMachineAndRefuseOtherRows) {
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"].push_back(
      {{"name", "mirabo0"}, {"bus", 0xE0}, {"device", 0}, {"function", 0},
       {"vendor_id", OXA_MAKER_VENDOR_ID}, {"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"class_code", "0x020000"},
       {"nvm", {{"file", "mirabo0.nvm"}, {"size", "0x80000"}}},
       {"model", {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_BRENLO_COPPER}, {"mirabo", nlohmann::json::object()}}}});
  d["pci"]["functions"].push_back(
      {{"name", "hosmi0"}, {"bus", 0xE1}, {"device", 0}, {"function", 0},
       {"vendor_id", OXA_MAKER_VENDOR_ID}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"class_code", "0x020000"},
       {"model", {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER},
                  {"serial_flash", {{"flash", {{"size", "0x20000"}}}}}}}});
  TempMachine temp(d);
  PciFunction* mirabo = temp.machine().FindFunction(0, 0xE0, 0, 0);
  ASSERT_NE(mirabo, nullptr);
  ASSERT_TRUE(mirabo->nvm);
  // The check goes through the machine's own image, which shows that loading the machine wrote the
  // factory bank into it.
  EXPECT_EQ(mirabo->nvm->Read8(0x25) & 0xC0, 0x40) << "the image file holds bank 0";
  EXPECT_EQ(mirabo->Windows()[kWindow].kind, BarDescription::Kind::kMemory32);
  PciFunction* hosmi = temp.machine().FindFunction(0, 0xE1, 0, 0);
  ASSERT_NE(hosmi, nullptr);
  // The window's size follows the flash given in the description, 128 KB here.
  EXPECT_EQ(hosmi->Windows()[kWindow].size, 0x20000u);
  EXPECT_EQ(hosmi->Windows()[TolvaModel::kMsixBar].size, TolvaModel::kMsixBarSize);

  struct Bad {
    std::uint16_t device;
    const char* key;
  };
  for (const Bad bad : {Bad{OMBEL_DEV_ID_HOSMI_COPPER, "mirabo"}, Bad{OMBEL_DEV_ID_BRENLO_COPPER, "serial_flash"},
                        Bad{OMBEL_DEV_ID_HOSMI_COPPER, "chipset_flash"}}) {
    // An empty object suffices: `mirabo` with one is accepted on the Brenlo above, so its refusal
    // here comes from the device id.
    nlohmann::json model = {{"kind", "tolva"}, {"device_id", bad.device}, {bad.key, nlohmann::json::object()}};
    PciFunction function;
    EXPECT_THROW(MakeTolvaModel(Fields(model, "model"), function), DescriptionError) << bad.key;
  }
}

}  // namespace
}  // namespace sim::tolvatest
