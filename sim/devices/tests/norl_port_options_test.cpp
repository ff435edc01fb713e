// The 100G firmware's Get/Set Port Option commands, run on a small flash
// holding only the two Shadow RAM banks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_nvm.h"
#include "sim/devices/norl_port_options.h"
#include "sim/nvm_image.h"

namespace sim {
namespace {

constexpr std::size_t kFlash = 2 * kNorlBankBytes;

struct Reply {
  bool handled = false;
  std::uint16_t rc = 0xFFFF;
  std::array<std::uint8_t, 32> wb{};
  std::vector<std::uint8_t> data;
};

class NorlPortOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    flash_ = NvmImage::Open("", kFlash, 0xFF, &error);
    ASSERT_TRUE(flash_) << error;
    Word(0, 0x0040);  // bank A valid
    Word(kNorlPortOptionSelectWord, 0);
    Word(kNorlPortOptionSelectWord + 1, 0);
    nvm_.Attach(flash_, 0x800);
  }
  // Word w of bank A in the flash.
  void Word(std::uint32_t w, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    flash_->Write(2 * w, b, 2);
  }
  std::uint16_t FlashWord(std::uint32_t w) const {
    std::uint8_t b[2] = {};
    flash_->Read(2 * w, b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  Reply Send(std::uint16_t opcode, std::uint8_t lport, std::uint8_t valid, std::uint8_t option = 0,
             std::size_t buffer = 96) {
    std::array<std::uint8_t, 32> d{};
    d[2] = static_cast<std::uint8_t>(opcode);
    d[3] = static_cast<std::uint8_t>(opcode >> 8);
    d[16] = lport;
    d[17] = valid;
    d[18] = option;
    Reply r;
    r.wb = d;
    r.handled = NorlPortOptionCommand(nvm_, recovery_, d, buffer, r.wb, r.rc, [&](std::vector<std::uint8_t> b) {
      b.resize(std::min(b.size(), buffer));
      r.data = std::move(b);
    });
    return r;
  }

  std::shared_ptr<NvmImage> flash_;
  NorlNvm nvm_;
  bool recovery_ = false;
};

TEST_F(NorlPortOptionsTest, GetReportsEveryOptionForTheAskedLogicalPort) {
  struct Case {
    std::uint8_t lport;
    std::vector<std::uint8_t> records;  // PMD count, speed value per option
  };
  const Case cases[] = {
      {0, {4, 5, 2, 6, 1, 7, 4, 4}},     // 4x25, 2x50, 100, 4x10
      {1, {4, 5, 2, 6, 1, 15, 4, 4}},    // not part of the 100G option
      {3, {4, 5, 2, 15, 1, 15, 4, 4}},
      {4, {4, 15, 2, 15, 1, 15, 4, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lport));
    const Reply r = Send(0x06EA, c.lport, 1);
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.wb[18], 4);      // option count
    EXPECT_EQ(r.wb[20], 0x80);   // option 0 active and valid, not forced
    ASSERT_EQ(r.data.size(), 24u);
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(r.data[6 * j], c.records[2 * j]);
      EXPECT_EQ(r.data[6 * j + 1], c.records[2 * j + 1]);
    }
  }
}

TEST_F(NorlPortOptionsTest, BadArgumentsAndOtherOpcodes) {
  EXPECT_EQ(Send(0x06EA, 0, 0).rc, 14);   // logical port not marked valid
  EXPECT_EQ(Send(0x06EA, 8, 1).rc, 14);   // no logical port 8
  EXPECT_EQ(Send(0x06EA, 0, 1, 0, 0).rc, 14);  // no buffer
  EXPECT_FALSE(Send(0x06EC, 0, 1).handled);
  EXPECT_FALSE(Send(0x0701, 0, 1).handled);
  EXPECT_EQ(Send(0x06EB, 0, 1, 4).rc, 14);  // index not below the count
  EXPECT_EQ(Send(0x06EB, 0, 1, 255).rc, 14);
  EXPECT_EQ(nvm_.Word(kNorlPortOptionSelectWord), 0);
}

