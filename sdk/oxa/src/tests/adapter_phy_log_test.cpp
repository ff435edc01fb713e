// The PHY and mPHY access functions log their failure line whenever the
// family's entry failed (empty, or answering any status of its own), and never
// for a call refused by the handle or argument checks in front of it.
#include <gtest/gtest.h>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

// One mask covers every line checked here, so a missing line means the layer did not write it, not
// that it was masked out.
constexpr std::uint32_t kPhyMasks = 0x80 | 0x100;

// Status 1 is also what the layer gives for a missing output pointer, so only the log line can
// show that this failure came from the family.
OXA_STATUS ReadAnswersBadArgument(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t*) { return 1; }
// Uses the status the layer itself answers for a stranger's handle. A log decision based on the
// returned status would wrongly drop this failure.
OXA_STATUS WriteAnswersInvalidHandle(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t) {
  return 0xC86A2001;
}
OXA_STATUS ReadSucceeds(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t* value) {
  *value = 0x1234;
  return 0;
}

using PhyLogTest = FakeFamilyAdapterTest;

TEST_F(PhyLogTest, FamilyFailuresAreLoggedWhateverTheirStatus) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyRegister16>(record_->Operations,
                                                                ReadAnswersBadArgument);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WritePhyRegister16>(record_->Operations,
                                                                 WriteAnswersInvalidHandle);
  StartLog(kPhyMasks);
  std::uint16_t value = 0;
  // Each call uses its own offset, 5 to 8, so that a log line can be traced to exactly one call.
  EXPECT_EQ(OxaReadPhyRegister16(handle_, 5, &value), 1u);
  EXPECT_EQ(OxaWritePhyRegister16(handle_, 6, 0xBEEF), 0xC86A2001u);
  EXPECT_EQ(OxaReadMphyRegister(handle_, 7, nullptr), 1u);  // refused before the entry
  std::uint32_t wide = 0;
  EXPECT_EQ(OxaReadMphyRegister(handle_, 8, &wide), 0xC86A0003u);  // empty entry
  const std::string log = Log();
  EXPECT_NE(log.find("FAILED to read PHY Register offset 0x00000005\n"), std::string::npos) << log;
  EXPECT_NE(log.find("FAILED to Write PHY Register offset 0x00000006\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("FAILED to read mPHY Register offset 0x00000007\n"), std::string::npos) << log;
  EXPECT_NE(log.find("FAILED to read mPHY Register offset 0x00000008\n"), std::string::npos) << log;
}

TEST_F(PhyLogTest, RefusedHandleLogsNoFailureAndSuccessLogsTheValue) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyRegister16>(record_->Operations, ReadSucceeds);
  StartLog(kPhyMasks);
  std::uint16_t value = 0;
  // ReadSucceeds is installed, so a read that got past the handle check would answer 0 instead of
  // this status.
  EXPECT_EQ(OxaReadPhyRegister16(stranger_, 5, &value), 0xC86A2001u);
  EXPECT_EQ(OxaWritePhyRegister16(stranger_, 6, 1), 0xC86A2001u);
  EXPECT_EQ(OxaReadPhyRegister16(handle_, 9, &value), 0u);
  const std::string log = Log();
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  // The value line is printed in hexadecimal, the offset with eight digits: offset 9 and the
  // fake's 0x1234 give exactly this text.
  EXPECT_NE(log.find("Read PHY Register offset 0x00000009 = 0x1234\n"), std::string::npos) << log;
}

}  // namespace
