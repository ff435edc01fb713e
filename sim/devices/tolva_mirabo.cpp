/*
 * Simulates an NVM kept in two 4 KB flash banks behind a shadow copy of 2048 words, which lives in
 * the memory of spi_. MiraboFactory switches this on and loads the shadow from a valid bank.
 * Setting the commit bit in EECD writes the shadow to the other bank, and the old bank is retired
 * once the new one reads back right. The flash contents change at once, while the time this takes
 * shows as a committing flag that SettleMirabo clears when the clock has passed the end.
 */
#include "sim/devices/tolva_mirabo.h"

#include <stdexcept>
#include <vector>

#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

constexpr std::uint32_t kMiraboBankBytes = 4096;
constexpr std::uint32_t kShadowWords = 2048;
constexpr std::uint32_t kSignatureByte = 0x25;  // high byte of word 0x12
constexpr std::uint32_t kMiraboSignatureWord = 0x12;
// EECD.
constexpr std::uint32_t kEecdValid = 0x100;
constexpr std::uint32_t kEecdSizeMask = 0x7800;
constexpr std::uint32_t kEecdCommit = 0x80000;
constexpr std::uint32_t kEecdOwnFlash = 0x2000000;
// FLOP.
constexpr std::uint32_t kFlopSector4k = 0x10000;
constexpr std::uint32_t kFlopNotSst = 0x40000;
constexpr std::uint64_t kCommitOverheadNs = 1'000'000;

SpiFlashConfig DefaultMiraboPart() {
  SpiFlashConfig c;
  c.size = 0x80000;
  c.answers_jedec = false;
  c.erase_units = {{0x20, 4096}, {0xD8, 65536}};
  c.chip_erase_opcodes = {0x60, 0xC7};
  return c;
}

// Bits 7:6 of the signature byte must be 01. An erased byte, 0xFF, gives 11 and a retired one,
// 0x3F at most, gives 00, so both read as invalid.
bool BankValid(const SpiFlash& part, int bank) {
  return (part.ReadByte(static_cast<std::uint32_t>(bank) * kMiraboBankBytes + kSignatureByte) & 0xC0) == 0x40;
}

}  // namespace

void ParseTolvaMirabo(const Fields& f, TolvaMiraboConfig& c) {
  f.Allow({"flash", "grant", "grant_ns", "shared", "blank"});
  c.present = true;
  ParseTolvaSerialFlash(f, c.flash);
  // What the "flash" object leaves out is the Mirabo part's.
  const SpiFlashConfig mirabo = DefaultMiraboPart();
  if (!f.Has("flash")) {
    c.flash.part = mirabo;
  } else {
    // Looks at the raw object again to tell a key that was left out from one that was given, since
    // the parsed part no longer shows the difference.
    const Fields part(f.Raw("flash"), f.PathOf("flash"));
    if (!part.Has("size")) c.flash.part.size = mirabo.size;
    if (!part.Has("answers_jedec")) c.flash.part.answers_jedec = false;
    if (!part.Has("erase_units")) c.flash.part.erase_units = mirabo.erase_units;
    if (!part.Has("chip_erase")) c.flash.part.chip_erase_opcodes = mirabo.chip_erase_opcodes;
  }
  c.shared = f.Boolean("shared", false);
  c.blank = f.Boolean("blank", false);
}

const TolvaMiraboState& TolvaModel::mirabo() const { return mirabo_; }

