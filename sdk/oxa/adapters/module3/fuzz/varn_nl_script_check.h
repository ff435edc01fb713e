// The check behind the NL-script fuzz target (and its seed replay test): the
// NL PHY reset runs on an arbitrary adapter EEPROM, walking the module
// init-sequence list and then the PHY script it points at. Every EEPROM read
// must stay inside the image, the walk must end, the answer must be one of
// the routine's own, and the PHY must receive exactly the data words of the
// script as an independent reading of it finds them.
//
// Input: byte 0 the module kind (low nibble: 0-15); byte 1 bit 0 the PHY
// reset never completes, bit 1 resets are vetoed; then adapter EEPROM words,
// little endian (at most 64K words).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_type.h"

namespace varn_nl_script_fuzz {

struct Write {
  std::uint32_t device, reg;
  std::uint16_t value;
  bool operator==(const Write&) const = default;
};

struct Result {
  const char* failure = nullptr;  // null: every answer was allowed
  VARN_STATUS status = 0;
  std::size_t script_writes = 0;
  std::uint64_t delay_us = 0;
};

struct Input {
  std::uint8_t flags = 0;
  std::vector<std::uint16_t> nvm;
  std::vector<Write> writes;
  std::uint64_t nvm_reads = 0;
  std::uint64_t delay_us = 0;
  bool out_of_image = false;
};

inline Input& Current() {
  static Input input;
  return input;
}

inline VARN_STATUS NvmRead(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  Input& in = Current();
  ++in.nvm_reads;
  if (offset >= in.nvm.size()) {
    in.out_of_image = true;
    return VARN_ERR_EEPROM;
  }
  *data = in.nvm[offset];
  return VARN_SUCCESS;
}

inline VARN_STATUS PhyRead(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t* data) {
  *data = (Current().flags & 0x01) != 0 ? 0xA040 : 0x2040;  // bit 15: reset still running
  return VARN_SUCCESS;
}

inline VARN_STATUS PhyWrite(VARN_HW*, std::uint32_t reg, std::uint32_t device, std::uint16_t value) {
  Current().writes.push_back({device, reg, value});
  return VARN_SUCCESS;
}

inline std::uint32_t ReadRegister(VARN_HW*, std::uint32_t offset) {
  return offset == 0x042D0 && (Current().flags & 0x02) != 0 ? 1u : 0u;  // MANC veto
}
inline void WriteRegister(VARN_HW*, std::uint32_t, std::uint32_t) {}
inline void Delay(std::uint32_t microseconds) { Current().delay_us += microseconds; }

// The script as an independent reader sees it: the data writes up to the end
// marker, whether it ends cleanly, and its total delay.
struct Expected {
  bool clean = false;
  std::vector<Write> writes;
  std::uint64_t delay_ms = 0;
};

inline Expected ReadScript(const std::vector<std::uint16_t>& nvm, std::size_t at) {
  Expected e;
  std::size_t i = at + 1;  // past the block check word
  if (at >= nvm.size()) return e;
  while (i < nvm.size()) {
    const std::uint16_t word = nvm[i++];
    const unsigned command = word >> 12, argument = word & 0xFFF;
    if (command == 0) {
      e.delay_ms += argument;
    } else if (command == 1) {
      if (i >= nvm.size()) return e;
      const std::uint32_t reg = nvm[i++];
      for (unsigned n = 0; n < argument; ++n) {
        if (i >= nvm.size()) return e;
        e.writes.push_back({1, (reg + n) & 0xFFFF, nvm[i++]});
      }
    } else if (command == 15 && argument == 0) {
    } else if (command == 15 && argument == 0xFFF) {
      e.clean = true;
      return e;
    } else {
      return e;
    }
  }
  return e;
}

inline Result CheckNlScript(const std::uint8_t* data, std::size_t size) {
  Result r;
  Input& in = Current();
  in = Input{};
  const std::uint8_t kind = size >= 1 ? (data[0] & 0x0F) : 0;
  if (size >= 2) in.flags = data[1];
  for (std::size_t i = 2; i + 1 < size && in.nvm.size() < 0x10000; i += 2)
    in.nvm.push_back(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));

  VARN_OS_SERVICES services{};
  services.read_register = ReadRegister;
  services.write_register = WriteRegister;
  services.delay_microseconds = Delay;
  varn_set_os_services(&services);

  VARN_HW hw{};
  hw.mac.type = VARN_MAC_FRANDLE;
  hw.device_id = VARN_DEV_ID_FRANDLE_SFP;
  hw.eeprom.ops.read = NvmRead;
  hw.phy.ops.read_reg = PhyRead;
  hw.phy.ops.write_reg = PhyWrite;
  hw.phy.type = VARN_PHY_NL;
  hw.phy.sfp_type = kind;

  r.status = varn_reset_phy_nl(&hw);
  r.delay_us = in.delay_us;
  varn_set_os_services(nullptr);

  if (in.out_of_image && r.status == VARN_SUCCESS) return r.failure = "a failed read ended in success", r;
  if (in.nvm_reads > 0x10000 + 8) return r.failure = "the walk read past the image's length", r;
  if ((in.flags & 0x02) != 0) {
    if (r.status != VARN_SUCCESS || !in.writes.empty()) return r.failure = "a vetoed reset touched the PHY", r;
    return r;
  }
  if (in.writes.empty() || in.writes.front() != Write{4, 0, 0xA040})
    return r.failure = "the PHY XS reset was not the first write", r;
  if ((in.flags & 0x01) != 0) {
    if (r.status != VARN_ERR_PHY || in.writes.size() != 1) return r.failure = "a stuck reset went on", r;
    return r;
  }
  const std::vector<Write> script(in.writes.begin() + 1, in.writes.end());
  r.script_writes = script.size();

  std::uint16_t list_offset = 0, data_offset = 0;
  const VARN_STATUS lookup = varn_get_sfp_init_sequence_offsets(&hw, &list_offset, &data_offset);
  if (lookup != VARN_SUCCESS) {
    if (r.status != lookup || !script.empty()) return r.failure = "a failed lookup was not passed on", r;
    return r;
  }
  const Expected want = ReadScript(in.nvm, data_offset);
  if (want.clean != (r.status == VARN_SUCCESS)) return r.failure = "end of script misjudged", r;
  if (r.status != VARN_SUCCESS && r.status != VARN_ERR_PHY) return r.failure = "status outside the routine's", r;
  if (script != want.writes) return r.failure = "PHY writes differ from the script's data", r;
  // Reset polls (none here) aside, the delays are the script's.
  if (r.delay_us != want.delay_ms * 1000) return r.failure = "delays differ from the script's", r;
  return r;
}

}  // namespace varn_nl_script_fuzz
