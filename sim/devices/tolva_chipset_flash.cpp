/*
 * Emulates a flash controller's register window on top of one serial flash part. Read and Write
 * decode the offsets and start either a hardware cycle (Go, then Complete) or a software cycle
 * (RunSoftwareCycle), which share the address and data registers and refuse to overlap. No timer
 * runs: each register access first calls Settle, which finishes whatever is due on the simulated
 * clock. A hardware cycle touches the part when it completes, whereas a software cycle does so
 * when it starts and reports later. Changed passes modified bytes to the hook, and the helpers
 * rely on their caller holding mutex_.
 */
#include "sim/devices/tolva_chipset_flash.h"

#include <algorithm>
#include <stdexcept>

#include "sim/clock.h"

namespace sim {

namespace {

// Window offsets.
constexpr std::uint32_t kRegion = 0x00;
// Status and control are 16-bit neighbours, so a four-byte access at 0x04 covers both, with
// control in the upper half.
constexpr std::uint32_t kTolvaChipsetFlashStatus = 0x04;
constexpr std::uint32_t kControl = 0x06;
constexpr std::uint32_t kTolvaChipsetFlashAddress = 0x08;
constexpr std::uint32_t kData = 0x10;
// Registers from here to kSwLast are handled byte by byte, so an access of any width may start at
// any of them.
constexpr std::uint32_t kSwFirst = 0x90;
constexpr std::uint32_t kSwLast = 0x9F;
constexpr std::uint32_t kSwStatus = 0x90;
constexpr std::uint32_t kSwControl = 0x91;  // three bytes
constexpr std::uint32_t kPrefix = 0x94;
constexpr std::uint32_t kOpcodeTypes = 0x96;
constexpr std::uint32_t kMenu = 0x98;
// Software status byte.
constexpr std::uint8_t kSwInProgress = 0x01;
constexpr std::uint8_t kSwDone = 0x04;
constexpr std::uint8_t kSwError = 0x08;
// Software control (as the 24-bit field).
constexpr std::uint32_t kSwGo = 0x0002;
constexpr std::uint32_t kSwAtomic = 0x0004;
constexpr std::uint32_t kSwPrefixSecond = 0x0008;
constexpr std::uint32_t kSwDataPhase = 0x4000;
// Cycle spans.
constexpr std::uint64_t kReadNs = 2'000;
constexpr std::uint64_t kProgramNs = 8'000;
constexpr std::uint64_t kEraseNsPer256 = 40'000;
constexpr std::uint64_t kSwCycleNs = 2'000;

SpiFlashConfig DefaultPart(std::size_t bytes) {
  SpiFlashConfig c;
  c.size = static_cast<std::uint32_t>(bytes);
  return c;
}

}  // namespace

SpiFlashConfig ParseTolvaFlashPart(const Fields& f) {
  // The bench keys are taken out; the rest is the serial part's own.
  nlohmann::json rest = f.object();
  // Checked before the erase calls, because erasing a key from a non-object would throw the JSON
  // library's own error without the path.
  if (!rest.is_object()) throw DescriptionError(f.path(), "expected an object");
  rest.erase("erase_units");
  rest.erase("chip_erase");
  SpiFlashConfig c = ParseSpiFlashConfig(Fields(rest, f.path()));
  if (f.Has("erase_units")) {
    const nlohmann::json& units = f.Raw("erase_units");
    if (!units.is_object()) throw DescriptionError(f.PathOf("erase_units"), "expected {\"opcode\": bytes}");
    // A given table replaces the part's default units instead of adding to them.
    c.erase_units.clear();
    for (auto it = units.begin(); it != units.end(); ++it) {
      const std::string path = f.PathOf("erase_units") + "." + it.key();
      // JSON keys are strings, so the key is wrapped as a JSON value to go through the same number
      // parser, limited to one byte.
      const auto opcode = ParseUnsigned(nlohmann::json(it.key()), path, 0xFF);
      const auto bytes = ParseUnsigned(*it, path, 0x1000000);
      // RunSoftwareCycle divides by the unit size, so a zero here would become a division by zero
      // there.
      if (bytes == 0) throw DescriptionError(path, "an erase unit has at least one byte");
      c.erase_units[static_cast<std::uint8_t>(opcode)] = static_cast<std::uint32_t>(bytes);
    }
  }
  if (f.Has("chip_erase")) {
    // An empty list is valid and leaves the part with no chip erase opcode.
    c.chip_erase_opcodes.clear();
    const nlohmann::json& list = f.List("chip_erase");
    for (std::size_t i = 0; i < list.size(); ++i)
      c.chip_erase_opcodes.insert(
          static_cast<std::uint8_t>(ParseUnsigned(list[i], f.PathOf("chip_erase") + "[" + std::to_string(i) + "]", 0xFF)));
  }
  return c;
}

void ParseTolvaChipsetFlash(const Fields& f, TolvaChipsetFlashConfig& c) {
  f.Allow({"flash", "locked", "descriptor_density", "descriptor_valid", "cycle_error", "never_done"});
  if (f.Has("flash")) c.part = ParseTolvaFlashPart(Fields(f.Raw("flash"), f.PathOf("flash")));
  if (f.Has("locked")) {
    const nlohmann::json& list = f.List("locked");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("locked") + "[" + std::to_string(i) + "]";
      // Each entry is a pair with both ends inclusive: [0, 4095] locks 4096 bytes, and equal ends
      // lock one.
      if (!list[i].is_array() || list[i].size() != 2) throw DescriptionError(path, "expected [first, last]");
      const auto first = ParseUnsigned(list[i][0], path, 0xFFFFFF);
      const auto last = ParseUnsigned(list[i][1], path, 0xFFFFFF);
      if (last < first) throw DescriptionError(path, "last below first");
      c.locked.emplace_back(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
    }
  }
  // Assigned only when the key is given, so the caller can tell an absent density from a density
  // of 0.
  if (f.Has("descriptor_density"))
    c.descriptor_density = static_cast<int>(f.Unsigned("descriptor_density", 0, 7));
  c.descriptor_valid = f.Boolean("descriptor_valid", true);
  c.cycle_error = f.Boolean("cycle_error", false);
  c.never_done = f.Boolean("never_done", false);
}

TolvaChipsetFlash::TolvaChipsetFlash(std::size_t bytes, std::uint32_t region)
    : TolvaChipsetFlash(DefaultPart(bytes), region) {}

TolvaChipsetFlash::TolvaChipsetFlash(SpiFlashConfig part, std::uint32_t region)
    : part_(std::move(part)), region_(region) {
  // Drive takes chip select, clock and data in. The part starts deselected with the clock low, so
  // that pulling select low in Transfer begins a transaction.
  part_.Drive(true, false, false);
}

void TolvaChipsetFlash::Settle() {
  // The hardware cycle's effect on the part happens here, on the first access at or after its due
  // time.
  if (in_progress_ && now_ns() >= done_at_ns_) Complete();
  // A software cycle ends once its time has passed and, if it was atomic, the part is no longer
  // busy. never_done_ holds back software cycles alone.
  if (sw_in_progress_ && !never_done_ && now_ns() >= sw_done_at_ns_ && !(sw_wait_part_ && part_.busy())) {
    sw_in_progress_ = false;
    sw_done_ = true;
    // A failed cycle also sets done, and its error appears only now. An error that has not been
    // cleared is kept.
    sw_error_ = sw_error_ || sw_cycle_error_;
  }
}

std::size_t TolvaChipsetFlash::size() const {
  std::lock_guard lock(mutex_);
  return part_.contents().size();
}

bool TolvaChipsetFlash::Locked(std::uint32_t first, std::uint32_t count) const {
  // The sum is 64-bit so that a range near the top of the address space cannot wrap. A count of 0
  // is treated as one byte.
  const std::uint64_t last = static_cast<std::uint64_t>(first) + (count == 0 ? 0 : count - 1);
  for (const auto& [lo, hi] : locked_)
    if (first <= hi && last >= lo) return true;
  return false;
}

std::uint8_t TolvaChipsetFlash::ReadSoftwareByte(std::uint32_t offset) const {
  switch (offset) {
    case kSwStatus:
      return static_cast<std::uint8_t>((sw_in_progress_ ? kSwInProgress : 0) | (sw_done_ ? kSwDone : 0) |
                                       (sw_error_ ? kSwError : 0));
    case kSwControl:
    case kSwControl + 1:
    case kSwControl + 2:
      // The 24-bit field is spread over 0x91 to 0x93, lowest byte first, so 0x92 returns bits 8 to
      // 15.
      return static_cast<std::uint8_t>(sw_control_ >> (8 * (offset - kSwControl)));
    case kPrefix:
    case kPrefix + 1:
      return static_cast<std::uint8_t>(prefix_ >> (8 * (offset - kPrefix)));
    case kOpcodeTypes:
    case kOpcodeTypes + 1:
      return static_cast<std::uint8_t>(opcode_types_ >> (8 * (offset - kOpcodeTypes)));
    default:
      // The menu's eight opcodes fill 0x98 to 0x9F, one byte each.
      return offset >= kMenu && offset <= kSwLast ? menu_[offset - kMenu] : 0;
  }
}

void TolvaChipsetFlash::WriteSoftwareByte(std::uint32_t offset, std::uint8_t value, bool* go) {
  switch (offset) {
    case kSwStatus:
      // Writing a one clears a flag and writing a zero leaves it. The in-progress bit cannot be
      // written.
      if ((value & kSwDone) != 0) sw_done_ = false;
      if ((value & kSwError) != 0) sw_error_ = false;
      return;
    case kSwControl:
    case kSwControl + 1:
    case kSwControl + 2: {
      const unsigned shift = 8 * (offset - kSwControl);
      // Replaces one byte of the field and keeps the other two: 0x40 written to 0x92 sets bit 14,
      // the data phase.
      sw_control_ = (sw_control_ & ~(0xFFu << shift)) | static_cast<std::uint32_t>(value) << shift;
      // The cycle is only requested here. Starting it at once would run it before the later bytes
      // of the same access are stored.
      if ((sw_control_ & kSwGo) != 0) {
        sw_control_ &= ~kSwGo;  // go reads back 0
        *go = true;
      }
      return;
    }
    case kPrefix:
    case kPrefix + 1: {
      const unsigned shift = 8 * (offset - kPrefix);
      prefix_ = static_cast<std::uint16_t>((prefix_ & ~(0xFFu << shift)) | static_cast<unsigned>(value) << shift);
      return;
    }
    case kOpcodeTypes:
    case kOpcodeTypes + 1: {
      const unsigned shift = 8 * (offset - kOpcodeTypes);
      opcode_types_ =
          static_cast<std::uint16_t>((opcode_types_ & ~(0xFFu << shift)) | static_cast<unsigned>(value) << shift);
      return;
    }
    default:
      if (offset >= kMenu && offset <= kSwLast) menu_[offset - kMenu] = value;
      return;
  }
}

std::uint32_t TolvaChipsetFlash::Read(std::uint32_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  // Settling first lets a polling loop see a cycle finish, since nothing else moves it along.
  Settle();
  if (offset >= kSwFirst && offset <= kSwLast) {
    std::uint32_t v = 0;
    // Bytes past the end of the software registers are left as 0.
    for (unsigned i = 0; i < width && offset + i <= kSwLast; ++i)
      v |= static_cast<std::uint32_t>(ReadSoftwareByte(offset + i)) << (8 * i);
    return v;
  }
  // The erase code sits in bits 3 and 4, in-progress in bit 5 and descriptor-valid in bit 14. An
  // idle controller with a valid descriptor and erase code 1 reads 0x4008.
  const std::uint32_t status = (done_ ? 0x1u : 0u) | (error_ ? 0x2u : 0u) | (access_error_ ? 0x4u : 0u) |
                               (erase_code_ & 3u) << 3 | (in_progress_ ? 0x20u : 0u) |
                               (descriptor_valid_ ? 0x4000u : 0u);
  std::uint32_t v = 0;
  // Only the exact start of a register decodes; an offset inside one, such as 0x05, reads 0.
  switch (offset) {
    case kRegion:
      v = region_;
      break;
    case kTolvaChipsetFlashStatus:
      v = width >= 4 ? status | static_cast<std::uint32_t>(control_) << 16 : status;
      break;
    case kControl:
      v = control_;
      break;
    case kTolvaChipsetFlashAddress:
      v = address_;
      break;
    case kData:
      v = data_;
      break;
    default:
      return 0;
  }
  // Four-byte reads skip the mask because shifting by 32 is undefined. A width of 2 gives the mask
  // 0xFFFF.
  return width >= 4 ? v : v & ((1u << (8 * width)) - 1);
}

void TolvaChipsetFlash::Write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // A cycle that is due must finish before the write takes effect. Otherwise a done bit cleared
  // here would come back on the next access, and a new cycle would be refused as overlapping.
  Settle();
  if (offset >= kSwFirst && offset <= kSwLast) {
    bool go = false;
    for (unsigned i = 0; i < width && offset + i <= kSwLast; ++i)
      WriteSoftwareByte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)), &go);
    // Runs after the whole access is stored, so one wide write can set all three control bytes and
    // start the cycle with them.
    if (go) RunSoftwareCycle();
    return;
  }
  const bool status = offset == kTolvaChipsetFlashStatus;
  const bool control = offset == kControl || (offset == kTolvaChipsetFlashStatus && width >= 4);
  // Flags are cleared before a cycle may start, so a four-byte write can clear old results and go
  // in one step, and an access error raised by Go survives it.
  if (status) {
    // Bits 0-2 are cleared by writing ones.
    if ((value & 0x1) != 0) done_ = false;
    if ((value & 0x2) != 0) error_ = false;
    if ((value & 0x4) != 0) access_error_ = false;
  }
  if (control) {
    control_ = static_cast<std::uint16_t>(offset == kControl ? value : value >> 16);
    if ((control_ & 0x1) != 0) {
      // The go bit is dropped before Go copies the register, so it reads back 0.
      control_ = static_cast<std::uint16_t>(control_ & ~0x1u);
      Go();
    }
  }
  if (offset == kTolvaChipsetFlashAddress) address_ = value;
  if (offset == kData) data_ = value;
}

