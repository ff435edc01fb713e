// Test queues and test traffic of the 40G module on the simulated controller:
// the queues an adapter opened for traffic gets, their rings and contexts,
// frames sent in MAC loopback and received byte for byte, completion by
// descriptor and by head write-back, packet sets, the enable poll, and the
// ring sizes of the allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_hmc.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/clock.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kTraffic;
using fjelk_test::kUnavailable;
constexpr std::uint32_t kMacLoopbackRegister = 0x1E2000;  // + 4 x port, bit 15

nlohmann::json TrafficDervosk() { return {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}; }

// A broadcast frame of `size` bytes (without its FCS) whose payload counts
// from `seed`.
std::vector<std::uint8_t> Frame(std::uint32_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(size);
  for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
  const std::uint8_t source[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  std::memcpy(frame.data() + 6, source, 6);
  frame[12] = 0x88;
  frame[13] = 0xB5;
  for (std::uint32_t i = 14; i < size; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 7);
  return frame;
}

// The frame as the wire carries it: with its FCS (CRC-32, least significant
// byte first).
std::vector<std::uint8_t> WithFcs(std::vector<std::uint8_t> frame) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : frame) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return frame;
}

std::vector<std::uint8_t> Lldp(std::uint8_t seed) {
  std::vector<std::uint8_t> frame = Frame(80, seed);
  frame[12] = 0x88;
  frame[13] = 0xCC;
  return frame;
}

class FjelkTraffic : public ::testing::Test {
 protected:
  void Open(std::uint32_t completion = 0) {
    ASSERT_EQ(rig_.Open(kTraffic), OXA_SUCCESS) << rig_.Log();
    if (completion != 0) {
      ASSERT_EQ(OxaSetResourceCalculationMethod(rig_.handle(), completion, TRUE), OXA_SUCCESS);
    }
    ASSERT_EQ(OxaStartAdapter(rig_.handle()), OXA_SUCCESS) << rig_.Log();
    family_ = _OxaFjelkFamily(rig_.handle());
  }
  void MacLoopback(bool on) {
    const std::uint32_t port = family_->hw.port;
    const std::uint32_t value = rig_.Register(kMacLoopbackRegister + 4 * port);
    rig_.SetRegister(kMacLoopbackRegister + 4 * port, on ? value | 0x8000u : value & ~0x8000u);
  }
  // Receives one frame from queue 0 (status and length).
  OXA_STATUS Receive(std::vector<std::uint8_t>& out, std::uint32_t* status = nullptr) {
    out.assign(16384, 0);
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    std::uint32_t flags = 0;
    const OXA_STATUS result = OxaReceiveData(rig_.handle(), out.data(), &length, &flags);
    out.resize(result == OXA_SUCCESS ? length : 0);
    if (status != nullptr) *status = flags;
    return result;
  }

  ModuleRig rig_{TrafficDervosk()};
  FJELK_FAMILY_RECORD* family_ = nullptr;
};

// Opened and started for traffic: 64 + 64 queues whose contexts take 10240
// bytes of one direct SD; transmit queues with rings and receive queue 0
// are programmed and enabled.
TEST_F(FjelkTraffic, StartProgramsTheQueuesAndTheCache) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(family_->tx_queue_count, 64u);
  EXPECT_EQ(family_->rx_queue_count, 64u);
  const FJELK_HMC_INFO& hmc = family_->hw.hmc;
  ASSERT_NE(hmc.hmc_obj, nullptr);
  EXPECT_EQ(hmc.hmc_obj[FJELK_HMC_LAN_FULL].size, 10240u);
  EXPECT_EQ(hmc.sd_table.sd_cnt, 1u);
  EXPECT_EQ(hmc.sd_table.sd_entry[0].entry_type, FJELK_SD_TYPE_DIRECT);

  FJELK_TX_QUEUE* tx = _OxaFjelkTxQueue(rig_.handle(), 0);
  ASSERT_NE(tx->oxa.Ring, nullptr);
  EXPECT_EQ(tx->oxa.DescriptorCount, 64u);
  FJELK_HMC_TXQ_CONTEXT context = {};
  ASSERT_EQ(fjelk_get_lan_tx_queue_context(&family_->hw, 0, &context), FJELK_SUCCESS);
  EXPECT_EQ(context.base, tx->oxa.RingPhysicalAddress / 128);
  EXPECT_EQ(context.qlen, 64u);
  EXPECT_EQ(context.new_context, 1u);
  EXPECT_EQ(context.u28, 1u);
  EXPECT_EQ(context.u29, 1u);
  EXPECT_EQ(context.head_wb_ena, 0u);
  EXPECT_EQ(context.rdylist, family_->main_vsi.info[96] | family_->main_vsi.info[97] << 8);
  EXPECT_TRUE(OxaIsQueueEnabled(rig_.handle(), 0, TRUE));
  EXPECT_TRUE(OxaIsQueueEnabled(rig_.handle(), 0, FALSE));
  // Queues without a ring stay off; receive queue 0 has 63 descriptors given.
  EXPECT_FALSE(OxaIsQueueEnabled(rig_.handle(), 1, TRUE));
  EXPECT_EQ(rig_.Register(FJELK_QRX_TAIL(0)), 63u);
  FJELK_HMC_RXQ_CONTEXT rx = {};
  ASSERT_EQ(fjelk_get_lan_rx_queue_context(&family_->hw, 0, &rx), FJELK_SUCCESS);
  EXPECT_EQ(rx.qlen, 64u);
  EXPECT_EQ(rx.dbuff, 76u);
  EXPECT_EQ(rx.crcstrip, 1u);
  EXPECT_EQ(rx.rxmax, 15872u);
}

