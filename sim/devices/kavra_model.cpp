/*
 * Answers bus accesses to a simulated network controller by acting out what each register does.
 * Read and Write take the lock, pick the window, and pass register traffic, direct or through the
 * I/O port pair, to ReadRegister and WriteRegister, which work on one shared array of 32-bit
 * words. Most offsets are plain storage, while some compute a value, clear on read, or start work
 * that finishes before the write returns. A transmit tail or control write runs the descriptor
 * ring, and with MAC loopback on, the frames go straight back into the receive ring.
 * MakeKavraModel validates the description, sets up the PCI function and then builds the model.
 */
#include "sim/devices/kavra_model.h"

#include <algorithm>
#include <cstdio>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

// Registers as the controller decodes them.
constexpr std::uint32_t kKvCtrl = 0x0;
constexpr std::uint32_t kKvCtrlExt = 0x8;
constexpr std::uint32_t kKvStatus = 0x10;
constexpr std::uint32_t kKvEecd = 0x18;
constexpr std::uint32_t kKvIcr = 0x80;
constexpr std::uint32_t kKvRctl = 0x100;
constexpr std::uint32_t kKvRdbal = 0x118;
constexpr std::uint32_t kKvRdbah = 0x11C;
constexpr std::uint32_t kKvRdlen = 0x120;
constexpr std::uint32_t kKvRdh = 0x128;
constexpr std::uint32_t kKvRdt = 0x130;
constexpr std::uint32_t kKvTctl = 0x600;
constexpr std::uint32_t kKvTdbal = 0x608;
constexpr std::uint32_t kKvTdbah = 0x60C;
constexpr std::uint32_t kKvTdlen = 0x610;
constexpr std::uint32_t kKvTdh = 0x618;
constexpr std::uint32_t kKvTdt = 0x620;
constexpr std::uint32_t kKvXpcss = 0x720;
constexpr std::uint32_t kKvMdioCommand = 0x758;
constexpr std::uint32_t kKvMdioData = 0x760;
constexpr std::uint32_t kKvMacLoopbackControl = 0x4050;
constexpr std::uint32_t kKvRxFifoPage = 0x4058;
constexpr std::uint32_t kKvTxFifoPage = 0x4060;
constexpr std::uint32_t kKvRxFifoWindow = 0x5000;
constexpr std::uint32_t kKvTxFifoWindow = 0x6000;
constexpr std::uint32_t kKvStatsFirst = 0x2000;
constexpr std::uint32_t kKvStatsLast = 0x21D8;
constexpr std::uint32_t kKvRxGoodPackets = 0x2000;
constexpr std::uint32_t kKvRxGoodOctets = 0x2008;
constexpr std::uint32_t kKvRxMissed = 0x2068;
constexpr std::uint32_t kKvTxGoodPackets = 0x2100;
constexpr std::uint32_t kKvTxGoodOctets = 0x2108;
constexpr std::uint32_t kKvTxTotalOctets = 0x2140;
constexpr std::uint32_t kKvLocalFaults = 0x2188;
constexpr std::uint32_t kKvRemoteFaults = 0x2190;

constexpr std::uint32_t kKvVendorName = 0x803A;  // MDIO device 1
constexpr std::uint32_t kKvVendorNameLength = 16;
constexpr std::uint32_t kKvCtrlLinkReset = 0x8;
constexpr std::uint32_t kKvCtrlLoopback = 0x20;
constexpr std::uint32_t kKvCtrlResetBit = 0x4000000;
constexpr std::uint32_t kKvCtrlExtReload = 0x2000;
constexpr std::uint32_t kKvEecdClock = 0x1, kKvEecdSelect = 0x2, kKvEecdIn = 0x4, kKvEecdOut = 0x8;
constexpr std::uint32_t kKvEecdFlashWriteEnable = 0x20, kKvEecdFlashWriteDisable = 0x10;
constexpr std::uint32_t kKvMdioGo = 0x40000000;
constexpr std::uint32_t kKvMdioWrite = 0x04000000;
constexpr std::uint32_t kKvMdioRead = 0x08000000;
constexpr std::uint32_t kKvEnable = 0x2;
constexpr std::uint32_t kKvMacLoopbackPath = 0x400;

