// Directories for the console library's file dialogs: enumeration over the
// platform's find calls, filtered and sorted directory lists, the current
// directory, and the wildcard matcher ('?', '*', a leading '!') the filters
// use.
#pragma once
#include "host/files.h"
#include "sdk/oxa/src/oxatypes.h"

// Entry kinds.
inline constexpr std::int32_t TOVI_ENTRY_NONE = 0;  // before the first entry
inline constexpr std::int32_t TOVI_ENTRY_FILE = 1;  // anything but a directory
inline constexpr std::int32_t TOVI_ENTRY_DIRECTORY = 2;

// Size of the buffer ToviGetCurrentDirectory returns.
inline constexpr std::uint32_t TOVI_CURRENT_DIRECTORY_SIZE = 1026;

// An open enumeration. It begins like a TOVI_DIRECTORY_ENTRY: the record
// itself is handed out as the current entry.
struct TOVI_DIRECTORY {
  const char* Name;      // into FindData; null until the first entry is read
  std::int32_t Kind;     // TOVI_ENTRY_*
  host::Handle Find;     // the platform's search, or kInvalidHandle
  host::FindData FindData;
  char* Pattern;         // the path and "*" or "/*"
  char* Path;            // copy of the path opened
};

// One entry of a directory list; the name is the list's own copy.
struct TOVI_DIRECTORY_ENTRY {
  char* Name;
  std::int32_t Kind;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(TOVI_DIRECTORY_ENTRY) == 8);
static_assert(sizeof(TOVI_DIRECTORY) == 284);
#else
static_assert(sizeof(TOVI_DIRECTORY_ENTRY) == 16);
static_assert(sizeof(TOVI_DIRECTORY) == 304);
#endif

// Filter kinds of ToviListDirectory: which entries the patterns admit.
inline constexpr std::uint32_t TOVI_FILTER_ALL = 0;
inline constexpr std::uint32_t TOVI_FILTER_DIRECTORIES = 1;
inline constexpr std::uint32_t TOVI_FILTER_FILES = 2;
inline constexpr std::uint32_t TOVI_FILTER_FILES_AND_PARENT = 3;  // and ".."
inline constexpr std::uint32_t TOVI_FILTER_FILES_AND_SELF = 4;    // and "."
inline constexpr std::uint32_t TOVI_FILTER_FILES_AND_DOTS = 5;    // and "." and ".."

// Sort kinds of ToviListDirectory; names compare without regard to case.
inline constexpr std::uint32_t TOVI_SORT_DIRECTORIES_FIRST = 0;
inline constexpr std::uint32_t TOVI_SORT_FILES_FIRST = 1;
inline constexpr std::uint32_t TOVI_SORT_PARENT_LAST_DIRECTORIES_FIRST = 2;
inline constexpr std::uint32_t TOVI_SORT_PARENT_LAST_FILES_FIRST = 3;
inline constexpr std::uint32_t TOVI_SORT_BY_NAME = 4;

// 1 admits the current entry of the enumeration.
typedef std::int32_t (*TOVI_DIRECTORY_FILTER)(void* userData, const TOVI_DIRECTORY* entry);
// Below, equal to or above 0 as a sorts before, with or after b.
typedef std::int32_t (*TOVI_DIRECTORY_COMPARE)(const TOVI_DIRECTORY_ENTRY* a, const TOVI_DIRECTORY_ENTRY* b);

// Opens an enumeration of the path (non-empty), positioned before its first
// entry; null when memory is short or the search finds nothing.
TOVI_DIRECTORY* ToviOpenDirectory(const char* path);
// The enumeration with its next entry current, or null at the end.
TOVI_DIRECTORY* ToviReadDirectory(TOVI_DIRECTORY* directory);
// Starts again: the next read gives the first entry. 0.
OXA_STATUS ToviRewindDirectory(TOVI_DIRECTORY* directory);
// Ends the search and frees the record. 0.
OXA_STATUS ToviCloseDirectory(TOVI_DIRECTORY* directory);

// Creates the directory; TRUE when that fails.
BOOLEAN ToviMakeDirectory(const char* path);
// Drops one trailing '\' from path (in place) and changes into it; 1 on
// failure, else 0.
OXA_STATUS ToviChangeDirectory(char* path);
// The current directory with '\' separators and a trailing '\'; an empty text
// when it cannot be read or does not fit the library's buffer.
const char* ToviGetCurrentDirectory();
// Turns every '/' into '\' in place.
void _ToviNormalizeSlashes(char* text);

// Lists the entries of path that filter admits, sorted with compare when it
// is given; stores the list (null when empty) and returns its length.
std::uint32_t ToviListDirectoryEx(const char* path, TOVI_DIRECTORY_ENTRY** list, TOVI_DIRECTORY_FILTER filter,
                                  TOVI_DIRECTORY_COMPARE compare, void* userData);
// The same with a filter kind, a sort kind and a null-terminated pattern
// array (null or empty: every name).
std::uint32_t ToviListDirectory(const char* path, TOVI_DIRECTORY_ENTRY** list, std::uint32_t filterKind,
                                std::uint32_t sortKind, const char* const* patterns);
void ToviFreeDirectoryList(TOVI_DIRECTORY_ENTRY* list, std::uint32_t count);

// TRUE when the name matches the pattern; '?' takes any one character (also
// the end of the name), '*' any run; a pattern beginning with '!' matches the
// names the rest of it does not match. Letters compare without regard to case
// in the first, exactly in the second.
BOOLEAN ToviMatchWildcardNoCase(const char* name, const char* pattern);
BOOLEAN ToviMatchWildcard(const char* name, const char* pattern);
