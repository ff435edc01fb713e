// What the end-to-end tests of wickmor share: running the built program on a
// simulated machine written to a temporary folder (TORQ_SIM_MACHINE), and the
// factory images of the default machine's adapters, built once per test
// program and put into each machine folder so that the program does not
// build and sign them on every run.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/fjelk_nvm.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace wickmor_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr std::uint32_t kFlashSize = 4u << 20;       // the default 40G adapter's flash
inline constexpr std::uint32_t kNorlFlashSize = 8u << 20;   // the default 100G adapter's flash
inline constexpr const char* kNvmFile = "fjelk0.nvm";
inline constexpr const char* kNorlNvmFile = "norl0.nvm";
inline constexpr const char* kPassed = "NVM Integrity verification PASSED.\n";
inline constexpr const char* kFailed = "NVM Integrity verification FAILED.\n";
inline constexpr const char* kTableHeader =
    "\nNIC B/D/F     Ven-Dev   MAC          ENA Branding string\n"
    "=== ========= ========= ============ === ======================================\n";

struct RunResult {
    int exit_code = -1;
    std::string output;   // standard output and error
};

inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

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

// The rows of a /DEVICES table (the lines after its header), each with its newline.
inline std::vector<std::string> DeviceRows(const std::string& output) {
    std::vector<std::string> rows;
    const auto table = output.find(kTableHeader);
    if (table == std::string::npos) return rows;
    std::size_t at = table + std::string(kTableHeader).size();
    while (at < output.size()) {
        const auto end = output.find('\n', at);
        if (end == std::string::npos) break;
        rows.push_back(output.substr(at, end + 1 - at));
        at = end + 1;
    }
    return rows;
}

// The factory image of the default 40G adapter, built once.
inline const std::vector<std::uint8_t>& DefaultImage(std::vector<sim::FjelkImageModule>* layout = nullptr) {
    static std::vector<sim::FjelkImageModule> modules;
    static const std::vector<std::uint8_t> image = [] {
        sim::FjelkImageOptions options;
        options.device_id = 0x4A01;
        options.flash_size = kFlashSize;
        return sim::BuildFjelkDefaultImage(options, &modules);
    }();
    if (layout != nullptr) *layout = modules;
    return image;
}

// The options the default 100G adapter's factory image is built with.
inline sim::NorlImageOptions Default100GImageOptions() {
    sim::NorlImageOptions options;
    options.flash_size = kNorlFlashSize;
    options.signing_mac_type = 0x70002;
    options.device_id = 0x7A00;
    return options;
}

// The default machine, its 100G adapter on a PCI revision of the test's choice.
inline json DefaultMachine(int revision, const json& model_changes = json::object()) {
    json d = sim::DefaultMachineDescription();
    for (json& function : d["pci"]["functions"]) {
        if (function["model"]["kind"] != "norl") continue;
        function["revision"] = revision;
        function["model"].update(model_changes);
    }
    return d;
}

// The factory image of the default 100G adapter, built once, and a file
// holding it that each machine folder links to (a run that changes an image
// writes a new file in its place, never into this one).
class Norl100GImage {
 public:
    static const Norl100GImage& Get() {
        static const Norl100GImage image;
        return image;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::vector<sim::NorlImageModule>& layout() const { return layout_; }
    // The copy of a module (by pointer word) that the image makes active, or the other one.
    const sim::NorlImageModule& Copy(std::uint16_t pointer_word, bool active) const {
        for (const sim::NorlImageModule& m : layout_)
            if (m.pointer_word == pointer_word && m.active == active) return m;
        ADD_FAILURE() << "no such module copy";
        return layout_.front();
    }
    void LinkInto(const fs::path& target) const {
        std::error_code ec;
        fs::create_hard_link(file_, target, ec);
        if (ec) fs::copy_file(file_, target, fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << target << ": " << ec.message();
    }
    ~Norl100GImage() {
        std::error_code ec;
        fs::remove_all(file_.parent_path(), ec);
    }

 private:
    Norl100GImage() {
        bytes_ = sim::BuildNorlDefaultImage(Default100GImageOptions(), &layout_);
        file_ = sim::MakeTempDirectory("wickmor-norl-image-") / kNorlNvmFile;
        WriteImage(file_, bytes_);
    }
    std::vector<std::uint8_t> bytes_;
    std::vector<sim::NorlImageModule> layout_;
    fs::path file_;
};

class WickmorRun : public ::testing::Test {
 protected:
    void SetUp() override { folder_ = sim::MakeTempDirectory("wickmor-run-"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // The default machine's description with the models of one kind changed.
    static json DefaultWith(const json& model_changes, const char* kind = "fjelk") {
        json d = sim::DefaultMachineDescription();
        for (json& function : d["pci"]["functions"]) {
            if (function["model"]["kind"] == kind) function["model"].update(model_changes);
        }
        return d;
    }

    // Writes the machine into the test folder with the flash images of its
    // 40G and 100G adapters (the factory images unless one is given for
    // fjelk0.nvm or norl0.nvm).
    void MakeMachine(const json& description, const std::vector<std::uint8_t>* flash = nullptr,
                     const std::vector<std::uint8_t>* flash_100g = nullptr) {
        MakeMachineWithoutImages(description);
        for (const json& function : description["pci"]["functions"]) {
            const std::string file = function.contains("nvm") ? function["nvm"]["file"].get<std::string>() : "";
            if (function["model"]["kind"] == "fjelk") {
                WriteImage(machine_dir() / file, file == kNvmFile && flash != nullptr ? *flash : DefaultImage());
            } else if (function["model"]["kind"] == "norl") {
                if (file == kNorlNvmFile && flash_100g != nullptr)
                    WriteImage(machine_dir() / file, *flash_100g);
                else
                    Norl100GImage::Get().LinkInto(machine_dir() / file);
            }
        }
    }

    // The model writes its factory image on the program's first run.
    void MakeMachineWithoutImages(const json& description) {
        std::string error;
        ASSERT_TRUE(sim::WriteDescription(machine_dir(), description, &error)) << error;
    }

    // Runs the program in the test folder with the given environment settings.
    RunResult Run(const std::vector<std::string>& arguments, const std::string& environment = "") {
        const fs::path program = fs::path(TORQ_BINARY_DIR) / "wickmor";
        EXPECT_TRUE(fs::exists(program)) << program << " is not built";
        // The build names the launcher of its programs (an emulator on a
        // machine that cannot run them natively); empty runs them directly.
        const std::string launcher = TORQ_TOOL_LAUNCHER;
        // A run that hangs ends after two minutes (exit code 124).
        std::string command = "cd '" + folder_.string() +
                              "' && timeout 120 env -u TORQ_DEBUG_LOG -u BRACKWEN_DEBUGLOG -u TORQ_DEBUGGER_OUTPUT "
                              "TORQ_SIM_MACHINE='" +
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

    fs::path folder_;
};

}  // namespace wickmor_test
