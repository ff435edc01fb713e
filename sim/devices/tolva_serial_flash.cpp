/*
 * Simulates access to a serial flash part through bit-driven lines and through a memory window,
 * and reports changed bytes to a hook. Line levels reach the part only under a grant; the same
 * levels are also decoded into bytes here, so that the end of a transaction tells which range it
 * touched. Grant, busy and erase times are deadlines checked against the clock on access. The
 * model's handlers first settle the Mirabo state, then pass the access on.
 */
#include "sim/devices/tolva_serial_flash.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/devices/tolva_chipset_flash.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

constexpr std::uint32_t kFla = 0x001C;
constexpr std::uint32_t kEecdRegister = 0x0010;
constexpr std::uint32_t kFlop = 0x103C;
constexpr std::uint32_t kWriteEnableMask = 0x30;
constexpr std::uint32_t kWriteEnabled = 0x20;
constexpr std::uint8_t kTolvaSerialFlashPageProgram = 0x02;
constexpr std::uint8_t kTolvaSerialFlashWordProgram = 0xAD;
constexpr std::uint32_t kTolvaSerialFlashPageBytes = 256;

}  // namespace

void ParseTolvaSerialFlash(const Fields& f, TolvaSerialFlashConfig& c) {
  c.present = true;
  if (f.Has("flash")) c.part = ParseTolvaFlashPart(Fields(f.Raw("flash"), f.PathOf("flash")));
  const std::string grant = f.Text("grant", "normal");
  if (grant != "normal" && grant != "never") throw DescriptionError(f.PathOf("grant"), "expected normal or never");
  c.grant_never = grant == "never";
  c.grant_ns = f.Unsigned("grant_ns", c.grant_ns);
}

TolvaSerialFlash::TolvaSerialFlash(const TolvaSerialFlashConfig& config) : config_(config), part_(config.part) {
  // The part starts deselected with the clock low, matching the chip-select bit that fla_ starts
  // with.
  part_.Drive(true, false, false);
}

bool TolvaSerialFlash::held_by_mac() const { return now_ns() < mac_until_ns_; }

void TolvaSerialFlash::HoldForMac(std::uint64_t until_ns) {
  // Taking the later time means that a short hold cannot cut a longer one off.
  mac_until_ns_ = std::max(mac_until_ns_, until_ns);
  if (granted_) {
    granted_ = false;
    DriveLines();
  }
}

// The grant is worked out on demand. With a request at 1000 ns and grant_ns of 10000 it can appear
// from 11000 ns on; once held it lasts until the request drops or the MAC takes the part.
bool TolvaSerialFlash::Granted() {
  if ((fla_ & kRequest) == 0) {
    granted_ = false;
  } else if (!granted_ && !config_.grant_never && now_ns() >= grant_at_ns_ && !held_by_mac()) {
    granted_ = true;
  }
  return granted_;
}

std::uint32_t TolvaSerialFlash::ReadFla() {
  // These four bits are masked because they are computed afresh below and not kept as written.
  std::uint32_t v = fla_ & ~(kDataOut | kGrant | kBusy | kErase);
  if (Granted()) {
    v |= kGrant;
    if (part_.data_out()) v |= kDataOut;
  }
  if (now_ns() < erase_until_ns_ || held_by_mac()) v |= kBusy;
  return v;
}

void TolvaSerialFlash::WriteFla(std::uint32_t value, std::uint8_t chip_erase_opcode) {
  const bool was_requested = (fla_ & kRequest) != 0;
  fla_ = value & ~(kDataOut | kGrant | kBusy | kErase);
  // Only a rising request starts the wait; clocking data with the request bit still set must not
  // push the grant back.
  if ((fla_ & kRequest) != 0 && !was_requested) grant_at_ns_ = now_ns() + config_.grant_ns;
  // Saved first because Granted() changes granted_. A lost grant needs the explicit deselect
  // below, since DriveLines does nothing without a grant.
  const bool was_granted = granted_;
  if (!Granted() && was_granted) {
    // The lines go back to the MAC: the part is deselected.
    part_.Drive(true, false, false);
    LineTransactionEnded();
  }
  DriveLines();
  if ((value & kErase) != 0 && now_ns() >= erase_until_ns_ && !held_by_mac()) {
    // The MAC's whole-part erase with the FLOP opcode.
    const SpiFlashConfig& c = part_.config();
    const bool known = c.chip_erase_opcodes.count(chip_erase_opcode) != 0;
    if (known && !part_.is_protected()) {
      // The contents change at once; the erase time shows only through the busy deadlines set
      // next.
      part_.EraseUnit(0, static_cast<std::uint32_t>(part_.contents().size()));
      part_.SetBusyFor(c.chip_erase_ns);
      erase_until_ns_ = now_ns() + c.chip_erase_ns;
      ++fla_erases_;
      Changed(0, static_cast<std::uint32_t>(part_.contents().size()));
    }
    // An opcode the part does not know: it ignores it and stays idle.
  }
}

