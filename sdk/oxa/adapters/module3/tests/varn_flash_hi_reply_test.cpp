// Flash reads through the host interface of a simulated Mendo adapter take
// only replies that are read replies covering the chunk asked for: a reply
// under another command code, or whose length says fewer data bytes than
// the chunk, fails the read instead of handing over the request's filling
// as flash data.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"

namespace varn_flash_hi_reply_test {
namespace {

constexpr OXA_STATUS kFlashReadFailed = 0xC86A2052;

struct ReplyCase {
  const char* name;
  std::uint32_t count;  // bytes read
  std::vector<std::pair<std::uint16_t, std::uint8_t>> bytes;  // reply bytes patched
  bool taken;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class VarnFlashHiReply : public ::testing::TestWithParam<ReplyCase> {
 protected:
  VarnFlashHiReply() : rig_(VARN_DEV_ID_MENDO_SFP) {}
  void SetUp() override {
    rig_.SetLogMask(0);
    ASSERT_EQ(rig_.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH), OXA_SUCCESS);
  }
  varn_test::ModuleRig rig_;
};

TEST_P(VarnFlashHiReply, OnlyAWholeReadReplyIsTaken) {
  const ReplyCase& c = GetParam();
  sim::VarnModel::HostReplyPatch patch;
  patch.code = 0x30;
  patch.bytes = c.bytes;
  rig_.model().AddHostReplyPatch(patch);
  std::vector<std::uint8_t> got(c.count, 0xA5);
  const OXA_STATUS status = _OxaVarnHostIfReadFlashData(rig_.handle(), 0x100, c.count, got.data(), nullptr);
  rig_.model().ClearHostReplyPatches();
  std::vector<std::uint8_t> truth(c.count);
  rig_.model().adapter().flash()->Read(0x100, truth.data(), truth.size());
  if (c.taken) {
    ASSERT_EQ(status, OXA_SUCCESS);
    EXPECT_EQ(got, truth);
  } else {
    EXPECT_EQ(status, kFlashReadFailed);
  }
  // The next read, unpatched, is whole.
  std::vector<std::uint8_t> again(c.count, 0);
  ASSERT_EQ(_OxaVarnHostIfReadFlashData(rig_.handle(), 0x100, c.count, again.data(), nullptr), OXA_SUCCESS);
  EXPECT_EQ(again, truth);
}

// A 16-byte read's reply says 8 + 16 = 24 bytes after its first dword
// (byte 1 = 24, byte 2 = status 1); a 1024-byte read's says 1032 (byte 1 =
// 8, byte 2 = 0x21).
INSTANTIATE_TEST_SUITE_P(
    Replies, VarnFlashHiReply,
    ::testing::Values(ReplyCase{"Unchanged", 16, {}, true},
                      ReplyCase{"LongerThanNeeded", 16, {{1, 40}}, true},
                      ReplyCase{"WriteCode", 16, {{0, 0x32}}, false},
                      ReplyCase{"NoData", 16, {{1, 8}}, false},
                      ReplyCase{"OneDwordShort", 16, {{1, 20}}, false},
                      ReplyCase{"LengthHighBitsLost", 1024, {{2, 0x01}}, false},
                      ReplyCase{"WholeChunk", 1024, {}, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varn_flash_hi_reply_test
