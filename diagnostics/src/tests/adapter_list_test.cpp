// The adapter list on a simulated machine: a test family module claims some of
// the machine's functions; the list holds exactly those, sorted by segment,
// bus, device and function; nodes open and close through the adapter layer
// without leaving adapter slots behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/adapter_list_family.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"

namespace {

using namespace adapter_list_family;
using nlohmann::json;

// Checks on a simulated machine that scanning, opening, reopening, releasing and hand-building
// adapter nodes leave the right lists, init flags and adapter slots. A test that needs a machine
// calls Start, which boots the description, brings up the OS layer and installs the test family;
// the counters in g_family then show which calls reached that family. TearDown frees list_,
// insists that no adapter slot is still open, and removes the filter, the multi-adapter rows and
// the family so that the next test starts without them. A test that opens nodes outside list_ must
// therefore release them itself.
class AdapterListTest : public OsLayerTest {
 protected:
  void SetUp() override {
    OsLayerTest::SetUp();
    // g_family is one global for all tests, so its answers and counters go back to their defaults
    // here.
    g_family = TestFamily{};
    VoskClearAdapterFilter();
  }
  void TearDown() override {
    // Freeing the list closes the adapters still open in it, so it has to come before the slot
    // count. The family entries and the OS layer are taken away only after that.
    VoskFreeAdapterList(&list_);
    EXPECT_EQ(OpenAdapterSlots(), 0u);
    VoskClearAdapterFilter();
    VoskClearMultiAdapterList();
    _OxaReplaceModuleEntries(kTestModule, nullptr);
    // False in a test that never calls Start, such as AccessorsOfANullNode, where there is no OS
    // layer to leave.
    if (started_) {
      EXPECT_EQ(OxaExitOsLayer(), OXA_SUCCESS);
    }
    OsLayerTest::TearDown();
  }

  // A failing ASSERT in here returns from Start only, not from the test that called it. With
  // with_family false the test family is not installed and none of the machine's functions is
  // claimed.
  void Start(const json& description, bool with_family = true) {
    Boot(description);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    started_ = true;
    if (with_family) _OxaReplaceModuleEntries(kTestModule, &kTestFamilyEntries);
  }

  // The mask leaves bits 23:16 out, so the results compare directly with what Word() packs from
  // segment, bus, device and function.
  std::vector<std::uint32_t> ListedWords() {
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
      words.push_back(VoskGetAdapterLocation(VoskGetAdapterFromList(list_, i))->LocationWord &
                      0xFF00FFFF);
    }
    return words;
  }

  // The fixture owns this head. Tests that fill another head, as the virtual-function tests do,
  // free that one themselves.
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  bool started_ = false;
};

// Four of MixedMachine's six functions qualify: the foreign vendor's and the one with the
// unclaimed device id drop out. The machine names segment 1 first, so the expected order can only
// come from sorting.
TEST_F(AdapterListTest, HoldsExactlyTheClaimedFunctionsSortedByAddress) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  EXPECT_EQ(ListedWords(), (std::vector<std::uint32_t>{Word(0, 3, 2, 0), Word(0, 5, 0, 0),
                                                       Word(0, 5, 0, 1), Word(1, 2, 0, 0)}));
  for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
    VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, i);
    SCOPED_TRACE(i);
    EXPECT_EQ(VoskGetAdapterHandle(node), nullptr);   // described, not opened
    const VOSK_DEVICE_DATA* data = VoskGetAdapterDeviceInfo(node);
    EXPECT_TRUE(OxaIsDeviceInfoExtended(&data->DeviceInfo));
    EXPECT_EQ(data->DeviceInfo.VendorId, OXA_MAKER_VENDOR_ID);
    EXPECT_TRUE(OxaIsOsInstanceLocation(VoskGetAdapterLocation(node)));
    // The configuration image is built from the record: vendor, then device id.
    std::uint16_t ids[2];
    std::memcpy(ids, data->ConfigurationHeader, sizeof ids);
    EXPECT_EQ(ids[0], data->DeviceInfo.VendorId);
    EXPECT_EQ(ids[1], data->DeviceInfo.DeviceId);
  }
  // Index 2 is bus 5 function 1, the one function with the second device id; this ties the sorted
  // position to the right record.
  EXPECT_EQ(VoskGetAdapterDeviceInfo(VoskGetAdapterFromList(list_, 2))->DeviceInfo.DeviceId,
            kSecondClaimedDevice);
  // The second argument of the scan was 0, so the family's open routine must not have run at all.
  EXPECT_TRUE(g_family.open_flags.empty());
}

// Two entries with equal sort keys must stay in the order the scan met them. Their location words
// are the same, so the device ids tell them apart.
TEST_F(AdapterListTest, EqualLocationsKeepScanOrder) {
  json d = MixedMachine();
  // A second function that reports the location of bus 5 function 1.
  json twin = Function("twin", 0, 9, 0, 0, OXA_MAKER_VENDOR_ID, kClaimedDevice, 0x020000);
  // The function sits on bus 9 in the machine, but this text makes the operating system report it
  // at bus 5, device 0, function 1.
  twin["os"] = {{"location_text", "PCI bus 5, device 0, function 1"}};
  d["pci"]["functions"].push_back(twin);
  Start(d);
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  ASSERT_EQ(ListedWords(), (std::vector<std::uint32_t>{Word(0, 3, 2, 0), Word(0, 5, 0, 0),
                                                       Word(0, 5, 0, 1), Word(0, 5, 0, 1),
                                                       Word(1, 2, 0, 0)}));
  // The function listed first in the scan stays first.
  EXPECT_EQ(VoskGetAdapterDeviceInfo(VoskGetAdapterFromList(list_, 2))->DeviceInfo.DeviceId,
            kSecondClaimedDevice);
  EXPECT_EQ(VoskGetAdapterDeviceInfo(VoskGetAdapterFromList(list_, 3))->DeviceInfo.DeviceId,
            kClaimedDevice);
}

