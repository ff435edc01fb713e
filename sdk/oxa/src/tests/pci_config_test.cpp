#include "sdk/oxa/src/tests/pci_fixture.h"
#include "sim/driver.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kGeneral = 0x801;
constexpr std::uint32_t kPci = 0x802;

class ConfigAccess : public PciTest {};

TEST_F(ConfigAccess, IndexesOutOfRangeAreRefused) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t v = 0;
  EXPECT_EQ(OxaReadPciConfig32(&a, 64, &v), 1u);
  EXPECT_EQ(OxaWritePciConfig32(&a, 64, 0), 1u);
  EXPECT_EQ(OxaReadPciConfig32(&a, 0, nullptr), 1u);
  EXPECT_EQ(OxaReadPciConfig32Ex(&a, 1024, &v), 1u);
  EXPECT_EQ(OxaWritePciConfig32Ex(&a, 1024, 0), 1u);
  EXPECT_EQ(OxaWritePciConfig16Ex(&a, 4095, 0), 1u);
  EXPECT_EQ(OxaWritePciConfig8Ex(&a, 4096, 0), 1u);
  std::uint32_t buffer[1025];
  EXPECT_EQ(OxaReadPciConfigSpace(&a, buffer, 65), 1u);
  EXPECT_EQ(OxaReadPciConfigSpaceEx(&a, buffer, 0), 1u);
  EXPECT_EQ(OxaReadPciExConfigspace(&a, 0xFF8, 16, buffer), 1u);
  EXPECT_TRUE(driver().Log().empty());
}

TEST_F(ConfigAccess, AllPathsSeeOneConfigurationSpace) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t port = 0, driver_value = 0, ecam = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 0, &port), 0u);
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0, &driver_value), 0u);
  ASSERT_EQ(OxaReadPciExConfig32(&a, 0, &ecam), 0u);
  EXPECT_EQ(port, 0x12341F5Au);
  EXPECT_EQ(driver_value, port);
  EXPECT_EQ(ecam, port);
  ASSERT_EQ(OxaWritePciExConfig32(&a, 0x39, 0xCAFEF00D), 0u);
  ASSERT_EQ(OxaReadPciConfig32(&a, 0x39, &port), 0u);
  EXPECT_EQ(port, 0xCAFEF00Du);
  // An absent function reads all-ones on every path.
  const OXA_DEVICE_LOCATION absent = At(9, 1);
  ASSERT_EQ(OxaReadPciConfig32(&absent, 0, &port), 0u);
  EXPECT_EQ(port, 0xFFFFFFFFu);
  ASSERT_EQ(OxaReadPciExConfig32(&absent, 0, &ecam), 0u);
  EXPECT_EQ(ecam, 0xFFFFFFFFu);
}

TEST_F(ConfigAccess, SixteenBitWriteTouchesOnlyItsTwoBytes) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  ASSERT_EQ(OxaWritePciConfig16(&a, 0xE6, 0xBEEF), 0u);
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0xBEEF3344u);
  std::uint16_t half = 0;
  ASSERT_EQ(OxaReadPciConfig16(&a, 0xE6, &half), 0u);
  EXPECT_EQ(half, 0xBEEF);
  ASSERT_EQ(OxaWritePciConfig16Ex(&a, 0xE4, 0x5566), 0u);
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0xBEEF5566u);
  ASSERT_EQ(OxaWritePciConfig32MaskedEx(&a, 0xE4 / 4, 12, 0x77880000), 0u);
  ASSERT_EQ(OxaReadPciConfig32MaskedEx(&a, 0xE4 / 4, 12, &v), 0u);
  EXPECT_EQ(v, 0x77880000u);
}

TEST_F(ConfigAccess, MaskedPortWriteOfTwoBytes) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  ASSERT_EQ(OxaWritePciConfig32Masked(&a, 0xE4 / 4, 5, 0xAABBCCDD), 0u);
  EXPECT_EQ(Requests(kGeneral, 9), 2u);  // address writes
  EXPECT_EQ(Requests(kGeneral, 7), 2u);  // 8-bit data writes
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0x11BB33DDu);
  ASSERT_EQ(OxaReadPciConfig32Masked(&a, 0xE4 / 4, 5, &v), 0u);
  EXPECT_EQ(v, 0x00BB00DDu);
}

TEST_F(ConfigAccess, RefusingDriverSwitchesToEcamForGood) {
  json d = pci_test::Description();
  d["driver"]["pci_config_status"] = "0xC86A4009";
  Start(d);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0, &v), 0u);
  EXPECT_EQ(v, 0x12341F5Au);
  EXPECT_FALSE(_OxaIsPciDriverAccessEnabled());
  EXPECT_EQ(Requests(kPci, 4), 1u);
  driver().pci_config_status = 0;  // even a driver that would answer now is not asked
  ASSERT_EQ(OxaWritePciConfig32Ex(&a, 0xE4 / 4, 0x01020304), 0u);
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(Requests(kPci, 4) + Requests(kPci, 5), 1u);
}

