/*
 * Models a controller whose NVM words are served from a RAM copy of one of two flash banks.
 * Software changes the copy, and a commit writes it to a bank and marks that bank valid for the
 * next load. Slow operations only record a deadline; later register accesses settle what has
 * fallen due, so handlers settle before they use the state concerned. Firmware update, OTP
 * records, flash identity and power state live in the same shared object, which
 * BuildShadowRamRegions creates before it registers the handlers that use it.
 */
#include "sim/devices/tolva_shadow_ram.h"

#include <algorithm>
#include <stdexcept>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

// A deadline at the top of the 64-bit range, which leaves an operation pending for good.
constexpr std::uint64_t kTolvaShadowRamNever = ~0ull;

// Registers of the Pembrix/Zorpa rows (model side).
constexpr std::uint32_t kTolvaShadowRamEecd = 0x0010;
constexpr std::uint32_t kTolvaShadowRamEerd = 0x0014;
constexpr std::uint32_t kFlashControl = 0x12010;
constexpr std::uint32_t kTolvaShadowRamMdic = 0x0020;
constexpr std::uint32_t kTolvaShadowRamFwsm = 0x5B54;
constexpr std::uint32_t kSrwr = 0x12018;
constexpr std::uint32_t kFlswCtl = 0x12048;
constexpr std::uint32_t kFlswData = 0x1204C;
constexpr std::uint32_t kFlswCnt = 0x12050;
constexpr std::uint32_t kFlashProtect = 0x12114;
constexpr std::uint32_t kInvmFirst = 0x12120;
constexpr std::uint32_t kInvmEntries = 64;
constexpr std::uint32_t kRal0 = 0x5400;
constexpr std::uint32_t kTolvaShadowRamFla = 0x001C;
constexpr std::uint32_t kFlashSize = 0x5BFC;
constexpr std::uint32_t kFlashId = 0x12068;
constexpr std::uint32_t kFlashLines = 0x1201C;
constexpr std::uint32_t kFwUpdate = 0x12108;
constexpr std::uint32_t kOtpLockFirst = 0x12220;
constexpr std::uint32_t kOtpControl = 0x12324;

// 0x1C and 0x5BFC.
constexpr std::uint32_t kFlaSecured = 1u << 6;
constexpr std::uint32_t kFlaSizeShift = 17;
constexpr std::uint32_t kFlashSizeShift = 8;
constexpr std::uint32_t kFlashWholePart = 1u << 13;
constexpr std::uint32_t kTolvaShadowRamSizeUnit = 64 * 1024;
// 0x12108.
constexpr std::uint32_t kUpdateRequest = 1u << 31;
constexpr std::uint32_t kUpdateBad = 1u << 30;
constexpr std::uint32_t kUpdateDone = 1u << 29;
// 0x12114 and 0x12324.
constexpr std::uint32_t kOtpProtected = 1u << 0;
constexpr std::uint32_t kOtpReady = 1u << 0;
constexpr std::uint32_t kOtpProgramming = 1u << 2;
constexpr std::uint32_t kOtpRecordsPerLock = 2;
// Flash software-interface opcodes the protection looks at.
constexpr std::uint32_t kFlswWrite = 1;
constexpr std::uint32_t kFlswEraseSector = 2;
constexpr std::uint32_t kFlswEraseChip = 3;
// Shadow RAM words of the module map.
constexpr std::uint32_t kTolvaShadowRamFirmwarePointerWord = 0x10;
constexpr std::uint32_t kTolvaShadowRamFreeAreaPointerWord = 0x40;
constexpr std::uint32_t kTolvaShadowRamModuleUnitsWord = 0x41;
constexpr std::uint32_t kTolvaShadowRamUnit = 0x1000;

// EECD.
constexpr std::uint32_t kEecdAutoLoaded = 1u << 8;  // the Shadow RAM holds a signed image
constexpr std::uint32_t kEecdAutoReadDone = 1u << 9;
constexpr std::uint32_t kEecdSizeShift = 11;
constexpr std::uint32_t kEecdSizeCode2048 = 5;  // 1 << (code + 6) words
constexpr std::uint32_t kEecdFlashPresent = 1u << 19;
constexpr std::uint32_t kTolvaShadowRamEecdCommit = 1u << 23;
constexpr std::uint32_t kEecdBank1 = 1u << 25;
constexpr std::uint32_t kEecdIdle = 1u << 26;
// 0x12010: the flash control the update and test tools read.
constexpr std::uint32_t kFlashControlDetected = 1u << 6;
constexpr std::uint32_t kFlashControlUpdating = 1u << 22;
constexpr std::uint32_t kFlashControlBank1 = 1u << 25;
constexpr std::uint32_t kFwsmFlashUpdate = 1u << 15;
constexpr std::uint32_t kFlashProtectBit = 1u << 2;
constexpr std::uint32_t kTolvaShadowRamCtrlPhyReset = 0x80000000u;

// SRWR and EERD: bit 0 start, bit 1 done, bits 2-15 word, bits 16-31 data.
constexpr std::uint32_t kStart = 0x1;
constexpr std::uint32_t kTolvaShadowRamDone = 0x2;

// MDIC.
constexpr std::uint32_t kMdicRead = 0x08000000;
constexpr std::uint32_t kMdicWrite = 0x04000000;
constexpr std::uint32_t kMdicReady = 0x10000000;
constexpr std::uint32_t kMdicError = 0x40000000;
constexpr std::uint16_t kPhyConfigPage = 0xFC;
constexpr std::uint8_t kPhyPageRegister = 22;
constexpr std::uint8_t kPhyConfigRegister = 14;

// The signature word and its valid value (bits 15:14 = 01).
constexpr std::uint32_t kTolvaShadowRamSignatureWord = 0x12;
constexpr std::uint16_t kSignatureMask = 0xC000;
constexpr std::uint16_t kTolvaShadowRamSignatureValid = 0x4000;
constexpr std::uint32_t kTolvaShadowRamChecksumWord = 0x3F;

