/*
 * Models a board with four ports of I2C lines, an I2C command engine for each port and one
 * sideband register window. ReadFjelkBoard turns a description into a config, the constructor
 * builds the line slaves from it, and DefineRegisters attaches the handlers through which the host
 * reaches everything. Engine and sideband commands have no timer of their own: a write notes a
 * deadline, and the first register access after it carries the command out. Lines and engine are
 * coupled, since a port's bit-bang bit fails its engine commands and both draw on one interference
 * deadline.
 */
#include "sim/devices/fjelk_board.h"

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kLines = 0x881AC;
constexpr std::uint32_t kEngine = 0x881E0;
constexpr std::uint32_t kFlush = 0xB612C;
constexpr std::uint32_t kSidebandCommand = 0xBE708;
constexpr std::uint32_t kSidebandData = 0xBE70C;

// Bits of a lines register. The two "In" bits are worked out on each read and stripped from what
// the host writes; the others are kept as written.
constexpr std::uint32_t kBitBang = 0x100;
constexpr std::uint32_t kClockLevel = 0x200;
constexpr std::uint32_t kDataLevel = 0x400;
constexpr std::uint32_t kDataReleased = 0x800;
constexpr std::uint32_t kDataIn = 0x1000;
constexpr std::uint32_t kClockReleased = 0x2000;
constexpr std::uint32_t kClockIn = 0x4000;

// Request and status bits of an engine command. Ready and error belong to the model, so
// EngineWrite strips them from the host's value.
constexpr std::uint32_t kEngineRead = 1u << 27;
constexpr std::uint32_t kEngineReady = 1u << 29;
constexpr std::uint32_t kEngineError = 1u << 31;

constexpr std::uint32_t kSidebandBusy = 1u << 31;
constexpr std::uint32_t kSidebandErrors = 3u << 18;

// Equals the range of an 8-bit register number, so a uint8_t index cannot leave a device's byte
// array as long as the array keeps this size.
constexpr std::size_t kDeviceBytes = 256;

// A plain register space for the lines: what the description gives, every
// other register reading 0xFFFF until written.
class RegisterTarget final : public CombinedI2cTarget {
 public:
  explicit RegisterTarget(std::map<std::uint16_t, std::uint16_t> regs) : regs_(std::move(regs)) {}
  std::uint16_t CombinedRead(std::uint16_t reg) override {
    auto it = regs_.find(reg);
    return it == regs_.end() ? 0xFFFF : it->second;
  }
  void CombinedWrite(std::uint16_t reg, std::uint16_t value) override { regs_[reg] = value; }

 private:
  std::map<std::uint16_t, std::uint16_t> regs_;
};

// Builds one slave slot. Its target is an outside part, or a private register space, which stays
// empty when the description gives neither.
FjelkLinesSlotConfig LinesSlot(const Fields& f, const std::vector<OutsidePartSlot>& parts) {
  f.Allow({"port", "device", "part", "registers", "stretch_ns", "answer_stretch_ns", "nack", "bad_checksum_answers", "stuck", "answers"});
  FjelkLinesSlotConfig slot;
  slot.port = static_cast<std::uint8_t>(f.RequiredUnsigned("port", 3));
  slot.slave.device = static_cast<std::uint8_t>(f.Unsigned("device", 0xBE, 0xFF));
  slot.slave.stretch_ns = f.Unsigned("stretch_ns", 0);
  slot.slave.answer_stretch_ns = f.Unsigned("answer_stretch_ns", 0);
  slot.slave.nack = f.Boolean("nack", false);
  slot.slave.bad_checksum_answers = static_cast<std::uint32_t>(f.Unsigned("bad_checksum_answers", 0, 0xFFFFFFFFu));
  slot.slave.stuck = f.Boolean("stuck", false);
  if (f.Has("answers")) {
    const std::string bytes = ParseHexBytes(f.Raw("answers"), f.PathOf("answers"));
    slot.slave.answers.assign(bytes.begin(), bytes.end());
  }
  // Checked ahead of the part branch, which returns early and would otherwise drop the registers
  // without a word.
  if (f.Has("part") && f.Has("registers")) throw DescriptionError(f.PathOf("registers"), "a slot takes a part or registers");
  if (f.Has("part")) {
    const auto address = static_cast<std::uint8_t>(f.RequiredUnsigned("part", 31));
    std::shared_ptr<MdioPart> part;
    // The search does not stop at a match, so of several parts with one address the last is taken.
    for (const OutsidePartSlot& s : parts)
      if (s.address == address) part = s.part;
    if (!part) throw DescriptionError(f.PathOf("part"), "no outside part at that MDIO address");
    // A cast across to another interface of the same object; it yields null when the part does not
    // implement it.
    auto* target = dynamic_cast<CombinedI2cTarget*>(part.get());
    if (target == nullptr) throw DescriptionError(f.PathOf("part"), "that part does not speak combined I2C");
    // Shares ownership with the part while pointing at its I2C interface, so the part lives at
    // least as long as the slot.
    slot.target = std::shared_ptr<CombinedI2cTarget>(part, target);
    return slot;
  }
  std::map<std::uint16_t, std::uint16_t> regs;
  if (f.Has("registers")) {
    const nlohmann::json& object = f.Raw("registers");
    const std::string path = f.PathOf("registers");
    if (!object.is_object()) throw DescriptionError(path, "expected an object of \"register\": value");
    // Keys are wrapped as JSON strings so that they go through the same number parser as the
    // values. Keys that parse to one number share an entry, and the last one visited wins.
    for (auto it = object.begin(); it != object.end(); ++it)
      regs[static_cast<std::uint16_t>(ParseUnsigned(nlohmann::json(it.key()), path, 0x7FFF))] =
          static_cast<std::uint16_t>(ParseUnsigned(*it, path, 0xFFFF));
  }
  slot.target = std::make_shared<RegisterTarget>(std::move(regs));
  return slot;
}