// Statistics registers: runs of first register, stride, count.
bool KvIsStatistic(std::uint32_t offset) {
  // Both bounds are inclusive and only word offsets qualify. Some runs count every word, others
  // only every eighth byte: 0x2068 is a statistic, 0x2054 is not because 0x2054 & 7 is 4.
  // ReadRegister clears what matches here and WriteRegister ignores writes to it, so a wrong run
  // changes both.
  if (offset < kKvStatsFirst || offset > kKvStatsLast || (offset & 3) != 0) return false;
  if (offset <= 0x2048) return true;
  if (offset >= 0x2050 && offset <= 0x2080) return (offset & 7) == 0;
  if (offset >= 0x2100 && offset <= 0x2148) return true;
  if (offset == 0x2150) return true;
  return offset >= 0x2170 && (offset & 7) == 0;
}

// Joins two bytes with the lower address as the low byte, whatever the host's byte order: 0x00,
// 0x1F gives 0x1F00.
std::uint16_t KvLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Members are initialized in the order the header declares them, so config_ must stay ahead of the
// EEPROM and flash, which read it after the argument has been moved from. A flash size of 0 still
// builds a one-byte part; Read and Write test config_.flash_size before they touch it.
KavraModel::KavraModel(KavraModelConfig config)
    : config_(std::move(config)),
      registers_(kKavraRegisterBarSize / 4, 0),
      eeprom_(64, 6, config_.eeprom_write_ns),
      flash_(ParallelFlashConfig{config_.flash_id, std::max<std::uint32_t>(config_.flash_size, 1)}),
      rx_fifo_(kKavraRxFifoBytes, 0),
      tx_fifo_(kKavraTxFifoBytes, 0) {
  // The factory EEPROM image: MAC address, signature, device id, flash size
  // code, then the words the description sets, then the checksum.
  std::vector<std::uint16_t> words(64, 0);
  // Two address bytes go in each word, low byte first: the default address 00 1F 5A 2A 00 01
  // becomes 0x1F00, 0x2A5A, 0x0100.
  for (int i = 0; i < 3; ++i) words[i] = KvLe16(&config_.mac[2 * i]);
  words[10] = config_.signature;
  words[13] = config_.device_id;
  words[15] = config_.flash_size_code;
  // Overrides are applied before the sum so that the checksum covers them. They can replace the
  // words set above, and the later of two entries for one word wins.
  for (const auto& [index, value] : config_.eeprom_words) words[index] = value;
  std::uint16_t sum = 0;
  // Words 0 to 62 are added modulo 0x10000 and word 63 brings the total to 0xBABA. If the others
  // add up to 0x0ABA, word 63 is 0xB000; with eeprom_checksum_valid off it is 0xB001 and the total
  // misses by one.
  for (int i = 0; i < 63; ++i) sum = static_cast<std::uint16_t>(sum + words[i]);
  words[63] = static_cast<std::uint16_t>(0xBABA - sum + (config_.eeprom_checksum_valid ? 0 : 1));
  eeprom_.memory().Load(words);
  // The optics module's vendor name field: 16 characters, one per register,
  // padded with spaces.
  for (std::uint32_t i = 0; i < kKvVendorNameLength; ++i) {
    const char c = i < config_.xpak_vendor.size() ? config_.xpak_vendor[i] : ' ';
    // For "VEMRA", registers 0x803A to 0x803E hold the letters and 0x803F to 0x8049 hold 0x20.
    // This has to go through MdioRegister, because Mdio drops bus writes to these registers.
    MdioRegister(1, kKvVendorName + i) = static_cast<std::uint8_t>(c);
  }
  crc_errors_left_ = config_.rx_crc_errors;
}

