// A whole-image update of the default machine's 100G adapter (NIC 2), end to
// end: the update runs through the SDK in this process on the machine folder
// (as an update tool would), the folder is then loaded again as a new run
// does, and wickmor checks what the adapter holds. A newer signed image asks
// for a reboot and afterwards verifies with its new netlist version while the
// adapter keeps its own MAC address; an update the power cut off part-way
// fails and leaves exactly one valid Shadow RAM bank with the old modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

constexpr OXA_STATUS kRebootNeeded = 0x086A2058;
constexpr std::uint32_t kToolFlags = 0x68000820;  // flash, Shadow RAM and queues, as the tools open
constexpr std::uint8_t k100GBus = 94;
constexpr std::uint32_t kBankB = 0x10000;
const std::string kBothPassed =
    std::string("\nNVM module: Option ROM.\n") + kPassed + "\nNVM module: NVM.\n" + kPassed;

// The newer build of the default adapter's image, built once.
std::vector<std::uint8_t>& NewerImage() {
    static std::vector<std::uint8_t> image =
        sim::BuildNorlDefaultImage(sim::NorlNewerImageOptions(Default100GImageOptions()));
    return image;
}

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool BankValid(const std::vector<std::uint8_t>& flash, std::uint32_t bank) { return (flash[bank] & 0xC0) == 0x40; }

// The first LAN address (PF 0) of the preserved-field area of an image's
// valid bank, as the /DEVICES table prints it.
std::string FirstLanMac(const std::vector<std::uint8_t>& image) {
    const std::uint32_t bank = BankValid(image, 0) ? 0 : kBankB;
    const std::uint32_t pfa = Word(image, bank + 2 * 0x40);
    const std::uint32_t end = pfa + Word(image, bank + 2 * pfa);
    for (std::uint32_t at = pfa + 1; at + 1 < end;) {
        const std::uint16_t type = Word(image, bank + 2 * at);
        const std::uint16_t length = Word(image, bank + 2 * (at + 1));
        if (type == 0x10F && length >= 3) {
            char text[13];
            const std::uint32_t data = bank + 2 * (at + 2);
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", image[data], image[data + 1],
                          image[data + 2], image[data + 3], image[data + 4], image[data + 5]);
            return text;
        }
        at += 2u + length;
    }
    ADD_FAILURE() << "no LAN address table";
    return "";
}

class Wickmor100GUpdate : public WickmorRun {
 protected:
    // Loads the machine folder in this process (a new run), opens NIC 2 and
    // hands it to body; the machine is unloaded afterwards, its changed NVM
    // image written back as a run leaves it.
    void OnAdapter(const std::function<void(OXA_ADAPTER_HANDLE, sim::NorlModel&)>& body) {
        std::string error;
        std::unique_ptr<sim::Machine> loaded = sim::LoadMachine(machine_dir(), &error);
        ASSERT_NE(loaded, nullptr) << error;
        sim::Machine& machine = *loaded;
        sim::SetCurrentMachine(std::move(loaded));
        sim::PciFunction* function = nullptr;
        for (auto& f : machine.functions)
            if (f->bus == k100GBus) function = f.get();
        ASSERT_NE(function, nullptr);
        auto* model = dynamic_cast<sim::NorlModel*>(function->model.get());
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
        OXA_DEVICE_LOCATION location{};
        location.LocationWord = function->LocationWord();
        OXA_ADAPTER_HANDLE handle = nullptr;
        const OXA_STATUS opened = OxaInitializeAdapter(&location, nullptr, &handle, kToolFlags);
        EXPECT_EQ(opened, OXA_SUCCESS);
        if (opened == OXA_SUCCESS) body(handle, *model);
        if (handle != nullptr) (void)OxaReleaseAdapter(handle);
        (void)OxaExitOsLayer();
        if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
        _OxaSetDriverHandle(host::kInvalidHandle);
        sim::SetCurrentMachine(nullptr);
    }

    static std::string NetlistVersion(OXA_ADAPTER_HANDLE handle, std::vector<std::uint8_t>* image = nullptr) {
        char text[256] = {};
        const OXA_STATUS status = OxaGetFlashModuleVersionStringFromBuffer(
            handle, image != nullptr ? image->data() : nullptr,
            image != nullptr ? static_cast<std::uint32_t>(image->size()) : 0, text);
        EXPECT_EQ(status, OXA_SUCCESS);
        return text;
    }

    std::vector<std::uint8_t> Flash() {
        const std::string bytes = ReadFile(machine_dir() / kNorlNvmFile);
        return {bytes.begin(), bytes.end()};
    }

    static std::size_t Seen(sim::NorlModel& model, std::uint16_t opcode) {
        std::size_t n = 0;
        for (const sim::NorlSeenCommand& c : model.commands_seen())
            n += static_cast<std::uint16_t>(c.command[2] | (c.command[3] << 8)) == opcode;
        return n;
    }
};

