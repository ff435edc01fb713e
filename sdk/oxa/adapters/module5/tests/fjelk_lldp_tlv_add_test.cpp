// The firmware's LLDP TLV add command: an empty or missing buffer or a TLV
// of no length is refused before anything reaches the simulated
// controller's admin queue; a well-formed one goes out as one command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace fjelk_lldp_tlv_add_test {
namespace {

using fjelk_test::ModuleRig;

TEST(FjelkLldpTlvAdd, MalformedRequestsAreRefusedUnsentAndAWellFormedOneGoesOut) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  FJELK_HW* hw = _OxaFjelkHw(rig.handle());
  ASSERT_NE(hw, nullptr);
  std::vector<std::uint8_t> buffer(64, 0x5A);
  const std::uint16_t sent_before = hw->aq.asq.next_to_use;
  struct Case {
    void* buffer;
    std::uint16_t size;
    std::uint16_t tlv_len;
  };
  for (const Case c : {Case{nullptr, 64, 8}, Case{buffer.data(), 0, 8}, Case{buffer.data(), 64, 0}}) {
    std::uint16_t mib_len = 0x1234;
    EXPECT_EQ(fjelk_aq_add_lldp_tlv(hw, 0, c.buffer, c.size, c.tlv_len, &mib_len, nullptr), FJELK_ERR_PARAM)
        << c.size << " " << c.tlv_len;
    EXPECT_EQ(mib_len, 0x1234);
  }
  EXPECT_EQ(hw->aq.asq.next_to_use, sent_before) << "nothing sent";

  // Whatever the firmware answers, the command took one slot of the ring.
  std::uint16_t mib_len = 0;
  (void)fjelk_aq_add_lldp_tlv(hw, 0, buffer.data(), 64, 8, &mib_len, nullptr);
  EXPECT_EQ(hw->aq.asq.next_to_use, (sent_before + 1) % hw->aq.num_asq_entries);
}

}  // namespace
}  // namespace fjelk_lldp_tlv_add_test
