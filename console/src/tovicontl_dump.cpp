// F3 of a register screen: the screen's rows, as last read, written to a
// text file the user names, under a header for the screen's kind.
#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovicontl_regs.h"
#include "console/src/tovigraphlib.h"
#include "console/src/toviout_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr std::uint32_t kDumpAnyText = 1;

// The file could not be opened or written.
OXA_STATUS DumpFileUnavailable() { return OxaMakeCode(3, 10, 0x2014, "Resource is unavailable"); }

// How one screen kind is listed.
struct DumpFormat {
  std::int32_t kind;
  const char* title;
  const char* columns;
  const char* numberFormat;
  bool withLabel;
};

// MAC registers with 31-bit numbers are listed as MAC registers.
constexpr DumpFormat kDumpFormats[] = {
    {TOVI_REG_KIND_MAC, "MAC Registers\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_INDIRECT, "MAC Registers\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_MAC31, "MAC Registers\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_PHY, "PHY Registers\n", "Offset   Value\n", "%05x", false},
    {TOVI_REG_KIND_MPHY, "mPHY Registers\n", "Offset      Value\n", "%08x", false},
    {TOVI_REG_KIND_SIDEBAND, "GEMDRAK SB Registers\n", "Offset      Value\n", "%08x", false},
    {TOVI_REG_KIND_ANALOG, "Analog Registers\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_PCI, "Pci Registers\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_PCIE, "Pci(e) Registers\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_EEPROM, "EEPROM Values\n", "Offset   Value     Description\n", "%05x", true},
    {TOVI_REG_KIND_MIXED, "Register Contents\n", "Offset   Value     Description\n", "%05x", true},
};

const DumpFormat* FindDumpFormat(std::int32_t kind) {
  for (const DumpFormat& format : kDumpFormats) {
    if (format.kind == kind) return &format;
  }
  return nullptr;
}

// Writes every row; a write that fails leaves the stream's error mark.
void WriteRows(std::FILE* file, const TOVI_REGISTER_SCREEN* screen) {
  const DumpFormat* format = FindDumpFormat(screen->Kind);
  if (format == nullptr) return;  // other kinds are not listed
  bool headerWritten = false;
  for (const TOVI_REGISTER_ROW* row = screen->Rows; row != nullptr; row = row->Next) {
    if (!headerWritten) {
      std::fputs(format->title, file);
      std::fputs(format->columns, file);
      headerWritten = true;
    }
    char number[TOVI_REGISTER_TEXT_SIZE];
    std::snprintf(number, sizeof number, format->numberFormat, static_cast<std::uint32_t>(row->Value.CallerValue));
    (void)_ToviUpperCaseText(number);
    if (format->withLabel) {
      std::fprintf(file, "0x%s  %s  %s\n", number, row->Value.Text, row->Label);
    } else {
      std::fprintf(file, "0x%s  %s\n", number, row->Value.Text);
    }
  }
}

}  // namespace

// 0 after a dump or when no name is given; 1 for a null screen; 0xC86A2014
// (resource unavailable) when the file cannot be opened or written, which a
// box tells the user.
OXA_STATUS ToviDumpRegisterScreen(TOVI_REGISTER_SCREEN* screen) {
  if (screen == nullptr) return OXA_INVALID_PARAMETER;
  char name[TOVI_REGISTER_TEXT_SIZE] = {};
  const char* typed = ToviInputBox("Please enter filename to dump contents:", nullptr, kDumpAnyText,
                                   TOVI_BOX_COLOR_WINDOW);
  (void)OxaStringCopy(name, sizeof name, typed != nullptr ? typed : "", sizeof name - 1);
  if (name[0] == '\0') return OXA_SUCCESS;

  std::FILE* file = OxaOpenFile(name, "w");
  if (file == nullptr) {
    (void)ToviMessageBox("Cannot open file for writing.", TOVI_BOX_OK, TOVI_BOX_COLOR_RED);
    return DumpFileUnavailable();
  }
  (void)ToviShowTextWindow("Dumping Contents...", 0, 0, 255, 255);
  // A full disk shows at a write, or only when the close flushes the lines.
  WriteRows(file, screen);
  const bool written = std::ferror(file) == 0;
  const bool closed = OxaCloseFile(file) == 0;
  ToviRepaintSavedScreen();
  if (!written || !closed) {
    (void)ToviMessageBox("Cannot write file.", TOVI_BOX_OK, TOVI_BOX_COLOR_RED);
    return DumpFileUnavailable();
  }
  return OXA_SUCCESS;
}
