// The transmit offload context an adapter holds, read back through the
// adapter API: what a build stored for the family's transmit code.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "diagnostics/src/voskpacket_build.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace packet_test {

inline OXA_TX_OFFLOAD_PARAMETERS StoredTxOffloadContext(OXA_ADAPTER_HANDLE handle) {
  std::uint8_t stored[OXA_TX_OFFLOAD_PARAMETERS_SIZE] = {};
  EXPECT_EQ(OxaGetTxOffloadParameters(handle, stored), OXA_SUCCESS);
  OXA_TX_OFFLOAD_PARAMETERS context;
  std::memcpy(&context, stored, sizeof context);
  return context;
}

}  // namespace packet_test
