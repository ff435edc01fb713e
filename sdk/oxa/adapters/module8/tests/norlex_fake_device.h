// A small stand-in for a norlex controller behind an adapter record of its
// own: a register file, the admin queue's send ring served when its tail
// register is written, receive-ring events a test posts, self-clearing PF
// reset and a reset status a test sets. DMA memory is host memory, so the
// tests look at rings and buffers directly. Without a kernel-driver stand-in
// the OS layer's delays return at once.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_type.h"
#include "sdk/oxa/src/device_i.h"

namespace norlex_test {

struct SeenCommand {
  NORL_AQ_DESC desc;                 // as the firmware found it in the ring
  std::vector<std::uint8_t> buffer;  // the attached buffer (datalen bytes)
};

class FakeDevice {
 public:
  FakeDevice();
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  std::uint32_t Register(std::uint32_t offset) const;
  void SetRegister(std::uint32_t offset, std::uint32_t value) { regs_[offset] = value; }
  // Every register write in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  std::vector<SeenCommand> commands;

  // Commands left unanswered (the head stays) before the firmware answers again.
  int silent = 0;
  // The firmware's answer: may change the descriptor (retval, parameters) and
  // the buffer. Default: version 0x0001 answered, everything else success.
  std::function<void(NORL_AQ_DESC&, std::vector<std::uint8_t>&)> answer;
  // PF reset (0x91000 bit 0) clears itself on the next read unless stuck.
  bool pf_reset_stuck = false;

  // Writes an event into the receive ring at the firmware's head and moves
  // the head on.
  void PostEvent(std::uint16_t opcode, std::uint16_t retval, std::uint16_t flags,
                 const std::vector<std::uint8_t>& payload);
  // Answers everything up to the tail, as a firmware that was slow.
  void CatchUp() { Serve(Register(0x14E000), true); }
  // DMA allocations still held.
  std::size_t DmaHeld() const { return dma_.size(); }

 private:
  static OXA_STATUS ReadRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value);
  static OXA_STATUS WriteRoute(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value);
  static void* AllocateDma(OXA_ADAPTER_HANDLE, std::uint32_t size, std::uint32_t alignment,
                           std::uint64_t* physical);
  static void FreeDma(OXA_ADAPTER_HANDLE, void* virtual_address);
  std::uint32_t Read(std::uint32_t offset);
  void Write(std::uint32_t offset, std::uint32_t value);
  void Serve(std::uint32_t tail, bool catch_up = false);
  std::uint8_t* At(std::uint64_t physical) const {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(physical));
  }

  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  const OXA_DEVICE_DMA_ROUTINES* previous_dma_ = nullptr;
  std::unordered_map<std::uint32_t, std::uint32_t> regs_;
  std::map<std::uint64_t, std::uint32_t> dma_;
  std::uint32_t sq_next_ = 0;  // next send slot the firmware reads
};

// A hardware record on the fake with the module's queue sizes (32 entries,
// 4096-byte buffers).
struct FakeRig {
  FakeDevice device;
  NORLEX_HW hw{};
  FakeRig();
};

}  // namespace norlex_test
