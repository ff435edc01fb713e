// Wobra/Stelp rows (MAC types 19-27) of the simulated 1G controller: the
// chipset flash controller with the NVM's two banks, in its own memory BAR
// below type 25 and inside BAR0 at 0xE000 (status and control as the two
// halves of one dword) on the later types, the flash geometry those later
// types report in register 0x000C, and the Belvane registers (0x0034).
#include <stdexcept>

#include "sim/devices/tolva_chipset_flash.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

constexpr std::int32_t kFirstType = 19;
constexpr std::int32_t kLateType = 25;
constexpr std::int32_t kLastType = 27;
constexpr std::uint32_t kWobraWindowBase = 0xE000;
constexpr std::uint32_t kWindowLast = 0xE09C;  // 160 bytes
constexpr std::uint32_t kGeometry = 0x000C;
constexpr std::uint32_t kFusko = 0x0034;
// Region of the earlier types: sectors 1-2 of a 12 KB flash, one 4 KB bank
// each. The later types: geometry code 1 (two 4 KB banks from address 0).
constexpr std::uint32_t kRegionFirst = 1, kRegionLast = 2;
constexpr std::size_t kEarlyFlashBytes = 3 * 4096;
constexpr std::uint32_t kLateGeometry = 1;
constexpr std::size_t kLateFlashBytes = (kLateGeometry + 1) * 4096;
constexpr std::size_t kBankWords = 2048;

bool ChipsetType(std::int32_t type) { return type >= kFirstType && type <= kLastType; }

}  // namespace

bool TolvaModel::ChipsetFlashBar(const TolvaRow& row) {
  return row.first_type >= kFirstType && row.last_type < kLateType;
}

TolvaChipsetFlash* TolvaModel::chipset_flash() { return chipset_flash_.get(); }

