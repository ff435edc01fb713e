// The tools on images the user cannot write (write-protected flash and
// EEPROM): the write fails through the family's own path, the tool prints
// its failure and exit code and nothing that claims success, and the image
// file keeps its contents and mode. And runs killed at any point of a write
// leave an image the machine loads, whose every word is as before, as
// after, or erased: what a power loss at that point leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "tools/quorl/tests/quorl_run_rig.h"

namespace {

using namespace quorl_run;

// The default machine's 40G, 100G, Yarvel (10G flash), Hosmi (1G SPI
// EEPROM) and Pembrix (1G flash) adapters: NIC 1 to 5 (quorl lists the first
// two).
json FortyHundredAndHosmi() {
    json d = sim::DefaultMachineDescription();
    json kept = json::array();
    for (const json& f : d["pci"]["functions"])
        if (!f.contains("model") || f["model"]["kind"] == "fjelk" || f["model"]["kind"] == "norl" ||
            f["name"] == "yarvel0" || f["name"] == "hosmi0" || f["name"] == "pembrix0")
            kept.push_back(f);
    d["pci"]["functions"] = kept;
    return d;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct ProtectedRun {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    const char* image;
    int exit_code;
    const char* failure;    // printed instead of success
    const char* success;    // never printed
};
void PrintTo(const ProtectedRun& c, std::ostream* os) { *os << c.name; }

class QuorlProtected : public QuorlRun, public ::testing::WithParamInterface<ProtectedRun> {};

TEST_P(QuorlProtected, FailsAsTheFamilyDoesAndLeavesTheFile) {
    const ProtectedRun& c = GetParam();
    MakeMachine(FortyHundredAndHosmi());
    ASSERT_EQ(Run({}, "", "zemlo").exit_code, 0);  // the images not written yet get their factory contents
    const fs::path image = machine_dir() / c.image;
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    const std::string before = ReadFile(image);
    const RunResult r = Run(c.arguments, "", c.tool);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.failure), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(c.success), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("cannot save"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(image), before);
    EXPECT_EQ(ModeOf(image), 0444u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorlProtected,
    ::testing::Values(
        ProtectedRun{"Quorl40G", "quorl", {"-nic=1", "-set", "4x10G"}, kNvmFile, 10, "Error: Cannot access the adapter.",
                     "New configuration was set"},
        ProtectedRun{"Quorl100G", "quorl", {"-nic=2", "-set", "2x50"}, "norl0.nvm", 11,
                     "Error: Set port configuration failed.", "New configuration was set"},
        ProtectedRun{"ZemloHosmi", "zemlo", {"/NIC=4", "/D"}, "hosmi0.nvm", 3, "IO encountered an unknown error.",
                     "IO is disabled"},
        ProtectedRun{"ZemloYarvel", "zemlo", {"/NIC=3", "/E"}, "yarvel0.nvm", 3, "IO encountered an unknown error.",
                     "IO is enabled"},
        ProtectedRun{"ZemloPembrix", "zemlo", {"/NIC=5", "/D"}, "pembrix0.nvm", 3, "IO encountered an unknown error.",
                     "IO is disabled"}),
    [](const ::testing::TestParamInfo<ProtectedRun>& info) { return info.param.name; });

// Starts a tool on the machine, its output thrown away.
pid_t Start(const fs::path& machine, const char* tool, const std::vector<std::string>& arguments) {
    const std::string program = (fs::path(TORQ_BINARY_DIR) / tool).string();
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TORQ_SIM_MACHINE", machine.c_str(), 1);
        ::unsetenv("TORQ_DEBUG_LOG");
        ::unsetenv("QUORL_DEBUG_LOG");
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        null = std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

struct KillCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    const char* image;
    std::uint16_t erased;  // what an erased word reads
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class QuorlKilled : public QuorlRun, public ::testing::WithParamInterface<KillCase> {};

TEST_P(QuorlKilled, AtAnyPointLeavesAStatePowerLossCouldLeave) {
    const KillCase& c = GetParam();
    MakeMachine(FortyHundredAndHosmi());
    ASSERT_EQ(Run({}, "", "zemlo").exit_code, 0);
    const fs::path image = machine_dir() / c.image;
    const std::string before = ReadFile(image);
    // One whole run: its length and the image it leaves.
    const auto start = std::chrono::steady_clock::now();
    const RunResult whole = Run(c.arguments, "", c.tool);
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    const auto length = std::chrono::steady_clock::now() - start;
    const std::string after = ReadFile(image);
    ASSERT_NE(after, before);
    std::mt19937 random(0x49E);
    for (int kill = 0; kill < 3; ++kill) {
        WriteImage(image, std::vector<std::uint8_t>(before.begin(), before.end()));
        const long long span = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
        // The writes come late in a run: most kills land in its second half.
        std::uniform_int_distribution<long long> at(span / 3, span);
        const pid_t pid = Start(machine_dir(), c.tool, c.arguments);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(at(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string now = ReadFile(image);
        ASSERT_EQ(now.size(), before.size()) << "kill " << kill;
        // Each word compared in place (the images are megabytes long).
        auto same_word = [&now](const std::string& other, std::size_t w) {
            return w + 1 < other.size() && now[w] == other[w] && now[w + 1] == other[w + 1];
        };
        for (std::size_t w = 0; w + 1 < now.size(); w += 2) {
            const bool erased = static_cast<std::uint8_t>(now[w]) == (c.erased & 0xFF) &&
                                static_cast<std::uint8_t>(now[w + 1]) == (c.erased >> 8);
            if (!same_word(before, w) && !same_word(after, w) && !erased) {
                ADD_FAILURE() << "kill " << kill << ": torn word at byte " << w;
                break;
            }
        }
        std::string error;
        EXPECT_NE(sim::LoadMachine(machine_dir(), &error, sim::LoadPurpose::kDescribe), nullptr) << error;
        // The same action finishes the change.
        const RunResult again = Run(c.arguments, "", c.tool);
        EXPECT_EQ(again.exit_code, 0) << "kill " << kill << "\n" << again.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorlKilled,
    ::testing::Values(KillCase{"Quorl40G", "quorl", {"-nic=1", "-set", "4x10G"}, kNvmFile, 0xFFFF},
                      KillCase{"ZemloHosmi", "zemlo", {"/NIC=4", "/D"}, "hosmi0.nvm", 0xFFFF}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
