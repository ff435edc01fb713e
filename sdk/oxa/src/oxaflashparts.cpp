#include "sdk/oxa/src/oxaflashparts.h"

#include <array>
#include <cstring>
#include <mutex>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Debug masks of the part table: flash messages, entry lines, and errors
// (flash messages shown together with warnings).
constexpr std::uint32_t kDebugFlash = 0x80000;
constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugFlashError = 0x880000;

constexpr OXA_STATUS kStatusNotEnoughSpace = 0xC86A0002;
constexpr OXA_STATUS kStatusBadPartList = 0xC86A1011;   // "Incorrect input .txt file with flash devices"
constexpr OXA_STATUS kStatusNoPartList = 0xC86A1012;    // "File does not exist, it can not be opened"

constexpr const char kPartListFileName[] = "fparts.txt";

constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kMiB = 1024 * kKiB;

constexpr OXA_FLASH_WRITE_STRATEGY kPage = OXA_FLASH_STRATEGY_PAGE_PROGRAM;
constexpr OXA_FLASH_WRITE_STRATEGY kWord = OXA_FLASH_STRATEGY_WORD_PROGRAM;
constexpr OXA_FLASH_WRITE_STRATEGY kProtected = OXA_FLASH_STRATEGY_PROTECTED;

// The built-in parts, searched in row order. Row 0 is the generic row that every
// unknown id falls back to; 0xFAFA and 0xFEFE are pseudo-parts that family
// modules pick for flash behind a protected controller interface. A size of 0
// is taken from the capacity byte of the identification read-out. The large
// sector of the four SST "B" rows is 0x1000A on purpose: it is the step between
// large-sector erase addresses.
// Fields: id, size, small sector, large sector, name, strategy, chip erase,
// small erase, large erase, read, program, write enable, unprotect.
constexpr std::array<OXA_FLASH_PART_ENTRY, OXA_FLASH_PART_COUNT + 1> kFlashParts = {{
    {0xFDFD, 0, 4 * kKiB, 64 * kKiB, "Generic JEDEC Flash", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 0
    {0x1F65, 64 * kKiB, 0, 32 * kKiB, "Atmel 25F512", kPage, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},  // 1
    {0x1F60, 128 * kKiB, 0, 32 * kKiB, "Atmel 25F1024", kPage, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},  // 2
    {0x1F63, 256 * kKiB, 0, 64 * kKiB, "Atmel 25F2048", kPage, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},  // 3
    {0x1F64, 512 * kKiB, 0, 64 * kKiB, "Atmel 25F4096", kPage, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},  // 4
    {0x1F66, 0, 4 * kKiB, 0, "Atmel 25FS Family", kPage, 0xC7, 0xD7, 0x00, 0x03, 0x02, 0x0006, 0},  // 5
    {0x1F43, 256 * kKiB, 4 * kKiB, 64 * kKiB, "Atmel 25DF021", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 6
    {0x1F44, 512 * kKiB, 4 * kKiB, 64 * kKiB, "Atmel 25DF041A", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 7
    {0x1F45, 1 * kMiB, 4 * kKiB, 64 * kKiB, "Atmel 26DF081", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 8
    {0x1F46, 2 * kMiB, 4 * kKiB, 64 * kKiB, "Atmel 26DF161", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 9
    {0x1F47, 4 * kMiB, 4 * kKiB, 64 * kKiB, "Atmel 26DF321", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 10
    {0x1F27, 64 * kKiB, 0, 32 * kKiB, "Atmel 45DB321", kPage, 0xC7, 0x50, 0x81, 0x03, 0x82, 0x0006, 0},  // 11
    {0x1F85, 1 * kMiB, 4 * kKiB, 64 * kKiB, "Adesto 25SF081", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 12
    {0x1F87, 4 * kMiB, 4 * kKiB, 64 * kKiB, "Adesto 25SF321", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},  // 13
    {0x9D7B, 64 * kKiB, 4 * kKiB, 32 * kKiB, "PMC 25LV512", kPage, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 14
    {0x9D7C, 128 * kKiB, 4 * kKiB, 32 * kKiB, "PMC 25LV010", kPage, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 15
    {0x9D7D, 256 * kKiB, 4 * kKiB, 64 * kKiB, "PMC 25LV020", kPage, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 16
    {0x9D7E, 512 * kKiB, 4 * kKiB, 64 * kKiB, "PMC 25LV040", kPage, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 17
    {0x9D13, 1 * kMiB, 4 * kKiB, 64 * kKiB, "PMC 25LV080", kPage, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 18
    {0x9D14, 2 * kMiB, 4 * kKiB, 64 * kKiB, "PMC 25LV016", kPage, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 19
    {0xC220, 0, 256, 64 * kKiB, "MX 25L Family", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 20
    {0xC224, 2 * kMiB, 256, 64 * kKiB, "MX 25L1633E", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 21
    {0xC228, 4 * kMiB, 256, 64 * kKiB, "MX 25R3235F", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 22
    {0xC223, 0, 4 * kKiB, 64 * kKiB, "MX 25V Family", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 23
    {0x2020, 0, 0, 0, "Numonyx M25P Family", kPage, 0xC7, 0x00, 0x00, 0x0B, 0x02, 0x0006, 0},  // 24
    {0x20FC, 64 * kKiB, 0, 32 * kKiB, "Numonyx M25P05", kPage, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 25
    {0x20FD, 128 * kKiB, 0, 32 * kKiB, "Numonyx M25P10", kPage, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 26
    {0x20FE, 0, 0, 64 * kKiB, "Numonyx M25P", kPage, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 27
    {0x2040, 0, 256, 64 * kKiB, "Numonyx M45PE Family", kPage, 0x00, 0xDB, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 28
    {0x2080, 0, 256, 64 * kKiB, "Numonyx M25PE Family", kPage, 0x00, 0xDB, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 29
    {0x20FB, 2 * kMiB, 4 * kKiB, 64 * kKiB, "Numonyx M25PE16", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 30
    {0x2071, 0, 4 * kKiB, 64 * kKiB, "Numonyx M25PX Family", kPage, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 31
    {0x20BA, 4 * kMiB, 4 * kKiB, 64 * kKiB, "Numonyx N25Q032", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 32
    {0x20BB, 8 * kMiB, 4 * kKiB, 64 * kKiB, "Numonyx N25Q064A", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 33
    {0xEF10, 128 * kKiB, 0, 64 * kKiB, "Winbond W25P10", kPage, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 34
    {0xEF11, 256 * kKiB, 0, 64 * kKiB, "Winbond W25P20", kPage, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 35
    {0xEF12, 512 * kKiB, 0, 64 * kKiB, "Winbond W25P40", kPage, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 36
    {0xEF40, 0, 4 * kKiB, 64 * kKiB, "Winbond W25Q Family", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 37
    {0xEF30, 0, 4 * kKiB, 64 * kKiB, "Winbond W25X Family", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 38
    {0xEF70, 0, 4 * kKiB, 64 * kKiB, "Winbond W25Q128", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 39
    {0x0102, 4 * kMiB, 4 * kKiB, 64 * kKiB, "Spansion S25FL032P", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 40
    {0x0120, 16 * kMiB, 256, 64 * kKiB, "Spansion S25FL128S", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 41
    {0x0140, 8 * kMiB, 4 * kKiB, 64 * kKiB, "Spansion S25FL208K", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 42
    {0xBF41, 2 * kMiB, 4 * kKiB, 65546, "SST 25VF016B", kWord, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 43
    {0xBF4A, 4 * kMiB, 4 * kKiB, 65546, "SST 25VF032B", kWord, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 44
    {0xBF8D, 512 * kKiB, 4 * kKiB, 65546, "SST 25VF040B", kWord, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 45
    {0xBF8E, 1 * kMiB, 4 * kKiB, 65546, "SST 25VF080B", kWord, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 46
    {0xBF80, 1 * kMiB, 4 * kKiB, 32 * kKiB, "SST 25VF080", kWord, 0x60, 0x20, 0x52, 0x00, 0xAF, 0x5006, 1},  // 47
    {0xBF44, 512 * kKiB, 4 * kKiB, 32 * kKiB, "SST 25VF040", kWord, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x5006, 1},  // 48
    {0xBF43, 256 * kKiB, 4 * kKiB, 32 * kKiB, "SST 25VF020", kWord, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x5006, 1},  // 49
    {0xBF49, 128 * kKiB, 4 * kKiB, 32 * kKiB, "SST 25VF010", kWord, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x5006, 1},  // 50
    {0x1F86, 0, 0, 64 * kKiB, "Protected Atmel Flash", kProtected, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},  // 51
    {0xBF86, 0, 4 * kKiB, 32 * kKiB, "Protected SST Flash", kProtected, 0x60, 0x20, 0x52, 0x03, 0x02, 0x5006, 1},  // 52
    {0xC286, 0, 4 * kKiB, 64 * kKiB, "Protected MX Flash", kProtected, 0x60, 0x20, 0x52, 0x03, 0x02, 0x5006, 0},  // 53
    {0x9D86, 0, 4 * kKiB, 32 * kKiB, "Protected PMC Flash", kProtected, 0xC7, 0xD7, 0xD8, 0x03, 0x02, 0x0006, 0},  // 54
    {0x2086, 0, 256, 64 * kKiB, "Protected Numonyx Flash", kProtected, 0x00, 0xDB, 0xD8, 0x03, 0x02, 0x0006, 0},  // 55
    {0xBF00, 0, 4 * kKiB, 32 * kKiB, "Protected SST Flash", kProtected, 0x60, 0x20, 0x52, 0x03, 0x02, 0x5006, 1},  // 56
    {0x9D00, 0, 4 * kKiB, 32 * kKiB, "Protected PMC Flash", kProtected, 0xC7, 0xD7, 0xD8, 0x03, 0x02, 0x0006, 0},  // 57
    {0x2000, 0, 256, 64 * kKiB, "Protected Numonyx Flash", kProtected, 0x00, 0xDB, 0xD8, 0x03, 0x02, 0x0006, 0},  // 58
    {0x1C30, 0, 4 * kKiB, 64 * kKiB, "EON EN25Q  Family", kProtected, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 59
    {0x1C70, 2 * kMiB, 4 * kKiB, 64 * kKiB, "EON EN25QH16 Flash", kProtected, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 60
    {0xF832, 2 * kMiB, 4 * kKiB, 64 * kKiB, "Fidelix FM25S16A", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 61
    {0x3730, 512 * kKiB, 4 * kKiB, 64 * kKiB, "Amic A25L040M", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 62
    {0x8C30, 512 * kKiB, 4 * kKiB, 64 * kKiB, "ESMT F25L04PA", kPage, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},  // 63
    {0xFAFA, 0, 4 * kKiB, 0, "Protected Flash", kProtected, 0xC7, 0x20, 0x00, 0x03, 0x02, 0x0000, 0},  // 64
    {0xFEFE, 0, 4 * kKiB, 0, "40G Protected Flash", kProtected, 0xC7, 0x20, 0x00, 0x03, 0x02, 0x0000, 0},  // 65
    {0xC840, 16 * kMiB, 4 * kKiB, 64 * kKiB, "GigaDevice GD25Q127C", kProtected, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 66
    {0, 0, 0, 0, nullptr, kPage, 0, 0, 0, 0, 0, 0, 0},  // terminator
}};

// The external list in force (null when none) and its row count.
OXA_EXTERNAL_FLASH_PART_ENTRY* g_external_table = nullptr;
std::uint32_t g_external_count = 0;

// The row handed out for the last look-up satisfied from the external list.
OXA_FLASH_PART_ENTRY g_external_match = {};
// Fallback home of its name when no kept copy could be made.
char g_external_match_name[OXA_FLASH_PART_NAME_SIZE] = {};

// Names taken from the external list are copied here once and kept for the rest
// of the process: adapters keep the name pointer of the row they applied, and
// that pointer must survive both later look-ups and the removal of the list.
struct KeptName {
  KeptName* next;
  char text[OXA_FLASH_PART_NAME_SIZE];
};
KeptName* g_kept_names = nullptr;
std::mutex g_kept_names_lock;

const char* KeepPartName(const char* name) {
  const std::lock_guard<std::mutex> guard(g_kept_names_lock);
  for (KeptName* kept = g_kept_names; kept != nullptr; kept = kept->next) {
    if (std::strncmp(kept->text, name, OXA_FLASH_PART_NAME_SIZE - 1) == 0) return kept->text;
  }
  auto* kept = static_cast<KeptName*>(OxaAllocateMemory(sizeof(KeptName), __FILE__, __LINE__));
  if (kept == nullptr) return nullptr;
  OxaStringCopy(kept->text, sizeof kept->text, name, OXA_FLASH_PART_NAME_SIZE - 1);
  kept->next = g_kept_names;
  g_kept_names = kept;
  return kept->text;
}

// Where the parse pass gets its physical lines from.
struct LineSource {
  // Reads the next line without its line end into line (terminated); sets cut
  // when the line did not fit. False at the end of the input.
  bool (*next)(void* context, char* line, std::size_t line_size, std::size_t* length, bool* cut);
  void* context;
};

// Appends one character of a line, dropping what does not fit.
void PutLineCharacter(char* line, std::size_t line_size, std::size_t* length, bool* cut, char c) {
  if (*length + 1 < line_size) {
    line[(*length)++] = c;
  } else {
    *cut = true;
  }
}

// A line ends at '\n'; a "\r\n" pair counts as one line end, as text mode reads it.
void EndLine(char* line, std::size_t* length, bool cut) {
  if (!cut && *length > 0 && line[*length - 1] == '\r') --*length;
  line[*length] = '\0';
}

bool NextFileLine(void* context, char* line, std::size_t line_size, std::size_t* length, bool* cut) {
  auto* file = static_cast<std::FILE*>(context);
  *length = 0;
  *cut = false;
  bool any = false;
  char c = 0;
  while (OxaScanFileFormatted(file, "%c", &c) == 1) {
    any = true;
    if (c == '\n') break;
    PutLineCharacter(line, line_size, length, cut, c);
  }
  EndLine(line, length, *cut);
  return any;
}

struct TextCursor {
  const char* text;
  std::size_t size;
  std::size_t position;
};

bool NextTextLine(void* context, char* line, std::size_t line_size, std::size_t* length, bool* cut) {
  auto* cursor = static_cast<TextCursor*>(context);
  *length = 0;
  *cut = false;
  if (cursor->position >= cursor->size) return false;
  while (cursor->position < cursor->size) {
    const char c = cursor->text[cursor->position++];
    if (c == '\n') break;
    PutLineCharacter(line, line_size, length, cut, c);
  }
  EndLine(line, length, *cut);
  return true;
}

constexpr int kFieldCount = 13;

// One parse pass: comments (';' in the first column) and blank lines are
// skipped, every other line must hold the 13 fields; the first bad line ends the
// pass. Each line is scanned on its own, so a short line never takes fields from
// the next one, and no field is read beyond the line buffer.
OXA_STATUS ParsePartList(const LineSource& source, OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                         std::uint32_t* count) {
  const std::uint32_t capacity = *count;
  char format[100];
  if (OxaPrintStringFormattedSafe(format, sizeof format, "%s%d%s", "%x, %u, %u, %u, %",
                                  static_cast<int>(OXA_FLASH_PART_NAME_SIZE - 1),
                                  "[^,], %u, %x, %x, %x, %x, %x, %x, %u") < 0 ||
      OxaStringConcatenate(format, sizeof format, "%n", 2) == nullptr) {
    OxaDebugPrint(kDebugFlashError,
                  "Error: Incorrect status of the OxaPrintStringFormatted function\n,");
    *count = 0;
    return kStatusBadPartList;
  }

  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t rows = 0;
  int line_number = 0;
  char line[OXA_FLASH_PART_LINE_SIZE];
  std::size_t length = 0;
  bool cut = false;
  while (source.next(source.context, line, sizeof line, &length, &cut)) {
    ++line_number;
    if (line[0] == ';') continue;
    std::size_t start = 0;
    while (start < length && (line[start] == ' ' || line[start] == '\t')) ++start;
    if (start == length) continue;

    unsigned int id = 0, size = 0, small_sector = 0, large_sector = 0, strategy = 0;
    unsigned int chip_erase = 0, small_erase = 0, large_erase = 0, read = 0, program = 0;
    unsigned int write_enable = 0, unprotect = 0;
    char name[OXA_FLASH_PART_NAME_SIZE] = {};
    int end = -1;
    int converted = OxaScanFormattedString(line + start, format, &id, &size, &small_sector,
                                           &large_sector, name, &strategy, &chip_erase,
                                           &small_erase, &large_erase, &read, &program,
                                           &write_enable, &unprotect, &end);
    if (converted < 0) converted = 0;
    // On a line longer than the buffer the last field may go on past the cut.
    if (converted == kFieldCount && cut && (end < 0 || start + end >= length)) {
      converted = kFieldCount - 1;
    }
    if (converted < kFieldCount) {
      OxaDebugPrint(kDebugFlashError,
                    "Error: In line %d of the txt file has been incorrectly read.\n"
                    "There are %d parameters have been read and should be read %d\n",
                    line_number, converted, kFieldCount);
      status = kStatusBadPartList;
      break;
    }
    if (strategy > OXA_FLASH_STRATEGY_LAST) {
      OxaDebugPrint(kDebugFlashError,
                    "Error: In line %d in the file the External Flash Table: Strategy.\n"
                    "%X Aborting table load\n",
                    line_number, strategy);
      status = OXA_INVALID_PARAMETER;
      break;
    }
    if (unprotect > 1) {
      OxaDebugPrint(kDebugFlashError,
                    "Error: In line %d in txt file the External Flash Table:Unprotect is out "
                    "of bounds.\n%X Aborting table load\n",
                    line_number, unprotect);
      status = OXA_INVALID_PARAMETER;
      break;
    }
    if (table != nullptr) {
      if (rows >= capacity) {
        OxaDebugPrint(kDebugFlashError,
                      "Error: In line %d in txt file the External Flash Table:The second "
                      "function call has a larger number of good lines\n",
                      line_number);
        status = kStatusBadPartList;
        break;
      }
      OXA_EXTERNAL_FLASH_PART_ENTRY& row = table[rows];
      row.id = static_cast<std::uint16_t>(id);
      row.size = size;
      row.small_sector = small_sector;
      row.large_sector = large_sector;
      OxaStringCopy(row.name, sizeof row.name, name, sizeof row.name - 1);
      row.strategy = static_cast<OXA_FLASH_WRITE_STRATEGY>(strategy);
      row.chip_erase = static_cast<std::uint8_t>(chip_erase);
      row.small_erase = static_cast<std::uint8_t>(small_erase);
      row.large_erase = static_cast<std::uint8_t>(large_erase);
      row.read = static_cast<std::uint8_t>(read);
      row.program = static_cast<std::uint8_t>(program);
      row.write_enable = static_cast<std::uint16_t>(write_enable);
      row.unprotect = static_cast<std::uint8_t>(unprotect);
    }
    ++rows;
  }
  *count = rows;
  return status;
}

}  // namespace

std::span<const OXA_FLASH_PART_ENTRY> _OxaGetFlashPartTable() { return kFlashParts; }

bool _OxaFindFlashPart(std::uint16_t* id, const OXA_FLASH_PART_ENTRY** row) {
  if (id == nullptr || row == nullptr) return false;
  OxaDebugPrint(kDebugFlash, "Trying to find FlashID: 0x%04x\n", *id);

  for (const OXA_FLASH_PART_ENTRY& part : kFlashParts) {
    if (part.name == nullptr) break;  // terminator
    if (part.id == *id) {
      *row = &part;
      return true;
    }
  }

  // The external list can only add ids: the built-in rows were searched first.
  if (g_external_table != nullptr) {
    for (std::uint32_t i = 0; i < g_external_count; ++i) {
      const OXA_EXTERNAL_FLASH_PART_ENTRY& part = g_external_table[i];
      if (part.id != *id) continue;
      const char* name = KeepPartName(part.name);
      if (name == nullptr) {
        OxaStringCopy(g_external_match_name, sizeof g_external_match_name, part.name,
                      sizeof g_external_match_name - 1);
        name = g_external_match_name;
      }
      g_external_match = OXA_FLASH_PART_ENTRY{part.id,          part.size,
                                              part.small_sector, part.large_sector,
                                              name,             part.strategy,
                                              part.chip_erase,   part.small_erase,
                                              part.large_erase,  part.read,
                                              part.program,      part.write_enable,
                                              part.unprotect};
      *row = &g_external_match;
      return true;
    }
  }

  OxaDebugPrint(kDebugFlash, "Flash ID not found, assuming generic flash\n");
  *id = OXA_FLASH_ID_GENERIC;
  *row = &kFlashParts[0];
  return false;
}

OXA_STATUS _OxaParseExternalFlashTableText(const char* text, std::size_t size,
                                           OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                                           std::uint32_t* count) {
  if (count == nullptr || (text == nullptr && size != 0)) return OXA_INVALID_PARAMETER;
  TextCursor cursor{text, size, 0};
  return ParsePartList(LineSource{NextTextLine, &cursor}, table, count);
}

OXA_STATUS _OxaReadExternalFlashTable(OXA_EXTERNAL_FLASH_PART_ENTRY* table, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  std::FILE* file = OxaOpenFile(kPartListFileName, "rt");
  if (file == nullptr) {
    OxaDebugPrint(kDebugFlashError, "The file can not be open\n");
    *count = 0;
    return kStatusNoPartList;
  }
  const OXA_STATUS status = _OxaParseExternalFlashTableFile(file, table, count);
  OxaCloseFile(file);
  return status;
}

OXA_STATUS _OxaParseExternalFlashTableFile(std::FILE* file, OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                                           std::uint32_t* count) {
  if (count == nullptr || file == nullptr) return OXA_INVALID_PARAMETER;
  return ParsePartList(LineSource{NextFileLine, file}, table, count);
}

OXA_STATUS OxaEnableExternalFlashTable() {
  OxaDebugPrint(kDebugEntry, "Entering OxaEnableExternalFlashTable\n");
  // A list already in force is released first, so that the count always
  // describes the table in force.
  if (g_external_table != nullptr) OxaDisableExternalFlashTable();

  std::uint32_t count = 0;
  OXA_STATUS status = _OxaReadExternalFlashTable(nullptr, &count);
  g_external_count = count;
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "External Tables size is %d\n", static_cast<int>(count));
    // An empty list still gets a table of its own, so that it is in force.
    const std::uint32_t rows = count == 0 ? 1 : count;
    void* table = nullptr;
    if (rows <= UINT32_MAX / sizeof(OXA_EXTERNAL_FLASH_PART_ENTRY)) {
      table = OxaAllocateMemory(
          static_cast<std::uint32_t>(rows * sizeof(OXA_EXTERNAL_FLASH_PART_ENTRY)), __FILE__,
          __LINE__);
    }
    if (table == nullptr) {
      g_external_count = 0;
      status = kStatusNotEnoughSpace;
    } else {
      g_external_table = static_cast<OXA_EXTERNAL_FLASH_PART_ENTRY*>(table);
      std::uint32_t stored = count;
      status = _OxaReadExternalFlashTable(g_external_table, &stored);
      g_external_count = stored;
    }
  }
  OxaDebugPrint(kDebugEntry, "Exiting OxaEnableExternalFlashTable\n");
  return status;
}

void OxaDisableExternalFlashTable() {
  g_external_count = 0;
  OxaFreeMemory(g_external_table, __FILE__, __LINE__);
  g_external_table = nullptr;
}
