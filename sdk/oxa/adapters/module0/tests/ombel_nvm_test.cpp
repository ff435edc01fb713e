// NVM word access on the EECD lines and through EERD, the checksum area and
// the part number, against the fake's serial EEPROMs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

// A test first calls one of the setup helpers, which sizes and clears the fake's word store and
// fills the NVM record with matching geometry and access functions. It then runs the driver code
// on `record.hw` and checks both the returned data and what the fake recorded on its side, so the
// two descriptions of the part must agree.
class NvmTest : public LoggedTest {
 protected:
  // The NVM record of an SPI part with 8 address bits and 8-byte pages.
  Record& Spi(std::uint16_t words = 256) {
    device.eeprom = FakeDevice::Eeprom::kSpi;
    device.words.assign(words, 0);
    OMBEL_NVM_INFO& nvm = record.hw.nvm;
    nvm.type = OMBEL_NVM_SPI;
    nvm.word_count = words;
    nvm.delay_us = 1;
    nvm.opcode_bits = 8;
    nvm.address_bits = 8;
    nvm.page_size = 8;
    nvm.release_delay_ms = 10;
    nvm.ops.acquire = &ombel_acquire_nvm_generic;
    nvm.ops.release = &ombel_release_nvm_generic;
    nvm.ops.read = &ombel_read_nvm_spi;
    nvm.ops.write = &ombel_write_nvm_spi;
    return record;
  }
  // A Microwire part of 64 words, 3 opcode and 6 address bits.
  Record& Microwire() {
    device.eeprom = FakeDevice::Eeprom::kMicrowire;
    device.words.assign(64, 0);
    // The fake is told the same address width as the driver's record below. Six bits address
    // exactly the 64 words, and together with the 3 opcode bits they make a 9-bit command whose
    // first bit is the start bit.
    device.microwire_address_bits = 6;
    OMBEL_NVM_INFO& nvm = record.hw.nvm;
    nvm.type = OMBEL_NVM_MICROWIRE;
    nvm.word_count = 64;
    nvm.delay_us = 1;
    nvm.opcode_bits = 3;
    nvm.address_bits = 6;
    nvm.ops.acquire = &ombel_acquire_nvm_generic;
    nvm.ops.release = &ombel_release_nvm_generic;
    nvm.ops.read = &ombel_read_nvm_microwire;
    nvm.ops.write = &ombel_write_nvm_microwire;
    return record;
  }
  // Word reads through EERD over a plain word store.
  Record& Eerd(std::uint32_t words) {
    device.words.assign(words, 0);
    // The word count field has 16 bits, so a size such as 0x10000 is held at 0xFFFF instead of
    // being cut to 0.
    record.hw.nvm.word_count = static_cast<std::uint16_t>(words > 0xFFFF ? 0xFFFF : words);
    record.hw.nvm.ops.read = &ombel_read_nvm_eerd;
    return record;
  }
  int EecdAccesses() const { return device.ReadsOf(kEecd) + static_cast<int>(device.WritesTo(kEecd).size()); }

  // The order of these two members matters: members are constructed in declaration order, and
  // `record` is built from `device`.
  FakeDevice device;
  Record record{device};
};

using WordOp = OMBEL_STATUS (*)(OMBEL_HW*, std::uint16_t, std::uint16_t, std::uint16_t*);

