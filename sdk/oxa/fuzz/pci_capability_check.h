// A PCI function's configuration space is outside input: this check lays
// the capability list of a simulated function (its status byte, the pointer
// at 0x34 and the bytes 0x40-0xFF) from the input and walks it for one id,
// through configuration reads (OxaFindPciCapability) and through a copy of
// the header (OxaIsPciCapabilityPresent). What must hold for any list: both
// walks end, agree, and give an offset only where the id lies; a list that
// follows the rules (pointers dword-aligned at 0x40 or above, no entry
// twice) is walked to its end. Shared by the fuzz target and the seed replay.
//
// Input: byte 0 the id sought, byte 1 the status register's low byte (bit 4:
// a capability list), byte 2 the pointer at 0x34, then up to 192 bytes laid
// from 0x40 on (the rest of 0x40-0xFF reads 0).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/pciexp_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace pci_capability_check {

// The default machine (a plain function at 1:0.0) with the OS layer started.
class Rig {
 public:
  Rig() {
    machine_ = std::make_unique<sim::TempMachine>(sim::DefaultDescription());
    function_ = machine_->machine().FindFunction(0, 1, 0, 0);
    if (function_ != nullptr) original_ = function_->config.bytes();
    _OxaResetDebugState();
    started_ = function_ != nullptr && OxaInitializeOsLayer(nullptr) == OXA_SUCCESS;
  }
  ~Rig() {
    if (started_) (void)OxaExitOsLayer();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool started() const { return started_; }
  sim::ConfigSpace& config() { return function_->config; }
  OXA_DEVICE_LOCATION location() const {
    OXA_DEVICE_LOCATION l{};
    l.LocationWord = OxaPackLocationWord(0, 1, 0, 0);
    return l;
  }
  // Puts back the bytes an input lays (the status byte, 0x34 and 0x40-0xFF).
  void Restore() {
    function_->config.Set8(6, original_[6]);
    function_->config.Set8(0x34, original_[0x34]);
    for (std::uint32_t at = 0x40; at < 0x100; ++at) function_->config.Set8(at, original_[at]);
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::PciFunction* function_ = nullptr;
  std::array<std::uint8_t, sim::kConfigSpaceSize> original_{};
  bool started_ = false;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

struct Result {
  const char* failure;  // null when every check held
  bool found;           // the walk through configuration reads found the id
  std::uint32_t offset; // where
  bool well_formed;     // the list follows the rules
};

}  // namespace pci_capability_check

inline pci_capability_check::Result CheckPciCapability(pci_capability_check::Rig& rig, const std::uint8_t* data,
                                                       std::size_t size) {
  pci_capability_check::Result r{nullptr, false, 0, false};
  if (!rig.started()) {
    r.failure = "the OS layer did not start";
    return r;
  }
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };
  const std::uint8_t id = byte(0);
  rig.config().Set8(6, byte(1));
  rig.config().Set8(0x34, byte(2));
  for (std::uint32_t at = 0x40; at < 0x100; ++at) rig.config().Set8(at, byte(3 + at - 0x40));
  const std::array<std::uint8_t, sim::kConfigSpaceSize>& cfg = rig.config().bytes();

  const OXA_DEVICE_LOCATION location = rig.location();
  std::uint32_t offset = 0xA5A5A5A5;
  const OXA_STATUS status = OxaFindPciCapability(&location, id, &offset);
  r.found = status == OXA_SUCCESS;
  r.offset = offset;
  std::uint32_t header_offset = 0xA5A5A5A5;
  const bool in_header = OxaIsPciCapabilityPresent(&location, id, &header_offset) == TRUE;

  // The list as the rules want it: each pointer dword-aligned, at 0x40 or
  // above, none seen before; where the first id-holding entry is on it.
  bool seen[256] = {};
  bool well_formed = true;
  std::uint32_t first = 0;
  for (std::uint8_t p = cfg[0x34]; p != 0 && well_formed; p = cfg[p + 1u]) {
    if (p < 0x40 || (p & 3) != 0 || p == 0xFF || seen[p]) {
      well_formed = false;
      break;
    }
    seen[p] = true;
    if (first == 0 && cfg[p] == id) first = p;
  }
  r.well_formed = well_formed;

  if (r.found) {
    if (offset == 0 || offset >= 0xFF || cfg[offset] != id) r.failure = "an offset was given where the id is not";
    else if (well_formed && offset != first) r.failure = "the offset is not the list's first entry with the id";
  } else if (offset != 0xA5A5A5A5) {
    r.failure = "an offset was written for an id not found";
  } else if (well_formed && first != 0) {
    r.failure = "an id on a list that follows the rules was not found";
  }
  // The header copy is walked only when the status says there is a list.
  if (r.failure == nullptr && id != 0 && (cfg[6] & 0x10) != 0 &&
      (in_header != r.found || (in_header && header_offset != offset)))
    r.failure = "the walk through the header copy differs from the one through configuration reads";
  if (r.failure == nullptr && (cfg[6] & 0x10) == 0 && in_header)
    r.failure = "a capability was found in a header without a list";
  rig.Restore();
  return r;
}
