// The adapter selection screens on simulated machines of generic functions
// that the adapter-list test family claims: one screen for 17 adapters, a
// paged one for 18, the in-use mark, the class name of a function no family
// names, impersonation through the configuration space, the typed list of
// plain mode, a single adapter taken without a screen, and the virtual
// functions of an adapter. A hook on F11 takes a picture of the screen while
// a menu waits for its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_select.h"
#include "console/src/tovihelper_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "diagnostics/src/tests/adapter_list_family.h"
#include "host/console.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sim/devices/fjelk_model.h"

namespace tovicontl_select_test {

using namespace adapter_list_family;
using nlohmann::json;

// Runs the selection menus from scripted keys and judges them by screen text, status and chosen
// location. Start boots a simulated machine, brings up the OS layer, installs the test family,
// switches to the headless console and hooks F11. Select then queues the whole key script before
// it calls the menu, because that call returns only once the menu has ended. Each F11 in a script
// appends one picture to g_pictures, so pictures are indexed in script order. TearDown undoes what
// Start completed, guided by two flags. The class-name and bottom-window tests at the end do not
// use this path.
constexpr std::uint8_t kF11 = 133;

// Points at the console that Start obtained and does not own it. It must be set before an F11 is
// read, because the hook dereferences it.
host::HeadlessConsole* g_console = nullptr;
// Global because the key hook is a plain function that cannot reach the fixture. SetUp empties it,
// so sizes and indexes count from the start of a test.
std::vector<std::string> g_pictures;

// The hook's argument is ignored; Start registers it with 0.
void TakePicture(std::uint64_t) { g_pictures.push_back(g_console->ScreenText()); }

// count claimed functions on buses 1.., then the extra functions.
json Machine(int count, const std::vector<json>& extra = {}) {
  // Only the function list of the default description is replaced, so the machine holds exactly
  // the functions added below.
  json d = sim::DefaultDescription();
  d["pci"]["functions"] = json::array();
  // Function i sits on bus i + 1: "claimed0" is on bus 1 and "claimed16" on bus 17. The list
  // number on the screen therefore equals the bus, which lets tests identify a choice by Bus()
  // alone.
  for (int i = 0; i < count; ++i) {
    const std::string name = "claimed" + std::to_string(i);
    d["pci"]["functions"].push_back(Function(name.c_str(), 0, static_cast<unsigned>(i + 1), 0, 0,
                                             OXA_MAKER_VENDOR_ID, kClaimedDevice, 0x020000));
  }
  for (const json& f : extra) d["pci"]["functions"].push_back(f);
  return d;
}

// Keeps the state of one boot. Tests call Start themselves because each needs its own machine and
// screen mode.
class SelectTest : public OsLayerTest {
 protected:
  void SetUp() override {
    OsLayerTest::SetUp();
    // The family state is global, so statuses, counters and virtual functions set by one test must
    // be reset before the next.
    g_family = TestFamily{};
    g_pictures.clear();
  }
  void TearDown() override {
    // An ASSERT that fails inside Start can leave the library uninitialized; the hook, recording
    // and library are then not torn down.
    if (opened_) {
      (void)ToviRemoveKeyHook(kF11);
      ToviStopKeyRecording();
      ToviUninitializeLibrary(FALSE);
      _ToviSetCurrentColorScheme(nullptr);
      host::UseTerminalConsole();
    }
    // These settings outlive a test, so the confirmation default and disabled impersonation are
    // put back even when the test did not change them.
    ToviSetConfirmSingleDevice(TRUE);
    ToviEnableImpersonation(FALSE);
    // An id forced by an impersonation test would otherwise still apply to the same location in a
    // later test.
    _OxaClearForcedDeviceIdTable();
    // Counts the adapters still open while the OS layer is up; a test that opens one must have
    // released it by now.
    EXPECT_EQ(OpenAdapterSlots(), 0u);
    _OxaReplaceModuleEntries(kTestModule, nullptr);
    if (started_) EXPECT_EQ(OxaExitOsLayer(), OXA_SUCCESS);
    OsLayerTest::TearDown();
  }
  // A failed ASSERT returns from Start but not from the calling test. Each flag is set right after
  // its step succeeds, so TearDown reverses only completed steps.
  void Start(const json& description, BOOLEAN fullScreen = TRUE) {
    Boot(description);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    started_ = true;
    _OxaReplaceModuleEntries(kTestModule, &kTestFamilyEntries);
    // The headless console has to be in place before the library initializes, so that the library
    // starts on it and not on the real terminal.
    g_console = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, fullScreen), OXA_SUCCESS);
    opened_ = true;
    ASSERT_EQ(ToviAddKeyHook(kF11, TakePicture, 0), OXA_SUCCESS);
  }
  // Returns the menu's own status and leaves the choice in location_. A script must contain a key
  // that ends the menu, except where no menu is expected to wait.
  OXA_STATUS Select(const std::vector<std::string>& keys, VOSK_SCAN_FILTER filter = VOSK_SCAN_SUPPORTED_BY_FAMILY,
                    const OXA_DEVICE_LOCATION* inUse = nullptr) {
    EXPECT_TRUE(g_console->QueueKeys(keys));
    location_ = {};
    // A nonzero marker makes a cleared location visible: tests of a user exit expect 0 here, which
    // an untouched location would not give.
    location_.LocationWord = 0xDEADBEEF;
    return ToviSelectDeviceEx(filter, inUse, &location_);
  }
  // The picture's line that holds the text, or "" when none does.
  static std::string LineWith(const std::string& picture, const std::string& text) {
    // Only the first occurrence counts, so a search text must be specific, such as " 02) " with
    // its spaces.
    std::size_t at = picture.find(text);
    if (at == std::string::npos) return "";
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the picture. On a
    // last line without a newline the length below is very large and substr stops at the end.
    const std::size_t begin = picture.rfind('\n', at) + 1;
    return picture.substr(begin, picture.find('\n', at) - begin);
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The bus is the low byte of the location word.
  std::uint32_t Bus() const { return location_.LocationWord & 0xFF; }

  OXA_DEVICE_LOCATION location_ = {};
  // Set once the OS layer is up; tells TearDown to shut it down.
  bool started_ = false;
  // Set once the console library is up, before the F11 hook is added, so a failed hook still gets
  // the library closed.
  bool opened_ = false;
};

