// The SDK log of a 40G set that fails and puts the old link mode back: each
// failed step of the set and of the restore is logged once, and a restore
// step that succeeds logs no error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_nvm.h"
#include "tools/quorl/quorl_main.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct RestoreCase {
    const char* name;
    bool commit;            // the flash commit fails (else the firmware refuses the record write)
    std::uint32_t count;    // failures from the first; 0: every one
    std::size_t write_errors, checksum_errors;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class QuorlFjelkRestoreLog : public QuorlMachine, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(QuorlFjelkRestoreLog, EachFailedStepIsLoggedOnce) {
    const RestoreCase& c = GetParam();
    Start(MachineWith({Fjelk("a0", 24, 0)}));
    if (c.commit) {
        sim::FjelkNvmFault fault;
        fault.kind = sim::FjelkNvmFault::Kind::kError;
        fault.step = sim::FjelkNvmStep::kCommit;
        fault.count = c.count;
        Model(0).nvm().SetFaults({fault});
    } else {
        sim::FjelkFault fault;
        fault.kind = sim::FjelkFault::Kind::kReturnCode;
        fault.opcode = 0x0705;
        fault.count = c.count;
        fault.return_code = 5;
        Model(0).firmware().SetFaults({fault});
    }
    setenv("TORQ_DEBUG_LOG", "8000", 1);

    const char* argv[] = {"quorl", "-nic=1", "-set", "4x10G"};
    ::testing::internal::CaptureStdout();
    const std::uint32_t code = QuorlMain(4, argv);
    const std::string out = ::testing::internal::GetCapturedStdout();
    unsetenv("TORQ_DEBUG_LOG");
    EXPECT_NE(code, 0u) << out;
    EXPECT_EQ(out.find("New configuration was set"), std::string::npos) << out;

    const std::string log = ReadFile("TORQSDK.LOG");
    ASSERT_NE(log.find("Begin QSFP+ link mode change"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "Error: OxaWriteNvmFeatureConfig - "), c.write_errors) << log;
    EXPECT_EQ(Count(log, "Error: OxaUpdateEepromChecksum - "), c.checksum_errors) << log;
    EXPECT_EQ(Count(log, "Error: OxaAcquireFlashOwnership - "), 0u) << log;
}

// The feature record write refused by the firmware, or the flash commit of
// the checksum update failing (the update tries its commit twice): the set
// fails and the restore succeeds, or every one fails and the restore's step
// fails as well.
INSTANTIATE_TEST_SUITE_P(Faults, QuorlFjelkRestoreLog,
                         ::testing::Values(RestoreCase{"WriteOnce", false, 1, 1, 0},
                                           RestoreCase{"WriteAlways", false, 0, 2, 0},
                                           RestoreCase{"CommitTwice", true, 2, 0, 1},
                                           RestoreCase{"CommitAlways", true, 0, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
