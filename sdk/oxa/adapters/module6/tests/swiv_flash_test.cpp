// The switch family's SPI flash through the adapter layer, on the simulated
// switch's SPI controller and flash parts: identification, ownership, single
// and bulk accesses, erases, programming, and the fault table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/swiv_spi.h"

namespace {

using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

// Drives the flash through the adapter calls and some family routines, then checks the outcome
// from the device side: bytes read straight from the simulated SPI controller, its erase count,
// the BAR4 registers and the log. The JSON given to a rig selects the part and the fault to
// inject. A default Open identifies the flash, while kSwivFlashTestNoFlash leaves that out so a
// test can stage registers first. Several tests end in SwivFlashExpectReleased, because an
// operation must give the semaphore back whether it worked or not.
constexpr std::uint32_t kSwivFlashTestNoFlash = 0x08000000u;  // PCI command only

// The controller hangs off the switch state, not the PEP, and the reference is good only as long
// as the rig lives.
sim::SwivSpiController& SwivFlashSpi(SwivRig& rig) { return *rig.model().switch_state().spi->controller; }

// Bit 31 of the register number selects BAR4, so 0x800 is read as 0x80000800. A failed read is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::uint32_t SwivFlashBar4(SwivRig& rig, std::uint32_t reg) {
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x80000000u | reg, &value), OXA_SUCCESS);
  return value;
}

std::size_t SwivFlashCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Nothing of the flash left held or switched on.
void SwivFlashExpectReleased(SwivRig& rig) {
  // The two record fields are the host's own marks; the semaphore bit and the controller's enable
  // bit are the device's state. They are checked separately because one side can be cleared
  // without the other, and a semaphore left set would make the next acquisition fail.
  EXPECT_EQ(rig.record()->FlashInfo.ReadOwnershipHeld, 0);
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
  EXPECT_EQ(SwivFlashBar4(rig, 0x800) & 1, 0u) << "semaphore left taken";
  EXPECT_EQ(SwivFlashSpi(rig).Read(sim::kSwivSpiControl) & 0x400, 0u) << "controller left enabled";
}

// The id is the first two bytes of the three-byte part id, so part 0x1F2701 is expected as 0x1F27.
// The page is the size in bytes the driver must work with after identification.
struct SwivFlashPartRow {
  const char* name;
  nlohmann::json flash;
  std::uint16_t id;
  std::uint32_t page;
};

class SwivFlashIdentify : public ::testing::TestWithParam<SwivFlashPartRow> {};

