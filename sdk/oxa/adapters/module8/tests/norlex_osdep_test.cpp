// The norlex OS layer on the simulated machine: DMA blocks are refused for
// an empty size and for one past 32 bits (never cut to a small block), a
// block of one byte is given, and the singly headed list keeps its entries.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_osdep.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"

namespace norlex_osdep_test {
namespace {

using norlex_nvm_test::NvmRig;

TEST(NorlexOsdep, DmaBlocksOfNoSizeOrPast32BitsAreRefused) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  struct Case {
    std::uint64_t size;
    bool given;
  } cases[] = {{0, false}, {1, true}, {0xFFFFFFFFull + 2, false}};
  for (const Case& c : cases) {
    NORL_DMA_MEM mem{nullptr, 0, 0};
    void* va = norlex_alloc_dma_mem(rig.hw(), &mem, c.size);
    EXPECT_EQ(va != nullptr, c.given) << c.size;
    EXPECT_EQ(mem.va, va) << c.size;
    EXPECT_EQ(mem.size, c.given ? c.size : 0u) << c.size;
    EXPECT_EQ(mem.pa != 0, c.given) << c.size;
    norlex_free_dma_mem(rig.hw(), &mem);
    EXPECT_EQ(mem.va, nullptr);
  }
  NORL_DMA_MEM mem{nullptr, 0, 0};
  EXPECT_EQ(norlex_alloc_dma_mem(nullptr, &mem, 64), nullptr);
  EXPECT_EQ(mem.va, nullptr);
}

TEST(NorlexOsdep, SinglyHeadedListAddsAtTheHeadAndDeletesAnyEntry) {
  NORLEX_SLIST_HEAD head;
  norlex_init_slist_head(&head);
  EXPECT_TRUE(norlex_slist_empty(&head));
  NORLEX_SLIST_ENTRY a{}, b{};
  norlex_slist_add_head(&a, &head);
  EXPECT_FALSE(norlex_slist_empty(&head));
  norlex_slist_add_head(&b, &head);
  EXPECT_EQ(head.first, &b);
  EXPECT_EQ(b.next, &a);
  norlex_slist_del(&a, &head);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_FALSE(norlex_slist_empty(&head));
  norlex_slist_del(&b, &head);
  EXPECT_TRUE(norlex_slist_empty(&head));
}

}  // namespace
}  // namespace norlex_osdep_test
