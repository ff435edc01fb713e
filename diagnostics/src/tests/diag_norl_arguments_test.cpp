// The 100G diagnostics routines refuse what they cannot work on before they
// touch the adapter: a missing node, a node without a handle or with a
// handle that is no open adapter's, and missing out arguments; each answers
// 1 and, where the routine logs it, says why. No machine is needed: nothing
// reaches a device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module7/norl_d.h"
#include "sdk/oxa/src/device_i.h"
#include "host/files.h"

namespace diag_norl_arguments_test {

class NorlArguments : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() / ("torq-norl-arguments-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    log_ = directory_ / "diag.log";
    // A zeroed record stands for an adapter record that was never opened:
    // its signature is not the handle's.
    std::memset(&fake_record_, 0, sizeof fake_record_);
    std::memset(&no_handle_, 0, sizeof no_handle_);
    std::memset(&stale_handle_, 0, sizeof stale_handle_);
    stale_handle_.AdapterHandle = reinterpret_cast<OXA_ADAPTER_HANDLE>(&fake_record_);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(log_, mask)); }
  std::string Log() { return DiagLogText(log_); }

  std::filesystem::path directory_;
  std::filesystem::path log_;
  OXA_ADAPTER_STRUCTURE fake_record_;
  VOSK_ADAPTER_NODE no_handle_;
  VOSK_ADAPTER_NODE stale_handle_;
};

TEST_F(NorlArguments, TestsOfANodeWithoutAValidHandleAnswerOneAndSaySo) {
  struct Case {
    const char* name;
    OXA_STATUS (*run)(VOSK_ADAPTER_NODE*);
    std::uint32_t mask;
    const char* line;
  };
  const Case cases[] = {
      {"eeprom", [](VOSK_ADAPTER_NODE* n) { return _VoskNorlTestEeprom(n); }, NORL_DIAG_DEBUG_EEPROM,
       "Adapter handle is not valid: "},
      {"registers",
       [](VOSK_ADAPTER_NODE* n) {
         std::uint32_t last = 0x12345678;
         const OXA_STATUS s = _VoskNorlTestAdapterRegisters(n, &last, nullptr);
         EXPECT_EQ(last, 0x12345678u);  // not started
         return s;
       },
       NORL_DIAG_DEBUG_EEPROM, "Adapter handle is not valid: "},
      {"mac loopback",
       [](VOSK_ADAPTER_NODE* n) {
         VOSK_TXRX_PARAMETERS p{};
         return _VoskNorlTestMacLoopback(n, &p, nullptr, 0, nullptr, nullptr);
       },
       NORL_DIAG_DEBUG_LOOPBACK_ERROR, "Adapter handle is not valid: "},
      {"external loopback",
       [](VOSK_ADAPTER_NODE* n) {
         std::uint32_t request[11] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
         return _VoskNorlExternalLoopbackTest(n, request, 0, nullptr);
       },
       NORL_DIAG_DEBUG_LOOPBACK_ERROR, "Adapter handle is not valid.\n"},
  };
  for (const Case& c : cases) {
    for (VOSK_ADAPTER_NODE* node : {static_cast<VOSK_ADAPTER_NODE*>(nullptr), &no_handle_, &stale_handle_}) {
      SCOPED_TRACE(std::string(c.name) + (node == nullptr ? ", no node" : node == &no_handle_ ? ", no handle"
                                                                                            : ", stale handle"));
      StartLog(c.mask);
      EXPECT_EQ(c.run(node), OXA_INVALID_PARAMETER);
      EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
      OxaCloseDebugLogFile();
    }
  }
}

TEST_F(NorlArguments, MissingOutArgumentsAreRefused) {
  StartLog(NORL_DIAG_DEBUG_REGISTERS);
  VOSK_STATISTICS_SUMMARY summary;
  EXPECT_EQ(_VoskNorlGetStatisticsSummary(nullptr, &summary), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskNorlGetStatisticsSummary(&no_handle_, nullptr), OXA_INVALID_PARAMETER);
  OXA_STATUS ms = 7;
  EXPECT_EQ(_VoskNorlTestTimeToLink(nullptr, nullptr, nullptr, &ms), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ms, 7u);
  EXPECT_EQ(_VoskNorlLoopback(nullptr, nullptr, nullptr, 0, 0, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace diag_norl_arguments_test
