// Registers of the simulated 1G controller that only the older MAC types
// have or treat their own way:
// - Kelfi (2) has no MDI control register: its PHY hears management frames
//   bit-banged on CTRL pins (data 20, clock 21, their output enables 24 and
//   25) and is reset through a CTRL_EXT pin (level 4, direction 8). Kelfi and
//   Sorvo (3) show the fiber signal on CTRL bit 19 (1: no signal); Sorvo
//   writes an odd VLAN filter entry into its even neighbour as well.
// - Wuzel (11) applies the Pandrel PHY calibration written to its fix-up
//   registers; on Trasp and Wuzel (9-12) a global reset also lets go of the
//   PHY reset that CTRL bit 31 held.
// - The Faddo class (13-17) and Quenzal (18) report the manageability
//   configuration done; Brenlo and the Cuvat types (15-17) hold a 2048-word
//   flash-emulated NVM: EECD bits 15-16 set, EEWR writes the shadow, EECD
//   bit 19 copies it into the flash and reads 1 while that runs, a device
//   reset loads the shadow from the flash again; their EXTCNF_CTRL software
//   flag is refused while the firmware holds it.
// - Quenzal reaches its Belvane registers through FUSKO_CTRL_STATUS and its
//   Sobrant PHY's pages through register 22 (registers 0-29) or 29 (30, 31).
// - Fiber and SerDes ports read their partner's code words in RX_CONFIG_WORD.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

constexpr std::uint32_t kRegCtrl = 0x0000;
constexpr std::uint32_t kRegEecd = 0x0010;
constexpr std::uint32_t kRegCtrlExt = 0x0018;
constexpr std::uint32_t kRegMdic = 0x0020;
constexpr std::uint32_t kRegFusko = 0x0034;
constexpr std::uint32_t kRegRxConfigWord = 0x0180;
constexpr std::uint32_t kRegMngCfgStatus = 0x1010;
constexpr std::uint32_t kRegEewr = 0x102C;
constexpr std::uint32_t kRegExtcnf = 0x0F00;
constexpr std::uint32_t kRegVfta = 0x5600;
constexpr std::uint32_t kRegVftaLast = 0x57FC;

constexpr std::uint32_t kGlobalReset = 0x04000000;
constexpr std::uint32_t kPinMdio = 0x00100000;
constexpr std::uint32_t kPinMdc = 0x00200000;
constexpr std::uint32_t kPinMdioOut = 0x01000000;
constexpr std::uint32_t kPinNoSignal = 0x00080000;

constexpr std::uint32_t kFlashWords = 2048;
constexpr std::uint64_t kEewrNs = 20'000;
// Factory calibration of Wuzel's Pandrel PHY: fine 0x0A00, coarse 0x50.
constexpr std::uint16_t kWuzelCalibration = 0x0A50;
constexpr std::uint32_t kCalibrationPage = 0x106;  // registers 0x20D0-0x20DF

bool Kelfi(std::int32_t t) { return t == 2; }
bool KelfiOrSorvo(std::int32_t t) { return t == 2 || t == 3; }
bool TraspWuzel(std::int32_t t) { return t >= 9 && t <= 12; }
bool FaddoClass(std::int32_t t) { return t >= 13 && t <= 17; }
bool FlashEmulated(std::int32_t t) { return t >= 15 && t <= 17; }

}  // namespace

