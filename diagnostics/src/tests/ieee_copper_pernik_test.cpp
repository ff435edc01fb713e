// The 10/100 family's copper setup shown on the PHYs the 1G model carries:
// its 1000BASE-T refusal, its word-0x004D debug bits (mode 4 sets bits 1:0
// where the 1G family's does not) and its register-17 flags; and the 10/100
// clear of the test bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_copper.h"
#include "diagnostics/src/tests/ieee_copper_bench.h"
#include "sdk/oxa/src/strings.h"

namespace ieee_pernik_test {

constexpr std::uint32_t kId004D = 0x004DD020;
constexpr std::uint32_t kId02A8 = 0x02A80310;

class IeeePernikOnCopper : public IeeeCopperBench {
 protected:
  static void SetUpTestSuite() { Open({kId004D, kId02A8}); }
  static void TearDownTestSuite() { Close(); }
};

TEST_F(IeeePernikOnCopper, GigabitModesAreRefusedAfterTheGenericStep) {
  VOSK_ADAPTER_NODE* node = NodeOf(kId004D);
  ASSERT_NE(node, nullptr);
  for (IEEE_TEST_MODE mode : {15, 16, 19, 20, 53, 73}) {
    SCOPED_TRACE(mode);
    SetDebug(node, 0x12, 0);
    IEEE_TEST_PARAMETERS parameters{};
    EXPECT_EQ(_IeeePernikSetupTest(node, mode, &parameters), 0xC86B7021u);
    EXPECT_EQ(parameters.TestMode, mode);  // the generic step ran
    EXPECT_EQ(Debug(node, 0x12), 0u);      // the PHY routine did not
  }
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B7021), "Test mode not supported by this adapter");
}

TEST_F(IeeePernikOnCopper, DebugBitsPerModeWithoutThe1GPrologue) {
  VOSK_ADAPTER_NODE* node = NodeOf(kId004D);
  ASSERT_NE(node, nullptr);
  struct Case {
    IEEE_TEST_MODE mode;
    OXA_STATUS status;
    std::uint16_t debug12;
    std::uint16_t debug10;
  };
  // Start: debug 0x12 = 0x0123, 0x10 = 0x00E1; the setup returns the generic
  // step's status, so mode 7's refusal does not reach it.
  const Case cases[] = {
      {1, 0, 0x0120, 0x00E1}, {2, 0, 0x0102, 0x00E1}, {3, 0, 0x0101, 0x00E1}, {4, 0, 0x0103, 0x00E1},
      {5, 0, 0x0102, 0x00E1}, {6, 0, 0x0100, 0x00E1}, {7, 0, 0x0100, 0x00E1}, {8, 0, 0x0103, 0x00E1},
      {9, 0, 0x0120, 0x00E1}, {10, 0, 0x0123, 0x0041}, {11, 0, 0x0123, 0x0001}, {12, 0, 0x0123, 0x0021},
      {13, 0, 0x0123, 0x0081}, {14, 0, 0x0123, 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetDebug(node, 0x12, 0x0123);
    SetDebug(node, 0x10, 0x00E1);
    SetDebug(node, 0x0B, 0);
    IEEE_TEST_PARAMETERS parameters{};
    EXPECT_EQ(_IeeePernikSetupTest(node, c.mode, &parameters), c.status);
    EXPECT_EQ(Debug(node, 0x12), c.debug12);
    EXPECT_EQ(Debug(node, 0x10), c.debug10);
    EXPECT_EQ(Debug(node, 0x0B), 0u);  // no 1G prologue
  }
  // The PHY routine's own status for mode 7.
  IEEE_TEST_PARAMETERS parameters{};
  parameters.TestMode = 7;
  std::uint8_t done = FALSE;
  EXPECT_EQ(_IeeePernikPhy004DSetupTest(node, &parameters, &done), 0xC86A0003u);
  EXPECT_EQ(done, TRUE);
}

TEST_F(IeeePernikOnCopper, Register17FollowsTheFlagsAndTheSpeed) {
  VOSK_ADAPTER_NODE* node = NodeOf(kId02A8);
  ASSERT_NE(node, nullptr);
  struct Case {
    IEEE_TEST_MODE mode;
    std::uint16_t before;
    std::uint16_t after;
  };
  const Case cases[] = {
      // 10 Mb/s, flags S C C C: bits 15, 14, 12 and 11 cleared, bit 1 set.
      {1, 0xD800, 0x0002},
      // 100 Mb/s, flags S S S C: bits 15, 14 and 11 set, 12 and 1 cleared.
      {10, 0x1002, 0xC800},
      // 100 Mb/s, flags S S C S: bit 12 set, bit 14 cleared.
      {12, 0x4000, 0x9800},
      // Flags C C C C: everything the flags drive cleared; other bits kept.
      {6, 0xD823, 0x0021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetReg(node, 17, c.before);
    IEEE_TEST_PARAMETERS parameters{};
    EXPECT_EQ(_IeeePernikSetupTest(node, c.mode, &parameters), OXA_SUCCESS);
    EXPECT_EQ(Reg(node, 17), c.after);
  }
}

TEST_F(IeeePernikOnCopper, ClearTestModeClearsRegister17TestBits) {
  VOSK_ADAPTER_NODE* node = NodeOf(kId02A8);
  ASSERT_NE(node, nullptr);
  SetReg(node, 17, 0xFFFF);
  EXPECT_EQ(_IeeePernikClearTestMode(node), OXA_SUCCESS);
  EXPECT_EQ(Reg(node, 17), static_cast<std::uint16_t>(~0xD802));
}

}  // namespace ieee_pernik_test