// Static because the PCI function is prepared before a model exists. It depends only on the
// configuration, so the fields it uses must be final when it is called.
void KavraModel::ConfigureFunction(PciFunction& function, const KavraModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, 0, 0x0001, 0x0547, false, 0x40});
  // The power management capability: ID 1, and a next pointer of 0 that ends the list. Its control
  // word at 0x44 lets software change only bits 0, 1, 8 and 15, the mask 0x8103.
  c.Set8(0x40, 0x01);
  c.Set8(0x41, 0x00);
  c.Set16(0x42, 0x0003);
  c.Set16(0x44, 0x0008);
  c.Set8(0x3D, config.interrupt_pin);
  c.SetWriteMask(0x44, 2, 0x8103);
  // The PCI-X command dword software tunes at open.
  c.SetWriteMask(0xE4, 4, 0xFFFFFFFFu);
  // Clears every slot first, so that BARs not set below stay undescribed.
  function.bars = {};
  function.bars[kKavraRegisterBar] = {BarDescription::Kind::kMemory32, kKavraRegisterBarSize, false};
  function.bars[kKavraFlashBar] = {BarDescription::Kind::kMemory32, config.flash_bar_size, false};
  function.bars[kKavraIoBar] = {BarDescription::Kind::kIo, kKavraIoBarSize, false};
}

// Looks at a register without the side effects of ReadRegister: statistics and interrupt causes
// are not cleared. Status is computed because its word in the array is never written with it; an
// offset beyond the array gives 0.
std::uint32_t KavraModel::Register(std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  if (offset == kKvStatus) return Status();
  return offset / 4 < registers_.size() ? registers_[offset / 4] : 0;
}

std::vector<std::uint16_t> KavraModel::EepromWords() const {
  return const_cast<LineMicrowireEeprom&>(eeprom_).memory().Contents();
}

// Loopback takes both bits, 0x20 in the control register and 0x400 in register 0x4050. Either one
// alone leaves it off.
bool KavraModel::MacLoopback() const {
  return (registers_[kKvCtrl / 4] & kKvCtrlLoopback) != 0 &&
         (registers_[kKvMacLoopbackControl / 4] & kKvMacLoopbackPath) != 0;
}

// The pulse count survives a global reset, so alignment once reached is kept. With
// align_after_link_resets at 2, the lanes align on the second control write that carries the link
// reset bit; at 0 they are aligned from the start.
bool KavraModel::Aligned() const {
  if (config_.lanes_never_align) return false;
  return link_reset_pulses_ >= config_.align_after_link_resets;
}

// Built afresh on each call from the configuration and the loopback bits. The defaults, link up
// and a 64-bit bus, give 0x1002.
std::uint32_t KavraModel::Status() {
  std::uint32_t status = 0;
  // The line is up with a partner or looped inside the MAC; the lanes align apart.
  if (config_.link || MacLoopback()) status |= 0x2;
  if (config_.m66) status |= 0x800;
  if (config_.bus64) status |= 0x1000;
  // The shift binds tighter than the OR, so speed 2 adds 0x2000 | 0x8000 = 0xA000.
  if (config_.pcix) status |= 0x2000 | (config_.pcix_speed & 3) << 14;
  return status;
}

// Clears the register words, statistics and ring setup included, and masks the interrupts. EEPROM
// and flash contents, the flash write switch, optics registers, FIFO contents and positions, and
// the observation counters are left alone.
void KavraModel::GlobalReset() {
  ++global_resets_;
  // The EEPROM pins are not driven by a reset, so the register that mirrors them is carried over
  // to stay in step with the levels the part last saw.
  const std::uint32_t eecd = registers_[kKvEecd / 4];
  std::fill(registers_.begin(), registers_.end(), 0);
  registers_[kKvEecd / 4] = eecd;
  interrupt_mask_ = 0;
}

// Finds a register by device and number, adding it with value 0 on first use, even when that use
// is a read. Device 1, register 0x803A has the key 0x1803A. The returned reference is good only
// until the next call, since adding an entry can move the vector.
std::uint16_t& KavraModel::MdioRegister(std::uint32_t device, std::uint32_t reg) {
  const std::uint32_t key = device << 16 | (reg & 0xFFFF);
  for (auto& [k, v] : mdio_registers_)
    if (k == key) return v;
  mdio_registers_.emplace_back(key, 0);
  return mdio_registers_.back().second;
}

