// State of the simulated 1G controller's rows for the older MAC types: Kelfi
// and Sorvo (2-3), Trasp and Wuzel (9-12), the Faddo class (13-17) and
// Quenzal (18). Their registers are TolvaModel members defined in
// tolva_legacy.cpp; this is what they keep between accesses.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace sim {

struct TolvaLegacyState {
  // Kelfi: the management frame being clocked in on the CTRL pins.
  enum class Mdio : std::uint8_t { kIdle, kHeader, kWrite, kReadOut };
  Mdio mdio = Mdio::kIdle;
  bool mdc = false;
  unsigned ones = 0;          // preamble ones seen in a row
  std::uint32_t bits = 0;     // frame bits after the preamble
  unsigned count = 0;
  std::uint16_t out = 0;      // data the PHY shifts out on a read
  unsigned out_edges = 0;     // clock edges since the read header
  bool out_bit = false;
  std::vector<std::uint32_t> frames;  // completed write frames (32 bits after the preamble)

  // SerDes partner of the fiber and internal-SerDes ports.
  bool serdes_sync = true;
  bool serdes_config = false;   // /C/ ordered sets
  bool serdes_invalid = false;

  // Flash-emulated NVM of Brenlo and the Cuvat types.
  bool flash_nvm = false;
  bool updating = false;
  std::uint64_t update_done_ns = 0;
  unsigned flash_updates = 0;
  std::vector<std::uint16_t> flash;  // what the last update put into the flash
  std::uint64_t eewr_done_ns = 0;

  // Quenzal: Belvane registers and the Sobrant page selects.
  std::array<std::uint16_t, 32> fusko{};
  std::uint32_t fusko_latch = 0;
  std::uint16_t page22 = 0;
  std::uint16_t page29 = 0;
  bool page_readback_wrong = false;
};

}  // namespace sim