// Runs five word operations over five bad ranges on a 64-word part. A refused request must not
// touch a register, so the check has to come before the NVM is acquired.
TEST_F(NvmTest, BoundsRuleOfEveryWordOperation) {
  Spi(64);
  const WordOp ops[] = {&ombel_read_nvm_spi, &ombel_write_nvm_spi, &ombel_read_nvm_microwire,
                        &ombel_write_nvm_microwire, &ombel_read_nvm_eerd};
  struct Case {
    std::uint16_t offset, count;
  };
  // In order: a start just past the end, a count of zero, 10 + 55 = 65 which is one word too many,
  // a start on the last word that runs over, and 65535 + 1, which would wrap to 0 and look valid
  // if the sum were kept in 16 bits.
  const Case bad[] = {{64, 1}, {0, 0}, {10, 55}, {63, 2}, {65535, 1}};
  std::uint16_t buffer[64] = {};
  for (WordOp op : ops) {
    for (const Case& c : bad) {
      // Forgets the accesses of earlier calls, so that the empty list below speaks for this call
      // alone.
      device.ClearAccesses();
      EXPECT_EQ(op(&record.hw, c.offset, c.count, buffer), OMBEL_ERR_NVM) << c.offset << "+" << c.count;
      EXPECT_TRUE(device.accesses().empty());
    }
  }
  EXPECT_TRUE(Logged(": nvm parameter(s) out of bounds\n"));
  // The counterpart to the bad ranges: 63 + 1 = 64 just reaches the end and is allowed.
  device.words[63] = 0xBEEF;
  EXPECT_EQ(ombel_read_nvm_spi(&record.hw, 63, 1, buffer), OMBEL_SUCCESS);
  EXPECT_EQ(buffer[0], 0xBEEF);
}

// The part takes byte addresses, twice the word offset, but only 8 address bits follow the opcode.
// Word 128 is byte 0x100, so the low byte sent is 0x00 and the ninth bit travels as 0x08 in the
// opcode: 0x03 | 0x08 = 0x0B.
TEST_F(NvmTest, SpiReadSendsTheNinthAddressBitInTheOpcode) {
  Spi();
  for (std::uint16_t i = 0; i < 256; ++i) device.words[i] = static_cast<std::uint16_t>(0x1000 + i);
  std::uint16_t words[2] = {};
  ASSERT_EQ(ombel_read_nvm_spi(&record.hw, 128, 2, words), OMBEL_SUCCESS);
  ASSERT_FALSE(device.spi.empty());
  // The fake appends transactions in order, so the last one is the READ itself, whatever was
  // exchanged before it.
  const SpiTransaction& read = device.spi.back();
  ASSERT_GE(read.size(), 2u);
  EXPECT_EQ(read[0], 0x0B);
  EXPECT_EQ(read[1], 0x00);
  EXPECT_EQ(words[0], 0x1080);
  EXPECT_EQ(words[1], 0x1081);

  // From word 127 one READ streams across word 128.
  ASSERT_EQ(ombel_read_nvm_spi(&record.hw, 127, 2, words), OMBEL_SUCCESS);
  // Word 127 is byte 0xFE, still below 0x100, so the opcode stays plain. The address is sent once,
  // and the part moves on to byte 0x100 by itself.
  EXPECT_EQ(device.spi.back()[0], 0x03);
  EXPECT_EQ(device.spi.back()[1], 0xFE);
  EXPECT_EQ(words[0], 0x107F);
  EXPECT_EQ(words[1], 0x1080);
}

