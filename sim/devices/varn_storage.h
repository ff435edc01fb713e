// The simulated 10G controller's own storage as a register test and a
// packet-buffer test see it.
//
// Tested registers: each register the generation's register test writes has
// its writable bits (other bits read 0 and ignore writes, as reserved bits
// do, without a misuse line) and its power-up value, which a MAC reset puts
// back; the descriptor rings' base registers keep what software wrote across
// a MAC reset (the adapter module programs its rings once). Queue base-low
// registers keep bits 7-31, Sulvek's packet-buffer size registers bits 10-19;
// the rest as the generation has them.
//
// Packet buffer: the receive part (512 KB up to Frandle, 384 KB later) and
// the transmit part (320 KB on Sulvek, 160 KB later) behind two access
// windows: receive control 0x3600 with its data registers from 0x3610 (four
// dwords on Sulvek, eight later), transmit control 0xC600 with four data
// registers from 0xC610. A control write carries the line's byte address in
// bits 4-19 (Frandle's transmit part counts it in half bytes) and bit 31
// (store the data registers into the line) or bit 30 (load the line into
// them). From Frandle on, bit 0 of 0x3F70 (receive) and 0xCF70 (transmit)
// injects an ECC error: loads then give 0.
//
// Knobs ("storage" object): "stuck_bits" {"0x3204": "0x10"}: bits of a tested
// register that read 1 whatever is written; "shorted_cells" {"dword": n,
// "bits": mask}: cells of receive dword n shorted together (storing any of
// them sets all); "ecc_ignored": the ECC injection bits do nothing.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/varn_nvm.h"

namespace sim {

struct VarnStorageConfig {
  std::map<std::uint32_t, std::uint32_t> stuck_bits;
  std::uint32_t shorted_dword = 0xFFFFFFFFu;
  std::uint32_t shorted_bits = 0;
  bool ecc_ignored = false;
};
VarnStorageConfig ReadVarnStorage(const Fields& f);

class VarnStorage {
 public:
  VarnStorage(VarnGeneration generation, VarnStorageConfig config);
  // Defines the tested registers (wrapping any the model defined before) and
  // the packet-buffer windows; call once the other registers are defined.
  void Define(RegisterFileModel& registers);
  // A MAC reset: the tested registers take their power-up values again.
  void Reset(RegisterFileModel& registers);

  std::uint32_t rx_bytes() const;
  std::uint32_t tx_bytes() const;

 private:
  struct Tested {
    std::uint32_t offset;
    std::uint32_t power_up;
    bool ring_base;  // a descriptor ring's base: software's value survives a MAC reset
  };
  void DefineTested(RegisterFileModel& registers, std::uint32_t offset, std::uint32_t writable);
  void DefineWindow(RegisterFileModel& registers, bool transmit);
  void Access(RegisterFileModel& registers, bool transmit, std::uint32_t control);
  std::vector<std::uint32_t>& Part(bool transmit);

  VarnGeneration generation_;
  VarnStorageConfig config_;
  std::vector<Tested> tested_;
  // Allocated on first access.
  std::vector<std::uint32_t> rx_;
  std::vector<std::uint32_t> tx_;
};

}  // namespace sim