// An empty words list stands for a scan that must fail with 0xC86B7016 and leave the head null.
struct FilterCase {
  const char* name;
  VOSK_SCAN_FILTER filter;
  std::vector<std::uint32_t> words;   // expected, in list order
};

class AdapterListFilter : public AdapterListTest,
                          public testing::WithParamInterface<FilterCase> {};

TEST_P(AdapterListFilter, KeepsWhatTheModeAccepts) {
  Start(MixedMachine());
  // Set for all cases, though SpecialRange is the one that expects just the function with this id.
  g_family.special_device = kSecondClaimedDevice;
  const FilterCase& c = GetParam();
  const OXA_STATUS status = VoskGenerateAdapterList(c.filter, 0, &list_);
  if (c.words.empty()) {
    EXPECT_EQ(status, 0xC86B7016u);
    EXPECT_EQ(list_, nullptr);
  } else {
    EXPECT_EQ(status, OXA_SUCCESS);
    EXPECT_EQ(ListedWords(), c.words);
  }
}

// "Every" keeps all six functions. "NetworkClass" drops only the one with class code 0xFF0000 and
// still keeps the foreign vendor's. The mode values 4 and 0 must accept nothing. The lambda turns
// each case's name into the end of its test name.
INSTANTIATE_TEST_SUITE_P(
    Modes, AdapterListFilter,
    testing::Values(
        FilterCase{"Every", VOSK_SCAN_ALL_FUNCTIONS,
                   {Word(0, 1, 0, 0), Word(0, 3, 2, 0), Word(0, 4, 0, 0), Word(0, 5, 0, 0),
                    Word(0, 5, 0, 1), Word(1, 2, 0, 0)}},
        FilterCase{"NetworkClass", VOSK_SCAN_NETWORK_CLASS,
                   {Word(0, 1, 0, 0), Word(0, 3, 2, 0), Word(0, 5, 0, 0), Word(0, 5, 0, 1),
                    Word(1, 2, 0, 0)}},
        FilterCase{"SpecialRange", VOSK_SCAN_SPECIAL_DEVICE_ID_RANGE, {Word(0, 5, 0, 1)}},
        FilterCase{"UnknownFour", 4, {}}, FilterCase{"UnknownZero", 0, {}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// With no family to claim anything, even a scan asked to open its adapters ends with the status
// code and a null head. A null list then counts as 0 adapters.
TEST_F(AdapterListTest, NoClaimedFunctionGivesNoListAndItsText) {
  Start(MixedMachine(), /*with_family=*/false);
  EXPECT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 1, &list_), 0xC86B7016u);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(VoskGetAdapterCount(list_), 0u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B7016), "Adapter list was not generated");
}

// Four nodes make 3 the last good index and 4 the first one refused. Negative indexes and a null
// list must also give null instead of a node.
TEST_F(AdapterListTest, IndexOutsideTheListGivesNull) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  ASSERT_EQ(VoskGetAdapterCount(list_), 4u);
  EXPECT_NE(VoskGetAdapterFromList(list_, 3), nullptr);
  for (std::int32_t index : {4, 5, -1, INT32_MIN}) {
    EXPECT_EQ(VoskGetAdapterFromList(list_, index), nullptr) << index;
  }
  EXPECT_EQ(VoskGetAdapterFromList(nullptr, 0), nullptr);
}

// Runs without Start, as no call here may get as far as a real adapter. The pointer getters answer
// null, the init flags and test state 0, and the three calls that open or release answer 1.
TEST_F(AdapterListTest, AccessorsOfANullNode) {
  EXPECT_EQ(VoskGetAdapterHandle(nullptr), nullptr);
  EXPECT_EQ(VoskGetAdapterLocation(nullptr), nullptr);
  EXPECT_EQ(VoskGetAdapterDeviceInfo(nullptr), nullptr);
  EXPECT_EQ(VoskGetAdapterMacAddress(nullptr), nullptr);
  EXPECT_EQ(VoskGetAdapterStatistics(nullptr), nullptr);
  EXPECT_EQ(VoskGetFamilyContext(nullptr), nullptr);
  EXPECT_EQ(VoskGetCorruptedPacket(nullptr), nullptr);
  EXPECT_EQ(VoskGetAdapterInitFlags(nullptr), 0u);
  EXPECT_EQ(VoskGetTestState(nullptr), 0u);
  EXPECT_EQ(VoskInitializeAdapter(0, nullptr), 1u);
  EXPECT_EQ(VoskReleaseAdapter(nullptr), 1u);
  EXPECT_EQ(_VoskInitializeAdapterNode(OXA_DEVICE_LOCATION{}, nullptr, 1, 0, nullptr), 1u);
}