FjelkI2cDeviceConfig I2cDevice(const Fields& f) {
  f.Allow({"port", "device", "bytes", "nack", "read_only"});
  FjelkI2cDeviceConfig d;
  d.port = static_cast<std::uint8_t>(f.RequiredUnsigned("port", 3));
  // Bit 0 of an I2C address byte is the read/write flag. Dropping it makes 0xA1 and 0xA0 the same
  // device, as FindDevice expects.
  d.device = static_cast<std::uint8_t>(f.RequiredUnsigned("device", 0xFE) & 0xFE);
  // Filled to full length first, so a shorter "bytes" field overwrites the start and leaves the
  // rest at 0xFF.
  d.bytes.assign(kDeviceBytes, 0xFF);
  if (f.Has("bytes")) {
    const std::string bytes = ParseHexBytes(f.Raw("bytes"), f.PathOf("bytes"));
    // The copy below writes into a fixed 256-byte array and checks no bounds itself.
    if (bytes.size() > kDeviceBytes) throw DescriptionError(f.PathOf("bytes"), "at most 256 bytes");
    std::copy(bytes.begin(), bytes.end(), d.bytes.begin());
  }
  d.nack = f.Boolean("nack", false);
  d.read_only = f.Boolean("read_only", false);
  return d;
}

}  // namespace

