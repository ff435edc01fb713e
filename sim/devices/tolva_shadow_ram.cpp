#include "sim/devices/tolva_shadow_ram.h"

#include <algorithm>
#include <stdexcept>

#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

constexpr std::uint64_t kNever = ~0ull;

// Registers of the Pembrix/Zorpa rows (model side).
constexpr std::uint32_t kEecd = 0x0010;
constexpr std::uint32_t kEerd = 0x0014;
constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kFwsm = 0x5B54;
constexpr std::uint32_t kSrwr = 0x12018;
constexpr std::uint32_t kFlswCtl = 0x12048;
constexpr std::uint32_t kFlswData = 0x1204C;
constexpr std::uint32_t kFlswCnt = 0x12050;
constexpr std::uint32_t kFlashProtect = 0x12114;
constexpr std::uint32_t kInvmFirst = 0x12120;
constexpr std::uint32_t kInvmEntries = 64;
constexpr std::uint32_t kRal0 = 0x5400;

// EECD.
constexpr std::uint32_t kEecdAutoLoaded = 1u << 8;  // the Shadow RAM holds a signed image
constexpr std::uint32_t kEecdAutoReadDone = 1u << 9;
constexpr std::uint32_t kEecdSizeShift = 11;
constexpr std::uint32_t kEecdSizeCode2048 = 5;  // 1 << (code + 6) words
constexpr std::uint32_t kEecdFlashPresent = 1u << 19;
constexpr std::uint32_t kEecdCommit = 1u << 23;
constexpr std::uint32_t kEecdBank1 = 1u << 25;
constexpr std::uint32_t kEecdIdle = 1u << 26;
constexpr std::uint32_t kFwsmFlashUpdate = 1u << 15;
constexpr std::uint32_t kFlashProtectBit = 1u << 2;
constexpr std::uint32_t kCtrlPhyReset = 0x80000000u;

// SRWR and EERD: bit 0 start, bit 1 done, bits 2-15 word, bits 16-31 data.
constexpr std::uint32_t kStart = 0x1;
constexpr std::uint32_t kDone = 0x2;

// MDIC.
constexpr std::uint32_t kMdicRead = 0x08000000;
constexpr std::uint32_t kMdicWrite = 0x04000000;
constexpr std::uint32_t kMdicReady = 0x10000000;
constexpr std::uint32_t kMdicError = 0x40000000;
constexpr std::uint16_t kPhyConfigPage = 0xFC;
constexpr std::uint8_t kPhyPageRegister = 22;
constexpr std::uint8_t kPhyConfigRegister = 14;

// The signature word and its valid value (bits 15:14 = 01).
constexpr std::uint32_t kSignatureWord = 0x12;
constexpr std::uint16_t kSignatureMask = 0xC000;
constexpr std::uint16_t kSignatureValid = 0x4000;
constexpr std::uint32_t kChecksumWord = 0x3F;

constexpr std::uint32_t kPowerStateWord = 0x44;

void SettleSrwr(TolvaShadowRam& s) {
  if ((s.srwr & kStart) == 0 || s.config.srwr_never || now_ns() < s.srwr_done_ns) return;
  const std::uint32_t address = (s.srwr >> 2) & 0x3FFF;
  if (address < TolvaShadowRam::kWords) s.shadow[address] = static_cast<std::uint16_t>(s.srwr >> 16);
  s.srwr = (s.srwr & ~kStart) | kDone;
}

}  // namespace

