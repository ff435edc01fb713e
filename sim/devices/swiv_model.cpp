/*
 * Answers host accesses to one PCI function of the simulated switch and keeps the registers behind
 * them. Read and Write take the model's lock and pick the BAR: BAR0 accesses are offered to the
 * specialised handlers before they reach the function's own storage, while BAR4 accesses work on
 * the SwivSwitch that Attach makes the PEPs of a bus share. Configuration accesses to the VPD
 * capability run a small address, wait, data sequence on the simulated clock. Where both locks are
 * needed, the model's is taken before the switch's; the reverse order could deadlock. Accesses a
 * driver should not make are logged as misuse rather than failing.
 */
#include "sim/devices/swiv_model.h"

#include <algorithm>
#include <cstdio>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_msix.h"
#include "sim/devices/swiv_pfvf_window.h"
#include "sim/devices/swiv_reg_bits.h"
#include "sim/devices/swiv_regs.h"
#include "sim/devices/swiv_sm_peer.h"
#include "sim/devices/swiv_spi.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

// BAR0 registers the switch model answers itself (register numbers).
constexpr std::uint32_t kSwivModelGrantReg = 0x0;
constexpr std::uint32_t kSwivModelGrantBit = 0x4;
constexpr std::uint32_t kSwivModelEmulationReg = 0x1886A;
// BAR4 registers of the SPI controller.
constexpr std::uint32_t kSwivModelSpiFirst = 0xC26;
constexpr std::uint32_t kSwivModelSpiLast = 0xC29;
constexpr std::uint32_t kSwivModelVpdFlag = 0x80000000u;
// PEP MAC scratch words and VF queue-0 transmit base registers.
constexpr std::uint32_t kSwivModelMacWord0 = 0x28;
constexpr std::uint32_t kSwivModelMacWord1 = 0x29;
constexpr std::uint32_t kSwivModelTxBaseLow = 0x8000;
constexpr std::uint32_t kSwivModelTxBaseHigh = 0x8001;
constexpr std::uint32_t kSwivModelMacPointerByte = 13;

