/*
 * Simulates the adapter's firmware for tests, with a map of registers and with heap blocks as DMA
 * memory. A tail write or a head read serves a send ring; a write or read of the control register
 * drives the command window. Both paths log a command once, pick a knob for it, hold it back while
 * the knob delays it, let Answer compute the reply, apply the knob's changes and write the result
 * back with the done flags. Nothing runs by itself: a delayed answer appears only at a later
 * register access.
 */
#include "sdk/oxa/adapters/module7/tests/norl_fake_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"

namespace norl_test {

namespace {

// The adapter layer's callbacks are static and find the device through this pointer. Two devices
// must not exist at once, since the second would take over the first one's callbacks.
FakeDevice* g_fake = nullptr;

// Register map of the stand-in (its own copy: a wrong value in the code under
// test does not pass through it).
constexpr std::uint32_t kWindowDesc = 0x82000;
constexpr std::uint32_t kWindowSecond = 0x82020;
constexpr std::uint32_t kNvmGens = 0xB6100;


}  // namespace

// Without own_record the device has no adapter record, handle or register routes, and register
// accesses have to reach Read and Write in another way. The DMA routines are replaced in both
// cases.
FakeDevice::FakeDevice(bool own_record) {
  g_fake = this;
  // Each set lists the send queue's registers and then the receive queue's, in the order base low,
  // base high, length, head, tail; the code below uses these indexes 0 to 4. The first send
  // register also serves as the path that names the set. Only the sixth set is marked as sideband,
  // and command 0x0C00 is answered on that one alone.
  sets_ = {
      {{0x80000, 0x80100, 0x80200, 0x80300, 0x80400}, {0x80080, 0x80180, 0x80280, 0x80380, 0x80480}, false},
      {{0x80040, 0x80140, 0x80240, 0x80340, 0x80440}, {0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0}, false},
      {{0x80044, 0x80144, 0x80244, 0x80344, 0x80444}, {0x800C4, 0x801C4, 0x802C4, 0x803C4, 0x804C4}, false},
      {{0x80048, 0x80148, 0x80248, 0x80348, 0x80448}, {0x800C8, 0x801C8, 0x802C8, 0x803C8, 0x804C8}, false},
      {{0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300},
       {0x22E380, 0x22E400, 0x22E480, 0x22E500, 0x22E580}, false},
      {{0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00},
       {0x22FE80, 0x22FF00, 0x22FF80, 0x230000, 0x230080}, true},
      {{0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0},
       {0x2300D4, 0x2300D8, 0x2300DC, 0x2300E0, 0x2300E4}, false},
      {{0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648},
       {0x22E64C, 0x22E650, 0x22E654, 0x22E658, 0x22E65C}, false},
  };
  if (own_record) {
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = 0x00000700;
    if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS || record_ == nullptr) {
      std::abort();
    }
    handle_ = _OxaAdapterHandleFromStructure(record_);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record_->Operations, &ReadRoute);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(record_->Operations, &WriteRoute);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModulePointerOffset>(record_->Operations,
                                                                          &PointerRoute);
  }
  static const OXA_DEVICE_DMA_ROUTINES routines = {&AllocateDma, &FreeDma};
  previous_dma_ = _OxaReplaceDeviceDmaRoutines(&routines);
  regs_[kWindowEnable] = 1;
  regs_[kNvmGens] = 3u << 5;  // 4096 words
  regs_[0xB6108] = 0x40;      // NVM present
}

FakeDevice::~FakeDevice() {
  // The former DMA routines return first, blocks still handed out are freed by their address, and
  // g_fake is cleared last, so a register access made while the record is released still finds the
  // device.
  _OxaReplaceDeviceDmaRoutines(previous_dma_);
  if (record_ != nullptr) (void)_OxaFreeAdapterStructure(record_);
  for (const auto& [physical, size] : allocations_) {
    (void)size;
    std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(physical)));
  }
  g_fake = nullptr;
}

// ---- routes from the adapter layer ----

OXA_STATUS FakeDevice::ReadRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = g_fake->Read(offset);
  return OXA_SUCCESS;
}

