// wickmor end to end: the real program runs on simulated machines written to
// temporary folders (TORQ_SIM_MACHINE), and its output and exit code are
// checked: the adapter listing, verification of every signed module of the
// 40G adapter, tampered, unprotected and recovery-mode adapters, the header
// and key dumps, image-file verification and the debug logs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/fjelk_nvm.h"
#include "sim/machine_loader.h"
#include "sim/signing.h"
#include "sim/temp_machine.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"
#include "tools/wickmor/tests/wickmor_texts.h"

namespace {

using namespace wickmor_test;

// The signed modules of the default 40G adapter, in the order the tool
// visits them (module id order), with their Shadow RAM pointer words.
struct SignedModule {
    std::uint32_t id;
    const char* name;
    std::uint16_t pointer_word;
};
constexpr SignedModule kSignedModules[] = {
    {1, "PCIe Analog", 3}, {2, "PHY Analog", 4}, {7, "Option ROM", 5}, {20, "EMP image", 11}};

// --- Listing ---

// The 40G adapter is found by its id; the machine's other adapters (the
// 100G one, on a later bus) follow it in the table.
TEST_F(WickmorRun, DevicesListsTheDefaultMachinesProtected40GAdapter) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    ASSERT_FALSE(rows.empty()) << r.output;
    const auto forty = std::find_if(rows.begin(), rows.end(),
                                    [](const std::string& row) { return row.find(" 1F5A-4A01 ") != std::string::npos; });
    ASSERT_NE(forty, rows.end()) << r.output;
    // The 40G adapter at bus 24 with its MAC, protected flash and name, first.
    EXPECT_EQ(forty, rows.begin()) << r.output;
    EXPECT_TRUE(std::regex_match(*forty, std::regex(" 1\\) 024/00/00 1F5A-4A01 021F5A400018 YES [^\\n]+\\n")))
        << *forty;
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& row) { return row.find(" 1F5A-4A") != std::string::npos; }),
              1);
    for (const std::string& row : rows) EXPECT_LE(row.size(), 80u) << row;
}

TEST_F(WickmorRun, DevicesShowsOneRowPerAdapterWithItsProtection) {
    json d = sim::DefaultMachineDescription();
    json second = d["pci"]["functions"][1];
    second["name"] = "fjelk1";
    second["bus"] = 25;
    second["bars"][0]["base"] = "0xD2000000";
    second["bars"][1]["base"] = "0xD3000000";
    second["nvm"]["file"] = "fjelk1.nvm";
    second["model"]["mac"] = "02 1f 5a 40 00 19";
    second["model"]["blank_mode"] = true;
    d["pci"]["functions"].push_back(second);
    MakeMachine(d);
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string(kTableHeader) + " 1) 024/00/00 1F5A-4A01 021F5A400018 YES "), std::string::npos)
        << r.output;
    // The copy on bus 25 comes second, before any adapter on a later bus.
    EXPECT_TRUE(std::regex_search(r.output, std::regex("\\n 2\\) 025/00/00 1F5A-4A01 021F5A400019 NO  [^\\n]+\\n")))
        << r.output;
}

TEST_F(WickmorRun, DevicesMarksAnAdapterInRecoveryMode) {
    MakeMachine(DefaultWith({{"firmware_status", 0x30}}));
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string(kTableHeader) + " 1) 024/00/00 1F5A-4A01 ------------ REC "),
              std::string::npos)
        << r.output;
}

// --- Verification ---

TEST_F(WickmorRun, VerifyPassesEverySignedModuleOfTheDefaultMachine) {
    MakeMachineWithoutImages(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string expected;
    for (const SignedModule& m : kSignedModules) expected += "\nNVM module: " + std::string(m.name) + ".\n" + kPassed;
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), std::size(kSignedModules));
    EXPECT_EQ(Count(r.output, kFailed), 0u);
}

