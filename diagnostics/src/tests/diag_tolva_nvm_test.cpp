// The 1G NVM test (test 1) by MAC type: the checksum, the signature word of
// each generation and the controller's NVM-present bit; on the chipset LAN
// parts also the write-and-restore of word 0x30, which runs only over a
// good checksum and signature, and the chipset flash configuration check
// behind it, read through the platform's LPC bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sim/machine_loader.h"

namespace diag_tolva_nvm_test {

nlohmann::json NvmBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

// The bench with the chipset's LPC bridge beside the LAN function.
nlohmann::json WithNvmBridge(nlohmann::json d, const nlohmann::json& bridge_model) {
  nlohmann::json b = {{"name", "lpc"},      {"bus", 0},              {"device", 31},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", "0x2F05"},
                      {"class_code", "0x060100"},
                      {"model", {{"kind", "tolva_lpc_bridge"}}}};
  b["model"].update(bridge_model);
  d["pci"]["functions"].push_back(b);
  return d;
}

struct NvmRun {
  OXA_STATUS status = 0;
  std::string log;
  std::uint16_t word_30_before = 0;
  std::uint16_t word_30_after = 0;
};

// Opens the first 1G node, runs `test` on it with the debug log on and
// reads word 0x30 before and after.
NvmRun RunNvm(const nlohmann::json& description, const std::function<OXA_STATUS(VOSK_ADAPTER_NODE*)>& test) {
  NvmRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    (void)OxaReadEeprom16(node->AdapterHandle, 0x30, &run.word_30_before);
    const std::filesystem::path path = machine->directory() / "nvm.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    run.status = test(node);
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    (void)OxaReadEeprom16(node->AdapterHandle, 0x30, &run.word_30_after);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

NvmRun RunEepromTest(const nlohmann::json& description) {
  return RunNvm(description, [](VOSK_ADAPTER_NODE* node) {
    std::int32_t stop = 0;
    return VoskPerformDiagnosticTest(node, nullptr, 0, 1, &stop, nullptr, 0);
  });
}

bool NvmHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// A flash-emulated NVM on the Mirabo part with words 0x11 and 0x12 as given.
nlohmann::json MiraboNvm(const char* word11, const char* word12) {
  return {{"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}}},
          {"nvm", {{"contents", {{"0x11", word11}, {"0x12", word12}, {"0x4A", "0xC720"}}}}}};
}

struct EepromCase {
  const char* name;
  nlohmann::json description;
  OXA_STATUS status;
  const char* line;     // a line the log must hold
  bool write_test;      // the write-and-restore ran
};

TEST(TolvaEepromTest, ChecksumSignatureAndPresentBitByGeneration) {
  const EepromCase cases[] = {
      {"Faddo healthy", NvmBench("0x1A05"), OXA_SUCCESS, "EEPROM Checksum check passed", false},
      {"Faddo word 0x12 = 0x8000", NvmBench("0x1A05", {{"nvm", {{"contents", {{"0x12", "0x8000"}}}, {"present", "always"}}}}),
       0x486B7019,
       "EEPROM configuration check failed (word 0x12 had invalid siguature bits 15:14)", false},
      // Below id 20 the adapter module reads an NVM whose present bit is clear.
      {"Wuzel EEC bit 8 clear", NvmBench("0x1A3A", {{"nvm", {{"contents", {{"0x0A", "0x4000"}}}, {"present", "never"}}}}),
       0xC86B8006,
       "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test", false},
      {"Wuzel with its word 0x0A", NvmBench("0x1A3A", {{"nvm", {{"contents", {{"0x0A", "0x4000"}}}}}}), OXA_SUCCESS, "EEPROM Checksum check passed", false},
      {"Faddo bad checksum", NvmBench("0x1A05", {{"nvm", {{"checksum", false}}}}), 0xC86B8006,
       "EEPROM Checksum check failed", false},
      {"Sorvo word 0x0A = 0x8000", NvmBench("0x1A26", {{"nvm", {{"contents", {{"0x0A", "0x8000"}}}}}}), 0x486B7019,
       "EEPROM configuration check failed (word 0x0A had invalid siguature bits 15:14)", false},
      {"Garvo word 0x13 = 0x8000", NvmBench("0x1A60", {{"nvm", {{"contents", {{"0x13", "0x8000"}}}}}}), OXA_SUCCESS,
       "Entering _VoskTolvaTestEepromWrite", true},
      {"Garvo word 0x13 = 0x4000", NvmBench("0x1A60", {{"nvm", {{"contents", {{"0x13", "0x4000"}}}}}}), 0x486B7019,
       "EEPROM configuration check failed (word 0x13 had invalid siguature bits 15:14)", false},
      // Over a bad checksum the write test would make the checksum right
      // again: it does not run and the checksum failure stands.
      {"Wobra10 bad checksum", NvmBench("0x1A54", {{"nvm", {{"checksum", false}}}}), 0xC86B8006,
       "EEPROM Checksum check failed", false},
      {"Wobra10 healthy", NvmBench("0x1A54"), OXA_SUCCESS, "Entering _VoskTolvaTestEepromWrite", true},
      // The flash-emulated parts answer their configuration check instead of
      // a signature word.
      {"Brenlo configured", NvmBench("0x1A00", MiraboNvm("0xD700", "0x7E14")), OXA_SUCCESS,
       "EEPROM Checksum check passed", false},
      {"Brenlo with another erase opcode", NvmBench("0x1A00", MiraboNvm("0x2000", "0x7E14")), 0x486B7019,
       "(word 0x11 has incorrect sector erase opcode. Part requires 0xd7, 11h has 0x20)", false},
      {"Cuvat without bit 7", NvmBench("0x1A10", MiraboNvm("0xD700", "0x7E14")), 0x486B7019,
       "(word 0x12 must be set to load FLOP from NVM (bit 7) for flash based EEPROMs.)", false},
  };
  for (const EepromCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NvmRun run = RunEepromTest(c.description);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(NvmHas(run.log, c.line)) << run.log;
    EXPECT_EQ(NvmHas(run.log, "Entering _VoskTolvaTestEepromWrite"), c.write_test);
    EXPECT_EQ(run.word_30_after, run.word_30_before);
  }
}

TEST(TolvaEepromTest, AWriteTheFlashDropsFailsAndWord30IsStillRight) {
  // The chipset's flash part is write protected: every program reports
  // done and stores nothing, so 0xDEAD never reaches the NVM.
  const NvmRun run = RunEepromTest(
      NvmBench("0x1A54", {{"chipset_flash", {{"flash", {{"status", "0x1C"}}}}}}));
  EXPECT_EQ(run.status, 0xC86B8006u);
  EXPECT_TRUE(NvmHas(run.log, "Eeprom write test failed. Wrote 0xdead and read 0x")) << run.log;
  EXPECT_FALSE(NvmHas(run.log, "may be corrupted"));
  EXPECT_EQ(run.word_30_after, run.word_30_before);
  // The failure is explained by the flash configuration check (no bridge here).
  EXPECT_TRUE(NvmHas(run.log, "No WOBRA8 or WOBRA9 found in the system!"));
}

struct VsccCase {
  const char* name;
  nlohmann::json description;
  OXA_STATUS status;
  const char* line;
};

TEST(TolvaFlashConfiguration, VsccOfTheChipsetBridge) {
  const VsccCase cases[] = {
      {"no bridge", NvmBench("0x1A48"), OXA_SUCCESS, "No WOBRA8 or WOBRA9 found in the system!"},
      {"VSCC 0", WithNvmBridge(NvmBench("0x1A48"), {{"vscc", 0}}), 0xC86B701E,
       "VSCC register is 0 and not programmed - failing due to misconfigured BIOS."},
      // The VSCC is in bits 8-31 of its dword; the part answers no id.
      {"VSCC set, part unknown", WithNvmBridge(NvmBench("0x1A48"), {{"vscc", "0x20E500"}}), OXA_SUCCESS,
       "WOBRA8 Raw VSCC Register Value: 000020E5"},
      {"flash status bit 14 clear", WithNvmBridge(NvmBench("0x1A48", {{"chipset_flash", {{"descriptor_valid", false}}}}),
                                                  {{"vscc", "0x20E500"}}),
       0xC86B701E, "WOBRA Flash status register error."},
      {"bridge without its block", WithNvmBridge(NvmBench("0x1A48"), {{"base", 0}}), OXA_SUCCESS,
       "WOBRA8 SPIBAR not found - cannot read VSCC register"},
      {"LVSCC 0 on the next generation", WithNvmBridge(NvmBench("0x1A50"), {{"lvscc", 0}, {"uvscc", "0x2005"}}),
       0xC86B701E, "WOBRA9 Raw UVSCC Register Value: 00002005"},
      {"stelp: nothing to read", WithNvmBridge(NvmBench("0x1A5C"), {{"vscc", 0}, {"lvscc", 0}}), OXA_SUCCESS,
       "VSCC register could not be read. Not doing WOBRA VSCC validation."},
  };
  for (const VsccCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NvmRun run = RunNvm(c.description, _VoskTolvaValidateWobraFlashConfiguration);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(NvmHas(run.log, c.line)) << run.log;
  }
}

TEST(TolvaEepromTest, TheINvmPartHasNoEepromTest) {
  // Sibbel keeps its configuration in the iNVM: the slot is emptied again
  // after it was filled, and the runner answers that the test does not apply.
  const NvmRun sibbel = RunEepromTest(NvmBench("0x1AB8"));
  EXPECT_EQ(sibbel.status, 0xC86A0003u);
  EXPECT_FALSE(NvmHas(sibbel.log, "EEPROM Checksum check"));
}

}  // namespace diag_tolva_nvm_test
