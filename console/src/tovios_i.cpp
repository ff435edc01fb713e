/*
 * Enumerates directories through the host's file search, builds filtered and sorted lists of their
 * entries, matches names against wildcards, and changes or reports the current directory. A
 * directory is opened, read one entry at a time and closed; the list functions run that cycle
 * themselves, reading twice so that the array can be sized before it is filled. The ready-made
 * filters receive their patterns through userData and end in the same matcher as the public
 * wildcard functions. A finished list owns copies of its names and outlives the search it came
 * from.
 */
#include "console/src/tovios_i.h"

#include <cstring>

#include "console/src/tovihelper_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr std::uint32_t kDebugAllocationErrors = 0x800000;

// ToviGetCurrentDirectory hands out this buffer itself, so its next call overwrites the text an
// earlier caller still holds; a path that must last has to be copied.
char g_currentDirectory[TOVI_CURRENT_DIRECTORY_SIZE];

// ---------------------------------------------------------------------------
// Wildcard matching

struct WildcardWalk {
  const char* name;
  std::uint32_t nameLength;
  const char* pattern;
  std::uint32_t patternLength;
  BOOLEAN noCase;
};

BOOLEAN SameCharacter(const WildcardWalk& w, char p, char n) {
  return w.noCase ? ToviToLower(p) == ToviToLower(n) : p == n;
}

// Walks name from p against pattern from q, position by position up to the
// longer of the two rests; the end of either reads as a zero character, which
// a '?' matches. At the first '*' the walk stops: the star absorbs j
// characters, 0 <= j <= the name's rest less the pattern's other characters
// (j = 0 at least), and the answer is whether the walk from the position j
// further on and the character after the star succeeds. nextTrue[x] is the
// first position at or after x from which the walk after that star succeeds
// (nameLength + 1 when none does); starsFromNext counts the stars from that
// star on.
BOOLEAN WalkFrom(const WildcardWalk& w, std::uint32_t p, std::uint32_t q, const std::uint32_t* nextTrue,
                 std::uint32_t starsFromNext) {
  // p may equal nameLength and q may equal patternLength, but neither may be larger: the
  // differences are unsigned and would wrap.
  const std::uint32_t nameRest = w.nameLength - p;
  const std::uint32_t patternRest = w.patternLength - q;
  const std::uint32_t limit = nameRest > patternRest ? nameRest : patternRest;
  for (std::uint32_t i = 0; i < limit; ++i) {
    // The zero read past the pattern's end is what rejects leftover name characters: for "ab"
    // against "a" the second step compares zero with 'b' and fails.
    const char pc = q + i < w.patternLength ? w.pattern[q + i] : '\0';
    if (pc == '?') continue;
    if (pc == '*') {
      const std::uint32_t star = q + i;
      const std::uint32_t restStart = p + i < w.nameLength ? p + i : w.nameLength;
      // The pattern's rest counts the star and all that follows; adding starsFromNext takes the
      // stars out again. For "a.txt" against "*.txt" this gives 5 + 1 - 5 = 1, just the 'a'. The
      // sum is signed because the pattern's rest can be the longer one.
      const std::int64_t absorb = static_cast<std::int64_t>(w.nameLength - restStart) + starsFromNext -
                                  static_cast<std::int64_t>(w.patternLength - star);
      const std::uint32_t most = absorb > 0 ? static_cast<std::uint32_t>(absorb) : 0;
      // Knowing the first position that works is enough: if that one lies beyond the star's reach,
      // so do the later ones. In the "*.txt" example nextTrue[0] is 1 and the reach ends at 0 + 1,
      // so the name matches.
      return nextTrue[restStart] <= restStart + most ? TRUE : FALSE;
    }
    const char nc = p + i < w.nameLength ? w.name[p + i] : '\0';
    if (!SameCharacter(w, pc, nc)) return FALSE;
  }
  return TRUE;
}

