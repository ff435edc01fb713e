/*
 * Serves the registers that load key and address tables, and uses those tables to insert or check
 * a truncated HMAC-SHA256 in Ethernet frames. Software fills the data registers first, then writes
 * an index register whose command bit copies them into one entry. Seal and Recognise only read the
 * tables: both locate the packet with Find and compute the digest with Value, and both do nothing
 * while bit 0 of their direction's index register is clear.
 */
#include "sim/devices/varn_ipsec.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "sim/clock.h"
#include "sim/description.h"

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

// Ten bits give 0 to 1023, so the 1024-entry tables need no bounds check, while the 128-entry
// address table does.
std::uint32_t Index(std::uint32_t value) { return (value >> 3) & 0x3FF; }

constexpr std::uint8_t kEsp = 50, kAh = 51;
constexpr std::size_t kValueBytes = 16;
constexpr std::uint32_t kModeValid = 0x1, kModeEsp = 0x4;

std::uint32_t Big32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}
std::uint64_t Big(const std::vector<std::uint8_t>& f, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | f[at + i];
  return v;
}
void SetBig(std::vector<std::uint8_t>& f, std::size_t at, std::size_t n, std::uint64_t v) {
  for (std::size_t i = n; i-- > 0; v >>= 8) f[at + i] = static_cast<std::uint8_t>(v);
}
// Table words keep the byte order software wrote, so they are swapped before comparison with Big32
// results: an SPI of 0x100 on the wire matches a stored 0x00010000.
std::uint32_t Swapped(std::uint32_t v) { return __builtin_bswap32(v); }

// Where the IPsec parts of a frame lie.
struct IpsecFrameLayout {
  std::uint8_t protocol = 0;   // 50 ESP, 51 AH, 0 neither
  std::size_t ip = 0;          // IPv4 header
  std::size_t header = 0;      // AH or ESP header
  std::size_t end = 0;         // end of the IP packet
  std::size_t value = 0;       // the integrity value's 16 bytes
};

// Leaves protocol 0 when the frame does not fit, which callers test before using the offsets.
// Otherwise every offset lies inside both end and the frame, so Value and Seal can index without
// checks of their own.
IpsecFrameLayout Find(const std::vector<std::uint8_t>& f, std::size_t end) {
  IpsecFrameLayout l;
  end = std::min(end, f.size());
  std::size_t at = 12;
  while (at + 4 <= end && (f[at] << 8 | f[at + 1]) == 0x8100) at += 4;
  if (at + 2 + 20 > end || (f[at] << 8 | f[at + 1]) != 0x0800 || (f[at + 2] >> 4) != 4) return l;
  const std::size_t ip = at + 2;
  const std::size_t ihl = (f[ip] & 0xFu) * 4u;
  const std::size_t total = static_cast<std::size_t>(f[ip + 2] << 8 | f[ip + 3]);
  if (ihl < 20 || total < ihl || ip + total > end) return l;
  const std::size_t header = ip + ihl, packet_end = ip + total;
  if (f[ip + 9] == kAh && header + 12 <= packet_end) {
    // The AH length field counts 32-bit words less 2: a field of 5 gives (5 + 2) * 4 = 28 bytes,
    // the least that holds 12 fixed bytes and the 16-byte value.
    const std::size_t bytes = (std::size_t{f[header + 1]} + 2) * 4;
    if (bytes < 12 + kValueBytes || header + bytes > packet_end) return l;
    l.value = header + bytes - kValueBytes;
  } else if (f[ip + 9] == kEsp && header + 8 + kValueBytes <= packet_end) {
    l.value = packet_end - kValueBytes;
  } else {
    return l;
  }
  l.protocol = f[ip + 9];
  l.ip = ip;
  l.header = header;
  l.end = packet_end;
  return l;
}

// The integrity value of the frame under the key and salt.
std::array<std::uint8_t, kValueBytes> Value(const std::vector<std::uint8_t>& f, const IpsecFrameLayout& l,
                                            const std::array<std::uint32_t, 4>& key, std::uint32_t salt) {
  std::uint8_t secret[20];
  std::memcpy(secret, key.data(), 16);
  std::memcpy(secret + 16, &salt, 4);
  // Of the IP header only the two addresses enter the digest, so a changed TTL or header checksum
  // does not break it.
  std::vector<std::uint8_t> input(f.begin() + static_cast<std::ptrdiff_t>(l.ip + 12),
                                  f.begin() + static_cast<std::ptrdiff_t>(l.ip + 20));
  const std::size_t to = l.protocol == kAh ? l.end : l.value;
  input.insert(input.end(), f.begin() + static_cast<std::ptrdiff_t>(l.header),
               f.begin() + static_cast<std::ptrdiff_t>(to));
  // The 8 address bytes shift the header by 8 within input. In a 28-byte AH the value starts at
  // 12, so input bytes 20 to 35 are zeroed, and both ends hash the same bytes whatever the field
  // held.
  if (l.protocol == kAh) std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(8 + l.value - l.header), kValueBytes, 0);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret, sizeof secret, input.data(), input.size(), digest, &length);
  std::array<std::uint8_t, kValueBytes> out{};
  std::memcpy(out.data(), digest, kValueBytes);
  return out;
}

}  // namespace

