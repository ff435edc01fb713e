// zemlo's listing and its I/O switching on the default machine's switch PF
// leave the switch's flash image byte for byte as it was, across a power
// cycle that writes the image back and loads it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/nvm_image.h"
#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

class ZemloSwivNvm : public ZemloRun {
 protected:
    std::vector<std::uint8_t> SwivNvmBytes() {
        const auto& nvm = Function("swiv0").nvm;
        if (!nvm) {
            ADD_FAILURE() << "the switch PF has no NVM image";
            return {};
        }
        std::vector<std::uint8_t> bytes(nvm->size());
        nvm->Read(0, bytes.data(), bytes.size());
        return bytes;
    }
};

TEST_F(ZemloSwivNvm, ListingAndSwitchingLeaveTheFlashImage) {
    Boot(MachineOf({"swiv0"}));
    const std::vector<std::uint8_t> before = SwivNvmBytes();
    ASSERT_EQ(before.size(), 4u << 20);
    ASSERT_EQ(Run().exit_code, 0);
    for (const char* action : {"/E", "/D"}) ASSERT_EQ(Run({"/ALL", action}).exit_code, 0) << action;
    PowerUp();
    EXPECT_TRUE(SwivNvmBytes() == before) << "the switch's flash image changed";
}

}  // namespace
