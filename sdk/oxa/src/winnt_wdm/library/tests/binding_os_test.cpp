// Binding an adapter to the operating system and stopping and starting the
// operating system's network driver, on a simulated machine with one network
// adapter whose driver records every call.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/netdriver.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"
#include "sim/devicetree.h"
#include "sim/netdriver.h"

namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;

// Given to nic0 as its interface GUID. The registry look-up must return it unchanged, and the
// management log line prints it as the instance ID.
constexpr char kGuid[] = "{11111111-2222-3333-4444-555555555555}";
constexpr std::uint32_t kNicWord = 0x00000002;  // bus 2, device 0, function 0

// nic0 is appended after the functions of the default machine. Tests that reach it as functions[1]
// rely on the default contributing exactly one function, so adding another there would shift their
// faults to the wrong device.
json NicDescription() {
  json d = sim::DefaultDescription();
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "nic0", "bus": 2, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x1502", "subsystem_vendor_id": "0x1F5A",
    "subsystem_id": "0x0001", "revision": 3, "class_code": "0x020000",
    "bars": [{"index": 0, "kind": "memory32", "base": "0xF1000000", "size": "0x20000"}]
  })"));
  // Assigning replaces any network drivers the default had, so nic0's driver is entry 0, which the
  // tests index to plant faults. The nested braces give an array holding one object, not an array
  // of pairs.
  d["network_drivers"] = json::array({{{"function", "nic0"},
                                       {"interface_guid", kGuid},
                                       {"description", "Vmra Lan Adapter"},
                                       {"friendly_name", "Ethernet Port 1"},
                                       {"control_name", "VmraLanCtl0"},
                                       {"connection_name", "Ethernet"}}});
  return d;
}

// Owns the adapter records a test creates and gives it shorthand for the simulated driver's state.
// A test calls Start first, then builds locations and records, because the helpers read the
// running machine.
class BindingTest : public OsLayerTest {
 protected:
  // Records are released before the base class tears down, while the simulated machine that the
  // release talks to still exists. The release status is ignored because some records were never
  // bound, were refused, or were already released by the test. Freeing the record itself must
  // succeed in every case.
  void TearDown() override {
    for (OXA_ADAPTER_STRUCTURE* record : records_) {
      (void)_OxaReleaseAdapterOs(record);
      EXPECT_TRUE(_OxaFreeAdapterStructure(record));
    }
    OsLayerTest::TearDown();
  }

  // Boots the machine and initialises the OS layer, then forgets the driver calls made so far, so
  // that tests can compare the whole call list exactly. Descriptions must be complete before this
  // call, while faults can also be planted later through nic().
  sim::Machine& Start(const json& description = NicDescription()) {
    sim::Machine& m = Boot(description);
    EXPECT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    net().calls.clear();
    return m;
  }

  sim::NetworkDriverState& net() { return sim::NetworkDrivers(machine()); }
  // Dereferences the look-up without a check, so the description in use must contain a driver for
  // nic0.
  sim::NetworkAdapterDriver& nic() { return *net().FindByFunction("nic0"); }

