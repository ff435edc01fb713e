// The 10G model's flash registers, flash window, PCI I/O window and firmware
// status: the parts of VarnModel / VarnAdapter that reach the flash.
#include <algorithm>

#include "sim/devices/varn_firmware.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {

namespace {

// The FLA and reload registers move on kMendoEmA; fla_offset() and reload_offset() choose between
// each pair, so other code should ask them rather than use these constants.
constexpr std::uint32_t kFlaEarly = 0x1001C;
constexpr std::uint32_t kFlaMendoEmA = 0x15F68;
constexpr std::uint32_t kReloadEarly = 0x10210;
constexpr std::uint32_t kReloadMendoEmA = 0x15F6C;
constexpr std::uint32_t kReloadShadowRam = 1u << 6;
constexpr std::uint32_t kRegister5010 = 0x5010;
constexpr std::uint32_t kFwsmValid = 1u << 15;
constexpr std::uint32_t kFwsmRecovery = 1u << 5;
constexpr std::uint32_t kFwsmOverheat = 1u << 0;
constexpr std::uint32_t kSyncImageLock = 1u << 9;
constexpr std::uint32_t kIoWindowEnable = 0x80000000u;
// A flash part of an EEPROM generation (Sulvek, Frandle) when none is sized.
constexpr std::uint32_t kEepromPartFlashBytes = 128 * 1024;
constexpr std::uint32_t k64K = 64 * 1024;

// Rounds up to a power of two because a PCI memory BAR can only have such a size. The start value
// makes 4 KB the smallest result, also for 0: 0x20000 stays 0x20000, 0x20001 becomes 0x40000.
std::uint64_t PowerOfTwoAtLeast(std::uint64_t v) {
  std::uint64_t p = 4096;
  while (p < v) p <<= 1;
  return p;
}

// Floor of log2, with 0 for both 0 and 1. It counts up while the next power still fits, so 24
// gives 4.
unsigned VarnModelFlashLog2(std::uint64_t v) {
  unsigned n = 0;
  while ((std::uint64_t{1} << (n + 1)) <= v) ++n;
  return n;
}

// Size code of the flash size registers: log2(bytes / 64 KB), 0-7.
std::uint32_t VarnModelFlashSizeCode(std::uint32_t bytes) {
  // 128 KB is 2 units and gives 1, 1 MB is 16 units and gives 4. Sizes between powers round down,
  // and anything from 8 MB up stays at 7, which keeps the code within three bits.
  return bytes <= k64K ? 0u : std::min(7u, VarnModelFlashLog2(bytes / k64K));
}

}  // namespace

// A row with banks takes the configured size as it stands, even 0, because its flash is the NVM
// image itself. Only a row without banks falls back to the 128 KB default.
std::uint32_t VarnModel::FlashBytes(const VarnRow& row, const VarnModelConfig& config) {
  if (row.bank_bytes != 0) return config.flash_size;
  return config.flash_size != 0 ? config.flash_size : kEepromPartFlashBytes;
}

// Lays out the BARs that WindowRead and WindowWrite decode later, so both must agree with
// window_base(). With registers of 0x20000 bytes and a window of 0x80000, the sum 0xA0000 is
// rounded up to a BAR 0 of 0x100000.
void VarnModel::ConfigureWindows(PciFunction& function, const VarnRow& row, const VarnModelConfig& config) {
  const std::uint64_t window = PowerOfTwoAtLeast(FlashBytes(row, config));
  if (row.generation == VarnGeneration::kSulvek) {
    function.bars[0] = {BarDescription::Kind::kMemory32, row.bar0_size, false};
    function.bars[1] = {BarDescription::Kind::kMemory32, window, false};
  } else {
    // The window follows the registers inside BAR 0.
    function.bars[0] = {BarDescription::Kind::kMemory32, PowerOfTwoAtLeast(row.bar0_size + window), false};
  }
  // The CSR window of configuration space: address dword (bit 31 enables), data dword.
  function.config.SetWriteMask(kIoWindowAddress, 4, 0xFFFFFFFFu);
}

std::uint32_t VarnModel::fla_offset() const {
  return row_.generation == VarnGeneration::kMendoEmA ? kFlaMendoEmA : kFlaEarly;
}

std::uint32_t VarnModel::reload_offset() const {
  return row_.generation == VarnGeneration::kMendoEmA ? kReloadMendoEmA : kReloadEarly;
}

// Offset of flash byte 0 inside its BAR: 0 on kSulvek, where the window has BAR 1 to itself,
// otherwise the first byte after the registers.
std::uint64_t VarnModel::window_base() const {
  return row_.generation == VarnGeneration::kSulvek ? 0 : row_.bar0_size;
}

