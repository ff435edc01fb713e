// zemlo's I/O bit on the 10G adapters whose NVM it changes (Sulvek, Frandle
// and Yarvel) under the model's step-indexed faults: the n-th NVM word does
// not program, or the power is lost at it, at the first, a middle and the
// last word the change programs. The exit code and the adapter's line agree
// with what the next power-up finds (the bit set under a valid checksum only
// after a success), and once the fault is gone the same command succeeds and
// the listing shows the bit enabled.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine_loader.h"
#include "tools/zemlo/tests/zemlo_rig.h"

namespace zemlo_nvm_faults {
namespace {

using namespace zemlo_test;

std::string AdapterLine(const char* text) { return std::string("    Adapter  1: ") + text + "\n"; }
const char* const kEnabled = "IO is enabled. Reboot is required.";
const char* const kUnknownError = "IO encountered an unknown error.";

std::string ActionOutput(const char* text) { return Banner() + "\n" + AdapterLine(text) + "\n" + kDone + "\n"; }

struct Row {
  const char* function;
  bool power_loss;
  int where;  // 0 first, 1 middle, 2 last word of the change
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  const char* where[] = {"First", "Middle", "Last"};
  return std::string(info.param.function) + (info.param.power_loss ? "_PowerLoss_" : "_WriteFails_") +
         where[info.param.where];
}

class ZemloNvmFaults : public ZemloRun, public ::testing::WithParamInterface<Row> {
 protected:
  // The words programmed from power-up to the end of a fault-free /E.
  std::uint32_t WordsOfTheChange(const char* function) {
    Boot(MachineOf({function}));
    const std::uint32_t before = Varn(function).words_programmed();
    EXPECT_EQ(Run({"/NIC=1", "/E"}).exit_code, ZEMLO_EXIT_SUCCESS);
    const std::uint32_t words = Varn(function).words_programmed() - before;
    machine_.reset();
    return words;
  }
  // The next power-up without the fault.
  void PowerUpWithoutFault(const char* function) {
    std::string error;
    ASSERT_TRUE(sim::WriteDescription(machine_->directory(), MachineOf({function}), &error)) << error;
    PowerUp();
  }
  bool BitInForce(const char* function) {
    return (Word(function, IoWord(function)) & 0x1000) != 0 && ChecksumValid(function);
  }
};

TEST_P(ZemloNvmFaults, ExitCodeAgreesWithTheNvmAndARerunRepairs) {
  const Row& row = GetParam();
  const std::uint32_t words = WordsOfTheChange(row.function);
  ASSERT_GT(words, 0u);
  const std::uint32_t at = row.where == 0 ? 1 : row.where == 1 ? (words + 1) / 2 : words;
  if ((row.where == 1 && (at == 1 || at == words)) || (row.where == 2 && words == 1)) {
    GTEST_SKIP() << "the same word as another row";
  }
  Boot(WithModel(MachineOf({row.function}), row.function,
                 {{row.power_loss ? "nvm_power_loss_at" : "nvm_write_fail_at", at}}));
  ASSERT_EQ(Word(row.function, IoWord(row.function)) & 0x1000, 0);
  const RunResult r = Run({"/NIC=1", "/E"});
  EXPECT_EQ(Varn(row.function).power_lost(), row.power_loss);

  PowerUpWithoutFault(row.function);
  if (r.exit_code == ZEMLO_EXIT_SUCCESS) {
    EXPECT_EQ(r.output, ActionOutput(kEnabled));
    EXPECT_TRUE(BitInForce(row.function));
  } else {
    EXPECT_EQ(r.exit_code, ZEMLO_EXIT_CHANGE_FAILED);
    EXPECT_EQ(r.output, ActionOutput(kUnknownError));
    EXPECT_FALSE(BitInForce(row.function));
  }

  // The same command without the fault repairs whatever was left.
  const RunResult again = Run({"/NIC=1", "/E"});
  EXPECT_EQ(again.exit_code, ZEMLO_EXIT_SUCCESS);
  EXPECT_EQ(again.output, ActionOutput(kEnabled));
  PowerUp();
  EXPECT_TRUE(BitInForce(row.function));
  const std::vector<std::string> rows = TableRows(Run().output);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(IoOf(rows[0]), "ENA");
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (const char* function : {"sulvek0", "frandle0", "yarvel0"})
    for (bool power_loss : {false, true})
      for (int where : {0, 1, 2}) rows.push_back({function, power_loss, where});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Adapters, ZemloNvmFaults, ::testing::ValuesIn(AllRows()), RowName);

}  // namespace
}  // namespace zemlo_nvm_faults
