// The Mendo-family firmware's flash services and the full factory image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_firmware.h"
#include "sim/devices/varn_flash.h"

namespace sim::varntest {
namespace {

// The full layout on a 64 KB Mendo flash with a free area of 2 units:
// banks at 0 and 0x4000, module 20 at 0x8000, 9 at 0xA000, 7 at 0xC000, the
// free area at 0xE000.
constexpr std::uint32_t kModule20 = 0x8000, kModule9 = 0xA000, kModule7 = 0xC000, kFree = 0xE000, kArea = 0x2000;

// Knobs passed in extra stay beside the image entry, but an "image" key given there is replaced.
nlohmann::json Full(nlohmann::json extra = nlohmann::json::object()) {
  extra["image"] = {{"layout", "full"}};
  return extra;
}

// Bytes 1 and 2 are the payload length, high byte first: a length of 1032 gives 0x04, 0x08. The
// callers count the payload differently, so each passes its own length.
std::vector<std::uint8_t> Header(std::uint8_t code, std::uint32_t payload) {
  return {code, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload), 0xFF};
}
// The counter is signed so that the loop can end below zero. 0x8000 is appended as 00 00 80 00.
void PutBe32(std::vector<std::uint8_t>& r, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) r.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The default payload of 6 counts the address (4) and the count (2). The two closing zero bytes
// fill the request to 12 bytes and are not counted. A test can pass another payload to send a
// length that does not fit.
std::vector<std::uint8_t> ReadRequest(std::uint32_t address, std::uint32_t count, std::uint32_t payload = 6) {
  auto r = Header(0x30, payload);
  PutBe32(r, address);
  r.insert(r.end(), {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0, 0});
  return r;
}
// Unlike in a read, the two zero bytes after the count are part of the payload here, since the
// data follows them: 4 + 2 + 2 + data. Two data bytes give a payload of 10.
std::vector<std::uint8_t> WriteRequest(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  const auto count = static_cast<std::uint32_t>(data.size());
  auto r = Header(0x32, count + 8);
  PutBe32(r, address);
  r.insert(r.end(), {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0, 0});
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
// The payload is the address and the sector byte, 5 in all; the three zeros are padding. A sector
// is 4 KB, so the 0x2000-byte free area takes 2.
std::vector<std::uint8_t> EraseRequest(std::uint32_t address, std::uint8_t sectors) {
  auto r = Header(0x35, 5);
  PutBe32(r, address);
  r.insert(r.end(), {sectors, 0, 0, 0});
  return r;
}
std::vector<std::uint8_t> ApplyRequest(std::uint8_t code) {
  auto r = Header(0x34, 1);
  r.insert(r.end(), {code, 0, 0, 0});
  return r;
}

// Holds the sync bits 0x401 from construction to destruction, so a test can send requests in
// between without taking them each time. It keeps a reference to the bench and uses it in the
// destructor, so declare it after the bench.
class Firmware {
 public:
  explicit Firmware(VarnBench& b) : b_(b) { EXPECT_TRUE(b_.TakeSync(0x401)); }
  ~Firmware() { b_.GiveSync(0x401); }
  // Sends a request; the reply's status byte (low five bits).
  std::uint8_t Send(const std::vector<std::uint8_t>& request) {
    b_.HostCommand(request, 6000);
    // The status is in byte 2 of the reply. The mask is needed because a read reply keeps high
    // bits of its length in the top three bits of that byte.
    return static_cast<std::uint8_t>((b_.Rd(kHicBuffer) >> 16) & 0x1F);
  }
  // Reads the dword that contains the byte and shifts the byte down: byte 6 is bits 23:16 of the
  // dword at offset 4. The buffer is read anew on each call, so check a reply before the next
  // Send.
  std::uint8_t ReplyByte(std::uint32_t i) { return static_cast<std::uint8_t>(b_.Rd(kHicBuffer + i / 4 * 4) >> (8 * (i % 4))); }

 private:
  VarnBench& b_;
};

std::uint16_t Word(VarnBench& b, std::uint32_t i) { return b.model().adapter().ReadNvmWord(i); }
// Byte offset of a pointer word's module (4 KB units).
std::uint32_t At(VarnBench& b, std::uint32_t word) { return (Word(b, word) & 0x7FFFu) * 4096u; }

TEST(VarnFactoryImage, MendoCarriesPointersChecksumSectionsAndSignedHeaders) {
  // Each word goes in low byte first: 0x3231 is "1", then "2". This fixes the byte order before
  // the CRC is used on the sections below.
  EXPECT_EQ(VarnCrc8(std::vector<std::uint16_t>{0x3231, 0x3433, 0x3635, 0x3837}), 0xC7);  // "12345678"
  VarnBench b(VARN_DEV_ID_MENDO_COPPER, Full());
  VarnShadowRam& s = *b.model().adapter().shadow();
  EXPECT_EQ(s.valid_bank(), 0);
  EXPECT_EQ(Word(b, 0x3F), VarnChecksum(VarnGeneration::kMendo, s.contents()));
  // Pointer words hold the offset in 4 KB units with bit 15 set: 0x8000 becomes 0x8008. At() masks
  // that bit off again.
  EXPECT_EQ(Word(b, 0x3A), 0x8000 | kModule20 / 4096);
  EXPECT_EQ(Word(b, 0x04), 0x8000 | kModule9 / 4096);
  EXPECT_EQ(Word(b, 0x05), 0x8000 | kModule7 / 4096);
  EXPECT_EQ(Word(b, 0x40), 0x8000 | kFree / 4096);
  EXPECT_EQ(Word(b, 0x41), 2);
  EXPECT_EQ(Word(b, 0x18), 0x1034);
  EXPECT_EQ(Word(b, Word(b, 6) + 7) & 0x1000, 0);
  // Word 25 holds module 9's bytes 1534-1535, big-endian.
  const auto phy = b.ImageBytes(kModule9 + 1534, 2);
  EXPECT_EQ(Word(b, 0x19), phy[0] << 8 | phy[1]);
  // Signed headers: type 6 and 161 words, leading on 20 and 9, trailing on 7.
  for (std::uint32_t at : {kModule20, kModule9, kModule7 + kArea - 660}) {
    EXPECT_EQ(b.ImageWord(at), 6u) << at;
    EXPECT_EQ(b.ImageWord(at + 4), 161u) << at;
    // The size field counts 4-byte units, so a 0x2000-byte area reads 0x800, also in the trailing
    // header.
    EXPECT_EQ(b.ImageWord(at + 24) * 4u, kArea) << at;
  }
  // Firmware sections behind word 15 (4 KB units): section 0 at the base and
  // the entries' sections, each with its CRC-8 in the high byte after it.
  const std::uint32_t base = (Word(b, 0x0F) & 0x7FFF) * 2048u;
  std::vector<std::uint32_t> starts = {base};
  // An entry's value is relative to the entry itself, hence base + e + v. Both 0 and 0xFFFF mark
  // an entry without a section.
  for (std::uint32_t e = 1; e <= 7; ++e)
    if (const std::uint16_t v = Word(b, base + e); v != 0 && v != 0xFFFF) starts.push_back(base + e + v);
  ASSERT_EQ(starts.size(), 3u);
  for (std::uint32_t st : starts) {
    // The first word is the section's length and counts itself. With n = 4 the CRC covers words st
    // to st + 3, and word st + 4 holds it over a zero low byte.
    const std::uint16_t n = Word(b, st);
    std::vector<std::uint16_t> section;
    for (std::uint32_t k = 0; k < n; ++k) section.push_back(Word(b, st + k));
    EXPECT_EQ(Word(b, st + n), VarnCrc8(section) << 8) << st;
  }
}

TEST(VarnFactoryImage, EepromPartsCarryManageabilitySectionsAndTheirVersions) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, Full({{"eeprom_words", 4096}}));
  EXPECT_EQ(Word(b, 0x3F), VarnChecksum(VarnGeneration::kFrandle, std::vector<std::uint16_t>([&] {
                                         std::vector<std::uint16_t> w;
                                         for (std::uint32_t i = 0; i < 4096; ++i) w.push_back(Word(b, i));
                                         return w;
                                       }())));
  EXPECT_EQ(Word(b, 0) >> 8 & 0xF, 6);  // 4096 words
  EXPECT_EQ(Word(b, 0x29), 0x0001);
  EXPECT_EQ(Word(b, 0x2A), 0x0203);
  const std::uint16_t io = Word(b, Word(b, 6) + 7);
  EXPECT_EQ(io & 0x1000, 0);
  EXPECT_EQ(io >> 8 & 7, 1);  // 128 KB flash
  const std::uint32_t base = (Word(b, 0x0F) & 0x7FFF) * 2048u;
  int sections = 0;
  for (std::uint32_t e : {0u, 5u, 6u, 7u, 8u, 10u}) {
    // Here an entry holds the section's word address itself, not an offset from the entry as on
    // Mendo.
    const std::uint16_t p = Word(b, base + e);
    if (p == 0) continue;
    ++sections;
    const std::uint16_t first = Word(b, p);
    // Length and CRC share the first word: the length in the low byte, the CRC in the high byte.
    // The CRC is taken with its own byte as zero, so the sum starts from the masked word.
    std::vector<std::uint16_t> section = {static_cast<std::uint16_t>(first & 0xFF)};
    for (std::uint32_t k = 1; k < (first & 0xFFu); ++k) section.push_back(Word(b, p + k));
    EXPECT_EQ(first >> 8, VarnCrc8(section)) << e;
  }
  EXPECT_EQ(sections, 2);
}