void TolvaChipsetFlash::Go() {
  // The running cycle carries on undisturbed; only the access error records the refused start.
  if (in_progress_ || sw_in_progress_) {
    access_error_ = true;
    return;
  }
  // The registers are copied so that software may rewrite them while the cycle runs. done_ is not
  // cleared here: it stays set until a status write clears it.
  cycle_control_ = control_;
  cycle_address_ = address_;
  cycle_data_ = data_;
  in_progress_ = true;
  // Bits 1 and 2 choose the cycle: 0 reads, 2 programs, 3 erases, and 1 ends in an error in
  // Complete.
  const unsigned kind = (control_ >> 1) & 3;
  std::uint64_t span = kReadNs;
  if (kind == 2) span = kProgramNs;
  if (kind == 3) {
    // Sizes in units of 256 bytes, in the same order as kUnitBytes in Complete, so the two tables
    // must change together. Code 1 takes 16 * 40,000 = 640,000 ns.
    static constexpr std::uint32_t kUnits[4] = {1, 16, 32, 256};
    span = kEraseNsPer256 * kUnits[erase_code_ & 3];
  }
  done_at_ns_ = now_ns() + span;
}

void TolvaChipsetFlash::Complete() {
  in_progress_ = false;
  // Done is set for failed cycles too, so software must look at the error bit as well.
  done_ = true;
  const unsigned kind = (cycle_control_ >> 1) & 3;
  // Bits 8 and 9 hold the byte count less one, giving 1 to 4 bytes.
  const std::uint32_t count = ((cycle_control_ >> 8) & 3) + 1;
  const std::uint64_t at = cycle_address_;
  const std::size_t bytes = part_.contents().size();
  if (!descriptor_valid_ || kind == 1) {
    error_ = true;
    return;
  }
  if (kind == 3) {
    static constexpr std::uint32_t kUnitBytes[4] = {256, 4096, 8192, 65536};
    const std::uint32_t unit = kUnitBytes[erase_code_ & 3];
    // Rounds down to the start of the unit: 0x1234 with 4096-byte units gives 0x1000.
    const std::uint64_t base = at / unit * unit;
    // The whole unit must lie inside the part and clear of every locked range, or nothing is
    // erased.
    if (erase_fails_ || base + unit > bytes || Locked(static_cast<std::uint32_t>(base), unit)) {
      error_ = true;
      return;
    }
    part_.EraseUnit(static_cast<std::uint32_t>(base), unit);
    erases_.push_back(static_cast<std::uint32_t>(base));
    Changed(static_cast<std::uint32_t>(base), unit);
    return;
  }
  // `at` is 64-bit, so an address near 0xFFFFFFFF fails this test instead of wrapping to a small
  // sum.
  if (at + count > bytes) {
    error_ = true;
    return;
  }
  if (kind == 0) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < count; ++i)
      v |= static_cast<std::uint32_t>(part_.ReadByte(static_cast<std::uint32_t>(at + i))) << (8 * i);
    // The data register changes only when the read completes, with the lowest address in the
    // lowest byte.
    data_ = v;
    return;
  }
  // Checked after the read branch, so locked ranges can still be read.
  if (Locked(static_cast<std::uint32_t>(at), count)) {
    error_ = true;
    return;
  }
  // Programming can only take bits from one to zero.
  for (std::uint32_t i = 0; i < count; ++i)
    part_.ProgramByte(static_cast<std::uint32_t>(at + i), static_cast<std::uint8_t>(cycle_data_ >> (8 * i)));
  // Counts cycles, not bytes.
  ++programs_;
  Changed(static_cast<std::uint32_t>(at), count);
}

