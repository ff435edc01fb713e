// quorl's 40G set from the program entry, in the test process, by the state
// the adapter-access driver's service is in beforehand: not installed,
// installed but stopped, or running for another process. The SDK never runs
// driverless on this platform: the run installs or starts the service, and
// the 40G adapter is reached through its own admin queue and the firmware's
// flash ownership (the driverless routes through the operating system's
// network driver would refuse the feature write). A service the run put up
// is gone afterwards; a shared one keeps running. Without the driver's file
// the run stops before any adapter is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_nvm.h"
#include "sim/machine.h"
#include "tools/quorl/quorl_cmdline.h"
#include "tools/quorl/quorl_main.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

constexpr char kImagePath[] = "C:\\Windows\\system32\\Drivers\\kzdw64e.sys";

struct ServiceCase {
    const char* name;
    json host;                 // changes to the host description
    int exit_code;
    std::uint16_t mode_after;  // feature 0xFFF1 after a power cycle
    int services_after;        // services the host lists afterwards
    bool running_after;
};
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class QuorlFjelkDriverService : public ::testing::TestWithParam<ServiceCase> {
 protected:
    void SetUp() override {
        _OxaResetDebugState();
        unsetenv("TORQ_DEBUG_LOG");
        unsetenv("QUORL_DEBUG_LOG");
        previous_ = std::filesystem::current_path();
    }
    void TearDown() override {
        QuorlResetOptionTable();
        std::filesystem::current_path(previous_);
        machine_.reset();
        _OxaResetDebugState();
    }
    sim::FjelkModel& Model() {
        return *dynamic_cast<sim::FjelkModel*>(machine_->machine().functions.at(0)->model.get());
    }
    // Feature 0xFFF1 of the Shadow RAM loaded afresh from the flash.
    std::uint16_t ModeAfterPowerCycle() {
        sim::FjelkNvm& nvm = Model().nvm();
        nvm.Reload();
        EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(nvm.shadow_ram()));
        const std::uint32_t list = nvm.ReadWord(0x49);
        for (std::uint32_t i = 0; i < nvm.ReadWord(list) / 2u; ++i)
            if (nvm.ReadWord(list + 1 + 2 * i) == 0xFFF1) return nvm.ReadWord(list + 2 + 2 * i);
        return 0;
    }

    std::unique_ptr<sim::TempMachine> machine_;
    std::filesystem::path previous_;
};

TEST_P(QuorlFjelkDriverService, SetGoesThroughTheAdaptersOwnQueue) {
    const ServiceCase& c = GetParam();
    json d = MachineWith({Fjelk("fjelk0", 24, 0)});
    d["host"].update(c.host);
    machine_ = std::make_unique<sim::TempMachine>(d);
    std::filesystem::current_path(machine_->directory());
    const char* argv[] = {"quorl", "-nic=1", "-set", "4x10G"};
    ::testing::internal::CaptureStdout();
    const int code = QuorlProgramEntry(4, argv);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.exit_code) << out;
    EXPECT_EQ(out.find("All actions succeeded.") != std::string::npos, c.exit_code == 0) << out;
    EXPECT_EQ(OxaIsTorqDriverLoaded() != 0, c.running_after);
    const sim::Machine& m = machine_->machine();
    EXPECT_EQ(static_cast<int>(m.host.services.size()), c.services_after);
    if (c.services_after != 0) EXPECT_EQ(m.host.services.at("oxa").running, c.running_after);
    EXPECT_EQ(ModeAfterPowerCycle(), c.mode_after);
}

INSTANTIATE_TEST_SUITE_P(
    States, QuorlFjelkDriverService,
    ::testing::Values(
        ServiceCase{"not_installed", json::object(), 0, 0x0501, 0, false},
        ServiceCase{"installed_and_stopped",
                    {{"services", json::array({{{"name", "OXA"}, {"image_path", kImagePath}, {"running", false}}})}},
                    0, 0x0501, 0, false},
        ServiceCase{"running_for_another_process",
                    {{"services", json::array({{{"name", "OXA"},
                                                {"image_path", kImagePath},
                                                {"running", true},
                                                {"other_handles", 1}}})}},
                    0, 0x0501, 1, true},
        ServiceCase{"driver_file_missing", {{"driver_files", json::object()}}, 3, 0x0103, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
