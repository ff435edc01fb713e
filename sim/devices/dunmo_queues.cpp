// The module-4 controller's queue engine: the control queue pair whose WQEs
// create and destroy completion queues, the event queue and the Ethernet
// queue pair; completions written only as far as the host has given credit;
// event entries tagged for the completion queue that has news; send WQEs put
// on the wire or, with the PHY in loopback, taken by the port's own receive
// WQEs when they pass the MAC filter.
#include <algorithm>
#include <cstring>

#include "sim/devices/dunmo_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

constexpr std::uint32_t kDqRingSlots = 32;
constexpr std::uint32_t kDqWqeBytes = 64;
constexpr std::uint32_t kControlStatus = 0x40;  // + 8 x function
constexpr std::uint32_t kQpReadyBit = 0x100;
constexpr std::uint32_t kControlCqReadyBit = 0x200;
constexpr std::uint32_t kCeqReadyBit = 0x800;
constexpr std::uint32_t kTransmitCounter = 0x2108;
constexpr std::uint32_t kReceiveCounter = 0x2144;
// Octet counters: a low register and the high one after it.
constexpr std::uint32_t kTransmitOctets = 0x2100;
constexpr std::uint32_t kReceiveOctets = 0x213C;

// Adds in 64 bits to catch the carry: a low register of 0xFFFFFFFF plus 2 octets becomes 1, and
// the high register goes up by one. A 32-bit addend can carry at most once.
void DunmoCountOctets(std::map<std::uint32_t, std::uint32_t>& registers, std::uint32_t low, std::uint32_t octets) {
  const std::uint64_t sum = static_cast<std::uint64_t>(registers[low]) + octets;
  registers[low] = static_cast<std::uint32_t>(sum);
  if (sum >> 32) ++registers[low + 4];
}
// Distance between the counters of neighbouring functions: function 1 counts sent frames at 0x2108
// + 0x200 = 0x2308.
constexpr std::uint32_t kDqPortStride = 0x200;

std::uint32_t DqGet32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
std::uint64_t DqGet64(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}
// The vector must already reach past the written field; no bounds are checked here.
void DqPut32(std::vector<std::uint8_t>& to, std::size_t at, std::uint32_t v) { std::memcpy(to.data() + at, &v, 4); }
void DqPut64(std::vector<std::uint8_t>& to, std::size_t at, std::uint64_t v) { std::memcpy(to.data() + at, &v, 8); }

}  // namespace

std::uint32_t DunmoModel::FunctionNumber() const { return function_ != nullptr ? function_->function : 0; }

// Reads the context's 64-bit address from two of the function's registers, low half at 8f and high
// half at 8f + 4, and takes the ring address from its bytes 8-15. A failed read leaves the old
// ring and index in place.
void DunmoModel::ControlQpContext() {
  if (machine_ == nullptr) return;
  const std::uint32_t f = FunctionNumber();
  const std::uint64_t context = static_cast<std::uint64_t>(indirect_[8 * f + 4]) << 32 | indirect_[8 * f];
  std::uint8_t block[16] = {};
  if (!machine_->ReadPhysicalBlock(context, block, sizeof block)) return;
  control_ring_ = DqGet64(block + 8);
  control_index_ = 0;
  // Assigned, not ORed: a new control queue pair drops the CQ and CEQ ready bits until ControlWqe
  // sets them again.
  indirect_[kControlStatus + 8 * f] = kQpReadyBit;
  queue_events_.push_back({"control qp", f, 0});
}

// Posts the completions that ControlWqe held back. Doorbell calls this before its own work, so a
// late completion appears with the next doorbell, whichever queue that is for. The opcode is kept
// beside the entry to hold back the event for a CEQ creation here too.
void DunmoModel::FlushLate() {
  auto late = std::move(late_);
  late_.clear();
  for (auto& [op, entry] : late) PostCompletion(FunctionNumber(), entry, op != 0x16);
}

