// The module rig opened for the link, loopback and statistics operations.
#pragma once
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace fjelk_test {

// EEPROM and flash access, the operating system's driver stopped: the link
// queries take the firmware path.
inline constexpr std::uint32_t kLinkFlags = 0x70000000;

// Opens and installs the link operations' slots.
inline void OpenRig(ModuleRig& rig, std::uint32_t flags = kLinkFlags) {
  ASSERT_EQ(rig.Open(flags), OXA_SUCCESS) << rig.Log();
  _OxaFjelkSetupLinkOperations(rig.record(), flags);
}

// Commands of every queue set since the open.
inline std::vector<std::uint16_t> Opcodes(ModuleRig& rig) {
  std::vector<std::uint16_t> all;
  for (int set = 0; set < 2; ++set) {
    const auto& list = rig.model().opcodes_processed(set);
    all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

}  // namespace fjelk_test
