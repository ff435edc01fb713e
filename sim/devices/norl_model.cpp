/*
 * Simulates the controller as its driver sees it, through BAR accesses and DMA. Read and Write
 * take the lock, let Settle catch up with the clock, and then route to the flash window, the
 * datapath or the register file, whose hooks come back through OnRead and OnWrite. A send tail
 * write or a window command reaches the firmware's Execute, and the answer is published at once or
 * when its time has come. Nothing here runs on a timer: deadlines are stored in nanoseconds and
 * noticed at the next access. Resets clear the rings and the window and set the time from which
 * the firmware runs again.
 */
#include "sim/devices/norl_model.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/devices/norl_port_options.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

// The factory image for a set of options, built (and its modules signed)
// once: a process attaches many models of the same board, and options that
// compare equal build the same bytes. The latest few are kept.
std::shared_ptr<const std::vector<std::uint8_t>> NorlFactoryImage(const NorlImageOptions& options) {
  // Eviction goes by age of building, not by last use, so a hit does not protect an entry. Callers
  // hold a shared pointer, and an evicted image lives on while one of them uses it.
  constexpr std::size_t kKept = 4;
  static std::mutex mutex;
  static std::vector<std::pair<NorlImageOptions, std::shared_ptr<const std::vector<std::uint8_t>>>> built;
  {
    std::lock_guard lock(mutex);
    for (const auto& [o, bytes] : built)
      if (o == options) return bytes;
  }
  // Built outside the lock so that a slow build does not hold up other threads. Two threads may
  // then build the same options at once; both get equal bytes, and the list may hold the pair
  // twice.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(BuildNorlDefaultImage(options));
  std::lock_guard lock(mutex);
  if (built.size() == kKept) built.erase(built.begin());
  built.emplace_back(options, bytes);
  return bytes;
}

constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;
constexpr std::uint32_t kNvmLoadDone = 0x18;      // bits 3 and 4
constexpr std::uint32_t kFlashExposed = 0x8;      // 0x9DE74 bit 3
constexpr std::uint32_t kRingConfigured = 0xF0000000u;
constexpr std::size_t kNorlModelEventBacklog = 64;
constexpr std::uint64_t kEmpAfterAnswerNs = 1'000'000;  // the EMP reset starts this long after its answer
constexpr std::uint32_t kSpiStart = 0x80000000u;        // 0xB7020: start, then busy
constexpr std::uint32_t kSpiWriteOrErase = 0x40000000u;
constexpr std::uint32_t kSpiError = 0x80000000u;        // 0xB7024
constexpr std::uint32_t kSpiMismatch = 0x40000000u;
constexpr std::uint32_t kSpiRead = 0x11000;
constexpr std::uint32_t kSpiProgram = 0x21000;
constexpr std::uint32_t kSpiErase = 0x41000;
constexpr std::uint32_t kSpiPage = 64;                  // a transfer wraps inside its 64-byte page
// Sixteen dwords are 64 bytes, exactly one page, so a full page program fits the FIFO.
constexpr std::size_t kSpiFifoDwords = 16;
constexpr std::uint64_t kSpiStuckNs = 2'000'000'000;

using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;
using ::sim::le::Put32;

bool InList(std::span<const std::uint16_t> list, std::uint16_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// An offset that matches none of the first four is named the tail, so the caller must already know
// that it belongs to this ring.
const char* RingRegisterName(const NorlRingRegisters& r, std::uint32_t offset) {
  if (offset == r.base_low) return "base low";
  if (offset == r.base_high) return "base high";
  if (offset == r.length) return "length";
  if (offset == r.head) return "head";
  return "tail";
}

}  // namespace

// Registers with fixed offsets; the ring registers are added from their table.
const NorlModel::RegisterRow NorlModel::kRegisters[] = {
    {kNorlRegPfId, "PF_ID", kAllBits, 0, Region::kPlain},
    {kNorlRegFirmwareState, "FIRMWARE_STATE", kAllBits, 0, Region::kPlain},
    {kNorlRegRecovery, "RECOVERY", kAllBits, 0, Region::kPlain},
    {kNorlRegNvmStatus, "NVM_STATUS", kAllBits, 0, Region::kNvmStatus},
    {kNorlRegFlashAccess, "FLASH_ACCESS", kAllBits, 0, Region::kPlain},
    {kNorlRegDebug, "DEBUG_MODE", kAllBits, 0, Region::kPlain},
    {kNorlRegPortMode, "PORT_MODE", kAllBits, 0, Region::kPlain},
    {kNorlRegFlashBar, "FLASH_BAR", kAllBits, 0, Region::kPlain},
    {kNorlRegResetControl, "RESET_CONTROL", 0, 0, Region::kPlain},
    {kNorlRegResetStatus, "RESET_STATUS", kAllBits, 0, Region::kResetStatus},
    {kNorlRegResetTrigger, "RESET_TRIGGER", 0, 0x7, Region::kResetTrigger},
    {kNorlRegResetFlush, "RESET_FLUSH", 0, 0, Region::kPlain},
    {kNorlRegNvmLoad, "NVM_LOAD_STATUS", kAllBits, 0, Region::kNvmLoad},
    {kNorlRegPfControl, "PF_CONTROL", 0, 0, Region::kPfControl},
    {kNorlWindowFirstArea, "WINDOW_OWNER", 0, 0, Region::kWindowOwner},
    {kNorlWindowControl, "WINDOW_CONTROL", 0, 0, Region::kWindowControl},
    {kNorlWindowEnable, "WINDOW_ENABLE", kAllBits, 0, Region::kWindowEnable},
    {kNorlSpiCommand, "SPI_COMMAND", 0, 0, Region::kSpiCommand},
    {kNorlSpiResult, "SPI_RESULT", kAllBits, 0, Region::kPlain},
    {kNorlSpiOperation, "SPI_OPERATION", 0, 0, Region::kPlain},
    {kNorlSpiAddress, "SPI_ADDRESS", 0, 0, Region::kPlain},
    {kNorlSpiCount, "SPI_COUNT", 0, 0, Region::kPlain},
    {kNorlSpiWriteData, "SPI_WRITE_DATA", 0, 0, Region::kSpiWriteData},
    {kNorlSpiReadData, "SPI_READ_DATA", kAllBits, 0, Region::kSpiReadData},
    {kNorlRegLinkStatus, "LINK_STATUS", kAllBits, 0, Region::kLinkStatus},
};