TEST_F(SelectTest, SeventeenAdaptersFitOneScreenWithTheirLinesAndExit) {
  Start(Machine(17));
  EXPECT_EQ(Select({"F11", "Down", "Down", "Enter"}), OXA_SUCCESS);
  EXPECT_EQ(Bus(), 3u);  // the third line
  ASSERT_EQ(g_pictures.size(), 1u);
  const std::string& picture = g_pictures[0];
  EXPECT_NE(picture.find("[Select a Device]"), std::string::npos);
  // The title carries a count only when the list is paged.
  EXPECT_EQ(picture.find("found)]"), std::string::npos);
  for (int i = 1; i <= 17; ++i) {
    char number[8];
    // For i = 7 this gives " 07) ", and the tail below becomes "1F5A-6E01    7:00.0" because the
    // bus is padded to three columns.
    std::snprintf(number, sizeof number, " %02d) ", i);
    SCOPED_TRACE(number);
    const std::string line = LineWith(picture, number);
    ASSERT_FALSE(line.empty());
    char tail[32];
    std::snprintf(tail, sizeof tail, "1F5A-6E01  %3d:00.0", i);
    EXPECT_NE(line.find(std::string(number) + "Torq Test Family Adapter"), std::string::npos) << line;
    EXPECT_NE(line.find(tail), std::string::npos) << line;
  }
  EXPECT_NE(picture.find("     Exit"), std::string::npos);
  EXPECT_EQ(picture.find(" \\/"), std::string::npos);  // not paged
  // The column heads at (3, 3), over the lines.
  EXPECT_EQ(LineWith(picture, "Num Description").find("Num Description"), 3u);
  EXPECT_NE(picture.find("\n" + LineWith(picture, "Num Description") + "\n" + LineWith(picture, " 01) ") + "\n"),
            std::string::npos);
  // Three newlines before the heads mean that they stand on row 3, counted from 0.
  EXPECT_EQ(std::count(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(picture.find("Num Description")),
                       '\n'),
            3);
  EXPECT_NE(picture.find("Blink Adapter = B"), std::string::npos);
  EXPECT_NE(picture.find("Switch Description = N"), std::string::npos);
  EXPECT_EQ(picture.find("Impersonate = I"), std::string::npos);
}

// The frame ends four rows below the last entry (Exit included), at most
// 18 entries counted.
class SelectFrameTest : public SelectTest, public testing::WithParamInterface<int> {};

TEST_P(SelectFrameTest, TheFrameFitsTheEntries) {
  const int count = GetParam();
  Start(Machine(count));
  // "x" leaves the menu without a choice; only the picture matters here.
  EXPECT_EQ(Select({"F11", "x"}), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 1u);
  int bottom = -1;
  int row = 0;
  // Steps from line start to line start and looks at column 1, where the frame's lower left corner
  // stands. It needs a newline after the last row, because npos + 1 would be 0 and start the walk
  // again.
  for (std::size_t at = 0; at < g_pictures[0].size(); at = g_pictures[0].find('\n', at) + 1, ++row) {
    // The cast is needed where char is signed: 0xC8 would otherwise compare as a negative number.
    if (static_cast<unsigned char>(g_pictures[0][at + 1]) == 0xC8) bottom = row;
  }
  // 3 adapters give row 8, 16 give row 21 and 17 give row 22, the lowest row the frame reaches.
  EXPECT_EQ(bottom, count < 17 ? count + 5 : 22);
}

// A short list, the last count below the limit and the limit itself: 17 adapters and Exit make 18
// entries.
INSTANTIATE_TEST_SUITE_P(Counts, SelectFrameTest, testing::Values(3, 16, 17));