void ParseTolvaShadowRam(const Fields& f, TolvaShadowRamConfig& c) {
  f.Allow({"flash", "invm", "commit_ns", "commit", "srwr_ns", "srwr", "flsw_erase_ns", "flsw_refuse",
           "write_protect", "phy_unconfigured_cycles"});
  c.flash = f.Boolean("flash", true);
  if (f.Has("invm")) {
    const nlohmann::json& list = f.List("invm");
    if (list.size() > kInvmEntries) throw DescriptionError(f.PathOf("invm"), "the iNVM holds 64 records");
    c.invm.clear();
    for (std::size_t i = 0; i < list.size(); ++i)
      c.invm.push_back(static_cast<std::uint32_t>(
          ParseUnsigned(list[i], f.PathOf("invm") + "[" + std::to_string(i) + "]", 0xFFFFFFFFu)));
  }
  c.commit_ns = f.Unsigned("commit_ns", c.commit_ns);
  const std::string commit = f.Text("commit", "normal");
  if (commit != "normal" && commit != "never") throw DescriptionError(f.PathOf("commit"), "expected normal or never");
  c.commit_never = commit == "never";
  c.srwr_ns = f.Unsigned("srwr_ns", c.srwr_ns);
  const std::string srwr = f.Text("srwr", "normal");
  if (srwr != "normal" && srwr != "never") throw DescriptionError(f.PathOf("srwr"), "expected normal or never");
  c.srwr_never = srwr == "never";
  c.flsw_erase_ns = f.Unsigned("flsw_erase_ns", c.flsw_erase_ns);
  c.flsw_refuse = f.Boolean("flsw_refuse", false);
  c.write_protect = f.Boolean("write_protect", false);
  if (f.Has("phy_unconfigured_cycles") && f.Raw("phy_unconfigured_cycles").is_string() &&
      f.Text("phy_unconfigured_cycles", "") == "never")
    c.phy_unconfigured_cycles = 0xFFFFFFFFu;
  else
    c.phy_unconfigured_cycles = static_cast<std::uint32_t>(f.Unsigned("phy_unconfigured_cycles", 0, 1000));
}

TolvaShadowRam::TolvaShadowRam(const TolvaShadowRamConfig& c)
    : config(c),
      flash([] {
        SpiFlashConfig f;
        f.size = kFlashBytes;
        return f;
      }()),
      flsw(flash, FlashSwiTiming{1'000, 10'000, c.flsw_erase_ns}) {
  shadow.fill(0xFFFF);
}

std::uint16_t TolvaShadowRam::FlashWord(std::uint32_t byte) const {
  const auto bytes = flash.contents();
  return static_cast<std::uint16_t>(bytes[byte] | bytes[byte + 1] << 8);
}

int TolvaShadowRam::ValidBank() const {
  for (unsigned bank = 0; bank < 2; ++bank)
    if ((FlashWord(bank * kBankBytes + 2 * kSignatureWord) & kSignatureMask) == kSignatureValid)
      return static_cast<int>(bank);
  return -1;
}

void TolvaShadowRam::LoadShadow() {
  const int bank = config.flash ? ValidBank() : -1;
  if (bank < 0) {
    shadow.fill(0xFFFF);
    active_bank = 0;
    return;
  }
  active_bank = static_cast<unsigned>(bank);
  for (std::uint32_t w = 0; w < kWords; ++w) shadow[w] = FlashWord(active_bank * kBankBytes + 2 * w);
}

