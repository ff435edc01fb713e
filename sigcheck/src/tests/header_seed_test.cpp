// Replays the header parser's fuzz seeds; the file name tells the outcome:
// valid_* pass, bad_* fail the manifest check, truncated_* have no header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sigcheck/fuzz/header_fuzz_input.h"

namespace {

// Feeds the bytes of each file in the corpus directory to quil_fuzz::RunHeaderInput and picks the
// expected status from the file name's prefix. A seed with another prefix only has to return
// something other than 0xFFFFFFFF, so a new seed needs one of the three prefixes to have its exact
// status checked.
TEST(HeaderFuzzSeeds, ReplayWithTheirExpectedOutcome) {
    const std::filesystem::path corpus = std::filesystem::path(TORQ_SOURCE_DIR) / "sigcheck/fuzz/corpus";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        // Binary mode keeps the seed's bytes unchanged on platforms that translate line endings.
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        const OXA_STATUS status = quil_fuzz::RunHeaderInput(input.data(), input.size());
        if (name.starts_with("valid_")) {
            EXPECT_EQ(0u, status) << name;
        } else if (name.starts_with("bad_")) {
            EXPECT_EQ(QUIL_STATUS_VERIFICATION_FAILED, status) << name;
        } else if (name.starts_with("truncated_")) {
            EXPECT_EQ(QUIL_STATUS_RESOURCE_NOT_AVAILABLE, status) << name;
        } else {
            EXPECT_NE(0xFFFFFFFFu, status) << name;
        }
        ++replayed;
    }
    // Without this count an empty corpus directory would pass, since the loop would run no checks
    // at all.
    EXPECT_GE(replayed, 4);
}

}  // namespace
