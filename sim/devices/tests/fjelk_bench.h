// A simulated machine with one 40G function, and a host-side stand-in for
// the driver's admin-queue rings, for tests that work at register level.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/tests/le_bytes.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim::testing {

inline constexpr std::uint64_t kBar0 = 0xE0000000ull;
inline constexpr std::uint64_t kMsixBase = 0xE1000000ull;

using testbytes::Le16;
using testbytes::Le32;
using testbytes::SetLe16;
using testbytes::SetLe32;

// A descriptor being built.
struct Desc {
  std::uint8_t b[32]{};
  // Fields are little-endian: flags at byte 0, opcode at 2, length at 4, return code at 6,
  // parameters from 16 to 31.
  explicit Desc(std::uint16_t opcode) {
    SetLe16(b, 0x2000);
    SetLe16(b + 2, opcode);
  }
  std::uint16_t flags() const { return Le16(b); }
  std::uint16_t opcode() const { return Le16(b + 2); }
  std::uint16_t length() const { return Le16(b + 4); }
  std::uint16_t retval() const { return Le16(b + 6); }
  std::uint8_t u8(int at) const { return b[at]; }
  std::uint16_t u16(int at) const { return Le16(b + at); }
  std::uint32_t u32(int at) const { return Le32(b + at); }
  // The setters return the descriptor so that calls can be chained on a temporary; Send takes its
  // Desc by value, so the temporary may end with the statement. Offsets are not checked and must
  // stay inside the 32 bytes.
  Desc& set8(int at, std::uint8_t v) { b[at] = v; return *this; }
  Desc& set16(int at, std::uint16_t v) { SetLe16(b + at, v); return *this; }
  Desc& set32(int at, std::uint32_t v) { SetLe32(b + at, v); return *this; }
};

// buffers[i] and buffer_physical[i] are the host and bus view of the same memory. On a send ring
// next is the slot to fill, on a receive ring the slot to read.
struct Ring {
  std::uint8_t* ring = nullptr;
  std::uint64_t ring_physical = 0;
  std::vector<std::uint8_t*> buffers;
  std::vector<std::uint64_t> buffer_physical;
  std::uint32_t entries = 0;
  std::uint32_t next = 0;
};