constexpr std::uint32_t kPowerStateWord = 0x44;

// The flash window in BAR 0.
constexpr std::uint64_t kWindowBase = 0x20000;

// 2^n x 64 KB, the largest not above the size.
std::uint32_t TolvaShadowRamSizeCode(std::uint32_t bytes) {
  // 1 MB is 64 KB shifted by 4 and gives code 4. The code stops at 7, so 8 MB and 16 MB both read
  // as 7, and sizes below 128 KB give 0.
  std::uint32_t n = 0;
  while (n < 7 && (std::uint64_t{kTolvaShadowRamSizeUnit} << (n + 1)) <= bytes) ++n;
  return n;
}

SpiFlashConfig PartOf(const TolvaShadowRamConfig& c) {
  SpiFlashConfig part;
  std::uint32_t jedec = c.jedec;
  // Without a configured id one is made up whose low byte is the base-2 logarithm of the size: 2
  // MB gives 21, so the id is 0xEF4015.
  if (jedec == 0) {
    std::uint32_t capacity = 0;
    while ((std::uint64_t{1} << (capacity + 1)) <= c.flash_size) ++capacity;
    jedec = 0xEF4000u | capacity;
  }
  // The id is split with its highest byte first; JedecOf joins the bytes in the same order.
  part.jedec[0] = static_cast<std::uint8_t>(jedec >> 16);
  part.jedec[1] = static_cast<std::uint8_t>(jedec >> 8);
  part.jedec[2] = static_cast<std::uint8_t>(jedec);
  part.present = c.flash;
  return part;
}

std::uint32_t JedecOf(const SpiFlashConfig& part) {
  return static_cast<std::uint32_t>(part.jedec[0]) << 16 | static_cast<std::uint32_t>(part.jedec[1]) << 8 |
         part.jedec[2];
}

// Carries out a Shadow RAM write once its time has passed. Code that reads the shadow calls this
// first, or it could miss a write that is already due.
void SettleSrwr(TolvaShadowRam& s) {
  if ((s.srwr & kStart) == 0 || s.config.srwr_never || now_ns() < s.srwr_done_ns) return;
  const std::uint32_t address = (s.srwr >> 2) & 0x3FFF;
  // An address past the last word changes nothing, yet the write below still reports done.
  if (address < TolvaShadowRam::kWords) s.shadow[address] = static_cast<std::uint16_t>(s.srwr >> 16);
  // Clearing the start bit makes this happen once; a later settle would otherwise store the same
  // word again over newer contents.
  s.srwr = (s.srwr & ~kStart) | kTolvaShadowRamDone;
}

}  // namespace

void ParseTolvaShadowRam(const Fields& f, TolvaShadowRamConfig& c) {
  f.Allow({"flash", "invm", "commit_ns", "commit", "srwr_ns", "srwr", "flsw_erase_ns", "flsw_refuse",
           "write_protect", "phy_unconfigured_cycles", "flash_size", "secured", "jedec", "chip_erase_ns",
           "fpa_update", "fpa_update_ns", "otp_program_ns", "otp_protected", "eeprom_dump"});
  c.flash = f.Boolean("flash", true);
  if (f.Has("invm")) {
    const nlohmann::json& list = f.List("invm");
    if (list.size() > kInvmEntries) throw DescriptionError(f.PathOf("invm"), "the iNVM holds 64 records");
    // A list in the description replaces the records held so far and does not add to them.
    c.invm.clear();
    // Each element gets its own path, such as "invm[3]", so that an error names the bad record.
    for (std::size_t i = 0; i < list.size(); ++i)
      c.invm.push_back(static_cast<std::uint32_t>(
          ParseUnsigned(list[i], f.PathOf("invm") + "[" + std::to_string(i) + "]", 0xFFFFFFFFu)));
  }
  c.commit_ns = f.Unsigned("commit_ns", c.commit_ns);
  const std::string commit = f.Text("commit", "normal");
  if (commit != "normal" && commit != "never" && commit != "in_place")
    throw DescriptionError(f.PathOf("commit"), "expected normal, never or in_place");
  // At most one of these two flags is set, and "normal" leaves both false.
  c.commit_never = commit == "never";
  c.commit_in_place = commit == "in_place";
  c.srwr_ns = f.Unsigned("srwr_ns", c.srwr_ns);
  const std::string srwr = f.Text("srwr", "normal");
  if (srwr != "normal" && srwr != "never") throw DescriptionError(f.PathOf("srwr"), "expected normal or never");
  c.srwr_never = srwr == "never";
  c.flsw_erase_ns = f.Unsigned("flsw_erase_ns", c.flsw_erase_ns);
  c.flsw_refuse = f.Boolean("flsw_refuse", false);
  c.write_protect = f.Boolean("write_protect", false);
  // The key takes a number or the word "never", so its type is checked before the text is read.
  // "never" becomes all ones, far above the limit of 1000 for numbers.
  if (f.Has("phy_unconfigured_cycles") && f.Raw("phy_unconfigured_cycles").is_string() &&
      f.Text("phy_unconfigured_cycles", "") == "never")
    c.phy_unconfigured_cycles = 0xFFFFFFFFu;
  else
    c.phy_unconfigured_cycles = static_cast<std::uint32_t>(f.Unsigned("phy_unconfigured_cycles", 0, 1000));
  c.flash_size = static_cast<std::uint32_t>(f.Unsigned("flash_size", c.flash_size, 16u << 20));
  // A power of two has no bit in common with the number below it: 0x30000 & 0x2FFFF leaves 0x20000
  // and is refused. Zero passes this test but fails the minimum size.
  if ((c.flash_size & (c.flash_size - 1)) != 0 ||
      (c.flash_size != TolvaShadowRam::kFlashBytes && c.flash_size < kTolvaShadowRamSizeUnit))
    throw DescriptionError(f.PathOf("flash_size"), "expected 8192 or a power of two of at least 65536");
  c.secured = f.Boolean("secured", false);
  c.jedec = static_cast<std::uint32_t>(f.Unsigned("jedec", 0, 0xFFFFFF));
  c.chip_erase_ns = f.Unsigned("chip_erase_ns", c.chip_erase_ns);
  const std::string update = f.Text("fpa_update", "normal");
  if (update != "normal" && update != "never")
    throw DescriptionError(f.PathOf("fpa_update"), "expected normal or never");
  c.fpa_never = update == "never";
  c.fpa_update_ns = f.Unsigned("fpa_update_ns", c.fpa_update_ns);
  c.otp_program_ns = f.Unsigned("otp_program_ns", c.otp_program_ns);
  c.otp_protected = f.Boolean("otp_protected", false);
  const std::string dump = f.Text("eeprom_dump", "done");
  if (dump != "done" && dump != "failed") throw DescriptionError(f.PathOf("eeprom_dump"), "expected done or failed");
  // A failed dump keeps the idle bit of EECD clear, as ReadEecdShadow shows.
  c.dump_failed = dump == "failed";
}