void TolvaModel::BuildChipsetRegions() {
  if (!ChipsetType(mac_type_)) return;
  const bool late = mac_type_ >= kLateType;
  if (!chipset_flash_) {
    const TolvaChipsetFlashConfig& bench = config_.chipset_flash;
    const std::size_t bytes = late ? kLateFlashBytes : kEarlyFlashBytes;
    const std::uint32_t region = late ? 0 : (kRegionLast << 16 | kRegionFirst);
    if (bench.part && bench.part->size < bytes)
      throw std::invalid_argument("the chipset flash part is smaller than the NVM region");
    chipset_flash_ = bench.part ? std::make_unique<TolvaChipsetFlash>(*bench.part, region)
                                : std::make_unique<TolvaChipsetFlash>(bytes, region);
    for (const auto& [first, last] : bench.locked) chipset_flash_->Lock(first, last);
    chipset_flash_->SetDescriptorValid(bench.descriptor_valid);
    chipset_flash_->SetCycleError(bench.cycle_error);
    chipset_flash_->SetNeverDone(bench.never_done);
    // Factory contents: bank 0 valid with the description's words, bank 1 erased.
    std::vector<std::uint16_t> words(kBankWords, 0xFFFF);
    for (int k = 0; k < 3; ++k)
      words[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(config_.mac[static_cast<std::size_t>(2 * k)] |
                                                                      config_.mac[static_cast<std::size_t>(2 * k + 1)] << 8);
    words[0x13] = 0x8000;
    // The checksum-valid bit: word 0x03 bit 0 from type 24 on, else word 0x19 bit 6.
    if (mac_type_ >= 24)
      words[0x03] = 0x0001;
    else
      words[0x19] = 0x0040;
    for (const auto& [at, value] : config_.nvm_contents)
      if (at < words.size()) words[at] = value;
    if (config_.nvm_checksum && config_.nvm_contents.count(0x3F) == 0) words[0x3F] = ChecksumWord(words);
    std::vector<std::uint8_t> raw = chipset_flash_->Contents();
    const std::size_t base = late ? 0 : kRegionFirst * 4096;
    for (std::size_t i = 0; i < words.size(); ++i) {
      raw[base + 2 * i] = static_cast<std::uint8_t>(words[i]);
      raw[base + 2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    if (bench.descriptor_density >= 0) {
      // A flash descriptor in sector 0: the signature, the component
      // section at 0x30 and its density byte.
      if (late) throw std::invalid_argument("a flash descriptor needs sector 0, which the later types use for bank 0");
      raw[0] = 0x5A;
      raw[1] = 0xA5;
      raw[2] = 0xF0;
      raw[3] = 0x0F;
      raw[4] = 0x03;
      raw[0x30] = static_cast<std::uint8_t>(bench.descriptor_density);
    }
    chipset_flash_->Load(raw);
  }
  AddRegion(0x0000, 0x0000, "CTRL (LANPHYPC)", &TolvaModel::ReadCtrl, &TolvaModel::WriteCtrlChipset);
  // The Belvane registers of the MAC-PHY interconnect (register 7 bit 1: K1)
  // behind FUSKO_CTRL_STATUS, as on Quenzal.
  AddRegion(kFusko, kFusko, "FUSKO_CTRL_STATUS", &TolvaModel::ReadFusko, &TolvaModel::WriteFusko);
  if (late) {
    AddRegion(kWobraWindowBase, kWindowLast, "chipset flash", &TolvaModel::ReadChipsetWindow,
              &TolvaModel::WriteChipsetWindow);
    AddRegion(kGeometry, kGeometry, "flash geometry", &TolvaModel::ReadChipsetGeometry,
              &TolvaModel::WriteChipsetGeometry);
  }
}

std::uint32_t TolvaModel::ReadChipsetWindow(std::uint32_t offset) {
  return chipset_flash_->Read(offset - kWobraWindowBase, 4);
}

void TolvaModel::WriteChipsetWindow(std::uint32_t offset, std::uint32_t value) {
  chipset_flash_->Write(offset - kWobraWindowBase, 4, value);
}

bool TolvaModel::WriteChipsetWindowNarrow(std::uint32_t offset, unsigned width, std::uint32_t value) {
  // Byte and word writes into the window reach only their own bytes.
  if (!chipset_flash_ || mac_type_ < kLateType || offset < kWobraWindowBase || offset + width - 1 > kWindowLast + 3)
    return false;
  chipset_flash_->Write(offset - kWobraWindowBase, width, value);
  return true;
}

std::uint32_t TolvaModel::ReadChipsetGeometry(std::uint32_t offset) {
  return (ReadPlain(offset) & ~0x3Eu) | kLateGeometry << 1;
}

void TolvaModel::WriteChipsetGeometry(std::uint32_t offset, std::uint32_t value) { WritePlain(offset, value); }

std::uint64_t TolvaModel::ReadChipsetBar(std::uint64_t offset, unsigned width) {
  if (!chipset_flash_ || mac_type_ >= kLateType || offset >= kChipsetBarSize) return ~0ull;
  return chipset_flash_->Read(static_cast<std::uint32_t>(offset), width);
}

void TolvaModel::WriteChipsetBar(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (!chipset_flash_ || mac_type_ >= kLateType || offset >= kChipsetBarSize) return;
  chipset_flash_->Write(static_cast<std::uint32_t>(offset), width, static_cast<std::uint32_t>(value));
}

void TolvaModel::SetPhyNeedsLanphypc(bool needs) {
  const TolvaModelLock lock(machine_, mutex_);
  phy_gated_ = needs;
  lanphypc_driven_ = false;
  if (phy_) phy_->SetResetLine(needs);
}

void TolvaModel::WriteCtrlChipset(std::uint32_t offset, std::uint32_t value) {
  if (phy_gated_) {
    if ((value & 0x10000) != 0) {
      lanphypc_driven_ = true;
    } else if (lanphypc_driven_ && (value & 0x30000) == 0) {
      phy_gated_ = false;
      ctrl_ext_ |= 0x4;  // LANPHYPC cycle done
    }
  }
  WriteCtrl(offset, value);
  if (phy_gated_ && phy_) phy_->SetResetLine(true);
}

bool TolvaModel::BindChipsetImage(const std::shared_ptr<NvmImage>& image) {
  if (!chipset_flash_) return false;
  if (!image) return true;
  const std::size_t bytes = chipset_flash_->size();
  if (image->size() < bytes) throw std::invalid_argument("the NVM image is smaller than the chipset flash");
  std::vector<std::uint8_t> raw(bytes);
  image->Read(0, raw.data(), bytes);
  bool blank = true;
  for (std::uint8_t b : raw) blank = blank && b == 0xFF;
  if (blank) {
    raw = chipset_flash_->Contents();
    image->Seed(0, raw.data(), bytes);
  } else {
    chipset_flash_->Load(raw);
  }
  image_ = image;
  chipset_flash_->OnChange(
      [this](std::uint32_t at, const std::uint8_t* bytes, std::uint32_t count) { image_->Write(at, bytes, count); });
  return true;
}

}  // namespace sim
