// The IPsec security-association tables of the Jarnel controller (hardware
// MAC type 29), registers 0xB400-0xB46C:
//  Transmit: 256 entries of key (0xB460-0xB46C) and salt (0xB454), the entry
//    chosen by the low 8 bits of 0xB450.
//  Receive: entries added one after the other. Software stages key
//    (0xB410-0xB41C), salt (0xB404), SPI (0xB40C) and IP address
//    (0xB420-0xB42C) and writes 0xB408 with bit 30 (valid) set: the entry goes
//    to the next free place and the count in bits 8-16 of 0xB408 grows. A
//    write of 0xB400 with bit 31 selects entry (low 8 bits) and loads its key,
//    salt, SPI and address into the staging registers; a write of 0xB408 with
//    bit 30 clear then invalidates the selected entry. Each change keeps bit 31
//    of 0xB408 (busy) set for a while; writes of 0xB408 while busy are lost.
//  0xB430 (engine enables) is storage.
// The MAC-security (Tavroth) registers are plain storage of the model.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

struct TolvaRxSa {
  std::array<std::uint32_t, 4> key{};
  std::uint32_t salt = 0;
  std::uint32_t spi = 0;
  std::array<std::uint32_t, 4> address{};
  std::uint32_t mode_bits = 0;   // 0xB408 bits 2-4 when installed
  bool valid = false;
};

struct TolvaTxSa {
  std::array<std::uint32_t, 4> key{};
  std::uint32_t salt = 0;
};

class TolvaIpSecTables {
 public:
  static constexpr std::uint32_t kRxCapacity = 256;
  static bool HasTables(std::int32_t mac_type) { return mac_type == 29; }

  std::uint32_t Read(std::uint32_t offset, std::uint64_t now);
  void Write(std::uint32_t offset, std::uint32_t value, std::uint64_t now);

  // Knobs: how long a change keeps the table busy, or busy for good.
  void SetBusyNs(std::uint64_t ns) { busy_ns_ = ns; }
  void SetBusyStuck(bool stuck) { busy_stuck_ = stuck; }

  const std::vector<TolvaRxSa>& rx() const { return rx_; }
  const TolvaTxSa& tx(std::uint32_t index) const { return tx_[index & 0xFF]; }
  unsigned lost_writes() const { return lost_writes_; }

 private:
  bool Busy(std::uint64_t now) const { return busy_stuck_ || now < busy_until_; }

  std::array<TolvaTxSa, 256> tx_{};
  std::vector<TolvaRxSa> rx_;
  TolvaRxSa staged_;
  std::uint32_t rx_index_ = 0;
  std::uint32_t tx_index_ = 0;
  std::uint32_t control_bits_ = 0;   // 0xB408 bits 2-4 as last written
  std::map<std::uint32_t, std::uint32_t> plain_;
  std::uint64_t busy_ns_ = 250'000;
  std::uint64_t busy_until_ = 0;
  bool busy_stuck_ = false;
  unsigned lost_writes_ = 0;
};

}  // namespace sim
