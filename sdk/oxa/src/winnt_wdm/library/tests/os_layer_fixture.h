// A simulated machine in a temporary folder, a debug log file to read back,
// and the OS layer's process-wide state put back after every test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

class OsLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    folder_ = sim::MakeTempDirectory("torq-os-layer-");
  }

  void TearDown() override {
    OxaCloseDebugLogFile();
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    if (machine_ && _OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaSetUserMappingFlag(FALSE);
    machine_.reset();
    std::filesystem::remove_all(folder_);
  }

  static nlohmann::json Description() { return sim::DefaultDescription(); }

  sim::Machine& Boot(const nlohmann::json& description = Description()) {
    machine_ = std::make_unique<sim::TempMachine>(description);
    return machine_->machine();
  }

  sim::Machine& machine() { return machine_->machine(); }
  sim::Driver& driver() { return machine_->machine().driver(); }

  // Opens the tool log in the test folder and sets the primary mask.
  void StartLog(std::uint32_t mask) {
    ASSERT_EQ(OxaOpenDebugLogFile((folder_ / "tool.log").c_str()), 0u);
    OxaSetDebugPrintMask(mask);
  }

  std::string LogText() {
    std::ifstream in(folder_ / "tool.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool Logged(const std::string& line) { return LogText().find(line) != std::string::npos; }

  std::filesystem::path folder_;
  std::unique_ptr<sim::TempMachine> machine_;
};
