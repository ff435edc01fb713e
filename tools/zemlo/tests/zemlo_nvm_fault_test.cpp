// zemlo on one 1G adapter whose NVM misbehaves: the Brenlo and Cuvat
// flash-emulated NVM on a write-protected flash part, firmware that holds
// the NVM semaphore, and the NVM step faults (a word write that does not
// land, the power lost at a word). What the run says must agree with what
// the NVM holds after a power cycle (read through the adapter layer, the
// checksum checked by the family's rule), and the same command succeeds
// once the fault is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

const std::string kDisabledLine = "    Adapter  1: IO is disabled. Reboot is required.\n";
const std::string kErrorLine = "    Adapter  1: IO encountered an unknown error.\n";
constexpr std::uint32_t kIoWord = 0x1A;
constexpr std::uint16_t kIoBit = 0x0200;

// A Mirabo flash part that knows the opcodes its NVM words configure
// (sector erase 0x20 in 4 KB sectors), with the given status register.
json Mirabo(const char* status) {
    return {{"flash", {{"size", "0x10000"}, {"status", status}}}};
}
json MiraboNvm() { return {{"contents", {{"0x11", "0x2000"}, {"0x12", "0x7E14"}, {"0x4A", "0x6000"}}}}; }

// A machine of one 1G adapter (NIC 1) whose model has these fields.
json OneAdapter(std::uint16_t device_id, const json& model) {
    json d = sim::DefaultMachineDescription();
    json m = model;
    m["kind"] = "tolva";
    m["device_id"] = device_id;
    d["pci"]["functions"] = json::array({{
        {"name", "tolva0"},
        {"bus", 0x30},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", device_id},
        {"class_code", 0x020000},
        {"nvm", {{"file", "tolva0.nvm"}, {"size", 0x10000}}},
        {"model", m},
    }});
    return d;
}

struct Nvm {
    OXA_STATUS open = 1;
    std::uint16_t io = 0;
    OXA_STATUS checksum = 1;
};

class ZemloNvmFault : public ZemloRun {
 protected:
    // The adapter as zemlo opens it: the I/O word and the checksum check.
    Nvm Read() {
        Nvm n;
        if (_OxaInitializeOs() != OXA_SUCCESS) return n;
        VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
        (void)VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list);
        VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, 0);
        n.open = node != nullptr ? VoskInitializeAdapter(ZEMLO_INIT_FLAGS, node) : 1;
        if (n.open == OXA_SUCCESS) {
            (void)OxaReadEeprom16(VoskGetAdapterHandle(node), kIoWord, &n.io);
            n.checksum = OxaVerifyEepromChecksum(VoskGetAdapterHandle(node));
        }
        VoskFreeAdapterList(&list);
        (void)OxaExitOsLayer();
        return n;
    }
    // Power cycle into the machine described now.
    void PowerUpAs(const json& description) {
        std::ofstream(machine_->directory() / "machine.json") << description.dump(2);
        PowerUp();
    }
    // The disable on a faulty machine, then the power cycle with the fault
    // removed: the run's verdict and the NVM must agree, and the same command
    // then succeeds. `power_cut`: the fault takes the host's power too, so
    // the run's verdict is not seen by anyone; only a success must be true.
    void Sweep(const json& faulty, const json& sound, bool power_cut, bool must_fail) {
        Boot(sound);
        const Nvm before = Read();
        ASSERT_EQ(before.open, OXA_SUCCESS);
        ASSERT_NE(before.io & kIoBit, 0) << "the factory image has IO enabled";
        PowerUpAs(faulty);
        const RunResult r = Run({"/NIC=1", "/D"});
        const bool said_done = r.exit_code == 0 && r.output.find(kDisabledLine) != std::string::npos;
        const bool said_failed = r.exit_code == 3 && r.output.find(kErrorLine) != std::string::npos;
        EXPECT_TRUE(said_done || said_failed) << r.exit_code << "\n" << r.output;
        if (must_fail) EXPECT_TRUE(said_failed) << r.output;
        PowerUpAs(sound);
        const Nvm after = Read();
        ASSERT_EQ(after.open, OXA_SUCCESS);
        const bool changed = after.checksum == OXA_SUCCESS && after.io == (before.io & ~kIoBit);
        if (said_done) EXPECT_TRUE(changed) << "success without the change in the NVM";
        if (said_failed && !power_cut) {
            EXPECT_FALSE(changed) << "failure reported with the change in force";
            // The old state stays whole unless a word of the change landed.
            if (after.io == before.io) EXPECT_EQ(after.checksum, OXA_SUCCESS);
        }
        const RunResult again = Run({"/NIC=1", "/D"});
        EXPECT_EQ(again.exit_code, 0) << again.output;
        EXPECT_NE(again.output.find(kDisabledLine), std::string::npos) << again.output;
        PowerUp();
        const Nvm fixed = Read();
        EXPECT_EQ(fixed.io, before.io & ~kIoBit);
        EXPECT_EQ(fixed.checksum, OXA_SUCCESS);
        const std::vector<std::string> table = TableRows(Run().output);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(IoOf(table[0]), "DIS");
    }
};

