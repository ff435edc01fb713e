// The 1G controller's NVM as software reaches it: the EECD request/grant,
// the SPI and Microwire parts driven line by line, EERD word reads, the
// image the model starts with and the auto-read into receive address 0.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/devices/tests/tolva_bench.h"
#include "sim/nvm_image.h"

namespace sim::tolvatest {
namespace {

// Drives the simulated 1G controller's NVM through its registers and compares what comes back with
// the memory and the command log that the model exposes. The SPI and Microwire helpers each play
// one kind of bus transaction on a Bench; the SPI ones request and release the lines themselves,
// while the Microwire ones leave that to the caller. SPI words travel low byte first, so the
// helpers swap each word on its way out and in. An SPI write shows in the memory at once, but the
// part stays busy until simulated time passes, so a Wait must come before the next read or write.
std::uint16_t Swap(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }

// The Hosmi id gives the model an SPI part, so tests built on this use model->spi(); those on the
// Kallup id use model->microwire().
nlohmann::json SpiPart(unsigned words) {
  return {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"words", words}, {"checksum", false}}}};
}

// One SPI READ of count words from word offset on an 8-address-bit part.
std::vector<std::uint16_t> SpiRead(Bench& b, std::uint32_t word, unsigned count, std::uint8_t opcode) {
  std::vector<std::uint16_t> out;
  // ASSERT macros need a void function, so here a refused request is only recorded and the
  // transaction goes on.
  EXPECT_TRUE(b.Request());
  b.SpiSelect();
  b.Out(opcode, 8);
  // The part takes eight address bits of a byte address. Word 128 is byte 0x100 and is sent as
  // 0x00, so the caller must supply the ninth bit through the opcode: 0x0B instead of 0x03.
  b.Out((word * 2) & 0xFF, 8);
  // The lower byte address arrives first and ends up in the high half: bytes 0x34, 0x12 come in as
  // 0x3412 and Swap makes them 0x1234.
  for (unsigned i = 0; i < count; ++i) out.push_back(Swap(static_cast<std::uint16_t>(b.In(16))));
  b.SpiDeselect();
  b.Release();
  return out;
}

// Sends one write transaction, preceded by a write enable when enable is set. It neither splits
// data at page ends nor waits for the programming, so the caller must keep data within a page
// unless it wants the wrap, and must let write_ns() pass before the next write.
void SpiWrite(Bench& b, std::uint32_t word, const std::vector<std::uint16_t>& data, bool enable) {
  ASSERT_TRUE(b.Request());
  b.SpiSelect();
  if (enable) {
    b.Out(0x06, 8);
    // The enable takes effect as a transaction of its own, so the part has to be deselected after
    // this opcode and selected again for the write.
    b.SpiDeselect();
    b.SpiSelect();
  }
  // Bit 3 of the opcode carries the ninth address bit: word 130 is byte 0x104 and goes out as
  // opcode 0x0A with address 0x04.
  b.Out(word >= 128 ? 0x0A : 0x02, 8);
  b.Out((word * 2) & 0xFF, 8);
  for (std::uint16_t w : data) b.Out(Swap(w), 16);
  b.SpiDeselect();
  b.Release();
}

// Reads the status with opcode 0x05, which the part answers even while it is programming. Bit 0 is
// set during a write, bit 1 while writes are enabled, and bits 2 and 3 show block protection.
std::uint8_t SpiStatus(Bench& b) {
  EXPECT_TRUE(b.Request());
  b.SpiSelect();
  b.Out(0x05, 8);
  const auto status = static_cast<std::uint8_t>(b.In(8));
  b.SpiDeselect();
  b.Release();
  return status;
}

TEST(TolvaSpi, PageWritesAfterWriteEnableLandLowByteFirst) {
  Bench b(SpiPart(256));
  TolvaSpiEeprom& part = *b.model->spi();
  SpiWrite(b, 3, {0x1234}, true);
  ASSERT_FALSE(part.commands().empty());
  // The write enable went out first, so the last command logged is the write itself; word 3 lies
  // at byte 3 * 2 = 6.
  const TolvaSpiCommand& write = part.commands().back();
  EXPECT_EQ(write.opcode, 0x02);
  EXPECT_EQ(write.byte_address, 6u);
  EXPECT_TRUE(write.write_enabled);
  ASSERT_EQ(write.data.size(), 2u);
  EXPECT_EQ(write.data[0], 0x34);  // low byte first on the wire
  EXPECT_EQ(write.data[1], 0x12);
  EXPECT_EQ(part.memory().Read(3), 0x1234);
  // The memory already holds the word, but until the write time is over a READ on the wire would
  // give only ones.
  b.Wait(part.write_ns());
  EXPECT_EQ(SpiRead(b, 3, 1, 0x03), std::vector<std::uint16_t>{0x1234});
}

