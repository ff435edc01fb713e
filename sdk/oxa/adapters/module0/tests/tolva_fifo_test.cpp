// The packet buffer of the 1G module on the simulated controller: the
// receive/transmit split and the maximum frame size it allows, the three
// generations of FIFO windows with their bounds and regions, the
// packet-buffer memory pages, and the accumulated statistics block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::ModuleRig;

using tolva_test::kBufferTooSmall;
constexpr std::uint32_t kPba = 0x1000;
constexpr std::uint32_t kFifoAddress = 0x3100;

std::uint32_t MaximumFrame(ModuleRig& rig) {
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetMaximumFrameSize(rig.handle(), &size), OXA_SUCCESS);
  return size;
}

using tolva_test::WritesTo;

// ---- split and maximum frame size ----

// Mode kFrameOnly sets no split: only the frame size is asked for.
constexpr std::uint32_t kFrameOnly = 0xFFFFFFFF;

struct SplitCase {
  const char* name;
  std::uint16_t device_id;
  std::uint32_t mode;
  std::uint32_t pba_before;  // 0: the part's own
  std::uint32_t pba_after;   // as read back: receive KB | transmit KB << 16
  std::uint32_t frame;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class TolvaPacketBufferSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(TolvaPacketBufferSplit, SetsTheSplitAndTheFrameSizeItAllows) {
  const SplitCase& c = GetParam();
  ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  if (c.pba_before != 0) rig.SetRegister(kPba, c.pba_before);
  if (c.mode != kFrameOnly) {
    EXPECT_EQ(_OxaTolvaSetPacketBufferAllocation(rig.handle(), c.mode), OXA_SUCCESS);
    EXPECT_EQ(rig.record()->MaximumFrameSize, c.frame);
  }
  EXPECT_EQ(rig.Register(kPba), c.pba_after);
  EXPECT_EQ(MaximumFrame(rig), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, TolvaPacketBufferSplit,
    testing::Values(
        // 10 KB each way, no early receive: 10240 - 17.
        SplitCase{"Wobra10k", OMBEL_DEV_ID_WOBRA8_LM, TOLVA_PBA_DEFAULT, 0, 10 | 10 << 16, 10223},
        SplitCase{"WobraRxMin", OMBEL_DEV_ID_WOBRA8_LM, TOLVA_PBA_RX_MIN, 0, 8 | 12 << 16, 8175},
        // 20 KB buffer: all but 8 KB to receive, the 8 KB left limits.
        SplitCase{"WobraRxMax", OMBEL_DEV_ID_WOBRA8_LM, TOLVA_PBA_RX_MAX, 0, 12 | 8 << 16, 8175},
        // Hardware type 20 counts at most 22 KB of its 24 KB buffer.
        SplitCase{"Wobra9RxMaxOf22k", OMBEL_DEV_ID_WOBRA9_LM, TOLVA_PBA_RX_MAX, 0, 14 | 10 << 16, 10223},
        // Early receive on: the 18 KB transmit share counts, capped at 9216.
        SplitCase{"Wobra10EarlyReceive", OMBEL_DEV_ID_WOBRA10_LM, TOLVA_PBA_DEFAULT, 0, 6 | 18 << 16, 9216},
        SplitCase{"Faddo", OMBEL_DEV_ID_FADDO_COPPER, TOLVA_PBA_DEFAULT, 0, 32 | 16 << 16, 16367},
        SplitCase{"HosmiCapped", OMBEL_DEV_ID_HOSMI_COPPER, TOLVA_PBA_DEFAULT, 0, 32 | 16 << 16, 9216},
        // A 12 KB share under the general limit sets the size itself.
        SplitCase{"HosmiShareAboveServerLimit", OMBEL_DEV_ID_HOSMI_COPPER, kFrameOnly, 36, 36 | 12 << 16, 12271},
        // Ids 62 and above keep their split and still get the frame size.
        SplitCase{"PembrixUntouched", OMBEL_DEV_ID_PEMBRIX_COPPER, TOLVA_PBA_DEFAULT, 20, 20 | 44 << 16, 9216},
        // The whole buffer to receive leaves no transmit share: no frame
        // fits, and the size is 0 rather than wrapping round.
        SplitCase{"FaddoNoTransmitShare", OMBEL_DEV_ID_FADDO_COPPER, kFrameOnly, 48, 48, 0}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A FIFO size as the slot answers it.
std::uint32_t g_fifo_size = 0;
std::uint32_t FifoSizeOf(OXA_ADAPTER_HANDLE) { return g_fifo_size; }

TEST(TolvaPacketBuffer, ReceiveMaximumNeedsMoreThan8KbOfBuffer) {
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFifoSize>(rig.record()->Operations, &FifoSizeOf);
  rig.SetRegister(kPba, 9);
  for (const std::uint32_t size : {0u, 4096u, 8192u}) {
    g_fifo_size = size;
    rig.ClearLog();
    EXPECT_EQ(_OxaTolvaSetPacketBufferAllocation(rig.handle(), TOLVA_PBA_RX_MAX), OXA_SUCCESS);
    EXPECT_EQ(rig.Register(kPba), 9u | 11u << 16) << size;
    EXPECT_NE(rig.Log().find("ERROR: FIFO Size not set in _OxaTolvaGetFifoSize, not changing PBA\n"), std::string::npos);
  }
  g_fifo_size = 9216;
  EXPECT_EQ(_OxaTolvaSetPacketBufferAllocation(rig.handle(), TOLVA_PBA_RX_MAX), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(kPba), 1u | 19u << 16);
}

TEST(TolvaPacketBuffer, FpgaBoardsKeepTheirSplit) {
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.hw()->fpga_platform = true;
  rig.SetRegister(kPba, 8);
  rig.record()->MaximumFrameSize = 0;
  for (const std::uint32_t mode : {TOLVA_PBA_DEFAULT, TOLVA_PBA_RX_MIN, TOLVA_PBA_RX_MAX}) {
    EXPECT_EQ(_OxaTolvaSetPacketBufferAllocation(rig.handle(), mode), OXA_SUCCESS);
    EXPECT_EQ(rig.Register(kPba), 8u | 12u << 16);
  }
  EXPECT_EQ(rig.record()->MaximumFrameSize, 8175u);
}

TEST(TolvaPacketBuffer, EveryHardwareResetRestoresTheDefaultSplit) {
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  // With the EEPROM flag a start initialises the hardware.
  ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaSetPacketBufferAllocation(rig.handle(), TOLVA_PBA_RX_MIN), OXA_SUCCESS);
  ASSERT_EQ(rig.Register(kPba), 8u | 12u << 16);
  ASSERT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(kPba), 10u | 10u << 16);
  EXPECT_EQ(rig.record()->MaximumFrameSize, 10223u);
}

// ---- the window at 0x10000 ----

TEST(TolvaOldFifo, DwordsGoThroughTheWindowInsideTheBufferOnly) {
  ModuleRig rig(OMBEL_DEV_ID_FADDO_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaSetPacketBufferAllocation(rig.handle(), TOLVA_PBA_DEFAULT), OXA_SUCCESS);
  const std::uint32_t size = OxaGetFifoSize(rig.handle());
  ASSERT_EQ(size, 48u * 1024);
  const std::uint32_t last = size / 4 - 1;
  EXPECT_EQ(OxaWriteFifo(rig.handle(), last, 0xCAFEF00D), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 4 * last), 0xCAFEF00Du);
  rig.model().PokePacketBuffer(0, 20, 0x12345678);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadFifo(rig.handle(), 5, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  // The index of FIFO size / 4 is the first one refused.
  EXPECT_EQ(OxaReadFifo(rig.handle(), size / 4, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteFifo(rig.handle(), size / 4, 1), OXA_INVALID_PARAMETER);
  std::uint32_t start = 0, end = 0;
  ASSERT_EQ(OxaGetFifoRange(rig.handle(), 0, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 32u * 1024 / 4);
  ASSERT_EQ(OxaGetFifoRange(rig.handle(), 1, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, 32u * 1024 / 4);
  EXPECT_EQ(end, 48u * 1024 / 4);
}

TEST(TolvaOldFifo, HosmiWritesWholeGroupsOfTheSelectedPage) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Dword 1025 is the second dword of the first group of page 1.
  for (std::uint32_t k = 0; k < 4; ++k) rig.model().PokePacketBuffer(0, 4096 + 4 * k, 0xA0 + k);
  rig.model().RecordWrites(true);
  ASSERT_EQ(OxaWriteFifo(rig.handle(), 1025, 0x5555AAAA), OXA_SUCCESS);
  const std::vector<sim::TolvaWrite> writes = rig.model().writes();
  EXPECT_EQ(WritesTo(writes, 0x3400), std::vector<std::uint32_t>{1});
  std::vector<std::uint32_t> window;
  for (const sim::TolvaWrite& w : writes)
    if (w.offset >= 0x10000) window.push_back(w.offset);
  EXPECT_EQ(window, (std::vector<std::uint32_t>{0x10000, 0x10004, 0x10008, 0x1000C}));
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 4096), 0xA0u);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 4100), 0x5555AAAAu);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 4104), 0xA2u);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 4108), 0xA3u);
}

