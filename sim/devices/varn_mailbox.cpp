/*
 * Emulates the registers through which 64 VFs and the PF exchange messages, and can play the PF's
 * part itself. Read and Write first call Settle, so time moves on only at accesses or explicit
 * Settle calls. A VF's send bit marks its request pending with a due time. Once that has passed,
 * Serve copies the VF's shared memory, lets Answer update the VF's record and build a reply,
 * applies the configured answer changes and puts the result back into the same memory. Lock and
 * indication bits are kept per VF and composed into register values on reading.
 */
#include "sim/devices/varn_mailbox.h"

#include <algorithm>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kPfControl = 0x4B00;   // + 4n
constexpr std::uint32_t kVfControl = 0x4C00;   // + 4n
constexpr std::uint32_t kMemory = 0x13000;     // + 64n + 4i
constexpr std::uint32_t kCauses = 0x0710;      // + 4k, VFs 16k to 16k + 15
constexpr std::uint32_t kVfFunction = 0x0300;  // + 4n
constexpr std::uint32_t kMulticastControl = 0x5090;

// PF control bits.
constexpr std::uint32_t kPfSent = 0x1;
constexpr std::uint32_t kPfAcknowledged = 0x2;
constexpr std::uint32_t kPfLockBit = 0x8;
// VF control bits.
constexpr std::uint32_t kVfSent = 0x1;
constexpr std::uint32_t kVfAcknowledged = 0x2;
constexpr std::uint32_t kVfLockBit = 0x4;
constexpr std::uint32_t kVfPfLockBit = 0x8;
constexpr std::uint32_t kVfPfMessage = 0x10;
constexpr std::uint32_t kVfPfAck = 0x20;
constexpr std::uint32_t kVfResetDone = 0x80;

constexpr std::uint32_t kFunctionReset = 1u << 26;

// Message words.
constexpr std::uint32_t kCts = 0x20000000;
constexpr std::uint32_t kNack = 0x40000000;
constexpr std::uint32_t kAck = 0x80000000;
// Fifteen words follow the header and each carries two hashes, so 30 is the most that fits in a
// message.
constexpr std::uint32_t kMaxHashes = 30;

// The range is half open and takes word-aligned offsets only; an unaligned offset inside it
// matches no register.
bool InRange(std::uint32_t offset, std::uint32_t base, std::uint32_t bytes) {
  return offset >= base && offset < base + bytes && (offset & 3u) == 0;
}

// Byte 0 is the lowest byte of the first word: 0x305A1F02 and 0x00000500 give 02:1F:5A:30:00:05.
// The upper half of the second word is ignored.
std::array<std::uint8_t, 6> AddressOf(const std::uint32_t* words) {
  std::array<std::uint8_t, 6> a{};
  for (int i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(words[0] >> (8 * i));
  a[4] = static_cast<std::uint8_t>(words[1]);
  a[5] = static_cast<std::uint8_t>(words[1] >> 8);
  return a;
}

void WordsOf(const std::array<std::uint8_t, 6>& a, std::uint32_t* words) {
  words[0] = a[0] | static_cast<std::uint32_t>(a[1]) << 8 | static_cast<std::uint32_t>(a[2]) << 16 |
             static_cast<std::uint32_t>(a[3]) << 24;
  words[1] = a[4] | static_cast<std::uint32_t>(a[5]) << 8;
}

}  // namespace

VarnMailbox::VarnMailbox(VarnGeneration generation, VarnMailboxConfig config,
                         std::function<std::uint32_t(std::uint32_t)> read_register)
    : generation_(generation), config_(config), read_register_(std::move(read_register)) {
  // Every VF finds its reset done when it first looks (power-up).
  vf_indications_.fill(kVfResetDone);
}

// An offset that is not handled here returns false and leaves *value untouched.
bool VarnMailbox::Read(std::uint32_t offset, std::uint32_t* value) {
  Settle(now_ns());
  const bool frandle = generation_ == VarnGeneration::kFrandle;
  if (InRange(offset, kPfControl, 4 * kVfs)) {
    const unsigned n = (offset - kPfControl) / 4;
    *value = (pf_lock_[n] ? kPfLockBit : 0u) | (vf_lock_[n] ? kVfLockBit : 0u);
  } else if (InRange(offset, kVfControl, 4 * kVfs)) {
    const unsigned n = (offset - kVfControl) / 4;
    // The PF's indications are gone once read.
    *value = (vf_lock_[n] ? kVfLockBit : 0u) | (pf_lock_[n] ? kVfPfLockBit : 0u) | vf_indications_[n];
    vf_indications_[n] = 0;
  } else if (InRange(offset, kMemory, 64 * kVfs)) {
    // Offset 0x13048 gives at = 72, which is word 2 of VF 1.
    const std::uint32_t at = offset - kMemory;
    *value = (at % 64) / 4 < kWords ? memory_[at / 64][(at % 64) / 4] : 0u;
  } else if (InRange(offset, kCauses, 16)) {
    *value = causes_[(offset - kCauses) / 4];
  } else if (InRange(offset, kVfFunction, 4 * kVfs)) {
    *value = vf_control_[(offset - kVfFunction) / 4];
  } else if (frandle && (offset == 0x0600 || offset == 0x01C0)) {
    *value = reset_events_[offset == 0x0600 ? 0 : 1];
  } else if (offset == 0x0700 || offset == 0x0704) {
    // Frandle's clearing registers read 0.
    *value = frandle ? 0u : reset_events_[(offset - 0x0700) / 4];
  } else {
    return false;
  }
  return true;
}