// MAC loopback: every size from the shortest to a jumbo frame comes back
// byte for byte, one frame per send, and nothing else arrives.
TEST_F(FjelkTraffic, MacLoopbackReturnsEachFrameByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Open());
  MacLoopback(true);
  for (const std::uint32_t size : {60u, 61u, 1514u, 4097u, 9018u}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> frame = Frame(size, static_cast<std::uint8_t>(size));
    ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), const_cast<std::uint8_t*>(frame.data()),
                                        static_cast<std::uint32_t>(frame.size()), 0, nullptr),
              OXA_SUCCESS)
        << rig_.Log();
    std::vector<std::uint8_t> got;
    std::uint32_t status = 0;
    ASSERT_EQ(Receive(got, &status), OXA_SUCCESS) << rig_.Log();
    EXPECT_EQ(status & 1u, 1u);  // a complete frame without errors
    EXPECT_EQ(status & 0x1700060u, 0u);
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_EQ(got, frame);
    EXPECT_EQ(Receive(got), kUnavailable);
  }
  // Each taken descriptor was given back: the tail follows the last one.
  EXPECT_EQ(rig_.Register(FJELK_QRX_TAIL(0)), 4u);
  EXPECT_TRUE(rig_.model().datapath().wire_frames().empty());
}

// After a clear the port counters equal what was sent through the MAC
// loopback: frames and bytes (each with its 4-byte FCS), out and back in.
TEST_F(FjelkTraffic, CountersAfterAClearEqualTheFramesSent) {
  ASSERT_NO_FATAL_FAILURE(Open());
  MacLoopback(true);
  ASSERT_EQ(OxaClearAdapterStatistics(rig_.handle()), OXA_SUCCESS);
  std::uint64_t bytes = 0;
  const std::uint32_t sizes[] = {60u, 700u, 1514u};
  for (const std::uint32_t size : sizes) {
    const std::vector<std::uint8_t> frame = Frame(size, 3);
    ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), const_cast<std::uint8_t*>(frame.data()), size, 0, nullptr),
              OXA_SUCCESS);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Receive(got), OXA_SUCCESS);
    bytes += size + 4;
  }
  std::vector<std::uint64_t> counters(FJELK_STATISTICS_COUNTERS, 0xDEAD);
  ASSERT_EQ(OxaGetAdapterStatistics(rig_.handle(), counters.data(), FJELK_STATISTICS_BYTES), OXA_SUCCESS);
  EXPECT_EQ(counters[9], std::size(sizes)) << "broadcasts sent";
  EXPECT_EQ(counters[3], std::size(sizes)) << "broadcasts received";
  EXPECT_EQ(counters[6], bytes) << "bytes sent";
  EXPECT_EQ(counters[0], bytes) << "bytes received";
  EXPECT_EQ(counters[13], 0u) << "CRC errors";
}

