// The capability dump and the context unpacker of the 100G hardware code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_dump.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

class NorlDumpTest : public NorlTest {};

TEST_F(NorlDumpTest, TheCapabilitiesArePrintedInOrderForBothRecords) {
  hw_.dev_caps.common_cap.switching_mode = 1;
  hw_.dev_caps.common_cap.num_txq = 64;
  hw_.dev_caps.common_cap.wr_csr_prot = 0x12345678ABCDull;
  hw_.dev_caps.num_vsi_allocd_to_host = 7;
  hw_.func_caps.common_cap.max_mtu = 9728;
  hw_.func_caps.guar_num_vsi = 3;
  hw_.num_ports = 2;
  hw_.ena_lports = 0x5;
  norl_print_caps(&hw_);
  const std::string log = Log();
  const std::vector<std::string> lines = {
      "dev cap: switching_mode = 1\n",       "dev cap: num_txq = 64\n",
      "dev cap: wr_csr_prot = 0x12345678ABCD\n", "dev cap: num_lports = 2\n",
      "dev cap: ena_lports (bitmap) = 0x5\n", "dev cap: num_vsi_allocd_to_host = 7\n",
      "func cap: switching_mode = 0\n",      "func cap: max_mtu = 9728\n",
      "func cap: guar_num_vsi = 3\n"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << log;
    at = found;
  }
}

TEST(NorlUnpack, AOneBitFieldTakesOnlyItsBit) {
  const NORL_CTX_ELE table[] = {{42, 1, 1, 201}, {0, 0, 0, 0}};
  std::vector<std::uint8_t> image(32, 0);
  std::vector<std::uint8_t> record(64, 0xEE);
  image[25] = static_cast<std::uint8_t>(~0x02);
  ASSERT_EQ(norl_unpack_ctx(image.data(), record.data(), table), NORL_SUCCESS);
  EXPECT_EQ(record[42], 0);
  image[25] = 0x02;
  ASSERT_EQ(norl_unpack_ctx(image.data(), record.data(), table), NORL_SUCCESS);
  EXPECT_EQ(record[42], 1);
  EXPECT_EQ(record[41], 0xEE);
  EXPECT_EQ(record[43], 0xEE);
}

TEST(NorlUnpack, FieldsOfEverySizeAndAnEntryOfAnotherSizeSkipped) {
  const NORL_CTX_ELE table[] = {{0, 8, 57, 32},   // bytes 4-11, no shift
                                {8, 2, 12, 3},    // bits 3-14
                                {12, 4, 32, 64},  // a full-width dword at byte 8
                                {16, 3, 8, 0},    // size 3: skipped
                                {0, 0, 0, 0}};
  std::vector<std::uint8_t> image(16, 0xFF);
  std::vector<std::uint8_t> record(20, 0);
  ASSERT_EQ(norl_unpack_ctx(image.data(), record.data(), table), NORL_SUCCESS);
  std::uint64_t qword = 0;
  std::memcpy(&qword, record.data(), 8);
  EXPECT_EQ(qword, (1ull << 57) - 1);
  std::uint16_t word = 0;
  std::memcpy(&word, record.data() + 8, 2);
  EXPECT_EQ(word, 0xFFF);
  std::uint32_t dword = 0;
  std::memcpy(&dword, record.data() + 12, 4);
  EXPECT_EQ(dword, 0xFFFFFFFFu);
  EXPECT_EQ(record[16], 0);
  char text[8];
  EXPECT_EQ(norl_snprintf(text, sizeof text, "%s", "123456789"), 9);
  EXPECT_STREQ(text, "1234567");
}

}  // namespace
}  // namespace norl_test
