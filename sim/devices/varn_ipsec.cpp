#include "sim/devices/varn_ipsec.h"

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnIpsecWrite = 0x80000000;
constexpr std::uint32_t kVarnIpsecRead = 0x40000000;
constexpr std::uint32_t kCommands = kVarnIpsecWrite | kVarnIpsecRead;

constexpr std::uint32_t kRxIp = 0x8E04;
constexpr std::uint32_t kVarnIpsecRxSpi = 0x8E14;
constexpr std::uint32_t kRxIpIndex = 0x8E18;
constexpr std::uint32_t kVarnIpsecRxKey = 0x8E1C;
constexpr std::uint32_t kVarnIpsecRxSalt = 0x8E2C;
constexpr std::uint32_t kRxMode = 0x8E30;
constexpr std::uint32_t kVarnIpsecTxSalt = 0x8904;
constexpr std::uint32_t kVarnIpsecTxKey = 0x8908;

std::uint32_t Index(std::uint32_t value) { return (value >> 3) & 0x3FF; }

}  // namespace

VarnIpsec::VarnIpsec(VarnIpsecConfig config)
    : config_(config), ip_(kIpEntries), spi_(kSaEntries), rx_key_(kSaEntries), tx_(kSaEntries) {}

void VarnIpsec::Settle() {
  const std::uint64_t now = now_ns();
  if (now >= rx_done_ns_) rx_regs_[0] &= ~kCommands;
  if (now >= tx_done_ns_) tx_regs_[0] &= ~kCommands;
}

bool VarnIpsec::Read(std::uint32_t offset, std::uint32_t* value) {
  if (offset >= kRxIndex && offset <= kRxLast) {
    Settle();
    *value = rx(offset);
    return true;
  }
  if (offset >= kTxIndex && offset <= kTxLast) {
    Settle();
    *value = tx(offset);
    return true;
  }
  return false;
}

bool VarnIpsec::Write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kRxIndex && offset <= kRxLast) {
    Settle();
    if (offset == kRxIndex) {
      RxCommand(value);
    } else {
      rx(offset) = value;
    }
    return true;
  }
  if (offset >= kTxIndex && offset <= kTxLast) {
    Settle();
    if (offset == kTxIndex) {
      TxCommand(value);
    } else {
      tx(offset) = value;
    }
    return true;
  }
  return false;
}

void VarnIpsec::RxCommand(std::uint32_t value) {
  rx(kRxIndex) = value;
  if ((value & kCommands) == 0) return;
  ++commands_;
  rx_done_ns_ = now_ns() + config_.command_ns;
  const std::uint32_t j = Index(value);
  const std::uint32_t table = value & 0x6;
  const bool store = (value & kVarnIpsecWrite) != 0;
  switch (table) {
    case 2: {
      if (j >= kIpEntries) break;
      for (std::uint32_t w = 0; w < 4; ++w) {
        if (store) {
          ip_[j][w] = rx(kRxIp + 4 * w);
        } else {
          rx(kRxIp + 4 * w) = ip_[j][w];
        }
      }
      break;
    }
    case 4:
      if (store) {
        spi_[j] = {rx(kVarnIpsecRxSpi), rx(kRxIpIndex)};
      } else {
        rx(kVarnIpsecRxSpi) = spi_[j].spi;
        rx(kRxIpIndex) = spi_[j].ip_index;
      }
      break;
    case 6: {
      KeyEntry& e = rx_key_[j];
      if (store) {
        for (std::uint32_t w = 0; w < 4; ++w) e.key[w] = rx(kVarnIpsecRxKey + 4 * w);
        e.salt = rx(kVarnIpsecRxSalt);
        e.mode = rx(kRxMode);
      } else {
        for (std::uint32_t w = 0; w < 4; ++w) rx(kVarnIpsecRxKey + 4 * w) = e.key[w];
        rx(kVarnIpsecRxSalt) = e.salt;
        rx(kRxMode) = e.mode;
      }
      break;
    }
    default: break;
  }
}

void VarnIpsec::TxCommand(std::uint32_t value) {
  tx(kTxIndex) = value;
  if ((value & kVarnIpsecWrite) == 0) return;
  ++commands_;
  tx_done_ns_ = now_ns() + config_.command_ns;
  KeyEntry& e = tx_[Index(value)];
  for (std::uint32_t w = 0; w < 4; ++w) e.key[w] = tx(kVarnIpsecTxKey + 4 * w);
  e.salt = tx(kVarnIpsecTxSalt);
}

}  // namespace sim
