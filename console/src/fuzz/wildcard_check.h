// Checks the wildcard matcher on one input: the name, a line end, then the
// pattern. Short inputs are compared with a plain reference walk that tries
// every number of characters per '*' (exponential, so only short ones); every
// input checks that a leading '!' turns the answer and that an exact match
// is also a match without regard to case. Shared by the fuzz target and the
// seed replay.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/src/tovios_i.h"

namespace wildcard_check {

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The walk as written out: position by position up to the longer length
// (the end of either reads as a zero character, which '?' matches); a '*'
// tries j = 0 .. (name rest + stars in the pattern rest - pattern rest)
// characters by putting j '?' before the pattern after it.
inline bool ReferenceWalk(const std::string& name, const std::string& pattern, bool noCase) {
  const std::size_t length = std::max(name.size(), pattern.size());
  for (std::size_t i = 0; i < length; ++i) {
    const char pc = i < pattern.size() ? pattern[i] : '\0';
    if (pc == '?') continue;
    if (pc == '*') {
      const std::string restName = i < name.size() ? name.substr(i) : std::string();
      const std::string restPattern = pattern.substr(i);
      const long stars = static_cast<long>(std::count(restPattern.begin(), restPattern.end(), '*'));
      const long absorb = static_cast<long>(restName.size()) + stars - static_cast<long>(restPattern.size());
      for (long j = 0; j <= std::max(absorb, 0L); ++j) {
        if (ReferenceWalk(restName, std::string(static_cast<std::size_t>(j), '?') + pattern.substr(i + 1), noCase)) {
          return true;
        }
      }
      return false;
    }
    const char nc = i < name.size() ? name[i] : '\0';
    if (noCase ? Lower(pc) != Lower(nc) : pc != nc) return false;
  }
  return true;
}

inline bool Reference(const std::string& name, std::string pattern, bool noCase) {
  bool negate = false;
  while (!pattern.empty() && pattern[0] == '!') {
    negate = !negate;
    pattern.erase(0, 1);
  }
  return ReferenceWalk(name, pattern, noCase) != negate;
}

// Small enough for the reference walk.
inline bool IsShort(const std::string& name, const std::string& pattern) {
  return name.size() <= 10 && pattern.size() <= 16 && std::count(pattern.begin(), pattern.end(), '*') <= 4;
}

inline std::size_t LeadingMarks(const std::string& pattern) {
  const std::size_t first = pattern.find_first_not_of('!');
  return first == std::string::npos ? pattern.size() : first;
}

struct Result {
  const char* failure;  // null when every check held
  bool matched;         // the answer without regard to case
};

inline Result Check(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  std::string name = input.substr(0, split);
  std::string pattern = split == std::string::npos ? std::string() : input.substr(split + 1);
  // Texts end at their first zero character.
  name = name.c_str();
  pattern = pattern.c_str();
  Result result{nullptr, false};
  const bool noCase = ToviMatchWildcardNoCase(name.c_str(), pattern.c_str()) != 0;
  const bool exact = ToviMatchWildcard(name.c_str(), pattern.c_str()) != 0;
  result.matched = noCase;
  const std::string negated = "!" + pattern;
  if ((ToviMatchWildcardNoCase(name.c_str(), negated.c_str()) != 0) == noCase ||
      (ToviMatchWildcard(name.c_str(), negated.c_str()) != 0) == exact) {
    result.failure = "a leading '!' does not turn the answer";
  } else if (LeadingMarks(pattern) % 2 == 0 ? exact && !noCase : noCase && !exact) {
    result.failure = "an exact match is not a match without regard to case";
  } else if (IsShort(name, pattern) &&
             (noCase != Reference(name, pattern, true) || exact != Reference(name, pattern, false))) {
    result.failure = "the answer differs from the reference walk";
  }
  return result;
}

}  // namespace wildcard_check