// Settling first means a request already due is answered from the memory and locks as they stood
// before this write.
bool VarnMailbox::Write(std::uint32_t offset, std::uint32_t value) {
  Settle(now_ns());
  const bool frandle = generation_ == VarnGeneration::kFrandle;
  if (InRange(offset, kPfControl, 4 * kVfs)) {
    const unsigned n = (offset - kPfControl) / 4;
    // The lock is held while written with its bit; the VF's lock refuses it.
    pf_lock_[n] = (value & kPfLockBit) != 0 && !vf_lock_[n];
    // The sent and acknowledged bits are triggers and are not stored; they surface as indications
    // in the VF's control register.
    if ((value & kPfSent) != 0) vf_indications_[n] |= kVfPfMessage;
    if ((value & kPfAcknowledged) != 0) vf_indications_[n] |= kVfPfAck;
  } else if (InRange(offset, kVfControl, 4 * kVfs)) {
    const unsigned n = (offset - kVfControl) / 4;
    // A write without the lock bit releases the lock, so writing the sent bit alone both hands
    // over the request and lets Serve take it.
    vf_lock_[n] = (value & kVfLockBit) != 0 && !pf_lock_[n];
    if ((value & kVfSent) != 0) {
      // Requests use the low half of a cause word and acknowledges the high half: VF 20 sets bit 4
      // or bit 20 of causes_[1].
      causes_[n / 16] |= 1u << (n % 16);
      SetRequestPending(n, true);
      // Sending again before the answer pushes the due time back; the request still counts once.
      request_due_ns_[n] = now_ns_ + config_.answer_ns;
    }
    if ((value & kVfAcknowledged) != 0) causes_[n / 16] |= 1u << (16 + n % 16);
  } else if (InRange(offset, kMemory, 64 * kVfs)) {
    const std::uint32_t at = offset - kMemory;
    // With drop set the write is accepted but not stored. Serve writes its answers to memory_
    // directly, so they still arrive.
    if ((at % 64) / 4 < kWords && !config_.drop) memory_[at / 64][(at % 64) / 4] = value;
  } else if (InRange(offset, kCauses, 16)) {
    causes_[(offset - kCauses) / 4] &= ~value;
  } else if (InRange(offset, kVfFunction, 4 * kVfs)) {
    const unsigned n = (offset - kVfFunction) / 4;
    // The reset bit acts once and never reads back as set.
    vf_control_[n] = value & ~kFunctionReset;
    if ((value & kFunctionReset) != 0) ResetVf(n);
  } else if (frandle && (offset == 0x0600 || offset == 0x01C0)) {
    // Read-only.
  } else if (offset == 0x0700 || offset == 0x0704) {
    reset_events_[(offset - 0x0700) / 4] &= ~value;
  } else {
    return false;
  }
  return true;
}

void VarnMailbox::ResetVf(unsigned n) {
  reset_events_[n / 32] |= 1u << (n % 32);
  vf_indications_[n] = kVfResetDone;
  vf_lock_[n] = false;
  pf_lock_[n] = false;
  SetRequestPending(n, false);
  records_[n].clear_to_send = false;
}

// Keeps requests_pending_ equal to the number of set flags; the early return stops a repeated
// request from being counted twice. Settle relies on a zero count to skip its scan.
void VarnMailbox::SetRequestPending(unsigned n, bool pending) {
  if (request_pending_[n] == pending) return;
  request_pending_[n] = pending;
  if (pending) ++requests_pending_;
  else --requests_pending_;
}

// The time is stored even for a silent peer, because Write derives due times from it. Requests due
// together are served in VF order, not in the order they were sent.
void VarnMailbox::Settle(std::uint64_t now) {
  now_ns_ = now;
  if (config_.peer == VarnMailboxPeer::kSilent || requests_pending_ == 0) return;
  for (unsigned n = 0; n < kVfs; ++n)
    if (request_pending_[n] && now >= request_due_ns_[n]) Serve(n);
}