void DunmoModel::Doorbell(std::uint32_t value) {
  if (machine_ == nullptr) return;
  FlushLate();
  // Bits 0-17 name the queue pair, bit 23 picks send over receive, and bits 24-31 count WQEs:
  // 0x02800001 announces two send WQEs on queue pair 1.
  const std::uint32_t qp = value & 0x3FFFF;
  const bool send = (value & 0x800000) != 0;
  const std::uint32_t count = value >> 24;
  // The control queue pair has the function number as its id, so this test comes before the
  // Ethernet pair is considered.
  if (qp == FunctionNumber() && send) {
    for (std::uint32_t i = 0; i < count && control_ring_ != 0; ++i) {
      std::uint8_t wqe[kDqWqeBytes] = {};
      // A failed read returns before the index moves, so the next doorbell starts at the same
      // slot.
      if (!machine_->ReadPhysicalBlock(control_ring_ + kDqWqeBytes * control_index_, wqe, sizeof wqe)) return;
      control_index_ = (control_index_ + 1) % kDqRingSlots;
      ControlWqe(wqe);
    }
    return;
  }
  if (!qp_live_ || qp != qp_.id) return;
  if (send) {
    for (std::uint32_t i = 0; i < count; ++i) SendWqe();
  } else {
    // The ring has 32 slots, so the posted count stops there: 30 posted plus 5 more gives 32.
    qp_.receive_posted = std::min(kDqRingSlots, qp_.receive_posted + count);
    queue_events_.push_back({"receive doorbell", qp, count});
  }
}

// Carries out one control WQE, then builds its completion for the CQ whose id is the function
// number. A case that must stay unanswered clears complete or returns early.
void DunmoModel::ControlWqe(const std::uint8_t* wqe) {
  const std::uint32_t f = FunctionNumber();
  const std::uint32_t word0 = DqGet32(wqe);
  const std::uint32_t word1 = DqGet32(wqe + 4);
  const std::uint32_t op = word0 & 0x3F;
  std::uint32_t qp_id = 0;
  bool complete = true;
  // A CQ WQE names the function it is for in word 1's bits 23-16: another
  // function's is refused without a completion.
  if ((op == 0x03 || op == 0x05) && ((word1 >> 16) & 0xFF) != f) {
    queue_events_.push_back({"cq of another function", word1 & 0xFFFF, (word1 >> 16) & 0xFF});
    return;
  }
  switch (op) {
    case 0x03: {  // create CQ
      const std::uint32_t id = word1 & 0xFFFF;
      DunmoEngineCq cq;
      cq.ring = DqGet64(wqe + 0x18);
      // An 8-bit count, so at most 255. With 0, FlushCompletion writes nothing and entries stay
      // waiting.
      cq.entries = (word0 >> 16) & 0xFF;
      cq.tag = DqGet64(wqe + 0x20);
      // Entry size follows from the id: the control CQ takes 32-byte entries, others 16.
      cq.entry_bytes = id == f ? 32 : 16;
      cqs_[id] = cq;
      queue_events_.push_back({"create cq", id, cq.entries});
      if (id == f) {
        // The control CQ announces itself by its status bit only.
        indirect_[kControlStatus + 8 * f] |= kControlCqReadyBit;
        complete = false;
      }
      break;
    }
    case 0x05: {  // destroy CQ
      const std::uint32_t id = word1 & 0xFFFF;
      cqs_.erase(id);
      queue_events_.push_back({"destroy cq", id, 0});
      // Destroying the control CQ removes the very queue its completion would go to.
      complete = id != f;
      break;
    }
    case 0x16:  // create CEQ
      ceq_live_ = true;
      ceq_ring_ = DqGet64(wqe + 0x18);
      // A size of 0 falls back to 32 entries, which also keeps the index's modulo away from zero.
      ceq_entries_ = word1 != 0 ? word1 : kDqRingSlots;
      ceq_index_ = 0;
      indirect_[kControlStatus + 8 * f] |= kCeqReadyBit;
      queue_events_.push_back({"create ceq", f, ceq_entries_});
      break;
    case 0x18:  // destroy CEQ
      ceq_live_ = false;
      queue_events_.push_back({"destroy ceq", f, 0});
      complete = false;
      break;
    case 0x00: {  // create QP
      std::uint8_t context[24] = {};
      // The context is read before qp_ is touched, so a failed read keeps the previous queue pair
      // and posts no completion.
      if (machine_ == nullptr || !machine_->ReadPhysicalBlock(DqGet64(wqe + 0x18), context, sizeof context)) return;
      qp_ = DunmoEngineQp{};
      qp_.id = qp_id = word1;
      qp_.send_ring = DqGet64(context + 0x08);
      qp_.receive_ring = DqGet64(context + 0x10);
      qp_live_ = true;
      queue_events_.push_back({"create qp", word1, 0});
      break;
    }
    case 0x02:  // destroy QP
      qp_id = word1;
      // A WQE naming some other id leaves the live pair alone, yet still completes.
      if (qp_live_ && qp_.id == word1) qp_live_ = false;
      queue_events_.push_back({"destroy qp", word1, 0});
      break;
    default:
      queue_events_.push_back({"unknown opcode", op, 0});
      return;
  }
  if (!complete) return;
  std::vector<std::uint8_t> entry(32, 0);
  // Bytes 8-15 of the WQE are echoed at the same offset in the completion.
  DqPut64(entry, 0x08, DqGet64(wqe + 0x08));
  DqPut32(entry, 0x14, qp_id);
  DqPut32(entry, 0x18, config_.control_completion_error);
  // The low bits repeat the opcode: a create CQ (0x03) ends as 0x80000103.
  DqPut32(entry, 0x1C, 0x80000000u | 0x100u | op);
  if (config_.control_completion_late) {
    late_.emplace_back(op, entry);
    return;
  }
  // The event queue's own creation is not announced on it.
  PostCompletion(f, entry, op != 0x16);
}