// An access takes two cycles: one with neither the read nor the write bit latches the register
// number for that device, and the next moves the data. To read the first vendor letter, software
// writes 0x4001803A, then 0x48010000, and finds 0x00560000 in the data register for a 'V'.
void KavraModel::Mdio(std::uint32_t command) {
  const std::uint32_t device = (command >> 16) & 0x1F;
  const std::uint32_t phy = (command >> 21) & 0x1F;
  if ((command & (kKvMdioRead | kKvMdioWrite)) == 0) {
    // The number is kept per device and does not advance after an access, so repeated cycles hit
    // the same register.
    mdio_address_[device] = command & 0xFFFF;
    return;
  }
  // Only the optics module at PHY address 0 answers; elsewhere reads float high.
  const std::uint32_t reg = mdio_address_[device];
  if (command & kKvMdioRead) {
    const std::uint16_t value = phy == 0 ? MdioRegister(device, reg) : 0xFFFF;
    registers_[kKvMdioData / 4] = static_cast<std::uint32_t>(value) << 16;
    return;
  }
  if (phy != 0) return;
  // Write data comes from the low half of the data register, while read results land in the high
  // half. Software therefore has to fill the data register before it starts a write cycle.
  std::uint16_t value = static_cast<std::uint16_t>(registers_[kKvMdioData / 4]);
  if (device == 1 && reg == 0 && (value & 0x8000) != 0) {
    ++optics_resets_;
    value &= 0x7FFF;  // the reset bit clears itself
  }
  if (device == 1 && reg >= kKvVendorName && reg < kKvVendorName + kKvVendorNameLength) return;  // read-only
  MdioRegister(device, reg) = value;
}

// Adds to a 64-bit counter kept as two words, the low one at offset and the high one four bytes
// later. The sum is formed in 64 bits so the carry is not lost: a low word of 0xFFFFFFFF plus 1
// becomes 0 and the high word goes up by one.
void KavraModel::Count(std::uint32_t offset, std::uint64_t amount) {
  const std::uint64_t low = registers_[offset / 4] + (amount & 0xFFFFFFFFu);
  registers_[offset / 4] = static_cast<std::uint32_t>(low);
  registers_[offset / 4 + 1] += static_cast<std::uint32_t>((amount >> 32) + (low >> 32));
}

// Copies the frame into a circular memory and leaves the position after its last byte for the next
// frame. In the receive FIFO, the byte after 0x3FFFF goes to 0, over the oldest data.
void KavraModel::Fifo(std::vector<std::uint8_t>& fifo, std::uint32_t* at, const std::vector<std::uint8_t>& frame) {
  for (std::uint8_t byte : frame) {
    fifo[*at] = byte;
    *at = (*at + 1) % static_cast<std::uint32_t>(fifo.size());
  }
}

// Places one frame in the next receive descriptor, or drops it. The FIFO copy comes before the
// ring checks, so a frame dropped for want of a descriptor can still be read through the FIFO
// window, while one that fails its CRC leaves no trace there.
void KavraModel::Receive(const std::vector<std::uint8_t>& frame) {
  if (ReceiveFailsCrc()) return;
  Fifo(rx_fifo_, &rx_fifo_at_, frame);
  // The length register is in bytes and a descriptor takes 16, so 0x1000 means 256 descriptors.
  const std::uint32_t count = registers_[kKvRdlen / 4] / 16;
  std::uint32_t& head = registers_[kKvRdh / 4];
  const std::uint32_t tail = registers_[kKvRdt / 4];
  // Head equal to tail means that software has left no free descriptor. The count test also keeps
  // the modulo below from dividing by zero.
  if ((registers_[kKvRctl / 4] & kKvEnable) == 0 || count == 0 || head == tail || machine_ == nullptr) {
    ++frames_dropped_;
    Count(kKvRxMissed, 1);
    return;
  }
  const std::uint64_t ring = static_cast<std::uint64_t>(registers_[kKvRdbah / 4]) << 32 | registers_[kKvRdbal / 4];
  const std::uint64_t at = ring + static_cast<std::uint64_t>(head) * 16;
  std::uint64_t buffer = 0;
  // When memory access fails, the head stays put and the descriptor is not marked, so the next
  // frame tries it again; the missed counter is not touched. On success the frame and its length
  // are written ahead of the done byte, so a descriptor that reads done already has its data.
  if (!machine_->ReadPhysical(at, 8, &buffer) || !machine_->WritePhysicalBlock(buffer, frame.data(), frame.size())) {
    ++frames_dropped_;
    return;
  }
  (void)machine_->WritePhysical(at + 8, 4, frame.size() & 0xFFFF);
  (void)machine_->WritePhysical(at + 12, 1, 0x3);  // done, end of packet
  head = (head + 1) % count;
  Count(kKvRxGoodPackets, 1);
  Count(kKvRxGoodOctets, frame.size());
}

