// quorl -set on a machine of one 100G adapter under each of the firmware's
// NVM write faults: the exit code and the closing message must say what
// the flash holds once the machine starts again (read by the next run and
// from the image's valid Shadow RAM bank, whose checksum must hold), and the
// same command must put the option in force once the fault is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/norl_nvm.h"
#include "sim/devices/norl_port_options.h"
#include "tools/quorl/tests/quorl_run_rig.h"

namespace quorl_fault {
namespace {

using namespace quorl_run;

constexpr const char* kNorlFile = "norl0.nvm";

const std::vector<std::uint8_t>& NorlImage() {
    static const std::vector<std::uint8_t> image = [] {
        sim::NorlImageOptions options;
        options.flash_size = 8u << 20;
        options.signing_mac_type = 0x70002;
        options.device_id = 0x7A00;
        return sim::BuildNorlDefaultImage(options);
    }();
    return image;
}

// The default machine's 100G adapter alone (NIC 1), its model with the changes.
json OneNorl(const json& changes) {
    json d = sim::DefaultMachineDescription();
    json kept = json::array();
    for (json f : d["pci"]["functions"]) {
        if (!f.contains("model") || f["model"]["kind"] != "norl") continue;
        f["model"].update(changes);
        kept.push_back(f);
    }
    d["pci"]["functions"] = kept;
    return d;
}

struct FaultCase {
    const char* name;
    json nvm_writes;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Quorl100GFaults : public QuorlRun, public ::testing::WithParamInterface<FaultCase> {
 protected:
    void Describe(const json& changes) {
        std::string error;
        ASSERT_TRUE(sim::WriteDescription(machine_dir(), OneNorl(changes), &error)) << error;
    }
    // The option index the image's valid bank selects; the bank's checksum must hold.
    int SelectedInFlash() {
        const std::string bytes = ReadFile(machine_dir() / kNorlFile);
        const std::vector<std::uint8_t> f(bytes.begin(), bytes.end());
        const std::optional<std::uint32_t> bank = ValidBank(f);
        if (!bank) {
            ADD_FAILURE() << "not exactly one valid Shadow RAM bank";
            return -1;
        }
        std::vector<std::uint16_t> words(sim::kNorlBankBytes / 2);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<std::uint16_t>(f.at(*bank + 2 * i) | f.at(*bank + 2 * i + 1) << 8);
        EXPECT_EQ(sim::NorlShadowRamVerifySum(words), sim::kNorlChecksumBase) << "checksum of the valid bank";
        return words[sim::kNorlPortOptionSelectWord];
    }
};

const std::string kSet = "New configuration was set: 2x50\n";
const std::string kAllSucceeded = "All actions succeeded.";
const std::string kActive2x50 = "    X    2x50 ";
const std::string kActive4x25 = "    X    4x25 ";

TEST_P(Quorl100GFaults, TheExitCodeIsWhatTheFlashHoldsAndARerunRepairs) {
    const FaultCase& c = GetParam();
    Describe({{"nvm_writes", c.nvm_writes}});
    WriteImage(machine_dir() / kNorlFile, NorlImage());
    const RunResult set = Run({"-nic=1", "-set", "2x50"});

    Describe(json::object());
    const RunResult get = Run({"-nic=1", "-get"});
    const int selected = SelectedInFlash();
    if (set.exit_code == 0) {
        EXPECT_NE(set.output.find(kSet), std::string::npos) << set.output;
        EXPECT_NE(get.output.find(kActive2x50), std::string::npos) << "reported set, not in force:\n" << get.output;
        EXPECT_EQ(selected, 1);
    } else {
        EXPECT_EQ(set.output.find(kSet), std::string::npos) << set.output;
        EXPECT_EQ(set.output.find(kAllSucceeded), std::string::npos) << set.output;
        EXPECT_NE(get.output.find(kActive4x25), std::string::npos)
            << "exit " << set.exit_code << " with the change in force:\n" << set.output << get.output;
        EXPECT_EQ(selected, 0);
    }

    const RunResult again = Run({"-nic=1", "-set", "2x50"});
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(SelectedInFlash(), 1) << again.output;
}

json Event(const char* kind, const char* opcode, int nth) {
    return {{"kind", kind}, {"opcode", opcode}, {"nth", nth}, {"code", 5}};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Quorl100GFaults,
    ::testing::Values(
        FaultCase{"no_fault", json::object()},
        // The commit by write-activate refused: the update marked last commits instead.
        FaultCase{"activation_refused", {{"fail_activates", json::array({1})}}},
        // The activation not done and the commit after it not done either.
        FaultCase{"activation_and_commit_events_fail",
                  {{"event_faults",
                    json::array({Event("return_code", "0x0707", 1), Event("return_code", "0x0703", 0)})}}},
        // The activation done without its completion, the commit after it refused.
        FaultCase{"activation_event_missing_commit_refused",
                  {{"event_faults", json::array({Event("missing", "0x0707", 1)})},
                   {"fail_updates", json::array({1})}}},
        FaultCase{"power_lost_at_the_mark_switch", {{"power_loss", {{"step", "activation"}, {"at", 33}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorl_fault
