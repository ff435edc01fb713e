// The simulated 1G controller's side of its frame engines: which MAC types
// have them and in what shape, their register regions, and the cable.
#include <cstdio>

#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_sriov.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

namespace {

// Queues of each MAC type (types without a row here have one).
struct QueueRow {
  std::int32_t first_type, last_type;
  std::uint32_t queues;
};
constexpr QueueRow kQueueRows[] = {
    {13, 27, 2}, {28, 28, 4}, {29, 29, 16}, {30, 32, 8}, {33, 33, 4}, {34, 34, 2}, {35, 35, 4},
};

constexpr std::int32_t kFirstExtendedType = 13;
constexpr std::int32_t kFirstAdvancedType = 28;
constexpr std::int32_t kFirstPoolBitType = 29;  // also the first with 24 receive addresses
constexpr std::uint32_t kCtrl = 0x0000;

std::uint32_t QueuesOf(std::int32_t type) {
  for (const QueueRow& r : kQueueRows)
    if (type >= r.first_type && type <= r.last_type) return r.queues;
  return 1;
}

}  // namespace

void TolvaModel::BuildDatapathRegions() {
  if (row_->old_layout || row_->mailbox == TolvaMailbox::kVf) return;
  const std::int32_t type = mac_type_;
  const TolvaDescriptorForm form = type >= kFirstAdvancedType   ? TolvaDescriptorForm::kAdvanced
                                   : type >= kFirstExtendedType ? TolvaDescriptorForm::kExtended
                                                                : TolvaDescriptorForm::kLegacy;
  TolvaFilterShape shape;
  shape.queues = QueuesOf(type);
  shape.receive_addresses = type >= kFirstPoolBitType ? 24 : 16;
  shape.pool_bits = type >= kFirstPoolBitType;
  shape.filters = form == TolvaDescriptorForm::kAdvanced;
  TolvaDatapathHost host;
  host.read_dma = [this](std::uint64_t a, void* out, std::size_t n) {
    return machine_ != nullptr && machine_->ReadPhysicalBlock(a, out, n);
  };
  host.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) {
    return machine_ != nullptr && machine_->WritePhysicalBlock(a, data, n);
  };
  host.reg = [this](std::uint32_t offset) { return offset == kCtrl ? ctrl_ : ReadPlain(offset); };
  host.link_up = [this] { return phy_ ? phy_->link() : config_.fiber_link; };
  host.speed = [this] { return phy_ && phy_->speed() != 0 ? phy_->speed() : 1000u; };
  host.loopback = [this] { return loopback(); };
  host.to_cable = [this](const std::vector<std::uint8_t>& frame, std::uint64_t sent_ns) { ToCable(frame, sent_ns); };
  host.pool_engine = [this](std::uint32_t pool) { return VfPoolEngine(pool); };
  datapath_ = std::make_unique<TolvaDatapath>(form, shape, config_.datapath, std::move(host));
  fiber_link_described_ = config_.fiber_link;
  if (config_.datapath.link_down) ApplyLinkDown(true);

  AddRegion(kTolvaRxRingLow, kTolvaRxRingLow + 0x3FC, "receive queues 0-3", &TolvaModel::ReadRings,
            &TolvaModel::WriteRings);
  AddRegion(kTolvaTxRingLow, kTolvaTxRingLow + 0x3FC, "transmit queues 0-3", &TolvaModel::ReadRings,
            &TolvaModel::WriteRings);
  if (shape.queues > 4) {
    AddRegion(kTolvaRxRingHigh + 0x100, kTolvaRxRingHigh + 0x40 * shape.queues - 4, "receive queues 4+",
              &TolvaModel::ReadRings, &TolvaModel::WriteRings);
    AddRegion(kTolvaTxRingHigh + 0x100, kTolvaTxRingHigh + 0x40 * shape.queues - 4, "transmit queues 4+",
              &TolvaModel::ReadRings, &TolvaModel::WriteRings);
  }
  AddRegion(kTolvaRegTctl, kTolvaRegTctl, "TCTL", &TolvaModel::ReadPlain, &TolvaModel::WriteTctl);
  AddRegion(kTolvaCountersFirst, kTolvaCountersLast, "statistics", &TolvaModel::ReadCounters, &TolvaModel::WritePlain);
}

std::uint32_t TolvaModel::ReadRings(std::uint32_t offset) {
  std::uint32_t v = 0;
  return datapath_->Read(offset, &v) ? v : ReadPlain(offset);
}

void TolvaModel::WriteRings(std::uint32_t offset, std::uint32_t value) {
  if (!datapath_->Write(offset, value)) WritePlain(offset, value);
}

void TolvaModel::WriteTctl(std::uint32_t offset, std::uint32_t value) {
  WritePlain(offset, value);
  datapath_->TransmitControlWritten();
  // The VFs' engines share the transmit unit.
  for (PciFunction* vf : sriov_.vfs)
    if (auto* model = dynamic_cast<TolvaVfFunctionModel*>(vf->model.get())) model->TransmitControlWritten();
}

std::uint32_t TolvaModel::ReadCounters(std::uint32_t offset) {
  // What the engines counted, plus anything a test left in the register.
  return datapath_->ReadCounter(offset) + ReadClearOnRead(offset);
}

void TolvaModel::SetLinkDown(bool down) {
  const TolvaModelLock lock(machine_, mutex_);
  ApplyLinkDown(down);
}

void TolvaModel::ApplyLinkDown(bool down) {
  if (datapath_) datapath_->SetLinkDown(down);
  config_.fiber_link = !down && fiber_link_described_;
  if (phy_) {
    TolvaLinkPartner partner = config_.phy.partner;
    partner.present = partner.present && !down;
    phy_->SetPartner(partner);
  }
}

void TolvaModel::FromCable(const std::vector<std::uint8_t>& frame, std::optional<std::uint64_t> sent_ns) {
  const TolvaModelLock lock(machine_, mutex_);
  if (datapath_) datapath_->FromCable(frame, sent_ns.value_or(now_ns()));
}

void TolvaModel::ToCable(const std::vector<std::uint8_t>& frame, std::uint64_t sent_ns) {
  unsigned bus = 0, device = 0, function = 0;
  if (machine_ == nullptr ||
      std::sscanf(config_.datapath.cable.c_str(), "%x:%x.%x", &bus, &device, &function) != 3)
    return;
  PciFunction* peer = machine_->FindFunction(0, static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                                             static_cast<std::uint8_t>(function));
  if (peer == nullptr) return;
  if (auto* model = dynamic_cast<TolvaModel*>(peer->model.get())) model->FromCable(frame, sent_ns);
}

}  // namespace sim
