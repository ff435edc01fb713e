// The control registers keep only their held bits, by generation, and the
// server generation comes out of a device reset with its power-up values.
#include <gtest/gtest.h>

#include "sim/devices/tests/tolva_bench.h"
#include "sim/devices/tolva_phy.h"

namespace sim::tolvatest {
namespace {

TEST(TolvaRegisterBits, WritesKeepOnlyTheHeldBits) {
  struct {
    const char* device_id;
    std::uint32_t offset;
    std::uint32_t reads;
  } const cases[] = {
      {"0x1A10", 0x2800, 0x5A5A5A50},  // later ones: 16-byte ring bases
      {"0x1A10", 0x2808, 0x000A5A00},  // ring length: 128-byte steps below 1 MB
      {"0x1A10", 0x5200, 0x5A5A5A5A},  // the multicast table keeps all
      {"0x1A80", 0x2800, 0x5A5A5A5A},  // not on the server generation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.device_id << " " << std::hex << c.offset);
    Bench b({{"device_id", c.device_id}});
    b.W(c.offset, 0x5A5A5A5A);
    EXPECT_EQ(b.R(c.offset), c.reads);
  }
}

TEST(TolvaRegisterBits, TheServerGenerationResetsToItsPowerUpValues) {
  Bench b({{"device_id", "0x1A80"}});
  b.W(0x30, 0);
  b.W(0x38, 0);
  b.W(kCtrl, 0x04000000);
  b.Wait(10'000'000);
  EXPECT_EQ(b.R(0x28), 0x00C28001u);
  EXPECT_EQ(b.R(0x2C), 0x00000100u);
  EXPECT_EQ(b.R(0x30), 0x00008808u);
  EXPECT_EQ(b.R(0x38), 0x81008100u);
  EXPECT_EQ(b.R(kCtrl) & 0x300, 0x200u);
  EXPECT_EQ(b.R(kEecd) & 0x30, 0x10u);
  Bench older({{"device_id", "0x1A10"}});
  EXPECT_EQ(older.R(0x38), 0u);
  EXPECT_EQ(older.R(kEecd) & 0x30, 0u);
}

TEST(TolvaPhyFaults, TheFirstWriteAfterEachSoftResetIsDropped) {
  Bench b({{"device_id", "0x1A80"}, {"phy", {{"ignored_writes", {{"4", 1}}}}}});
  sim::TolvaPhy* phy = b.model->phy();
  ASSERT_NE(phy, nullptr);
  phy->Write(1, 4, 0x0C61);
  EXPECT_EQ(phy->Read(1, 4), 0x0C61);   // not armed yet
  phy->Write(1, 0, 0x9140);
  phy->Write(1, 4, 0x01E1);
  EXPECT_EQ(phy->Read(1, 4), 0x0C61);   // dropped
  phy->Write(1, 0, 0x9140);
  phy->Write(1, 4, 0x01E1);
  EXPECT_EQ(phy->Read(1, 4), 0x01E1);   // only one was to be dropped
}

}  // namespace
}  // namespace sim::tolvatest