// Works through the ring from head to tail within the register write that triggered it. With a
// length of 0x80 there are 8 descriptors; head 6 and tail 1 handle 6, 7 and 0, and leave head at
// 1.
void KavraModel::ProcessTransmit() {
  if ((registers_[kKvTctl / 4] & kKvEnable) == 0 || machine_ == nullptr) return;
  const std::uint32_t count = registers_[kKvTdlen / 4] / 16;
  if (count == 0) return;
  const std::uint64_t ring = static_cast<std::uint64_t>(registers_[kKvTdbah / 4]) << 32 | registers_[kKvTdbal / 4];
  std::uint32_t& head = registers_[kKvTdh / 4];
  // Reducing the tail keeps it among the values head can take after its first step. Without that,
  // a tail at or past the ring size would never be met and the loop would not end.
  const std::uint32_t tail = registers_[kKvTdt / 4] % count;
  while (head != tail) {
    const std::uint64_t at = ring + static_cast<std::uint64_t>(head) * 16;
    std::uint64_t buffer = 0;
    std::uint64_t word = 0;
    (void)machine_->ReadPhysical(at, 8, &buffer);
    (void)machine_->ReadPhysical(at + 8, 4, &word);
    // The length is the low 16 bits and the type is bits 20 to 23: 0x0010003C is type 1 with 60
    // bytes.
    const std::uint32_t length = static_cast<std::uint32_t>(word & 0xFFFF);
    const std::uint32_t type = static_cast<std::uint32_t>(word >> 20) & 0xF;
    // A descriptor of type 0 or length 0 sends nothing, yet is still marked done and passed over
    // below, so the ring does not stall on it.
    if (type != 0 && length != 0) {
      std::vector<std::uint8_t> frame(length);
      if (machine_->ReadPhysicalBlock(buffer, frame.data(), frame.size())) {
        ++frames_sent_;
        Fifo(tx_fifo_, &tx_fifo_at_, frame);
        Count(kKvTxGoodPackets, 1);
        Count(kKvTxGoodOctets, frame.size());
        Count(kKvTxTotalOctets, frame.size());
        // The looped count goes up before the delivery check, so it includes frames that are then
        // lost. Receive runs inside this loop and uses only the receive registers, so the transmit
        // head stays valid.
        if (MacLoopback()) {
          ++frames_looped_;
          if (LoopbackDelivers()) Receive(frame);
        }
      }
    }
    // The status byte is read back first so that setting the done bit keeps its other bits.
    std::uint64_t status = 0;
    (void)machine_->ReadPhysical(at + 12, 1, &status);
    (void)machine_->WritePhysical(at + 12, 1, status | 0x1);
    head = (head + 1) % count;
  }
}

