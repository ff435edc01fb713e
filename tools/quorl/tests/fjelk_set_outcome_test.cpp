// quorl's 40G set (the feature record, then the checksum commit) under one
// firmware or flash fault at a time: a refused, unanswered or critical
// command, one carried out under an error answer, a lost or wrong completion
// event, the power lost at a step. The main flow runs in the test process;
// after a power cycle the flash's valid Shadow RAM bank (its checksum
// checked) holds the new mode exactly when the run said "All actions
// succeeded." with exit code 0, and the same command run again without the
// fault sets the mode (or finds it already set).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/devices/fjelk_nvm.h"
#include "tools/quorl/quorl_main.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;
using NvmKind = sim::FjelkNvmFault::Kind;
using Step = sim::FjelkNvmStep;
using FwKind = sim::FjelkFault::Kind;

constexpr std::uint16_t kOldMode = 0x0103;
constexpr std::uint16_t kNewMode = 0x0501;

// One fault: a flash or firmware NVM step (the nth of its kind), or the
// firmware's answer to one opcode (the nth such command; 0: the last one a
// fault-free set sends).
struct Fault {
    bool nvm = true;
    NvmKind nvm_kind = NvmKind::kError;
    Step step = Step::kUpdate;
    FwKind fw_kind = FwKind::kReturnCode;
    bool done_anyway = false;  // carried out, answered with an error
    std::uint16_t opcode = 0;
    std::uint32_t nth = 1;
    std::uint32_t count = 1;  // 0: every one from the nth on
};

std::string FaultName(const Fault& f) {
    static const char* const kNvmKinds[] = {"Error", "Busy", "NoEvent", "OtherOffset", "PowerLoss"};
    static const char* const kFwKinds[] = {"NoAnswer", "Critical", "Refused", "DoneButError"};
    const std::string position = f.nth == 0 ? "Last" : std::to_string(f.nth);
    const std::string count = f.count == 0 ? "Always" : std::to_string(f.count);
    char text[96];
    if (f.nvm) {
        std::snprintf(text, sizeof text, "%s_%s%s_x%s", kNvmKinds[static_cast<int>(f.nvm_kind)],
                      f.step == Step::kCommit ? "Commit" : "Update", position.c_str(), count.c_str());
    } else {
        std::snprintf(text, sizeof text, "%s_%04X_%s_x%s",
                      f.done_anyway ? "DoneButError" : kFwKinds[static_cast<int>(f.fw_kind)], f.opcode,
                      position.c_str(), count.c_str());
    }
    return text;
}
void PrintTo(const Fault& f, std::ostream* os) { *os << FaultName(f); }

Fault Nvm(NvmKind kind, Step step, std::uint32_t nth, std::uint32_t count = 1) {
    Fault f;
    f.nvm_kind = kind;
    f.step = step;
    f.nth = nth;
    f.count = count;
    return f;
}

Fault Fw(FwKind kind, std::uint16_t opcode, std::uint32_t nth, std::uint32_t count = 1, bool done = false) {
    Fault f;
    f.nvm = false;
    f.fw_kind = kind;
    f.opcode = opcode;
    f.nth = nth;
    f.count = count;
    f.done_anyway = done;
    return f;
}

struct SetRun {
    std::uint32_t code = 0;
    std::string out;
};

