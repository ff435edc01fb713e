// What zemlo's tests share: a simulated machine in a temporary folder (made
// from the default machine's adapters), runs of the tool's program entry in
// the test process with its output captured, the machine's power-up, and
// the NVM words and write counters of its 10G adapters.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devices/spi_eeprom.h"
#include "sim/devices/varn_model.h"
#include "sim/devices/varn_nvm.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/temp_machine.h"
#include "tools/zemlo/zemlo.h"

namespace zemlo_test {

using nlohmann::json;
namespace fs = std::filesystem;

inline const std::string kBanner = "Zemlo v1.34.22.1 - Vemra(R) Zemlite\n";
inline const std::string kUsageText =
    "Usage:\n"
    "    Run with no arguments to list adapters and usage.\n"
    "    /NIC=X  Adapter to modify\n"
    "    /ALL    Modify all adapters\n"
    "    /E      Enable IO mode\n"
    "    /D      Disable IO mode\n";
inline const std::string kTableHeader =
    "NIC B/D/F    Ven-Dev   MAC          IO  Branding string\n"
    "=== ======== ========= ============ === =======================================\n";
inline const std::string kDone = "All operations completed.\n";
inline const std::string kDisabledWarning = "Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate.\n";
inline const std::string kOverheated =
    "                Warning: The network adapter was stopped because it overheated.\n";

// The banner's two lines and the empty line after them.
inline std::string Banner() { return kBanner + "Copyright (C) " + OxaGetBuildYear() + " Vemra.\n\n"; }

// The default machine's functions whose names are listed (all when none).
inline json MachineOf(std::initializer_list<const char*> names = {}) {
    json d = sim::DefaultMachineDescription();
    if (names.size() == 0) return d;
    json kept = json::array();
    for (const json& f : d["pci"]["functions"]) {
        const std::string name = f["name"].get<std::string>();
        for (const char* n : names)
            if (name == n) kept.push_back(f);
    }
    d["pci"]["functions"] = kept;
    return d;
}

// The description with the model of the named function changed.
inline json WithModel(json d, const char* name, const json& changes) {
    for (json& f : d["pci"]["functions"])
        if (f["name"] == name) f["model"].update(changes);
    return d;
}

struct RunResult {
    int exit_code = -1;
    std::string output;
};

// The lines of the adapter table after its header, each with its newline.
inline std::vector<std::string> TableRows(const std::string& output) {
    std::vector<std::string> rows;
    const auto at = output.find(kTableHeader);
    if (at == std::string::npos) return rows;
    std::size_t p = at + kTableHeader.size();
    while (p < output.size()) {
        const auto end = output.find('\n', p);
        if (end == std::string::npos || end == p) break;
        rows.push_back(output.substr(p, end + 1 - p));
        p = end + 1;
    }
    return rows;
}

// The IO column of a table row (the fifth field: number, B/D/F, ids, MAC, IO).
inline std::string IoOf(const std::string& row) {
    std::istringstream in(row);
    std::string field;
    for (int i = 0; i < 5 && in >> field; ++i) {
    }
    return field;
}

class ZemloRun : public ::testing::Test {
 protected:
    void TearDown() override {
        machine_.reset();
        _OxaResetDebugState();
    }

    void Boot(const json& description) { machine_ = std::make_unique<sim::TempMachine>(description); }
    sim::Machine& machine() { return machine_->machine(); }

    // Writes the NVM images back and loads the machine again (a power cycle).
    void PowerUp() { machine_->Reload(); }

    // Runs the program entry as `zemlo arguments...`.
    RunResult Run(const std::vector<std::string>& arguments = {}) {
        std::vector<const char*> argv{"zemlo"};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        RunResult r;
        ::testing::internal::CaptureStdout();
        r.exit_code = ZemloProgramEntry(static_cast<int>(argv.size()), argv.data());
        r.output = ::testing::internal::GetCapturedStdout();
        // A run the OS layer refused leaves its driver state behind.
        if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
        _OxaSetDriverHandle(host::kInvalidHandle);
        _OxaSetUserMappingFlag(FALSE);
        return r;
    }

    sim::PciFunction& Function(const std::string& name) {
        for (auto& f : machine().functions)
            if (f->name == name) return *f;
        ADD_FAILURE() << "no function " << name;
        return *machine().functions.front();
    }
    sim::VarnAdapter& Varn(const std::string& name) {
        return static_cast<sim::VarnModel&>(*Function(name).model).adapter();
    }
    std::uint16_t Word(const std::string& name, std::uint32_t word) { return Varn(name).ReadNvmWord(word); }
    // The word that holds a Sulvek, Frandle or Yarvel adapter's I/O bit.
    std::uint32_t IoWord(const std::string& name) { return Word(name, 6) + 7u; }
    // The checksum word satisfies the model's own rule.
    bool ChecksumValid(const std::string& name) {
        sim::VarnAdapter& a = Varn(name);
        std::vector<std::uint16_t> words(a.nvm_words());
        for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = a.ReadNvmWord(i);
        return sim::VarnChecksum(a.row().generation, words) == words[sim::kVarnChecksumWord];
    }
    // Writes that reached an adapter's NVM: EEPROM write cycles, Shadow RAM commits.
    std::uint64_t NvmWrites(const std::string& name) {
        sim::VarnAdapter& a = Varn(name);
        std::uint64_t n = 0;
        if (a.eeprom() != nullptr) n += a.eeprom()->write_cycles().size();
        if (a.shadow() != nullptr) n += a.shadow()->commits();
        return n;
    }
    // Every NVM image file of the machine folder, byte for byte.
    std::map<std::string, std::string> NvmFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(machine_->directory())) {
            if (entry.path().extension() != ".nvm") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    }

    std::unique_ptr<sim::TempMachine> machine_;
};

}  // namespace zemlo_test
