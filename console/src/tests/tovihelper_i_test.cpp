// Command-line parser and text utilities.
#include "console/src/tovihelper_i.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/src/strings.h"

namespace {

// Runs the command-line parser over a table of argument lists and checks its result from three
// sides: the returned status, the fault kept for ToviGetLastParseError, and the option records it
// filled in. Each case builds its own Tables, because parsing marks records as present and a
// marked table is refused the next time. The smaller tests after it cover null arguments, status
// texts, option lookup and the character, string and hex helpers. Options are mostly looked up by
// name, since some table variants shift the indexes.
constexpr std::uint32_t kNoOption = 0xFFFFFFFF;

// Each value but the first names one change that the Tables constructor makes to the standard
// table, so a case can pick its fault without building a table itself.
enum class TableKind {
  kStandard,
  kMany,              // one string list of 253 elements
  kMinAboveMax,       // a record with Minimum 5 and Maximum 0
  kNameWithDash,      // a record named "A-B"
  kWordNotFlag,       // a sub-option word of type number
  kListWithoutWords,  // a sub-option list with no sub-table
  kTypeOutOfRange,    // a top-level record of element type 8
  kElementMinAboveMax,  // a list element with Minimum above Maximum
  kElementNotElement,   // a flag among a typed list's elements
};

// Fresh option tables for one parse (a table can be parsed only once).
struct Tables {
  // Records in this vector point into the vectors below through data(). Those must not grow once a
  // pointer is taken, and a copied Tables would still point into the vectors of its source.
  std::vector<TOVI_COMMAND_OPTION_TABLE> options;
  std::vector<TOVI_COMMAND_OPTION_TABLE> elements;
  std::vector<TOVI_COMMAND_OPTION_TABLE> none;
  std::vector<TOVI_COMMAND_OPTION_TABLE> words;
  std::vector<TOVI_COMMAND_OPTION_TABLE> many;

