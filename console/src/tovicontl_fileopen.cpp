// The file-open dialog: the current directory as a paged menu, walked into
// with Enter, with F8 for a typed name; the process's current directory is
// put back before the dialog returns.
#include <cstdio>
#include <cstring>

#include "console/src/tovicontl.h"
#include "console/src/tovigraphlib.h"
#include "console/src/tovios_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Lets the user pick a file by walking directories, and returns its path or null.
// ToviOpenFileDialog lists the current directory, RunDirectoryMenu shows the list, and choosing a
// directory changes the process's current directory and starts another round. The chosen path is
// kept in a static buffer that the next pick overwrites. Manual entry is only a flag set on the
// menu by the key handler; the name is asked for after the walk has ended and the first directory
// is current again.
constexpr const char* kDefaultTitle = "[ Open File... ]";
constexpr std::uint8_t kF8 = 66;
constexpr std::uint8_t kPageSize = 16;
constexpr std::uint8_t kMinimumWidth = 30;
constexpr std::uint32_t kAnyText = 1;

// Holds the picked path after the dialog's locals are gone. Callers get a pointer into it, so they
// must copy the path before opening the dialog again.
char g_path[TOVI_FILE_PATH_SIZE];

// The menu itself is registered as the argument, so the request is still there to test after the
// menu has closed.
void RequestManualEntry(void* argument, std::uint8_t) {
  static_cast<TOVI_MENU*>(argument)->ManualEntryRequested = TRUE;
}

// Runs the menu of the listed entries and gives its result (an index, 254 or
// 255); 255 also when the menu cannot be built.
std::uint8_t RunDirectoryMenu(TOVI_MENU* menu, const char* title, const TOVI_DIRECTORY_ENTRY* list,
                              std::uint32_t count, std::uint8_t current, BOOLEAN noManualEntry,
                              const char* directory) {
  const std::uint8_t last = ToviGetLastUsableRow();
  ToviClearWorkArea();
  if (ToviInitializeMenu(menu) != OXA_SUCCESS) return TOVI_MENU_CANCELLED;
  (void)ToviSetMenuPageSize(menu, kPageSize, kMinimumWidth);
  if (!noManualEntry) (void)ToviAddMenuFunctionKey(menu, RequestManualEntry, kF8, menu);
  (void)ToviSetMenuDescriptionPosition(menu, static_cast<std::uint8_t>(last - 2), 3);
  // The frame leaves one inner row, last - 2, which is where the menu's description line was
  // placed. With last = 24 the frame covers rows 21 to 23 and the description row 22.
  TOVI_WINDOW window = {};
  window.Top = static_cast<std::uint8_t>(last - 3);
  window.Left = 2;
  window.Bottom = static_cast<std::uint8_t>(last - 1);
  window.Right = 78;
  window.UseScheme = TRUE;
  window.Title = noManualEntry ? "[Current Directory]" : "[Current Directory and Controls]";
  (void)ToviDrawWindow(&window);
  (void)ToviSetMenuTitle(menu, title);
  // Both forms are limited to 1499 characters: the key hint takes 19, which leaves 1480 for the
  // directory.
  char description[TOVI_FILE_PATH_SIZE + 32];
  if (noManualEntry) {
    std::snprintf(description, sizeof description, "%.1499s", directory);
  } else {
    std::snprintf(description, sizeof description, "[F8] Manual Entry  %.1480s", directory);
  }
  // A menu indexes its items with one byte.
  const std::uint32_t shown = count < TOVI_MENU_REPAINT ? count : TOVI_MENU_REPAINT;
  for (std::uint32_t i = 0; i < shown; ++i) {
    std::uint8_t index = 0;
    // Each item carries the same description, so the directory line stays the same while the
    // cursor moves. If one item fails, those already added are freed and the menu counts as
    // cancelled.
    if (ToviAddMenuItem(menu, list[i].Name, i == 0, '\0', &index) != OXA_SUCCESS ||
        ToviSetMenuItemDescription(menu, index, description) != OXA_SUCCESS) {
      (void)ToviFreeMenuItems(menu);
      return TOVI_MENU_CANCELLED;
    }
  }
  (void)ToviSetMenuCurrentItem(menu, current);
  std::uint8_t choice = TOVI_MENU_CANCELLED;
  if (ToviRunMenu(menu, &choice) != OXA_SUCCESS) choice = TOVI_MENU_CANCELLED;
  (void)ToviFreeMenuItems(menu);
  return choice;
}