TolvaShadowRam::TolvaShadowRam(const TolvaShadowRamConfig& c)
    : config(c),
      flash(c.flash_size, PartOf(c), TolvaPembrixFlashTiming{1'000, 10'000, c.flsw_erase_ns, c.chip_erase_ns}) {
  // All ones is what erased flash reads as; the shadow holds this until LoadShadow fills it.
  shadow.fill(0xFFFF);
  // Copies no more records than either side holds.
  for (std::size_t n = 0; n < c.invm.size() && n < otp.size(); ++n) otp[n] = c.invm[n];
}

std::uint16_t TolvaShadowRam::FlashWord(std::uint32_t byte) const { return flash.Word(byte); }

int TolvaShadowRam::ValidBank() const {
  // Bank 0 is tried first and wins when both carry a valid signature, so a commit to bank 1 has to
  // spoil the signature in bank 0. The words looked at are at bytes 0x24 and 0x1024.
  for (unsigned bank = 0; bank < 2; ++bank)
    if ((FlashWord(bank * kBankBytes + 2 * kTolvaShadowRamSignatureWord) & kSignatureMask) ==
        kTolvaShadowRamSignatureValid)
      return static_cast<int>(bank);
  return -1;
}

void TolvaShadowRam::LoadShadow() {
  const int bank = config.flash ? ValidBank() : -1;
  // With no flash or no valid bank the shadow reads as erased. Bank 0 then counts as active, so a
  // normal commit goes to bank 1.
  if (bank < 0) {
    shadow.fill(0xFFFF);
    active_bank = 0;
    return;
  }
  active_bank = static_cast<unsigned>(bank);
  std::array<std::uint8_t, kBankBytes> bytes;
  flash.Read(active_bank * kBankBytes, bytes.data(), bytes.size());
  // Words lie in flash with the low byte first; SettleCommit writes them back in the same order.
  for (std::uint32_t w = 0; w < kWords; ++w)
    shadow[w] = static_cast<std::uint16_t>(bytes[2 * w] | bytes[2 * w + 1] << 8);
}

std::uint32_t TolvaShadowRam::PointerBytes(std::uint32_t word) const {
  const std::uint16_t v = shadow[word];
  // Bit 15 chooses the unit: 0x8002 means two 4 KB units, or 0x2000, while 0x0040 is used as it
  // stands.
  return (v & 0x8000) != 0 ? std::uint32_t{v & 0x7FFFu} * kTolvaShadowRamUnit : v;
}

void TolvaShadowRam::FirmwareModule(std::uint32_t* first, std::uint32_t* bytes) const {
  const std::uint16_t pointer = shadow[kTolvaShadowRamFirmwarePointerWord];
  const std::uint16_t units = shadow[kTolvaShadowRamModuleUnitsWord];
  // Zero and the erased value 0xFFFF both mean that no module is present; the outputs are then
  // both 0, which callers test through the size.
  const bool empty = pointer == 0 || pointer == 0xFFFF || units == 0 || units == 0xFFFF;
  *first = empty ? 0 : PointerBytes(kTolvaShadowRamFirmwarePointerWord);
  *bytes = empty ? 0 : std::uint32_t{units} * kTolvaShadowRamUnit;
}

// Decides whether a secured part turns an operation down. Writes and sector erases become a
// half-open range that is compared with the banks and with the firmware module.
bool TolvaShadowRam::SecuredRefuses(std::uint32_t opcode, std::uint32_t address, std::uint32_t count) const {
  if (!config.secured) return false;
  if (opcode == kFlswEraseChip) return true;
  // 64-bit values keep the address plus the count from wrapping round to a small end.
  std::uint64_t first = address;
  std::uint64_t end = address;
  if (opcode == kFlswWrite) {
    end = first + count;
  } else if (opcode == kFlswEraseSector) {
    // An erase affects the whole sector round the address, so the check has to cover all of it.
    first = address / TolvaPembrixFlash::kSectorSize * TolvaPembrixFlash::kSectorSize;
    end = first + TolvaPembrixFlash::kSectorSize;
  } else {
    return false;  // reads
  }
  // A write of zero bytes touches nothing and is not refused.
  if (end == first) return false;
  if (first < kFlashBytes) return true;  // the Shadow RAM banks
  std::uint32_t module = 0;
  std::uint32_t bytes = 0;
  // The place is looked up in the shadow on each call, so it follows the pointer swap made by a
  // firmware update.
  FirmwareModule(&module, &bytes);
  // Two ranges overlap when each starts before the other ends. A module of 0x3000 bytes at 0x2000
  // ends before 0x5000, so a write starting at 0x5000 is let through.
  return bytes != 0 && first < std::uint64_t{module} + bytes && module < end;
}

// ---- set-up ----