// Fills in defaults, defines the registers, then builds the firmware and after it the datapath,
// which needs the firmware's VSI. The hooks capture this, so the model must stay at one address
// while they exist.
NorlModel::NorlModel(NorlModelConfig config) : config_(std::move(config)) {
  if (config_.subsystem_vendor_id == 0) config_.subsystem_vendor_id = OXA_MAKER_VENDOR_ID;
  const std::uint32_t logical_ports = config_.device_id == NORL_DEV_ID_SWITCH_BOARD ? 20 : 4;
  // An empty list means "use the defaults"; capabilities given by the configuration are kept
  // whole.
  if (config_.firmware.device_capabilities.empty())
    config_.firmware.device_capabilities = NorlDefaultDeviceCapabilities(logical_ports);
  if (config_.firmware.function_capabilities.empty())
    config_.firmware.function_capabilities = NorlDefaultFunctionCapabilities(logical_ports);
  // The model's own settings win over whatever the nested firmware configuration held, so both
  // sides agree on the function number, the mode and the MAC.
  config_.firmware.pf_id = config_.pf_id;
  config_.firmware.switch_mode = config_.device_id == NORL_DEV_ID_SWITCH_BOARD;
  config_.firmware.alt_ram_mac = config_.image.mac;
  unrelated_flood_ = config_.firmware.nvm.unrelated_flood;
  // Provisional: Attach decides again once there is a flash to look at.
  blank_ = config_.blank_mode;
  window_.stuck_pending = false;
  DefineRegisters();
  NorlDeviceHooks hooks;
  hooks.post_event = [this](NorlEvent e) { PostEvent(std::move(e)); };
  // Only a flag is raised, because the reset must follow the answer of the command that asks for
  // it. ProcessSendRing and RunWindowCommand turn the flag into a time once they know when that
  // answer is due.
  hooks.request_emp_reset = [this] { emp_requested_ = true; };
  hooks.power_lost = [this] { LosePower(); };
  hooks.in_recovery = [this] {
    return NorlFirmwareInRecovery(Peek(0, kNorlRegFirmwareState), Peek(0, kNorlRegRecovery));
  };
  firmware_ = std::make_unique<NorlFirmware>(config_.firmware, nvm_, std::move(hooks));
  NorlDatapathConfig datapath;
  datapath.pf_id = config_.pf_id;
  // Outside switch mode the port is the low two bits of the function number, so function 5 uses
  // port 1.
  datapath.port = config_.firmware.switch_mode ? 0 : static_cast<std::uint8_t>(config_.pf_id & 3u);
  datapath.function_vsi = firmware_->function_vsi();
  NorlDatapathHost host;
  host.read_dma = [this](std::uint64_t address, void* out, std::size_t count) {
    return ReadDma(address, out, count, "datapath read");
  };
  host.write_dma = [this](std::uint64_t address, const void* data, std::size_t count) {
    return WriteDma(address, data, count, "datapath write");
  };
  host.load_register = [this](std::uint32_t offset) { return Peek(0, offset); };
  host.store_register = [this](std::uint32_t offset, std::uint32_t value) { Poke(0, offset, value); };
  // Evaluated at each call, since the loopback state can change with commands and with simulated
  // time.
  host.port_path = [this] {
    NorlPort& port = firmware_->function_port();
    return port.MacLoopback() || port.PlugLoopback(now_ns()) ? NorlPortPath::kLoopback : NorlPortPath::kWire;
  };
  datapath_ = std::make_unique<NorlDatapath>(datapath, std::move(host));
  // The firmware gets a plain pointer; datapath_ stays the owner and must outlive the firmware's
  // use of it.
  firmware_->AttachDatapath(datapath_.get());
  datapath_->SetRxEnableStuck(config_.datapath.rx_enable_stuck);
  datapath_->SetCompletionIdsTaken(config_.datapath.completion_ids_taken);
  datapath_->SetVlanStrip(config_.datapath.vlan_strip);
  datapath_->SetCorruption(config_.datapath.corrupt_frames);
  datapath_->SetReceiveByTransmitQueue(config_.datapath.receive_by_transmit_queue);
  datapath_->SetLoopFaults(config_.datapath.lose_every, config_.datapath.spoil_byte);
  datapath_->scheduler().SetKnobs(config_.datapath.scheduler);
}

// Plain regions get no hooks and just store values under their masks. The others capture region
// and offset, which is how one handler can serve all ring registers.
void NorlModel::DefineRegion(std::uint32_t offset, const char* name, std::uint32_t read_only,
                             std::uint32_t self_clearing, Region region) {
  Register reg;
  reg.name = name;
  reg.read_only_mask = read_only;
  reg.self_clearing_mask = self_clearing;
  if (region != Region::kPlain) {
    reg.on_read = [this, region, offset](std::uint32_t stored) { return OnRead(region, offset, stored); };
    reg.on_write = [this, region, offset](std::uint32_t old_value, std::uint32_t written) {
      OnWrite(region, offset, old_value, written);
    };
  }
  Define(0, offset, std::move(reg));
}

void NorlModel::DefineRegisters() {
  for (const RegisterRow& r : kRegisters) DefineRegion(r.offset, r.name, r.read_only_mask, r.self_clearing_mask, r.region);
  for (const NorlQueueSetRegisters& set : kNorlQueueSetRegisters) {
    for (std::uint32_t offset : {set.send.base_low, set.send.base_high, set.send.length, set.send.head, set.send.tail})
      DefineRegion(offset, "SEND_RING", 0, 0, Region::kSendRing);
    for (std::uint32_t offset :
         {set.receive.base_low, set.receive.base_high, set.receive.length, set.receive.head, set.receive.tail})
      DefineRegion(offset, "RECEIVE_RING", 0, 0, Region::kReceiveRing);
  }
  // The firmware does not exist yet at this point of construction. The lambdas look firmware_ up
  // when they are called, so passing a reference to its state here instead would dereference null.
  NorlDefineMiscRegisters(*this, config_.firmware.misc, config_.pf_id, [this]() -> NorlMiscState& { return firmware_->misc(); });
  NorlDefineDcbRegisters(*this, [this]() -> const NorlDcb& { return firmware_->dcb(); });
  PowerUpValues();
}

void NorlModel::PowerUpValues() {
  Poke(0, kNorlRegPfId, config_.pf_id & 7u);
  // The state sits in the upper half of the register: a configured 0x0012 reads as 0x00120000.
  Poke(0, kNorlRegFirmwareState, std::uint32_t{config_.firmware_state} << 16);
  Poke(0, kNorlRegRecovery, config_.recovery_bits & 0x6u);
  Poke(0, kNorlRegFlashAccess, config_.blank_mode ? 0u : 0x40u);
  Poke(0, kNorlRegDebug, config_.flash_debug ? 1u : 0u);
  // Two bits at the top of the register, so port mode 2 reads as 0x80000000.
  Poke(0, kNorlRegPortMode, std::uint32_t{config_.port_mode & 3u} << 30);
  Poke(0, kNorlRegFlashBar, config_.flash_exposed ? kFlashExposed : 0u);
  Poke(0, kNorlRegResetControl, 8);
  // Applied last so that configured values override the power-up values above. An offset that has
  // no register yet gets a plain one first.
  for (const auto& [offset, value] : config_.register_values) {
    if (Find(0, offset) == nullptr) DefineRegion(offset & ~3u, "CONFIGURED", 0, 0, Region::kPlain);
    Poke(0, offset, value);
  }
}

