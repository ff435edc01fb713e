/*
 * Keeps the register state of two IPsec tables. A receive entry is built up in one staging record
 * and joins the table on a control write, while a transmit key or salt write lands at once in the
 * entry named by the index register. Reads and writes share the staging record, both index
 * registers and a busy deadline that is compared with the caller's time, so no timer runs.
 */
#include "sim/devices/tolva_security_regs.h"

#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kRxIndex = 0xB400;
constexpr std::uint32_t kRxSalt = 0xB404;
constexpr std::uint32_t kRxControl = 0xB408;
constexpr std::uint32_t kRxSpi = 0xB40C;
constexpr std::uint32_t kRxKey = 0xB410;
constexpr std::uint32_t kRxAddress = 0xB420;
constexpr std::uint32_t kTxIndex = 0xB450;
constexpr std::uint32_t kTxSalt = 0xB454;
constexpr std::uint32_t kTxKey = 0xB460;
constexpr std::uint32_t kBusy = 1u << 31;
constexpr std::uint32_t kValid = 1u << 30;
constexpr std::uint32_t kSelect = 1u << 31;
constexpr std::uint32_t kModeBits = 0x1C;

// Covers four consecutive 32-bit registers; 0xB41C lies 12 bytes past kRxKey and so selects key
// word 3.
bool InRange(std::uint32_t offset, std::uint32_t first) { return offset >= first && offset < first + 16; }

}  // namespace

std::uint32_t TolvaIpSecTables::Read(std::uint32_t offset, std::uint64_t now) {
  if (offset == kRxControl) {
    // The valid bit is worked out from the selected entry, and an index past the table reads as
    // not valid. A full table of 256 gives 0x10000, which is why the count needs bit 16.
    const std::uint32_t selected = rx_index_ & 0xFF;
    const bool valid = selected < rx_.size() && rx_[selected].valid;
    return (Busy(now) ? kBusy : 0) | (valid ? kValid : 0) | static_cast<std::uint32_t>(rx_.size()) << 8 |
           control_bits_;
  }
  if (offset == kRxIndex) return rx_index_;
  if (offset == kRxSalt) return staged_.salt;
  if (offset == kRxSpi) return staged_.spi;
  if (InRange(offset, kRxKey)) return staged_.key[(offset - kRxKey) / 4];
  if (InRange(offset, kRxAddress)) return staged_.address[(offset - kRxAddress) / 4];
  if (offset == kTxIndex) return tx_index_;
  if (offset == kTxSalt) return tx_[tx_index_ & 0xFF].salt;
  if (InRange(offset, kTxKey)) return tx_[tx_index_ & 0xFF].key[(offset - kTxKey) / 4];
  // The map creates a zero entry on first use, so an offset not yet written reads as 0.
  return plain_[offset];
}

void TolvaIpSecTables::Write(std::uint32_t offset, std::uint32_t value, std::uint64_t now) {
  if (offset == kRxControl) {
    if (Busy(now)) {
      ++lost_writes_;
      return;
    }
    control_bits_ = value & kModeBits;
    const std::uint32_t selected = rx_index_ & 0xFF;
    if ((value & kValid) != 0) {
      // A full table takes no entry and starts no busy period.
      if (rx_.size() >= kRxCapacity) return;
      TolvaRxSa entry = staged_;
      entry.mode_bits = control_bits_;
      entry.valid = true;
      rx_.push_back(entry);
    } else if ((rx_index_ & kSelect) != 0 && selected < rx_.size() && rx_[selected].valid) {
      // The entry keeps its place and still counts, so the indexes of later entries stay the same.
      rx_[selected].valid = false;
    } else {
      return;
    }
    busy_until_ = now + busy_ns_;
    return;
  }
  if (offset == kRxIndex) {
    rx_index_ = value;
    const std::uint32_t selected = value & 0xFF;
    // This is a copy: later staging writes leave the table entry as it is until a new entry is
    // installed.
    if ((value & kSelect) != 0 && selected < rx_.size()) staged_ = rx_[selected];
    return;
  }
  if (offset == kRxSalt) {
    staged_.salt = value;
  } else if (offset == kRxSpi) {
    staged_.spi = value;
  } else if (InRange(offset, kRxKey)) {
    staged_.key[(offset - kRxKey) / 4] = value;
  } else if (InRange(offset, kRxAddress)) {
    staged_.address[(offset - kRxAddress) / 4] = value;
  } else if (offset == kTxIndex) {
    tx_index_ = value;
  } else if (offset == kTxSalt) {
    tx_[tx_index_ & 0xFF].salt = value;
  } else if (InRange(offset, kTxKey)) {
    tx_[tx_index_ & 0xFF].key[(offset - kTxKey) / 4] = value;
  } else {
    plain_[offset] = value;
  }
}

// ---- the model's side ----

std::uint32_t TolvaModel::ReadIpSec(std::uint32_t offset) { return ipsec_->Read(offset, now_ns()); }
void TolvaModel::WriteIpSec(std::uint32_t offset, std::uint32_t value) { ipsec_->Write(offset, value, now_ns()); }

}  // namespace sim