TEST(TolvaSpi, WriteWithoutEnableLatchChangesNothing) {
  Bench b(SpiPart(256));
  const std::uint16_t before = b.model->spi()->memory().Read(5);
  SpiWrite(b, 5, {0xBEEF}, false);
  EXPECT_EQ(b.model->spi()->memory().Read(5), before);
  EXPECT_FALSE(b.model->spi()->busy());
}

TEST(TolvaSpi, BytesPastThePageWrapToItsStart) {
  Bench b(SpiPart(256));
  // 8-byte pages: words 0-3 form one page; five words from word 2 wrap.
  SpiWrite(b, 2, {0xA0A0, 0xA1A1, 0xA2A2, 0xA3A3, 0xA4A4}, true);
  WrappingEeprom& m = b.model->spi()->memory();
  // Words 2 and 3 take the first two values, the address then returns to word 0 for the next two,
  // and the fifth value lands on word 2 again, replacing 0xA0A0.
  EXPECT_EQ(m.Read(0), 0xA2A2);
  EXPECT_EQ(m.Read(1), 0xA3A3);
  EXPECT_EQ(m.Read(2), 0xA4A4);
  EXPECT_EQ(m.Read(3), 0xA1A1);
  // Word 4 opens the next page and is still erased, so nothing spilled over.
  EXPECT_EQ(m.Read(4), 0xFFFF);
}

// The NVM step faults count every word the part programs: a failing step
// leaves that word as it was; from the power loss on no word lands.
TEST(TolvaSpi, StepFaultsCountTheProgrammedWords) {
  struct Case {
    const char* knob;
    // Counted from 1 over the words programmed: fail_word 2 spares word 1, and power_loss_word 3
    // lets only words 0 and 1 land.
    std::uint32_t step;
    std::vector<bool> lands;  // words 0-3 of the page
    bool power_lost;
  };
  const Case cases[] = {
      {"fail_word", 2, {true, false, true, true}, false},
      {"fail_word", 4, {true, true, true, false}, false},
      {"power_loss_word", 1, {false, false, false, false}, true},
      {"power_loss_word", 3, {true, true, false, false}, true},
  };
  for (const Case& c : cases) {
    nlohmann::json model = SpiPart(256);
    model["nvm"][c.knob] = c.step;
    // A new model for each case, so the step count starts at zero again.
    Bench b(model);
    WrappingEeprom& m = b.model->spi()->memory();
    const std::vector<std::uint16_t> before = {m.Read(0), m.Read(1), m.Read(2), m.Read(3)};
    SpiWrite(b, 0, {0x1111, 0x2222, 0x3333, 0x4444}, true);
    for (std::uint32_t w = 0; w < 4; ++w) {
      // 0x1111 * (w + 1) gives back the value sent for word w, 0x1111 up to 0x4444.
      const std::uint16_t want = c.lands[w] ? static_cast<std::uint16_t>(0x1111 * (w + 1)) : before[w];
      EXPECT_EQ(m.Read(w), want) << c.knob << " " << c.step << " word " << w;
    }
    EXPECT_EQ(b.model->nvm_steps().power_lost(), c.power_lost);
    // A failed word still counts, so all four steps are seen; after a power loss the count stays
    // at the step that lost it, such as 3 for power_loss_word 3.
    EXPECT_EQ(b.model->nvm_steps().count(), c.power_lost ? c.step : 4u);
    // Later writes count on; after a power loss nothing lands.
    b.Wait(b.model->spi()->write_ns());
    SpiWrite(b, 4, {0x5555}, true);
    // This is step 5 where the power held, past each fail_word in the table, so the word must land
    // in those cases.
    EXPECT_EQ(m.Read(4) == 0x5555, !c.power_lost) << c.knob << " " << c.step;
  }
}

