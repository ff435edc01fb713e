/*
 * Presents an SR-IOV capability on the network controller and puts the virtual functions (VFs) it
 * asks for on the machine. Configuration writes go through WriteSriovConfig to PlaceVfs, which
 * tears down the placed VFs and builds new ones from the capability's current values. A VF decodes
 * its register window through a table, keeps plain registers and counters itself and runs its own
 * frame engine, but takes its mailbox, link status and engine control registers from the physical
 * function (PF). Frames a VF sends leave through the PF's engine. sriov_ lists the placed VFs in
 * VF order, and the lookups by VF or pool number index it directly.
 */
#include "sim/devices/tolva_sriov.h"

#include <algorithm>
#include <memory>

#include "sim/devices/network_function.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

namespace {

// The capability, byte offsets.
constexpr std::uint32_t kCapability = 0x160;
constexpr std::uint32_t kTolvaSriovControl = 0x168;
constexpr std::uint32_t kInitialVfs = 0x16C;
constexpr std::uint32_t kTotalVfs = 0x16E;
constexpr std::uint32_t kNumVfs = 0x170;
constexpr std::uint32_t kFirstVfOffset = 0x174;
constexpr std::uint32_t kVfStride = 0x176;
constexpr std::uint32_t kVfDeviceId = 0x17A;
constexpr std::uint32_t kSupportedPageSizes = 0x17C;
constexpr std::uint32_t kSystemPageSize = 0x180;
constexpr std::uint32_t kVfBar0 = 0x184;
// Six 4-byte VF BAR slots start at 0x184, so slot 3 is at 0x184 + 3 * 4 = 0x190.
constexpr std::uint32_t kVfBar3 = 0x190;
// Exclusive end: the last dword treated as part of the capability is at 0x19C.
constexpr std::uint32_t kCapabilityEnd = 0x1A0;
constexpr std::uint32_t kPfBar1 = 0x14;

constexpr std::uint16_t kSriovId = 0x0010;
constexpr std::uint16_t kVfEnable = 0x0001;
// Bits 0-4 of the control word accept writes; VF Enable is bit 0 among them.
constexpr std::uint16_t kControlWritable = 0x001F;
constexpr std::uint16_t kJarnelVfDeviceId = 0x1AD0;

// VF register window.
constexpr std::uint32_t kTolvaSriovCtrl = 0x0000;
constexpr std::uint32_t kTolvaSriovStatus = 0x0008;
constexpr std::uint32_t kTolvaSriovBuffer = 0x0800;
// Inclusive last dword: 0x0800 to 0x083C is 16 words.
constexpr std::uint32_t kBufferLast = 0x083C;
constexpr std::uint32_t kMailbox = 0x0C40;
constexpr std::uint32_t kTolvaSriovCtrlReset = 0x04000000;
constexpr std::uint32_t kStatusLinkBits = 0x000000C3;  // full duplex, link up, speed
constexpr std::uint32_t kRingsLast = 0x3FC;              // queue blocks 0-3 of each direction
constexpr std::uint32_t kVfQueues = 2;
constexpr std::uint32_t kTolvaSriovFcsBytes = 4;

// PF registers of the VFs' frame engines.
constexpr std::uint32_t kPfCtrl = 0x0000;
constexpr std::uint32_t kPfTctl = 0x0400;
constexpr std::uint32_t kPfTctlEnable = 1u << 1;
constexpr std::uint32_t kPfVfReceiveEnables = 0x0C8C;
constexpr std::uint32_t kPfVfTransmitEnables = 0x0C90;

// Doubles p until it reaches v: 5 gives 8, 8 stays 8, and 0 gives 1. v must not exceed 2^63, as p
// would then shift out to zero and never reach it.
std::uint64_t RoundUpPowerOfTwo(std::uint64_t v) {
  std::uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

// ---- the physical function ----

void TolvaModel::ConfigureSriov(PciFunction& function, const TolvaModelConfig& config) {
  const TolvaSriovConfig& s = config.sriov;
  // With no VFs configured the capability stays absent, and WriteSriovConfig tests the same count
  // to decline writes.
  if (s.total_vfs == 0) return;
  ConfigSpace& c = function.config;
  c.Set32(kCapability, 0x00010000u | kSriovId);
  c.Set16(kTolvaSriovControl, 0);
  c.SetWriteMask(kTolvaSriovControl, 2, kControlWritable);
  c.Set16(kInitialVfs, s.total_vfs);
  c.Set16(kTotalVfs, s.total_vfs);
  c.Set16(kNumVfs, 0);
  c.SetWriteMask(kNumVfs, 2, 0xFFFF);
  c.Set16(kFirstVfOffset, s.first_vf_offset);
  c.Set16(kVfStride, s.vf_stride);
  c.Set16(kVfDeviceId, kJarnelVfDeviceId);
  // Bit n stands for a page of 2^(n + 12) bytes, so 0x553 (bits 0, 1, 4, 6, 8 and 10) offers 4 KB,
  // 8 KB, 64 KB, 256 KB, 1 MB and 4 MB. The same value masks writes to the system page size, which
  // starts at bit 0, 4 KB.
  c.Set32(kSupportedPageSizes, 0x00000553);
  c.Set32(kSystemPageSize, 1);
  c.SetWriteMask(kSystemPageSize, 4, 0x00000553);
  // The low bits below the window size stay read-only zero, so writing all ones and reading back
  // yields the size of one VF's window, as PCI BAR sizing expects. This works only while
  // kWindowSize is a power of two.
  c.SetWriteMask(kVfBar0, 4, ~static_cast<std::uint32_t>(TolvaVfFunctionModel::kWindowSize - 1));
  c.SetWriteMask(kVfBar3, 4, ~static_cast<std::uint32_t>(TolvaVfFunctionModel::kWindowSize - 1));
  // Room for both windows of every VF at the smallest spacing.
  function.bars[kSriovBar] = {BarDescription::Kind::kMemory32,
                              RoundUpPowerOfTwo(2ull * s.total_vfs * TolvaVfFunctionModel::kWindowSize), false};
}

// Returns true when the write has been dealt with here, including when it was dropped on purpose,
// and false when it concerns neither the capability nor BAR 1 or there are no VFs to offer.
bool TolvaModel::WriteSriovConfig(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (config_.sriov.total_vfs == 0 || function_ == nullptr) return false;
  const bool capability = offset >= kCapability && offset < kCapabilityEnd;
  if (!capability && offset != kPfBar1) return false;
  ConfigSpace& c = function_->config;
  // NumVFs and the VF BARs hold still while VF Enable is set.
  const bool enabled = (c.Read(kTolvaSriovControl, 2) & kVfEnable) != 0;
  // The enable bit is sampled before the write, and the control word is not in this list, so
  // software can still clear VF Enable and then change the held registers.
  if (enabled && (offset == kNumVfs || (offset >= kVfBar0 && offset < kCapabilityEnd) || offset == kSystemPageSize))
    return true;
  c.Write(offset, width, value);
  // PlaceVfs reads the registers back, so it must run after the write and sees the values as the
  // write masks left them. A BAR 1 write moves no VF, because VF addresses come from the VF BARs
  // alone.
  if (capability) PlaceVfs();
  return true;
}

// Puts the VFs on the machine as the capability now asks, or takes them off.
void TolvaModel::PlaceVfs() {
  const ConfigSpace& c = function_->config;
  const bool enabled = (c.Read(kTolvaSriovControl, 2) & kVfEnable) != 0;
  // NumVFs accepts any 16-bit value, so it is capped here at the configured total.
  const std::uint32_t count = enabled ? std::min<std::uint32_t>(c.Read(kNumVfs, 2), config_.sriov.total_vfs) : 0;
  // The register holds a page-size bit: 1 << 12 is 4 KB, 0x10 << 12 is 64 KB. Neighbouring VF
  // windows lie one page apart, or one window apart if that is larger, so no two VFs share a page.
  const std::uint64_t page = static_cast<std::uint64_t>(c.Read(kSystemPageSize, 4)) << 12;
  const std::uint64_t spacing = std::max<std::uint64_t>(TolvaVfFunctionModel::kWindowSize, page);
  const std::uint64_t bar0 = c.Read(kVfBar0, 4) & ~0xFull;
  const std::uint64_t bar3 = c.Read(kVfBar3, 4) & ~0xFull;
  // A write that changes nothing relevant must not rebuild the VFs, since that would lose their
  // registers and reset their mailbox channels. With no VFs before and after, the addresses do not
  // matter.
  if (count == sriov_.count && (count == 0 || (bar0 == sriov_.bar0 && bar3 == sriov_.bar3 && spacing == sriov_.spacing)))
    return;
  // The old functions go first, because the new ones can take the same bus addresses. Their
  // channels are reset while sriov_.count still holds the old number; clearing sriov_ earlier
  // would skip them.
  for (PciFunction* vf : sriov_.vfs) machine_->RemoveFunction(vf);
  for (std::uint32_t n = 0; n < sriov_.count && n < channels_.size(); ++n) StartVfReset(channels_[n]);
  sriov_ = {};
  const std::uint32_t pf_rid = static_cast<std::uint32_t>(function_->bus) << 8 |
                               static_cast<std::uint32_t>(function_->device) << 3 | function_->function;
  for (std::uint32_t n = 0; n < count && n < channels_.size(); ++n) {
    // A routing ID is bus << 8 | device << 3 | function. For a PF at 01:00.0 (0x100) with first
    // offset 128 and stride 4, VF 1 gets 0x100 + 0x80 + 4 = 0x184, which is bus 1, device 0x10,
    // function 4. A large sum carries into the bus number.
    const std::uint32_t rid = pf_rid + config_.sriov.first_vf_offset + n * config_.sriov.vf_stride;
    auto f = std::make_unique<PciFunction>();
    f->segment = function_->segment;
    f->bus = static_cast<std::uint8_t>(rid >> 8);
    f->device = static_cast<std::uint8_t>((rid >> 3) & 0x1F);
    f->function = static_cast<std::uint8_t>(rid & 7);
    f->name = function_->name + ".vf" + std::to_string(n);
    SetNetworkFunctionHeader(f->config, {static_cast<std::uint16_t>(c.Read(kVfDeviceId, 2)), config_.revision,
                                         config_.subsystem_vendor_id, config_.subsystem_id, 0x0006, false, 0});
    f->bars[TolvaVfFunctionModel::kRegisterBar] = {BarDescription::Kind::kMemory32, TolvaVfFunctionModel::kWindowSize,
                                                   false};
    f->bars[TolvaVfFunctionModel::kMsixBar] = {BarDescription::Kind::kMemory32, TolvaVfFunctionModel::kWindowSize,
                                               false};
    std::array<std::uint64_t, 6> bases{};
    // Each BAR is one array of equal slots across all VFs, so VF n sits n spacings above the base
    // in both.
    bases[TolvaVfFunctionModel::kRegisterBar] = bar0 + n * spacing;
    bases[TolvaVfFunctionModel::kMsixBar] = bar3 + n * spacing;
    f->ProgramBars(bases);
    // The VF model keeps a reference to this PF model, which must therefore outlive it.
    f->model = std::make_shared<TolvaVfFunctionModel>(*this, n);
    PciFunction* added = machine_->AddFunction(std::move(f));
    // Stopping at the first refusal keeps vfs[n] equal to VF n; skipping ahead would shift the
    // later entries.
    if (added == nullptr) break;
    sriov_.vfs.push_back(added);
  }
  // Counts the VFs really added, which can be fewer than software asked for.
  sriov_.count = static_cast<std::uint32_t>(sriov_.vfs.size());
  sriov_.bar0 = bar0;
  sriov_.bar3 = bar3;
  sriov_.spacing = spacing;
}

// Returns a copy taken under the lock. The function pointers in it hold only until PlaceVfs next
// replaces the VFs.
TolvaSriovState TolvaModel::sriov() const {
  const TolvaModelLock lock(machine_, mutex_);
  return sriov_;
}

TolvaVfFunctionModel* TolvaModel::vf_model(std::uint32_t vf) {
  const TolvaModelLock lock(machine_, mutex_);
  if (vf >= sriov_.vfs.size()) return nullptr;
  return dynamic_cast<TolvaVfFunctionModel*>(sriov_.vfs[vf]->model.get());
}

std::uint32_t TolvaModel::ReadVfChannel(std::uint32_t vf, std::uint32_t offset) {
  const TolvaModelLock lock(machine_, mutex_);
  Settle();
  if (vf >= channels_.size()) return 0;
  Channel& c = channels_[vf];
  if (offset == kMailbox) return VfControlRead(c);
  // Turns the byte offset into a word index: 0x0804 gives 1 and 0x083C gives 15. The modulo keeps
  // any other offset inside the buffer.
  return c.buffer[((offset - kTolvaSriovBuffer) / 4) % c.buffer.size()];
}

void TolvaModel::WriteVfChannel(std::uint32_t vf, std::uint32_t offset, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  Settle();
  if (vf >= channels_.size()) return;
  Channel& c = channels_[vf];
  // The PF is software here: no stand-in answers.
  if (offset == kMailbox)
    VfControlWrite(c, value, false);
  else
    VfBufferWrite(c, ((offset - kTolvaSriovBuffer) / 4) % static_cast<std::uint32_t>(c.buffer.size()), value);
}

void TolvaModel::ResetVfChannel(std::uint32_t vf) {
  const TolvaModelLock lock(machine_, mutex_);
  if (vf < channels_.size()) StartVfReset(channels_[vf]);
}

std::uint32_t TolvaModel::VfLinkStatus() {
  const TolvaModelLock lock(machine_, mutex_);
  return ReadStatus(kTolvaSriovStatus) & kStatusLinkBits;
}

// Supplies the PF register values that steer a VF's engine. The transmit enable bit passes through
// only if the VF's own bit is set too: with 0x5 in the transmit enables, VF 2 sees the PF's value
// and VF 1 sees it with bit 1 cleared. VFs from 32 up have no bit and count as disabled, which
// also keeps the shift in range.
std::uint32_t TolvaModel::VfEngineRegister(std::uint32_t vf, std::uint32_t offset) {
  const TolvaModelLock lock(machine_, mutex_);
  if (offset == kPfCtrl) return ctrl_;
  const std::uint32_t value = ReadPlain(offset);
  if (offset == kPfTctl && (vf >= 32 || (ReadPlain(kPfVfTransmitEnables) >> vf & 1) == 0)) return value & ~kPfTctlEnable;
  return value;
}

void TolvaModel::TransmitFromVf(std::vector<std::uint8_t> frame, bool bad_fcs) {
  const TolvaModelLock lock(machine_, mutex_);
  // Without a PF engine the frame is dropped.
  if (datapath_) datapath_->Transmit(std::move(frame), bad_fcs);
}

TolvaDatapath* TolvaModel::VfPoolEngine(std::uint32_t pool) {
  // Null means the pool cannot receive: no such VF is placed, or its bit in the receive enables is
  // clear.
  if (pool >= sriov_.vfs.size() || pool >= 32 || (ReadPlain(kPfVfReceiveEnables) >> pool & 1) == 0) return nullptr;
  auto* model = dynamic_cast<TolvaVfFunctionModel*>(sriov_.vfs[pool]->model.get());
  return model != nullptr ? model->datapath() : nullptr;
}

// ---- a virtual function ----

const TolvaVfFunctionModel::Region TolvaVfFunctionModel::kRegions[] = {
    {kTolvaSriovCtrl, kTolvaSriovCtrl, &TolvaVfFunctionModel::ReadPlain, &TolvaVfFunctionModel::WriteCtrl},
    {kTolvaSriovStatus, kTolvaSriovStatus, &TolvaVfFunctionModel::ReadStatus, &TolvaVfFunctionModel::WriteReadOnly},
    {kTolvaSriovBuffer, kBufferLast, &TolvaVfFunctionModel::ReadMailbox, &TolvaVfFunctionModel::WriteMailbox},
    {kMailbox, kMailbox, &TolvaVfFunctionModel::ReadMailbox, &TolvaVfFunctionModel::WriteMailbox},
    {kPacketsReceived, kOctetsReceived, &TolvaVfFunctionModel::ReadPlain, &TolvaVfFunctionModel::WriteReadOnly},
    {kOctetsTransmitted, kOctetsTransmitted, &TolvaVfFunctionModel::ReadPlain, &TolvaVfFunctionModel::WriteReadOnly},
    {kMulticastReceived, kMulticastReceived, &TolvaVfFunctionModel::ReadPlain, &TolvaVfFunctionModel::WriteReadOnly},
    {kTolvaRxRingLow, kTolvaRxRingLow + kRingsLast, &TolvaVfFunctionModel::ReadRings,
     &TolvaVfFunctionModel::WriteRings},
    {kTolvaTxRingLow, kTolvaTxRingLow + kRingsLast, &TolvaVfFunctionModel::ReadRings,
     &TolvaVfFunctionModel::WriteRings},
};

TolvaVfFunctionModel::TolvaVfFunctionModel(TolvaModel& pf, std::uint32_t vf) : pf_(pf), vf_(vf) {
  TolvaFilterShape shape;
  shape.queues = kVfQueues;
  TolvaDatapathHost host;
  // The callbacks capture this model and test machine_ at each call, so DMA attempted while it is
  // not attached to a machine reports failure.
  host.read_dma = [this](std::uint64_t a, void* out, std::size_t n) {
    return machine_ != nullptr && machine_->ReadPhysicalBlock(a, out, n);
  };
  host.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) {
    return machine_ != nullptr && machine_->WritePhysicalBlock(a, data, n);
  };
  host.reg = [this](std::uint32_t offset) { return pf_.VfEngineRegister(vf_, offset); };
  host.port = [this](std::vector<std::uint8_t> frame, bool bad_fcs) {
    Count(kPacketsTransmitted, 1);
    // Octets include the 4 FCS bytes that the frame data lacks, so a 60-byte frame adds 64. The
    // size must be read before the frame is moved away below.
    Count(kOctetsTransmitted, static_cast<std::uint32_t>(frame.size() + kTolvaSriovFcsBytes));
    pf_.TransmitFromVf(std::move(frame), bad_fcs);
  };
  host.received = [this](std::size_t octets, bool multicast) {
    Count(kPacketsReceived, 1);
    Count(kOctetsReceived, static_cast<std::uint32_t>(octets));
    if (multicast) Count(kMulticastReceived, 1);
  };
  datapath_ = std::make_unique<TolvaDatapath>(TolvaDescriptorForm::kAdvanced, shape, TolvaDatapathConfig{},
                                              std::move(host));
}

std::uint64_t TolvaVfFunctionModel::Read(int bar, std::uint64_t offset, unsigned width) {
  const TolvaModelLock lock(machine_, mutex_);
  if (offset + width > kWindowSize) return ~0ull;
  const auto dword = static_cast<std::uint32_t>(offset & ~3ull);
  std::uint32_t v = 0;
  if (bar == kMsixBar) {
    auto it = msix_.find(dword);
    v = it == msix_.end() ? 0 : it->second;
  } else if (bar == kRegisterBar) {
    const Region* region = nullptr;
    // The scan keeps the last matching region while Write stops at the first, so the table's
    // ranges must not overlap or reads and writes would reach different handlers.
    for (const Region& r : kRegions)
      if (dword >= r.first && dword <= r.last) region = &r;
    v = region != nullptr ? (this->*(region->read))(dword) : ReadPlain(dword);
  } else {
    return ~0ull;
  }
  // Registers are read as whole dwords and then cut down: with 0x11223344 stored, a 2-byte read at
  // offset 2 shifts by 16 and returns 0x1122.
  const std::uint64_t shifted = static_cast<std::uint64_t>(v) >> ((offset & 3) * 8);
  return width >= 4 ? shifted : shifted & ((1ull << (8 * width)) - 1);
}

void TolvaVfFunctionModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  // Only aligned 4-byte writes take effect; narrower, wider or misaligned ones are ignored.
  if (offset + width > kWindowSize || width != 4 || (offset & 3) != 0) return;
  const auto dword = static_cast<std::uint32_t>(offset);
  const auto v = static_cast<std::uint32_t>(value);
  if (bar == kMsixBar) {
    msix_[dword] = v;
    return;
  }
  if (bar != kRegisterBar) return;
  for (const Region& r : kRegions) {
    if (dword >= r.first && dword <= r.last) {
      (this->*(r.write))(dword, v);
      return;
    }
  }
  WritePlain(dword, v);
}