TEST_F(FjelkTraffic, WithoutLoopbackNothingComesBack) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::uint8_t> frame = Frame(128, 1);
  ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), const_cast<std::uint8_t*>(frame.data()), 128, 0, nullptr),
            OXA_SUCCESS);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(Receive(got), kUnavailable);
  EXPECT_NE(rig_.Log().find("Resource not available.  Queue = 0\n"), std::string::npos);
  // A descriptor that asks for no status is never reported done: the
  // confirm polls 10 x 500 + 1 times 1 us apart and gives up.
  std::uint8_t descriptor[16] = {};
  descriptor[8] = 0x50;  // end of packet, insert CRC, no report status
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueueAndConfirm(rig_.handle(), 0, const_cast<std::uint8_t*>(frame.data()),
                                                          128, 500, 0, descriptor),
            FJELK_OXA_TRANSMIT_TIMEOUT);
  EXPECT_GE(sim::now_ns() - start, 5001u * 1000u);
  EXPECT_LT(sim::now_ns() - start, 5002u * 1000u);
  EXPECT_NE(rig_.Log().find("Basic time for waiting for packet has ended, switch to extended timeout.\n"),
            std::string::npos);
}

// Head write-back: the hardware reports its head in the queue's DMA word;
// the confirm sees it reach the tail and the free count follows the head.
TEST_F(FjelkTraffic, HeadWriteBackCompletion) {
  ASSERT_NO_FATAL_FAILURE(Open(FJELK_COMPLETION_HEAD_WRITEBACK));
  MacLoopback(true);
  FJELK_TX_QUEUE* tx = _OxaFjelkTxQueue(rig_.handle(), 0);
  FJELK_HMC_TXQ_CONTEXT context = {};
  ASSERT_EQ(fjelk_get_lan_tx_queue_context(&family_->hw, 0, &context), FJELK_SUCCESS);
  EXPECT_EQ(context.head_wb_ena, 1u);
  EXPECT_EQ(context.head_wb_addr, tx->oxa.HeadWriteBackPhysicalAddress);
  const std::vector<std::uint8_t> frame = Frame(200, 9);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), const_cast<std::uint8_t*>(frame.data()), 200, 0, nullptr),
              OXA_SUCCESS)
        << rig_.Log();
  }
  EXPECT_EQ(*tx->oxa.HeadWriteBack, 3u);
  std::uint32_t free = 0;
  ASSERT_EQ(_OxaFjelkGetTransmitDescriptorCountOnQueue(rig_.handle(), 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 62u);  // 64 - 3 + 3 completed, lowered by 2
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Receive(got), OXA_SUCCESS);
    EXPECT_EQ(got, frame);
  }
}

