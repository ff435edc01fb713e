/*
 * Models the transmit and receive paths of a network controller behind its registers. A tail write
 * starts transmission: descriptors are gathered into a frame, its completion is posted, and the
 * switch may copy it to other VSIs before it leaves through the port, onto the wire or looped back
 * to the receive side. Frames arriving at the port are checked, matched to VSIs by the switch and
 * written into a descriptor ring. A transmit queue needs its scheduler parent first, and a receive
 * queue loads its context when an enable request falls due. Both directions share one set of frame
 * counters.
 */
#include "sim/devices/norl_datapath.h"

#include <algorithm>
#include <cstring>

#include "sim/clock.h"

namespace sim {

namespace {

// The port sends at 100 Gb/s.
constexpr std::uint64_t kNorlLineMbps = 100000;

constexpr std::size_t kDescriptorBytes = 16;
constexpr std::size_t kNorlDatapathFcsBytes = 4;
constexpr std::size_t kMinFrame = 60;          // without FCS; the MAC pads shorter frames
constexpr std::size_t kMaxFrame = 9728;        // the MAC's largest frame (without FCS)
constexpr std::size_t kNorlDatapathWireBacklog = 4096;
constexpr std::uint64_t kRxEnableNs = 1'000'000;
constexpr std::uint64_t kWide = (std::uint64_t{1} << 40) - 1;  // 64-bit counters are 40 bits wide
constexpr std::uint64_t kNarrow = 0xFFFFFFFFull;
// Dwords 0 to 5 hold the queue's setup and state and the 16 cache entries follow, so 6 + 16 = 22.
constexpr std::uint32_t kCqDwords = 22;
constexpr std::uint32_t kCqCacheEntries = 16;
constexpr std::uint32_t kCqCacheFirst = 6;  // dword of cache entry 0 (0xF3800)
constexpr std::uint32_t kTakenAddress = 0xFFFFF000u;  // what a taken completion queue id reads
constexpr std::uint16_t kVsis = 768;

// Firmware return codes.
constexpr std::uint16_t kRcOk = 0, kRcNoElement = 2, kRcExists = 13, kRcInvalid = 14;

// Transmit descriptor quadword 1.
constexpr std::uint64_t kNorlDatapathTypeMask = 0xF;
constexpr std::uint64_t kNorlDatapathTypeData = 0x0;
constexpr std::uint64_t kNorlDatapathTypeDone = 0xF;
constexpr std::uint64_t kEop = 0x10;
constexpr std::uint64_t kReport = 0x20;
constexpr unsigned kSizeShift = 34;
constexpr std::uint64_t kSizeMask = 0x3FFF;

// Receive write-back quadword 1.
constexpr std::uint64_t kNorlDatapathRxDone = 0x1;
constexpr std::uint64_t kNorlDatapathRxEop = 0x2;
constexpr std::uint64_t kNorlDatapathRxTag = 0x4;
constexpr unsigned kNorlDatapathRxLengthShift = 38;

// Completion entries.
constexpr std::uint32_t kCompletionDone = 1;

std::uint64_t NorlDatapathLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void NorlDatapathPutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bits [first, first + width) of a little-endian packed image.
std::uint64_t Bits(const std::uint8_t* image, std::size_t bytes, unsigned first, unsigned width) {
  // Bits are numbered from the lowest bit of byte 0, so bit 89 is bit 1 of byte 11. Fields may
  // cross byte borders.
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = first + i;
    // The part of a field beyond the image reads as 0 instead of running past the buffer.
    if (bit / 8 >= bytes) break;
    if ((image[bit / 8] >> (bit % 8)) & 1u) v |= std::uint64_t{1} << i;
  }
  return v;
}

// Matches an aligned offset in an array of 32-bit registers and gives its index; on a miss the
// index is left untouched.
bool InRange(std::uint32_t offset, std::uint32_t base, std::uint32_t count, std::uint32_t* index) {
  if (offset < base || offset >= base + 4 * count || (offset & 3u) != 0) return false;
  *index = (offset - base) / 4;
  return true;
}

// The lowest bit of the first address byte marks a group address. Broadcast has it set too, so
// callers that tell the two apart must test broadcast first.
bool Multicast(const std::vector<std::uint8_t>& f) { return !f.empty() && (f[0] & 1u) != 0; }
bool Broadcast(const std::vector<std::uint8_t>& f) {
  return f.size() >= 6 && std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
}

bool CounterWindow(std::uint32_t offset) {
  return (offset >= 0x380000 && offset < 0x382000) || (offset >= 0x300000 && offset < 0x310000) ||
         (offset >= 0x3B0000 && offset < 0x3B8000) ||
         (offset >= norl_stats::kVsiRxDiscards && offset < norl_stats::kVsiRxDiscards + 4u * kVsis);
}
// Tells the 32-bit counters from the 40-bit ones by address. Reset and Counter rely on it to know
// whether a high word follows, so it must agree with the width passed to Count. The port range
// 0x40 is eight ports at 8 bytes each.
bool NarrowCounter(std::uint32_t low) {
  return (low >= norl_stats::kPortCrcErrors && low < norl_stats::kPortCrcErrors + 0x40) ||
         (low >= norl_stats::kVsiRxDiscards && low < norl_stats::kVsiRxDiscards + 4u * kVsis);
}

}  // namespace