TolvaShadowRam* TolvaModel::shadow_ram() { return shadow_ram_.get(); }

void TolvaModel::BuildShadowRamRegions() {
  if (!TolvaHasShadowRam(mac_type_)) return;
  // The state is built once; a further call registers the regions but keeps the flash, the shadow
  // and the OTP contents.
  if (!shadow_ram_) {
    shadow_ram_ = std::make_shared<TolvaShadowRam>(config_.shadow_ram);
    TolvaShadowRam& s = *shadow_ram_;
    if (s.config.flash) {
      // A blank image (or none) receives the factory contents.
      if (!pending_image_ || BindShadowRamStore(pending_image_)) WriteShadowRamFactory();
    }
    // Must follow the factory write, which fills the flash and not the shadow.
    s.LoadShadow();
  }
  AddRegion(kTolvaShadowRamEecd, kTolvaShadowRamEecd, "EECD", &TolvaModel::ReadEecdShadow,
            &TolvaModel::WriteEecdShadow);
  // Only the read is special to this model: it takes the data from the shadow when the time
  // recorded by the common write has passed.
  AddRegion(kTolvaShadowRamEerd, kTolvaShadowRamEerd, "EERD", &TolvaModel::ReadEerdShadow, &TolvaModel::WriteEerd);
  AddRegion(kFlashControl, kFlashControl, "FLASH_CONTROL", &TolvaModel::ReadFlashControl, &TolvaModel::WriteIgnored);
  AddRegion(kTolvaShadowRamMdic, kTolvaShadowRamMdic, "MDIC", &TolvaModel::ReadMdicShadow,
            &TolvaModel::WriteMdicShadow);
  AddRegion(kSrwr, kSrwr, "SRWR", &TolvaModel::ReadSrwr, &TolvaModel::WriteSrwr);
  // One region spans control, data and count, and the handlers tell them apart by offset.
  AddRegion(kFlswCtl, kFlswCnt, "FLSW", &TolvaModel::ReadFlsw, &TolvaModel::WriteFlsw);
  AddRegion(kFlashProtect, kFlashProtect, "FLASH_PROTECT", &TolvaModel::ReadFlashProtect, &TolvaModel::WriteIgnored);
  // The 64 records end at 0x1221C, directly below the lock registers at 0x12220.
  AddRegion(kInvmFirst, kInvmFirst + 4 * (kInvmEntries - 1), "INVM_DATA", &TolvaModel::ReadInvm,
            &TolvaModel::WriteInvm);
  AddRegion(kOtpLockFirst, kOtpLockFirst + 4 * (TolvaShadowRam::kOtpLocks - 1), "INVM_LOCK",
            &TolvaModel::ReadOtpLock, &TolvaModel::WriteOtpLock);
  AddRegion(kOtpControl, kOtpControl, "INVM_PROTECT", &TolvaModel::ReadOtpControl, &TolvaModel::WriteOtpControl);
  AddRegion(kTolvaShadowRamFla, kTolvaShadowRamFla, "FLA", &TolvaModel::ReadPembrixFla, &TolvaModel::WriteIgnored);
  AddRegion(kFlashSize, kFlashSize, "FLASH_SIZE", &TolvaModel::ReadPembrixFlashSize, &TolvaModel::WriteIgnored);
  AddRegion(kFlashId, kFlashId, "FLASH_ID", &TolvaModel::ReadPembrixFlashId, &TolvaModel::WriteIgnored);
  AddRegion(kFlashLines, kFlashLines, "FLASH_LINES", &TolvaModel::ReadPembrixLines, &TolvaModel::WritePembrixLines);
  AddRegion(kFwUpdate, kFwUpdate, "FW_UPDATE", &TolvaModel::ReadFwUpdate, &TolvaModel::WriteFwUpdate);
}

void TolvaModel::WriteShadowRamFactory() {
  TolvaShadowRam& s = *shadow_ram_;
  TolvaPembrixFactoryOptions options;
  options.flash_size = s.config.flash_size;
  options.mac = config_.mac;
  options.contents = config_.nvm_contents;
  options.checksum = config_.nvm_checksum;
  WriteTolvaPembrixFactory(s.flash, options);
}

// Puts the image behind the flash and returns true when both banks are blank, which tells the
// caller to fill it. A larger image is accepted, a smaller one throws before anything is bound.
bool TolvaModel::BindShadowRamStore(const std::shared_ptr<NvmImage>& image) {
  TolvaShadowRam& s = *shadow_ram_;
  if (image->size() < s.config.flash_size)
    throw std::invalid_argument(s.config.flash_size == TolvaShadowRam::kFlashBytes
                                    ? "the flash image is smaller than its two 4 KB banks"
                                    : "the flash image is smaller than the flash");
  s.flash.Bind(image);
  return s.flash.Blank(0, TolvaShadowRam::kFlashBytes);
}

// Returns false only when the model has no Shadow RAM; a null image, a flashless part or an image
// already bound counts as dealt with.
bool TolvaModel::BindShadowRamImage(const std::shared_ptr<NvmImage>& image) {
  if (!shadow_ram_) return false;
  if (!image) return true;
  TolvaShadowRam& s = *shadow_ram_;
  if (!s.config.flash || s.flash.store() == image) return true;
  // Fetched before the bind replaces the store. The shared pointer keeps the old contents alive
  // for the copy below.
  const std::shared_ptr<NvmImage> previous = s.flash.store();
  if (BindShadowRamStore(image)) {
    // A fresh image receives what the part held so far.
    std::vector<std::uint8_t> piece(NvmImage::kPieceSize);
    // Copies piece by piece, the last one possibly shorter. Pieces that are all 0xFF are skipped,
    // since a blank image already reads that way.
    for (std::size_t at = 0; at < s.config.flash_size; at += piece.size()) {
      const std::size_t n = std::min<std::size_t>(piece.size(), s.config.flash_size - at);
      previous->Read(at, piece.data(), n);
      if (std::any_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n),
                      [](std::uint8_t b) { return b != 0xFF; }))
        image->Seed(at, piece.data(), n);
    }
  }
  // The shadow still reflects the old store, so it is reloaded before the automatic read derives
  // anything from it.
  s.LoadShadow();
  AutoRead();
  return true;
}