// The acceptance run: the newer image is written and activated, the call
// asks for a reboot; after it the adapter verifies, reports the newer netlist
// version and still shows its own first LAN address.
TEST_F(Wickmor100GUpdate, NewerImageAsksForRebootThenVerifiesWithTheNewVersionAndTheOldMac) {
    MakeMachine(DefaultMachine(0));
    const std::string mac = FirstLanMac(Norl100GImage::Get().bytes());
    ASSERT_NE(FirstLanMac(NewerImage()), mac) << "the newer image must carry other addresses";
    std::string old_version;
    std::string new_version;
    OnAdapter([&](OXA_ADAPTER_HANDLE handle, sim::NorlModel&) {
        old_version = NetlistVersion(handle);
        new_version = NetlistVersion(handle, &NewerImage());
        ASSERT_NE(old_version, new_version);
        EXPECT_EQ(OxaWriteSharedFlashImageEx(handle, NewerImage().data(),
                                             static_cast<std::uint32_t>(NewerImage().size()), 0, nullptr),
                  kRebootNeeded);
    });
    const RunResult verify = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    EXPECT_NE(verify.output.find(kBothPassed), std::string::npos) << verify.output;
    const RunResult devices = Run({"/DEVICES"});
    EXPECT_EQ(devices.exit_code, 0) << devices.output;
    const std::vector<std::string> rows = DeviceRows(devices.output);
    ASSERT_EQ(rows.size(), 18u) << devices.output;  // 40G, 100G, the seven 10G functions, the two 1G adapters, norlex, yelt, 10/100, first 10G, the module-4 board's two ports, the switch PF
    EXPECT_EQ(rows[14].substr(4), "123/00/00 1F5A-2A00 021F5A107B00 N/A Torq Corvane 10G CX4 Adapter\n") << rows[14];
    EXPECT_EQ(rows[15].substr(4), "124/00/00 1F5B-4400 021F5B440000 N/A Torq Quillet Network Connection\n") << rows[15];
    EXPECT_EQ(rows[16].substr(4), "124/00/01 1F5B-4400 021F5B440001 N/A Torq Quillet Network Connection\n") << rows[16];
    EXPECT_EQ(rows.back().substr(4), "125/00/00 1F5A-6A00 021F5A107D00 N/A Torq Gantholm Switch Controller\n") << rows.back();
    EXPECT_EQ(rows[1].substr(0, 37), " 2) 094/00/00 1F5A-7A00 " + mac + " ") << rows[1];
    OnAdapter([&](OXA_ADAPTER_HANDLE handle, sim::NorlModel&) {
        EXPECT_EQ(NetlistVersion(handle), new_version);
        std::uint32_t module = 0;
        std::uint32_t mismatch = 0;
        EXPECT_EQ(OxaVerifyNvm(handle, NewerImage().data(), static_cast<std::uint32_t>(NewerImage().size()),
                               &module, &mismatch, nullptr),
                  OXA_SUCCESS)
            << "module " << module;
        EXPECT_EQ(OxaVerifyEepromChecksum(handle), OXA_SUCCESS);
    });
    const std::vector<std::uint8_t> flash = Flash();
    EXPECT_NE(BankValid(flash, 0), BankValid(flash, kBankB));
}

// The command window's interruptions are covered in process
// (sdk/oxa/adapters/module7/tests/norl_model_write_test.cpp).
struct Interruption {
    const char* name;
    int revision;      // 0: the tools queue's ring, 1: the command window
    const char* step;  // page, sector or activation
    unsigned at;
};

class Wickmor100GInterrupted : public Wickmor100GUpdate, public ::testing::WithParamInterface<Interruption> {};

// The power goes at one step of the update: the call fails, nothing is
// activated after a failed write, and the next run finds one valid bank with
// a good checksum and the old modules, which wickmor passes.
TEST_P(Wickmor100GInterrupted, TheCallFailsAndTheNextRunFindsTheOldImage) {
    const Interruption& c = GetParam();
    MakeMachine(DefaultMachine(c.revision, {{"nvm_writes", {{"power_loss", {{"step", c.step}, {"at", c.at}}}}}}));
    OnAdapter([&](OXA_ADAPTER_HANDLE handle, sim::NorlModel& model) {
        model.RecordCommands(true);
        const OXA_STATUS status = OxaWriteSharedFlashImageEx(
            handle, NewerImage().data(), static_cast<std::uint32_t>(NewerImage().size()), 0, nullptr);
        EXPECT_NE(status, OXA_SUCCESS);
        EXPECT_NE(status, kRebootNeeded);
        EXPECT_FALSE(model.powered());
        if (std::string(c.step) != "activation") {
            EXPECT_EQ(Seen(model, 0x0707), 0u);
        }
        EXPECT_EQ(Seen(model, 0x0709), 0u);
    });
    const std::vector<std::uint8_t> flash = Flash();
    EXPECT_TRUE(BankValid(flash, 0));
    EXPECT_FALSE(BankValid(flash, kBankB));
    const RunResult verify = Run({"/NIC=2", "/VERIFY"});
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    EXPECT_NE(verify.output.find(kBothPassed), std::string::npos) << verify.output;
    OnAdapter([&](OXA_ADAPTER_HANDLE handle, sim::NorlModel&) {
        EXPECT_EQ(OxaVerifyEepromChecksum(handle), OXA_SUCCESS);
        std::vector<std::uint8_t> factory = Norl100GImage::Get().bytes();
        std::uint32_t module = 0;
        std::uint32_t mismatch = 0;
        EXPECT_EQ(OxaVerifyNvm(handle, factory.data(), static_cast<std::uint32_t>(factory.size()), &module,
                               &mismatch, nullptr),
                  OXA_SUCCESS)
            << "module " << module;
        EXPECT_NE(NetlistVersion(handle), NetlistVersion(handle, &NewerImage()));
    });
}

INSTANTIATE_TEST_SUITE_P(Steps, Wickmor100GInterrupted,
                         ::testing::Values(Interruption{"RingPage", 0, "page", 3},
                                           Interruption{"RingSector", 0, "sector", 2},
                                           Interruption{"RingActivation", 0, "activation", 5}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.name; });

}  // namespace
