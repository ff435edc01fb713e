// The simulated 1G controller's side of its frame engines: which MAC types
// have them and in what shape, their register regions, and the cable.
#include <algorithm>
#include <cstdio>

#include "sim/clock.h"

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
// Both ends of a range count, and QueuesOf takes the first row that fits, so ranges must not
// overlap. Type 31 falls in {30, 32, 8} and gets 8 queues; type 12 matches no row and gets 1.
constexpr QueueRow kQueueRows[] = {
    {13, 27, 2}, {28, 28, 4}, {29, 29, 16}, {30, 32, 8}, {33, 33, 4}, {34, 34, 2}, {35, 35, 4},
};

constexpr std::int32_t kFirstExtendedType = 13;
constexpr std::int32_t kFirstAdvancedType = 28;
constexpr std::int32_t kFirstPoolBitType = 29;  // also the first with 24 receive addresses
constexpr std::uint32_t kCtrl = 0x0000;
// The MAC types with time-sensitive transmit queues, and their per-queue
// packet counters.
constexpr std::int32_t kQavPembrixType = 33, kQavZorpaType = 35;
constexpr std::uint32_t kQavPacketCounters = 0x10014;

std::uint32_t QueuesOf(std::int32_t type) {
  for (const QueueRow& r : kQueueRows)
    if (type >= r.first_type && type <= r.last_type) return r.queues;
  return 1;
}

}  // namespace

// Creates datapath_ and then maps the registers that reach it. The ring, counter and TCTL handlers
// use datapath_ without a null check, which holds because their regions are added only after it
// exists.
void TolvaModel::BuildDatapathRegions() {
  // These rows keep datapath_ null, which is why the cable, link and tick methods test it first.
  if (row_->old_layout || row_->mailbox == TolvaMailbox::kVf) return;
  const std::int32_t type = mac_type_;
  // The highest threshold is tested first, since a type of 28 or more also passes the test for 13.
  // Type 30 is advanced, 20 extended and 5 legacy.
  const TolvaDescriptorForm form = type >= kFirstAdvancedType   ? TolvaDescriptorForm::kAdvanced
                                   : type >= kFirstExtendedType ? TolvaDescriptorForm::kExtended
                                                                : TolvaDescriptorForm::kLegacy;
  TolvaFilterShape shape;
  shape.queues = QueuesOf(type);
  shape.receive_addresses = type >= kFirstPoolBitType ? 24 : 16;
  shape.pool_bits = type >= kFirstPoolBitType;
  shape.filters = form == TolvaDescriptorForm::kAdvanced;
  TolvaDatapathHost host;
  // Without a machine the DMA callbacks report failure instead of touching memory.
  host.read_dma = [this](std::uint64_t a, void* out, std::size_t n) {
    return machine_ != nullptr && machine_->ReadPhysicalBlock(a, out, n);
  };
  host.write_dma = [this](std::uint64_t a, const void* data, std::size_t n) {
    return machine_ != nullptr && machine_->WritePhysicalBlock(a, data, n);
  };
  // The datapath sees a stuck cell's fixed bits as the bus does.
  host.reg = [this](std::uint32_t offset) {
    // CTRL is kept in ctrl_, not among the plain registers, so it needs its own case.
    std::uint32_t v = offset == kCtrl ? ctrl_ : ReadPlain(offset);
    // Rows apply in order, so a later row wins on shared bits. With v = 0x0F, mask 0x3 and value
    // 0x1, the result is 0x0D.
    for (const TolvaFaultBits& f : config_.faults.stuck_registers)
      if (f.at == offset) v = (v & ~f.mask) | (f.value & f.mask);
    return v;
  };
  host.link_up = [this] { return phy_ ? phy_->link() : config_.fiber_link; };
  // A missing PHY, or one that reports speed 0, counts as 1000, so the datapath never sees a zero
  // speed from here.
  host.speed = [this] { return phy_ && phy_->speed() != 0 ? phy_->speed() : 1000u; };
  host.loopback = [this] { return loopback(); };
  host.to_cable = [this](const CableFrame& frame) { ToCable(frame); };
  host.pool_engine = [this](std::uint32_t pool) { return VfPoolEngine(pool); };
  host.switch_trim = config_.sriov.switch_trim;
  host.switch_corrupt = config_.sriov.switch_corrupt;
  host.switch_stray = config_.sriov.switch_stray;
  host.transmit_drop = [this](const std::vector<std::uint8_t>& f) { return BreakerDropsTransmit(f); };
  host.receive_drop = [this](const std::vector<std::uint8_t>& f) { return BreakerDropsReceive(f); };
  if (type == kQavPembrixType || type == kQavZorpaType) {
    // Time-sensitive transmit queues: the idle slope's full rate and the
    // launch time's step differ between the two.
    host.qav_slope_unit = type == kQavZorpaType ? 244136 : 610340;
    host.qav_launch_unit_ns = type == kQavZorpaType ? 1 : 32;
    // Unit times mask range gives both types the same span: 2^30 steps of 1 ns, or 2^25 steps of
    // 32 ns.
    host.qav_launch_mask = type == kQavZorpaType ? 0x3FFFFFFFu : 0x1FFFFFFu;
    host.qav_clock = [this](std::uint64_t at) {
      const std::uint64_t now = now_ns();
      // Converts a past machine time to the 1588 clock by reading that clock now and stepping back
      // by the elapsed time. With now = 1000 and at = 900 the result is SystemTime(1000) - 100. A
      // time still ahead is treated as now, which keeps the unsigned subtraction from wrapping.
      return time_sync_ ? time_sync_->SystemTime(now) - (now - std::min(at, now)) : at;
    };
  }
  datapath_ = std::make_unique<TolvaDatapath>(form, shape, config_.datapath, std::move(host));
  // Must be saved before ApplyLinkDown, which overwrites config_.fiber_link; otherwise a later
  // link-up could not restore the described state.
  fiber_link_described_ = config_.fiber_link;
  if (config_.datapath.link_down) ApplyLinkDown(true);

  AddRegion(kTolvaRxRingLow, kTolvaRxRingLow + 0x3FC, "receive queues 0-3", &TolvaModel::ReadRings,
            &TolvaModel::WriteRings);
  AddRegion(kTolvaTxRingLow, kTolvaTxRingLow + 0x3FC, "transmit queues 0-3", &TolvaModel::ReadRings,
            &TolvaModel::WriteRings);
  // Queues from 4 up sit 0x40 apart, so queue 4 starts at +0x100. Region ends are inclusive: 16
  // queues end at 0x400 - 4 = +0x3FC, 8 queues at +0x1FC.
  if (shape.queues > 4) {
    AddRegion(kTolvaRxRingHigh + 0x100, kTolvaRxRingHigh + 0x40 * shape.queues - 4, "receive queues 4+",
              &TolvaModel::ReadRings, &TolvaModel::WriteRings);
    AddRegion(kTolvaTxRingHigh + 0x100, kTolvaTxRingHigh + 0x40 * shape.queues - 4, "transmit queues 4+",
              &TolvaModel::ReadRings, &TolvaModel::WriteRings);
  }
  AddRegion(kTolvaRegTctl, kTolvaRegTctl, "TCTL", &TolvaModel::ReadPlain, &TolvaModel::WriteTctl);
  AddRegion(kTolvaCountersFirst, kTolvaCountersLast, "statistics", &TolvaModel::ReadCounters, &TolvaModel::WritePlain);
  if (type == kQavPembrixType || type == kQavZorpaType) {
    for (std::uint32_t n = 0; n < shape.queues && n < 4; ++n)
      AddRegion(kQavPacketCounters + 0x100 * n, kQavPacketCounters + 0x100 * n, "QAV queue packets",
                &TolvaModel::ReadQavPackets, &TolvaModel::WriteQavPackets);
  }
}

