// wickmor's program entry, called in the test process: the wrong-OS message
// for every OS type, the report of a refused OS access layer, the debug log
// that cannot be opened, and which paths count as an image file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"
#include "tools/wickmor/brackwen.h"

namespace {

namespace fs = std::filesystem;

std::string WrongOs(const std::string& name) { return "\nError: This version of Wickmor cannot run on " + name + ".\n"; }

struct OsName {
    std::uint32_t type;
    const char* name;
};

TEST(WickmorWrongOs, NamesEveryOsType) {
    const OsName names[] = {{0, "Unknown Operating System"},
                            {1, "DOS"},
                            {2, "32-bit EFI"},
                            {3, "64-bit EFI"},
                            {4, "Linux"},
                            {5, "Windows(R) NT"},
                            {6, "Windows(R)"},
                            {7, "OS/2"},
                            {8, "Windows(R) NT 4.0"},
                            {9, "Windows(R) 2000"},
                            {10, "Windows(R) XP"},
                            {11, "Windows(R) XP 64-Bit Edition"},
                            {12, "Unknown Operating System"},
                            {0xFFFFFFFF, "Unknown Operating System"}};
    for (const OsName& n : names) {
        ::testing::internal::CaptureStdout();
        PrintWrongOsError(n.type);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), WrongOs(n.name)) << n.type;
    }
}

// A machine whose host is described by the given changes.
class WickmorEntry : public ::testing::Test {
 protected:
    void Boot(const nlohmann::json& host_changes) {
        nlohmann::json d = sim::DefaultDescription();
        d["host"].update(host_changes);
        machine_ = std::make_unique<sim::TempMachine>(d);
    }
    std::unique_ptr<sim::TempMachine> machine_;
};

struct RefusalCase {
    const char* name;
    nlohmann::json host;
    OXA_STATUS status;   // the OS layer's refusal
    std::string output;
    std::uint32_t result;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WickmorOsLayerRefusal : public WickmorEntry, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WickmorOsLayerRefusal, IsReportedWithItsReason) {
    Boot(GetParam().host);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ReportOsLayerFailure(GetParam().status), GetParam().result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().output);
}

const std::string kOsLayerFailed = "OS layer initialization failed.\n";

INSTANTIATE_TEST_SUITE_P(
    Statuses, WickmorOsLayerRefusal,
    ::testing::Values(
        RefusalCase{"windows_9x", {{"windows", {{"platform", 1}}}}, 0xC86A800F, WrongOs("Windows(R)"), 1},
        RefusalCase{"nt4", {{"windows", {{"major", 4}, {"minor", 0}}}}, 0xC86A800F, WrongOs("Windows(R) NT 4.0"), 1},
        RefusalCase{"itanium", {{"windows", {{"architecture", 6}}}}, 0xC86A800F,
                    WrongOs("Windows(R) XP 64-Bit Edition"), 1},
        RefusalCase{"no_rights", {{"administrator", false}}, 0xC86A8009,
                    kOsLayerFailed + "Insufficient privileges. Please run this program from the Administrator account.\n", 5},
        RefusalCase{"no_driver", nlohmann::json::object(), 0xC86A2015, kOsLayerFailed, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder a test runs in, made current for its duration.
class InFolder : public ::testing::Test {
 protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ = sim::MakeTempDirectory("wickmor-entry-");
        fs::current_path(folder_);
    }
    void TearDown() override {
        CloseDebugLogs();
        _OxaResetDebugState();
        unsetenv("TORQ_DEBUG_LOG");
        unsetenv("BRACKWEN_DEBUGLOG");
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    fs::path previous_;
    fs::path folder_;
};

using WickmorDebugLogs = InFolder;

// "wickmor.log" cannot be opened (a folder of that name): the general error
// code and the message on standard error; without the variable no log.
TEST_F(WickmorDebugLogs, LogThatCannotBeOpenedGivesTheGeneralErrorCode) {
    fs::create_directory("wickmor.log");
    setenv("TORQ_DEBUG_LOG", "0x00000001", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenDebugLogs(), 5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't open debuglog file wickmor.log\n");
    EXPECT_EQ(OxaIsDebugLogFileOpen(), FALSE);

    fs::remove("wickmor.log");
    EXPECT_EQ(OpenDebugLogs(), 0);
    EXPECT_EQ(OxaIsDebugLogFileOpen(), TRUE);
    CloseDebugLogs();
    unsetenv("TORQ_DEBUG_LOG");
    fs::remove("wickmor.log");
    EXPECT_EQ(OpenDebugLogs(), 0);
    EXPECT_EQ(OxaIsDebugLogFileOpen(), FALSE);
    EXPECT_FALSE(fs::exists("wickmor.log"));
}

using WickmorImageFile = InFolder;

// Only a regular file is an image file; anything else "cannot be opened".
TEST_F(WickmorImageFile, OnlyARegularFileIsAccepted) {
    std::ofstream("nvm.bin") << "image";
    fs::create_directory("folder.bin");
    ASSERT_EQ(::mkfifo("fifo.bin", 0600), 0);
    // A writer is held open, so that a FIFO wrongly opened does not wait.
    const int writer = ::open("fifo.bin", O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(CheckImageFileExists("nvm.bin"), 0);
    EXPECT_EQ(CheckImageFileExists(nullptr), 10);
    EXPECT_EQ(CheckImageFileExists("absent.bin"), 10);
    EXPECT_EQ(CheckImageFileExists("folder.bin"), 10);
    EXPECT_EQ(CheckImageFileExists("fifo.bin"), 10);
    EXPECT_EQ(CheckImageFileExists("/dev/null"), 10);
    ::close(writer);
}

}  // namespace