// Opens the node with 0x800 and again with 0x801. The second opening must give the first handle
// back, so it ends with one release and one used slot instead of two.
TEST_F(AdapterListTest, InitializeOpensAndReopeningReleasesTheOldHandleFirst) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 1);
  // Started before the first opening, so that the test can also show that the release message is
  // absent there.
  StartLog(0x200);

  ASSERT_EQ(VoskInitializeAdapter(0x800, node), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE first = VoskGetAdapterHandle(node);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_family.open_flags, std::vector<std::uint32_t>{0x800});
  EXPECT_EQ(VoskGetAdapterInitFlags(node), 0x800u);
  // The user context holds the node's address, which is the way back from an adapter handle to its
  // node.
  EXPECT_EQ(OxaGetAdapterUserContext(first), reinterpret_cast<std::uint64_t>(node));
  EXPECT_EQ(OxaGetAdapterStructure(first)->DeviceLocation.LocationWord & 0xFF00FFFF,
            Word(0, 5, 0, 0));
  EXPECT_EQ(VoskFindAdapterByHandle(first, list_), node);
  EXPECT_FALSE(Logged("Adapter needs to be released first\n"));

  ASSERT_EQ(VoskInitializeAdapter(0x801, node), OXA_SUCCESS);
  EXPECT_TRUE(Logged("Adapter needs to be released first\n"));
  EXPECT_TRUE(Logged("VOSK Initializing adapter\n"));
  EXPECT_TRUE(Logged("OxaInitializeAdapter returns 0\n"));
  EXPECT_EQ(g_family.releases, 1);
  EXPECT_EQ(OpenAdapterSlots(), 1u);
  EXPECT_NE(VoskGetAdapterHandle(node), nullptr);
}

// Sets a plain opening beside one with the transmit/receive flag: only the second reads the MAC
// address and allocates the receive queue records and the packet header stack.
TEST_F(AdapterListTest, TransmitReceiveOpeningReadsTheMacAndSizesTheQueues) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* plain = VoskGetAdapterFromList(list_, 0);
  ASSERT_EQ(VoskInitializeAdapter(0, plain), OXA_SUCCESS);
  // Byte 3 of kFamilyMac is 0xAA, so a 0 here shows that the address was not read.
  EXPECT_EQ(VoskGetAdapterMacAddress(plain)[3], 0u);   // no EEPROM or transmit/receive wish
  EXPECT_EQ(plain->RxQueues, nullptr);

  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 1);
  StartLog(0x200);
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node), OXA_SUCCESS);
  EXPECT_TRUE(Logged("Reading MAC address\n"));
  EXPECT_EQ(std::memcmp(VoskGetAdapterMacAddress(node), kFamilyMac, 6), 0);
  ASSERT_NE(node->RxQueues, nullptr);
  // Looks at the last record on purpose: the array must reach as far as the four queues the family
  // reports.
  EXPECT_EQ(node->RxQueues[kFamilyRxQueues - 1].Enabled, 0u);
  // The random table is a permutation of the 256 byte values.
  std::vector<bool> seen(256, false);
  // Each table value marks one place. A value occurring twice would leave some other place
  // unmarked, so 256 marks prove that none repeats.
  for (std::uint8_t value : node->RandomTable) seen[value] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  ASSERT_NE(node->PacketHeaderStack, nullptr);
  EXPECT_EQ(node->PacketHeaderStack->PacketCounter, 1u);
  EXPECT_EQ(node->PacketHeaderStack->Headers[0].HeaderType, 0u);
  EXPECT_EQ(plain->PacketHeaderStack, nullptr);
  // Opening again gives the previous opening's buffers back (the leak check
  // at exit sees any that stay behind).
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM, node),
            OXA_SUCCESS);
  EXPECT_NE(node->RxQueues, nullptr);
  EXPECT_NE(node->PacketHeaderStack, nullptr);
  // Releasing must give back the buffers as well as the handle; the two null pointers below show
  // it.
  EXPECT_EQ(VoskReleaseAdapter(node), 0u);
  EXPECT_EQ(node->RxQueues, nullptr);
  EXPECT_EQ(node->PacketHeaderStack, nullptr);
}

// FamilyInitializeAdapter installs its release entry before it returns open_status. The adapter
// layer can therefore still call the family's release for an opening that failed, which is why one
// release is expected.
TEST_F(AdapterListTest, FailedOpenLeavesNoHandleAndNoSlot) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 0);
  // Copied by value: the failed opening must leave the node's own location unchanged byte for
  // byte, or the retry below would open something else.
  const OXA_DEVICE_LOCATION before = *VoskGetAdapterLocation(node);
  g_family.open_status = 0xC86A2002;
  EXPECT_EQ(VoskInitializeAdapter(0, node), 0xC86A2002u);
  EXPECT_EQ(VoskGetAdapterHandle(node), nullptr);
  EXPECT_EQ(OpenAdapterSlots(), 0u);
  EXPECT_EQ(g_family.releases, 1);   // the slot the failed open held was given back
  EXPECT_EQ(std::memcmp(&before, VoskGetAdapterLocation(node), sizeof before), 0);

  // The same node opens once the family lets it.
  g_family.open_status = OXA_SUCCESS;
  EXPECT_EQ(VoskInitializeAdapter(0, node), OXA_SUCCESS);
  EXPECT_EQ(OpenAdapterSlots(), 1u);
}

// The first release returns 0 and clears the handle. The second returns 1 and does not reach the
// family, so its counter stays at 1.
TEST_F(AdapterListTest, ReleaseClosesTheNodeOnce) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 3);
  ASSERT_EQ(VoskInitializeAdapter(0, node), OXA_SUCCESS);
  EXPECT_EQ(VoskReleaseAdapter(node), 0u);
  EXPECT_EQ(VoskGetAdapterHandle(node), nullptr);
  EXPECT_EQ(OpenAdapterSlots(), 0u);
  EXPECT_EQ(g_family.releases, 1);
  // Nothing is left to close: the adapter layer refuses, and that is all.
  EXPECT_EQ(VoskReleaseAdapter(node), 1u);
  EXPECT_EQ(g_family.releases, 1);
  EXPECT_EQ(VoskGetAdapterCount(list_), 4u);   // the node stays in its list
}

