// The Jebro retimer's EEPROM through the adapter layer: preparation and
// release, bytes, images, erase and detection, with and without a caller's
// preparation, and the controller's faults.
#include <gtest/gtest.h>


#include "sdk/oxa/adapters/module5/tests/jebro_rig.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

using jebro_test::Board;
using jebro_test::Rig;

// Reads the register from the simulated part itself, not through the adapter, so a check neither
// depends on the routines under test nor sends anything through them.
std::uint16_t Reg(Rig& rig, std::uint16_t reg) { return rig.part().MdioRead(31, reg); }

// The search starts at an offset the test took before its call, so the same text logged earlier,
// for instance during the open, cannot satisfy the check.
bool Logged(Rig& rig, std::size_t from, const char* text) { return rig.Log().find(text, from) != std::string::npos; }

TEST(FjelkJebroEeprom, WholeImageRoundTrip) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // Keeps the log quiet while 65,536 bytes go out and come back.
  OxaSetDebugPrintMask(0);
  std::vector<std::uint8_t> image(65536);
  // The second term makes bytes 256 apart differ by one: image[0] is 0 and image[256] is 1.
  // Without it each block of 256 would be the same, and a block stored at the wrong place would
  // still compare equal.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  const auto before = rig.marks();
  ASSERT_EQ(OxaWritePhyEepromImage(rig.handle(), image.data(), 65536, FALSE, nullptr), OXA_SUCCESS) << rig.Log();
  // Both ends are read from the part, because a write and a read that shared one addressing error
  // would still give a matching round trip.
  EXPECT_EQ(rig.part().EepromByte(0), image[0]);
  EXPECT_EQ(rig.part().EepromByte(65535), image[65535]);
  std::vector<std::uint8_t> back(65536, 0);
  ASSERT_EQ(OxaReadPhyEepromImage(rig.handle(), back.data(), 65536, nullptr), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(back, image);
  // The caller prepared nothing, so each routine prepares and releases for itself; the marks and
  // both registers must be back as they were.
  EXPECT_TRUE(rig.marks() == before);
  EXPECT_EQ(Reg(rig, 0xF418), 0u);
  EXPECT_EQ(Reg(rig, 0xF404), 0u);
}

TEST(FjelkJebroEeprom, LengthsOutOfRangeTouchNothing) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // One byte more than the EEPROM holds. The buffer really has that length, so a routine that
  // wrongly accepted it would still read inside the vector.
  std::vector<std::uint8_t> big(65537, 0x11);
  const auto before = rig.marks();
  EXPECT_EQ(_OxaFjelkJebroWritePhyEepromImage(rig.handle(), big.data(), 65537, FALSE, nullptr), OXA_INVALID_PARAMETER);
  // The read refuses even one byte less than the whole image, while the write takes short images,
  // such as the 300 bytes used further down.
  EXPECT_EQ(_OxaFjelkJebroReadPhyEepromImage(rig.handle(), big.data(), 65535, nullptr), OXA_INVALID_PARAMETER);
  // 0x10000 is the first address past the last byte, 0xFFFF.
  EXPECT_EQ(_OxaFjelkJebroReadPhyEeprom8(rig.handle(), 0x10000, big.data()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkJebroWritePhyEeprom8(rig.handle(), 0x10000, 1), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig.marks() == before);
  // An unwritten byte reads 0xFF here and the buffer holds 0x11, so a write that slipped through
  // would show.
  EXPECT_EQ(rig.part().EepromByte(0), 0xFF);
  EXPECT_EQ(Reg(rig, 0xF418), 0u);
  EXPECT_EQ(Reg(rig, 0xF404), 0u);
}