NorlDatapath::NorlDatapath(NorlDatapathConfig config, NorlDatapathHost host)
    : config_(config), host_(std::move(host)), rx_(kNorlRxQueues) {}

// ---------------------------------------------------------------------------
// Registers

// The status follows the request once its delay has passed (settled on
// every access to the control register).
bool NorlDatapath::RxStatus(const RxQueue& r) const { return r.enabled; }

// Returns false when the offset belongs to no datapath register. Reading is not free of side
// effects: the receive control register applies a change that has fallen due.
bool NorlDatapath::Read(std::uint32_t offset, std::uint32_t* value) {
  std::uint32_t i = 0;
  const std::uint64_t now = now_ns();
  if (InRange(offset, kNorlRegTxHead, kNorlTxQueues, &i)) {
    auto it = tx_.find(static_cast<std::uint16_t>(i));
    *value = it == tx_.end() ? 0 : it->second.head;
    return true;
  }
  if (InRange(offset, kNorlRegTxTail, kNorlTxQueues, &i)) {
    auto it = tx_.find(static_cast<std::uint16_t>(i));
    *value = it == tx_.end() ? 0 : it->second.tail;
    return true;
  }
  if (InRange(offset, kNorlRegRxControl, kNorlRxQueues, &i)) {
    RxQueue& r = rx_[i];
    // A pending change becomes visible once its time has come.
    if (r.enable_at_ns != 0 && now >= r.enable_at_ns) {
      // Zero means no change is pending, so clearing it makes each request take effect once.
      r.enable_at_ns = 0;
      // The context is taken when the delay ends, not when the enable was written. With a usable
      // context, a control value of 1 reads back as 1 during the delay and as 5 afterwards; a
      // stuck enable keeps reading 1.
      if ((r.control & 1u) != 0 && !rx_enable_stuck_) LoadRxContext(r);
      if ((r.control & 1u) == 0) r.enabled = false;
    }
    *value = (r.control & ~4u) | (RxStatus(r) ? 4u : 0u);
    return true;
  }
  if (offset >= kNorlRegRxContext && offset < kNorlRegRxTail) {
    // The layout puts one dword of all queues together, 0x2000 bytes per dword. Relative offset
    // 0x4008 is therefore dword 2 of queue 2.
    const std::uint32_t rel = offset - kNorlRegRxContext;
    *value = rx_[(rel % 0x2000) / 4].context[rel / 0x2000];
    return true;
  }
  if (InRange(offset, kNorlRegRxTail, kNorlRxQueues, &i)) {
    *value = rx_[i].tail;
    return true;
  }
  if (InRange(offset, kNorlRegRxQueue, kNorlRxQueues, &i)) {
    *value = rx_[i].queue_register;
    return true;
  }
  if (offset >= kNorlRegCqBase && offset < kNorlRegCqBase + 0x800 * kCqDwords && (offset & 3u) == 0) {
    const std::uint32_t rel = offset - kNorlRegCqBase;
    // Same layout with a 0x800 stride: relative offset 0x1008 gives id 2, dword 2.
    const std::uint32_t id = (rel % 0x800) / 4, dword = rel / 0x800;
    *value = cq_[id][dword];
    // Makes an unprogrammed id look occupied to software that probes dword 0 for a free one; a
    // stored nonzero address still reads as itself.
    if (dword == 0 && *value == 0 && cq_ids_taken_) *value = kTakenAddress;
    return true;
  }
  if (offset == kNorlRegTxEnabled) {
    *value = tx_.empty() ? 0u : 1u;
    return true;
  }
  if (offset == kNorlRegPortNumber + 4u * config_.pf_id) {
    *value = config_.port & 7u;
    return true;
  }
  if (CounterWindow(offset) && (offset & 3u) == 0) {
    *value = LoadWord(offset);
    return true;
  }
  return false;
}