// The other 40G class: its own key, the PE image and PHY modules, and an EMP
// image whose firmware entry point is counted in bytes.
TEST_F(WickmorRun, VerifyPassesTheFactoryImageOfTheSecond40GClass) {
    json d = sim::DefaultMachineDescription();
    json& adapter = d["pci"]["functions"][1];
    adapter["device_id"] = "0x4A81";
    adapter["model"]["device_id"] = "0x4A81";
    adapter["nvm"]["size"] = 8u << 20;
    MakeMachineWithoutImages(d);
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string expected;
    for (const char* name : {"Option ROM", "PE image", "PHY PLL 0 Configuration", "PHY 0 Configuration",
                             "PHY PLL 1 Configuration", "PHY 1 Configuration", "EMP image"}) {
        expected += "\nNVM module: " + std::string(name) + ".\n" + kPassed;
    }
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
}

TEST_F(WickmorRun, DevicesWithVerifyListsThenVerifies) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES", "/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const auto table = r.output.find(kTableHeader);
    ASSERT_NE(table, std::string::npos) << r.output;
    EXPECT_GT(r.output.find("\nNVM module: PCIe Analog.\n"), table);
    EXPECT_EQ(Count(r.output, kPassed), std::size(kSignedModules));
}

// One tampered module fails the run wherever it lies in the module order,
// and only that module fails.
class TamperedModule : public WickmorRun, public ::testing::WithParamInterface<SignedModule> {};

TEST_P(TamperedModule, FailsTheRunWithExitCode11) {
    std::vector<sim::FjelkImageModule> layout;
    std::vector<std::uint8_t> image = DefaultImage(&layout);   // a copy to change
    const auto module = std::find_if(layout.begin(), layout.end(), [](const sim::FjelkImageModule& m) {
        return m.pointer_word == GetParam().pointer_word;
    });
    ASSERT_NE(module, layout.end());
    image[module->offset + 100] ^= 0x01;   // one bit of the body
    MakeMachine(sim::DefaultMachineDescription(), &image);
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_NE(r.output.find("\nNVM module: " + std::string(GetParam().name) +
                            ".\nNVM RSA signature verification Error: Verification failed.\n" + kFailed),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 1u);
    EXPECT_EQ(Count(r.output, kPassed), std::size(kSignedModules) - 1);
}

INSTANTIATE_TEST_SUITE_P(Positions, TamperedModule,
                         ::testing::Values(kSignedModules[0], kSignedModules[2], kSignedModules[3]),
                         [](const auto& info) { return "module" + std::to_string(info.param.id); });

TEST_F(WickmorRun, UnprotectedFlashSkipsVerificationWithExitCode4) {
    MakeMachine(DefaultWith({{"blank_mode", true}}));
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("Error: Unprotected flash mode. Verification skipped.\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u);
}

TEST_F(WickmorRun, RecoveryModeRefusesTheActionWithExitCode14) {
    MakeMachine(DefaultWith({{"firmware_status", 0x30}}));
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_NE(r.output.find("Error: Selected device is in recovery mode. Requested action is not available.\n"),
              std::string::npos)
        << r.output;
}

TEST_F(WickmorRun, IndexOutsideTheListGivesExitCode6) {
    MakeMachine(sim::DefaultMachineDescription());
    // 0 and the number after the last listed adapter.
    const std::size_t listed = DeviceRows(Run({"/DEVICES"}).output).size();
    ASSERT_GE(listed, 1u);
    for (const std::string& nic : {std::string("/NIC=0"), "/NIC=" + std::to_string(listed + 1)}) {
        const RunResult r = Run({nic, "/VERIFY"});
        EXPECT_EQ(r.exit_code, 6) << nic << r.output;
        EXPECT_NE(r.output.find("Error: Incorrect device index. Only indexes from devices list are accepted.\n"),
                  std::string::npos)
            << r.output;
    }
}

// --- Dumps ---

TEST_F(WickmorRun, KeyPrintsTheModulusInEightLinesAndTheExponent) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=1", "/KEY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    sim::SigningPublicKey key;
    std::string error;
    ASSERT_TRUE(sim::ReadSigningPublicKey(sim::SigningKeyDirectory() / sim::SigningKeyFileName(0x50001, 7), &key,
                                          &error))
        << error;
    std::string expected = "Public Key:\n\tModulus (2048 bit):";
    char hex[3];
    for (std::size_t i = 0; i < sizeof(key.modulus); ++i) {
        if (i % 32 == 0) expected += "\n\t";
        std::snprintf(hex, sizeof(hex), "%02x", key.modulus[i]);
        expected += hex;
    }
    expected += "\n\n\tExponent:\t";
    for (std::uint8_t b : key.exponent) {
        std::snprintf(hex, sizeof(hex), "%02X", b);
        expected += hex;
    }
    expected += "\n";
    EXPECT_EQ(Count(r.output, expected), std::size(kSignedModules)) << r.output;
    EXPECT_NE(r.output.find("\nNVM module: Option ROM.\n" + expected), std::string::npos);
}