// Reloads the shadow and sets the first receive address from words 0 to 2, or from the iNVM
// records when there is no flash. Words found in neither stay 0xFFFF.
bool TolvaModel::ShadowRamAutoRead() {
  if (!shadow_ram_) return false;
  TolvaShadowRam& s = *shadow_ram_;
  s.LoadShadow();
  std::uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (s.config.flash) {
    for (int k = 0; k < 3; ++k) words[k] = s.shadow[static_cast<std::size_t>(k)];
  } else {
    // Flashless: the address words come from the iNVM word records.
    for (std::size_t e = 0; e < s.otp.size(); ++e) {
      const std::uint32_t r = s.otp[e];
      // Bits 0-2 give the type, bits 9-15 the word and bits 16-31 the data: 0x12340201 is type 1
      // and sets word 1 to 0x1234. A later record for the same word wins.
      const std::uint32_t type = r & 7;
      // A record of type 0 ends the list.
      if (type == 0) break;
      const std::uint32_t word = (r >> 9) & 0x7F;
      if (type == 1 && word < 3) words[word] = static_cast<std::uint16_t>(r >> 16);
      // Types 2 and 4 are followed by one and eight records of data. They are stepped over, or
      // their contents would be taken for record headers.
      if (type == 2) ++e;
      if (type == 4) e += 8;
    }
  }
  std::uint32_t high = words[2];
  // On a part with several ports, odd functions flip the lowest bit of the last address byte, so
  // that two ports sharing an NVM differ: 0x1005 becomes 0x1105.
  if (config_.ports > 1 && (config_.lan_function & 1) != 0) high ^= 0x0100;
  regs_[kRal0] = words[0] | static_cast<std::uint32_t>(words[1]) << 16;
  regs_[kRal0 + 4] = high | 0x80000000u;
  return true;
}

// ---- EECD and the commit ----