// True means the offset is claimed, even when the value is ignored, as for read-only registers or
// a ring index out of range.
bool NorlDatapath::Write(std::uint32_t offset, std::uint32_t value) {
  std::uint32_t i = 0;
  if (InRange(offset, kNorlRegTxHead, kNorlTxQueues, &i)) {
    if (auto it = tx_.find(static_cast<std::uint16_t>(i)); it != tx_.end() && value < it->second.info.count)
      it->second.head = value;
    return true;
  }
  if (InRange(offset, kNorlRegTxTail, kNorlTxQueues, &i)) {
    auto it = tx_.find(static_cast<std::uint16_t>(i));
    // A doorbell of a queue the firmware has not created, or past the end
    // of its ring, moves nothing.
    if (it == tx_.end() || value >= it->second.info.count) return true;
    it->second.tail = value;
    // Sending happens inside the register write, so its frames and write-backs are done before the
    // write returns, unless the queue is suspended.
    ProcessTx(static_cast<std::uint16_t>(i));
    return true;
  }
  if (InRange(offset, kNorlRegRxControl, kNorlRxQueues, &i)) {
    RxQueue& r = rx_[i];
    std::uint32_t current = 0;
    Read(offset, &current);  // settles a change still pending
    const bool was = (r.control & 1u) != 0;
    // Bit 2 is the status and cannot be set by software; it is worked out on each read.
    r.control = value & ~4u;
    // Only a flip of the request bit starts the delay. Writing the same request again neither
    // restarts nor cancels a pending change.
    if (((value & 1u) != 0) != was) r.enable_at_ns = now_ns() + kRxEnableNs;
    return true;
  }
  if (offset >= kNorlRegRxContext && offset < kNorlRegRxTail) {
    if ((offset & 3u) == 0) {
      const std::uint32_t rel = offset - kNorlRegRxContext;
      // Only stored here. A queue that is already up keeps its loaded fields until it is enabled
      // anew.
      rx_[(rel % 0x2000) / 4].context[rel / 0x2000] = value;
    }
    return true;
  }
  if (InRange(offset, kNorlRegRxTail, kNorlRxQueues, &i)) {
    rx_[i].tail = value;
    return true;
  }
  if (InRange(offset, kNorlRegRxQueue, kNorlRxQueues, &i)) {
    rx_[i].queue_register = value;
    return true;
  }
  if (offset >= kNorlRegCqBase && offset < kNorlRegCqBase + 0x800 * kCqDwords && (offset & 3u) == 0) {
    const std::uint32_t rel = offset - kNorlRegCqBase;
    const std::uint32_t id = (rel % 0x800) / 4, dword = rel / 0x800;
    cq_[id][dword] = value;
    // Dword 2 is the ring's entry count. Writes to the other dwords leave the cache and ring
    // position as they are.
    if (dword == 2) {
      // A queue (re)programmed starts with an empty cache and at its ring's start.
      for (std::uint32_t k = 0; k < kCqCacheEntries; ++k) cq_[id][kCqCacheFirst + k] = 0;
      cq_next_[id] = 0;
      cq_ring_next_[id] = 0;
    }
    return true;
  }
  if (offset == kNorlRegTxEnabled || offset == kNorlRegPortNumber + 4u * config_.pf_id) return true;  // read-only
  if (CounterWindow(offset)) return true;  // counters are read-only
  return false;
}

void NorlDatapath::LoadRxContext(RxQueue& r) {
  std::uint8_t image[32];
  for (std::size_t d = 0; d < 8; ++d)
    for (std::size_t b = 0; b < 4; ++b) image[4 * d + b] = static_cast<std::uint8_t>(r.context[d] >> (8 * b));
  // Ring address and buffer size are held in units of 128 bytes, hence the shift by 7: a buffer
  // field of 16 means 2048 bytes.
  r.ring = Bits(image, sizeof(image), 32, 57) << 7;
  r.count = static_cast<std::uint32_t>(Bits(image, sizeof(image), 89, 13));
  r.buffer = static_cast<std::uint32_t>(Bits(image, sizeof(image), 102, 7) << 7);
  r.wide = Bits(image, sizeof(image), 116, 1) != 0;
  r.max_frame = static_cast<std::uint32_t>(Bits(image, sizeof(image), 174, 14));
  // Reception restarts at the first descriptor, while the tail keeps the value software last wrote
  // to its register.
  r.head = 0;
  // A context without a ring or descriptors never comes up.
  r.enabled = r.ring != 0 && r.count != 0;
}