std::string SwivHex(std::uint64_t value) {
  // "0x", 16 digits and the closing 0 take 19 bytes at most, so nothing is cut.
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Leaves *mac alone whenever it returns false, so SeedMac can pass in the configured address and
// keep it as the fallback.
bool SwivModule23Mac(const SwivSwitch& sw, unsigned pep, std::array<std::uint8_t, 6>* mac) {
  if (!sw.flash_bytes) return false;
  std::uint8_t pointer[3] = {};
  if (!sw.flash_bytes(kSwivModelMacPointerByte, 3, pointer)) return false;
  // Pointer bytes 01 20 00 give module 0x012000; the entry of PEP 2 is then at 0x012000 + 8 + 16 =
  // 0x012018.
  const std::uint32_t module = static_cast<std::uint32_t>(pointer[0]) << 16 | pointer[1] << 8 | pointer[2];
  if (module == 0) return false;
  // Entry 00 6A 00 01 02 1F 5A 00 gives 02:1F:5A:6A:00:01; its first and last bytes are not used.
  std::uint8_t entry[8] = {};
  if (!sw.flash_bytes(module + 8 + 8 * pep, 8, entry)) return false;
  // First dword: bytes 3-5 in bits 8-31; second: bytes 0-2 in bits 0-23.
  *mac = {entry[4], entry[5], entry[6], entry[1], entry[2], entry[3]};
  return true;
}

// Each model starts with a switch of its own. Attach may replace it with that of an earlier PEP,
// and the flash and semaphore settings made here then no longer count for this function.
SwivModel::SwivModel(SwivModelConfig config, std::shared_ptr<SwivSpiState> spi,
                     std::shared_ptr<SwivRegsState> regs)
    : config_(std::move(config)), switch_(std::make_shared<SwivSwitch>()), regs_(std::move(regs)),
      msix_(kSwivMsixBarSize / 4, 0) {
  // Set before flash_bytes below, whose lambda copies this pointer. The lambda holds the SPI state
  // and not the model, so it stays valid in a switch that other models share.
  switch_->spi = std::move(spi);
  switch_->manager_every_ns = config_.manager_semaphore_every_ns;
  switch_->manager_hold_ns = config_.manager_semaphore_hold_ns;
  // The PEPs' MAC registers are loaded from module 23 of the switch's flash.
  switch_->flash_bytes = [s = switch_->spi](std::uint32_t address, std::uint32_t count, std::uint8_t* out) {
    if (!s || !s->controller) return false;
    for (std::uint32_t i = 0; i < count; ++i) out[i] = s->controller->ReadByte(address + i);
    return true;
  };
}

// Static because it runs before the model is built. The capabilities form a chain, 0x70 to 0xB0 to
// 0xD0; a VF's ends at 0xB0, since it has no VPD.
void SwivModel::ConfigureFunction(PciFunction& function, const SwivModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id,
                               0x0546, true, static_cast<std::uint8_t>(kSwivPcieCap)});
  c.Set16(0x00, OXA_MAKER_VENDOR_ID);
  // PCI Express capability: 256-byte payload supported and in use, a x4
  // link at 8 GT/s.
  c.Set8(kSwivPcieCap, 0x10);
  c.Set8(kSwivPcieCap + 1, static_cast<std::uint8_t>(kSwivMsixCap));
  c.Set16(kSwivPcieCap + 2, 0x0002);
  c.Set32(kSwivPcieCap + 4, 0x00000001);   // device capabilities (0x74)
  // Bits 5-7 hold the payload size in use; code 1 means 256 bytes, matching the code in the device
  // capabilities.
  c.Set16(kSwivPcieCap + 8, 0x0020);       // device control (0x78)
  // The low four bits are the speed code (3 for 8 GT/s) and bits 4-9 the width (4), hence 0x43.
  // Link status repeats both and adds bit 12, the slot clock.
  c.Set32(kSwivPcieCap + 0xC, 0x00000043); // link capabilities (0x7C)
  c.Set16(kSwivPcieCap + 0x12, 0x1043);    // link status (0x82)
  // MSI-X: 256 vectors, table and pending bits in BAR2.
  c.Set8(kSwivMsixCap, 0x11);
  c.Set8(kSwivMsixCap + 1, config.vf ? 0 : static_cast<std::uint8_t>(kSwivVpdCap));
  // The size field holds the count less one, so 0xFF means 256 vectors. The mask lets the host
  // change only bits 14 and 15, function mask and enable.
  c.Set16(kSwivMsixCap + 2, 0x00FF);
  c.SetWriteMask(kSwivMsixCap + 2, 2, 0xC000);
  // The low three bits of both words name the BAR. The table starts at offset 0 and its 256
  // entries of 16 bytes fill 0x1000 bytes, which is where the pending bits begin.
  c.Set32(kSwivMsixCap + 4, kSwivMsixBar);
  c.Set32(kSwivMsixCap + 8, 0x1000 | kSwivMsixBar);
  if (!config.vf) {
    // VPD: address register (bits 16-30 address, bit 31 flag), data register.
    c.Set8(kSwivVpdCap, 0x03);
    c.Set8(kSwivVpdCap + 1, 0x00);
  }
  // A 64-bit BAR takes two slots, which is why only the even ones are filled.
  function.bars = {};
  function.bars[kSwivBar0] = {BarDescription::Kind::kMemory64, kSwivBar0Size, false};
  function.bars[kSwivMsixBar] = {BarDescription::Kind::kMemory64, kSwivMsixBarSize, false};
  if (!config.vf) function.bars[kSwivBar4] = {BarDescription::Kind::kMemory64, kSwivBar4Size, false};
}

void SwivModel::Attach(Machine& machine, PciFunction& function) {
  DeviceModel::Attach(machine, function);
  // The PEPs of one bus are one switch: the first one's global registers
  // serve them all. A VF is a port of its PF's switch (the PF listed
  // before it on the bus) for delivery only: it has no global registers.
  for (const auto& other : machine.functions) {
    // Only functions listed before this one are looked at, so the first PEP of a bus finds none
    // and keeps its own switch.
    if (other.get() == &function) break;
    if (other->segment != function.segment || other->bus != function.bus || !other->model) continue;
    auto* first = dynamic_cast<SwivModel*>(other->model.get());
    if (first == nullptr || first->config_.vf) continue;
    // This lock ends with the loop, so it is not held while the switch's lock is taken below.
    std::lock_guard lock(mutex_);
    switch_ = first->switch_;
    break;
  }
  // Comes after the choice of switch, so the port is entered in the shared one. VFs are entered
  // too, which is how SwivDatapathDeliver can reach them.
  std::lock_guard lock(switch_->mutex);
  switch_->ports.push_back(this);
}