OXA_STATUS FakeDevice::WriteRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  g_fake->Write(offset, value);
  return OXA_SUCCESS;
}

OXA_STATUS FakeDevice::PointerRoute(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id,
                                    std::uint32_t* offset) {
  if (id != 14) return OXA_STATUS_NOT_IMPLEMENTED;
  *offset = g_fake->nvm_module_pointer_;
  return OXA_SUCCESS;
}

void* FakeDevice::AllocateDma(OXA_ADAPTER_HANDLE, std::uint32_t size, std::uint32_t alignment,
                              std::uint64_t* physical) {
  if (size == 0) return nullptr;
  if (alignment == 0) alignment = 1;
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
  // become 163 / 64 * 64 = 128.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, rounded);
  *physical = reinterpret_cast<std::uintptr_t>(p);
  g_fake->allocations_[*physical] = size;
  return p;
}

void FakeDevice::FreeDma(OXA_ADAPTER_HANDLE, void* virtual_address) {
  const std::uint64_t physical = reinterpret_cast<std::uintptr_t>(virtual_address);
  // An address that is not in the table, such as one freed before, is noted and left alone;
  // freeing it a second time would corrupt the heap.
  if (g_fake->allocations_.erase(physical) == 0) {
    g_fake->strays_.push_back("free of memory not handed out");
    return;
  }
  std::free(virtual_address);
}

std::uint8_t* FakeDevice::Map(std::uint64_t physical, std::uint64_t length, const char* what) {
  // upper_bound finds the first block that starts behind the address, so the one before it is the
  // only candidate. The whole range must lie in it: in a block of 0x100 bytes at 0x1000, 0x20
  // bytes from 0x10F0 end at 0x1110 and are refused.
  auto it = allocations_.upper_bound(physical);
  if (it != allocations_.begin()) {
    --it;
    if (physical >= it->first && physical + length <= it->first + it->second) {
      return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(physical));
    }
  }
  strays_.push_back(std::string(what) + " outside DMA memory");
  return nullptr;
}

// ---- registers ----

std::uint32_t FakeDevice::Register(std::uint32_t offset) { return regs_[offset]; }

void FakeDevice::SetRegister(std::uint32_t offset, std::uint32_t value) { regs_[offset] = value; }

const FakeDevice::RingSet* FakeDevice::SetOfSendRegister(std::uint32_t offset, int which) const {
  for (const RingSet& set : sets_) {
    if (set.sq[which] == offset) return &set;
  }
  return nullptr;
}

std::uint32_t FakeDevice::Read(std::uint32_t offset) {
  // Polling is what moves delayed work on: the ring is served before the head is returned, so the
  // reader sees an answer that has just fallen due.
  if (const RingSet* set = SetOfSendRegister(offset, 3)) ServeRing(*set);
  if (offset == kWindowControl) ServeWindow();
  return regs_[offset];
}

void FakeDevice::Write(std::uint32_t offset, std::uint32_t value) {
  writes_.emplace_back(offset, value);
  if (offset == kWindowControl) {
    // Bit 1 starts a command only when it goes from 0 to 1, so the old value is read before it is
    // overwritten. Writing the bit again while it is still set starts nothing.
    const bool was_pending = (regs_[offset] & 0x2) != 0;
    regs_[offset] = value;
    if (!was_pending && (value & 0x2) && (regs_[kWindowEnable] & 1)) StartWindow();
    return;
  }
  regs_[offset] = value;
  if (const RingSet* set = SetOfSendRegister(offset, 4)) ServeRing(*set);
}

std::uint64_t FakeDevice::NowUs() { return sim::now_ns() / 1000; }

// ---- knobs ----