std::uint32_t TolvaVfFunctionModel::ReadPlain(std::uint32_t offset) {
  auto it = regs_.find(offset);
  return it == regs_.end() ? 0 : it->second;
}
void TolvaVfFunctionModel::WritePlain(std::uint32_t offset, std::uint32_t value) { regs_[offset] = value; }
// Having this empty handler in the table keeps a write from falling through to WritePlain, which
// would overwrite the counters.
void TolvaVfFunctionModel::WriteReadOnly(std::uint32_t /*offset*/, std::uint32_t /*value*/) {}

void TolvaVfFunctionModel::WriteCtrl(std::uint32_t offset, std::uint32_t value) {
  // A function-level reset of the VF resets its mailbox channel.
  if ((value & kTolvaSriovCtrlReset) != 0) {
    pf_.ResetVfChannel(vf_);
    datapath_->Reset();
  }
  // The reset bit is never stored, so it reads back as 0 at once. Other plain registers and the
  // counters keep their values across the reset.
  regs_[offset] = value & ~kTolvaSriovCtrlReset;
}

std::uint32_t TolvaVfFunctionModel::ReadStatus(std::uint32_t /*offset*/) { return pf_.VfLinkStatus(); }
std::uint32_t TolvaVfFunctionModel::ReadMailbox(std::uint32_t offset) { return pf_.ReadVfChannel(vf_, offset); }
void TolvaVfFunctionModel::WriteMailbox(std::uint32_t offset, std::uint32_t value) {
  pf_.WriteVfChannel(vf_, offset, value);
}

