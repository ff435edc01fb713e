// wickmor end to end on the default machine's 100G adapter (NIC 2): the
// listing row and the verification of its two signed modules (Option ROM with
// its own key, NVM module) on a machine whose controller talks through the
// tools queue's ring (PCI revision 0, the default) and on one that offers the
// register command window (revision 1); tampered copies, the key dump, the
// unprotected and recovery states, an adapter without an Option ROM and the
// adapter's own image file on the default machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/norl_nvm.h"
#include "sim/machine_loader.h"
#include "sim/signing.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

constexpr std::uint16_t kOptionRomPointer = 0x44;
constexpr std::uint16_t kNvmModulePointer = 0x42;

const std::string kOptionRomPassed = std::string("\nNVM module: Option ROM.\n") + kPassed;
const std::string kNvmPassed = std::string("\nNVM module: NVM.\n") + kPassed;

struct NorlMachine {
    const char* name;
    int revision;
};

class Wickmor100G : public WickmorRun, public ::testing::WithParamInterface<NorlMachine> {
 protected:
    json Description() const { return DefaultMachine(GetParam().revision); }
};

// Row 2: bus 94, the maker's 100G device, the MAC address of its PF 0
// (preserved-field area), protected flash and its branding.
TEST_P(Wickmor100G, DevicesListsTheAdapterSecondWithProtectedFlashAndItsBranding) {
    MakeMachine(Description());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    ASSERT_EQ(rows.size(), 18u) << r.output;  // then the seven 10G functions (buses 0x70-0x75), the two 1G adapters, norlex, yelt and the 10/100 adapter, the first 10G and the module-4 board's two ports, the switch PF
    EXPECT_EQ(rows[14].substr(4), "123/00/00 1F5A-2A00 021F5A107B00 N/A Torq Corvane 10G CX4 Adapter\n") << rows[14];
    EXPECT_EQ(rows[15].substr(4), "124/00/00 1F5B-4400 021F5B440000 N/A Torq Quillet Network Connection\n") << rows[15];
    EXPECT_EQ(rows[16].substr(4), "124/00/01 1F5B-4400 021F5B440001 N/A Torq Quillet Network Connection\n") << rows[16];
    EXPECT_EQ(rows.back().substr(4), "125/00/00 1F5A-6A00 021F5A107D00 N/A Torq Gantholm Switch Controller\n") << rows.back();
    EXPECT_EQ(rows[1], " 2) 094/00/00 1F5A-7A00 021F5A640000 YES Torq Skerrow 100G QSFP28 Network Conne\n");
}

TEST_P(Wickmor100G, VerifyPassesTheOptionRomAndTheNvmModule) {
    MakeMachine(Description());
    const RunResult r = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(kOptionRomPassed + kNvmPassed), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 2u) << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Machines, Wickmor100G,
                         ::testing::Values(NorlMachine{"Ring", 0}, NorlMachine{"Window", 1}),
                         [](const ::testing::TestParamInfo<NorlMachine>& info) { return info.param.name; });

// The other cases on the default machine (the tools queue's ring): the
// module data the adapter gives are the same on both machines, as the
// verification above shows.
class Wickmor100GDefault : public WickmorRun {};

// One changed byte in the body of the copy the adapter runs fails that
// module only.
TEST_F(Wickmor100GDefault, TamperedActiveOptionRomFailsWithExitCode11) {
    std::vector<std::uint8_t> image = Norl100GImage::Get().bytes();
    image[Norl100GImage::Get().Copy(kOptionRomPointer, true).offset + 100] ^= 0x01;
    MakeMachine(DefaultMachine(0), nullptr, &image);
    const RunResult r = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_NE(r.output.find("\nNVM module: Option ROM.\nNVM RSA signature verification Error: Verification failed.\n" +
                            std::string(kFailed) + kNvmPassed),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 1u);
}