bool FakeDevice::Decide(std::uint16_t opcode, std::uint32_t path, Knob* knob) {
  for (ActiveKnob& active : knobs_) {
    const Knob& k = active.knob;
    if (k.opcode != 0 && k.opcode != opcode) continue;
    if (k.path.has_value() && *k.path != path) continue;
    // Counts each matching command that gets this far. With skip 2 the first two go on to the
    // later knobs and the third is the first to be changed. A negative times sets no limit. The
    // first knob that takes a command ends the search, so later knobs do not count it.
    if (active.seen++ < k.skip) continue;
    if (k.times >= 0 && active.applied >= k.times) continue;
    ++active.applied;
    *knob = k;
    return true;
  }
  return false;
}

void FakeDevice::ApplyKnob(const Knob& knob, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  if (knob.random_seed.has_value()) {
    // The number of commands seen so far enters the seed, so successive answers differ and a rerun
    // of the same test repeats them.
    std::uint64_t state = *knob.random_seed + commands_.size();
    auto next = [&state] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<std::uint8_t>(state >> 56);
    };
    for (std::size_t i = 4; i < sizeof(desc); ++i) RecordBytes(desc)[i] = next();
    for (std::uint8_t& b : buffer) b = next();
  }
  if (knob.return_code.has_value()) desc.retval = *knob.return_code;
  for (const auto& [position, bytes] : knob.patches) {
    for (std::size_t i = 0; i < bytes.size() && position + i < sizeof(desc); ++i) {
      RecordBytes(desc)[position + i] = bytes[i];
    }
  }
}

// ---- rings ----

void FakeDevice::ServeRing(const RingSet& set) {
  const std::uint32_t length = regs_[set.sq[2]];
  const std::uint32_t count = length & 0x3FF;
  if ((length & 0x80000000u) == 0 || count == 0) return;
  const std::uint64_t ring = regs_[set.sq[0]] | (static_cast<std::uint64_t>(regs_[set.sq[1]]) << 32);
  std::uint32_t head = regs_[set.sq[3]];
  const std::uint32_t tail = regs_[set.sq[4]];
  // A tail at or beyond count would never be met by the head, which wraps at count, and the loop
  // would not end.
  if (head >= count || tail >= count) return;
  while (head != tail) {
    std::uint8_t* slot = Map(ring + 32ull * head, 32, "descriptor read");
    if (slot == nullptr) return;
    NORL_AQ_DESC desc;
    std::memcpy(&desc, slot, sizeof(desc));
    // A waiting command is visited at each poll. Its entry, keyed by ring and slot, makes the knob
    // choice, the arrival time and the log entry happen once.
    const auto key = std::make_pair(set.sq[0], head);
    auto it = pending_.find(key);
    if (it == pending_.end()) {
      Pending pending{NowUs(), false, {}};
      pending.has_knob = Decide(desc.opcode, set.sq[0], &pending.knob);
      it = pending_.emplace(key, pending).first;
      SeenCommand seen{set.sq[0], desc, {}};
      if (desc.flags & NORL_AQ_FLAG_BUF) {
        const std::uint64_t pa = (static_cast<std::uint64_t>(Get32(RecordBytes(desc) + 24)) << 32) |
                                 Get32(RecordBytes(desc) + 28);
        if (std::uint8_t* data = Map(pa, desc.datalen, "buffer read")) {
          seen.buffer.assign(data, data + desc.datalen);
        }
      }
      commands_.push_back(seen);
    }
    const Pending& pending = it->second;
    // Leaving here keeps the head on this descriptor, so the commands behind it wait too. With
    // delay_ms 5 the answer falls due 5000 us after the arrival, not after the last poll.
    if (pending.has_knob && pending.knob.no_answer) return;
    if (pending.has_knob && NowUs() < pending.arrival_us + 1000ull * pending.knob.delay_ms) return;

    std::vector<std::uint8_t> buffer;
    std::uint8_t* data = nullptr;
    if (desc.flags & NORL_AQ_FLAG_BUF) {
      const std::uint64_t pa = (static_cast<std::uint64_t>(Get32(RecordBytes(desc) + 24)) << 32) |
                               Get32(RecordBytes(desc) + 28);
      data = Map(pa, desc.datalen, "buffer access");
      if (data != nullptr) buffer.assign(data, data + desc.datalen);
    }
    NORL_AQ_DESC answer = desc;
    // The command takes effect before the knob changes the reply: a resource request that a knob
    // turns into an error has still taken the resource.
    Answer(set.sq[0], answer, buffer);
    if (pending.has_knob) ApplyKnob(pending.knob, answer, buffer);
    // Set after the knob, so random or patched bytes cannot hide the completion, and the error
    // flag is added by the final return code.
    answer.flags |= NORL_AQ_FLAG_DD | NORL_AQ_FLAG_CMP;
    if (answer.retval != 0) answer.flags |= NORL_AQ_FLAG_ERR;
    // The length comes from the command, because a knob may have changed the one in the answer,
    // while the buffer still has the command's size.
    if (data != nullptr) std::memcpy(data, buffer.data(), desc.datalen);
    std::memcpy(slot, &answer, sizeof(answer));
    pending_.erase(it);
    head = (head + 1) % count;
    regs_[set.sq[3]] = head;
  }
}