class QuorlFjelkSetOutcome : public ::testing::TestWithParam<Fault> {
 protected:
    // One machine of one 40G adapter for the table; the OS layer stays up.
    static void SetUpTestSuite() {
        _OxaResetDebugState();
        unsetenv("TORQ_DEBUG_LOG");
        unsetenv("QUORL_DEBUG_LOG");
        previous_ = new std::filesystem::path(std::filesystem::current_path());
        machine_ = new sim::TempMachine(MachineWith({Fjelk("fjelk0", 24, 0)}));
        std::filesystem::current_path(machine_->directory());
        ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
        sim::FjelkNvm& nvm = Nvm();
        banks_ = new std::vector<std::uint8_t>(2 * sim::kFjelkBankBytes);
        nvm.ReadFlash(0, *banks_);
        // A fault-free set shows how many commands of each opcode it sends.
        const SetRun clean = Set();
        ASSERT_EQ(clean.code, 0u) << clean.out;
        for (int set = 0; set < sim::kFjelkQueueSets; ++set) {
            const auto& seen = Model().opcodes_processed(set);
            for (std::uint16_t op : seen) ++sent_[op];
        }
    }
    static void TearDownTestSuite() {
        (void)OxaExitOsLayer();
        QuorlSetAdapterInitializer(nullptr);
        _QuorlNorlSetAdapterAccess(nullptr);
        QuorlResetOptionTable();
        std::filesystem::current_path(*previous_);
        delete machine_;
        delete banks_;
        delete previous_;
        _OxaResetDebugState();
    }
    void SetUp() override {
        PowerCycle();
        Nvm().EraseFlash(0, static_cast<std::uint32_t>(banks_->size()));
        Nvm().ProgramFlash(0, *banks_);
        PowerCycle();
    }

    static sim::FjelkModel& Model() {
        return *dynamic_cast<sim::FjelkModel*>(machine_->machine().functions.at(0)->model.get());
    }
    static sim::FjelkNvm& Nvm() { return Model().nvm(); }

    // "quorl -nic=1 -set 4x10G" in the test process.
    static SetRun Set() {
        const char* argv[] = {"quorl", "-nic=1", "-set", "4x10G"};
        ::testing::internal::CaptureStdout();
        SetRun r;
        r.code = QuorlMain(4, argv);
        r.out = ::testing::internal::GetCapturedStdout();
        QuorlResetOptionTable();
        return r;
    }
    // Faults gone, the flash loaded afresh into the Shadow RAM, the firmware started over.
    static void PowerCycle() {
        Model().firmware().SetFaults({});
        Nvm().SetFaults({});
        Nvm().Reload();
        Model().firmware().Restart();
    }
    // Feature 0xFFF1 of the Shadow RAM (0: not listed).
    static std::uint16_t ModeInShadowRam() {
        const std::uint32_t list = Nvm().ReadWord(0x49);
        for (std::uint32_t i = 0; i < Nvm().ReadWord(list) / 2u; ++i)
            if (Nvm().ReadWord(list + 1 + 2 * i) == 0xFFF1) return Nvm().ReadWord(list + 2 + 2 * i);
        return 0;
    }
    // The mode of the Shadow RAM just loaded from the flash; nothing unless
    // exactly one bank is valid and its checksum holds.
    static std::optional<std::uint16_t> ModeInFlash() {
        int valid = 0;
        for (const std::uint32_t base : {std::uint32_t{0}, sim::kFjelkBank1Offset})
            valid += sim::FjelkBankValid(static_cast<std::uint16_t>(Nvm().FlashByte(base) | Nvm().FlashByte(base + 1) << 8));
        if (valid != 1 || !sim::FjelkShadowRamChecksumValid(Nvm().shadow_ram())) return std::nullopt;
        return ModeInShadowRam();
    }

    static void Arm(const Fault& f) {
        if (f.nvm) {
            sim::FjelkNvmFault fault;
            fault.kind = f.nvm_kind;
            fault.step = f.step;
            fault.nth = f.nth;
            fault.count = f.count;
            Nvm().SetFaults({fault});
            return;
        }
        sim::FjelkFault fault;
        fault.kind = f.done_anyway ? FwKind::kPatch : f.fw_kind;
        if (f.done_anyway) fault.bytes = {{6, 5}};  // return code 5 in the answer
        fault.opcode = f.opcode;
        fault.skip = (f.nth != 0 ? f.nth : static_cast<std::uint32_t>(sent_[f.opcode])) - 1;
        fault.count = f.count;
        fault.return_code = 5;
        Model().firmware().SetFaults({fault});
    }

    static sim::TempMachine* machine_;
    static std::vector<std::uint8_t>* banks_;
    static std::filesystem::path* previous_;
    static std::map<std::uint16_t, std::size_t> sent_;
};

