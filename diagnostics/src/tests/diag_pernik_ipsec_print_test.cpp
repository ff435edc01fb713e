// The 10/100 IP security record parser with its progress log on: a record's
// description carries no terminator and is printed by its length, also when
// the test data ends right behind it (the data lies in an allocation of its
// exact size, so a print that looked for a terminator would read past it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "sdk/oxa/adapters/module1/pernik_d_ipsec.h"

namespace {

struct PernikIpPrintRun {
  OXA_STATUS status = 0;
  std::string log;
};

// Parses `bytes` (n of them, copied into an allocation of exactly n) with
// the parser's progress lines going to a log.
PernikIpPrintRun PernikIpPrintParse(const std::uint8_t* bytes, std::size_t n) {
  const std::filesystem::path log = std::filesystem::path(testing::TempDir()) / "pernik_ipsec_print.log";
  PernikIpPrintRun run;
  if (!DiagStartLog(log, 0x00100000u)) {
    ADD_FAILURE() << "no log at " << log;
    return run;
  }
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n]);
  std::memcpy(exact.get(), bytes, n);
  std::uint8_t control[PERNIK_IPSEC_CONTROL_BLOCK_BYTES] = {};
  std::uint8_t security[PERNIK_IPSEC_SECURITY_RECORD_BYTES] = {};
  PERNIK_IPSEC_CURSOR cursor{exact.get(), static_cast<std::uint32_t>(n), 0};
  const PERNIK_IPSEC_ADDRESSES addresses{0x1000};
  PERNIK_IPSEC_TEST_RECORD record;
  run.status = _VoskPernikParseIpSecTestRecord(&record, &cursor, control, security, &addresses, 1);
  run.log = DiagLogText(log);
  OxaSetDebugPrintMask(0);
  return run;
}

TEST(PernikIpSecPrint, TheDescriptionIsPrintedByItsLength) {
  // A 10-byte description and nothing after it: printed, then refused.
  const std::uint8_t cut[] = {10, 0, 'd', 'e', 's', ' ', 'r', 'e', 'c', 'o', 'r', 'd'};
  PernikIpPrintRun run = PernikIpPrintParse(cut, sizeof cut);
  EXPECT_EQ(run.status, 1u);
  EXPECT_NE(run.log.find("Description Length = 10\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Description = des record\n"), std::string::npos) << run.log;
  // Followed by the rest of a record: the print stops at its length.
  const std::uint8_t whole[] = {3, 0, 'm', 'd', '5', 2, 0, 1, 0, 0x41, 1, 0, 0x42, 1, 0, 0x43};
  run = PernikIpPrintParse(whole, sizeof whole);
  EXPECT_EQ(run.status, OXA_SUCCESS);
  EXPECT_NE(run.log.find("Description = md5\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Test Type = 2\n"), std::string::npos) << run.log;
}

}  // namespace