// "i2c_lines": [{"port", "device" (0xBE), "part" (MDIO address of an outside
//   part) or "registers" ({"0x0024": "0x1234"}), "stretch_ns", "answer_stretch_ns", "nack",
//   "bad_checksum_answers", "stuck", "answers" (hex bytes)}],
// "i2c_devices": [{"port", "device", "bytes" (hex, from offset 0; the rest
//   0xFF), "nack", "read_only"}], "i2c_engine": {"command_ns", "silent"},
// "sideband": {"busy_ns", "error", "silent"}, "interference_us" (period).
FjelkBoardConfig ReadFjelkBoard(const Fields& f, const std::vector<OutsidePartSlot>& parts) {
  FjelkBoardConfig c;
  if (f.Has("i2c_lines")) {
    const nlohmann::json& list = f.List("i2c_lines");
    for (std::size_t i = 0; i < list.size(); ++i)
      c.i2c_lines.push_back(LinesSlot(Fields(list[i], f.PathOf("i2c_lines") + "[" + std::to_string(i) + "]"), parts));
  }
  if (f.Has("i2c_devices")) {
    const nlohmann::json& list = f.List("i2c_devices");
    for (std::size_t i = 0; i < list.size(); ++i) {
      FjelkI2cDeviceConfig d = I2cDevice(Fields(list[i], f.PathOf("i2c_devices") + "[" + std::to_string(i) + "]"));
      // FindDevice returns the first match, so a second device at the same port and masked address
      // could never be reached.
      for (const FjelkI2cDeviceConfig& other : c.i2c_devices)
        if (other.port == d.port && other.device == d.device)
          throw DescriptionError(f.PathOf("i2c_devices") + "[" + std::to_string(i) + "].device", "two devices at one address");
      c.i2c_devices.push_back(std::move(d));
    }
  }
  if (f.Has("i2c_engine")) {
    Fields e(f.Raw("i2c_engine"), f.PathOf("i2c_engine"));
    e.Allow({"command_ns", "silent"});
    // The struct's own default is passed in, so a description without this field keeps 200,000 ns.
    c.i2c_command_ns = e.Unsigned("command_ns", c.i2c_command_ns);
    c.i2c_silent = e.Boolean("silent", false);
  }
  if (f.Has("sideband")) {
    Fields s(f.Raw("sideband"), f.PathOf("sideband"));
    s.Allow({"busy_ns", "error", "silent"});
    c.sideband_busy_ns = s.Unsigned("busy_ns", c.sideband_busy_ns);
    c.sideband_error = s.Boolean("error", false);
    c.sideband_silent = s.Boolean("silent", false);
  }
  // Microseconds become nanoseconds: 500 gives 500,000. Zero turns interference off.
  c.interference_period_ns = f.Unsigned("interference_us", 0, 1'000'000'000) * 1000;
  return c;
}

// Each slave gets a plain pointer to its target, and the shared_ptr in config_ keeps that target
// alive. config_ is declared before lines_, so the slaves are destroyed first; keep that order,
// and do not replace a slot's target while its slave exists.
FjelkBoard::FjelkBoard(FjelkBoardConfig config, std::function<std::uint8_t()> debug_flags)
    : config_(std::move(config)), debug_flags_(std::move(debug_flags)) {
  for (FjelkLinesSlotConfig& slot : config_.i2c_lines)
    lines_[slot.port & 3].slaves.push_back(std::make_unique<CombinedI2cSlave>(slot.slave, slot.target.get()));
}

// The handlers capture this, so the board must neither move nor be destroyed while the model can
// still call them. The port number is captured by value; port 2 has its lines register at 0x881AC
// + 8 = 0x881B4.
void FjelkBoard::DefineRegisters(RegisterFileModel& model) {
  for (std::uint8_t p = 0; p < 4; ++p) {
    RegisterFileModel::Register lines;
    lines.name = "I2C_PARAMETERS";
    lines.on_read = [this, p](std::uint32_t) { return LinesValue(p); };
    lines.on_write = [this, p](std::uint32_t, std::uint32_t written) {
      // The lines are settled on every write, not just on reads: two writes in a row may be a
      // clock edge each, and the slaves must see both.
      lines_[p].value = written & ~(kDataIn | kClockIn);
      SettleLines(p);
    };
    model.Define(0, kLines + 4u * p, std::move(lines));
    RegisterFileModel::Register engine;
    engine.name = "I2C_COMMAND";
    engine.on_read = [this, p](std::uint32_t) { return EngineRead(p); };
    engine.on_write = [this, p](std::uint32_t, std::uint32_t written) { EngineWrite(p, written); };
    model.Define(0, kEngine + 4u * p, std::move(engine));
  }
  // Another device may have defined the flush register already; its definition is then left alone.
  if (model.Find(0, kFlush) == nullptr) {
    RegisterFileModel::Register flush;
    flush.name = "FLUSH";
    flush.read_only_mask = 0xFFFFFFFFu;
    model.Define(0, kFlush, std::move(flush));
  }
  RegisterFileModel::Register command;
  command.name = "SIDEBAND_COMMAND";
  command.on_read = [this](std::uint32_t) { return SidebandRead(); };
  command.on_write = [this](std::uint32_t, std::uint32_t written) { SidebandCommand(written); };
  model.Define(0, kSidebandCommand, std::move(command));
  RegisterFileModel::Register data;
  data.name = "SIDEBAND_DATA";
  // A due command is finished first, so reading the data register without polling the command
  // register still gives the fresh result.
  data.on_read = [this](std::uint32_t) {
    (void)SidebandRead();
    return sideband_data_;
  };
  // The order decides between read and write. With 20,000 ns of busy time, data written after
  // 5,000 ns turns the command into a write; after 25,000 ns the command first completes as a
  // read, and the new value merely replaces the data.
  data.on_write = [this](std::uint32_t, std::uint32_t written) {
    (void)SidebandRead();
    sideband_data_ = written;
    if (sideband_pending_) sideband_write_ = true;
  };
  model.Define(0, kSidebandData, std::move(data));
}

// A true result uses up the event, so call this once per access. The deadline is shared by all
// ports and counted from the call that met it: with a period of 1000, a hit at 2500 sets the next
// to 3500, and periods passed in between are not made up. It starts at zero, so the first call
// with debug off hits at once.
bool FjelkBoard::Interfering() {
  if (config_.interference_period_ns == 0 || debug_flags_() != 0) return false;
  const std::uint64_t now = now_ns();
  if (now < next_interference_ns_) return false;
  next_interference_ns_ = now + config_.interference_period_ns;
  return true;
}

// Brings the slaves of a port up to date in passes that must stay separate: all hear the host's
// clock, then their drives are combined, then all see the same resulting levels. Merging the loops
// would show early slaves a half-built wired AND.
void FjelkBoard::SettleLines(std::uint8_t port) {
  Lines& l = lines_[port];
  if (Interfering()) {
    for (auto& s : l.slaves) s->Disturb();
  }
  const std::uint32_t v = l.value;
  const bool driven = (v & kBitBang) != 0;
  // An idle host lets the line float high. A driving host pulls it low only when both the released
  // and the level bit are clear: 0x900 holds the clock low and leaves data high.
  const bool host_clock = !driven || (v & (kClockReleased | kClockLevel)) != 0;
  const bool host_data = !driven || (v & (kDataReleased | kDataLevel)) != 0;
  for (auto& s : l.slaves) s->ObserveHost(host_clock);
  bool clock = host_clock;
  bool data = host_data;
  for (auto& s : l.slaves) {
    clock = clock && s->ClockDrive();
    data = data && s->DataDrive();
  }
  for (auto& s : l.slaves) s->ObserveLines(clock, data);
}

// Settles first, so that a poll notices a slave that has changed with time, then combines the
// drives again because the slaves may answer differently after seeing the lines.
std::uint32_t FjelkBoard::LinesValue(std::uint8_t port) {
  SettleLines(port);
  Lines& l = lines_[port];
  const std::uint32_t v = l.value;
  const bool driven = (v & kBitBang) != 0;
  bool clock = !driven || (v & (kClockReleased | kClockLevel)) != 0;
  bool data = !driven || (v & (kDataReleased | kDataLevel)) != 0;
  for (auto& s : l.slaves) {
    clock = clock && s->ClockDrive();
    data = data && s->DataDrive();
  }
  return (v & ~(kDataIn | kClockIn)) | (data ? kDataIn : 0u) | (clock ? kClockIn : 0u);
}

// Masks both arguments, so port 4 means port 0 and the read/write bit is ignored. The pointer
// leads into config_ and is lost if the device list is resized.
FjelkI2cDeviceConfig* FjelkBoard::FindDevice(std::uint8_t port, std::uint8_t device) {
  for (FjelkI2cDeviceConfig& d : config_.i2c_devices)
    if (d.port == (port & 3) && d.device == (device & 0xFE)) return &d;
  return nullptr;
}

// Only records the command. Writing again before the first is carried out replaces it and restarts
// the wait; both are counted.
void FjelkBoard::EngineWrite(std::uint8_t port, std::uint32_t value) {
  Engine& e = engine_[port];
  e.value = value & ~(kEngineReady | kEngineError);
  e.pending = true;
  e.done_ns = now_ns() + config_.i2c_command_ns;
  ++e.commands;
}

// The first read at or after the deadline does the device access, so the bit-bang bit, nack and
// read_only count as they stand then, not when the command was written. Later reads return the
// stored result.
std::uint32_t FjelkBoard::EngineRead(std::uint8_t port) {
  Engine& e = engine_[port];
  if (!e.pending || config_.i2c_silent || now_ns() < e.done_ns) return e.value;
  e.pending = false;
  // The shift binds tighter than the OR: field 4 gives 0xA0 | 8 = 0xA8.
  const auto device = static_cast<std::uint8_t>(0xA0 | ((e.value >> 24) & 7u) << 1);
  const auto reg = static_cast<std::uint8_t>(e.value >> 16);
  FjelkI2cDeviceConfig* d = FindDevice(port, device);
  // The engine shares the lines with the bit-banged access; the firmware's
  // own use of the port spoils a command it meets.
  if (d == nullptr || d->nack || (lines_[port].value & kBitBang) != 0 || Interfering() ||
      ((e.value & kEngineRead) == 0 && d->read_only)) {
    // Ready is set along with error, so a host polling for ready does not hang; the data bits stay
    // as written. Interfering() is asked after the device and bit-bang tests, so a command they
    // already fail does not use up the event.
    e.value |= kEngineReady | kEngineError;
    return e.value;
  }
  // Wraps within the device: a word at register 0xFF takes its high byte from register 0.
  const auto next = static_cast<std::uint8_t>(reg + 1);
  if ((e.value & kEngineRead) != 0) {
    // The byte at the register goes low: 0x12 followed by 0x34 reads as 0x3412.
    e.value = (e.value & ~0xFFFFu) | d->bytes[reg] | std::uint32_t{d->bytes[next]} << 8;
  } else {
    d->bytes[reg] = static_cast<std::uint8_t>(e.value);
    d->bytes[next] = static_cast<std::uint8_t>(e.value >> 8);
  }
  e.value |= kEngineReady;
  return e.value;
}

// Takes effect at once, with no engine delay, bit-bang check or interference. On false, *value is
// left untouched.
bool FjelkBoard::I2cRead(std::uint8_t port, std::uint8_t device, std::uint8_t reg, std::uint8_t* value) {
  FjelkI2cDeviceConfig* d = FindDevice(port, device);
  if (d == nullptr || d->nack) return false;
  *value = d->bytes[reg];
  return true;
}

bool FjelkBoard::I2cWrite(std::uint8_t port, std::uint8_t device, std::uint8_t reg, std::uint8_t value) {
  FjelkI2cDeviceConfig* d = FindDevice(port, device);
  if (d == nullptr || d->nack || d->read_only) return false;
  d->bytes[reg] = value;
  return true;
}

namespace {
// The masks let callers pass a command word that is merely shifted. Target 2, port 1, offset
// 0x1234 gives 0x40000 | 0x10000 | 0x1234 = 0x51234.
std::uint64_t SidebandKey(std::uint32_t target, std::uint32_t port, std::uint32_t offset) {
  return std::uint64_t{target & 7u} << 17 | std::uint64_t{port & 1u} << 16 | (offset & 0xFFFFu);
}
}  // namespace

// Finishes a due command first, so that its write reaches the registers before the state is
// reused. One that is still busy is dropped without effect.
void FjelkBoard::SidebandCommand(std::uint32_t value) {
  (void)SidebandRead();
  sideband_command_ = (value & ~(kSidebandBusy | kSidebandErrors)) | kSidebandBusy;
  sideband_pending_ = true;
  sideband_write_ = false;
  sideband_done_ns_ = now_ns() + config_.sideband_busy_ns;
}

// Completes the pending command once its time is up. An error sets both error bits and leaves
// registers and data unchanged; a silent window stays busy.
std::uint32_t FjelkBoard::SidebandRead() {
  if (!sideband_pending_ || config_.sideband_silent || now_ns() < sideband_done_ns_) return sideband_command_;
  sideband_pending_ = false;
  sideband_command_ &= ~kSidebandBusy;
  if (config_.sideband_error) {
    sideband_command_ |= kSidebandErrors;
    return sideband_command_;
  }
  const std::uint64_t key = SidebandKey(sideband_command_ >> 28, sideband_command_ >> 16, sideband_command_);
  if (sideband_write_) {
    sideband_registers_[key] = sideband_data_;
  } else {
    auto it = sideband_registers_.find(key);
    sideband_data_ = it == sideband_registers_.end() ? 0 : it->second;
  }
  return sideband_command_;
}

// Shows stored values only: a due write that no register access has completed yet is not visible
// here.
std::uint32_t FjelkBoard::sideband_register(std::uint32_t target, std::uint32_t port, std::uint32_t offset) const {
  auto it = sideband_registers_.find(SidebandKey(target, port, offset));
  return it == sideband_registers_.end() ? 0 : it->second;
}

void FjelkBoard::set_sideband_register(std::uint32_t target, std::uint32_t port, std::uint32_t offset,
                                       std::uint32_t value) {
  sideband_registers_[SidebandKey(target, port, offset)] = value;
}

std::vector<CombinedI2cSlave*> FjelkBoard::LinesSlaves(std::uint8_t port) {
  std::vector<CombinedI2cSlave*> out;
  for (auto& s : lines_[port & 3].slaves) out.push_back(s.get());
  return out;
}

// The caller may edit the bytes in place but must keep all 256, since the accesses above index
// without a check.
std::vector<std::uint8_t>* FjelkBoard::I2cDevice(std::uint8_t port, std::uint8_t device) {
  FjelkI2cDeviceConfig* d = FindDevice(port, device);
  return d != nullptr ? &d->bytes : nullptr;
}

}  // namespace sim