// The walk of the whole name against the whole pattern. Each star's answers
// for every name position are worked out once, from the last star to the
// first, so the time is bounded by (name length + 1) x pattern length.
BOOLEAN MatchWalk(const char* name, const char* pattern, BOOLEAN noCase) {
  WildcardWalk w{name, static_cast<std::uint32_t>(std::strlen(name)), pattern,
                 static_cast<std::uint32_t>(std::strlen(pattern)), noCase};
  std::uint32_t stars = 0;
  for (std::uint32_t i = 0; i < w.patternLength; ++i) stars += pattern[i] == '*' ? 1 : 0;
  // Without a star the walk never reads nextTrue, so the null pointer is fine and nothing is
  // allocated.
  if (stars == 0) return WalkFrom(w, 0, 0, nullptr, 0);

  const std::uint32_t slots = w.nameLength + 2;
  // Keeps the size below within 32 bits: at the largest length allowed, two rows of 0x10000001
  // slots of 4 bytes take 0x80000008 bytes.
  if (w.nameLength > 0x0FFFFFFF) {
    OxaDebugPrint(kDebugAllocationErrors, "Error: Out of memory!!\n");
    return FALSE;
  }
  auto* nextTrue = static_cast<std::uint32_t*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(2 * slots * sizeof(std::uint32_t)), __FILE__, __LINE__));
  if (nextTrue == nullptr) {
    OxaDebugPrint(kDebugAllocationErrors, "Error: Out of memory!!\n");
    return FALSE;
  }
  // Two rows are enough, because a star's answers depend only on those of the next star to its
  // right.
  std::uint32_t* below = nextTrue;       // answers after the star last worked out
  std::uint32_t* current = nextTrue + slots;
  std::uint32_t starsFrom = 0;  // stars from the star being worked out on
  // For "abc" against "*b*" the last star gives 3 at positions 0 to 3, since only the name's end
  // satisfies an empty rest. The first star then gives 1 at positions 0 and 1 and 4 after that, as
  // 'b' stands at position 1.
  for (std::uint32_t s = w.patternLength; s-- > 0;) {
    if (pattern[s] != '*') continue;
    ++starsFrom;
    const std::uint32_t* next = starsFrom > 1 ? below : nullptr;
    // The "none" mark lies past the furthest position a star can reach, so the comparison in
    // WalkFrom fails on it without a separate test.
    current[w.nameLength + 1] = w.nameLength + 1;
    // Runs from the name's end to its start, so that a position that fails can take over the
    // answer already found to its right.
    for (std::uint32_t x = w.nameLength + 1; x-- > 0;) {
      current[x] = WalkFrom(w, x, s + 1, next, starsFrom - 1) ? x : current[x + 1];
    }
    // Swapping the rows lets the next star to the left read these answers while it overwrites the
    // older ones.
    std::uint32_t* done = current;
    current = below;
    below = done;
  }
  // After the last swap, below holds the answers of the leftmost star, the first one this walk can
  // meet.
  const BOOLEAN matched = WalkFrom(w, 0, 0, below, stars);
  OxaFreeMemory(nextTrue, __FILE__, __LINE__);
  return matched;
}

// A null argument gives FALSE before any '!' is looked at, so negation does not turn it round.
// "!*.txt" accepts "a.c", and "!!" cancels out. A '!' further into the pattern is an ordinary
// character.
BOOLEAN Match(const char* name, const char* pattern, BOOLEAN noCase) {
  if (name == nullptr || pattern == nullptr) return FALSE;
  BOOLEAN negate = FALSE;
  while (*pattern == '!') {  // each leading '!' turns the answer of the rest
    negate = !negate;
    ++pattern;
  }
  const BOOLEAN matched = MatchWalk(name, pattern, noCase);
  return negate ? !matched : matched;
}

// ---------------------------------------------------------------------------
// Directory lists: the filters and orders of ToviListDirectory