// Writes the capability chain by hand. In each capability the first byte is the ID and the second
// points to the next: 0x40 leads to 0x70, that to 0xA0, and the 0 there ends the list. Moving a
// block means changing the pointer before it.
void NorlModel::ConfigureFunction(PciFunction& function, const NorlModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id, 0x0547, true, 0x40});
  // Power management.
  c.Set8(0x40, 0x01);
  c.Set8(0x41, 0x70);
  c.Set16(0x42, 0xC823);
  c.Set16(0x44, 0x0008);
  // Lets software change the power state (bits 0 and 1), PME enable (bit 8) and PME status (bit
  // 15); the rest is fixed.
  c.SetWriteMask(0x44, 2, 0x8103);
  // MSI-X: 1024 vectors, table at 0 and pending bits at 0x4000 of the MSI-X BAR.
  c.Set8(0x70, 0x11);
  c.Set8(0x71, 0xA0);
  // The size field holds the number of vectors minus one.
  c.Set16(0x72, 1023);
  // Only MSI-X enable (bit 15) and function mask (bit 14) are writable.
  c.SetWriteMask(0x72, 2, 0xC000);
  // The low three bits select the BAR and the rest is the offset within it, so offsets must be
  // multiples of 8.
  c.Set32(0x74, 0x00000000u | kNorlMsixBar);
  c.Set32(0x78, 0x00004000u | kNorlMsixBar);
  // PCI Express endpoint: 16 lanes at 16 GT/s.
  c.Set8(0xA0, 0x10);
  c.Set8(0xA1, 0x00);
  c.Set16(0xA2, 0x0002);
  c.Set32(0xA4, 0x00008CE2u);
  c.Set16(0xA8, 0x2810);
  // Bits 8, 9 and 15 of device control stay fixed. Bit 15 is the one that would start a function
  // level reset.
  c.SetWriteMask(0xA8, 2, 0x7CFF);
  c.Set32(0xAC, 0x0003F400u | 0x104u);
  // Current link: slot clock bit 0x1000, width 16 in bits 4 to 9 and speed code 4 give 0x1104, in
  // step with the capability above.
  c.Set16(0xB2, static_cast<std::uint16_t>(0x1000 | 16 << 4 | 4));
  function.bars = {};
  // A 64-bit BAR takes two slots, so slot 1 belongs to this one and the MSI-X BAR has to start at
  // slot 2 or later.
  function.bars[0] = {BarDescription::Kind::kMemory64, kNorlBar0Size, false};
  function.bars[kNorlMsixBar] = {BarDescription::Kind::kMemory64, kNorlMsixBarSize, false};
}

void NorlModel::Attach(Machine& machine, PciFunction& function) {
  std::lock_guard lock(state_mutex_);
  RegisterFileModel::Attach(machine, function);
  std::shared_ptr<NvmImage> image = function.nvm;
  // Says whether the flash still needs its factory content. An image with unsaved changes, or one
  // backed by an existing file, is left alone so that earlier updates survive a new attach.
  bool fresh = false;
  if (!image) {
    std::string error;
    image = NvmImage::Open({}, config_.flash_size, 0xFF, &error);
    fresh = true;
  } else if (std::error_code ec; !image->dirty() && (image->path().empty() || !std::filesystem::exists(image->path(), ec))) {
    fresh = true;  // an image file that does not exist yet: the adapter comes from the factory
  }
  if (fresh && config_.factory_image) {
    NorlImageOptions options = config_.image;
    // Takes the size of the actual image, which may differ from flash_size when the function
    // brought its own.
    options.flash_size = static_cast<std::uint32_t>(image->size());
    // The code is a power-of-two step: 3 gives 512 << 3 = 4096 words. The same formula is passed
    // to nvm_.Attach below, and the two must agree.
    options.shadow_ram_words = 512u << (config_.shadow_ram_size_code & 7u);
    options.signing_mac_type = InList(NORL_DEVICES_MAC_TYPE_3, config_.device_id) ? 0x70002u : 0x70001u;
    options.device_id = config_.device_id;
    const std::shared_ptr<const std::vector<std::uint8_t>> bytes = NorlFactoryImage(options);
    image->Seed(0, bytes->data(), bytes->size());
  }
  nvm_.Attach(image, 512u << (config_.shadow_ram_size_code & 7u));
  nvm_.SetReadOnlyWords(config_.read_only_words);
  // An erased flash holds no image: the controller comes up blank.
  std::uint8_t controls[4];
  nvm_.ReadFlash(0, std::span<std::uint8_t>(controls, 2));
  nvm_.ReadFlash(kNorlBankBOffset, std::span<std::uint8_t>(controls + 2, 2));
  // Both banks must start with 0xFFFF; one bank with content is enough for the controller not to
  // be blank.
  blank_ = config_.blank_mode || std::all_of(std::begin(controls), std::end(controls), [](std::uint8_t b) { return b == 0xFF; });
  // Repeats the power-up value because that one knew only the knob, not the content of the flash.
  Poke(0, kNorlRegFlashAccess, blank_ ? 0u : 0x40u);
}

// ---------------------------------------------------------------------------
// Accesses

std::uint64_t NorlModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(state_mutex_);
  // Work that fell due since the last access is finished first, so this read sees its results.
  Settle();
  // Comes before the other routes, so a listed offset hides even registers the datapath would
  // serve. It applies to 32-bit reads only.
  if (bar == 0 && width == 4 &&
      std::find(config_.deadbeef_registers.begin(), config_.deadbeef_registers.end(), offset) !=
          config_.deadbeef_registers.end())
    return 0xDEADBEEFu;  // a register the function cannot reach answers with this pattern
  if (bar == 0 && offset >= kNorlRegisterSpace) {
    // The flash window (when exposed); nothing else decodes above the registers.
    std::uint8_t bytes[8];
    // All ones is the answer when the window is closed or the offset lies between the register
    // space and the window.
    std::memset(bytes, 0xFF, sizeof(bytes));
    const unsigned n = std::min(width, 8u);
    if (offset >= kNorlFlashWindow && (Peek(0, kNorlRegFlashBar) & kFlashExposed) != 0)
      nvm_.ReadFlash(offset - kNorlFlashWindow, std::span<std::uint8_t>(bytes, n));
    std::uint64_t value = 0;
    // Little-endian: flash bytes 78 56 34 12 read as 0x12345678.
    for (unsigned i = 0; i < n; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
  }
  std::uint32_t served = 0;
  // The datapath gets the first try; an offset it does not claim falls through to the register
  // file and its hooks.
  if (bar == 0 && width == 4 && datapath_->Read(static_cast<std::uint32_t>(offset), &served)) return served;
  return RegisterFileModel::Read(bar, offset, width);
}

void NorlModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(state_mutex_);
  Settle();
  if (bar == 0 && offset >= kNorlRegisterSpace) return;  // the flash window is read-only
  if (bar == 0 && width == 4 && datapath_->Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)))
    return;
  RegisterFileModel::Write(bar, offset, width, value);
}

// False from the start of a reset until the firmware has loaded. Until then doorbells, events and
// window commands wait or are ignored.
bool NorlModel::FirmwareRunning() const { return now_ns() >= firmware_ready_ns_; }

// Built from live state at each read. With size code 3, an image present, bank 0 active and the
// firmware running, the value is 0x2000061.
std::uint32_t NorlModel::NvmStatus() const {
  std::uint32_t v = std::uint32_t{config_.shadow_ram_size_code & 7u} << 5;
  if (!blank_) v |= 0x1;                            // NVM present
  if (nvm_.active_bank() == 1) v |= 0x100;          // bank 1 valid
  if (FirmwareRunning()) v |= 0x2000000;            // Shadow RAM ready
  return v;
}

bool NorlModel::WindowEnabled() const {
  return config_.revision >= 1 && config_.window_enabled && FirmwareRunning();
}