  explicit Tables(TableKind kind) {
    // The element order decides which value goes where: for /LIST=5,0x1F,text the first is read as
    // decimal, the second as hex and the third as text.
    elements = {{"D", TOVI_OPTION_DECIMAL_ELEMENT, 0, 0, 100, 0, nullptr, 0},
                {"H", TOVI_OPTION_HEX_ELEMENT, 0, 0, 0, 0, nullptr, 0},
                {"S", TOVI_OPTION_STRING_ELEMENT, 0, 0, 0, 0, nullptr, 0},
                {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0}};
    none = {{"D", TOVI_OPTION_DECIMAL_ELEMENT, 0, 0, 0, 0, nullptr, 0},
            {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0}};
    words = {{"ALPHA", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
             {"BETA", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
             {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0}};
    // The sub-tables must be filled before this point, as their addresses are stored here. Minimum
    // and Maximum both 0 leave a number unlimited, as NUM shows, but a list with Maximum 0 takes
    // no element. Options that share the bit 0x1 exclude one another, so /Verify with /KEY is a
    // conflict while either goes with /NIC. The switch below picks records by position, so a new
    // record belongs just before END or those indexes must change.
    options = {{"HELP", TOVI_OPTION_FLAG, 0, 0, 0, 0, nullptr, 0},
               {"NIC", TOVI_OPTION_NUMBER, 0, 0, 255, 0, nullptr, 0},
               {"VERIFY", TOVI_OPTION_FLAG, 0, 0, 0, 0x1, nullptr, 0},
               {"HEADER", TOVI_OPTION_FLAG, 0, 0, 0, 0x1, nullptr, 0},
               {"KEY", TOVI_OPTION_FLAG, 0, 0, 0, 0x1, nullptr, 0},
               {"DEBUG_FILE", TOVI_OPTION_STRING, 0, 0, 0, 0, nullptr, 0},
               {"HEXV", TOVI_OPTION_HEX, 0, 0, 0, 0, nullptr, 0},
               {"NUM", TOVI_OPTION_NUMBER, 0, 0, 0, 0, nullptr, 0},
               {"OPT", TOVI_OPTION_OPTIONAL_STRING, 0, 0, 0, 0, nullptr, 0},
               {"LIST", TOVI_OPTION_VALUE_LIST, 0, 1, 3, 0, elements.data(), 0},
               {"NONE", TOVI_OPTION_VALUE_LIST, 0, 0, 0, 0, none.data(), 0},
               {"WORDS", TOVI_OPTION_SUBOPTION_LIST, 0, 0, 2, 0, words.data(), 0},
               {"RANGE", TOVI_OPTION_NUMBER, 0, 10, 20, 0, nullptr, 0},
               {"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0}};
    switch (kind) {
      case TableKind::kStandard:
        break;
      case TableKind::kMany:
        many.assign(253, {"E", TOVI_OPTION_STRING_ELEMENT, 0, 0, 0, 0, nullptr, 0});
        // END has to be added before many.data() is taken below, because push_back may move the
        // storage.
        many.push_back({"END", TOVI_OPTION_END, 0, 0, 0, 0, nullptr, 0});
        // Inserting at the front moves every standard option up by one: NIC goes from index 1 to
        // 2.
        options.insert(options.begin(),
                       {"MANY", TOVI_OPTION_VALUE_LIST, 0, 0, 253, 0, many.data(), 0});
        break;
      case TableKind::kMinAboveMax:
        // The pair 0 and 0 means no limit, but a Minimum of 5 with a Maximum of 0 is rejected
        // before any argument is read, so even a valid /HELP stays unset.
        options[7].Minimum = 5;  // NUM: 5 above a Maximum of 0
        break;
      case TableKind::kNameWithDash:
        options[3].Name = "A-B";
        break;
      case TableKind::kWordNotFlag:
        words[1].Type = TOVI_OPTION_NUMBER;
        break;
      case TableKind::kListWithoutWords:
        // Unlike the other malformed tables, this one gives OXA_INVALID_PARAMETER and names no
        // option.
        options[11].SubTable = nullptr;
        break;
      case TableKind::kTypeOutOfRange:
        options[6].Type = TOVI_OPTION_DECIMAL_ELEMENT;
        break;
      case TableKind::kElementMinAboveMax:
        // A fault inside a sub-table is reported against the top-level option that owns it, here
        // LIST.
        elements[0].Minimum = 200;  // D: above its Maximum of 100
        break;
      case TableKind::kElementNotElement:
        elements[1].Type = TOVI_OPTION_FLAG;
        break;
    }
  }

  // For an unknown name the lookup gives the index of the END record, so this returns END and not
  // an error. Callers check the index against END first.
  TOVI_COMMAND_OPTION_TABLE& Find(const std::string& name) {
    return options[ToviFindCommandOption(name.c_str(), options.data())];
  }
};

// Expected state after a parse: "NAME" present, "NAME=value" present with a
// number, "NAME:i=value" element i of a list present with a number,
// "NAME\"text" present with a value text, "NAME!" not present.
struct ParseCase {
  const char* label;
  // An empty string is allowed and yields no token.
  std::vector<std::string> args;  // program path first
  OXA_STATUS status;
  const char* option = nullptr;  // option at fault; null: none
  // For most faults this repeats the option itself; in the conflict case it is the earlier option
  // that the new one clashes with.
  const char* second = nullptr;  // second option; null: none
  const char* token = nullptr;   // failing token; null: none
  std::vector<std::string> expect = {};
  TableKind kind = TableKind::kStandard;
};

// Without this overload GoogleTest would print the raw bytes of a case when it fails.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Builds "e1,e2,e3" for a count of 3. Elements count as tokens along with the program path and the
// option: 253 of them make 2 + 253 = 255 and pass, while 254 make 256 and fail at "e254".
std::string Elements(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) list += (i > 1 ? "," : "") + ("e" + std::to_string(i));
  return list;
}

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, StatusFaultAndValues) {
  const ParseCase& c = GetParam();
  Tables tables(c.kind);
  // The pointers refer to strings inside the test parameter, which outlives the call. No null ends
  // the array, so the parser has to rely on the count.
  std::vector<const char*> argv;
  for (const std::string& arg : c.args) argv.push_back(arg.c_str());

  const OXA_STATUS status =
      ToviParseCommandLine(static_cast<int>(argv.size()), argv.data(), tables.options.data());
  EXPECT_EQ(status, c.status) << std::hex << status;

  std::uint32_t option = 0;
  std::int32_t second = 0;
  // The preset text differs from null, so a parser that left the token untouched would fail the
  // cases that expect none.
  const char* token = "unset";
  EXPECT_EQ(ToviGetLastParseError(&option, &second, &token), c.status);
  // No table has an option of this name, so the lookup returns the index of END, which stands for
  // "not found" below.
  const std::uint32_t end = ToviFindCommandOption("TOVI_END_OF_LIST", tables.options.data());
  auto index_of = [&](const char* name) { return ToviFindCommandOption(name, tables.options.data()); };
  EXPECT_EQ(option, c.option ? index_of(c.option) : kNoOption);
  // Where no second option is involved the value is -1, whereas a missing first option is reported
  // as 0xFFFFFFFF.
  EXPECT_EQ(second, c.second ? static_cast<std::int32_t>(index_of(c.second)) : -1);
  if (c.token == nullptr) {
    EXPECT_EQ(token, nullptr);
  } else {
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, c.token);
  }
  if (c.option != nullptr) {
    ASSERT_NE(index_of(c.option), end);
    // A record at fault normally keeps the status in Present. A duplicate is left out because its
    // record keeps the 1 from the first occurrence, and a malformed table because no option has
    // been taken yet.
    if (c.status != TOVI_STATUS_PARSE_LIST_MALFORMED && c.status != TOVI_STATUS_PARSE_DUPLICATE) {
      EXPECT_EQ(tables.Find(c.option).Present, static_cast<std::int32_t>(c.status));
    }
  }
  // Success and OXA_INVALID_PARAMETER do not exceed this bound, so a description is demanded only
  // for the higher codes.
  if (c.status > OXA_INVALID_PARAMETER) {
    const char* text = OxaGetStatusCodeDescription(status);
    ASSERT_NE(text, nullptr);
  }

  for (const std::string& e : c.expect) {
    SCOPED_TRACE(e);
    // The first of the four marks ends the name, so later ones belong to the value: in
    // DEBUG_FILE""a,b=c" the text starts after the first quote and keeps its own quotes.
    const std::size_t cut = e.find_first_of("=:\"!");
    const std::string name = e.substr(0, cut);
    ASSERT_NE(index_of(name.c_str()), end);
    TOVI_COMMAND_OPTION_TABLE& record = tables.Find(name);
    if (cut == std::string::npos) {
      EXPECT_EQ(record.Present, 1);
    } else if (e[cut] == '!') {
      // A record that failed holds a status here instead of 0, so the test is for anything other
      // than 1.
      EXPECT_NE(record.Present, 1);
    } else if (e[cut] == '=') {
      EXPECT_EQ(record.Present, 1);
      // Base 0 lets a case write its number in decimal or with 0x. For a list, Value is the number
      // of elements given.
      EXPECT_EQ(record.Value, std::stoull(e.substr(cut + 1), nullptr, 0));
    } else if (e[cut] == '"') {
      EXPECT_EQ(record.Present, 1);
      // Value carries the address of the text, so a zero must stop the test before it is read as a
      // pointer.
      ASSERT_NE(record.Value, 0u);
      EXPECT_STREQ(reinterpret_cast<const char*>(record.Value), e.substr(cut + 1).c_str());
    } else {
      const std::size_t eq = e.find('=', cut);
      // For "LIST:1=31" the colon is at 4 and the equals sign at 6, which leaves the single
      // character "1". For "WORDS:1" there is no equals sign; the length then becomes huge and
      // substr simply takes the rest.
      const std::size_t element = std::stoul(e.substr(cut + 1, eq - cut - 1));
      const TOVI_COMMAND_OPTION_TABLE& sub = record.SubTable[element];
      EXPECT_EQ(sub.Present, 1);
      if (sub.Type == TOVI_OPTION_STRING_ELEMENT) {
        EXPECT_STREQ(reinterpret_cast<const char*>(sub.Value), e.substr(eq + 1).c_str());
      } else if (eq != std::string::npos) {
        EXPECT_EQ(sub.Value, std::stoull(e.substr(eq + 1), nullptr, 0));
      }
    }
  }
}

// The equals sign splits option and value into separate tokens, so the value alone is measured:
// 191 characters fit and 192 do not.
const std::string k191 = "/DEBUG_FILE=" + Repeat('a', 191);
const std::string k192 = "/DEBUG_FILE=" + Repeat('a', 192);
// A token too long for a slot is named by the characters a slot holds.
const std::string kCutA = Repeat('a', 191);
// The slash counts toward the token, which makes 192 characters and one too many. The reported
// text keeps the slash and 190 letters.
const std::string kLongOption = "/" + Repeat('a', 191);
const std::string kLongOptionCut = "/" + Repeat('a', 190);
const std::string kCutB = Repeat('b', 191);
const std::string kCutC = Repeat('c', 191);
// The opening quote is part of the token and uses one of the 191 places.
const std::string kQuotedCut = "\"" + Repeat('q', 190);
// At 310 characters this is well over the token limit, yet a program path without separators is
// accepted whole.
const std::string kLongPath = "/opt/" + Repeat('p', 300) + "/prog";

// The token pointers come from the strings above, which must be defined first: objects in one
// source file are initialised in order, and c_str() needs a finished string. A plain number is
// read as decimal unless it has hex letters or a 0x prefix, so /NUM=10 gives 10 and /NUM=1F gives
// 31, while HEXV reads 10 as 16. Long hex keeps sixteen characters including the prefix:
// 0x123456789ABCDEF012 becomes 0x123456789ABCDE.
const ParseCase kParseCases[] = {
    // The usual command line.
    {"WorkedExample", {"prog", "-nic=3", "/Verify"}, 0, nullptr, nullptr, nullptr,
     {"NIC=3", "VERIFY", "HELP!", "KEY!"}},
    {"NoArguments", {"prog"}, 0, nullptr, nullptr, nullptr, {"HELP!", "NIC!", "VERIFY!"}},
    {"EmptyArgumentGivesNoToken", {"prog", "", "/HELP", ""}, 0, nullptr, nullptr, nullptr, {"HELP"}},
    {"ValueAsNextArgument", {"prog", "/NIC", "=3"}, 0, nullptr, nullptr, nullptr, {"NIC=3"}},
    {"ValueWithoutEquals", {"prog", "/NIC", "7", "/KEY"}, 0, nullptr, nullptr, nullptr,
     {"NIC=7", "KEY"}},

    // Faults the tools report.
    {"Conflict", {"prog", "-nic=3", "/Verify", "/KEY"}, TOVI_STATUS_PARSE_CONFLICT, "KEY", "VERIFY",
     "/KEY", {"NIC=3", "VERIFY"}},
    {"OutOfRange", {"prog", "/nic=300"}, TOVI_STATUS_OUT_OF_RANGE, "NIC", "NIC", "300"},
    {"NumberWithoutValue", {"prog", "/NIC"}, TOVI_STATUS_PARSE_NO_PARAMETERS, "NIC", "NIC", "/NIC"},
    {"NumberFollowedByOption", {"prog", "/NIC", "/HELP"}, TOVI_STATUS_PARSE_NO_PARAMETERS, "NIC",
     "NIC", "/HELP"},
    {"Duplicate", {"prog", "/HELP", "-help"}, TOVI_STATUS_PARSE_DUPLICATE, "HELP", "HELP", "-help",
     {"HELP"}},
    {"UnknownOption", {"prog", "/HELP", "/BOGUS"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr,
     nullptr, "/BOGUS", {"HELP"}},
    {"NotAnOption", {"prog", "stray"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, "stray"},
    {"DoubleDash", {"prog", "--NIC=3"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, "--NIC"},
    {"DoubleSlash", {"prog", "//NIC"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, "//NIC"},
    {"LoneDash", {"prog", "-"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, "-"},
    {"ControlCharactersShownEscaped", {"prog", "/a\x1b[2J\tb\x7f"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr,
     "/a\\x1B[2J\\x09b\\x7F"},
    {"FlagWithValue", {"prog", "/VERIFY=1"}, TOVI_STATUS_PARSE_INVALID_OPTION, "VERIFY", "VERIFY",
     "1"},
    {"NumberWithJunk", {"prog", "/NIC=12z"}, TOVI_STATUS_PARSE_INVALID_OPTION, "NIC", "NIC", "12z"},
    {"NumberWithTwoValues", {"prog", "/NIC=3,4"}, TOVI_STATUS_PARSE_INVALID_OPTION, "NIC", "NIC",
     "4"},

    // Malformed tables.
    {"MinimumAboveMaximum", {"prog", "/HELP"}, TOVI_STATUS_PARSE_LIST_MALFORMED, "NUM", nullptr,
     nullptr, {"HELP!"}, TableKind::kMinAboveMax},
    {"NameWithDash", {"prog"}, TOVI_STATUS_PARSE_LIST_MALFORMED, "A-B", nullptr, nullptr, {},
     TableKind::kNameWithDash},
    {"WordNotAFlag", {"prog"}, TOVI_STATUS_PARSE_LIST_MALFORMED, "WORDS", nullptr, nullptr, {},
     TableKind::kWordNotFlag},
    {"ElementTypeAtTopLevel", {"prog"}, TOVI_STATUS_PARSE_LIST_MALFORMED, "HEXV", nullptr, nullptr,
     {}, TableKind::kTypeOutOfRange},
    {"ListWithoutSubTable", {"prog"}, OXA_INVALID_PARAMETER, nullptr, nullptr, nullptr, {},
     TableKind::kListWithoutWords},
    {"ElementMinimumAboveMaximum", {"prog", "/HELP"}, TOVI_STATUS_PARSE_LIST_MALFORMED, "LIST",
     nullptr, nullptr, {"HELP!"}, TableKind::kElementMinAboveMax},
    {"FlagAmongElements", {"prog"}, TOVI_STATUS_PARSE_LIST_MALFORMED, "LIST", nullptr, nullptr, {},
     TableKind::kElementNotElement},

    // Token limits.
    {"Token191Passes", {"prog", k191}, 0, nullptr, nullptr, nullptr,
     {"DEBUG_FILE\"" + Repeat('a', 191)}},
    {"Token192Fails", {"prog", k192}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr,
     kCutA.c_str()},
    {"LongFirstTokenIsNamed", {"prog", kLongOption, "/HELP"}, TOVI_STATUS_PARSE_INVALID_OPTION,
     nullptr, nullptr, kLongOptionCut.c_str(), {"HELP!"}},
    {"LongTokenIsNamedCut", {"prog", "/HELP", Repeat('b', 500) + ",x"},
     TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, kCutB.c_str(), {"HELP!"}},
    {"LongQuotedValueIsNamedCut", {"prog", "/DEBUG_FILE=\"" + Repeat('q', 200) + "\""},
     TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, kQuotedCut.c_str()},
    {"LongTokenAfterManyTokens", {"prog", "/MANY", Elements(200) + "," + Repeat('c', 192)},
     TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, kCutC.c_str(), {}, TableKind::kMany},
    {"LongProgramPathIsKept", {kLongPath, "-nic=3", "/Verify"}, 0, nullptr, nullptr, nullptr,
     {"NIC=3", "VERIFY"}},
    {"LongPieceOfProgramPathIsCheckedCut", {"C:\\tools," + Repeat('b', 300)},
     TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, kCutB.c_str()},
    {"Tokens255Pass", {"prog", "/MANY", Elements(253)}, 0, nullptr, nullptr, nullptr,
     {"MANY=253", "MANY:0=e1", "MANY:252=e253"}, TableKind::kMany},
    {"Token256Fails", {"prog", "/MANY", Elements(254)}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr,
     nullptr, "e254", {}, TableKind::kMany},

    // Separators and quotes.
    {"SecondEqualsAfterValue", {"prog", "/NIC=3=4"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr,
     nullptr, "3"},
    {"EqualsAfterProgramPath", {"prog", "=3", "/HELP"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr,
     nullptr, "=3", {"HELP!"}},
    {"DoubleEquals", {"prog", "/NIC==3"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, "/NIC"},
    {"CommaThenEquals", {"prog", "/NIC,=3"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr,
     "/NIC"},
    {"EmptyPiecesSkipped", {"prog", "/WORDS=alpha,,beta"}, 0, nullptr, nullptr, nullptr,
     {"WORDS=2", "WORDS:0", "WORDS:1"}},
    {"QuotesKeepSeparators", {"prog", "/DEBUG_FILE=\"a,b=c\""}, 0, nullptr, nullptr, nullptr,
     {"DEBUG_FILE\"\"a,b=c\""}},
    {"PathIsCut", {"C:\\tools,x\\prog"}, TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr,
     "x\\prog"},
    {"EqualsInProgramPathNamesThePieceBefore", {"C:\\tools=x\\prog", "/HELP"},
     TOVI_STATUS_PARSE_INVALID_OPTION, nullptr, nullptr, "C:\\tools"},

    // Number and hex values.
    {"NumberHexDigits", {"prog", "/NUM=1F"}, 0, nullptr, nullptr, nullptr, {"NUM=31"}},
    {"NumberDecimalDigits", {"prog", "/NUM=10"}, 0, nullptr, nullptr, nullptr, {"NUM=10"}},
    {"NumberHexPrefix", {"prog", "/NUM=0x1F"}, 0, nullptr, nullptr, nullptr, {"NUM=31"}},
    {"HexAlwaysHex", {"prog", "/HEXV=10"}, 0, nullptr, nullptr, nullptr, {"HEXV=16"}},
    {"HexPrefixAlone", {"prog", "/HEXV=0x"}, 0, nullptr, nullptr, nullptr, {"HEXV=0"}},
    {"HexNotHex", {"prog", "/HEXV=0xg"}, TOVI_STATUS_PARSE_INVALID_OPTION, "HEXV", "HEXV", "0xg"},
    {"HexMissing", {"prog", "/HEXV", "/HELP"}, TOVI_STATUS_PARSE_NO_PARAMETERS, "HEXV", "HEXV",
     "/HELP"},
    {"LongHexKeepsSixteenCharacters", {"prog", "/NUM=0x123456789ABCDEF012"}, 0, nullptr, nullptr,
     nullptr, {"NUM=0x123456789ABCDE"}},
    {"DecimalSaturates", {"prog", "/NUM=99999999999"}, 0, nullptr, nullptr, nullptr,
     {"NUM=2147483647"}},
    // Seventeen characters of a value are converted: a digit after them is not.
    {"DecimalTakesSeventeenCharacters", {"prog", "/NUM=" + Repeat('0', 16) + "5"}, 0, nullptr,
     nullptr, nullptr, {"NUM=5"}},
    {"DecimalIgnoresTheEighteenth", {"prog", "/NUM=" + Repeat('0', 17) + "5"}, 0, nullptr,
     nullptr, nullptr, {"NUM=0"}},
    {"BelowMinimum", {"prog", "/RANGE=5"}, TOVI_STATUS_OUT_OF_RANGE, "RANGE", "RANGE", "5"},
    {"WithinRange", {"prog", "/RANGE=0xF"}, 0, nullptr, nullptr, nullptr, {"RANGE=15"}},

    // Strings.
    {"StringTakesUnknownSlashText", {"prog", "/DEBUG_FILE", "/x"}, 0, nullptr, nullptr, nullptr,
     {"DEBUG_FILE\"/x"}},
    {"StringStopsAtOption", {"prog", "/DEBUG_FILE", "/NIC=3"}, TOVI_STATUS_PARSE_NO_PARAMETERS,
     "DEBUG_FILE", "DEBUG_FILE", "/NIC"},
    {"StringMissingAtEnd", {"prog", "/DEBUG_FILE"}, TOVI_STATUS_PARSE_NO_PARAMETERS, "DEBUG_FILE",
     "DEBUG_FILE", "/DEBUG_FILE"},
    {"StringWithTwoValues", {"prog", "/DEBUG_FILE=a,b"}, TOVI_STATUS_PARSE_INVALID_OPTION,
     "DEBUG_FILE", "DEBUG_FILE", "b"},
    {"OptionalStringWithoutValue", {"prog", "/OPT", "/HELP"}, 0, nullptr, nullptr, nullptr,
     {"OPT=0", "HELP"}},
    {"OptionalStringWithValue", {"prog", "/OPT=v"}, 0, nullptr, nullptr, nullptr, {"OPT\"v"}},

    // Lists.
    {"TypedList", {"prog", "/LIST=5,0x1F,text", "/HELP"}, 0, nullptr, nullptr, nullptr,
     {"LIST=3", "LIST:0=5", "LIST:1=31", "LIST:2=text", "HELP"}},
    {"TypedListTooManyValues", {"prog", "/LIST=1,2,3,4"}, TOVI_STATUS_PARSE_INVALID_OPTION, "LIST",
     "LIST", "4"},
    {"TypedListWrongForm", {"prog", "/LIST=x"}, TOVI_STATUS_PARSE_INVALID_OPTION, "LIST", "LIST",
     "x"},
    {"TypedListElementOutOfRange", {"prog", "/LIST=101"}, TOVI_STATUS_OUT_OF_RANGE, "LIST", "LIST",
     "101"},
    {"TypedListBelowMinimum", {"prog", "/LIST", "/HELP"}, TOVI_STATUS_PARSE_NO_PARAMETERS, "LIST",
     "LIST", "/HELP"},
    {"ListWithMaximumZero", {"prog", "/NONE=1"}, TOVI_STATUS_OUT_OF_RANGE, "NONE", "NONE", "1"},
    {"ListWithMaximumZeroEmpty", {"prog", "/NONE"}, 0, nullptr, nullptr, nullptr, {"NONE=0"}},
    {"SubOptionWords", {"prog", "/WORDS=Beta"}, 0, nullptr, nullptr, nullptr,
     {"WORDS=1", "WORDS:1"}},
    {"SubOptionDuplicate", {"prog", "/WORDS=alpha,ALPHA"}, TOVI_STATUS_PARSE_DUPLICATE, "WORDS",
     "WORDS", "ALPHA"},
    {"SubOptionUnknown", {"prog", "/WORDS=gamma"}, TOVI_STATUS_PARSE_INVALID_OPTION, "WORDS",
     "WORDS", "gamma"},
};

// The label becomes part of the test name, so it must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(ParseCommandLine, TableParsesOnceOnly) {
  Tables tables(TableKind::kStandard);
  const char* argv[] = {"prog", "/HELP"};
  ASSERT_EQ(ToviParseCommandLine(2, argv, tables.options.data()), OXA_SUCCESS);
  // The first parse left HELP marked as present, and a table with a record already marked is
  // treated as malformed before the arguments are looked at.
  EXPECT_EQ(ToviParseCommandLine(2, argv, tables.options.data()), TOVI_STATUS_PARSE_LIST_MALFORMED);
  std::uint32_t option = 0;
  std::int32_t second = 0;
  const char* token = "unset";
  ToviGetLastParseError(&option, &second, &token);
  EXPECT_EQ(option, 0u);  // HELP is the record already present
  EXPECT_EQ(token, nullptr);
}

TEST(ParseCommandLine, NullArgumentsAndPartialErrorQuery) {
  Tables tables(TableKind::kStandard);
  const char* argv[] = {"prog", "/BOGUS"};
  EXPECT_EQ(ToviParseCommandLine(2, argv, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviParseCommandLine(2, nullptr, tables.options.data()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviParseCommandLine(-1, argv, tables.options.data()), OXA_INVALID_PARAMETER);
  // The null comes after a valid option on purpose: HELP must still be unset afterwards, which
  // shows that the arguments are checked before any of them is applied.
  const char* withNull[] = {"prog", "/HELP", nullptr};
  EXPECT_EQ(ToviParseCommandLine(3, withNull, tables.options.data()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(tables.options[0].Present, 0);
  // No argument at all, not even the program path: nothing to parse.
  EXPECT_EQ(ToviParseCommandLine(0, nullptr, tables.options.data()), OXA_SUCCESS);

  // This also shows that the refused calls above left the table usable, since it reaches the
  // unknown option and is not reported as malformed.
  ASSERT_EQ(ToviParseCommandLine(2, argv, tables.options.data()), TOVI_STATUS_PARSE_INVALID_OPTION);
  // The preset 7 is neither the index of a fault nor the value for none, so it reveals any write.
  std::uint32_t option = 7;
  const char* token = nullptr;
  // Without all three out-pointers only the status comes back.
  EXPECT_EQ(ToviGetLastParseError(&option, nullptr, &token), TOVI_STATUS_PARSE_INVALID_OPTION);
  EXPECT_EQ(option, 7u);
  EXPECT_EQ(token, nullptr);
  EXPECT_STREQ(OxaGetStatusCodeDescription(TOVI_STATUS_PARSE_INVALID_OPTION),
               "TOVI invalid command parse option");
}

TEST(ParseCommandLine, StatusTexts) {
  const std::pair<OXA_STATUS, const char*> texts[] = {
      {TOVI_STATUS_PARSE_LIST_MALFORMED, "TOVI command parse list malformed"},
      {TOVI_STATUS_PARSE_CONFLICT, "TOVI conflict detected in command list"},
      {TOVI_STATUS_PARSE_NO_PARAMETERS, "TOVI no additional parameters"},
      {TOVI_STATUS_PARSE_DUPLICATE, "TOVI duplicate parameter"},
      {TOVI_STATUS_OUT_OF_RANGE, "TOVI Out of range error"},
  };
  for (const auto& [code, text] : texts) {
    // Raising a status hands the same code back, so a caller can return the result directly.
    EXPECT_EQ(_ToviRaiseStatus(code), code);
    EXPECT_STREQ(OxaGetStatusCodeDescription(code), text);
  }
}

TEST(FindCommandOption, PrefixCaseAndEnd) {
  Tables tables(TableKind::kStandard);
  const TOVI_COMMAND_OPTION_TABLE* t = tables.options.data();
  const std::uint32_t end = ToviFindCommandOption("TOVI_END_OF_LIST", t);
  EXPECT_EQ(t[end].Type, TOVI_OPTION_END);
  EXPECT_EQ(ToviFindCommandOption("nic", t), 1u);
  EXPECT_EQ(ToviFindCommandOption("/Nic", t), 1u);
  EXPECT_EQ(ToviFindCommandOption("-NIC", t), 1u);
  // Only one leading slash or dash is skipped. The second dash stays part of the name, and no
  // option matches it.
  EXPECT_EQ(ToviFindCommandOption("--NIC", t), end);
  // Names must match in full; an abbreviation is not accepted.
  EXPECT_EQ(ToviFindCommandOption("NI", t), end);
  // A null argument gives 0, which is also the index of the first record, so the result alone does
  // not tell the two apart.
  EXPECT_EQ(ToviFindCommandOption(nullptr, t), 0u);
  EXPECT_EQ(ToviFindCommandOption("NIC", nullptr), 0u);

  std::uint32_t index = 99;
  EXPECT_FALSE(ToviIsCommandOptionPresent("NIC", t, &index));
  // The index is stored even when the option is absent from the command line, so a caller can
  // still reach its record.
  EXPECT_EQ(index, 1u);
  tables.options[1].Present = 1;
  EXPECT_TRUE(ToviIsCommandOptionPresent("/nic", t, &index));
  // NIC is marked present at this point, so the false result comes from the missing index pointer
  // alone.
  EXPECT_FALSE(ToviIsCommandOptionPresent("NIC", t, nullptr));
  EXPECT_FALSE(ToviIsCommandOptionPresent("NIC", nullptr, &index));
  EXPECT_FALSE(ToviIsCommandOptionPresent("nothing", t, &index));
  EXPECT_EQ(index, end);
}

TEST(TextUtilities, CharacterClasses) {
  EXPECT_TRUE(ToviIsDecimalDigit('0'));
  EXPECT_TRUE(ToviIsDecimalDigit('9'));
  EXPECT_FALSE(ToviIsDecimalDigit('a'));
  EXPECT_TRUE(ToviIsHexDigit('f'));
  EXPECT_TRUE(ToviIsHexDigit('F'));
  EXPECT_FALSE(ToviIsHexDigit('g'));
  EXPECT_TRUE(ToviIsPrintable(' '));
  EXPECT_TRUE(ToviIsPrintable('~'));
  EXPECT_FALSE(ToviIsPrintable('\x1f'));
  EXPECT_FALSE(ToviIsPrintable('\x7f'));
  // Where char is signed this value is negative, so a check against the upper bound alone would
  // let it through.
  EXPECT_FALSE(ToviIsPrintable('\xC9'));
  EXPECT_EQ(ToviToUpper('a'), 'A');
  EXPECT_EQ(ToviToUpper('z'), 'Z');
  // The brace comes right after z and the backquote right before a, so these two catch a range
  // that is one too wide.
  EXPECT_EQ(ToviToUpper('{'), '{');
  EXPECT_EQ(ToviToUpper('`'), '`');
  EXPECT_EQ(ToviToLower('Z'), 'z');
  EXPECT_EQ(ToviToLower('@'), '@');
}

TEST(TextUtilities, StringClasses) {
  struct Row {
    const char* text;
    bool decimal, signedDecimal, hex;
  };
  // A bare "0x" counts as hex although no digit follows, which agrees with the parser case where
  // /HEXV=0x gives 0. The empty string and a lone minus belong to no class.
  const Row rows[] = {
      {"", false, false, false},     {"123", true, true, true},   {"-12", false, true, false},
      {"-", false, false, false},    {"0x", false, false, true},  {"0X1f", false, false, true},
      {"1F", false, false, true},    {"x1", false, false, false}, {"0x1g", false, false, false},
      {"--1", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The helpers return an integer truth value, and comparing with 0 turns it into a bool that
    // can be matched with the table.
    EXPECT_EQ(ToviIsDecimalString(r.text) != 0, r.decimal);
    EXPECT_EQ(ToviIsSignedDecimalString(r.text) != 0, r.signedDecimal);
    EXPECT_EQ(ToviIsHexString(r.text) != 0, r.hex);
  }
  EXPECT_FALSE(ToviIsDecimalString(nullptr));
  EXPECT_FALSE(ToviIsHexString(nullptr));
}

TEST(TextUtilities, HexConversion) {
  EXPECT_EQ(ToviHexStringToValue("0x1F"), 0x1Fu);
  EXPECT_EQ(ToviHexStringToValue("ffffffffffffffff"), 0xFFFFFFFFFFFFFFFFull);
  // Seventeen digits are given and the first sixteen are used, so the final 1 is dropped and the
  // value does not overflow.
  EXPECT_EQ(ToviHexStringToValue("123456789abcdef01"), 0x123456789ABCDEF0ull);  // 16 taken
  // The second argument limits the characters read, so "1234" with 2 gives 0x12.
  EXPECT_EQ(ToviHexToValue("1234", 2), 0x12u);
  EXPECT_EQ(ToviHexToValue("1x", 2), 2u);  // a non-digit adds the previous digit again
  EXPECT_EQ(ToviHexToValue(nullptr, 4), 0u);
  EXPECT_EQ(ToviHexStringToValue(nullptr), 0u);
}

TEST(TextUtilities, FoldingReplaceAndCompare) {
  // The helpers change the text in place, so it has to be an array and not a pointer to a literal.
  char text[] = "Mixed-Case_1";
  ToviStringToUpper(text);
  EXPECT_STREQ(text, "MIXED-CASE_1");
  ToviStringToLower(text);
  EXPECT_STREQ(text, "mixed-case_1");
  ToviReplaceChar(text, '-', ' ');
  EXPECT_STREQ(text, "mixed case_1");

  EXPECT_EQ(ToviStringCompareNoCase("Verify", "VERIFY"), 0);
  EXPECT_LT(ToviStringCompareNoCase("abc", "abd"), 0);
  EXPECT_GT(ToviStringCompareNoCase("abcd", "ABC"), 0);  // the terminator takes part
  // At the third position the terminator meets c, and 0 - 'c' is returned. The result is the
  // difference of the lower-case characters, not just a sign.
  EXPECT_EQ(ToviStringCompareNoCase("ab", "abc"), -'c');
}

}  // namespace
