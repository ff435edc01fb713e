// The loopback paths of the simulated 1G controller and the Gaspo mPHY
// window (tolva_loopback.h).
#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kSerdesControl = 0x0024;
constexpr std::uint32_t kMphyData = 0x0E10;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kRctlLoopbackBits = 0xC0;
constexpr std::uint32_t kRctlMacLoopback = 0x40;
constexpr std::uint32_t kSerdesLoopbackOn = 0x410;
constexpr std::uint16_t kPhyLoopback = 0x4000;
constexpr std::uint16_t kPhyPowerDown = 0x0800;
constexpr std::int32_t kGaspo = 32;
constexpr std::uint16_t kMphyLaneLoop = 0x0004;
constexpr std::uint32_t kMphyLaneLoopValue = 0x00600770;
constexpr std::uint32_t kMphyAddress = 0xFFFF;
constexpr std::uint32_t kMphyOpen = 1u << 30;
constexpr std::uint32_t kMphyClosed = 1u << 31;
constexpr std::uint32_t kMphyControlBits = 0x2000FFFF;  // override and address

// Type 32 falls inside the 28-35 range although its 0x24 is the mPHY window, so callers have to
// test for kGaspo first.
bool HasSerdesControl(std::int32_t type) { return type == 13 || type == 14 || (type >= 28 && type <= 35); }

}  // namespace

void TolvaModel::BuildLoopbackRegions() {
  if (mac_type_ == kGaspo) {
    AddRegion(kSerdesControl, kSerdesControl, "MPHY_ADDR_CTRL", &TolvaModel::ReadMphyControl,
              &TolvaModel::WriteMphyControl);
    AddRegion(kMphyData, kMphyData, "MPHY_DATA", &TolvaModel::ReadMphyData, &TolvaModel::WriteMphyData);
  } else if (HasSerdesControl(mac_type_)) {
    AddRegion(kSerdesControl, kSerdesControl, "SCTL", &TolvaModel::ReadPlain, &TolvaModel::WriteSerdesControl);
  }
}

// Worked out from the stored registers on each call, so there is no separate flag to keep in step.
// The whole word has to match: 0x410 with one more bit set is no loopback. The lookup uses find so
// that asking does not add an entry to mphy_.
bool TolvaModel::SerdesLoopback() {
  if (mac_type_ == kGaspo) {
    auto it = mphy_.find(kMphyLaneLoop);
    return it != mphy_.end() && it->second == kMphyLaneLoopValue;
  }
  return HasSerdesControl(mac_type_) && ReadPlain(kSerdesControl) == kSerdesLoopbackOn;
}

std::uint32_t TolvaModel::SerdesLoopbackStatus() {
  return SerdesLoopback() ? 0x1 | 0x2 | 0x80 : 0;  // full duplex, link, 1000
}

std::uint32_t TolvaModel::SerdesLoopbackPcsStatus() {
  return SerdesLoopback() ? 0x1 | 0x4 | 0x8 | 0x10 : 0;  // link, 1000, full, synchronised
}

void TolvaModel::WriteSerdesControl(std::uint32_t offset, std::uint32_t value) { WritePlain(offset, value); }

std::uint32_t TolvaModel::ReadMphyControl(std::uint32_t /*offset*/) {
  // Bit 31 is made from the open bit, whatever is stored. With address 5 a closed window reads
  // 0x80000005 and an open one 0x40000005.
  return (mphy_control_ & ~kMphyClosed) | ((mphy_control_ & kMphyOpen) == 0 ? kMphyClosed : 0);
}

void TolvaModel::WriteMphyControl(std::uint32_t /*offset*/, std::uint32_t value) {
  // Opening wins over the closed bit read back with the control word.
  if ((value & kMphyOpen) == 0 && (value & kMphyClosed) != 0) {
    // Closing also drops the address and the line override.
    mphy_control_ = kMphyClosed;
    return;
  }
  // The window stays as it was when a write has neither bit 30 nor bit 31: with it open, writing
  // 0x4 stores 0x40000004, which moves the address and keeps the window open.
  const std::uint32_t open = (value & kMphyOpen) != 0 || (mphy_control_ & kMphyOpen) != 0 ? kMphyOpen : 0;
  mphy_control_ = open | (value & kMphyControlBits);
}

std::uint32_t TolvaModel::ReadMphyData(std::uint32_t /*offset*/) {
  if ((mphy_control_ & kMphyOpen) == 0) return 0;
  // An address that was not written before gets a zero entry here and reads 0.
  return mphy_[static_cast<std::uint16_t>(mphy_control_ & kMphyAddress)];
}

void TolvaModel::WriteMphyData(std::uint32_t /*offset*/, std::uint32_t value) {
  if ((mphy_control_ & kMphyOpen) == 0) return;
  mphy_[static_cast<std::uint16_t>(mphy_control_ & kMphyAddress)] = value;
}

TolvaLoopbackState TolvaModel::loopback() {
  const TolvaModelLock lock(machine_, mutex_);
  TolvaLoopbackState state;
  // Both bits are compared, so 0xC0 does not count as MAC loopback.
  state.mac = (ReadPlain(kRctl) & kRctlLoopbackBits) == kRctlMacLoopback;
  if (phy_ != nullptr) {
    const std::uint16_t control = phy_->Peek(0, 0);
    // The loopback bit alone is not enough; without link, or powered down, phy stays false and the
    // speed stays 0.
    if ((control & kPhyLoopback) != 0 && (control & kPhyPowerDown) == 0 && phy_->link()) {
      state.phy = true;
      state.phy_speed = phy_->speed();
      state.phy_full_duplex = phy_->full_duplex();
    }
  }
  state.serdes = SerdesLoopback();
  return state;
}

// Reaches the register directly, without the open window that ReadMphyData asks for, and leaves
// mphy_control_ alone.
std::uint32_t TolvaModel::PeekMphy(std::uint16_t address) {
  const TolvaModelLock lock(machine_, mutex_);
  return mphy_[address];
}

// Takes effect with the window closed too: on type 32, poking 0x00600770 at 0x0004 makes
// SerdesLoopback() true.
void TolvaModel::PokeMphy(std::uint16_t address, std::uint32_t value) {
  const TolvaModelLock lock(machine_, mutex_);
  mphy_[address] = value;
}

}  // namespace sim
