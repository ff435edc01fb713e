// The check behind the norlex admin-queue and NVM fuzz target (and its seed
// replay test): Shadow RAM operations of an open adapter (word, run, ETrack
// id and part-number reads, the software and firmware checksum checks, a
// word write and the version query) run while the simulated firmware's
// answer rules, decoded from the input, change the answers to one of the
// commands they send (a return code instead of the work, descriptor bytes,
// the data length, random data, no answer) and its completion event is
// late, missing or failing. The Shadow RAM as the firmware keeps it is the
// truth:
// - caller buffers are exact-size heap blocks: a copy past one is a
//   sanitizer report;
// - an operation whose command was refused (a return code, no answer, a
//   non-zero return value) or whose completion event failed or never came
//   fails;
// - an operation that succeeds gives the Shadow RAM's values, unless the
//   firmware answered a read with random data and success;
// - afterwards the NVM resource is free (unless the rules changed the
//   answers of the resource commands themselves: then it is given back
//   here), the queue positions lie inside the rings and a plain word read
//   gives the Shadow RAM's word.
//
// Input: records (at most 4) of an operation (mod 8), two argument words,
// the changed command (index into the commands below), the rule's kind
// (mod 6: 0 none, 1 return code, 2 descriptor bytes, 3 data length, 4 random
// data, 5 no answer), its nth (1-4) and count (1-3) commands, the return
// code (1-255), the data length (2 bytes), up to 3 pairs of (descriptor
// byte, value), a seed byte and the completion event's byte (below 0xC0: it
// comes after that many 100 us, 0xC0-0xEF: it carries a return code, 0xF0
// and up: it never comes).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/fuzz/norlex_fuzz_rig.h"
#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_nvm.h"

