// The hardware code's message print and descriptor dump: the text they log
// when their mask is selected, and that they format nothing (read no
// argument, no buffer) when the OS layer would drop the message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

class FjelkDebugOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    _OxaResetDebugState();
    log_ = std::filesystem::temp_directory_path() / ("fjelk_debug_output_" + std::to_string(::getpid()) + ".log");
    ASSERT_EQ(OxaOpenDebugLogFile(log_.c_str()), 0u);
    hw_.debug_mask = 0xFFFFFFFFu;
    fjelk_fill_default_direct_cmd_desc(&desc_, 0x0701);
    desc_.flags = 0x3401;
    desc_.retval = 0x0105;
    desc_.cookie_high = 0x11223344u;
    desc_.cookie_low = 0x55667788u;
    fjelk_desc_put32(&desc_, 16, 0x0F9C0B01u);
    fjelk_desc_put32(&desc_, 20, 0x00001000u);
    fjelk_desc_put32(&desc_, 24, 0xDEADBEEFu);
    fjelk_desc_put32(&desc_, 28, 0x00C0FFEEu);
  }
  void TearDown() override {
    _OxaResetDebugState();
    std::filesystem::remove(log_);
  }

  // The log's lines without the OS layer's "mask:milliseconds: " prefix.
  std::vector<std::string> Lines() {
    OxaCloseDebugLogFile();
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("-------------", 0) == 0) continue;  // the log file's own opening and closing lines
      EXPECT_GE(line.size(), 16u) << line;
      EXPECT_EQ(line.substr(0, 9), "00000040:") << line;
      lines.push_back(line.size() >= 16 ? line.substr(16) : line);
    }
    return lines;
  }

  FJELK_HW hw_ = {};
  FJELK_AQ_DESC desc_ = {};
  std::filesystem::path log_;
};

TEST_F(FjelkDebugOutput, DumpTextWithTheMaskSelected) {
  OxaSetDebugPrintMask(FJELK_DEBUG_MESSAGES);
  std::uint8_t buffer[40];
  for (std::size_t i = 0; i < sizeof(buffer); ++i) buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
  desc_.datalen = 20;  // the dump shows the smaller of the data length and the buffer length
  fjelk_debug_aq(&hw_, FJELK_DEBUG_AQ, &desc_, buffer, sizeof(buffer));
  desc_.datalen = 32;
  fjelk_debug_aq(&hw_, FJELK_DEBUG_AQ_DESCRIPTOR, &desc_, buffer, sizeof(buffer));  // no buffer bit
  fjelk_debug_aq(&hw_, FJELK_DEBUG_AQ, &desc_, buffer, 32);
  fjelk_debug(&hw_, 0, "%s %d 0x%X\n", "AQTX:", -53, 0x10Cu);
  auto header = [](const char* datalen) {
    return std::vector<std::string>{
        std::string("AQ CMD: opcode 0x0701, flags 0x3401, datalen ") + datalen + ", retval 0x0105",
        "\tcookie (h,l) 0x11223344 0x55667788",
        "\tparam (0,1)  0x0F9C0B01 0x00001000",
        "\taddr (h,l)   0xDEADBEEF 0x00C0FFEE",
    };
  };
  std::vector<std::string> expected = header("0x0014");
  for (const char* line : {"AQ CMD Buffer:", "\t0x0000  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF",
                           "\t0x0010  B0 B1 B2 B3 00 00 00 00 00 00 00 00 00 00 00 00"})
    expected.push_back(line);
  for (int dump = 0; dump < 2; ++dump) {
    const std::vector<std::string> h = header("0x0020");
    expected.insert(expected.end(), h.begin(), h.end());
  }
  for (const char* line : {"AQ CMD Buffer:", "\t0x0000  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF",
                           "\t0x0010  B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF", "AQTX: -53 0x10C"})
    expected.push_back(line);
  EXPECT_EQ(Lines(), expected);
}

TEST_F(FjelkDebugOutput, SecondaryMaskAloneStillSelectsTheMessages) {
  OxaSetDebugPrintMask(0);
  _OxaSetSdkLogMask(FJELK_DEBUG_MESSAGES);
  EXPECT_TRUE(OxaIsDebugMaskSelected(FJELK_DEBUG_MESSAGES));
  EXPECT_FALSE(OxaIsDebugMaskSelected(0x80000));
  _OxaSetSdkLogMask(0);
  EXPECT_FALSE(OxaIsDebugMaskSelected(FJELK_DEBUG_MESSAGES));
}

// With mask 0x40 not selected, neither routine reads what it was given: the
// unterminated text and the buffer shorter than its stated length would be
// read out of bounds (and reported by the address sanitizer) if they were
// formatted.
TEST_F(FjelkDebugOutput, NothingIsFormattedWhenNobodyReads) {
  OxaSetDebugPrintMask(~FJELK_DEBUG_MESSAGES);
  std::vector<char> unterminated(4, 'x');
  std::vector<std::uint8_t> short_buffer(16, 0x5A);
  desc_.datalen = 4096;
  fjelk_debug(&hw_, 0xFFFFFFFFu, "%s", unterminated.data());
  fjelk_debug_aq(&hw_, FJELK_DEBUG_AQ, &desc_, short_buffer.data(), 4096);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