TEST_F(SelectTest, EighteenAdaptersArePagedWithTheCountInTheTitle) {
  Start(Machine(18));
  std::vector<std::string> keys = {"F11"};
  for (int i = 0; i < 17; ++i) keys.push_back("Down");
  keys.push_back("F11");
  keys.push_back("Enter");
  EXPECT_EQ(Select(keys), OXA_SUCCESS);
  EXPECT_EQ(Bus(), 18u);
  ASSERT_EQ(g_pictures.size(), 2u);
  EXPECT_NE(g_pictures[0].find("[Select a Device (18 found)]"), std::string::npos);
  EXPECT_NE(g_pictures[0].find(" 17) "), std::string::npos);
  EXPECT_EQ(g_pictures[0].find(" 18) "), std::string::npos);
  // This mark tells that more lines follow below; the one checked on the second picture tells that
  // lines precede it.
  EXPECT_NE(g_pictures[0].find(" \\/"), std::string::npos);
  EXPECT_NE(g_pictures[1].find(" 18) "), std::string::npos);
  EXPECT_NE(g_pictures[1].find(" /\\"), std::string::npos);
}

TEST_F(SelectTest, EndingsWithoutAChoiceAreAUserExit) {
  Start(Machine(3));
  // With three adapters, three Downs reach the Exit entry. Escape alone does not end the menu but
  // lists again, so it needs an "x" after it.
  const std::vector<std::vector<std::string>> endings = {{"x"}, {"X"}, {"R"}, {"Insert"},
                                                         {"Down", "Down", "Down", "Enter"}, {"Escape", "x"}};
  for (const auto& keys : endings) {
    SCOPED_TRACE(keys.front());
    EXPECT_EQ(Select(keys), TOVI_STATUS_USER_EXIT);
    EXPECT_EQ(location_.LocationWord, 0u);  // cleared
    // An empty queue shows that the whole script was consumed, so no key leaks into the next
    // ending.
    EXPECT_TRUE(g_console->Keys.empty());
  }
}

TEST_F(SelectTest, TheHeldAdapterShowsTheInUseTextAndCanStillBeChosen) {
  Start(Machine(3));
  // Bus 2 is the second line, so exactly that line must carry the mark.
  const OXA_DEVICE_LOCATION held = OsLocation(Word(0, 2, 0, 0));
  EXPECT_EQ(Select({"F11", "Down", "Enter"}, VOSK_SCAN_SUPPORTED_BY_FAMILY, &held), OXA_SUCCESS);
  EXPECT_EQ(Bus(), 2u);
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_NE(LineWith(g_pictures[0], " 02) ").find("*** Currently in-use adapter - do not select! ***"),
            std::string::npos);
  EXPECT_EQ(Count(g_pictures[0], "in-use adapter"), 1);
}

TEST_F(SelectTest, AFunctionNoTableNamesShowsItsClassName) {
  // A maker's network function no family claims, and a foreign bridge.
  Start(Machine(1, {Function("network", 0, 7, 29, 6, OXA_MAKER_VENDOR_ID, kUnclaimedDevice, 0x020000),
                    Function("bridge", 0, 8, 0, 0, kForeignVendor, 0x0123, 0x060400)}));
  EXPECT_EQ(Select({"F11", "x"}, VOSK_SCAN_ALL_FUNCTIONS), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 1u);
  // "Unsupported " and the class name take the description's 49 columns.
  EXPECT_NE(g_pictures[0].find(" 02) Unsupported Network Controller" + std::string(19, ' ') +
                               " 1F5A-00FF    7:29.6 "),
            std::string::npos)
      << LineWith(g_pictures[0], " 02) ");
  EXPECT_NE(g_pictures[0].find(" 01) Torq Test Family Adapter" + std::string(25, ' ') + " 1F5A-6E01    1:00.0 "),
            std::string::npos)
      << LineWith(g_pictures[0], " 01) ");
  EXPECT_NE(LineWith(g_pictures[0], " 03) ").find("Unsupported Bridge Device"), std::string::npos);
  EXPECT_NE(LineWith(g_pictures[0], " 01) ").find("Torq Test Family Adapter"), std::string::npos);
}

TEST_F(SelectTest, ImpersonationRelistsTheAdapterWithTheNewId) {
  Start(Machine(2));
  ToviEnableImpersonation(TRUE);
  // I on the second line; the box starts with its id; 6E02, OK; the
  // confirmation; Escape relists; a picture; Exit.
  EXPECT_EQ(Select({"Down", "I", "F11", "6", "E", "0", "2", "Enter", "Enter", "F11", "Enter", "Escape", "F11", "x"}),
            TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 3u);
  // The first picture is taken before typing, so 6E01 is the id the box was opened with.
  EXPECT_NE(g_pictures[0].find("6E01"), std::string::npos);
  EXPECT_NE(g_pictures[0].find("vendor id"), std::string::npos);
  EXPECT_NE(g_pictures[1].find("The device has been set to device id 0x6e02."), std::string::npos)
      << g_pictures[1];
  EXPECT_NE(g_pictures[2].find("Impersonate = I"), std::string::npos);
  EXPECT_NE(LineWith(g_pictures[2], " 02) ").find("1F5A-6E02"), std::string::npos);
  // Only the chosen adapter changes; its neighbour with the same original id keeps it.
  EXPECT_NE(LineWith(g_pictures[2], " 01) ").find("1F5A-6E01"), std::string::npos);
  // The configuration space answers the new id through the SDK.
  OXA_DEVICE_LOCATION second = OsLocation(Word(0, 2, 0, 0));
  OXA_DEVICE_INFO info = {};
  ASSERT_EQ(OxaGetDeviceInformation(&second, &info), OXA_SUCCESS);
  // Reading the id through the SDK shows that the forced id reaches beyond the text on the screen.
  EXPECT_EQ(info.DeviceId, kSecondClaimedDevice);
}