// On rows with banks the flash part shares image_ with the Shadow RAM, so what is programmed
// through the flash can be loaded by the next ReloadShadowRam(). Rows without banks get a separate
// store filled with 0xFF, and image_ is left out of it.
void VarnAdapter::AttachFlash() {
  std::shared_ptr<NvmImage> store = image_;
  if (row_.bank_bytes == 0) {
    std::string error;
    store = NvmImage::Open({}, VarnModel::FlashBytes(row_, config_), 0xFF, &error);
  }
  SpiFlashConfig part;
  part.present = config_.flash_present;
  // Without a configured id, the low byte carries log2 of the store size: 128 KB is 2^17, so the
  // id is 0xEF4011 and the part answers EF, 40, 11.
  const std::uint32_t jedec = config_.flash_jedec != 0
                                  ? config_.flash_jedec
                                  : 0xEF4000u | VarnModelFlashLog2(std::max<std::size_t>(store->size(), 1));
  part.jedec[0] = static_cast<std::uint8_t>(jedec >> 16);
  part.jedec[1] = static_cast<std::uint8_t>(jedec >> 8);
  part.jedec[2] = static_cast<std::uint8_t>(jedec);
  const bool secured = VarnIsMendoFamily(row_.generation) && !config_.unprotected;
  flash_ = std::make_shared<VarnFlash>(store, part, secured, config_.flash_busy_stuck);
  firmware_ = std::make_shared<VarnFirmwareState>();
  // MendoEM_x's firmware counts the reset of its NVM autoload at power-up.
  if (row_.generation == VarnGeneration::kMendoEmX) firmware_->progress = 1;
  // Starts with the image lock bit already taken, as if another owner held it before the host's
  // first access.
  if (config_.lock_preset) sync_ |= kSyncImageLock;
}

// Attaches the image again, which picks the valid bank afresh and drops every Shadow RAM word
// written but not committed. The mutex is held throughout, so callers must not hold it unless it
// is recursive. Without a Shadow RAM nothing is reloaded.
void VarnAdapter::ReloadShadowRam() {
  std::lock_guard lock(mutex_);
  Settle();
  if (shadow_) shadow_->Attach(image_, row_.bank_bytes, config_.no_valid_bank);
}

// Built from the configuration on each call. Bits are only ORed in, so a bit set in the configured
// fwsm stays set, even the valid bit when firmware_corrupt is on.
std::uint32_t VarnModel::FirmwareStatus() const {
  const VarnModelConfig& c = adapter_->config();
  std::uint32_t v = c.fwsm;
  if (row_.host_interface && !c.firmware_corrupt) v |= kFwsmValid;
  if (c.recovery) v |= kFwsmRecovery;
  if (c.overheat) v |= kFwsmOverheat;
  return v;
}

void VarnModel::DefineFlashRegisters() {
  Register fla;
  fla.name = "FLA";
  fla.on_read = [this](std::uint32_t stored) { return adapter_->flash()->ReadFla(function_number(), stored); };
  // The flash model decides which bits of the write remain; FLOP is fetched at this moment, so the
  // host has to set it before writing FLA.
  fla.on_write = [this](std::uint32_t, std::uint32_t written) {
    const std::uint32_t kept = adapter_->flash()->WriteFla(function_number(), written, Peek(0, kFlop));
    Poke(0, fla_offset(), kept);
  };
  Define(0, fla_offset(), std::move(fla));
  Define(0, kFlop, Register{"FLOP", 0, 0, 0, 0, false, nullptr, nullptr});
  // Flash size and presence: the size code and the bit that keeps the whole part.
  const std::uint32_t bytes = FlashBytes(row_, config_);
  std::uint32_t size_value = 0;
  std::uint32_t size_offset = 0;
  // For a 1 MB part the size code is 4, giving 0x2400 in the early layout and 0x104 in the Mendo
  // one. kSulvek matches neither branch, and the zero offset then means that no size register is
  // defined.
  if (row_.generation == VarnGeneration::kFrandle || row_.generation == VarnGeneration::kYarvel) {
    size_offset = kFlashSizeEarly;
    size_value = VarnModelFlashSizeCode(bytes) << 8 | 0x2000u;
  } else if (VarnIsMendoFamily(row_.generation)) {
    size_offset = kFlashSizeMendo;
    size_value = VarnModelFlashSizeCode(bytes) << 6 | 0x4u;
  }
  if (size_offset != 0) {
    // Order matters: an absent part clears the value first, then a configured value of 0 or more
    // replaces whatever was computed, even for an absent part. A negative setting means no
    // override.
    if (!config_.flash_present) size_value = 0;
    if (config_.flash_size_register >= 0) size_value = static_cast<std::uint32_t>(config_.flash_size_register);
    Define(0, size_offset, Register{"FLASH_SIZE", size_value, 0xFFFFFFFFu, 0, 0, false, nullptr, nullptr});
  }
  Register reload;
  reload.name = "NVM_RELOAD";
  reload.on_write = [this](std::uint32_t, std::uint32_t written) {
    // Other bits trigger nothing. The station address is loaded second, once the Shadow RAM has
    // been replaced.
    if ((written & kReloadShadowRam) != 0) {
      adapter_->ReloadShadowRam();
      LoadStationAddress();
    }
  };
  Define(0, reload_offset(), std::move(reload));
  Define(0, kRegister5010,
         Register{"0x5010", 0x0000FFFFu, config_.register_5010_writable ? 0u : 0xFFFFFFFFu, 0, 0, false, nullptr,
                  nullptr});
  if (VarnIsMendoFamily(row_.generation)) {
    Register progress;
    progress.name = "FW_PROGRESS";
    progress.read_only_mask = 0xFFFFFFFFu;
    progress.on_read = [this](std::uint32_t) { return adapter_->firmware().Progress(); };
    Define(0, kProgressCounter, std::move(progress));
  }
}