// A write-protected flash part ends the flash update without programming:
// the disable fails, the old image stays, and with the protection gone the
// same command works.
TEST_F(ZemloNvmFault, WriteProtectedMiraboFlashFailsTheChange) {
    for (const std::uint16_t id : {OMBEL_DEV_ID_BRENLO_COPPER, OMBEL_DEV_ID_CUVAT_COPPER}) {
        SCOPED_TRACE(id);
        Sweep(OneAdapter(id, {{"mirabo", Mirabo("0x1C")}, {"nvm", MiraboNvm()}}),
              OneAdapter(id, {{"mirabo", Mirabo("0x00")}, {"nvm", MiraboNvm()}}), false, true);
        TearDown();
    }
}

// Firmware that keeps the NVM semaphore the type takes (Brenlo: SWESMBI;
// Cuvat: the EXTCNF_CTRL software flag) stops the write, with the flash part
// and without it. A stuck SMBI only delays Brenlo's semaphore, which then
// goes on: that write must land.
struct SemaphoreCase {
    const char* name;
    std::uint16_t device_id;
    bool mirabo;
    const char* knob;
    bool must_fail;
};

class ZemloSemaphore : public ZemloNvmFault, public ::testing::WithParamInterface<SemaphoreCase> {};

TEST_P(ZemloSemaphore, WriteWaitsForTheNvmSemaphore) {
    const SemaphoreCase& c = GetParam();
    json sound = json::object();
    if (c.mirabo) sound = {{"mirabo", Mirabo("0x00")}, {"nvm", MiraboNvm()}};
    json faulty = sound;
    faulty[c.knob] = true;
    Sweep(OneAdapter(c.device_id, faulty), OneAdapter(c.device_id, sound), false, c.must_fail);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ZemloSemaphore,
    ::testing::Values(SemaphoreCase{"BrenloSwesmbi", OMBEL_DEV_ID_BRENLO_COPPER, false, "swesmbi_refused", true},
                      SemaphoreCase{"BrenloMiraboSwesmbi", OMBEL_DEV_ID_BRENLO_COPPER, true, "swesmbi_refused", true},
                      SemaphoreCase{"CuvatSwflag", OMBEL_DEV_ID_CUVAT_COPPER, false, "swflag_stuck", true},
                      SemaphoreCase{"CuvatMiraboSwflag", OMBEL_DEV_ID_CUVAT_COPPER, true, "swflag_stuck", true},
                      SemaphoreCase{"BrenloSmbi", OMBEL_DEV_ID_BRENLO_COPPER, false, "smbi_stuck", false},
                      SemaphoreCase{"FaddoSwesmbi", OMBEL_DEV_ID_FADDO_COPPER, false, "swesmbi_refused", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The NVM step faults on each kind of 1G NVM zemlo writes: an SPI EEPROM
// (Faddo, Hosmi: the I/O word, then the checksum word), the Mirabo flash (the flash
// update programs 2048 words, the signature word last) and the
// flash-emulated NVM without a part (one copy of 2048 words).
struct StepCase {
    const char* name;
    std::uint16_t device_id;
    bool mirabo;
    const char* knob;  // fail_word or power_loss_word
    std::uint32_t word;
    bool must_fail;
};

class ZemloStepFault : public ZemloNvmFault, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ZemloStepFault, VerdictAgreesWithTheNvm) {
    const StepCase& c = GetParam();
    json sound = {{"nvm", json::object()}};
    if (c.mirabo) sound = {{"mirabo", Mirabo("0x00")}, {"nvm", MiraboNvm()}};
    json faulty = sound;
    faulty["nvm"][c.knob] = c.word;
    const bool power_cut = std::string(c.knob) == "power_loss_word";
    Sweep(OneAdapter(c.device_id, faulty), OneAdapter(c.device_id, sound), power_cut, c.must_fail);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ZemloStepFault,
    ::testing::Values(StepCase{"SpiIoWordFails", OMBEL_DEV_ID_FADDO_COPPER, false, "fail_word", 1, true},
                      StepCase{"SpiChecksumWordFails", OMBEL_DEV_ID_FADDO_COPPER, false, "fail_word", 2, true},
                      StepCase{"SpiPowerAtIoWord", OMBEL_DEV_ID_FADDO_COPPER, false, "power_loss_word", 1, true},
                      StepCase{"SpiPowerAtChecksum", OMBEL_DEV_ID_FADDO_COPPER, false, "power_loss_word", 2, true},
                      StepCase{"HosmiIoWordFails", OMBEL_DEV_ID_HOSMI_COPPER, false, "fail_word", 1, true},
                      StepCase{"HosmiPowerAtChecksum", OMBEL_DEV_ID_HOSMI_COPPER, false, "power_loss_word", 2, true},
                      StepCase{"MiraboFirstWordFails", OMBEL_DEV_ID_BRENLO_COPPER, true, "fail_word", 1, true},
                      StepCase{"MiraboSignatureFails", OMBEL_DEV_ID_BRENLO_COPPER, true, "fail_word", 2048, true},
                      StepCase{"MiraboPowerAtFirst", OMBEL_DEV_ID_CUVAT_COPPER, true, "power_loss_word", 1, true},
                      StepCase{"MiraboPowerMidway", OMBEL_DEV_ID_BRENLO_COPPER, true, "power_loss_word", 1000, true},
                      StepCase{"MiraboPowerAtSignature", OMBEL_DEV_ID_BRENLO_COPPER, true, "power_loss_word", 2048,
                               true},
                      StepCase{"CopyPowerAtFirst", OMBEL_DEV_ID_CUVAT_COPPER, false, "power_loss_word", 1, true},
                      StepCase{"CopyPowerAtLast", OMBEL_DEV_ID_BRENLO_COPPER, false, "power_loss_word", 2048, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