// A closed node lies between the two open ones, so freeing has to walk past it and still release
// exactly two adapters.
TEST_F(AdapterListTest, FreeingTheListReleasesEveryOpenAdapter) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  ASSERT_EQ(VoskInitializeAdapter(0, VoskGetAdapterFromList(list_, 0)), OXA_SUCCESS);
  ASSERT_EQ(VoskInitializeAdapter(0, VoskGetAdapterFromList(list_, 2)), OXA_SUCCESS);
  ASSERT_EQ(OpenAdapterSlots(), 2u);
  VoskFreeAdapterList(&list_);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(OpenAdapterSlots(), 0u);
  EXPECT_EQ(g_family.releases, 2);
}

// The argument 1 opens each claimed function during the scan. The user context must be the address
// of the node inside the list; the address of a temporary node used while scanning would no longer
// be valid afterwards.
TEST_F(AdapterListTest, OpeningWhileScanningPointsEachAdapterAtItsListNode) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 1, &list_), OXA_SUCCESS);
  ASSERT_EQ(VoskGetAdapterCount(list_), 4u);
  EXPECT_EQ(OpenAdapterSlots(), 4u);
  // Four zeros, one for each opening: the scan opens with no init flags.
  EXPECT_EQ(g_family.open_flags, std::vector<std::uint32_t>(4, 0));
  for (std::int32_t i = 0; i < 4; ++i) {
    VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, i);
    ASSERT_NE(VoskGetAdapterHandle(node), nullptr);
    EXPECT_EQ(OxaGetAdapterUserContext(VoskGetAdapterHandle(node)),
              reinterpret_cast<std::uint64_t>(node));
  }

  // Generating again into the same head closes and frees the old list first.
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  // The new scan opens nothing, so these four releases all come from closing the old list.
  EXPECT_EQ(g_family.releases, 4);
  EXPECT_EQ(OpenAdapterSlots(), 0u);
  EXPECT_EQ(VoskGetAdapterCount(list_), 4u);
}

// The rows are alternatives: a function passes when one row fits its vendor, device, subsystem
// vendor and subsystem id, with VOSK_FILTER_ANY fitting any value. The scan mode still has to
// accept it as well.
TEST_F(AdapterListTest, AllowListNarrowsTheScan) {
  Start(MixedMachine());
  static constexpr VOSK_ADAPTER_FILTER_ENTRY kVendorOnly[] = {
      {OXA_MAKER_VENDOR_ID, VOSK_FILTER_ANY, VOSK_FILTER_ANY, VOSK_FILTER_ANY}};
  // The first row lets the foreign function through. The second names all four ids; Function()
  // copies the vendor into the subsystem vendor and sets the subsystem id to 1, so bus 5 function
  // 1 fits it.
  static constexpr VOSK_ADAPTER_FILTER_ENTRY kSecondDevice[] = {
      {kForeignVendor, VOSK_FILTER_ANY, VOSK_FILTER_ANY, VOSK_FILTER_ANY},
      {OXA_MAKER_VENDOR_ID, kSecondClaimedDevice, OXA_MAKER_VENDOR_ID, 1}};
  // No function has device id 0x7777, and the foreign function that fits the second row is not
  // claimed by the family. Nothing is left in a family scan.
  static constexpr VOSK_ADAPTER_FILTER_ENTRY kNoMatch[] = {
      {OXA_MAKER_VENDOR_ID, 0x7777, VOSK_FILTER_ANY, VOSK_FILTER_ANY},
      {kForeignVendor, VOSK_FILTER_ANY, VOSK_FILTER_ANY, VOSK_FILTER_ANY}};

  ASSERT_EQ(VoskSetAdapterFilter(kVendorOnly, 1), 0u);
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  EXPECT_EQ(VoskGetAdapterCount(list_), 4u);

  // The installed list has one row, so this list of two replaces it without a clear in between.
  ASSERT_EQ(VoskSetAdapterFilter(kSecondDevice, 2), 0u);
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_ALL_FUNCTIONS, 0, &list_), OXA_SUCCESS);
  EXPECT_EQ(ListedWords(), (std::vector<std::uint32_t>{Word(0, 1, 0, 0), Word(0, 5, 0, 1)}));

  // A list of the same row count is refused until the installed one is cleared.
  EXPECT_EQ(VoskSetAdapterFilter(kNoMatch, 2), 1u);
  EXPECT_EQ(VoskClearAdapterFilter(), 0u);
  ASSERT_EQ(VoskSetAdapterFilter(kNoMatch, 2), 0u);
  EXPECT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), 0xC86B7016u);
  EXPECT_EQ(list_, nullptr);
}