TEST(TolvaSpi, BusyForTheWriteTimeAndDeafToAllButReadStatus) {
  Bench b(SpiPart(256));
  TolvaSpiEeprom& part = *b.model->spi();
  SpiWrite(b, 8, {0x5555}, true);
  EXPECT_EQ(SpiStatus(b) & 0x1, 0x1);
  // A read while programming gets no answer; a write enable is not taken.
  EXPECT_EQ(SpiRead(b, 8, 1, 0x03), std::vector<std::uint16_t>{0xFFFF});
  // Half the write time leaves the first write in progress, so both the enable and the write for
  // word 9 must be ignored.
  b.Wait(part.write_ns() / 2);
  SpiWrite(b, 9, {0x6666}, true);
  EXPECT_EQ(part.memory().Read(9), 0xFFFF);
  b.Wait(part.write_ns());
  // Bit 1 is checked along with busy: had the part kept the enable sent while it was busy, that
  // bit would still be set now.
  EXPECT_EQ(SpiStatus(b) & 0x3, 0x0);
  EXPECT_EQ(SpiRead(b, 8, 1, 0x03), std::vector<std::uint16_t>{0x5555});
}

TEST(TolvaSpi, NinthAddressBitComesFromTheOpcode) {
  Bench b(SpiPart(256));
  WrappingEeprom& m = b.model->spi()->memory();
  // Writing through memory() skips the wire and starts no write cycle, so the reads below need no
  // Wait.
  m.Write(0, 0x0101);
  m.Write(128, 0x8080);
  m.Write(129, 0x8181);
  // Both reads send address byte 0x00; only bit 3 of the opcode decides between word 128 and word
  // 0.
  EXPECT_EQ(SpiRead(b, 128, 2, 0x0B), (std::vector<std::uint16_t>{0x8080, 0x8181}));
  EXPECT_EQ(SpiRead(b, 128, 1, 0x03), std::vector<std::uint16_t>{0x0101});
  // One READ streams across the word-128 boundary.
  m.Write(127, 0x7F7F);
  EXPECT_EQ(SpiRead(b, 127, 2, 0x03), (std::vector<std::uint16_t>{0x7F7F, 0x8080}));
}

TEST(TolvaSpi, TwentyWordsInEightBytePagesFromWordThree) {
  Bench b(SpiPart(256));
  TolvaSpiEeprom& part = *b.model->spi();
  // Empties the log so that the count below covers this transfer alone.
  part.ClearCommands();
  std::vector<std::uint16_t> data;
  for (std::uint16_t i = 0; i < 20; ++i) data.push_back(static_cast<std::uint16_t>(0x1000 + i));
  // Page by page as a driver does: each page its own write-enabled transaction.
  std::uint32_t word = 3;
  std::size_t i = 0;
  while (i < data.size()) {
    std::vector<std::uint16_t> page;
    // The body runs before the test because a page that starts on a boundary must take its first
    // word anyway. From word 3 the first page gets one word, as (3 + 1) * 2 = 8 ends it; four
    // pages of four words follow, then the last three words, which makes six writes.
    do page.push_back(data[i++]);
    while (i < data.size() && ((word + page.size()) * 2) % 8 != 0);
    SpiWrite(b, word, page, true);
    b.Wait(part.write_ns());
    word += static_cast<std::uint32_t>(page.size());
  }
  int writes = 0;
  // Picks the writes out of the log; clearing bit 3 lets 0x0A match as well as 0x02.
  for (const TolvaSpiCommand& c : part.commands())
    if ((c.opcode & ~0x08) == 0x02) {
      ++writes;
      EXPECT_TRUE(c.write_enabled);
    }
  EXPECT_EQ(writes, 6);
  for (std::uint32_t k = 0; k < 20; ++k) EXPECT_EQ(part.memory().Read(3 + k), data[k]) << k;
}

// ---- Microwire ----

nlohmann::json MicrowirePart(unsigned words) {
  return {{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"nvm", {{"words", words}, {"microwire_write_ns", 2'000'000}}}};
}

// Sends the start bit and read opcode as 0b110, then the address. The address width must match the
// part, 6 bits for 64 words and 8 for 256, or the part would take the bits at the wrong places.
// Unless the part needs no grant, the caller must already hold it.
std::uint16_t MwRead(Bench& b, std::uint32_t word, unsigned address_bits) {
  b.MwSelect();
  b.Out(0x6, 3);
  b.Out(word, address_bits);
  const auto v = static_cast<std::uint16_t>(b.In(16));
  b.MwDeselect();
  return v;
}