void TolvaModel::MiraboFactory() {
  mirabo_.on = true;
  SpiFlash& part = serial_flash_->part();
  // Loading and committing use fixed offsets up to byte 8191, so a smaller part is refused here.
  if (part.contents().size() < 2 * kMiraboBankBytes) throw std::invalid_argument("a Mirabo flash holds two 4 KB banks");
  if (!config_.mirabo.blank) {
    // Bank 0 holds the factory words.
    const std::vector<std::uint16_t> words = spi_->memory().Contents();
    // Starts from a copy of the whole flash, so that Load keeps what lies beyond the factory
    // words.
    std::vector<std::uint8_t> raw(part.contents().begin(), part.contents().end());
    for (std::size_t i = 0; i < kShadowWords && i < words.size(); ++i) {
      raw[2 * i] = static_cast<std::uint8_t>(words[i]);
      raw[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    part.Load(raw);
  }
  MiraboLoadShadow();
}

void TolvaModel::MiraboLoadShadow() {
  const SpiFlash& part = serial_flash_->part();
  // Bank 0 wins when both are valid. With neither, the shadow becomes all 0xFFFF and FLOP keeps
  // its value.
  mirabo_.active_bank = BankValid(part, 0) ? 0 : (BankValid(part, 1) ? 1 : -1);
  std::vector<std::uint16_t> words(kShadowWords, 0xFFFF);
  if (mirabo_.active_bank >= 0) {
    const auto base = static_cast<std::uint32_t>(mirabo_.active_bank) * kMiraboBankBytes;
    for (std::uint32_t i = 0; i < kShadowWords; ++i)
      words[i] = static_cast<std::uint16_t>(part.ReadByte(base + 2 * i) | part.ReadByte(base + 2 * i + 1) << 8);
    // FLOP from the opcode words.
    const std::uint32_t not_sst = (words[0x4A] & 0x20) != 0 ? kFlopNotSst : 0;
    const std::uint32_t sector4k = (words[0x12] & 0x4) != 0 ? kFlopSector4k : 0;
    // Words 0x11 = 0x2000, 0x12 = 0x4004 and 0x4A = 0x2020 give 0x52020. The high byte of word
    // 0x11 lands in bits 15:8, which MiraboCommit takes as its erase opcode.
    mirabo_.flop = not_sst | sector4k | (words[0x11] & 0xFF00u) | static_cast<std::uint32_t>(words[0x4A] >> 8);
  }
  spi_->memory().Load(words);
}

void TolvaModel::SettleMirabo() {
  if (mirabo_.on && mirabo_.committing && now_ns() >= mirabo_.commit_done_ns) mirabo_.committing = false;
}

std::uint32_t TolvaModel::MiraboEecd(std::uint32_t v) {
  const SpiFlash& part = serial_flash_->part();
  v &= ~(kEecdValid | kEecdSizeMask | kEecdCommit | kEecdOwnFlash);
  if (BankValid(part, 0) || BankValid(part, 1)) v |= kEecdValid;
  // Finds the smallest n for which 128 << n reaches the flash size: 0x80000 bytes give n = 12, so
  // the field reads 0x6000. The cap of 15 keeps n within its four bits.
  std::uint32_t n = 0;
  while (n < 15 && (128u << n) < part.contents().size()) ++n;
  v |= n << 11;
  if (mirabo_.committing) v |= kEecdCommit;
  if (!config_.mirabo.shared) v |= kEecdOwnFlash;
  return v;
}

std::uint32_t TolvaModel::MiraboEecdWrite(std::uint32_t value) {
  // A request made while a commit is running, or after the power was lost, is ignored. The commit
  // bit is stripped from the result because MiraboEecd shows it from the committing flag.
  if ((value & kEecdCommit) != 0 && !mirabo_.committing && !nvm_steps_.power_lost()) MiraboCommit();
  return value & ~kEecdCommit;
}

void TolvaModel::MiraboCommit() {
  SpiFlash& part = serial_flash_->part();
  const SpiFlashConfig& c = part.config();
  // With no valid bank, active_bank is -1 and the commit goes to bank 0.
  const int target = mirabo_.active_bank == 0 ? 1 : 0;
  const auto base = static_cast<std::uint32_t>(target) * kMiraboBankBytes;
  const auto opcode = static_cast<std::uint8_t>(mirabo_.flop >> 8);
  const std::uint32_t sector = (mirabo_.flop & kFlopSector4k) != 0 ? 4096 : 256;
  // Adds up the simulated time of the erases and programming that the part accepts.
  std::uint64_t span = kCommitOverheadNs;
  ++mirabo_.commits;
  // Erase the bank sector by sector with the FLOP opcode, as the part understands it.
  if (auto unit = c.erase_units.find(opcode); unit != c.erase_units.end()) {
    // A step of 4096 makes one erase for the bank, a step of 256 makes sixteen. An opcode the part
    // does not know erases nothing, and the comparison further down then decides whether the bank
    // holds the words.
    for (std::uint32_t at = 0; at < kMiraboBankBytes; at += sector)
      if (part.EraseUnit(base + at, unit->second))
        span += unit->second <= 4096 ? c.sector_erase_ns : c.block_erase_ns;
  }
  // Program the Shadow RAM word by word, the signature word last, so that a
  // bank cut short never reads valid. Each word is one NVM step.
  const std::vector<std::uint16_t> words = spi_->memory().Contents();
  bool accepted = false;
  for (std::uint32_t n = 0; n < kShadowWords; ++n) {
    // Steps 0 to 17 take words 0 to 17, steps 18 to 2046 take words 19 to 2047, and step 2047
    // takes word 0x12.
    const std::uint32_t i = n == kShadowWords - 1 ? kMiraboSignatureWord : (n < kMiraboSignatureWord ? n : n + 1);
    // A step refused without power loss skips just this word; the loop goes on and the comparison
    // below finds the word if it differs.
    if (!nvm_steps_.Next()) {
      if (nvm_steps_.power_lost()) break;
      continue;
    }
    // ProgramByte stands left of the || so that it runs for each word even after accepted has
    // become true.
    accepted = part.ProgramByte(base + 2 * i, static_cast<std::uint8_t>(words[i])) || accepted;
    part.ProgramByte(base + 2 * i + 1, static_cast<std::uint8_t>(words[i] >> 8));
  }
  if (nvm_steps_.power_lost()) {
    // The MAC stops with the power: the update never ends.
    mirabo_.committing = true;
    // The active bank and its signature are left untouched on this path, so the earlier contents
    // can still be loaded.
    mirabo_.commit_done_ns = ~std::uint64_t{0};
    serial_flash_->Changed(0, 2 * kMiraboBankBytes);
    return;
  }
  if (accepted) span += kMiraboBankBytes / 256 * c.page_program_ns;
  bool holds = true;
  for (std::uint32_t i = 0; i < kShadowWords && holds; ++i)
    holds = part.ReadByte(base + 2 * i) == static_cast<std::uint8_t>(words[i]) &&
            part.ReadByte(base + 2 * i + 1) == static_cast<std::uint8_t>(words[i] >> 8);
  // A matching copy is not enough: a shadow whose own signature word is invalid is written but
  // does not become the active bank.
  if (holds && BankValid(part, target)) {
    const int old = mirabo_.active_bank;
    // Programming turns ones into zeros without an erase, so 0x3F clears the two signature bits.
    // This has to follow the check of the new bank, or a failed commit would leave no valid bank.
    if (old >= 0) part.ProgramByte(static_cast<std::uint32_t>(old) * kMiraboBankBytes + kSignatureByte, 0x3F);
    mirabo_.active_bank = target;
    ++mirabo_.good_commits;
  }
  part.SetBusyFor(span);
  serial_flash_->HoldForMac(now_ns() + span);
  mirabo_.committing = true;
  mirabo_.commit_done_ns = now_ns() + span;
  // Reports both banks, since the old one may have lost its signature as well.
  serial_flash_->Changed(0, 2 * kMiraboBankBytes);
}

std::uint32_t TolvaModel::ReadFlopMirabo(std::uint32_t /*offset*/) { return mirabo_.flop; }

void TolvaModel::WriteFlopMirabo(std::uint32_t /*offset*/, std::uint32_t value) { mirabo_.flop = value; }

// Returns false when this type of NVM is not in use. A null image returns true with nothing bound.
bool TolvaModel::BindFlashBenchImage(const std::shared_ptr<NvmImage>& image) {
  if (!mirabo_.on) return false;
  if (!image) return true;
  SpiFlash& part = serial_flash_->part();
  const std::size_t bytes = part.contents().size();
  if (image->size() < bytes) throw std::invalid_argument("the NVM image is smaller than the Mirabo flash");
  std::vector<std::uint8_t> raw(bytes);
  image->Read(0, raw.data(), bytes);
  bool blank = true;
  // An image of nothing but 0xFF counts as new and is seeded from the flash. Otherwise the image
  // replaces the flash, and the shadow has to be loaded again before AutoRead.
  for (std::uint8_t b : raw) blank = blank && b == 0xFF;
  if (blank) {
    raw.assign(part.contents().begin(), part.contents().end());
    image->Seed(0, raw.data(), bytes);
  } else {
    part.Load(raw);
    MiraboLoadShadow();
    AutoRead();
  }
  // Set before the callback is registered, because the callback writes through image_.
  image_ = image;
  serial_flash_->OnChange(
      [this](std::uint32_t at, const std::uint8_t* data, std::uint32_t count) { image_->Write(at, data, count); });
  return true;
}

}  // namespace sim
