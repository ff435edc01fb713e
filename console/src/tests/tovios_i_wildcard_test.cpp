// Wildcard matching: the listed cases, every short name and pattern against
// the reference walk, and long names with many stars in polynomial time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/src/fuzz/wildcard_check.h"
#include "console/src/tovios_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovios_i_wildcard_test {

struct WildcardCase {
  const char* name;
  const char* pattern;
  bool noCase;  // expected answer without regard to case
  bool exact;   // expected answer with letters compared exactly
};

class WildcardCases : public testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardCases, Answer) {
  const WildcardCase& c = GetParam();
  EXPECT_EQ(ToviMatchWildcardNoCase(c.name, c.pattern) != 0, c.noCase) << c.name << " ~ " << c.pattern;
  EXPECT_EQ(ToviMatchWildcard(c.name, c.pattern) != 0, c.exact) << c.name << " ~ " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WildcardCases,
    testing::Values(WildcardCase{"abc", "a*c", true, true}, WildcardCase{"ac", "a*c", true, true},
                    WildcardCase{"ab", "a*c", false, false}, WildcardCase{"ab", "ab?", true, true},
                    WildcardCase{"abc", "ab?", true, true}, WildcardCase{"abcd", "ab?", false, false},
                    WildcardCase{"a.bin", "!*.txt", true, true}, WildcardCase{"b.TXT", "!*.txt", false, true},
                    WildcardCase{"b.TXT", "*.txt", true, false}, WildcardCase{"A.BIN", "a.bin", true, false},
                    // A '*' absorbs no more than the name's rest less the pattern's other characters.
                    WildcardCase{"abc", "*c?", false, false}, WildcardCase{"abc", "*b?", true, true},
                    // Past the name's end only '?' matches.
                    WildcardCase{"a", "a??", true, true}, WildcardCase{"a", "a?c", false, false},
                    WildcardCase{"a", "a*?", true, true}, WildcardCase{"", "", true, true},
                    WildcardCase{"", "*", true, true}, WildcardCase{"x", "", false, false},
                    WildcardCase{"ab", "!!a*", true, true}, WildcardCase{"100%.bin", "*%*", true, true},
                    WildcardCase{"sub", "*.bin", false, false}));

TEST(Wildcard, NullTextsMatchNothing) {
  EXPECT_FALSE(ToviMatchWildcardNoCase(nullptr, "*"));
  EXPECT_FALSE(ToviMatchWildcard("a", nullptr));
}

// Every name over {a, b} of up to four letters against every pattern over
// {a, B, ?, *} of up to four characters, with and without a leading '!'.
TEST(Wildcard, ShortTextsAgreeWithReferenceWalk) {
  std::vector<std::string> names{""};
  std::vector<std::string> patterns{""};
  for (std::size_t from = 0; names.back().size() < 4;) {
    const std::size_t to = names.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const char c : std::string("ab")) names.push_back(names[i] + c);
    }
    from = to;
  }
  for (std::size_t from = 0; patterns.back().size() < 4;) {
    const std::size_t to = patterns.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const char c : std::string("aB?*")) patterns.push_back(patterns[i] + c);
    }
    from = to;
  }
  ASSERT_EQ(names.size(), 31u);
  ASSERT_EQ(patterns.size(), 341u);
  int mismatches = 0;
  int matches = 0;
  for (const std::string& name : names) {
    for (const std::string& base : patterns) {
      for (const std::string& pattern : {base, "!" + base}) {
        const bool noCase = ToviMatchWildcardNoCase(name.c_str(), pattern.c_str()) != 0;
        const bool exact = ToviMatchWildcard(name.c_str(), pattern.c_str()) != 0;
        matches += noCase ? 1 : 0;
        if (noCase != wildcard_check::Reference(name, pattern, true) ||
            exact != wildcard_check::Reference(name, pattern, false)) {
          if (++mismatches <= 10) ADD_FAILURE() << "'" << name << "' ~ '" << pattern << "'";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(matches, 31 * 341);  // a pattern and its negation: exactly one matches
}

// Trying every split per star takes exponential time on these; the matcher
// answers at once.
TEST(Wildcard, LongNamesWithManyStars) {
  std::string stars;
  for (int i = 0; i < 40; ++i) stars += "*a";
  const std::string name(255, 'a');
  EXPECT_FALSE(ToviMatchWildcardNoCase(name.c_str(), (stars + "*b").c_str()));
  EXPECT_TRUE(ToviMatchWildcardNoCase((name + "b").c_str(), (stars + "*B").c_str()));
  EXPECT_FALSE(ToviMatchWildcard((name + "b").c_str(), (stars + "*B").c_str()));
  EXPECT_TRUE(ToviMatchWildcard(name.c_str(), (stars + "*").c_str()));
  // More characters than the name holds: no star can absorb any.
  EXPECT_FALSE(ToviMatchWildcard(std::string(30, 'a').c_str(), (stars + "*").c_str()));
}

TEST(Wildcard, OutOfMemoryMatchesNothing) {
  // The working table of a star pattern over a three-character name.
  const std::uint32_t table = 2 * (3 + 2) * sizeof(std::uint32_t);
  _OxaFailAllocationsOfSize(table, 0, 1);
  EXPECT_FALSE(ToviMatchWildcard("abc", "a*"));
  _OxaFailAllocationsOfSize(table, 0, 0);
  EXPECT_TRUE(ToviMatchWildcard("abc", "a*"));
}

}  // namespace tovios_i_wildcard_test
