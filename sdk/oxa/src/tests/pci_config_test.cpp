/*
 * Tests configuration space access over three routes to the same simulated functions: the port
 * pair, the driver's PCI requests, and ECAM, the memory-mapped space located through the
 * firmware's MCFG table. The extended calls ask the driver first and fall back to ECAM, so many
 * tests make the driver fail and count requests to see which route was taken. Others cover range
 * checks, partial writes by byte mask, header reads that break off, and the bus walks. Each test
 * adjusts the JSON description of the machine before Start, since Start builds the machine from
 * it.
 */
#include <memory>

#include "sdk/oxa/src/tests/pci_fixture.h"
#include "sim/device_model.h"
#include "sim/driver.h"

namespace {

using nlohmann::json;

// The function codes passed to Requests. Under 0x801 the tests count 7 (8-bit port write), 9
// (32-bit port write), 25 (map), 26 (unmap) and 49 (copy from mapped memory); under 0x802 they
// count 4 (read dword) and 5 (write dword).
constexpr std::uint32_t kGeneral = 0x801;
constexpr std::uint32_t kPci = 0x802;

class ConfigAccess : public PciTest {};

// The port family covers dwords 0 to 63 and the extended family dwords 0 to 1023. Each index here
// is the first one outside, and the empty log at the end shows that the refusal comes before any
// request.
TEST_F(ConfigAccess, IndexesOutOfRangeAreRefused) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t v = 0;
  EXPECT_EQ(OxaReadPciConfig32(&a, 64, &v), 1u);
  EXPECT_EQ(OxaWritePciConfig32(&a, 64, 0), 1u);
  EXPECT_EQ(OxaReadPciConfig32(&a, 0, nullptr), 1u);
  EXPECT_EQ(OxaReadPciConfig32Ex(&a, 1024, &v), 1u);
  EXPECT_EQ(OxaWritePciConfig32Ex(&a, 1024, 0), 1u);
  // A 16-bit write at 4095 would need byte 4096 as well, so it is refused although its first byte
  // is inside.
  EXPECT_EQ(OxaWritePciConfig16Ex(&a, 4095, 0), 1u);
  EXPECT_EQ(OxaWritePciConfig8Ex(&a, 4096, 0), 1u);
  std::uint32_t buffer[1025];
  EXPECT_EQ(OxaReadPciConfigSpace(&a, buffer, 65), 1u);
  // A count of zero is refused too, not treated as an empty success.
  EXPECT_EQ(OxaReadPciConfigSpaceEx(&a, buffer, 0), 1u);
  // The start lies inside the space but the end does not: 0xFF8 + 16 = 0x1008, beyond 0x1000.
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
  // The index counts dwords, so 0x39 is byte offset 0xE4. The value goes in through ECAM and must
  // come back through the ports.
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
  // The dword at 0xE4 starts as 0x11223344. Offset 0xE6 is its upper half, so 0x1122 becomes
  // 0xBEEF and 0x3344 stays.
  EXPECT_EQ(v, 0xBEEF3344u);
  std::uint16_t half = 0;
  ASSERT_EQ(OxaReadPciConfig16(&a, 0xE6, &half), 0u);
  EXPECT_EQ(half, 0xBEEF);
  ASSERT_EQ(OxaWritePciConfig16Ex(&a, 0xE4, 0x5566), 0u);
  ASSERT_EQ(OxaReadPciConfig32Ex(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0xBEEF5566u);
  // Mask 12 has bits 2 and 3 set and so selects the upper two bytes. The data stays in its place
  // within the dword, and the masked read returns the unselected bytes as 0, not as the 0x5566
  // stored there.
  ASSERT_EQ(OxaWritePciConfig32MaskedEx(&a, 0xE4 / 4, 12, 0x77880000), 0u);
  ASSERT_EQ(OxaReadPciConfig32MaskedEx(&a, 0xE4 / 4, 12, &v), 0u);
  EXPECT_EQ(v, 0x77880000u);
}

// Mask 5 selects bytes 0 and 2. From 0xAABBCCDD they are 0xDD and 0xBB, which turns 0x11223344
// into 0x11BB33DD.
TEST_F(ConfigAccess, MaskedPortWriteOfTwoBytes) {
  Start();
  const OXA_DEVICE_LOCATION a = At(3, 0);
  ASSERT_EQ(OxaWritePciConfig32Masked(&a, 0xE4 / 4, 5, 0xAABBCCDD), 0u);
  // Counted before the readback, since a read through the ports needs an address write of its own.
  EXPECT_EQ(Requests(kGeneral, 9), 2u);  // address writes
  EXPECT_EQ(Requests(kGeneral, 7), 2u);  // 8-bit data writes
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0x11BB33DDu);
  ASSERT_EQ(OxaReadPciConfig32Masked(&a, 0xE4 / 4, 5, &v), 0u);
  EXPECT_EQ(v, 0x00BB00DDu);
}