// One transaction on the part's lines (mode 0): the bytes out, then `in`
// bytes read back; the first answer bit is on the line before any clock.
std::vector<std::uint8_t> TolvaChipsetFlash::Transfer(const std::vector<std::uint8_t>& out, std::size_t in) {
  part_.Drive(false, false, false);
  for (std::uint8_t byte : out) {
    // Bits go out highest first. Each is set up with the clock low and held through the rising and
    // falling edges.
    for (int bit = 7; bit >= 0; --bit) {
      const bool value = ((byte >> bit) & 1) != 0;
      part_.Drive(false, false, value);
      part_.Drive(false, true, value);
      part_.Drive(false, false, value);
    }
  }
  std::vector<std::uint8_t> answer;
  bool first = true;
  for (std::size_t i = 0; i < in; ++i) {
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // The falling edge that ended the last output bit already put the first answer bit on the
      // line. Clocking again before sampling would lose it and shift the whole answer by one bit.
      if (!first) {
        part_.Drive(false, true, false);
        part_.Drive(false, false, false);
      }
      first = false;
      value = static_cast<std::uint8_t>(value << 1 | (part_.data_out() ? 1 : 0));
    }
    answer.push_back(value);
  }
  // Raising select ends the transaction, so each call is one complete command to the part.
  part_.Drive(true, false, false);
  return answer;
}

