// The firmware's transmit scheduler and LAN queue commands: they change the
// tree and queues the function's datapath holds.
#include <cstdio>
#include <utility>
#include <vector>

#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"

namespace sim {

namespace {

using norl_answer_bytes::Get16;
using norl_answer_bytes::Get32;
using norl_answer_bytes::Put16;
using norl_answer_bytes::Put32;

// Translates scheduler and LAN queue commands into calls on the datapath, one record at a time. A
// handler first makes sure that a datapath exists and that no refusal knob catches the command,
// then checks counts against the buffer, and only then touches the tree. Adding elements or queues
// is all or nothing, with an undo list for the records already added. The other commands that work
// through a list stop at the first refused record and keep what was done before it; several of
// them report that number in word 18.
constexpr std::size_t kElementBytes = 24;
constexpr std::size_t kGroupHeaderBytes = 8;
// An 8-byte head and nine elements: 8 + 9 * 24 = 224.
constexpr std::size_t kBranchBytes = 224;
constexpr std::size_t kBranchElements = 9;
constexpr std::size_t kTopologyBytes = 4096;
// An entry holds the queue id at 0, the TEID at 4, the context from 8 and the 16-byte leaf data
// from 32, which ends at 48.
constexpr std::size_t kQueueEntryBytes = 48;
constexpr std::size_t kQueueContextAt = 8;
constexpr std::size_t kQueueLeafAt = 32;
constexpr std::uint8_t kNorlFirmwareQueuesPorts = 8;  // logical ports 0-7
constexpr std::uint16_t kLogicalPortsCapability = 114;
constexpr std::size_t kProfileBytes = 12;
constexpr std::size_t kMoveHeaderBytes = 12;  // source and destination parents, count, reserved

std::array<std::uint8_t, 16> DataSection(const std::uint8_t* element) {
  std::array<std::uint8_t, 16> d{};
  // Skips the parent and the TEID, four bytes each; the data section fills the rest of the 24-byte
  // element.
  std::copy_n(element + 8, d.size(), d.begin());
  return d;
}

// Writes the same layout that DataSection reads, with the parent and the TEID in front.
void PutElement(std::uint8_t* out, const NorlSchedElement& e) {
  Put32(out, e.parent);
  Put32(out + 4, e.teid);
  std::copy(e.data.begin(), e.data.end(), out + 8);
}

// A refusal knob's code for the command, if one catches it.
bool SchedRefused(NorlDatapath& datapath, NorlFirmware::Answer& a) {
  const std::uint16_t code = datapath.scheduler().Refused(a.opcode());
  if (code == 0) return false;
  a.rc = code;
  return true;
}

}  // namespace

// Without a datapath the queue, scheduler and rule commands are unknown.
bool NorlFirmware::NoDatapath(Answer& a) {
  // A true result means the command is already answered and the handler must return at once.
  if (datapath_ != nullptr) return false;
  a.rc = kNorlRcBadOpcode;
  return true;
}

void NorlFirmware::GetDefaultTopology(Answer& a) {
  // The order matters: NoDatapath is true for a null pointer, so the dereference on the right is
  // never reached without a datapath. The other handlers here rely on the same short circuit.
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  if (a.buffer_length < kBranchBytes) {
    a.rc = kNorlRcNoMemory;
    return;
  }
  // Logical ports 0-7, or as many as the function's capability 114 names
  // (and the one beyond them) when that is more.
  std::size_t ports = kNorlFirmwareQueuesPorts;
  // The capability can only raise the limit: a number of 15 allows 16 ports, while 3 leaves it at
  // 8.
  for (const NorlCapability& c : config_.function_capabilities)
    if (c.id == kLogicalPortsCapability) ports = std::max<std::size_t>(ports, std::size_t{c.number} + 1);
  if (a.P8(16) >= ports) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // One branch per enabled TC, as many as the buffer holds; the counts
  // reported may differ (knobs).
  const NorlSchedTopology topology = datapath_->scheduler().Topology(a.P8(16));
  // The answer is at most 4096 bytes, room for 18 whole branches; a 500-byte buffer takes two.
  std::vector<std::uint8_t> out(std::min(a.buffer_length, kTopologyBytes), 0);
  for (std::size_t b = 0; b < topology.branches.size() && kBranchBytes * (b + 1) <= out.size(); ++b) {
    const std::vector<NorlSchedElement>& branch = topology.branches[b];
    std::uint8_t* at = &out[kBranchBytes * b];
    // The first branch reports the count the topology gives, which may differ from the elements
    // written below; later branches report their real size.
    Put16(at + 4, static_cast<std::uint16_t>(b == 0 ? topology.first_branch_elements : branch.size()));
    // Stops at nine elements, since a tenth would run into the next branch.
    for (std::size_t k = 0; k < branch.size() && k < kBranchElements; ++k)
      PutElement(at + 8 + kElementBytes * k, branch[k]);
  }
  // Clamped because the field is one byte. It counts the topology's branches, not those that
  // fitted the buffer.
  a.wb[17] = static_cast<std::uint8_t>(std::min<std::size_t>(topology.branch_count, 0xFF));
  a.Output(std::move(out));
}

void NorlFirmware::AddSchedElements(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  // Takes exactly one group per command, and the header must be present before the parent and
  // count are read from it.
  if (a.P16(16) != 1 || !a.Input(kGroupHeaderBytes)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint32_t parent = Get32(&a.input[0]);
  const std::uint16_t count = Get16(&a.input[4]);
  // Two elements need 8 + 2 * 24 = 56 bytes. A longer buffer is accepted and its tail goes back as
  // it came.
  if (count == 0 || a.input.size() < kGroupHeaderBytes + kElementBytes * count) {
    a.rc = kNorlRcInvalid;
    return;
  }
  std::vector<std::uint8_t> out(a.input.begin(), a.input.end());
  std::vector<std::uint32_t> added;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t* element = &out[kGroupHeaderBytes + kElementBytes * i];
    std::uint32_t teid = 0;
    // Only the data section of the record is used; the parent comes from the group header.
    const std::uint16_t rc = datapath_->AddElement(parent, DataSection(element), &teid);
    if (rc != kNorlRcOk) {
      // All or nothing: the elements added before the refusal go again.
      for (std::uint32_t t : added) datapath_->DeleteElement(parent, t);
      a.rc = rc;
      return;
    }
    // Noted only after success, so the undo loop never meets the element that was refused.
    added.push_back(teid);
    // The record is completed in place, which gives the caller each new TEID at the position of
    // its request.
    Put32(element, parent);
    Put32(element + 4, teid);
  }
  a.Set16(18, 1);
  a.Output(std::move(out));
}

void NorlFirmware::QuerySchedElements(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  const std::uint16_t count = a.P16(16);
  if (count == 0 || !a.Input(kElementBytes * std::size_t{count})) {
    a.rc = kNorlRcInvalid;
    return;
  }
  std::vector<std::uint8_t> out(a.input.begin(), a.input.end());
  std::uint16_t done = 0;
  for (; done < count; ++done) {
    std::uint8_t* element = &out[kElementBytes * done];
    // Only the TEID at byte 4 of a request record matters; the whole record is then overwritten.
    const NorlSchedElement* e = datapath_->Element(Get32(element + 4));
    if (e == nullptr) {
      a.rc = kNorlRcNoElement;
      break;
    }
    PutElement(element, *e);
  }
  // Sent after a failure too: with the second of three TEIDs unknown, word 18 says 1, the code is
  // kNorlRcNoElement and the last two records return unchanged.
  a.Set16(18, done);
  a.Output(std::move(out));
}

void NorlFirmware::DeleteSchedElements(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  if (a.P16(16) != 1 || !a.Input(kGroupHeaderBytes)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint32_t parent = Get32(&a.input[0]);
  const std::uint16_t count = Get16(&a.input[4]);
  if (count == 0 || a.input.size() < kGroupHeaderBytes + 4u * count) {
    a.rc = kNorlRcInvalid;
    return;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    // Elements deleted before a refusal stay deleted, and word 18 is then not written.
    const std::uint16_t rc = datapath_->DeleteElement(parent, Get32(&a.input[kGroupHeaderBytes + 4u * i]));
    if (rc != kNorlRcOk) {
      a.rc = rc;
      return;
    }
  }
  a.Set16(18, 1);
}

void NorlFirmware::ConfigureSchedElements(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  const std::uint16_t count = a.P16(16);
  if (count == 0 || !a.Input(kElementBytes * std::size_t{count})) {
    a.rc = kNorlRcInvalid;
    return;
  }
  std::uint16_t done = 0;
  for (; done < count; ++done) {
    const std::uint8_t* element = &a.input[kElementBytes * done];
    // The element is found by its TEID alone; the parent in the record is not looked at.
    const std::uint16_t rc = datapath_->ConfigureElement(Get32(element + 4), DataSection(element));
    if (rc != kNorlRcOk) {
      a.rc = rc;
      break;
    }
  }
  a.Set16(18, done);
}

// One group: source parent, destination parent, count, the TEIDs moved.
void NorlFirmware::MoveSchedElements(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  // The smallest request is the 12-byte header and one TEID, 16 bytes in all.
  if (a.P16(16) != 1 || !a.Input(kMoveHeaderBytes + 4)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint32_t from = Get32(&a.input[0]), to = Get32(&a.input[4]);
  const std::uint16_t count = Get16(&a.input[8]);
  if (count == 0 || a.input.size() < kMoveHeaderBytes + 4u * count) {
    a.rc = kNorlRcInvalid;
    return;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    // There is no way back here: elements moved before a refusal stay under the new parent.
    const std::uint16_t rc = datapath_->MoveElement(from, to, Get32(&a.input[kMoveHeaderBytes + 4u * i]));
    if (rc != kNorlRcOk) {
      a.rc = rc;
      return;
    }
  }
  a.Set16(18, 1);
}

void NorlFirmware::SuspendResumeSchedElements(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  const std::uint16_t count = a.P16(16);
  if (count == 0 || !a.Input(4u * std::size_t{count})) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // One handler serves both directions, and every opcode other than 0x0409 resumes.
  const bool suspend = a.opcode() == 0x0409;
  std::uint16_t done = 0;
  for (; done < count; ++done) {
    const std::uint16_t rc = datapath_->SuspendElement(Get32(&a.input[4u * done]), suspend);
    if (rc != kNorlRcOk) {
      a.rc = rc;
      break;
    }
  }
  // On a refusal this is also the index of the TEID that was refused.
  a.Set16(18, done);
}

// Add (0x0410) or remove (0x0415) rate-limit profiles: count, 12-byte
// records; an add writes each profile's id into its record.
void NorlFirmware::RateProfiles(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  const std::uint16_t count = a.P16(16);
  if (count == 0 || !a.Input(kProfileBytes * std::size_t{count})) {
    a.rc = kNorlRcInvalid;
    return;
  }
  std::vector<std::uint8_t> out(a.input.begin(), a.input.end());
  std::uint16_t done = 0;
  for (; done < count; ++done) {
    std::array<std::uint8_t, kProfileBytes> record{};
    // Works on a copy that is written back only after success, so a refused record returns as it
    // came.
    std::copy_n(&out[kProfileBytes * done], kProfileBytes, record.begin());
    const std::uint16_t rc =
        a.opcode() == 0x0410 ? datapath_->AddRateProfile(record) : datapath_->RemoveRateProfile(record);
    if (rc != kNorlRcOk) {
      a.rc = rc;
      break;
    }
    std::copy(record.begin(), record.end(), &out[kProfileBytes * done]);
  }
  a.Set16(18, done);
  // An add sends its records even after a partial failure, because the ids of the first done
  // profiles are in them.
  if (a.opcode() == 0x0410) a.Output(std::move(out));
}

void NorlFirmware::AddLanQueues(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  const std::uint8_t groups = a.P8(16);
  if (groups == 0 || !a.Input(kGroupHeaderBytes)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // The buffer must hold exactly the groups it announces.
  std::size_t at = 0;
  // A first pass only adds up sizes, so a malformed buffer is refused before a queue exists. One
  // group of two queues must be 8 + 2 * 48 = 104 bytes; a group with no queues passes and adds
  // nothing.
  for (std::uint8_t g = 0; g < groups; ++g) {
    if (at + kGroupHeaderBytes > a.input.size()) {
      a.rc = kNorlRcInvalid;
      return;
    }
    at += kGroupHeaderBytes + kQueueEntryBytes * a.input[at + 4];
  }
  // The loop checks headers only, so this comparison is what catches a last group with cut-off
  // entries, as well as bytes left over.
  if (at != a.input.size()) {
    a.rc = kNorlRcInvalid;
    return;
  }
  std::vector<std::uint8_t> out(a.input.begin(), a.input.end());
  std::vector<std::pair<std::uint32_t, std::uint16_t>> added;
  at = 0;
  for (std::uint8_t g = 0; g < groups; ++g) {
    const std::uint32_t parent = Get32(&out[at]);
    const std::uint8_t count = out[at + 4];
    for (std::uint8_t i = 0; i < count; ++i) {
      std::uint8_t* entry = &out[at + kGroupHeaderBytes + kQueueEntryBytes * i];
      std::array<std::uint8_t, 16> leaf{};
      std::copy_n(entry + kQueueLeafAt, leaf.size(), leaf.begin());
      std::uint32_t teid = 0;
      const std::uint16_t id = Get16(entry);
      // The context is passed as a pointer into the output copy; the TEID is written to the entry
      // only after the call.
      const std::uint16_t rc = datapath_->AddTxQueue(parent, id, entry + kQueueContextAt, leaf, &teid);
      if (rc != kNorlRcOk) {
        // All or nothing: the queues added before the refusal go again.
        for (const auto& [p, q] : added) datapath_->DisableTxQueue(p, q);
        a.rc = rc;
        return;
      }
      // The parent is kept beside the id because the undo needs both.
      added.emplace_back(parent, id);
      Put32(entry + 4, teid);
      char line[64];
      std::snprintf(line, sizeof(line), "tx queue %u added, teid 0x%x", id, teid);
      Log(line);
    }
    at += kGroupHeaderBytes + kQueueEntryBytes * count;
  }
  a.Output(std::move(out));
}

void NorlFirmware::DisableLanQueues(Answer& a) {
  if (NoDatapath(a) || SchedRefused(*datapath_, a)) return;
  // The group count sits in byte 17 here, while the add command has it in byte 16.
  const std::uint8_t groups = a.P8(17);
  if (groups == 0) return;  // a VM/VF reset source alone: nothing of this function's
  if (!a.Input(kGroupHeaderBytes - 2)) return;
  // Groups of 6 + 2n bytes (odd n) or 8 + 2n (even n); the whole buffer is
  // checked before any queue goes.
  auto group_size = [](std::uint8_t count) { return (count % 2 != 0 ? 6u : 8u) + 2u * count; };
  // Groups end on a multiple of four: one queue takes 8 bytes, and both two and three take 12.
  std::size_t at = 0;
  for (std::uint8_t g = 0; g < groups; ++g) {
    // The first test makes the count byte readable for the other two. An empty group is refused,
    // and bytes after the last group are ignored.
    if (at + 6 > a.input.size() || a.input[at + 4] == 0 || at + group_size(a.input[at + 4]) > a.input.size()) {
      a.rc = kNorlRcInvalid;
      return;
    }
    at += group_size(a.input[at + 4]);
  }
  at = 0;
  for (std::uint8_t g = 0; g < groups; ++g) {
    const std::uint32_t parent = Get32(&a.input[at]);
    const std::uint8_t count = a.input[at + 4];
    for (std::uint8_t i = 0; i < count; ++i) {
      // The ids start at byte 6, right after the count. If one is refused, the queues before it
      // stay disabled.
      const std::uint16_t rc = datapath_->DisableTxQueue(parent, Get16(&a.input[at + 6 + 2u * i]));
      if (rc != kNorlRcOk) {
        a.rc = rc;
        return;
      }
    }
    at += group_size(count);
  }
}

}  // namespace sim