namespace norlex_nvm_fuzz {

struct CheckResult {
  const char* failure = nullptr;
  std::uint32_t operations = 0;
  std::uint32_t succeeded = 0;  // operations reported successful
  std::uint32_t fired = 0;      // operations during which a rule changed an answer or an event failed
};

enum Op : std::uint8_t {
  kReadWord, kReadRun, kVerifyChecksum, kReadPba, kWriteWord, kFirmwareChecksum, kVersion, kReadETrack, kOps
};
// The commands a rule can change: version, resource request and release,
// Shadow RAM read, update and firmware checksum.
inline constexpr std::uint16_t kCommands[] = {
    sim::kNorlexOpVersion, sim::kNorlexOpRequestResource, sim::kNorlexOpReleaseResource,
    sim::kNorlexOpNvmRead, sim::kNorlexOpNvmUpdate,       sim::kNorlexOpNvmChecksum,
};
inline constexpr std::size_t kMaxRecords = 4;
// Commands wait this many 1 ms polls for an answer here (their own 20000
// would make every unanswered command cost a fuzz run 20 s of virtual time).
inline constexpr std::uint32_t kPolls = 40;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

inline std::uint32_t CountOf(const std::vector<std::uint16_t>& opcodes, std::uint16_t opcode) {
  return static_cast<std::uint32_t>(std::count(opcodes.begin(), opcodes.end(), opcode));
}

// The commands an operation cannot do without: a refused one must fail it.
inline bool Needs(Op op, std::uint16_t opcode) {
  switch (op) {
    case kVersion: return opcode == sim::kNorlexOpVersion;
    case kFirmwareChecksum: return opcode == sim::kNorlexOpRequestResource || opcode == sim::kNorlexOpNvmChecksum;
    case kWriteWord: return opcode == sim::kNorlexOpRequestResource || opcode == sim::kNorlexOpNvmUpdate;
    default: return opcode == sim::kNorlexOpRequestResource || opcode == sim::kNorlexOpNvmRead;
  }
}

// The part-number string the Shadow RAM holds.
inline std::string Pba(const std::vector<std::uint16_t>& sr) {
  std::string text;
  const std::uint16_t pointer = sr[NORLEX_SR_PBA_BLOCK_PTR];
  for (std::uint32_t i = 1; i < sr[pointer]; ++i) {
    text += static_cast<char>(sr[pointer + i] >> 8);
    text += static_cast<char>(sr[pointer + i] & 0xFF);
  }
  return text;
}

inline CheckResult CheckNvm(norlex_fuzz::Rig& rig, const std::uint8_t* data, std::size_t size) {
  CheckResult result;
  OXA_ADAPTER_HANDLE h = rig.handle();
  NORLEX_HW* hw = rig.hw();
  sim::NorlexFirmware& firmware = rig.firmware();
  const sim::NorlexFirmwareConfig defaults = firmware.config();
  NORLEX_CTL_Q_INFO& aq = hw->adminq;
  if (aq.sq.count == 0 || aq.rq.count == 0) return {"the admin queue is not running"};
  aq.sq_cmd_timeout = kPolls;
  const std::vector<std::uint16_t> sr = firmware.shadow_ram();
  const std::uint32_t words = static_cast<std::uint32_t>(sr.size());

  Reader in(data, size);
  while (in.more() && result.operations < kMaxRecords) {
    const Op op = static_cast<Op>(in.Byte() % kOps);
    const std::uint16_t arg1 = in.Word();
    const std::uint16_t arg2 = in.Word();
    const std::uint16_t opcode = kCommands[in.Byte() % std::size(kCommands)];
    const std::uint8_t kind = in.Byte() % 6;
    const std::uint32_t nth = 1u + in.Byte() % 4u;
    const std::uint32_t count = 1u + in.Byte() % 3u;
    const std::uint16_t code = static_cast<std::uint16_t>(1u + in.Byte() % 255u);
    const std::uint16_t data_length = in.Word();
    sim::NorlexAnswerRule rule;
    rule.opcode = opcode;
    rule.nth = nth;
    rule.count = count;
    const std::uint8_t pairs = in.Byte() % 4;
    for (std::uint8_t p = 0; p < pairs; ++p) {
      const std::uint8_t at = in.Byte() % 32;
      rule.bytes.emplace_back(at, in.Byte());
    }
    rule.seed = in.Byte() + 1u;
    rule.data_length = data_length;
    const std::uint8_t event = in.Byte();

    firmware.ClearFaults();
    if (kind == 1) {
      firmware.AddReturnCode({opcode, code, nth, count});
    } else if (kind >= 2) {
      rule.kind = kind == 2   ? sim::NorlexAnswerRule::Kind::kPatch
                  : kind == 3 ? sim::NorlexAnswerRule::Kind::kDataLength
                  : kind == 4 ? sim::NorlexAnswerRule::Kind::kRandomData
                              : sim::NorlexAnswerRule::Kind::kSilent;
      firmware.AddAnswerRule(rule);
    }
    const bool event_fails = event >= 0xC0;
    firmware.SetEvent(event < 0xC0 ? std::uint64_t{event} * 100'000 : defaults.event_delay_ns, event >= 0xF0,
                      event >= 0xC0 && event < 0xF0 ? static_cast<std::uint16_t>(event - 0xBF) : 0);

    OXA_STATUS status = OXA_SUCCESS;
    bool exact = true;  // the values the operation gave are the Shadow RAM's
    bool refused = false;  // the operation was asked for something it must refuse
    switch (op) {
      case kReadWord:
      case kWriteWord: {
        const std::uint16_t offset = static_cast<std::uint16_t>(arg1 % (words + 8));
        refused = offset >= words;
        if (op == kReadWord) {
          std::uint16_t value = 0;
          status = OxaReadEeprom16(h, offset, &value);
          exact = offset < words && value == sr[offset];
        } else {
          // The word is written with the value it holds: the Shadow RAM stays as it was.
          status = OxaWriteEeprom16(h, offset, offset < words ? sr[offset] : 0);
        }
        break;
      }
      case kReadRun: {
        const std::uint32_t offset = arg1 % words;
        const std::uint32_t run = 1u + arg2 % 2100u;
        refused = offset + run > words;
        std::vector<std::uint16_t> values(run, 0x5A5A);
        status = OxaReadEepromBuffer16(h, offset, run, values.data());
        exact = !refused && std::equal(values.begin(), values.end(), sr.begin() + offset);
        break;
      }
      case kVerifyChecksum:
        status = OxaVerifyEepromChecksum(h);
        break;
      case kReadPba: {
        const std::string pba = Pba(sr);
        const std::uint32_t room = 1u + arg2 % 24u;
        refused = room < pba.size() + 1;
        std::vector<char> buffer(room, static_cast<char>(0xA5));
        status = OxaReadPbaString(h, buffer.data(), room);
        exact = !refused && std::memcmp(buffer.data(), pba.c_str(), pba.size() + 1) == 0;
        break;
      }
      case kFirmwareChecksum:
        status = norlex_nvm_validate_checksum(hw) == NORL_SUCCESS ? OXA_SUCCESS : 0xC86A202A;
        break;
      case kVersion:
        hw->fw_build = 0;
        status = norlex_aq_get_fw_ver(hw, nullptr) == NORL_SUCCESS ? OXA_SUCCESS : 0xC86A0A02;
        exact = hw->fw_build == defaults.firmware_build && hw->fw_maj_ver == defaults.firmware_major &&
                hw->fw_min_ver == defaults.firmware_minor;
        break;
      case kReadETrack: {
        std::uint32_t id = 0;
        status = OxaReadETrackId(h, &id);
        exact = id == (std::uint32_t{sr[NORLEX_SR_NVM_EETRACK_HI]} << 16 | sr[NORLEX_SR_NVM_EETRACK_LO]);
        break;
      }
      default:
        break;
    }
    ++result.operations;
    const std::vector<std::uint16_t> seen = firmware.opcodes();
    const bool fired = kind != 0 && CountOf(seen, opcode) >= nth;
    const bool wrote = CountOf(seen, sim::kNorlexOpNvmUpdate) != 0;
    firmware.ClearFaults();
    firmware.SetEvent(defaults.event_delay_ns, defaults.event_missing, defaults.event_code);
    if (fired || (op == kWriteWord && wrote && event_fails)) ++result.fired;

    if (aq.sq.next_to_use >= aq.sq.count || aq.sq.next_to_clean >= aq.sq.count ||
        aq.rq.next_to_clean >= aq.rq.count) {
      return {"a queue position outside its ring"};
    }
    // A reply whose return value was changed to a non-zero one (low byte).
    bool patched_error = false;
    bool patched_checksum = false;
    for (const auto& [at, value] : rule.bytes) {
      if (at == 6) patched_error = value != 0;
      if (at == 18 || at == 19) patched_checksum = value != 0xBA;
    }
    // What must make the operation fail: a needed command refused, its
    // completion event failed or missing, a bad argument.
    const bool broken = fired && Needs(op, opcode) &&
                        (kind == 1 || kind == 5 || (kind == 2 && patched_error) ||
                         (kind == 2 && opcode == sim::kNorlexOpNvmChecksum && patched_checksum) ||
                         (kind == 3 && op == kReadWord && opcode == sim::kNorlexOpNvmRead && data_length != 2));
    if (status == OXA_SUCCESS) {
      ++result.succeeded;
      if (refused) return {"an operation the arguments forbid succeeded"};
      if (broken) return {"success although a command it needs was refused or unanswered"};
      if (op == kWriteWord && wrote && event_fails) return {"a write succeeded without its completion event"};
      const bool lied = fired && kind == 4 && opcode == sim::kNorlexOpNvmRead;
      const bool told = fired && kind == 2 && opcode == sim::kNorlexOpVersion;
      if (!exact && !lied && !told) return {"success with values other than the Shadow RAM's"};
    }
    if (firmware.shadow_ram() != sr) return {"the Shadow RAM changed"};

    // The NVM resource is given back (a rule on the resource commands may
    // have made the firmware keep it: then it is given back here).
    if (firmware.resource_holder() == 1) {
      const bool resource_rule =
          fired && (opcode == sim::kNorlexOpRequestResource || opcode == sim::kNorlexOpReleaseResource);
      if (!resource_rule) return {"the NVM resource is still held after the operation"};
      norlex_release_res(hw, NORLEX_NVM_RES_ID);
      if (firmware.resource_holder() == 1) return {"the NVM resource cannot be given back"};
    }
    if (hw->nvm_owned != 0) return {"flash ownership is still marked after the operation"};
    // The firmware's pending events come before the next record.
    for (int k = 0; k < 64 && rig.model().pending_events() != 0; ++k) {
      NORL_RQ_EVENT_INFO drained{};
      OxaDelayMilliseconds(20);
      (void)norlex_clean_rq_elem(hw, &aq, &drained, nullptr);
    }
    // The queue still works.
    std::uint16_t value = 0;
    if (OxaReadEeprom16(h, NORLEX_SR_DEV_STARTER_VERSION, &value) != OXA_SUCCESS ||
        value != sr[NORLEX_SR_DEV_STARTER_VERSION]) {
      return {"a plain word read fails after the operation"};
    }
  }
  return result;
}

}  // namespace norlex_nvm_fuzz
