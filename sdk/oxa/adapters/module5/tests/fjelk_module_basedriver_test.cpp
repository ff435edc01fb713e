// The 40G module's base-driver command path on a platform whose OS layer
// cannot reach an operating-system driver: every request is answered
// "not implemented", and the path reports that at its first request.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kPortToolFlags = 0x70001000;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;

nlohmann::json Model(std::uint16_t device_id) { return {{"device_id", device_id}}; }

class FjelkBaseDriver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig_.Open(kPortToolFlags), OXA_SUCCESS) << rig_.Log(); }
  ModuleRig rig_{Model(FJELK_DEV_ID_ROSKIM_QSFP)};
};

TEST_F(FjelkBaseDriver, StatusThatCannotBeReadIsAnIoFailure) {
  EXPECT_EQ(_OxaFjelkBaseDriverReadStatus(rig_.handle()), FJELK_OXA_IO_FAILURE);
  EXPECT_NE(rig_.Log().find("Reading driver status failed with error 0xC86A0003.\n"), std::string::npos);
}

struct IdleCase {
  std::uint32_t timeout_ms;
  std::uint32_t poll_us;
  OXA_STATUS expected;
  bool asks_driver;
};

class FjelkBaseDriverIdle : public FjelkBaseDriver, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(FjelkBaseDriverIdle, WaitsOnlyWhenThePollFitsTheTimeout) {
  const IdleCase c = GetParam();
  EXPECT_EQ(_OxaFjelkBaseDriverWaitForIdle(rig_.handle(), c.timeout_ms, c.poll_us), c.expected);
  EXPECT_EQ(rig_.Log().find("Returned status from driver") != std::string::npos, c.asks_driver);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkBaseDriverIdle,
                         ::testing::Values(IdleCase{0, 1000, OXA_SUCCESS, false},
                                           IdleCase{10, 0, OXA_SUCCESS, false},
                                           IdleCase{1, 2000, OXA_SUCCESS, false},
                                           IdleCase{4000, 20000, FJELK_OXA_IO_FAILURE, true}));

TEST_F(FjelkBaseDriver, CommandIsRefusedOrStopsAtTheIdleWait) {
  FJELK_AQ_DESC desc{};
  desc.opcode = 0x0701;
  std::uint16_t length = 4;
  // A data length without a buffer.
  EXPECT_EQ(_OxaFjelkBaseDriverExecuteAqCommand(rig_.handle(), &desc, nullptr, &length, 0), 1u);
  // The driver's status cannot be read, so the command is never sent.
  std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(_OxaFjelkBaseDriverExecuteAqCommand(rig_.handle(), &desc, data, &length, 0),
            FJELK_OXA_IO_FAILURE);
  EXPECT_EQ(desc.datalen, 4u);
  const std::string log = rig_.Log();
  EXPECT_NE(log.find("Error - previous operation was not completed.\n"), std::string::npos);
  EXPECT_EQ(log.find("Send AQ command 0x0701 via Base Driver"), std::string::npos);
}

TEST_F(FjelkBaseDriver, WriteBackReadChecksItsCapacityAndReportsTheDriversAnswer) {
  std::uint8_t request[64] = {};
  std::uint16_t size = 16;
  EXPECT_EQ(_OxaFjelkBaseDriverGetDescriptor(rig_.handle(), 0x0701, 1, request, &size), 1u);
  size = sizeof request;
  EXPECT_EQ(_OxaFjelkBaseDriverGetDescriptor(rig_.handle(), 0x0701, 2, request, &size), kNotImplemented);
  EXPECT_NE(rig_.Log().find("Error - Can't read write-back AQ descriptor via Base Driver.\n"),
            std::string::npos);
}

TEST_F(FjelkBaseDriver, DriverlessSendRouteNeverReachesTheRings) {
  // Route the hardware code's send entry as driverless operation would.
  FJELK_OS_SERVICES services = fjelk_get_os_services();
  services.is_driverless_mode = [] { return BOOLEAN{TRUE}; };
  fjelk_set_os_services(&services);
  const std::uint64_t before = rig_.model().commands_processed(sim::kFjelkPfSet);
  std::uint16_t major = 0, minor = 0, api_major = 0, api_minor = 0;
  std::uint32_t build = 0;
  const FJELK_STATUS status = fjelk_aq_get_firmware_version(_OxaFjelkHw(rig_.handle()), &major, &minor,
                                                            &build, &api_major, &api_minor, nullptr);
  _OxaFjelkInstallOsServices();
  EXPECT_NE(status, FJELK_SUCCESS);
  EXPECT_EQ(rig_.model().commands_processed(sim::kFjelkPfSet), before);
  EXPECT_NE(rig_.Log().find("Entering _OxaFjelkBaseDriverExecuteAqCommand"), std::string::npos);
}

TEST_F(FjelkBaseDriver, RoskimSizeSearchThroughTheDriverFindsNothing) {
  std::uint32_t size = 0xDEAD;
  EXPECT_EQ(_OxaCrellBaseDriverDiscoverFlashSize(rig_.handle(), &size), kNotImplemented);
  EXPECT_EQ(size, 0u);

  // In flash debug mode the slot tries the search once and keeps the size it had.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(rig_.handle());
  family->debug_mode = 1;
  const std::uint32_t had = rig_.record()->FlashInfo.FlashSize;
  EXPECT_EQ(_OxaCrellBaseDriverGetFlashSize(rig_.handle(), &size), kNotImplemented);
  EXPECT_EQ(size, had);
  EXPECT_EQ(family->flash_size_discovered, 0u);
  family->debug_mode = 0;
  EXPECT_EQ(_OxaCrellBaseDriverGetFlashSize(rig_.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, had);
}

TEST_F(FjelkBaseDriver, FlashOwnershipOfTheDriverlessPathsIsANoOp) {
  EXPECT_EQ(_OxaFjelkBaseDriverAcquireFlashOwnership(rig_.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkBaseDriverReleaseFlashOwnership(rig_.handle()), OXA_SUCCESS);
}

}  // namespace