void TolvaModel::BuildLegacyRegions() {
  const std::int32_t t = mac_type_;
  // Fiber and SerDes boards carry no copper PHY: STATUS shows the fiber link.
  const std::uint16_t id = config_.device_id;
  if ((KelfiOrSorvo(t) || FaddoClass(t) || t == 18) &&
      (OmbelDeviceInGroup(OMBEL_DEVICES_KELFI_FIBER, id) || OmbelDeviceInGroup(OMBEL_DEVICES_FADDO_FIBER, id) ||
       OmbelDeviceInGroup(OMBEL_DEVICES_FADDO_SERDES, id) || id == OMBEL_DEV_ID_QUENZAL_SERDES_MEDIA))
    phy_.reset();
  if (KelfiOrSorvo(t) || TraspWuzel(t))
    AddRegion(kRegCtrl, kRegCtrl, "CTRL", &TolvaModel::ReadCtrlLegacy, &TolvaModel::WriteCtrlLegacy);
  if (KelfiOrSorvo(t)) {
    AddRegion(kRegRxConfigWord, kRegRxConfigWord, "RXCW", &TolvaModel::ReadRxConfigWord, &TolvaModel::WriteIgnored);
  }
  if (Kelfi(t)) {
    AddRegion(kRegCtrlExt, kRegCtrlExt, "CTRL_EXT", &TolvaModel::ReadCtrlExt, &TolvaModel::WriteCtrlExtKelfi);
    AddRegion(kRegMdic, kRegMdic, "no MDIC", &TolvaModel::ReadNothing, &TolvaModel::WriteIgnored);
    // The factory image leaves the PHY reset pin an input: word 0x0F bit 4 clear.
    if (WrappingEeprom* e = eeprom(); e != nullptr && config_.nvm_contents.count(0x0F) == 0) {
      std::vector<std::uint16_t> words = e->Contents();
      words[0x0F] = 0xFFEF;
      if (config_.nvm_checksum && config_.nvm_contents.count(0x3F) == 0) words[0x3F] = ChecksumWord(words);
      e->Load(words);
    }
  }
  if (t == 3)
    AddRegion(kRegVfta, kRegVftaLast, "VFTA", &TolvaModel::ReadPlain, &TolvaModel::WriteVftaSorvo);
  if (t == 11) {
    AddRegion(kRegMdic, kRegMdic, "MDIC", &TolvaModel::ReadMdicWuzel, &TolvaModel::WriteMdic);
    if (phy_) {
      TolvaPhyConfig p = phy_->config();
      p.registers.emplace(kCalibrationPage << 5 | 0x10, kWuzelCalibration);
      phy_ = std::make_unique<TolvaPhy>(std::move(p));
    }
  }
  if (FaddoClass(t) || t == 18) {
    AddRegion(kRegRxConfigWord, kRegRxConfigWord, "RXCW", &TolvaModel::ReadRxConfigWord, &TolvaModel::WriteIgnored);
    AddRegion(kRegMngCfgStatus, kRegMngCfgStatus, "MNG_CFG_STATUS", &TolvaModel::ReadMngCfgStatus,
              &TolvaModel::WritePlain);
  }
  if (FlashEmulated(t))
    AddRegion(kRegExtcnf, kRegExtcnf, "EXTCNF_CTRL", &TolvaModel::ReadExtcnfBrenlo, &TolvaModel::WriteExtcnfBrenlo);
  if (FlashEmulated(t) && spi_) {
    // The shadow of the flash: 2048 words, loaded with the factory image.
    std::vector<std::uint16_t> words = spi_->memory().Contents();
    words.resize(kFlashWords, 0xFFFF);
    for (const auto& [at, value] : config_.nvm_contents)
      if (at < kFlashWords) words[at] = value;
    spi_ = std::make_unique<TolvaSpiEeprom>(kFlashWords, 16, 32, config_.spi_write_ns);
    spi_->memory().Load(words);
    legacy_.flash_nvm = true;
    legacy_.flash = words;
    AddRegion(kRegEecd, kRegEecd, "EECD", &TolvaModel::ReadEecdFlash, &TolvaModel::WriteEecdFlash);
    AddRegion(kRegEewr, kRegEewr, "EEWR", &TolvaModel::ReadEewrFlash, &TolvaModel::WriteEewrFlash);
  }
  if (t == 18) {
    AddRegion(kRegMdic, kRegMdic, "MDIC", &TolvaModel::ReadMdicSobrant, &TolvaModel::WriteMdic);
    AddRegion(kRegFusko, kRegFusko, "FUSKO_CTRL_STATUS", &TolvaModel::ReadFusko, &TolvaModel::WriteFusko);
  }
}

std::uint32_t TolvaModel::ReadNothing(std::uint32_t /*offset*/) { return 0; }

// ---- Kelfi/Sorvo CTRL pins ----

std::uint32_t TolvaModel::ReadCtrlLegacy(std::uint32_t offset) {
  std::uint32_t v = ReadCtrl(offset);
  if (!KelfiOrSorvo(mac_type_)) return v;
  v &= ~kPinNoSignal;
  if (!config_.fiber_link) v |= kPinNoSignal;
  if (Kelfi(mac_type_) && (ctrl_ & kPinMdioOut) == 0) {
    // MDIO is an input: the PHY drives it.
    v = legacy_.out_bit ? v | kPinMdio : v & ~kPinMdio;
  }
  return v;
}

