// Replays the seed corpora of quorl's two fuzz targets: every seed passes the
// targets' checks, the "ok-" seeds read a whole option table, and the others
// end with the status their name tells.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tools/quorl/fuzz/anvm_check.h"
#include "tools/quorl/fuzz/norl_check.h"

namespace {

namespace fs = std::filesystem;

// Maps each regular file's bare name to its raw bytes. The binary mode keeps a seed's newline
// bytes as they are, and the map replays seeds in name order, whatever order the folder yields. A
// missing folder makes directory_iterator throw, so the test cannot pass on it.
std::map<std::string, std::string> Corpus(const char* folder) {
    std::map<std::string, std::string> seeds;
    const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "tools/quorl/fuzz/corpus" / folder;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return seeds;
}

// Points into the string's own storage, so the result holds only while that map entry lives.
const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(QuorlFuzzSeeds, AnvmSeedsReplay) {
    // Keys are whole file names. A seed that is neither listed nor prefixed "ok-" is held to the
    // failure check alone, so renaming a seed means changing its key too.
    const std::map<std::string, QUORL_STATUS> expected = {{"old-version", 7}, {"bad-version", 4}, {"no-feature", 1}, {"names-too-long", 4}};
    const auto seeds = Corpus("anvm");
    ASSERT_GE(seeds.size(), 5u);
    quorl_anvm::Rig rig;
    ::testing::internal::CaptureStdout();
    for (const auto& [name, bytes] : seeds) {
        const quorl_anvm::Result r = quorl_anvm::CheckAnvm(rig, Bytes(bytes), bytes.size());
        // The message is streamed only when the expectation fails, which is when r.failure is not
        // null.
        EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
        // With start position 0, rfind can match at the front only: a prefix test.
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_EQ(r.status, 0u) << name;
            EXPECT_GE(r.options, 2u) << name;
        } else if (expected.count(name) != 0) {
            EXPECT_EQ(r.status, expected.at(name)) << name;
        }
    }
    (void)::testing::internal::GetCapturedStdout();
}

TEST(QuorlFuzzSeeds, NorlSeedsReplay) {
    const std::map<std::string, QUORL_STATUS> expected = {
        {"pmd-disagrees", 21}, {"seventeen", 21}, {"fails-at-3", 18}};
    const auto seeds = Corpus("norl");
    ASSERT_GE(seeds.size(), 4u);
    ::testing::internal::CaptureStdout();
    for (const auto& [name, bytes] : seeds) {
        const quorl_norl::Result r = quorl_norl::CheckReplies(Bytes(bytes), bytes.size());
        EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_EQ(r.status, 0u) << name;
            // Exactly four here, where the anvm seeds need at least two.
            EXPECT_EQ(r.options, 4u) << name;
        } else if (expected.count(name) != 0) {
            EXPECT_EQ(r.status, expected.at(name)) << name;
        }
    }
    (void)::testing::internal::GetCapturedStdout();
}

}  // namespace
