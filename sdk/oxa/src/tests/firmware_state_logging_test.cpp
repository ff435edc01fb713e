// Firmware version, status and recovery mode: the lines logged on success and
// on failure.
#include <gtest/gtest.h>

#include <cstdio>

#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

// Drives the firmware version, status and recovery-mode queries and checks both what they return
// and what they write to the debug log. Fill installs fake operations that return g_answer, a
// global because captureless lambdas cannot reach the fixture. It keeps its value between tests,
// so a test that calls Fill also sets it before its queries. The log is started with a mask ahead
// of the calls and read back through Log(), which closes the file, so later calls are not
// captured.
OXA_STATUS g_answer = 0;

class FirmwareStateTest : public FakeFamilyAdapterTest {
 protected:
  void Fill() {
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFirmwareVersion>(
        record_->Operations, [](OXA_ADAPTER_HANDLE, char* text) {
          // The bound matches the 64 bytes of text_, the buffer the tests pass in.
          std::snprintf(text, 64, "FW:1.2 API:3.4 ");
          return g_answer;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFirmwareStatus>(
        record_->Operations, [](OXA_ADAPTER_HANDLE, std::uint32_t* status) {
          *status = 1;
          return g_answer;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFirmwareRecoveryMode>(
        record_->Operations, [](OXA_ADAPTER_HANDLE, std::uint32_t* mode) {
          *mode = 2;
          return g_answer;
        });
  }
  char text_[64] = {};
  std::uint32_t value_ = 0;
};

TEST_F(FirmwareStateTest, SuccessLinesUnderTheEntryMask) {
  Fill();
  g_answer = 0;
  StartLog(0x10000);
  EXPECT_EQ(OxaGetFirmwareVersion(handle_, text_), 0u);
  EXPECT_STREQ(text_, "FW:1.2 API:3.4 ");
  EXPECT_EQ(OxaGetFirmwareStatus(handle_, &value_), 0u);
  EXPECT_EQ(value_, 1u);
  EXPECT_EQ(OxaGetFirmwareRecoveryMode(handle_, &value_), 0u);
  EXPECT_EQ(value_, 2u);
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, "Firmware version read successfully\n"), 1) << log;
  // Pins the missing full stop of the version line; the status and recovery-mode lines end with
  // one.
  EXPECT_EQ(CountOccurrences(log, "Firmware version read successfully.\n"), 0) << log;
  EXPECT_EQ(CountOccurrences(log, "Firmware status read successfully.\n"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "Firmware recovery mode read successfully.\n"), 1) << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

TEST_F(FirmwareStateTest, FailureLinesCarryTheStatusAndItsText) {
  Fill();
  g_answer = 0xC86A0A02;
  StartLog(0x800000);
  EXPECT_EQ(OxaGetFirmwareVersion(handle_, text_), 0xC86A0A02u);
  EXPECT_EQ(OxaGetFirmwareStatus(handle_, &value_), 0xC86A0A02u);
  EXPECT_EQ(OxaGetFirmwareRecoveryMode(handle_, &value_), 0xC86A0A02u);
  const std::string log = Log();
  // The log shows the status as a signed decimal, so 0xC86A0A02 appears as -932574718.
  const std::string code = std::to_string(static_cast<int>(0xC86A0A02u));
  const char* text = OxaGetStatusCodeDescription(0xC86A0A02);
  // A std::string must not be built from a null pointer, so a status without a description counts
  // as empty text.
  const std::string reason = text != nullptr ? text : "";
  EXPECT_EQ(CountOccurrences(log, "Firmware version read failed with status code " + code + ": " +
                                      reason + "\n"),
            1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Firmware status read failed with status code " + code), 1);
  EXPECT_EQ(CountOccurrences(log, "Firmware recovery mode read failed with status code " + code),
            1);
  EXPECT_EQ(log.find("successfully"), std::string::npos);
}

TEST_F(FirmwareStateTest, MissingRecoveryModeOperationIsLoggedAsNotImplemented) {
  // Joins the masks of the two tests above, 0x10000 and 0x800000.
  StartLog(0x810000);
  EXPECT_EQ(OxaGetFirmwareRecoveryMode(handle_, &value_), 0xC86A0003u);
  // The null pointer is refused with 1 although the status operation is not installed either.
  EXPECT_EQ(OxaGetFirmwareStatus(handle_, nullptr), 1u);
  const std::string code = std::to_string(static_cast<int>(0xC86A0003u));
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, "Firmware recovery mode read failed with status code " + code +
                                      ": Not Implemented\n"),
            1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Firmware status read failed with status code 1: "), 1) << log;
}

}  // namespace