TEST_P(SwivFlashIdentify, IdCapacityReportedSizeAndPage) {
  const SwivFlashPartRow& row = GetParam();
  SwivRig rig(SwivOnePep({{"flash", row.flash}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.JedecId, row.id);
  // The chip holds 4 MB but the reported FlashSize is 1 MB. The reported size is the one that
  // bounds a region erase, as ARegionEraseTakesWholeSectors shows.
  EXPECT_EQ(info.ChipSize, 4u << 20);
  EXPECT_EQ(info.FlashSize, 0x100000u);
  EXPECT_EQ(_OxaSwivFlashPageSize(rig.handle()), row.page);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Page size: " + std::to_string(row.page) + ".\n"), std::string::npos) << log;
  // Power cycle needed only for the 528-byte page part.
  EXPECT_EQ(SwivFlashCount(log, "POWER CYCLE IS REQUIRED FOR FURTHER OPERATION.\n"), row.page == 528 ? 1u : 0u);
  // The change of page size is sent to the 528-byte part only, yet the driver goes on with 528 in
  // this session: the part merely has the new size pending until a power cycle.
  EXPECT_EQ(SwivFlashCount(log, "*** Changing page size. Sending command 0x3d2a80a6\n"), row.page == 528 ? 1u : 0u);
  if (row.page == 528) EXPECT_TRUE(SwivFlashSpi(rig).paged()->binary_pending());
  // A second identification does not reach the part.
  rig.ClearLog();
  // JedecId is already set by Open, and the missing log line shows that the part was not asked
  // again.
  EXPECT_EQ(_OxaSwivGetFlashInformation(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.Log().find("Detected Jedec ID"), std::string::npos);
  SwivFlashExpectReleased(rig);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SwivFlashIdentify,
    ::testing::Values(SwivFlashPartRow{"Serial", nlohmann::json::object(), 0xEF40, 256},
                      SwivFlashPartRow{"Serial2Protected", {{"part", "0x20BA16"}, {"protected", true}}, 0x20BA, 256},
                      SwivFlashPartRow{"Paged512", {{"part", "0x1F2701"}}, 0x1F27, 512},
                      SwivFlashPartRow{"Paged528", {{"part", "0x1F2701"}, {"page_size", 528}}, 0x1F27, 528}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivFlashIdentifyRules, AProtectedPartIsUnprotectedWithTheTwoByteStatusWrite) {
  SwivRig rig(SwivOnePep({{"flash", {{"part", "0x20BA16"}, {"protected", true}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // The mask 0x1C covers status bits 2 to 4. The write below proves the same through the driver,
  // whose byte writes are read back and fail on a mismatch.
  EXPECT_EQ(SwivFlashSpi(rig).serial()->status() & 0x1C, 0) << "block protection left on";
  EXPECT_EQ(OxaWriteFlash8(rig.handle(), 0x3000, 0x5A), OXA_SUCCESS) << rig.Log();
}

TEST(SwivFlashIdentifyRules, WithoutBar4ThereIsNoIdentification) {
  SwivRig rig(SwivOnePep({{"bar4_grant", false}}));
  // Open leaves identification out here, so the status and the log line come from the direct call
  // below.
  ASSERT_EQ(rig.Open(0, kSwivFlashTestNoFlash), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(_OxaSwivGetFlashInformation(rig.handle()), 0xC86A2014u);
  EXPECT_NE(rig.Log().find("PEP does not have access to BAR4!\n"), std::string::npos);
  EXPECT_EQ(rig.record()->FlashInfo.JedecId, 0);
}

TEST(SwivFlashOwnership, AHeldSemaphoreFailsAfterTenReadsAndLeavesTheSavedRegisters) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwivFlashTestNoFlash), OXA_SUCCESS) << rig.Log();
  // Stages a semaphore that is already taken: the bit is set by a plain register write, so the
  // record carries no ownership mark for it.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000800u, 1), OXA_SUCCESS);
  // Two different values, so that a lost or swapped restore of the saved registers is noticed.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000442u, 0x1234), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000443u, 0x5678), OXA_SUCCESS);
  rig.ClearLog();
  EXPECT_EQ(_OxaSwivGetFlashInformation(rig.handle()), 0xC86A0004u);
  // One entry in the log means that the whole acquisition was tried once and its failure passed
  // straight up, not repeated by the caller.
  EXPECT_EQ(SwivFlashCount(rig.Log(), "Entering _OxaSwivAcquireFlashOwnership\n"), 1u);
  EXPECT_EQ(SwivFlashBar4(rig, 0x442), 0x1234u);
  EXPECT_EQ(SwivFlashBar4(rig, 0x443), 0x5678u);
  EXPECT_EQ(rig.record()->FlashInfo.ReadOwnershipHeld, 0);
  // Free: the two registers read all ones while owned and come back after.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000800u, 0), OXA_SUCCESS);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(SwivFlashBar4(rig, 0x442), 0xFFFFFFFFu);
  EXPECT_EQ(SwivFlashBar4(rig, 0x443), 0xFFFFFFFFu);
  EXPECT_EQ(SwivFlashBar4(rig, 0x800) & 1, 1u);
  // Release has to put back the two registers as well as free the semaphore; the all-ones values
  // apply only during ownership.
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(SwivFlashBar4(rig, 0x442), 0x1234u);
  EXPECT_EQ(SwivFlashBar4(rig, 0x443), 0x5678u);
  EXPECT_EQ(SwivFlashBar4(rig, 0x800) & 1, 0u);
}

TEST(SwivFlashAccess, WordsAreLittleEndianAndReadBack) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // Programming only clears bits, so the area must read 0xFF before arbitrary words can be written
  // and verified.
  ASSERT_EQ(OxaEraseFlashRegion(rig.handle(), 0x10000, 0x1000), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaWriteFlash16(rig.handle(), 0x10000, 0x1234), OXA_SUCCESS) << rig.Log();
  // Read from the part itself: a driver that swapped bytes in both directions would still pass its
  // own read-back.
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x10000), 0x34);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x10001), 0x12);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadFlash16(rig.handle(), 0x10000, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x1234);
  ASSERT_EQ(OxaWriteFlash32(rig.handle(), 0x10004, 0xA1B2C3D4), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x10004), 0xD4);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x10007), 0xA1);
  std::uint32_t dword = 0;
  ASSERT_EQ(OxaReadFlash32(rig.handle(), 0x10004, &dword), OXA_SUCCESS);
  EXPECT_EQ(dword, 0xA1B2C3D4u);
  std::uint8_t byte = 0;
  // 0xA1B2C3D4 is stored as D4 C3 B2 A1 from 0x10004 on, so the byte at 0x10005 is 0xC3.
  ASSERT_EQ(OxaReadFlash8(rig.handle(), 0x10005, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0xC3);
  // Bits only go from 1 to 0 without an erase: the read-back says so.
  EXPECT_EQ(OxaWriteFlash8(rig.handle(), 0x10000, 0xFF), 0xC86A2051u);
  // The cell holds 0x34, the low byte of the 0x1234 written above; programming 0xFF clears no bit
  // and leaves it so.
  EXPECT_NE(rig.Log().find("Flash verify failed at 0x00010000: expected 0xff, found 0x34"), std::string::npos);
  SwivFlashExpectReleased(rig);
}

