/*
 * Simulates the register window, flash and firmware of a network function on top of a simpler base
 * device. Bus accesses arrive through a small forwarder and become register reads and writes or
 * flash reads, while queue commands reach Answer, which handles some opcodes itself and leaves the
 * rest to the base. Flash updates work on two copies: writes and erases go to the inactive one, an
 * activation flips the selecting bits and writes the working copy sram_ to the other bank, and a
 * reset reloads sram_ from the valid bank. Flash commands need resource 1 in held_ first, and many
 * of them report completion through a separate receive-queue event.
 */
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sim/device_model.h"

namespace norl_test {

namespace {

// The stand-in's own copy of the values it serves (a wrong constant in the
// code under test does not pass through it).
constexpr std::uint32_t kFlashExposed = 0x9DE74;
// Offsets in BAR 0 from here up are served from the flash image; those below are registers.
constexpr std::uint64_t kFlashWindow = 0x1000000;
// One bank is 64 KiB, which makes 32768 words of working copy.
constexpr std::uint32_t kBankSize = 0x10000;
constexpr std::uint32_t kVsiCount = 768;
// Matches the six-bit rule id in the commands, which can name 0 to 63.
constexpr std::uint32_t kRuleCount = 64;
// Numbers below this are not handed out automatically; a command can still ask for one by name.
constexpr std::uint16_t kFirstVsi = 16;


// Flash modules the firmware reads by the pointer word that names them, and
// the bit of the control word that selects their second copy.
struct FirmwareModule {
  // The word after this one holds the module's size in units of 4 KiB.
  std::uint16_t pointer_word;
  std::uint16_t bank_bit;
};
constexpr FirmwareModule kFirmwareModules[] = {{0x42, 0x20}, {0x44, 0x08}, {0x46, 0x10}};

// Passes BAR 0 accesses on to the device; other BARs read as zero and ignore writes. It holds a
// plain pointer and does not own the device, which therefore has to outlive it.
class BarForwarder : public sim::DeviceModel {
 public:
  explicit BarForwarder(ModuleFakeDevice* device) : device_(device) {}
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override {
    return bar == 0 ? device_->BarRead(offset, width) : 0;
  }
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override {
    if (bar == 0) device_->BarWrite(offset, width, value);
  }

 private:
  ModuleFakeDevice* device_;
};

}  // namespace

ModuleFakeDevice::ModuleFakeDevice(bool own_record) : FakeDevice(own_record) {}

// Each call builds a new forwarder, but the state stays in this device, so several of them see the
// same registers and flash.
std::shared_ptr<sim::DeviceModel> ModuleFakeDevice::BarModel() { return std::make_shared<BarForwarder>(this); }

std::uint64_t ModuleFakeDevice::BarRead(std::uint64_t offset, unsigned width) {
  if (offset >= kFlashWindow) {
    const std::uint64_t at = offset - kFlashWindow;
    // Bit 3 of this register opens the flash window. While it is clear, a read gives all ones
    // whatever the width.
    if ((Register(kFlashExposed) & 0x8) == 0) return ~0ull;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Bytes past the end of the image read as 0xFF, like erased flash, and are assembled low
      // byte first.
      const std::uint64_t byte = at + i < flash_.size() ? flash_[at + i] : 0xFF;
      value |= byte << (8 * i);
    }
    return value;
  }
  const std::uint32_t dword = static_cast<std::uint32_t>(offset & ~3ull);
  // Built from two register reads, so the side effects of Read happen for both halves.
  if (width == 8) {
    return Read(dword) | (static_cast<std::uint64_t>(Read(dword + 4)) << 32);
  }
  // A narrow read takes its bytes out of the aligned dword: one byte at offset 0x1001 shifts the
  // dword at 0x1000 right by 8 and masks with 0xFF. Width 4 skips the mask because shifting a
  // 32-bit one by 32 is undefined.
  const std::uint32_t value = Read(dword) >> (8 * (offset & 3));
  return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
}

