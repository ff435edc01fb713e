// quorl's get and set on a 40G adapter whose valid Shadow RAM bank is bank 1
// (from its image, or after a committed set moved the Shadow RAM there),
// with a Shadow RAM smaller than its bank and the port-option list in the
// words past it: the valid bank lists three modes, the other bank an older
// list of two. The main flow runs in the test process; get marks the mode in
// force among the valid bank's modes, and set selects a mode only that bank
// offers, which after a power cycle is the feature value of the flash's
// valid bank (its checksum holding).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/fjelk_nvm.h"
#include "tools/quorl/quorl_main.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

using ModeList = std::vector<std::pair<std::uint16_t, std::string>>;

// A metadata structure of one section 0xFFF1 listing these modes, laid out
// from its word 0: the section table at 8, the second table at 15 (empty),
// the option list at 16, the names after it.
std::vector<std::uint16_t> Metadata(const ModeList& modes) {
    std::vector<std::uint16_t> m = {0x0001, 8, 15, 0, 0, 0, 0, 0, 1, 0xFFF1, 0, 0, 0, 0, 16, 0};
    m[12] = static_cast<std::uint16_t>(modes.size());
    m.resize(16 + 3 * modes.size(), 0);
    for (std::size_t j = 0; j < modes.size(); ++j) {
        const std::string& name = modes[j].second;
        m[16 + 3 * j] = modes[j].first;
        m[16 + 3 * j + 1] = static_cast<std::uint16_t>(m.size());
        const std::size_t words = (name.size() + 1) / 2;
        m.push_back(static_cast<std::uint16_t>(words));
        for (std::size_t k = 0; k < words; ++k) {
            const auto low = static_cast<std::uint8_t>(name[2 * k]);
            const auto high = static_cast<std::uint8_t>(2 * k + 1 < name.size() ? name[2 * k + 1] : 0);
            m.push_back(static_cast<std::uint16_t>(high << 8 | low));
        }
    }
    m[4] = static_cast<std::uint16_t>(m.size());
    return m;
}

const ModeList kValidModes = {{0x0103, "1x40G (single port)"}, {0x0204, "2x40G (dual port)"}, {0x0501, "4x10G (breakout)"}};
const ModeList kOlderModes = {{0x0103, "1x40G (single port)"}, {0x0204, "2x40G (dual port)"}};

struct BankCase {
    const char* name;
    bool flip_first;         // bank 1 made valid by a committed set of 2x40G
    std::uint16_t in_force;  // the mode in force when the lists are placed
};
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class QuorlFjelkValidBankRun : public QuorlMachine, public ::testing::WithParamInterface<BankCase> {
 protected:
    sim::FjelkNvm& Nvm() { return Model(0).nvm(); }

    std::pair<std::uint32_t, std::string> Main(std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "quorl");
        ::testing::internal::CaptureStdout();
        const std::uint32_t code = QuorlMain(static_cast<int>(arguments.size()), arguments.data());
        std::string out = ::testing::internal::GetCapturedStdout();
        QuorlResetOptionTable();
        return {code, out};
    }
    // The flash loaded afresh into the Shadow RAM and the firmware started over.
    void PowerCycle() {
        Nvm().Reload();
        Model(0).firmware().Restart();
    }
    // Offset of the one valid bank; fails the test unless exactly one is valid.
    std::uint32_t ValidBank() {
        int valid = 0;
        std::uint32_t bank = 0;
        for (const std::uint32_t base : {std::uint32_t{0}, sim::kFjelkBank1Offset}) {
            if (!sim::FjelkBankValid(static_cast<std::uint16_t>(Nvm().FlashByte(base) | Nvm().FlashByte(base + 1) << 8)))
                continue;
            ++valid;
            bank = base;
        }
        EXPECT_EQ(valid, 1);
        return bank;
    }
    // Feature 0xFFF1 of the Shadow RAM (0: not listed).
    std::uint16_t ModeInShadowRam() {
        const std::uint32_t list = Nvm().ReadWord(0x49);
        for (std::uint32_t i = 0; i < Nvm().ReadWord(list) / 2u; ++i)
            if (Nvm().ReadWord(list + 1 + 2 * i) == 0xFFF1) return Nvm().ReadWord(list + 2 + 2 * i);
        return 0;
    }
    // The valid bank's list behind the Shadow RAM, the older one in the other
    // bank, and the metadata pointer at the first word past the Shadow RAM.
    void PlaceLists() {
        const std::uint32_t words = Nvm().shadow_ram_words();
        const std::uint32_t valid = ValidBank();
        for (const std::uint32_t bank : {std::uint32_t{0}, sim::kFjelkBank1Offset}) {
            const std::vector<std::uint16_t> meta = Metadata(bank == valid ? kValidModes : kOlderModes);
            std::vector<std::uint8_t> bytes;
            for (const std::uint16_t w : meta) {
                bytes.push_back(static_cast<std::uint8_t>(w));
                bytes.push_back(static_cast<std::uint8_t>(w >> 8));
            }
            Nvm().EraseFlash(bank + 2 * words, 4096);
            Nvm().ProgramFlash(bank + 2 * words, bytes);
        }
        Nvm().WriteWord(0x4D, static_cast<std::uint16_t>(words));
    }
};

TEST_P(QuorlFjelkValidBankRun, GetAndSetUseTheValidBanksModes) {
    const BankCase& c = GetParam();
    Start(MachineWith({Fjelk("fjelk0", 24, 0,
                             {{"shadow_ram_size_code", 5}, {"image", {{"valid_bank", c.flip_first ? 0 : 1}}}})}));
    ASSERT_EQ(Nvm().shadow_ram_words(), 0x4000u);
    if (c.flip_first) {
        const auto [code, out] = Main({"-nic=1", "-set", "2x40G"});
        ASSERT_EQ(code, 0u) << out;
        PowerCycle();
    }
    ASSERT_EQ(ValidBank(), sim::kFjelkBank1Offset);
    ASSERT_EQ(ModeInShadowRam(), c.in_force);
    PlaceLists();

    const auto [got, table] = Main({"-nic=1", "-get"});
    EXPECT_EQ(got, 0u) << table;
    std::string rows;
    for (const auto& [mode, name] : kValidModes)
        rows += std::string("    ") + (mode == c.in_force ? 'X' : ' ') + "    " + name.substr(0, 5) + std::string(24, ' ') + "\n";
    EXPECT_NE(table.find("======== =============================\n" + rows + "\nWarning:"), std::string::npos) << table;

    const auto [set, out] = Main({"-nic=1", "-set", "4x10G"});
    EXPECT_EQ(set, 0u) << out;
    EXPECT_NE(out.find("Done.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nAll actions succeeded.\n"), std::string::npos) << out;
    PowerCycle();
    ValidBank();
    EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(Nvm().shadow_ram()));
    EXPECT_EQ(ModeInShadowRam(), 0x0501);
}

INSTANTIATE_TEST_SUITE_P(BankOne, QuorlFjelkValidBankRun,
                         ::testing::Values(BankCase{"valid_in_the_image", false, 0x0103},
                                           BankCase{"after_a_committed_set", true, 0x0204}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