TEST(SwivFlashAccess, ARegionEraseTakesWholeSectors) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // These are the last byte before a 4 KB sector, its first and last bytes, and the first byte
  // after it. Zeros need no erase beforehand, because they only clear bits.
  for (std::uint32_t at : {0xFFFu, 0x1000u, 0x1FFFu, 0x2000u}) {
    ASSERT_EQ(OxaWriteFlash8(rig.handle(), 0x10000 + at, 0x00), OXA_SUCCESS) << rig.Log();
  }
  rig.ClearLog();
  // One byte at 0x11234 widens to the whole sector 0x11000 to 0x11FFF, while both neighbours keep
  // their zeros.
  ASSERT_EQ(OxaEraseFlashRegion(rig.handle(), 0x11234, 1), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(SwivFlashCount(rig.Log(), "Erasing Sector"), 1u);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x10FFF), 0x00);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x11000), 0xFF);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x11FFF), 0xFF);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x12000), 0x00);
  // Past the reported size: refused before anything is erased.
  EXPECT_EQ(OxaEraseFlashRegion(rig.handle(), 0xFF000, 0x1001), 1u);
  SwivFlashExpectReleased(rig);
}

TEST(SwivFlashAccess, RegionProgrammingOpensAtAnUnalignedStartAndReadsBack) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
  // With 256-byte pages the start lies 0x80 into a page, so 128 bytes fit there and the other 172
  // go to the next page. Data that wrapped inside the first page would fail the byte loop.
  ASSERT_EQ(OxaWriteFlashRegion(rig.handle(), bytes.data(), 300, 0x20080, nullptr), OXA_SUCCESS) << rig.Log();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(SwivFlashSpi(rig).ReadByte(static_cast<std::uint32_t>(0x20080 + i)), bytes[i]) << i;
  }
  std::vector<std::uint8_t> read(300);
  std::uint32_t length = 300;
  ASSERT_EQ(_OxaSwivReadFlashData(rig.handle(), 0x20080, read.data(), &length, nullptr), OXA_SUCCESS);
  EXPECT_EQ(read, bytes);
  // A bulk read whose end wraps 32 bits is refused.
  length = 0x20;
  // 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass a plain check of the end against the size.
  // On this refusal the length comes back as the reported flash size.
  EXPECT_EQ(_OxaSwivReadFlashData(rig.handle(), 0xFFFFFFF0u, read.data(), &length, nullptr), 0xC86A0002u);
  EXPECT_EQ(length, 0x100000u);
}

