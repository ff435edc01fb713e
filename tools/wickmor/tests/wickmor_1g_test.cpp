// wickmor end to end on the default machine's 1G adapters (buses 0x76 and
// 0x77, NICs 10 and 11 after every earlier adapter): their listing rows, the
// verification of the Pembrix firmware module (module 20) read through the
// flash software interface, a module changed in the image file, and a flash
// that is not secured.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

constexpr int kHosmiNic = 10;
constexpr int kPembrixNic = 11;
constexpr const char* kPembrixFile = "pembrix0.nvm";
constexpr std::uint32_t kPembrixFlashSize = 2u << 20;
constexpr std::uint32_t kFirmwareModule = 0x2000;  // where the factory image puts module 20

// The default machine's Pembrix adapter alone (NIC 1), its model changed.
json PembrixOnly(const json& model_changes = json::object()) {
    json d = sim::DefaultMachineDescription();
    json kept = json::array();
    for (json& function : d["pci"]["functions"]) {
        if (function["name"] != "pembrix0") continue;
        function["model"].update(model_changes);
        kept.push_back(function);
    }
    EXPECT_EQ(kept.size(), 1u);
    d["pci"]["functions"] = kept;
    return d;
}

class Wickmor1G : public WickmorRun {
 protected:
    // The Pembrix image file as the model's factory makes it, with one byte
    // of its firmware module changed.
    void WriteTamperedPembrixImage(const json& description) {
        json model;
        for (const json& function : description["pci"]["functions"])
            if (function["name"] == "pembrix0") model = function["model"];
        std::string error;
        auto image = sim::NvmImage::Open(machine_dir() / kPembrixFile, kPembrixFlashSize, 0xFF, &error);
        ASSERT_TRUE(image) << error;
        sim::PciFunction function;
        function.nvm = image;
        sim::MakeTolvaModel(sim::Fields(model, "model"), function);
        const std::uint32_t at = kFirmwareModule + 0x1000;  // inside the module's body
        const std::uint8_t changed = static_cast<std::uint8_t>(image->Read8(at) ^ 0x10);
        image->Write(at, &changed, 1);
        ASSERT_TRUE(image->Flush(&error)) << error;
    }
};

// The earlier adapters keep NICs 1-9; the Hosmi (no signed module: N/A) and
// the secured Pembrix (YES) follow with their MAC addresses and branding.
TEST_F(Wickmor1G, DevicesListsTheOneGigabitAdaptersAfterTheEarlierOnes) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    ASSERT_EQ(rows.size(), 18u) << r.output;  // then norlex, yelt and the 10/100 adapter, the first 10G and the module-4 board's two ports, the switch PF (their own tests)
    EXPECT_EQ(rows[14].substr(4), "123/00/00 1F5A-2A00 021F5A107B00 N/A Torq Corvane 10G CX4 Adapter\n") << rows[14];
    EXPECT_EQ(rows[15].substr(4), "124/00/00 1F5B-4400 021F5B440000 N/A Torq Quillet Network Connection\n") << rows[15];
    EXPECT_EQ(rows[16].substr(4), "124/00/01 1F5B-4400 021F5B440001 N/A Torq Quillet Network Connection\n") << rows[16];
    EXPECT_EQ(rows.back().substr(4), "125/00/00 1F5A-6A00 021F5A107D00 N/A Torq Gantholm Switch Controller\n") << rows.back();
    EXPECT_EQ(rows[0].substr(0, 24), " 1) 024/00/00 1F5A-4A01 ");
    EXPECT_EQ(rows[1].substr(0, 24), " 2) 094/00/00 1F5A-7A00 ");
    EXPECT_EQ(rows[8].substr(0, 24), " 9) 117/00/00 1F5A-5C8A ");
    EXPECT_TRUE(std::regex_match(rows[9], std::regex("10\\) 118/00/00 1F5A-1A80 021F5A107600 N/A [^ \\n][^\\n]*\\n")))
        << rows[9];
    EXPECT_TRUE(std::regex_match(rows[10], std::regex("11\\) 119/00/00 1F5A-1AB0 021F5A107700 YES [^ \\n][^\\n]*\\n")))
        << rows[10];
    for (const std::string& row : rows) EXPECT_LE(row.size(), 80u) << row;
}

TEST_F(Wickmor1G, VerifyPassesThePembrixFirmwareModule) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=" + std::to_string(kPembrixNic), "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("\nNVM module: EMP image.\n") + kPassed), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 1u) << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 0u);
}

// One changed byte of module 20 in the image file fails its signature (exit
// 11). The Pembrix alone on the machine: NIC 1.
TEST_F(Wickmor1G, ChangedFirmwareModuleFailsWithExitCode11) {
    const json d = PembrixOnly();
    MakeMachine(d);
    WriteTamperedPembrixImage(d);
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_NE(r.output.find("\nNVM module: EMP image.\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 1u) << r.output;
    EXPECT_EQ(Count(r.output, kPassed), 0u) << r.output;
}

// 0x1C bit 6 clear: the flash is not secured, ENA "NO ", verification skipped (exit 4).
TEST_F(Wickmor1G, FlashNotSecuredListsNoAndSkipsVerificationWithExitCode4) {
    MakeMachine(PembrixOnly({{"shadow_ram", {{"flash_size", kPembrixFlashSize}, {"secured", false}}}}));
    const RunResult devices = Run({"/DEVICES"});
    const std::vector<std::string> rows = DeviceRows(devices.output);
    ASSERT_EQ(rows.size(), 1u) << devices.output;
    EXPECT_EQ(rows[0].substr(0, 41), " 1) 119/00/00 1F5A-1AB0 021F5A107700 NO  ") << rows[0];
    const RunResult r = Run({"/NIC=1", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("Error: Unprotected flash mode. Verification skipped.\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u);
}

// The Hosmi carries no signed module: the device is not supported (exit 4).
TEST_F(Wickmor1G, HosmiHasNoSignedModuleToVerify) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=" + std::to_string(kHosmiNic), "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("Error: Chosen device is not supported.\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u) << r.output;
}

}  // namespace