void ModuleFakeDevice::BarWrite(std::uint64_t offset, unsigned width, std::uint64_t value) {
  // Anything but an aligned four-byte register write is dropped without a sign. The flash cannot
  // be changed this way; that takes a firmware command or SetFlash.
  if (offset >= kFlashWindow || width != 4 || (offset & 3) != 0) return;
  Write(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
}

void ModuleFakeDevice::SetFlash(std::vector<std::uint8_t> image) {
  flash_ = std::move(image);
  // The working copy comes from the valid bank (its control word's bits 7:6 are 01).
  auto valid = [this](std::uint32_t at) { return at < flash_.size() && (flash_[at] & 0xC0) == 0x40; };
  // The second bank is used when it alone is valid. If both or neither are marked valid, the first
  // one wins.
  const std::uint32_t bank = !valid(0) && valid(kBankSize) ? kBankSize : 0;
  for (std::uint32_t word = 0; word < sram_.size(); ++word) {
    const std::uint64_t at = bank + 2ull * word;
    if (2ull * word >= kBankSize) break;
    // A word needs both of its bytes inside the image; otherwise it reads as erased.
    sram_[word] = at + 1 < flash_.size() ? Get16(flash_.data() + at) : 0xFFFF;
  }
}

std::vector<std::uint16_t> ModuleFakeDevice::VsisInUse() {
  std::vector<std::uint16_t> numbers;
  for (const auto& [number, info] : vsis_) numbers.push_back(number);
  return numbers;
}

// Hands back a copy, which is empty for a number not in use.
std::vector<std::uint8_t> ModuleFakeDevice::VsiInfo(std::uint16_t vsi_num) {
  auto it = vsis_.find(vsi_num);
  return it != vsis_.end() ? it->second : std::vector<std::uint8_t>{};
}

std::vector<std::uint16_t> ModuleFakeDevice::DestRulesInUse() {
  std::vector<std::uint16_t> ids;
  for (const auto& [id, entries] : rules_) ids.push_back(id);
  return ids;
}

std::vector<std::uint16_t> ModuleFakeDevice::DestRuleEntries(std::uint16_t rule_id) {
  auto it = rules_.find(rule_id);
  return it != rules_.end() ? it->second : std::vector<std::uint16_t>{};
}

// Nothing happens when the time comes; the value is stored by the first Read at or after it. A
// delay of 5 ms is kept as the current time plus 5000 us.
void ModuleFakeDevice::ScheduleRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t delay_ms) {
  scheduled_.push_back({offset, value, NowUs() + 1000ull * delay_ms});
}