// Delivers an event into the receive queue of the set named by path. It fails for an unknown path,
// for a ring that is off, and when head equals tail, which means that no posted descriptor is
// left.
bool FakeDevice::PostEvent(std::uint32_t path, std::uint16_t opcode, std::uint16_t retval,
                           std::uint16_t flags, const std::vector<std::uint8_t>& payload,
                           std::optional<std::uint16_t> datalen) {
  const RingSet* set = SetOfSendRegister(path, 0);
  if (set == nullptr) return false;
  const std::uint32_t length = regs_[set->rq[2]];
  const std::uint32_t count = length & 0x3FF;
  if ((length & 0x80000000u) == 0 || count == 0) return false;
  const std::uint32_t head = regs_[set->rq[3]];
  if (head >= count || head == regs_[set->rq[4]]) return false;
  const std::uint64_t ring = regs_[set->rq[0]] | (static_cast<std::uint64_t>(regs_[set->rq[1]]) << 32);
  std::uint8_t* slot = Map(ring + 32ull * head, 32, "event descriptor");
  if (slot == nullptr) return false;
  NORL_AQ_DESC desc;
  std::memcpy(&desc, slot, sizeof(desc));
  const std::uint64_t pa =
      (static_cast<std::uint64_t>(Get32(RecordBytes(desc) + 24)) << 32) | Get32(RecordBytes(desc) + 28);
  // Until it is overwritten, the descriptor describes the posted buffer, and datalen is its size.
  // A longer payload is cut, but the event still reports the full length: 600 bytes into a
  // 512-byte buffer copy 512 and report 600, unless the caller passes another datalen.
  const std::size_t room = desc.datalen;
  const std::size_t copy = payload.size() < room ? payload.size() : room;
  if (copy != 0) {
    std::uint8_t* data = Map(pa, copy, "event buffer");
    if (data == nullptr) return false;
    std::memcpy(data, payload.data(), copy);
  }
  desc.opcode = opcode;
  desc.retval = retval;
  desc.flags = flags;
  desc.datalen = datalen.has_value() ? *datalen : static_cast<std::uint16_t>(payload.size());
  std::memcpy(slot, &desc, sizeof(desc));
  regs_[set->rq[3]] = (head + 1) % count;
  return true;
}

void FakeDevice::InstallForeignOwner(std::uint32_t path) {
  const RingSet* set = SetOfSendRegister(path, 0);
  if (set == nullptr) return;
  // Both queues look enabled with 32 entries, at bases that did not come from AllocateDma; head
  // and tail stay as they are.
  regs_[set->sq[0]] = 0x1000;
  regs_[set->sq[1]] = 0;
  regs_[set->sq[2]] = 0x80000000u | 32;
  regs_[set->rq[0]] = 0x2000;
  regs_[set->rq[1]] = 0;
  regs_[set->rq[2]] = 0x80000000u | 32;
}

// ---- command window ----