TEST_F(AdapterListTest, AllowListRefusesMissingRows) {
  static constexpr VOSK_ADAPTER_FILTER_ENTRY kRows[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // A row count of 0 is refused with or without an array.
  EXPECT_EQ(VoskSetAdapterFilter(nullptr, 0), 1u);
  EXPECT_EQ(VoskSetAdapterFilter(kRows, 0), 1u);
  ASSERT_EQ(VoskSetAdapterFilter(kRows, 1), 0u);
  // Rows that are not there would be read by every later scan.
  EXPECT_EQ(VoskSetAdapterFilter(nullptr, 5), 1u);
  // The count differs from the installed 1 this time, but the array is the one already installed,
  // and that is refused too.
  EXPECT_EQ(VoskSetAdapterFilter(kRows, 2), 1u);   // the same rows
}

TEST_F(AdapterListTest, MultiAdapterListHoldsSixteenRows) {
  // One node more than there are rows, so nodes[16] is the one that finds the list full.
  std::vector<VOSK_ADAPTER_NODE> nodes(VOSK_MULTI_ADAPTER_ROWS + 1);
  const std::uint8_t mac[6] = {0, 0x1B, 0x21, 1, 2, 3};
  EXPECT_EQ(VoskAddMultiAdapterEntry(nullptr, mac, 1), 1u);
  EXPECT_EQ(VoskAddMultiAdapterEntry(&nodes[0], nullptr, 1), 1u);
  for (std::uint32_t i = 0; i < VOSK_MULTI_ADAPTER_ROWS; ++i) {
    ASSERT_EQ(VoskAddMultiAdapterEntry(&nodes[i], mac, i + 100), 0u);
  }
  EXPECT_EQ(VoskAddMultiAdapterEntry(&nodes[16], mac, 7), 0xC86B600Du);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B600D), "Multi adapter tx/rx list is full");
  EXPECT_EQ(VoskGetMultiAdapterCount(), VOSK_MULTI_ADAPTER_ROWS);
  // The pointer is fetched once and used again after the clear: the rows are emptied in place, and
  // the next entry goes into row 0 of the same storage.
  const VOSK_MULTI_ADAPTER_ENTRY* rows = VoskGetMultiAdapterList();
  EXPECT_EQ(rows[15].Node, &nodes[15]);
  // Row i was given i + 100, hence 115 in row 15.
  EXPECT_EQ(rows[15].Value, 115u);
  EXPECT_EQ(std::memcmp(rows[15].MacAddress, mac, 6), 0);

  EXPECT_EQ(VoskClearMultiAdapterList(), 0u);
  EXPECT_EQ(VoskGetMultiAdapterCount(), 0u);
  EXPECT_EQ(rows[0].Node, nullptr);
  EXPECT_EQ(VoskAddMultiAdapterEntry(&nodes[16], mac, 7), 0u);
  EXPECT_EQ(rows[0].Node, &nodes[16]);
}

// Builds a location from the packed word alone. OsLocation, by contrast, returns the operating
// system's own record, and the library describes the two kinds of location differently.
OXA_DEVICE_LOCATION PackedLocation(std::uint32_t word) {
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = word;
  return location;
}

// Copies two bytes in host byte order, so the offset need not be aligned. In a PCI header, offsets
// 0 and 2 hold the vendor and device id, 0x2C and 0x2E the subsystem vendor and subsystem id.
std::uint16_t HeaderWord(const VOSK_DEVICE_DATA& data, std::size_t offset) {
  std::uint16_t value;
  std::memcpy(&value, data.ConfigurationHeader + offset, sizeof value);
  return value;
}

