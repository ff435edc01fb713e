/*
 * Executes admin commands against an in-memory copy of the Shadow RAM and builds the descriptor
 * and data that answer each one. Execute first looks for a rule that leaves the command
 * unanswered, then Run carries it out, and Change alters the finished answer. The opcode log links
 * these steps: its count of an opcode decides which fault rules apply, so the moment an opcode is
 * logged matters. NVM commands work on sr_ and need the resource to be requested first; Commit
 * carries sr_ to flash and Load brings it back.
 */
#include "sim/devices/norlex_firmware.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/devices/norlex_image.h"
#include "sim/nvm_image.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;
using ::sim::le::Put32;

// Parameter bytes start at descriptor byte 16.
constexpr std::size_t kParam = 16;

}  // namespace

// A configured foreign hold starts counting at construction. The body reads config_ because the
// parameter has been moved from.
NorlexFirmware::NorlexFirmware(NorlexFirmwareConfig config, std::function<void(NorlexEvent)> post_event)
    : config_(std::move(config)), post_event_(std::move(post_event)) {
  if (config_.resource_busy_forever || config_.resource_busy_ns != 0)
    HoldResourceForeign(config_.resource_busy_ns, config_.resource_busy_forever);
}

// words_ must be set before Load, which sizes the working copy from it. A null flash leaves every
// word at 0xFFFF.
void NorlexFirmware::AttachFlash(std::shared_ptr<NvmImage> flash, std::uint32_t words) {
  flash_ = std::move(flash);
  words_ = words;
  Load();
}

void NorlexFirmware::Load() {
  sr_.assign(words_, 0xFFFF);
  if (!flash_) return;
  std::vector<std::uint8_t> bytes(std::size_t{words_} * 2);
  flash_->Read(0, bytes.data(), bytes.size());  // bytes past the flash's end read 0xFF
  for (std::uint32_t i = 0; i < words_; ++i) sr_[i] = Get16(&bytes[2 * i]);
}

// Writes the whole working copy, so updates left uncommitted earlier reach flash too. The commit
// counter rises even without a flash or when nothing differs.
void NorlexFirmware::Commit() {
  ++commits_;
  if (!flash_) return;
  const std::vector<std::uint8_t> bytes = NorlexShadowRamBytes(sr_);
  // Only what changed is programmed (a write of identical bytes leaves the image clean).
  std::vector<std::uint8_t> old(bytes.size());
  flash_->Read(0, old.data(), old.size());
  if (old != bytes) flash_->Write(0, bytes.data(), bytes.size());
}

// Reads the flash itself, not sr_, so an update that was not committed does not show here.
std::uint16_t NorlexFirmware::FlashWord(std::uint32_t index) const {
  if (!flash_) return 0xFFFF;
  std::uint8_t b[2];
  flash_->Read(std::size_t{index} * 2, b, 2);
  return Get16(b);
}

// Ends only the host's hold; a foreign hold runs on.
void NorlexFirmware::PfReset() {
  host_holds_ = false;
  host_access_ = 0;
}

// Silent version queries start over, but the opcode log is kept, so the nth counts of fault rules
// continue across a restart.
void NorlexFirmware::Restart() {
  PfReset();
  version_queries_ = 0;
  Load();
}

bool NorlexFirmware::ForeignHolds() const { return foreign_forever_ || now_ns() < foreign_until_ns_; }

// Replaces any earlier foreign hold; a span of 0 without forever ends it. A hold the host already
// has is not taken away.
void NorlexFirmware::HoldResourceForeign(std::uint64_t span_ns, bool forever) {
  foreign_forever_ = forever;
  foreign_until_ns_ = forever ? 0 : now_ns() + span_ns;
}

void NorlexFirmware::AddReturnCode(NorlexReturnCode rc) { config_.return_codes.push_back(rc); }

void NorlexFirmware::AddAnswerRule(NorlexAnswerRule rule) { config_.answer_rules.push_back(std::move(rule)); }

// Clearing the log restarts the nth counts. Silent version queries, read-only words and event
// settings stay as they are.
void NorlexFirmware::ClearFaults() {
  config_.return_codes.clear();
  config_.answer_rules.clear();
  opcodes_.clear();
}