TEST_F(SelectTest, ImpersonationWithAnEmptyOrTheSameAnswerChangesNothing) {
  Start(Machine(2));
  ToviEnableImpersonation(TRUE);
  // Each answer is confirmed with OK; no confirmation box follows, and
  // Escape relists.
  const std::vector<std::vector<std::string>> answers = {
      {"Delete", "Delete", "Delete", "Delete"},  // empty
      {"6", "E", "0", "1"},                      // the id it has
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.front());
    // Both answers run in one test, and the picture indexes below are per answer.
    g_pictures.clear();
    std::vector<std::string> keys = {"Down", "I"};
    keys.insert(keys.end(), answer.begin(), answer.end());
    keys.insert(keys.end(), {"Enter", "Enter", "F11", "Escape", "F11", "x"});
    EXPECT_EQ(Select(keys), TOVI_STATUS_USER_EXIT);
    ASSERT_EQ(g_pictures.size(), 2u);
    EXPECT_EQ(g_pictures[0].find("The device has been set"), std::string::npos);
    // Both adapters still show their original id, hence two hits.
    EXPECT_EQ(Count(g_pictures[1], "1F5A-6E01"), 2);
    std::uint16_t forced = 0;
    const OXA_DEVICE_LOCATION second = OsLocation(Word(0, 2, 0, 0));
    // Success here would mean that an id was stored for the adapter even though the answer changed
    // nothing.
    EXPECT_NE(_OxaGetForcedDeviceId(&second, &forced), OXA_SUCCESS);
  }
}

TEST_F(SelectTest, TheKeyWithoutImpersonationDoesNothing) {
  Start(Machine(2));
  // Had "I" opened a box, the picture would show its prompt.
  EXPECT_EQ(Select({"I", "F11", "x"}), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_EQ(g_pictures[0].find("vendor id"), std::string::npos);
}

TEST_F(SelectTest, NShowsTheConnectionNamesAfterTheRelist) {
  json d = Machine(2);
  d["network_drivers"] = json::array({{{"function", "claimed1"},
                                       {"interface_guid", "{6B2D1A0C-3E5F-4A71-9C20-5D8E4F1B7A36}"},
                                       {"description", "Test Lan Adapter"},
                                       {"friendly_name", "Ethernet Port 2"},
                                       {"control_name", "TestLanCtl0"},
                                       {"connection_name", "Lab Uplink"}}});
  Start(d);
  // N, the box, Escape shows the screen again; N and its box switch back.
  EXPECT_EQ(Select({"N", "Enter", "Escape", "F11", "N", "Enter", "Escape", "F11", "x"}), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 2u);
  // "Lab Uplink" has 10 characters and is padded with 39 spaces to the 49 columns.
  EXPECT_NE(LineWith(g_pictures[0], " 02) ").find(" 02) Lab Uplink" + std::string(39, ' ') + " 1F5A-6E01"),
            std::string::npos)
      << g_pictures[0];
  // A function without a connection has no description.
  EXPECT_NE(LineWith(g_pictures[0], " 01) ").find(" 01) " + std::string(49, ' ') + " 1F5A-6E01"), std::string::npos);
  EXPECT_NE(LineWith(g_pictures[1], " 02) ").find("Torq Test Family Adapter"), std::string::npos);
}

TEST_F(SelectTest, NSwitchesTheDescriptionAndSaysSo) {
  Start(Machine(1));
  // Each picture is taken while the message box is open, and Enter closes it. The second N
  // switches back from the state the first one left.
  EXPECT_EQ(Select({"N", "F11", "Enter", "N", "F11", "Enter", "x"}), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 2u);
  EXPECT_NE(g_pictures[0].find("Showing friendly interface name as description."), std::string::npos);
  EXPECT_NE(g_pictures[1].find("Showing branding name as description."), std::string::npos);
}

TEST_F(SelectTest, OneAdapterIsTakenWithoutAScreenOnlyWhenNotConfirmed) {
  Start(Machine(1));
  // With confirmation on, even a single adapter gets the full screen with an Exit entry.
  EXPECT_EQ(Select({"F11", "x"}), TOVI_STATUS_USER_EXIT);  // the default asks
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_NE(g_pictures[0].find(" 01) "), std::string::npos);
  EXPECT_NE(g_pictures[0].find("     Exit"), std::string::npos);
  EXPECT_EQ(ToviSetConfirmSingleDevice(FALSE), FALSE);
  // The script below is empty. An unchanged counter shows that the call returned without waiting
  // for a key, and the picture count shows that no F11 was handled.
  const int reads = g_console->ReadsPastEnd;
  EXPECT_EQ(Select({}), OXA_SUCCESS);
  EXPECT_EQ(Bus(), 1u);
  EXPECT_EQ(g_console->ReadsPastEnd, reads);
  EXPECT_EQ(g_pictures.size(), 1u);
}

TEST_F(SelectTest, NoAdapterSaysSoAndIsAUserExit) {
  // The one function present is not claimed by the family, so the two filters below count 0 and 1.
  Start(Machine(0, {Function("other", 0, 7, 0, 0, OXA_MAKER_VENDOR_ID, kUnclaimedDevice, 0x020000)}));
  EXPECT_EQ(Select({"F11", "Enter"}), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_NE(g_pictures[0].find("No devices located"), std::string::npos);
  EXPECT_EQ(ToviGetDeviceCount(VOSK_SCAN_SUPPORTED_BY_FAMILY), 0u);
  EXPECT_EQ(ToviGetDeviceCount(VOSK_SCAN_ALL_FUNCTIONS), 1u);
}

TEST_F(SelectTest, NullLocationIsRefused) {
  Start(Machine(1));
  // No keys are queued: the null location has to be refused before a menu waits.
  EXPECT_EQ(ToviSelectDevice(VOSK_SCAN_SUPPORTED_BY_FAMILY, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviSelectVirtualFunction(nullptr, nullptr), OXA_INVALID_PARAMETER);
}

TEST_F(SelectTest, AScreenThatCannotBeBuiltIsNoChoice) {
  Start(Machine(3));
  // The first device line's control, then the Exit item's.
  for (const std::uint32_t skip : {0u, 3u}) {
    SCOPED_TRACE(skip);
    _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), skip, 1);
    EXPECT_EQ(Select({"Enter"}), TOVI_STATUS_ALLOCATION_FAILED);
    // Ends the injection so that later allocations of this size succeed.
    _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 0);
    EXPECT_EQ(location_.LocationWord, 0u);
    EXPECT_EQ(g_console->Keys.size(), 1u);  // nothing was shown to take it
    // The unread Enter must go, or the next round would find two keys instead of one.
    g_console->Keys.clear();
  }
}

