// The receive hash status of the 40G family: a write-back whose hash is
// valid (quadword 1 bits 13:12 both set) leaves its hash in the adapter
// record, where the adapter layer's callers read it, and ORs the RSS type of
// its packet type into the status; any other write-back changes neither.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace {

using fjelk_test::ModuleRig;

struct HashCase {
  std::uint32_t valid_bits;  // quadword 1 bits 13:12
  std::uint32_t ptype;       // quadword 1 bits 30-37
  bool stored;
  std::uint32_t type_bits;   // ORed into the status
};

TEST(FjelkReceiveHash, AValidHashGoesToTheAdapterRecordWithItsType) {
  ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(fjelk_test::kTraffic), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(rig.handle());
  ASSERT_NE(record, nullptr);
  const HashCase cases[] = {
      {3, 26, true, 0x800000},  {3, 23, true, 0x1000000}, {3, 89, true, 0x2800000},
      {3, 92, true, 0x1800000}, {3, 1, true, 0x7800000},  {1, 26, false, 0},
      {2, 26, false, 0},        {0, 26, false, 0},
  };
  std::uint32_t hash = 0x51CCC178;
  for (const HashCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.valid_bits << "/" << c.ptype);
    record->PlaxenSettings.Setting2 = 0x12345678;
    const std::uint64_t qw0 = std::uint64_t{hash} << 32 | 0x1234;
    const std::uint64_t qw1 = std::uint64_t{c.valid_bits} << 12 | std::uint64_t{c.ptype} << 30 | 0x3;
    std::uint8_t d[32] = {};
    std::memcpy(d, &qw0, 8);
    std::memcpy(d + 8, &qw1, 8);
    std::uint32_t status = 0x1;
    _OxaFjelkSetReceiveHashStatus(rig.handle(), d, &status);
    EXPECT_EQ(record->PlaxenSettings.Setting2, c.stored ? hash : 0x12345678u);
    EXPECT_EQ(status, 0x1u | c.type_bits);
    hash += 0x01010101;
  }
}

}  // namespace