void TolvaModel::WriteCtrlLegacy(std::uint32_t offset, std::uint32_t value) {
  if (!Kelfi(mac_type_) || (value & kGlobalReset) != 0) {
    WriteCtrl(offset, value);
    if ((value & kGlobalReset) != 0) {
      // CTRL comes back with its defaults: the PHY reset pin is let go.
      legacy_.mdio = TolvaLegacyState::Mdio::kIdle;
      if (phy_ && !Kelfi(mac_type_)) phy_->SetResetLine(false);
    }
    return;
  }
  // Kelfi: no PHY reset in CTRL; the pins carry the management interface.
  const bool mdc = (value & kPinMdc) != 0;
  ctrl_ = value;
  if (mdc && !legacy_.mdc) MdioRisingEdge((value & kPinMdio) != 0, (value & kPinMdioOut) != 0);
  legacy_.mdc = mdc;
}

void TolvaModel::MdioRisingEdge(bool bit, bool output) {
  TolvaLegacyState& s = legacy_;
  using Mdio = TolvaLegacyState::Mdio;
  if (s.mdio == Mdio::kReadOut) {
    // The PHY owns the line: one turnaround clock, then 16 data bits.
    if (!output && s.out_edges < 17) {
      ++s.out_edges;
      s.out_bit = s.out_edges >= 2 && ((s.out >> (17 - s.out_edges)) & 1) != 0;
      return;
    }
    // It lets go; a bit the MAC drives counts as idle line again.
    s.mdio = Mdio::kIdle;
    s.out_bit = false;
    s.ones = 0;
  }
  if (!output) return;
  switch (s.mdio) {
    case Mdio::kIdle:
      if (bit) {
        ++s.ones;
      } else if (s.ones >= 32) {
        s.mdio = Mdio::kHeader;  // the first start bit
        s.bits = 0;
        s.count = 1;
      } else {
        s.ones = 0;
      }
      break;
    case Mdio::kHeader:
    case Mdio::kWrite: {
      s.bits = s.bits << 1 | (bit ? 1u : 0u);
      ++s.count;
      if (s.mdio == Mdio::kHeader && s.count == 14) {
        // 01, opcode, PHY address, register.
        const unsigned start = (s.bits >> 12) & 3;
        const unsigned op = (s.bits >> 10) & 3;
        const auto address = static_cast<std::uint8_t>((s.bits >> 5) & 0x1F);
        const auto reg = static_cast<std::uint8_t>(s.bits & 0x1F);
        if (start == 1 && op == 2) {
          s.out = phy_ && phy_->Answers(address) ? phy_->Read(address, reg) : 0xFFFF;
          s.out_edges = 0;
          s.out_bit = false;
          s.mdio = Mdio::kReadOut;
        } else if (start == 1 && op == 1) {
          s.mdio = Mdio::kWrite;
        } else {
          s.mdio = Mdio::kIdle;
        }
        s.ones = 0;
      } else if (s.mdio == Mdio::kWrite && s.count == 32) {
        s.frames.push_back(s.bits);
        const auto address = static_cast<std::uint8_t>((s.bits >> 23) & 0x1F);
        const auto reg = static_cast<std::uint8_t>((s.bits >> 18) & 0x1F);
        if (((s.bits >> 16) & 3) == 2 && phy_ && phy_->Answers(address))
          phy_->Write(address, reg, static_cast<std::uint16_t>(s.bits));
        s.mdio = Mdio::kIdle;
        s.ones = 0;
      }
      break;
    }
    case Mdio::kReadOut:
      break;
  }
}

void TolvaModel::WriteCtrlExtKelfi(std::uint32_t offset, std::uint32_t value) {
  WriteCtrlExt(offset, value);
  // The PHY reset pin: driven (bit 8) low (bit 4 clear) holds the PHY.
  if (phy_) phy_->SetResetLine((value & 0x100) != 0 && (value & 0x10) == 0);
}

void TolvaModel::WriteVftaSorvo(std::uint32_t offset, std::uint32_t value) {
  regs_[offset] = value;
  // The erratum: an odd entry's write lands in its even neighbour too.
  if (((offset - kRegVfta) / 4) % 2 == 1) regs_[offset - 4] = value;
}