TEST_F(ConfigAccess, OtherDriverErrorSendsOnlyThatAccessToEcam) {
  Start();
  driver().pci_config_status = 0xC86A4002;
  driver().pci_config_failures = 1;
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0, &v), 0u);
  EXPECT_EQ(v, 0x12341F5Au);
  EXPECT_TRUE(_OxaIsPciDriverAccessEnabled());
  const std::size_t maps = Requests(kGeneral, 25);
  EXPECT_EQ(maps, 1u);
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0, &v), 0u);
  EXPECT_EQ(Requests(kPci, 4), 2u);
  EXPECT_EQ(Requests(kGeneral, 25), maps);
}

TEST_F(ConfigAccess, WithoutMcfgEcamFails) {
  json d = pci_test::Description();
  d["firmware"] = {{"mcfg", false}};
  d["driver"]["pci_config_status"] = "0xC86A4009";
  Start(d);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t v = 0;
  EXPECT_EQ(OxaReadPciConfig32Ex(&a, 0, &v), 0xC86A1002u);
  EXPECT_EQ(OxaReadPciExConfig32(&a, 0, &v), 0xC86A1002u);
  EXPECT_EQ(OxaWritePciConfig8Ex(&a, 0xE4, 1), 0xC86A1002u);
  std::uint32_t address = 0;
  EXPECT_EQ(OxaGetPciExpressConfigAddress(&a, &address), 0xC86A1002u);
  EXPECT_EQ(Requests(kGeneral, 25), 0u);
}

TEST_F(ConfigAccess, HeaderReadStopsAtTheFirstFailure) {
  json d = pci_test::Description();
  d["firmware"] = {{"mcfg", false}};
  Start(d);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  ASSERT_EQ(OxaSetForcedDeviceId(&a, 0x4444, nullptr), 0u);
  driver().pci_config_status = 0xC86A4002;  // every driver read fails, and ECAM is not there
  std::uint32_t buffer[16];
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(OxaReadPciConfigSpaceEx(&a, buffer, 16), 0xC86A1002u);
  EXPECT_EQ(buffer[0], 0x44441F5Au);  // the forced id is still applied
  EXPECT_EQ(buffer[1], 0u);
  EXPECT_EQ(buffer[15], 0u);
}

TEST_F(ConfigAccess, EcamByteRangesCopyDwordsOrOneBlock) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint8_t buffer[16] = {};
  driver().ClearLog();
  ASSERT_EQ(OxaReadPciExConfigspace(&a, 0x60, 16, buffer), 0u);
  EXPECT_EQ(Requests(kGeneral, 49), 4u);
  EXPECT_EQ(buffer[0], 0x10);
  driver().ClearLog();
  ASSERT_EQ(OxaReadPciExConfigspace(&a, 0x61, 16, buffer), 0u);
  EXPECT_EQ(Requests(kGeneral, 49), 1u);
  EXPECT_EQ(Requests(kGeneral, 26), 1u);  // unmapped again
}

TEST_F(ConfigAccess, BusWalksFindTheFunctions) {
  Start();
  std::uint32_t count = 0;
  EXPECT_EQ(_OxaScanPciBus(nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  std::vector<OXA_DEVICE_LOCATION> list(count);
  EXPECT_EQ(_OxaScanPciBus(list.data(), &count), 0u);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(+list[0].LocationWord, OxaPackLocationWord(0, 0, 1, 0));
  EXPECT_EQ(+list[1].LocationWord, OxaPackLocationWord(0, 0, 2, 0));
  count = 0;
  EXPECT_EQ(_OxaScanPciBusEx(nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t highest = 9;
  ASSERT_EQ(OxaGetHighestFunctionNumber(&a, &highest), 0u);
  EXPECT_EQ(highest, 0u);
  EXPECT_EQ(_OxaScanPciBus(nullptr, nullptr), 1u);
}

TEST_F(ConfigAccess, EmptyBusIsScannedFiveTimes) {
  json d = pci_test::Description();
  d["pci"]["functions"] = json::array();
  Start(d);
  StartLog(OXA_DEBUG_PCI_CONFIG);
  std::uint32_t count = 0;
  EXPECT_EQ(_OxaScanPciBus(nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, 0u);
  const std::string text = LogText();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("Reattempting scan of PCI bus", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 5u);
}

}  // namespace