// Values go straight into regs_, without the side effects of Write. If two entries for one
// register are due together, they are applied in the order they were scheduled, so the last one
// added wins whatever its due time.
void ModuleFakeDevice::ApplyScheduled() {
  const std::uint64_t now = NowUs();
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    if (now >= it->at_us) {
      regs_[it->offset] = it->value;
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
}

std::uint32_t ModuleFakeDevice::Read(std::uint32_t offset) {
  // Done before the lookup, so a caller that polls a register sees the scheduled change on the
  // first read after it is due.
  ApplyScheduled();
  if (nvm_.flood) {
    for (const RingSet& set : sets_) {
      // This is the receive head register. In flood mode, reading it first posts another unrelated
      // event if the ring has room, so a caller that drains the queue until it is empty may not
      // come to an end and needs its own limit.
      if (offset != set.rq[3]) continue;
      NORL_AQ_DESC unrelated{};
      unrelated.opcode = 0x0680;
      const bool flood = nvm_.flood;
      nvm_.flood = false;  // the post reads no register, but keep it from recursing all the same
      PostCompletion(set.sq[0], unrelated, 0);
      nvm_.flood = flood;
    }
  }
  return FakeDevice::Read(offset);
}

void ModuleFakeDevice::Write(std::uint32_t offset, std::uint32_t value) {
  // The base stores the value first; clearing the reset bit earlier would be undone by that store.
  FakeDevice::Write(offset, value);
  // A PF reset completes at once: the hardware clears the request bit.
  if (offset == kPfReset) regs_[kPfReset] &= ~1u;
}

// ---- firmware ----

void ModuleFakeDevice::Answer(std::uint32_t path, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  std::uint8_t* d = RecordBytes(desc);
  // Flash-changing commands are tried first. A false result means the command was not handled
  // there, and the switch below or the base device answers it.
  if (AnswerNvmWrite(path, desc, buffer)) return;
  switch (desc.opcode) {
    case 0x0701:
      // Flat reads and module reads; Shadow RAM reads stay the base firmware's.
      if (Get16(d + 20) != 0 || (d[19] & 0x80) != 0) {
        desc.retval = 0;
        AnswerNvmRead(desc, buffer);
        return;
      }
      break;
    // Returns the 6-byte switch records in pages. Bytes 18-19 carry the start index in and the
    // next one out, with 0 for the end: of 10 records, a 36-byte buffer gets 6 and next index 6,
    // then 4 and next index 0.
    case 0x0200: {
      desc.retval = 0;
      const std::uint32_t total = static_cast<std::uint32_t>(switch_.size() / 6);
      const std::uint32_t start = Get16(d + 18);
      const std::uint32_t room = static_cast<std::uint32_t>(buffer.size() / 6);
      // A start index past the end gives an empty page instead of an underflow in the subtraction.
      const std::uint32_t count = start < total ? std::min(room, total - start) : 0;
      if (count != 0) std::memcpy(buffer.data(), switch_.data() + 6ull * start, 6ull * count);
      Put16(d + 18, static_cast<std::uint16_t>(start + count < total ? start + count : 0));
      Put16(d + 20, static_cast<std::uint16_t>(count));
      return;
    }
    case 0x0204:
      desc.retval = 0;
      // The full 1280-byte buffer is demanded although the two entries fill just 8 bytes.
      if (buffer.size() < 1280) {
        desc.retval = 18;
        return;
      }
      // Two entries: VSIs and destination rules in use.
      Put16(buffer.data(), 0x0001);
      Put16(buffer.data() + 2, static_cast<std::uint16_t>(vsis_.size()));
      Put16(buffer.data() + 4, 0x0002);
      Put16(buffer.data() + 6, static_cast<std::uint16_t>(rules_.size()));
      Put16(d + 16, 2);
      return;
    // Fills the buffer with consecutive 16-bit numbers from the requested one and returns the
    // number that follows, so the next request can go on from there. Starting at 4 with a 6-byte
    // buffer gives 4, 5, 6 and next 7.
    case 0x020A: {
      desc.retval = 0;
      const std::uint16_t first = Get16(d + 18);
      const std::uint32_t count = static_cast<std::uint32_t>(buffer.size() / 2);
      for (std::uint32_t i = 0; i < count; ++i) {
        Put16(buffer.data() + 2 * i, static_cast<std::uint16_t>(first + i));
      }
      Put16(d + 18, static_cast<std::uint16_t>(first + count));
      return;
    }
    case 0x0210:
    case 0x0211:
    case 0x0212:
    case 0x0213:
      // The status is cleared here because the helper writes it only on failure; the same holds
      // for the destination rules below.
      desc.retval = 0;
      AnswerVsi(desc, buffer);
      return;
    case 0x0260:
    case 0x0261:
      desc.retval = 0;
      AnswerDestRule(desc, buffer);
      return;
    // The three thresholds are kept as given, so that 0x0281 can return them unchanged.
    case 0x0280:
      desc.retval = 0;
      thresholds_[0] = Get32(d + 16);
      thresholds_[1] = Get32(d + 20);
      thresholds_[2] = Get32(d + 24);
      return;
    case 0x0281:
      desc.retval = 0;
      Put32(d + 16, thresholds_[0]);
      Put32(d + 20, thresholds_[1]);
      Put32(d + 24, thresholds_[2]);
      return;
    default:
      break;
  }
  // Reached by opcodes without a case above and by the 0x0701 reads that left the switch. The
  // status was not touched for these.
  FakeDevice::Answer(path, desc, buffer);
}

// Reads the flat image when the module is 0, otherwise the active copy of the named module. Status
// 10 means that resource 1 is not held, 18 a range or buffer that does not fit, and 2 a module
// that is unknown or absent.
void ModuleFakeDevice::AnswerNvmRead(NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  std::uint8_t* d = RecordBytes(desc);
  if (!held_.count(1)) {
    desc.retval = 10;
    return;
  }
  // The offset has 24 bits: bytes 0x34, 0x12, 0x01 at 16 to 18 mean 0x011234.
  const std::uint64_t offset = Get16(d + 16) | (static_cast<std::uint32_t>(d[18]) << 16);
  const std::uint32_t length = Get16(d + 22);
  const std::uint16_t module = Get16(d + 20);
  if (length > buffer.size()) {
    desc.retval = 18;
    return;
  }
  std::uint64_t start = 0;
  if (module != 0) {
    const FirmwareModule* found = nullptr;
    for (const FirmwareModule& m : kFirmwareModules) {
      if (m.pointer_word == module) found = &m;
    }
    if (found == nullptr) {
      desc.retval = 2;
      return;
    }
    const std::uint16_t pointer = sram_[module];
    const std::uint64_t size = 4096ull * sram_[module + 1];
    if (pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF || size == 0 || offset + length > size) {
      // The two reasons for failure are told apart here: no usable pointer or size gives 2, a read
      // past the module's end gives 18.
      desc.retval = pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF || size == 0 ? 2 : 18;
      return;
    }
    // With the top bit set, the pointer counts 4 KiB sectors, otherwise 16-bit words: 0x8010 is
    // byte 0x10000, and 0x0100 is byte 0x200.
    start = (pointer & 0x8000) ? 4096ull * (pointer & 0x7FFF) : 2ull * pointer;
    // The second copy follows directly after the first, and the bank bit says that it is the
    // active one.
    if (sram_[0] & found->bank_bit) start += size;
  }
  // The size word may promise more than the image holds, so the real end is checked too before
  // copying.
  if (start + offset + length > flash_.size()) {
    desc.retval = 18;
    return;
  }
  std::memcpy(buffer.data(), flash_.data() + start + offset, length);
}

// Finds the copy that AnswerNvmRead does not serve, by testing the same bank bit the other way
// round. New content therefore stays invisible to module reads until an activation flips the bit.
bool ModuleFakeDevice::InactiveCopy(std::uint16_t pointer_word, std::uint64_t* start, std::uint64_t* size) {
  const FirmwareModule* found = nullptr;
  for (const FirmwareModule& m : kFirmwareModules) {
    if (m.pointer_word == pointer_word) found = &m;
  }
  if (found == nullptr) return false;
  const std::uint16_t pointer = sram_[pointer_word];
  *size = 4096ull * sram_[pointer_word + 1];
  // The size has been stored by now even when this fails, so callers may use the outputs only
  // after a true result.
  if (pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF || *size == 0) return false;
  *start = (pointer & 0x8000) ? 4096ull * (pointer & 0x7FFF) : 2ull * pointer;
  if ((sram_[0] & found->bank_bit) == 0) *start += *size;
  // The whole copy has to lie inside the image; the erase and write commands index flash_ relying
  // on this.
  return *start + *size <= flash_.size();
}

// Puts the completion event of a command into the receive ring that belongs to its send queue.
// Tests can suppress the event for an opcode, replace its status or place unrelated events in
// front of it.
void ModuleFakeDevice::PostCompletion(std::uint32_t path, const NORL_AQ_DESC& command, std::uint16_t retval) {
  if (nvm_.no_event.count(command.opcode)) return;
  auto it = nvm_.event_retval.find(command.opcode);
  if (it != nvm_.event_retval.end()) retval = it->second;
  const RingSet* set = SetOfSendRegister(path, 0);
  if (set == nullptr) return;  // the window answers when done: no event
  auto post = [&](std::uint16_t opcode, std::uint16_t value) {
    const std::uint32_t length = regs_[set->rq[2]];
    // The length register holds the ring size in its low ten bits and the enable bit in bit 31. A
    // disabled or empty ring drops the event.
    const std::uint32_t count = length & 0x3FF;
    if ((length & 0x80000000u) == 0 || count == 0) return;
    const std::uint32_t head = regs_[set->rq[3]];
    // Head equal to tail means that the driver has no free descriptor posted, so the event is
    // lost, not queued for later.
    if (head >= count || head == regs_[set->rq[4]]) return;
    const std::uint64_t ring = regs_[set->rq[0]] | (static_cast<std::uint64_t>(regs_[set->rq[1]]) << 32);
    std::uint8_t* slot = Map(ring + 32ull * head, 32, "event descriptor");
    if (slot == nullptr) return;
    NORL_AQ_DESC event;
    // Starts from the descriptor the driver posted, so fields not overwritten below keep their
    // contents.
    std::memcpy(&event, slot, sizeof(event));
    event.opcode = opcode;
    event.retval = value;
    event.flags = 0;
    event.datalen = 0;
    // Bytes 16-23 echo the command: offset, flags, module, length.
    std::memcpy(RecordBytes(event) + 16, reinterpret_cast<const std::uint8_t*>(&command) + 16, 8);
    // For module writes, bit 0 of the flags byte is cleared in the echo unless the test asks for a
    // reboot. Writes with module 0 keep the byte as sent.
    if (opcode == 0x0703 && !nvm_.reboot && Get16(RecordBytes(event) + 20) != 0) RecordBytes(event)[19] &= 0xFE;
    std::memcpy(slot, &event, sizeof(event));
    // The head moves once the slot is filled, and wraps: in a ring of 16, slot 15 is followed by
    // 0.
    regs_[set->rq[3]] = (head + 1) % count;
  };
  // These come before the real completion, so a waiter has to skip events with other opcodes.
  for (int i = 0; i < nvm_.unrelated_events; ++i) post(0x0680, 0);
  post(command.opcode, retval);
}

// Handles the commands that change the flash or its working copy. True means that the command was
// answered, possibly with an error status; false leaves it to the caller.
bool ModuleFakeDevice::AnswerNvmWrite(std::uint32_t path, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  std::uint8_t* d = RecordBytes(desc);
  const std::uint32_t offset = Get16(d + 16) | (static_cast<std::uint32_t>(d[18]) << 16);
  const std::uint16_t module = Get16(d + 20);
  const std::uint32_t length = Get16(d + 22);
  switch (desc.opcode) {
    case 0x0703: {
      desc.retval = 0;
      if (!held_.count(1)) {
        desc.retval = 10;
        return true;
      }
      if (module == 0) {
        // The offset is in bytes and the protected set in words, hence the halving. One protected
        // word refuses the whole write before anything is stored.
        for (std::uint32_t i = 0; i < length / 2; ++i) {
          if (nvm_.read_only_words.count(offset / 2 + i)) {
            desc.retval = 1;
            return true;
          }
        }
        // The base device stores the words; the event follows only if it accepted them.
        FakeDevice::Answer(path, desc, buffer);
        if (desc.retval == 0) PostCompletion(path, desc, 0);
        return true;
      }
      // The counter moves for refused writes as well, so a repeated write has the next index and
      // can succeed.
      if (nvm_.refused_module_writes.count(module_writes_++)) {
        desc.retval = 12;
        return true;
      }
      std::uint64_t start = 0;
      std::uint64_t size = 0;
      if (!InactiveCopy(module, &start, &size)) {
        desc.retval = 2;
        return true;
      }
      if (offset + length > size || length > buffer.size()) {
        desc.retval = 18;
        return true;
      }
      // NOR flash: programming only clears bits.
      for (std::uint32_t i = 0; i < length; ++i) flash_[start + offset + i] &= buffer[i];
      PostCompletion(path, desc, 0);
      return true;
    }
    case 0x0702: {
      desc.retval = 0;
      if (!held_.count(1)) {
        desc.retval = 10;
        return true;
      }
      std::uint64_t start = 0;
      std::uint64_t size = 0;
      if (!InactiveCopy(module, &start, &size)) {
        desc.retval = 2;
        return true;
      }
      // Erasing sets the whole inactive copy to ones, which a later write depends on because it
      // can only clear bits: 0x5A written over 0xFF gives 0x5A, but over 0x0F it gives 0x0A.
      std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(start),
                flash_.begin() + static_cast<std::ptrdiff_t>(start + size), std::uint8_t{0xFF});
      PostCompletion(path, desc, 0);
      return true;
    }
    case 0x0706:
      // Other variants of this command are left to the base device.
      if (d[16] != 2) return false;
      desc.retval = held_.count(1) ? 0 : 10;
      if (desc.retval == 0) {
        const std::uint32_t vpd = sram_[0x2F];
        const std::uint32_t alt = sram_[0x3E];
        const std::uint32_t words = ShadowRamWords();
        std::uint16_t sum = 0;
        for (std::uint32_t i = 0; i < words; ++i) {
          // The checksum word itself and two 512-word areas, whose starts are read from words 0x2F
          // and 0x3E, stay out of the sum.
          if (i == 0x3F || (i >= vpd && i < vpd + 512) || (i >= alt && i < alt + 512)) continue;
          sum = static_cast<std::uint16_t>(sum + sram_[i]);
        }
        // Chosen so that the sum plus this word gives 0xBABA in 16 bits: a sum of 0xC000 stores
        // 0xFABA.
        sram_[0x3F] = static_cast<std::uint16_t>(0xBABA - sum);
      }
      return true;
    case 0x0707: {
      // A preset status takes precedence over the ownership check, and a command that fails in
      // either way posts no event.
      desc.retval = nvm_.activate_return;
      if (desc.retval == 0 && !held_.count(1)) desc.retval = 10;
      if (desc.retval != 0) return true;
      const std::uint8_t flags = d[19];
      // An activation whose event reports a failure was not done.
      auto failed = nvm_.event_retval.find(0x0707);
      const bool done = failed == nvm_.event_retval.end() || failed->second == 0;
      // With flag 0x40 set the banks stay as they are, but the completion event below is still
      // posted.
      if ((flags & 0x40) == 0 && done) {
        // The working copy, with the named modules' copies switched, goes to
        // the other bank, which then becomes the valid one.
        const std::uint32_t old_bank = (flash_.size() > kBankSize && (flash_[0] & 0xC0) != 0x40 &&
                                        (flash_[kBankSize] & 0xC0) == 0x40)
                                           ? kBankSize
                                           : 0;
        const std::uint32_t new_bank = old_bank == 0 ? kBankSize : 0;
        // Activation bits: 0x08 NVM, 0x10 Option ROM, 0x20 netlist; their
        // bank bits in the control word: 0x20, 0x08, 0x10.
        std::uint16_t toggle = 0;
        // Each flag flips a different bank bit, so flags 0x18 give a toggle of 0x28.
        if (flags & 0x08) toggle |= 0x20;
        if (flags & 0x10) toggle |= 0x08;
        if (flags & 0x20) toggle |= 0x10;
        // Flips the selected copies and marks the word valid by setting bits 7:6 to 01: 0x0040
        // with toggle 0x28 becomes 0x0068.
        sram_[0] = static_cast<std::uint16_t>(((sram_[0] ^ toggle) & ~0xC0u) | 0x40);
        for (std::uint32_t w = 0; w < kBankSize / 2 && new_bank + 2 * w + 1 < flash_.size(); ++w) {
          Put16(flash_.data() + new_bank + 2 * w, sram_[w]);
        }
        // The old bank loses its valid mark after the new one is written. If both stayed valid,
        // SetFlash would choose the first bank and could load the old contents.
        flash_[old_bank] = static_cast<std::uint8_t>(flash_[old_bank] & ~0xC0u);
      }
      // Also sent when the activation was not done; the preset event status then replaces the 0.
      PostCompletion(path, desc, 0);
      return true;
    }
    case 0x0709: {
      // The EMP reset: the firmware restarts on the valid bank's Shadow RAM.
      desc.retval = 0;
      // SetFlash takes over the vector it is given, so it gets a copy of the current image.
      // Reloading sram_ this way discards changes that no activation has written to the flash.
      std::vector<std::uint8_t> flash = flash_;
      SetFlash(std::move(flash));
      // Ownership does not survive the restart, so resource 1 has to be acquired again before the
      // next flash command.
      held_.clear();
      return true;
    }
    default:
      return false;
  }
}