  // The packed form: apart from the location word everything stays zero, so there is neither a
  // form marker nor an instance id. Look-ups that need the instance id therefore answer 1 for it.
  static OXA_DEVICE_LOCATION Packed(std::uint32_t word = kNicWord) {
    OXA_DEVICE_LOCATION l{};
    l.LocationWord = word;
    return l;
  }
  // The operating system's form of a location: instance id, location word and form marker. A name
  // that matches no function leaves the id empty and the word zero, but the marker is still set.
  OXA_DEVICE_LOCATION OsInstance(const char* name = "nic0") {
    OXA_DEVICE_LOCATION l{};
    for (const auto& f : machine().functions) {
      if (f->name != name) continue;
      // Drops the first four characters, the length of the "PCI\" prefix in Windows instance ids.
      // The library's look-ups take the id without it, starting at the VEN_ part.
      const std::string id = sim::InstanceIdOf(*f, "").substr(4);
      // Copies no terminator. The zeroed structure supplies it, which holds as long as the id is
      // shorter than the InstanceId array.
      std::memcpy(l.InstanceId, id.c_str(), id.size());
      l.LocationWord = f->LocationWord();
    }
    l.FormMarker = OXA_DEVICE_LOCATION_MARKER;
    return l;
  }
  // The allocated value decides whether an exclusive open touches the network driver: with 1 the
  // driver is stopped, with 0 it is reported as not detected and left alone.
  static OXA_DEVICE_INFO Info(const OXA_DEVICE_LOCATION& location, std::uint8_t allocated) {
    OXA_DEVICE_INFO i{};
    i.Marker = OXA_DEVICE_INFO_MARKER;
    i.Location = location;
    i.AllocatedConfiguration = allocated;
    return i;
  }
  // The fixture keeps the record and frees it in TearDown, so tests must not free it themselves.
  // Records are kept in creation order, and one test picks a refused holder by its index.
  OXA_ADAPTER_STRUCTURE* Record(const OXA_DEVICE_LOCATION& location) {
    OXA_ADAPTER_STRUCTURE* record = nullptr;
    EXPECT_EQ(_OxaAllocateAdapterStructure(&location, &record), 0u);
    records_.push_back(record);
    return record;
  }
  // Management request numbers sent to the kernel driver, in order.
  std::vector<std::uint64_t> ManagementRequests() {
    std::vector<std::uint64_t> numbers;
    // Other request kinds, such as interrupt requests, are left out, so the lists expected by the
    // tests show management traffic alone.
    for (const auto& r : driver().Log())
      if (r.function == sim::kFunctionManagement) numbers.push_back(r.number);
    return numbers;
  }
  std::vector<OXA_ADAPTER_STRUCTURE*> records_;
};

// The calls that lead up to a stop through the management interface, ending just before the method
// runs. A test appends the outcome, such as "wmi-stop nic0", and the closing "co-uninitialize".
const Calls kWmiStopCalls = {
    "co-initialize", "security", "locator", "connect root\\wmi", "proxy-blanket",
    "get-class VmraLan_AdapterStop", "get-method WmiAdapterStop", "spawn",
    "put Type", "put Version", "put Size"};

// ---------------------------------------------------------------------------
// Network driver control.

TEST_F(BindingTest, PrivateStopOnTheInterfaceDeviceNeedsNothingElse) {
  Start();
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  OsDeviceDetails details{};
  EXPECT_EQ(_OxaStopOsNetworkDriver(record, &details), 0u);
  EXPECT_EQ(net().calls, (Calls{"open-interface nic0", "stop nic0"}));
  EXPECT_FALSE(nic().running);
  EXPECT_EQ(details.InUse, 1);

  net().calls.clear();
  EXPECT_EQ(_OxaStartOsNetworkDriver(record, &details), 0u);
  EXPECT_EQ(net().calls, (Calls{"open-interface nic0", "start nic0"}));
  EXPECT_TRUE(nic().running);
  EXPECT_EQ(details.InUse, 0);
}

// Three ways to stop are tried in turn: the interface device, the control device whose name is
// queried from the driver, and the management method. With the first two made to fail by 31, the
// third succeeds and the overall status is 0, with no trace of the earlier failures.
TEST_F(BindingTest, RefusedStopTriesTheNamedDeviceAndThenTheManagementMethod) {
  json d = NicDescription();
  d["network_drivers"][0]["faults"] = {{"stop", 31}, {"control_stop", 31}};
  Start(d);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  OsDeviceDetails details{};
  EXPECT_EQ(_OxaStopOsNetworkDriver(record, &details), 0u);
  // The name query comes between the two opens because its answer supplies the device to open
  // next.
  Calls expected = {"open-interface nic0", "stop nic0 failed", "name-query nic0", "open-control nic0",
                    "control-stop nic0 failed"};
  expected.insert(expected.end(), kWmiStopCalls.begin(), kWmiStopCalls.end());
  expected.push_back("wmi-stop nic0");
  expected.push_back("co-uninitialize");
  EXPECT_EQ(net().calls, expected);
  EXPECT_FALSE(nic().running);
  EXPECT_EQ(details.InUse, 1);
}