// Four packets loaded into ten descriptors cycle through their four buffers;
// one send moves all ten and ten frames come back in order.
TEST_F(FjelkTraffic, LoadedPacketsAreSentTogether) {
  ASSERT_NO_FATAL_FAILURE(Open());
  MacLoopback(true);
  constexpr std::uint32_t kSize = 256;
  std::vector<std::uint8_t> packets;
  for (std::uint8_t p = 0; p < 4; ++p) {
    const std::vector<std::uint8_t> frame = Frame(kSize, static_cast<std::uint8_t>(p * 50));
    packets.insert(packets.end(), frame.begin(), frame.end());
  }
  std::uint32_t count = 10;
  ASSERT_EQ(OxaTransmitPackets(rig_.handle(), 0, packets.data(), static_cast<std::uint32_t>(packets.size()),
                               kSize, &count),
            OXA_SUCCESS)
      << rig_.Log();
  EXPECT_EQ(count, 10u);
  FJELK_TX_QUEUE* tx = _OxaFjelkTxQueue(rig_.handle(), 0);
  EXPECT_EQ(tx->oxa.NextToUse, 10u);
  EXPECT_EQ(rig_.Register(FJELK_QTX_TAIL(0)), 10u);
  // Descriptors 0 and 4 share a buffer (a second reference on it).
  EXPECT_EQ(tx->oxa.BufferIndexes[0], tx->oxa.BufferIndexes[4]);
  EXPECT_NE(tx->oxa.BufferIndexes[0], tx->oxa.BufferIndexes[1]);
  std::vector<std::uint8_t> got;
  for (std::uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(Receive(got), OXA_SUCCESS) << i;
    const std::vector<std::uint8_t> expected(packets.begin() + (i % 4) * kSize,
                                             packets.begin() + (i % 4 + 1) * kSize);
    EXPECT_EQ(got, expected) << i;
  }
  // All ten completed: their buffers go back and the whole ring is free.
  std::uint32_t free = 0;
  ASSERT_EQ(_OxaFjelkGetTransmitDescriptorCountOnQueue(rig_.handle(), 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 62u);
  EXPECT_EQ(tx->oxa.BufferIndexes[0], 0xFFFFFFFFu);
  EXPECT_EQ(tx->oxa.BufferIndexes[9], 0xFFFFFFFFu);
}

// A queue whose status bit never follows the request: 21 polls 5 ms apart.
TEST_F(FjelkTraffic, StuckQueueEnableIsReported) {
  ASSERT_NO_FATAL_FAILURE(Open());
  rig_.model().datapath().SetStuckQueueEnable(true, 5);
  rig_.model().datapath().SetStuckQueueEnable(false, 7);
  (void)rig_.Log();
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaFjelkEnableQueue(rig_.handle(), 5, TRUE), FJELK_OXA_QUEUE_ENABLE_FAILED);
  EXPECT_EQ(sim::now_ns() - start, 21u * 5'000'000u);
  EXPECT_EQ(_OxaFjelkEnableQueue(rig_.handle(), 7, FALSE), FJELK_OXA_QUEUE_ENABLE_FAILED);
  const std::string log = rig_.Log();
  EXPECT_NE(log.find("Could not enable the Tx queue no 5, (global queue index 5), although tried for 100 "
                     "milliseconds\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Could not enable the Rx queue no 7,"), std::string::npos);
  // Disabling a queue that is off returns at once; an enabled one waits 50 ms more.
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(_OxaFjelkDisableQueue(rig_.handle(), 9, TRUE), OXA_SUCCESS);
  EXPECT_EQ(sim::now_ns(), before);
  EXPECT_EQ(_OxaFjelkDisableQueue(rig_.handle(), 0, FALSE), OXA_SUCCESS);
  EXPECT_GE(sim::now_ns() - before, 50'000'000u);
  EXPECT_FALSE(OxaIsQueueEnabled(rig_.handle(), 0, FALSE));
}

struct RingCase {
  bool transmit;
  std::uint32_t asked;
  std::uint32_t descriptors;
};

// Transmit rings round up to 32 descriptors, receive rings only above 32;
// 0 and -1 ask for 64. Each case takes a queue of its own.
TEST_F(FjelkTraffic, RingSizesAreRoundedAsTheDirectionWants) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const RingCase cases[] = {{true, 10, 32},  {true, 64, 64},  {true, 0, 64},  {true, 0xFFFFFFFF, 64},
                            {false, 10, 10}, {false, 33, 64}, {false, 0, 64}, {false, 0xFFFFFFFF, 64}};
  std::uint32_t queue = 3;
  for (const RingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.transmit ? "tx " : "rx ") << c.asked);
    if (c.transmit) {
      ASSERT_EQ(_OxaFjelkAllocateTransmitResourcesPerQueue(rig_.handle(), c.asked, queue), OXA_SUCCESS);
      EXPECT_EQ(_OxaFjelkTxQueue(rig_.handle(), queue)->oxa.DescriptorCount, c.descriptors);
    } else {
      ASSERT_EQ(_OxaFjelkAllocateReceiveResourcesPerQueue(rig_.handle(), c.asked, queue), OXA_SUCCESS);
      FJELK_RX_QUEUE* rx = _OxaFjelkRxQueue(rig_.handle(), queue);
      EXPECT_EQ(rx->oxa.DescriptorCount, c.descriptors);
      EXPECT_EQ(rx->oxa.BufferCount, c.descriptors);
    }
    ++queue;
  }
}

TEST_F(FjelkTraffic, EnabledQueuesKeepTheirResources) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(_OxaFjelkFreeReceiveResourcesPerQueue(rig_.handle(), 0), FJELK_OXA_QUEUE_DISABLE_FAILED);
  EXPECT_NE(_OxaFjelkRxQueue(rig_.handle(), 0)->oxa.Ring, nullptr);
  EXPECT_EQ(_OxaFjelkFreeTransmitResourcesPerQueue(rig_.handle(), 0), FJELK_OXA_QUEUE_DISABLE_FAILED);
  EXPECT_NE(_OxaFjelkTxQueue(rig_.handle(), 0)->oxa.Ring, nullptr);
  EXPECT_NE(rig_.Log().find("Rx queue no 0 is still enabled. Disable queue prior to freeing its resources."),
            std::string::npos);
}

