// Runs an NVM image, laid at the start of a simulated 40G adapter's flash,
// through quorl's 40G reading and printing path (the port-option structures,
// the current mode, the option table and the device view's texts) and checks
// what must hold for any image: the table holds no more entries than were
// read, every name ends inside its allocation, and nothing reads outside the
// flash. Shared by the fuzz target and the seed replay.
//
// Input: up to 64 KB laid at flash offset 0 (the first Shadow RAM bank, which
// the adapter then loads), the rest of the bank erased.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"
#include "tools/quorl/lib/src/quorl_fjelk_device.h"
#include "tools/quorl/quorl_devices.h"

namespace quorl_anvm {

inline constexpr std::size_t kLargestInput = 0x10000;

// A machine with one 40G adapter opened as quorl opens it: a 2 MB flash and
// the smallest Shadow RAM (512 words), so that most words are read from the
// flash window and an input with large counts still runs in moments (a
// Shadow RAM word costs an NVM ownership round trip); the Shadow RAM is
// loaded from the same bytes, so every word reads the input either way.
class Rig {
 public:
    Rig() {
        nlohmann::json d = sim::DefaultDescription();
        nlohmann::json fn = {{"name", "fjelk0"},
                             {"bus", 24},
                             {"device", 0},
                             {"vendor_id", "0x1F5A"},
                             {"device_id", "0x4A01"},
                             {"class_code", "0x020000"},
                             {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"size", "0x1000000"}},
                                                             {{"index", 3}, {"kind", "memory64"}, {"size", "0x8000"}}})},
                             {"model", {{"kind", "fjelk"}, {"device_id", "0x4A01"}, {"flash_size", 2u << 20}, {"shadow_ram_size_code", 0}}}};
        d["pci"]["functions"] = nlohmann::json::array({fn});
        machine_ = std::make_unique<sim::TempMachine>(d);
        model_ = dynamic_cast<sim::FjelkModel*>(machine_->machine().functions[0]->model.get());
        _OxaResetDebugState();
        started_ = OxaInitializeOsLayer(nullptr) == 0;
        // Once the adapter is open, registers and the flash window are
        // reached through the user mapping rather than one driver request
        // per access: the same accesses, at a fraction of the cost (heavy
        // inputs read thousands of words).
        if (started_ && QuorlGetDevicesList(&devices_) == 0 && QuorlInitializeDevicesList(&devices_, 1) == 0)
            device_ = static_cast<QUORL_DEVICE*>(QuorlListGetItemData(QuorlListGetHead(&devices_)));
        if (device_ != nullptr) OxaEnableUserMapping();
    }
    ~Rig() {
        OxaDisableUserMapping();
        (void)QuorlReleaseDevicesList(&devices_);
        if (started_) (void)OxaExitOsLayer();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    QUORL_DEVICE* device() const { return device_; }
    sim::FjelkModel& model() const { return *model_; }

 private:
    std::unique_ptr<sim::TempMachine> machine_;
    sim::FjelkModel* model_ = nullptr;
    QUORL_LIST devices_ = {};
    QUORL_DEVICE* device_ = nullptr;
    bool started_ = false;
};

inline Rig& TheRig() {
    static Rig rig;
    return rig;
}

struct Result {
    const char* failure;     // null when every check held
    QUORL_STATUS status;     // of the parse
    std::uint32_t options;   // entries read
};

inline Result CheckAnvm(Rig& rig, const std::uint8_t* data, std::size_t size) {
    Result result{nullptr, 0, 0};
    QUORL_DEVICE* device = rig.device();
    if (device == nullptr) {
        result.failure = "the adapter did not open";
        return result;
    }
    sim::FjelkNvm& nvm = rig.model().nvm();
    nvm.EraseFlash(0, static_cast<std::uint32_t>(kLargestInput));
    nvm.ProgramFlash(0, std::span<const std::uint8_t>(data, std::min(size, kLargestInput)));
    nvm.Reload();
    rig.model().firmware().Restart();

    _QuorlFjelkFreeLinkModes(device);
    device->CurrentLinkMode = 0;
    result.status = QuorlGetOptions(device, 1);
    result.options = device->OptionsCount;
    const auto* modes = static_cast<const QUORL_FJELK_LINK_MODE*>(device->Options);
    if (result.options != 0 && modes == nullptr) result.failure = "a count without a table";
    for (std::uint32_t i = 0; result.failure == nullptr && i < result.options; ++i) {
        if (modes[i].Name == nullptr) result.failure = "an entry without a name";
        else if (std::strlen(modes[i].Name) > 2u * modes[i].NameLength) result.failure = "a name runs past its length";
    }
    (void)QuorlPrintPortOptions(device);
    volatile std::size_t sink = 0;
    sink = sink + std::strlen(QuorlGetConnectorType(device, 0)) + std::strlen(QuorlGetPortSpeed(device, 0)) +
           std::strlen(QuorlGetQuads(device)) + std::strlen(QuorlGetLanesPerPfCount(device, 0)) +
           std::strlen(device->Description);
    if (std::memchr(device->Description, '\0', sizeof(device->Description)) == nullptr)
        result.failure = "the description is not terminated";
    // The table goes with the input: an input that leaves an allocation
    // behind is run again by the fuzzer to look for a leak.
    _QuorlFjelkFreeLinkModes(device);
    return result;
}

}  // namespace quorl_anvm