// Drops all queues with whatever they had not yet sent. Counters survive unless the reset is full,
// and the loopback and fault settings are not touched either way.
void NorlDatapath::Reset(bool full) {
  tx_.clear();
  rx_.assign(kNorlRxQueues, RxQueue{});
  cq_ = {};
  cq_next_ = {};
  cq_ring_next_ = {};
  // The function's rules, lists and added VSIs go (everything, on a full reset).
  if (vswitch_ != nullptr) vswitch_->Reset(full);
  if (full) {
    // The statistics start again from 0.
    for (std::uint32_t low : counted_) {
      // The words may live in the host's registers, so emptying a local map would not do; each
      // register ever counted is written to 0.
      StoreWord(low, 0);
      if (!NarrowCounter(low)) StoreWord(low + 4, 0);
    }
    counted_.clear();
  }
  // The elements and profiles software added go; the default topology comes
  // back (with new TEIDs below the TCs after a full reset).
  sched_.Reset(full);
}

// ---------------------------------------------------------------------------
// Scheduler tree (held by the scheduler; queues hang their leaves in it)

std::vector<NorlSchedElement> NorlDatapath::DefaultBranch(std::uint8_t port) {
  NorlSchedTopology t = sched_.Topology(port);
  return t.branches.empty() ? std::vector<NorlSchedElement>{} : t.branches.front();
}

const NorlSchedElement* NorlDatapath::Element(std::uint32_t teid) const { return sched_.Element(teid); }

std::vector<std::uint32_t> NorlDatapath::Children(std::uint32_t teid) const { return sched_.Children(teid); }

std::uint16_t NorlDatapath::AddElement(std::uint32_t parent, const std::array<std::uint8_t, 16>& data,
                                       std::uint32_t* teid) {
  return sched_.AddElement(parent, data, teid);
}

std::uint16_t NorlDatapath::DeleteElement(std::uint32_t parent, std::uint32_t teid) {
  return sched_.DeleteElement(parent, teid);
}

std::uint16_t NorlDatapath::ConfigureElement(std::uint32_t teid, const std::array<std::uint8_t, 16>& data) {
  return sched_.ConfigureElement(teid, data);
}

std::uint16_t NorlDatapath::MoveElement(std::uint32_t from, std::uint32_t to, std::uint32_t teid) {
  const std::uint16_t rc = sched_.MoveElement(from, to, teid);
  // DisableTxQueue compares the recorded parent, so it must follow a moved leaf. Moving an element
  // higher up leaves the leaf's direct parent unchanged.
  if (rc == kRcOk)
    for (auto& [id, q] : tx_)
      if (q.info.teid == teid) q.info.parent = to;
  return rc;
}

std::uint16_t NorlDatapath::SuspendElement(std::uint32_t teid, bool suspend) {
  const std::uint16_t rc = sched_.SuspendElement(teid, suspend);
  if (rc == kRcOk && !suspend) {
    // Tail writes made during the suspension moved the tail but sent nothing, so resuming has to
    // send the backlog. Each queue is checked again because another element above it may still be
    // suspended.
    for (auto& [id, q] : tx_)
      if (q.head != q.tail && Scheduled(q.info.teid)) ProcessTx(id);
  }
  return rc;
}

// A leaf is scheduled while neither it nor any element above it is suspended.
bool NorlDatapath::Scheduled(std::uint32_t leaf) const { return sched_.Scheduled(leaf); }

std::uint16_t NorlDatapath::AddRateProfile(std::array<std::uint8_t, 12>& record) {
  return sched_.AddRateProfile(record);
}

std::uint16_t NorlDatapath::RemoveRateProfile(const std::array<std::uint8_t, 12>& record) {
  return sched_.RemoveRateProfile(record);
}