TEST(VarnFirmwareFlash, InfoAndReadsAnswerTheFlash) {
  VarnBench b(VARN_DEV_ID_MENDO_COPPER, Full());
  Firmware fw(b);
  ASSERT_EQ(fw.Send(Header(0x37, 0)), 1);
  EXPECT_EQ(fw.ReplyByte(1), 8);
  EXPECT_EQ(fw.ReplyByte(5) << 16 | fw.ReplyByte(6) << 8 | fw.ReplyByte(7), 0x10000);
  EXPECT_NE(fw.ReplyByte(8) & 0x80, 0);
  EXPECT_EQ(fw.ReplyByte(9) << 8 | fw.ReplyByte(10), 0xEF40);
  // A read: the data from byte 12, the length (8 + count) split over bytes 1 and 2.
  ASSERT_EQ(fw.Send(ReadRequest(kModule20, 1024)), 1);
  // 1032 is 0x408: byte 1 holds 0x08 and the top three bits of byte 2 hold 4. With status 1 in the
  // low bits, byte 2 reads 0x81.
  EXPECT_EQ(fw.ReplyByte(1) | (fw.ReplyByte(2) >> 5) << 8, 1032);
  const auto expected = b.ImageBytes(kModule20, 1024);
  // Samples both ends of the data and byte 643, the last of the 161-word signed header (644
  // bytes).
  for (std::uint32_t i : {0u, 1u, 643u, 1023u}) EXPECT_EQ(fw.ReplyByte(12 + i), expected[i]) << i;
  EXPECT_EQ(fw.Send(ReadRequest(0x10000 - 16, 16)), 1);  // ends exactly at the flash end
  struct Refused {
    std::vector<std::uint8_t> request;
    const char* why;
  };
  // Each request breaks one rule and keeps the others. The first would end at 0x10004, four bytes
  // too far; the last gives a payload of 7 where 6 is right.
  const Refused refused[] = {{ReadRequest(0x10000 - 12, 16), "past the end"},
                             {ReadRequest(0, 1025), "more than 1024 bytes"},
                             {ReadRequest(0, 0), "nothing"},
                             {ReadRequest(0, 16, 7), "payload length"}};
  for (const Refused& r : refused) EXPECT_EQ(fw.Send(r.request), 2) << r.why;
}