// Called with mutex_ held, at the first use of the registers or the MAC rather than at
// construction, as Attach may still change the switch. The address is fixed from then on; later
// changes of the flash do not alter it.
void SwivModel::SeedMac() {
  if (mac_seeded_) return;
  mac_seeded_ = true;
  std::array<std::uint8_t, 6> mac = config_.mac;
  mac_ = mac;
  if (config_.vf) {
    // For 02:1F:5A:6A:00:01 the low register becomes 0x6A000100 and the high one 0xFF021F5A.
    bar0_[kSwivModelTxBaseLow] = static_cast<std::uint32_t>(mac[3]) << 24 | mac[4] << 16 | mac[5] << 8;
    bar0_[kSwivModelTxBaseHigh] = 0xFF000000u | mac[0] << 16 | mac[1] << 8 | mac[2];
    return;
  }
  {
    std::lock_guard lock(switch_->mutex);
    (void)SwivModule23Mac(*switch_, config_.pep, &mac);
  }
  mac_ = mac;
  // Markers: word 1 bits 0-7 and word 0 bits 24-31 read 0xFF.
  bar0_[kSwivModelMacWord1] = static_cast<std::uint32_t>(mac[0]) << 24 | mac[1] << 16 | mac[2] << 8 | 0xFF;
  bar0_[kSwivModelMacWord0] = 0xFF000000u | mac[3] << 16 | mac[4] << 8 | mac[5];
}

std::uint32_t SwivModel::Bar0(std::uint32_t reg) {
  std::lock_guard lock(mutex_);
  SeedMac();
  const auto it = bar0_.find(reg);
  // A register never written reads 0, and looking it up does not create an entry.
  return it != bar0_.end() ? it->second : 0;
}

void SwivModel::SetBar0(std::uint32_t reg, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // Seeding comes first; if it ran later, it would overwrite a value just stored in one of the MAC
  // registers.
  SeedMac();
  bar0_[reg] = value;
}

// Gives the plain stored value, without the grant check, the SPI controller or the semaphore logic
// that ReadBar4 applies.
std::uint32_t SwivModel::Bar4(std::uint32_t reg) {
  std::lock_guard lock(switch_->mutex);
  const auto it = switch_->bar4.find(reg);
  return it != switch_->bar4.end() ? it->second : 0;
}

std::array<std::uint8_t, 6> SwivModel::Mac() {
  std::lock_guard lock(mutex_);
  SeedMac();
  return mac_;
}

std::vector<std::string> SwivModel::misuse() const {
  std::lock_guard lock(mutex_);
  return misuse_;
}

void SwivModel::SetVpd(const std::vector<std::uint8_t>& vpd) {
  std::lock_guard lock(mutex_);
  // Cut to 32 KB, the most that the 15-bit VPD address can reach.
  config_.vpd.assign(vpd.begin(), vpd.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(vpd.size(), kSwivVpdSize)));
}

std::uint64_t SwivModel::vpd_address_writes() const {
  std::lock_guard lock(mutex_);
  return vpd_address_writes_;
}

// Takes no lock, so the caller must hold mutex_; NoteMisuse is the form for code outside the
// class.
void SwivModel::Misuse(const std::string& what) { misuse_.push_back(what); }

std::uint32_t SwivModel::ReadBar0(std::uint32_t reg) {
  std::uint32_t value = 0;
  // A handler that returns true has answered the read, so the order of these calls decides who
  // owns a register.
  if (SwivPfvfRead(*this, reg, &value)) return value;
  if (SwivRegsRead(*this, reg, &value)) return value;
  if (reg == kSwivModelGrantReg) {
    // The bit comes from the configuration whatever was stored: without the grant, a stored 0x7
    // reads as 0x3.
    const std::uint32_t stored = Bar0(reg) & ~kSwivModelGrantBit;
    return stored | (!config_.vf && config_.bar4_grant ? kSwivModelGrantBit : 0);
  }
  if (reg == kSwivModelEmulationReg) return config_.emulation ? 1 : 0;
  return Bar0(reg);
}

