// quorl end to end on 40G adapters: the built program runs on simulated
// machines written to temporary folders, and its output, exit code and the
// adapter's flash afterwards are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quorl/tests/quorl_run_rig.h"

namespace {

using namespace quorl_run;

// Runs the built quorl as a separate process on a machine folder and checks three things: the
// merged output, the exit code and the flash file left behind. A test first writes its machine
// with MakeMachine, then calls Run one or more times; the folder lives as long as the test, so a
// later run sees what an earlier one wrote to the flash. Parameterized suites cover command lines,
// NVM images, injected faults and hosts, while single tests follow longer sequences. The strings
// below are compared character by character, so blanks and line breaks in them count.
const std::string kHelp =
    "Options:\n"
    "    -? / -h / -help\n"
    "      Displays command line help.\n"
    "    -? (parameter) / -h (parameter) / -help (parameter)\n"
    "      Usage help for specific command line parameter.\n"
    "    -devices [parameter]\n"
    "      Displays supported devices present in the system. If 'branding' parameter is specified branding view is "
    "presented.\n"
    "    -get\n"
    "      Displays port configuration for specified device.\n"
    "    -nic=(device_index)\n"
    "      Selects device with specified index.\n"
    "    -set (option)\n"
    "      Configures device with specified option.\n";
// Ends with a newline because the tests append the adapter rows straight to it.
const std::string kTable =
    "NIC Seg:Bus:Fun   Ven-Dev   Connector Ports Speed    Quads  Lanes per PF\n"
    "=== ============= ========= ========= ===== ======== ====== ============\n";
// The blanks at the line ends are part of the expected output: header and option rows are all
// filled to 38 characters.
const std::string kOptionsHeader =
    "Available Port Options:\n"
    "======================================\n"
    " Active  Port                         \n"
    " Option  Option (Gbps)                \n"
    "======== =============================\n";

// Four blanks, the mark, four blanks, then the name filled to 29 characters: 38 in all, as wide as
// the header. "1x40G" gets 24 blanks. A name may have at most 29 characters, since the unsigned
// subtraction would wrap on a longer one.
std::string OptionRow(char mark, const std::string& name) {
    return std::string("    ") + mark + "    " + name + std::string(29 - name.size(), ' ') + "\n";
}

// Run joins standard error to standard output, so comparing the whole text also proves that
// nothing extra was printed on either.
TEST_F(QuorlRun, NoArgumentsPrintBannerHelpAndSuccess) {
    MakeMachine(Default40GMachine());
    const RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, kBanner + kHelp + "\nAll actions succeeded.\n");
}

// The name becomes part of the gtest test name, so it must be unique within the suite and made of
// letters, digits and underscores.
struct RunLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    // The whole rest of the output, not a part of it; the banner is expected in front even when
    // the command line is refused.
    std::string after_banner;
};
// gtest finds this by argument-dependent lookup and prints the case name in its messages instead
// of the raw bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const RunLineCase& c, std::ostream* os) { *os << c.name; }

class QuorlRunLines : public QuorlRun, public ::testing::WithParamInterface<RunLineCase> {};

TEST_P(QuorlRunLines, EndWithTheirMessageAndExitCode) {
    MakeMachine(Default40GMachine());
    const RunResult r = Run(GetParam().arguments);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.output;
    EXPECT_EQ(r.output, kBanner + GetParam().after_banner);
}

// Starts with a newline of its own, so it can follow a more specific message directly, as in the
// exit 5 cases, or stand alone after the banner.
const std::string kBadLine = "\nError: Incorrect command line parameter.\n";
const std::string kBadNic = "\nError: Invalid adapter selected.\n";