// With a null header the configuration space is read for the node; a header passed in is used
// instead. Elements are appended and not sorted, so bus 5 function 1 stays in front of function 0,
// which is added later.
TEST_F(AdapterListTest, AddingFromTheConfigurationSpaceDescribesAndOpensTheNode) {
  Start(MixedMachine());
  const OXA_DEVICE_LOCATION location = PackedLocation(Word(0, 5, 0, 1));
  VOSK_ADAPTER_LIST_ELEMENT* element = VoskAddAdapterToList(&list_, &location, nullptr, 0, 0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(list_, element);
  EXPECT_EQ(element->Next, nullptr);
  const VOSK_DEVICE_DATA& data = element->Node.DeviceData;
  EXPECT_EQ(HeaderWord(data, 0), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(HeaderWord(data, 2), kSecondClaimedDevice);
  EXPECT_EQ(HeaderWord(data, 0x2C), OXA_MAKER_VENDOR_ID);   // subsystem vendor
  EXPECT_FALSE(OxaIsDeviceInfoExtended(&data.DeviceInfo));  // built from a header only
  EXPECT_EQ(element->Node.Location.LocationWord, Word(0, 5, 0, 1));
  EXPECT_EQ(VoskGetAdapterHandle(&element->Node), nullptr);

  // A given header is taken as it is; opening uses the caller's init flags
  // and the adapter points at the list element, not at a scratch node.
  std::uint8_t header[256];
  std::memcpy(header, data.ConfigurationHeader, sizeof header);
  // The simulated function has subsystem id 1, so finding 0x77 in the node proves that the header
  // was not read again from the machine.
  header[0x2E] = 0x77;   // subsystem id
  const OXA_DEVICE_LOCATION first = PackedLocation(Word(0, 5, 0, 0));
  VOSK_ADAPTER_LIST_ELEMENT* opened = VoskAddAdapterToList(&list_, &first, header, 1, 0x40);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(element->Next, opened);
  EXPECT_EQ(opened->Node.DeviceData.ConfigurationHeader[0x2E], 0x77);
  ASSERT_NE(VoskGetAdapterHandle(&opened->Node), nullptr);
  EXPECT_EQ(g_family.open_flags, std::vector<std::uint32_t>{0x40});
  EXPECT_EQ(OxaGetAdapterUserContext(VoskGetAdapterHandle(&opened->Node)),
            reinterpret_cast<std::uint64_t>(&opened->Node));
  EXPECT_EQ(VoskGetAdapterCount(list_), 2u);

  // A refused call returns null and must leave the list as it was, which the count at the end
  // confirms.
  EXPECT_EQ(VoskAddAdapterToList(nullptr, &location, nullptr, 0, 0), nullptr);
  EXPECT_EQ(VoskAddAdapterToList(&list_, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(VoskGetAdapterCount(list_), 2u);
}

// A null record makes the function take the operating system's information, and the node's header
// is then filled to match that record. The next to last argument, 1, opens the node while it is
// added.
TEST_F(AdapterListTest, AddingFromDeviceInformationKeepsTheRecordAndItsHeader) {
  Start(MixedMachine());
  const OXA_DEVICE_LOCATION location = OsLocation(Word(1, 2, 0, 0));
  VOSK_ADAPTER_LIST_ELEMENT* element =
      VoskAddAdapterToListFromDeviceInfo(&list_, &location, nullptr, 1, 0);
  ASSERT_NE(element, nullptr);
  const VOSK_DEVICE_DATA& data = element->Node.DeviceData;
  ASSERT_TRUE(OxaIsDeviceInfoExtended(&data.DeviceInfo));
  EXPECT_EQ(data.DeviceInfo.DeviceId, kClaimedDevice);
  EXPECT_EQ(HeaderWord(data, 0), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(HeaderWord(data, 2), kClaimedDevice);
  EXPECT_TRUE(OxaIsOsInstanceLocation(&element->Node.Location));
  EXPECT_NE(VoskGetAdapterHandle(&element->Node), nullptr);

  // A caller's record is used instead of the operating system's.
  OXA_DEVICE_INFO record = data.DeviceInfo;
  // The changed id must appear in the stored record and at offset 0x2E of the header, which shows
  // that the header is built from the record passed in.
  record.SubsystemId = 0x1234;
  VOSK_ADAPTER_LIST_ELEMENT* second =
      VoskAddAdapterToListFromDeviceInfo(&list_, &location, &record, 0, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Node.DeviceData.DeviceInfo.SubsystemId, 0x1234);
  EXPECT_EQ(HeaderWord(second->Node.DeviceData, 0x2E), 0x1234);
  EXPECT_EQ(VoskGetAdapterHandle(&second->Node), nullptr);

  // A record does not make up for a missing location: the call is refused and nothing is added.
  EXPECT_EQ(VoskAddAdapterToListFromDeviceInfo(&list_, nullptr, &record, 0, 0), nullptr);
  EXPECT_EQ(VoskGetAdapterCount(list_), 2u);
}

// Uses a node that the test allocates itself and that belongs to no list. The same node is
// described three times over, and each description must replace the one before it.
TEST_F(AdapterListTest, CreatingANodeDescribesWithoutOpening) {
  Start(MixedMachine());
  VOSK_ADAPTER_NODE* node = new VOSK_ADAPTER_NODE;
  // Filling every byte with a non-zero value shows that creation itself sets the handle and queue
  // pointers and does not count on zeroed memory.
  std::memset(node, 0x5A, sizeof *node);   // whatever the caller's node held

  const OXA_DEVICE_LOCATION os = OsLocation(Word(0, 3, 2, 0));
  ASSERT_EQ(VoskCreateAdapterNode(&os, node), 0u);
  EXPECT_EQ(node->AdapterHandle, nullptr);
  EXPECT_EQ(node->RxQueues, nullptr);
  EXPECT_TRUE(OxaIsDeviceInfoExtended(&node->DeviceData.DeviceInfo));
  EXPECT_EQ(node->DeviceData.DeviceInfo.DeviceId, kClaimedDevice);
  EXPECT_EQ(HeaderWord(node->DeviceData, 2), kClaimedDevice);
  EXPECT_TRUE(g_family.open_flags.empty());

  // A packed location is described from its configuration space alone.
  const OXA_DEVICE_LOCATION packed = PackedLocation(Word(0, 4, 0, 0));
  ASSERT_EQ(VoskCreateAdapterNode(&packed, node), 0u);
  EXPECT_FALSE(OxaIsDeviceInfoExtended(&node->DeviceData.DeviceInfo));
  // There is no device record for a packed location, so this field is 0 and the id is found only
  // in the header, at offset 2.
  EXPECT_EQ(node->DeviceData.DeviceInfo.DeviceId, 0u);
  EXPECT_EQ(HeaderWord(node->DeviceData, 2), kUnclaimedDevice);
  EXPECT_EQ(node->Location.LocationWord, Word(0, 4, 0, 0));

  // The node opens later through its own description.
  ASSERT_EQ(VoskCreateAdapterNode(&os, node), 0u);
  ASSERT_EQ(VoskInitializeAdapter(0, node), OXA_SUCCESS);
  EXPECT_EQ(OpenAdapterSlots(), 1u);
  // TearDown knows only list_, so without this release the slot would still be in use at its
  // check, and the node would be deleted while open.
  EXPECT_EQ(VoskReleaseAdapter(node), 0u);

  EXPECT_EQ(VoskCreateAdapterNode(nullptr, node), 1u);
  EXPECT_EQ(VoskCreateAdapterNode(&os, nullptr), 1u);
  delete node;
}

// Asks for one virtual function although the family reports two. Both are listed and opened with
// flags 0, but only the first is opened a second time with 0xFF000000.
TEST_F(AdapterListTest, VirtualFunctionListOpensEveryFunctionAndReopensTheFirst) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* parent = VoskGetAdapterFromList(list_, 0);
  ASSERT_EQ(VoskInitializeAdapter(0, parent), OXA_SUCCESS);
  std::uint32_t count = 0;
  (void)OxaGetVirtualDeviceList(VoskGetAdapterHandle(parent), nullptr, &count);
  // The count query (no array) reaches the family.
  ASSERT_GT(g_family.virtual_list_queries, 0u);
  // The parent's "virtual functions" are two other functions of the machine,
  // given in an order that is not the address order (they are not sorted).
  g_family.virtual_functions = {OsLocation(Word(1, 2, 0, 0)), OsLocation(Word(0, 5, 0, 1))};
  // Forgets the parent's own opening, so that the flags checked below come from the virtual
  // functions alone.
  g_family.open_flags.clear();

  StartLog(0x200 | 0x800000);
  VOSK_ADAPTER_LIST_ELEMENT* vfs = VoskInitializeVfAdapterList(parent, 1);
  ASSERT_NE(vfs, nullptr);
  ASSERT_EQ(VoskGetAdapterCount(vfs), 2u);
  EXPECT_EQ(VoskGetAdapterFromList(vfs, 0)->Location.LocationWord & 0xFF00FFFF, Word(1, 2, 0, 0));
  EXPECT_EQ(VoskGetAdapterFromList(vfs, 1)->Location.LocationWord & 0xFF00FFFF, Word(0, 5, 0, 1));
  // Both opened while listed, the first opened again with the VF flags.
  EXPECT_EQ(g_family.open_flags, (std::vector<std::uint32_t>{0, 0, 0xFF000000}));
  EXPECT_EQ(VoskGetAdapterInitFlags(VoskGetAdapterFromList(vfs, 0)), 0xFF000000u);
  EXPECT_EQ(VoskGetAdapterInitFlags(VoskGetAdapterFromList(vfs, 1)), 0u);
  EXPECT_TRUE(Logged(" Found VF #0 at 2/0.0\n"));
  EXPECT_FALSE(Logged(" Found VF #1"));
  // One slot is the parent's and two belong to the functions. The function opened twice must have
  // given its first slot back.
  EXPECT_EQ(OpenAdapterSlots(), 3u);

  // vfs is a head of its own that the fixture does not free. The parent stays open, which leaves
  // one slot.
  VoskFreeAdapterList(&vfs);
  EXPECT_EQ(OpenAdapterSlots(), 1u);

  // Functions that fail to open stay listed, closed; each failing re-opening
  // is logged and the walk goes on to the next.
  g_family.open_status = 0xC86A2002;
  // The number asked for, 5, is larger than the list, so the walk must stop after the two
  // functions that exist.
  VOSK_ADAPTER_LIST_ELEMENT* failing = VoskInitializeVfAdapterList(parent, 5);
  ASSERT_EQ(VoskGetAdapterCount(failing), 2u);
  EXPECT_EQ(VoskGetAdapterHandle(VoskGetAdapterFromList(failing, 0)), nullptr);
  EXPECT_EQ(VoskGetAdapterHandle(VoskGetAdapterFromList(failing, 1)), nullptr);
  EXPECT_TRUE(Logged(" Couldn't init VF adapter #0. Failed code 0xc86a2002, "));
  EXPECT_TRUE(Logged(" Couldn't init VF adapter #1. Failed code 0xc86a2002, "));
  EXPECT_TRUE(Logged(" Found VF #1 at 5/32.0\n"));
  EXPECT_EQ(OpenAdapterSlots(), 1u);
  g_family.open_status = OXA_SUCCESS;
  VoskFreeAdapterList(&failing);
}

// Covers two ways of having nothing to list: a closed parent has no handle to ask, and an open one
// has a family that reports no functions. Both end with 0xC86B7016 and a null list.
TEST_F(AdapterListTest, VirtualFunctionListOfAnAdapterWithoutFunctionsIsEmpty) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* parent = VoskGetAdapterFromList(list_, 0);
  VOSK_ADAPTER_LIST_ELEMENT* vfs = nullptr;
  // A node that is not open has no handle: nothing can be listed.
  EXPECT_EQ(VoskGenerateVfAdapterList(VoskGetAdapterHandle(parent), &vfs), 0xC86B7016u);
  EXPECT_EQ(vfs, nullptr);
  EXPECT_EQ(VoskInitializeVfAdapterList(parent, 4), nullptr);
  EXPECT_EQ(VoskInitializeVfAdapterList(nullptr, 4), nullptr);

  ASSERT_EQ(VoskInitializeAdapter(0, parent), OXA_SUCCESS);
  // SetUp left g_family.virtual_functions empty, so the family now answers with a count of 0.
  EXPECT_EQ(VoskGenerateVfAdapterList(VoskGetAdapterHandle(parent), &vfs), 0xC86B7016u);
  EXPECT_EQ(vfs, nullptr);
  EXPECT_EQ(VoskInitializeVfAdapterList(parent, 4), nullptr);
  EXPECT_EQ(OpenAdapterSlots(), 1u);
}

TEST_F(AdapterListTest, ResettingStatisticsClearsNodeAdapterAndQueueCounters) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 0);
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node), OXA_SUCCESS);
  // With every byte set to 0x11, a counter that the reset misses shows up in the comparison with
  // an all-zero record.
  std::memset(&node->Statistics, 0x11, sizeof node->Statistics);
  // Per-queue records as the threaded engine keeps them, one per receive queue.
  std::vector<VOSK_THREAD_STATE> states(kFamilyRxQueues);
  for (VOSK_THREAD_STATE& state : states) {
    state.ReceivedCount = 9;
    state.SentCount = 7;
  }
  // The node only borrows these records; they belong to the test's local vector.
  node->ThreadStates = states.data();
  node->ThreadStateCount = kFamilyRxQueues;

  EXPECT_EQ(VoskResetAdapterStatistics(node), 0u);
  const VOSK_NODE_STATISTICS zero{};
  EXPECT_EQ(std::memcmp(&node->Statistics, &zero, sizeof zero), 0);
  EXPECT_EQ(g_family.statistics_clears, 1);
  for (const VOSK_THREAD_STATE& state : states) {
    EXPECT_EQ(state.ReceivedCount, 0u);
    // The reset touches only the receive counter of a queue record, so the 7 must survive.
    EXPECT_EQ(state.SentCount, 7u);
  }
  // The vector is gone before TearDown releases the node, so the node must not keep a pointer into
  // it.
  node->ThreadStates = nullptr;
  node->ThreadStateCount = 0;

  // A closed node has its own counters cleared all the same.
  VOSK_ADAPTER_NODE* closed = VoskGetAdapterFromList(list_, 1);
  closed->Statistics.PacketsSent = 5;
  EXPECT_EQ(VoskResetAdapterStatistics(closed), 0u);
  EXPECT_EQ(closed->Statistics.PacketsSent, 0u);
  // Still 1: a node without a handle has no adapter, so the family's clearing operation is not
  // called.
  EXPECT_EQ(g_family.statistics_clears, 1);
  EXPECT_EQ(VoskResetAdapterStatistics(nullptr), 1u);
}