BOOLEAN MatchesPatterns(void* userData, const char* name) {
  // userData is an array of patterns ended by a null pointer. One matching pattern is enough, and
  // a null or empty array lets every name through.
  const auto* patterns = static_cast<const char* const*>(userData);
  if (patterns == nullptr || patterns[0] == nullptr) return TRUE;
  for (; *patterns != nullptr; ++patterns) {
    if (ToviMatchWildcardNoCase(name, *patterns)) return TRUE;
  }
  return FALSE;
}

bool IsDirectory(const TOVI_DIRECTORY* entry) { return entry->Kind == TOVI_ENTRY_DIRECTORY; }
bool IsNamed(const TOVI_DIRECTORY* entry, const char* name) { return std::strcmp(entry->Name, name) == 0; }
bool IsMatchingFile(void* userData, const TOVI_DIRECTORY* entry) {
  return !IsDirectory(entry) && MatchesPatterns(userData, entry->Name);
}

std::int32_t FilterAll(void* userData, const TOVI_DIRECTORY* entry) {
  return MatchesPatterns(userData, entry->Name) ? 1 : 0;
}
// "." and ".." are directories like the others here and appear only if a pattern accepts them.
std::int32_t FilterDirectories(void* userData, const TOVI_DIRECTORY* entry) {
  return IsDirectory(entry) && MatchesPatterns(userData, entry->Name) ? 1 : 0;
}
std::int32_t FilterFiles(void* userData, const TOVI_DIRECTORY* entry) {
  return IsMatchingFile(userData, entry) ? 1 : 0;
}
// The patterns apply to files only; ".." is kept whatever they say. The two filters below treat
// "." and both dot entries in the same way.
std::int32_t FilterFilesAndParent(void* userData, const TOVI_DIRECTORY* entry) {
  return IsMatchingFile(userData, entry) || (IsDirectory(entry) && IsNamed(entry, "..")) ? 1 : 0;
}
std::int32_t FilterFilesAndSelf(void* userData, const TOVI_DIRECTORY* entry) {
  return IsMatchingFile(userData, entry) || (IsDirectory(entry) && IsNamed(entry, ".")) ? 1 : 0;
}
std::int32_t FilterFilesAndDots(void* userData, const TOVI_DIRECTORY* entry) {
  return IsMatchingFile(userData, entry) ||
                 (IsDirectory(entry) && (IsNamed(entry, ".") || IsNamed(entry, "..")))
             ? 1
             : 0;
}

// ToviListDirectory uses its filterKind as an index here, so reordering the entries changes what
// existing callers get.
constexpr TOVI_DIRECTORY_FILTER kFilters[] = {FilterAll,           FilterDirectories,  FilterFiles,
                                              FilterFilesAndParent, FilterFilesAndSelf, FilterFilesAndDots};

// Directories before files (or after, with filesFirst); 0 when of one kind.
std::int32_t CompareKinds(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b, bool filesFirst) {
  const bool aDirectory = a->Kind == TOVI_ENTRY_DIRECTORY;
  const bool bDirectory = b->Kind == TOVI_ENTRY_DIRECTORY;
  if (aDirectory == bDirectory) return 0;
  // With filesFirst false, a directory as a gives -1 and a file as a gives 1; filesFirst swaps the
  // two.
  return aDirectory != filesFirst ? -1 : 1;
}
// ".." after everything else; 0 when neither or both are "..".
std::int32_t CompareParentLast(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b) {
  const bool aParent = std::strcmp(a->Name, "..") == 0;
  const bool bParent = std::strcmp(b->Name, "..") == 0;
  if (aParent == bParent) return 0;
  return aParent ? 1 : -1;
}
// Names that differ only in case compare as equal, and the heap sort does not keep equal entries
// in their original order.
std::int32_t CompareNames(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b) {
  return ToviStringCompareNoCase(a->Name, b->Name);
}

