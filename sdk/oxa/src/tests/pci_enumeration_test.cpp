/*
 * Checks how PCI functions are listed, located and described, using a machine built from a JSON
 * description. A fixture test may edit that description first, and then passes it to Start, which
 * must run before the other library calls. A location, taken from the list, packed from bus and
 * device numbers or filled in by hand, is then turned into a device information record from
 * registry-like resource data or from the configuration header. Forced device ids and translated
 * addresses can change what that record shows. The text and resource-list parsers need no machine,
 * so they are tested directly on strings and hand-built byte arrays.
 */
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/tests/pci_fixture.h"

namespace {

using nlohmann::json;

class Enumeration : public PciTest {};

// The description holds five functions. Index 3 is the adapter on bus 3 and index 4 a function at
// bus 0, device 2, so list order is not bus order; other tests rely on List()[3] being the
// adapter.
TEST_F(Enumeration, ListsEveryFunctionWithLocationAndDeviceInformation) {
  Start();
  const auto list = List();
  ASSERT_EQ(+list.size(), 5u);
  EXPECT_EQ(+list[3].LocationWord, OxaPackLocationWord(0, 3, 0, 0));
  EXPECT_EQ(+list[4].LocationWord, OxaPackLocationWord(0, 0, 2, 0));
  EXPECT_EQ(+list[3].FormMarker, OXA_DEVICE_LOCATION_MARKER);
  EXPECT_TRUE(OxaIsOsInstanceLocation(&list[3]));
  // SUBSYS carries the subsystem id first and its vendor second: 00071F5A decodes to SubsystemId
  // 0x0007 and SubsystemVendorId 0x1F5A, as checked below.
  EXPECT_EQ(std::string(list[3].InstanceId).rfind("VEN_1F5A&DEV_1234&SUBSYS_00071F5A&REV_03\\", 0), 0u)
      << list[3].InstanceId;

  OXA_DEVICE_LOCATION adapter = list[3];
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&adapter, &info), 0u);
  EXPECT_TRUE(OxaIsDeviceInfoExtended(&info));
  EXPECT_EQ(+info.VendorId, 0x1F5A);
  EXPECT_EQ(+info.DeviceId, 0x1234);
  EXPECT_EQ(+info.SubsystemId, 0x0007);
  EXPECT_EQ(+info.SubsystemVendorId, 0x1F5A);
  EXPECT_EQ(+info.Revision, 3);
  EXPECT_EQ(+info.Class, 2u);
  EXPECT_EQ(+info.SubClass, 0);
  EXPECT_EQ(+info.AllocatedConfiguration, 1);
  ASSERT_EQ(+info.ResourceCount, 2u);
  EXPECT_EQ(+info.Resources[0].Type, OXA_RESOURCE_MEMORY);
  EXPECT_EQ(+info.Resources[0].Base, 0x300000000ull);
  EXPECT_EQ(+info.Resources[1].Type, OXA_RESOURCE_IO);
  EXPECT_EQ(+info.Resources[1].Base, 0xE000u);
  EXPECT_EQ(+info.InterruptPresent, 1);
  EXPECT_EQ(+info.InterruptLine, 11u);
  EXPECT_EQ(std::memcmp(&info.Location, &adapter, sizeof adapter), 0);
  // The index counts only resources of the requested type. I/O index 0 therefore finds
  // Resources[1], while memory index 1 finds nothing and gives 0, because there is just one memory
  // range.
  EXPECT_EQ(OxaGetDeviceResourceAddress(&info, 0, OXA_RESOURCE_IO), 0xE000u);
  EXPECT_EQ(OxaGetDeviceResourceAddress(&info, 1, OXA_RESOURCE_MEMORY), 0u);

  OXA_DEVICE_LOCATION full{};
  // A location packed from numbers alone is completed into the same bytes the list gave. Where no
  // function exists, as at bus 9, device 9, the lookup fails with a status.
  const OXA_DEVICE_LOCATION packed = At(3, 0);
  ASSERT_EQ(OxaGetFullDeviceLocation(&packed, &full), 0u);
  EXPECT_EQ(std::memcmp(&full, &adapter, sizeof full), 0);
  const OXA_DEVICE_LOCATION nowhere = At(9, 9);
  EXPECT_EQ(OxaGetFullDeviceLocation(&nowhere, &full), 0xC86A4006u);
  // Segment 7 in the slot word does not prevent the match: the adapter comes back with its own
  // word, whose segment is 0.
  ASSERT_EQ(OxaGetDeviceLocationFromPciExpressSlot(OxaPackLocationWord(7, 3, 0, 0), &full), 0u);
  EXPECT_EQ(+full.LocationWord, adapter.LocationWord);

  // Round trip: the record is written out as a configuration header, and the ids in that header
  // are enough to find the same adapter again.
  std::uint8_t header[256] = {};
  ASSERT_EQ(OxaConvertDeviceInfoToPciHeader(&info, header), 0u);
  OXA_DEVICE_LOCATION found{};
  ASSERT_EQ(OxaGetLocationFromDeviceIds(header, &found), 0u);
  EXPECT_EQ(+found.LocationWord, adapter.LocationWord);
}