TEST_F(AdapterListTest, UnregisteringTheCallbackClearsTheRegistration) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 0);
  int context = 0;
  // Sets the four registration fields by hand, which lets the test also build states that a normal
  // registration would not leave.
  auto fill = [&] {
    node->CallbackInterval = 100;
    node->Callback = [](void*) {};
    node->CallbackTimestamp = 42;
    node->CallbackContext = &context;
  };
  auto cleared = [&] {
    return node->CallbackInterval == 0 && node->Callback == nullptr &&
           node->CallbackTimestamp == 0 && node->CallbackContext == nullptr;
  };
  fill();
  EXPECT_EQ(VoskUnregisterTestCallback(node), 0u);
  EXPECT_TRUE(cleared());
  // Nothing is registered any more, so the same call now reports 0xC86B600B.
  EXPECT_EQ(VoskUnregisterTestCallback(node), 0xC86B600Bu);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B600B), "Callback could not be registered");
  // A half-cleared registration (no interval) is cleared whole.
  node->CallbackContext = &context;
  // Only the context is set, which does not count as a registration. The call reports that, but
  // still wipes the field.
  EXPECT_EQ(VoskUnregisterTestCallback(node), 0xC86B600Bu);
  EXPECT_TRUE(cleared());
  EXPECT_EQ(VoskUnregisterTestCallback(nullptr), 1u);

  // Opening the node drops a registration and a stored corrupted packet.
  fill();
  // Marks a packet as stored without filling it in; after the opening the getter must answer null.
  node->CorruptedPacket.Stored = 1;
  ASSERT_EQ(VoskInitializeAdapter(0, node), OXA_SUCCESS);
  EXPECT_TRUE(cleared());
  EXPECT_EQ(VoskGetCorruptedPacket(node), nullptr);
}