TEST(VarnFirmwareFlash, SecuredFlashTakesWritesAndErasesOnlyInTheFreeArea) {
  VarnBench b(VARN_DEV_ID_MENDOEM_X_SFP, Full());
  Firmware fw(b);
  // MendoEM_x has no module 9: its free area follows module 7 at 0xA000.
  const std::uint32_t kModule20 = At(b, 0x3A), kFree = At(b, 0x40);
  ASSERT_EQ(kModule20, 0x8000u);
  ASSERT_EQ(kFree, 0xC000u);
  const auto before = b.ImageBytes(kModule20, 4);
  EXPECT_EQ(fw.Send(WriteRequest(kModule20, {0, 0, 0, 0})), 2);
  EXPECT_EQ(fw.Send(EraseRequest(kModule20, 1)), 2);
  EXPECT_EQ(b.ImageBytes(kModule20, 4), before);
  EXPECT_EQ(fw.Send(EraseRequest(kFree + 0x100, 1)), 2);  // not 4 KB aligned
  EXPECT_EQ(fw.Send(EraseRequest(kFree, 3)), 2);          // runs past the free area
  // The erase has to come before the writes, as programming can only clear bits.
  ASSERT_EQ(fw.Send(EraseRequest(kFree, 2)), 1);
  // Fills the last four bytes of the free area: 0x1FFC + 4 is exactly 0x2000.
  ASSERT_EQ(fw.Send(WriteRequest(kFree + 0x1FFC, {0xF0, 0x0F, 0x12, 0x34})), 1);
  ASSERT_EQ(fw.Send(WriteRequest(kFree + 0x1FFC, {0x3F, 0xFF, 0xFF, 0xFF})), 1);  // bits only clear
  // The second write is ANDed into the first: 0xF0 & 0x3F is 0x30, and the 0xFF bytes change
  // nothing.
  EXPECT_EQ(b.ImageBytes(kFree + 0x1FFC, 4), (std::vector<std::uint8_t>{0x30, 0x0F, 0x12, 0x34}));
  EXPECT_EQ(fw.Send(WriteRequest(kFree + 0x1FFE, {1, 2, 3, 4})), 2);  // past the free area
  const auto& log = b.model().adapter().firmware().requests;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().code, 0x32);
}

