// Bulk load of a Hosmi transmit ring: what the pool lends out is exactly
// what the loaded descriptors carry, and a packet larger than the caller's
// data is refused before anything is copied.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using tolva_test::ModuleRig;
using tolva_test::kTxRx;

class TolvaLoadPackets : public testing::Test {
 protected:
  TolvaLoadPackets() : rig_(OMBEL_DEV_ID_HOSMI_COPPER) {}
  void SetUp() override {
    ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
    h_ = rig_.handle();
    ASSERT_EQ(OxaStartAdapter(h_), OXA_SUCCESS);
  }
  OXA_TRANSMIT_BUFFER_POOL& Pool() { return rig_.record()->TransmitBufferPool; }
  std::int32_t References() {
    std::int32_t sum = 0;
    for (std::uint32_t i = 0; i < Pool().Count; ++i) sum += Pool().Slots[i].ReferenceCount;
    return sum;
  }
  OXA_TX_QUEUE_RECORD Tx() {
    OXA_TX_QUEUE_RECORD record{};
    EXPECT_EQ(OxaGetTransmitQueueRecordOnQueue(h_, 0, &record), OXA_SUCCESS);
    return record;
  }
  std::uint32_t CarriedDescriptors() {
    const OXA_TX_QUEUE_RECORD tx = Tx();
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < tx.DescriptorCount; ++i) n += tx.BufferIndexes[i] != 0xFFFFFFFFu ? 1 : 0;
    return n;
  }

  ModuleRig rig_;
  OXA_ADAPTER_HANDLE h_ = nullptr;
};

TEST_F(TolvaLoadPackets, BuffersNoDescriptorCarriesGoBackToThePool) {
  std::vector<std::uint8_t> packets(4 * 64, 0x21);
  std::uint32_t count = 2;
  ASSERT_EQ(OxaLoadPackets(h_, 0, packets.data(), 256, 64, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(CarriedDescriptors(), 2u);
  EXPECT_EQ(References(), 2) << "packets 2 and 3 were copied but no descriptor carries them";
}

TEST_F(TolvaLoadPackets, LoadingAgainOverTheSameDescriptorsLendsNoMore) {
  std::vector<std::uint8_t> packets(4 * 64, 0x42);
  for (int round = 0; round < 3; ++round) {
    std::uint32_t count = 10;
    ASSERT_EQ(OxaLoadPackets(h_, 0, packets.data(), 256, 64, &count), OXA_SUCCESS) << round;
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(References(), 10) << round;
  }
}

// The adapter layer's entry refuses such a packet already; the module's
// slot, which the bulk start and the diagnostics may reach directly, refuses
// it too rather than read past the data.
TEST_F(TolvaLoadPackets, APacketLargerThanTheDataIsRefused) {
  std::vector<std::uint8_t> data(64, 0x5A);
  std::uint32_t count = 4;
  EXPECT_EQ(OxaLoadPackets(h_, 0, data.data(), 64, 128, &count), OXA_INVALID_PARAMETER);
  const auto load = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::LoadPackets>(rig_.record()->Operations);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load(h_, 0, data.data(), 64, 128, &count), OXA_INVALID_PARAMETER);
  EXPECT_EQ(References(), 0);
  EXPECT_EQ(CarriedDescriptors(), 0u);
  // A packet of exactly the data's size is one packet.
  count = 4;
  ASSERT_EQ(OxaLoadPackets(h_, 0, data.data(), 64, 64, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(CarriedDescriptors(), 4u);
  EXPECT_EQ(References(), 4);
}

}  // namespace