// The machine has a single adapter, so 2 is the first index above the range. 4294967297 is 2^32 +
// 1: an index cut to 32 bits would become 1, and -get would succeed on the real adapter instead of
// ending with 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuorlRunLines,
    ::testing::Values(
        RunLineCase{"help_topic_case", {"-h", "GET"}, 5, "Incorrect parameter for -help switch.\n" + kBadLine},
        RunLineCase{"nic_alone", {"-nic=1"}, 5, "Error: Parameter 'nic' requires 'get' or 'set' parameter.\n" + kBadLine},
        RunLineCase{"devices_with_nic",
                 {"-devices", "-nic=1"},
                 5,
                 "Error: Two conflicting parameters were detected.\nError in parameter \"nic\".\n" + kBadLine},
        RunLineCase{"nic_zero", {"-nic=0", "-get"}, 6, kBadNic},
        RunLineCase{"nic_above_count", {"-nic=2", "-get"}, 6, kBadNic},
        RunLineCase{"nic_above_32_bits", {"-nic=4294967297", "-get"}, 6, kBadNic},
        // A hexadecimal number whose low 32 bits are 1 names no adapter either.
        RunLineCase{"nic_wraps_to_one", {"-nic=0x100000001", "-get"}, 6, kBadNic},
        RunLineCase{"help_wins", {"-help", "-devices"}, 0, kHelp + "\nAll actions succeeded.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuorlRun, DevicesListsThe40GAdapter) {
    MakeMachine(Default40GMachine());
    const RunResult r = Run({"-devices"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, kBanner + kTable + " 1) 000:024:00    1f5a-4A01 QSFP      1     40  Gbps -      -\n" + kWarning +
                            "\nAll actions succeeded.\n");
    const RunResult branding = Run({"-devices", "branding"});
    EXPECT_EQ(branding.exit_code, 0) << branding.output;
    // The mode wraps after ten characters (no '-' or ',' in it), the name fits.
    const std::string view = std::string(
                                 "NIC Seg:Bus Ven-Dev   Mode        Adapter Name\n"
                                 "=== ======= ========= =========== =============================================\n"
                                 " 1) 000:024 1f5a-4A01 1x40G (sin  Torq Dervosk 40G QSFP+ Network Connection    \n") +
                             std::string(22, ' ') + "gle port)  " + std::string(46, ' ') + "\n";
    // The continuation line starts with 22 blanks, the width of the three columns before Mode (4 +
    // 8 + 10). "gle port)" and two blanks fill the 11 characters of Mode, and the last 46 blanks
    // are one separator and the empty 45-character name column.
    EXPECT_NE(branding.output.find(view), std::string::npos)
        << branding.output;
}

// Checks how PCI functions are grouped into devices: functions on the same segment and bus make
// one row with a function range and a port count, while another bus or another segment starts a
// new row.
TEST_F(QuorlRun, AdaptersOfSeveralFunctionsAndSegmentsAreDevices) {
    json d = Default40GMachine();
    // A copy, not a reference: the next statement replaces the array this element lives in.
    json first = d["pci"]["functions"][1];
    d["pci"]["functions"] = json::array({d["pci"]["functions"][0]});
    // Functions 0 to 3 on the template's own bus: the row "00-03" with 4 ports.
    for (unsigned f = 0; f < 4; ++f) {
        json fn = first;
        fn["name"] = "a" + std::to_string(f);
        fn["function"] = f;
        if (f != 0) fn.erase("nvm");   // the functions of one adapter share its NVM
        d["pci"]["functions"].push_back(fn);
    }
    for (unsigned f = 0; f < 2; ++f) {
        json fn = first;
        fn["name"] = "b" + std::to_string(f);
        fn["bus"] = 25;
        fn["function"] = f;
        fn["nvm"]["file"] = "fjelk1.nvm";
        // The erase must come after the file name is set, because assigning to fn["nvm"]["file"]
        // would create the entry again.
        if (f != 0) fn.erase("nvm");
        d["pci"]["functions"].push_back(fn);
    }
    // Keeps the bus of the first adapter and differs from it in the segment, so grouping by bus
    // alone would merge the two.
    json other = first;
    other["name"] = "c0";
    other["segment"] = 1;
    other["nvm"]["file"] = "fjelk2.nvm";
    d["pci"]["functions"].push_back(other);
    MakeMachine(d);
    const RunResult r = Run({"-devices"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(kTable + " 1) 000:024:00-03 1f5a-4A01 QSFP      4     40  Gbps -      -\n"
                                     " 2) 000:025:00-01 1f5a-4A01 QSFP      2     40  Gbps -      -\n"
                                     " 3) 001:024:00    1f5a-4A01 QSFP      1     40  Gbps -      -\n"),
              std::string::npos)
        << r.output;
    // A set on the four-function adapter goes through its first port and
    // is seen by all of them.
    const RunResult set = Run({"-nic=1", "-set", "2x40g"});
    EXPECT_EQ(set.exit_code, 0) << set.output;
    // LinkModeInFlash reads only fjelk0.nvm, the first adapter's image, so this also shows that
    // -nic=1 reached the right one of the three.
    EXPECT_EQ(LinkModeInFlash(), 0x0204);
}

TEST_F(QuorlRun, SetBreakoutThenGetShowsItAndTheImageStillVerifies) {
    MakeMachine(Default40GMachine());
    // Read before the change: the factory image has 1x40G active, which gives the later checks
    // their starting point.
    const RunResult get = Run({"-nic=1", "-get"});
    EXPECT_EQ(get.exit_code, 0) << get.output;
    EXPECT_EQ(get.output, kBanner + kOptionsHeader + OptionRow('X', "1x40G") + OptionRow(' ', "4x10G") +
                              OptionRow(' ', "2x40G") + kWarning + "\nAll actions succeeded.\n");

    const RunResult set = Run({"-nic=1", "-set", "4x10g"});
    EXPECT_EQ(set.exit_code, 0) << set.output;
    // The option is echoed as typed, in lower case here, although the table spells it 4x10G.
    EXPECT_EQ(set.output, kBanner +
                              "\nChanging the configuration...\nDone.\n"
                              "New configuration was set: 4x10g\n"
                              "Restart the system to apply the changes.\n"
                              "\nThe port options have changed for this device. You must reboot for the device to "
                              "function correctly.\n"
                              "\nAll actions succeeded.\n");
    // The factory image holds 0x0103 for 1x40G; 0x0501 is the value for 4x10G.
    EXPECT_EQ(LinkModeInFlash(), 0x0501);
    EXPECT_TRUE(ChecksumValidInFlash());

    const RunResult again = Run({"-nic=1", "-get"});
    // Both rows are searched as one string, so the mark must have moved: 1x40G has lost it and
    // 4x10G has it.
    EXPECT_NE(again.output.find(OptionRow(' ', "1x40G") + OptionRow('X', "4x10G")), std::string::npos) << again.output;
    const RunResult verify = Run({"/NIC=1", "/VERIFY"}, "", "wickmor");
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    // Option names match in any letter case, so this is the mode already in the flash. The exact
    // comparison below shows that the run ends early, without "Changing the configuration..." or a
    // request to reboot.
    const RunResult same = Run({"-nic=1", "-set", "4X10G"});
    EXPECT_EQ(same.exit_code, 0) << same.output;
    EXPECT_EQ(same.output,
              kBanner + "The same port option has been selected - no change is needed.\n\nAll actions succeeded.\n");
}

// One run on an image built with the given port-option structures; an empty options value means
// the defaults.
struct RunImageCase {
    const char* name;
    sim::FjelkPortOptionImage options;
    std::vector<std::string> arguments;
    int exit_code;
    std::string expected;   // a part of the output
    std::uint16_t flash;    // feature 0xFFF1 afterwards
};
void PrintTo(const RunImageCase& c, std::ostream* os) { *os << c.name; }

sim::FjelkPortOptionImage Version(std::uint16_t version) {
    sim::FjelkPortOptionImage o;
    o.structure_version = version;
    return o;
}
// Sets the current mode directly in the image, so that a test can start from a value quorl itself
// does not write for that option.
sim::FjelkPortOptionImage Current(std::uint16_t mode) {
    sim::FjelkPortOptionImage o;
    o.current_mode = mode;
    return o;
}

class QuorlRunImages : public QuorlRun, public ::testing::WithParamInterface<RunImageCase> {};

TEST_P(QuorlRunImages, EndAsTheImageAllows) {
    const std::vector<std::uint8_t> image = ImageWith(GetParam().options);
    // The image goes only into fjelk0.nvm, the file LinkModeInFlash reads back.
    MakeMachine(Default40GMachine(), &image);
    const RunResult r = Run(GetParam().arguments);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.output;
    EXPECT_NE(r.output.find(GetParam().expected), std::string::npos) << r.output;
    // For refused and read-only runs this is the value the image started with. Only
    // alternate_is_no_same_mode expects a write, from 0x6403 to 0x0103.
    EXPECT_EQ(LinkModeInFlash(), GetParam().flash);
}

// 0x6403 is displayed as 1x40G by -get, yet -set 1x40G does not take it for the same mode and
// writes the plain 0x0103. The option name is not trimmed either: "1x40G " with its blank is
// refused with 7.
INSTANTIATE_TEST_SUITE_P(
    Images, QuorlRunImages,
    ::testing::Values(
        RunImageCase{"trailing_blank", {}, {"-nic=1", "-set", "1x40G "}, 7,
                  "\nError: Requested port configuration is not supported by this adapter.\n", 0x0103},
        RunImageCase{"older_structures", Version(0x2FFF), {"-nic=1", "-set", "4x10G"}, 8,
                  "\nError: QSFP+ configuration for selected adapter not supported by this tool version.\n", 0x0103},
        RunImageCase{"invalid_version", Version(0x0FFF), {"-nic=1", "-get"}, 7,
                  "\nError: Invalid image on the adapter.\n", 0x0103},
        RunImageCase{"alternate_current_mode", Current(0x6403), {"-nic=1", "-get"}, 0,
                  OptionRow('X', "1x40G") + OptionRow(' ', "4x10G"), 0x6403},
        RunImageCase{"alternate_is_no_same_mode", Current(0x6403), {"-nic=1", "-set", "1x40G"}, 0,
                  "New configuration was set: 1x40G\n", 0x0103}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuorlRun, RevisionOneOffersOnlyBreakout) {
    MakeMachine(With40GModel(Default40GMachine(), {{"revision", 1}}));
    const RunResult get = Run({"-nic=1", "-get"});
    EXPECT_EQ(get.exit_code, 0) << get.output;
    // Header, one row and warning are searched as one string, so a second option between them
    // would fail the test. The row has no mark: the factory mode 1x40G is not among the options
    // offered.
    EXPECT_NE(get.output.find(kOptionsHeader + OptionRow(' ', "4x10G") + kWarning), std::string::npos) << get.output;
    const RunResult set = Run({"-nic=1", "-set", "1x40G"});
    EXPECT_EQ(set.exit_code, 8) << set.output;
    EXPECT_EQ(set.output, kBanner +
                              "\nAdapter supports QSFP+ Configuration modification.\n"
                              "Current Configuration: Invalid\n\n"
                              "Supported Configurations: \n"
                              " 4x10G\n"
                              "\nError: Adapter does not support ports configuration feature.\n");
}

// The opcode is text because it goes unchanged into the JSON machine description.
struct RunFaultCase {
    const char* name;
    const char* opcode;
    int exit_code;
};
void PrintTo(const RunFaultCase& c, std::ostream* os) { *os << c.name; }

class QuorlRunFaults : public QuorlRun, public ::testing::WithParamInterface<RunFaultCase> {};

// A feature write (5, exit 7) or checksum update (3, exit 10) refused for good
// leaves the flash as it was: the next run still shows 1x40G, and the
// checksum holds.
TEST_P(QuorlRunFaults, LeaveTheModeInForce) {
    // A count of 0 keeps the fault in force for the whole run, so a retry of the command meets it
    // too.
    const json fault = {{"kind", "return_code"}, {"opcode", GetParam().opcode}, {"code", 5}, {"count", 0}};
    MakeMachine(With40GModel(Default40GMachine(), {{"faults", json::array({fault})}}));
    const RunResult set = Run({"-nic=1", "-set", "4x10G"});
    EXPECT_EQ(set.exit_code, GetParam().exit_code) << set.output;
    EXPECT_EQ(set.output.find("Done."), std::string::npos) << set.output;
    EXPECT_EQ(LinkModeInFlash(), 0x0103);
    EXPECT_TRUE(ChecksumValidInFlash());
    // The next run, on the same flash without the fault, still marks 1x40G.
    std::string error;
    // Only the description is rewritten. MakeMachine would also put the factory image back and so
    // hide whatever the failed run left in the flash.
    ASSERT_TRUE(sim::WriteDescription(machine_dir(), Default40GMachine(), &error)) << error;
    const RunResult next = Run({"-nic=1", "-get"});
    EXPECT_EQ(next.exit_code, 0) << next.output;
    EXPECT_NE(next.output.find("    X    1x40G "), std::string::npos) << next.output;
}

INSTANTIATE_TEST_SUITE_P(Commands, QuorlRunFaults,
                         ::testing::Values(RunFaultCase{"feature_write", "0x0705", 7},
                                           RunFaultCase{"checksum_update", "0x0703", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every checksum commit reaches the flash but its completion event is lost:
// the run reports the failure, so the old mode must be what the flash holds
// (not 4x10G), and the same command without the fault sets it.
TEST_F(QuorlRun, LostChecksumEventEndsWithTheOldModeInTheFlashAndARerunSets) {
    // The fault starts with the first commit and does not run out, so repeating the commit cannot
    // bring the event back.
    const json lost = {{"kind", "no_event"}, {"step", "update"}, {"nth", 1}, {"count", 0}};
    MakeMachine(With40GModel(Default40GMachine(), {{"nvm_faults", json::array({lost})}}));
    const RunResult set = Run({"-nic=1", "-set", "4x10G"});
    EXPECT_EQ(set.exit_code, 10) << set.output;
    EXPECT_NE(set.output.find("\nError: Cannot access the adapter.\n"), std::string::npos) << set.output;
    // The commits do reach the flash, so a run that simply stopped at the lost event would leave
    // 0x0501 here.
    EXPECT_EQ(LinkModeInFlash(), 0x0103);
    EXPECT_TRUE(ChecksumValidInFlash());
    std::string error;
    ASSERT_TRUE(sim::WriteDescription(machine_dir(), Default40GMachine(), &error)) << error;
    const RunResult again = Run({"-nic=1", "-set", "4x10G"});
    EXPECT_EQ(again.exit_code, 0) << again.output;
    // These lines also show that the old mode was in force: had 4x10G remained, the run would have
    // reported that no change is needed.
    EXPECT_NE(again.output.find("Done.\nNew configuration was set: 4x10G\n"), std::string::npos) << again.output;
    EXPECT_EQ(LinkModeInFlash(), 0x0501);
    EXPECT_TRUE(ChecksumValidInFlash());
}

// An adapter in recovery is still listed and -devices succeeds, but selecting it ends like an
// index that does not exist, with exit code 6.
TEST_F(QuorlRun, RecoveryModeIsReportedByDevicesAndRefusedByGet) {
    MakeMachine(With40GModel(Default40GMachine(), {{"firmware_status", 48}}));
    const RunResult devices = Run({"-devices"});
    EXPECT_EQ(devices.exit_code, 0) << devices.output;
    EXPECT_NE(devices.output.find("Device in recovery: [00:024:00:00] Torq Dervosk 40G QSFP+ Network Connection\n"),
              std::string::npos)
        << devices.output;
    EXPECT_NE(devices.output.find("\nDevice in recovery mode.\n"), std::string::npos) << devices.output;
    const RunResult get = Run({"-nic=1", "-get"});
    EXPECT_EQ(get.exit_code, 6) << get.output;
    EXPECT_NE(get.output.find(kBadNic), std::string::npos) << get.output;
}

TEST_F(QuorlRun, DebugLogIsWrittenAndEchoed) {
    MakeMachine(Default40GMachine());
    // Run first removes any inherited QUORL_DEBUG_LOG and then applies this setting, so the
    // caller's environment cannot change the result.
    const RunResult r = Run({"-nic=1", "-get"}, "QUORL_DEBUG_LOG=40000001");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string line = "First initialization attempt. InitFlags: 0x70001000\n";
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    // Run changes into the temporary folder before starting the tool, which is why the log is
    // found there.
    const std::string log = ReadFile(folder_ / "quorl.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    fs::remove(folder_ / "quorl.log");
    // A directory of that name makes opening the log fail even for a user whom file permissions
    // would not stop. The file has to be removed first, since create_directory does not replace
    // it.
    fs::create_directory(folder_ / "quorl.log");
    const RunResult blocked = Run({"-devices"}, "QUORL_DEBUG_LOG=1");
    // A log that cannot be opened costs only a message; the action still runs and the exit code
    // stays 0.
    EXPECT_EQ(blocked.exit_code, 0) << blocked.output;
    EXPECT_NE(blocked.output.find("Can't open debuglog file quorl.log.\n"), std::string::npos) << blocked.output;
    EXPECT_NE(blocked.output.find("\nAll actions succeeded.\n"), std::string::npos) << blocked.output;
}

// The host member holds just the settings that differ from the default host.
struct HostCase {
    const char* name;
    json host;
    int exit_code;
    std::string output;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class QuorlRunHosts : public QuorlRun, public ::testing::WithParamInterface<HostCase> {};

TEST_P(QuorlRunHosts, StopBeforeTheBanner) {
    json d = sim::DefaultDescription();
    // update replaces each named entry as a whole and keeps the others: the "windows" entry, for
    // example, then holds only major and minor.
    d["host"].update(GetParam().host);
    MakeMachine(d);
    const RunResult r = Run({"-devices"});
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.output;
    // The whole output is compared, so neither the banner nor a device table may appear.
    EXPECT_EQ(r.output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, QuorlRunHosts,
    ::testing::Values(
        HostCase{"wrong_os", {{"windows", {{"major", 4}, {"minor", 0}}}}, 2,
                 "\nError: Attempt to run the binary on a wrong operating system.\n"},
        HostCase{"no_administrator", {{"administrator", false}}, 2,
                 "\nError: Administrator privileges are required to run the tool.\n"},
        HostCase{"no_driver", {{"driver_files", json::object()}}, 3,
                 "\nUnable to locate the driver component. Please reinstall program.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the host failures, this one comes after the banner, and it has its own exit code, 1.
TEST_F(QuorlRun, NoSupportedAdapter) {
    MakeMachine(sim::DefaultDescription());
    const RunResult r = Run({"-devices"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, kBanner + "\nNo supported adapters found.\n");
}

}  // namespace