sim::TempMachine* QuorlFjelkSetOutcome::machine_ = nullptr;
std::vector<std::uint8_t>* QuorlFjelkSetOutcome::banks_ = nullptr;
std::filesystem::path* QuorlFjelkSetOutcome::previous_ = nullptr;
std::map<std::uint16_t, std::size_t> QuorlFjelkSetOutcome::sent_;

TEST_P(QuorlFjelkSetOutcome, ExitCodeAndMessageMatchTheFlashAndARerunSets) {
    Arm(GetParam());
    const SetRun faulted = Set();
    // A failure leaves nothing in the Shadow RAM for a later commit to save,
    // unless nothing could reach the part any more: it lost its power, or its
    // admin queue stopped (a critical error, an answer that never came).
    const Fault& f = GetParam();
    const bool reachable = f.nvm ? !Nvm().power_lost()
                                 : f.fw_kind != FwKind::kCriticalError && f.fw_kind != FwKind::kNoAnswer;
    if (faulted.code != 0 && reachable) EXPECT_EQ(ModeInShadowRam(), kOldMode) << faulted.out;
    PowerCycle();
    const std::optional<std::uint16_t> held = ModeInFlash();
    ASSERT_TRUE(held.has_value()) << "no valid bank with a good checksum\n" << faulted.out;
    if (faulted.code == 0) {
        EXPECT_EQ(*held, kNewMode) << faulted.out;
        EXPECT_NE(faulted.out.find("Done.\nNew configuration was set: 4x10G\n"), std::string::npos) << faulted.out;
        EXPECT_NE(faulted.out.find("\nAll actions succeeded.\n"), std::string::npos) << faulted.out;
    } else {
        EXPECT_EQ(*held, kOldMode) << "exit " << faulted.code << "\n" << faulted.out;
        EXPECT_EQ(faulted.out.find("New configuration was set"), std::string::npos) << faulted.out;
        EXPECT_NE(faulted.out.find("\nError: "), std::string::npos) << faulted.out;
    }

    const SetRun again = Set();
    EXPECT_EQ(again.code, 0u) << again.out;
    // A set that failed left the old mode: the rerun changes it.
    EXPECT_EQ(again.out.find("Done.\n") != std::string::npos, faulted.code != 0) << again.out;
    PowerCycle();
    EXPECT_EQ(ModeInFlash(), std::optional<std::uint16_t>(kNewMode));
}

// A clean set sends one update (the checksum commit, the first update and
// the first commit); a failed one puts the old mode back with a second. A
// fault that catches every step from the first catches both.
std::vector<Fault> Faults() {
    return {
        Nvm(NvmKind::kError, Step::kUpdate, 1),
        Nvm(NvmKind::kBusy, Step::kUpdate, 1, 0),
        Nvm(NvmKind::kNoEvent, Step::kUpdate, 1),
        Nvm(NvmKind::kNoEvent, Step::kUpdate, 1, 0),
        Nvm(NvmKind::kOtherOffset, Step::kUpdate, 1),
        Nvm(NvmKind::kPowerLoss, Step::kUpdate, 1),
        Nvm(NvmKind::kError, Step::kCommit, 1),
        Nvm(NvmKind::kPowerLoss, Step::kCommit, 1),
        Fw(FwKind::kReturnCode, 0x0705, 1),
        Fw(FwKind::kCriticalError, 0x0705, 1),
        Fw(FwKind::kPatch, 0x0705, 1, 1, true),
        Fw(FwKind::kPatch, 0x0705, 1, 0, true),
        Fw(FwKind::kReturnCode, 0x0703, 1),
        Fw(FwKind::kCriticalError, 0x0703, 1),
        Fw(FwKind::kNoAnswer, 0x0703, 1),
        Fw(FwKind::kPatch, 0x0703, 1, 1, true),
        Fw(FwKind::kPatch, 0x0703, 1, 0, true),
        // The write ownership (the last request a clean set sends) and the last release.
        Fw(FwKind::kReturnCode, 0x0008, 0),
        Fw(FwKind::kPatch, 0x0009, 0, 1, true),
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, QuorlFjelkSetOutcome, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return FaultName(info.param); });

}  // namespace