std::uint32_t TolvaModel::ReadExtcnfBrenlo(std::uint32_t /*offset*/) { return extcnf_; }

void TolvaModel::WriteExtcnfBrenlo(std::uint32_t /*offset*/, std::uint32_t value) {
  // The software flag (bit 5) is granted only while the firmware does not
  // hold it; the firmware's hold does not show to software.
  extcnf_ = config_.swflag_stuck ? value & ~0x20u : value;
}

// ---- SerDes partner, manageability ----

std::uint32_t TolvaModel::ReadRxConfigWord(std::uint32_t /*offset*/) {
  std::uint32_t v = 0;
  if (legacy_.serdes_sync) v |= 0x40000000u;
  if (legacy_.serdes_config) v |= 0x20000000u | 0x01A0;  // /C/ with the partner's base page
  if (legacy_.serdes_invalid) v |= 0x08000000u;
  return v;
}

std::uint32_t TolvaModel::ReadMngCfgStatus(std::uint32_t offset) {
  return ReadPlain(offset) | 0x000C0000u;  // configuration done for both functions
}

// ---- Wuzel calibration ----

std::uint32_t TolvaModel::ReadMdicWuzel(std::uint32_t offset) {
  const std::uint32_t v = ReadMdic(offset);
  if (phy_ && phy_->Peek(kCalibrationPage, 0x1E) == 2) {
    // The fix-up register set: the PHY takes the corrected value and says so.
    phy_->Poke(kCalibrationPage, 0x10, phy_->Peek(kCalibrationPage, 0x1C));
    phy_->Poke(kCalibrationPage, 0x11, static_cast<std::uint16_t>(phy_->Peek(kCalibrationPage, 0x11) | 0x100));
    phy_->Poke(kCalibrationPage, 0x1E, 0);
  }
  return v;
}

// ---- flash-emulated NVM ----

void TolvaModel::SettleFlash() {
  if (!legacy_.updating || now_ns() < legacy_.update_done_ns || nvm_steps_.power_lost()) return;
  // The copy goes word by word, one NVM step each; a power loss cuts it
  // there and the update never ends. This part has no way to fail a single
  // word, so a failing step lands all the same.
  const std::vector<std::uint16_t> shadow = spi_->memory().Contents();
  for (std::size_t i = 0; i < shadow.size() && i < legacy_.flash.size(); ++i) {
    (void)nvm_steps_.Next();
    if (nvm_steps_.power_lost()) break;
    legacy_.flash[i] = shadow[i];
  }
  if (!nvm_steps_.power_lost()) {
    legacy_.updating = false;
    ++legacy_.flash_updates;
  }
  if (image_ && image_->size() >= legacy_.flash.size() * 2) {
    std::vector<std::uint8_t> raw(legacy_.flash.size() * 2);
    for (std::size_t i = 0; i < legacy_.flash.size(); ++i) {
      raw[2 * i] = static_cast<std::uint8_t>(legacy_.flash[i]);
      raw[2 * i + 1] = static_cast<std::uint8_t>(legacy_.flash[i] >> 8);
    }
    image_->Write(0, raw.data(), raw.size());
  }
}

void TolvaModel::ReloadNvmShadow() {
  if (nvm_steps_.power_lost()) return;  // the MAC stopped with the power
  if (mirabo_.on) {
    MiraboLoadShadow();
    return;
  }
  if (!legacy_.flash_nvm) return;
  SettleFlash();
  // A copy still running keeps its shadow; it lands when it ends.
  if (!legacy_.updating) spi_->memory().Load(legacy_.flash);
}

std::uint32_t TolvaModel::ReadEecdFlash(std::uint32_t offset) {
  SettleFlash();
  std::uint32_t v = ReadEecd(offset) | 0x18000u | (regs_[kRegEecd] & 0x100000u);
  if (legacy_.updating) v |= 0x80000u;
  return v;
}

void TolvaModel::WriteEecdFlash(std::uint32_t offset, std::uint32_t value) {
  SettleFlash();
  regs_[kRegEecd] = value & 0x100000u;
  if ((value & 0x80000u) != 0 && !legacy_.updating) {
    legacy_.updating = true;
    legacy_.update_done_ns = now_ns() + config_.flash_update_ns;
  }
  WriteEecd(offset, value);
}