void TolvaShadowRam::SyncImage() {
  if (!image) return;
  const auto now = flash.contents();
  std::size_t i = 0;
  while (i < kFlashBytes) {
    if (now[i] == image_copy[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < kFlashBytes && now[end] != image_copy[end]) ++end;
    image->Write(i, now.data() + i, end - i);
    std::copy(now.begin() + static_cast<std::ptrdiff_t>(i), now.begin() + static_cast<std::ptrdiff_t>(end),
              image_copy.begin() + static_cast<std::ptrdiff_t>(i));
    i = end;
  }
}

// ---- set-up ----

TolvaShadowRam* TolvaModel::shadow_ram() { return shadow_ram_.get(); }

void TolvaModel::BuildShadowRamRegions() {
  if (!TolvaHasShadowRam(mac_type_)) return;
  if (!shadow_ram_) {
    shadow_ram_ = std::make_shared<TolvaShadowRam>(config_.shadow_ram);
    TolvaShadowRam& s = *shadow_ram_;
    if (s.config.flash) {
      // Factory image: bank 0 signed and checksummed, bank 1 erased.
      std::vector<std::uint16_t> words(TolvaShadowRam::kWords, 0xFFFF);
      for (std::size_t k = 0; k < 3; ++k)
        words[k] = static_cast<std::uint16_t>(config_.mac[2 * k] | config_.mac[2 * k + 1] << 8);
      words[kSignatureWord] = kSignatureValid;
      for (const auto& [at, value] : config_.nvm_contents)
        if (at < words.size()) words[at] = value;
      if (config_.nvm_checksum && config_.nvm_contents.count(kChecksumWord) == 0)
        words[kChecksumWord] = ChecksumWord(words);
      std::vector<std::uint8_t> bytes(TolvaShadowRam::kFlashBytes, 0xFF);
      for (std::size_t w = 0; w < words.size(); ++w) {
        bytes[2 * w] = static_cast<std::uint8_t>(words[w]);
        bytes[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
      }
      s.flash.Load(bytes);
    }
    s.LoadShadow();
  }
  AddRegion(kEecd, kEecd, "EECD", &TolvaModel::ReadEecdShadow, &TolvaModel::WriteEecdShadow);
  AddRegion(kEerd, kEerd, "EERD", &TolvaModel::ReadEerdShadow, &TolvaModel::WriteEerd);
  AddRegion(kMdic, kMdic, "MDIC", &TolvaModel::ReadMdicShadow, &TolvaModel::WriteMdicShadow);
  AddRegion(kSrwr, kSrwr, "SRWR", &TolvaModel::ReadSrwr, &TolvaModel::WriteSrwr);
  AddRegion(kFlswCtl, kFlswCnt, "FLSW", &TolvaModel::ReadFlsw, &TolvaModel::WriteFlsw);
  AddRegion(kFlashProtect, kFlashProtect, "FLASH_PROTECT", &TolvaModel::ReadFlashProtect, &TolvaModel::WriteIgnored);
  AddRegion(kInvmFirst, kInvmFirst + 4 * (kInvmEntries - 1), "INVM_DATA", &TolvaModel::ReadInvm,
            &TolvaModel::WriteIgnored);
}

bool TolvaModel::BindShadowRamImage(const std::shared_ptr<NvmImage>& image) {
  if (!shadow_ram_) return false;
  if (!image) return true;
  TolvaShadowRam& s = *shadow_ram_;
  if (image->size() < TolvaShadowRam::kFlashBytes)
    throw std::invalid_argument("the flash image is smaller than its two 4 KB banks");
  std::vector<std::uint8_t> raw(TolvaShadowRam::kFlashBytes);
  image->Read(0, raw.data(), raw.size());
  const bool blank = std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0xFF; });
  s.image = image;
  if (blank) {
    // A fresh image receives the factory contents.
    s.image_copy = raw;
    s.SyncImage();
  } else {
    s.flash.Load(raw);
    s.image_copy = raw;
    s.LoadShadow();
    AutoRead();
  }
  return true;
}

bool TolvaModel::ShadowRamAutoRead() {
  if (!shadow_ram_) return false;
  TolvaShadowRam& s = *shadow_ram_;
  s.LoadShadow();
  std::uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (s.config.flash) {
    for (int k = 0; k < 3; ++k) words[k] = s.shadow[static_cast<std::size_t>(k)];
  } else {
    // Flashless: the address words come from the iNVM word records.
    for (std::size_t e = 0; e < s.config.invm.size(); ++e) {
      const std::uint32_t r = s.config.invm[e];
      const std::uint32_t type = r & 7;
      if (type == 0) break;
      const std::uint32_t word = (r >> 9) & 0x7F;
      if (type == 1 && word < 3) words[word] = static_cast<std::uint16_t>(r >> 16);
      if (type == 2) ++e;
      if (type == 4) e += 8;
    }
  }
  std::uint32_t high = words[2];
  if (config_.ports > 1 && (config_.lan_function & 1) != 0) high ^= 0x0100;
  regs_[kRal0] = words[0] | static_cast<std::uint32_t>(words[1]) << 16;
  regs_[kRal0 + 4] = high | 0x80000000u;
  return true;
}