// ---- the window at 0x3100 ----

TEST(TolvaJarnelFifo, RegionsFollowTheThreeShares) {
  ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x2404, 16);
  rig.SetRegister(0x3404, 16);
  rig.SetRegister(0x3004, 8);
  ASSERT_EQ(OxaGetFifoSize(rig.handle()), 40u * 1024);
  // Dword 4096 starts the transmit region, dword 8192 the third one.
  ASSERT_EQ(OxaWriteFifo(rig.handle(), 4096, 0x11111111), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFifo(rig.handle(), 8192 + 1, 0x22222222), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFifo(rig.handle(), 3, 0x33333333), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekPacketBuffer(1, 0), 0x11111111u);
  EXPECT_EQ(rig.model().PeekPacketBuffer(2, 4), 0x22222222u);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 12), 0x33333333u);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadFifo(rig.handle(), 8193, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x22222222u);
  EXPECT_EQ(OxaReadFifo(rig.handle(), 10240, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteFifo(rig.handle(), 10240, 0), OXA_INVALID_PARAMETER);

  struct Range {
    std::uint32_t region, start, end;
  };
  for (const Range& r : {Range{0, 0, 4096}, Range{1, 4096, 8192}, Range{2, 8192, 10240}, Range{7, 4096, 8192}}) {
    std::uint32_t start = 1, end = 1;
    ASSERT_EQ(OxaGetFifoRange(rig.handle(), r.region, &start, &end), OXA_SUCCESS);
    EXPECT_EQ(start, r.start) << r.region;
    EXPECT_EQ(end, r.end) << r.region;
  }
}

