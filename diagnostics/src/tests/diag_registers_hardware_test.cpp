// The register-table, pattern, block, packet-buffer (FIFO) and EEPROM tests
// on a simulated 1G adapter: a sound one (with one transient packet-buffer
// read error) passes them, one with stuck cells and a bad EEPROM checksum
// fails them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/diag_register_node.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Registers the tests write: the multicast table, plain read/write cells.
constexpr std::uint32_t kTable = 0x5200;
constexpr std::uint16_t kChecksumWord = 0x3F;

// Packet-buffer dwords with a transient read error on the sound adapter:
// one inside the range the pattern test covers, one outside it.
constexpr std::uint32_t kFlipInside = 5;
constexpr std::uint32_t kFlipOutside = 200;
constexpr std::uint32_t kFifoDwords = 64;

std::uint32_t Read(OXA_ADAPTER_HANDLE h, std::uint32_t offset) {
  std::uint32_t v = 0;
  EXPECT_EQ(OxaReadMacRegister32(h, offset, &v), OXA_SUCCESS);
  return v;
}

class SoundRegistersTest : public RegisterNodeSuite {
 protected:
  static void SetUpTestSuite() {
    Open(nlohmann::json::parse(R"({"faults": {"packet_buffer_flips": [
        {"dword": 5, "mask": "0x100"}, {"dword": 200, "mask": "0x80000000"}]}})"));
  }
  static void TearDownTestSuite() { Close(); }
};

class FaultyRegistersTest : public RegisterNodeSuite {
 protected:
  static void SetUpTestSuite() {
    Open(nlohmann::json::parse(R"({
      "nvm": {"checksum": false},
      "faults": {"stuck_registers": [{"offset": "0x5210", "mask": "0x10", "value": 0}],
                 "stuck_packet_buffer": [{"dword": 3, "mask": "0x1", "value": 1}]}})"));
  }
  static void TearDownTestSuite() { Close(); }
};

TEST_F(SoundRegistersTest, RegisterTableWritesMaskedValuesAndReadsRowsUntilTheyPass) {
  VOSK_REGISTER_TEST_ENTRY rows[] = {
      // offset, read mask, expected, last read, write mask, write value, delay, write, passed
      {kTable + 0x0, 0xFFFFFFFF, 0x12345678, 0, 0xFFFFFFFF, 0x12345678, 0, 1, 0},
      // Write value 0: the read mask is written.
      {kTable + 0x4, 0x0000FFFF, 0x0000FFFF, 0, 0xFFFFFFFF, 0, 0, 1, 0},
      // Only the write mask's bits of the value land.
      {kTable + 0x8, 0xFFFFFFFF, 0x000000F0, 0, 0x000000FF, 0xFFFFFFF0, 0, 1, 0},
      // A mismatch; the rows after it are still tested.
      {kTable + 0xC, 0xFFFFFFFF, 0x00000002, 0, 0xFFFFFFFF, 0x00000001, 0, 1, 0},
      // Only the read mask's bits are compared.
      {kTable + 0x10, 0x0000FF00, 0x0000AB00, 0, 0xFFFFFFFF, 0x5555ABCD, 0, 1, 0},
  };
  EXPECT_EQ(_VoskTestRegisterTable(&node_->AdapterHandle, rows, 5, nullptr), VOSK_STATUS_REGISTER_TEST_FAILED);
  const std::uint32_t last_read[] = {0x12345678, 0x0000FFFF, 0x000000F0, 0x00000001, 0x5555ABCD};
  const std::uint8_t passed[] = {1, 1, 1, 0, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].LastRead, last_read[i]) << "row " << i;
    EXPECT_EQ(rows[i].Passed, passed[i]) << "row " << i;
  }
  EXPECT_NE(OxaGetStatusCodeDescription(VOSK_STATUS_REGISTER_TEST_FAILED), nullptr);

  // A second run reads only the row that did not pass; the register now
  // holds what the row expects, written behind the test's back.
  ASSERT_EQ(OxaWriteMacRegister32(handle(), kTable + 0xC, 2), OXA_SUCCESS);
  for (VOSK_REGISTER_TEST_ENTRY& r : rows) {
    r.Write = 0;
    r.LastRead = 0xDEAD;
  }
  EXPECT_EQ(_VoskTestRegisterTable(&node_->AdapterHandle, rows, 5, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rows[3].LastRead, 2u);
  EXPECT_EQ(rows[3].Passed, 1);
  EXPECT_EQ(rows[0].LastRead, 0xDEADu);
}

