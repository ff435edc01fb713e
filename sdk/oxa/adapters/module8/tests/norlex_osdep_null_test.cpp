// The norlex OS layer's memory fill ignores a null destination, as its copy
// does, and fills a real one of either kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module8/norlex_osdep.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"

namespace norlex_osdep_test {
namespace {

using norlex_nvm_test::NvmRig;

TEST(NorlexOsdepNull, FillIgnoresANullDestinationAndFillsARealOne) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  NORL_DMA_MEM mem{nullptr, 0, 0};
  ASSERT_NE(norlex_alloc_dma_mem(rig.hw(), &mem, 32), nullptr);
  std::uint8_t plain[32];
  std::memset(plain, 0x11, sizeof(plain));
  for (const std::uint32_t kind : {NORLEX_NONDMA_MEM, NORLEX_DMA_MEM}) {
    norlex_memset(nullptr, 0xA5, 32, kind);
    norlex_memcpy(nullptr, plain, 32, NORLEX_NONDMA_TO_NONDMA);
  }
  norlex_memset(plain, 0x5A, 16, NORLEX_NONDMA_MEM);
  norlex_memset(mem.va, 0xC3, 32, NORLEX_DMA_MEM);
  std::uint8_t back[32] = {};
  norlex_memcpy(back, mem.va, 32, NORLEX_DMA_TO_NONDMA);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(plain[i], i < 16 ? 0x5A : 0x11) << i;
    EXPECT_EQ(back[i], 0xC3) << i;
  }
  norlex_free_dma_mem(rig.hw(), &mem);
}

}  // namespace
}  // namespace norlex_osdep_test
