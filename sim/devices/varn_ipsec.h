// The IPsec security-association tables of a simulated 10G controller
// (Frandle and later): the receive IP table (128 entries of four words), the
// receive SPI table (1024 entries of SPI and IP index), the receive key table
// (1024 entries of four key words, salt and mode) and the transmit SA table
// (1024 entries of four key words and salt), reached through their data
// registers and two index registers. A write of an index register with bit 31
// stores the data registers into the entry its bits 12:3 (and, receive side,
// the table of bits 2:1: 2 IP, 4 SPI, 6 key) select; bit 30 (receive side)
// loads the entry into the data registers. The command bit reads set until
// `command_ns` have passed. Bit 0 of each index register is the engine's
// enable and is kept.
//
// The engines: with the transmit engine on, an AH or ESP frame sent with the
// IPsec option gets its integrity value (the 16 bytes ending its AH header,
// or the last 16 bytes of its ESP packet) from the transmit SA the context
// names (segments each advance their sequence words first): the first 16 bytes of HMAC-SHA256 keyed with the SA's four key words
// and salt, over the IPv4 source and destination and the AH header to the
// packet's end (the value taken as zero) or the ESP packet before its value.
// With the receive engine on, a received frame is recognised as IPsec only
// when its SPI finds a valid entry of its protocol whose IP entry holds the
// destination and whose key gives the value the frame carries.
//
// Machine description: "ipsec": {"wrong_key": true} seals with key word 0
// changed, "value_not_inserted": true leaves the value as sent,
// "unrecognised": true recognises nothing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct VarnIpsecConfig {
  std::uint64_t command_ns = 2'000;
  bool wrong_key = false;
  bool value_not_inserted = false;
  bool unrecognised = false;
};

class Fields;
VarnIpsecConfig ReadVarnIpsec(const Fields& f);

class VarnIpsec {
 public:
  static constexpr std::uint32_t kRxIndex = 0x8E00;
  static constexpr std::uint32_t kRxLast = 0x8E30;
  static constexpr std::uint32_t kTxIndex = 0x8900;
  static constexpr std::uint32_t kTxLast = 0x8914;
  static constexpr std::uint32_t kIpEntries = 128;
  static constexpr std::uint32_t kSaEntries = 1024;

  explicit VarnIpsec(VarnIpsecConfig config);

  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // Transmit: writes the integrity value of the AH or ESP frame (no FCS)
  // from transmit SA sa; nothing for other frames or a disabled engine.
  // Segment n of a segmented packet first has its sequence number and the
  // 64-bit value behind it advanced by n (AH: at 8 and 12, ESP: at 4 and 8).
  void Seal(std::vector<std::uint8_t>& frame, std::uint32_t sa, std::uint32_t segment = 0) const;
  // Receive: whether the frame's first end bytes are an IPsec packet of a
  // receive SA whose value matches.
  bool Recognise(const std::vector<std::uint8_t>& frame, std::size_t end) const;

  struct KeyEntry {
    std::array<std::uint32_t, 4> key{};
    std::uint32_t salt = 0;
    std::uint32_t mode = 0;   // receive: bit 0 valid, 2 ESP, 3 encrypted, 4 decrypt
  };
  struct SpiEntry {
    std::uint32_t spi = 0;    // as written (network order)
    std::uint32_t ip_index = 0;
  };
  // Table contents as stored (for benches and tests).
  const std::array<std::uint32_t, 4>& rx_ip(std::uint32_t k) const { return ip_[k]; }
  const SpiEntry& rx_spi(std::uint32_t j) const { return spi_[j]; }
  const KeyEntry& rx_key(std::uint32_t j) const { return rx_key_[j]; }
  const KeyEntry& tx_sa(std::uint32_t i) const { return tx_[i]; }
  bool rx_enabled() const { return (rx_regs_[0] & 1) != 0; }
  bool tx_enabled() const { return (tx_regs_[0] & 1) != 0; }
  std::uint32_t commands() const { return commands_; }

 private:
  void Settle();
  void RxCommand(std::uint32_t value);
  void TxCommand(std::uint32_t value);
  std::uint32_t& rx(std::uint32_t offset) { return rx_regs_[(offset - kRxIndex) / 4]; }
  std::uint32_t& tx(std::uint32_t offset) { return tx_regs_[(offset - kTxIndex) / 4]; }

  VarnIpsecConfig config_;
  std::array<std::uint32_t, (kRxLast - kRxIndex) / 4 + 1> rx_regs_{};
  std::array<std::uint32_t, (kTxLast - kTxIndex) / 4 + 1> tx_regs_{};
  std::vector<std::array<std::uint32_t, 4>> ip_;
  std::vector<SpiEntry> spi_;
  std::vector<KeyEntry> rx_key_;
  std::vector<KeyEntry> tx_;
  std::uint64_t rx_done_ns_ = 0, tx_done_ns_ = 0;
  std::uint32_t commands_ = 0;
};

}  // namespace sim