TEST_F(SelectTest, AVirtualFunctionListThatCannotBeAllocatedIsRefused) {
  Start(Machine(1, {Function("vf0", 0, 9, 0, 0, OXA_MAKER_VENDOR_ID, 0x6E21, 0x020000)}));
  OXA_DEVICE_LOCATION parent = OsLocation(Word(0, 1, 0, 0));
  OXA_ADAPTER_HANDLE handle = nullptr;
  // Virtual functions are listed for an open adapter, so the parent on bus 1 is opened first and
  // released at the end.
  ASSERT_EQ(OxaInitializeAdapter(&parent, nullptr, &handle, 0), OXA_SUCCESS);
  g_family.virtual_functions = {OsLocation(Word(0, 9, 0, 0))};
  OXA_DEVICE_LOCATION chosen = {};
  // Fails the first allocation of a location's size. The caller sees the same status as for an
  // adapter without virtual functions.
  _OxaFailAllocationsOfSize(sizeof(OXA_DEVICE_LOCATION), 0, 1);
  EXPECT_EQ(ToviSelectVirtualFunction(handle, &chosen), OXA_INVALID_PARAMETER);
  _OxaFailAllocationsOfSize(sizeof(OXA_DEVICE_LOCATION), 0, 0);
  // A menu that cannot be built is no choice of the first function.
  // (Past the location array when it is of the control's size.)
  const std::uint32_t skip = sizeof(TOVI_CONTROL) == sizeof(OXA_DEVICE_LOCATION) ? 1 : 0;
  _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), skip, 1);
  EXPECT_TRUE(g_console->QueueKeys({"Enter"}));
  EXPECT_EQ(ToviSelectVirtualFunction(handle, &chosen), TOVI_STATUS_ALLOCATION_FAILED);
  _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 0);
  // The failed menu must leave the caller's location at zero and not pick the queued Enter's line.
  EXPECT_EQ(chosen.LocationWord, 0u);
  g_console->Keys.clear();
  EXPECT_EQ(OxaReleaseAdapter(handle), OXA_SUCCESS);
}

// The typed list of plain mode: what each answer does.
struct TypedCase {
  // Becomes the suffix of the generated test name, so it must be unique and contain only letters,
  // digits or underscores.
  const char* name;
  std::vector<std::string> keys;
  OXA_STATUS status;
  // Compared only when the status is success; the exit cases carry 0.
  std::uint32_t bus;  // of the choice
  int prompts;        // times the question is asked
};