// Adds (0x0210), updates (0x0211), reads (0x0212) and frees (0x0213) entries of vsis_. Failures
// return early, so the counts at the end are filled in on success only.
void ModuleFakeDevice::AnswerVsi(NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  std::uint8_t* d = RecordBytes(desc);
  const std::uint16_t request = Get16(d + 16);
  std::uint16_t number = request & 0x3FF;
  switch (desc.opcode) {
    case 0x0210:
      // Bit 15 says that the caller chose the number, and a number in use is then refused with 13.
      // Otherwise the lowest free one from 16 up is taken.
      if (request & 0x8000) {
        if (vsis_.count(number)) {
          desc.retval = 13;
          return;
        }
      } else {
        number = kFirstVsi;
        while (vsis_.count(number)) ++number;
      }
      // Checked before the insertion, so a refused add leaves the table as it was.
      if (vsis_.size() >= kVsiCount) {
        desc.retval = 16;
        return;
      }
      vsis_[number] = buffer;
      Put16(d + 16, number);
      break;
    case 0x0211:
      if (!vsis_.count(number)) {
        desc.retval = 2;
        return;
      }
      vsis_[number] = buffer;
      break;
    case 0x0212:
      if (!vsis_.count(number)) {
        desc.retval = 2;
        return;
      }
      // Copies the shorter of the two lengths, because the stored record has the size of the
      // buffer it was added with.
      std::copy_n(vsis_[number].begin(), std::min(buffer.size(), vsis_[number].size()), buffer.begin());
      Put16(d + 16, number);
      break;
    case 0x0213:
      if (!vsis_.count(number)) {
        desc.retval = 2;
        return;
      }
      // A nonzero word here keeps the entry, although the command still succeeds.
      if (Get16(d + 18) == 0) vsis_.erase(number);
      break;
  }
  Put16(d + 20, static_cast<std::uint16_t>(vsis_.size()));
  // In use and free add up to the limit: with one entry the reply says 1 and 767.
  Put16(d + 22, static_cast<std::uint16_t>(kVsiCount - vsis_.size()));
}