// ---- EECD and the commit ----

void TolvaModel::SettleCommit() {
  TolvaShadowRam& s = *shadow_ram_;
  SettleSrwr(s);
  if (!s.committing || s.config.commit_never || now_ns() < s.commit_done_ns) return;
  const unsigned target = 1 - s.active_bank;
  std::array<std::uint16_t, TolvaShadowRam::kWords> words = s.shadow;
  words[kSignatureWord] = static_cast<std::uint16_t>((words[kSignatureWord] & ~kSignatureMask) | kSignatureValid);
  s.flash.EraseUnit(target * TolvaShadowRam::kBankBytes, TolvaShadowRam::kBankBytes);
  for (std::uint32_t w = 0; w < TolvaShadowRam::kWords; ++w) {
    const std::uint32_t at = target * TolvaShadowRam::kBankBytes + 2 * w;
    s.flash.ProgramByte(at, static_cast<std::uint8_t>(words[w]));
    s.flash.ProgramByte(at + 1, static_cast<std::uint8_t>(words[w] >> 8));
  }
  // The old bank's signature goes to 00 (programming only clears bits).
  const std::uint32_t old = s.active_bank * TolvaShadowRam::kBankBytes + 2 * kSignatureWord;
  s.flash.ProgramByte(old + 1, static_cast<std::uint8_t>(~(kSignatureMask >> 8)));
  s.shadow[kSignatureWord] = words[kSignatureWord];
  s.active_bank = target;
  s.committing = false;
  ++s.commits;
  s.SyncImage();
}

std::uint32_t TolvaModel::ReadEecdShadow(std::uint32_t /*offset*/) {
  SettleCommit();
  const TolvaShadowRam& s = *shadow_ram_;
  std::uint32_t v = kEecdSizeCode2048 << kEecdSizeShift;
  if (s.config.flash) {
    v |= kEecdFlashPresent;
    if ((s.shadow[kSignatureWord] & kSignatureMask) == kSignatureValid) v |= kEecdAutoLoaded;
  }
  if (now_ns() >= autoread_done_ns_) v |= kEecdAutoReadDone;
  if (s.active_bank == 1) v |= kEecdBank1;
  if (!s.committing) v |= kEecdIdle;
  return v;
}

void TolvaModel::WriteEecdShadow(std::uint32_t offset, std::uint32_t value) {
  SettleCommit();
  TolvaShadowRam& s = *shadow_ram_;
  // Without the firmware (FWSM bit 15) nothing performs the commit.
  if ((value & kEecdCommit) != 0 && s.config.flash && !s.committing && (ReadFwsm(kFwsm) & kFwsmFlashUpdate) != 0) {
    s.committing = true;
    s.commit_done_ns = s.config.commit_never ? kNever : now_ns() + s.config.commit_ns;
  }
  (void)offset;
}

// ---- EERD and SRWR ----

std::uint32_t TolvaModel::ReadEerdShadow(std::uint32_t /*offset*/) {
  TolvaShadowRam& s = *shadow_ram_;
  SettleSrwr(s);
  if ((eerd_ & kStart) != 0 && now_ns() >= eerd_done_ns_) {
    const std::uint32_t address = (eerd_ >> 2) & 0x3FFF;
    const std::uint16_t word = address < TolvaShadowRam::kWords ? s.shadow[address] : 0xFFFF;
    eerd_ = (eerd_ & 0xFFFC) | kDone | static_cast<std::uint32_t>(word) << 16;
  }
  return eerd_;
}

std::uint32_t TolvaModel::ReadSrwr(std::uint32_t /*offset*/) {
  TolvaShadowRam& s = *shadow_ram_;
  SettleSrwr(s);
  return s.srwr;
}

void TolvaModel::WriteSrwr(std::uint32_t /*offset*/, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  SettleSrwr(s);
  s.srwr = value & ~kDone;
  if ((value & kStart) != 0) s.srwr_done_ns = s.config.srwr_never ? kNever : now_ns() + s.config.srwr_ns;
}

