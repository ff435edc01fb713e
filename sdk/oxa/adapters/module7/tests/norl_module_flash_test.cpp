// The flash of an open 100G adapter: the module map on the device, the size
// discovery, ownership, module and whole-flash reads through the firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norl_test {
namespace {

// The tests put a patterned image on the simulated device, open the adapter, call the flash
// functions, then check both the bytes returned and the commands the device recorded. Reads travel
// as commands with this opcode. Their descriptors carry the offset in bytes 16 to 18, flags in
// byte 19, the module's pointer word (or 0) at byte 20 and the length at byte 22. Refusals are
// injected with a Knob on the opcode, and closing checks make sure that ownership (resource 1) and
// the queue references were given back.
constexpr std::uint16_t kReadOpcode = 0x0701;

class NorlFlash : public NorlModuleTest {
 protected:
  // The image must be in place before the open, because the open itself searches for the flash
  // size. The commands of the open are dropped afterwards, so later counts cover just what the
  // test asks for.
  void OpenWith(const ImageLayout& layout, std::uint8_t revision = 0) {
    fw().SetFlash(BuildImage(layout));
    SetIds(NORL_DEV_ID_SKERROW_QSFP, revision, OXA_MAKER_VENDOR_ID);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    dev().ClearCommands();
  }
  // Read commands of one flash module (by the module id the command names).
  std::vector<SeenCommand> ModuleReads(std::uint16_t module_id) {
    // Filtering by module id separates the data chunks of a module from the lookups made on the
    // way, which use the same opcode under another id.
    std::vector<SeenCommand> reads;
    for (const SeenCommand& c : CommandsOf(kReadOpcode)) {
      if (norl_desc_get16(&c.desc, 20) == module_id) reads.push_back(c);
    }
    return reads;
  }
  static std::uint32_t OffsetOf(const SeenCommand& c) {
    // The offset has 24 bits, split over a 16-bit field and a byte: 0x2EF000 is stored as 0xF000
    // and 0x2E.
    return norl_desc_get16(&c.desc, 16) | (static_cast<std::uint32_t>(norl_desc_get8(&c.desc, 18)) << 16);
  }
  // Bit 0 of the flags marks the final command of a read sequence.
  static bool Last(const SeenCommand& c) { return (norl_desc_get8(&c.desc, 19) & 0x1) != 0; }
  // 0x0701 commands that a module read sends before its first chunk.
  std::size_t ReadsBeforeChunks(OXA_FLASH_MODULE_ID id, std::uint16_t module_id) {
    // Measures the lookups with a 16-byte trial read: all read commands minus those naming the
    // module. Tests add the result to a Knob's skip count so that the refusal hits a chosen chunk.
    // This holds as long as a later read of the same module makes the same number of lookups. The
    // record is cleared again so the trial leaves no trace in the counts.
    dev().ClearCommands();
    std::vector<std::uint8_t> buffer(16);
    EXPECT_EQ(OxaReadFlashModule(handle(), id, 0, buffer.data(), 16), OXA_SUCCESS);
    const std::size_t all = CommandsOf(kReadOpcode).size();
    const std::size_t chunks = ModuleReads(module_id).size();
    dev().ClearCommands();
    return all - chunks;
  }
};

TEST_F(NorlFlash, TheFamilyOffersFourModulesAndSignsTwo) {
  OpenWith(ImageLayout{});
  for (OXA_FLASH_MODULE_ID id = 0; id <= 37; ++id) {
    // Ids in the range without a module must answer false to both questions, and modules 0 and 13
    // exist but are unsigned.
    const bool supported = id == 0 || id == 7 || id == 13 || id == 14;
    EXPECT_EQ(OxaIsFlashModuleSupported(handle(), id), supported) << id;
    EXPECT_EQ(OxaIsFlashModuleSigned(handle(), id), id == 7 || id == 14) << id;
  }
  std::uint32_t value = 0;
  // Module 0 is found from the valid bank and not through a pointer word, so asking for its
  // pointer is an error; the table below skips that question for it.
  EXPECT_EQ(OxaGetFlashModulePointerOffset(handle(), 0, &value), OXA_INVALID_PARAMETER);
  const struct {
    OXA_FLASH_MODULE_ID id;
    std::uint32_t pointer;
    std::uint32_t size;
  } rows[] = {{7, 0x44, 0x40000}, {13, 0x46, 0x20000}, {14, 0x42, 0x2F0000}, {0, 0, 0x10000}};
  for (const auto& row : rows) {
    if (row.id != 0) {
      ASSERT_EQ(OxaGetFlashModulePointerOffset(handle(), row.id, &value), OXA_SUCCESS);
      EXPECT_EQ(value, row.pointer);
    }
    ASSERT_EQ(OxaGetFlashModuleSize(handle(), row.id, &value), OXA_SUCCESS);
    EXPECT_EQ(value, row.size) << row.id;
  }
  // An id the family does not offer has no size either.
  EXPECT_EQ(OxaGetFlashModuleSize(handle(), 5, &value), OXA_INVALID_PARAMETER);
}

// Expected start of each active copy for one bank A control word. In the values below 0x20 moves
// the NVM copy, 0x08 the option ROM copy and 0x10 the netlist copy, while 0x40 stays set to keep
// the bank valid.
struct OffsetCase {
  std::uint16_t control;
  std::uint32_t nvm;
  std::uint32_t orom;
  std::uint32_t netlist;
};

class NorlFlashOffsets : public NorlFlash, public ::testing::WithParamInterface<OffsetCase> {};

// Each second copy lies directly behind the first, so a set bit adds the module's size. With
// 0x0068 (0x40, 0x20 and 0x08) the NVM module moves from 0x20000 to 0x310000 and the option ROM
// from 0x600000 to 0x640000, while the netlist stays at 0x680000.
TEST_P(NorlFlashOffsets, TheBankBitsChooseTheActiveCopies) {
  ImageLayout layout;
  layout.bank_a_control = GetParam().control;
  OpenWith(layout);
  std::uint32_t offset = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(handle(), 14, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, GetParam().nvm);
  ASSERT_EQ(OxaGetFlashModuleOffset(handle(), 7, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, GetParam().orom);
  ASSERT_EQ(OxaGetFlashModuleOffset(handle(), 13, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, GetParam().netlist);
  // Module 0 ignores these bits: it starts at 0 because bank A is the valid one in every case.
  ASSERT_EQ(OxaGetFlashModuleOffset(handle(), 0, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0u);
  // The module reads follow the same copies.
  std::vector<std::uint8_t> bytes(8);
  ASSERT_EQ(OxaReadFlashModule(handle(), 14, 4096, bytes.data(), 8), OXA_SUCCESS);
  // The image pattern differs between the copies, so reading the wrong one would show in the bytes
  // even if the reported offset were right.
  const std::uint32_t copy = (GetParam().control & 0x20) ? 1 : 0;
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], ModuleByte(0x42, copy, 4096 + i));
}

INSTANTIATE_TEST_SUITE_P(
    ControlWords, NorlFlashOffsets,
    ::testing::Values(OffsetCase{0x0040, 0x20000, 0x600000, 0x680000},
                      OffsetCase{0x0068, 0x20000 + 0x2F0000, 0x600000 + 0x40000, 0x680000},
                      OffsetCase{0x0050, 0x20000, 0x600000, 0x680000 + 0x20000}));

// A pointer word with its top bit set counts 4 KB sectors in the remaining bits, otherwise it
// counts 16-bit words. So 0x8003 gives 3 * 0x1000 = 0x3000, 0x0400 gives 0x400 * 2 = 0x800, and
// 0x87FF gives 0x7FF000.
struct PointerCase {
  std::uint16_t pointer;
  std::uint32_t offset;
};

class NorlFlashPointers : public NorlFlash, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(NorlFlashPointers, PointerWordsGiveSectorsOrWords) {
  ImageLayout layout;
  layout.nvm = {GetParam().pointer, 1};
  OpenWith(layout);
  std::uint32_t offset = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(handle(), 14, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Words, NorlFlashPointers,
                         ::testing::Values(PointerCase{0x8003, 0x3000}, PointerCase{0x0400, 0x800},
                                           PointerCase{0x8000 | 0x7FF, 0x7FF000}));

// Three cases have a pointer that leads nowhere (0x7FFF, 0xFFFF, 0x0000). In the last one the
// pointer is usable, 0x600 sectors or 0x600000, and the zero beside it alone makes the module
// absent.
struct AbsentCase {
  ImageModule orom;
};

class NorlFlashAbsentModule : public NorlFlash, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(NorlFlashAbsentModule, AModuleTheWordsSayIsAbsentIsNotSupported) {
  ImageLayout layout;
  layout.orom = GetParam().orom;
  OpenWith(layout);
  EXPECT_FALSE(OxaIsFlashModuleSupported(handle(), 7));
  EXPECT_FALSE(OxaIsFlashModuleSigned(handle(), 7));
  // The absence of one module must not spread to the others.
  EXPECT_TRUE(OxaIsFlashModuleSupported(handle(), 14));
  std::uint8_t byte = 0;
  // The read is refused with a status of its own, not with the invalid parameter status that an
  // out-of-range read gets.
  EXPECT_EQ(OxaReadFlashModule(handle(), 7, 0, &byte, 1), 0xC86A201Fu);
}

INSTANTIATE_TEST_SUITE_P(Words, NorlFlashAbsentModule,
                         ::testing::Values(AbsentCase{{0x7FFF, 0x40}}, AbsentCase{{0xFFFF, 0x40}},
                                           AbsentCase{{0x0000, 0x40}}, AbsentCase{{0x8600, 0}}));

// The same pointer word counts as absent when it can be read. Here each read is refused, and a
// failed lookup is not taken as proof of absence, so the answer stays true.
TEST_F(NorlFlash, AWordThatCannotBeReadLeavesTheModuleSupported) {
  ImageLayout layout;
  layout.orom = {0x7FFF, 0x40};
  OpenWith(layout);
  // Added after the open, which needs working reads for its own size search.
  Knob refuse;
  refuse.opcode = kReadOpcode;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  EXPECT_TRUE(OxaIsFlashModuleSupported(handle(), 7));
}

// The offset is compared only when the status is success and the message only when it is not. A
// failing row therefore needs a message: a null one would reach the string search.
struct BankCase {
  std::uint16_t a;
  std::uint16_t b;
  OXA_STATUS status;
  std::uint32_t offset;
  const char* message;
};

class NorlFlashBanks : public NorlFlash, public ::testing::WithParamInterface<BankCase> {};

// A bank is valid when bits 7 and 6 of its control word are 01. So 0x0040 and 0x0068 are valid,
// while 0x0000, 0x0080, 0x00C0 and 0xFFFF are not. With A at 0x00C0 and B at 0x0068 the Shadow RAM
// module starts at bank B, 0x10000.
TEST_P(NorlFlashBanks, ExactlyOneBankMustBeValid) {
  ImageLayout layout;
  layout.bank_a_control = GetParam().a;
  layout.bank_b_control = GetParam().b;
  OpenWith(layout);
  ClearLog();
  // A start value that no row expects, so a success that leaves the offset unwritten fails the
  // comparison with 0.
  std::uint32_t offset = 77;
  EXPECT_EQ(OxaGetFlashModuleOffset(handle(), 0, &offset), GetParam().status);
  if (GetParam().status == OXA_SUCCESS) {
    EXPECT_EQ(offset, GetParam().offset);
  } else {
    EXPECT_NE(Log().find(GetParam().message), std::string::npos) << Log();
  }
  // The image functions decide the same way.
  std::vector<std::uint8_t> image = fw().Flash();
  std::uint32_t size = 0;
  // Works on a plain copy of the flash and sends nothing to the device; the choice of bank must
  // still end in the same status as on the device.
  EXPECT_EQ(OxaGetFlashModuleSizeFromBuffer(handle(), 0, reinterpret_cast<std::uint16_t*>(image.data()),
                                            static_cast<std::uint32_t>(image.size()), &size),
            GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, NorlFlashBanks,
    ::testing::Values(BankCase{0x0040, 0xFFFF, OXA_SUCCESS, 0, nullptr},
                      BankCase{0x00C0, 0x0068, OXA_SUCCESS, 0x10000, nullptr},
                      BankCase{0x0040, 0x0040, NORL_OXA_FLASH_INDEX_BAD, 0, "ERROR: both banks marked valid\n"},
                      BankCase{0x0000, 0x0080, NORL_OXA_FLASH_INDEX_BAD, 0, "ERROR: both banks marked not valid\n"}));

struct DiscoveryCase {
  std::uint32_t flash;
  std::uint32_t found;
};

// Opens the adapter directly instead of through OpenWith, since the sizes include flashes too
// small for a layout and the result under test is produced by the open.
class NorlFlashDiscovery : public NorlModuleTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(NorlFlashDiscovery, TheSizeIsFoundWhereFlatReadsStopWorking) {
  const std::uint32_t size = GetParam().flash;
  ImageLayout layout;
  layout.flash_size = size;
  // The two banks take up the first 0x20000 bytes, so smaller flashes are filled with 0xFF instead
  // of a built image. The open has to succeed on them too, even with no flash at all.
  fw().SetFlash(size >= 0x20000 ? BuildImage(layout) : std::vector<std::uint8_t>(size, 0xFF));
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  // The search result is kept in the adapter record, and OxaGetFlashSize must report the same
  // value.
  EXPECT_EQ(record()->FlashInfo.FlashSize, GetParam().found);
  EXPECT_EQ(record()->FlashInfo.JedecId, 0xFAFA);
  std::uint32_t reported = 0;
  EXPECT_EQ(OxaGetFlashSize(handle(), &reported), OXA_SUCCESS);
  EXPECT_EQ(reported, GetParam().found);
  EXPECT_NE(Log().find("Estimated flash size: 0x"), std::string::npos);
  // The search may not leave the flash owned once the open is done.
  EXPECT_FALSE(dev().HoldsResource(1));
}

// A flash of one sector cannot be told from none: the search never reads below 4 KB.
INSTANTIATE_TEST_SUITE_P(Sizes, NorlFlashDiscovery,
                         ::testing::Values(DiscoveryCase{0x800000, 0x800000}, DiscoveryCase{0x400000, 0x400000},
                                           DiscoveryCase{0x101000, 0x101000}, DiscoveryCase{0x2000, 0x2000},
                                           DiscoveryCase{0x1000, 0}, DiscoveryCase{0, 0}));

TEST_F(NorlFlash, TheNvmModuleIsReadInFourKilobyteCommands) {
  OpenWith(ImageLayout{});
  std::vector<std::uint8_t> module(0x2F0000);
  ASSERT_EQ(OxaReadFlashModule(handle(), 14, 0, module.data(), static_cast<std::uint32_t>(module.size())),
            OXA_SUCCESS);
  const std::vector<SeenCommand> reads = ModuleReads(0x42);
  // 0x2F0000 bytes divided by 4096 make 752 commands.
  ASSERT_EQ(reads.size(), 752u);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(OffsetOf(reads[i]), 4096u * i);
    EXPECT_EQ(norl_desc_get16(&reads[i].desc, 22), 4096);
    // Only the final chunk carries the last flag; set earlier, it would end the sequence before
    // the module is complete.
    EXPECT_EQ(Last(reads[i]), i + 1 == reads.size()) << i;
    // The Shadow RAM read flag (flat access) is not set for a module.
    EXPECT_EQ(norl_desc_get8(&reads[i].desc, 19) & 0x80, 0);
  }
  // A step of 4093 instead of 4096 checks a different position in each sector: byte 4093 of the
  // first, 4090 of the second, 4087 of the third.
  for (std::uint32_t i = 0; i < module.size(); i += 4093) EXPECT_EQ(module[i], ModuleByte(0x42, 0, i)) << i;
  EXPECT_EQ(module.back(), ModuleByte(0x42, 0, 0x2EFFFF));
  EXPECT_FALSE(dev().HoldsResource(1));
  EXPECT_EQ(family()->tools_queue_references, 0);
}

TEST_F(NorlFlash, AReadAcrossASectorBoundaryIsSplitThere) {
  OpenWith(ImageLayout{});
  std::uint8_t bytes[10] = {};
  // 0xFFA is 6 bytes short of the sector end at 0x1000, so the 10 bytes are fetched as 6 and then
  // 4. A single command never crosses a 4 KB boundary, even when the whole read would fit into
  // one.
  ASSERT_EQ(OxaReadFlashModule(handle(), 14, 0xFFA, bytes, sizeof bytes), OXA_SUCCESS);
  const std::vector<SeenCommand> reads = ModuleReads(0x42);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(OffsetOf(reads[0]), 0xFFAu);
  EXPECT_EQ(norl_desc_get16(&reads[0].desc, 22), 6);
  EXPECT_FALSE(Last(reads[0]));
  EXPECT_EQ(OffsetOf(reads[1]), 0x1000u);
  EXPECT_EQ(norl_desc_get16(&reads[1].desc, 22), 4);
  EXPECT_TRUE(Last(reads[1]));
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], ModuleByte(0x42, 0, 0xFFA + i));
}

TEST_F(NorlFlash, ReadsOutsideTheModuleAreRefusedUnsent) {
  OpenWith(ImageLayout{});
  std::vector<std::uint8_t> bytes(4096, 0x5A);
  // The first offset behind the module is refused even for a single byte.
  EXPECT_EQ(OxaReadFlashModule(handle(), 14, 0x2F0000, bytes.data(), 1), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(ModuleReads(0x42).empty());
  ClearLog();
  // 0x2EF000 + 4097 is 0x2F0001, one byte past the end. The request is refused as a whole, not
  // shortened.
  EXPECT_EQ(OxaReadFlashModule(handle(), 14, 0x2EF000, bytes.data(), 4097), OXA_INVALID_PARAMETER);
  EXPECT_NE(Log().find("ERROR: Requested Offset+BufferSize overlaps module size.\n"), std::string::npos);
  EXPECT_TRUE(ModuleReads(0x42).empty());
  // A refused request leaves the caller's buffer as it was, unlike a read that fails on the way,
  // which leaves 0xFF in the part not read.
  EXPECT_EQ(bytes[0], 0x5A);
  // The last byte of the module is within reach.
  EXPECT_EQ(OxaReadFlashModule(handle(), 14, 0x2EF000, bytes.data(), 4096), OXA_SUCCESS);
  EXPECT_EQ(family()->tools_queue_references, 0);
}

// The parameter is the revision the adapter is opened with; recovery from a busy answer has to
// look the same for both.
class NorlFlashBusy : public NorlFlash, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(NorlFlashBusy, ABusyChunkIsReadAgainAfterRetakingOwnership) {
  OpenWith(ImageLayout{}, GetParam());
  const std::size_t before = ReadsBeforeChunks(14, 0x42);
  Knob busy;
  busy.opcode = kReadOpcode;
  busy.return_code = 12;
  // Lets the lookups and the chunks at 0 and 4096 pass, so the single busy answer (12) hits the
  // third chunk, at 8192.
  busy.skip = static_cast<int>(before) + 2;
  busy.times = 1;
  dev().AddKnob(busy);
  ClearLog();
  std::vector<std::uint8_t> bytes(5 * 4096);
  const std::uint64_t start = dev().NowUs();
  ASSERT_EQ(OxaReadFlashModule(handle(), 14, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            OXA_SUCCESS)
      << Log();
  // Virtual time: at least 50 ms go by before the read is complete.
  EXPECT_GE(dev().NowUs() - start, 50000u);
  EXPECT_EQ(Count(Log(), "Reacquire NVM semaphore\n"), 1);
  const std::vector<SeenCommand> reads = ModuleReads(0x42);
  // Five chunks plus one repeat. Only the refused offset 8192 is sent twice, and the chunks
  // already read are not fetched again.
  ASSERT_EQ(reads.size(), 6u);
  const std::uint32_t offsets[] = {0, 4096, 8192, 8192, 12288, 16384};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(OffsetOf(reads[i]), offsets[i]) << i;
  // Ownership was given back and taken again between the two.
  std::vector<std::uint16_t> between;
  int chunk = 0;
  for (const SeenCommand& c : dev().Commands()) {
    const bool module_read = c.desc.opcode == kReadOpcode && norl_desc_get16(&c.desc, 20) == 0x42;
    if (module_read) ++chunk;
    // Collects what was sent after the third module read (the refused one) and before the fourth
    // (its repeat). A lookup of the module's place would appear here as well, so the comparison
    // also shows that none is made.
    if (chunk == 3 && !module_read) between.push_back(c.desc.opcode);
  }
  EXPECT_EQ(between, (std::vector<std::uint16_t>{0x0009, 0x0008}));
  for (std::uint32_t i = 0; i < bytes.size(); i += 1021) EXPECT_EQ(bytes[i], ModuleByte(0x42, 0, i));
  EXPECT_FALSE(dev().HoldsResource(1));
}

INSTANTIATE_TEST_SUITE_P(RingAndWindow, NorlFlashBusy, ::testing::Values(0, 1));

// Number of busy answers in a row for the same chunk, and the status the whole read ends with.
struct RetryCase {
  int busy_answers;
  OXA_STATUS status;
};

class NorlFlashRetries : public NorlFlash, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(NorlFlashRetries, FourBusyAnswersInARowAreWaitedOutAndAFifthEndsTheRead) {
  OpenWith(ImageLayout{});
  const std::size_t before = ReadsBeforeChunks(14, 0x42);
  Knob busy;
  busy.opcode = kReadOpcode;
  busy.return_code = 12;
  // One chunk passes, so the second, at 4096, is the one refused again and again.
  busy.skip = static_cast<int>(before) + 1;
  busy.times = GetParam().busy_answers;
  dev().AddKnob(busy);
  ClearLog();
  std::vector<std::uint8_t> bytes(3 * 4096);
  EXPECT_EQ(OxaReadFlashModule(handle(), 14, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            GetParam().status);
  const bool failed = GetParam().status != OXA_SUCCESS;
  EXPECT_EQ(Log().find("ERROR: AQ 0x0701 failed\n") != std::string::npos, failed);
  // Each retry retakes ownership first. Four busy answers lead to four retakes and a fifth attempt
  // that succeeds; if that one is busy too, the read ends without another retake, so the count
  // stays at 4.
  EXPECT_EQ(Count(Log(), "Reacquire NVM semaphore\n"), failed ? 4 : GetParam().busy_answers);
  if (failed) {
    // What was never asked for stays 0xFF.
    EXPECT_EQ(bytes[8192], 0xFF);
    // The vector started out as zeros, so these 0xFF bytes were written by the read itself before
    // it gave up. The first chunk, already read, keeps its data.
    EXPECT_EQ(bytes.back(), 0xFF);
    EXPECT_EQ(bytes[0], ModuleByte(0x42, 0, 0));
  }
  EXPECT_FALSE(dev().HoldsResource(1));
  EXPECT_EQ(family()->tools_queue_references, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, NorlFlashRetries,
                         ::testing::Values(RetryCase{4, OXA_SUCCESS}, RetryCase{5, NORL_OXA_AQ_COMMAND_FAILED},
                                           RetryCase{1, OXA_SUCCESS}));

// Only return code 12 is waited out. Code 5 on the second chunk ends the read after two module
// commands, with no retry and no retaking of ownership.
TEST_F(NorlFlash, AFailureThatIsNotBusyEndsTheReadAtOnce) {
  OpenWith(ImageLayout{});
  const std::size_t before = ReadsBeforeChunks(14, 0x42);
  Knob refuse;
  refuse.opcode = kReadOpcode;
  refuse.return_code = 5;
  refuse.skip = static_cast<int>(before) + 1;
  dev().AddKnob(refuse);
  ClearLog();
  std::vector<std::uint8_t> bytes(3 * 4096);
  EXPECT_EQ(OxaReadFlashModule(handle(), 14, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(ModuleReads(0x42).size(), 2u);
  EXPECT_EQ(Count(Log(), "Reacquire NVM semaphore\n"), 0);
  EXPECT_NE(Log().find("ERROR: NVM Module read failed (0xC86A0A02)\n"), std::string::npos);
  EXPECT_FALSE(dev().HoldsResource(1));
}

// Bank A is marked not valid (0x00C0) and bank B valid, so the working copy comes from bank B. The
// command still carries the plain offset 0x80, and the bytes match the flash at 0x10000 + 0x80.
TEST_F(NorlFlash, TheShadowRamModuleIsTheWorkingCopyFromItsStart) {
  ImageLayout layout;
  layout.bank_a_control = 0x00C0;
  layout.bank_b_control = 0x0040;
  OpenWith(layout);
  std::vector<std::uint8_t> bytes(256);
  ASSERT_EQ(OxaReadFlashModule(handle(), 0, 0x80, bytes.data(), 256), OXA_SUCCESS);
  const std::vector<SeenCommand> reads = ModuleReads(0);
  ASSERT_FALSE(reads.empty());
  // Lookups can name module 0 too, so only the final command is taken as the data read.
  EXPECT_EQ(OffsetOf(reads.back()), 0x80u);
  EXPECT_EQ(norl_desc_get8(&reads.back().desc, 19) & 0x80, 0);
  const std::vector<std::uint8_t>& flash = fw().Flash();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin() + 0x10000 + 0x80));
}

TEST_F(NorlFlash, TheWholeFlashIsReadPageByPage) {
  ImageLayout layout;
  layout.flash_size = 1u << 20;
  OpenWith(layout);
  // One byte too small on purpose: the call must report the needed size through length and send no
  // read at all.
  std::vector<std::uint8_t> image((1u << 20) - 1);
  std::uint32_t length = static_cast<std::uint32_t>(image.size());
  EXPECT_EQ(OxaReadFlashImage(handle(), image.data(), &length, nullptr), NORL_OXA_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 1u << 20);
  EXPECT_TRUE(CommandsOf(kReadOpcode).empty());
  image.resize(length);
  // The progress callback is a lambda without captures, so it can only reach a static variable;
  // that is cleared because it would outlive a repeated run.
  static std::vector<std::uint32_t> progress;
  progress.clear();
  ASSERT_EQ(OxaReadFlashImage(handle(), image.data(), &length, [](std::uint32_t p) { progress.push_back(p); }),
            OXA_SUCCESS);
  EXPECT_EQ(image, fw().Flash());
  const std::vector<SeenCommand> pages = CommandsOf(kReadOpcode);
  // 1 MB divided by 4096. Each page is a complete flat read with the last flag set, unlike the
  // chunks of a module, where only the final one has it.
  ASSERT_EQ(pages.size(), 256u);
  for (const SeenCommand& page : pages) {
    EXPECT_NE(norl_desc_get8(&page.desc, 19) & 0x80, 0);
    EXPECT_TRUE(Last(page));
  }
  // Pages at multiples of 10000: offsets 0, 0x27100 x ... (4096 and 10000 meet every 625 pages).
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_FALSE(dev().HoldsResource(1));
}

// Ownership is a flag and not a count: a second request succeeds without a command, and one
// release gives it back however often it was asked for. A read takes and returns ownership only
// when it was not held before.
TEST_F(NorlFlash, OwnershipIsAskedOnceAndNotInBlankFlash) {
  OpenWith(ImageLayout{});
  ASSERT_EQ(OxaAcquireFlashOwnership(handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(CommandsOf(0x0008).size(), 1u);
  EXPECT_TRUE(dev().HoldsResource(1));
  ClearLog();
  EXPECT_EQ(_OxaNorlAcquireFlashOwnership(handle(), FALSE), OXA_SUCCESS);
  EXPECT_NE(Log().find("Flash ownership already taken - skipping\n"), std::string::npos);
  EXPECT_EQ(CommandsOf(0x0008).size(), 1u);
  // A read inside held ownership leaves it held.
  std::uint8_t byte = 0;
  ASSERT_EQ(OxaReadFlashModule(handle(), 14, 0, &byte, 1), OXA_SUCCESS);
  EXPECT_TRUE(dev().HoldsResource(1));
  EXPECT_EQ(CommandsOf(0x0008).size(), 1u);
  ASSERT_EQ(OxaReleaseFlashOwnership(handle()), OXA_SUCCESS);
  EXPECT_FALSE(dev().HoldsResource(1));
  EXPECT_EQ(family()->flash_ownership_held, 0);
}

struct RefusalCase {
  std::uint16_t return_code;
  OXA_STATUS status;
};

class NorlFlashOwnershipRefused : public NorlFlash, public ::testing::WithParamInterface<RefusalCase> {};

// Return code 1 becomes the busy status, which a caller can tell apart from a general command
// failure. After either refusal neither the held flag nor a queue reference may stay behind.
TEST_P(NorlFlashOwnershipRefused, TheFirmwaresRefusalIsMapped) {
  OpenWith(ImageLayout{});
  Knob refuse;
  refuse.opcode = 0x0008;
  refuse.return_code = GetParam().return_code;
  dev().AddKnob(refuse);
  EXPECT_EQ(OxaAcquireFlashOwnership(handle(), TRUE), GetParam().status);
  EXPECT_EQ(family()->flash_ownership_held, 0);
  EXPECT_EQ(family()->tools_queue_references, 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, NorlFlashOwnershipRefused,
                         ::testing::Values(RefusalCase{1, NORL_OXA_RESOURCE_BUSY},
                                           RefusalCase{5, NORL_OXA_AQ_COMMAND_FAILED}));

TEST_F(NorlFlash, ABlankFlashIsNeverAskedForOwnership) {
  // Cleared before the open, this register makes the adapter treat its flash as blank. Taking and
  // releasing ownership then both succeed without any command, and the held flag stays 0.
  dev().SetRegister(0xB6108, 0);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  dev().ClearCommands();
  EXPECT_EQ(_OxaNorlAcquireFlashOwnership(handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlReleaseFlashOwnership(handle()), OXA_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(family()->flash_ownership_held, 0);
}

TEST_F(NorlFlash, ByteWordAndDwordReadsAddressTheWholeFlash) {
  OpenWith(ImageLayout{});
  const std::vector<std::uint8_t>& flash = fw().Flash();
  std::uint8_t b = 0;
  std::uint16_t w = 0;
  std::uint32_t d = 0;
  // An odd address, to show that byte reads need no alignment.
  ASSERT_EQ(OxaReadFlash8(handle(), 0x20003, &b), OXA_SUCCESS);
  EXPECT_EQ(b, flash[0x20003]);
  ASSERT_EQ(OxaReadFlash16(handle(), 0x20004, &w), OXA_SUCCESS);
  EXPECT_EQ(w, flash[0x20004] | (flash[0x20005] << 8));
  // The last four bytes of the 8 MB flash; the next address, 0x800000, is the first one refused.
  ASSERT_EQ(OxaReadFlash32(handle(), 0x7FFFFC, &d), OXA_SUCCESS);
  EXPECT_EQ(d, static_cast<std::uint32_t>(flash[0x7FFFFC] | (flash[0x7FFFFD] << 8) | (flash[0x7FFFFE] << 16) |
                                          (flash[0x7FFFFF] << 24)));
  EXPECT_EQ(OxaReadFlash32(handle(), 0x800000, &d), NORL_OXA_FLASH_READ_FAILED);
  for (const SeenCommand& c : CommandsOf(kReadOpcode)) {
    // Flat reads name module 0 just like Shadow RAM module reads. Only flag 0x80 tells them apart,
    // and without it the offset would count within the working copy.
    EXPECT_EQ(norl_desc_get16(&c.desc, 20), 0);
    EXPECT_NE(norl_desc_get8(&c.desc, 19) & 0x80, 0);
  }
}

}  // namespace
}  // namespace norl_test