void FakeDevice::StartWindow() {
  std::uint8_t raw[32];
  for (int i = 0; i < 8; ++i) Put32(raw + 4 * i, regs_[kWindowDesc + 4 * i]);
  NORL_AQ_DESC desc;
  std::memcpy(&desc, raw, sizeof(desc));
  window_busy_ = true;
  window_second_due_ = false;
  window_pending_ = Pending{NowUs(), false, {}};
  window_pending_.has_knob = Decide(desc.opcode, kWindowPath, &window_pending_.knob);
  SeenCommand seen{kWindowPath, desc, {}};
  // The buffer registers are read only when both flags are set. With the buffer flag alone,
  // ServeWindow starts from zeros.
  if ((desc.flags & NORL_AQ_FLAG_BUF) && (desc.flags & NORL_AQ_FLAG_RD)) {
    const std::uint32_t size = desc.datalen <= 4096 ? desc.datalen : 4096;
    for (std::uint32_t i = 0; i < size; ++i) {
      // Each register holds four bytes, lowest first: byte 6 lies in the register at +4, shifted
      // by 16.
      seen.buffer.push_back(static_cast<std::uint8_t>(regs_[kWindowBuffer + (i & ~3u)] >> (8 * (i & 3))));
    }
  }
  window_desc_ = desc;
  window_buffer_ = seen.buffer;
  commands_.push_back(seen);
  ServeWindow();
}

void FakeDevice::ServeWindow() {
  auto write_area = [this](std::uint32_t base, const NORL_AQ_DESC& desc) {
    std::uint8_t raw[32];
    std::memcpy(raw, &desc, sizeof(raw));
    for (int i = 0; i < 8; ++i) regs_[base + 4 * i] = Get32(raw + 4 * i);
  };
  // Second half of kFirstThenSecond: the true answer reaches the second area, bit 1 is cleared and
  // bit 3 reports it.
  if (window_second_due_ && NowUs() >= window_second_at_us_) {
    window_second_due_ = false;
    write_area(kWindowSecond, window_answer_);
    regs_[kWindowControl] = (regs_[kWindowControl] & ~0x2u) | 0x8u;
    return;
  }
  if (!window_busy_) return;
  const Pending& pending = window_pending_;
  if (pending.has_knob && pending.knob.no_answer) return;
  if (pending.has_knob && NowUs() < pending.arrival_us + 1000ull * pending.knob.delay_ms) return;
  window_busy_ = false;

  NORL_AQ_DESC desc = window_desc_;
  std::vector<std::uint8_t> buffer;
  if (desc.flags & NORL_AQ_FLAG_BUF) {
    buffer = window_buffer_;
    buffer.resize(desc.datalen <= 4096 ? desc.datalen : 4096, 0);
  }
  NORL_AQ_DESC answer = desc;
  Answer(kWindowPath, answer, buffer);
  if (pending.has_knob) ApplyKnob(pending.knob, answer, buffer);
  answer.flags |= NORL_AQ_FLAG_DD | NORL_AQ_FLAG_CMP;
  if (answer.retval != 0) answer.flags |= NORL_AQ_FLAG_ERR;
  if (answer.flags & NORL_AQ_FLAG_BUF) {
    for (std::uint32_t i = 0; i < buffer.size(); ++i) {
      std::uint32_t& reg = regs_[kWindowBuffer + (i & ~3u)];
      const unsigned shift = 8 * (i & 3);
      reg = (reg & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(buffer[i]) << shift);
    }
  }
  // A stale copy: what a reader of the wrong area would get.
  NORL_AQ_DESC stale = answer;
  std::memset(RecordBytes(stale) + 16, 0xEE, 16);
  const WindowAnswer kind = pending.has_knob ? pending.knob.window : WindowAnswer::kFirstArea;
  switch (kind) {
    case WindowAnswer::kFirstArea:
      write_area(kWindowDesc, answer);
      regs_[kWindowControl] = (regs_[kWindowControl] & ~0x2u) | 0x4u;
      break;
    case WindowAnswer::kBothAreas:
      write_area(kWindowDesc, stale);
      write_area(kWindowSecond, answer);
      regs_[kWindowControl] = (regs_[kWindowControl] & ~0x2u) | 0x4u | 0x8u;
      break;
    case WindowAnswer::kFirstThenSecond:
      write_area(kWindowDesc, stale);
      // Bit 2 reports the stale first area while bit 1 stays set, the sign that the final answer
      // is still to come. With no_second that answer does not arrive and the device leaves bit 1
      // set.
      regs_[kWindowControl] |= 0x4u;
      window_answer_ = answer;
      if (!pending.knob.no_second) {
        window_second_due_ = true;
        window_second_at_us_ = NowUs() + 1000ull * pending.knob.second_delay_ms;
      }
      break;
  }
}

