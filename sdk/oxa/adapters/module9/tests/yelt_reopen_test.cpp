// A second open of an adapter record that is already open (through the open
// routine the record's operation table names) keeps one family record and one
// register window mapping; the release then gives both back. The family record
// a leaking reopen leaves behind is reported by the leak checker at exit.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module9/tests/yelt_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace yelt_test {
namespace {

TEST(YeltReopen, ASecondOpenOfAnOpenRecordKeepsOneFamilyRecordAndOneMapping) {
  ModuleRig rig;
  OxaSetDebugPrintMask(0);
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  const auto open = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::InitializeAdapter>(record->Operations);
  ASSERT_NE(open, nullptr);
  const std::uint64_t window = record->RegisterWindowAddress;
  ASSERT_NE(window, 0u);
  OXA_ADAPTER_HANDLE handle = rig.handle();
  for (int reopen = 0; reopen < 3; ++reopen) {
    ASSERT_EQ(open(&rig.location(), &rig.info(), &handle, 0x40000000), OXA_SUCCESS) << reopen;
    ASSERT_NE(record->FamilyRecord, nullptr) << reopen;
    EXPECT_EQ(record->RegisterWindowAddress, window) << reopen;
    EXPECT_EQ(rig.MappingCount(), 1u) << reopen;
  }
  // The reopened record still reaches the device's registers.
  rig.model().Write(2, 0x884, 4, 0x11223344u);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle, 0x884, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x11223344u);
  rig.Close();
  EXPECT_EQ(rig.MappingCount(), 0u);
}

}  // namespace
}  // namespace yelt_test