// The Jarnel's test split: two buffers of 20 KB for transmit and 32 KB for
// receive, advanced descriptors, queues 0 and 8; switching it off frees the
// receive rings and goes back to queue 0.
TEST(TolvaJarnelPacketBuffers, TheTestSplitTakesQueuesZeroAndEight) {
  ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER);
  ASSERT_EQ(rig.Open(0x80000000u), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint32_t buffers = 0;
  ASSERT_EQ(OxaConfigurePacketBuffers(h, TRUE, &buffers), OXA_SUCCESS);
  EXPECT_EQ(buffers, 2u);
  EXPECT_EQ(rig.Register(0x3404), 0x140014u);
  EXPECT_EQ(rig.Register(0x2404), 0x200020u);
  EXPECT_NE(rig.Register(0x0018) & (1u << 29), 0u);
  EXPECT_NE(rig.Register(0x5818) & 1u, 0u);
  EXPECT_EQ(OxaGetTxDescriptorType(h), 1u);
  EXPECT_EQ(OxaGetRxDescriptorType(h), 1u);
  EXPECT_EQ(OxaGetCurrentTxQueue(h), 8u);
  EXPECT_EQ(OxaGetCurrentRxQueue(h), 8u);
  OXA_RX_QUEUE_RECORD rx{};
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(h, 8, &rx), OXA_SUCCESS);
  EXPECT_NE(rx.Ring, nullptr);
  OXA_TX_QUEUE_RECORD tx{};
  ASSERT_EQ(OxaGetTransmitQueueRecordOnQueue(h, 8, &tx), OXA_SUCCESS);
  EXPECT_NE(tx.Ring, nullptr);

  buffers = 0;
  ASSERT_EQ(OxaConfigurePacketBuffers(h, FALSE, &buffers), OXA_SUCCESS);
  EXPECT_EQ(buffers, 2u);
  EXPECT_EQ(OxaGetCurrentTxQueue(h), 0u);
  EXPECT_EQ(OxaGetCurrentRxQueue(h), 0u);
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(h, 8, &rx), OXA_SUCCESS);
  EXPECT_EQ(rx.Ring, nullptr);
  EXPECT_EQ(rig.Register(0x3404), 0x140014u);  // the split stays as it was
}

