// quorl's device list on simulated machines: grouping PCI functions into
// devices by segment and bus, the selection of one device, the init flags
// and the second attempt, a port in use, recovery mode, the device status
// rule, and the main flow in the test process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quorl/quorl_main.h"
#include "tools/quorl/quorl_views.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

// Every port initialisation, in order, with its flags; some answer as told.
struct InitCall {
    // Bits 16 to 23 of the node's location word are masked out before storing, so the value
    // compares directly with what Word builds.
    std::uint32_t location;
    std::uint32_t flags;
};
// Global because the initializer hook is a plain function without a context argument; the fixture
// clears it before each test.
std::vector<InitCall> g_calls;
std::vector<OXA_STATUS> g_answers;   // answers of the first calls, then the real initialisation

OXA_STATUS RecordingInitialize(std::uint32_t flags, VOSK_ADAPTER_NODE* node) {
    g_calls.push_back({node->Location.LocationWord & 0xFF00FFFFu, flags});
    // The call has already been recorded, so the size is its number counted from 1 and its answer
    // sits one lower. A 0, or the end of the list, leads to the real initialisation: with {0,
    // 0xC86A201A} the first port is really opened, the second is refused without reaching the
    // library, and later ones are opened again.
    if (g_calls.size() <= g_answers.size() && g_answers[g_calls.size() - 1] != 0) return g_answers[g_calls.size() - 1];
    return VoskInitializeAdapter(flags, node);
}

class QuorlDevices : public QuorlMachine {
 protected:
    // Both vectors outlive a fixture object, so they are emptied here; otherwise an answer queued
    // by one test would refuse a port in the next.
    void SetUp() override {
        QuorlMachine::SetUp();
        g_calls.clear();
        g_answers.clear();
        QuorlSetAdapterInitializer(RecordingInitialize);
    }
    // Takes an index from 0, unlike Open, where devices count from 1 and 0 stands for all of them.
    std::uint32_t Ports(std::uint32_t device) { return QuorlListGetCount(&Device(device)->Ports); }
};

// Segment from bit 24, function from bit 13, bus in the low byte. Word(0, 25, 1) is 0x2019 and
// Word(1, 24, 0) is 0x01000018, so equal bus numbers on two segments stay distinct.
std::uint32_t Word(unsigned segment, unsigned bus, unsigned function) {
    return segment << 24 | function << 13 | bus;
}

TEST_F(QuorlDevices, FunctionsGroupIntoDevicesBySegmentAndBus) {
    // A four-function adapter, a function of another 40G kind among them, a
    // two-function adapter, and one bus number on a second segment.
    Start(MachineWith({Fjelk("a0", 24, 0), Fjelk("a1", 24, 1), Fjelk("sfp", 24, 2, {}, 0, "0x4A00"),
                       Fjelk("a3", 24, 3), Fjelk("a4", 24, 4), Fjelk("b0", 25, 0, {}, 0, "0x4A15"),
                       Fjelk("b1", 25, 1, {}, 0, "0x4A15"), Fjelk("c0", 24, 0, {}, 1, "0x4A03")}));
    ASSERT_EQ(Open(0), 0u);
    ASSERT_EQ(QuorlListGetCount(&devices_), 3u);
    EXPECT_EQ(Ports(0), 4u);
    EXPECT_EQ(Ports(1), 2u);
    EXPECT_EQ(Ports(2), 1u);
    // Every supported port was opened with the 40G flags.
    std::vector<std::uint32_t> opened;
    for (const InitCall& c : g_calls) {
        EXPECT_EQ(c.flags, 0x70001000u);
        opened.push_back(c.location);
    }
    // Eight functions were set up and seven are opened: function 2 of bus 24, the one with id
    // 0x4A00, must never reach the initializer.
    EXPECT_EQ(opened, (std::vector<std::uint32_t>{Word(0, 24, 0), Word(0, 24, 1), Word(0, 24, 3), Word(0, 24, 4),
                                                  Word(0, 25, 0), Word(0, 25, 1), Word(1, 24, 0)}));
    for (std::uint32_t d = 0; d < 3; ++d) {
        EXPECT_NE(Device(d)->AdapterNode, nullptr);
        EXPECT_EQ(Device(d)->DeviceStatus, 1u);
    }
    ASSERT_EQ(QuorlGetDevicesOptions(&devices_, 0), 0u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QuorlPrintDevicesListView(&devices_, 0), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The first device's functions are 0, 1, 3 and 4, yet the line shows 00-03 with four ports. A
    // device with a single port shows no range.
    EXPECT_NE(out.find(" 1) 000:024:00-03 1f5a-4A01 QSFP      4     40  Gbps -      -\n"
                       " 2) 000:025:00-01 1f5a-4A15 QSFP      2     40  Gbps -      -\n"
                       " 3) 001:024:00    1f5a-4A03 QSFP      1     40  Gbps -      -\n"),
              std::string::npos)
        << out;
}

TEST_F(QuorlDevices, OnlyTheSelectedDeviceIsInitialised) {
    Start(MachineWith({Fjelk("a", 24, 0), Fjelk("b", 25, 0), Fjelk("c", 26, 0)}));
    // The number selects by position in the full list, so 2 is the device on bus 25; the other two
    // are dropped from the list and never initialised.
    ASSERT_EQ(Open(2), 0u);
    ASSERT_EQ(QuorlListGetCount(&devices_), 1u);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].location, Word(0, 25, 0));
    EXPECT_EQ(Device(0)->AdapterNode->Location.LocationWord & 0xFF, 25u);
    // Numbers refer to the list as it now is. With one device remaining, 2 is out of range and
    // gives 12, the status for an invalid adapter.
    EXPECT_EQ(QuorlInitializeDevicesList(&devices_, 2), 12u);   // one device is left
}