// Special registers are tested before the plain array read at the end, and the order matters where
// tests overlap. Callers hold the lock and pass a word-aligned offset.
std::uint32_t KavraModel::ReadRegister(std::uint32_t offset) {
  const std::uint32_t index = offset / 4;
  if (offset == kKvStatus) return Status();
  if (std::uint32_t value = 0; ReadInterruptRegister(offset, &value)) return value;
  if (offset == kKvXpcss) return Aligned() ? 0x1000 : 0;
  if (offset == kKvEecd) {
    // The data-out bit is taken live from the EEPROM at each read; the stored word never supplies
    // it.
    const std::uint32_t value = registers_[index] & ~kKvEecdOut;
    return value | (eeprom_.data_out() ? kKvEecdOut : 0);
  }
  // Reading hands over the causes and clears them together, so a second read shows only what was
  // raised since.
  if (offset == kKvIcr) {
    const std::uint32_t value = registers_[index];
    registers_[index] = 0;
    return value;
  }
  // Must come before the statistics test, which these two offsets also satisfy. They read the
  // configured value each time instead of clearing.
  if (offset == kKvLocalFaults || offset == kKvRemoteFaults) return config_.link_faults;
  if (KvIsStatistic(offset)) {
    const std::uint32_t value = registers_[index];
    registers_[index] = 0;
    return value;
  }
  if (offset >= kKvRxFifoWindow && offset < kKvRxFifoWindow + 0x1000) {
    // The page register selects a 4 KB page and its low 12 bits are ignored: page 0x3000 with
    // offset 0x5010 reads FIFO byte 0x3010.
    const std::uint32_t at = (registers_[kKvRxFifoPage / 4] & ~0xFFFu) + (offset - kKvRxFifoWindow);
    if (at + 4 > rx_fifo_.size()) return 0;
    // Assembled low byte first. The top byte is widened to unsigned before the shift, since a
    // value of 0x80 or more would otherwise reach the sign bit of an int.
    return rx_fifo_[at] | rx_fifo_[at + 1] << 8 | rx_fifo_[at + 2] << 16 | static_cast<std::uint32_t>(rx_fifo_[at + 3]) << 24;
  }
  if (offset >= kKvTxFifoWindow && offset < kKvTxFifoWindow + 0x1000) {
    const std::uint32_t at = (registers_[kKvTxFifoPage / 4] & ~0xFFFu) + (offset - kKvTxFifoWindow);
    if (at + 4 > tx_fifo_.size()) return 0;
    return tx_fifo_[at] | tx_fifo_[at + 1] << 8 | tx_fifo_[at + 2] << 16 | static_cast<std::uint32_t>(tx_fifo_[at + 3]) << 24;
  }
  return registers_[index];
}

void KavraModel::WriteRegister(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t index = offset / 4;
  // Filtering comes first, so a bit the register does not keep also cannot trigger any of the
  // actions below.
  value = KeptBits(offset, value);
  if (WriteInterruptRegister(offset, value)) return;
  switch (offset) {
    case kKvCtrl: {
      // Reset wins over the rest of the value: nothing from this write is stored, and a link reset
      // bit set with it is not counted as a pulse.
      if (value & kKvCtrlResetBit) {
        GlobalReset();
        return;  // the reset bits clear themselves, everything else is at reset
      }
      // The bit is never stored, so software need not clear it between pulses; each write that
      // carries it counts as one.
      if (value & kKvCtrlLinkReset) ++link_reset_pulses_;
      // Has to be sampled before the store, because MacLoopback reads the register being written.
      // Only a change raises the cause: with 0x400 already set in 0x4050, the first write of 0x20
      // raises it and a repeat does not.
      const bool was_looped = MacLoopback();
      registers_[index] = value & ~kKvCtrlLinkReset;
      if (was_looped != MacLoopback()) RaiseInterruptCauses(0x4);  // link status changed
      return;
    }
    case kKvCtrlExt:
      registers_[index] = value & ~kKvCtrlExtReload;  // the EEPROM reload completes at once
      return;
    case kKvStatus:
    case kKvXpcss:
      return;  // read-only
    case kKvEecd: {
      // With both bits set the disable wins because it is tested last; with neither, the switch
      // stays as it was.
      if (value & kKvEecdFlashWriteEnable) flash_writable_ = true;
      if (value & kKvEecdFlashWriteDisable) flash_writable_ = false;
      registers_[index] = value & ~kKvEecdOut;
      // One write sets all three pins, and the EEPROM finds edges by comparing them with the
      // previous write. Writing 0x6 and then 0x7 clocks in a one with the part selected; the clock
      // has to go low again before the next bit.
      LineEepromPins pins;
      pins.clock = (value & kKvEecdClock) != 0;
      pins.select = (value & kKvEecdSelect) != 0;
      pins.data_in = (value & kKvEecdIn) != 0;
      eeprom_.Drive(pins);
      return;
    }
    case kKvMdioCommand:
      // Software polling the go bit sees it clear on its first read, with any read data already in
      // the data register.
      registers_[index] = value & ~kKvMdioGo;  // the cycle completes at once
      if (value & kKvMdioGo) Mdio(value);
      return;
    case kKvTdt:
      registers_[index] = value;
      ProcessTransmit();
      return;
    // Enabling the transmitter also runs the ring, because a tail written while it was off was
    // stored without any work being done.
    case kKvTctl:
      registers_[index] = value;
      ProcessTransmit();
      return;
    default:
      if (KvIsStatistic(offset)) return;  // counters only count
      registers_[index] = value;
      return;
  }
}