TEST(TolvaLottuFifo, SizeCodesRegionsAndTheSharedReceiveArea) {
  ModuleRig rig(OMBEL_DEV_ID_LOTTU_COPPER,
                {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"contents", {{"0x13", "0x0300"}, {"0x93", "0x0400"}}}}}});
  ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS);
  // Codes 0 and 0: 36 KB receive, 20 KB transmit.
  ASSERT_EQ(OxaGetFifoSize(rig.handle()), 0x9000u + 20480);
  const std::uint32_t first_tx = 0x9000 / 4;
  rig.model().PokePacketBuffer(1, 0x20, 0x0BADCAFE);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadFifo(rig.handle(), first_tx + 8, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0BADCAFEu);
  ASSERT_EQ(OxaWriteFifo(rig.handle(), 6, 0x600D), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 24), 0x600Du);
  // Region 4 names receive memory from its start.
  ASSERT_EQ(OxaReadFifoEx(rig.handle(), 6, 4, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x600Du);

  // Ports 0 and 1 enabled, with receive codes 3 and 4 (1 and 2 KB) in their
  // NVM words.
  rig.SetRegister(0x5B30, 1u << 2 | 1u << 8);
  std::uint32_t start = 0, end = 0;
  ASSERT_EQ(OxaGetFifoRange(rig.handle(), 4, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, (1024u + 2048u) / 4);
  EXPECT_EQ(end, 0x9200u);
  ASSERT_EQ(OxaGetFifoRange(rig.handle(), 1, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, first_tx);
  EXPECT_EQ(end, (0x9000u + 20480) / 4);

  // An unknown size code leaves no buffer: every index is refused.
  rig.SetRegister(0x2404, 11);
  rig.SetRegister(0x3404, 11);
  EXPECT_EQ(OxaGetFifoSize(rig.handle()), 0u);
  EXPECT_EQ(OxaReadFifo(rig.handle(), 0, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteFifo(rig.handle(), 0, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaReadFifoEx(rig.handle(), 0, 0, &value), OXA_INVALID_PARAMETER);
}

TEST(TolvaPembrixFifo, RegionReadStaysInsideTheBuffer) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // 34 + 2 KB receive, 4 x 4 KB + 4 KB transmit.
  const std::uint32_t size = OxaGetFifoSize(rig.handle());
  ASSERT_EQ(size, 56u * 1024);
  const std::uint32_t last = size / 4 - 1;
  rig.model().PokePacketBuffer(0, 4 * last, 0x7E57);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadFifoEx(rig.handle(), last, 1, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x7E57u);
  ASSERT_EQ(OxaWriteFifo(rig.handle(), 2, 0x99), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekPacketBuffer(0, 8), 0x99u);

  // One past the end: refused, and the window is not moved.
  rig.model().RecordWrites(true);
  EXPECT_EQ(OxaReadFifoEx(rig.handle(), size / 4, 1, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaReadFifo(rig.handle(), size / 4, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteFifo(rig.handle(), size / 4, 0), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(WritesTo(rig.model().writes(), kFifoAddress).empty());

  struct Range {
    std::uint32_t region, start, end;
  };
  const std::uint32_t kb = 256;  // dwords
  for (const Range& r : {Range{0, 0, 34 * kb}, Range{4, 34 * kb, 36 * kb}, Range{1, 36 * kb, 52 * kb},
                         Range{3, 52 * kb, 56 * kb}, Range{2, 56 * kb, 56 * kb}}) {
    std::uint32_t start = 1, end = 1;
    ASSERT_EQ(OxaGetFifoRange(rig.handle(), r.region, &start, &end), OXA_SUCCESS);
    EXPECT_EQ(start, r.start) << r.region;
    EXPECT_EQ(end, r.end) << r.region;
  }
}

// ---- packet-buffer memory ----

TEST(TolvaPacketBufferMemory, LottuPortPagesAndBounds) {
  ModuleRig rig(OMBEL_DEV_ID_LOTTU_COPPER, {{"ports", 4}, {"lan_function", 2}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaGetPortNumber(rig.handle()), 2u);
  // 8 queues each way: 256 bytes per receive queue, 384 per transmit queue.
  EXPECT_EQ(OxaGetPacketBufferMemorySize(rig.handle()), 8u * 256 + 8u * 384);
  std::uint32_t start = 0, end = 0;
  ASSERT_EQ(OxaGetPacketBufferMemoryRange(rig.handle(), 1, &start, &end), OXA_SUCCESS);
  EXPECT_EQ(start, 512u);
  EXPECT_EQ(end, 1280u);
  // Receive dword 10 of port 2: 10 + 2 x 768 = 1546, page 1, dword 522.
  rig.model().PokePacketBufferMemory(false, 1024 + 522, 0xFEEDBEEF);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadPacketBufferMemory32(rig.handle(), 10, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xFEEDBEEFu);
  EXPECT_EQ(rig.Register(0x25FC) & 3, 1u);
  // Transmit dword 0 is index 512; port 2 puts it at 1536: page 1, dword 512.
  rig.model().PokePacketBufferMemory(true, 1024 + 512, 0x7A);
  ASSERT_EQ(OxaReadPacketBufferMemory32(rig.handle(), 512, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x7Au);
  EXPECT_EQ(OxaReadPacketBufferMemory32(rig.handle(), 1280, &value), OXA_INVALID_PARAMETER);
}

// ---- statistics ----

std::vector<std::uint64_t> Block(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint64_t> counters(TOLVA_STATISTICS_BLOCK_COUNTERS);
  std::memcpy(counters.data(), bytes.data(), TOLVA_STATISTICS_BLOCK_BYTES);
  return counters;
}

TEST(TolvaStatistics, ShortBufferIsRefusedButTheCountersStillAdvance) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  rig.model().Poke(0x4010, 5);           // counter 4
  rig.model().Poke(0x4088, 0xFFFFFFF0);  // counter 30, low half
  rig.model().Poke(0x408C, 1);           // and its high half
  rig.model().Poke(0x4138, 3);           // counter 76 (server parts)
  std::vector<std::uint8_t> bytes(TOLVA_STATISTICS_BLOCK_BYTES, 0xEE);
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), bytes.data(), 671), kBufferTooSmall);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(TOLVA_STATISTICS_BLOCK_BYTES, 0xEE));
  // The registers clear when read: the refused call consumed them.
  EXPECT_EQ(rig.model().Peek(0x4010), 0u);
  EXPECT_EQ(rig.model().Peek(0x4138), 0u);

  rig.model().Poke(0x4010, 7);
  rig.model().Poke(0x40D8, 2);  // counter 44
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), bytes.data(), 672), OXA_SUCCESS);
  std::vector<std::uint64_t> counters = Block(bytes);
  EXPECT_EQ(counters[4], 12u);
  EXPECT_EQ(counters[30], 0x1FFFFFFF0u);
  EXPECT_EQ(counters[44], 2u);
  EXPECT_EQ(counters[76], 3u);
  EXPECT_EQ(counters[5], 0u);

  // A second read adds only what was counted in between.
  rig.model().Poke(0x4010, 1);
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), bytes.data(), 1000), OXA_SUCCESS);
  counters = Block(bytes);
  EXPECT_EQ(counters[4], 13u);
  EXPECT_EQ(counters[76], 3u);

  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), nullptr, 672), OXA_INVALID_PARAMETER);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), bytes.data(), 672), OXA_SUCCESS);
  EXPECT_EQ(Block(bytes), std::vector<std::uint64_t>(TOLVA_STATISTICS_BLOCK_COUNTERS, 0));
}