void TolvaSerialFlash::DriveLines() {
  if (!granted_) return;
  const bool deselect = (fla_ & kChipSelect) != 0;
  const bool clock = (fla_ & kClock) != 0;
  const bool data = (fla_ & kDataIn) != 0;
  // Watch the transaction for the image's sake: what was programmed or erased.
  if (!deselect && !selected_) {
    selected_ = true;
    sent_.clear();
    bits_ = 0;
  }
  // Data is taken on the rising clock edge, highest bit first: 0,0,0,0,0,0,1,0 gives 0x02, the
  // page-program opcode.
  if (selected_ && !deselect && clock && !clock_) {
    shift_ = static_cast<std::uint8_t>(shift_ << 1 | (data ? 1 : 0));
    if (++bits_ == 8) {
      bits_ = 0;
      sent_.push_back(shift_);
    }
  }
  clock_ = clock;
  // The part sees the deselect before the transaction is evaluated, so the hook is given its
  // contents as they stand afterwards.
  part_.Drive(deselect, clock, data);
  if (deselect && selected_) LineTransactionEnded();
}

void TolvaSerialFlash::LineTransactionEnded() {
  if (!selected_) return;
  selected_ = false;
  if (sent_.empty()) return;
  const std::uint8_t opcode = sent_[0];
  const SpiFlashConfig& c = part_.config();
  const auto size = static_cast<std::uint32_t>(part_.contents().size());
  // The three bytes after the opcode form the address, high byte first, wrapped to the part's
  // size. A shorter transaction yields 0.
  const auto address = [&] {
    return sent_.size() >= 4 ? (static_cast<std::uint32_t>(sent_[1]) << 16 | sent_[2] << 8 | sent_[3]) % size : 0u;
  };
  if (opcode == kTolvaSerialFlashPageProgram && sent_.size() >= 5) {
    // The whole page is reported, however many bytes were sent: address 0x012345 reports 256 bytes
    // from 0x012300.
    Changed(address() & ~(kTolvaSerialFlashPageBytes - 1), kTolvaSerialFlashPageBytes);
  } else if (opcode == kTolvaSerialFlashWordProgram) {
    // Six bytes are opcode, address and two data bytes. A shorter command carries no address and
    // continues: after a start at 0x100 the next one reports 0x102.
    if (sent_.size() >= 6) aai_address_ = address();
    Changed(aai_address_, 2);
    aai_address_ = (aai_address_ + 2) % size;
  } else if (auto unit = c.erase_units.find(opcode); unit != c.erase_units.end() && sent_.size() >= 4) {
    // Rounds down to the start of the unit, so 0x012345 with a unit of 0x1000 reports from
    // 0x012000.
    Changed(address() / unit->second * unit->second, unit->second);
  } else if (c.chip_erase_opcodes.count(opcode) != 0) {
    Changed(0, size);
  }
  sent_.clear();
}

void TolvaSerialFlash::Changed(std::uint32_t address, std::uint32_t count) {
  const std::span<const std::uint8_t> bytes = part_.contents();
  if (!hook_ || address >= bytes.size()) return;
  // Cuts the range at the end of the part, so that the hook does not read past the contents its
  // pointer refers to.
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(bytes.size() - address));
  hook_(address, bytes.data() + address, count);
}

std::uint64_t TolvaSerialFlash::window_size() const {
  // Finds the smallest power of two, at least 4096, that holds the part; 3 MB gives a 4 MB window.
  std::uint64_t size = 4096;
  while (size < part_.contents().size()) size <<= 1;
  return size;
}

std::uint64_t TolvaSerialFlash::ReadWindow(std::uint64_t offset, unsigned width) {
  std::uint64_t value = 0;
  // The byte at the lowest offset becomes the lowest byte of the value.
  for (unsigned i = 0; i < width && i < 8; ++i)
    value |= static_cast<std::uint64_t>(part_.ReadByte(static_cast<std::uint32_t>(offset + i))) << (8 * i);
  return value;
}