std::int32_t SortDirectoriesFirst(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b) {
  const std::int32_t kinds = CompareKinds(a, b, false);
  return kinds != 0 ? kinds : CompareNames(a, b);
}
std::int32_t SortFilesFirst(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b) {
  const std::int32_t kinds = CompareKinds(a, b, true);
  return kinds != 0 ? kinds : CompareNames(a, b);
}
// The test for ".." must come before the one for kinds, or ".." would be sorted in among the
// directories.
std::int32_t SortParentLastDirectoriesFirst(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b) {
  const std::int32_t parent = CompareParentLast(a, b);
  return parent != 0 ? parent : SortDirectoriesFirst(a, b);
}
std::int32_t SortParentLastFilesFirst(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b) {
  const std::int32_t parent = CompareParentLast(a, b);
  return parent != 0 ? parent : SortFilesFirst(a, b);
}

// Indexed by the sortKind of ToviListDirectory, so the order is fixed for callers as it is in
// kFilters. The last entry ignores kinds and sorts by name alone.
constexpr TOVI_DIRECTORY_COMPARE kSorts[] = {SortDirectoriesFirst, SortFilesFirst, SortParentLastDirectoriesFirst,
                                             SortParentLastFilesFirst, CompareNames};

// Heap sort: stays inside the list whatever the callback answers.
void SiftDown(TOVI_DIRECTORY_ENTRY* list, std::uint32_t root, std::uint32_t count, TOVI_DIRECTORY_COMPARE compare) {
  // Expects both subtrees of root to be heaps already, with the largest entry on top. The entry at
  // root sinks, changing places with its larger child, until neither child is larger.
  for (;;) {
    std::uint32_t largest = root;
    const std::uint32_t left = 2 * root + 1;
    const std::uint32_t right = left + 1;
    if (left < count && compare(&list[left], &list[largest]) > 0) largest = left;
    if (right < count && compare(&list[right], &list[largest]) > 0) largest = right;
    if (largest == root) return;
    const TOVI_DIRECTORY_ENTRY held = list[root];
    list[root] = list[largest];
    list[largest] = held;
    root = largest;
  }
}

void SortEntries(TOVI_DIRECTORY_ENTRY* list, std::uint32_t count, TOVI_DIRECTORY_COMPARE compare) {
  // Entries from count / 2 on have no children and are heaps already. With 5 entries, only 1 and
  // then 0 need sifting.
  for (std::uint32_t i = count / 2; i-- > 0;) SiftDown(list, i, count, compare);
  for (std::uint32_t end = count; end-- > 1;) {
    // The top is the largest entry left, so it moves to the end of the unsorted part, which then
    // shrinks by one. Whole entries are exchanged, so each name stays with its kind.
    const TOVI_DIRECTORY_ENTRY held = list[0];
    list[0] = list[end];
    list[end] = held;
    SiftDown(list, 0, end, compare);
  }
}