// Entry point for bus reads. The flash window takes any width up to eight bytes, while the
// register window answers only aligned four-byte reads; others there return 0 and clear nothing.
std::uint64_t KavraModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  if (bar == kKavraFlashBar) {
    std::uint64_t value = 0;
    for (unsigned b = 0; b < width; ++b) {
      const std::uint64_t at = offset + b;
      // The part repeats across a larger window: with 128 KB fitted, offset 0x20000 reads byte 0
      // again. With no part, each byte reads 0xFF.
      const std::uint8_t byte = config_.flash_size != 0 ? flash_.Read(static_cast<std::uint32_t>(at % config_.flash_size)) : 0xFF;
      value |= static_cast<std::uint64_t>(byte) << (8 * b);
    }
    return value;
  }
  if (bar == kKavraIoBar) {
    if (offset == 0) return io_address_;
    // The data port goes through ReadRegister, so it has the same clear-on-read effects as the
    // memory window. The address port keeps its value, so one address write serves several data
    // accesses.
    if (offset == 4 && io_address_ + 4 <= kKavraRegisterBarSize) return ReadRegister(io_address_ & ~3u);
    return 0;
  }
  if (bar != kKavraRegisterBar || offset + width > kKavraRegisterBarSize || (offset & 3) != 0 || width != 4) return 0;
  return ReadRegister(static_cast<std::uint32_t>(offset));
}

void KavraModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (bar == kKavraFlashBar) {
    // Flash writes are dropped until software opens the switch through the EEPROM register.
    if (config_.flash_size == 0 || !flash_writable_) return;
    for (unsigned b = 0; b < width; ++b)
      flash_.Write(static_cast<std::uint32_t>((offset + b) % config_.flash_size), static_cast<std::uint8_t>(value >> (8 * b)));
    return;
  }
  if (bar == kKavraIoBar) {
    if (offset == 0) io_address_ = static_cast<std::uint32_t>(value);
    if (offset == 4 && io_address_ + 4 <= kKavraRegisterBarSize) WriteRegister(io_address_ & ~3u, static_cast<std::uint32_t>(value));
    return;
  }
  if (bar != kKavraRegisterBar || offset + width > kKavraRegisterBarSize || (offset & 3) != 0 || width != 4) return;
  WriteRegister(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
}

