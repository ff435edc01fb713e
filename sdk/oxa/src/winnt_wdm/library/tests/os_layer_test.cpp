/*
 * Runs the OS layer against a simulated Windows machine and checks its status codes, the machine's
 * service table and the log. A test edits a JSON description, boots a machine from it and then
 * calls the OS layer, so faults, registry values and driver files must be in the description
 * before Boot. Tests that read messages open the log after booting, mostly with mask 0x4000, under
 * which the OS layer's messages are written. The fixture closes the log and the driver handle
 * afterwards, so a test may end without OxaExitOsLayer.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/system.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"

namespace {

using nlohmann::json;

// The path start-up gives the service on the default machine: the system folder, Drivers and the
// file chosen for 64-bit x86. Tests that plant a service beforehand use it too, so the planted
// service looks like one the OS layer made.
constexpr char kImagePath[] = "C:\\Windows\\system32\\Drivers\\kzdw64e.sys";

TEST_F(OsLayerTest, AdministratorStartsTheServiceAndExitRemovesIt) {
  sim::Machine& m = Boot();
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  // The simulated table is keyed by the lower-case name, while the service itself keeps "OXA" as
  // its name.
  ASSERT_EQ(m.host.services.count("oxa"), 1u);
  const sim::Service& s = m.host.services.at("oxa");
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.name, "OXA");
  // The space at the end belongs to the expected name.
  EXPECT_EQ(s.display_name, "Oxa Service ");
  EXPECT_EQ(s.type, 1u);        // kernel driver
  EXPECT_EQ(s.start_type, 3u);  // demand start
  EXPECT_EQ(s.image_path, kImagePath);
  EXPECT_TRUE(OxaIsTorqDriverLoaded());
  EXPECT_EQ(_OxaGetProcessId(), m.host.process_id);

  EXPECT_EQ(OxaExitOsLayer(), 0u);
  // With no other user of the driver, exit removes the service as well as stopping its use; the
  // handle count below shows that the driver handle was closed too.
  EXPECT_TRUE(m.host.services.empty());
  EXPECT_FALSE(OxaIsTorqDriverLoaded());
  EXPECT_EQ(driver().open_handles(), 0u);
}

TEST_F(OsLayerTest, NotAnAdministratorIsRefusedBeforeAnyServiceCall) {
  json d = Description();
  d["host"]["administrator"] = false;
  sim::Machine& m = Boot(d);
  EXPECT_EQ(OxaInitializeOsLayer(nullptr), 0xC86A8009u);
  // An empty call list proves the order: the administrator check comes before the service manager
  // is used at all.
  EXPECT_TRUE(m.host.service_calls.empty());
  EXPECT_EQ(OxaCheckSecurityAdministrator(), 0xC86A8009u);
  EXPECT_FALSE(_OxaIsAdministrator());
}

TEST_F(OsLayerTest, AdministratorCheckFindsTheEnabledGroup) {
  Boot();
  EXPECT_EQ(OxaCheckSecurityAdministrator(), 0u);
  EXPECT_TRUE(_OxaIsAdministrator());
}

TEST_F(OsLayerTest, Windows9xPassesTheAdministratorCheckAtOnce) {
  json d = Description();
  // Platform 1 is Windows 9x. The user is made a non-administrator as well, so a pass can come
  // from the platform alone and not from group membership.
  d["host"]["windows"]["platform"] = 1;
  d["host"]["administrator"] = false;
  Boot(d);
  EXPECT_EQ(OxaCheckSecurityAdministrator(), 0u);
}

TEST_F(OsLayerTest, IncorrectOsStopsStartUpWithoutTheDriver) {
  json d = Description();
  d["host"]["windows"]["platform"] = 1;
  sim::Machine& m = Boot(d);
  // The user is an administrator here, so the refusal comes from the version verdict, with a code
  // different from the administrator refusal's 0xC86A8009.
  EXPECT_EQ(OxaInitializeOsLayer(nullptr), 0xC86A800Fu);
  EXPECT_TRUE(m.host.service_calls.empty());
}

// One Windows version to simulate and what detection should make of it. The kind and the verdict
// are separate: a system can be recognised and still be unsupported, as Itanium is with kind 11.
// An empty line means that no detection message is checked.
struct VersionCase {
  const char* name;
  std::uint32_t major, minor, platform, architecture;
  OXA_OS_TYPE type;
  bool supported;
  const char* line;  // the detection line, if any
};

class OsVersion : public OsLayerTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(OsVersion, KindAndVerdict) {
  const VersionCase& c = GetParam();
  json d = Description();
  d["host"]["windows"] = {{"major", c.major}, {"minor", c.minor}, {"platform", c.platform},
                          {"architecture", c.architecture}};
  Boot(d);
  StartLog(0x4000);
  // 99 is not the expected kind of a case, so a kind that was not written would show.
  OXA_OS_TYPE type = 99;
  EXPECT_EQ(OxaIsSupportedOsVersion(&type), c.supported ? TRUE : FALSE);
  EXPECT_EQ(type, c.type);
  EXPECT_TRUE(Logged("OsVersionInfo: " + std::to_string(c.major) + ", Minor: " + std::to_string(c.minor) +
                     ", Platform " + std::to_string(c.platform) + ", WIN32_NT: 2\n"));
  if (c.line[0] != '\0') {
    EXPECT_TRUE(Logged(c.line)) << LogText();
  }
  // The kind is optional; without a place to store it the verdict must be the same.
  EXPECT_EQ(OxaIsSupportedOsVersion(nullptr), c.supported ? TRUE : FALSE);
  if (!c.supported) {
    // The verdict must also reach start-up, which stops with the code for an incorrect system.
    EXPECT_EQ(OxaInitializeOsLayer(nullptr), 0xC86A800Fu);
  }
}

// The rows vary one thing at a time where they can. Win10x64 and Wow64 differ in the architecture,
// 9 against 10, and both give kind 12. OtherPlatform is Win10x64 with platform 3, and that alone
// turns the result into kind 0 and unsupported, so the platform counts as well as the version
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsVersion,
    testing::Values(VersionCase{"Win10x64", 10, 0, 2, 9, 12, true, "x86-64 processor on 64-bit Windows Detected\n"},
                    VersionCase{"Wow64", 10, 0, 2, 10, 12, true, "x86-64 processor on 64-bit Windows Detected\n"},
                    VersionCase{"Itanium", 6, 1, 2, 6, 11, false, "64 bit Windows Detected\n"},
                    VersionCase{"Xp32", 5, 1, 2, 0, 10, true, "32 bit Windows Detected\n"},
                    VersionCase{"Win2000", 5, 0, 2, 0, 9, true, ""},
                    VersionCase{"Nt4", 4, 0, 2, 0, 8, false, ""},
                    VersionCase{"Nt351", 3, 51, 2, 0, 9, true, ""},
                    VersionCase{"Win98", 4, 10, 1, 0, 6, false, ""},
                    VersionCase{"OtherPlatform", 10, 0, 3, 9, 0, false, ""}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(OsLayerTest, FailedVersionQueryWritesNoKind) {
  json d = Description();
  d["faults"]["version_query_fails"] = true;
  Boot(d);
  StartLog(0x4000);
  // A failed query must leave the caller's value alone, unlike an unknown platform, for which 0 is
  // written. 77 makes the difference visible.
  OXA_OS_TYPE type = 77;
  EXPECT_FALSE(OxaIsSupportedOsVersion(&type));
  EXPECT_EQ(type, 77u);
  EXPECT_TRUE(Logged("Cannot get OS Version. Error code: 87\n"));
}

// A Windows version, or a failing version query, with the driver file that must be chosen for it
// and the message that announces the choice.
struct DriverFileCase {
  const char* name;
  std::uint32_t major, minor, architecture;
  bool version_fails;
  const char* file;
  const char* line;
};

class DriverFileChoice : public OsLayerTest, public testing::WithParamInterface<DriverFileCase> {};

TEST_P(DriverFileChoice, FileFollowsTheOsKind) {
  const DriverFileCase& c = GetParam();
  json d = Description();
  d["host"]["windows"] = {{"major", c.major}, {"minor", c.minor}, {"platform", 2}, {"architecture", c.architecture}};
  // The chosen file must exist on the simulated machine with a version that begins with 1.3;
  // otherwise the service would not be set up and the choice could not be read from its image
  // path.
  d["host"]["driver_files"][c.file] = "1.3.2.18";
  d["faults"]["version_query_fails"] = c.version_fails;
  sim::Machine& m = Boot(d);
  StartLog(0x4000);
  // Called directly instead of through OxaInitializeOsLayer, which refuses kinds such as NT 4 and
  // Itanium before a file is chosen for them.
  EXPECT_TRUE(InstallAndStartService());
  EXPECT_TRUE(Logged(c.line));
  EXPECT_TRUE(Logged(std::string("C:\\Windows\\system32\\Drivers\\") + c.file + "\n"));
  ASSERT_EQ(m.host.services.count("oxa"), 1u);
  EXPECT_EQ(m.host.services.at("oxa").image_path, std::string("C:\\Windows\\system32\\Drivers\\") + c.file);
}

// QueryFails has the same version numbers as Win64e, but the failed query leaves the kind unknown
// and the choice falls back to kzdw32.sys.
INSTANTIATE_TEST_SUITE_P(Cases, DriverFileChoice,
                         testing::Values(DriverFileCase{"Win64e", 10, 0, 9, false, "kzdw64e.sys", "Loading Win64e driver\n"},
                                         DriverFileCase{"Win64", 6, 1, 6, false, "kzdw64.sys", "Loading Win64 driver\n"},
                                         DriverFileCase{"Nt4", 4, 0, 0, false, "kzdnt4.sys", "Loading NT4 driver\n"},
                                         DriverFileCase{"Win32", 6, 1, 0, false, "kzdw32.sys", "Loading Win32 driver\n"},
                                         DriverFileCase{"QueryFails", 10, 0, 9, true, "kzdw32.sys",
                                                        "Loading Win32 driver\n"}),
                         [](const testing::TestParamInfo<DriverFileCase>& info) { return info.param.name; });

TEST_F(OsLayerTest, DriverVersionMismatchPrintsAndCreatesNoService) {
  json d = Description();
  d["host"]["driver_files"]["kzdw64e.sys"] = "1.4.0.0";
  sim::Machine& m = Boot(d);
  StartLog(0x4000);
  // The mismatch notice is meant for the user and goes to standard output, not to the log, so the
  // capture has to surround the start-up call.
  testing::internal::CaptureStdout();
  const OXA_STATUS status = OxaInitializeOsLayer(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nDriver Mismatch Error - please reinstall the driver.\nDriver version is v1.4.0.0 - expected v1.3.2.18\n");
  // Start-up returns the same code as for a missing driver file; the printed text and the log tell
  // the two cases apart.
  EXPECT_EQ(status, 0xC86A2015u);
  EXPECT_TRUE(m.host.services.empty());
  // No service call at all: the file's version is checked before the service manager is used.
  EXPECT_TRUE(m.host.service_calls.empty());
  EXPECT_TRUE(Logged("Driver not found !!!\n"));
}

TEST_F(OsLayerTest, MissingDriverFileFailsTheOpen) {
  json d = Description();
  d["host"]["driver_files"] = json::object();
  Boot(d);
  EXPECT_EQ(OxaInitializeOsLayer(nullptr), 0xC86A2015u);
  EXPECT_FALSE(OxaIsTorqDriverInstalled());
  char text[24];
  // The version query has its own code for the missing file, while start-up turns the failure into
  // 0xC86A2015.
  EXPECT_EQ(_OxaGetTorqDriverVersionString(text), 0xC86A8001u);
}

struct VersionTextCase {
  const char* version;
  bool correct;
};

class DriverVersionText : public OsLayerTest, public testing::WithParamInterface<VersionTextCase> {};

TEST_P(DriverVersionText, RequiredPrefixIsOnePointThree) {
  json d = Description();
  d["host"]["driver_files"]["kzdw64e.sys"] = GetParam().version;
  Boot(d);
  StartLog(0x4000);
  char text[24] = {};
  ASSERT_EQ(_OxaGetTorqDriverVersionString(text), 0u);
  EXPECT_STREQ(text, GetParam().version);
  EXPECT_EQ(_OxaIsTorqDriverVersionCorrect(), GetParam().correct ? TRUE : FALSE);
  EXPECT_TRUE(OxaIsTorqDriverInstalled());
  if (!GetParam().correct) {
    EXPECT_TRUE(Logged(std::string("_OxaIsTorqDriverVersionCorrect: Version not correct - Required 1.3, Found ") +
                       GetParam().version + "\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverVersionText,
                         testing::Values(VersionTextCase{"1.3.2.18", true}, VersionTextCase{"1.30.0.0", true},
                                         VersionTextCase{"1.2.9.9", false}));

TEST_F(OsLayerTest, StaleServiceIsDeletedCreatedAgainAndStarted) {
  json d = Description();
  // The planted service exists but cannot start: 1058 is the Windows error for a disabled service.
  d["host"]["services"] = json::array({{{"name", "OXA"}, {"image_path", kImagePath}, {"start_error", 1058}}});
  sim::Machine& m = Boot(d);
  StartLog(0x4000);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  const std::string log = LogText();
  // The log shows the whole recovery. Creating fails with 1073 because the name is taken, the
  // existing service is tried and fails with 1058, and it is then deleted and created anew. The
  // new service does not carry the planted start error, so it runs.
  EXPECT_NE(log.find("ServiceHandle is NULL - create failed 1073\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Service failed to start: 1058\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Service is re-running!\n"), std::string::npos) << log;
  EXPECT_TRUE(m.host.services.at("oxa").running);
}

TEST_F(OsLayerTest, ServiceThatCannotBeCreatedFailsTheOpen) {
  json d = Description();
  // Error 5 is access denied. No service exists to fall back on, so the handle is still null after
  // the second try and start-up gives up, with one message for each step.
  d["faults"]["create_service_error"] = 5;
  Boot(d);
  StartLog(0x4000);
  EXPECT_EQ(OxaInitializeOsLayer(nullptr), 0xC86A2015u);
  EXPECT_TRUE(Logged("ServiceHandle is NULL - create failed 5\n"));
  EXPECT_TRUE(Logged("ServiceHandle is still NULL - failing to start driver\n"));
}

TEST_F(OsLayerTest, ServiceRunningForAnotherProcessIsSharedAndKeptAtClose) {
  json d = Description();
  // The service already runs and one handle is held by another process, so this process joins it
  // instead of creating it.
  d["host"]["services"] =
      json::array({{{"name", "OXA"}, {"image_path", kImagePath}, {"running", true}, {"other_handles", 1}}});
  sim::Machine& m = Boot(d);
  StartLog(0x4000);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  EXPECT_TRUE(Logged("Service is running!\n"));
  // Two references: the other process's planted handle and the one just opened here.
  EXPECT_EQ(_OxaGetTorqDriverReferenceCount(), 2u);
  // While another process holds the driver, closing answers with the same code as closing when
  // nothing is open. The driver must stay loaded.
  EXPECT_EQ(_OxaCloseDriver(), 0xC86A2016u);
  EXPECT_TRUE(OxaIsTorqDriverLoaded());
  // Exit still reports success and leaves the service in the table, where the first test's exit,
  // with no other user, removes it.
  EXPECT_EQ(OxaExitOsLayer(), 0u);
  EXPECT_TRUE(OxaIsTorqDriverLoaded());
  EXPECT_EQ(m.host.services.count("oxa"), 1u);
}

TEST_F(OsLayerTest, CloseWithoutAnOpenDriverIsInvalidHandle) {
  Boot();
  EXPECT_EQ(_OxaCloseDriver(), 0xC86A2016u);
  // Leaving the OS layer without having started it is not an error, although the close before it
  // is.
  EXPECT_EQ(OxaExitOsLayer(), 0u);
}

TEST_F(OsLayerTest, EnvironmentMaskThenRegistryMaskBothLogged) {
  json d = Description();
  d["host"]["registry"]["HKLM\\Software\\Vemra\\SDK"]["DebugPrint"] = 0x4001;
  Boot(d);
  setenv("TORQ_DEBUG_LOG", "0x00004000", 1);
  // The mask starts at 0, so the messages below can appear only if start-up itself sets the mask.
  StartLog(0);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  // Both sources are applied in turn, environment first and registry second, so the registry's
  // 0x4001 replaces the environment's 0x4000. The order of the two messages proves it.
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x4001u);
  const std::string log = LogText();
  const auto first = log.find("Debug print enabled by system variable\n");
  const auto second = log.find("Debug print enabled by registry parameter\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_TRUE(Logged("System can use raw resources\n"));
}

TEST_F(OsLayerTest, MasksWithoutTheOsLayerBitAreSetButNotAnnounced) {
  json d = Description();
  // Neither 0x2 nor 0x3 contains 0x4000, the bit under which the announcements are logged. The
  // masks still take effect, with the registry's value last.
  d["host"]["registry"]["HKLM\\Software\\Vemra\\SDK"]["DebugPrint"] = 0x3;
  Boot(d);
  setenv("TORQ_DEBUG_LOG", "0x00000002", 1);
  StartLog(0);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x3u);
  EXPECT_FALSE(Logged("Debug print enabled"));
}

TEST_F(OsLayerTest, MapToUserIsReadWithDefaultOne) {
  json d = Description();
  d["host"]["registry"]["HKLM\\Software\\Vemra\\SDK"]["MapToUser"] = 0;
  Boot(d);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  EXPECT_EQ(_OxaGetMapToUserSetting(), 0);
  EXPECT_FALSE(_OxaIsUserMappingEnabled());
  // The driver of the first machine is closed before Boot replaces that machine with the second
  // one.
  EXPECT_EQ(OxaExitOsLayer(), 0u);
  d["host"]["registry"] = json::object();
  Boot(d);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  // Without the registry value the setting is 1, so a machine that was not configured maps to user
  // space.
  EXPECT_EQ(_OxaGetMapToUserSetting(), 1);
}

TEST_F(OsLayerTest, DriverDebugOutputNeedsTheDriver) {
  Boot();
  EXPECT_EQ(OxaEnableDriverDebugPrint(), 0xC86A8022u);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  // Start-up sends the driver requests of its own. They are dropped here so that the log holds
  // just the enabling and the disabling request.
  driver().ClearLog();
  EXPECT_EQ(OxaEnableDriverDebugPrint(), 0u);
  EXPECT_TRUE(driver().debug_output());
  EXPECT_EQ(OxaDisableDriverDebugPrint(), 0u);
  EXPECT_FALSE(driver().debug_output());
  const auto log = driver().Log();
  ASSERT_EQ(log.size(), 2u);
  // The first entry is the enabling request. Its number, length and payload size are pinned
  // because the driver on the other side relies on the same layout.
  EXPECT_EQ(log[0].number, 54u);
  EXPECT_EQ(log[0].length, 17u);
  EXPECT_EQ(log[0].payload_size, 1u);
  EXPECT_EQ(driver().refused_count(), 0u);
}

TEST_F(OsLayerTest, LogicalProcessorsCountedOverEveryCore) {
  json d = Description();
  d["host"]["processors"] = {{"cores", 20}, {"threads_per_core", 2}};
  Boot(d);
  // 20 cores with 2 threads each: the count is of logical processors, not cores.
  EXPECT_EQ(OxaGetLogicalCpuCount(), 40u);
}

TEST_F(OsLayerTest, LogicalProcessorQueryErrorGivesOne) {
  json d = Description();
  d["faults"]["processor_info_error"] = 5;
  Boot(d);
  StartLog(0x4000);
  // A failed query gives 1 and not 0, so a caller that sizes work by the count still gets a usable
  // number; the error shows in the log alone.
  EXPECT_EQ(OxaGetLogicalCpuCount(), 1u);
  EXPECT_TRUE(Logged("OxaGetLogicalCpuCount: Error, unknown error when execute GetLogicalProcessorInformation "
                     "function: 5\n"));
}

TEST_F(OsLayerTest, NanoServerReadsTheServerLevelsValue) {
  json d = Description();
  Boot(d);
  EXPECT_FALSE(_OxaIsNanoServer());
  const char* key = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels";
  d["host"]["registry"][key] = {{"NanoServer", 1}};
  // A changed description takes effect through a new machine, so each registry value needs its own
  // Boot.
  Boot(d);
  EXPECT_TRUE(_OxaIsNanoServer());
  // 2 is refused like a missing value: the test is for exactly 1, not for nonzero.
  d["host"]["registry"][key] = {{"NanoServer", 2}};
  Boot(d);
  EXPECT_FALSE(_OxaIsNanoServer());
}

TEST_F(OsLayerTest, SmallQueries) {
  sim::Machine& m = Boot();
  OXA_OS_TYPE type = 0;
  EXPECT_EQ(OxaGetDefaultOsType(&type), 0u);
  // The default kind does not come from detection, which gives 12 for this 64-bit x86 machine.
  EXPECT_EQ(type, 11u);
  EXPECT_EQ(OxaGetDefaultOsType(nullptr), 0u);
  EXPECT_EQ(OxaGetTotalPhysicalMemory(), m.host.physical_memory);
  EXPECT_TRUE(OxaIsPortIoSupported());
  EXPECT_FALSE(OxaIsDriverlessModeRequested());
  EXPECT_FALSE(_OxaIsDriverlessMode());
  EXPECT_EQ(OxaOsSpecificNoOp(7), 0u);
  EXPECT_EQ(_OxaGetOsRsdpAddress(), 0u);
  // Known names are padded with spaces to 15 characters so that columns line up in the environment
  // block. 27 still has such a name, while 28 is outside the known kinds and gives the unpadded
  // "Unknown".
  EXPECT_STREQ(_OxaGetOsTypeName(8), "WINNT4         ");
  EXPECT_STREQ(_OxaGetOsTypeName(28), "Unknown");
  EXPECT_EQ(std::strlen(_OxaGetOsTypeName(27)), 15u);
  // __DATE__ has the form "Mmm dd yyyy", so the year starts at index 7. The library and this test
  // must be compiled in the same year for the two to agree.
  EXPECT_EQ(std::strncmp(OxaGetBuildYear(), &__DATE__[7], 4), 0);
  EXPECT_EQ(std::strlen(OxaGetBuildYear()), 4u);
  OxaClearConsole();
  // The simulated host records the shell command and the reboot instead of carrying them out.
  ASSERT_EQ(m.host.shell_commands.size(), 1u);
  EXPECT_EQ(m.host.shell_commands[0], "cls");
  EXPECT_TRUE(OxaRebootSystem());
  EXPECT_TRUE(m.host.reboot_requested);
}

// An operation that has no implementation. The name serves both as the test's name and as the
// start of the expected log line, so it must match the function's own spelling. The call wraps
// functions with different parameters and results into one form that returns 32 bits.
struct NotImplementedCase {
  const char* name;
  std::function<std::uint32_t()> call;
  std::uint32_t expected;
};

class NotImplementedOperation : public OsLayerTest, public testing::WithParamInterface<NotImplementedCase> {};

TEST_P(NotImplementedOperation, LogsItsNameAndAnswers) {
  Boot();
  StartLog(0x4000);
  EXPECT_EQ(GetParam().call(), GetParam().expected);
  EXPECT_TRUE(Logged(std::string(GetParam().name) + ": Function not implemented\n")) << LogText();
}

// The answer of the operations that return a status. The two that answer a yes-or-no question give
// 0 instead, which reads as "no".
constexpr std::uint32_t kNi = 0xC86A0003;
INSTANTIATE_TEST_SUITE_P(
    Cases, NotImplementedOperation,
    testing::Values(
        NotImplementedCase{"OxaGetBaseDriverVersion", [] { char t[32]; return OxaGetBaseDriverVersion(t, 32); }, kNi},
        NotImplementedCase{"OxaGetBaseDriverVersionById", [] { char t[32]; return OxaGetBaseDriverVersionById(3, t); }, kNi},
        NotImplementedCase{"OxaGetBaseDriverVersionByLocation",
                           [] { char t[32]; return OxaGetBaseDriverVersionByLocation(nullptr, t, 32); }, kNi},
        NotImplementedCase{"OxaGetBaseDriverCapabilities", [] { return OxaGetBaseDriverCapabilities(nullptr, nullptr, 16); }, kNi},
        NotImplementedCase{"_OxaIsBaseDriverAvailable", [] { return std::uint32_t{_OxaIsBaseDriverAvailable(nullptr)}; }, 0},
        NotImplementedCase{"_OxaConnectToBaseDriver", [] { return _OxaConnectToBaseDriver(nullptr); }, kNi},
        NotImplementedCase{"_OxaDisconnectFromBaseDriver", [] { return _OxaDisconnectFromBaseDriver(nullptr); }, kNi},
        NotImplementedCase{"_OxaStopBaseDriver", [] { return _OxaStopBaseDriver(nullptr); }, kNi},
        NotImplementedCase{"_OxaStartBaseDriver", [] { return _OxaStartBaseDriver(nullptr); }, kNi},
        NotImplementedCase{"_OxaIsBaseDriverStopped", [] { return std::uint32_t{_OxaIsBaseDriverStopped(nullptr)}; }, 0},
        NotImplementedCase{"_OxaBaseDriverReadEeprom16", [] { std::uint16_t w; return _OxaBaseDriverReadEeprom16(nullptr, 0, &w); }, kNi},
        NotImplementedCase{"_OxaBaseDriverWriteEeprom16", [] { std::uint16_t w = 0; return _OxaBaseDriverWriteEeprom16(nullptr, 3, 0, &w); }, kNi},
        NotImplementedCase{"_OxaBaseDriverReadFlash", [] { return _OxaBaseDriverReadFlash(nullptr, 0, 0, nullptr, 0); }, kNi},
        NotImplementedCase{"_OxaBaseDriverReadFlashEx", [] { return _OxaBaseDriverReadFlashEx(nullptr, 7, 15, 0, nullptr, 1); }, kNi},
        NotImplementedCase{"_OxaBaseDriverWriteFlash", [] { return _OxaBaseDriverWriteFlash(nullptr, 0, 0, 0, 0, nullptr, 0); }, kNi},
        NotImplementedCase{"_OxaBaseDriverEraseFlashModule", [] { return _OxaBaseDriverEraseFlashModule(nullptr, 0, 0); }, kNi},
        NotImplementedCase{"_OxaBaseDriverSendCommand", [] { return _OxaBaseDriverSendCommand(nullptr, 0, nullptr, 0); }, kNi},
        NotImplementedCase{"_OxaBaseDriverReceiveDescriptor", [] { return _OxaBaseDriverReceiveDescriptor(nullptr, 0, nullptr, 0); }, kNi},
        NotImplementedCase{"OxaInitializeTorqDriverMode", [] { return OxaInitializeTorqDriverMode(0); }, kNi},
        NotImplementedCase{"OxaInitializeDriverlessMode", [] { return OxaInitializeDriverlessMode(); }, kNi},
        NotImplementedCase{"_OxaLoadTorqDriver", [] { return _OxaLoadTorqDriver(); }, kNi},
        NotImplementedCase{"_OxaUnloadTorqDriver", [] { return _OxaUnloadTorqDriver(); }, kNi},
        NotImplementedCase{"_OxaReloadTorqDriver", [] { return _OxaReloadTorqDriver(); }, kNi},
        NotImplementedCase{"_OxaConnectToTorqDriver", [] { return _OxaConnectToTorqDriver(); }, kNi},
        NotImplementedCase{"_OxaDisconnectFromTorqDriver", [] { return _OxaDisconnectFromTorqDriver(); }, kNi},
        NotImplementedCase{"_OxaPrintTorqDriverLogs", [] { return _OxaPrintTorqDriverLogs(); }, kNi},
        NotImplementedCase{"_OxaIncrementTorqDriverReferenceCounter", [] { return _OxaIncrementTorqDriverReferenceCounter(); }, kNi},
        NotImplementedCase{"_OxaDecrementTorqDriverReferenceCounter", [] { return _OxaDecrementTorqDriverReferenceCounter(); }, kNi}),
    [](const testing::TestParamInfo<NotImplementedCase>& info) {
      // A leading underscore is cut because GoogleTest advises against underscores in test names.
      // The names must stay distinct after the cut, since duplicates are rejected.
      std::string n = info.param.name;
      return n[0] == '_' ? n.substr(1) : n;
    });

TEST_F(OsLayerTest, NotSupportedAnswersWithoutLogging) {
  Boot();
  StartLog(0x4000);
  // The same code as the operations above return, but without a log line, so a caller can use it
  // quietly.
  EXPECT_EQ(OxaBaseDriverNotSupported(), 0xC86A0003u);
  EXPECT_FALSE(Logged("not implemented"));
}

// The messages of the log lines written with the given mask, prefixes cut off.
std::vector<std::string> Messages(const std::string& log, const std::string& mask) {
  std::vector<std::string> messages;
  std::istringstream in(log);
  // A prefix such as "00004000:12345: " is 8 + 1 + 5 + 2 = 16 characters long, so the message
  // starts at index 16. A line of exactly 16 characters counts as an empty message; lines without
  // the mask in front, such as the rest of a message with a line break inside, are skipped.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(mask + ":", 0) == 0 && line.size() >= 16) messages.push_back(line.substr(16));
  return messages;
}

TEST_F(OsLayerTest, StartUpLogsItsStepsInOrder) {
  json d = Description();
  d["host"]["registry"]["HKLM\\Software\\Vemra\\SDK"]["DebugPrint"] = 0x4001;
  Boot(d);
  setenv("TORQ_DEBUG_LOG", "0x00004000", 1);
  StartLog(0x4000);
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
  // The version lines come twice because the version is queried twice: first for the verdict on
  // the system, then to choose the driver file once the service is being installed.
  const std::vector<std::string> expected = {
      "Debug print enabled by system variable",
      "Debug print enabled by registry parameter",
      "System can use raw resources",
      "OsVersionInfo: 10, Minor: 0, Platform 2, WIN32_NT: 2",
      "x86-64 processor on 64-bit Windows Detected",
      "InstallAndStartService - Starting the service.",
      "System folder is C:\\Windows\\system32",
      "OsVersionInfo: 10, Minor: 0, Platform 2, WIN32_NT: 2",
      "x86-64 processor on 64-bit Windows Detected",
      "Loading Win64e driver",
      kImagePath,
      "Starting service",
      "Service is running!",
  };
  // Whole lists are compared, so an extra, missing or moved message under this mask fails the
  // test. The log text is printed because the list alone lacks the other masks' lines.
  EXPECT_EQ(Messages(LogText(), "00004000"), expected) << LogText();
}

TEST_F(OsLayerTest, EnvironmentBlockWithoutTheDriverFile) {
  json d = Description();
  d["host"]["driver_files"] = json::object();
  Boot(d);
  // The mask is set before the log is opened because opening writes the environment block
  // according to the mask. StartLog does it the other way round, so it cannot be used here.
  OxaSetDebugPrintMask(0x4000);
  ASSERT_EQ(OxaOpenDebugLogFile((folder_ / "tool.log").c_str()), 0u);
  const std::string log = LogText();
  // The lines of the block carry the prefix ffffffff, whatever mask is set, which separates them
  // from the messages logged while the block's values are gathered.
  const std::vector<std::string> block = Messages(log, "ffffffff");
  // Stops here if the block is too short, as indexes up to 5 are read below.
  ASSERT_GE(block.size(), 6u) << log;
  EXPECT_EQ(block[3], "     OS Type             : WINXP64E        (CORRECT)                 ");
  EXPECT_EQ(block[4], "     Torq Driver           : NOT INSTALLED, LOADED, NOT CONNECTED              ");
  EXPECT_EQ(block[5], "     Torq driver version : Initialization Failed (INCORRECT)                   ");
  // The version check is gathered before the version text.
  const std::vector<std::string> lines = Messages(log, "00004000");
  const auto check = std::find(lines.begin(), lines.end(),
                               "_OxaIsTorqDriverVersionCorrect: Cannot read driver version: 0xc86a8001");
  ASSERT_NE(check, lines.end()) << log;
  // The driver file is looked for twice, once for the version check and once for the version text.
  // One failure before the check's message and one after it show that the check runs first.
  EXPECT_EQ(std::count(lines.begin(), check, "Torq driver not found"), 1);
  EXPECT_EQ(std::count(check, lines.end(), "Torq driver not found"), 1);
}

}  // namespace