// Enable and disable share opcode 00 and differ in the top two address bits: 0x13 is 1 00 11 and
// 0x10 is 1 00 00. The other address bits are sent as zeros to fill the frame, 5 + 4 = 9 bits on a
// 6-bit part.
void MwEnable(Bench& b, bool enable, unsigned address_bits) {
  b.MwSelect();
  b.Out(enable ? 0x13 : 0x10, 5);
  b.Out(0, address_bits - 2);
  b.MwDeselect();
}

// Returns the number of 50 µs polls until the part showed ready.
int MwWrite(Bench& b, std::uint32_t word, std::uint16_t value, unsigned address_bits) {
  b.MwSelect();
  b.Out(0x5, 3);
  b.Out(word, address_bits);
  b.Out(value, 16);
  b.MwDeselect();
  // The part shows ready or busy on its data output once it is selected again after the write.
  b.MwSelect();
  int polls = 0;
  // An ignored write starts no programming and gives 0 polls. The limit of 200 polls, 10 ms, ends
  // the loop if the part never turns ready.
  while ((b.R(kEecd) & 0x8) == 0 && polls < 200) {
    b.Wait(50'000);
    ++polls;
  }
  b.MwDeselect();
  return polls;
}

struct MicrowireCase {
  // The number of address bits follows from the size, 2^6 = 64 and 2^8 = 256; size_bit is the
  // expected state of EECD bit 0x200.
  unsigned words;
  unsigned address_bits;
  bool size_bit;
};
class TolvaMicrowire : public ::testing::TestWithParam<MicrowireCase> {};

TEST_P(TolvaMicrowire, WritesNeedEnableAndShowReadyOnDataOut) {
  const MicrowireCase& c = GetParam();
  Bench b(MicrowirePart(c.words));
  ASSERT_TRUE(b.Request());
  EXPECT_EQ((b.R(kEecd) & 0x200) != 0, c.size_bit);
  // The last word has every address bit set, so a wrong address width cannot pass unnoticed.
  const std::uint32_t last = c.words - 1;
  // Writes are ignored until enabled.
  const std::uint16_t before = b.model->microwire()->memory().Read(last);
  EXPECT_EQ(MwWrite(b, last, 0x1111, c.address_bits), 0);
  EXPECT_EQ(b.model->microwire()->memory().Read(last), before);
  MwEnable(b, true, c.address_bits);
  const int polls = MwWrite(b, last, 0xA55A, c.address_bits);
  // 2,000,000 ns over 50,000 ns a poll is 40 polls, with one allowed either way.
  EXPECT_GE(polls, 39);  // 2 ms of programming
  EXPECT_LE(polls, 41);
  EXPECT_EQ(MwRead(b, last, c.address_bits), 0xA55A);
  MwEnable(b, false, c.address_bits);
  MwWrite(b, last, 0x2222, c.address_bits);
  EXPECT_EQ(MwRead(b, last, c.address_bits), 0xA55A);
  b.Release();
  EXPECT_FALSE(b.model->microwire()->write_enabled());
}

INSTANTIATE_TEST_SUITE_P(Sizes, TolvaMicrowire,
                         ::testing::Values(MicrowireCase{64, 6, false}, MicrowireCase{256, 8, true}));

TEST(TolvaMicrowireRead, ReadsTheDefaultImageAndDecodesWriteEnablePattern) {
  Bench b(MicrowirePart(64));
  ASSERT_TRUE(b.Request());
  EXPECT_EQ(MwRead(b, 0, 6), 0xA000);  // 00:a0 low byte first
  EXPECT_EQ(MwRead(b, 1, 6), 0x10C9);
  EXPECT_EQ(MwRead(b, 2, 6), 0x3020);
  MwEnable(b, true, 6);
  ASSERT_FALSE(b.model->microwire()->commands().empty());
  EXPECT_EQ(b.model->microwire()->commands().back().op, TolvaMicrowireOp::kWriteEnable);
  b.Release();
}

// ---- grant ----

TEST(TolvaGrant, LinesReachThePartOnlyAfterTheGrant) {
  Bench b(MicrowirePart(64));
  // Without a request nothing reaches the part.
  MwRead(b, 0, 6);
  EXPECT_TRUE(b.model->microwire()->commands().empty());
  // Sets the request bit by hand instead of through Request, so that the moment before the grant
  // can be observed.
  b.eecd |= 0x40;
  b.Lines();
  EXPECT_EQ(b.R(kEecd) & 0x80, 0u);  // not at once
  b.Wait(10'000);
  EXPECT_EQ(b.R(kEecd) & 0x80, 0x80u);
  EXPECT_EQ(MwRead(b, 0, 6), 0xA000);
  b.Release();
  EXPECT_EQ(b.R(kEecd) & 0xC0, 0u);
}

TEST(TolvaGrant, NeverGrantedWhenTheMacHoldsTheLines) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"nvm", {{"grant", "never"}}}});
  EXPECT_FALSE(b.Request());
  MwRead(b, 0, 6);
  EXPECT_TRUE(b.model->microwire()->commands().empty());
}