// Works out the time-dependent bits at the moment of the read and leaves the remaining stored bits
// as they are, so no register has to be updated when a deadline passes.
std::uint32_t NorlModel::OnRead(Region region, std::uint32_t /*offset*/, std::uint32_t stored) {
  switch (region) {
    case Region::kNvmStatus:
      return NvmStatus();
    case Region::kResetStatus:
      return now_ns() < reset_done_ns_ ? static_cast<std::uint32_t>(reset_kind_) : 0u;
    case Region::kNvmLoad:
      return (stored & ~kNvmLoadDone) | (FirmwareRunning() ? kNvmLoadDone : 0u);
    case Region::kWindowEnable:
      // Revision 0 offers no window; the firmware an EMP reset starts still
      // reports itself ready here once it runs.
      return (stored & ~1u) | (WindowEnabled() || (emp_restarted_ && FirmwareRunning()) ? 1u : 0u);
    case Region::kWindowControl:
      // The stuck knob shows as a bit added on reading; the stored value does not carry it.
      return window_.stuck_pending ? stored | kNorlWindowPending : stored;
    case Region::kSpiCommand:
      return (stored & ~kSpiStart) | (spi_stuck_ || now_ns() < spi_done_ns_ ? kSpiStart : 0u);
    case Region::kLinkStatus:
      return firmware_->function_port().StatusRegister(now_ns());
    case Region::kSpiReadData: {
      if (spi_read_fifo_.empty()) return 0xFFFFFFFFu;
      // Reading consumes the dword, so each read moves on to the next one.
      const std::uint32_t v = spi_read_fifo_.front();
      spi_read_fifo_.pop_front();
      return v;
    }
    default:
      return stored;
  }
}

// Runs with the new value already stored: the ring checks below use Reg for the present state and
// old_value for the past.
void NorlModel::OnWrite(Region region, std::uint32_t offset, std::uint32_t old_value, std::uint32_t written) {
  switch (region) {
    case Region::kResetTrigger:
      // The bits are tested one after another and each start overwrites the kind and the
      // deadlines, so writing 0x7 ends as an EMP reset.
      if (written & 0x1u) StartReset(NorlReset::kCore, config_.core_reset_ns);
      if (written & 0x2u) StartReset(NorlReset::kGlobal, config_.global_reset_ns);
      if (written & 0x4u) StartReset(NorlReset::kEmp, config_.emp_reset_ns);
      break;
    case Region::kPfControl:
      if ((written & 1u) && !pf_reset_pending_) {
        // The function's own admin set goes back to its power-up state at once;
        // the bit reads 1 until the reset is over.
        pf_reset_pending_ = true;
        // A function reset started during a device reset cannot finish before it.
        pf_reset_done_ns_ = std::max(now_ns() + config_.pf_reset_ns, reset_done_ns_);
        ZeroSet(kNorlPfSet);
        firmware_->ForgetChannel(kNorlPfSet);
        datapath_->Reset(false);
      }
      break;
    case Region::kSendRing:
    case Region::kReceiveRing:
      // The region tells send from receive only, so the set is found by comparing the offset with
      // the five registers of each.
      for (int set = 0; set < kNorlQueueSets; ++set) {
        const NorlQueueSetRegisters& q = kNorlQueueSetRegisters[set];
        const NorlRingRegisters& r = region == Region::kSendRing ? q.send : q.receive;
        if (offset != r.base_low && offset != r.base_high && offset != r.length && offset != r.head && offset != r.tail)
          continue;
        SetState& s = sets_[static_cast<std::size_t>(set)];
        if (s.foreign_base) {
          // Whose ring the set held before this write, and whose it holds now.
          auto before = [&](std::uint32_t reg) { return reg == offset ? old_value : Reg(reg); };
          // Ownership goes by the send ring's base, for writes to either ring. The register being
          // written is replaced by its old value to rebuild the state before this write.
          const std::uint64_t base_before = std::uint64_t{before(q.send.base_high)} << 32 | before(q.send.base_low);
          const std::uint64_t base_now = std::uint64_t{Reg(q.send.base_high)} << 32 | Reg(q.send.base_low);
          // A write counts as an intrusion while the length register still marks the ring as
          // configured. After ReleaseForeignOwner the length is 0, so the first write that changes
          // the send base is no intrusion and clears foreign_base.
          if (base_before == *s.foreign_base && (before(q.send.length) & kRingConfigured) != 0)
            intrusions_.push_back(std::string("write to the ") + (region == Region::kSendRing ? "send " : "receive ") +
                                  RingRegisterName(r, offset) + " register of a ring another agent owns");
          else if (base_now != *s.foreign_base)
            s.foreign_base.reset();  // given back, and now programmed with another ring
        }
        if (region == Region::kSendRing) {
          if (offset == r.tail) {
            // Moving the tail is the doorbell: the commands between head and tail are run within
            // this write.
            ProcessSendRing(set);
          } else {
            // Re-programmed: the firmware starts afresh on this ring.
            s.stalled = false;
            s.deferred.reset();
          }
        } else if (offset == r.tail || offset == r.length) {
          // With the flood on, a tail write that finds the backlog empty adds one unrelated event,
          // so a driver that keeps returning buffers keeps getting them.
          if (offset == r.tail && unrelated_flood_ && firmware_->powered() && s.events.empty()) {
            NorlEvent other;
            other.queue_set = set;
            Put16(&other.descriptor[0], kNorlFlagDone | kNorlFlagComplete);
            Put16(&other.descriptor[2], 0x0607);
            s.events.push_back(std::move(other));
          }
          // New buffers or a newly enabled ring may let waiting events go out.
          DeliverEvents(set);
        }
      }
      break;
    case Region::kWindowOwner:
      // The write is recorded but not blocked; the register keeps the new value.
      if (window_.foreign_owner) intrusions_.push_back("write to the command window while another agent owns it");
      break;
    case Region::kSpiCommand:
      // A start while the controller is busy is not taken.
      if ((written & kSpiStart) && !(spi_stuck_ || now_ns() < spi_done_ns_)) StartSpi(written);
      break;
    case Region::kSpiWriteData:
      spi_write_fifo_.push_back(written);
      break;
    case Region::kWindowControl:
      // Starts on the change from 0 to 1 of the pending bit. Writing the bit again while a command
      // is pending does not run it twice.
      if ((written & kNorlWindowPending) && !(old_value & kNorlWindowPending) && !window_.running &&
          !window_.stuck_pending && WindowEnabled())
        RunWindowCommand();
      break;
    default:
      break;
  }
}

// Carries out everything that fell due since the last access. The order matters: answers go out
// before a planned EMP reset, because StartReset would discard those not yet published.
void NorlModel::Settle() {
  const std::uint64_t now = now_ns();
  if (pf_reset_pending_ && now >= pf_reset_done_ns_) {
    pf_reset_pending_ = false;
    Poke(0, kNorlRegPfControl, Peek(0, kNorlRegPfControl) & ~1u);
  }
  for (int set = 0; set < kNorlQueueSets; ++set) {
    SetState& s = sets_[static_cast<std::size_t>(set)];
    // Either a delayed answer is due, or a doorbell came while the firmware was loading.
    if ((s.deferred && now >= s.deferred->ready_ns) || (s.doorbell_waiting && FirmwareRunning()))
      ProcessSendRing(set);
    if (!s.events.empty() && FirmwareRunning()) DeliverEvents(set);
  }
  // The interim answer must come first. It sets the pending bit, so publishing it after the final
  // answer would leave a finished command looking pending.
  if (window_.interim_ns && now >= *window_.interim_ns) PublishWindow(true);
  if (window_.final_ns && now >= *window_.final_ns) PublishWindow(false);
  if (emp_at_ns_ && now >= *emp_at_ns_) {
    emp_at_ns_.reset();
    StartReset(NorlReset::kEmp, config_.emp_reset_ns);
    // Set only for a reset that a command asked for, not for one from the trigger register; the
    // window enable bit reads it.
    emp_restarted_ = true;
  }
}