TEST(FjelkJebroEeprom, ReleaseWithoutPreparationWarnsAndTouchesNothing) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // Nonzero values are planted in both registers, since a release that wrongly wrote zeros would
  // go unnoticed on registers that already hold 0.
  rig.part().MdioWrite(31, 0xF418, 0x0040);
  rig.part().MdioWrite(31, 0xF404, 0x1234);
  const std::size_t from = rig.Log().size();
  EXPECT_EQ(_OxaFjelkJebroReleaseEepromAccess(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(Logged(rig, from, "Warning. Resources for JEBRO EEPROM access are already released.\n"));
  EXPECT_EQ(Reg(rig, 0xF418), 0x0040u);
  EXPECT_EQ(Reg(rig, 0xF404), 0x1234u);
}

TEST(FjelkJebroEeprom, PreparationHoldsTheRetimerInItsEepromStateAndRestoresIt) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // A value other than 0 shows that preparation adds bit 0 to what it finds (0x0040 becomes
  // 0x0041) and that release puts the found value back instead of clearing the register.
  rig.part().MdioWrite(31, 0xF418, 0x0040);
  ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(Reg(rig, 0xF418), 0x0041u);
  EXPECT_EQ(Reg(rig, 0xF404), 0x2000u);
  EXPECT_EQ(rig.record()->PhyInterfaceOwned, 1);
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 1);
  // Bytes and images inside the caller's preparation leave it in place.
  ASSERT_EQ(OxaWritePhyEeprom8(rig.handle(), 7, 0x77), OXA_SUCCESS);
  std::uint8_t image[300];
  // The pattern wraps after 256 bytes, so byte 299 holds 43, which is checked once access has been
  // released.
  for (int i = 0; i < 300; ++i) image[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(_OxaFjelkJebroWritePhyEepromImage(rig.handle(), image, 300, FALSE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 1);
  EXPECT_EQ(Reg(rig, 0xF418), 0x0041u);
  ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(Reg(rig, 0xF418), 0x0040u);
  EXPECT_EQ(Reg(rig, 0xF404), 0u);
  EXPECT_EQ(rig.record()->PhyInterfaceOwned, 0);
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
  EXPECT_EQ(rig.part().EepromByte(299), 299 & 0xFF);
  // A second preparation of the routine itself keeps the first saved value.
  ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  // Register 0xF418 already reads 0x0041 at this point. Saving it again would make the release
  // restore 0x0041 instead of 0x0040.
  ASSERT_EQ(_OxaFjelkJebroPrepareEepromAccess(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkJebroReleaseEepromAccess(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(Reg(rig, 0xF418), 0x0040u);
}

TEST(FjelkJebroEeprom, CallersOwnNvmAndInterfaceStayTheCallers) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
  // Taken after both ownerships, so the comparison fails if a byte routine gives back something
  // the caller still holds.
  const auto before = rig.marks();
  std::uint8_t byte = 0;
  ASSERT_EQ(OxaWritePhyEeprom8(rig.handle(), 3, 0x33), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaReadPhyEeprom8(rig.handle(), 3, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x33);
  EXPECT_TRUE(rig.marks() == before);
}

TEST(FjelkJebroEeprom, ByteTheControllerReportsDifferentlyIsAFailedWrite) {
  // Byte 5 of this part does not take the written value and stays 0xFF.
  Rig rig(Board({{"worn_byte", 5}}));
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  const auto before = rig.marks();
  const std::size_t from = rig.Log().size();
  EXPECT_EQ(OxaWritePhyEeprom8(rig.handle(), 5, 0x12), OXA_STATUS_EEPROM_WRITE_FAILURE);
  EXPECT_TRUE(Logged(rig, from, "values wanted (0x12) and written (0xFF) differs"));
  EXPECT_TRUE(rig.marks() == before);
  std::uint8_t image[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(OxaWritePhyEepromImage(rig.handle(), image, 10, FALSE, nullptr), OXA_STATUS_EEPROM_WRITE_FAILURE);
  // The image write stops at the first byte that fails: byte 4 has its value 5, byte 5 fails, and
  // byte 6 is still 0xFF instead of 7.
  EXPECT_EQ(rig.part().EepromByte(4), 5);
  EXPECT_EQ(rig.part().EepromByte(6), 0xFF);
  EXPECT_TRUE(rig.marks() == before);
  EXPECT_EQ(Reg(rig, 0xF418), 0u);
}

TEST(FjelkJebroEeprom, EveryRoutineUnderEachKnobEndsWithTheMarksItFound) {
  struct Case {
    const char* name;
    nlohmann::json knobs;
    // Expected from the byte routines and the 300-byte image write, and from the erase where it is
    // a failure.
    OXA_STATUS byte;
  };
  const Case cases[] = {
      {"fine", nlohmann::json::object(), OXA_SUCCESS},
      {"busy", {{"busy", true}}, OXA_STATUS_TIMEOUT_ERROR},
      {"silent", {{"silent", true}}, OXA_STATUS_TIMEOUT_ERROR},
      {"no EEPROM", {{"eeprom", false}}, OXA_STATUS_TIMEOUT_ERROR},
      {"failing check", {{"failing_check", true}}, OXA_SUCCESS},
  };
  for (const Case& c : cases) {
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prepared ? " prepared" : ""));
      Rig rig(Board(c.knobs));
      ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
      if (prepared) ASSERT_EQ(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
      // With a caller's preparation these marks include what it holds, so a routine that released
      // it on an error path would be caught.
      const auto before = rig.marks();
      std::uint8_t byte = 0;
      std::vector<std::uint8_t> image(300, 0);
      EXPECT_EQ(OxaWritePhyEeprom8(rig.handle(), 1, 0), c.byte);
      EXPECT_TRUE(rig.marks() == before);
      EXPECT_EQ(OxaReadPhyEeprom8(rig.handle(), 1, &byte), c.byte);
      EXPECT_TRUE(rig.marks() == before);
      EXPECT_EQ(_OxaFjelkJebroWritePhyEepromImage(rig.handle(), image.data(), 300, FALSE, nullptr), c.byte);
      EXPECT_TRUE(rig.marks() == before);
      // Erase and whole read run just for the failing parts, where they give up early; their good
      // paths have tests of their own.
      if (c.byte != OXA_SUCCESS) {
        EXPECT_EQ(OxaErasePhyEeprom(rig.handle()), c.byte);
        EXPECT_TRUE(rig.marks() == before);
        // At 300 bytes the read would be refused for its length, and the loose check below would
        // pass without reaching the fault.
        image.resize(65536);
        EXPECT_NE(OxaReadPhyEepromImage(rig.handle(), image.data(), 65536, nullptr), OXA_SUCCESS);
        EXPECT_TRUE(rig.marks() == before);
      }
      if (prepared) EXPECT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
      EXPECT_EQ(rig.record()->PhyInterfaceOwned, 0);
      EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
    }
  }
}

TEST(FjelkJebroEeprom, FailedPreparationGivesBackWhatItTook) {
  // The firmware refuses the debug-mode command: the PHY interface cannot be
  // taken, and the NVM ownership taken before it goes back.
  nlohmann::json board = Board();
  // The high count keeps the refusal in force for the acquire and for the byte read after it.
  board["faults"] = nlohmann::json::array({{{"kind", "return_code"}, {"opcode", "0x0622"}, {"code", 5}, {"count", 1000}}});
  Rig rig(board);
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  const auto before = rig.marks();
  const std::size_t from = rig.Log().size();
  EXPECT_NE(OxaAcquirePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(Logged(rig, from, "ERROR: Failed to turn off FW link management.\n"));
  EXPECT_TRUE(rig.marks() == before);
  EXPECT_EQ(Reg(rig, 0xF418), 0u);
  std::uint8_t byte = 0;
  // Without a caller's preparation the byte read makes its own, meets the same refusal and must
  // also leave nothing taken.
  EXPECT_NE(OxaReadPhyEeprom8(rig.handle(), 0, &byte), OXA_SUCCESS);
  EXPECT_TRUE(rig.marks() == before);
}

TEST(FjelkJebroEeprom, Detection) {
  {
    Rig rig;
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    OXA_PHY_EEPROM_INFO info = {};
    ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
    EXPECT_EQ(info.Size, 0x10000u);
    EXPECT_EQ(info.Detected, 1);
  }
  {
    Rig rig(Board({{"eeprom", false}}));
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    // The module's routine has no output argument; its findings are read from the adapter record,
    // which must show no EEPROM after the timeout.
    EXPECT_EQ(_OxaFjelkJebroDetectPhyEeprom(rig.handle()), OXA_STATUS_TIMEOUT_ERROR);
    EXPECT_EQ(rig.record()->PhyEepromInfo.Detected, 0);
    EXPECT_EQ(rig.record()->PhyEepromInfo.Size, 0u);
  }
}

TEST(FjelkJebroEeprom, EraseClearsEveryByte) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0);
  // Marks both ends and the middle. Erased bytes read 0, not 0xFF, so address 0xFFFE, which is not
  // set here, also shows that the erase wrote it.
  for (std::uint32_t a : {0u, 1u, 0x8000u, 0xFFFFu}) rig.part().SetEepromByte(a, 0xA5);
  const auto before = rig.marks();
  ASSERT_EQ(OxaErasePhyEeprom(rig.handle()), OXA_SUCCESS);
  for (std::uint32_t a : {0u, 1u, 0x8000u, 0xFFFEu, 0xFFFFu}) EXPECT_EQ(rig.part().EepromByte(a), 0) << a;
  EXPECT_TRUE(rig.marks() == before);
  EXPECT_EQ(Reg(rig, 0xF418), 0u);
}

TEST(FjelkJebroEeprom, AccessParametersGoOutAsHighAndLowBytes) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(_OxaFjelkJebroSetEepromAccessParameters(rig.handle(), 0x1234, 0x5678, 0x9ABC), OXA_SUCCESS);
  // The last argument comes first: 0x9ABC fills 0xF860 and 0xF861, 0x5678 the next two, 0x1234 the
  // last two.
  const std::uint16_t expected[] = {0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34};
  for (std::uint16_t i = 0; i < 6; ++i) EXPECT_EQ(Reg(rig, static_cast<std::uint16_t>(0xF860 + i)), expected[i]) << i;
  EXPECT_EQ(Reg(rig, 0xF866), 0u);
  // A second argument above 16 bits: 0x12345 splits into 1 in 0xF866, 0x23 in 0xF862 and 0x45 in
  // 0xF863.
  ASSERT_EQ(_OxaFjelkJebroSetEepromAccessParameters(rig.handle(), 0, 0x12345, 0), OXA_SUCCESS);
  EXPECT_EQ(Reg(rig, 0xF866), 1u);
  EXPECT_EQ(Reg(rig, 0xF862), 0x23u);
  EXPECT_EQ(Reg(rig, 0xF863), 0x45u);
}

}  // namespace
