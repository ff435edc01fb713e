/*
 * Plays the controller's side of the admin queue in host memory. Register accesses and DMA
 * allocations of the adapter layer are routed to one FakeDevice, and a write to the send tail of
 * an enabled ring serves the waiting commands before it returns. Each command is logged, passed to
 * `answer`, and written back to its slot and buffer. Events travel the other way through
 * PostEvent, which fills the receive slots the software has armed.
 */
#include "sdk/oxa/adapters/module8/tests/norlex_fake_device.h"

#include <cstdlib>
#include <cstring>

#include "sdk/oxa/src/oxaioctllib.h"

namespace norlex_test {
namespace {

// The routed callbacks get no object pointer and find the device here, so only one FakeDevice may
// exist at a time.
FakeDevice* g_fake = nullptr;

// Register offsets as the controller defines them.
constexpr std::uint32_t kAtqBal = 0x146000, kAtqBah = 0x156000, kAtqLen = 0x15E000,
                        kAtqHead = 0x106000, kAtqTail = 0x14E000;
// The receive tail has no constant because the fake only stores and logs writes to it.
constexpr std::uint32_t kArqBal = 0x8E000, kArqBah = 0x96000, kArqLen = 0x9E000,
                        kArqHead = 0x86000;
constexpr std::uint32_t kPfReset = 0x91000;

void put16(std::uint8_t* b, unsigned at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

FakeDevice::FakeDevice() {
  // Set before the routes are installed, since they dereference it.
  g_fake = this;
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000800;
  if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS || record_ == nullptr) {
    std::abort();
  }
  handle_ = _OxaAdapterHandleFromStructure(record_);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(record_->Operations, &ReadRoute);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(record_->Operations, &WriteRoute);
  // Static because allocations go through this table long after the constructor has returned.
  static const OXA_DEVICE_DMA_ROUTINES routines = {&AllocateDma, &FreeDma};
  previous_dma_ = _OxaReplaceDeviceDmaRoutines(&routines);
  // Device memory is host memory: copies into it are plain copies.
  OxaEnableUserMapping();
  regs_[0xB6008] = 0x18;  // post-reset loads done
  answer = [](NORL_AQ_DESC& desc, std::vector<std::uint8_t>&) {
    if (desc.opcode == 0x0001) {
      auto* b = reinterpret_cast<std::uint8_t*>(&desc);
      b[16 + 4] = 0x78;  // build 0x12345678
      b[16 + 5] = 0x56;
      b[16 + 6] = 0x34;
      b[16 + 7] = 0x12;
      b[16 + 9] = 3;    // firmware 3.7
      b[16 + 10] = 7;
      b[16 + 12] = 1;   // API 1.2.5.9
      b[16 + 13] = 2;
      b[16 + 14] = 5;
      b[16 + 15] = 9;
    }
  };
}

FakeDevice::~FakeDevice() {
  OxaDisableUserMapping();
  _OxaReplaceDeviceDmaRoutines(previous_dma_);
  (void)_OxaFreeAdapterStructure(record_);
  // Frees what the software still holds. Calling FreeDma here would erase entries from the map
  // while it is being walked.
  for (const auto& entry : dma_) std::free(At(entry.first));
  g_fake = nullptr;
}

std::uint32_t FakeDevice::Register(std::uint32_t offset) const {
  auto it = regs_.find(offset);
  return it != regs_.end() ? it->second : 0;
}

OXA_STATUS FakeDevice::ReadRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = g_fake->Read(offset);
  return OXA_SUCCESS;
}

OXA_STATUS FakeDevice::WriteRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  g_fake->Write(offset, value);
  return OXA_SUCCESS;
}

void* FakeDevice::AllocateDma(OXA_ADAPTER_HANDLE, std::uint32_t size, std::uint32_t alignment,
                              std::uint64_t* physical) {
  if (size == 0) return nullptr;
  if (alignment == 0) alignment = 1;
  // aligned_alloc wants a multiple of the alignment: 100 bytes aligned to 64 become 128.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) return nullptr;
  std::memset(p, 0xA5, rounded);  // the software must write what it relies on
  // The physical address is simply the host pointer, so an address found in a register or
  // descriptor leads straight back to the memory.
  if (physical != nullptr) *physical = reinterpret_cast<std::uintptr_t>(p);
  g_fake->dma_[reinterpret_cast<std::uintptr_t>(p)] = size;
  return p;
}