// Moving receive resources: a target without a ring takes the source's
// whole record, is set up and becomes current; the source is left empty.
// A target beyond the queues, or a source without buffers, is refused.
TEST_F(FjelkTraffic, ReceiveResourcesMoveToAnotherQueue) {
  ASSERT_NO_FATAL_FAILURE(Open());
  FJELK_RX_QUEUE* source = _OxaFjelkRxQueue(rig_.handle(), 0);
  void* const ring = source->oxa.Ring;
  void* const first_buffer = source->oxa.Buffers[0];
  ASSERT_EQ(_OxaFjelkMoveReceiveResources(rig_.handle(), 2, 0), OXA_SUCCESS);
  FJELK_RX_QUEUE* target = _OxaFjelkRxQueue(rig_.handle(), 2);
  EXPECT_EQ(target->oxa.Ring, ring);
  EXPECT_EQ(target->oxa.Buffers[0], first_buffer);
  EXPECT_EQ(source->oxa.Ring, nullptr);
  EXPECT_EQ(source->oxa.Buffers, nullptr);
  EXPECT_EQ(OxaGetCurrentRxQueue(rig_.handle()), 2u);
  EXPECT_TRUE(OxaIsQueueEnabled(rig_.handle(), 2, FALSE));
  EXPECT_EQ(rig_.Register(FJELK_QRX_TAIL(2)), 63u);
  EXPECT_EQ(_OxaFjelkMoveReceiveResources(rig_.handle(), 64, 2), FJELK_OXA_QUEUE_ALLOCATION_FAILED);
  EXPECT_EQ(_OxaFjelkMoveReceiveResources(rig_.handle(), 5, 0), FJELK_OXA_QUEUE_ALLOCATION_FAILED);
  EXPECT_EQ(_OxaFjelkRxQueue(rig_.handle(), 5)->oxa.Ring, nullptr);
}

// LLDP frames waiting before a frame are dropped on the way to it; five of
// them in a row end the receive with nothing.
TEST_F(FjelkTraffic, LldpFramesAreSkipped) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::uint8_t> frame = Frame(100, 5);
  rig_.model().datapath().InjectFromWire(WithFcs(Lldp(1)));
  rig_.model().datapath().InjectFromWire(WithFcs(Lldp(2)));
  rig_.model().datapath().InjectFromWire(WithFcs(frame));
  std::vector<std::uint8_t> got;
  ASSERT_EQ(Receive(got), OXA_SUCCESS) << rig_.Log();
  EXPECT_EQ(got, frame);
  EXPECT_EQ(_OxaFjelkRxQueue(rig_.handle(), 0)->oxa.NextToClean, 3u);
  for (std::uint8_t i = 0; i < 6; ++i) rig_.model().datapath().InjectFromWire(WithFcs(Lldp(i)));
  EXPECT_EQ(Receive(got), kUnavailable);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(_OxaFjelkRxQueue(rig_.handle(), 0)->oxa.NextToClean, 8u);
  // The sixth is still there for the next call (and dropped by it).
  EXPECT_EQ(Receive(got), kUnavailable);
  EXPECT_EQ(_OxaFjelkRxQueue(rig_.handle(), 0)->oxa.NextToClean, 9u);
}

// A frame kept with a bad FCS reports the CRC error in bit 1 of the receive
// flags, where the adapter layer's callers look for it, besides the family's
// own flag; a good frame reports neither.
TEST_F(FjelkTraffic, AFrameWithABadFcsReportsTheCrcErrorInBitOne) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(OxaSetStoreBadPacket(rig_.handle(), TRUE), OXA_SUCCESS) << rig_.Log();
  const std::vector<std::uint8_t> frame = Frame(200, 9);
  std::vector<std::uint8_t> bad = WithFcs(frame);
  bad.back() ^= 0x5A;
  struct Case {
    std::vector<std::uint8_t> wire;
    std::uint32_t flags;
  };
  for (const Case& c : {Case{bad, 0x100002u}, Case{WithFcs(frame), 0u}}) {
    rig_.model().datapath().InjectFromWire(c.wire);
    std::vector<std::uint8_t> got;
    std::uint32_t status = 0;
    ASSERT_EQ(Receive(got, &status), OXA_SUCCESS) << rig_.Log();
    EXPECT_EQ(status & 1u, 1u);
    EXPECT_EQ(status & 0x100002u, c.flags) << std::hex << status;
    EXPECT_EQ(got, frame);
  }
}