TEST_F(Enumeration, DeviceWithoutLocationTextIsCountedButNotListed) {
  json d = pci_test::Description();
  d["pci"]["functions"][4]["os"] = {{"location_information", false}};
  Start(d);
  // A null list asks for the size. The answer counts every function, including the one that will
  // be left out, so 5 is the capacity to allocate; after the second call count is the number of
  // entries written, 4.
  std::uint32_t count = 0;
  EXPECT_EQ(_OxaScanForDevices(nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  std::vector<OXA_DEVICE_LOCATION> list(count);
  EXPECT_EQ(_OxaScanForDevices(list.data(), &count), 0u);
  EXPECT_EQ(count, 4u);
  for (std::uint32_t i = 0; i < count; ++i) EXPECT_NE(+list[i].LocationWord, OxaPackLocationWord(0, 0, 2, 0));
}

TEST_F(Enumeration, AllWithoutLocationTextListsNone) {
  json d = pci_test::Description();
  for (auto& f : d["pci"]["functions"]) f["os"] = {{"location_information", false}};
  Start(d);
  EXPECT_EQ(OxaGetDeviceCount(), 5u);
  // Capacity is sufficient here, so the status 1 comes from having nothing to list and not from a
  // short buffer.
  std::uint32_t count = 5;
  std::vector<OXA_DEVICE_LOCATION> list(count);
  EXPECT_EQ(_OxaScanForDevices(list.data(), &count), 1u);
  EXPECT_EQ(count, 0u);
}

TEST_F(Enumeration, TooSmallCapacity) {
  Start();
  // The vector has room for five zeroed entries but the call is told two. A zero marker in list[2]
  // shows that the scan wrote nothing past the stated capacity.
  std::uint32_t count = 2;
  std::vector<OXA_DEVICE_LOCATION> list(5);
  EXPECT_EQ(_OxaScanForDevices(list.data(), &count), 0xC86A0002u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(+list[2].FormMarker, 0u);
  count = 2;
  // Unlike the scan, this call accepts a short list: it returns 0 and leaves count at 2. Both
  // reject a null count with 1.
  EXPECT_EQ(_OxaGetDeviceList(list.data(), &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(_OxaGetDeviceList(list.data(), nullptr), 1u);
  EXPECT_EQ(_OxaScanForDevices(list.data(), nullptr), 1u);
}

TEST_F(Enumeration, InstanceIdDecodesToTheIds) {
  json d = pci_test::Description();
  // Replaces the whole function, so it has no BARs described, and turns off both resource
  // configurations. That forces the fill below to fall back to the configuration header.
  d["pci"]["functions"][4] = {{"bus", 0}, {"device", 2}, {"vendor_id", "0x1234"}, {"device_id", "0x5678"},
                              {"subsystem_vendor_id", "0x1234"}, {"subsystem_id", "0x9ABC"}, {"revision", 2},
                              {"os", {{"compatible_ids", false}, {"alloc_config", false}, {"boot_config", false}}}};
  Start(d);
  OXA_DEVICE_LOCATION l{};
  // The location is written by hand, so the ids must come from decoding this string:
  // SUBSYS_9ABC1234 gives subsystem 0x9ABC and subsystem vendor 0x1234.
  std::strcpy(l.InstanceId, "VEN_1234&DEV_5678&SUBSYS_9ABC1234&REV_02\\3&2B3C0000&0&10");
  l.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  l.LocationWord = OxaPackLocationWord(0, 0, 2, 0);
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(_OxaFillDeviceStructure(&l, &info), 0u);
  EXPECT_EQ(+info.VendorId, 0x1234);
  EXPECT_EQ(+info.DeviceId, 0x5678);
  EXPECT_EQ(+info.SubsystemId, 0x9ABC);
  EXPECT_EQ(+info.SubsystemVendorId, 0x1234);
  EXPECT_EQ(+info.Revision, 2);

  // No resource data at all: the configuration header fills the record.
  EXPECT_EQ(+info.ResourceCount, 1u);  // BAR0 of value 0 is still recorded
  EXPECT_EQ(+info.Resources[0].Base, 0u);
  EXPECT_EQ(+info.AllocatedConfiguration, 0);

  // A device key missing under both roots: ids only and "IO Failure".
  std::strcpy(l.InstanceId, "VEN_1234&DEV_5678&SUBSYS_9ABC1234&REV_02\\nowhere");
  // The record is reused from the successful call. Its resource count drops from 1 to 0, so a
  // failed fill does not leave old resources behind, although the ids are still decoded from the
  // text.
  EXPECT_EQ(_OxaFillDeviceStructure(&l, &info), 0xC86A8002u);
  EXPECT_EQ(+info.DeviceId, 0x5678);
  EXPECT_EQ(+info.ResourceCount, 0u);
}

TEST_F(Enumeration, BootConfigOnlyLeavesTheAllocatedFlagClear) {
  json d = pci_test::Description();
  // Without the allocated configuration the boot configuration still supplies both resources.
  // AllocatedConfiguration tells the two sources apart: it is 1 for the unmodified adapter and 0
  // here.
  d["pci"]["functions"][3]["os"] = {{"alloc_config", false}};
  Start(d);
  OXA_DEVICE_LOCATION adapter = List()[3];
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&adapter, &info), 0u);
  EXPECT_EQ(+info.AllocatedConfiguration, 0);
  EXPECT_EQ(+info.ResourceCount, 2u);
}

TEST_F(Enumeration, SixtyFourBitMemoryBarThenIoBar) {
  Start();
  // A packed location is enough here, because the record is read from configuration space and not
  // looked up by instance id.
  OXA_DEVICE_LOCATION adapter = At(3, 0);
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(_OxaFillDeviceInfoFromConfigSpace(&adapter, &info), 0u);
  ASSERT_EQ(+info.ResourceCount, 2u);
  EXPECT_EQ(+info.Resources[0].Type, OXA_RESOURCE_MEMORY);
  EXPECT_EQ(+info.Resources[0].Base, 0x300000000ull);
  EXPECT_EQ(+info.Resources[1].Type, OXA_RESOURCE_IO);
  EXPECT_EQ(+info.Resources[1].Base, 0xE000u);
  EXPECT_EQ(+info.InterruptLine, 11u);
  BOOLEAN wide = FALSE;
  ASSERT_EQ(OxaIsBar0Wide(&adapter, &wide), 0u);
  EXPECT_TRUE(wide);

  // The array is indexed in dwords, so BAR0 at offset 0x10 is header[4]. The base 0x300000000
  // splits into a low half of 0, with type bits 4 added, and a high half of 3. The wide BAR uses
  // two registers, which moves the I/O range to BAR2, where bit 0 marks it as I/O: 0xE000 becomes
  // 0xE001.
  std::uint32_t header[64] = {};
  ASSERT_EQ(OxaConvertDeviceInfoToPciHeader(&info, header), 0u);
  EXPECT_EQ(header[4], 0x00000004u);  // BAR0: low half, 64-bit type
  EXPECT_EQ(header[5], 0x3u);         // BAR1: high half
  EXPECT_EQ(header[6], 0xE001u);      // BAR2: I/O
  EXPECT_EQ(header[7], 0u);           // BAR3
  EXPECT_EQ(header[1] & 0x7u, 0x7u);  // I/O, memory, bus master
  EXPECT_EQ(header[15] & 0xFFu, 11u);
  // A zeroed record lacks the marker that identifies a filled one, and the conversion refuses it
  // with 1.
  OXA_DEVICE_INFO unmarked{};
  EXPECT_EQ(OxaConvertDeviceInfoToPciHeader(&unmarked, header), 1u);
}

TEST_F(Enumeration, SixtyFourBitBarInBar5IsSkipped) {
  json d = pci_test::Description();
  // Offset 0x24 is BAR5, the last one. The low bits of 0xFE000004 declare a 64-bit BAR, whose high
  // half would have to come from a register after BAR5, and no BAR follows it.
  d["pci"]["functions"][4]["config"] = json::array({{{"offset", "0x24"}, {"value", "0xFE000004"}}});
  Start(d);
  OXA_DEVICE_LOCATION plain = At(0, 2);
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(_OxaFillDeviceInfoFromConfigSpace(&plain, &info), 0u);
  ASSERT_EQ(+info.ResourceCount, 1u);  // BAR0 only
}

TEST_F(Enumeration, ForcedDeviceIdShowsInReadsAndDeviceInformation) {
  Start();
  OXA_DEVICE_LOCATION adapter = List()[3];
  ASSERT_EQ(OxaSetForcedDeviceId(&adapter, 0x4321, nullptr), 0u);
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&adapter, &info), 0u);
  EXPECT_EQ(+info.DeviceId, 0x4321);
  EXPECT_EQ(+info.VendorId, OXA_MAKER_VENDOR_ID);
  std::uint32_t header[16] = {};
  ASSERT_EQ(OxaReadPciConfigSpace(&adapter, header, 16), 0u);
  // The first dword holds the vendor id in its low half and the device id in its high half, so
  // forcing 0x4321 changes only the upper sixteen bits.
  EXPECT_EQ(header[0], 0x43211F5Au);
  ASSERT_EQ(OxaReadPciConfigSpaceEx(&adapter, header, 16), 0u);
  EXPECT_EQ(header[0], 0x43211F5Au);
  // Lookups compare the first eight bytes: the packed form is another function.
  const OXA_DEVICE_LOCATION packed = At(3, 0);
  std::uint16_t id = 0;
  EXPECT_EQ(_OxaGetForcedDeviceId(&packed, &id), 0xC86A4006u);

  // Overwriting the same function keeps one entry; a module-4 vendor id stays.
  OXA_DEVICE_INFO record{};
  // The last argument may be a marked information record or a raw header, and the marker decides
  // how it is updated. The raw header below has no marker, so its first four bytes are rewritten
  // in little-endian order, and its vendor 0x1234 is replaced as well.
  record.Marker = OXA_DEVICE_INFO_MARKER;
  record.VendorId = OXA_MODULE4_VENDOR_ID;
  ASSERT_EQ(OxaSetForcedDeviceId(&adapter, 0x4322, &record), 0u);
  EXPECT_EQ(+record.DeviceId, 0x4322);
  EXPECT_EQ(+record.VendorId, OXA_MODULE4_VENDOR_ID);
  std::uint8_t plain_header[64] = {0x34, 0x12, 0x78, 0x56};
  ASSERT_EQ(OxaSetForcedDeviceId(&adapter, 0x4323, plain_header), 0u);
  EXPECT_EQ(plain_header[0] | plain_header[1] << 8, OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(plain_header[2] | plain_header[3] << 8, 0x4323);
  ASSERT_EQ(_OxaGetForcedDeviceId(&adapter, &id), 0u);
  EXPECT_EQ(id, 0x4323);
  // Device id 0 is refused as a forced value.
  EXPECT_EQ(OxaSetForcedDeviceId(&adapter, 0, nullptr), 1u);

  // The adapter holds one entry and this loop adds 127 distinct locations, for example i = 33 at
  // bus 101, device 1, which makes 128. Had the repeated calls for the adapter each taken an
  // entry, the loop would run out early. The next new location is refused.
  for (unsigned i = 1; i < 128; ++i) {
    const OXA_DEVICE_LOCATION l = At(100 + i / 32, i % 32);
    ASSERT_EQ(OxaSetForcedDeviceId(&l, 0x1000, nullptr), 0u) << i;
  }
  const OXA_DEVICE_LOCATION extra = At(200, 1);
  EXPECT_EQ(OxaSetForcedDeviceId(&extra, 0x1000, nullptr), 0xC86A0002u);
}

TEST_F(Enumeration, VirtualFunctionLocationsGoToTheirModule) {
  Start();
  OXA_DEVICE_LOCATION vf{};
  // The mark together with the module number sends the query to a module's own code, so the status
  // depends on ModuleNumber: 3 reaches a module whose lookup fails, while 5 is rejected as a bad
  // argument with 1.
  vf.LocationWord = OxaPackLocationWord(0, 3, 0, 1);
  vf.VirtualFunction.ModuleNumber = 3;
  vf.VirtualFunction.VirtualFunctionMark = OXA_VIRTUAL_FUNCTION_MARK;
  vf.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  OXA_DEVICE_INFO info{};
  // The 10G module answers: the location names no parent slot with an
  // adapter in it, so the parent's lookup fails.
  EXPECT_EQ(OxaGetDeviceInformation(&vf, &info), 0xC86A4006u);
  vf.VirtualFunction.ModuleNumber = 5;
  EXPECT_EQ(OxaGetDeviceInformation(&vf, &info), 1u);
  EXPECT_EQ(OxaGetDeviceInformation(&vf, nullptr), 1u);
}

struct LocationTextCase {
  const char* text;
  std::uint32_t word;
};
class LocationText : public testing::TestWithParam<LocationTextCase> {};

TEST_P(LocationText, PacksTheNumbers) {
  OXA_DEVICE_LOCATION l{};
  // Texts without a segment must yield segment 0, so the stale top byte has to be cleared and not
  // merely left alone.
  l.LocationWord = 0xFF000000u;  // a segment left from before
  _OxaParseLocationInformation(GetParam().text, &l);
  EXPECT_EQ(+l.LocationWord, GetParam().word);
}

// Numbers too large for their field are cut to its width and do not spill into the next one: bus
// 300 becomes 44, device 40 becomes 8 and function 9 becomes 1.
INSTANTIATE_TEST_SUITE_P(Texts, LocationText,
                         testing::Values(LocationTextCase{"PCI bus 3, device 0, function 1", OxaPackLocationWord(0, 3, 0, 1)},
                                         LocationTextCase{"PCI segment 2, bus 3, device 31, function 7",
                                                          OxaPackLocationWord(2, 3, 31, 7)},
                                         LocationTextCase{"PCI bus 300, device 40, function 9",
                                                          OxaPackLocationWord(0, 300 & 0xFF, 40 & 0x1F, 9 & 7)}));

TEST(TextHelpers, HexAndClassCode) {
  EXPECT_EQ(_OxaHexTextToValue("1a2F", 4), 0x1A2Fu);
  // A character that is not a digit counts as zero but keeps its place, so 1x2 gives 0x102. The
  // digit-only variant treats letters the same way, yet still shifts by four bits per character.
  EXPECT_EQ(_OxaHexTextToValue("1x2", 3), 0x102u);
  EXPECT_EQ(_OxaHexTextToValue(nullptr, 4), 0u);
  EXPECT_EQ(_OxaDigitTextToValue("1a2", 3), 0x102u);
  OXA_DEVICE_INFO info{};
  // Two strings separated by a zero byte. Passing sizeof lets the parser go past the first
  // terminator and reach CC_020000, which gives class 02 and subclass 00.
  const char ids[] = "PCI\\VEN_1234&DEV_5678\0PCI\\VEN_1234&CC_020000\0";
  _OxaParseClassCode(&info, ids, sizeof ids);
  EXPECT_EQ(+info.Class, 2u);
  EXPECT_EQ(+info.SubClass, 0);
  // Four of the six digits are needed for class and subclass, and only three are present. Class
  // goes from 2 back to 0, so the earlier value does not survive a cut-off code.
  _OxaParseClassCode(&info, "CC_020", 6);
  EXPECT_EQ(+info.Class, 0u);
}

// Builds a resource list: full descriptors, each a list of {type, start}.
std::vector<std::uint8_t> ResourceList(const std::vector<std::vector<std::pair<std::uint8_t, std::uint64_t>>>& fulls) {
  // Layout: a four-byte count, then for each full descriptor a 16-byte header with its partial
  // count at offset 12, followed by 20-byte partial descriptors. Only the low byte of each count
  // is written, so neither may exceed 255.
  std::vector<std::uint8_t> out(4, 0);
  out[0] = static_cast<std::uint8_t>(fulls.size());
  for (const auto& partials : fulls) {
    std::vector<std::uint8_t> header(16, 0);
    header[12] = static_cast<std::uint8_t>(partials.size());
    out.insert(out.end(), header.begin(), header.end());
    for (const auto& [type, start] : partials) {
      std::vector<std::uint8_t> d(20, 0);
      d[0] = type;
      // The start is stored little-endian from offset 4: 0x2000 puts 0x20 into byte 5. The last
      // eight bytes stay zero.
      for (int i = 0; i < 8; ++i) d[4 + i] = static_cast<std::uint8_t>(start >> (8 * i));
      out.insert(out.end(), d.begin(), d.end());
    }
  }
  return out;
}

TEST(ResourceLists, KeepsSixAndWalksEveryFullDescriptor) {
  OXA_DEVICE_INFO info{};
  // Seven ranges for six places: the parse still succeeds, and 0x7000 is the one dropped.
  auto seven = ResourceList({{{3, 0x1000}, {3, 0x2000}, {1, 0x30}, {3, 0x4000}, {3, 0x5000}, {3, 0x6000}, {3, 0x7000}}});
  ASSERT_EQ(_OxaParseResourceList(&info, seven.data(), static_cast<std::uint32_t>(seven.size())), 0u);
  EXPECT_EQ(+info.ResourceCount, 6u);
  EXPECT_EQ(+info.Resources[5].Base, 0x6000u);
  EXPECT_EQ(+info.Resources[2].Type, OXA_RESOURCE_IO);

  auto two = ResourceList({{{3, 0x1000}, {2, 9}, {1, 0x30}}, {{3, 0x8000}}});
  // Skips the list count (4), the full header (16) and the first partial (20) to reach the
  // interrupt descriptor, where the vector is at offset 8. The 9 given as its start went to offset
  // 4, which is the level.
  two[4 + 16 + 20 + 8] = 9;  // the interrupt's vector
  ASSERT_EQ(_OxaParseResourceList(&info, two.data(), static_cast<std::uint32_t>(two.size())), 0u);
  // The interrupt takes no resource slot, so the second full descriptor's 0x8000 lands at index 2.
  // The count is 3, not 9, because each parse starts afresh.
  ASSERT_EQ(+info.ResourceCount, 3u);
  EXPECT_EQ(+info.Resources[2].Base, 0x8000u);
  EXPECT_EQ(+info.InterruptPresent, 1);
  EXPECT_EQ(+info.InterruptLine, 9u);

  // A list claiming more than it holds ends where the data ends.
  auto truncated = ResourceList({{{3, 0x1000}, {3, 0x2000}}});
  truncated[4 + 12] = 200;
  ASSERT_EQ(_OxaParseResourceList(&info, truncated.data(), static_cast<std::uint32_t>(truncated.size())), 0u);
  EXPECT_EQ(+info.ResourceCount, 2u);
}

class Translated : public PciTest {};

TEST_F(Translated, ProbeAndTranslationFollowTheResourceMap) {
  Start();
  EXPECT_FALSE(_OxaIsTranslatedResourceSystem());
  EXPECT_FALSE(_OxaIsTranslatedResourceSystemFlag());
  (void)OxaExitOsLayer();

  json d = pci_test::Description();
  // The OS layer was shut down before this second Start, so the flag is determined again from the
  // new description.
  d["pci"]["functions"][3]["os"] = {{"translated_differs", true}};
  Start(d);
  EXPECT_TRUE(_OxaIsTranslatedResourceSystemFlag());
  OXA_DEVICE_LOCATION adapter = List()[3];
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(OxaGetDeviceInformation(&adapter, &info), 0u);
  EXPECT_EQ(+info.Resources[0].Base, 0x1300000000ull);  // translated
  EXPECT_EQ(+info.Resources[1].Base, 0xE000u);
}

TEST_F(Translated, MissingTranslatedValueKeepsTheRawResources) {
  json d = pci_test::Description();
  d["pci"]["functions"][3]["os"] = {{"translated", false}};
  // The flag describes the whole system: a difference on function 4 is enough to set it, while the
  // adapter itself has no translated value.
  d["pci"]["functions"][4]["bars"] =
      json::array({{{"index", 0}, {"kind", "memory32"}, {"base", "0xF1000000"}, {"size", "0x1000"}}});
  d["pci"]["functions"][4]["os"] = {{"translated_differs", true}};
  Start(d);
  ASSERT_TRUE(_OxaIsTranslatedResourceSystemFlag());
  OXA_DEVICE_LOCATION adapter = List()[3];
  OXA_DEVICE_INFO info{};
  ASSERT_EQ(_OxaFillDeviceStructure(&adapter, &info), 0u);
  // The translation step reports the missing value but leaves the raw base from the preceding fill
  // in place.
  EXPECT_EQ(_OxaGetTranslatedResources(&info), 0xC86A2014u);
  EXPECT_EQ(+info.Resources[0].Base, 0x300000000ull);
}

}  // namespace
