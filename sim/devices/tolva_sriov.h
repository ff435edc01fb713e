// SR-IOV of the simulated Jarnel controller: the SR-IOV extended capability
// at configuration offset 0x160 of the physical function, and the virtual
// functions it puts on the machine while VF Enable is set.
//
// Capability (byte offsets): 0x160 header (id 0x0010, version 1), 0x168
// control (bit 0 VF Enable, bit 3 VF memory space, bit 4 ARI) and status,
// 0x16C initial and total VFs, 0x170 NumVFs, 0x174 first-VF offset and VF
// stride, 0x178 VF device id (high half), 0x17C supported page sizes, 0x180
// system page size, 0x184-0x198 VF BAR0-5 (BAR0 and BAR3 implemented, 16 KB
// each per VF).
//
// While VF Enable is set and NumVFs is not 0, VF n is a function of its own
// at routing id PF + offset + n * stride: its register window (16 KB) at VF
// BAR0 + n * spacing and its MSI-X window (16 KB) at VF BAR3 + n * spacing,
// where the spacing is the larger of 16 KB and the system page size. Its
// mailbox is the PF's channel n. Clearing VF Enable removes them. The
// physical function's BAR1 is the memory the VF BARs are usually placed in.
//
// Each VF has a frame engine of its own (tolva_datapath.h), two transmit
// and two receive queues in advanced form at the PF's queue 0-1 offsets of
// its register window (0x2800/0x3800 + 0x100 q). It has no port: it sends
// through the PF's (PF transmit control enable and 0x0C90 bit n must be on),
// and the PF's receive side hands it the frames its pool n steers (receive
// addresses in pool queue mode) while 0x0C8C bit n is on, on its receive
// queue 0. Its counters count what its engine sent and received (octets
// with FCS). A function-level reset (CTRL bit 26) resets its queues.
//
// Machine description: "model": {"kind": "tolva", "device_id": <a Jarnel id>,
//   "sriov": {"total_vfs": 8, "first_vf_offset": 128, "vf_stride": 2}}.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/device_model.h"
#include "sim/devices/tolva_datapath.h"
#include "sim/devices/tolva_lock.h"

namespace sim {

class TolvaModel;
struct PciFunction;

struct TolvaSriovConfig {
  std::uint16_t total_vfs = 0;  // 0: no SR-IOV capability
  std::uint16_t first_vf_offset = 0x80;
  std::uint16_t vf_stride = 2;
  // Knob: bytes the switch cuts off a frame from one function to another
  // VF (tolva_datapath.h); 0 healthy.
  std::uint32_t switch_trim = 0;
  // Knob: the switch flips a byte of such a frame.
  bool switch_corrupt = false;
  // Knob: the switch hands the VF a stray copy of such a frame first.
  bool switch_stray = false;
};

// Where the VFs of the physical function stand now.
struct TolvaSriovState {
  std::vector<PciFunction*> vfs;  // VF n at index n
  std::uint32_t count = 0;
  std::uint64_t bar0 = 0, bar3 = 0, spacing = 0;
};

// One virtual function of the Jarnel: its register window and MSI-X window.
class TolvaVfFunctionModel : public DeviceModel {
 public:
  static constexpr std::uint64_t kWindowSize = 0x4000;
  static constexpr int kRegisterBar = 0;
  static constexpr int kMsixBar = 3;
  // Counter registers (32 bits, wrapping, read-only to software).
  static constexpr std::uint32_t kPacketsReceived = 0x0F10;
  static constexpr std::uint32_t kPacketsTransmitted = 0x0F14;
  static constexpr std::uint32_t kOctetsReceived = 0x0F18;
  static constexpr std::uint32_t kOctetsTransmitted = 0x0F34;
  static constexpr std::uint32_t kMulticastReceived = 0x0F3C;

  TolvaVfFunctionModel(TolvaModel& pf, std::uint32_t vf);

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  std::uint32_t vf() const { return vf_; }
  // Model side: counters count on (wrapping at 32 bits) or are set.
  void Count(std::uint32_t counter, std::uint32_t amount);
  void SetCounter(std::uint32_t counter, std::uint32_t value);
  std::uint32_t Peek(std::uint32_t offset);
  // The PF's transmit control was written: queues waiting for it start.
  void TransmitControlWritten();
  // The VF's frame engine (the PF's receive side delivers into it).
  TolvaDatapath* datapath() { return datapath_.get(); }

 private:
  using ReadFn = std::uint32_t (TolvaVfFunctionModel::*)(std::uint32_t offset);
  using WriteFn = void (TolvaVfFunctionModel::*)(std::uint32_t offset, std::uint32_t value);
  struct Region {
    std::uint32_t first, last;
    ReadFn read;
    WriteFn write;
  };
  static const Region kRegions[];

  std::uint32_t ReadPlain(std::uint32_t offset);
  void WritePlain(std::uint32_t offset, std::uint32_t value);
  void WriteCtrl(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadStatus(std::uint32_t offset);
  std::uint32_t ReadMailbox(std::uint32_t offset);
  void WriteMailbox(std::uint32_t offset, std::uint32_t value);
  void WriteReadOnly(std::uint32_t offset, std::uint32_t value);
  std::uint32_t ReadRings(std::uint32_t offset);
  void WriteRings(std::uint32_t offset, std::uint32_t value);

  std::recursive_mutex mutex_;  // taken only through TolvaModelLock (tolva_lock.h)
  TolvaModel& pf_;
  std::uint32_t vf_;
  std::map<std::uint32_t, std::uint32_t> regs_;
  std::map<std::uint32_t, std::uint32_t> msix_;
  std::unique_ptr<TolvaDatapath> datapath_;
};

}  // namespace sim