TEST_F(WickmorRun, HeaderPrintsEveryFieldOfEveryModule) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=1", "/HEADER"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string zeros = "\t0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000\n";
    const std::string pcie_analog =
        "\nNVM module: PCIe Analog.\n"
        "VODRUM Header:\n"
        "\t-moduleType\t0x00000006\n"
        "\t-headerLen\t0x000000A1\n"
        "\t-headerVersion\t0x00000000\n"
        "\t-moduleID\t0x00000001\n"
        "\t-moduleVendor\t0x00001F5A\n"
        "\t-date\t\t0x00000000\n"
        "\t-size\t\t0x00000800\n"
        "\t-keySize\t0x00000040\n"
        "\t-modulusSize\t0x00000040\n"
        "\t-exponentSize\t0x00000001\n"
        "\t-lad_srev\t0x00000001\n"
        "\t-reserved\t0x00000000\n"
        "\t-lad_fw_entry_offset\t0x00000142\n"
        "\t-lad_fl_dev_offset\t0x00000000\n"
        "\t-reserved:\n" +
        zeros + zeros + zeros;
    EXPECT_NE(r.output.find(pcie_analog), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "VODRUM Header:\n"), std::size(kSignedModules));
    // The EMP image spans the whole image area: 0x122000 bytes.
    EXPECT_NE(r.output.find("\t-moduleID\t0x00000014\n\t-moduleVendor\t0x00001F5A\n\t-date\t\t0x00000000\n"
                            "\t-size\t\t0x00048800\n"),
              std::string::npos);
}

// --- Image files ---

TEST_F(WickmorRun, ImageFileModulesVerifyInReferenceToTheAdapter) {
    MakeMachine(sim::DefaultMachineDescription());
    WriteImage(folder_ / "nvm.bin", DefaultImage());
    const RunResult r = Run({"/NIC=1", "/VERIFY", "/DEBUG_FILE=nvm.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex("\nVerifying modules from file \"nvm.bin\" in reference to adapter:\n"
                             "\\(B/D/F\\) 24/00/00 - [^\\n]+\n")))
        << r.output;
    EXPECT_EQ(Count(r.output, kPassed), std::size(kSignedModules)) << r.output;
}

