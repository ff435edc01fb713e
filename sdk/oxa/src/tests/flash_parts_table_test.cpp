// The built-in flash part table and the look-up over it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "sdk/oxa/src/oxaflashparts.h"

namespace {

// The label is built before the caller asserts that the name is set, so a null name is replaced
// here; appending a null pointer to a std::string is undefined.
std::string RowLabel(std::size_t index, const OXA_FLASH_PART_ENTRY& row) {
  return "row " + std::to_string(index) + " (" + (row.name != nullptr ? row.name : "no name") + ")";
}

TEST(FlashPartsTable, SelfCheck) {
  const auto table = _OxaGetFlashPartTable();
  // The extra entry is the terminator. This is an ASSERT because the loop below indexes the table
  // up to OXA_FLASH_PART_COUNT.
  ASSERT_EQ(table.size(), OXA_FLASH_PART_COUNT + 1);

  // Terminator: the entry after the last part has no name and no id.
  EXPECT_EQ(table.back().name, nullptr);
  EXPECT_EQ(table.back().id, 0);

  // insert().second is false when the id is already in the set, which is how a repeated id is
  // caught. Parts are looked up by id alone, so two rows with one id could not be told apart.
  std::set<std::uint16_t> ids;
  for (std::size_t i = 0; i < OXA_FLASH_PART_COUNT; ++i) {
    const OXA_FLASH_PART_ENTRY& row = table[i];
    const std::string label = RowLabel(i, row);
    // An ASSERT, since strlen on the next line would read through a null name.
    ASSERT_NE(row.name, nullptr) << label;
    EXPECT_GT(std::strlen(row.name), 0u) << label;
    // Strictly less, because strlen leaves out the closing zero, which needs a place in a buffer
    // of OXA_FLASH_PART_NAME_SIZE.
    EXPECT_LT(std::strlen(row.name), OXA_FLASH_PART_NAME_SIZE) << label;
    EXPECT_TRUE(ids.insert(row.id).second) << label << " repeats id " << row.id;
    EXPECT_LE(row.strategy, OXA_FLASH_STRATEGY_LAST) << label;
    EXPECT_LE(row.unprotect, 1) << label;
    EXPECT_NE(row.program, 0) << label;
    // Every part can be erased somehow, and an erase unit comes with its opcode.
    EXPECT_TRUE(row.chip_erase != 0 || row.small_erase != 0 || row.large_erase != 0) << label;
    // The rule runs one way: a sector size needs an opcode, while an opcode without a sector size
    // is accepted.
    if (row.small_sector != 0) {
      EXPECT_NE(row.small_erase, 0) << label;
    }
    if (row.large_sector != 0) {
      EXPECT_NE(row.large_erase, 0) << label;
    }
    // A fixed size (0 = from the read-out) holds whole 64 KB blocks and its erase units.
    if (row.size != 0) {
      // For example 2 MB is 32 blocks with remainder 0, and 65536 is exactly one block. A size of
      // 100000 would leave 34464 and fail.
      EXPECT_EQ(row.size % (64 * 1024), 0u) << label;
      EXPECT_LE(row.small_sector, row.size) << label;
      EXPECT_LE(row.large_sector, row.size) << label;
    }
    // The low byte must be 0x06 unless the whole field is zero. So 0x0006 and 0x5006 pass, 0x0000
    // passes as no value at all, and 0x5000 fails because its upper byte is set without the
    // opcode.
    EXPECT_EQ(row.write_enable & 0xFF, row.write_enable == 0 ? 0 : 0x06) << label;
  }

  // These positions are fixed, so a row inserted ahead of them breaks the test. Row 0 matters
  // most: a failed look-up hands it out.
  EXPECT_EQ(table[0].id, OXA_FLASH_ID_GENERIC);
  EXPECT_STREQ(table[0].name, "Generic JEDEC Flash");
  EXPECT_EQ(table[64].id, OXA_FLASH_ID_PROTECTED);
  EXPECT_EQ(table[65].id, OXA_FLASH_ID_40G_PROTECTED);
}

// Rows whose values the writers depend on beyond the common pattern.
struct KnownRow {
  std::uint16_t id;
  const char* name;
  std::uint32_t size;
  std::uint32_t small_sector;
  std::uint32_t large_sector;
  OXA_FLASH_WRITE_STRATEGY strategy;
  std::uint8_t read;
  std::uint8_t program;
  std::uint16_t write_enable;
};

// GoogleTest finds this by argument-dependent look-up and prints the part name for a failing
// parameter instead of a dump of its bytes.
void PrintTo(const KnownRow& row, std::ostream* out) { *out << row.name; }

class FlashPartsKnownRow : public ::testing::TestWithParam<KnownRow> {};

TEST_P(FlashPartsKnownRow, LooksUpToItsValues) {
  const KnownRow& expected = GetParam();
  // The look-up takes the id by pointer and may rewrite it, so it gets a copy. The check further
  // down shows that a known id comes back unchanged.
  std::uint16_t id = expected.id;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  ASSERT_TRUE(_OxaFindFlashPart(&id, &row));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(id, expected.id);
  EXPECT_STREQ(row->name, expected.name);
  EXPECT_EQ(row->size, expected.size);
  EXPECT_EQ(row->small_sector, expected.small_sector);
  EXPECT_EQ(row->large_sector, expected.large_sector);
  EXPECT_EQ(row->strategy, expected.strategy);
  EXPECT_EQ(row->read, expected.read);
  EXPECT_EQ(row->program, expected.program);
  EXPECT_EQ(row->write_enable, expected.write_enable);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlashPartsKnownRow,
    ::testing::Values(
        KnownRow{0xFDFD, "Generic JEDEC Flash", 0, 4096, 65536, OXA_FLASH_STRATEGY_PAGE_PROGRAM,
                 0x03, 0x02, 0x0006},
        KnownRow{0x1F27, "Atmel 45DB321", 65536, 0, 32768, OXA_FLASH_STRATEGY_PAGE_PROGRAM, 0x03,
                 0x82, 0x0006},
        KnownRow{0xBF41, "SST 25VF016B", 2u << 20, 4096, 0x1000A,
                 OXA_FLASH_STRATEGY_WORD_PROGRAM, 0x0B, 0xAD, 0x5006},
        KnownRow{0xBF80, "SST 25VF080", 1u << 20, 4096, 32768, OXA_FLASH_STRATEGY_WORD_PROGRAM,
                 0x00, 0xAF, 0x5006},
        KnownRow{0x2040, "Numonyx M45PE Family", 0, 256, 65536,
                 OXA_FLASH_STRATEGY_PAGE_PROGRAM, 0x0B, 0x02, 0x0006},
        KnownRow{0xFEFE, "40G Protected Flash", 0, 4096, 0, OXA_FLASH_STRATEGY_PROTECTED, 0x03,
                 0x02, 0x0000},
        KnownRow{0xC840, "GigaDevice GD25Q127C", 16u << 20, 4096, 65536,
                 OXA_FLASH_STRATEGY_PROTECTED, 0x03, 0x02, 0x0006}),
    [](const ::testing::TestParamInfo<KnownRow>& info) {
      // Test names may hold just letters, digits and underscores, and the part names contain
      // spaces, so the id is used: 0xBF41 gives "IdBF41". Names must also differ within the suite,
      // so an id can be listed once.
      char label[16];
      std::snprintf(label, sizeof label, "Id%04X", info.param.id);
      return std::string(label);
    });

TEST(FlashPartsTable, UnknownIdFallsBackToTheGenericRow) {
  const auto table = _OxaGetFlashPartTable();
  std::uint16_t id = 0x1234;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  // A miss returns false yet still fills both outputs: the id becomes the generic one and the row
  // points at entry 0. A caller that ignores the result therefore works with the generic part.
  EXPECT_FALSE(_OxaFindFlashPart(&id, &row));
  EXPECT_EQ(id, OXA_FLASH_ID_GENERIC);
  EXPECT_EQ(row, &table[0]);

  // The terminator's id 0 is no part.
  id = 0x0000;
  EXPECT_FALSE(_OxaFindFlashPart(&id, &row));
  EXPECT_EQ(row, &table[0]);
}

TEST(FlashPartsTable, GenericIdIsFound) {
  std::uint16_t id = OXA_FLASH_ID_GENERIC;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  // Asking for the generic id gives the same row as a miss, so the return value is what tells the
  // two apart.
  EXPECT_TRUE(_OxaFindFlashPart(&id, &row));
  EXPECT_EQ(row, &_OxaGetFlashPartTable()[0]);
}

}  // namespace
