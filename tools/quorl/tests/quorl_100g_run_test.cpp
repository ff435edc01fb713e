// quorl end to end on the default machine's 100G adapter (NIC 2): the
// option table the firmware reports, a set by name and by index, and the
// firmware's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/norl_nvm.h"
#include "sim/devices/norl_port_options.h"
#include "tools/quorl/tests/quorl_run_rig.h"

namespace {

using namespace quorl_run;

// The factory image of the default 100G adapter, built once.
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

const std::string kHeader100G =
    "Available Port Options:\n"
    "===========================================================================\n"
    " Active  Port                              Quad 0           Quad 1         \n"
    " Option  Option (Gbps)                     L0  L1  L2  L3   L4  L5  L6  L7 \n"
    "======== =============================    ===============  ================\n";

std::string Row(char mark, const std::string& name, std::vector<std::string> lanes) {
    std::string r = std::string("    ") + mark + "    " + name + std::string(29 - name.size(), ' ') + " ->";
    for (std::size_t i = 0; i < lanes.size(); ++i)
        r += (i == 4 ? "  " : " ") + std::string(3 - lanes[i].size(), ' ') + lanes[i];
    return r + "\n";
}

// The default table: 4x25 (active), 2x50, 100, 4x10.
std::string DefaultTable(int active) {
    const char* names[] = {"4x25", "2x50", "100", "4x10"};
    const std::vector<std::vector<std::string>> lanes = {{"25", "25", "25", "25", "-", "-", "-", "-"},
                                                         {"50", "50", "-", "-", "-", "-", "-", "-"},
                                                         {"100", "-", "-", "-", "-", "-", "-", "-"},
                                                         {"10", "10", "10", "10", "-", "-", "-", "-"}};
    std::string out = kHeader100G;
    for (int i = 0; i < 4; ++i) out += Row(i == active ? 'X' : ' ', names[i], lanes[static_cast<std::size_t>(i)]);
    return out;
}

// Word w of the first Shadow RAM bank of a 100G image.
void PutWord(std::vector<std::uint8_t>& image, std::uint32_t w, std::uint16_t v) {
    image.at(2 * w) = static_cast<std::uint8_t>(v);
    image.at(2 * w + 1) = static_cast<std::uint8_t>(v >> 8);
}

// A board whose option table is given in its Shadow RAM (the checksum is
// not looked at when the Shadow RAM is loaded).
std::vector<std::uint8_t> ImageWithOptions(const std::vector<sim::NorlPortOption>& options, std::uint16_t active) {
    std::vector<std::uint8_t> image = NorlImage();
    PutWord(image, sim::kNorlPortOptionSelectWord, active);
    const std::vector<std::uint16_t> words = sim::NorlPortOptionWords(options);
    for (std::size_t i = 0; i < words.size(); ++i)
        PutWord(image, sim::kNorlPortOptionSelectWord + 1 + static_cast<std::uint32_t>(i), words[i]);
    return image;
}

sim::NorlPortOption Quad(std::uint8_t speed) {
    sim::NorlPortOption o;
    for (std::size_t p = 0; p < 8; ++p) {
        o.pmd_count[p] = 4;
        o.speed[p] = p < 4 ? speed : 15;
    }
    return o;
}

class Quorl100G : public QuorlRun {
 protected:
    // The default machine with the 100G adapter's model changed and its image (the factory one unless given).
    void Make(const json& changes = json::object(), const std::vector<std::uint8_t>* image = nullptr) {
        json d = sim::DefaultMachineDescription();
        for (json& f : d["pci"]["functions"])
            if (f.contains("model") && f["model"]["kind"] == "norl") f["model"].update(changes);
        MakeMachine(d);
        for (const json& f : d["pci"]["functions"])
            if (f.contains("model") && f["model"]["kind"] == "norl")
                WriteImage(machine_dir() / f["nvm"]["file"].get<std::string>(), image ? *image : NorlImage());
    }
    // The default description again (no faults), the images as the last run left them.
    void Restore() {
        std::string error;
        ASSERT_TRUE(sim::WriteDescription(machine_dir(), sim::DefaultMachineDescription(), &error)) << error;
    }
};

TEST_F(Quorl100G, DevicesListsBothAdapters) {
    Make();
    const RunResult r = Run({"-devices"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(" 1) 000:024:00    1f5a-4A01 QSFP      1     40  Gbps -      -\n"
                            " 2) 000:094:00    1f5a-7A00 QSFP      1     25  Gbps Single 1\n" +
                            kWarning),
              std::string::npos)
        << r.output;
}

TEST_F(Quorl100G, SetByNameAndByIndexTakeEffectAtTheNextRun) {
    Make();
    const RunResult get = Run({"-nic=2", "-get"});
    EXPECT_EQ(get.exit_code, 0) << get.output;
    EXPECT_NE(get.output.find(DefaultTable(0) + kWarning), std::string::npos) << get.output;
    const RunResult byName = Run({"-nic=2", "-set", "2x50"});
    EXPECT_EQ(byName.exit_code, 0) << byName.output;
    EXPECT_NE(byName.output.find("New configuration was set: 2x50\nRestart the system to apply the changes.\n"),
              std::string::npos)
        << byName.output;
    const RunResult after = Run({"-nic=2", "-get"});
    EXPECT_NE(after.output.find(DefaultTable(1)), std::string::npos) << after.output;
    const RunResult byIndex = Run({"-nic=2", "-set", "o3"});
    EXPECT_EQ(byIndex.exit_code, 0) << byIndex.output;
    EXPECT_NE(Run({"-nic=2", "-get"}).output.find(DefaultTable(3)), std::string::npos);
    const RunResult wrongCase = Run({"-nic=2", "-set", "4X25"});
    EXPECT_EQ(wrongCase.exit_code, 7) << wrongCase.output;
    const RunResult same = Run({"-nic=2", "-set", "4x10"});
    EXPECT_EQ(same.exit_code, 0) << same.output;
    EXPECT_NE(same.output.find("The same port option has been selected - no change is needed.\n"), std::string::npos);
}

struct KnobCase {
    const char* name;
    json model;                          // model changes (faults)
    std::vector<sim::NorlPortOption> options;  // the board's table; empty: the built-in one
    std::uint16_t active;
    std::vector<std::string> arguments;
    int exit_code;
    bool unchanged;   // the next get (without the fault) still marks 4x25
    const char* text = nullptr;  // a line the run prints
};
void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.name; }

class Quorl100GKnobs : public Quorl100G, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(Quorl100GKnobs, EndWithTheirStatus) {
    const KnobCase& c = GetParam();
    const std::vector<std::uint8_t> image = c.options.empty() ? NorlImage() : ImageWithOptions(c.options, c.active);
    Make(c.model, &image);
    const RunResult r = Run(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    if (c.text != nullptr) EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    if (c.unchanged) {
        Restore();
        const RunResult next = Run({"-nic=2", "-get"});
        EXPECT_NE(next.output.find(DefaultTable(0)), std::string::npos) << next.output;
    }
}

json Refuse(const char* opcode) {
    return {{"faults", json::array({{{"kind", "return_code"}, {"opcode", opcode}, {"code", 5}}})}};
}

std::vector<sim::NorlPortOption> PmdDisagrees() {
    std::vector<sim::NorlPortOption> t = {Quad(5), Quad(4)};
    t[1].pmd_count[2] = 2;   // logical port 2 reports another PMD count for option 1
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, Quorl100GKnobs,
    ::testing::Values(
        KnobCase{"pmd_counts_disagree", json::object(), PmdDisagrees(), 0, {"-nic=2", "-get"}, 12, false},
        KnobCase{"seventeen_options", json::object(), std::vector<sim::NorlPortOption>(17, Quad(5)), 0,
                 {"-nic=2", "-get"}, 12, false},
        KnobCase{"active_out_of_range", json::object(), {Quad(5), Quad(4)}, 9, {"-nic=2", "-get"}, 12, false},
        KnobCase{"set_refused", Refuse("0x06EB"), {}, 0, {"-nic=2", "-set", "2x50"}, 10, true},
        KnobCase{"index_beyond_the_table", json::object(), {}, 0, {"-nic=2", "-set", "o4"}, 10, true},
        KnobCase{"checksum_update_fails", Refuse("0x0706"), {}, 0, {"-nic=2", "-set", "2x50"}, 11, true},
        // Recovery: only mode 6 is the tool's own "in recovery"; in the other
        // recovery states the firmware refuses the port-option commands.
        KnobCase{"recovery_mode_6_devices", {{"recovery_bits", 2}}, {}, 0, {"-devices"}, 0, false,
                 "Device in recovery: [00:094:00:00] "},
        KnobCase{"recovery_mode_6_get", {{"recovery_bits", 2}}, {}, 0, {"-nic=2", "-get"}, 6, false,
                 "\nError: Invalid adapter selected.\n"},
        KnobCase{"recovery_state_get_refused", {{"firmware_state", 0x30}}, {}, 0, {"-nic=2", "-get"}, 10, false,
                 "\nError: Cannot access device.\n"},
        KnobCase{"recovery_mode_5_set_refused", {{"recovery_bits", 4}}, {}, 0, {"-nic=2", "-set", "o1"}, 10, true,
                 "\nError: Cannot access device.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