// ---- software flash interface and its protection ----

std::uint32_t TolvaModel::ReadFlsw(std::uint32_t offset) {
  TolvaShadowRam& s = *shadow_ram_;
  if (offset == kFlswCtl) {
    const std::uint32_t v = s.flsw.ReadControl();
    return s.flsw_refused ? v & ~FlashSoftwareInterface::kAccepted : v;
  }
  if (offset == kFlswData) return s.flsw.ReadData();
  return s.flsw.ReadCount();
}

void TolvaModel::WriteFlsw(std::uint32_t offset, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  if (offset == kFlswCtl) {
    const std::uint32_t opcode = (value >> 24) & 0xF;
    s.flsw_refused = s.config.flsw_refuse || (s.config.write_protect && (opcode == 1 || opcode == 2));
    if (!s.flsw_refused) s.flsw.WriteControl(value);
  } else if (offset == kFlswData) {
    s.flsw.WriteData(value);
  } else {
    s.flsw.WriteCount(value);
  }
  s.SyncImage();
}

std::uint32_t TolvaModel::ReadFlashProtect(std::uint32_t /*offset*/) {
  return shadow_ram_->config.write_protect ? kFlashProtectBit : 0;
}

std::uint32_t TolvaModel::ReadInvm(std::uint32_t offset) {
  const std::vector<std::uint32_t>& records = shadow_ram_->config.invm;
  const std::uint32_t n = (offset - kInvmFirst) / 4;
  return n < records.size() ? records[n] : 0;
}

// ---- the internal PHY's configuration status and the power state ----

std::uint32_t TolvaModel::ReadMdicShadow(std::uint32_t offset) {
  TolvaShadowRam& s = *shadow_ram_;
  std::uint32_t v = ReadMdic(offset);
  if (s.phy_config_read && (v & kMdicReady) != 0) {
    s.phy_config_read = false;
    if ((v & kMdicError) == 0) {
      mdic_ = (mdic_ & 0xFFFF0000u) | (s.phy_configured() ? 0x0000u : 0x00FFu);
      v = mdic_;
    }
  }
  return v;
}

void TolvaModel::WriteMdicShadow(std::uint32_t offset, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  const auto address = static_cast<std::uint8_t>((value >> 21) & 0x1F);
  const auto reg = static_cast<std::uint8_t>((value >> 16) & 0x1F);
  if ((value & kMdicWrite) != 0 && reg == kPhyPageRegister) s.phy_page[address] = static_cast<std::uint16_t>(value);
  const auto page = s.phy_page.find(address);
  s.phy_config_read = (value & kMdicRead) != 0 && reg == kPhyConfigRegister && page != s.phy_page.end() &&
                      page->second == kPhyConfigPage;
  WriteMdic(offset, value);
}

bool TolvaModel::ReadConfigRegister(std::uint32_t offset, unsigned /*width*/, std::uint32_t* value) {
  std::lock_guard lock(mutex_);
  if (!shadow_ram_ || offset != kPowerStateWord) return false;
  *value = shadow_ram_->power_state_word;
  return true;
}

bool TolvaModel::WriteConfigRegister(std::uint32_t offset, unsigned /*width*/, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  if (!shadow_ram_ || offset != kPowerStateWord) return false;
  TolvaShadowRam& s = *shadow_ram_;
  const bool was_d3 = (s.power_state_word & 3) == 3;
  s.power_state_word = static_cast<std::uint16_t>(value);
  if (was_d3 && (value & 3) == 0) {
    // Back in D0: the internal PHY comes out of reset and loads its
    // configuration (once the part has seen enough cycles).
    if (s.power_cycles != 0xFFFFFFFFu) ++s.power_cycles;
    ctrl_ &= ~kCtrlPhyReset;
    if (phy_) phy_->SetResetLine(false);
  }
  return true;
}

}  // namespace sim