TEST_F(SoundRegistersTest, StopFlagStopsTheTests) {
  ASSERT_EQ(OxaWriteMacRegister32(handle(), kTable + 0x20, 0x11111111), OXA_SUCCESS);
  std::int32_t stop = 1;
  VOSK_REGISTER_TEST_ENTRY row = {kTable + 0x20, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0x22222222, 0, 1, 0};
  EXPECT_EQ(_VoskTestRegisterTable(&node_->AdapterHandle, &row, 1, &stop), OXA_SUCCESS);
  EXPECT_EQ(_VoskPatternTest(&node_->AdapterHandle, kTable + 0x20, 0xFFFFFFFF, 0xFFFFFFFF, 1, &stop), 0u);
  EXPECT_EQ(_VoskBlockMemoryTest(&node_->AdapterHandle, kTable + 0x20, 0, 0xFFFFFFFF, 1, 4, &stop), 0u);
  EXPECT_EQ(Read(handle(), kTable + 0x20), 0x11111111u);
}

TEST_F(SoundRegistersTest, PatternAndBlockTestsPassOnSoundCells) {
  EXPECT_EQ(_VoskPatternTest(&node_->AdapterHandle, kTable + 0x40, 0xFFFFFFFF, 0xFFFFFFFF, 8, nullptr), 0u);
  // The last pattern of the last pass is all ones; the write mask keeps the low half.
  EXPECT_EQ(_VoskPatternTest(&node_->AdapterHandle, kTable + 0x40, 0x0000FFFF, 0x0000FFFF, 8, nullptr), 0u);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Read(handle(), kTable + 0x40 + 4 * i), 0x0000FFFFu);
}