void TolvaChipsetFlash::RunSoftwareCycle() {
  // Unlike a refused hardware cycle, this sets the software error flag, and does so at once rather
  // than at completion.
  if (sw_in_progress_ || in_progress_) {
    sw_error_ = true;
    return;
  }
  // Bits 4 to 6 pick a menu entry and its two-bit type. A control value of 0x4120 means entry 2, a
  // data phase, and (1 + 1) = 2 bytes.
  const unsigned index = (sw_control_ >> 4) & 7;
  const std::uint8_t opcode = menu_[index];
  const unsigned type = (opcode_types_ >> (2 * index)) & 3;
  // In the type, bit 0 marks a write and bit 1 an opcode followed by an address.
  const bool write = (type & 1) != 0;
  const bool addressed = (type & 2) != 0;
  const bool atomic = (sw_control_ & kSwAtomic) != 0;
  const bool data = (sw_control_ & kSwDataPhase) != 0;
  const unsigned count = ((sw_control_ >> 8) & 3) + 1;
  const std::uint32_t address = address_ & 0xFFFFFF;
  sw_in_progress_ = true;
  sw_done_ = false;
  // Only an atomic cycle waits for the part. Any other ends after its fixed span even if the part
  // is still busy, and software then has to poll the part itself.
  sw_wait_part_ = atomic;
  sw_cycle_error_ = cycle_error_knob_;
  sw_done_at_ns_ = now_ns() + kSwCycleNs;
  // Nothing is sent to the part; the error shows once the span has passed.
  if (sw_cycle_error_) return;
  // A program or erase into a locked range never reaches the part.
  const std::size_t bytes = part_.contents().size();
  // The address is wrapped to the part's size before the check: in an 8 MiB part, 0x801000 is
  // checked as 0x1000.
  if (write && addressed && Locked(address % static_cast<std::uint32_t>(bytes), data ? count : 1)) {
    sw_cycle_error_ = true;
    return;
  }
  if (atomic) {
    const auto prefix = static_cast<std::uint8_t>((sw_control_ & kSwPrefixSecond) != 0 ? prefix_ >> 8 : prefix_);
    software_opcodes_.push_back(prefix);
    // The prefix is a transaction of its own, with select raised before the opcode follows, so the
    // part takes it as a separate command.
    Transfer({prefix}, 0);
  }
  software_opcodes_.push_back(opcode);
  std::vector<std::uint8_t> out{opcode};
  if (addressed) {
    out.push_back(static_cast<std::uint8_t>(address >> 16));
    out.push_back(static_cast<std::uint8_t>(address >> 8));
    out.push_back(static_cast<std::uint8_t>(address));
  }
  if (data && write)
    for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(data_ >> (8 * i)));
  // Bytes are read back only for a data phase of a read type; otherwise the answer is empty and
  // the data register keeps its value.
  const std::vector<std::uint8_t> answer = Transfer(out, data && !write ? count : 0);
  if (!answer.empty()) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < answer.size(); ++i) v |= static_cast<std::uint32_t>(answer[i]) << (8 * i);
    data_ = v;
  }
  // Tell the image what the part may have changed.
  const SpiFlashConfig& c = part_.config();
  if (write && c.chip_erase_opcodes.count(opcode) != 0) {
    Changed(0, static_cast<std::uint32_t>(bytes));
    return;
  }
  if (!write || !addressed) return;
  if (auto unit = c.erase_units.find(opcode); unit != c.erase_units.end()) {
    // Wraps the address to the part, then rounds down to the unit: 0x12345 with 4096-byte units
    // gives 0x12000.
    const std::uint32_t base = address % static_cast<std::uint32_t>(bytes) / unit->second * unit->second;
    Changed(base, std::min<std::uint32_t>(unit->second, static_cast<std::uint32_t>(bytes - base)));
  } else if (data) {
    Changed(address % static_cast<std::uint32_t>(bytes), count);
  }
}