void NorlexFirmware::SetEvent(std::uint64_t delay_ns, bool missing, std::uint16_t code) {
  config_.event_delay_ns = delay_ns;
  config_.event_missing = missing;
  config_.event_code = code;
}

int NorlexFirmware::resource_holder() const {
  if (host_holds_) return 1;
  return ForeignHolds() ? 2 : 0;
}

// The first matching entry wins. Run logs the opcode before calling this, so seen includes the
// current command: with nth 2 and count 1, the second command gives 2 - 2 = 0 < 1 and matches, the
// third gives 1 and does not.
std::uint16_t NorlexFirmware::Forced(std::uint16_t opcode) {
  const auto seen = static_cast<std::uint32_t>(std::count(opcodes_.begin(), opcodes_.end(), opcode));
  for (const NorlexReturnCode& rc : config_.return_codes)
    if (rc.opcode == opcode && seen >= rc.nth && (rc.count == 0 || seen - rc.nth < rc.count)) return rc.code;
  return kNorlexRcOk;
}

// Access 2 covers reads and writes, access 1 reads only.
std::uint16_t NorlexFirmware::NeedResource(bool write) const {
  if (!host_holds_) return kNorlexRcNotHeld;
  if (write && host_access_ != 2) return kNorlexRcNotHeld;
  return kNorlexRcOk;
}

void NorlexFirmware::Answer(NorlexOutcome& o, const NorlexDescriptor& command, std::uint16_t code) {
  std::uint16_t flags = static_cast<std::uint16_t>(Get16(&command[0]) | kNorlexFlagDone | kNorlexFlagComplete);
  if (code != kNorlexRcOk) flags |= kNorlexFlagError;
  Put16(&o.writeback[0], flags);
  Put16(&o.writeback[6], code);
}

NorlexOutcome NorlexFirmware::Execute(const NorlexDescriptor& command, std::size_t buffer_length,
                                      std::span<const std::uint8_t> input) {
  // This command is not in the log yet, hence the 1 passed as ahead. It must still be logged when
  // it goes unanswered, or later commands would be counted wrongly.
  const std::uint16_t opcode = Get16(&command[2]);
  // A command that goes unanswered is taken and not carried out.
  if (Matching(opcode, 1, NorlexAnswerRule::Kind::kSilent)) {
    opcodes_.push_back(opcode);
    NorlexOutcome o;
    o.answered = false;
    return o;
  }
  NorlexOutcome o = Run(command, buffer_length, input);
  if (o.answered) Change(o, opcode, buffer_length);
  return o;
}

bool NorlexFirmware::Matching(std::uint16_t opcode, std::uint32_t ahead, NorlexAnswerRule::Kind kind) const {
  const auto seen = static_cast<std::uint32_t>(std::count(opcodes_.begin(), opcodes_.end(), opcode)) + ahead;
  for (const NorlexAnswerRule& rule : config_.answer_rules)
    if (rule.kind == kind && Applies(rule, opcode, seen)) return true;
  return false;
}

// Testing seen >= nth first keeps the unsigned subtraction from wrapping.
bool NorlexFirmware::Applies(const NorlexAnswerRule& rule, std::uint16_t opcode, std::uint32_t seen) {
  return rule.opcode == opcode && seen >= rule.nth && (rule.count == 0 || seen - rule.nth < rule.count);
}

// Matching rules apply in list order, each to the result of the one before: random data after a
// data-length rule fills the whole buffer again. The log already holds this command, so nothing is
// added to the count.
void NorlexFirmware::Change(NorlexOutcome& o, std::uint16_t opcode, std::size_t buffer_length) {
  const auto seen = static_cast<std::uint32_t>(std::count(opcodes_.begin(), opcodes_.end(), opcode));
  for (const NorlexAnswerRule& rule : config_.answer_rules) {
    if (!Applies(rule, opcode, seen)) continue;
    switch (rule.kind) {
      case NorlexAnswerRule::Kind::kPatch:
        for (const auto& [at, value] : rule.bytes)
          if (at < o.writeback.size()) o.writeback[at] = value;
        break;
      case NorlexAnswerRule::Kind::kDataLength:
        Put16(&o.writeback[4], rule.data_length);
        // Data is only ever cut; a larger data_length changes the descriptor alone.
        if (o.data.size() > rule.data_length) o.data.resize(rule.data_length);
        break;
      case NorlexAnswerRule::Kind::kRandomData: {
        // The generator wraps modulo 2^64 and gives its top byte, so equal seeds yield equal data.
        std::uint64_t state = rule.seed;
        o.data.resize(buffer_length);
        for (std::uint8_t& b : o.data) {
          state = state * 6364136223846793005ull + 1442695040888963407ull;
          b = static_cast<std::uint8_t>(state >> 56);
        }
        break;
      }
      case NorlexAnswerRule::Kind::kSilent:
        break;
    }
  }
}

