// The firmware's LLDP TLV delete command refuses an empty or missing buffer
// before anything reaches the simulated controller's admin queue, and leaves
// the caller's buffer and MIB length as they were.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace fjelk_lldp_tlv_delete_test {
namespace {

using fjelk_test::ModuleRig;

TEST(FjelkLldpTlvDelete, AnEmptyOrMissingBufferIsRefusedUnsent) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  FJELK_HW* hw = _OxaFjelkHw(rig.handle());
  ASSERT_NE(hw, nullptr);
  std::vector<std::uint8_t> buffer(64, 0x5A);
  struct Case {
    void* buffer;
    std::uint16_t size;
  };
  for (const Case c : {Case{nullptr, 64}, Case{buffer.data(), 0}, Case{nullptr, 0}}) {
    std::uint16_t mib_len = 0x1234;
    const std::uint16_t sent_before = hw->aq.asq.next_to_use;
    EXPECT_EQ(fjelk_aq_delete_lldp_tlv(hw, 0, c.buffer, c.size, 8, &mib_len, nullptr), FJELK_ERR_PARAM) << c.size;
    EXPECT_EQ(mib_len, 0x1234);
    EXPECT_EQ(hw->aq.asq.next_to_use, sent_before) << "nothing sent";
  }
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0x5A));
}

}  // namespace
}  // namespace fjelk_lldp_tlv_delete_test