// The start request falls back in the same order as the stop. Here the second way succeeds, so the
// management interface is never reached and no COM call appears in the list.
TEST_F(BindingTest, SecondMethodAnswersWhenTheFirstRequestFails) {
  json d = NicDescription();
  d["network_drivers"][0]["faults"] = {{"start", 50}};
  d["network_drivers"][0]["running"] = false;
  Start(d);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  OsDeviceDetails details{};
  // Set beforehand so that the later 0 shows the successful start cleared the mark, rather than
  // the mark never having been set.
  details.InUse = 1;
  EXPECT_EQ(_OxaStartOsNetworkDriver(record, &details), 0u);
  EXPECT_EQ(net().calls, (Calls{"open-interface nic0", "start nic0 failed", "name-query nic0",
                                "open-control nic0", "control-start nic0"}));
  EXPECT_TRUE(nic().running);
  EXPECT_EQ(details.InUse, 0);
}

TEST_F(BindingTest, EveryMethodFailingGivesTheRequestFailureAndKeepsTheMark) {
  json d = NicDescription();
  // Failing the name query is enough to rule out the second way, since without a name there is no
  // control device to open.
  d["network_drivers"][0]["faults"] = {{"stop", 31}, {"name_query", 31}};
  // These faults belong to the management interface of the whole machine, unlike the "faults"
  // above, which belong to one adapter.
  d["network_driver_faults"] = {{"stop", "0x80041002"}};
  Start(d);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  OsDeviceDetails details{};
  EXPECT_EQ(_OxaStopOsNetworkDriver(record, &details), 0xC86A2017u);
  EXPECT_TRUE(nic().running);
  EXPECT_EQ(details.InUse, 1);  // set whatever the outcome
  EXPECT_EQ(net().calls.back(), "co-uninitialize");
  // The last two calls are the failed method and then the uninitialisation, so COM is given back
  // on the failure path too.
  EXPECT_EQ(net().calls[net().calls.size() - 2], "wmi-stop nic0 failed");
}

TEST_F(BindingTest, NoDeviceToOpenCountsAsStopped) {
  StartLog(0x4000);
  Start();
  // A packed location of a function without a network driver and no OS device name.
  OXA_ADAPTER_STRUCTURE* record = Record(Packed(0x00000001));
  EXPECT_EQ(_OxaIssueWindowsOid(record, "", OXA_NDIS_REQUEST_STOP, nullptr), 0u);
  EXPECT_TRUE(net().calls.empty());
  const std::string log = LogText();
  const std::string line = "DriverName is nothing. Returning success on driver stop\n";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from one past the first match makes a second, separate occurrence necessary.
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;  // logged again at the end

  // An OS device name that no device answers: stopped as well.
  EXPECT_EQ(_OxaIssueWindowsOid(record, "\\\\evice\\gone", OXA_NDIS_REQUEST_STOP, nullptr), 0u);
  // One open is attempted and fails, yet the status is still 0: a device that cannot be opened has
  // nothing left to stop.
  EXPECT_EQ(net().calls, (Calls{"open \\\\evice\\gone failed"}));
}

TEST_F(BindingTest, PackedLocationUsesTheOsDeviceNameOfTheKernelDriver) {
  Start();
  OXA_DEVICE_LOCATION location = Packed();
  OsDeviceDetails details{};
  // The details must be filled before the stop, because a packed location has no interface to open
  // and the device name found here is what the stop opens instead. Hence "open-device" in the call
  // list, not "open-interface".
  EXPECT_EQ(_OxaFillOsDeviceDetails(&location, &details), 0u);
  EXPECT_STREQ(details.DeviceName, sim::NetOsDevicePath("nic0").c_str());
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  EXPECT_EQ(_OxaStopOsNetworkDriver(record, &details), 0u);
  EXPECT_EQ(net().calls, (Calls{"open-device nic0", "stop nic0"}));
  // These details are local and never attached to the record, so the release in TearDown would not
  // free the context they hold.
  _OxaDriverFreeContext(details.DriverContext);
}