TEST_F(SoundRegistersTest, BlockTestWritesEveryStrideAndComparesWithTheMaskedValue) {
  for (std::uint32_t i = 0; i < 8; ++i) ASSERT_EQ(OxaWriteMacRegister32(handle(), kTable + 0x80 + 4 * i, 0), OXA_SUCCESS);
  EXPECT_EQ(_VoskBlockMemoryTest(&node_->AdapterHandle, kTable + 0x80, 0xC3C3C3C3, 0xFFFFFFFF, 4, 8, nullptr), 0u);
  for (std::uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(Read(handle(), kTable + 0x80 + 4 * i), i % 2 == 0 ? 0xC3C3C3C3u : 0u) << i;
  // The cells keep every bit, so a read mask that drops bits the value has
  // makes every register differ from the masked value.
  EXPECT_EQ(_VoskBlockMemoryTest(&node_->AdapterHandle, kTable + 0x80, 0xC3C3C3C3, 0x0000FFFF, 3, 4, nullptr), 3u);
  EXPECT_EQ(_VoskBlockMemoryTest(&node_->AdapterHandle, kTable + 0x80, 0x0000C3C3, 0x0000FFFF, 3, 4, nullptr), 0u);
}

TEST_F(SoundRegistersTest, FifoTestRereadsATransientErrorAndPasses) {
  EXPECT_EQ(_VoskFifoPatternTest(&node_->AdapterHandle, kFifoDwords, nullptr), OXA_SUCCESS);
  // The pattern test ran over its dwords; the last pattern is all ones.
  for (std::uint32_t dword : {0u, kFlipInside, kFifoDwords - 1}) {
    std::uint32_t v = 0;
    ASSERT_EQ(OxaReadFifo(handle(), dword, &v), OXA_SUCCESS);
    EXPECT_EQ(v, 0xFFFFFFFFu) << dword;
  }
}

// The model's transient error itself: the first read after the content
// changed shows the flipped bit, the next read the stored value.
TEST_F(SoundRegistersTest, TransientPacketBufferErrorShowsOnceAfterAWrite) {
  ASSERT_EQ(OxaWriteFifo(handle(), kFlipOutside, 0x01234567), OXA_SUCCESS);
  std::uint32_t first = 0, second = 0, third = 0;
  ASSERT_EQ(OxaReadFifo(handle(), kFlipOutside, &first), OXA_SUCCESS);
  ASSERT_EQ(OxaReadFifo(handle(), kFlipOutside, &second), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFifo(handle(), kFlipOutside, 0x76543210), OXA_SUCCESS);
  ASSERT_EQ(OxaReadFifo(handle(), kFlipOutside, &third), OXA_SUCCESS);
  EXPECT_EQ(first, 0x81234567u);
  EXPECT_EQ(second, 0x01234567u);
  EXPECT_EQ(third, 0x76543210u);
}

TEST_F(SoundRegistersTest, EepromTestPassesWithAGoodChecksum) {
  EXPECT_EQ(_VoskGenericTestEeprom(&node_->AdapterHandle, kChecksumWord), OXA_SUCCESS);
  // Any other word is not the checksum.
  EXPECT_EQ(_VoskGenericTestEeprom(&node_->AdapterHandle, kChecksumWord - 1), VOSK_STATUS_EEPROM_TEST_FAILED);
}

TEST_F(FaultyRegistersTest, StuckRegisterBitFailsTableAndPatternTests) {
  VOSK_REGISTER_TEST_ENTRY rows[] = {
      {kTable + 0x0C, 0xFFFFFFFF, 0x000000FF, 0, 0xFFFFFFFF, 0x000000FF, 0, 1, 0},
      {kTable + 0x10, 0xFFFFFFFF, 0x000000FF, 0, 0xFFFFFFFF, 0x000000FF, 0, 1, 0},
      // The stuck bit is outside this row's read mask.
      {kTable + 0x10, 0x0000000F, 0x0000000F, 0, 0xFFFFFFFF, 0x000000FF, 0, 1, 0},
  };
  EXPECT_EQ(_VoskTestRegisterTable(&node_->AdapterHandle, rows, 3, nullptr), VOSK_STATUS_REGISTER_TEST_FAILED);
  EXPECT_EQ(rows[0].Passed, 1);
  EXPECT_EQ(rows[1].Passed, 0);
  EXPECT_EQ(rows[1].LastRead, 0x000000EFu);
  EXPECT_EQ(rows[2].Passed, 1);
  // The first pattern (0x5A5A5A5A) has the bit set: one register of eight fails.
  EXPECT_EQ(_VoskPatternTest(&node_->AdapterHandle, kTable, 0xFFFFFFFF, 0xFFFFFFFF, 8, nullptr), 1u);
  EXPECT_EQ(_VoskPatternTest(&node_->AdapterHandle, kTable + 0x20, 0xFFFFFFFF, 0xFFFFFFFF, 8, nullptr), 0u);
  // Without the bit in the write mask, the pattern test passes over it.
  EXPECT_EQ(_VoskPatternTest(&node_->AdapterHandle, kTable, 0xFFFFFFEF, 0xFFFFFFEF, 8, nullptr), 0u);
}

TEST_F(FaultyRegistersTest, StuckPacketBufferBitFailsTheFifoTest) {
  EXPECT_EQ(_VoskFifoPatternTest(&node_->AdapterHandle, kFifoDwords, nullptr), VOSK_STATUS_FIFO_TEST_FAILED);
  EXPECT_NE(OxaGetStatusCodeDescription(VOSK_STATUS_FIFO_TEST_FAILED), nullptr);
  // A range that ends before the stuck dword passes.
  EXPECT_EQ(_VoskFifoPatternTest(&node_->AdapterHandle, 3, nullptr), OXA_SUCCESS);
  // Every pass runs though the first one failed: the last pattern (all
  // ones) reached the dwords behind the stuck one.
  std::uint32_t v = 0;
  EXPECT_EQ(_VoskFifoPatternTest(&node_->AdapterHandle, 8, nullptr), VOSK_STATUS_FIFO_TEST_FAILED);
  ASSERT_EQ(OxaReadFifo(handle(), 7, &v), OXA_SUCCESS);
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST_F(FaultyRegistersTest, WholeBufferFifoTestFailsAndADwordBeyondItIsNotPassed) {
  EXPECT_EQ(_VoskGenericTestFifo(node_, nullptr), VOSK_STATUS_FIFO_TEST_FAILED);
  EXPECT_EQ(_VoskFifoPatternTest(&node_->AdapterHandle, OxaGetFifoSize(handle()) / 4 + 1, nullptr),
            OXA_INVALID_PARAMETER)
      << "a dword beyond the buffer is not reported as tested";
}

TEST_F(FaultyRegistersTest, BadEepromChecksumFailsTheEepromTest) {
  EXPECT_EQ(_VoskGenericTestEeprom(&node_->AdapterHandle, kChecksumWord), VOSK_STATUS_EEPROM_TEST_FAILED);
  EXPECT_NE(OxaGetStatusCodeDescription(VOSK_STATUS_EEPROM_TEST_FAILED), nullptr);
}

}  // namespace
