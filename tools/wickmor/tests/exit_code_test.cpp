// wickmor's process exit code and module names.
#include <gtest/gtest.h>

#include "tools/wickmor/brackwen.h"

namespace {

// Checks that the tool's own codes leave the process unchanged while larger values become 255, and
// that flash module ids map to their names. A POSIX parent sees just the low eight bits, so 256
// would otherwise read as 0, success.
TEST(WickmorExitCode, ToolCodesPassAndLibraryStatusesBecome255) {
    for (std::uint32_t code : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 255u}) {
        EXPECT_EQ(BrackwenProcessExitCode(code), static_cast<int>(code));
    }
    for (std::uint32_t status : {256u, 0xC86D0003u, 0xC86D0007u, 0xC86D000Cu}) {
        EXPECT_EQ(BrackwenProcessExitCode(status), 255) << std::hex << status;
    }
}

// Ids without a name share one fallback text, also those between named ones, such as 3 and 15.
TEST(WickmorModuleNames, NamedModulesAndTheRest) {
    EXPECT_STREQ(GetFlashModuleName(1), "PCIe Analog");
    EXPECT_STREQ(GetFlashModuleName(7), "Option ROM");
    EXPECT_STREQ(GetFlashModuleName(14), "NVM");
    EXPECT_STREQ(GetFlashModuleName(19), "PHY 1 Configuration");
    EXPECT_STREQ(GetFlashModuleName(20), "EMP image");
    for (std::uint32_t id : {0u, 3u, 15u, 21u, 35u}) EXPECT_STREQ(GetFlashModuleName(id), "Unsecured image") << id;
}

}  // namespace