TEST(TolvaGrant, MobryLinesNeedNoGrant) {
  Bench b({{"device_id", OMBEL_DEV_ID_MOBRY}});
  // No request was made, yet the read is answered, and the grant bit stays clear.
  EXPECT_EQ(MwRead(b, 1, 6), 0x10C9);
  EXPECT_EQ(b.R(kEecd) & 0x80, 0u);
}

// ---- image, EERD, auto-read ----

TEST(TolvaImage, ChecksumWordCompletesTheAreaToBabaFromTheWordsHeld) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER},
           {"nvm", {{"contents", {{"0x08", "0x2468"}, {"0x09", "0x1357"}, {"0x20", "0x0001"}}}}}});
  const std::vector<std::uint16_t> words = b.model->eeprom()->Contents();
  std::uint16_t sum = 0;
  // The sum covers words 0 to 0x3F, the checksum word included, and wraps at 16 bits.
  for (std::size_t i = 0; i < 0x40; ++i) sum = static_cast<std::uint16_t>(sum + words[i]);
  EXPECT_EQ(sum, 0xBABA);
  EXPECT_EQ(words[0x08], 0x2468);
  // A different word changes the checksum word, not the sum.
  Bench c({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER},
           {"nvm", {{"contents", {{"0x08", "0x2468"}, {"0x09", "0x1357"}, {"0x20", "0x0002"}}}}}});
  // Word 0x20 is one higher in this image, so its checksum word must be one lower to reach the
  // same sum.
  EXPECT_EQ(static_cast<std::uint16_t>(c.model->eeprom()->Contents()[0x3F] + 1), words[0x3F]);
  EXPECT_EQ(TolvaModel::ChecksumWord(std::vector<std::uint16_t>(0x40, 0)), 0xBABA);
}

TEST(TolvaImage, BadChecksumOnRequest) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"nvm", {{"checksum", false}}}});
  const std::vector<std::uint16_t> words = b.model->eeprom()->Contents();
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 0x40; ++i) sum = static_cast<std::uint16_t>(sum + words[i]);
  EXPECT_NE(sum, 0xBABA);
}

// Starts a read with the word number from bit 2 up and the start bit in bit 0, so word 5 is
// written as 0x15. Bit 1 then reports done and the data stands in bits 16-31.
std::uint16_t EerdRead(Bench& b, std::uint32_t word) {
  b.W(kEerd, word << 2 | 1);
  const std::uint32_t v = b.PollFor(kEerd, 0x2, 0x2, 1'000, 100);
  EXPECT_EQ(v & 0x2, 0x2u);
  return static_cast<std::uint16_t>(b.R(kEerd) >> 16);
}

TEST(TolvaEerd, DoneAfterASpanWithFourteenAddressBitsThatMirror) {
  Bench b(SpiPart(128));
  WrappingEeprom& m = b.model->spi()->memory();
  m.Write(5, 0x0505);
  m.Write(72, 0x7272);
  b.W(kEerd, 5 << 2 | 1);
  EXPECT_EQ(b.R(kEerd) & 0x2, 0u);
  EXPECT_EQ(EerdRead(b, 5), 0x0505);
  // 200 - 128 = 72, the word prepared above.
  EXPECT_EQ(EerdRead(b, 200), 0x7272);          // the part mirrors beyond 128 words
  // The field has 14 bits: on a part larger than 16K words word 0x4005 is
  // out of reach and the request reads word 5.
  Bench big({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"words", 0x8000}, {"spi_address_bits", 16}}}});
  big.model->eeprom()->Write(5, 0x0505);
  big.model->eeprom()->Write(0x4005, 0x4545);
  // Shifted left by two, the top bit of 0x4005 falls on bit 16, just above the address field in
  // bits 2-15, which leaves 5.
  EXPECT_EQ(EerdRead(big, 0x4000 + 5), 0x0505);
}

