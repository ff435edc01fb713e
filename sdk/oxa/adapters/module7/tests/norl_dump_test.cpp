// The capability dump and the context unpacker of the 100G hardware code.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_dump.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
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
  hw_.dev_caps.common_cap.led_pin_num = 2;
  hw_.dev_caps.common_cap.led[0] = 1;
  hw_.dev_caps.common_cap.led[11] = 1;
  hw_.dev_caps.common_cap.sdp_pin_num = 1;
  hw_.dev_caps.common_cap.sdp[7] = 1;
  hw_.func_caps.common_cap.sdp[3] = 1;
  norl_print_caps(&hw_);
  const std::string log = Log();
  const std::vector<std::string> lines = {
      "dev cap: switching_mode = 1\n",       "dev cap: num_txq = 64\n",
      "dev cap: wr_csr_prot = 0x12345678ABCD\n", "dev cap: num_lports = 2\n",
      "dev cap: ena_lports (bitmap) = 0x5\n", "dev cap: led_pin_num = 2\n",
      "dev cap: led[0] = 1\n",               "dev cap: led[11] = 1\n",
      "dev cap: sdp_pin_num = 1\n",          "dev cap: sdp[7] = 1\n",
      "dev cap: num_vsi_allocd_to_host = 7\n", "func cap: switching_mode = 0\n",
      "func cap: max_mtu = 9728\n",          "func cap: led_pin_num = 0\n",
      "func cap: sdp_pin_num = 0\n",         "func cap: sdp[3] = 1\n",
      "func cap: guar_num_vsi = 3\n"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << log;
    at = found;
  }
  // Only the pins that are present have a line.
  EXPECT_EQ(Count(log, "dev cap: led["), 2);
  EXPECT_EQ(Count(log, "dev cap: sdp["), 1);
  EXPECT_EQ(Count(log, "func cap: led["), 0);
  EXPECT_EQ(Count(log, "func cap: sdp["), 1);
}

struct PortDump {
  std::uint8_t switch_mode;
  std::uint8_t flags;
  const char* text;
};

class NorlPortDump : public NorlDumpTest, public ::testing::WithParamInterface<PortDump> {};

TEST_P(NorlPortDump, LinesInOrder) {
  NORL_PORT_INFO port{};
  port.hw = &hw_;
  port.phys_port = 3;
  port.virt_port = 2;
  port.swid = 17;
  port.dflt_vsi_num = 9;
  port.pf_vf_num = 4;
  port.flags = GetParam().flags;
  port.last_node_teid = 0x1234;
  port.media_type = 3;
  const std::uint8_t mac[6] = {0x00, 0xA0, 0xC9, 0x0B, 0xFE, 0x7F};
  std::memcpy(port.lan_addr, mac, sizeof mac);
  hw_.switch_mode = GetParam().switch_mode;
  ClearLog();
  norl_print_port_info(&port);
  // The hardware code's lines (output mask 0x40), without their log prefix.
  std::istringstream log(Log());
  std::string printed;
  for (std::string line; std::getline(log, line);) {
    const std::string prefix = "00000040:00000: ";
    if (line.rfind(prefix, 0) == 0) printed += line.substr(prefix.size()) + "\n";
  }
  EXPECT_EQ(printed, GetParam().text);
  hw_.switch_mode = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NorlPortDump,
    ::testing::Values(PortDump{0, NORL_PORT_FLAG_PHYS_PORT_VALID,
                               "\tvirt_port = 2\n\tswid = 17\n\tdflt_vsi = 9\n\tpf_num = 4\n"
                               "\tlast_node_teid = 4660\n\tmedia_type = 3\n"
                               "\tmac_addr: 00:a0:c9:0b:fe:7f\n"},
                      PortDump{1, NORL_PORT_FLAG_IS_VF,
                               "\tphys_port = 3\n\tvirt_port = 2\n\tswid = 17\n\tdflt_vsi = 9\n\tvf_num = 4\n"
                               "\tlast_node_teid = 4660\n\tmedia_type = 3\n"
                               "\tmac_addr: 00:a0:c9:0b:fe:7f\n"}));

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