TEST_F(BindingTest, LinkStateFollowsTheAnswerAndAFailedRequestReadsDown) {
  json d = NicDescription();
  d["network_drivers"][0]["link_up"] = true;
  Start(d);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  EXPECT_TRUE(_OxaGetNdisLinkState(record, ""));
  nic().link_up = false;
  EXPECT_FALSE(_OxaGetNdisLinkState(record, ""));
  // The link is up again, so a false answer below can come only from the failed request. The name
  // query fails as well, to keep the second way from answering.
  nic().link_up = true;
  nic().faults["link_query"] = 31;
  nic().faults["name_query"] = 31;
  StartLog(0x4000);
  EXPECT_FALSE(_OxaGetNdisLinkState(record, ""));
  EXPECT_TRUE(Logged("NDIS Link state is Down\n"));
}

// ---------------------------------------------------------------------------
// The management interface.

TEST(WmiInstancePath, QuotesAndBackslashesOfTheNameAreEscaped) {
  char path[260];
  ASSERT_TRUE(_OxaBuildWmiInstancePath("VmraLan_AdapterStop", "Port \"A\" \\ 1", path, sizeof path));
  EXPECT_STREQ(path, "VmraLan_AdapterStop.InstanceName=\"Port \\\"A\\\" \\\\ 1\"");
  // The 240 quotes become 480 characters, well past the 260 of the buffer. The builder then
  // returns false and leaves an empty string, so no cut-off path can address another instance.
  const std::string long_name(240, '"');  // doubles when escaped
  EXPECT_FALSE(_OxaBuildWmiInstancePath("VmraLan_AdapterStop", long_name.c_str(), path, sizeof path));
  EXPECT_STREQ(path, "");
}

TEST_F(BindingTest, ANameWithQuotesAddressesOnlyItsOwnAdapter) {
  json d = NicDescription();
  d["pci"]["functions"].push_back(json::parse(R"({
    "name": "nic1", "bus": 2, "device": 0, "function": 1, "vendor_id": "0x1F5A", "device_id": "0x1502",
    "class_code": "0x020000"})"));
  // nic0's name would end the quoted value early and leave nic1's name behind it.
  d["network_drivers"][0]["friendly_name"] = "Port\" \\ Port 2";
  d["network_drivers"].push_back({{"function", "nic1"},
                                  {"interface_guid", "{99999999-2222-3333-4444-555555555555}"},
                                  {"friendly_name", "Port"}});
  Start(d);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance("nic0"));
  EXPECT_EQ(_OxaWmiStopDriver(record), 0u);
  EXPECT_FALSE(nic().running);
  // Unescaped, the path would read InstanceName="Port" followed by leftovers, and "Port" is
  // exactly nic1's name. Checking both adapters shows which one was addressed.
  EXPECT_TRUE(net().FindByFunction("nic1")->running);
}

// Without a friendly name the description takes its place as the instance name, for stop and start
// alike. The log line shows which name was chosen.
TEST_F(BindingTest, DescriptionNamesTheInstanceWhenThereIsNoFriendlyName) {
  json d = NicDescription();
  d["network_drivers"][0].erase("friendly_name");
  Start(d);
  StartLog(0x4000);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  EXPECT_EQ(_OxaWmiStopDriver(record), 0u);
  EXPECT_FALSE(nic().running);
  EXPECT_TRUE(Logged(std::string("Device driver STOPED via WMI (Istance ID: \"") + kGuid +
                     "\", Instance name: \"Vmra Lan Adapter\")\n"))
      << LogText();
  EXPECT_EQ(_OxaWmiStartDriver(record), 0u);
  EXPECT_TRUE(nic().running);
}

TEST_F(BindingTest, ComAlreadyInitialisedOnTheThreadSkipsTheMethod) {
  Start();
  // COM reports a repeated initialisation on the same thread with a result other than kResultOk.
  // The management method takes that as a reason not to go on, and returns the same status as a
  // failed connection.
  ASSERT_EQ(host::CoInitializeEx(host::kCoInitApartmentThreaded), host::kResultOk);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  EXPECT_EQ(_OxaWmiStopDriver(record), 0xC86A8001u);
  EXPECT_TRUE(nic().running);
  // The extra initialisation was given back: one uninitialisation ends COM.
  EXPECT_EQ(net().calls, (Calls{"co-initialize", "co-initialize", "co-uninitialize"}));
  host::CoUninitialize();
  // A plain kResultOk is possible only if no initialisation is outstanding, so this proves that
  // the method's own one was balanced.
  EXPECT_EQ(host::CoInitializeEx(host::kCoInitApartmentThreaded), host::kResultOk);
  host::CoUninitialize();
}