class FjelkBench {
 public:
  explicit FjelkBench(FjelkModelConfig config = DefaultConfig()) {
    // A fixed start time makes runs repeatable. The clock is shared by the whole process, so
    // building a second bench also sets the time back for the first.
    set_ns(1'000'000'000);
    machine_ = std::make_unique<Machine>();
    auto f = std::make_unique<PciFunction>();
    f->bus = 3;
    FjelkModel::ConfigureFunction(*f, config);
    f->ProgramBars({kBar0, 0, 0, kMsixBase, 0, 0});
    model_ = std::make_shared<FjelkModel>(config);
    f->model = model_;
    // The raw pointer is taken before the move. It stays valid because the machine owns the
    // function through a unique_ptr, which the vector can move without moving the function itself.
    function_ = f.get();
    machine_->functions.push_back(std::move(f));
    machine_->AttachModels();
  }
  static FjelkModelConfig DefaultConfig() {
    FjelkModelConfig c;
    c.device_id = FJELK_DEV_ID_DERVOSK_QSFP_A;
    return c;
  }

  FjelkModel& model() { return *model_; }
  Machine& machine() { return *machine_; }
  PciFunction& function() { return *function_; }

  std::uint32_t Reg(std::uint32_t offset) {
    std::uint64_t v = 0;
    machine_->ReadPhysical(kBar0 + offset, 4, &v);
    return static_cast<std::uint32_t>(v);
  }
  void SetReg(std::uint32_t offset, std::uint32_t value) { machine_->WritePhysical(kBar0 + offset, 4, value); }

  void* Dma(std::uint32_t size, std::uint64_t* physical) {
    return machine_->AllocateDma(size, 4096, false, physical);
  }

  // Sets up both rings of a register set as the driver does.
  void Bring(int set, std::uint32_t entries = 8, std::uint32_t buffer_size = 4096) {
    for (int arq = 0; arq < 2; ++arq) {
      Ring& r = arq ? arq_[set] : asq_[set];
      r = Ring{};
      r.entries = entries;
      r.ring = static_cast<std::uint8_t*>(Dma(entries * 32, &r.ring_physical));
      for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint64_t phys = 0;
        r.buffers.push_back(static_cast<std::uint8_t*>(Dma(buffer_size, &phys)));
        r.buffer_physical.push_back(phys);
        if (arq) {
          std::uint8_t* d = r.ring + 32 * i;
          // The receive descriptors are handed over with their buffers: 0x1000 marks a buffer, and
          // 0x0200 is added when it is larger than 512 bytes.
          SetLe16(d, buffer_size > 512 ? 0x1200 : 0x1000);
          SetLe16(d + 4, static_cast<std::uint16_t>(buffer_size));
          SetLe32(d + 24, static_cast<std::uint32_t>(phys >> 32));
          SetLe32(d + 28, static_cast<std::uint32_t>(phys));
        }
      }
      const FjelkQueueRegisters& q = arq ? kFjelkArqRegisters[set] : kFjelkAsqRegisters[set];
      // The length register holds the enable bit, so it is cleared first and written last; the
      // base registers never change under a running queue.
      for (std::uint32_t reg : {q.length, q.base_low, q.base_high, q.head, q.tail}) SetReg(reg, 0);
      SetReg(q.base_low, static_cast<std::uint32_t>(r.ring_physical));
      SetReg(q.base_high, static_cast<std::uint32_t>(r.ring_physical >> 32));
      SetReg(q.length, entries | kFjelkQueueEnable);
      // Equal head and tail mean that the firmware has no slot, so one slot stays out of use: 8
      // entries take 7 events.
      if (arq) SetReg(q.tail, entries - 1);
    }
  }

  // Places a command (with an optional buffer of size bytes) and rings the
  // tail; returns the ring's copy of the descriptor afterwards.
  Desc Send(int set, Desc d, const void* data = nullptr, std::uint16_t size = 0, std::uint8_t* out = nullptr,
            bool firmware_reads = true) {
    Ring& r = asq_[set];
    const std::uint32_t slot = r.next;
    if (size != 0) {
      // A 600-byte buffer that the firmware reads gives 0x2000 | 0x1000 | 0x0400 | 0x0200 =
      // 0x3600. The size must not exceed the buffer size given to Bring.
      SetLe16(d.b, static_cast<std::uint16_t>(d.flags() | 0x1000 | (firmware_reads ? 0x0400 : 0) | (size > 512 ? 0x0200 : 0)));
      SetLe16(d.b + 4, size);
      SetLe32(d.b + 24, static_cast<std::uint32_t>(r.buffer_physical[slot] >> 32));
      SetLe32(d.b + 28, static_cast<std::uint32_t>(r.buffer_physical[slot]));
      if (data != nullptr) std::memcpy(r.buffers[slot], data, size);
      else std::memset(r.buffers[slot], 0, size);
    }
    std::memcpy(r.ring + 32 * slot, d.b, 32);
    r.next = (slot + 1) % r.entries;
    SetReg(kFjelkAsqRegisters[set].tail, r.next);
    Desc back(0);
    // The model works on the command during the tail write above, so the slot already holds the
    // answer, or the untouched command if there was none.
    std::memcpy(back.b, r.ring + 32 * slot, 32);
    if (out != nullptr && size != 0) std::memcpy(out, r.buffers[slot], size);
    return back;
  }
  // Restarts the send ring as the driver's resume does.
  void ResumeSend(int set) {
    // Ring memory and buffers are kept; only the registers and the next slot start over.
    Ring& r = asq_[set];
    r.next = 0;
    const FjelkQueueRegisters& q = kFjelkAsqRegisters[set];
    for (std::uint32_t reg : {q.length, q.base_high, q.base_low, q.head, q.tail}) SetReg(reg, 0);
    SetReg(q.base_low, static_cast<std::uint32_t>(r.ring_physical));
    SetReg(q.base_high, static_cast<std::uint32_t>(r.ring_physical >> 32));
    SetReg(q.length, r.entries | kFjelkQueueEnable);
  }
  // Takes the next event off the receive ring, re-arming its slot; false when none.
  bool TakeEvent(int set, Desc* event, std::vector<std::uint8_t>* data = nullptr) {
    Ring& r = arq_[set];
    const FjelkQueueRegisters& q = kFjelkArqRegisters[set];
    if ((Reg(q.head) & 0x3FF) == r.next) return false;
    std::uint8_t* d = r.ring + 32 * r.next;
    std::memcpy(event->b, d, 32);
    if (data != nullptr) data->assign(r.buffers[r.next], r.buffers[r.next] + event->length());
    std::memset(d, 0, 32);
    // The slot is re-armed for a 4096-byte buffer, Bring's default, so take events only from rings
    // whose buffers are at least that large.
    SetLe16(d, 0x1200);
    SetLe16(d + 4, 4096);
    SetLe32(d + 24, static_cast<std::uint32_t>(r.buffer_physical[r.next] >> 32));
    SetLe32(d + 28, static_cast<std::uint32_t>(r.buffer_physical[r.next]));
    // The tail moves to the slot just emptied, which gives it to the firmware and keeps one slot
    // out of use as after Bring.
    SetReg(q.tail, r.next);
    r.next = (r.next + 1) % r.entries;
    return true;
  }