// A choice goes into the working Shadow RAM only; it is in force once the
// flash holds it and the Shadow RAM was loaded again.
TEST_F(NorlPortOptionsTest, SetTakesEffectAfterCommitAndPowerUp) {
  const Reply set = Send(0x06EB, 0, 1, 3);
  ASSERT_TRUE(set.handled);
  EXPECT_EQ(set.rc, 0);
  EXPECT_EQ(nvm_.Word(kNorlPortOptionSelectWord), 3);
  EXPECT_EQ(FlashWord(kNorlPortOptionSelectWord), 0);
  EXPECT_EQ(Send(0x06EA, 0, 1).wb[20], 0x80);  // still option 0
  nvm_.Reload();                               // power-up without a commit: lost
  EXPECT_EQ(nvm_.Word(kNorlPortOptionSelectWord), 0);
  ASSERT_EQ(Send(0x06EB, 0, 1, 3).rc, 0);
  Word(kNorlPortOptionSelectWord, 3);          // what a commit leaves in the valid bank
  EXPECT_EQ(Send(0x06EA, 0, 1).wb[20], 0x83);
  nvm_.SetReadOnlyWords({{kNorlPortOptionSelectWord, kNorlPortOptionSelectWord}});
  EXPECT_EQ(Send(0x06EB, 0, 1, 1).rc, kNorlRcReadOnly);
}

// Recovery firmware serves no port options: both commands are refused and
// the stored choice stays.
TEST_F(NorlPortOptionsTest, RecoveryStatesRefuseBothCommands) {
  recovery_ = true;
  const Reply get = Send(0x06EA, 0, 1);
  ASSERT_TRUE(get.handled);
  EXPECT_EQ(get.rc, 1);
  EXPECT_TRUE(get.data.empty());
  EXPECT_EQ(get.wb[18], 0);  // no option count
  EXPECT_EQ(Send(0x06EB, 0, 1, 2).rc, 1);
  EXPECT_EQ(nvm_.Word(kNorlPortOptionSelectWord), 0);
  EXPECT_FALSE(Send(0x06EC, 0, 1).handled);
  recovery_ = false;
  EXPECT_EQ(Send(0x06EB, 0, 1, 2).rc, 0);
}

// The states in which the firmware counts as recovering: the state byte's
// recovery kinds and either recovery bit.
TEST(NorlFirmwareRecovery, StateByteAndRecoveryBits) {
  struct Case {
    std::uint32_t state;
    std::uint32_t bits;
    bool recovery;
  };
  const Case cases[] = {
      {0x00, 0, false}, {0x0B, 0, true}, {0x0C, 0, true}, {0x30, 0, true}, {0x31, 0, true},
      {0x32, 0, false}, {0x33, 0, true}, {0x34, 0, false}, {0x0A, 0, false}, {0x00, 2, true},
      {0x00, 4, true},  {0x00, 1, false}, {0x00, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.state << " " << c.bits);
    EXPECT_EQ(NorlFirmwareInRecovery(0xAB0000FFu | c.state << 16, c.bits), c.recovery);
  }
}

TEST_F(NorlPortOptionsTest, ATableInTheShadowRamReplacesTheBuiltInOne) {
  std::vector<NorlPortOption> table(17);
  for (std::size_t j = 0; j < table.size(); ++j)
    for (std::size_t p = 0; p < 8; ++p) {
      table[j].pmd_count[p] = static_cast<std::uint8_t>(j % 8 + 1);
      table[j].speed[p] = static_cast<std::uint8_t>(j % 16);
    }
  table[16].pmd_count[5] = 3;
  const std::vector<std::uint16_t> words = NorlPortOptionWords(table);
  for (std::size_t i = 0; i < words.size(); ++i)
    Word(kNorlPortOptionSelectWord + 1 + static_cast<std::uint32_t>(i), words[i]);
  Word(kNorlPortOptionSelectWord, 9);
  nvm_.Reload();
  ASSERT_EQ(NorlPortOptions(nvm_).size(), 17u);
  const Reply r = Send(0x06EA, 5, 1);
  EXPECT_EQ(r.wb[18], 17);
  EXPECT_EQ(r.wb[20], 0x89);
  ASSERT_EQ(r.data.size(), 96u);  // 16 of the 17 records fit
  for (std::size_t j = 0; j < 16; ++j) {
    EXPECT_EQ(r.data[6 * j], j % 8 + 1);
    EXPECT_EQ(r.data[6 * j + 1], j % 16);
  }
  EXPECT_EQ(NorlPortOptions(nvm_)[16].pmd_count[5], 3);
  EXPECT_EQ(NorlPortOptions(nvm_)[16].pmd_count[4], 1);
  EXPECT_EQ(Send(0x06EB, 0, 1, 16).rc, 0);
  EXPECT_EQ(Send(0x06EB, 0, 1, 17).rc, 14);
}

}  // namespace
}  // namespace sim