void NorlModel::StartReset(NorlReset kind, std::uint64_t duration_ns) {
  // Often reached with the lock already held, through Write or Settle, which works because the
  // mutex is recursive.
  std::lock_guard lock(state_mutex_);
  if (!firmware_->powered()) return;  // no power, no reset
  const std::uint64_t now = now_ns();
  // Any reset overtakes a planned EMP reset, which would otherwise follow as a second one.
  emp_at_ns_.reset();
  reset_kind_ = kind;
  reset_done_ns_ = now + duration_ns;
  // The firmware loads after the reset ends. With a 10 ms reset and a 5 ms load, RESET_STATUS
  // clears at 10 ms and commands run from 15 ms.
  firmware_ready_ns_ = reset_done_ns_ + config_.firmware_load_ns;
  // Drops queued events, delayed answers and waiting doorbells, and also any foreign ownership of
  // the rings.
  for (int set = 0; set < kNorlQueueSets; ++set) ZeroSet(set);
  // The window forgets the command it was running; the knobs stay.
  const bool stuck = window_.stuck_pending;
  const bool foreign = window_.foreign_owner;
  window_ = WindowState{};
  window_.stuck_pending = stuck;
  window_.foreign_owner = foreign;
  Poke(0, kNorlWindowControl, 0);
  firmware_->Restart();
  datapath_->Reset(true);
  nvm_.Reload();
  // Keeps a function reset already under way from ending before this one.
  if (pf_reset_pending_) pf_reset_done_ns_ = std::max(pf_reset_done_ns_, reset_done_ns_);
}

// ---------------------------------------------------------------------------
// Rings

bool NorlModel::ReadDma(std::uint64_t address, void* out, std::size_t count, const char* what) {
  // A failed access is recorded for stray_accesses and reported as false; an access before a
  // machine is attached counts as failed too.
  if (machine_ != nullptr && machine_->ReadPhysicalBlock(address, out, count)) return true;
  stray_.push_back({address, count, false, what});
  return false;
}

bool NorlModel::WriteDma(std::uint64_t address, const void* data, std::size_t count, const char* what) {
  if (machine_ != nullptr && machine_->WritePhysicalBlock(address, data, count)) return true;
  stray_.push_back({address, count, true, what});
  return false;
}

// Zeroes the ten ring registers and the firmware's side of the set. This clears foreign_base as
// well, so a caller that wants an owner must set it afterwards.
void NorlModel::ZeroSet(int set) {
  const NorlQueueSetRegisters& q = kNorlQueueSetRegisters[set];
  for (const NorlRingRegisters* r : {&q.send, &q.receive})
    for (std::uint32_t offset : {r->base_low, r->base_high, r->length, r->head, r->tail}) Poke(0, offset, 0);
  SetState& s = sets_[static_cast<std::size_t>(set)];
  s = SetState{};
}

// Runs commands from head to tail, one at a time. It stops when the ring is empty, off or
// unusable, when an answer is delayed, or when the firmware stalls. Head moves only in Publish, so
// a command without an answer keeps its slot.
void NorlModel::ProcessSendRing(int set) {
  SetState& s = sets_[static_cast<std::size_t>(set)];
  if (s.processing) return;  // a doorbell rung while a command runs is seen by the running loop
  if (!FirmwareRunning()) {
    // The doorbell is remembered, and Settle runs the ring once the firmware is up.
    s.doorbell_waiting = true;
    return;
  }
  s.doorbell_waiting = false;
  s.processing = true;
  const NorlRingRegisters& r = kNorlQueueSetRegisters[set].send;
  while (!s.stalled) {
    // A delayed answer blocks the ring until it is published, which keeps answers in command
    // order.
    if (s.deferred) {
      if (now_ns() < s.deferred->ready_ns) break;
      // Taken out of the set first, so the next pass goes on to the next descriptor instead of
      // publishing the same answer again.
      const Deferred d = std::move(*s.deferred);
      s.deferred.reset();
      Publish(set, d);
      continue;
    }
    // The registers are read again on each pass, since publishing moves the head and a command may
    // have changed the ring.
    const std::uint32_t length = Reg(r.length);
    const std::uint32_t count = length & kNorlRingCountMask;
    if ((length & kNorlRingEnable) == 0 || count == 0) break;
    const std::uint64_t ring = std::uint64_t{Reg(r.base_high)} << 32 | Reg(r.base_low);
    if (s.foreign_base && ring == *s.foreign_base) {
      intrusions_.push_back("doorbell on a ring another agent owns");
      break;
    }
    const std::uint32_t head = Reg(r.head);
    const std::uint32_t tail = Reg(r.tail);
    // Equal head and tail mean an empty ring. An index outside the ring, as SetHeadBeyondRing can
    // leave, makes the firmware sit idle.
    if (head >= count || tail >= count || head == tail) break;
    Deferred d;
    d.slot = ring + std::uint64_t{kNorlDescriptorBytes} * head;
    NorlDescriptor command{};
    if (!ReadDma(d.slot, command.data(), command.size(), "send descriptor")) {
      s.stalled = true;  // the ring is not in memory: the firmware cannot go on
      break;
    }
    const std::uint16_t flags = Get16(&command[0]);
    const bool has_buffer = (flags & kNorlFlagBuffer) != 0;
    const std::uint16_t data_length = has_buffer ? Get16(&command[4]) : 0;
    // The high half of the buffer address comes first, at byte 24, and the low half at byte 28.
    d.buffer_address = std::uint64_t{Get32(&command[24])} << 32 | Get32(&command[28]);
    d.buffer_length = data_length;
    std::uint16_t refused = kNorlRcOk;
    std::vector<std::uint8_t> input;
    // Too long a transfer is refused before memory is touched. Clearing the buffer length also
    // keeps Publish from writing data.
    if (data_length > kNorlMaxTransfer) {
      refused = kNorlRcInvalid;
      d.buffer_length = 0;
    } else if (data_length != 0 && (flags & kNorlFlagRead) != 0) {
      input.resize(data_length);
      if (!ReadDma(d.buffer_address, input.data(), input.size(), "command buffer")) refused = kNorlRcBadPointer;
    } else if (data_length != 0 && (machine_ == nullptr || !machine_->IsPhysicalRangeBacked(d.buffer_address, data_length))) {
      // The answer buffer is checked before the command runs, so a command does not take effect
      // when its answer has nowhere to go.
      stray_.push_back({d.buffer_address, data_length, true, "answer buffer"});
      refused = kNorlRcBadPointer;
    }
    if (refused != kNorlRcOk) {
      // A refusal echoes the command with the done and complete flags set and the return code at
      // byte 6; the firmware does not see the command.
      d.outcome.writeback = command;
      Put16(&d.outcome.writeback[0], static_cast<std::uint16_t>(flags | kNorlFlagDone | kNorlFlagComplete));
      Put16(&d.outcome.writeback[6], refused);
      d.buffer_length = 0;
    } else {
      d.outcome = firmware_->Execute(set, command, d.buffer_length, input);
    }
    // Refused commands are counted and recorded as well.
    ++commands_processed_[static_cast<std::size_t>(set)];
    opcodes_processed_[static_cast<std::size_t>(set)].push_back(Get16(&command[2]));
    Seen(set, command, input);
    if (!d.outcome.answered) {
      // Without an answer the set stays stalled until a send register other than the tail is
      // written or the set is zeroed.
      s.stalled = true;
      break;
    }
    d.ready_ns = now_ns() + d.outcome.delay_ns;
    if (emp_requested_) {
      emp_requested_ = false;
      // Counted from the moment the answer is due, so the driver has 1 ms to see it before the
      // reset takes the rings away.
      emp_at_ns_ = d.ready_ns + kEmpAfterAnswerNs;
    }
    if (d.outcome.delay_ns != 0) {
      s.deferred = std::move(d);
      break;
    }
    Publish(set, d);
  }
  s.processing = false;
}