struct CounterCase {
  const char* name;
  std::uint16_t device_id;
  std::uint32_t reg;
  std::uint32_t counter;
  bool counted;
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class TolvaStatisticsById : public testing::TestWithParam<CounterCase> {};

TEST_P(TolvaStatisticsById, RegistersAreReadOnlyWhereTheIdHasThem) {
  const CounterCase& c = GetParam();
  ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  rig.model().Poke(c.reg, 9);
  std::vector<std::uint8_t> bytes(TOLVA_STATISTICS_BLOCK_BYTES);
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), bytes.data(), 672), OXA_SUCCESS);
  EXPECT_EQ(Block(bytes)[c.counter], c.counted ? 9u : 0u);
  // A register left out is not read (and so not cleared).
  EXPECT_EQ(rig.model().Peek(c.reg), c.counted ? 0u : 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, TolvaStatisticsById,
    testing::Values(CounterCase{"Pembrix4034", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x4034, 11, false},
                    CounterCase{"Hosmi4034", OMBEL_DEV_ID_HOSMI_COPPER, 0x4034, 11, true},
                    CounterCase{"Faddo403C", OMBEL_DEV_ID_FADDO_COPPER, 0x403C, 13, true},
                    CounterCase{"Hosmi403C", OMBEL_DEV_ID_HOSMI_COPPER, 0x403C, 64, true},
                    CounterCase{"Faddo4118", OMBEL_DEV_ID_FADDO_COPPER, 0x4118, 72, false},
                    CounterCase{"Pembrix4118", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x4118, 72, true},
                    CounterCase{"Pembrix411C", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x411C, 71, true}),
    [](const testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

}  // namespace