TEST(TolvaAutoRead, ResetLoadsReceiveAddressZeroAndSetsDoneAfterASpan) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"mac", "02:04:06:08:0a:0c"}}}});
  EXPECT_EQ(b.R(0x5400), 0x08060402u);
  // The bytes 0a and 0c form the low half as 0x0C0A, and bit 31 marks the address as valid.
  EXPECT_EQ(b.R(0x5404), 0x80000C0Au);
  EXPECT_EQ(b.R(kEecd) & 0x200, 0x200u);
  // Clearing the register first proves that the value seen after the reset was loaded from the NVM
  // again.
  b.W(0x5400, 0);
  b.W(kCtrl, 0x04000000);
  EXPECT_EQ(b.R(kCtrl) & 0x04000000, 0u);
  // On this part bit 0x200 means that the auto-read is done. It comes back only after a span,
  // although the address is already loaded.
  EXPECT_EQ(b.R(kEecd) & 0x200, 0u);
  EXPECT_EQ(b.R(0x5400), 0x08060402u);
  b.Wait(1'000'000);
  EXPECT_EQ(b.R(kEecd) & 0x200, 0x200u);
}

TEST(TolvaAutoRead, ReloadRequestReadsTheChangedImage) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  b.model->eeprom()->Write(0, 0xBBAA);
  // A change in the NVM does not reach the register by itself; the reload request below fetches
  // it.
  EXPECT_NE(b.R(0x5400) & 0xFFFF, 0xBBAAu);
  b.W(kCtrlExt, 0x2000);
  EXPECT_EQ(b.R(0x5400) & 0xFFFF, 0xBBAAu);
  EXPECT_EQ(b.R(kCtrlExt) & 0x2000, 0u);
}

TEST(TolvaAutoRead, NeverDoneKnob) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"autoread", "never"}}}});
  // 100 ms, a hundred times the wait after which the normal auto-read shows done.
  b.Wait(100'000'000);
  EXPECT_EQ(b.R(kEecd) & 0x200, 0u);
}

TEST(TolvaEecd, SignatureSizeCodeAndWideAddressBits) {
  struct Case {
    unsigned words, bits;
    std::uint16_t word12;
    // The size code stands for 64 << code words: 1 for 128, 2 for 256 and 4 for 1024. Bit 10 marks
    // 16 address bits, and bit 8 appears only when the top two bits of word 0x12 are 01, so 0x8000
    // and 0xC000 leave it clear.
    std::uint32_t expect;  // bits 8, 10 and 11-14
  };
  const Case cases[] = {
      {256, 8, 0x4000, 0x100 | 2u << 11},
      {128, 8, 0x4000, 0x100 | 1u << 11},
      {1024, 16, 0x4000, 0x100 | 0x400 | 4u << 11},
      {256, 8, 0x8000, 2u << 11},
      {256, 8, 0xC000, 2u << 11},
  };
  for (const Case& c : cases) {
    Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER},
             {"nvm", {{"words", c.words}, {"spi_address_bits", c.bits}, {"contents", {{"0x12", c.word12}}}}}});
    EXPECT_EQ(b.R(kEecd) & 0x7D00, c.expect) << c.words << " " << c.word12;
  }
}

TEST(TolvaDescription, RefusesPartsItDoesNotServe) {
  PciFunction f;
  nlohmann::json unknown = {{"kind", "tolva"}, {"device_id", 0x1AFF}};
  EXPECT_THROW(MakeTolvaModel(Fields(unknown, "model"), f), DescriptionError);
  nlohmann::json wrong_size = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"nvm", {{"words", 128}}}};
  EXPECT_THROW(MakeTolvaModel(Fields(wrong_size, "model"), f), DescriptionError);
  // The misspelt key nvn has to be refused, or a typing error would quietly leave the defaults in
  // force.
  nlohmann::json typo = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"nvn", {}}};
  EXPECT_THROW(MakeTolvaModel(Fields(typo, "model"), f), DescriptionError);
}

}  // namespace
}  // namespace sim::tolvatest

