// The test seam that makes allocations of one size fail: which calls fail,
// which pass, and that other sizes never notice.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

TEST(AllocationFailureSeam, SkipsThenFailsOnlyTheChosenSize) {
  constexpr std::uint32_t kSize = 777;
  _OxaFailAllocationsOfSize(kSize, 1, 2);
  void* other = OxaAllocateMemory(kSize + 1, __FILE__, __LINE__);  // another size: untouched
  void* first = OxaAllocateMemory(kSize, __FILE__, __LINE__);      // skipped: allocated
  void* second = OxaAllocateMemory(kSize, __FILE__, __LINE__);
  void* third = OxaAllocateMemory(kSize, __FILE__, __LINE__);
  void* fourth = OxaAllocateMemory(kSize, __FILE__, __LINE__);     // the failures are used up
  EXPECT_NE(other, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  OxaFreeMemory(other, __FILE__, __LINE__);
  OxaFreeMemory(first, __FILE__, __LINE__);
  OxaFreeMemory(fourth, __FILE__, __LINE__);

  // Count 0 ends the seam, whatever was left of it.
  _OxaFailAllocationsOfSize(kSize, 0, 5);
  _OxaFailAllocationsOfSize(kSize, 0, 0);
  void* after = OxaAllocateMemory(kSize, __FILE__, __LINE__);
  EXPECT_NE(after, nullptr);
  OxaFreeMemory(after, __FILE__, __LINE__);
}

}  // namespace
