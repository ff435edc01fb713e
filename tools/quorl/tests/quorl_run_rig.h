// What the end-to-end tests of quorl share: running the built program on a
// simulated machine written to a temporary folder (TORQ_SIM_MACHINE), with
// the NVM images of its adapters put there beforehand so that the program
// does not build factory images on every run.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/fjelk_nvm.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace quorl_run {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr std::uint32_t kFlashSize = 4u << 20;
inline constexpr const char* kNvmFile = "fjelk0.nvm";
inline const std::string kBanner = "Vemra(R) Quorlen\nQuorl version 1.34.22.05\nTorq SDK version 2.34.22.5\n\n";
inline const std::string kWarning =
    "\nWarning: Any changes to the port option configuration will require a reboot before the device will function "
    "correctly.\n";

struct RunResult {
    int exit_code = -1;
    std::string output;   // standard output and error
};

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteImage(const fs::path& path, const std::vector<std::uint8_t>& image) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The factory image of the default 40G adapter (signed), built once.
inline const std::vector<std::uint8_t>& DefaultImage() {
    static const std::vector<std::uint8_t> image = [] {
        sim::FjelkImageOptions options;
        options.device_id = 0x4A01;
        options.flash_size = kFlashSize;
        return sim::BuildFjelkDefaultImage(options);
    }();
    return image;
}

// An image of the default 40G adapter with other port-option structures (unsigned).
inline std::vector<std::uint8_t> ImageWith(const sim::FjelkPortOptionImage& port_options) {
    sim::FjelkImageOptions options;
    options.device_id = 0x4A01;
    options.flash_size = kFlashSize;
    options.signed_modules = false;
    options.port_options = port_options;
    return sim::BuildFjelkDefaultImage(options);
}

// The default machine without its 100G adapter.
inline json Default40GMachine() {
    json d = sim::DefaultMachineDescription();
    json kept = json::array();
    for (const json& f : d["pci"]["functions"])
        if (!f.contains("model") || f["model"]["kind"] != "norl") kept.push_back(f);
    d["pci"]["functions"] = kept;
    return d;
}

// The 40G adapter's model with changes.
inline json With40GModel(json d, const json& changes) {
    for (json& f : d["pci"]["functions"])
        if (f.contains("model") && f["model"]["kind"] == "fjelk") f["model"].update(changes);
    return d;
}

class QuorlRun : public ::testing::Test {
 protected:
    void SetUp() override { folder_ = sim::MakeTempDirectory("quorl-run-"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Writes the machine with the 40G adapter's image (the factory image unless one is given).
    void MakeMachine(const json& description, const std::vector<std::uint8_t>* image = nullptr) {
        std::string error;
        ASSERT_TRUE(sim::WriteDescription(machine_dir(), description, &error)) << error;
        for (const json& f : description["pci"]["functions"]) {
            if (!f.contains("nvm") || f["model"]["kind"] != "fjelk") continue;
            const std::string file = f["nvm"]["file"].get<std::string>();
            WriteImage(machine_dir() / file, image != nullptr && file == kNvmFile ? *image : DefaultImage());
        }
    }

    RunResult Run(const std::vector<std::string>& arguments, const std::string& environment = "",
                  const char* tool = "quorl") {
        const fs::path program = fs::path(TORQ_BINARY_DIR) / tool;
        EXPECT_TRUE(fs::exists(program)) << program << " is not built";
        const std::string launcher = TORQ_TOOL_LAUNCHER;
        std::string command = "cd '" + folder_.string() +
                              "' && timeout 120 env -u TORQ_DEBUG_LOG -u QUORL_DEBUG_LOG -u BRACKWEN_DEBUGLOG "
                              "-u TORQ_DEBUGGER_OUTPUT TORQ_SIM_MACHINE='" +
                              machine_dir().string() + "' " + environment + " " +
                              (launcher.empty() ? "" : "'" + launcher + "' ") + "'" + program.string() + "'";
        for (const std::string& a : arguments) command += " '" + a + "'";
        command += " 2>&1";
        RunResult result;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
        const int status = pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    fs::path machine_dir() const { return folder_ / "machine"; }
    std::vector<std::uint8_t> Flash() const {
        const std::string bytes = ReadFile(machine_dir() / kNvmFile);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    // Offset of the Shadow RAM bank the flash marks valid (control word bits
    // 7:6 = 01); nothing unless exactly one of the two banks is.
    static std::optional<std::uint32_t> ValidBank(const std::vector<std::uint8_t>& f) {
        std::optional<std::uint32_t> valid;
        for (const std::uint32_t base : {std::uint32_t{0}, std::uint32_t{0x10000}}) {
            if (base + 2 > f.size() || (f[base] & 0xC0) != 0x40) continue;
            if (valid) return std::nullopt;
            valid = base;
        }
        return valid;
    }
    // Feature 0xFFF1 of the 40G adapter's flash (its valid Shadow RAM bank).
    std::uint16_t LinkModeInFlash() const {
        const std::vector<std::uint8_t> f = Flash();
        const std::optional<std::uint32_t> bank = ValidBank(f);
        if (!bank) {
            ADD_FAILURE() << "not exactly one valid Shadow RAM bank";
            return 0;
        }
        auto word = [&](std::uint32_t w) {
            return static_cast<std::uint16_t>(f.at(*bank + 2 * w) | f.at(*bank + 2 * w + 1) << 8);
        };
        const std::uint32_t list = word(0x49);
        for (std::uint32_t i = 0; i < word(list) / 2u; ++i)
            if (word(list + 1 + 2 * i) == 0xFFF1) return word(list + 2 + 2 * i);
        return 0;
    }
    bool ChecksumValidInFlash() const {
        const std::vector<std::uint8_t> f = Flash();
        const std::optional<std::uint32_t> bank = ValidBank(f);
        if (!bank) return false;
        std::vector<std::uint16_t> words(0x8000);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<std::uint16_t>(f.at(*bank + 2 * i) | f.at(*bank + 2 * i + 1) << 8);
        return sim::FjelkShadowRamChecksumValid(words);
    }

    fs::path folder_;
};

}  // namespace quorl_run
