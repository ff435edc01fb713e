// zemlo on simulated machines, run in the test process: the listing (and
// that it writes no NVM), enabling and disabling the I/O bit on the 10G rows
// with their checksums and power-up, /ALL, the command-line messages, a
// machine without adapters, the OS-layer refusals, the 40G firmware API
// hints, overheating, the failures that must not pass as success, the 1G
// rows, and the built program itself (exit codes, the saved image file).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

std::string Line(int nic, const char* text) {
    char line[96];
    std::snprintf(line, sizeof line, "    Adapter %2d: %s\n", nic, text);
    return line;
}
const char* const kEnabled = "IO is enabled. Reboot is required.";
const char* const kDisabled = "IO is disabled. Reboot is required.";
const char* const kNotSupported = "IO is not supported. No action.";
const char* const kUnknownError = "IO encountered an unknown error.";

// The output of an action run: its adapter lines, then the closing lines.
std::string ActionOutput(const std::string& lines, bool warning = false) {
    return Banner() + "\n" + lines + "\n" + (warning ? kDisabledWarning : "") + kDone + "\n";
}

// --- Listing ---

// No arguments on the default machine: banner, usage and one row per adapter
// with its I/O bit (clear in the 10G factory images, set in the 1G ones,
// none on the Mendo types, 40G and 100G), cut at 79 characters; no NVM byte
// changes and no write reaches an NVM.
TEST_F(ZemloRun, ListingShowsEveryAdapterAndWritesNoNvm) {
    Boot(MachineOf());
    PowerUp();   // the factory images are on disk from here on
    const auto before = NvmFiles();
    ASSERT_FALSE(before.empty());
    const RunResult r = Run();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = TableRows(r.output);
    ASSERT_EQ(rows.size(), 18u) << r.output;  // the norlex, yelt, 10/100, first-10G adapters, the module-4 board's two ports and the switch PF last
    std::string table;
    for (const std::string& row : rows) table += row;
    EXPECT_EQ(r.output, Banner() + kUsageText + "\n" + kTableHeader + table + "\n");
    EXPECT_EQ(rows[0].rfind(" 1) 24/00/00 1F5A-4A01 021F5A400018 NA  ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[2].rfind(" 3) 112/00/00 1F5A-5C02 021F5A107000 DIS ", 0), 0u) << rows[2];
    EXPECT_EQ(rows[11], "12) 120/00/00 1F5A-8A00  NA  Torq Tarvel 100G Network Connection\n");
    EXPECT_EQ(rows[12], "13) 121/00/00 1F5A-9A00  NA  Torq Umbrith Network Connection\n");
    EXPECT_EQ(rows[13], "14) 122/00/00 1F5A-1100 021F5A107A00 NA  Torq Pellin 10/100 Network Connection\n");
    EXPECT_EQ(rows[14], "15) 123/00/00 1F5A-2A00 021F5A107B00 NA  Torq Corvane 10G CX4 Adapter\n");
    EXPECT_EQ(rows[15].substr(4), "124/00/00 1F5B-4400 021F5B440000 NA  Torq Quillet Network Connection\n") << rows[15];
    EXPECT_EQ(rows[16].substr(4), "124/00/01 1F5B-4400 021F5B440001 NA  Torq Quillet Network Connection\n") << rows[16];
    EXPECT_EQ(rows.back().substr(4), "125/00/00 1F5A-6A00 021F5A107D00 NA  Torq Gantholm Switch Controller\n") << rows.back();
    // The 1G factory images (Hosmi, Pembrix) hold the bit set.
    // The norlex and yelt rows have no MAC column (checked whole above).
    const char* const io[] = {"NA", "NA", "DIS", "DIS", "DIS", "DIS", "NA", "NA", "NA", "ENA", "ENA"};
    std::size_t cut = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < std::size(io)) EXPECT_EQ(IoOf(rows[i]), io[i]) << rows[i];
        EXPECT_LE(rows[i].size(), 80u) << rows[i];
        if (rows[i].size() == 80u) ++cut;
    }
    EXPECT_GT(cut, 0u);   // some product names run past column 79
    for (const auto& f : machine().functions) {
        if (f->nvm != nullptr) {
            EXPECT_FALSE(f->nvm->dirty()) << f->name;
        }
    }
    for (const char* name : {"sulvek0", "frandle0", "yarvel0", "mendo0", "mendoemx0", "mendoema0"})
        EXPECT_EQ(NvmWrites(name), 0u) << name;
    PowerUp();
    EXPECT_TRUE(NvmFiles() == before);
}