TEST(VarnFirmwareFlash, UnprotectedFlashTakesWritesAnywhere) {
  VarnBench b(VARN_DEV_ID_MENDO_COPPER, Full({{"unprotected", true}}));
  Firmware fw(b);
  ASSERT_EQ(fw.Send(EraseRequest(kModule20, 1)), 1);
  ASSERT_EQ(fw.Send(WriteRequest(kModule20, {1, 2})), 1);
  // The third byte is still erased: only the two data bytes were programmed.
  EXPECT_EQ(b.ImageBytes(kModule20, 3), (std::vector<std::uint8_t>{1, 2, 0xFF}));
}

// Copies a module's area into the free area (word 64), as an updater would write it.
void StageInFreeArea(VarnBench& b, std::uint32_t from) {
  VarnFlash& flash = *b.model().adapter().flash();
  std::vector<std::uint8_t> module(kArea);
  flash.Read(from, module.data(), module.size());
  // Looked up on each call because an apply moves the free area. The copy goes to the flash object
  // directly, so the firmware's write protection and the sync bits play no part.
  const std::uint32_t free = At(b, 0x40);
  flash.Erase(free, kArea);
  flash.Program(free, module.data(), module.size());
}

TEST(VarnFirmwareApply, AValidModuleSwapsPointersCommitsAndActivates) {
  VarnBench b(VARN_DEV_ID_MENDO_COPPER, Full());
  StageInFreeArea(b, kModule20);
  Firmware fw(b);
  VarnShadowRam& s = *b.model().adapter().shadow();
  const std::uint32_t counter = b.Rd(0x15F40);
  ASSERT_EQ(fw.Send(ApplyRequest(1)), 1);
  EXPECT_EQ(Word(b, 0x3A), 0x8000 | kFree / 4096);
  EXPECT_EQ(Word(b, 0x40), 0x8000 | kModule20 / 4096);
  EXPECT_EQ(Word(b, 0x3F), VarnChecksum(VarnGeneration::kMendo, s.contents()));
  EXPECT_EQ(s.commits(), 1u);
  // The factory image starts with bank 0 valid, so a single commit leaves bank 1 valid.
  EXPECT_EQ(s.valid_bank(), 1);
  // Applying alone does not start the new firmware; request 0x38 does, and the counter rises only
  // after its delay.
  EXPECT_EQ(b.Rd(0x15F40), counter);
  ASSERT_EQ(fw.Send(Header(0x38, 0)), 1);
  EXPECT_EQ(b.Rd(0x15F40), counter);  // the new firmware takes a while to start
  advance_ns(60'000'000);
  EXPECT_EQ(b.Rd(0x15F40), counter + 1);
  // The option ROM's header is at its end.
  StageInFreeArea(b, kModule7);
  // The first apply made module 20's old area the free one, so the option ROM was staged at
  // 0x8000. Word 5 therefore goes from 0x800C to 0x8008.
  ASSERT_EQ(fw.Send(ApplyRequest(0xFE)), 1);
  EXPECT_EQ(Word(b, 0x05), 0x8000 | kModule20 / 4096);  // the free area it was given
}

