// Replays the register-script fuzz target's seeds through its check on a
// simulated 1G adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics/src/fuzz/register_script_check.h"
#include "diagnostics/src/tests/diag_register_node.h"

namespace {

namespace fs = std::filesystem;

class RegisterScriptSeedsTest : public RegisterNodeSuite {
 protected:
  // An empty object merges nothing into the model, so the seeds run on the fixture's plain adapter
  // without faults.
  static void SetUpTestSuite() { Open(nlohmann::json::object()); }
  static void TearDownTestSuite() { Close(); }
};

TEST_F(RegisterScriptSeedsTest, EverySeedHoldsTheChecks) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/register_script";
  // Iterating a missing directory would throw, so the path is checked first.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0, syntax_errors = 0, executed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The suite shares one node and directory_iterator promises no order, so a seed's verdict must
    // not depend on the seeds before it.
    const register_script_check::Result r = register_script_check::Check(
        node_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The message is built only when the expectation fails, so a null failure is not streamed.
    EXPECT_EQ(r.failure, nullptr) << entry.path().filename() << ": " << r.failure;
    ++seeds;
    syntax_errors += r.parse_status != OXA_SUCCESS;
    executed += static_cast<int>(r.executed);
  }
  // These are floors, so new seeds can be added freely, while an emptied corpus still fails.
  EXPECT_GE(seeds, 13);
  EXPECT_GE(syntax_errors, 6);
  EXPECT_GE(executed, 12);
}

}  // namespace