// "model": {"kind": "kavra",
//   "device_id" (one of the family's four, default the first), "revision",
//   "flash_id", "flash_size" (bytes of the part, 0: none), "flash_bar_size",
//   "mac_address" (hex bytes), "flash_size_code" (EEPROM word 15: 0, 0x200,
//   0x400 or 0x600), "signature" (EEPROM word 10), "eeprom_words" (a list of
//   [word, value] set over the factory image), "eeprom_checksum_valid",
//   "eeprom_write_ns" (programming time of a word),
//   "link" (a partner is there), "lanes_never_align", "align_after_link_resets",
//   "pcix", "pcix_speed" (0-3), "bus64", "m66", "xpak_vendor" (five characters),
//   "link_faults" (what each link-fault counter reads),
//   "dead_interrupt_causes", "stuck_bits", "loopback_lost", "rx_crc_errors",
//   "interrupt_pin"
//   (faults for the diagnostics, see ParseKavraFaultKnobs)}
std::shared_ptr<DeviceModel> MakeKavraModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "revision", "flash_id", "flash_size", "flash_bar_size", "mac_address",
           "flash_size_code", "signature", "eeprom_words", "eeprom_checksum_valid", "eeprom_write_ns", "link",
           "lanes_never_align", "align_after_link_resets", "pcix", "pcix_speed", "bus64", "m66", "xpak_vendor",
           "link_faults", "dead_interrupt_causes", "stuck_bits", "loopback_lost", "rx_crc_errors", "interrupt_pin"});
  KavraModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", KAVRA_DEV_ID_CX4, 0xFFFF));
  // The default is the revision already in configuration space, so this must be read before
  // ConfigureFunction rewrites the header.
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", function.config.Read(0x08, 1), 0xFF));
  c.flash_id = static_cast<std::uint16_t>(f.Unsigned("flash_id", c.flash_id, 0xFFFF));
  c.flash_size = static_cast<std::uint32_t>(f.Unsigned("flash_size", c.flash_size, 0x80000));
  c.flash_bar_size = f.Unsigned("flash_bar_size", c.flash_bar_size, 0x1000000);
  if (c.flash_size > c.flash_bar_size)
    throw DescriptionError(f.PathOf("flash_size"), "larger than the flash window (flash_bar_size)");
  if (f.Has("mac_address")) {
    const std::string bytes = ParseHexBytes(f.Raw("mac_address"), f.PathOf("mac_address"));
    if (bytes.size() != 6) throw DescriptionError(f.PathOf("mac_address"), "must be 6 bytes");
    for (int i = 0; i < 6; ++i) c.mac[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  c.flash_size_code = static_cast<std::uint16_t>(f.Unsigned("flash_size_code", 0, 0x600));
  // The upper limit alone would let a value such as 0x100 through; the mask admits only bits 9 and
  // 10.
  if ((c.flash_size_code & ~0x600u) != 0)
    throw DescriptionError(f.PathOf("flash_size_code"), "must be 0, 0x200, 0x400 or 0x600");
  c.signature = static_cast<std::uint16_t>(f.Unsigned("signature", c.signature, 0xFFFF));
  if (f.Has("eeprom_words")) {
    const nlohmann::json& list = f.List("eeprom_words");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("eeprom_words") + "[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].size() != 2) throw DescriptionError(path, "must be [word, value]");
      // The limit of 62 keeps word 63 for the checksum that the constructor computes, and keeps
      // the index inside the 64-word image.
      const std::uint64_t word = ParseUnsigned(list[i][0], path + "[0]", 62);
      const std::uint64_t value = ParseUnsigned(list[i][1], path + "[1]", 0xFFFF);
      c.eeprom_words.emplace_back(static_cast<std::uint32_t>(word), static_cast<std::uint16_t>(value));
    }
  }
  c.eeprom_checksum_valid = f.Boolean("eeprom_checksum_valid", true);
  c.eeprom_write_ns = f.Unsigned("eeprom_write_ns", c.eeprom_write_ns, 10'000'000'000ull);
  c.link = f.Boolean("link", true);
  c.lanes_never_align = f.Boolean("lanes_never_align", false);
  c.align_after_link_resets = static_cast<std::uint32_t>(f.Unsigned("align_after_link_resets", 0, 1000));
  c.pcix = f.Boolean("pcix", false);
  c.pcix_speed = static_cast<std::uint32_t>(f.Unsigned("pcix_speed", 0, 3));
  c.bus64 = f.Boolean("bus64", true);
  c.m66 = f.Boolean("m66", false);
  c.xpak_vendor = f.Text("xpak_vendor", c.xpak_vendor);
  if (c.xpak_vendor.size() > 5) throw DescriptionError(f.PathOf("xpak_vendor"), "at most five characters");
  c.link_faults = static_cast<std::uint32_t>(f.Unsigned("link_faults", 0, 0xFFFFFFFFu));
  // Has to run before ConfigureFunction, which copies the interrupt pin into configuration space.
  ParseKavraFaultKnobs(f, c);
  KavraModel::ConfigureFunction(function, c);
  return std::make_shared<KavraModel>(c);
}

}  // namespace sim