void VarnMailbox::Serve(unsigned n) {
  // The stand-in waits while the VF holds its lock.
  if (vf_lock_[n]) return;
  // A return above leaves the request pending, so a later Settle tries again after the lock is
  // released.
  SetRequestPending(n, false);
  causes_[n / 16] &= ~(1u << (n % 16));
  std::uint32_t request[kWords];
  // The answer goes into the same words, so the request is copied out first.
  std::copy(memory_[n].begin(), memory_[n].end(), request);
  // The acknowledge is given even when no answer follows.
  vf_indications_[n] |= kVfPfAck;
  std::vector<std::uint32_t> answer = Answer(n, request);
  for (AnswerChange& change : changes_) {
    if (change.type != (request[0] & 0xFFFFu)) continue;
    // The count belongs to the change, not to a VF, so matching requests from different VFs
    // advance it together.
    const std::uint32_t seen = ++change.seen;
    // With nth 2 and count 3 the change acts on requests 2, 3 and 4; a count of 0 has no end.
    if (seen < change.nth || (change.count != 0 && seen - change.nth >= change.count)) continue;
    if (change.drop) {
      answer.clear();
      continue;
    }
    for (const auto& [at, value] : change.words) {
      if (at >= kWords) continue;
      // Gaps up to the changed index are filled with 0 and overwrite memory; words past the end of
      // the answer keep what the request left there.
      if (answer.size() <= at) answer.resize(at + 1u, 0);
      answer[at] = value;
    }
  }
  if (answer.empty()) return;
  std::copy(answer.begin(), answer.end(), memory_[n].begin());
  vf_indications_[n] |= kVfPfMessage;
}

// Returns the words to put at the start of the VF's memory, empty for no answer. The request is
// recorded before any check, so refused ones are kept too.
std::vector<std::uint32_t> VarnMailbox::Answer(unsigned n, const std::uint32_t* request) {
  VfRecord& r = records_[n];
  r.requests.emplace_back(request, request + kWords);
  const std::uint32_t header = request[0] & 0x00FFFFFFu;
  const std::uint32_t type = request[0] & 0xFFFFu;
  const std::uint32_t argument = (request[0] >> 16) & 0xFFu;
  const bool refuse_all = config_.peer == VarnMailboxPeer::kNack;
  // Reset is handled before the clear-to-send check because it is the message that grants it.
  if (type == 1) {
    // Reset: the VF starts over with its assigned address.
    r.mac = config_.vf_mac;
    // The sum wraps within the last byte: 0xF0 for VF 20 gives 0x04, with no carry into the byte
    // before.
    r.mac[5] = static_cast<std::uint8_t>(r.mac[5] + n);
    r.multicast_hashes.clear();
    r.vlans.clear();
    r.unicast.clear();
    const std::uint32_t hash_select = read_register_ ? read_register_(kMulticastControl) & 3u : 0u;
    r.clear_to_send = !refuse_all;
    if (refuse_all) return {1u | kNack, 0, 0, hash_select};
    std::uint32_t words[2];
    WordsOf(r.mac, words);
    return {1u | kAck, words[0], words[1], hash_select};
  }
  const std::uint32_t cts = r.clear_to_send ? kCts : 0u;
  // Until its reset a VF is not heard.
  const bool refuse = refuse_all || !r.clear_to_send;
  switch (type) {
    case 2: {
      const std::array<std::uint8_t, 6> a = AddressOf(&request[1]);
      const bool zero = std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
      // Bit 0 of the first byte marks a multicast address, which cannot be a VF's own.
      if (refuse || zero || (a[0] & 1u) != 0) return {header | kNack | cts, request[1], request[2]};
      r.mac = a;
      return {header | kAck | cts, request[1], request[2]};
    }
    case 3:
      // Hashes are taken without an answer (the acknowledge is enough).
      if (refuse) return {};
      // A new list replaces the old one. Hashes are packed low half first, so hash 3 is the upper
      // half of request[2].
      r.multicast_hashes.clear();
      for (std::uint32_t i = 0; i < std::min(argument, kMaxHashes); ++i)
        r.multicast_hashes.push_back(static_cast<std::uint16_t>((request[1 + i / 2] >> (16 * (i % 2))) & 0xFFFu));
      return {};
    case 4: {
      const std::uint32_t vlan = request[1];
      if (refuse || vlan > 4095) return {header | kNack | cts, request[1]};
      // A nonzero argument adds the VLAN and 0 removes it; removing one that is not held is still
      // acknowledged.
      if (argument != 0) r.vlans.insert(static_cast<std::uint16_t>(vlan));
      else r.vlans.erase(static_cast<std::uint16_t>(vlan));
      return {header | kAck | cts, request[1]};
    }
    case 6: {
      if (refuse || argument > kUnicastEntries) return {header | kNack | cts, request[1], request[2]};
      // Index 0 empties the whole list, while 1 to 10 set or replace one entry.
      if (argument == 0) r.unicast.clear();
      else r.unicast[argument] = AddressOf(&request[1]);
      return {header | kAck | cts, request[1], request[2]};
    }
    default:
      return {header | kNack | cts};
  }
}

}  // namespace sim