// Returns false, with *value untouched, for an access outside the flash window. Otherwise the
// bytes are joined low address first: flash bytes 11 22 read with width 2 give 0x2211.
bool VarnModel::WindowRead(int bar, std::uint64_t offset, unsigned width, std::uint64_t* value) {
  const bool sulvek = row_.generation == VarnGeneration::kSulvek;
  if (sulvek ? bar != 1 : (bar != 0 || offset < window_base())) return false;
  VarnFlash* flash = adapter_->flash();
  *value = 0;
  const std::uint64_t address = offset - window_base();
  // The limit of 8 keeps the shift below 64 bits whatever width is asked for.
  for (unsigned i = 0; i < width && i < 8; ++i)
    *value |= std::uint64_t{flash->Read8(static_cast<std::uint32_t>(address + i))} << (8 * i);
  return true;
}

// Claims the same range as WindowRead. It returns true even while writes are disabled, since the
// access still belongs to the window; the flash gets the enable flag and the bytes together. EEC
// bits 5:4 must be exactly 10b: 0x20 enables, 0x10 and 0x30 do not.
bool VarnModel::WindowWrite(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  const bool sulvek = row_.generation == VarnGeneration::kSulvek;
  if (sulvek ? bar != 1 : (bar != 0 || offset < window_base())) return false;
  // The window programs only while EEC's flash write bits read 10b.
  const bool enabled = ((Peek(0, row_.eec) >> 4) & 3u) == 2u;
  std::uint8_t bytes[8];
  const unsigned n = std::min(width, 8u);
  for (unsigned i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  adapter_->flash()->WindowWrite(static_cast<std::uint32_t>(offset - window_base()), bytes, n, enabled);
  return true;
}

// Indirect register read: the host first stores an address in the address dword, then reads the
// data dword. An address of 0x80010210 reads register 0x10210. False means that the access is not
// to the data dword or that the enable bit is clear.
bool VarnModel::ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) {
  if (function_ == nullptr || offset / 4 != kIoWindowData / 4) return false;
  const std::uint32_t address = function_->config.Read(kIoWindowAddress, 4);
  if ((address & kIoWindowEnable) == 0) return false;
  const auto dword = static_cast<std::uint32_t>(Read(0, address & ~kIoWindowEnable, 4));
  // The whole register is read and the wanted bytes cut out, so one byte at data offset 1 yields
  // bits 15:8. Width 4 skips the mask because shifting a 32-bit value by 32 is undefined.
  const unsigned shift = 8 * (offset % 4);
  *value = width >= 4 ? dword : (dword >> shift) & ((1u << (8 * width)) - 1);
  return true;
}

bool VarnModel::WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) {
  // Only full dword writes go through; a narrower one returns false and leaves the register alone.
  if (function_ == nullptr || offset / 4 != kIoWindowData / 4 || width != 4) return false;
  const std::uint32_t address = function_->config.Read(kIoWindowAddress, 4);
  if ((address & kIoWindowEnable) == 0) return false;
  Write(0, address & ~kIoWindowEnable, 4, value);
  return true;
}

}  // namespace sim