// The caller's length bounds the copy; the receive hands back what it copied.
TEST_F(FjelkTraffic, ShortCallerBufferTakesThePacketsHead) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::uint8_t> frame = Frame(1000, 11);
  rig_.model().datapath().InjectFromWire(WithFcs(frame));
  std::vector<std::uint8_t> got(64 + 16, 0xEE);
  std::uint32_t length = 64;
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReceiveData(rig_.handle(), got.data(), &length, &status), OXA_SUCCESS) << rig_.Log();
  EXPECT_EQ(length, 64u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 64, got.begin()));
  EXPECT_EQ(got[64], 0xEE);
  EXPECT_EQ(status & 1u, 1u);
}

// 32-byte descriptors: a ring of 64 units has 32 descriptors, tail 31, and
// frames still arrive whole.
TEST_F(FjelkTraffic, WideReceiveDescriptors) {
  ASSERT_NO_FATAL_FAILURE(Open());
  MacLoopback(true);
  ASSERT_EQ(OxaSetRxDescriptorType(rig_.handle(), 1), OXA_SUCCESS);
  EXPECT_EQ(OxaGetRxDescriptorType(rig_.handle()), 1u);
  EXPECT_EQ(rig_.Register(FJELK_QRX_TAIL(0)), 31u);
  FJELK_HMC_RXQ_CONTEXT rx = {};
  ASSERT_EQ(fjelk_get_lan_rx_queue_context(&family_->hw, 0, &rx), FJELK_SUCCESS);
  EXPECT_EQ(rx.qlen, 32u);
  EXPECT_EQ(rx.dsize, 1u);
  const std::vector<std::uint8_t> frame = Frame(300, 3);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), const_cast<std::uint8_t*>(frame.data()), 300, 0, nullptr),
              OXA_SUCCESS);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(Receive(got), OXA_SUCCESS) << i;
    EXPECT_EQ(got, frame);
  }
  EXPECT_EQ(_OxaFjelkRxQueue(rig_.handle(), 0)->oxa.NextToClean, 2u);
}

