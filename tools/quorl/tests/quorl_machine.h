// A simulated machine in the test process with the OS access layer started,
// for the tests that run quorl's device list, its 40G code and its main flow
// without starting the program. The test runs in the machine's folder (where
// "quorl.log" is written).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/lib/src/quorl_norl_device.h"
#include "tools/quorl/quorl_cmdline.h"
#include "tools/quorl/quorl_devices.h"

namespace quorl_test {

using nlohmann::json;

// A 40G function; the first function of an adapter brings the NVM image
// (kept in memory here), the others share it.
inline json Fjelk(const std::string& name, unsigned bus, unsigned function, const json& model = json::object(),
                  unsigned segment = 0, const char* device_id = "0x4A01") {
    json m = model;
    m["kind"] = "fjelk";
    m["device_id"] = device_id;
    return {{"name", name},
            {"segment", segment},
            {"bus", bus},
            {"device", 0},
            {"function", function},
            {"vendor_id", "0x1F5A"},
            {"device_id", device_id},
            {"class_code", "0x020000"},
            {"bars", json::array({{{"index", 0}, {"kind", "memory64"}, {"size", "0x1000000"}},
                                  {{"index", 3}, {"kind", "memory64"}, {"size", "0x8000"}}})},
            {"model", m}};
}

inline json MachineWith(const std::vector<json>& functions) {
    json d = sim::DefaultDescription();
    d["pci"]["functions"] = functions;
    return d;
}

class QuorlMachine : public ::testing::Test {
 protected:
    void SetUp() override {
        _OxaResetDebugState();
        unsetenv("TORQ_DEBUG_LOG");
        unsetenv("QUORL_DEBUG_LOG");
        previous_ = std::filesystem::current_path();
    }
    void TearDown() override {
        (void)QuorlReleaseDevicesList(&devices_);
        QuorlCloseDebugLog();
        if (started_) (void)OxaExitOsLayer();
        QuorlSetAdapterInitializer(nullptr);
        _QuorlNorlSetAdapterAccess(nullptr);
        QuorlResetOptionTable();
        unsetenv("QUORL_DEBUG_LOG");
        std::filesystem::current_path(previous_);
        machine_.reset();
        _OxaResetDebugState();
    }

    void Start(const json& description) {
        machine_ = std::make_unique<sim::TempMachine>(description);
        std::filesystem::current_path(machine_->directory());
        ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
        started_ = true;
    }

    // Parses a command line (the program name is added) for the options the device list reads.
    void CommandLine(std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "quorl");
        ASSERT_EQ(QuorlParseCommandLine(static_cast<int>(arguments.size()), arguments.data()), 0u);
    }

    // Builds the device list and initialises device nic (0: all).
    QUORL_STATUS Open(std::uint32_t nic) {
        EXPECT_EQ(QuorlGetDevicesList(&devices_), 0u);
        return QuorlInitializeDevicesList(&devices_, nic);
    }

    QUORL_DEVICE* Device(std::uint32_t index) {
        QUORL_LIST_ITEM* item = QuorlListGetHead(&devices_);
        for (std::uint32_t i = 0; i < index && item != nullptr; ++i) item = QuorlListGetNextItem(item);
        return static_cast<QUORL_DEVICE*>(QuorlListGetItemData(item));
    }

    sim::FjelkModel& Model(std::size_t function) {
        return *dynamic_cast<sim::FjelkModel*>(machine_->machine().functions.at(function)->model.get());
    }

    std::string ReadFile(const std::string& name) {
        std::ifstream in(machine_->directory() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<sim::TempMachine> machine_;
    QUORL_LIST devices_ = {};
    bool started_ = false;
    std::filesystem::path previous_;
};

}  // namespace quorl_test