// The step is the key under which the fault is planted and also names the test case. The message
// is text that must appear in the log, in some cases just the beginning of the line.
struct WmiFault {
  const char* step;
  const char* message;
};

class WmiFaultTest : public BindingTest, public testing::WithParamInterface<WmiFault> {};

TEST_P(WmiFaultTest, FailedStepIsLoggedAndNothingIsStopped) {
  json d = NicDescription();
  d["network_driver_faults"] = {{GetParam().step, "0x80004005"}};
  Start(d);
  StartLog(0x4000);
  OXA_ADAPTER_STRUCTURE* record = Record(OsInstance());
  const OXA_STATUS status = _OxaWmiStopDriver(record);
  // The four steps up to the proxy blanket belong to connecting and give 0xC86A8001. Failures from
  // get_class onwards, while building or running the method call, give 0xC86A2017.
  const bool connecting = std::string(GetParam().step) == "co_initialize" ||
                          std::string(GetParam().step) == "locator" || std::string(GetParam().step) == "connect" ||
                          std::string(GetParam().step) == "proxy_blanket";
  EXPECT_EQ(status, connecting ? 0xC86A8001u : 0xC86A2017u);
  EXPECT_TRUE(nic().running);
  EXPECT_TRUE(Logged(GetParam().message)) << LogText();
  // COM is left as it was found.
  net().wmi_faults.clear();
  EXPECT_EQ(host::CoInitializeEx(host::kCoInitApartmentThreaded), host::kResultOk);
  host::CoUninitialize();
}

// The steps are listed in the order the stop goes through them. Each step becomes the case's name,
// so it must be unique and made of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Steps, WmiFaultTest,
    testing::Values(WmiFault{"co_initialize", "_OxaWmiConnectNamespace: CoInitializeEx error"},
                    WmiFault{"locator", "_OxaWmiConnectNamespace: CoCreateInstance error"},
                    WmiFault{"connect", "_OxaWmiConnectNamespace: ConnectServer error"},
                    WmiFault{"proxy_blanket", "_OxaWmiConnectNamespace: CoSetProxyBlanket error"},
                    WmiFault{"get_class", "ERROR - WMI call build failed. Cannot get instance\n"},
                    WmiFault{"get_method", "ERROR - WMI call build failed. Unable to get STOP/START method\n"},
                    WmiFault{"spawn", "ERROR - WMI call build failed. InParams SpawnInstance failed\n"},
                    WmiFault{"value", "ERROR - WMI call build failed. Cannot create parameter 0\n"},
                    WmiFault{"put", "ERROR - WMI call build failed. Cannot put parameter 0\n"},
                    WmiFault{"stop", "ERROR - Failed to STOP device driver via WMI (Istance ID: "}),
    [](const auto& info) { return std::string(info.param.step); });

// ---------------------------------------------------------------------------
// Registry look-ups.