// Creates a queue from its packed context and hangs its leaf under the parent. The TEID is written
// only on success.
std::uint16_t NorlDatapath::AddTxQueue(std::uint32_t parent, std::uint16_t id, const std::uint8_t* context,
                                       const std::array<std::uint8_t, 16>& leaf, std::uint32_t* teid) {
  if (id >= kNorlTxQueues) return kRcInvalid;
  if (tx_.count(id) != 0) return kRcExists;
  constexpr std::size_t kContextBytes = 22;
  TxQueue q;
  q.info.id = id;
  q.info.parent = parent;
  // The base is in 128-byte units: a field of 0x2000 gives address 0x100000.
  q.info.ring = Bits(context, kContextBytes, 0, 57) << 7;
  q.info.port = static_cast<std::uint8_t>(Bits(context, kContextBytes, 57, 3));
  q.info.pf = static_cast<std::uint8_t>(Bits(context, kContextBytes, 65, 3));
  q.info.vsi = static_cast<std::uint16_t>(Bits(context, kContextBytes, 80, 10));
  q.info.completion_queue = Bits(context, kContextBytes, 101, 1) != 0;
  q.info.completion_id = static_cast<std::uint16_t>(Bits(context, kContextBytes, 105, 9));
  q.info.count = static_cast<std::uint32_t>(Bits(context, kContextBytes, 135, 13));
  if (sched_.Element(parent) == nullptr) return kRcNoElement;
  if (q.info.ring == 0 || q.info.count == 0) return kRcInvalid;
  std::uint32_t leaf_teid = 0;
  // The leaf is added after the other checks, so a refused request leaves no orphan in the
  // scheduler tree.
  if (const std::uint16_t rc = sched_.AddLeaf(parent, leaf, &leaf_teid); rc != kRcOk) return rc;
  q.info.teid = leaf_teid;
  *teid = leaf_teid;
  tx_[id] = std::move(q);
  return kRcOk;
}

// The caller must name the current parent as well as the id. Unsent descriptors and a partly
// gathered frame go with the queue.
std::uint16_t NorlDatapath::DisableTxQueue(std::uint32_t parent, std::uint16_t id) {
  auto it = tx_.find(id);
  if (it == tx_.end() || it->second.info.parent != parent) return kRcNoElement;
  sched_.RemoveLeaf(it->second.info.teid);
  tx_.erase(it);
  return kRcOk;
}

// ---------------------------------------------------------------------------
// Switch rules


// ---------------------------------------------------------------------------
// Transmit

void NorlDatapath::ProcessTx(std::uint16_t id) {
  // The queue must exist, since at() throws for an unknown id.
  TxQueue& t = tx_.at(id);
  if (!Scheduled(t.info.teid)) return;  // sent once resumed
  const std::uint32_t count = t.info.count;
  // Limits one call to a ring's worth of descriptors, so the loop ends even if head and tail fail
  // to meet.
  std::uint32_t guard = 0;
  while (t.head != t.tail && guard++ < count) {
    const std::uint32_t index = t.head;
    const std::uint64_t address = t.info.ring + kDescriptorBytes * index;
    std::uint8_t d[kDescriptorBytes];
    // The head moves on before the descriptor is read, so one that cannot be read is skipped
    // rather than retried forever.
    t.head = (t.head + 1) % count;
    if (!host_.read_dma(address, d, sizeof(d))) continue;
    std::uint64_t qw1 = NorlDatapathLe64(d + 8);
    const std::uint64_t type = qw1 & kNorlDatapathTypeMask;
    if (type == kNorlDatapathTypeData) {
      const std::size_t size = static_cast<std::size_t>((qw1 >> kSizeShift) & kSizeMask);
      // Fragments collect in the queue itself, so a frame may span several tail writes. With 9000
      // bytes held, a further 1000 would exceed 9728, which marks the whole frame for dropping at
      // its last descriptor.
      if (t.data.size() + size > kMaxFrame) {
        t.oversize = true;
      } else if (size != 0) {
        const std::size_t at = t.data.size();
        t.data.resize(at + size);
        if (!host_.read_dma(NorlDatapathLe64(d), t.data.data() + at, size)) t.oversize = true;
      }
    }
    // Context descriptors (and others) are consumed without data.
    if ((qw1 & kReport) != 0) {
      // Only the type nibble changes to done: low bits 0x30 become 0x3F, and size and flags stay.
      qw1 = (qw1 & ~kNorlDatapathTypeMask) | kNorlDatapathTypeDone;
      NorlDatapathPutLe64(d + 8, qw1);
      host_.write_dma(address + 8, d + 8, 8);
    }
    // Uses the type saved earlier, because the write-back may just have replaced it in qw1.
    if (type == kNorlDatapathTypeData && (qw1 & kEop) != 0) {
      std::vector<std::uint8_t> frame = std::move(t.data);
      const bool bad = t.oversize;
      // A moved-from vector has no promised content, so it is cleared before the next frame
      // gathers in it.
      t.data.clear();
      t.oversize = false;
      if (bad) {
        ++dropped_;
      } else {
        Send(t, std::move(frame), index);
      }
    }
  }
}