// Queues an entry and tries to write it at once. The event choice travels as one extra byte at the
// end, because the entry may wait for credit; FlushCompletion takes it off again. An entry for a
// CQ that does not exist is dropped.
void DunmoModel::PostCompletion(std::uint32_t cq_id, const std::vector<std::uint8_t>& entry, bool event) {
  auto found = cqs_.find(cq_id);
  if (found == cqs_.end()) return;
  std::vector<std::uint8_t> held = entry;
  held.push_back(event ? 1 : 0);
  found->second.waiting.push_back(std::move(held));
  FlushCompletion(cq_id, found->second);
}

void DunmoModel::FlushCompletion(std::uint32_t cq_id, DunmoEngineCq& cq) {
  (void)cq_id;
  // Each entry written uses one credit, in arrival order. The check on entries also protects the
  // modulo below from dividing by zero.
  while (cq.credit > 0 && !cq.waiting.empty() && machine_ != nullptr && cq.entries != 0) {
    std::vector<std::uint8_t> entry = std::move(cq.waiting.front());
    cq.waiting.erase(cq.waiting.begin());
    const bool event = entry.back() != 0;
    // The flag byte must go before the resize, or padding a 16-byte entry to 32 would leave it
    // inside the data.
    entry.pop_back();
    entry.resize(cq.entry_bytes, 0);
    (void)machine_->WritePhysicalBlock(cq.ring + cq.entry_bytes * cq.producer, entry.data(), entry.size());
    cq.producer = (cq.producer + 1) % cq.entries;
    --cq.credit;
    // The event follows the CQ entry, so the entry is already in memory when the event names its
    // queue.
    if (event && ceq_live_ && ceq_entries_ != 0) {
      // Bit 63 is set whatever the tag holds there: tag 0x1234 is written as 0x8000000000001234.
      const std::uint64_t tagged = 1ull << 63 | (cq.tag & ~(1ull << 63));
      (void)machine_->WritePhysicalBlock(ceq_ring_ + 8 * ceq_index_, &tagged, sizeof tagged);
      ceq_index_ = (ceq_index_ + 1) % ceq_entries_;
    }
  }
}

void DunmoModel::CqAllocate(std::uint32_t value) {
  const std::uint32_t id = value & 0x7FFF;
  // Bits 16-28 are the credit and bits 0-14 the CQ: 0x00040003 gives CQ 3 four more entries, and
  // those already waiting are written right away.
  const std::uint32_t count = (value >> 16) & 0x1FFF;
  queue_events_.push_back({"credit", id, count});
  auto found = cqs_.find(id);
  if (found == cqs_.end()) return;
  found->second.credit += count;
  FlushCompletion(id, found->second);
}

// The function's lowest bit selects the port. Bit 14 of register 0 (clause 22) or of 4.C000 (other
// types) turns loopback on; an address without a PHY means no loopback.
bool DunmoModel::PhyLoopback() {
  const std::uint32_t address = eeprom_->port_phy_address[FunctionNumber() & 1];
  auto found = eeprom_->phys.find(address);
  if (found == eeprom_->phys.end()) return false;
  DunmoPhy& phy = *found->second;
  if (phy.clause22()) return (phy.Read22(0) & 0x4000) != 0;
  return (phy.Read45(4, 0xC000) & 0x4000) != 0;
}