TEST_F(BindingTest, RegistryGivesTheInterfaceAndTheSymbolicLink) {
  Start();
  const OXA_DEVICE_LOCATION location = OsInstance();
  char guid[260] = {}, description[260] = {}, friendly[260] = {};
  EXPECT_EQ(_OxaGetAdapterNetCfgInstanceFromRegistry(location.InstanceId, guid, sizeof guid, description,
                                                     sizeof description, friendly, sizeof friendly),
            0u);
  EXPECT_STREQ(guid, kGuid);
  EXPECT_STREQ(description, "Vmra Lan Adapter");
  EXPECT_STREQ(friendly, "Ethernet Port 1");

  char link[260] = {};
  EXPECT_EQ(_OxaGetSymbolicLinkFromRegistry(&location, link), 0u);
  EXPECT_STREQ(link, nic().symbolic_link.c_str());
  const OXA_DEVICE_LOCATION packed = Packed();
  // The same device in packed form carries no instance id, so the registry cannot be searched and
  // the answer is 1.
  EXPECT_EQ(_OxaGetSymbolicLinkFromRegistry(&packed, link), 1u);

  // Another case of the instance id finds the same device; an unknown one none.
  std::string lower = location.InstanceId;
  // The cast avoids passing a negative char to tolower, which is undefined behaviour.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The description and friendly name are optional: null with size 0 skips them.
  EXPECT_EQ(_OxaGetAdapterNetCfgInstanceFromRegistry(lower.c_str(), guid, sizeof guid, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(_OxaGetAdapterNetCfgInstanceFromRegistry("VEN_0000", guid, sizeof guid, nullptr, 0, nullptr, 0), 1u);
}

TEST_F(BindingTest, ConnectionNameNeedsRoomForItsTerminator) {
  json d = NicDescription();
  d["network_drivers"][0]["connection_name"] = "Ethernet";  // 8 characters
  Start(d);
  const OXA_DEVICE_LOCATION location = OsInstance();
  char text[16] = {};
  // Room for the 8 characters but not for the terminator. The call fails and writes the needed 9
  // into size, and the next call succeeds with that value. A size of 0 gives 1 instead of the
  // needed length.
  std::uint32_t size = 8;
  EXPECT_EQ(_OxaGetAdapterConnectionName(&location, text, &size), 0xC86A0002u);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(_OxaGetAdapterConnectionName(&location, text, &size), 0u);
  EXPECT_STREQ(text, "Ethernet");
  size = 0;
  EXPECT_EQ(_OxaGetAdapterConnectionName(&location, text, &size), 1u);
  const OXA_DEVICE_LOCATION packed = Packed();
  size = 16;
  EXPECT_EQ(_OxaGetAdapterConnectionName(&packed, text, &size), 1u);
}

// ---------------------------------------------------------------------------
// Binding.

TEST_F(BindingTest, ExclusiveOpenMarksInUseStopsTheDriverAndReleaseUndoesIt) {
  Start();
  const OXA_DEVICE_LOCATION location = Packed();
  // The bind takes a pointer to a location it could change, so it gets a copy and the original
  // stays const.
  OXA_DEVICE_LOCATION copy = location;
  OXA_DEVICE_INFO info = Info(location, 1);
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  // Clears whatever booting and allocating the record sent, leaving the requests of the bind
  // alone.
  driver().ClearLog();
  ASSERT_EQ(_OxaInitializeAdapterOs(&copy, &info, record, OXA_INIT_FLAG_STOP_OS_DRIVER), 0u);
  EXPECT_EQ(record->OsInstanceIndex, 0xFFFFFFFFu);
  // In-use query, context, bind, OS device name, mark; then the network driver.
  EXPECT_EQ(ManagementRequests(), (std::vector<std::uint64_t>{8, 3, 1, 2, 7}));
  EXPECT_EQ(driver().in_use_marks().size(), 1u);
  EXPECT_EQ(net().calls, (Calls{"open-device nic0", "stop nic0"}));
  EXPECT_FALSE(nic().running);
  ASSERT_NE(record->OsDetails, nullptr);
  EXPECT_EQ(record->OsDetails->InUse, 1);

  driver().ClearLog();
  EXPECT_EQ(_OxaReleaseAdapterOs(record), 0u);
  EXPECT_EQ(record->OsDetails, nullptr);
  EXPECT_TRUE(driver().in_use_marks().empty());
  EXPECT_TRUE(nic().running);
  // The release works backwards: it starts the network driver, removes the mark with request 7,
  // which also set it, and frees the context with request 4. The mark is tied to the context, so
  // the context goes last.
  EXPECT_EQ(ManagementRequests(), (std::vector<std::uint64_t>{7, 4}));
  EXPECT_TRUE(driver().contexts().empty());
}

TEST_F(BindingTest, SecondHolderIsRefusedBeforeAnythingIsAllocated) {
  Start();
  const OXA_DEVICE_LOCATION location = Packed();
  OXA_DEVICE_LOCATION copy = location;
  OXA_DEVICE_INFO info = Info(location, 1);
  OXA_ADAPTER_STRUCTURE* first = Record(location);
  ASSERT_EQ(_OxaInitializeAdapterOs(&copy, &info, first, OXA_INIT_FLAG_STOP_OS_DRIVER), 0u);
  // An existing mark refuses both a second exclusive open and a send/receive open. Neither gets as
  // far as allocating its details.
  for (std::uint32_t flags : {OXA_INIT_FLAG_STOP_OS_DRIVER, OXA_INIT_FLAG_TX_RX}) {
    OXA_ADAPTER_STRUCTURE* second = Record(location);
    EXPECT_EQ(_OxaInitializeAdapterOs(&copy, &info, second, flags), 0xC86A201Au);
    EXPECT_EQ(second->OsDetails, nullptr);
  }
  // The refused holders' release leaves the first holder's mark alone.
  (void)_OxaReleaseAdapterOs(records_[1]);
  EXPECT_EQ(driver().in_use_marks().size(), 1u);
  EXPECT_FALSE(nic().running);
}

TEST_F(BindingTest, FlagsDecideWhatIsQueriedAndMarked) {
  Start();
  const OXA_DEVICE_LOCATION location = Packed();
  OXA_DEVICE_LOCATION copy = location;
  OXA_DEVICE_INFO info = Info(location, 1);

  OXA_ADAPTER_STRUCTURE* plain = Record(location);
  driver().ClearLog();
  // This flag asks for neither exclusive use nor send/receive, so the bind skips the in-use query
  // and would not notice another holder. The context, bind and device name are still obtained.
  ASSERT_EQ(_OxaInitializeAdapterOs(&copy, &info, plain, 0x20000000), 0u);
  EXPECT_EQ(ManagementRequests(), (std::vector<std::uint64_t>{3, 1, 2}));  // no query, no mark
  EXPECT_NE(plain->OsDetails, nullptr);

  OXA_ADAPTER_STRUCTURE* tx_rx = Record(location);
  driver().ClearLog();
  ASSERT_EQ(_OxaInitializeAdapterOs(&copy, &info, tx_rx, OXA_INIT_FLAG_TX_RX), 0u);
  // A send/receive open asks whether the device is in use (8) but sets no mark (7), so it respects
  // an exclusive holder without becoming one. The plain holder above left no mark, so it does not
  // stand in the way.
  EXPECT_EQ(ManagementRequests(), (std::vector<std::uint64_t>{8, 3, 1, 2}));
  EXPECT_TRUE(driver().in_use_marks().empty());
  EXPECT_TRUE(net().calls.empty());
  EXPECT_TRUE(nic().running);
}

TEST_F(BindingTest, NoRunningNetworkDriverIsMarkedButNotStoppedOrStarted) {
  StartLog(0x200);
  Start();
  const OXA_DEVICE_LOCATION location = Packed();
  OXA_DEVICE_LOCATION copy = location;
  // The simulated driver is in fact running. It is the 0 here that makes the bind treat it as
  // absent, while the in-use mark is still set.
  OXA_DEVICE_INFO info = Info(location, 0);
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  ASSERT_EQ(_OxaInitializeAdapterOs(&copy, &info, record, OXA_INIT_FLAG_STOP_OS_DRIVER), 0u);
  EXPECT_TRUE(Logged("NDIS device driver not detected. No need to stop it\n"));
  EXPECT_EQ(driver().in_use_marks().size(), 1u);
  EXPECT_EQ(record->OsDetails->InUse, 1);
  EXPECT_TRUE(net().calls.empty());
}

TEST_F(BindingTest, UnmarkedDeviceInformationIsRefused) {
  Start();
  const OXA_DEVICE_LOCATION location = Packed();
  OXA_DEVICE_LOCATION copy = location;
  OXA_DEVICE_INFO info = Info(location, 1);
  // The marker is checked after the details are allocated but before the in-use mark is set, so
  // the failed bind leaves details behind and no mark.
  info.Marker = 0;
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  EXPECT_EQ(_OxaInitializeAdapterOs(&copy, &info, record, OXA_INIT_FLAG_STOP_OS_DRIVER), 0xC86A8001u);
  EXPECT_TRUE(driver().in_use_marks().empty());
  EXPECT_NE(record->OsDetails, nullptr);  // stays until the release
}

TEST_F(BindingTest, FailedStopRemovesTheMarkAndReturnsTheStopStatus) {
  StartLog(0x200);
  json d = NicDescription();
  d["network_drivers"][0]["faults"] = {{"stop", 31}, {"name_query", 31}};
  // This fault is not what decides the result: the management way already gives up at the
  // interface look-up. With an OS instance location the same faults would give 0xC86A2017, as in
  // the test where every method fails.
  d["network_driver_faults"] = {{"stop", "0x80041002"}};
  Start(d);
  const OXA_DEVICE_LOCATION location = Packed();
  OXA_DEVICE_LOCATION copy = location;
  OXA_DEVICE_INFO info = Info(location, 1);
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  // A packed location has no interface to look up: the management fallback answers 1.
  EXPECT_EQ(_OxaInitializeAdapterOs(&copy, &info, record, OXA_INIT_FLAG_STOP_OS_DRIVER), 1u);
  EXPECT_TRUE(Logged("Could not stop NDIS. Failing init and marking adapter not in use.\n"));
  // The mark was set before the stop was tried. Left in place, it would have every later exclusive
  // open refused.
  EXPECT_TRUE(driver().in_use_marks().empty());
}

TEST_F(BindingTest, DisabledDeviceIsRefusedWithoutDetails) {
  json d = NicDescription();
  // Entry 1 is nic0. Problem code 22 is what Windows reports for a disabled device, and reading it
  // takes an OS instance location, since a packed one is never seen as disabled here.
  d["pci"]["functions"][1]["os"] = {{"problem_code", 22}};
  Start(d);
  OXA_DEVICE_LOCATION location = OsInstance();
  OXA_DEVICE_INFO info = Info(location, 1);
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  EXPECT_TRUE(_OxaIsDeviceDisabled(record));
  EXPECT_EQ(_OxaInitializeAdapterOs(&location, &info, record, OXA_INIT_FLAG_STOP_OS_DRIVER), 0xC86A8004u);
  // The disabled check comes before the details are allocated, unlike the marker check, which
  // leaves them in place.
  EXPECT_EQ(record->OsDetails, nullptr);
  EXPECT_TRUE(driver().in_use_marks().empty());
  EXPECT_TRUE(nic().running);
}

TEST_F(BindingTest, OtherProblemCodesAndPackedLocationsAreNotDisabled) {
  json d = NicDescription();
  d["pci"]["functions"][1]["os"] = {{"problem_code", 10}};
  Start(d);
  EXPECT_FALSE(_OxaIsDeviceDisabled(Record(OsInstance())));
  EXPECT_FALSE(_OxaIsDeviceDisabled(Record(Packed())));
}

TEST_F(BindingTest, InterruptRequestsCarryTheDriverContext) {
  Start();
  const OXA_DEVICE_LOCATION location = Packed();
  OXA_DEVICE_LOCATION copy = location;
  OXA_DEVICE_INFO info = Info(location, 0);
  OXA_ADAPTER_STRUCTURE* record = Record(location);
  ASSERT_EQ(_OxaInitializeAdapterOs(&copy, &info, record, 0), 0u);
  // The interrupt requests below carry this context, so a zero would leave them without a bound
  // device.
  ASSERT_NE(record->OsDetails->DriverContext, 0u);
  driver().ClearLog();
  (void)_OxaInitializeInterruptsOs(record);
  (void)_OxaQueryInterruptStateOs(record);
  (void)_OxaInterruptRequestOs(record);
  std::vector<std::uint64_t> numbers;
  for (const auto& r : driver().Log())
    if (r.function == sim::kFunctionInterrupt) numbers.push_back(r.number);
  // Initialise, query and request map to numbers 1, 2 and 3 in that order. Their statuses are
  // ignored, as the log of what was sent is what counts.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
  // Neither TRUE nor FALSE, so finding 7 again shows that the failed call did not write its
  // output.
  BOOLEAN capable = 7;
  EXPECT_EQ(_OxaGetAdapterOsCapabilitiesOs(&info, &capable), 0xC86A0007u);
  EXPECT_EQ(capable, 7);
}

}  // namespace