void NorlDatapath::Complete(const TxQueue& t, std::uint32_t eop_index) {
  // Posts one completion for a sent frame, to the register cache and to the ring in host memory.
  // Queues without a usable completion queue report nothing.
  if (!t.info.completion_queue || t.info.completion_id >= kNorlCompletionQueues) return;
  std::array<std::uint32_t, kCqDwords>& cq = cq_[t.info.completion_id];
  const std::uint64_t ring = std::uint64_t{cq[1]} << 32 | cq[0];
  if (ring == 0 || cq[2] == 0) return;  // no ring programmed: nothing reported
  // The generation bit flips with every completion and is kept in bit 0 of dword 3. Queue 5 ending
  // at descriptor 9 with generation 1 gives the entry 0x20098005.
  const std::uint32_t generation = (cq[3] & 1u) ^ 1u;
  const std::uint32_t entry = (t.info.id & 0x3FFFu) | generation << 15 | (eop_index & 0x1FFFu) << 16 |
                              kCompletionDone << 29;
  // The cache keeps one entry per transmit queue: a queue's newer completion
  // replaces its older one; a queue not cached yet takes the next entry.
  std::uint32_t k = kCqCacheEntries;
  // A zero dword is an empty cache entry. Real entries carry the done bit and are never 0, so
  // queue 0 is still recognised.
  for (std::uint32_t c = 0; c < kCqCacheEntries && k == kCqCacheEntries; ++c)
    if (cq[kCqCacheFirst + c] != 0 && (cq[kCqCacheFirst + c] & 0x3FFFu) == (t.info.id & 0x3FFFu)) k = c;
  if (k == kCqCacheEntries) {
    // New queues take entries in turn, and a 17th queue overwrites the first entry.
    k = cq_next_[t.info.completion_id];
    cq_next_[t.info.completion_id] = static_cast<std::uint8_t>((k + 1) % kCqCacheEntries);
  }
  cq[kCqCacheFirst + k] = entry;
  cq[3] = (cq[3] & ~1u) | generation;
  std::uint8_t bytes[4];
  for (int b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(entry >> (8 * b));
  std::uint32_t& slot = cq_ring_next_[t.info.completion_id];
  // Ring slots are 64 bytes apart although only 4 bytes are written: slot 3 lies at ring + 192.
  host_.write_dma(ring + 64u * std::uint64_t{slot % cq[2]}, bytes, sizeof(bytes));
  slot = (slot + 1) % cq[2];
}

NorlPortPath NorlDatapath::PortPath() const {
  // A path supplied by the host overrides the local loopback flag.
  if (host_.port_path) return host_.port_path();
  return loopback_ ? NorlPortPath::kLoopback : NorlPortPath::kWire;
}

void NorlDatapath::Send(TxQueue& t, std::vector<std::uint8_t> frame, std::uint32_t eop_index) {
  // Completed before the frame is looked at, so software gets its descriptors back even when the
  // frame is dropped below.
  Complete(t, eop_index);
  if (frame.size() < 14) {
    ++dropped_;
    return;
  }
  // The VSI counts the frame as software gave it, the port after padding: 42 bytes add 42 to the
  // VSI and 60 + 4 = 64 to the port.
  CountFrame(false, true, t.info.vsi, frame);
  // The switch's transmit rules may loop the frame back to other VSIs, and
  // keep it off the port; else it leaves through the port, which pads it.
  bool to_port = true;
  if (vswitch_ != nullptr)
    for (const NorlSwitchTarget& v : vswitch_->TransmitTargets(t.info.vsi, frame, &to_port))
      Deliver(v.vsi, v.queue ? *v.queue : 0u, frame);
  if (!to_port) return;
  if (frame.size() < kMinFrame) frame.resize(kMinFrame, 0);
  CountFrame(true, true, config_.port, frame);
  port_wire_.Send(frame.size() + 4, kNorlLineMbps);  // with its FCS
  if (PortPath() == NorlPortPath::kLoopback) {
    ++looped_;
    // Drops looped frames at a fixed interval: with a setting of 3, the 3rd, 6th and 9th are lost.
    // Zero turns it off.
    if (lose_every_ != 0 && looped_ % lose_every_ == 0) {
      ++dropped_;
      return;
    }
    if (spoil_byte_ >= 0 && static_cast<std::size_t>(spoil_byte_) < frame.size()) {
      frame[static_cast<std::size_t>(spoil_byte_)] ^= 0xFF;
    }
    // The sending queue's id goes along so that FromPort can return the frame on the receive queue
    // of the same number.
    FromPort(std::move(frame), t.info.id, corrupt_);
    return;
  }
  wire_.push_back(std::move(frame));
  while (wire_.size() > kNorlDatapathWireBacklog) wire_.pop_front();
}

// ---------------------------------------------------------------------------
// Receive

void NorlDatapath::InjectFromWire(const std::vector<std::uint8_t>& frame) { FromPort(frame, std::nullopt, corrupt_); }

void NorlDatapath::FromPort(std::vector<std::uint8_t> frame, std::optional<std::uint16_t> tx_queue, bool crc_bad) {
  if (crc_bad) {
    // This counter is 32 bits wide but spaced 8 bytes per port. A frame with a bad CRC reaches
    // neither the frame counters nor the switch.
    Count(norl_stats::kPortCrcErrors + 8u * config_.port, 1, false);
    ++dropped_;
    return;
  }
  if (frame.size() < 14) {
    ++dropped_;
    return;
  }
  CountFrame(true, false, config_.port, frame);
  // The switch's receive rules decide which VSIs (and queues) take it.
  const std::vector<NorlSwitchTarget> targets =
      vswitch_ != nullptr ? vswitch_->ReceiveTargets(frame) : std::vector<NorlSwitchTarget>{};
  if (targets.empty()) ++dropped_;
  // A queue named by the switch wins, then the sending queue's number if that mode is on, else
  // queue 0.
  for (const NorlSwitchTarget& t : targets)
    Deliver(t.vsi, t.queue ? *t.queue : rx_by_tx_queue_ && tx_queue ? *tx_queue : 0u, frame);
}

void NorlDatapath::Deliver(std::uint16_t vsi, std::uint32_t q, const std::vector<std::uint8_t>& frame) {
  // Only the function's own VSI has receive queues here.
  if (vsi != config_.function_vsi || q >= kNorlRxQueues || !Receive(q, frame)) {
    Count(norl_stats::kVsiRxDiscards + 4u * vsi, 1, false);
    ++dropped_;
    return;
  }
  // Counted only once a ring has taken it, and at its full length: Receive strips the tag from its
  // own copy.
  CountFrame(false, false, vsi, frame);
}

bool NorlDatapath::Receive(std::uint32_t q, std::vector<std::uint8_t> frame) {
  RxQueue& r = rx_[q];
  std::uint32_t control = 0;
  Read(kNorlRegRxControl + 4 * q, &control);  // settles a pending enable
  // Equal head and tail mean software has offered no descriptors; a tail beyond the ring is
  // refused as well.
  if (!RxStatus(r) || r.tail >= r.count || r.head == r.tail) return false;
  std::optional<std::uint16_t> tag;
  if (vlan_strip_ && frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
    // The tag is in network byte order: bytes 0x00 0x64 give 100. Erasing bytes 12 to 15 moves the
    // inner EtherType up behind the addresses.
    tag = static_cast<std::uint16_t>(frame[14] << 8 | frame[15]);
    frame.erase(frame.begin() + 12, frame.begin() + 16);
  }
  // Checked after stripping, so a tagged 1518-byte frame counts as 1514. A maximum of 0 sets no
  // limit.
  if (frame.size() > r.buffer || (r.max_frame != 0 && frame.size() > r.max_frame)) return false;
  const std::size_t bytes = r.wide ? 32 : 16;
  const std::uint64_t address = r.ring + bytes * r.head;
  std::uint8_t d[32] = {};
  if (!host_.read_dma(address, d, bytes)) return false;
  // The data goes out before the done bit, so software polling the descriptor finds the buffer
  // filled. On failure the head stays and the descriptor is used again.
  if (!host_.write_dma(NorlDatapathLe64(d), frame.data(), frame.size())) return false;
  std::memset(d, 0, sizeof(d));
  std::uint64_t qw1 =
      kNorlDatapathRxDone | kNorlDatapathRxEop | std::uint64_t{frame.size()} << kNorlDatapathRxLengthShift;
  if (tag) {
    NorlDatapathPutLe64(d, std::uint64_t{*tag} << 16);
    qw1 |= kNorlDatapathRxTag;
  }
  NorlDatapathPutLe64(d + 8, qw1);
  // The hook runs on the finished write-back before it reaches host memory.
  if (rx_writeback_hook_) rx_writeback_hook_(q, d, bytes);
  host_.write_dma(address, d, bytes);
  r.head = (r.head + 1) % r.count;
  return true;
}

// ---------------------------------------------------------------------------
// Counters

std::uint32_t NorlDatapath::LoadWord(std::uint32_t offset) const {
  // Registers held by the host take precedence over the local map, where a word never stored reads
  // as 0.
  if (host_.load_register) return host_.load_register(offset);
  auto it = counter_words_.find(offset);
  return it == counter_words_.end() ? 0 : it->second;
}

void NorlDatapath::StoreWord(std::uint32_t offset, std::uint32_t value) {
  if (host_.store_register)
    host_.store_register(offset, value);
  else
    counter_words_[offset] = value;
}

// A 64-bit counter is 40 bits wide (low word, then the high word's low
// byte); a 32-bit one wraps at 2^32. Either adds to what its registers hold.
void NorlDatapath::Count(std::uint32_t reg, std::uint64_t amount, bool wide) {
  // Remembered so that a full reset can clear it.
  counted_.insert(reg);
  if (!wide) {
    StoreWord(reg, static_cast<std::uint32_t>((LoadWord(reg) + amount) & kNarrow));
    return;
  }
  // Both words are joined so that a carry crosses over: low 0xFFFFFFFF with high 0, plus 1,
  // becomes low 0 and high 1. Past 40 bits the count wraps to 0.
  const std::uint64_t held = (std::uint64_t{LoadWord(reg + 4)} << 32 | LoadWord(reg)) & kWide;
  const std::uint64_t next = (held + amount) & kWide;
  StoreWord(reg, static_cast<std::uint32_t>(next));
  StoreWord(reg + 4, static_cast<std::uint32_t>(next >> 32));
}

void NorlDatapath::CountFrame(bool port, bool transmit, std::uint16_t index, const std::vector<std::uint8_t>& f) {
  using namespace norl_stats;
  const std::uint32_t at = 8u * index;
  const int cls = Broadcast(f) ? 2 : Multicast(f) ? 1 : 0;
  if (port) {
    Count((transmit ? kPortTxBytes : kPortRxBytes) + at, f.size() + kNorlDatapathFcsBytes);
    const std::uint32_t base = transmit ? kPortTxUnicast : kPortRxUnicast;
    // Unicast, multicast and broadcast banks follow each other 0x40 apart, room for eight ports:
    // broadcast on port 1 is at base + 0x88.
    Count(base + 0x40u * static_cast<std::uint32_t>(cls) + at, 1);
  } else {
    Count((transmit ? kVsiTxBytes : kVsiRxBytes) + at, f.size());
    const std::uint32_t base = transmit ? kVsiTxUnicast : kVsiRxUnicast;
    // VSI banks are 0x2000 apart: multicast on VSI 3 is at base + 0x2018.
    Count(base + 0x2000u * static_cast<std::uint32_t>(cls) + at, 1);
  }
}

std::uint64_t NorlDatapath::Counter(std::uint32_t low_register) const {
  const std::uint64_t low = LoadWord(low_register);
  // For VSI discards the next word is another VSI's counter, so it must not be read as a high
  // half.
  if (NarrowCounter(low_register)) return low;
  return (std::uint64_t{LoadWord(low_register + 4)} << 32 | low) & kWide;
}

// ---------------------------------------------------------------------------
// Observations

std::vector<NorlTxQueueInfo> NorlDatapath::tx_queues() const {
  std::vector<NorlTxQueueInfo> out;
  for (const auto& [id, q] : tx_) out.push_back(q.info);
  return out;
}

std::vector<NorlSwitchRule> NorlDatapath::rules() const {
  std::vector<NorlSwitchRule> out;
  if (vswitch_ != nullptr) out = vswitch_->rules();
  return out;
}

std::vector<NorlSchedElement> NorlDatapath::elements(std::uint8_t port) { return sched_.elements(port); }

std::vector<std::uint16_t> NorlDatapath::list_members(std::uint16_t list) const {
  return vswitch_ != nullptr ? vswitch_->list_members(list) : std::vector<std::uint16_t>{};
}

// Does not settle pending changes: a queue whose delay has passed is counted only after its
// control register was accessed or a frame arrived for it.
std::uint32_t NorlDatapath::rx_enabled_count() const {
  std::uint32_t n = 0;
  for (const RxQueue& r : rx_) n += RxStatus(r) ? 1u : 0u;
  return n;
}

}  // namespace sim