NorlexOutcome NorlexFirmware::Run(const NorlexDescriptor& command, std::size_t buffer_length,
                                  std::span<const std::uint8_t> input) {
  NorlexOutcome o;
  // Starting from the command means parameter bytes that no case writes are echoed back.
  o.writeback = command;
  const std::uint16_t opcode = Get16(&command[2]);
  opcodes_.push_back(opcode);
  const std::uint8_t* p = &command[kParam];
  std::uint8_t* a = &o.writeback[kParam];
  // The counter advances only for version commands: with 2 configured, queries one and two see 0
  // and 1 and stay silent, and the third is answered. Silent ones are already logged and count
  // towards nth.
  if (opcode == kNorlexOpVersion && version_queries_++ < config_.silent_version_queries) {
    o.answered = false;
    return o;
  }
  // A forced code returns before the switch, so the command changes no resource or Shadow RAM
  // state.
  std::uint16_t code = Forced(opcode);
  if (code != kNorlexRcOk) {
    Answer(o, command, code);
    return o;
  }
  const std::uint8_t module = p[1];
  const std::uint16_t length = Get16(p + 2);
  const std::uint32_t offset = Get32(p + 4);
  // A Shadow RAM range: even, within the Shadow RAM and the buffer.
  auto range = [&](std::size_t buffer) -> std::uint16_t {
    if (module != 0) return kNorlexRcNoModule;
    if (length == 0 || length % 2 != 0 || offset % 2 != 0 || length > buffer) return kNorlexRcInvalid;
    // The sum is taken in 64 bits so that a large offset cannot wrap. With 1024 words (2048
    // bytes), offset 2046 and length 2 fit exactly, while offset 2048 is out of range.
    if (std::uint64_t{offset} + length > std::uint64_t{words_} * 2) return kNorlexRcRange;
    return kNorlexRcOk;
  };
  switch (opcode) {
    case kNorlexOpVersion:
      Put32(a + 4, config_.firmware_build);
      a[9] = config_.firmware_major;
      a[10] = config_.firmware_minor;
      a[12] = config_.api_branch;
      a[13] = config_.api_major;
      a[14] = config_.api_minor;
      a[15] = config_.api_patch;
      break;
    case kNorlexOpDriverVersion:
      driver_version_.assign(p, p + 4);
      driver_version_.insert(driver_version_.end(), input.begin(), input.end());
      break;
    case kNorlexOpQueueShutdown:
      break;
    case kNorlexOpRequestResource: {
      const std::uint16_t resource = Get16(p);
      const std::uint16_t access = Get16(p + 2);
      if (resource != kNorlexNvmResource || (access != 1 && access != 2)) {
        code = kNorlexRcInvalid;
      } else if (host_holds_) {
        code = kNorlexRcExists;
      } else if (ForeignHolds()) {
        code = kNorlexRcBusy;
        const std::uint64_t left_ns = foreign_forever_ ? std::uint64_t{kNorlexReadHoldMs} * 1'000'000
                                                       : foreign_until_ns_ - now_ns();
        // Rounds up, so a partial millisecond is not reported as 0: 1,500,000 ns becomes 2 ms.
        Put32(a + 4, static_cast<std::uint32_t>((left_ns + 999'999) / 1'000'000));
      } else {
        host_holds_ = true;
        host_access_ = access;
        // The hold time is only reported; the host keeps the resource until it releases it or a
        // reset ends the hold.
        Put32(a + 4, access == 2 ? kNorlexWriteHoldMs : kNorlexReadHoldMs);
      }
      break;
    }
    case kNorlexOpReleaseResource:
      if (Get16(p) != kNorlexNvmResource) {
        code = kNorlexRcInvalid;
      } else {
        host_holds_ = false;
        host_access_ = 0;
      }
      break;
    case kNorlexOpNvmRead:
      code = NeedResource(false);
      if (code == kNorlexRcOk) code = range(buffer_length);
      if (code == kNorlexRcOk) {
        o.data.resize(length);
        for (std::uint32_t i = 0; i < length / 2u; ++i) Put16(&o.data[2 * i], sr_[offset / 2 + i]);
      }
      break;
    case kNorlexOpNvmErase:
      code = NeedResource(true);
      if (code == kNorlexRcOk && module != 0) code = kNorlexRcNoModule;
      // An erase touches every word, so a single read-only word refuses all of it.
      if (code == kNorlexRcOk && !config_.read_only_words.empty()) code = kNorlexRcReadOnly;
      if (code == kNorlexRcOk) {
        std::fill(sr_.begin(), sr_.end(), std::uint16_t{0xFFFF});
        Commit();
      }
      break;
    case kNorlexOpNvmUpdate: {
      code = NeedResource(true);
      // The words are copied from input, so length must fit the bytes supplied as well as the
      // stated buffer.
      if (code == kNorlexRcOk) code = range(std::min(buffer_length, input.size()));
      if (code != kNorlexRcOk) break;
      const std::uint32_t first = offset / 2;
      const std::uint32_t count = length / 2u;
      // The whole range is checked before the first word is stored, so a refused update changes
      // nothing. Offset 8 with length 4 covers words 4 and 5.
      for (std::uint16_t w : config_.read_only_words)
        if (w >= first && w < first + count) code = kNorlexRcReadOnly;
      if (code != kNorlexRcOk) break;
      for (std::uint32_t i = 0; i < count; ++i) sr_[first + i] = Get16(&input[2 * i]);
      // Without bit 0 the change lives only in sr_ and a Restart before the next commit loses it.
      if (p[0] & 1u) Commit();
      // Refused updates have left the case by now and post no event. event_code goes into the
      // event alone; the direct answer still reports success.
      if (!config_.event_missing && post_event_) {
        NorlexEvent e;
        Put16(&e.descriptor[0], kNorlexFlagDone | kNorlexFlagComplete);
        Put16(&e.descriptor[2], kNorlexOpNvmUpdate);
        Put16(&e.descriptor[6], config_.event_code);
        e.descriptor[kParam] = p[0];
        e.descriptor[kParam + 1] = module;
        Put16(&e.descriptor[kParam + 2], length);
        Put32(&e.descriptor[kParam + 4], offset);
        e.ready_ns = now_ns() + config_.event_delay_ns;
        post_event_(e);
      }
      break;
    }
    case kNorlexOpNvmConfigRead:
      code = NeedResource(false);
      // Written explicitly because the writeback would otherwise echo the command's bytes.
      if (code == kNorlexRcOk) Put16(a + 2, 0);  // no configuration fields kept
      break;
    case kNorlexOpNvmConfigWrite:
      code = NeedResource(true);
      break;
    case kNorlexOpNvmChecksum:
      if (p[0] == 1) {
        code = NeedResource(false);
        if (code == kNorlexRcOk)
          Put16(a + 2, static_cast<std::uint16_t>(NorlexCountedSum(sr_) + (sr_.size() > kNorlexWordChecksum ? sr_[kNorlexWordChecksum] : 0)));
      } else if (p[0] == 2) {
        code = NeedResource(true);
        // A Shadow RAM too small to hold the checksum word is left alone and the command still
        // succeeds.
        if (code == kNorlexRcOk && sr_.size() > kNorlexWordChecksum) {
          const bool read_only = std::find(config_.read_only_words.begin(), config_.read_only_words.end(),
                                           kNorlexWordChecksum) != config_.read_only_words.end();
          if (read_only) {
            code = kNorlexRcReadOnly;
          } else {
            sr_[kNorlexWordChecksum] = NorlexChecksum(sr_);
            Commit();
            Put16(a + 2, kNorlexChecksumBase);
          }
        }
      } else {
        code = kNorlexRcInvalid;
      }
      break;
    default:
      code = kNorlexRcBadOpcode;
      break;
  }
  // Sets the flags and code last, from the final value of code; Change may still patch them
  // afterwards.
  Answer(o, command, code);
  return o;
}

}  // namespace sim