// A page of 8 bytes holds 4 words, and a page write to an SPI EEPROM wraps inside its page instead
// of going on to the next. The writer therefore has to split at page borders: from word 3 only one
// word fits before the first border, and 3 + 20 = 23 leaves words 20-22 for the last page.
TEST_F(NvmTest, SpiWriteGoesOutPageByPageAfterWriteEnable) {
  Spi();
  std::vector<std::uint16_t> data(20);
  for (std::uint16_t i = 0; i < 20; ++i) data[i] = static_cast<std::uint16_t>(0xA000 + i);
  const std::uint64_t start = NowUs();
  ASSERT_EQ(ombel_write_nvm_spi(&record.hw, 3, 20, data.data()), OMBEL_SUCCESS);
  // Six pages: words 3, 4-7, 8-11, 12-15, 16-19, 20-22; each one a WRITE
  // transaction right after a write-enable transaction.
  std::vector<std::vector<std::uint8_t>> writes;
  for (std::size_t i = 0; i < device.spi.size(); ++i) {
    const SpiTransaction& t = device.spi[i];
    // Masking out 0x08 drops the ninth address bit, so that 0x02 and 0x0A both count as a WRITE.
    if (t.empty() || (t[0] & ~0x08) != 0x02) continue;
    // Stops the test before `i - 1` could wrap below zero in the next check.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(device.spi[i - 1], SpiTransaction{0x06}) << i;
    writes.push_back(t);
  }
  ASSERT_EQ(writes.size(), 6u);
  // Byte addresses of the first word in each page: word 3 is byte 6, word 4 is byte 8, up to word
  // 20 at byte 40.
  const std::uint8_t first_byte[] = {6, 8, 16, 24, 32, 40};
  const std::size_t words_in[] = {1, 4, 4, 4, 4, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(writes[i][1], first_byte[i]) << i;
    // One opcode byte, one address byte and two bytes per word: 4 bytes for the single word, 10
    // for a full page.
    EXPECT_EQ(writes[i].size(), 2 + 2 * words_in[i]) << i;
  }
  // The first word goes out low byte first.
  EXPECT_EQ(writes[0][2], 0x00);
  EXPECT_EQ(writes[0][3], 0xA0);
  for (std::uint16_t i = 0; i < 20; ++i) EXPECT_EQ(device.words[3 + i], data[i]) << i;
  // Ten milliseconds after every page before the release.
  EXPECT_GE(NowUs() - start, 60'000u);
}

TEST_F(NvmTest, SpiWordByteOrderOnTheWire) {
  Spi();
  std::uint16_t word = 0x1234;
  ASSERT_EQ(ombel_write_nvm_spi(&record.hw, 5, 1, &word), OMBEL_SUCCESS);
  // The write command (the write reads its words back after it).
  const auto write = std::find_if(device.spi.rbegin(), device.spi.rend(), [](const SpiTransaction& t) {
    return !t.empty() && (t[0] & ~0x08) == 0x02;
  });
  // The search runs from the back, so a miss ends at `rend()`, which must not be dereferenced.
  ASSERT_NE(write, device.spi.rend());
  const SpiTransaction& t = *write;
  ASSERT_EQ(t.size(), 4u);
  // The bytes on the wire are checked as well as the round trip, because swapping the bytes in
  // both directions would still read back 0x1234.
  EXPECT_EQ(t[2], 0x34);
  EXPECT_EQ(t[3], 0x12);
  std::uint16_t back = 0;
  ASSERT_EQ(ombel_read_nvm_spi(&record.hw, 5, 1, &back), OMBEL_SUCCESS);
  EXPECT_EQ(back, 0x1234);
}

// Words 124-127 are bytes 0xF8-0xFF and words 128-131 are bytes 0x100-0x107. Both runs are full
// pages, so two WRITE commands go out, and only the second carries the ninth address bit in its
// opcode.
TEST_F(NvmTest, WritesFromWord124CrossTheNinthAddressBit) {
  Spi();
  std::uint16_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(ombel_write_nvm_spi(&record.hw, 124, 8, data), OMBEL_SUCCESS);
  std::vector<std::uint8_t> opcodes;
  for (const SpiTransaction& t : device.spi) {
    if (!t.empty() && (t[0] & ~0x08) == 0x02) opcodes.push_back(t[0]);
  }
  EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{0x02, 0x0A}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(device.words[124 + i], data[i]);
}

TEST_F(NvmTest, NoGrantWithdrawsTheRequest) {
  Spi();
  device.grant_never = true;
  std::uint16_t word = 0;
  EXPECT_EQ(ombel_read_nvm_spi(&record.hw, 0, 1, &word), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("ombel_acquire_nvm_generic: Could not acquire NVM grant\n"));
  const std::vector<std::uint32_t> writes = device.WritesTo(kEecd);
  ASSERT_FALSE(writes.empty());
  // Bit 0x40 is the request for the EECD lines. The last write must leave it clear, or the request
  // would stay pending after the failed call.
  EXPECT_EQ(writes.back() & 0x40, 0u);
  // Without the grant no command may reach the part.
  EXPECT_TRUE(device.spi.empty());
}

TEST_F(NvmTest, MicrowireWriteEnableAndWordRoundTrip) {
  Microwire();
  std::uint16_t data[3] = {0x1234, 0xFFFF, 0x0001};
  ASSERT_EQ(ombel_write_nvm_microwire(&record.hw, 10, 3, data), OMBEL_SUCCESS);
  // At least five commands: write enable, three word writes and write disable.
  ASSERT_GE(device.microwire.size(), 5u);
  // After the start bit: 0011 then four zero address bits (1 0011 0000).
  EXPECT_EQ(device.microwire.front().bits, 0x30u);
  EXPECT_EQ(device.microwire.front().count, 8u);
  // The last command is the write disable (1 0000 0000).
  EXPECT_EQ(device.microwire.back().bits, 0x00u);
  EXPECT_EQ(device.microwire.back().count, 8u);
  EXPECT_FALSE(device.microwire_write_enabled);
  EXPECT_EQ(device.words[10], 0x1234);
  EXPECT_EQ(device.words[11], 0xFFFF);
  EXPECT_EQ(device.words[12], 0x0001);
  std::uint16_t back[3] = {};
  ASSERT_EQ(ombel_read_nvm_microwire(&record.hw, 10, 3, back), OMBEL_SUCCESS);
  EXPECT_EQ(0, std::memcmp(back, data, sizeof(data)));
}

// The time limit is an error path in the middle of a write sequence. It still has to send the
// write disable and drop the request, or the part would stay open to writes and the lines would
// stay claimed.
TEST_F(NvmTest, MicrowireWriteTimeOutLeavesThePartWriteProtected) {
  Microwire();
  device.microwire_never_ready = true;
  std::uint16_t word = 0x4321;
  EXPECT_EQ(ombel_write_nvm_microwire(&record.hw, 1, 1, &word), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("ombel_write_nvm_microwire: NVM Write did not complete\n"));
  ASSERT_FALSE(device.microwire.empty());
  EXPECT_EQ(device.microwire.back().bits, 0x00u);  // write disable
  EXPECT_FALSE(device.microwire_write_enabled);
  // ... and the lines are given back.
  EXPECT_EQ(device.WritesTo(kEecd).back() & 0x40, 0u);
}

// The part has 0x5000 words, so these offsets lie inside it and only the address field of the
// register limits them. The highest word it can name is 0x3FFF, and 0x3FFF + 2 already goes past
// it.
TEST_F(NvmTest, EerdRefusesWordsBeyondItsAddressField) {
  Eerd(0x5000);
  // A 14-bit field would cut 0x4001 down to 0x0001. The marker there would then show up in
  // `words[0]`, which is expected to stay 0.
  device.words[0x0001] = 0x1111;
  device.words[0x3FFF] = 0x3FFF;
  std::uint16_t words[2] = {};
  EXPECT_EQ(ombel_read_nvm_eerd(&record.hw, 0x4001, 1, words), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_read_nvm_eerd(&record.hw, 0x3FFF, 2, words), OMBEL_ERR_NVM);
  EXPECT_TRUE(device.eerd_addresses.empty());
  EXPECT_EQ(words[0], 0);
  EXPECT_TRUE(Logged("ombel_read_nvm_eerd: nvm parameter(s) out of bounds\n"));
  ASSERT_EQ(ombel_read_nvm_eerd(&record.hw, 0x3FFF, 1, words), OMBEL_SUCCESS);
  EXPECT_EQ(words[0], 0x3FFF);
}

TEST_F(NvmTest, EerdDoneNeverSeen) {
  Eerd(64);
  // The done bit never comes: a register that reads 0 whatever is written.
  record.hw.nvm.ops.read = &ombel_read_nvm_eerd;
  // Dropping the writes to EERD means a read is never started, while the other registers keep
  // working as in the base class.
  class Silent : public FakeDevice {
   protected:
    void Write(std::uint32_t offset, std::uint32_t value) override {
      if (offset != kEerd) FakeDevice::Write(offset, value);
    }
  } silent;
  Record r(silent);
  // The fixture's record belongs to the fixture's device, so the NVM settings are copied to the
  // record that talks to `silent`.
  r.hw.nvm = record.hw.nvm;
  std::uint16_t word = 0x7777;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_read_nvm_eerd(&r.hw, 3, 1, &word), OMBEL_ERR_NVM);
  EXPECT_GE(NowUs() - start, 500'000u);
  // The caller's word keeps its value when the read times out.
  EXPECT_EQ(word, 0x7777);
  EXPECT_TRUE(Logged("ombel_read_nvm_eerd: NVM read error: -1\n"));
}

// ---- checksum and part number over EERD ----

TEST_F(NvmTest, ChecksumWordBalancesTheArea) {
  // The checksum word makes the 16-bit sum of words 0x00-0x3F come out as 0xBABA. Here 0xFFFF +
  // 0x1235 = 0x11234, which wraps to 0x1234, so the word must be 0xBABA - 0x1234 = 0xA886.
  Eerd(64);
  // Words 0x00-0x3E sum to 0x1234 (with a wrap past 0xFFFF).
  device.words[0] = 0xFFFF;
  device.words[1] = 0x1235;
  std::uint16_t written = 0;
  // The write slot is a plain function pointer, which a lambda with captures cannot become. A
  // static is reachable without a capture, and it is set in a separate statement so that it points
  // at this run's local.
  static std::uint16_t* sink;
  sink = &written;
  record.hw.nvm.ops.write = [](OMBEL_HW*, std::uint16_t offset, std::uint16_t count, std::uint16_t* data) {
    // Accepts a single word at 0x3F and nothing else, so an update that wrote elsewhere would
    // fail.
    if (offset != 0x3F || count != 1) return OMBEL_ERR_NVM;
    *sink = data[0];
    return OMBEL_SUCCESS;
  };
  ASSERT_EQ(ombel_update_nvm_checksum_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(written, static_cast<std::uint16_t>(0xBABA - 0x1234));
  // The stub above only notes the value, so it has to be put into the word store by hand before
  // validation can see it.
  device.words[0x3F] = written;
  EXPECT_EQ(ombel_validate_nvm_checksum_generic(&record.hw), OMBEL_SUCCESS);
  device.words[0x3F] = static_cast<std::uint16_t>(written + 1);
  EXPECT_EQ(ombel_validate_nvm_checksum_generic(&record.hw), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("ombel_validate_nvm_checksum_generic: NVM Checksum Invalid\n"));
}

// The plain form keeps the number in two words, 0x08 as the high half and 0x09 as the low half.
// The string spells their hex digits with "-0" before the last two: 0x2468 and 0x1357 give
// "246813-057", 10 characters plus the terminator, hence a length of 11.
TEST_F(NvmTest, PartNumberAsNumberStringAndLength) {
  Eerd(64);
  device.words[0x08] = 0x2468;
  device.words[0x09] = 0x1357;
  std::uint32_t number = 0;
  ASSERT_EQ(ombel_read_pba_num(&record.hw, &number), OMBEL_SUCCESS);
  EXPECT_EQ(number, 0x24681357u);
  std::uint32_t length = 0;
  ASSERT_EQ(ombel_read_pba_length(&record.hw, &length), OMBEL_SUCCESS);
  EXPECT_EQ(length, 11u);
  std::uint8_t text[11];
  std::memset(text, 0x55, sizeof(text));
  // One byte short is refused, and the first byte of the buffer is left alone.
  EXPECT_EQ(ombel_read_pba_string(&record.hw, text, 10), OMBEL_ERR_NO_SPACE);
  EXPECT_EQ(text[0], 0x55);
  ASSERT_EQ(ombel_read_pba_string(&record.hw, text, 11), OMBEL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "246813-057");
  // Hex digits above 9 are upper case.
  device.words[0x08] = 0xABCD;
  device.words[0x09] = 0xEF0A;
  ASSERT_EQ(ombel_read_pba_string(&record.hw, text, 11), OMBEL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "ABCDEF-00A");
}

TEST_F(NvmTest, PartNumberBlock) {
  Eerd(0x80);
  // This value in word 0x08 marks word 0x09 as a pointer to a block instead of the low half of a
  // number.
  device.words[0x08] = 0xFAFA;
  device.words[0x09] = 0x0040;
  // The first word is the block length and counts itself. The other five hold two characters each,
  // high byte first: 0x4731 is "G1". That gives 10 characters and a terminator.
  const std::uint16_t block[] = {6, 0x4731, 0x3233, 0x3435, 0x2D30, 0x3031};
  std::memcpy(&device.words[0x40], block, sizeof(block));
  std::uint32_t number = 0;
  // A block holds text, so it cannot be returned as a 32-bit number.
  EXPECT_EQ(ombel_read_pba_num(&record.hw, &number), OMBEL_NOT_IMPLEMENTED);
  EXPECT_TRUE(Logged("ombel_read_pba_num_generic: NVM Not Supported\n"));
  std::uint32_t length = 0;
  ASSERT_EQ(ombel_read_pba_length(&record.hw, &length), OMBEL_SUCCESS);
  EXPECT_EQ(length, 11u);
  char text[16];
  EXPECT_EQ(ombel_read_pba_string(&record.hw, reinterpret_cast<std::uint8_t*>(text), 10), OMBEL_ERR_NO_SPACE);
  ASSERT_EQ(ombel_read_pba_string(&record.hw, reinterpret_cast<std::uint8_t*>(text), 11), OMBEL_SUCCESS);
  EXPECT_STREQ(text, "G12345-001");
  std::uint16_t size = 0;
  // With a null image the block is looked up in the NVM itself.
  ASSERT_EQ(ombel_get_pba_block_size(&record.hw, nullptr, 0, &size), OMBEL_SUCCESS);
  EXPECT_EQ(size, 6);
  // Lengths of 0 and 0xFFFF are refused by the string, the length and the size functions alike.
  for (std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    device.words[0x40] = bad;
    EXPECT_EQ(ombel_read_pba_string(&record.hw, reinterpret_cast<std::uint8_t*>(text), 16),
              OMBEL_ERR_NVM_PBA_SECTION);
    EXPECT_EQ(ombel_read_pba_length(&record.hw, &length), OMBEL_ERR_NVM_PBA_SECTION);
    EXPECT_EQ(ombel_get_pba_block_size(&record.hw, nullptr, 0, &size), OMBEL_ERR_NVM_PBA_SECTION);
  }
}

TEST_F(NvmTest, PartNumberReadFailingMidwayLeavesATerminatedString) {
  Eerd(0x44);
  device.words[0x08] = 0xFAFA;
  device.words[0x09] = 0x0040;
  // Block of 6 words at 0x40 in an NVM of 0x44 words: words 0x44 and 0x45
  // cannot be read.
  const std::uint16_t block[] = {6, 0x4731, 0x3233, 0x3435};
  std::memcpy(&device.words[0x40], block, sizeof(block));
  char text[16];
  // Filled with a visible character so that a terminator found later must have been written by the
  // call.
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(ombel_read_pba_string(&record.hw, reinterpret_cast<std::uint8_t*>(text), 16), OMBEL_ERR_NVM);
  // The three readable words give six characters, so the terminator belongs at index 6. It is
  // asserted first because the string compare below could run past the buffer without it.
  ASSERT_EQ(text[6], '\0');
  EXPECT_STREQ(text, "G12345");
}

// ---- protected blocks ----

TEST_F(NvmTest, ProtectedBlockSizes) {
  std::vector<std::uint16_t> image(0x40, 0);
  image[0x10] = 0x0020;  // pointer
  image[0x21] = 0x0011;
  OMBEL_PROTECTED_BLOCK block{};
  block.address = 0x10;
  block.is_pointer = true;
  block.kind = 0x80;
  ASSERT_EQ(ombel_get_protected_block_size_generic(&record.hw, &block, image.data(), 0x40), OMBEL_SUCCESS);
  EXPECT_EQ(block.size_words, 8u);
  block.size_words = 0;
  block.kind = 0x1000;
  image[0x21] = 0x1234;
  ASSERT_EQ(ombel_get_protected_block_size_generic(&record.hw, &block, image.data(), 0x40), OMBEL_SUCCESS);
  EXPECT_EQ(block.size_words, 9u);
  // Pointer and length word must lie inside the image.
  block.size_words = 0;
  // A pointer to the last word, 0x3F, is itself inside the image, but the length word would be
  // 0x40, one past the end.
  image[0x10] = 0x003F;
  EXPECT_EQ(ombel_get_protected_block_size_generic(&record.hw, &block, image.data(), 0x40),
            OMBEL_ERR_INVALID_ARGUMENT);
  block.address = 0x40;
  EXPECT_EQ(ombel_get_protected_block_size_generic(&record.hw, &block, image.data(), 0x40),
            OMBEL_ERR_INVALID_ARGUMENT);
  // Pointer and length word are valid again here, so the refusal comes from the kind alone.
  block.kind = 0x4;
  block.address = 0x10;
  image[0x10] = 0x20;
  EXPECT_EQ(ombel_get_protected_block_size_generic(&record.hw, &block, image.data(), 0x40),
            OMBEL_ERR_INVALID_ARGUMENT);
}

// Of five entries two survive the kind mask 0x1080, which is 0x1000 | 0x80. One drops out because
// its block does not start with 0x4C56, one because its pointer is 0xFFFF, and the last because
// kind 0x2 is not in the mask.
TEST_F(NvmTest, TableWalkLeavesOutUnsignedAndAbsentBlocks) {
  Eerd(0x80);
  record.hw.nvm.ops.get_protected_block_size = &ombel_get_protected_block_size_generic;
  record.hw.nvm.ops.read_protected_blocks = &ombel_read_protected_blocks_generic;
  device.words[0x10] = 0x0020;  // signed block
  device.words[0x20] = 0x4C56;
  device.words[0x21] = 0x0400;
  device.words[0x11] = 0x0030;  // unsigned block
  device.words[0x30] = 0x1234;
  device.words[0x12] = 0xFFFF;  // absent block
  device.words[0x13] = 0x0040;  // kind 0x80 block
  device.words[0x41] = 0x0006;
  const OMBEL_PROTECTED_BLOCK table[] = {
      {0x10, 0x1000, true, 0, 0, 0xFFFF, nullptr}, {0x11, 0x1000, true, 0, 0, 0xFFFF, nullptr},
      {0x12, 0x80, true, 0, 0, 0xFFFF, nullptr},   {0x13, 0x80, true, 0, 0, 0xFFFF, nullptr},
      {0x14, 0x2, false, 0, 0, 0xFFFF, nullptr}};
  std::uint16_t count = 0;
  // Without an output array the call only counts, which tells the caller how much room to provide.
  ASSERT_EQ(ombel_get_protected_blocks_from_table(&record.hw, table, 5, nullptr, &count, 0x1080, nullptr, 0),
            OMBEL_SUCCESS);
  EXPECT_EQ(count, 2);
  OMBEL_PROTECTED_BLOCK out[2] = {};
  // The count goes in as the capacity of `out`, so it is set again before the call.
  count = 2;
  ASSERT_EQ(ombel_get_protected_blocks_from_table(&record.hw, table, 5, out, &count, 0x1080, nullptr, 0),
            OMBEL_SUCCESS);
  EXPECT_EQ(out[0].address, 0x10u);
  // 0x0400 >> 9 = 2 words for the first block, and 6 bytes / 2 = 3 words for the second.
  EXPECT_EQ(out[0].size_words, 2u);
  EXPECT_EQ(out[1].address, 0x13u);
  EXPECT_EQ(out[1].size_words, 3u);
  count = 1;
  EXPECT_EQ(ombel_get_protected_blocks_from_table(&record.hw, table, 5, out, &count, 0x1080, nullptr, 0),
            OMBEL_ERR_NO_SPACE);
}

// The same words are read differently by MAC type. From 0x1234 one type takes 1 and the decimal
// number 23, the other 1, 0x23 and a build of 4.
TEST_F(NvmTest, VersionRecordByMacType) {
  Eerd(0x80);
  device.words[0x05] = 0x1234;
  device.words[0x42] = 0x5678;
  device.words[0x43] = 0x1234;
  OMBEL_FW_VERSION version{};
  record.hw.mac.type = OMBEL_MAC_FENNET;
  ombel_get_fw_version(&record.hw, &version);
  EXPECT_EQ(version.nvm_major, 1);
  EXPECT_EQ(version.nvm_minor, 23);
  // With bit 15 of word 0x43 clear, word 0x42 is the high half of the id.
  EXPECT_EQ(version.etrack_id, 0x56781234u);
  record.hw.mac.type = OMBEL_MAC_HOSMI;
  ombel_get_fw_version(&record.hw, &version);
  EXPECT_EQ(version.nvm_major, 1);
  EXPECT_EQ(version.nvm_minor, 0x23);
  EXPECT_EQ(version.nvm_build, 4);
  // With bit 15 set the halves change places and word 0x43 becomes the high one.
  device.words[0x43] = 0x8001;
  ombel_get_fw_version(&record.hw, &version);
  EXPECT_EQ(version.etrack_id, 0x80015678u);
  device.words[0x43] = 0x9000;
  ombel_get_fw_version(&record.hw, &version);
  EXPECT_EQ(version.etrack_id, 0u);
  record.hw.mac.type = OMBEL_MAC_KALLUP;
  ombel_get_fw_version(&record.hw, &version);
  // The major number was 1 after the previous call, so this shows that old values do not survive
  // in a reused record.
  EXPECT_EQ(version.nvm_major, 0);
  EXPECT_EQ(version.etrack_id, 0u);
}

// The device holds 0xAAAA and the image 0x5555, so a merged word shows where its bits came from.
// With mask 0x0FF0 the first word is (0xAAAA & 0xF00F) | (0x1234 & 0x0FF0) = 0xA00A | 0x0230 =
// 0xA23A.
TEST_F(NvmTest, ProtectedBlockMergeKeepsTheBitsOutsideTheMask) {
  Eerd(0x40);
  for (std::uint16_t i = 0; i < 0x40; ++i) device.words[i] = 0xAAAA;
  device.words[0x10] = 0x0020;  // pointer word
  std::vector<std::uint16_t> image(0x40, 0x5555);
  image[0x10] = 0x0020;
  std::uint16_t saved[3] = {0x1234, 0x5678, 0x9ABC};
  // The block starts at the pointer value plus the offset, 0x20 + 2 = 0x22, and is 3 words long.
  OMBEL_PROTECTED_BLOCK block{0x10, 0x80, true, 2, 3, 0x0FF0, saved};
  ASSERT_EQ(ombel_write_protected_block_generic(&record.hw, &block, image.data(), 0x40), OMBEL_SUCCESS);
  // Words 0x22-0x24 of the image: the device's bits outside the mask, the
  // saved bits inside it.
  EXPECT_EQ(image[0x22], 0xA23A);
  EXPECT_EQ(image[0x23], 0xA67A);
  EXPECT_EQ(image[0x24], 0xAABA);
  EXPECT_EQ(image[0x25], 0x5555);
  // A block reaching past the image is refused before anything is merged.
  block.pointer_offset = 0x1E;
  EXPECT_EQ(ombel_write_protected_block_generic(&record.hw, &block, image.data(), 0x40), OMBEL_ERR_INVALID_ARGUMENT);
  // A pointer of 0xFFFF cannot be merged.
  image[0x10] = 0xFFFF;
  EXPECT_EQ(ombel_write_protected_block_generic(&record.hw, &block, image.data(), 0x40), OMBEL_ERR_NVM);
  // The message gives the block's address in decimal: 0x10 is 16.
  EXPECT_TRUE(Logged("Cannot merge record 16"));
  // A list with a block without data reads nothing.
  OMBEL_PROTECTED_BLOCK list[2] = {{0x30, 0x80, false, 0, 1, 0xFFFF, saved}, {0x31, 0x80, false, 0, 1, 0xFFFF, nullptr}};
  // The first block of the list is readable, so an empty address list shows that the missing data
  // pointer was found before any block was read.
  device.eerd_addresses.clear();
  EXPECT_EQ(ombel_read_protected_blocks_generic(&record.hw, list, 2, nullptr, 0), OMBEL_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(device.eerd_addresses.empty());
}

}  // namespace
}  // namespace ombel_test