void TolvaChipsetFlash::Changed(std::uint32_t address, std::uint32_t count) {
  const std::span<const std::uint8_t> bytes = part_.contents();
  // Without a hook, or with a start past the end, there is nothing to report. A range that runs
  // over the end is shortened below, which keeps the pointer and count inside the contents.
  if (!hook_ || address >= bytes.size()) return;
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(bytes.size() - address));
  // The hook runs with mutex_ held by the register access that caused the change, and its pointer
  // refers to the part's contents, not to a copy made for it.
  hook_(address, bytes.data() + address, count);
}

std::vector<std::uint8_t> TolvaChipsetFlash::Contents() const {
  std::lock_guard lock(mutex_);
  const std::span<const std::uint8_t> bytes = part_.contents();
  return {bytes.begin(), bytes.end()};
}

void TolvaChipsetFlash::Load(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // The image must match the part's size exactly, with no padding or cutting. Loading does not
  // call the hook.
  if (bytes.size() != part_.contents().size()) throw std::invalid_argument("chipset flash image of the wrong size");
  part_.Load(bytes);
}

void TolvaChipsetFlash::OnChange(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook) {
  std::lock_guard lock(mutex_);
  // There is one hook: a new one replaces the old, and an empty function turns reporting off.
  hook_ = std::move(hook);
}