void TolvaModel::SettleCommit() {
  TolvaShadowRam& s = *shadow_ram_;
  // Comes first so that a word write already due is included in the commit.
  SettleSrwr(s);
  if (!s.committing || s.config.commit_never || now_ns() < s.commit_done_ns) return;
  // A write-protected flash (an image file the user cannot write) never
  // finishes the commit: the bank it would write stays as it was.
  if (s.flash.store() && !s.flash.store()->writable()) return;
  // A commit in place rewrites the active bank: the active bank stays.
  const unsigned target = s.config.commit_in_place ? s.active_bank : 1 - s.active_bank;
  // Works on a copy whose signature is forced to 01, whatever software left there: 0xFFFF becomes
  // 0x7FFF.
  std::array<std::uint16_t, TolvaShadowRam::kWords> words = s.shadow;
  words[kTolvaShadowRamSignatureWord] = static_cast<std::uint16_t>(
      (words[kTolvaShadowRamSignatureWord] & ~kSignatureMask) | kTolvaShadowRamSignatureValid);
  // The bank has to be erased first, because programming can only clear bits and would mix old and
  // new words.
  s.flash.Erase(target * TolvaShadowRam::kBankBytes, TolvaShadowRam::kBankBytes);
  std::array<std::uint8_t, TolvaShadowRam::kBankBytes> bytes;
  for (std::uint32_t w = 0; w < TolvaShadowRam::kWords; ++w) {
    bytes[2 * w] = static_cast<std::uint8_t>(words[w]);
    bytes[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
  }
  s.flash.Program(target * TolvaShadowRam::kBankBytes, bytes.data(), bytes.size());
  // The old bank's signature goes to 00 (programming only clears bits).
  const std::uint32_t old = s.active_bank * TolvaShadowRam::kBankBytes + 2 * kTolvaShadowRamSignatureWord;
  // The mask is 0x3F: its zeros clear the two signature bits in the high byte and its ones leave
  // the other six alone, so 0x7F becomes 0x3F.
  const auto cleared = static_cast<std::uint8_t>(~(kSignatureMask >> 8));
  // Without this ValidBank would go on choosing bank 0 after a commit to bank 1. In place it must
  // be skipped, or it would spoil the signature just written.
  if (target != s.active_bank) s.flash.Program(old + 1, &cleared, 1);
  // The shadow takes over the valid signature, which is what the auto-loaded bit of EECD is
  // derived from.
  s.shadow[kTolvaShadowRamSignatureWord] = words[kTolvaShadowRamSignatureWord];
  s.active_bank = target;
  s.committing = false;
  ++s.commits;
}

std::uint32_t TolvaModel::ReadEecdShadow(std::uint32_t /*offset*/) {
  SettleCommit();
  const TolvaShadowRam& s = *shadow_ram_;
  // Size code 5 stands for 1 << 11, or 2048 words, and is reported with or without a flash.
  std::uint32_t v = kEecdSizeCode2048 << kEecdSizeShift;
  if (s.config.flash) {
    v |= kEecdFlashPresent;
    if ((s.shadow[kTolvaShadowRamSignatureWord] & kSignatureMask) == kTolvaShadowRamSignatureValid)
      v |= kEecdAutoLoaded;
  }
  if (now_ns() >= autoread_done_ns_) v |= kEecdAutoReadDone;
  if (s.active_bank == 1) v |= kEecdBank1;
  // Software polls this bit for the end of a commit, so SettleCommit has to run before it is
  // computed.
  if (!s.committing && !s.config.dump_failed) v |= kEecdIdle;
  return v;
}

// Shows the commit from the other side: the updating bit is set while the idle bit of EECD is
// clear. A failed dump affects only EECD.
std::uint32_t TolvaModel::ReadFlashControl(std::uint32_t /*offset*/) {
  SettleCommit();
  const TolvaShadowRam& s = *shadow_ram_;
  std::uint32_t v = 0;
  if (s.config.flash) v |= kFlashControlDetected;
  if (s.committing) v |= kFlashControlUpdating;
  if (s.active_bank == 1) v |= kFlashControlBank1;
  return v;
}

void TolvaModel::WriteEecdShadow(std::uint32_t offset, std::uint32_t value) {
  // Settling first lets a commit that is already due finish, so it does not block the one
  // requested now.
  SettleCommit();
  TolvaShadowRam& s = *shadow_ram_;
  // Without the firmware (FWSM bit 15) nothing performs the commit.
  if ((value & kTolvaShadowRamEecdCommit) != 0 && s.config.flash && !s.committing &&
      (ReadFwsm(kTolvaShadowRamFwsm) & kFwsmFlashUpdate) != 0) {
    // Only the request and its deadline are recorded. A commit bit written while one is running is
    // ignored and does not extend it.
    s.committing = true;
    s.commit_done_ns = s.config.commit_never ? kTolvaShadowRamNever : now_ns() + s.config.commit_ns;
  }
  (void)offset;
}

// ---- EERD and SRWR ----

std::uint32_t TolvaModel::ReadEerdShadow(std::uint32_t /*offset*/) {
  TolvaShadowRam& s = *shadow_ram_;
  // A Shadow RAM write that is due must land first, or the read would return the old word.
  SettleSrwr(s);
  if ((eerd_ & kStart) != 0 && now_ns() >= eerd_done_ns_) {
    const std::uint32_t address = (eerd_ >> 2) & 0x3FFF;
    // An address past the shadow completes normally and returns 0xFFFF.
    const std::uint16_t word = address < TolvaShadowRam::kWords ? s.shadow[address] : 0xFFFF;
    // Keeps the address, clears start and adds done with the data: 0x0049 asks for word 0x12 and
    // ends as 0x004A in the low half.
    eerd_ = (eerd_ & 0xFFFC) | kTolvaShadowRamDone | static_cast<std::uint32_t>(word) << 16;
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
  // A write that is due but was not polled is stored before its register is overwritten; one still
  // running is replaced and lost.
  SettleSrwr(s);
  // The done bit belongs to the device, so software cannot set it.
  s.srwr = value & ~kTolvaShadowRamDone;
  if ((value & kStart) != 0) s.srwr_done_ns = s.config.srwr_never ? kTolvaShadowRamNever : now_ns() + s.config.srwr_ns;
}

// ---- software flash interface and its protection ----

std::uint32_t TolvaModel::ReadFlsw(std::uint32_t offset) {
  TolvaPembrixFlash& f = shadow_ram_->flash;
  if (offset == kFlswCtl) return f.ReadControl();
  if (offset == kFlswData) return f.ReadData();
  return f.ReadCount();
}

void TolvaModel::WriteFlsw(std::uint32_t offset, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  // The secured check reads the module pointers from the shadow, so word writes that are due have
  // to be in it.
  SettleSrwr(s);
  if (offset == kFlswCtl) {
    // Bits 24-27 hold the opcode and bits 0-23 the address: 0x02002000 erases the sector at
    // 0x2000.
    const std::uint32_t opcode = (value >> 24) & 0xF;
    const bool writes = opcode == kFlswWrite || opcode == kFlswEraseSector || opcode == kFlswEraseChip;
    // The length checked is the count register as it stands now, so software sets the count before
    // it writes the control register. The write protection stops only the three changing opcodes.
    const bool refused = !s.config.flash || s.config.flsw_refuse || (s.config.write_protect && writes) ||
                         s.SecuredRefuses(opcode, value & 0xFFFFFF, s.flash.count());
    s.flash.WriteControl(value, refused);
  } else if (offset == kFlswData) {
    s.flash.WriteData(value);
  } else {
    s.flash.WriteCount(value);
  }
}

std::uint32_t TolvaModel::ReadFlashProtect(std::uint32_t /*offset*/) {
  const TolvaShadowRamConfig& c = shadow_ram_->config;
  // Both bits come from the description; register writes do not alter them.
  return (c.write_protect ? kFlashProtectBit : 0) | (c.otp_protected ? kOtpProtected : 0);
}

// ---- flash identity, size and lines ----

std::uint32_t TolvaModel::ReadPembrixFla(std::uint32_t /*offset*/) {
  const TolvaShadowRamConfig& c = shadow_ram_->config;
  // Without a whole part there is no size to show, and the secured bit appears only if a flash is
  // fitted.
  if (!c.whole_part()) return c.flash && c.secured ? kFlaSecured : 0;
  // For 1 MB the code 4 lands at bit 17 and gives 0x80000.
  return TolvaShadowRamSizeCode(c.flash_size) << kFlaSizeShift | (c.secured ? kFlaSecured : 0);
}

std::uint32_t TolvaModel::ReadPembrixFlashSize(std::uint32_t /*offset*/) {
  const TolvaShadowRamConfig& c = shadow_ram_->config;
  // 1 MB reads as 0x2400, code 4 at bit 8 plus the whole-part bit. That bit tells a 64 KB part
  // with code 0 from no whole part at all.
  return c.whole_part() ? TolvaShadowRamSizeCode(c.flash_size) << kFlashSizeShift | kFlashWholePart : 0;
}

std::uint32_t TolvaModel::ReadPembrixFlashId(std::uint32_t /*offset*/) {
  const TolvaShadowRam& s = *shadow_ram_;
  // An absent flash reads as all ones, as an undriven bus would.
  if (!s.config.flash) return 0xFFFFFFFFu;
  // The byte order is turned round: id 0xEF4015 reads as 0x1540EF00, with the low byte left at 0.
  const std::uint32_t jedec = JedecOf(s.flash.part());
  // Maker in bits 8-15, memory type in 16-23, capacity in 24-31.
  return (jedec & 0xFF) << 24 | ((jedec >> 8) & 0xFF) << 16 | (jedec >> 16) << 8;
}

std::uint32_t TolvaModel::ReadPembrixLines(std::uint32_t /*offset*/) { return shadow_ram_->flash.ReadLines(); }

void TolvaModel::WritePembrixLines(std::uint32_t /*offset*/, std::uint32_t value) {
  const TolvaShadowRamConfig& c = shadow_ram_->config;
  // The flag is true only for a fitted part that is not secured.
  shadow_ram_->flash.WriteLines(value, c.flash && !c.secured);
}

// Works from the description alone, since as a static method it has no Shadow RAM object to ask.
std::uint64_t TolvaModel::Bar0Size(const TolvaModelConfig& config) {
  const TolvaShadowRamConfig& c = config.shadow_ram;
  if (!TolvaHasShadowRam(OmbelMacTypeOfDeviceId(config.device_id)) || !c.whole_part()) return kBar0Size;
  // PCI BAR sizes are powers of two, hence the doubling. With 1 MB of flash the window ends at
  // 0x120000, so the BAR needs at least 0x200000.
  std::uint64_t size = kBar0Size;
  while (size < kWindowBase + c.flash_size) size <<= 1;
  return size;
}

std::uint64_t TolvaModel::ReadWindow(std::uint64_t offset, unsigned width) {
  const TolvaPembrixFlash* f = shadow_ram_ ? &shadow_ram_->flash : nullptr;
  // Preset to ones, so an access below the window, past the flash or without Shadow RAM reads as
  // 0xFF bytes.
  std::uint8_t bytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned n = width > 8 ? 8 : width;
  if (f != nullptr && offset >= kWindowBase && offset - kWindowBase < f->size())
    f->Read(static_cast<std::uint32_t>(offset - kWindowBase), bytes, n);
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
  return v;
}

bool TolvaModel::ReadBlock(int bar, std::uint64_t offset, void* out, std::size_t count) {
  const TolvaModelLock lock(machine_, mutex_);
  // Takes only ranges that lie in the window and end inside the BAR. On false the output buffer is
  // left untouched.
  if (bar != 0 || !shadow_ram_ || offset < kWindowBase || offset + count > bar0_size_) return false;
  const TolvaPembrixFlash& f = shadow_ram_->flash;
  const std::uint64_t at = offset - kWindowBase;
  auto* bytes = static_cast<std::uint8_t*>(out);
  // Filled first because the BAR can reach past the flash; the read below replaces just the part
  // that exists.
  std::fill(bytes, bytes + count, std::uint8_t{0xFF});
  if (at < f.size()) f.Read(static_cast<std::uint32_t>(at), bytes, std::min<std::uint64_t>(count, f.size() - at));
  return true;
}

// ---- firmware update ----

void TolvaModel::SettleFwUpdate() {
  TolvaShadowRam& s = *shadow_ram_;
  SettleSrwr(s);  // a Shadow RAM write that has finished by now counts
  if (!s.updating || s.config.fpa_never || now_ns() < s.update_done_ns) return;
  s.updating = false;
  // The module in the free provisioning area, as the Shadow RAM places it.
  const std::uint16_t pointer = s.shadow[kTolvaShadowRamFreeAreaPointerWord];
  const std::uint16_t units = s.shadow[kTolvaShadowRamModuleUnitsWord];
  bool good = false;
  // As in FirmwareModule, 0 and 0xFFFF mean that the word is unset; the update then ends as bad.
  if (pointer != 0 && pointer != 0xFFFF && units != 0 && units != 0xFFFF) {
    const std::uint32_t first = s.PointerBytes(kTolvaShadowRamFreeAreaPointerWord);
    const std::uint64_t bytes = std::uint64_t{units} * kTolvaShadowRamUnit;
    // The module has to lie above the two banks and inside the flash. This is checked before the
    // buffer is allocated, as the units word alone could ask for almost 256 MB.
    if (first >= TolvaShadowRam::kFlashBytes && first + bytes <= s.flash.size()) {
      std::vector<std::uint8_t> area(bytes);
      s.flash.Read(first, area.data(), area.size());
      good = TolvaPembrixModuleSignatureValid(area);
    }
  }
  // Done is set either way, so polling ends: success reads 0x20000000 and failure 0x60000000 until
  // the next request.
  s.update_result = kUpdateDone | (good ? 0 : kUpdateBad);
  if (!good) return;
  // The checked module becomes the firmware; its old place is the free area now.
  std::swap(s.shadow[kTolvaShadowRamFirmwarePointerWord], s.shadow[kTolvaShadowRamFreeAreaPointerWord]);
  // Words 0 to 0x3F must add up to 0xBABA in 16 bits. The swap changes that sum, as word 0x10 lies
  // inside the range and word 0x40 outside it.
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w < kTolvaShadowRamChecksumWord; ++w) sum = static_cast<std::uint16_t>(sum + s.shadow[w]);
  // A sum of 0xB000 gives 0x0ABA. Pointers and checksum change in the shadow only; the flash banks
  // keep the old ones until a commit.
  s.shadow[kTolvaShadowRamChecksumWord] = static_cast<std::uint16_t>(0xBABA - sum);
  ++s.updates_installed;
}

std::uint32_t TolvaModel::ReadFwUpdate(std::uint32_t /*offset*/) {
  SettleFwUpdate();
  const TolvaShadowRam& s = *shadow_ram_;
  // While an update runs only the request bit reads as set, so done and bad from an earlier one
  // cannot be mistaken for this one's result.
  return s.updating ? kUpdateRequest : s.update_result;
}

void TolvaModel::WriteFwUpdate(std::uint32_t /*offset*/, std::uint32_t value) {
  SettleFwUpdate();
  TolvaShadowRam& s = *shadow_ram_;
  // A request during a running update is ignored and does not restart its time.
  if ((value & kUpdateRequest) == 0 || s.updating || !s.config.flash) return;
  s.updating = true;
  s.update_result = 0;
  s.update_done_ns = s.config.fpa_never ? kTolvaShadowRamNever : now_ns() + s.config.fpa_update_ns;
}

// ---- OTP ----

bool TolvaModel::OtpProgrammable() {
  const TolvaShadowRam& s = *shadow_ram_;
  // Programming needs the unlock word in the control register and no earlier programming still
  // running. The word stays in force until the control register is written again.
  return s.otp_control == TOLVA_OTP_UNLOCK_WORD && now_ns() >= s.otp_busy_until_ns;
}

void TolvaModel::WriteInvm(std::uint32_t offset, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  const std::uint32_t n = (offset - kInvmFirst) / 4;
  // Two records share one lock: record 5 is guarded by lock 2. A refused write is dropped without
  // any sign to software.
  if (!OtpProgrammable() || s.otp_locks[n / kOtpRecordsPerLock]) return;
  s.otp[n] |= value;  // programming only sets bits
  s.otp_busy_until_ns = now_ns() + s.config.otp_program_ns;
}

std::uint32_t TolvaModel::ReadOtpLock(std::uint32_t offset) {
  return shadow_ram_->otp_locks[(offset - kOtpLockFirst) / 4] ? 1u : 0u;
}

void TolvaModel::WriteOtpLock(std::uint32_t offset, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  // Writing 0 does not release a lock; this handler can only set one.
  if (!OtpProgrammable() || (value & 1) == 0) return;
  s.otp_locks[(offset - kOtpLockFirst) / 4] = true;
  // Setting a lock takes a thirty-second of the record time, so 32000 ns becomes 1000 ns, and it
  // blocks further programming in the same way.
  s.otp_busy_until_ns = now_ns() + s.config.otp_program_ns / 32;
}

std::uint32_t TolvaModel::ReadOtpControl(std::uint32_t /*offset*/) {
  // Exactly one of the two bits is set, so software can poll either.
  return now_ns() < shadow_ram_->otp_busy_until_ns ? kOtpProgramming : kOtpReady;
}

void TolvaModel::WriteOtpControl(std::uint32_t /*offset*/, std::uint32_t value) { shadow_ram_->otp_control = value; }

// Reading needs no unlock word and also works while programming runs or a lock is set.
std::uint32_t TolvaModel::ReadInvm(std::uint32_t offset) { return shadow_ram_->otp[(offset - kInvmFirst) / 4]; }

// ---- the internal PHY's configuration status and the power state ----

std::uint32_t TolvaModel::ReadMdicShadow(std::uint32_t offset) {
  TolvaShadowRam& s = *shadow_ram_;
  std::uint32_t v = ReadMdic(offset);
  // Waits for the transfer to be ready before putting in the status; replaced earlier, the result
  // could be overwritten when the transfer ends.
  if (s.phy_config_read && (v & kMdicReady) != 0) {
    s.phy_config_read = false;
    if ((v & kMdicError) == 0) {
      // The low half becomes 0x0000 once the PHY is configured and 0x00FF before. It is stored in
      // mdic_, so repeated reads agree although the flag is already cleared.
      mdic_ = (mdic_ & 0xFFFF0000u) | (s.phy_configured() ? 0x0000u : 0x00FFu);
      v = mdic_;
    }
  }
  return v;
}

void TolvaModel::WriteMdicShadow(std::uint32_t offset, std::uint32_t value) {
  TolvaShadowRam& s = *shadow_ram_;
  // The PHY address is in bits 21-25 and the register in bits 16-20.
  const auto address = static_cast<std::uint8_t>((value >> 21) & 0x1F);
  const auto reg = static_cast<std::uint8_t>((value >> 16) & 0x1F);
  // The page is remembered per PHY address, since the read that follows carries only a register
  // number.
  if ((value & kMdicWrite) != 0 && reg == kPhyPageRegister) s.phy_page[address] = static_cast<std::uint16_t>(value);
  const auto page = s.phy_page.find(address);
  // Worked out anew for each command, so a later one cancels a pending substitution. With page
  // 0xFC selected at address 0, the command 0x080E0000 reads register 14 and sets it.
  s.phy_config_read = (value & kMdicRead) != 0 && reg == kPhyConfigRegister && page != s.phy_page.end() &&
                      page->second == kPhyConfigPage;
  WriteMdic(offset, value);
}

bool TolvaModel::ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) {
  const TolvaModelLock lock(machine_, mutex_);
  // The I/O window gets the first look. True means that the access was answered here, and false
  // that this model does not claim it.
  if (ReadConfigIoWindow(offset, width, value)) return true;
  if (!shadow_ram_ || offset != kPowerStateWord) return false;
  *value = shadow_ram_->power_state_word;
  return true;
}

bool TolvaModel::WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  if (WriteConfigIoWindow(offset, width, value)) return true;
  if (WriteSriovConfig(offset, width, value)) return true;
  if (!shadow_ram_ || offset != kPowerStateWord) return false;
  TolvaShadowRam& s = *shadow_ram_;
  // The low two bits are the PCI power state, 3 being D3. It is read before the new value replaces
  // it.
  const bool was_d3 = (s.power_state_word & 3) == 3;
  s.power_state_word = static_cast<std::uint16_t>(value);
  // Only a direct step from 3 to 0 counts as a power cycle: going from 3 to 1 and then to 0 counts
  // none.
  if (was_d3 && (value & 3) == 0) {
    // Back in D0: the internal PHY comes out of reset and loads its
    // configuration (once the part has seen enough cycles).
    if (s.power_cycles != 0xFFFFFFFFu) ++s.power_cycles;
    // The reset bit in the control register and the PHY's own reset line are released together, so
    // that both show the same state.
    ctrl_ &= ~kTolvaShadowRamCtrlPhyReset;
    if (phy_) phy_->SetResetLine(false);
  }
  return true;
}

}  // namespace sim