void SwivModel::WriteBar0(std::uint32_t reg, std::uint32_t value) {
  if (SwivPfvfWrite(*this, reg, value)) return;
  if (SwivRegsWrite(*this, reg, value)) return;
  if (SwivMsixWrite(*this, reg, value)) return;
  if (SwivSmPeerWrite(*this, reg, value)) return;
  // Only a write that would change the bit is logged, so a driver may read the register and write
  // it back. With the grant, 0x4 passes and 0x0 is logged. The value is stored either way, as
  // ReadBar0 ignores its grant bit.
  if (reg == kSwivModelGrantReg && ((value ^ ReadBar0(reg)) & kSwivModelGrantBit) != 0)
    Misuse("write to the read-only BAR4 grant bit of register 0");
  if (reg == kSwivModelEmulationReg) {
    Misuse("write to the read-only platform register 0x1886A");
    return;
  }
  SetBar0(reg, value);
  // Runs after the store, so the data path sees the new value and can still change it.
  if (datapath_) SwivDatapathAfterWrite(*this, reg, value);
}

std::uint32_t SwivModel::ReadBar4(std::uint64_t offset) {
  if (!config_.bar4_grant) {
    Misuse("BAR4 read at " + SwivHex(offset) + " without the BAR4 grant");
    return 0xFFFFFFFFu;
  }
  // Byte offset 0x2000 is register 0x800, the semaphore; on the emulation platform that register
  // is at offset 0x800.
  const std::uint32_t reg = static_cast<std::uint32_t>(config_.emulation ? offset : offset / 4);
  std::lock_guard lock(switch_->mutex);
  std::uint32_t value = 0;
  // When the SPI code declines a register of its range, the read falls through to the shared
  // storage.
  if (reg >= kSwivModelSpiFirst && reg <= kSwivModelSpiLast && SwivSpiRead(*switch_, reg, &value)) return value;
  const auto it = switch_->bar4.find(reg);
  const std::uint32_t stored = it != switch_->bar4.end() ? it->second : 0;
  return reg == kSwivSemaphoreReg ? SwivSemaphoreRead(*switch_, stored) : stored;
}

void SwivModel::WriteBar4(std::uint64_t offset, std::uint32_t value) {
  if (!config_.bar4_grant) {
    Misuse("BAR4 write at " + SwivHex(offset) + " without the BAR4 grant");
    return;
  }
  const std::uint32_t reg = static_cast<std::uint32_t>(config_.emulation ? offset : offset / 4);
  std::lock_guard lock(switch_->mutex);
  if (reg >= kSwivModelSpiFirst && reg <= kSwivModelSpiLast && SwivSpiWrite(*switch_, reg, value)) return;
  // The semaphore logic decides what is stored, since a host write may not change bit 0 while the
  // manager holds it.
  if (reg == kSwivSemaphoreReg) value = SwivSemaphoreWrite(*switch_, switch_->bar4[reg], value);
  switch_->bar4[reg] = value;
}

std::uint64_t SwivModel::Read(int bar, std::uint64_t offset, unsigned width) {
  // The lock is recursive because Bar0 and SetBar0, reached from here, take it again.
  std::lock_guard lock(mutex_);
  if (width != 4 || (bar == kSwivBar0 && offset % 4 != 0)) {
    Misuse("BAR" + std::to_string(bar) + " read of " + std::to_string(width) + " bytes at " + SwivHex(offset));
    // A refused read gives all ones in the width asked for: 0xFFFF for two bytes.
    return ~0ull >> (64 - 8 * width);
  }
  switch (bar) {
    case kSwivBar0:
      // The register's value is worked out in full first, and the register-bit code then adjusts
      // what the host sees. Bar0 callers inside the simulator skip that step.
      return offset < kSwivBar0Size ? SwivRegBitsRead(*this, static_cast<std::uint32_t>(offset / 4),
                                                      ReadBar0(static_cast<std::uint32_t>(offset / 4)))
                                    : 0xFFFFFFFFu;
    case kSwivMsixBar:
      return offset < kSwivMsixBarSize ? msix_[offset / 4] : 0xFFFFFFFFu;
    case kSwivBar4:
      return !config_.vf && offset < kSwivBar4Size ? ReadBar4(offset) : 0xFFFFFFFFu;
    default:
      return 0xFFFFFFFFu;
  }
}

void SwivModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (width != 4 || (bar == kSwivBar0 && offset % 4 != 0)) {
    Misuse("BAR" + std::to_string(bar) + " write of " + std::to_string(width) + " bytes at " + SwivHex(offset));
    return;
  }
  const auto v = static_cast<std::uint32_t>(value);
  switch (bar) {
    case kSwivBar0:
      // The host's value is filtered before any handler or the storage sees it; SetBar0 itself
      // stores unfiltered.
      if (offset < kSwivBar0Size)
        WriteBar0(static_cast<std::uint32_t>(offset / 4), SwivRegBitsWritten(*this, static_cast<std::uint32_t>(offset / 4), v));
      return;
    case kSwivMsixBar:
      if (offset < kSwivMsixBarSize) msix_[offset / 4] = v;
      return;
    case kSwivBar4:
      if (!config_.vf && offset < kSwivBar4Size) WriteBar4(offset, v);
      return;
    default:
      return;
  }
}

// Packs four bytes lowest address first: 82 03 00 41 reads as 0x41000382. Bytes past the contents
// are 0xFF, and an address near 0x7FFF does not wrap to the start.
std::uint32_t SwivModel::VpdDword(std::uint32_t address) const {
  std::uint32_t value = 0;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t at = address + k;
    const std::uint8_t byte = at < config_.vpd.size() ? config_.vpd[at] : 0xFF;
    value |= static_cast<std::uint32_t>(byte) << (8 * k);
  }
  return value;
}

bool SwivModel::ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) {
  if (config_.vf || offset < kSwivVpdCap || offset >= kSwivVpdCap + 8) return false;
  std::lock_guard lock(mutex_);
  std::uint32_t dword = 0;
  // The whole dword is built first and then cut down: two bytes at 0xD2 use base 0xD0 and a shift
  // of 16, giving the flag and the address, 0x8010 for a finished read of address 0x10.
  const std::uint32_t base = offset & ~3u;
  if (base == kSwivVpdCap) {
    // No timer runs; the wait ends only when this register is read after the ready time. The data
    // register gives 0 until then, so a driver has to poll the flag before fetching data.
    if (vpd_pending_ && !config_.vpd_never_ready && now_ns() >= vpd_ready_ns_) vpd_pending_ = false;
    // The flag stays clear until a first address has been written, even though nothing is pending.
    const bool ready = !vpd_pending_ && vpd_address_writes_ != 0;
    dword = function_->config.Read(kSwivVpdCap, 2) | vpd_address_ << 16 | (ready ? kSwivModelVpdFlag : 0);
  } else {
    dword = vpd_pending_ ? 0 : VpdDword(vpd_address_);
  }
  const std::uint32_t shift = 8 * (offset - base);
  *value = width >= 4 ? dword : (dword >> shift) & ((1u << (8 * width)) - 1);
  return true;
}

bool SwivModel::WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) {
  // Sees each configuration write, a VF's included, before the VPD range check, and is called
  // without mutex_ held by this method.
  SwivMsixConfigWrite(*this, offset, width, value);
  if (config_.vf || offset < kSwivVpdCap || offset >= kSwivVpdCap + 8) return false;
  std::lock_guard lock(mutex_);
  // The address register is bytes 2-3 of the first dword; the capability
  // header and the data register are read-only here (VPD writes are not
  // supported by the part).
  std::uint32_t word = 0;
  // Both accepted forms yield the same 16-bit word; any other write in the range is logged and
  // dropped, returning true as handled.
  if (offset == kSwivVpdCap && width == 4) {
    word = value >> 16;
  } else if (offset == kSwivVpdCap + 2 && width == 2) {
    word = value & 0xFFFF;
  } else {
    Misuse("VPD write of " + std::to_string(width) + " bytes at config " + SwivHex(offset));
    return true;
  }
  if ((word & 0x8000) != 0) {
    Misuse("VPD write request (flag set): the VPD is read-only");
    return true;
  }
  vpd_address_ = word & 0x7FFF;
  // A new address during a wait replaces the old one and starts the delay again.
  vpd_pending_ = true;
  vpd_ready_ns_ = now_ns() + config_.vpd_delay_ns;
  ++vpd_address_writes_;
  return true;
}

}  // namespace sim
