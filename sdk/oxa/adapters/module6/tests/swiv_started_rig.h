// The start of the switch's transmit and receive tests: the rig's first PEP
// opened with the given flags, given the generic start and stop routines,
// restarted and its transmit unit on.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace swiv_test {

// Call through ASSERT_NO_FATAL_FAILURE.
inline void SwivStartForTraffic(SwivRig& rig, std::uint32_t flags) {
  ASSERT_EQ(rig.Open(0, flags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
}

}  // namespace swiv_test