// ---- offloads ----

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Ones'-complement sum folded to 16 bits (the Internet checksum before its
// final inversion).
std::uint32_t Sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += Be16(p + i);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// A TCP/IPv4 packet of `payload` bytes: the checksums are left to the adapter.
std::vector<std::uint8_t> TcpPacket(std::uint32_t payload, std::uint32_t sequence) {
  std::vector<std::uint8_t> p(14 + 20 + 20 + payload, 0);
  const std::uint8_t dst[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::uint8_t src[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
  std::memcpy(p.data(), dst, 6);
  std::memcpy(p.data() + 6, src, 6);
  p[12] = 0x08;
  std::uint8_t* ip = p.data() + 14;
  ip[0] = 0x45;
  const std::uint32_t total = 40 + payload;
  ip[2] = static_cast<std::uint8_t>(total >> 8);
  ip[3] = static_cast<std::uint8_t>(total);
  ip[4] = 0x12;
  ip[5] = 0x34;
  ip[8] = 64;
  ip[9] = 6;
  const std::uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::memcpy(ip + 12, addresses, 8);
  std::uint8_t* tcp = ip + 20;
  tcp[0] = 0x13;
  tcp[1] = 0x88;
  tcp[2] = 0xC3;
  tcp[3] = 0x50;
  for (int i = 0; i < 4; ++i) tcp[4 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  tcp[12] = 0x50;
  tcp[13] = 0x18;  // ACK, PSH
  tcp[14] = 0xFF;
  tcp[15] = 0xFF;
  for (std::uint32_t i = 0; i < payload; ++i) tcp[20 + i] = static_cast<std::uint8_t>(i * 13 + 1);
  return p;
}

// Segmentation of 9000 payload bytes at an MSS of 1460: seven frames on the
// wire, each a valid TCP/IPv4 frame (lengths, checksums, sequence, FCS)
// carrying its slice of the payload.
TEST_F(FjelkTraffic, SegmentationGivesSevenValidFrames) {
  ASSERT_NO_FATAL_FAILURE(Open());
  constexpr std::uint32_t kPayload = 9000;
  constexpr std::uint32_t kMss = 1460;
  constexpr std::uint32_t kSequence = 0x01020304;
  OXA_ADAPTER_STRUCTURE* record = rig_.record();
  FJELK_TX_OFFLOAD_RECORD offload = {};
  offload.RequestBits = 0x10 | 0x1;
  offload.MacHeaderLength = 14;
  offload.IpHeaderLength = 20;
  offload.IpKind = 1;
  offload.L4HeaderLength = 20;
  offload.L4Kind = 1;
  offload.SegmentSize = kMss;
  offload.PayloadLength = kPayload;
  std::memcpy(record->TxOffloadParameters, &offload, sizeof offload);
  record->EnabledOffloads = 0x2000;
  rig_.model().datapath().ClearWire();
  std::vector<std::uint8_t> packet = TcpPacket(kPayload, kSequence);
  ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), packet.data(), static_cast<std::uint32_t>(packet.size()),
                                      0, nullptr),
            OXA_SUCCESS)
      << rig_.Log();
  const auto& wire = rig_.model().datapath().wire_frames();
  ASSERT_EQ(wire.size(), 7u);
  std::uint32_t offset = 0;
  for (std::size_t k = 0; k < wire.size(); ++k) {
    const std::vector<std::uint8_t>& f = wire[k];
    const std::uint32_t slice = std::min(kMss, kPayload - offset);
    ASSERT_EQ(f.size(), 14u + 40u + slice + 4u) << k;
    // FCS over the frame.
    std::vector<std::uint8_t> body(f.begin(), f.end() - 4);
    EXPECT_EQ(WithFcs(body), f) << k;
    const std::uint8_t* ip = f.data() + 14;
    EXPECT_EQ(Be16(ip + 2), 40u + slice) << k;
    EXPECT_EQ(Sum16(ip, 20), 0xFFFFu) << "IP checksum of frame " << k;
    const std::uint8_t* tcp = ip + 20;
    EXPECT_EQ(Be32(tcp + 4), kSequence + offset) << k;
    std::uint32_t pseudo = Sum16(ip + 12, 8);
    pseudo += 6;
    pseudo += 20 + slice;
    EXPECT_EQ(Sum16(tcp, 20 + slice, pseudo), 0xFFFFu) << "TCP checksum of frame " << k;
    EXPECT_TRUE(std::equal(tcp + 20, tcp + 20 + slice, packet.begin() + 54 + offset)) << k;
    offset += slice;
  }
  EXPECT_EQ(offset, kPayload);
}

// Checksum offload without segmentation: the frame leaves with both sums.
TEST_F(FjelkTraffic, ChecksumOffloadFillsBothSums) {
  ASSERT_NO_FATAL_FAILURE(Open());
  OXA_ADAPTER_STRUCTURE* record = rig_.record();
  FJELK_TX_OFFLOAD_RECORD offload = {};
  offload.RequestBits = 0x1 | 0x10;
  offload.MacHeaderLength = 14;
  offload.IpHeaderLength = 20;
  offload.IpKind = 1;
  offload.L4HeaderLength = 20;
  offload.L4Kind = 1;
  std::memcpy(record->TxOffloadParameters, &offload, sizeof offload);
  record->EnabledOffloads = 0x1 | 0x4;
  rig_.model().datapath().ClearWire();
  std::vector<std::uint8_t> packet = TcpPacket(333, 77);
  ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), packet.data(), static_cast<std::uint32_t>(packet.size()),
                                      0, nullptr),
            OXA_SUCCESS)
      << rig_.Log();
  const auto& wire = rig_.model().datapath().wire_frames();
  ASSERT_EQ(wire.size(), 1u);
  const std::vector<std::uint8_t>& f = wire[0];
  ASSERT_EQ(f.size(), packet.size() + 4);
  const std::uint8_t* ip = f.data() + 14;
  EXPECT_EQ(Sum16(ip, 20), 0xFFFFu);
  std::uint32_t pseudo = Sum16(ip + 12, 8) + 6 + 20 + 333;
  EXPECT_EQ(Sum16(ip + 20, 20 + 333, pseudo), 0xFFFFu);
}

}  // namespace