VarnIpsecConfig ReadVarnIpsec(const Fields& f) {
  f.Allow({"command_us", "wrong_key", "value_not_inserted", "unrecognised"});
  VarnIpsecConfig c;
  c.command_ns = f.Unsigned("command_us", c.command_ns / 1000, 100'000) * 1000;
  c.wrong_key = f.Boolean("wrong_key", false);
  c.value_not_inserted = f.Boolean("value_not_inserted", false);
  c.unrecognised = f.Boolean("unrecognised", false);
  return c;
}

void VarnIpsec::Seal(std::vector<std::uint8_t>& frame, std::uint32_t sa, std::uint32_t segment) const {
  if (!tx_enabled()) return;
  const IpsecFrameLayout l = Find(frame, frame.size());
  if (l.protocol == 0) return;
  const std::size_t sequence = l.header + (l.protocol == kAh ? 8 : 4);
  // The advance comes before Value so that the digest covers the new numbers, and it happens even
  // when the value is not inserted. The bound keeps these 12 bytes clear of the integrity value; a
  // 28-byte AH has only 4 bytes there and is left alone.
  if (segment != 0 && sequence + 12 <= l.value) {
    SetBig(frame, sequence, 4, Big(frame, sequence, 4) + segment);
    SetBig(frame, sequence + 4, 8, Big(frame, sequence + 4, 8) + segment);
  }
  if (config_.value_not_inserted) return;
  // Works on a copy, so the wrong_key flip leaves the stored entry as software wrote it. The
  // modulo wraps a large sa: 1025 uses entry 1.
  KeyEntry e = tx_[sa % kSaEntries];
  if (config_.wrong_key) e.key[0] ^= 1u;
  const auto value = Value(frame, l, e.key, e.salt);
  std::copy(value.begin(), value.end(), frame.begin() + static_cast<std::ptrdiff_t>(l.value));
}

bool VarnIpsec::Recognise(const std::vector<std::uint8_t>& frame, std::size_t end) const {
  if (!rx_enabled() || config_.unrecognised) return false;
  const IpsecFrameLayout l = Find(frame, end);
  if (l.protocol == 0) return false;
  const std::uint32_t spi = Big32(frame, l.protocol == kAh ? l.header + 4 : l.header);
  const std::uint32_t destination = Big32(frame, l.ip + 16);
  // The first entry that passes the SPI, destination, validity and protocol tests decides the
  // result; a later duplicate is not tried even if its key would match. An SPI of 0 marks an
  // unused entry, as the tables start zeroed.
  for (std::uint32_t j = 0; j < kSaEntries; ++j) {
    const SpiEntry& s = spi_[j];
    if (s.spi == 0 || Swapped(s.spi) != spi || s.ip_index >= kIpEntries) continue;
    const auto& ip = ip_[s.ip_index];
    if (ip[0] != 0 || ip[1] != 0 || ip[2] != 0 || Swapped(ip[3]) != destination) continue;
    const KeyEntry& k = rx_key_[j];
    if ((k.mode & kModeValid) == 0 || ((k.mode & kModeEsp) != 0) != (l.protocol == kEsp)) continue;
    const auto value = Value(frame, l, k.key, k.salt);
    return std::equal(value.begin(), value.end(), frame.begin() + static_cast<std::ptrdiff_t>(l.value));
  }
  return false;
}

VarnIpsec::VarnIpsec(VarnIpsecConfig config)
    : config_(config), ip_(kIpEntries), spi_(kSaEntries), rx_key_(kSaEntries), tx_(kSaEntries) {}

// No timer runs: the command bits drop on the first register access at or after the done time, so
// Read and Write call this before touching a register. Index, table and enable bits stay.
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

// The table changes at once; only the command bit lingers. The whole value replaces the register,
// so a command without bit 0 also turns the receive engine off. For example, 0x8000002D stores
// into SPI entry 5: 0x2D & 6 is 4, 0x2D >> 3 is 5, and bit 0 keeps the engine on. If both command
// bits are set, the store wins.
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
      // A larger index still counts as a command and takes its time, but touches no entry.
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
  // Bit 30 alone loads and counts nothing here; Settle drops it once any earlier command's time is
  // over.
  if ((value & kVarnIpsecWrite) == 0) return;
  ++commands_;
  tx_done_ns_ = now_ns() + config_.command_ns;
  KeyEntry& e = tx_[Index(value)];
  for (std::uint32_t w = 0; w < 4; ++w) e.key[w] = tx(kVarnIpsecTxKey + 4 * w);
  e.salt = tx(kVarnIpsecTxSalt);
}

}  // namespace sim