// Status 0xC86A4009 turns the driver route off for all later accesses. The first read costs one
// driver request, is then answered through ECAM, and leaves the access flag cleared.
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
  // Reads and writes are summed, so neither kind may have gone to the driver after the first
  // refusal.
  EXPECT_EQ(Requests(kPci, 4) + Requests(kPci, 5), 1u);
}

// Any status that does not switch the route off affects one access only. The single failure sends
// the first read to ECAM, which costs one mapping; the second read goes to the driver again and
// adds no mapping.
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

// With the driver refusing and no MCFG table to give the ECAM base, both routes of the extended
// calls are closed and 0xC86A1002 comes back.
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
  // The missing table is noticed before any attempt to map memory.
  EXPECT_EQ(Requests(kGeneral, 25), 0u);
}

TEST_F(ConfigAccess, HeaderReadStopsAtTheFirstFailure) {
  json d = pci_test::Description();
  d["firmware"] = {{"mcfg", false}};
  Start(d);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  // Set while the driver still answers. The result below holds the whole dword, vendor half 0x1F5A
  // included, although by then no read of dword 0 succeeds.
  ASSERT_EQ(OxaSetForcedDeviceId(&a, 0x4444, nullptr), 0u);
  driver().pci_config_status = 0xC86A4002;  // every driver read fails, and ECAM is not there
  std::uint32_t buffer[16];
  // The filler makes the zeros checked below meaningful: the call must clear the entries it could
  // not read.
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(OxaReadPciConfigSpaceEx(&a, buffer, 16), 0xC86A1002u);
  EXPECT_EQ(buffer[0], 0x44441F5Au);  // the forced id is still applied
  EXPECT_EQ(buffer[1], 0u);
  EXPECT_EQ(buffer[15], 0u);
}

