// The external part list "fparts.txt": loading, refusal of bad lines, and how
// its rows meet the built-in table in the look-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kLogMask = 0x890000;  // flash, errors, entry lines

// Runs each test in a directory of its own, with the debug log going to a file there.
class ExternalFlashParts : public ::testing::Test {
 protected:
  // The loader takes no path, so the test directory has to become the current one before a list
  // can be found in it. The debug functions take no handle either, so their state is shared
  // between tests and is reset before this test's log is opened.
  void SetUp() override {
    previous_ = fs::current_path();
    // mkdtemp replaces the six X characters in place, so the path must be a writable string and is
    // copied to directory_ only after the call.
    std::string pattern = (fs::temp_directory_path() / "flash_parts_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    fs::current_path(directory_);
    _OxaResetDebugState();
    ASSERT_EQ(OxaOpenDebugLogFile((directory_ / "debug.log").c_str()), 0u);
    OxaSetDebugPrintMask(kLogMask);
  }

  // Undoes the shared state first: the list is dropped and the debug state reset. The process then
  // leaves the directory before it is removed, and the error_code overload keeps a failed removal
  // from throwing.
  void TearDown() override {
    OxaDisableExternalFlashTable();
    _OxaResetDebugState();
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // Binary mode keeps line ends exactly as the test wrote them, and truncation makes each call
  // replace the previous list. The stream closes on return, so the contents are on disk before a
  // load starts.
  void WriteList(const std::string& contents) {
    std::ofstream out(directory_ / "fparts.txt", std::ios::binary | std::ios::trunc);
    out << contents;
  }

  // Everything logged so far.
  std::string Log() {
    // The log is closed so that the file is complete when read, then opened again so that later
    // steps of the same test can still log.
    OxaCloseDebugLogFile();
    std::ifstream in(directory_ / "debug.log", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(OxaOpenDebugLogFile((directory_ / "debug.log").c_str()), 0u);
    return text;
  }

  fs::path previous_;
  fs::path directory_;
};

// The id is both input and output: on a miss the look-up rewrites it to the generic id, so a
// caller must set it again before the next search. The row is returned on a miss too.
const OXA_FLASH_PART_ENTRY* Find(std::uint16_t* id, bool* found) {
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  *found = _OxaFindFlashPart(id, &row);
  return row;
}

// One part list, loaded, then one id looked up.
struct ListCase {
  const char* label;
  const char* contents;   // "fparts.txt"; null: no such file
  OXA_STATUS status;      // of OxaEnableExternalFlashTable
  // Good lines ahead of a bad one still count, so a refused list can expect 1 here.
  std::uint32_t rows;     // good rows one parse pass counts
  const char* message;    // must be in the log; null: no error line at all
  std::uint16_t id;       // looked up after the load
  bool found;
  const char* name;       // of the row returned
};

// GoogleTest finds this overload through the namespace of ListCase and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.label; }

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in a second Test base.
class ExternalFlashPartsList : public ExternalFlashParts,
                               public ::testing::WithParamInterface<ListCase> {};

TEST_P(ExternalFlashPartsList, LoadsAndLooksUp) {
  const ListCase& c = GetParam();
  if (c.contents != nullptr) WriteList(c.contents);

  // No case expects 12345, so the parse has to write the count itself, even when it fails. Passing
  // null rows asks for counting only.
  std::uint32_t rows = 12345;
  (void)_OxaReadExternalFlashTable(nullptr, &rows);
  EXPECT_EQ(rows, c.rows);

  EXPECT_EQ(OxaEnableExternalFlashTable(), c.status);
  // Taken before the look-up, so the log covers just the counting pass and the load.
  const std::string log = Log();
  if (c.message != nullptr) {
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  }

  std::uint16_t id = c.id;
  bool found = false;
  const OXA_FLASH_PART_ENTRY* row = Find(&id, &found);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(found, c.found);
  // A hit leaves the id as it was; a miss turns it into the generic id.
  EXPECT_EQ(id, c.found ? c.id : OXA_FLASH_ID_GENERIC);
  EXPECT_STREQ(row->name, c.name);
}

// Thirteen fields: id, three decimal sizes, name, strategy, six hex values and the unprotect flag.
// The hex values carry no prefix, so 20 means 0x20.
constexpr char kPartLine[] = "ABCD, 1048576, 4096, 65536, Test Part 8M, 0, c7, 20, d8, 3, 2, 6, 1\n";

INSTANTIATE_TEST_SUITE_P(
    Lists, ExternalFlashPartsList,
    ::testing::Values(
        ListCase{"CommentsOnly", "; parts of the lab boards\n;ABCD, 1, 2, 3, X, 0, 1, 2, 3, 4, 5, 6, 1\n\n   \n\t \n",
                 0, 0, nullptr, 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"EmptyFile", "", 0, 0, nullptr, 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"OnePart", kPartLine, 0, 1, "External Tables size is 1", 0xABCD, true,
                 "Test Part 8M"},
        ListCase{"CrLfLinesAndTrailingText",
                 "; list\r\nABCD, 1048576, 4096, 65536, Test Part 8M, 0, c7, 20, d8, 3, 2, 6, 1 ; ok\r\n",
                 0, 1, nullptr, 0xABCD, true, "Test Part 8M"},
        ListCase{"LastLineWithoutNewline",
                 "ABCD, 1048576, 4096, 65536, Test Part 8M, 0, c7, 20, d8, 3, 2, 6, 1", 0, 1,
                 nullptr, 0xABCD, true, "Test Part 8M"},
        ListCase{"BuiltInRowWins",
                 "1F65, 1, 2, 3, Impostor, 1, 1, 2, 3, 4, 5, 6, 0\n", 0, 1, nullptr, 0x1F65, true,
                 "Atmel 25F512"},
        ListCase{"GenericIdStaysBuiltIn",
                 "FDFD, 1, 2, 3, Impostor, 1, 1, 2, 3, 4, 5, 6, 0\n", 0, 1, nullptr, 0xFDFD, true,
                 "Generic JEDEC Flash"},
        ListCase{"BadStrategyOnLine5",
                 "; lab parts\nABCD, 1048576, 4096, 65536, Test Part 8M, 0, c7, 20, d8, 3, 2, 6, 1\n\n"
                 "; next one is wrong\nABCE, 1048576, 4096, 65536, Bad Part, 3, c7, 20, d8, 3, 2, 6, 1\n",
                 1, 1,
                 "Error: In line 5 in the file the External Flash Table: Strategy.\n3 Aborting table load\n",
                 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"BadUnprotectOnLine2",
                 "ABCD, 1048576, 4096, 65536, Test Part 8M, 0, c7, 20, d8, 3, 2, 6, 1\n"
                 "ABCE, 1048576, 4096, 65536, Bad Part, 0, c7, 20, d8, 3, 2, 6, 2\n",
                 1, 1,
                 "Error: In line 2 in txt file the External Flash Table:Unprotect is out of bounds.\n2 Aborting table load\n",
                 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"SemicolonAfterBlanksIsNoComment", "  ; not a comment\n", 0xC86A1011, 0,
                 "Error: In line 1 of the txt file has been incorrectly read.\n"
                 "There are 0 parameters have been read and should be read 13\n",
                 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"NameOf50CharactersIsRefused",
                 "ABCD, 1, 2, 3, 12345678901234567890123456789012345678901234567890, 0, 1, 2, 3, 4, 5, 6, 0\n",
                 0xC86A1011, 0, "There are 5 parameters have been read and should be read 13\n",
                 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"NameOf49CharactersIsKept",
                 "ABCD, 1, 2, 3, 1234567890123456789012345678901234567890123456789, 0, 1, 2, 3, 4, 5, 6, 0\n",
                 0, 1, nullptr, 0xABCD, true, "1234567890123456789012345678901234567890123456789"},
        ListCase{"FieldsDoNotRunOntoTheNextLine",
                 "ABCD, 1048576, 4096, 65536,\n Test Part 8M, 0, c7, 20, d8, 3, 2, 6, 1\n", 0xC86A1011,
                 0,
                 "Error: In line 1 of the txt file has been incorrectly read.\n"
                 "There are 4 parameters have been read and should be read 13\n",
                 0xABCD, false, "Generic JEDEC Flash"},
        ListCase{"NoFile", nullptr, 0xC86A1012, 0, "The file can not be open\n", 0xABCD, false,
                 "Generic JEDEC Flash"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

TEST_F(ExternalFlashParts, StoresEveryFieldOfALine) {
  // Opcodes and the write-enable word keep their low bits; the name loses its
  // leading blanks and keeps its trailing ones.
  WriteList("0x1ABCD, 2097152, 4096, 65546,    Lab Part  , 1, 1C7, 20, d8, b, ad, 15006, 1\n");
  OXA_EXTERNAL_FLASH_PART_ENTRY rows[2] = {};
  // On entry the count is the room in rows, on return the number of rows filled.
  std::uint32_t count = 2;
  ASSERT_EQ(_OxaReadExternalFlashTable(rows, &count), 0u);
  ASSERT_EQ(count, 1u);
  const OXA_EXTERNAL_FLASH_PART_ENTRY& row = rows[0];
  // Only the low 16 bits of 0x1ABCD are kept.
  EXPECT_EQ(row.id, 0xABCD);
  EXPECT_EQ(row.size, 2097152u);
  EXPECT_EQ(row.small_sector, 4096u);
  // 65546 is 0x1000A, so a sector size squeezed into 16 bits would show up here as 10.
  EXPECT_EQ(row.large_sector, 65546u);
  EXPECT_STREQ(row.name, "Lab Part  ");
  EXPECT_EQ(row.strategy, OXA_FLASH_STRATEGY_WORD_PROGRAM);
  EXPECT_EQ(row.chip_erase, 0xC7);
  EXPECT_EQ(row.small_erase, 0x20);
  EXPECT_EQ(row.large_erase, 0xD8);
  EXPECT_EQ(row.read, 0x0B);
  EXPECT_EQ(row.program, 0xAD);
  // The value 15006 is read as hex and cut to 16 bits, which leaves 0x5006.
  EXPECT_EQ(row.write_enable, 0x5006);
  EXPECT_EQ(row.unprotect, 1);

  // The look-up hands out the same values.
  ASSERT_EQ(OxaEnableExternalFlashTable(), 0u);
  // Goes through the loaded table this time, so the conversion from the external row to the row
  // type of the look-up is checked as well.
  std::uint16_t id = 0xABCD;
  bool found = false;
  const OXA_FLASH_PART_ENTRY* part = Find(&id, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(part->size, 2097152u);
  EXPECT_EQ(part->large_sector, 65546u);
  EXPECT_EQ(part->strategy, OXA_FLASH_STRATEGY_WORD_PROGRAM);
  EXPECT_EQ(part->chip_erase, 0xC7);
  EXPECT_EQ(part->write_enable, 0x5006);
  EXPECT_EQ(part->unprotect, 1);
}

// Covers a list that has grown between the counting pass and the filling pass: room for one row,
// two good lines. The first row is stored, and the second line must be refused before anything is
// written past the array.
TEST_F(ExternalFlashParts, SecondPassWithMoreGoodLinesThanRoomIsRefused) {
  const std::string list = std::string(kPartLine) + kPartLine;
  OXA_EXTERNAL_FLASH_PART_ENTRY rows[1] = {};
  std::uint32_t count = 1;
  EXPECT_EQ(_OxaParseExternalFlashTableText(list.data(), list.size(), rows, &count), 0xC86A1011u);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(rows[0].name, "Test Part 8M");
  EXPECT_NE(Log().find("Error: In line 2 in txt file the External Flash Table:The second "
                       "function call has a larger number of good lines\n"),
            std::string::npos);
}

TEST_F(ExternalFlashParts, LongLinesAreReadWithinTheirBuffer) {
  // Trailing text beyond the buffer is dropped with the rest of the line.
  std::string list = std::string(kPartLine, std::strlen(kPartLine) - 1) + " ;" +
                     std::string(2 * OXA_FLASH_PART_LINE_SIZE, 'x') + "\n";
  std::uint32_t count = 0;
  // All 13 fields stand at the front of the line, so the cut falls in the trailing text. A count
  // of 1 shows that the dropped remainder is not taken for another line.
  EXPECT_EQ(_OxaParseExternalFlashTableText(list.data(), list.size(), nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);

  // A field that runs past the buffer is not taken as complete.
  list = std::string(OXA_FLASH_PART_LINE_SIZE - 1 - (std::strlen(kPartLine) - 1), ' ') +
         std::string(kPartLine, std::strlen(kPartLine) - 1) + "0\n";
  // The padding makes blanks and part line together exactly OXA_FLASH_PART_LINE_SIZE - 1
  // characters, which leaves room for just the terminator. The last field is really 10, but its 0
  // falls outside, so the buffer alone would show a valid unprotect value of 1. The line has to be
  // refused as unreadable, not accepted with the shortened value.
  EXPECT_EQ(_OxaParseExternalFlashTableText(list.data(), list.size(), nullptr, &count),
            0xC86A1011u);
  EXPECT_EQ(count, 0u);
}

TEST_F(ExternalFlashParts, LookUpLogsItsSteps) {
  std::uint16_t id = 0x1234;
  // Starts as true so that the false checked below must come from the look-up.
  bool found = true;
  Find(&id, &found);
  EXPECT_FALSE(found);
  const std::string log = Log();
  EXPECT_NE(log.find("Trying to find FlashID: 0x1234\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Flash ID not found, assuming generic flash\n"), std::string::npos) << log;
}

TEST_F(ExternalFlashParts, LoadingAgainReplacesTheList) {
  WriteList(kPartLine);
  ASSERT_EQ(OxaEnableExternalFlashTable(), 0u);
  WriteList("ABCE, 1048576, 4096, 65536, Other Part, 0, c7, 20, d8, 3, 2, 6, 1\n");
  // The second load must replace the first list, not add to it, so ABCD is gone afterwards.
  ASSERT_EQ(OxaEnableExternalFlashTable(), 0u);

  std::uint16_t id = 0xABCD;
  bool found = true;
  Find(&id, &found);
  EXPECT_FALSE(found);
  // The miss above has overwritten id with the generic one, so it is set afresh.
  id = 0xABCE;
  EXPECT_STREQ(Find(&id, &found)->name, "Other Part");
  EXPECT_TRUE(found);

  // A failed load leaves no list in force.
  WriteList("ABCF, 1, 2, 3, Broken, 7, 1, 2, 3, 4, 5, 6, 0\n");
  // Strategy 7 is out of range. The load fails, and ABCE, which was found a moment ago, must be
  // gone as well.
  EXPECT_EQ(OxaEnableExternalFlashTable(), 1u);
  id = 0xABCE;
  Find(&id, &found);
  EXPECT_FALSE(found);
}

TEST_F(ExternalFlashParts, AppliedNamesOutliveLaterLookUpsAndTheList) {
  WriteList("ABC1, 1048576, 4096, 65536, First Lab Part, 0, c7, 20, d8, 3, 2, 6, 0\n"
            "ABC2, 1048576, 4096, 65536, Second Lab Part, 0, c7, 20, d8, 3, 2, 6, 0\n");
  ASSERT_EQ(OxaEnableExternalFlashTable(), 0u);

  // Two adapters each keep a copy of the row they were identified with.
  bool found = false;
  std::uint16_t id = 0xABC1;
  // Copies the row by value, so the checks at the end depend on the name text staying readable and
  // not on the returned row pointer remaining valid.
  const OXA_FLASH_PART_ENTRY first = *Find(&id, &found);
  ASSERT_TRUE(found);
  id = 0xABC2;
  const OXA_FLASH_PART_ENTRY second = *Find(&id, &found);
  ASSERT_TRUE(found);

  // The list goes away and another one takes the same ids with other names.
  OxaDisableExternalFlashTable();
  // Reuses the id ABC1 with a different name: the look-up must give the new text while the earlier
  // copy keeps the old one.
  WriteList("ABC1, 1048576, 4096, 65536, Replacement, 0, c7, 20, d8, 3, 2, 6, 0\n");
  ASSERT_EQ(OxaEnableExternalFlashTable(), 0u);
  id = 0xABC1;
  EXPECT_STREQ(Find(&id, &found)->name, "Replacement");
  // No list is in force when the old names are read below, neither the original nor its
  // replacement.
  OxaDisableExternalFlashTable();

  EXPECT_STREQ(first.name, "First Lab Part");
  EXPECT_STREQ(second.name, "Second Lab Part");
  EXPECT_EQ(first.id, 0xABC1);
  EXPECT_EQ(second.id, 0xABC2);
}

}  // namespace

// A part list that is a folder or a pipe is no list: it is refused as a
// missing file is, and reading never waits for a writer.
TEST_F(ExternalFlashParts, FolderOrPipeInPlaceOfTheListIsNoList) {
  // The folder comes first, then the pipe, each placed under the name the loader opens.
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "folder");
    if (pipe) {
      // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang
      // the test instead of failing it.
      ASSERT_EQ(mkfifo((directory_ / "fparts.txt").c_str(), 0600), 0);
    } else {
      fs::create_directory(directory_ / "fparts.txt");
    }
    std::uint32_t rows = 12345;
    EXPECT_EQ(_OxaReadExternalFlashTable(nullptr, &rows), 0xC86A1012u);
    // The count is set to 0 even though nothing could be read.
    EXPECT_EQ(rows, 0u);
    EXPECT_NE(OxaEnableExternalFlashTable(), 0u);
    EXPECT_NE(Log().find("The file can not be open"), std::string::npos);
    // Frees the name for the next round, since mkfifo fails if the path already exists.
    fs::remove(directory_ / "fparts.txt");
  }
}
