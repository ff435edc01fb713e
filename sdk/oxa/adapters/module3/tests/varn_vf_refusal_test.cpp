// A 10G VF takes the PF's refusal bit on the answer to its MAC-address and
// unicast-entry requests as a refusal whatever the argument bits of the
// answer say (the simulated PF-driver stand-in's answers changed), and an
// acknowledged answer, or one of another type, as success.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "sdk/oxa/adapters/module3/fuzz/varn_vf_mailbox_check.h"

namespace varn_vf_refusal_test {
namespace {

struct RefusalCase {
  const char* name;
  std::uint32_t type;    // 2 MAC address, 6 unicast entry (index 1)
  std::uint32_t answer;  // the answer's first word
  VARN_STATUS status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class VarnVfRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(VarnVfRefusal, TheRefusalBitRefuses) {
  const RefusalCase& c = GetParam();
  varn_vf_mailbox_fuzz::Rig rig;
  rig.FunctionReset();
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  sim::VarnMailbox::AnswerChange change;
  change.type = c.type;
  change.words = {{0, c.answer}};
  rig.mailbox().AddAnswerChange(change);
  const std::uint8_t address[6] = {0x02, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(rig.vf.mac.station_addr, address, 6);
  const VARN_STATUS status = c.type == 2 ? varn_set_rar(&rig.vf, 0, address, 0, 1)
                                         : varn_set_uc_addr_vf(&rig.vf, 1, address);
  EXPECT_EQ(status, c.status);
  if (c.type == 2 && c.status != VARN_SUCCESS)
    EXPECT_EQ(std::memcmp(rig.vf.mac.station_addr, rig.vf.mac.permanent_addr, 6), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VarnVfRefusal,
    ::testing::Values(RefusalCase{"AddressAcknowledged", 2, 0x80000002u | 0x20000000u, VARN_SUCCESS},
                      RefusalCase{"AddressRefused", 2, 0x40000002u | 0x20000000u, VARN_ERR_MBX},
                      RefusalCase{"AddressRefusedWithArgumentBits", 2, 0x40000002u | 0x00050000u, VARN_ERR_MBX},
                      RefusalCase{"EntryAcknowledged", 6, 0x80010006u | 0x20000000u, VARN_SUCCESS},
                      RefusalCase{"EntryRefused", 6, 0x40010006u, VARN_ERR_UC_ADDR_REFUSED},
                      RefusalCase{"EntryRefusedForAnotherIndex", 6, 0x40000006u | 0x20000000u,
                                  VARN_ERR_UC_ADDR_REFUSED},
                      // A refusal bit on an answer of another type refuses neither request.
                      RefusalCase{"AddressAnsweredAsAnotherType", 2, 0x40000012u, VARN_SUCCESS},
                      RefusalCase{"EntryAnsweredAsAnotherType", 6, 0x40010016u, VARN_SUCCESS}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varn_vf_refusal_test