  Desc Nvm(int set, std::uint16_t opcode, std::uint8_t module, std::uint32_t offset, std::uint16_t length,
           bool last, const void* data = nullptr, std::uint8_t* out = nullptr) {
    Desc d(opcode);
    d.set8(16, last ? 1 : 0).set8(17, module).set16(18, length).set32(20, offset);
    // Opcode 0x0702 goes out without a buffer. Of the others, 0x0703 is the one whose buffer the
    // firmware reads.
    if (opcode == 0x0702) return Send(set, d);
    return Send(set, d, data, length, out, opcode == 0x0703);
  }
  Desc Acquire(int set, std::uint16_t access) {
    return Send(set, Desc(0x0008).set16(16, 1).set16(18, access));
  }

  std::uint16_t SrWord(std::uint32_t word) {
    // The word address occupies bits 14 to 29 and bit 30 starts the read, so word 1 gives
    // 0x40004000. Words must stay below 0x10000; the result is in the upper half of the data
    // register.
    SetReg(kFjelkRegSrControl, (word << 14) | 0x40000000u);
    return static_cast<std::uint16_t>(Reg(kFjelkRegSrData) >> 16);
  }

 private:
  std::unique_ptr<Machine> machine_;
  std::shared_ptr<FjelkModel> model_;
  PciFunction* function_ = nullptr;
  Ring asq_[kFjelkQueueSets];
  Ring arq_[kFjelkQueueSets];
};

// Flash offset of the Shadow RAM bank whose control word (bits 7:6 = 01)
// marks it valid, read from the flash; nothing unless exactly one bank is.
inline std::optional<std::uint32_t> ValidBankOffset(const sim::FjelkNvm& nvm) {
  std::optional<std::uint32_t> valid;
  for (const std::uint32_t base : {std::uint32_t{0}, std::uint32_t{0x10000}}) {
    if (base + 2 > nvm.flash_size()) break;
    const std::uint16_t control = static_cast<std::uint16_t>(nvm.FlashByte(base) | nvm.FlashByte(base + 1) << 8);
    if ((control & 0xC0) != 0x40) continue;
    // A second valid bank makes the choice ambiguous, so the answer is nothing and not the first
    // one found.
    if (valid) return std::nullopt;
    valid = base;
  }
  return valid;
}

}  // namespace sim::testing