namespace sim::tolvatest {
namespace {

TEST(TolvaImageFile, BlankImageTakesTheFactoryContentsAndKeepsProgrammedWords) {
  std::string error;
  std::shared_ptr<NvmImage> image = NvmImage::Open("", 512, 0xFF, &error);
  ASSERT_TRUE(image) << error;
  nlohmann::json d = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"mac", "02:04:06:08:0a:0c"}}}};
  {
    PciFunction f;
    f.nvm = image;
    auto model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(d, "model"), f));
    EXPECT_EQ(image->Read8(0), 0x02);
    EXPECT_EQ(image->Read8(1), 0x04);
    // A word programmed over the wire reaches the image.
    Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
    // Swaps the bench's own model for the one on the image, so the lines driven by SpiWrite reach
    // that image.
    b.model = model;
    SpiWrite(b, 0, {0x1234}, true);
    EXPECT_EQ(image->Read8(0), 0x34);
    EXPECT_EQ(image->Read8(1), 0x12);
  }
  // A model on the written image starts from it, not from the factory contents.
  PciFunction f;
  f.nvm = image;
  auto model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(d, "model"), f));
  EXPECT_EQ(model->eeprom()->Read(0), 0x1234);
  EXPECT_EQ(model->Read(0, 0x5400, 4) & 0xFFFF, 0x1234u);
  nlohmann::json small = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"nvm", {{"words", 1024}, {"spi_address_bits", 16}}}};
  PciFunction g;
  g.nvm = image;
  // 1024 words need 2048 bytes, but the image holds 512.
  EXPECT_THROW(MakeTolvaModel(Fields(small, "model"), g), DescriptionError);
}

}  // namespace
}  // namespace sim::tolvatest

namespace sim::tolvatest {
namespace {

// A write-protected part (its image cannot be written): SPI writes program
// nothing, start no write cycle and end the write enable, and the status
// shows the block-protect bits; Microwire writes program nothing either.
TEST(TolvaWriteProtect, WritesProgramNothing) {
  Bench spi(SpiPart(256));
  TolvaSpiEeprom& part = *spi.model->spi();
  bool protect = true;
  // The part asks this callback again for later operations, so changing the local variable below
  // switches the protection without a new model.
  part.OnWriteProtect([&protect] { return protect; });
  const std::uint16_t before = part.memory().Read(3);
  EXPECT_EQ(SpiStatus(spi), 0x0C);
  // The complement differs from the held word in every bit, so even a partly programmed word would
  // show.
  SpiWrite(spi, 3, {static_cast<std::uint16_t>(~before)}, true);
  EXPECT_EQ(part.memory().Read(3), before);
  EXPECT_EQ(SpiStatus(spi), 0x0C) << "not busy, write enable ended";
  protect = false;
  SpiWrite(spi, 3, {0x1234}, true);
  EXPECT_EQ(part.memory().Read(3), 0x1234);
  // The mask leaves out bit 1: the block-protect bits are gone and the part is busy with a real
  // write.
  EXPECT_EQ(SpiStatus(spi) & 0x0D, 0x01);

  Bench mw(MicrowirePart(64));
  mw.model->microwire()->OnWriteProtect([] { return true; });
  ASSERT_TRUE(mw.Request());
  const std::uint16_t kept = mw.model->microwire()->memory().Read(7);
  MwEnable(mw, true, 6);
  EXPECT_EQ(MwWrite(mw, 7, static_cast<std::uint16_t>(~kept), 6), 0) << "no programming time";
  EXPECT_EQ(MwRead(mw, 7, 6), kept);
  mw.Release();
}

// The model makes a part whose image file the user cannot write protected.
TEST(TolvaWriteProtect, AnImageFileThatCannotBeWrittenProtectsThePart) {
  // The process id keeps runs that share the temporary directory apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("torq-tolva-wp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "hosmi.nvm";
  std::string error;
  nlohmann::json d = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}};
  {
    PciFunction f;
    f.nvm = NvmImage::Open(file, 512, 0xFF, &error);
    ASSERT_TRUE(f.nvm) << error;
    MakeTolvaModel(Fields(d, "model"), f);  // the factory contents go into the file
  }
  // The mode changes between the two opens: the first model has to write its factory contents, the
  // second must find the file read-only.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  PciFunction f;
  f.nvm = NvmImage::Open(file, 512, 0xFF, &error);
  ASSERT_TRUE(f.nvm) << error;
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  b.model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(d, "model"), f));
  const std::uint16_t before = b.model->eeprom()->Read(0);
  SpiWrite(b, 0, {static_cast<std::uint16_t>(~before)}, true);
  EXPECT_EQ(b.model->eeprom()->Read(0), before);
  EXPECT_FALSE(f.nvm->dirty()) << "nothing was written, so nothing is unsaved";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim::tolvatest