std::uint32_t TolvaModel::ReadQavPackets(std::uint32_t offset) {
  // The registers are 0x100 apart, so 0x10214 gives (0x10214 - 0x10014) / 0x100 = queue 2.
  return datapath_->QavPackets((offset - kQavPacketCounters) / 0x100);
}

void TolvaModel::WriteQavPackets(std::uint32_t offset, std::uint32_t value) {
  datapath_->SetQavPackets((offset - kQavPacketCounters) / 0x100, value);
}

void TolvaModel::QavTick() {
  const TolvaModelLock lock(machine_, mutex_);
  if (datapath_) datapath_->QavTick();
}

std::uint32_t TolvaModel::ReadRings(std::uint32_t offset) {
  std::uint32_t v = 0;
  // Offsets the datapath does not claim behave as plain storage; WriteRings falls back the same
  // way.
  return datapath_->Read(offset, &v) ? v : ReadPlain(offset);
}

void TolvaModel::WriteRings(std::uint32_t offset, std::uint32_t value) {
  if (!datapath_->Write(offset, value)) WritePlain(offset, value);
}

void TolvaModel::WriteTctl(std::uint32_t offset, std::uint32_t value) {
  // Store first: TransmitControlWritten is not handed the value, and the datapath reads registers
  // through host.reg.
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

// Takes no lock itself; SetLinkDown and SetCableUnplugged already hold it when they call.
void TolvaModel::ApplyLinkDown(bool down) {
  if (datapath_) datapath_->SetLinkDown(down);
  config_.fiber_link = !down && fiber_link_described_;
  if (phy_) {
    // Changes a copy, so config_ keeps the described partner and link-up can bring it back. A
    // partner described as absent stays absent either way.
    TolvaLinkPartner partner = config_.phy.partner;
    partner.present = partner.present && !down;
    phy_->SetPartner(partner);
  }
}

void TolvaModel::FromCable(const CableFrame& frame) {
  const TolvaModelLock lock(machine_, mutex_);
  if (datapath_) datapath_->FromCable(frame);
}

void TolvaModel::FromCable(const std::vector<std::uint8_t>& frame) { FromCable(CableFrame{frame, false, now_ns()}); }

// Finds the model at the other end, or null. A cable text such as "03:00.1" is read as hexadecimal
// bus, device and function, on this function's own segment.
TolvaModel* TolvaModel::CablePeer() {
  if (machine_ == nullptr || !datapath_) return nullptr;
  unsigned bus = 0, device = 0, function = 0;
  if (std::sscanf(datapath_->config().cable.c_str(), "%x:%x.%x", &bus, &device, &function) == 3) {
    PciFunction* peer = machine_->FindFunction(function_ != nullptr ? function_->segment : 0,
                                               static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                                               static_cast<std::uint8_t>(function));
    return peer != nullptr ? dynamic_cast<TolvaModel*>(peer->model.get()) : nullptr;
  }
  if (!datapath_->config().cable.empty()) return nullptr;  // "self"
  // A port described without the cable: the one whose cable ends here.
  for (const std::unique_ptr<PciFunction>& f : machine_->functions) {
    auto* other = dynamic_cast<TolvaModel*>(f->model.get());
    // The nested CablePeer call cannot recurse further: it runs only for a port with a cable text,
    // and such a port returns before reaching this scan.
    if (other != nullptr && other != this && other->datapath_ && !other->datapath_->config().cable.empty() &&
        other->datapath_->config().cable != "self" && other->CablePeer() == this)
      return other;
  }
  return nullptr;
}

void TolvaModel::ToCable(const CableFrame& frame) {
  if (TolvaModel* peer = CablePeer()) peer->FromCable(frame);
}

void TolvaModel::CableTick() {
  const TolvaModelLock lock(machine_, mutex_);
  if (datapath_) datapath_->DeliverArrived();
}

void TolvaModel::Attach(Machine& machine, PciFunction& function) {
  DeviceModel::Attach(machine, function);
  // Time-sensitive queues send as the clock moves, looked at or not.
  if (datapath_ && (mac_type_ == kQavPembrixType || mac_type_ == kQavZorpaType))
    machine.AddTimeListener([this] { QavTick(); });
  if (!datapath_ || datapath_->config().cable.empty()) return;
  machine.AddTimeListener([this] { CableTick(); });
  // Must come before the unplugged check below, because SetPartnerSpeeds sets the partner's
  // presence from link_down alone and would undo ApplyLinkDown(true).
  if (!datapath_->line().config().partner_speeds.empty())
    SetPartnerSpeeds(datapath_->line().config().partner_speeds);
  // Either end's knob takes the cable out for both.
  TolvaModel* peer = CablePeer();
  const bool out = datapath_->line().config().unplugged ||
                   (peer != nullptr && peer->datapath_ && peer->datapath_->line().config().unplugged);
  if (out) {
    datapath_->line().SetUnplugged(true);
    ApplyLinkDown(true);
    // A far end described without the cable learns it here.
    if (peer != nullptr && peer->datapath_ && peer->datapath_->config().cable.empty()) peer->ApplyLinkDown(true);
  }
}

void TolvaModel::SetCableUnplugged(bool out) {
  const TolvaModelLock lock(machine_, mutex_);
  if (!datapath_) return;
  datapath_->line().SetUnplugged(out);
  ApplyLinkDown(out);
  TolvaModel* peer = CablePeer();
  // A cable that names this port's own address yields this model as its peer, which has already
  // been updated above.
  if (peer == nullptr || peer == this || !peer->datapath_) return;
  const TolvaModelLock peer_lock(peer->machine_, peer->mutex_);
  peer->datapath_->line().SetUnplugged(out);
  peer->ApplyLinkDown(out);
}

// Replaces the partner's 10, 100 and 1000 abilities and keeps its other ability bits. For {100},
// 0x41E1 is cleared to 0x4001 and becomes 0x4181, with gigabit off. Other speeds in the list are
// ignored.
void TolvaModel::SetPartnerSpeeds(const std::vector<unsigned>& speeds) {
  const TolvaModelLock lock(machine_, mutex_);
  // Auto-negotiation abilities: 10 half/full (bits 5, 6), 100 half/full (bits 7, 8).
  std::uint16_t ability = config_.phy.partner.ability & ~0x01E0u;
  bool gig = false;
  for (const unsigned s : speeds) {
    if (s == 10) ability |= 0x0060;
    if (s == 100) ability |= 0x0180;
    if (s == 1000) gig = true;
  }
  config_.phy.partner.ability = ability;
  config_.phy.partner.gig_full = gig;
  if (phy_) {
    TolvaLinkPartner partner = config_.phy.partner;
    // An administratively downed link must stay down, so new speeds do not make the partner
    // present again while link_down is configured.
    partner.present = partner.present && !datapath_->config().link_down;
    phy_->SetPartner(partner);
  }
}

}  // namespace sim