// The copies the adapter does not run are not what it verifies.
TEST_F(Wickmor100GDefault, TamperedInactiveCopiesStillPass) {
    std::vector<std::uint8_t> image = Norl100GImage::Get().bytes();
    for (std::uint16_t pointer : {kOptionRomPointer, kNvmModulePointer}) {
        const sim::NorlImageModule& inactive = Norl100GImage::Get().Copy(pointer, false);
        image[inactive.offset + 100] ^= 0x01;
        image[inactive.offset + inactive.size - 1] ^= 0x80;
    }
    MakeMachine(DefaultMachine(0), nullptr, &image);
    const RunResult r = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(kOptionRomPassed + kNvmPassed), std::string::npos) << r.output;
}

// Without an Option ROM (pointer word 0x7FFF) only the NVM module is signed.
TEST_F(Wickmor100GDefault, WithoutAnOptionRomOnlyTheNvmModuleIsVerified) {
    sim::NorlImageOptions options = Default100GImageOptions();
    options.orom_pages = 0;
    const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(options);
    MakeMachine(DefaultMachine(0), nullptr, &image);
    const RunResult r = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(kNvmPassed), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 1u) << r.output;
}

// The adapter's own image as a file verifies in reference to it.
TEST_F(Wickmor100GDefault, ImageFileOfTheAdaptersOwnImagePasses) {
    MakeMachine(DefaultMachine(0));
    WriteImage(folder_ / "nvm.bin", Norl100GImage::Get().bytes());
    const RunResult r = Run({"/NIC=2", "/VERIFY", "/DEBUG_FILE=nvm.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(std::regex_search(r.output,
                                  std::regex("\nVerifying modules from file \"nvm.bin\" in reference to adapter:\n"
                                             "\\(B/D/F\\) 94/00/00 - [^\\n]+\n")))
        << r.output;
    EXPECT_NE(r.output.find(kOptionRomPassed + kNvmPassed), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 0u);
}



// The key dump shows each module's modulus: the Option ROM's own key and the
// family's key for the NVM module.
TEST_F(Wickmor100GDefault, KeyShowsTheTwoModuli) {
    MakeMachine(DefaultMachine(0));
    const RunResult r = Run({"/NIC=2", "/KEY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Count(r.output, "Public Key:\n"), 2u) << r.output;
    std::string moduli[2];
    const std::uint32_t ids[2] = {7, 14};
    for (int k = 0; k < 2; ++k) {
        sim::SigningPublicKey key;
        std::string error;
        ASSERT_TRUE(sim::ReadSigningPublicKey(sim::SigningKeyDirectory() / sim::SigningKeyFileName(0x70002, ids[k]),
                                              &key, &error))
            << error;
        char hex[3];
        for (std::size_t i = 0; i < sizeof(key.modulus); ++i) {
            if (i % 32 == 0) moduli[k] += "\n\t";
            std::snprintf(hex, sizeof(hex), "%02x", key.modulus[i]);
            moduli[k] += hex;
        }
    }
    ASSERT_NE(moduli[0], moduli[1]);
    const auto orom = r.output.find("\nNVM module: Option ROM.\nPublic Key:\n\tModulus (2048 bit):" + moduli[0] + "\n");
    const auto nvm = r.output.find("\nNVM module: NVM.\nPublic Key:\n\tModulus (2048 bit):" + moduli[1] + "\n");
    EXPECT_NE(orom, std::string::npos) << r.output;
    EXPECT_NE(nvm, std::string::npos) << r.output;
    EXPECT_LT(orom, nvm);
}

TEST_F(Wickmor100GDefault, FlashDebugModeSkipsVerificationWithExitCode4) {
    MakeMachine(DefaultMachine(0, {{"flash_debug", true}}));
    const RunResult r = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("Error: Unprotected flash mode. Verification skipped.\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u);
}

TEST_F(Wickmor100GDefault, RecoveryStateRefusesTheActionWithExitCode14) {
    MakeMachine(DefaultMachine(0, {{"firmware_state", "0x30"}}));
    const RunResult r = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_NE(r.output.find("Error: Selected device is in recovery mode. Requested action is not available.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u);
}

}  // namespace