std::uint32_t TolvaModel::ReadEewrFlash(std::uint32_t /*offset*/) {
  return now_ns() >= legacy_.eewr_done_ns ? 0x2u : 0u;
}

void TolvaModel::WriteEewrFlash(std::uint32_t /*offset*/, std::uint32_t value) {
  if ((value & 0x1) == 0 || now_ns() < legacy_.eewr_done_ns) return;
  const std::uint32_t address = (value >> 2) & 0x3FFF;
  if (address < kFlashWords) spi_->memory().Write(address, static_cast<std::uint16_t>(value >> 16));
  legacy_.eewr_done_ns = now_ns() + kEewrNs;
}

// ---- Quenzal: Sobrant pages and Belvane ----

std::uint32_t TolvaModel::ReadMdicSobrant(std::uint32_t /*offset*/) {
  if (!mdic_pending_ || config_.mdic_stuck || now_ns() < mdic_done_ns_) return mdic_;
  const auto address = static_cast<std::uint8_t>((mdic_ >> 21) & 0x1F);
  const auto reg = static_cast<std::uint8_t>((mdic_ >> 16) & 0x1F);
  const bool read = (mdic_ & 0x08000000) != 0;
  const bool write = (mdic_ & 0x04000000) != 0;
  if (phy_ && phy_->Answers(address) && read != write) {
    std::uint16_t data = static_cast<std::uint16_t>(mdic_);
    if (reg == 22 || reg == 29) {
      std::uint16_t& page = reg == 22 ? legacy_.page22 : legacy_.page29;
      if (write) page = data & 0x7FF;
      data = static_cast<std::uint16_t>(legacy_.page_readback_wrong ? page + 1 : page);
    } else {
      const std::uint16_t page = reg >= 30 ? legacy_.page29 : legacy_.page22;
      if (page == 0 && reg < 30) {
        if (read) data = phy_->Read(address, reg);
        else phy_->Write(address, reg, data);
      } else {
        if (read) data = phy_->ReadPage(page, reg);
        else phy_->WritePage(page, reg, data);
      }
    }
    if (read) mdic_ = (mdic_ & 0xFFFF0000u) | data;
  } else {
    mdic_ |= 0x40000000u;
  }
  mdic_ |= 0x10000000u;
  mdic_pending_ = false;
  return mdic_;
}

std::uint32_t TolvaModel::ReadFusko(std::uint32_t /*offset*/) { return legacy_.fusko_latch; }

void TolvaModel::WriteFusko(std::uint32_t /*offset*/, std::uint32_t value) {
  const std::uint32_t reg = (value >> 16) & 0x1F;
  if ((value & 0x200000u) != 0) {
    legacy_.fusko_latch = (value & 0xFFFF0000u) | legacy_.fusko[reg];
  } else {
    legacy_.fusko[reg] = static_cast<std::uint16_t>(value);
    legacy_.fusko_latch = value;
  }
}

// ---- knobs and observations ----

void TolvaModel::SetSerdesPartner(bool sync, bool config_words, bool invalid) {
  const TolvaModelLock lock(machine_, mutex_);
  legacy_.serdes_sync = sync;
  legacy_.serdes_config = config_words;
  legacy_.serdes_invalid = invalid;
}
void TolvaModel::SetSobrantPageWrong(bool wrong) {
  const TolvaModelLock lock(machine_, mutex_);
  legacy_.page_readback_wrong = wrong;
}
std::uint16_t TolvaModel::PeekFusko(unsigned reg) {
  const TolvaModelLock lock(machine_, mutex_);
  return legacy_.fusko[reg & 0x1F];
}
void TolvaModel::PokeFusko(unsigned reg, std::uint16_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  legacy_.fusko[reg & 0x1F] = value;
}
std::vector<std::uint32_t> TolvaModel::mdio_frames() const {
  const TolvaModelLock lock(machine_, mutex_);
  return legacy_.frames;
}
unsigned TolvaModel::flash_updates() const {
  const TolvaModelLock lock(machine_, mutex_);
  return legacy_.flash_updates;
}
std::vector<std::uint16_t> TolvaModel::flash_words() const {
  const TolvaModelLock lock(machine_, mutex_);
  return legacy_.flash;
}

}  // namespace sim