// ---- firmware ----

void FakeDevice::SetVersions(std::uint32_t build, const std::uint8_t fw[4], const std::uint8_t api[4]) {
  build_ = build;
  std::memcpy(fw_, fw, 4);
  std::memcpy(api_, api, 4);
}

void FakeDevice::SetForeignHolder(std::uint16_t resource, std::uint32_t time_left_ms, bool expires) {
  foreign_[resource] = Holder{time_left_ms, expires, NowUs()};
}

bool FakeDevice::HeldByForeign(std::uint16_t resource, std::uint32_t* time_left) {
  auto it = foreign_.find(resource);
  if (it == foreign_.end()) return false;
  const Holder& h = it->second;
  if (!h.expires) {
    *time_left = h.time_left_ms;
    return true;
  }
  // With 3000 ms at the start and 1200 passed, 1800 are left; at 3000 the holder is dropped and
  // the resource is free.
  const std::uint64_t passed_ms = (NowUs() - h.since_us) / 1000;
  if (passed_ms >= h.time_left_ms) {
    foreign_.erase(it);
    return false;
  }
  *time_left = static_cast<std::uint32_t>(h.time_left_ms - passed_ms);
  return true;
}

std::uint32_t FakeDevice::ShadowRamWords() { return 512u << ((regs_[kNvmGens] >> 5) & 7); }