void TolvaSerialFlash::WriteWindow(std::uint64_t offset, unsigned width, std::uint64_t value, bool write_enabled) {
  if (!write_enabled || held_by_mac()) {
    ++dropped_window_writes_;
    return;
  }
  ++window_writes_;
  bool programmed = false;
  // ProgramByte stands on the left of the || so that it runs for each byte; the other way round,
  // the first success would skip the rest.
  for (unsigned i = 0; i < width && i < 8; ++i)
    programmed = part_.ProgramByte(static_cast<std::uint32_t>(offset + i), static_cast<std::uint8_t>(value >> (8 * i))) ||
                 programmed;
  // When no byte was programmed, the part does not go busy and the hook is not called.
  if (!programmed) return;
  part_.SetBusyFor(part_.config().page_program_ns);
  Changed(static_cast<std::uint32_t>(offset % part_.contents().size()), width);
}

// ---- the model's side: FLA, FLOP, the window BAR and the write-enable bits ----

bool TolvaModel::HasSerialFlash(const TolvaModelConfig& config, const TolvaRow& row) {
  return (config.serial_flash.present && TolvaTakesSerialFlash(row.first_type)) ||
         (config.mirabo.present && TolvaTakesMirabo(row.first_type));
}

TolvaSerialFlash* TolvaModel::serial_flash() { return serial_flash_.get(); }

void TolvaModel::BuildFlashBenchRegions() {
  const bool serial = config_.serial_flash.present && TolvaTakesSerialFlash(mac_type_);
  const bool mirabo = config_.mirabo.present && TolvaTakesMirabo(mac_type_);
  if (!serial && !mirabo) return;
  serial_flash_ = std::make_unique<TolvaSerialFlash>(serial ? config_.serial_flash : config_.mirabo.flash);
  // EECD keeps its handler; the bench adds the flash write-enable bits (and
  // the Mirabo NVM bits) in front of it.
  const Region* eecd = FindRegion(kEecdRegister);
  // The old handlers are saved before the bench regions go in front; looked up later, the bench
  // handler could find itself and call itself without end.
  bench_eecd_read_ = eecd != nullptr ? eecd->read : &TolvaModel::ReadPlain;
  bench_eecd_write_ = eecd != nullptr ? eecd->write : &TolvaModel::WritePlain;
  std::vector<Region> front = {
      {kEecdRegister, kEecdRegister, "EECD (flash bench)", &TolvaModel::ReadEecdBench, &TolvaModel::WriteEecdBench},
      {kFla, kFla, "FLA", &TolvaModel::ReadFla, &TolvaModel::WriteFla},
  };
  if (mirabo) front.push_back({kFlop, kFlop, "FLOP", &TolvaModel::ReadFlopMirabo, &TolvaModel::WriteFlopMirabo});
  regions_.insert(regions_.begin(), front.begin(), front.end());
  if (mirabo) MiraboFactory();
}

std::uint32_t TolvaModel::ReadFla(std::uint32_t /*offset*/) {
  SettleMirabo();
  return serial_flash_->ReadFla();
}

void TolvaModel::WriteFla(std::uint32_t /*offset*/, std::uint32_t value) {
  SettleMirabo();
  // The opcode is read from FLOP at the time of the write, so software must set FLOP before it
  // sets the erase bit.
  serial_flash_->WriteFla(value, static_cast<std::uint8_t>(ReadDword(kFlop)));
}

std::uint32_t TolvaModel::ReadEecdBench(std::uint32_t offset) {
  SettleMirabo();
  std::uint32_t v = (this->*bench_eecd_read_)(offset);
  // The write-enable bits come from the bench's own copy, whatever the handler behind it returned.
  v = (v & ~kWriteEnableMask) | bench_write_enable_;
  if (mirabo_.on) v = MiraboEecd(v);
  return v;
}

void TolvaModel::WriteEecdBench(std::uint32_t offset, std::uint32_t value) {
  SettleMirabo();
  // Taken from the value as software wrote it, before the Mirabo step can alter it.
  bench_write_enable_ = value & kWriteEnableMask;
  if (mirabo_.on) value = MiraboEecdWrite(value);
  (this->*bench_eecd_write_)(offset, value);
}

std::uint64_t TolvaModel::ReadFlashWindow(std::uint64_t offset, unsigned width) {
  SettleMirabo();
  return serial_flash_->ReadWindow(offset, width);
}

void TolvaModel::WriteFlashWindow(std::uint64_t offset, unsigned width, std::uint64_t value) {
  SettleMirabo();
  // Both bits must match: binary 10 enables the write, while 00, 01 and 11 drop it.
  serial_flash_->WriteWindow(offset, width, value, bench_write_enable_ == kWriteEnabled);
}

}  // namespace sim