TEST_F(QuorlDevices, ExclusiveResourcesGetASecondAttempt) {
    Start(MachineWith({Fjelk("a", 24, 0)}));
    for (bool debugDriver : {false, true}) {
        SCOPED_TRACE(debugDriver);
        (void)QuorlReleaseDevicesList(&devices_);
        g_calls.clear();
        // Only the first call is refused, so the second reaches the real initialisation and
        // succeeds.
        g_answers = {0xC86A8027};
        if (debugDriver) CommandLine({"-devices", "-debug_torq_driver"});
        else QuorlResetOptionTable();
        ASSERT_EQ(Open(1), 0u);
        ASSERT_EQ(g_calls.size(), 2u);
        EXPECT_EQ(g_calls[0].flags, 0x70001000u);
        // The retry normally changes the flags from 0x70001000 to 0x70002000. With
        // -debug_torq_driver on the line it repeats the first flags unchanged.
        EXPECT_EQ(g_calls[1].flags, debugDriver ? 0x70001000u : 0x70002000u);
        EXPECT_NE(Device(0)->AdapterNode, nullptr);
    }
}

TEST_F(QuorlDevices, PortInUseLeavesTheOthersAndEndsWithStatus8) {
    Start(MachineWith({Fjelk("a0", 24, 0), Fjelk("a1", 24, 1), Fjelk("a2", 24, 2)}));
    // The refused port is the middle one, so the test sees both that the port opened before it is
    // kept and that the one after it does not hide the failure.
    g_answers = {0, 0xC86A201A, 0};
    ::testing::internal::CaptureStdout();
    // Status 8 reports the busy port, but the list remains filled and usable; the lines below rely
    // on that.
    EXPECT_EQ(Open(0), 8u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot initialize port: [00:024:00:01] "), std::string::npos) << out;
    EXPECT_EQ(Device(0)->DeviceStatus, 2u);
    // The device is still reached through function 0, its first opened port.
    EXPECT_EQ(Device(0)->AdapterNode->Location.LocationWord & 0xFF00FFFFu, Word(0, 24, 0));
    // The action still runs on the device.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QuorlSetDevicesOption(&devices_, "4x10G"), 0u);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("New configuration was set: 4x10G\n"), std::string::npos);
}

TEST_F(QuorlDevices, DeviceStatusRule) {
    struct Row {
        std::uint32_t old_status, result, now;
    };
    // Status 2 means mixed results and is final: once there, neither 1 nor 3 changes it. Results
    // 1, 3, 1 take a new device from 0 to 1, then to 2, where it stays; results that agree leave
    // it at 1 or 3.
    const Row rows[] = {{0, 1, 1}, {0, 3, 3}, {1, 1, 1}, {1, 3, 2}, {2, 1, 2}, {2, 3, 2}, {3, 1, 2}, {3, 3, 3}};
    for (const Row& r : rows) {
        std::uint32_t status = r.old_status;
        QuorlSetDeviceStatus(&status, r.result);
        EXPECT_EQ(status, r.now) << r.old_status << "," << r.result;
    }
}

// The main flow in the test process, with ports that the diagnostics library
// cannot be made to refuse on a simulated machine.
TEST_F(QuorlDevices, MainFlowReportsAPortInUseAfterTheSet) {
    Start(MachineWith({Fjelk("a0", 24, 0), Fjelk("a1", 24, 1)}));
    g_answers = {0, 0xC86A201A};
    const char* argv[] = {"quorl", "-nic=1", "-set", "4x10G"};
    ::testing::internal::CaptureStdout();
    // The set succeeds, but the busy port's status 8 decides the ending, and 8 maps to exit code
    // 10.
    EXPECT_EQ(QuorlMain(4, argv), 10u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Done.\nNew configuration was set: 4x10G\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nError: Adapter in use.\n"), std::string::npos) << out;
}

TEST_F(QuorlDevices, MainFlowLogsTheSecondAttempt) {
    Start(MachineWith({Fjelk("a0", 24, 0)}));
    g_answers = {0xC86A8027};
    setenv("QUORL_DEBUG_LOG", "40000001", 1);
    const char* argv[] = {"quorl", "-nic=1", "-get"};
    ::testing::internal::CaptureStdout();
    // A first attempt that fails and is made good by the second leaves no mark on the exit code;
    // only the log line tells of it.
    EXPECT_EQ(QuorlMain(3, argv), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "Second initialization attempt. InitFlags: 0x70002000\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;   // echoed on the console
    const std::string log = ReadFile("quorl.log");
    // The log is read after QuorlMain has returned, so it must hold both the opening and the
    // closing banner, with the opening one as its very first line.
    EXPECT_EQ(log.rfind("---------- Opening debug log file ----------\n", 0), 0u) << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("---------- Closing debug log file ----------\n\n"), std::string::npos) << log;
}

TEST_F(QuorlDevices, UnopenableLogIsReportedAndTheRunGoesOn) {
    Start(MachineWith({Fjelk("a0", 24, 0)}));
    // A directory that already bears the log's name makes opening the file for writing fail.
    std::filesystem::create_directory(machine_->directory() / "quorl.log");
    setenv("QUORL_DEBUG_LOG", "1", 1);
    const char* argv[] = {"quorl", "-devices"};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(QuorlMain(2, argv), 0u);
    // The two streams are captured separately: the complaint must be the only text on standard
    // error, while the normal report goes to standard output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't open debuglog file quorl.log.\n");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("\nAll actions succeeded.\n"), std::string::npos);
}

}  // namespace