std::vector<std::uint32_t> TolvaChipsetFlash::erases() const {
  std::lock_guard lock(mutex_);
  // Holds the unit bases of successful hardware erases, in order. Erases made by software cycles
  // show up in software_opcodes instead.
  return erases_;
}

std::uint32_t TolvaChipsetFlash::programs() const {
  std::lock_guard lock(mutex_);
  return programs_;
}

std::vector<std::uint8_t> TolvaChipsetFlash::software_opcodes() const {
  std::lock_guard lock(mutex_);
  // Atomic prefixes are listed before their opcodes. Cycles stopped by the error knob or a lock
  // add nothing, since they return before either is recorded.
  return software_opcodes_;
}

void TolvaChipsetFlash::SetDescriptorValid(bool valid) {
  std::lock_guard lock(mutex_);
  // Tested when a hardware cycle completes, so a change also affects one already running.
  descriptor_valid_ = valid;
}

void TolvaChipsetFlash::SetEraseCode(unsigned code) {
  std::lock_guard lock(mutex_);
  // Keeps the index inside the four-entry unit tables.
  erase_code_ = code & 3;
}

void TolvaChipsetFlash::SetEraseFails(bool fails) {
  std::lock_guard lock(mutex_);
  // Affects hardware erases only; software cycles do not look at it.
  erase_fails_ = fails;
}

void TolvaChipsetFlash::SetCycleError(bool error) {
  std::lock_guard lock(mutex_);
  // Sampled when a software cycle starts, so a change leaves a running cycle alone.
  cycle_error_knob_ = error;
}

void TolvaChipsetFlash::SetNeverDone(bool never) {
  std::lock_guard lock(mutex_);
  // Turning this off lets a waiting cycle finish at the next register access, if its other
  // conditions are met.
  never_done_ = never;
}

void TolvaChipsetFlash::Lock(std::uint32_t first, std::uint32_t last) {
  std::lock_guard lock(mutex_);
  // Both ends are inclusive, and ranges add up with those already locked.
  locked_.emplace_back(first, last);
}

}  // namespace sim