// Builds a script of three lines on an open node, then shows that it survives a reopening and goes
// away with the release.
TEST_F(AdapterListTest, ReleaseFreesTheRegisterScript) {
  Start(MixedMachine());
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, 0);
  ASSERT_EQ(VoskInitializeAdapter(0, node), OXA_SUCCESS);
  // Points at the pointer to fill next: first the node's own head, then the Next of each new line.
  // The lines end up in the order 1, 2, 3 with no special case for the first.
  VOSK_REGISTER_SCRIPT_LINE** link = &node->RegisterScript;
  for (std::uint32_t line = 1; line <= 3; ++line) {
    *link = static_cast<VOSK_REGISTER_SCRIPT_LINE*>(
        OxaAllocateMemory(sizeof(VOSK_REGISTER_SCRIPT_LINE), "test", __LINE__));
    ASSERT_NE(*link, nullptr);
    (*link)->LineNumber = line;
    link = &(*link)->Next;
  }
  // Opening again keeps the script; releasing frees it (the leak check sees
  // any line left behind).
  ASSERT_EQ(VoskInitializeAdapter(0, node), OXA_SUCCESS);
  ASSERT_NE(node->RegisterScript, nullptr);
  EXPECT_EQ(VoskReleaseAdapter(node), 0u);
  EXPECT_EQ(node->RegisterScript, nullptr);
  // Freeing a script that is already gone is allowed and reports 0.
  EXPECT_EQ(_VoskFreeRegisterScript(node), 0u);
}

// Needs no machine, as the shuffle works on the node's own table. With true the table is first
// refilled with 0 to 255, so the zeroed node still ends up with a full permutation.
TEST(RandomTable, ShuffleKeepsAPermutationAndRefillStartsFromIdentity) {
  auto* node = new VOSK_ADAPTER_NODE{};
  _VoskShuffleRandomTable(node, true);
  std::vector<int> values(node->RandomTable, node->RandomTable + 256);
  std::sort(values.begin(), values.end());
  // Sorted values that equal their index mean that each byte value occurs exactly once.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(values[i], i);
  // Without refill an all-zero table stays all zero: only swaps happen.
  std::memset(node->RandomTable, 0, sizeof node->RandomTable);
  _VoskShuffleRandomTable(node, false);
  // Had the table been refilled, only one of its 256 entries would be 0.
  EXPECT_EQ(std::count(node->RandomTable, node->RandomTable + 256, 0), 256);
  // A null node must be accepted and ignored.
  _VoskShuffleRandomTable(nullptr, true);
  delete node;
}

}  // namespace
