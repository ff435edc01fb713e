// Location word packing and the byte layout of the three location forms.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/oxa/src/hwbus_i.h"

namespace {

// Checks how a PCI location is packed into one 32-bit word and where the fields of the location
// records sit in memory. In the word, the bus takes bits 0 to 7, the device bits 8 to 12, the
// function bits 13 to 15 and the segment bits 24 to 31, while bits 16 to 23 stay zero. The layout
// tests copy whole records into byte arrays and compare fixed offsets.
struct WordCase {
  std::uint32_t segment, bus, device, function;
  std::uint32_t word;
};

class LocationWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(LocationWordTest, PacksAndUnpacks) {
  const WordCase& c = GetParam();
  EXPECT_EQ(OxaPackLocationWord(c.segment, c.bus, c.device, c.function), c.word);
  EXPECT_EQ(OxaLocationSegment(c.word), c.segment);
  EXPECT_EQ(OxaLocationBus(c.word), c.bus);
  EXPECT_EQ(OxaLocationDevice(c.word), c.device);
  EXPECT_EQ(OxaLocationFunction(c.word), c.function);
}

// In the fourth row, function 2 gives 0x4000, device 0x0A gives 0x0A00, bus 0x5E stays as it is
// and segment 0x12 moves to the top byte: 0x12004A5E.
INSTANTIATE_TEST_SUITE_P(
    Words, LocationWordTest,
    ::testing::Values(WordCase{0, 0, 0, 0, 0x00000000},
                      WordCase{0, 0x03, 0x00, 0x1, 0x00002003},
                      WordCase{0, 0xFF, 0x1F, 0x7, 0x0000FFFF},
                      WordCase{0x12, 0x5E, 0x0A, 0x2, 0x12004A5E},
                      WordCase{0xFF, 0, 0, 0, 0xFF000000}));

TEST(LocationWord, FieldsOutOfRangeDoNotSpillIntoNeighbours) {
  // A device number of 32 or a function of 8 must not change bus or segment.
  EXPECT_EQ(OxaPackLocationWord(0, 1, 32, 8), 0x00000001u);
  // 0x100 needs a ninth bit, so both fields are cut to 0.
  EXPECT_EQ(OxaPackLocationWord(0x100, 0x100, 0, 0), 0u);
}

TEST(LocationWord, SameLocationIgnoresTheZeroBits) {
  const std::uint32_t word = OxaPackLocationWord(1, 2, 3, 4);
  // Setting the unused bits 16 to 23 must not make it another location.
  EXPECT_TRUE(OxaIsSameLocationWord(word, word | 0x00FF0000));
  EXPECT_FALSE(OxaIsSameLocationWord(word, OxaPackLocationWord(2, 2, 3, 4)));
  EXPECT_FALSE(OxaIsSameLocationWord(word, OxaPackLocationWord(1, 2, 3, 5)));
}

TEST(DeviceLocation, VirtualFunctionFormLandsAtItsByteOffsets) {
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x01020304;
  location.VirtualFunction.ParentLocationWord = 0xA1B2C3D4;
  location.VirtualFunction.ModuleNumber = 3;
  location.VirtualFunction.VirtualFunctionMark = OXA_VIRTUAL_FUNCTION_MARK;
  location.FormMarker = OXA_DEVICE_LOCATION_MARKER;

  unsigned char bytes[sizeof location];
  std::memcpy(bytes, &location, sizeof location);
  // The words are stored low byte first, with the parent word at byte 8 and the module number at
  // byte 12.
  const unsigned char expected_head[] = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0,
                                         0xD4, 0xC3, 0xB2, 0xA1, 3, 0, 1, 0};
  EXPECT_EQ(std::memcmp(bytes, expected_head, sizeof expected_head), 0);
  const unsigned char expected_marker[] = {0xA5, 0x5A, 0x5A, 0xA5};
  EXPECT_EQ(std::memcmp(bytes + 260, expected_marker, 4), 0);
}

TEST(DeviceInfo, LocationSitsAtByte123OfThePackedRecord) {
  OXA_DEVICE_INFO info{};
  info.Marker = OXA_DEVICE_INFO_MARKER;
  info.Location.LocationWord = 0x11223344;
  info.AllocatedConfiguration = 1;
  unsigned char bytes[sizeof info];
  std::memcpy(bytes, &info, sizeof info);
  EXPECT_EQ(bytes[123], 0x44);
  EXPECT_EQ(bytes[126], 0x11);
  // 387 is 123 plus the 264 bytes of the location, whose marker ends at byte 263.
  EXPECT_EQ(bytes[387], 1);
}

}  // namespace
