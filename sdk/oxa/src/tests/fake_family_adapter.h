// An adapter record opened without hardware, whose operation table the test
// fills with its own routines standing in for a family module, and a capture
// of the debug log for the lines a test expects.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

class FakeFamilyAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = 0x00000A00;
    ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record_), OXA_SUCCESS);
    ASSERT_NE(record_, nullptr);
    handle_ = _OxaAdapterHandleFromStructure(record_);
    // A part that answered identification (not one of the "no flash" ids).
    record_->FlashInfo.JedecId = 0xEF14;
    stranger_ = reinterpret_cast<OXA_ADAPTER_HANDLE>(&stranger_storage_);
  }
  void TearDown() override {
    StopLog();
    EXPECT_TRUE(_OxaFreeAdapterStructure(record_));
  }

  // Starts writing debug lines of the mask to a file of this test.
  void StartLog(std::uint32_t mask) {
    _OxaResetDebugState();
    // One file per process and test: ctest runs the tests side by side.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name() + "_" +
                       std::to_string(::getpid()) + "_debug.txt";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    log_path_ = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove(log_path_);
    ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
    OxaSetDebugPrintMask(mask);
  }
  // The lines written since StartLog; ends the capture.
  std::string Log() {
    OxaCloseDebugLogFile();
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void StopLog() {
    if (log_path_.empty()) return;
    _OxaResetDebugState();
    std::filesystem::remove(log_path_);
    log_path_.clear();
  }

  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_ADAPTER_HANDLE stranger_ = nullptr;   // an address that is no open adapter
  std::uint64_t stranger_storage_ = 0;
  std::filesystem::path log_path_;
};

// Counts the lines of a log that contain text.
inline int CountOccurrences(const std::string& log, const std::string& text) {
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}