void FakeDevice::FreeDma(OXA_ADAPTER_HANDLE, void* virtual_address) {
  // Aborts on a block that was never handed out or was already freed, before the heap is touched.
  if (g_fake->dma_.erase(reinterpret_cast<std::uintptr_t>(virtual_address)) == 0) std::abort();
  std::free(virtual_address);
}

std::uint32_t FakeDevice::Read(std::uint32_t offset) {
  std::uint32_t value = Register(offset);
  // The caller still gets the value with the bit set; only the next read shows it clear, so a
  // waiting loop has to poll again.
  if (offset == kPfReset && (value & 1) != 0 && !pf_reset_stuck) regs_[offset] = value & ~1u;
  return value;
}

void FakeDevice::Write(std::uint32_t offset, std::uint32_t value) {
  writes.emplace_back(offset, value);
  regs_[offset] = value;
  // Software moving the head (ring programming, shut-down) moves the firmware's read point.
  if (offset == kAtqHead) sq_next_ = value;
  if (offset == kAtqTail && (Register(kAtqLen) & 0x80000000u) != 0) Serve(value);
}

void FakeDevice::Serve(std::uint32_t tail, bool catch_up) {
  // Counts tail writes, not commands. Skipped commands stay in the ring, and the next served write
  // handles them too.
  if (silent > 0 && !catch_up) {
    --silent;
    return;
  }
  const std::uint32_t count = Register(kAtqLen) & 0x3FF;
  std::uint8_t* ring = At((std::uint64_t{Register(kAtqBah)} << 32) | Register(kAtqBal));
  // The tail is one past the last command: from slot 31 with tail 1, slots 31 and 0 are served. A
  // count of 0 would break the modulo below.
  while (sq_next_ != tail && count != 0) {
    auto* slot = reinterpret_cast<NORL_AQ_DESC*>(ring + 32u * sq_next_);
    SeenCommand seen{*slot, {}};
    std::uint8_t* data = nullptr;
    if (slot->flags & 0x1000) {
      const std::uint64_t address = (std::uint64_t{norl_desc_get32(slot, 24)} << 32) |
                                    norl_desc_get32(slot, 28);
      data = At(address);
      seen.buffer.assign(data, data + slot->datalen);
    }
    commands.push_back(seen);
    // The answer is built on copies, so the log keeps the command as it was sent.
    NORL_AQ_DESC answered = *slot;
    std::vector<std::uint8_t> buffer = seen.buffer;
    if (answer) answer(answered, buffer);
    answered.flags |= 0x3;
    if (answered.retval != 0) answered.flags |= 0x4;
    *slot = answered;
    if (data != nullptr) std::memcpy(data, buffer.data(), buffer.size());
    sq_next_ = (sq_next_ + 1) % count;
  }
  // Moved only after every answer is in place, so software that sees the new head finds finished
  // descriptors.
  regs_[kAtqHead] = tail;
}

void FakeDevice::PostEvent(std::uint16_t opcode, std::uint16_t retval, std::uint16_t flags,
                           const std::vector<std::uint8_t>& payload) {
  const std::uint32_t count = Register(kArqLen) & 0x3FF;
  const std::uint32_t head = Register(kArqHead);
  std::uint8_t* ring = At((std::uint64_t{Register(kArqBah)} << 32) | Register(kArqBal));
  auto* slot = reinterpret_cast<NORL_AQ_DESC*>(ring + 32u * head);
  // The software put this address there when it armed the slot, so the receive ring must be open
  // before an event is posted.
  const std::uint64_t address =
      (std::uint64_t{norl_desc_get32(slot, 24)} << 32) | norl_desc_get32(slot, 28);
  std::memcpy(At(address), payload.data(), payload.size());
  auto* b = reinterpret_cast<std::uint8_t*>(slot);
  put16(b, 0, static_cast<std::uint16_t>(flags | 0x3));
  put16(b, 2, opcode);
  put16(b, 4, static_cast<std::uint16_t>(payload.size()));
  put16(b, 6, retval);
  regs_[kArqHead] = (head + 1) % count;
}

// Fills in what opening the queue needs but does not open it, so a test can still change the sizes
// first.
FakeRig::FakeRig() {
  hw.back = device.handle();
  hw.vendor_id = 0x1F5A;
  hw.device_id = 0x8A00;
  hw.adminq.num_rq_entries = 32;
  hw.adminq.num_sq_entries = 32;
  hw.adminq.rq_buf_size = 4096;
  hw.adminq.sq_buf_size = 4096;
}

}  // namespace norlex_test
