// The debug lines of the 40G iWARP tests' registered-buffer routines: their
// entry lines belong to the entry category alone, so a log of every other
// category has none of them, a log of that category alone has each.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_iwarp_stag.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

using fjelk_objects_test::ObjectsBench;

// Whether the lines logged while a buffer is registered and freed under the
// mask name both routines' entries.
struct FjelkStagEntryLines {
  bool registered = false;
  bool freed = false;
};

FjelkStagEntryLines FjelkStagEntriesUnder(ObjectsBench& bench, std::uint32_t mask) {
  const std::size_t from = bench.rig().Log().size();
  OxaSetDebugPrintMask(mask);
  OXA_FJELK_STAG stag{};
  const OXA_STATUS registered =
      _OxaFjelkRegisterPeSteeringTag(bench.rig().handle(), &bench.pd(), 5, 256, 0x1F, &stag);
  const OXA_STATUS freed = _OxaFjelkFreePeSteeringTag(bench.rig().handle(), &stag);
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  EXPECT_EQ(registered, OXA_SUCCESS);
  EXPECT_EQ(freed, OXA_SUCCESS);
  const std::string log = bench.rig().Log().substr(from);
  return {log.find("Entering _OxaFjelkRegisterPeSteeringTag") != std::string::npos,
          log.find("Entering _OxaFjelkFreePeSteeringTag") != std::string::npos};
}

TEST(FjelkStagDebugCategory, EntryLinesAreLoggedUnderTheEntryCategoryOnly) {
  ObjectsBench bench;
  const FjelkStagEntryLines others = FjelkStagEntriesUnder(bench, ~OXA_DEBUG_ENTRY);
  EXPECT_FALSE(others.registered);
  EXPECT_FALSE(others.freed);
  const FjelkStagEntryLines entry = FjelkStagEntriesUnder(bench, OXA_DEBUG_ENTRY);
  EXPECT_TRUE(entry.registered);
  EXPECT_TRUE(entry.freed);
}

}  // namespace