// --- Enable and disable ---

// Frandle: the bit of word (word 6) + 7 is set under a valid checksum; both
// ports of the adapter (one EEPROM) list it as enabled.
TEST_F(ZemloRun, EnableOnFrandleSetsTheBitForBothPorts) {
    Boot(MachineOf({"frandle0", "frandle1"}));
    const std::uint32_t word = IoWord("frandle0");
    ASSERT_EQ(Word("frandle0", word) & 0x1000, 0);
    const std::uint16_t others = Word("frandle0", word) & ~0x1000;
    const RunResult r = Run({"/NIC=1", "/E"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, ActionOutput(Line(1, kEnabled)));
    EXPECT_EQ(Word("frandle0", word), others | 0x1000);
    EXPECT_TRUE(ChecksumValid("frandle0"));
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(IoOf(rows[0]), "ENA");
    EXPECT_EQ(IoOf(rows[1]), "ENA");

    // Disabling through the second port clears it again.
    const RunResult d = Run({"-nic=0x2", "-d"});
    EXPECT_EQ(d.output, ActionOutput(Line(2, kDisabled), true));
    EXPECT_EQ(Word("frandle0", word), others);
    EXPECT_TRUE(ChecksumValid("frandle0"));
}

// Yarvel: the change is committed to the flash and survives a power-up.
TEST_F(ZemloRun, YarvelChangesSurvivePowerUp) {
    Boot(MachineOf({"yarvel0"}));
    EXPECT_EQ(Run({"/NIC=1", "/E"}).output, ActionOutput(Line(1, kEnabled)));
    PowerUp();
    EXPECT_TRUE(Word("yarvel0", IoWord("yarvel0")) & 0x1000);
    EXPECT_TRUE(ChecksumValid("yarvel0"));
    std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(IoOf(rows[0]), "ENA");

    EXPECT_EQ(Run({"/NIC=1", "/D"}).output, ActionOutput(Line(1, kDisabled), true));
    PowerUp();
    rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(IoOf(rows[0]), "DIS");
    EXPECT_TRUE(ChecksumValid("yarvel0"));
}

// A Yarvel whose flash commit never finishes: the change is reported as an
// error and fails the run; after the next power-up the bit is still clear.
TEST_F(ZemloRun, FailedCommitIsAnErrorAndChangesNothingLasting) {
    Boot(WithModel(MachineOf({"yarvel0"}), "yarvel0", {{"commit_never_done", true}}));
    const RunResult r = Run({"/NIC=1", "/E"});
    EXPECT_EQ(r.exit_code, ZEMLO_EXIT_CHANGE_FAILED);
    EXPECT_EQ(r.output, ActionOutput(Line(1, kUnknownError)));
    PowerUp();
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(IoOf(rows[0]), "DIS");
}

// The NVM word registers never finish: the I/O word cannot be read, so
// nothing is written back, and the run fails.
TEST_F(ZemloRun, UnreadableIoWordIsAnErrorAndWritesNothing) {
    Boot(WithModel(MachineOf({"yarvel0"}), "yarvel0", {{"eerd_stuck", true}}));
    const RunResult r = Run({"/NIC=1", "/E"});
    EXPECT_EQ(r.exit_code, ZEMLO_EXIT_CHANGE_FAILED);
    EXPECT_EQ(r.output, ActionOutput(Line(1, kUnknownError)));
    EXPECT_EQ(NvmWrites("yarvel0"), 0u);
}

// /ALL /D: one line per adapter in list order, the warning once.
TEST_F(ZemloRun, AllDisableReportsEveryAdapter) {
    Boot(MachineOf({"fjelk0", "sulvek0", "frandle0", "frandle1", "yarvel0", "mendo0"}));
    const RunResult r = Run({"/ALL", "/D"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, ActionOutput(Line(1, kNotSupported) + Line(2, kDisabled) + Line(3, kDisabled) +
                                         Line(4, kDisabled) + Line(5, kDisabled) + Line(6, kNotSupported),
                                     true));
    for (const char* name : {"sulvek0", "frandle0", "yarvel0"}) {
        EXPECT_EQ(Word(name, IoWord(name)) & 0x1000, 0) << name;
        EXPECT_TRUE(ChecksumValid(name)) << name;
    }
}

// The 10/100 adapter has no I/O bit: /ALL /E leaves it alone.
TEST_F(ZemloRun, AllEnableLeavesThe10100AdapterAlone) {
    Boot(MachineOf({"pernik0"}));
    const RunResult r = Run({"/ALL", "/E"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, ActionOutput(Line(1, kNotSupported)));
}

// Overheating (FWSM bit 0 with STATUS bit 20) adds the warning after the
// adapter's line, whatever its result.
TEST_F(ZemloRun, OverheatingAddsTheWarning) {
    json d = WithModel(MachineOf({"yarvel0", "mendo0", "sulvek0"}), "yarvel0", {{"overheat", true}});
    d = WithModel(d, "mendo0", {{"overheat", true}});
    Boot(d);
    const RunResult r = Run({"/ALL", "/E"});
    EXPECT_EQ(r.output, ActionOutput(Line(1, kEnabled) + Line(2, kEnabled) + kOverheated +
                                     Line(3, kNotSupported) + kOverheated));
}

// An empty configuration pointer (word 6 of 0 or 0xFFFF), or one whose word
// (word 6) + 7 lies outside the NVM, gives no I/O bit: "NA ", no action, and
// nothing written (pointer word 7 least of all).
class ZemloConfigurationPointer : public ZemloRun, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(ZemloConfigurationPointer, NamesNoIoBit) {
    Boot(MachineOf({"sulvek0"}));
    sim::VarnAdapter& a = Varn("sulvek0");
    const std::uint16_t pointer = GetParam() == 1 ? static_cast<std::uint16_t>(a.nvm_words() - 7) : GetParam();
    a.WriteNvmWord(6, pointer);
    const std::uint64_t writes = NvmWrites("sulvek0");
    const std::uint16_t word7 = Word("sulvek0", 7);
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(IoOf(rows[0]), "NA");
    const RunResult r = Run({"/NIC=1", "/E"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, ActionOutput(Line(1, kNotSupported)));
    EXPECT_EQ(NvmWrites("sulvek0"), writes);
    EXPECT_EQ(Word("sulvek0", 7), word7);
}

// 1 stands for "the last word of the NVM plus one".
INSTANTIATE_TEST_SUITE_P(Pointers, ZemloConfigurationPointer, ::testing::Values(0, 0xFFFF, 1));

// --- Command line ---

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string messages;   // between the banner and the usage
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ZemloCommandLine : public ZemloRun, public ::testing::WithParamInterface<CommandCase> {};

// Every refused command line prints its messages, the usage and the table,
// changes nothing and ends with 0.
TEST_P(ZemloCommandLine, PrintsItsMessagesUsageAndTable) {
    Boot(MachineOf({"sulvek0"}));
    const std::uint16_t before = Word("sulvek0", IoWord("sulvek0"));
    const RunResult r = Run(GetParam().arguments);
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> rows = TableRows(r.output);
    ASSERT_EQ(rows.size(), 1u) << r.output;
    EXPECT_EQ(r.output, Banner() + GetParam().messages + "\n" + kUsageText + "\n" + kTableHeader + rows[0] + "\n");
    EXPECT_EQ(Word("sulvek0", IoWord("sulvek0")), before);
    EXPECT_EQ(NvmWrites("sulvek0"), 0u);
}

const std::string kConflict =
    "\nError: Conflicting parameters such as /e and /d or /nic and /all were detected\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ZemloCommandLine,
    ::testing::Values(
        CommandCase{"enable_and_disable", {"/E", "/D"}, kConflict},
        CommandCase{"nic_and_all", {"/NIC=1", "/ALL"}, kConflict + "Error: No action selected.\n"},
        CommandCase{"nic_zero", {"/NIC=0", "/E"}, "Error: Selected adapter index 0 out of range.\n"},
        CommandCase{"nic_above_count", {"/NIC=2", "/E"}, "Error: Selected adapter index 2 out of range.\n"},
        // A number past 32 bits names no adapter, even when its low 32 bits
        // would (here 1): it counts as the largest index, as a too-long
        // decimal number does.
        CommandCase{"nic_past_32_bits", {"/NIC=0x100000001", "/E"},
                    "Error: Selected adapter index 2147483647 out of range.\n"},
        CommandCase{"nic_long_decimal", {"/NIC=4294967297", "/E"},
                    "Error: Selected adapter index 2147483647 out of range.\n"},
        // The largest 32-bit number is -1 as a signed one.
        CommandCase{"nic_all_32_bits", {"/NIC=0xFFFFFFFF", "/E"},
                    "Error: Selected adapter index -1 out of range.\n"},
        CommandCase{"no_adapter", {"/E"}, "Error: No adapter selected.\n"},
        CommandCase{"no_action", {"/NIC=1"}, "Error: No action selected.\n"},
        CommandCase{"nic_twice", {"/NIC=1", "/NIC=2", "/E"},
                    // The parser stops at the duplicate: /E is not seen.
                    "\nError: Parameter \"NIC\" was found on the command line more than once\n"
                    "Error: No action selected.\n"},
        CommandCase{"unknown_option", {"/X"}, "\nError: Bad command line parameter \"/X\"\nError: No action selected.\n"},
        CommandCase{"several_messages", {"/NIC=0"},
                    "Error: Selected adapter index 0 out of range.\nError: No action selected.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Machines and hosts ---

TEST_F(ZemloRun, NoAdaptersPresent) {
    Boot(sim::DefaultDescription());
    RunResult r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, Banner() + "Error: no adapters present.\n\n" + kDone + "\n");
    // A command-line error is still reported, with the usage and an empty table.
    r = Run({"/E", "/D"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, Banner() + "Error: no adapters present.\n" + kConflict + kUsageText + "\n" + kTableHeader + "\n");
}

struct HostCase {
    const char* name;
    json host;
    std::string output;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class ZemloOsLayer : public ZemloRun, public ::testing::WithParamInterface<HostCase> {};

// The three OS-layer refusals end the run before the banner with exit code 1.
TEST_P(ZemloOsLayer, RefusalEndsWithExitCode1) {
    json d = MachineOf({"sulvek0"});
    d["host"].update(GetParam().host);
    Boot(d);
    const RunResult r = Run({"/NIC=1", "/E"});
    EXPECT_EQ(r.exit_code, ZEMLO_EXIT_OS_LAYER);
    EXPECT_EQ(r.output, GetParam().output);
    EXPECT_EQ(NvmWrites("sulvek0"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ZemloOsLayer,
    ::testing::Values(
        HostCase{"no_driver", {{"driver_files", json::object()}},
                 "\nUnable to locate the driver component. Please reinstall program\n"},
        HostCase{"wrong_windows", {{"windows", {{"major", 4}, {"minor", 0}}}},
                 "\nThis program was built for a different version of Windows\n"},
        HostCase{"no_administrator", {{"administrator", false}},
                 "\nInsufficient privileges. Please run this program from the Administrator account\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- 40G firmware API versions ---

struct ApiCase {
    const char* name;
    int major;
    int minor;
    std::string hint;          // printed before the adapter's line
    std::string table_text;    // the branding column's text, empty: the product name
};
void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.name; }

class ZemloFirmwareApi : public ZemloRun, public ::testing::WithParamInterface<ApiCase> {};

const std::string kOlderHint =
    "The application for the device detected an older version of the NVM image than expected.\n"
    "Please update the NVM image.\n";
const std::string kNewerHint =
    "The application for the device detected a newer version of the NVM image than expected.\n"
    "Please install the most recent version of the network software.\n";

TEST_P(ZemloFirmwareApi, GivesTheNvmVersionHint) {
    Boot(WithModel(MachineOf({"fjelk0"}), "fjelk0", {{"api_major", GetParam().major}, {"api_minor", GetParam().minor}}));
    const RunResult r = Run({"/NIC=1", "/E"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, ActionOutput(GetParam().hint + Line(1, kNotSupported)));
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    const std::string branding = rows[0].substr(rows[0].find(" NA  ") + 5);
    if (GetParam().table_text.empty()) {
        EXPECT_EQ(branding.find("Please"), std::string::npos) << rows[0];
        EXPECT_GT(branding.size(), 1u) << rows[0];
    } else {
        EXPECT_EQ(branding, GetParam().table_text + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ZemloFirmwareApi,
    ::testing::Values(ApiCase{"v1_3", 1, 3, kOlderHint, "Please update the NVM image."},
                      ApiCase{"v0_9", 0, 9, kOlderHint, "Please update the NVM image."},
                      ApiCase{"v1_10", 1, 10, kNewerHint, "Please install newest network software."},
                      ApiCase{"v1_4", 1, 4, "", ""}, ApiCase{"v1_9", 1, 9, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- 1G rows: the Hosmi row (bit 0x0200 of word 0x1A) and the Pembrix row
// (bit 0x4000 of word 0x19), read back through the adapter layer with the
// 1G checksum verified ---

namespace {

using namespace zemlo_test;

struct NvmWord {
    OXA_STATUS open = 1;
    std::uint16_t value = 0;
    OXA_STATUS checksum = 1;
};

class Zemlo1G : public ZemloRun {
 protected:
    // Opens adapter nic as zemlo does, reads the word and verifies the checksum.
    NvmWord Read(int nic, std::uint32_t word) {
        NvmWord w;
        if (_OxaInitializeOs() != OXA_SUCCESS) return w;
        VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
        (void)VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list);
        VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, nic - 1);
        w.open = VoskInitializeAdapter(ZEMLO_INIT_FLAGS, node);
        if (w.open == OXA_SUCCESS) {
            (void)OxaReadEeprom16(VoskGetAdapterHandle(node), word, &w.value);
            w.checksum = OxaVerifyEepromChecksum(VoskGetAdapterHandle(node));
        }
        VoskFreeAdapterList(&list);
        (void)OxaExitOsLayer();
        return w;
    }
};

// Enabling and disabling changes exactly the row's bit, under a valid checksum.
TEST_F(Zemlo1G, EachRowChangesItsBit) {
    Boot(MachineOf({"hosmi0", "pembrix0"}));
    struct Row {
        int nic;
        std::uint32_t word;
        std::uint16_t mask;
    };
    const Row rows[] = {{1, 0x1A, 0x0200}, {2, 0x19, 0x4000}};
    std::uint16_t before[2] = {};
    for (const Row& row : rows) {
        const NvmWord w = Read(row.nic, row.word);
        ASSERT_EQ(w.open, OXA_SUCCESS) << row.nic;
        before[row.nic - 1] = w.value;
    }
    // Disabling clears the bit (set in the factory images), enabling sets it again.
    RunResult r = Run({"/ALL", "/D"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("    Adapter  1: IO is disabled. Reboot is required.\n    Adapter  2: IO is disabled."),
              std::string::npos)
        << r.output;
    PowerUp();
    for (const Row& row : rows) {
        const NvmWord w = Read(row.nic, row.word);
        EXPECT_EQ(w.value, before[row.nic - 1] & ~row.mask) << row.nic;
        EXPECT_EQ(w.checksum, OXA_SUCCESS) << row.nic;
    }
    std::vector<std::string> table = TableRows(Run().output);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(IoOf(table[0]), "DIS");
    EXPECT_EQ(IoOf(table[1]), "DIS");

    r = Run({"/ALL", "/E"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    PowerUp();
    for (const Row& row : rows) {
        const NvmWord w = Read(row.nic, row.word);
        EXPECT_EQ(w.value, before[row.nic - 1] | row.mask) << row.nic;
        EXPECT_EQ(w.checksum, OXA_SUCCESS) << row.nic;
    }
    table = TableRows(Run().output);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(IoOf(table[0]), "ENA");
    EXPECT_EQ(IoOf(table[1]), "ENA");
}

}  // namespace

// --- The built program on a machine folder (TORQ_SIM_MACHINE): its exit
// codes, and its change reaching the image file that the process saves ---

namespace {

using namespace zemlo_test;

class ZemloProcess : public ::testing::Test {
 protected:
    void SetUp() override { folder_ = sim::MakeTempDirectory("zemlo-process-"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void Write(const json& description) {
        std::string error;
        ASSERT_TRUE(sim::WriteDescription(folder_ / "machine", description, &error)) << error;
    }
    RunResult Run(const std::vector<std::string>& arguments) {
        const fs::path program = fs::path(TORQ_BINARY_DIR) / "zemlo";
        EXPECT_TRUE(fs::exists(program)) << program << " is not built";
        const std::string launcher = TORQ_TOOL_LAUNCHER;
        std::string command = "cd '" + folder_.string() +
                              "' && timeout 120 env -u TORQ_DEBUG_LOG -u TORQ_DEBUGGER_OUTPUT TORQ_SIM_MACHINE='" +
                              (folder_ / "machine").string() + "' " + (launcher.empty() ? "" : "'" + launcher + "' ") +
                              "'" + program.string() + "'";
        for (const std::string& a : arguments) command += " '" + a + "'";
        command += " 2>&1";
        RunResult result;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
        const int status = pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
    std::uint16_t FileWord(const char* file, std::uint32_t word) {
        std::ifstream in(folder_ / "machine" / file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string b = bytes.str();
        if (b.size() < 2 * word + 2) return 0;
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[2 * word]) |
                                          static_cast<std::uint8_t>(b[2 * word + 1]) << 8);
    }
    fs::path folder_;
};

TEST_F(ZemloProcess, ChangeReachesTheImageFileAndExitCodesHold) {
    Write(MachineOf({"frandle0", "frandle1"}));
    RunResult r = Run({"/NIC=2", "/E"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("    Adapter  2: IO is enabled. Reboot is required.\n"), std::string::npos) << r.output;
    const std::uint32_t word = FileWord("frandle0.nvm", 6) + 7u;
    EXPECT_NE(FileWord("frandle0.nvm", word) & 0x1000, 0) << word;

    // A refused command line is no failure.
    r = Run({"/NIC=3", "/E"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Error: Selected adapter index 3 out of range.\n"), std::string::npos) << r.output;

    // The OS layer refused: exit code 1.
    json d = MachineOf({"frandle0", "frandle1"});
    d["host"]["administrator"] = false;
    Write(d);
    r = Run({"/NIC=1", "/D"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(FileWord("frandle0.nvm", word) & 0x1000, 0);
}

}  // namespace