TEST(VarnFirmwareApply, RefusesTamperedModulesWrongKeysAndTheKnob) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    nlohmann::json model;
    // Byte offset of the area copied into the free area. Adding 0x100 to a module's start shifts
    // its header, so the copy does not begin with one.
    std::uint32_t staged;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"tampered firmware", VARN_DEV_ID_MENDO_COPPER, Full({{"tampered_module", 20}}), kModule20, 1},
      {"tampered option ROM", VARN_DEV_ID_MENDO_COPPER, Full({{"tampered_module", 7}}), kModule7, 0xFE},
      {"knob", VARN_DEV_ID_MENDO_COPPER, Full({{"refuse_apply", true}}), kModule20, 1},
      {"not signed at all", VARN_DEV_ID_MENDO_COPPER, Full(), kModule20 + 0x100, 1},
      {"module 9 signed only on Mendo, header checked there", VARN_DEV_ID_MENDO_COPPER,
       Full({{"tampered_module", 9}}), kModule9, 5},
      {"unknown code", VARN_DEV_ID_MENDO_COPPER, Full(), kModule20, 0x33},
  };
  // A new bench for each case keeps pointers, commits and the counter from carrying over.
  for (const Case& c : cases) {
    VarnBench b(c.device_id, c.model);
    StageInFreeArea(b, c.staged);
    Firmware fw(b);
    const std::uint32_t counter = b.Rd(0x15F40);
    EXPECT_EQ(fw.Send(ApplyRequest(c.code)), 2) << c.name;
    // A refusal must leave no half-done swap: both pointers keep their values and nothing is
    // committed.
    EXPECT_EQ(Word(b, 0x3A), 0x8000 | kModule20 / 4096) << c.name;
    EXPECT_EQ(Word(b, 0x40), 0x8000 | kFree / 4096) << c.name;
    EXPECT_EQ(b.model().adapter().shadow()->commits(), 0u) << c.name;
    // Activation after a refused apply starts nothing.
    fw.Send(Header(0x38, 0));
    // Five times the 60 ms after which an accepted module has raised the counter.
    advance_ns(300'000'000);
    EXPECT_EQ(b.Rd(0x15F40), counter) << c.name;
  }
}

TEST(VarnFirmwareApply, SilentCounterNeverRises) {
  VarnBench b(VARN_DEV_ID_MENDOEM_A_SFP, Full({{"silent_counter", true}}));
  // Module 20 is found through its pointer word, as the layout constants are Mendo's.
  StageInFreeArea(b, At(b, 0x3A));
  Firmware fw(b);
  const std::uint32_t counter = b.Rd(0x15F40);
  ASSERT_EQ(fw.Send(ApplyRequest(1)), 1);
  fw.Send(Header(0x38, 0));
  advance_ns(1'000'000'000);
  EXPECT_EQ(b.Rd(0x15F40), counter);
}

TEST(VarnFirmwareRequests, UpdateBehaviourConfigurationAndLockPreset) {
  VarnBench b(VARN_DEV_ID_MENDOEM_A_SFP, Full({{"update_behavior", 3}, {"lock_preset", true}}));
  // The preset bit 0x200 is not part of 0x401, so the Firmware object below can still take its
  // bits.
  EXPECT_NE(b.model().adapter().sync_bits() & 0x200, 0u);
  Firmware fw(b);
  auto behaviour = Header(0x39, 0);
  behaviour.resize(8, 0);
  ASSERT_EQ(fw.Send(behaviour), 1);
  EXPECT_GE(fw.ReplyByte(1), 1);
  EXPECT_EQ(fw.ReplyByte(4), 3);
  // The length is that of the whole request, 16: the 4-byte header, 8 bytes of fields and 4 of
  // data. The other requests leave the header out of their count.
  auto config = Header(0x3A, 4 + 12);
  config.insert(config.end(), {1, 0, 0, 0, 0, 4, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4});
  ASSERT_EQ(fw.Send(config), 1);
  auto bad = Header(0x3A, 4);  // length without the header
  bad.insert(bad.end(), {1, 0, 0, 0, 0, 4, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4});
  EXPECT_EQ(fw.Send(bad), 2);
  const auto& configurations = b.model().adapter().firmware().configurations;
  // Only the accepted request is recorded; the refused one leaves no entry.
  ASSERT_EQ(configurations.size(), 1u);
  EXPECT_EQ(configurations[0].kind, 1);
  EXPECT_EQ(configurations[0].data, (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST(VarnFirmwareRequests, FlashRequestsWithoutTheNvmSyncBitAreMisuse) {
  VarnBench b(VARN_DEV_ID_MENDO_COPPER, Full());
  b.ExpectMisuse();
  // Takes 0x400 without the 0x1 that Firmware takes along with it, which is why the request goes
  // straight to HostCommand.
  ASSERT_TRUE(b.TakeSync(0x400));
  b.HostCommand(ReadRequest(0, 4));
  b.GiveSync(0x400);
  bool found = false;
  // Looks for this wording in the log, so a change to the model's message must be made here too.
  for (const std::string& m : b.model().misuse_log()) found |= m.find("sync bits") != std::string::npos;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace sim::varntest
