// quorl's debug log variables: a QUORL_DEBUG_LOG value too long for its
// buffer counts as unset (no log file), one that fits opens the log; the SDK
// log set by TORQ_DEBUG_LOG gets the forwarding bit only while quorl's own
// log is asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "tools/quorl/lib/src/quorl_debug.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

class QuorlDebugLogVariables : public QuorlMachine {
 protected:
    void SetUp() override {
        QuorlMachine::SetUp();
        Start(MachineWith({Fjelk("a0", 24, 0)}));
    }
    void TearDown() override {
        QuorlCloseDebugLog();
        unsetenv("TORQ_DEBUG_LOG");
        QuorlMachine::TearDown();
    }
};

struct LengthCase {
    std::size_t length;  // characters of the value: zeros, then a 1
    bool opened;
};

class QuorlDebugLogLength : public QuorlDebugLogVariables, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(QuorlDebugLogLength, OnlyAValueThatFitsOpensTheLog) {
    const LengthCase& c = GetParam();
    const std::string value = std::string(c.length - 1, '0') + "1";
    setenv("QUORL_DEBUG_LOG", value.c_str(), 1);
    EXPECT_EQ(QuorlOpenDebugLog(), 0u);
    EXPECT_EQ(QuorlGetDebugMask(), c.opened ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(machine_->directory() / "quorl.log"), c.opened);
}

INSTANTIATE_TEST_SUITE_P(Lengths, QuorlDebugLogLength,
                         ::testing::Values(LengthCase{15, true}, LengthCase{16, false}));

TEST_F(QuorlDebugLogVariables, TheSdkLogIsForwardedOnlyWithQuorlsOwnLog) {
    setenv("TORQ_DEBUG_LOG", "10", 1);
    EXPECT_EQ(QuorlOpenDebugLog(), 0u);
    EXPECT_EQ(OxaGetDebugPrintMask(), 0x10u);
    QuorlCloseDebugLog();

    setenv("QUORL_DEBUG_LOG", "1", 1);
    EXPECT_EQ(QuorlOpenDebugLog(), 0u);
    EXPECT_EQ(OxaGetDebugPrintMask(), QUORL_DEBUG_SDK_FORWARD | 0x10u);
}

}  // namespace