void TolvaVfFunctionModel::Count(std::uint32_t counter, std::uint32_t amount) {
  const TolvaModelLock lock(machine_, mutex_);
  regs_[counter] += amount;  // 32-bit: wraps
}

void TolvaVfFunctionModel::SetCounter(std::uint32_t counter, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  regs_[counter] = value;
}

// Asks the engine first, then the stored registers. It bypasses the region table, so mailbox and
// status offsets do not reach the PF here.
std::uint32_t TolvaVfFunctionModel::Peek(std::uint32_t offset) {
  const TolvaModelLock lock(machine_, mutex_);
  std::uint32_t v = 0;
  return datapath_->Read(offset, &v) ? v : ReadPlain(offset);
}

std::uint32_t TolvaVfFunctionModel::ReadRings(std::uint32_t offset) {
  std::uint32_t v = 0;
  return datapath_->Read(offset, &v) ? v : ReadPlain(offset);
}

void TolvaVfFunctionModel::WriteRings(std::uint32_t offset, std::uint32_t value) {
  // Offsets the engine does not accept are stored as plain registers, and ReadRings falls back to
  // them in the same way.
  if (!datapath_->Write(offset, value)) WritePlain(offset, value);
}

// Carries no value: the engine fetches the control register from the PF through its reg callback.
void TolvaVfFunctionModel::TransmitControlWritten() {
  const TolvaModelLock lock(machine_, mutex_);
  datapath_->TransmitControlWritten();
}

}  // namespace sim