void NorlModel::Publish(int set, const Deferred& d) {
  const NorlRingRegisters& r = kNorlQueueSetRegisters[set].send;
  const NorlOutcome& o = d.outcome;
  // Data goes first, then the descriptor, then the head. A driver that waits for the head to move
  // therefore finds the whole answer in memory. Data beyond the buffer is cut off.
  if (o.write_data && !o.data.empty() && d.buffer_length != 0)
    WriteDma(d.buffer_address, o.data.data(), std::min(o.data.size(), d.buffer_length), "answer buffer");
  WriteDma(d.slot, o.writeback.data(), o.writeback.size(), "send write-back");
  const std::uint32_t count = Reg(r.length) & kNorlRingCountMask;
  // The ring may have been turned off while the answer was delayed; a count of 0 would divide by
  // zero below.
  if (count == 0) return;
  // With 32 slots the head goes from 31 back to 0. With head_beyond it becomes 32, an index
  // outside the ring, and the loop then runs nothing more.
  Poke(0, r.head, o.head_beyond ? count : (Reg(r.head) + 1) % count);
}

void NorlModel::PostEvent(NorlEvent event) {
  std::lock_guard lock(state_mutex_);
  if (event.queue_set < 0 || event.queue_set >= kNorlQueueSets) return;
  auto& queue = sets_[static_cast<std::size_t>(event.queue_set)].events;
  // At 64 waiting events the oldest is dropped to make room for the new one.
  if (queue.size() >= kNorlModelEventBacklog) queue.pop_front();  // the firmware's backlog overflows
  // Copied before the move, since the event must not be read after it.
  const int set = event.queue_set;
  queue.push_back(std::move(event));
  DeliverEvents(set);
}

// Writes waiting events into posted receive buffers, oldest first. An event leaves the queue only
// after data, descriptor and head are done, so after an early return it is tried again at a later
// Settle or tail write.
void NorlModel::DeliverEvents(int set) {
  SetState& s = sets_[static_cast<std::size_t>(set)];
  const NorlRingRegisters& r = kNorlQueueSetRegisters[set].receive;
  if (s.foreign_base || !FirmwareRunning()) return;
  while (!s.events.empty()) {
    const std::uint32_t length = Reg(r.length);
    const std::uint32_t count = length & kNorlRingCountMask;
    if ((length & kNorlRingEnable) == 0 || count == 0) return;
    const std::uint32_t head = Reg(r.head);
    const std::uint32_t tail = Reg(r.tail);
    // The firmware fills slots up to the tail, never onto it.
    if (head >= count || tail >= count || head == tail) return;
    const std::uint64_t ring = std::uint64_t{Reg(r.base_high)} << 32 | Reg(r.base_low);
    const std::uint64_t slot = ring + std::uint64_t{kNorlDescriptorBytes} * head;
    NorlDescriptor posted{};
    if (!ReadDma(slot, posted.data(), posted.size(), "receive descriptor")) return;
    const bool slot_buffer = (Get16(&posted[0]) & kNorlFlagBuffer) != 0;
    // A slot without the buffer flag offers no room, so its event arrives with the descriptor
    // alone.
    const std::size_t capacity = slot_buffer ? std::min<std::size_t>(Get16(&posted[4]), kNorlMaxTransfer) : 0;
    const std::uint64_t buffer_address = std::uint64_t{Get32(&posted[24])} << 32 | Get32(&posted[28]);
    const NorlEvent& e = s.events.front();
    // Only the front is looked at, so an event that is not ready holds back those behind it and
    // the order is kept.
    if (e.ready_ns > now_ns()) return;  // the work it reports is still going on
    NorlDescriptor d = e.descriptor;
    const std::size_t n = std::min(e.data.size(), capacity);
    if (n != 0 && !WriteDma(buffer_address, e.data.data(), n, "event buffer")) return;
    // Reports the bytes actually written, after cutting to the capacity: 100 bytes for a 64-byte
    // buffer give 64.
    Put16(&d[4], static_cast<std::uint16_t>(n));
    if (n != 0) Put16(&d[0], static_cast<std::uint16_t>(Get16(&d[0]) | kNorlFlagBuffer));
    if (Get16(&d[6]) != 0) Put16(&d[0], static_cast<std::uint16_t>(Get16(&d[0]) | kNorlFlagError));
    if (!WriteDma(slot, d.data(), d.size(), "receive write-back")) return;
    Poke(0, r.head, (head + 1) % count);
    // Comes last because e refers to the front element.
    s.events.pop_front();
  }
}

// ---------------------------------------------------------------------------
// Command window

