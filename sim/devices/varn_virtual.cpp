// The SR-IOV side of the simulated 10G controller: the SR-IOV extended
// capability of the physical function, the VFs' statistics counters that
// the PF's register space holds for each VF and that the frame path counts
// for the queues of each VF's pool, and the second offset of the low
// queues' receive split registers (a VF reaches its queue's split register
// at 0x1014 + 0x40q, the PF at 0x2100 + 4q).
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/devices/varn_model.h"
#include "sim/pci.h"

namespace sim {

namespace {

// Extended capabilities: a null capability at 0x100 leads to SR-IOV at 0x160.
constexpr std::uint32_t kFirstExtended = 0x100;
constexpr std::uint32_t kSriov = 0x160;
constexpr std::uint16_t kVarnVirtualSriovId = 0x0010;
constexpr std::uint16_t kVarnVirtualTotalVfs = 64;
constexpr std::uint16_t kVarnVirtualFirstVfOffset = 0x180;
constexpr std::uint16_t kVarnVirtualVfStride = 2;

// PF-side per-VF counters: received frames and octets (0x40 apart), sent
// frames (4 apart) and octets (8 apart), received multicast frames.
constexpr std::uint32_t kVfRxFrames = 0x101C;
constexpr std::uint32_t kVfRxOctets = 0x1020;
constexpr std::uint32_t kVfTxFrames = 0x8300;
constexpr std::uint32_t kVfTxOctets = 0x8400;
constexpr std::uint32_t kVfRxMulticast = 0xD01C;
constexpr unsigned kVfs = 64;

std::uint32_t RxFrames(unsigned vf) { return kVfRxFrames + 0x40 * vf; }
std::uint32_t RxOctets(unsigned vf) { return kVfRxOctets + 0x40 * vf; }
std::uint32_t TxFrames(unsigned vf) { return kVfTxFrames + 4 * vf; }
std::uint32_t TxOctets(unsigned vf) { return kVfTxOctets + 8 * vf; }
std::uint32_t RxMulticast(unsigned vf) { return kVfRxMulticast + 0x40 * vf; }

// Pools: on with the virtualisation control 0x51B0 bit 0 or a pool mode of
// the multiple-queue register 0x5818 (8-0xB); four queues a pool in mode 0xA,
// else two, as the receive side chooses them.
constexpr std::uint32_t kVarnVirtualPoolControl = 0x51B0;
constexpr std::uint32_t kVarnVirtualMultiQueue = 0x5818;
// Receive split registers of queues 0-15: kept at 0x2100 + 4q, also answering at 0x1014 + 0x40q.
constexpr std::uint64_t kSplitLow = 0x1014, kSplitKept = 0x2100;
constexpr std::uint64_t kSplitQueues = 16;

}  // namespace

void VarnModel::ConfigureSriov(PciFunction& function, const VarnRow& row) {
  if (row.generation == VarnGeneration::kSulvek) return;
  ConfigSpace& c = function.config;
  c.Set32(kFirstExtended, 0x0000u | 1u << 16 | kSriov << 20);
  c.Set32(kSriov, kVarnVirtualSriovId | 1u << 16);
  c.Set32(kSriov + 0x04, 0);                            // capabilities
  c.Set16(kSriov + 0x08, 0);                            // control: VF enable 0, VF memory space 3
  c.SetWriteMask(kSriov + 0x08, 2, 0x0019);
  c.Set16(kSriov + 0x0C, kVarnVirtualTotalVfs);         // initial VFs
  c.Set16(kSriov + 0x0E, kVarnVirtualTotalVfs);         // total VFs
  c.Set16(kSriov + 0x10, 0);                            // NumVFs
  c.SetWriteMask(kSriov + 0x10, 2, 0xFFFF);
  c.Set16(kSriov + 0x14, kVarnVirtualFirstVfOffset);
  c.Set16(kSriov + 0x16, kVarnVirtualVfStride);
  const bool frandle = row.generation == VarnGeneration::kFrandle;
  std::uint16_t vf_id = frandle ? VARN_DEV_ID_FRANDLE_VF : VARN_DEV_ID_YARVEL_VF;
  if (row.generation == VarnGeneration::kMendo) vf_id = VARN_DEV_ID_MENDO_VF;
  if (row.generation == VarnGeneration::kMendoEmX) vf_id = VARN_DEV_ID_MENDOEM_X_VF;
  if (row.generation == VarnGeneration::kMendoEmA) vf_id = VARN_DEV_ID_MENDOEM_A_VF;
  c.Set16(kSriov + 0x1A, vf_id);
}

void VarnModel::DefineVfCounters() {
  if (row_.generation == VarnGeneration::kSulvek) return;
  // The counters run on: software reads them, never writes or clears them.
  for (unsigned vf = 0; vf < kVfs; ++vf) {
    for (std::uint32_t offset : {RxFrames(vf), RxOctets(vf), TxFrames(vf), TxOctets(vf), RxMulticast(vf)}) {
      Register reg;
      reg.name = "VF COUNTER";
      reg.read_only_mask = 0xFFFFFFFFu;
      Define(0, offset, reg);
    }
  }
}

void VarnModel::CountQueueTraffic(std::uint32_t queue, bool transmit, std::uint32_t octets, bool multicast) {
  if (row_.generation == VarnGeneration::kSulvek || function_ == nullptr) return;
  const std::uint32_t mode = Peek(0, kVarnVirtualMultiQueue) & 0xF;
  if ((mode & 8u) == 0 && (Peek(0, kVarnVirtualPoolControl) & 1u) == 0) return;
  // Only the pools of VFs the PF has enabled count.
  const ConfigSpace& c = function_->config;
  if ((c.Read(kSriov + 0x08, 2) & 1u) == 0) return;
  const unsigned vf = queue / (mode == 0xA ? 4u : 2u);
  if (vf >= c.Read(kSriov + 0x10, 2)) return;
  CountVfTraffic(vf, transmit, 1, octets, multicast ? 1 : 0);
}

std::uint64_t VarnModel::SplitAlias(int bar, std::uint64_t offset) {
  if (bar != 0 || offset < kSplitLow || (offset - kSplitLow) % 0x40 != 0) return offset;
  const std::uint64_t q = (offset - kSplitLow) / 0x40;
  return q < kSplitQueues ? kSplitKept + 4 * q : offset;
}

void VarnModel::CountVfTraffic(unsigned vf, bool transmit, std::uint32_t frames, std::uint32_t octets,
                               std::uint32_t multicast) {
  if (row_.generation == VarnGeneration::kSulvek || vf >= kVfs) return;
  // 32-bit registers: unsigned arithmetic wraps them as the hardware does.
  const std::uint32_t f = transmit ? TxFrames(vf) : RxFrames(vf);
  const std::uint32_t o = transmit ? TxOctets(vf) : RxOctets(vf);
  Poke(0, f, Peek(0, f) + frames);
  Poke(0, o, Peek(0, o) + octets);
  if (!transmit) Poke(0, RxMulticast(vf), Peek(0, RxMulticast(vf)) + multicast);
}

}  // namespace sim
