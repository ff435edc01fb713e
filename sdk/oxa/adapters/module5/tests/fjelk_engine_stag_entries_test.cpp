// The 40G iWARP tests' registered buffers: an STag allocated and a region
// registered on it in the model's engine, freed again; a failing step
// gives 0xC86A8001 and gives back what it took, except a free the engine
// did not confirm, which keeps the buffer the engine may still write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_iwarp_stag.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"
#include "sim/machine.h"

namespace {

using fjelk_objects_test::ObjectsBench;

TEST(FjelkEngineStagEntries, RegisteredBufferIsTheEnginesRegionUntilFreed) {
  ObjectsBench bench;
  const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
  OXA_FJELK_STAG stag{};
  ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(bench.rig().handle(), &bench.pd(), 5, 1024, 0x1F, &stag), OXA_SUCCESS)
      << bench.rig().Log();
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks + 1);
  ASSERT_NE(stag.buffer, nullptr);
  EXPECT_EQ(stag.size, 1024u);
  EXPECT_EQ(stag.pd, &bench.pd());
  EXPECT_EQ(stag.stag_index, 5u);
  EXPECT_EQ(stag.access_bits, 0x1F);
  ASSERT_EQ(bench.engine().stags().count(5), 1u);
  const sim::FjelkEngine::Stag& engine_stag = bench.engine().stags().at(5);
  EXPECT_TRUE(engine_stag.registered);
  EXPECT_EQ(engine_stag.address, stag.buffer_pa);
  EXPECT_EQ(engine_stag.length, 1024u);
  EXPECT_EQ(engine_stag.pd_id, 3);
  EXPECT_EQ(engine_stag.access, 0x1F);
  // A fragment names the tag, not the bare index.
  EXPECT_EQ(_OxaFjelkSteeringTagOf(&stag), 5u << 8 | engine_stag.key);

  ASSERT_EQ(_OxaFjelkFreePeSteeringTag(bench.rig().handle(), &stag), OXA_SUCCESS) << bench.rig().Log();
  EXPECT_TRUE(bench.engine().stags().empty());
  EXPECT_EQ(stag.buffer, nullptr);
  EXPECT_EQ(stag.pd, nullptr);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks);
  EXPECT_EQ(_OxaFjelkFreePeSteeringTag(bench.rig().handle(), nullptr), 1u);
  const std::size_t ran = bench.opcodes().size();
  EXPECT_EQ(_OxaFjelkRegisterPeSteeringTag(bench.rig().handle(), &bench.pd(), 5, 64, 0, nullptr), 1u);
  EXPECT_EQ(_OxaFjelkRegisterPeSteeringTag(bench.rig().handle(), nullptr, 5, 64, 0, &stag), 1u);
  EXPECT_EQ(bench.opcodes().size(), ran);
}

TEST(FjelkEngineStagEntries, FailingStepsGiveBackWhatTheyTook) {
  struct Case {
    const char* name;
    int opcode;  // the engine fails every WQE of it
  };
  const Case cases[] = {{"allocation refused", 0x09}, {"registration refused", 0x0A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectsBench bench({{"error_opcode", c.opcode}});
    const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
    (void)bench.rig().Log();
    OXA_FJELK_STAG stag{};
    const std::size_t ran = bench.opcodes().size();
    EXPECT_EQ(_OxaFjelkRegisterPeSteeringTag(bench.rig().handle(), &bench.pd(), 5, 1024, 0, &stag),
              FJELK_OXA_PE_INIT_FAILED);
    const std::vector<std::uint8_t> issued(bench.opcodes().begin() + static_cast<std::ptrdiff_t>(ran),
                                           bench.opcodes().end());
    const std::vector<std::uint8_t> expected =
        c.opcode == 0x09 ? std::vector<std::uint8_t>{0x09} : std::vector<std::uint8_t>{0x09, 0x0A};
    EXPECT_EQ(issued, expected) << "a failed allocation registers nothing";
    EXPECT_NE(bench.rig().Log().find("poll_for_cqp_op_done returned error 0x"), std::string::npos);
    EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks) << "no buffer left behind";
    EXPECT_EQ(stag.buffer, nullptr);
    if (c.opcode == 0x0A) {
      // The STag itself was allocated; free it so the engine holds nothing.
      SKARV_DEALLOC_STAG_INFO dealloc{5, 3, 1};
      ASSERT_EQ(bench.mr_ops().dealloc_stag(bench.dev(), &dealloc, 0, 1), SKARV_SUCCESS);
      EXPECT_EQ(bench.Wait(SKARV_CQP_OP_DEALLOC_STAG), SKARV_SUCCESS);
    }
    EXPECT_TRUE(bench.engine().stags().empty());
  }
}

TEST(FjelkEngineStagEntries, AnUnconfirmedFreeKeepsTheBuffer) {
  ObjectsBench bench({{"error_opcode", 0x0D}});
  OXA_FJELK_STAG stag{};
  ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(bench.rig().handle(), &bench.pd(), 5, 512, 0, &stag), OXA_SUCCESS)
      << bench.rig().Log();
  const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
  const OXA_FJELK_STAG kept = stag;
  (void)bench.rig().Log();
  EXPECT_EQ(_OxaFjelkFreePeSteeringTag(bench.rig().handle(), &stag), FJELK_OXA_PE_INIT_FAILED);
  EXPECT_NE(bench.rig().Log().find("poll_for_cqp_op_done returned error 0x"), std::string::npos);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks) << "the buffer stays";
  EXPECT_EQ(stag.buffer, kept.buffer);
  EXPECT_EQ(stag.buffer_pa, kept.buffer_pa);
  EXPECT_EQ(bench.engine().stags().count(5), 1u) << "the engine still has the region";
  // The buffer is the caller's to give back now.
  OxaFreeDeviceDmaMemory(bench.rig().handle(), stag.buffer, "fjelk_iwarp", __LINE__);
}

}  // namespace