// Leaves room for extra more characters after the text, so that the caller can append to the copy
// in place. The caller frees it; null means the allocation failed.
char* CopyText(const char* text, std::size_t extra) {
  const std::size_t length = std::strlen(text);
  const auto size = static_cast<std::uint32_t>(length + extra + 1);
  auto* copy = static_cast<char*>(OxaAllocateMemory(size, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Name points into FindData, so the next read replaces the text under it; a name that must last
// has to be copied, as ToviListDirectoryEx does.
void FillCurrentEntry(TOVI_DIRECTORY* directory) {
  directory->Name = directory->FindData.name;
  directory->Kind =
      (directory->FindData.attributes & host::kFileAttributeDirectory) != 0 ? TOVI_ENTRY_DIRECTORY : TOVI_ENTRY_FILE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumeration

TOVI_DIRECTORY* ToviOpenDirectory(const char* path) {
  // Refusing an empty path also keeps the look at its last character, further down, inside the
  // text.
  if (path == nullptr || *path == '\0') return nullptr;
  auto* directory = static_cast<TOVI_DIRECTORY*>(OxaAllocateMemory(sizeof(TOVI_DIRECTORY), __FILE__, __LINE__));
  if (directory == nullptr) return nullptr;
  // Set before anything can fail, so that ToviCloseDirectory does not try to close a search that
  // was never started.
  directory->Find = host::kInvalidHandle;
  directory->Path = CopyText(path, 0);
  directory->Pattern = CopyText(path, 2);
  if (directory->Path == nullptr || directory->Pattern == nullptr) {
    ToviCloseDirectory(directory);
    return nullptr;
  }
  const char last = path[std::strlen(path) - 1];
  std::strcat(directory->Pattern, last == '/' || last == '\\' ? "*" : "/*");
  directory->Find = host::FindFirstFile(directory->Pattern, &directory->FindData);
  if (directory->Find == host::kInvalidHandle) {
    ToviCloseDirectory(directory);
    return nullptr;
  }
  return directory;
}

// Returns the same object for each entry, updated in place, and null at the end. A null Name marks
// that the entry fetched with the search has not been handed out yet.
TOVI_DIRECTORY* ToviReadDirectory(TOVI_DIRECTORY* directory) {
  if (directory == nullptr || directory->Find == host::kInvalidHandle) return nullptr;
  // The first entry came with the search's start; the others are asked for.
  if (directory->Name != nullptr && !host::FindNextFile(directory->Find, &directory->FindData)) return nullptr;
  FillCurrentEntry(directory);
  return directory;
}

OXA_STATUS ToviRewindDirectory(TOVI_DIRECTORY* directory) {
  if (directory == nullptr) return OXA_INVALID_PARAMETER;
  if (directory->Find != host::kInvalidHandle) host::FindClose(directory->Find);
  // Clearing Name makes the next read deliver the new search's first entry instead of skipping to
  // its second. If the search cannot be restarted, Find is invalid and that read returns null.
  directory->Name = nullptr;
  directory->Kind = TOVI_ENTRY_NONE;
  directory->Find = host::FindFirstFile(directory->Pattern, &directory->FindData);
  return OXA_SUCCESS;
}

OXA_STATUS ToviCloseDirectory(TOVI_DIRECTORY* directory) {
  if (directory == nullptr) return OXA_INVALID_PARAMETER;
  if (directory->Find != host::kInvalidHandle) host::FindClose(directory->Find);
  OxaFreeMemory(directory->Pattern, __FILE__, __LINE__);
  OxaFreeMemory(directory->Path, __FILE__, __LINE__);
  OxaFreeMemory(directory, __FILE__, __LINE__);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Current directory

BOOLEAN ToviMakeDirectory(const char* path) { return host::CreateDirectory(path) ? FALSE : TRUE; }

// Cuts a trailing '\' in the caller's own text, so path must be writable, and it stays cut even
// when the change fails.
OXA_STATUS ToviChangeDirectory(char* path) {
  if (path == nullptr) return OXA_INVALID_PARAMETER;
  const std::size_t length = std::strlen(path);
  // A lone '\' is the root and stays.
  if (length > 1 && path[length - 1] == '\\') path[length - 1] = '\0';
  return host::SetCurrentDirectory(path) ? OXA_SUCCESS : OXA_INVALID_PARAMETER;
}

const char* ToviGetCurrentDirectory() {
  const std::uint32_t length = host::GetCurrentDirectory(TOVI_CURRENT_DIRECTORY_SIZE, g_currentDirectory);
  if (length == 0 || length >= TOVI_CURRENT_DIRECTORY_SIZE) {
    g_currentDirectory[0] = '\0';
    return g_currentDirectory;
  }
  // Done before the check of the last character, so that a path ending in '/' does not get a
  // second separator.
  _ToviNormalizeSlashes(g_currentDirectory);
  if (g_currentDirectory[length - 1] != '\\') {
    // A path that has no room for its '\' is no path: never a cut one.
    if (length + 1 >= TOVI_CURRENT_DIRECTORY_SIZE) {
      g_currentDirectory[0] = '\0';
      return g_currentDirectory;
    }
    g_currentDirectory[length] = '\\';
    g_currentDirectory[length + 1] = '\0';
  }
  return g_currentDirectory;
}

void _ToviNormalizeSlashes(char* text) { ToviReplaceChar(text, '/', '\\'); }

// ---------------------------------------------------------------------------
// Directory lists

std::uint32_t ToviListDirectoryEx(const char* path, TOVI_DIRECTORY_ENTRY** list, TOVI_DIRECTORY_FILTER filter,
                                  TOVI_DIRECTORY_COMPARE compare, void* userData) {
  if (filter == nullptr || list == nullptr) return 0;
  *list = nullptr;
  TOVI_DIRECTORY* directory = ToviOpenDirectory(path);
  if (directory == nullptr) return 0;
  std::uint32_t count = 0;
  // The filter sees each entry in both passes, so it should answer the same each time. Only an
  // answer of exactly 1 selects an entry.
  while (ToviReadDirectory(directory) != nullptr) {
    if (filter(userData, directory) == 1) ++count;
  }
  ToviRewindDirectory(directory);
  TOVI_DIRECTORY_ENTRY* entries = nullptr;
  if (count != 0) {
    entries = static_cast<TOVI_DIRECTORY_ENTRY*>(
        OxaAllocateMemory(static_cast<std::uint32_t>(count * sizeof(TOVI_DIRECTORY_ENTRY)), __FILE__, __LINE__));
    if (entries == nullptr) count = 0;
  }
  std::uint32_t filled = 0;
  // The directory may change between the passes: the count keeps new entries from overrunning the
  // array, and if entries have gone, filled ends up smaller. That is why filled is returned and
  // not count.
  while (filled < count && ToviReadDirectory(directory) != nullptr) {
    if (filter(userData, directory) != 1) continue;
    entries[filled].Name = CopyText(directory->Name, 0);
    if (entries[filled].Name == nullptr) {
      // Only the first filled entries have names by now, so exactly those are released; the caller
      // then gets a null list and 0.
      ToviFreeDirectoryList(entries, filled);
      entries = nullptr;
      count = filled = 0;
      break;
    }
    entries[filled].Kind = directory->Kind;
    ++filled;
  }
  if (filled == 0 && entries != nullptr) {
    OxaFreeMemory(entries, __FILE__, __LINE__);
    entries = nullptr;
  }
  if (compare != nullptr && filled > 1) SortEntries(entries, filled, compare);
  ToviCloseDirectory(directory);
  *list = entries;
  return filled;
}

std::uint32_t ToviListDirectory(const char* path, TOVI_DIRECTORY_ENTRY** list, std::uint32_t filterKind,
                                std::uint32_t sortKind, const char* const* patterns) {
  const std::uint32_t filters = sizeof kFilters / sizeof kFilters[0];
  const std::uint32_t sorts = sizeof kSorts / sizeof kSorts[0];
  // Cleared here as well, because an unknown filterKind returns before ToviListDirectoryEx can do
  // it. An unknown sortKind is accepted and leaves the entries in the order the search gave them.
  if (list != nullptr) *list = nullptr;
  if (filterKind >= filters) return 0;
  return ToviListDirectoryEx(path, list, kFilters[filterKind], sortKind < sorts ? kSorts[sortKind] : nullptr,
                             const_cast<char**>(patterns));
}

// count must be the number returned with the list, since nothing in the array marks its end.
void ToviFreeDirectoryList(TOVI_DIRECTORY_ENTRY* list, std::uint32_t count) {
  if (list == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) OxaFreeMemory(list[i].Name, __FILE__, __LINE__);
  OxaFreeMemory(list, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Wildcards

BOOLEAN ToviMatchWildcardNoCase(const char* name, const char* pattern) { return Match(name, pattern, TRUE); }

// Case counts here: "*.txt" accepts "a.txt" but not "A.TXT", which ToviMatchWildcardNoCase accepts
// too.
BOOLEAN ToviMatchWildcard(const char* name, const char* pattern) { return Match(name, pattern, FALSE); }