// The start offset decides how the same 16 bytes are fetched. At 0x60 they are four dword copies;
// at 0x61, which is not on a dword boundary, they are one block copy.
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
  // A null list asks for the size: the status is 0xC86A0002 and the count is set to the number
  // found. The second call passes that count in as the capacity.
  EXPECT_EQ(_OxaScanPciBus(nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  std::vector<OXA_DEVICE_LOCATION> list(count);
  EXPECT_EQ(_OxaScanPciBus(list.data(), &count), 0u);
  ASSERT_EQ(count, 5u);
  // The unary plus passes a copy of the word, so that the macro, which takes its arguments by
  // reference, does not bind to the field in the structure.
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

// A walk that finds nothing is tried again, and each new attempt leaves a line in the log. The
// status stays the one of a size query, with a count of 0.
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
  // Moving one character past each match keeps the search from finding the same line again.
  for (std::size_t at = 0; (at = text.find("Reattempting scan of PCI bus", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 5u);
}

// Once the function's dword at `offset` has been served, every later
// configuration request of the driver fails with 0xC86A4002.
class DriverFailsAfter : public sim::DeviceModel {
 public:
  // Keeps a reference to the driver, so the driver must outlive the model.
  DriverFailsAfter(sim::Driver& driver, std::uint32_t offset) : driver_(driver), offset_(offset) {}
  std::uint64_t Read(int, std::uint64_t, unsigned) override { return 0; }
  void Write(int, std::uint64_t, unsigned, std::uint64_t) override {}
  // Returning false leaves the answer to the function's own configuration bytes. The dword at the
  // chosen offset is therefore still delivered, and the new status takes effect from the next
  // request on.
  bool ReadConfigRegister(std::uint32_t offset, unsigned, std::uint32_t*) override {
    if (offset == offset_) driver_.pci_config_status = 0xC86A4002;
    return false;
  }

 private:
  sim::Driver& driver_;
  std::uint32_t offset_;
};

TEST_F(ConfigAccess, HeaderReadStopsAtTheFirstFailedDwordAndKeepsTheOnesBefore) {
  json d = pci_test::Description();
  d["firmware"] = {{"mcfg", false}};  // a failed driver read has no ECAM to fall back to
  Start(d);
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t expected[5] = {};
  // Read through the ports, which do not use the driver's PCI requests, so the expected values
  // come from an independent route.
  for (std::uint32_t i = 0; i < 5; ++i) ASSERT_EQ(OxaReadPciConfig32(&a, i, &expected[i]), 0u);
  ASSERT_EQ(OxaSetForcedDeviceId(&a, 0x4444, nullptr), 0u);
  // Installed last, because the port reads above include dword 4 and would have triggered the
  // failure early. Byte offset 4 * 4 is dword 4, so dword 5 is the first to fail.
  Function(3, 0).model = std::make_shared<DriverFailsAfter>(driver(), 4 * 4);
  driver().ClearLog();
  std::uint32_t buffer[16];
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(OxaReadPciConfigSpaceEx(&a, buffer, 16), 0xC86A1002u);
  EXPECT_EQ(Requests(kPci, 4), 6u);  // dwords 0-5, nothing after the failure
  EXPECT_EQ(buffer[0], 0x44441F5Au);  // the forced id over dword 0
  for (std::uint32_t i = 1; i < 5; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
  for (std::uint32_t i = 5; i < 16; ++i) EXPECT_EQ(buffer[i], 0u) << i;
}

// The test topology plus: a multi-function device at 0:3 with functions 0, 1,
// 4 and 7 (function 0 sets the multi-function bit), a single-function device
// at 0:4 whose function 1 would answer if it were probed, and a function at
// 255:31.
json MultiFunctionDescription() {
  json d = pci_test::Description();
  json& functions = d["pci"]["functions"];
  for (unsigned f : {0u, 1u, 4u, 7u}) {
    json fn = pci_test::Plain(0, 3, static_cast<std::uint16_t>(0x6000 + f));
    fn["name"] = "multi" + std::to_string(f);
    fn["function"] = f;
    // Bit 7 of the header type is the multi-function bit. Only function 0 carries it, which is
    // where a walk has to look before probing functions 1 to 7.
    if (f == 0) fn["header_type"] = 0x80;
    functions.push_back(fn);
  }
  json single = pci_test::Plain(0, 4, 0x7000);
  single["name"] = "single";
  json ghost = pci_test::Plain(0, 4, 0x7001);
  ghost["name"] = "ghost";
  ghost["function"] = 1;
  functions.push_back(single);
  functions.push_back(ghost);
  json last = pci_test::Plain(255, 31, 0x7FFF);  // the walk's last bus and device
  last["name"] = "last";
  functions.push_back(last);
  return d;
}

// Bus 0 device by device, then the buses behind the switch.
const std::vector<std::uint32_t> kWalkOrder = {
    OxaPackLocationWord(0, 0, 1, 0), OxaPackLocationWord(0, 0, 2, 0), OxaPackLocationWord(0, 0, 3, 0),
    OxaPackLocationWord(0, 0, 3, 1), OxaPackLocationWord(0, 0, 3, 4), OxaPackLocationWord(0, 0, 3, 7),
    OxaPackLocationWord(0, 0, 4, 0), OxaPackLocationWord(0, 1, 0, 0), OxaPackLocationWord(0, 2, 0, 0),
    OxaPackLocationWord(0, 3, 0, 0), OxaPackLocationWord(0, 255, 31, 0)};

using Scan = OXA_STATUS (*)(OXA_DEVICE_LOCATION*, std::uint32_t*);

// Both walks share one signature and must give the same entries in the same order, so the function
// itself is the parameter.
class BusWalk : public PciTest, public testing::WithParamInterface<Scan> {};

TEST_P(BusWalk, ProbesFunctionsOneToSevenOfMultiFunctionDevicesOnly) {
  Start(MultiFunctionDescription());
  const Scan scan = GetParam();
  std::uint32_t count = 0;
  EXPECT_EQ(scan(nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, kWalkOrder.size());
  // One entry more than the 11 functions present. The count passed in is a capacity and must
  // shrink to 11, and the marker in the spare entry must survive.
  std::vector<OXA_DEVICE_LOCATION> list(kWalkOrder.size() + 1);
  list.back().LocationWord = 0x5A5A5A5A;
  count = static_cast<std::uint32_t>(kWalkOrder.size() + 1);
  EXPECT_EQ(scan(list.data(), &count), 0u);
  ASSERT_EQ(count, kWalkOrder.size());
  for (std::size_t i = 0; i < kWalkOrder.size(); ++i) EXPECT_EQ(+list[i].LocationWord, kWalkOrder[i]) << i;
  EXPECT_EQ(+list.back().LocationWord, 0x5A5A5A5Au);
}

// A list that is too short is filled up to its capacity and still returns 0, unlike the size query
// with a null list. The four entries are 0:1.0, 0:2.0, 0:3.0 and 0:3.1, so the walk has to stop in
// the middle of a device.
TEST_P(BusWalk, ListingStopsAtTheCapacityInsideAMultiFunctionDevice) {
  Start(MultiFunctionDescription());
  std::vector<OXA_DEVICE_LOCATION> list(6);
  for (auto& l : list) l.LocationWord = 0x5A5A5A5A;
  std::uint32_t count = 4;  // ends after 0:3.1
  EXPECT_EQ(GetParam()(list.data(), &count), 0u);
  ASSERT_EQ(count, 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(+list[i].LocationWord, kWalkOrder[i]) << i;
  EXPECT_EQ(+list[4].LocationWord, 0x5A5A5A5Au);
}

INSTANTIATE_TEST_SUITE_P(PortAndExtended, BusWalk, testing::Values(&_OxaScanPciBus, &_OxaScanPciBusEx));

// The answer is the highest function found with the same segment, bus and device, whichever
// function the caller names. A device that does not exist, such as 0:5, gives 0 with a good
// status.
TEST_F(ConfigAccess, HighestFunctionNumberCountsOnlyTheSameDevice) {
  Start(MultiFunctionDescription());
  struct Case {
    OXA_DEVICE_LOCATION location;
    std::uint32_t highest;
  };
  const Case cases[] = {
      {At(0, 3, 0), 7},     {At(0, 3, 4), 7},  // any function of the device
      {At(0, 4, 0), 0},                        // its function 1 is never probed
      {At(0, 2, 0), 0},     {At(3, 0), 0},     {At(0, 5), 0},
      {At(0, 3, 0, 1), 0},                     // another segment
  };
  for (const Case& c : cases) {
    // No case expects 99, so a call that leaves the result unset is noticed.
    std::uint32_t highest = 99;
    EXPECT_EQ(OxaGetHighestFunctionNumber(&c.location, &highest), 0u);
    EXPECT_EQ(highest, c.highest) << std::hex << c.location.LocationWord;
  }
  const OXA_DEVICE_LOCATION a = At(0, 3);
  std::uint32_t highest = 0;
  EXPECT_EQ(OxaGetHighestFunctionNumber(nullptr, &highest), 1u);
  EXPECT_EQ(OxaGetHighestFunctionNumber(&a, nullptr), 1u);
}

// The adapter with writable dwords at 0xE8, at the end of the port family's
// 256 bytes and at the end of its space.
json WritableEndsDescription() {
  json d = pci_test::Description();
  for (json& fn : d["pci"]["functions"]) {
    if (fn["name"] != "adapter") continue;
    // 0xFC is dword 63 and 0xFFC is dword 1023, the last of each family. 0xE8 follows the 0xE4
    // dword used for mask tests and gets a pattern of its own, so a write that spills over shows.
    for (unsigned offset : {0xE8u, 0xFCu, 0xFFCu})
      fn["config"].push_back({{"offset", offset}, {"width", 4}, {"value", offset == 0xE8 ? 0x55667788 : 0},
                              {"write_mask", "0xFFFFFFFF"}});
  }
  return d;
}

TEST_F(ConfigAccess, SixteenBitPortAccessReachesByteOffset255Only) {
  Start(WritableEndsDescription());
  const OXA_DEVICE_LOCATION a = At(3, 0);
  // Offsets 253-255 all name the high half of dword 63.
  ASSERT_EQ(OxaWritePciConfig16(&a, 255, 0x1234), 0u);
  std::uint16_t half = 0;
  ASSERT_EQ(OxaReadPciConfig16(&a, 255, &half), 0u);
  EXPECT_EQ(half, 0x1234);
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 63, &v), 0u);
  EXPECT_EQ(v, 0x12340000u);
  // Any offset not on a dword boundary names the high half: 1, 2 and 3 too.
  for (std::uint32_t offset : {0u, 1u, 2u, 3u}) {
    ASSERT_EQ(OxaReadPciConfig16(&a, offset, &half), 0u);
    // Dword 0 is 0x12341F5A, so only offset 0 gives 0x1F5A.
    EXPECT_EQ(half, offset == 0 ? 0x1F5A : 0x1234) << offset;
  }
  ASSERT_EQ(OxaWritePciConfig16(&a, 0xE5, 0xBEEF), 0u);
  ASSERT_EQ(OxaReadPciConfig32(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, 0xBEEF3344u);
  driver().ClearLog();
  // The masks take the different forms of write: 15 a full dword, 3 and 12 a half each, 5 single
  // bytes. Each form must refuse both dword 64 and a null location.
  for (std::uint32_t mask : {15u, 3u, 12u, 5u}) {
    EXPECT_EQ(OxaWritePciConfig32Masked(&a, 64, mask, 0), 1u) << mask;
    EXPECT_EQ(OxaWritePciConfig32Masked(nullptr, 0, mask, 0), 1u) << mask;
  }
  EXPECT_EQ(OxaWritePciConfig16(&a, 256, 0x5678), 1u);
  EXPECT_EQ(OxaReadPciConfig16(&a, 256, &half), 1u);
  EXPECT_EQ(OxaReadPciConfig16(&a, 0, nullptr), 1u);
  EXPECT_TRUE(driver().Log().empty());
}

// The range check may not depend on the mask. Masks 0 and 0x10 select no byte at all and are still
// refused at index 1024, and the caller's value stays as it was.
TEST_F(ConfigAccess, MaskedExtendedAccessesOutsideTheSpaceAreRefusedWhateverTheMask) {
  Start(WritableEndsDescription());
  const OXA_DEVICE_LOCATION a = At(3, 0);
  for (std::uint32_t mask : {0u, 1u, 3u, 5u, 8u, 12u, 15u, 0x10u}) {
    EXPECT_EQ(OxaWritePciConfig32MaskedEx(&a, 1024, mask, 0xAABBCCDD), 1u) << mask;
    std::uint32_t v = 0x12345678;
    EXPECT_EQ(OxaReadPciConfig32MaskedEx(&a, 1024, mask, &v), 1u) << mask;
    EXPECT_EQ(v, 0x12345678u) << mask;
    EXPECT_EQ(OxaReadPciConfig32MaskedEx(&a, 0, mask, nullptr), 1u) << mask;
  }
  EXPECT_TRUE(driver().Log().empty());
}

TEST_F(ConfigAccess, MaskedExtendedWritesReachTheLastBytesOfTheSpace) {
  Start(WritableEndsDescription());
  const OXA_DEVICE_LOCATION a = At(3, 0);
  std::uint32_t v = 0;
  // Mask 8 selects byte 3 of dword 1023, which is byte 4095, the very last of the space.
  ASSERT_EQ(OxaWritePciConfig32MaskedEx(&a, 1023, 8, 0xAB000000), 0u);
  ASSERT_EQ(OxaReadPciExConfig32(&a, 1023, &v), 0u);
  EXPECT_EQ(v, 0xAB000000u);
  ASSERT_EQ(OxaWritePciConfig32MaskedEx(&a, 1023, 12, 0x12340000), 0u);
  ASSERT_EQ(OxaWritePciConfig32MaskedEx(&a, 1023, 1, 0x000000CD), 0u);
  ASSERT_EQ(OxaReadPciExConfig32(&a, 1023, &v), 0u);
  // Mask 12 replaced the upper half, including the 0xAB written before, and mask 1 set only the
  // lowest byte.
  EXPECT_EQ(v, 0x123400CDu);
  ASSERT_EQ(OxaWritePciConfig16Ex(&a, 4094, 0x5678), 0u);
  ASSERT_EQ(OxaWritePciConfig8Ex(&a, 4093, 0x9A), 0u);
  ASSERT_EQ(OxaReadPciExConfig32(&a, 1023, &v), 0u);
  // The 16-bit write at 4094 gives the upper half 0x5678 and the byte write at 4093 gives 0x9A;
  // 0xCD at 4092 is left from before.
  EXPECT_EQ(v, 0x56789ACDu);
}

// Masks other than 15, 3 and 12 write the selected bytes 0 to 3 one by one;
// higher bits select nothing.
struct ByteMaskCase {
  std::uint32_t mask;
  // Counted on the port route only; the extended test checks just the resulting dword.
  std::uint32_t byte_writes;
  // What 0x11223344 becomes when the selected bytes are taken from 0xAABBCCDD.
  std::uint32_t dword_after;
};

class ByteMask : public PciTest, public testing::WithParamInterface<ByteMaskCase> {};

TEST_P(ByteMask, PortWriteTouchesOnlyBytesZeroToThree) {
  Start(WritableEndsDescription());
  const OXA_DEVICE_LOCATION a = At(3, 0);
  const ByteMaskCase& c = GetParam();
  ASSERT_EQ(OxaWritePciConfig32Masked(&a, 0xE4 / 4, c.mask, 0xAABBCCDD), 0u);
  EXPECT_EQ(Requests(kGeneral, 7), c.byte_writes);  // 8-bit writes, one per selected byte
  EXPECT_EQ(Requests(kGeneral, 9), c.byte_writes);  // each after its address write
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, c.dword_after);
  // Mask bit 4, if taken for a fifth byte, would hit offset 0xE8. The unchanged pattern there
  // shows that bits above 3 are ignored.
  ASSERT_EQ(OxaReadPciConfig32(&a, 0xE8 / 4, &v), 0u);
  EXPECT_EQ(v, 0x55667788u);
}

// The same masks through the extended call, read back through ECAM so that the check does not rest
// on the driver's read path.
TEST_P(ByteMask, ExtendedWriteTouchesOnlyBytesZeroToThree) {
  Start(WritableEndsDescription());
  const OXA_DEVICE_LOCATION a = At(3, 0);
  const ByteMaskCase& c = GetParam();
  ASSERT_EQ(OxaWritePciConfig32MaskedEx(&a, 0xE4 / 4, c.mask, 0xAABBCCDD), 0u);
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciExConfig32(&a, 0xE4 / 4, &v), 0u);
  EXPECT_EQ(v, c.dword_after);
  ASSERT_EQ(OxaReadPciExConfig32(&a, 0xE8 / 4, &v), 0u);
  EXPECT_EQ(v, 0x55667788u);
}

// 0x1F has the same low four bits as 15 but is not equal to it, so it takes four byte writes
// instead of one dword write. 0x18 keeps only bit 3 and changes the top byte to 0xAA, while 0x10
// and 0xF0 write nothing and still succeed.
INSTANTIATE_TEST_SUITE_P(Masks, ByteMask,
                         testing::Values(ByteMaskCase{0x10, 0, 0x11223344}, ByteMaskCase{0x11, 1, 0x112233DD},
                                         ByteMaskCase{0x18, 1, 0xAA223344}, ByteMaskCase{0x1F, 4, 0xAABBCCDD},
                                         ByteMaskCase{0xF0, 0, 0x11223344}));

}  // namespace