// Adds, replaces or frees a destination rule. Bit 7 of the first word marks the six-bit id below
// it as valid; without it, a free is refused and an add picks an id itself.
void ModuleFakeDevice::AnswerDestRule(NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  std::uint8_t* d = RecordBytes(desc);
  const std::uint16_t word = Get16(d + 16);
  std::uint16_t id = word & 0x3F;
  if (desc.opcode == 0x0261) {
    if (!(word & 0x80) || !rules_.count(id)) {
      desc.retval = 2;
      return;
    }
    // As with the VSIs, a nonzero word leaves the rule in place and still reports success.
    if (Get16(d + 20) == 0) rules_.erase(id);
    return;
  }
  if (word & 0x80) {
    if (!rules_.count(id)) {
      desc.retval = 2;
      return;
    }
  } else {
    // Takes the lowest free id; reaching 64 means that the table is full.
    id = 0;
    while (id < kRuleCount && rules_.count(id)) ++id;
    if (id == kRuleCount) {
      desc.retval = 16;
      return;
    }
  }
  std::vector<std::uint16_t> entries;
  const std::uint32_t count = Get16(d + 20);
  // The count in the command is limited by the buffer: 3 entries announced with 4 bytes give 2.
  for (std::uint32_t i = 0; i < count && 2 * i + 1 < buffer.size(); ++i) entries.push_back(Get16(buffer.data() + 2 * i));
  // Replaces the whole list, so an update with fewer entries drops the old ones.
  rules_[id] = entries;
  // The id goes back without bit 7, so a caller has to set that bit again to name the rule in a
  // later command.
  Put16(d + 16, id);
}

}  // namespace norl_test