void DunmoModel::SendWqe() {
  std::uint8_t wqe[kDqWqeBytes] = {};
  if (!machine_->ReadPhysicalBlock(qp_.send_ring + kDqWqeBytes * qp_.send_index, wqe, sizeof wqe)) return;
  // The slot is used up before the frame is fetched, so a failed fetch skips this WQE without a
  // completion.
  qp_.send_index = (qp_.send_index + 1) % kDqRingSlots;
  // The length is the upper half of the word: 0x00400000 means 64 bytes.
  const std::uint32_t length = DqGet32(wqe + 0x0C) >> 16;
  std::vector<std::uint8_t> frame(length);
  if (!machine_->ReadPhysicalBlock(DqGet64(wqe + 0x18), frame.data(), frame.size())) return;
  ++indirect_[kTransmitCounter + kDqPortStride * FunctionNumber()];
  DunmoCountOctets(indirect_, kTransmitOctets + kDqPortStride * FunctionNumber(), length);
  std::vector<std::uint8_t> entry(16, 0);
  // Bit 24 tells a send completion from a receive one; both go to the CQ with the pair's id.
  DqPut32(entry, 0x0C, 0x80000000u | 0x1000000u);
  PostCompletion(qp_.id, entry, true);
  // Comes last, so the send completion is queued ahead of the receive completion a looped frame
  // causes.
  Loop(std::move(frame));
}

void DunmoModel::Deliver(const std::vector<std::uint8_t>& frame) {
  // A shorter frame has no full destination address to compare.
  if (frame.size() < 6) return;
  const std::uint32_t high = indirect_[0x6204];
  const std::uint32_t low = indirect_[0x6200];
  // The address runs from the low half of 0x6204 into 0x6200: 0x00100011 and 0x22334455 give
  // 00:11:22:33:44:55, with bit 20 of the first enabling the match.
  const std::uint8_t filter[6] = {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high),
                                  static_cast<std::uint8_t>(low >> 24), static_cast<std::uint8_t>(low >> 16),
                                  static_cast<std::uint8_t>(low >> 8),  static_cast<std::uint8_t>(low)};
  const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
  const bool ours = (high & 0x100000) != 0 && std::memcmp(frame.data(), filter, 6) == 0;
  if (!broadcast && !ours) {
    queue_events_.push_back({"filtered", qp_.id, static_cast<std::uint32_t>(frame.size())});
    return;
  }
  if (qp_.receive_posted == 0) {
    queue_events_.push_back({"no receive wqe", qp_.id, static_cast<std::uint32_t>(frame.size())});
    return;
  }
  std::uint8_t wqe[kDqWqeBytes] = {};
  if (!machine_->ReadPhysicalBlock(qp_.receive_ring + kDqWqeBytes * qp_.receive_index, wqe, sizeof wqe)) return;
  qp_.receive_index = (qp_.receive_index + 1) % kDqRingSlots;
  --qp_.receive_posted;
  const std::uint32_t room = DqGet32(wqe);
  // A frame larger than the buffer is cut: 1500 bytes into room for 1024 stores 1024, and the
  // octet counter and completion report 1024.
  const std::uint32_t stored = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(frame.size()));
  (void)machine_->WritePhysicalBlock(DqGet64(wqe + 0x08), frame.data(), stored);
  ++indirect_[kReceiveCounter + kDqPortStride * FunctionNumber()];
  DunmoCountOctets(indirect_, kReceiveOctets + kDqPortStride * FunctionNumber(), stored);
  std::vector<std::uint8_t> entry(16, 0);
  DqPut32(entry, 0x04, stored & 0xFFFF);
  DqPut32(entry, 0x0C, 0x80000000u);
  PostCompletion(qp_.id, entry, true);
}

std::vector<DunmoQueueEvent> DunmoModel::queue_events() {
  std::lock_guard lock(mutex_);
  return queue_events_;
}

void DunmoModel::ClearQueueEvents() {
  std::lock_guard lock(mutex_);
  queue_events_.clear();
}

// Counts the control CQ among the CQs, but not the control queue pair.
std::uint32_t DunmoModel::live_queues() {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(cqs_.size()) + (ceq_live_ ? 1 : 0) + (qp_live_ ? 1 : 0);
}

std::vector<std::vector<std::uint8_t>> DunmoModel::wire_frames() {
  std::lock_guard lock(mutex_);
  return wire_;
}

std::uint32_t DunmoModel::control_slot() {
  std::lock_guard lock(mutex_);
  return control_index_;
}

}  // namespace sim