TEST(SwivFlashPaged, SixHundredBytesPadTheSecondPageFromByte88) {
  SwivRig rig(SwivOnePep({{"flash", {{"part", "0x1F2701"}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // The factory NVM's bank A lies at 0x4000 and holds no 0xFF run there.
  ASSERT_NE(SwivFlashSpi(rig).ReadByte(0x4000 + 700), 0xFF);
  // Zeros stand out against the 0xFF padding, and 600 bytes fill one 512-byte page and 88 bytes of
  // the second.
  std::vector<std::uint8_t> bytes(600, 0x00);
  rig.ClearLog();
  ASSERT_EQ(OxaWriteFlashRegionEx(rig.handle(), bytes.data(), 600, 0x4000, 0x01, nullptr), OXA_SUCCESS)
      << rig.Log();
  EXPECT_EQ(SwivFlashCount(rig.Log(), "==== Page"), 2u);
  // Offset 512 + 87 = 599 is the last data byte, and the padding must begin directly behind it.
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x4000 + 512 + 87), 0x00);
  for (std::uint32_t i = 512 + 88; i < 1024; ++i) ASSERT_EQ(SwivFlashSpi(rig).ReadByte(0x4000 + i), 0xFF) << i;
  // The third page keeps its old contents, so padding stops at the page end.
  EXPECT_NE(SwivFlashSpi(rig).ReadByte(0x4000 + 1024), 0xFF);
}

TEST(SwivFlashPaged, AWholeEraseTakesEveryBlockOfThePartOnce) {
  SwivRig rig(SwivOnePep({{"flash", {{"part", "0x1F2701"}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // The erase covers the chip, not the reported size: 4 MB / 4096 is 1024 blocks, where the
  // reported 1 MB would give only 256.
  ASSERT_EQ(OxaEraseFlashImage(rig.handle()), OXA_SUCCESS) << rig.Log();
  // 4 MB in blocks of eight 512-byte pages.
  EXPECT_EQ(SwivFlashSpi(rig).erases(), 1024u);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0), 0xFF);
  EXPECT_EQ(SwivFlashSpi(rig).ReadByte(0x4000 + 700), 0xFF);
}

TEST(SwivFlashPaged, With528BytePagesReadsTranslateAndWritesAreRefused) {
  SwivRig rig(SwivOnePep({{"flash", {{"part", "0x1F2701"}, {"page_size", 528}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // Written at the part's own address for linear byte 600. 600 / 528 is page 1 with 72 left over,
  // and with the page number from bit 10 up that is 0x400 + 0x48 = 0x448.
  SwivFlashSpi(rig).paged()->WriteByte(0x448, 0x5C);
  std::uint8_t byte = 0;
  ASSERT_EQ(OxaReadFlash8(rig.handle(), 600, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x5C);
  EXPECT_EQ(OxaWriteFlash8(rig.handle(), 600, 0), 0xC86A0007u);
  EXPECT_EQ(OxaEraseFlashRegion(rig.handle(), 0, 0x1000), 0xC86A0007u);
  EXPECT_EQ(OxaEraseFlashImage(rig.handle()), 0xC86A0007u);
  std::vector<std::uint8_t> bytes(16, 0);
  EXPECT_EQ(OxaWriteFlashRegionEx(rig.handle(), bytes.data(), 16, 0, 0x01, nullptr), 0xC86A0007u);
  // The refusals must come before the part is touched: the erases cover this byte, and it still
  // holds its value.
  EXPECT_EQ(SwivFlashSpi(rig).paged()->ReadByte(0x448), 0x5C);
  SwivFlashExpectReleased(rig);
}

// The fault table: every routine under every knob that touches it fails,
// and leaves the flash released and the controller off.
enum class SwivFlashRoutine { kRead8, kWrite16, kEraseRegion, kEraseImage, kWriteRegion, kReadImage };
// The enumerators index the name arrays in SwivFlashFaultName by position, so a new or moved value
// needs the same change there.
enum class SwivFlashKnob { kBusyStuck, kSemaphoreHeld, kPowerLossErase, kPowerLossPage, kLyingProgram };

struct SwivFlashFaultRow {
  SwivFlashRoutine routine;
  SwivFlashKnob knob;
  bool paged;
};

// Test names must be unique and may hold only letters, digits and underscores. A row becomes, for
// example, EraseImage_BusyStuck_Paged.
std::string SwivFlashFaultName(const ::testing::TestParamInfo<SwivFlashFaultRow>& info) {
  const char* routine[] = {"Read8", "Write16", "EraseRegion", "EraseImage", "WriteRegion", "ReadImage"};
  const char* knob[] = {"BusyStuck", "SemaphoreHeld", "PowerLossErase", "PowerLossPage", "LyingProgram"};
  return std::string(routine[static_cast<int>(info.param.routine)]) + "_" + knob[static_cast<int>(info.param.knob)] +
         (info.param.paged ? "_Paged" : "_Serial");
}

std::vector<SwivFlashFaultRow> SwivFlashFaultRows() {
  using R = SwivFlashRoutine;
  using K = SwivFlashKnob;
  std::vector<SwivFlashFaultRow> rows;
  for (bool paged : {false, true}) {
    // A stuck busy flag and a held semaphore concern all six routines, reads included. With the
    // narrower pairs below this gives 12 + 3 + 4 = 19 rows per part kind, 38 in all.
    for (R r : {R::kRead8, R::kWrite16, R::kEraseRegion, R::kEraseImage, R::kWriteRegion, R::kReadImage}) {
      rows.push_back({r, K::kBusyStuck, paged});
      rows.push_back({r, K::kSemaphoreHeld, paged});
    }
    // The erase fault is paired only with routines that reach an erase. A region write is among
    // them, so the table relies on it erasing before it programs.
    for (R r : {R::kEraseRegion, R::kEraseImage, R::kWriteRegion}) rows.push_back({r, K::kPowerLossErase, paged});
    for (R r : {R::kWrite16, R::kWriteRegion}) {
      rows.push_back({r, K::kPowerLossPage, paged});
      rows.push_back({r, K::kLyingProgram, paged});
    }
  }
  return rows;
}

class SwivFlashFaults : public ::testing::TestWithParam<SwivFlashFaultRow> {};

TEST_P(SwivFlashFaults, FailAndLeaveNothingHeld) {
  const SwivFlashFaultRow& row = GetParam();
  nlohmann::json flash = nlohmann::json::object();
  if (row.paged) flash["part"] = "0x1F2701";
  switch (row.knob) {
    case SwivFlashKnob::kBusyStuck:
      flash["busy_stuck"] = true;
      break;
    case SwivFlashKnob::kPowerLossErase:
      flash["power_loss_at_erase"] = 1;
      break;
    case SwivFlashKnob::kPowerLossPage:
      flash["power_loss_at_page"] = 1;
      break;
    case SwivFlashKnob::kLyingProgram:
      flash["lying_program_at"] = 1;
      break;
    // Not a property of the part, so nothing goes into the JSON; the semaphore is taken further
    // down, after Open.
    case SwivFlashKnob::kSemaphoreHeld:
      break;
  }
  SwivRig rig(SwivOnePep({{"flash", flash}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // Open succeeds although identification failed, so in these rows each routine runs on a flash
  // with no known id.
  if (row.knob == SwivFlashKnob::kBusyStuck) {
    // Identification already met it: nothing was identified.
    EXPECT_EQ(rig.record()->FlashInfo.JedecId, 0);
  }
  if (row.knob == SwivFlashKnob::kSemaphoreHeld) {
    // Must come after Open, whose identification needs the semaphore free.
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000800u, 1), OXA_SUCCESS);
  }
  const OXA_ADAPTER_HANDLE h = rig.handle();
  // 512 bytes make one page of the paged part or two 256-byte pages of the serial one.
  std::vector<std::uint8_t> bytes(0x200, 0x3C);
  OXA_STATUS status = OXA_SUCCESS;
  switch (row.routine) {
    case SwivFlashRoutine::kRead8: {
      std::uint8_t v = 0;
      status = OxaReadFlash8(h, 0x10, &v);
      break;
    }
    case SwivFlashRoutine::kWrite16:
      status = OxaWriteFlash16(h, 0x20000, 0x1234);
      break;
    case SwivFlashRoutine::kEraseRegion:
      status = OxaEraseFlashRegion(h, 0x4000, 0x2000);
      break;
    case SwivFlashRoutine::kEraseImage:
      status = OxaEraseFlashImage(h);
      break;
    case SwivFlashRoutine::kWriteRegion:
      status = OxaWriteFlashRegion(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0x4000, nullptr);
      break;
    case SwivFlashRoutine::kReadImage: {
      std::vector<std::uint8_t> image(0x100000);
      std::uint32_t length = static_cast<std::uint32_t>(image.size());
      status = OxaReadFlashImage(h, image.data(), &length, nullptr);
      break;
    }
  }
  // Only failure as such is required here, as the status depends on the routine and the knob; the
  // semaphore rows check their exact code below.
  EXPECT_NE(status, OXA_SUCCESS) << rig.Log();
  if (row.knob == SwivFlashKnob::kPowerLossErase || row.knob == SwivFlashKnob::kPowerLossPage) {
    EXPECT_TRUE(SwivFlashSpi(rig).power_lost());
    // The controller no longer answers: only the host's own marks can be checked.
    EXPECT_EQ(rig.record()->FlashInfo.ReadOwnershipHeld, 0);
    EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
    // The semaphore is a BAR4 register and not part of the SPI controller, so it can still be read
    // after the power loss and must be free.
    EXPECT_EQ(SwivFlashBar4(rig, 0x800) & 1, 0u);
  } else if (row.knob == SwivFlashKnob::kSemaphoreHeld) {
    EXPECT_EQ(status, 0xC86A0004u);
    EXPECT_EQ(rig.record()->FlashInfo.ReadOwnershipHeld, 0);
    EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
    // SwivFlashExpectReleased does not fit here: it wants the semaphore bit clear, but this test
    // set the bit itself and it stays set.
    EXPECT_EQ(SwivFlashSpi(rig).Read(sim::kSwivSpiControl) & 0x400, 0u);
  } else {
    SwivFlashExpectReleased(rig);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SwivFlashFaults, ::testing::ValuesIn(SwivFlashFaultRows()), SwivFlashFaultName);

}  // namespace