// directory + name into the buffer; false when it does not fit.
bool JoinPath(char* buffer, std::size_t size, const char* directory, const char* name) {
  const int written = std::snprintf(buffer, size, "%s%s", directory, name);
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

}  // namespace

const char* ToviOpenFileDialog(const char* title, std::uint32_t filterKind, std::uint32_t sortKind,
                               const char* const* patterns, BOOLEAN enterDirectories, BOOLEAN restoreScreen,
                               BOOLEAN noManualEntry) {
  // Pattern lists end with a null pointer.
  static const char* const kEverythingButSelf[] = {"!.", nullptr};
  if (patterns == nullptr) patterns = kEverythingButSelf;
  if (title == nullptr) title = kDefaultTitle;
  // The dialog also works without this copy; the screen is then simply not put back.
  auto* saved = static_cast<TOVI_SCREEN*>(OxaAllocateMemory(sizeof(TOVI_SCREEN), __FILE__, __LINE__));
  if (saved != nullptr) (void)ToviSaveScreen(saved);
  TOVI_MENU menu = {};
  char remembered[TOVI_CURRENT_DIRECTORY_SIZE];
  // Copied out because the walk changes the current directory and asks for it again on each round.
  std::snprintf(remembered, sizeof remembered, "%s", ToviGetCurrentDirectory());
  const char* result = nullptr;
  // A directory that cannot be read could not be come back to: nothing is
  // listed and nothing is walked.
  std::uint8_t choice = 0;
  while (remembered[0] != '\0') {
    char directory[TOVI_CURRENT_DIRECTORY_SIZE];
    std::snprintf(directory, sizeof directory, "%s", ToviGetCurrentDirectory());
    if (directory[0] == '\0') break;
    TOVI_DIRECTORY_ENTRY* list = nullptr;
    const std::uint32_t count = ToviListDirectory(".", &list, filterKind, sortKind, patterns);
    if (count == 0) break;
    std::uint8_t picked = TOVI_MENU_REPAINT;
    // A repaint result builds the menu again from the same list, without reading the directory
    // again.
    while (picked == TOVI_MENU_REPAINT) {
      picked = RunDirectoryMenu(&menu, title, list, count, choice, noManualEntry, directory);
    }
    if (picked == TOVI_MENU_CANCELLED || picked >= count) {
      ToviFreeDirectoryList(list, count);
      break;
    }
    choice = picked;
    char path[TOVI_FILE_PATH_SIZE];
    // The path and the entry's kind must be taken before the list is freed, as both come from it.
    const bool fits = JoinPath(path, sizeof path, directory, list[picked].Name);
    const bool walk = enterDirectories && list[picked].Kind == TOVI_ENTRY_DIRECTORY;
    ToviFreeDirectoryList(list, count);
    // A path that does not fit ends the dialog without a result instead of returning a shortened
    // name.
    if (!fits) break;
    if (!walk) {
      std::memcpy(g_path, path, sizeof path);
      result = g_path;
      break;
    }
    if (ToviChangeDirectory(path) != OXA_SUCCESS) break;
    (void)ToviShowTextWindow("Scanning Directory...", 0, 0, 255, 255);
  }
  // Done before a name is asked for and on each way out of the loop, so the caller's relative
  // paths keep their meaning.
  if (remembered[0] != '\0') (void)ToviChangeDirectory(remembered);
  if (result != nullptr) _ToviNormalizeSlashes(g_path);
  // Manual entry overrides a picked file. The name is returned as typed, without the walked
  // directory in front, and an empty one gives null.
  if (menu.ManualEntryRequested) {
    const char* typed = ToviInputBox(title, "", kAnyText, TOVI_BOX_COLOR_WINDOW);
    result = typed != nullptr && typed[0] != '\0' ? typed : nullptr;
  }
  if (restoreScreen && saved != nullptr) (void)ToviRestoreScreen(saved);
  OxaFreeMemory(saved, __FILE__, __LINE__);
  return result;
}