void NorlModel::RunWindowCommand() {
  // Recorded only; the command still runs.
  if (window_.foreign_owner) intrusions_.push_back("command window run while another agent owns it");
  NorlDescriptor command{};
  // The command is gathered from eight dwords of the first area into the same byte layout a ring
  // descriptor has.
  for (std::uint32_t i = 0; i < 8; ++i) Put32(&command[4 * i], Peek(0, kNorlWindowFirstArea + 4 * i));
  const std::uint16_t flags = Get16(&command[0]);
  const bool has_buffer = (flags & kNorlFlagBuffer) != 0;
  const std::uint16_t data_length = has_buffer ? Get16(&command[4]) : 0;
  NorlOutcome outcome;
  std::vector<std::uint8_t> input;
  if (data_length > kNorlMaxTransfer) {
    outcome.writeback = command;
    Put16(&outcome.writeback[0], static_cast<std::uint16_t>(flags | kNorlFlagDone | kNorlFlagComplete));
    Put16(&outcome.writeback[6], kNorlRcInvalid);
  } else {
    if (data_length != 0 && (flags & kNorlFlagRead) != 0) {
      input.resize(data_length);
      // The buffer is read in whole dwords and cut at the end: for 6 bytes the second dword gives
      // only its two low bytes.
      for (std::uint32_t i = 0; i < data_length; i += 4) {
        const std::uint32_t value = Peek(0, kNorlWindowBuffer + i);
        for (std::uint32_t k = 0; k < 4 && i + k < data_length; ++k) input[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
      }
    }
    outcome = firmware_->Execute(kNorlWindow, command, data_length, input);
  }
  ++commands_processed_[kNorlWindow];
  opcodes_processed_[kNorlWindow].push_back(Get16(&command[2]));
  Seen(kNorlWindow, command, input);
  const std::uint64_t now = now_ns();
  // Stays set until the final answer is published. A command that gets no answer thus blocks the
  // window until a reset, or until the window is turned off and on.
  window_.running = true;
  window_.command = command;
  window_.second_area = config_.window_second_area;
  window_.outcome = std::move(outcome);
  // With a second area there are two answers: first an echo that says the command was taken, then
  // the result, no sooner than window_second_area_ns later.
  if (window_.second_area) {
    // Taken: the first area says so with the command still pending.
    window_.interim_ns = now;
    if (window_.outcome.answered)
      window_.final_ns = now + std::max(window_.outcome.delay_ns, config_.window_second_area_ns);
  } else if (window_.outcome.answered) {
    window_.final_ns = now + window_.outcome.delay_ns;
  }
  if (emp_requested_) {
    emp_requested_ = false;
    // Without a final answer to wait for, the time counts from now.
    emp_at_ns_ = window_.final_ns.value_or(now) + kEmpAfterAnswerNs;
  }
  // Answers without delay are published within the write that started the command, in the same
  // order Settle uses.
  if (window_.interim_ns && now >= *window_.interim_ns) PublishWindow(true);
  if (window_.final_ns && now >= *window_.final_ns) PublishWindow(false);
}

void NorlModel::PublishWindow(bool interim) {
  if (interim) {
    window_.interim_ns.reset();
    NorlDescriptor echo = window_.command;
    // The echo carries done but not complete, and the control register keeps its pending bit, so
    // the driver goes on waiting.
    Put16(&echo[0], static_cast<std::uint16_t>(Get16(&echo[0]) | kNorlFlagDone));
    for (std::uint32_t i = 0; i < 8; ++i) Poke(0, kNorlWindowFirstArea + 4 * i, Get32(&echo[4 * i]));
    Poke(0, kNorlWindowControl, Peek(0, kNorlWindowControl) | kNorlWindowFirstAnswer | kNorlWindowPending);
    return;
  }
  window_.final_ns.reset();
  window_.running = false;
  const NorlOutcome& o = window_.outcome;
  if (o.write_data) {
    // Dword by dword; a last partial dword keeps its other bytes.
    const std::size_t n = std::min<std::size_t>(o.data.size(), kNorlMaxTransfer);
    for (std::size_t i = 0; i < n; i += 4) {
      const auto at = static_cast<std::uint32_t>(kNorlWindowBuffer + i);
      const std::size_t bytes = std::min<std::size_t>(4, n - i);
      // A 6-byte answer replaces the first dword whole and only the low two bytes of the second,
      // which is why the old value is read for it.
      std::uint32_t value = bytes == 4 ? 0 : Peek(0, at);
      for (std::size_t k = 0; k < bytes; ++k) {
        const unsigned shift = static_cast<unsigned>(k) * 8;
        value = (value & ~(0xFFu << shift)) | std::uint32_t{o.data[i + k]} << shift;
      }
      Poke(0, at, value);
    }
  }
  const std::uint32_t area = window_.second_area ? kNorlWindowSecondArea : kNorlWindowFirstArea;
  for (std::uint32_t i = 0; i < 8; ++i) Poke(0, area + 4 * i, Get32(&o.writeback[4 * i]));
  const std::uint32_t done = window_.second_area ? kNorlWindowSecondAnswer : kNorlWindowFirstAnswer;
  // Done last, because clearing the pending bit is what tells the driver that data and descriptor
  // are in place.
  Poke(0, kNorlWindowControl, (Peek(0, kNorlWindowControl) & ~kNorlWindowPending) | done);
}

// ---------------------------------------------------------------------------
// Direct SPI access

bool NorlModel::FlashProtected() const {
  // The firmware runs from the flash and guards it, unless the flash is
  // blank, debug mode lets the tools at it, or the firmware was told to keep
  // off it (PHY debug).
  return !blank_ && (const_cast<NorlModel*>(this)->Peek(0, kNorlRegDebug) & 1u) == 0 && !firmware_->flash_released();
}

// Carries out the whole operation at the start; only the busy bit lasts for the configured time.
// The checks run from access rights through injected faults to the operation itself, so a refused
// start touches no flash and takes no time.
void NorlModel::StartSpi(std::uint32_t command) {
  // Counts from 1 and includes refused starts, which matters when choosing nth for a fault.
  const std::uint32_t n = ++spi_operations_;
  const std::uint32_t operation = Reg(kNorlSpiOperation);
  const std::uint32_t address = Reg(kNorlSpiAddress);
  const std::uint32_t count = Reg(kNorlSpiCount);
  std::vector<std::uint32_t> data(spi_write_fifo_.begin(), spi_write_fifo_.end());
  // Both FIFOs are emptied at each start, so leftovers of one operation cannot enter the next.
  spi_write_fifo_.clear();
  spi_read_fifo_.clear();
  std::uint32_t result = 0;
  std::uint64_t duration = 0;
  std::optional<NorlSpiFault::Kind> fault;
  // A fault with nth 3 and count 2 hits operations 3 and 4. The subtraction avoids overflow for a
  // large count, and of several matches the last in the list wins.
  for (const NorlSpiFault& f : config_.firmware.nvm.spi_faults)
    if (n >= f.nth && n - f.nth < f.count) fault = f.kind;
  // Bytes of a transfer run inside its 64-byte page and wrap at its end.
  auto wrapped = [&](std::uint32_t i) {
    // From address 0x13C, byte 4 lands at 0x100 and not at 0x140.
    return (address & ~(kSpiPage - 1)) + ((address + i) & (kSpiPage - 1));
  };
  const bool write_or_erase = (command & kSpiWriteOrErase) != 0;
  if ((command & 3u) != 3u || FlashProtected() || address >= nvm_.flash_size()) {
    result = kSpiError;
  } else if (fault == NorlSpiFault::Kind::kError) {
    result = kSpiError;
    duration = config_.firmware.nvm.spi_read_ns;
  } else if (fault == NorlSpiFault::Kind::kMismatch) {
    result = kSpiMismatch;
    duration = config_.firmware.nvm.spi_read_ns;
  } else if (operation == kSpiRead && !write_or_erase) {
    // The command repeats the length in dwords in bits 8 to 15, and it must agree with the count
    // register: 64 bytes need 16.
    const std::uint32_t dwords = (command >> 8) & 0xFFu;
    if (count == 0 || count > kSpiPage || count % 4 != 0 || dwords * 4 != count) {
      result = kSpiMismatch;
    } else {
      std::vector<std::uint8_t> bytes(count);
      // Read byte by byte because the wrap can split the transfer into two separate ranges.
      for (std::uint32_t i = 0; i < count; ++i) nvm_.ReadFlash(wrapped(i), std::span<std::uint8_t>(&bytes[i], 1));
      for (std::uint32_t i = 0; i < count; i += 4) spi_read_fifo_.push_back(Get32(&bytes[i]));
    }
    duration = config_.firmware.nvm.spi_read_ns;
  } else if (operation == kSpiProgram && write_or_erase) {
    // The count need not be a multiple of 4, but the FIFO must cover it: 6 bytes need two dwords,
    // and the spare two bytes are not programmed.
    if (count == 0 || count > kSpiPage || data.size() > kSpiFifoDwords || data.size() * 4 < count) {
      result = kSpiMismatch;
    } else {
      std::vector<std::uint8_t> bytes(data.size() * 4);
      for (std::size_t i = 0; i < data.size(); ++i) Put32(&bytes[4 * i], data[i]);
      const bool power = firmware_->Step(NorlPowerStep::kPage);
      // When power fails at this step only the first half is programmed, 32 bytes of 64, and the
      // early return reports no result.
      const std::uint32_t done = power ? count : count / 2;
      for (std::uint32_t i = 0; i < done; ++i) nvm_.ProgramFlash(wrapped(i), std::span<const std::uint8_t>(&bytes[i], 1));
      if (!power) return;
    }
    duration = config_.firmware.nvm.spi_program_ns;
  } else if (operation == kSpiErase && write_or_erase) {
    // Rounds down to the start of the sector, so any address inside it erases the whole sector.
    const std::uint32_t sector = address & ~(kNorlSectorBytes - 1);
    if (!firmware_->Step(NorlPowerStep::kSector)) {
      nvm_.EraseFlash(sector, kNorlSectorBytes / 2);
      return;
    }
    nvm_.EraseFlash(sector, kNorlSectorBytes);
    duration = config_.firmware.nvm.spi_erase_ns;
  } else {
    result = kSpiError;
  }
  // The operation has already taken effect; this fault only keeps the busy bit set for two
  // seconds.
  if (fault == NorlSpiFault::Kind::kStuckBusy) duration = kSpiStuckNs;
  spi_done_ns_ = now_ns() + duration;
  Poke(0, kNorlSpiResult, result);
}

void NorlModel::LosePower() {
  // Nothing answers from now on; what the flash holds stays as the cut left it.
  for (SetState& s : sets_) {
    // Work that is queued or delayed is lost and its deadlines are cleared, so Settle has nothing
    // left to publish.
    s.events.clear();
    s.deferred.reset();
    s.stalled = true;
  }
  window_.final_ns.reset();
  window_.interim_ns.reset();
  emp_at_ns_.reset();
  // Keeps the SPI busy bit at 1, so further starts are not taken.
  spi_stuck_ = true;
}

void NorlModel::SetUnrelatedFlood(bool on) {
  std::lock_guard lock(state_mutex_);
  unrelated_flood_ = on;
}

// ---------------------------------------------------------------------------
// Knobs

void NorlModel::InstallForeignOwner(int set, std::uint64_t ring_address) {
  std::lock_guard lock(state_mutex_);
  if (set < 0 || set >= kNorlQueueSets) return;
  const NorlQueueSetRegisters& q = kNorlQueueSetRegisters[set];
  // Must come before foreign_base is set below, because it clears the whole set.
  ZeroSet(set);
  Poke(0, q.send.base_low, static_cast<std::uint32_t>(ring_address));
  Poke(0, q.send.base_high, static_cast<std::uint32_t>(ring_address >> 32));
  // Makes the ring look enabled with 32 slots; the receive ring sits 0x1000 bytes after the send
  // ring.
  Poke(0, q.send.length, kNorlRingEnable | 32);
  Poke(0, q.receive.base_low, static_cast<std::uint32_t>(ring_address + 0x1000));
  Poke(0, q.receive.base_high, static_cast<std::uint32_t>((ring_address + 0x1000) >> 32));
  Poke(0, q.receive.length, kNorlRingEnable | 32);
  sets_[static_cast<std::size_t>(set)].foreign_base = ring_address;
}

void NorlModel::ReleaseForeignOwner(int set) {
  std::lock_guard lock(state_mutex_);
  if (set < 0 || set >= kNorlQueueSets) return;
  const NorlQueueSetRegisters& q = kNorlQueueSetRegisters[set];
  // The base registers and foreign_base are left as they are. OnWrite drops the ownership when
  // another send base is programmed, and until then no events are delivered to this set.
  for (const NorlRingRegisters* r : {&q.send, &q.receive})
    for (std::uint32_t offset : {r->length, r->head, r->tail}) Poke(0, offset, 0);
}

void NorlModel::SetHeadBeyondRing(int set, bool receive, std::uint32_t value) {
  std::lock_guard lock(state_mutex_);
  if (set < 0 || set >= kNorlQueueSets) return;
  const NorlQueueSetRegisters& q = kNorlQueueSetRegisters[set];
  // The value is not checked, since an index outside the ring is the point of this knob.
  Poke(0, receive ? q.receive.head : q.send.head, value);
}

void NorlModel::SetWindowForeignOwner(std::uint32_t word) {
  std::lock_guard lock(state_mutex_);
  Poke(0, kNorlWindowFirstArea, word);
  const std::uint32_t upper = word >> 16;
  // An upper half of 0 or 0xFFFF means nobody: 0x12340000 marks a foreign owner, 0xFFFF0000 does
  // not.
  window_.foreign_owner = upper != 0 && upper != 0xFFFF;
}

void NorlModel::SetWindowEnabled(bool enabled) {
  std::lock_guard lock(state_mutex_);
  // Only a real change from off to on clears the window; enabling it again while it is on leaves a
  // running command alone.
  if (enabled && !config_.window_enabled) {
    // Enabling starts the window afresh: nothing pending, no answer.
    window_.running = false;
    window_.interim_ns.reset();
    window_.final_ns.reset();
    Poke(0, kNorlWindowControl, 0);
  }
  config_.window_enabled = enabled;
}

void NorlModel::SetWindowStuckPending(bool stuck) {
  std::lock_guard lock(state_mutex_);
  // Unstuck, the firmware drops whatever was left pending meanwhile.
  if (window_.stuck_pending && !stuck && !window_.running)
    Poke(0, kNorlWindowControl, Peek(0, kNorlWindowControl) & ~kNorlWindowPending);
  window_.stuck_pending = stuck;
}

void NorlModel::SetWindowSecondArea(bool second_area, std::uint64_t delay_ns) {
  std::lock_guard lock(state_mutex_);
  // Affects commands started from now on. One already running keeps the area it was started with.
  config_.window_second_area = second_area;
  config_.window_second_area_ns = delay_ns;
}

void NorlModel::RecordCommands(bool on) {
  std::lock_guard lock(state_mutex_);
  recording_ = on;
}

void NorlModel::Seen(int channel, const NorlDescriptor& command, const std::vector<std::uint8_t>& input) {
  // Keeps copies, because the caller's command and input do not outlive the call.
  if (recording_) seen_.push_back({channel, command, input});
}

std::vector<NorlStrayAccess> NorlModel::stray_accesses() const {
  // The accessor is const but has to lock, hence the cast. The list is returned as a copy, which
  // stays valid while the model goes on adding to its own.
  std::lock_guard lock(const_cast<std::recursive_mutex&>(state_mutex_));
  return stray_;
}

std::vector<std::string> NorlModel::intrusions() const {
  std::lock_guard lock(const_cast<std::recursive_mutex&>(state_mutex_));
  return intrusions_;
}

}  // namespace sim