TEST_F(WickmorRun, ImageLackingAModuleFailsThatModule) {
    MakeMachine(sim::DefaultMachineDescription());
    std::vector<std::uint8_t> image = DefaultImage();
    // The Option ROM's pointer marked absent; the Shadow RAM checksum kept right.
    std::vector<std::uint16_t> words(0x8000);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(image[2 * i] | image[2 * i + 1] << 8);
    words[5] = sim::kFjelkAbsentPointer;
    words[sim::kFjelkChecksumWord] = sim::FjelkShadowRamChecksum(words);
    for (std::uint32_t w : {5u, static_cast<std::uint32_t>(sim::kFjelkChecksumWord)}) {
        image[2 * w] = static_cast<std::uint8_t>(words[w]);
        image[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
    }
    WriteImage(folder_ / "nvm.bin", image);
    const RunResult r = Run({"/NIC=1", "/VERIFY", "/DEBUG_FILE=nvm.bin"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_NE(r.output.find("\nNVM module: Option ROM.\nNVM header verification Error: Invalid parameter.\n" +
                            std::string(kFailed)),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, kPassed), std::size(kSignedModules) - 1);
    EXPECT_NE(r.output.find("\nPossible file/adapter mismatch or module signature invalid. Please verify.\n"),
              std::string::npos);
}

TEST_F(WickmorRun, MissingImageFileGivesExitCode10) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=1", "/VERIFY", "/DEBUG_FILE=absent.bin"});
    EXPECT_EQ(r.exit_code, 10) << r.output;
    EXPECT_NE(r.output.find("Error: Failed to locate image file.\n"), std::string::npos) << r.output;
}

// The library status 0xC86D0007 does not fit an exit code: the process exits
// with 255 and the tool log keeps the full status.
TEST_F(WickmorRun, EmptyImageFileEndsWithTheLibraryStatus) {
    MakeMachine(sim::DefaultMachineDescription());
    WriteImage(folder_ / "empty.bin", {});
    const RunResult r = Run({"/NIC=1", "/VERIFY", "/DEBUG_FILE=empty.bin"}, "BRACKWEN_DEBUGLOG=1");
    EXPECT_EQ(r.exit_code, 255) << r.output;
    EXPECT_NE(r.output.find("Error: Cannot replace buffered modules.\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Exit status 0xC86D0007; the process exits with 255.\n"), std::string::npos)
        << r.output;
    // With the debug log file the line lands in "wickmor.log", before it is closed.
    const RunResult logged = Run({"/NIC=1", "/VERIFY", "/DEBUG_FILE=empty.bin"}, "TORQ_DEBUG_LOG=0x00000001");
    EXPECT_EQ(logged.exit_code, 255) << logged.output;
    const std::string log = ReadFile(folder_ / "wickmor.log");
    const auto exit_line = log.find("BRACKWEN: Exit status 0xC86D0007; the process exits with 255.\n");
    ASSERT_NE(exit_line, std::string::npos) << log;
    EXPECT_LT(exit_line, log.find("-------------Closing debuglog file-------------\n")) << log;
    EXPECT_EQ(logged.output.find("Exit status"), std::string::npos) << logged.output;
}

// --- Debug logs ---

TEST_F(WickmorRun, TorqDebugLogOpensWickmorLog) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=1", "/VERIFY"}, "TORQ_DEBUG_LOG=0x00000001");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(fs::exists(folder_ / "wickmor.log")) << r.output;
    const std::string log = ReadFile(folder_ / "wickmor.log");
    EXPECT_NE(log.find("BRACKWEN: First initialization attempt. InitFlags: 0x68001820\n"), std::string::npos) << log;
    // Without the variable no log file is written.
    fs::remove(folder_ / "wickmor.log");
    EXPECT_EQ(Run({"/VERSION"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(folder_ / "wickmor.log"));
}

TEST_F(WickmorRun, BrackwenDebugLogEchoesToolLogLinesOnTheConsole) {
    MakeMachine(sim::DefaultMachineDescription());
    const std::string line = "First initialization attempt. InitFlags: 0x68001820\n";
    const RunResult echoed = Run({"/NIC=1", "/VERIFY"}, "BRACKWEN_DEBUGLOG=1");
    EXPECT_EQ(echoed.exit_code, 0) << echoed.output;
    EXPECT_NE(echoed.output.find(line), std::string::npos) << echoed.output;
    EXPECT_NE(echoed.output.find("Initialization flow passed successfully. InitFlags: 0x68001820\n"),
              std::string::npos);
    const RunResult quiet = Run({"/NIC=1", "/VERIFY"}, "BRACKWEN_DEBUGLOG=2");
    EXPECT_EQ(quiet.output.find(line), std::string::npos) << quiet.output;
}

// The debugger output of the SDK (here the 40G module's firmware API line on
// every adapter it opens) reaches the console only when asked for; a log
// that cannot be opened sends nothing to the console either.
TEST_F(WickmorRun, DebuggerOutputReachesTheConsoleOnlyWhenAskedFor) {
    MakeMachine(sim::DefaultMachineDescription());
    const std::string line = "Detected AQ API version: 1.9, SW supported version: 1.9.\n";
    const RunResult quiet = Run({"/DEVICES"});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
    EXPECT_EQ(quiet.output.find("Detected AQ API"), std::string::npos) << quiet.output;
    const RunResult asked = Run({"/DEVICES"}, "TORQ_DEBUGGER_OUTPUT=stderr");
    EXPECT_EQ(asked.exit_code, 0) << asked.output;
    EXPECT_EQ(Count(asked.output, line), 1u) << asked.output;

    fs::create_directory(folder_ / "wickmor.log");
    const RunResult unopened = Run({"/DEVICES"}, "TORQ_DEBUG_LOG=0xFFFFFFFF");
    EXPECT_EQ(unopened.exit_code, 0) << unopened.output;
    EXPECT_EQ(unopened.output.rfind("Can't open debuglog file wickmor.log\nCannot initialize Torq debug logs.\n", 0),
              0u)
        << unopened.output;
    EXPECT_EQ(unopened.output.find("ffffffff:"), std::string::npos) << unopened.output;
    EXPECT_EQ(unopened.output.find("Detected AQ API"), std::string::npos) << unopened.output;
}

// --- The operating system ---

// The OS layer refuses an unsupported Windows before the tool's own check:
// the run still ends with the tool's wrong-OS message and 1, before the banner.
TEST_F(WickmorRun, UnsupportedWindowsGivesTheWrongOsMessageAndExitCode1) {
    json d = sim::DefaultDescription();
    d["host"]["windows"]["major"] = 4;
    MakeMachineWithoutImages(d);
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "\nError: This version of Wickmor cannot run on Windows(R) NT 4.0.\n");
}

TEST_F(WickmorRun, MissingAdministratorRightsAreNamed) {
    json d = sim::DefaultDescription();
    d["host"]["administrator"] = false;
    MakeMachineWithoutImages(d);
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_EQ(r.output,
              "OS layer initialization failed.\n"
              "Insufficient privileges. Please run this program from the Administrator account.\n");
}

// --- Usage ---

TEST_F(WickmorRun, HelpOrQuestionMarkAlonePrintsTheUsage) {
    MakeMachine(sim::DefaultMachineDescription());
    for (const char* option : {"/?", "/HELP"}) {
        const RunResult r = Run({option});
        EXPECT_EQ(r.exit_code, 0) << option << r.output;
        EXPECT_EQ(r.output, kBanner + kUsage) << option;
    }
}

// Without arguments the usage comes before any adapter scan: on a machine
// without a supported adapter the run still ends with 0, while a command
// line that needs the adapter list ends with 7 after the banner.
TEST_F(WickmorRun, NoArgumentPrintsTheUsageWithoutScanningForAdapters) {
    MakeMachineWithoutImages(sim::DefaultDescription());   // no supported adapter
    const RunResult bare = Run({}, "TORQ_DEBUG_LOG=0xFFFFFFFF");
    EXPECT_EQ(bare.exit_code, 0) << bare.output;
    EXPECT_EQ(bare.output, kBanner + kUsage);
    const std::string log = ReadFile(folder_ / "wickmor.log");
    EXPECT_NE(log.find("Service is running!"), std::string::npos) << log;   // the log did record the run
    EXPECT_EQ(log.find("_OxaScanForDevices"), std::string::npos) << log;
    for (const char* option : {"/HELP", "/DEVICES"}) {
        const RunResult listed = Run({option});
        EXPECT_EQ(listed.exit_code, 7) << option << listed.output;
        EXPECT_EQ(listed.output, kBanner) << option;
    }
}

// --- Image files that are not regular files ---

TEST_F(WickmorRun, ImageFileThatIsNotARegularFileCannotBeOpened) {
    MakeMachine(sim::DefaultMachineDescription());
    fs::create_directory(folder_ / "folder.bin");
    ASSERT_EQ(::mkfifo((folder_ / "fifo.bin").c_str(), 0600), 0);
    // A writer is held open, so that a FIFO wrongly opened does not wait.
    const int writer = ::open((folder_ / "fifo.bin").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    for (const char* path : {"folder.bin", "fifo.bin"}) {
        const RunResult r = Run({"/NIC=1", "/VERIFY", std::string("/DEBUG_FILE=") + path});
        EXPECT_EQ(r.exit_code, 10) << path << r.output;
        EXPECT_NE(r.output.find("Error: Failed to locate image file.\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Cannot replace buffered modules"), std::string::npos) << r.output;
    }
    ::close(writer);
}

TEST_F(WickmorRun, NoArgumentPrintsBannerAndUsage) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Vemra(R) Sealwick\nWickmor version 1.34.22.05 \nTorq SDK version 2.34.22.5\n\nUsage:\n", 0),
              0u)
        << r.output;
}

}  // namespace
