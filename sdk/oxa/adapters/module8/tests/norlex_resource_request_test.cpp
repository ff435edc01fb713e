// Resource requests and the driver version command of the norlex hardware
// code against the simulated firmware: a hold with one millisecond left is
// waited out and then granted, a request made without asking for the hold
// time still works, and a missing driver version record is refused before
// anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norlex_resource_request_test {
namespace {

using norlex_nvm_test::NvmRig;

std::size_t Count(const std::vector<std::uint16_t>& ops, std::uint16_t opcode) {
  return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), opcode));
}

TEST(NorlexResourceRequest, AHoldWithOneMillisecondLeftIsWaitedOut) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.firmware().HoldResourceForeign(1'000'000);
  const std::size_t before = Count(rig.firmware().opcodes(), 0x0008);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(Count(rig.firmware().opcodes(), 0x0008) - before, 2u);  // busy, then granted
  EXPECT_EQ(rig.firmware().resource_holder(), 1);
  EXPECT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

TEST(NorlexResourceRequest, ARequestWithoutATimeoutResultIsSentAndGranted) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(norlex_aq_req_res(rig.hw(), 1, 1, 0, nullptr, nullptr), NORL_SUCCESS);
  EXPECT_EQ(rig.firmware().resource_holder(), 1);
  EXPECT_EQ(rig.firmware().host_access(), 1);
  norlex_release_res(rig.hw(), 1);
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

TEST(NorlexResourceRequest, AMissingDriverVersionIsRefusedUnsent) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::size_t before = Count(rig.firmware().opcodes(), 0x0002);
  EXPECT_EQ(norlex_aq_send_driver_ver(rig.hw(), nullptr, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(Count(rig.firmware().opcodes(), 0x0002), before);
}

}  // namespace
}  // namespace norlex_resource_request_test