// Runs one scripted dialogue per case on the same three-adapter machine.
class SelectTypedTest : public SelectTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(SelectTypedTest, AnswersAreTakenOrAskedAgain) {
  // FALSE selects plain mode, where the list and questions go to Output instead of a drawn screen.
  Start(Machine(3), FALSE);
  const TypedCase& c = GetParam();
  EXPECT_EQ(Select(c.keys), c.status);
  if (c.status == OXA_SUCCESS) EXPECT_EQ(Bus(), c.bus);
  EXPECT_TRUE(g_console->Keys.empty());
  const std::string& output = g_console->Output;
  EXPECT_EQ(Count(output, "Enter Device Number or 'exit' to quit: "), c.prompts) << output;
  // Three hits mean that the list is printed once; a rejected answer repeats only the question.
  EXPECT_EQ(Count(output, "Torq Test Family Adapter"), 3);
  EXPECT_NE(output.find(" 03) Torq Test Family Adapter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Plain, SelectTypedTest,
    testing::Values(TypedCase{"Second", {"2", "Enter"}, OXA_SUCCESS, 2, 1},
                    TypedCase{"Last", {"3", "Enter"}, OXA_SUCCESS, 3, 1},
                    TypedCase{"ZeroLettersTooHighThenSecond",
                              {"0", "Enter", "x", "Enter", "1", "9", "Enter", "E", "X", "I", "T", "Enter", "2", "Enter"},
                              OXA_SUCCESS, 2, 5},
                    TypedCase{"Exit", {"e", "x", "i", "t", "Enter"}, TOVI_STATUS_USER_EXIT, 0, 1},
                    TypedCase{"Quit", {"4", "Enter", "q", "u", "i", "t", "Enter"}, TOVI_STATUS_USER_EXIT, 0, 2}),
    [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

TEST_F(SelectTest, PlainModeWithoutAdaptersPrintsNoDeviceLocated) {
  Start(Machine(0, {Function("other", 0, 7, 0, 0, OXA_MAKER_VENDOR_ID, kUnclaimedDevice, 0x020000)}), FALSE);
  // No key is queued because plain mode returns without asking when the list is empty.
  EXPECT_EQ(Select({}), TOVI_STATUS_USER_EXIT);
  EXPECT_NE(g_console->Output.find("\nNo device located\n"), std::string::npos);
}

TEST_F(SelectTest, VirtualFunctionsAreListedWithTheirOwnIds) {
  // The virtual functions have ids of their own, 6E21 and 6E22, so the picture can show that each
  // line reads its own function and not the parent.
  Start(Machine(1, {Function("vf0", 0, 9, 0, 0, OXA_MAKER_VENDOR_ID, 0x6E21, 0x020000),
                    Function("vf1", 0, 9, 0, 1, OXA_MAKER_VENDOR_ID, 0x6E22, 0x020000)}));
  OXA_DEVICE_LOCATION parent = OsLocation(Word(0, 1, 0, 0));
  OXA_ADAPTER_HANDLE handle = nullptr;
  ASSERT_EQ(OxaInitializeAdapter(&parent, nullptr, &handle, 0), OXA_SUCCESS);
  OXA_DEVICE_LOCATION chosen = {};
  // Without virtual functions there is nothing to choose.
  EXPECT_EQ(ToviSelectVirtualFunction(handle, &chosen), OXA_INVALID_PARAMETER);
  g_family.virtual_functions = {OsLocation(Word(0, 9, 0, 0)), OsLocation(Word(0, 9, 0, 1))};
  EXPECT_TRUE(g_console->QueueKeys({"F11", "Down", "Enter"}));
  EXPECT_EQ(ToviSelectVirtualFunction(handle, &chosen), OXA_SUCCESS);
  // Only the low 16 bits are compared; whatever the upper half holds is left out of the check.
  EXPECT_EQ(chosen.LocationWord & 0xFFFF, Word(0, 9, 0, 1) & 0xFFFF);
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_NE(g_pictures[0].find("[Select a Virtual Function]"), std::string::npos);
  EXPECT_NE(LineWith(g_pictures[0], " 01) ").find("1F5A-6E21    9:00.0"), std::string::npos);
  EXPECT_NE(LineWith(g_pictures[0], " 02) ").find("1F5A-6E22    9:00.1"), std::string::npos);
  // N switches nothing here; Escape shows the screen again.
  EXPECT_TRUE(g_console->QueueKeys({"N", "F11", "Escape", "x"}));
  EXPECT_EQ(ToviSelectVirtualFunction(handle, &chosen), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 2u);
  EXPECT_EQ(g_pictures[1].find("Showing"), std::string::npos);
  EXPECT_TRUE(g_console->Keys.empty());
  EXPECT_EQ(OxaReleaseAdapter(handle), OXA_SUCCESS);
}

// A 40G adapter on bus 24 whose pin 22 is wired as its port's LED.
json FortyGMachine() {
  // The bus must match the lookup in LedWrites, and the preset register value 0x80 is what the
  // blink test expects to find restored.
  json d = sim::DefaultDescription();
  d["pci"]["functions"] = json::array({json::parse(R"({
    "name": "fjelk0",
    "bus": 24, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x4A01",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory64", "size": "0x1000000"},
      {"index": 3, "kind": "memory64", "size": "0x8000"}
    ],
    "nvm": {"file": "fjelk0.nvm", "size": 4194304},
    "model": {"kind": "fjelk", "device_id": "0x4A01", "registers": {"0x88158": "0x80"}}
  })")});
  return d;
}

// Gives access to the LED writes that the simulated 40G adapter recorded. The helpers work only
// after a boot of FortyGMachine; tests on generic functions use the counters in g_family.
class SelectBlinkTest : public SelectTest {
 protected:
  const std::vector<sim::FjelkModel::LedPinWrite>& LedWrites() {
    sim::PciFunction* f = machine().FindFunction(0, 24, 0, 0);
    // Casting to a reference throws if the model is of another kind, so a wrong machine cannot
    // pass as an empty list of writes.
    return dynamic_cast<sim::FjelkModel&>(*f->model).led_pin_writes();
  }
  // LED modes written between the first and the last write, which save and
  // restore the pin.
  std::vector<std::uint32_t> Modes() {
    // Collects one mode per recorded write in order, so a round gives seven entries.
    std::vector<std::uint32_t> modes;
    for (const auto& w : LedWrites()) modes.push_back(w.mode);
    return modes;
  }
};

// Writes of one blink round: the pin prepared, four toggles of the 250 ms
// second, the LED left on, the pin restored.
constexpr std::size_t kWritesPerRound = 7;

TEST_F(SelectBlinkTest, BlinksUntilEscapeThenReleasesTheAdapter) {
  Start(FortyGMachine());
  // Logging has to begin before the blink key opens the adapter, since the init flags are logged
  // at that point.
  StartLog(0x200);  // adapter initialisation
  // The key read between rounds: a picture, then Escape.
  EXPECT_EQ(Select({"B", "F11", "Escape", "F11", "x"}), TOVI_STATUS_USER_EXIT);
  EXPECT_TRUE(g_console->Keys.empty());
  // F11 is not Escape, so a second round follows it. Two rounds of seven writes make 14.
  ASSERT_EQ(LedWrites().size(), 2 * kWritesPerRound);
  for (const auto& w : LedWrites()) EXPECT_EQ(w.pin, 22u);
  // In order: prepared with 0, toggled 0x1F, 0, 0x1F, 0, left on with 0x1F, restored with 0.
  const std::vector<std::uint32_t> round = {0, 0x1F, 0, 0x1F, 0, 0x1F, 0};
  std::vector<std::uint32_t> both = round;
  both.insert(both.end(), round.begin(), round.end());
  EXPECT_EQ(Modes(), both);
  EXPECT_EQ(LedWrites().back().value, 0x80u);  // as the board had it
  // The times are in nanoseconds, so the two rounds must span at least 1.5 seconds. The product
  // 1,500,000,000 still fits an unsigned 32-bit value.
  EXPECT_GE(LedWrites().back().at_ns - LedWrites().front().at_ns, 1500u * 1000 * 1000);
  ASSERT_EQ(g_pictures.size(), 2u);
  EXPECT_NE(g_pictures[0].find("Blinking Adapter, press [ESC] to stop.."), std::string::npos);
  // The screen is painted back: the list without the text window.
  EXPECT_EQ(g_pictures[1].find("Blinking Adapter"), std::string::npos);
  EXPECT_NE(g_pictures[1].find(" 01) "), std::string::npos);
  EXPECT_EQ(OpenAdapterSlots(), 0u);
  // A 40G adapter is opened for blinking with these init flags.
  EXPECT_TRUE(Logged("InitFlags: 0x60000000")) << LogText();
}

TEST_F(SelectBlinkTest, WithoutEscapeTenRoundsAreBlinked) {
  Start(FortyGMachine());
  // Each round ends with a key that is not Escape; the eleventh key is left
  // to the menu.
  std::vector<std::string> keys = {"B"};
  // Ten rounds use up the ten "a" keys and make 70 writes. The "x" then ends the menu, so an
  // eleventh round would take it and break the count.
  for (int i = 0; i < 10; ++i) keys.push_back("a");
  keys.push_back("x");
  EXPECT_EQ(Select(keys), TOVI_STATUS_USER_EXIT);
  EXPECT_TRUE(g_console->Keys.empty());
  EXPECT_EQ(LedWrites().size(), 10 * kWritesPerRound);
  EXPECT_EQ(OpenAdapterSlots(), 0u);
}

// Which LED operation the blink key uses, by MAC type and media type.
TEST_F(SelectBlinkTest, SomeMacTypesBlinkOnceOthersTestUntilEscape) {
  Start(Machine(1));
  const struct {
    std::uint32_t macType;
    std::uint32_t mediaType;
    int blinks;
    int tests;
  } cases[] = {{67, 0, 1, 0}, {68, 3, 1, 0}, {68, 1, 0, 2}, {66, 3, 0, 2}, {69, 3, 0, 2}, {1, 0, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.macType);
    g_family.mac_local_id = c.macType;
    g_family.media_type = c.mediaType;
    // Call counters are reset per case, while releases is left to add up over the loop.
    g_family.blink_calls = g_family.led_test_calls = 0;
    // A key that is not Escape, then Escape, between the test rounds.
    EXPECT_EQ(Select({"B", "a", "Escape", "x"}), TOVI_STATUS_USER_EXIT);
    EXPECT_EQ(g_family.blink_calls, c.blinks);
    EXPECT_EQ(g_family.led_test_calls, c.tests);
    g_console->Keys.clear();
  }
  // One release for each of the six cases: every opened adapter was given back, whichever
  // operation ran.
  EXPECT_EQ(g_family.releases, 6);
}

TEST_F(SelectBlinkTest, AFunctionNoFamilyClaimsIsNotBlinked) {
  Start(Machine(0, {Function("other", 0, 7, 0, 0, OXA_MAKER_VENDOR_ID, kUnclaimedDevice, 0x020000)}));
  EXPECT_EQ(Select({"B", "F11", "Enter", "x"}, VOSK_SCAN_ALL_FUNCTIONS), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_NE(g_pictures[0].find("This device is not a supported network adapter"), std::string::npos);
  // The refusal comes before any attempt to open the function.
  EXPECT_TRUE(g_family.open_flags.empty());
}

TEST_F(SelectBlinkTest, AnAdapterThatDoesNotOpenSaysSo) {
  Start(Machine(1));
  // Makes the family's open call fail, so the failure path runs without a broken device.
  g_family.open_status = 0xC86A2005;
  EXPECT_EQ(Select({"B", "F11", "Enter", "x"}), TOVI_STATUS_USER_EXIT);
  ASSERT_EQ(g_pictures.size(), 1u);
  EXPECT_NE(g_pictures[0].find("Adapter could not be initialized for blinking"), std::string::npos);
  // A single entry also shows that the open is not tried again.
  EXPECT_EQ(g_family.open_flags, (std::vector<std::uint32_t>{0}));  // module 0: flags 0
}

TEST(PciClassNames, EveryBaseClassAndTheRest) {
  const struct {
    std::uint32_t baseClass;
    const char* name;
  } cases[] = {{0, "Legacy Device"},       {1, "Mass storage controller"},
               {2, "Network Controller"},  {3, "Display Adapter"},
               {4, "Multimedia Device"},   {5, "Memory Controller"},
               {6, "Bridge Device"},       {7, "Simple Communication Controller"},
               {8, "System Device"},       {9, "USB Device"},
               {10, "Unknown Device"},     {0xFF, "Unknown Device"}};
  for (const auto& c : cases) {
    char buffer[80] = {};
    // The length is the capacity on entry and the text length without its terminator on return: 80
    // becomes 10 for "USB Device".
    std::uint32_t length = sizeof buffer;
    ToviGetPciClassName(c.baseClass, buffer, &length);
    EXPECT_STREQ(buffer, c.name) << c.baseClass;
    EXPECT_EQ(length, std::strlen(c.name));
  }
  // A capacity of 79 is refused although the name would fit: neither the text nor the length
  // changes.
  char small[80] = "unchanged";
  std::uint32_t length = 79;
  ToviGetPciClassName(2, small, &length);
  EXPECT_STREQ(small, "unchanged");
  EXPECT_EQ(length, 79u);
}

}  // namespace tovicontl_select_test

namespace tovicontl_select_test {

// Builds on the shared headless fixture, without a simulated machine, because these functions only
// draw or print.
class BottomWindowTest : public HeadlessScreenTest {};

TEST_F(BottomWindowTest, SitsAboveTheLastUsableRowWithOrWithoutShadow) {
  const int last = ToviGetLastUsableRow();
  for (const BOOLEAN shadow : {FALSE, TRUE}) {
    SCOPED_TRACE(static_cast<int>(shadow));
    // Removes the frame of the previous pass, which would otherwise stand on rows that this pass
    // checks.
    ToviClearScreen();
    ASSERT_EQ(ToviSetWindowShadow(ToviGetColorScheme(), shadow), OXA_SUCCESS);
    ToviDrawBottomWindow("[Status]");
    // The frame keeps three rows; a shadow takes the row and column after it.
    const int top = last - 3 - (shadow ? 1 : 0);
    const int bottom = last - 1 - (shadow ? 1 : 0);
    const int right = 78 - (shadow ? 1 : 0);
    // The four codes are the double-line corners of code page 437: upper left, upper right, lower
    // left and lower right.
    EXPECT_EQ(Char(top, 2), 0xC9u);
    EXPECT_EQ(Char(top, right), 0xBBu);
    EXPECT_EQ(Char(bottom, 2), 0xC8u);
    EXPECT_EQ(Char(bottom, right), 0xBCu);
    EXPECT_NE(console().RowText(top).find("[Status]"), std::string::npos);
    // The row above must stay blank, which proves that the frame is not taller than three rows.
    EXPECT_EQ(Char(top - 1, 2), static_cast<unsigned>(' '));
  }
}

TEST_F(BottomWindowTest, ToolVersionIsPrintedOnItsOwnLine) {
  // Remembers where the output ends, so that the comparison covers only what the call adds.
  const std::size_t before = console().Output.size();
  ToviPrintToolVersion("4.1.7");
  EXPECT_EQ(console().Output.substr(before), "\nTool version: 4.1.7\n");
}

}  // namespace tovicontl_select_test