// Carries out one command and edits descriptor and buffer in place. The descriptor arrives as a
// copy of the command, so fields not touched here return as they were sent. The command's
// parameters start at byte 16.
void FakeDevice::Answer(std::uint32_t path, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) {
  std::uint8_t* d = RecordBytes(desc);
  desc.retval = 0;
  const bool sideband = [&] {
    const RingSet* set = SetOfSendRegister(path, 0);
    return set != nullptr && set->sideband;
  }();
  switch (desc.opcode) {
    case 0x0001:
      Put32(d + 20, build_);
      std::memcpy(d + 24, fw_, 4);
      std::memcpy(d + 28, api_, 4);
      break;
    case 0x0003:
    case 0x0004:
      break;
    case 0x0008: {
      const std::uint16_t resource = Get16(d + 16);
      std::uint32_t left = 0;
      if (HeldByForeign(resource, &left)) {
        desc.retval = 12;
        Put32(d + 20, left);
        if (resource == 4) Put16(d + 28, 1);
      } else {
        held_.insert(resource);
        if (resource == 4) Put16(d + 28, 0);
      }
      break;
    }
    case 0x0009:
      held_.erase(Get16(d + 16));
      break;
    case 0x000A:
    case 0x000B: {
      const std::vector<std::uint8_t>& records = caps_[desc.opcode];
      const std::uint32_t count = static_cast<std::uint32_t>(records.size() / 32);
      // A buffer that is too short gets code 9 and no records, but the count is still returned, so
      // a caller can size the next one: 40 records need 1280 bytes.
      if (records.size() > buffer.size()) {
        desc.retval = 9;
      } else if (!records.empty()) {
        std::memcpy(buffer.data(), records.data(), records.size());
      }
      Put32(d + 20, count);
      break;
    }
    case 0x0208:
      if (buffer.size() >= 4) {
        const std::uint16_t type = Get16(buffer.data()) & 0x7F;
        const std::uint16_t count = Get16(buffer.data() + 2);
        // The bound lets an id in only if both its bytes fit: an 8-byte buffer takes two, however
        // large count is. One counter serves all types.
        for (std::uint32_t i = 0; i < count && 4 + 2 * i + 1 < buffer.size(); ++i) {
          const std::uint16_t id = next_element_++;
          elements_[type].insert(id);
          Put16(buffer.data() + 4 + 2 * i, id);
        }
      }
      break;
    case 0x0209:
      if (buffer.size() >= 4) {
        const std::uint16_t type = Get16(buffer.data()) & 0x7F;
        const std::uint16_t count = Get16(buffer.data() + 2);
        for (std::uint32_t i = 0; i < count && 4 + 2 * i + 1 < buffer.size(); ++i) {
          elements_[type].erase(Get16(buffer.data() + 4 + 2 * i));
        }
      }
      break;
    case 0x0701:
    case 0x0703: {
      if (!held_.count(1)) {
        desc.retval = 10;
        break;
      }
      const std::uint32_t offset = Get16(d + 16) | (static_cast<std::uint32_t>(d[18]) << 16);
      const std::uint32_t length = Get16(d + 22);
      if (Get16(d + 20) != 0) {
        desc.retval = 2;
        break;
      }
      // Offset and length count bytes but the RAM holds words, so both must be even; with 4096
      // words the end may be at most 8192.
      if ((offset & 1) || (length & 1) || offset + length > 2 * ShadowRamWords() ||
          length > buffer.size()) {
        desc.retval = 18;
        break;
      }
      for (std::uint32_t i = 0; i < length / 2; ++i) {
        std::uint16_t& word = sram_[offset / 2 + i];
        if (desc.opcode == 0x0701) {
          Put16(buffer.data() + 2 * i, word);
        } else {
          word = Get16(buffer.data() + 2 * i);
        }
      }
      break;
    }
    case 0x0702:
      if (!held_.count(1)) desc.retval = 10;
      break;
    case 0x0706: {
      if (!held_.count(1)) {
        desc.retval = 10;
        break;
      }
      const std::uint32_t vpd = sram_[0x2F];
      const std::uint32_t alt = sram_[0x3E];
      std::uint16_t sum = 0;
      for (std::uint32_t i = 0; i < ShadowRamWords(); ++i) {
        // Two areas of 512 words, found through the pointers in words 0x2F and 0x3E, stay out of
        // the sum, which wraps at 16 bits.
        if ((i >= vpd && i < vpd + 512) || (i >= alt && i < alt + 512)) continue;
        sum = static_cast<std::uint16_t>(sum + sram_[i]);
      }
      Put16(d + 18, sum);
      break;
    }
    case 0x0900:
    case 0x0902: {
      const std::uint32_t a0 = Get32(d + 16);
      const std::uint32_t a1 = Get32(d + 24);
      // Both addresses are checked before either word is touched, so a refused write changes
      // nothing.
      if (a0 >= 2048 || a1 >= 2048) {
        desc.retval = 18;
        break;
      }
      if (desc.opcode == 0x0900) {
        alt_ram_[a0] = Get32(d + 20);
        alt_ram_[a1] = Get32(d + 28);
      } else {
        Put32(d + 20, alt_ram_[a0]);
        Put32(d + 28, alt_ram_[a1]);
      }
      break;
    }
    case 0x0C00: {
      if (!sideband || buffer.size() < 12) {
        desc.retval = 3;
        break;
      }
      const std::uint8_t dest = buffer[0];
      const std::uint64_t address = Get16(buffer.data() + 6) |
                                    (static_cast<std::uint64_t>(Get32(buffer.data() + 8)) << 16);
      // A write takes its data from bytes 12-15; with a shorter buffer the request is treated as a
      // read. The value read goes to bytes 4-7, over the low part of the address at byte 6.
      if (buffer[2] == 1 && buffer.size() >= 16) {
        sideband_[{dest, address}] = Get32(buffer.data() + 12);
      } else {
        Put32(buffer.data() + 4, sideband_[{dest, address}]);
      }
      break;
    }
    case 0xFF11:
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
      break;
    default:
      desc.retval = 3;
      break;
  }
}

}  // namespace norl_test
