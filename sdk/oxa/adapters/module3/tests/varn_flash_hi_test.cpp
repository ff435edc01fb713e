// Flash access through the firmware host interface: chunked read and write
// requests, sector erase, the small accessors, whole-image read and region
// write, against a stand-in firmware behind a fake register file.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_update_fake.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"

namespace varn_test {
namespace {

// The flash is 128 KB: 32 sectors of 4096 bytes, or 128 chunks of 1024. Cases at the end of the
// flash are written relative to this size. Those at fixed offsets reach up to 0x8000 + 11 * 1024 =
// 0xAC00, so a smaller flash must still hold that.
constexpr std::uint32_t kFlashBytes = 0x20000;


// gtest builds a new fixture for each test, so flash contents, recorded requests and the fake
// clock start afresh. g_progress is a global that outlives a test, hence the clear in SetUp.
class FlashHiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_progress.clear();
    // The step of 7 is odd, so any 256 neighbouring bytes all differ and a small shift in the data
    // shows up. The pattern repeats every 256 bytes, which is why tests also check request
    // addresses.
    for (std::size_t i = 0; i < fake_.flash.size(); ++i) fake_.flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 13);
    return data;
  }
  FakeVarnAdapter fake_{kMendo, 128, kFlashBytes};
};

// An empty chunk list means the call is refused before any request reaches the firmware; status 1
// goes with it.
struct ReadCase {
  std::uint32_t offset;
  std::uint32_t count;
  OXA_STATUS status;
  std::vector<std::uint32_t> chunks;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << "read " << c.count << " at 0x" << std::hex << c.offset; }

class FlashHiReadTest : public FlashHiTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FlashHiReadTest, ChunksOfAtMost1024BytesOnlyForWholeDwords) {
  const ReadCase& c = GetParam();
  // The eight extra 0xEE bytes show whether a read runs past the count asked for.
  std::vector<std::uint8_t> buffer(c.count + 8, 0xEE);
  EXPECT_EQ(_OxaVarnHostIfReadFlashData(fake_.handle(), c.offset, c.count, buffer.data(), nullptr), c.status);
  const auto requests = fake_.RequestsOf(0x30);
  // This has to be an ASSERT, because the loop below indexes c.chunks by request number.
  ASSERT_EQ(requests.size(), c.chunks.size());
  std::uint32_t address = c.offset;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].count, c.chunks[i]);
    EXPECT_EQ(requests[i].address, address);
    EXPECT_EQ(requests[i].length, 1792u);  // header and 0xFF filling
    EXPECT_TRUE(requests[i].ownership_held);
    // Each chunk starts where the last one ended: 1028 bytes at 0x100 gives 1024 at 0x100, then 4
    // at 0x500.
    address += c.chunks[i];
  }
  if (c.status == OXA_SUCCESS) {
    for (std::uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(buffer[i], fake_.flash[c.offset + i]) << i;
    EXPECT_EQ(buffer[c.count], 0xEE);
  }
  EXPECT_EQ(fake_.acquires, fake_.releases);
  // Ownership is taken and given back once per chunk, not once per call, and not at all for a
  // refused read.
  EXPECT_EQ(fake_.acquires, c.chunks.size());
}

// 1025 and 2 are refused as they are not multiples of four. Eight bytes at kFlashBytes - 4 end
// four bytes too far. 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so a bounds check on the plain sum
// would let it through.
INSTANTIATE_TEST_SUITE_P(
    Counts, FlashHiReadTest,
    ::testing::Values(ReadCase{0x100, 1025, 1, {}}, ReadCase{0x100, 1028, OXA_SUCCESS, {1024, 4}},
                      ReadCase{0, 1024, OXA_SUCCESS, {1024}}, ReadCase{0, 2, 1, {}},
                      ReadCase{kFlashBytes - 4, 4, OXA_SUCCESS, {4}}, ReadCase{kFlashBytes - 4, 8, 1, {}},
                      ReadCase{0xFFFFFFFC, 8, 1, {}}));

TEST_F(FlashHiTest, ReadKeepsTheCallersOwnershipAndReportsTheShareDone) {
  fake_.record()->FlashInfo.ReadOwnershipHeld = 1;
  std::vector<std::uint8_t> buffer(3072);
  ASSERT_EQ(_OxaVarnHostIfReadFlashData(fake_.handle(), 0, 3072, buffer.data(), Progress), OXA_SUCCESS);
  EXPECT_EQ(fake_.acquires, 0u);
  EXPECT_EQ(fake_.releases, 0u);
  // The share is reported before each chunk and rounded down: 0, 1024 * 100 / 3072 = 33, 2048 *
  // 100 / 3072 = 66. A finished read does not report 100.
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 33, 66}));
}

TEST_F(FlashHiTest, FailedReadRequestStopsWithFlashReadFailed) {
  // Requests are numbered from 0, so the second of four chunks fails. The last two are never sent,
  // and the failed chunk still gives its ownership back.
  fake_.failing_request = 1;
  std::vector<std::uint8_t> buffer(4096);
  EXPECT_EQ(_OxaVarnHostIfReadFlashData(fake_.handle(), 0, 4096, buffer.data(), nullptr), 0xC86A2052u);
  EXPECT_EQ(fake_.requests.size(), 2u);
  EXPECT_EQ(fake_.acquires, 2u);
  EXPECT_EQ(fake_.releases, 2u);
}

TEST_F(FlashHiTest, WriteOfTenChunksPausesAfterTheTenthRelease) {
  const auto data = Pattern(11 * 1024, 5);
  ASSERT_EQ(_OxaVarnHostIfWriteFlashData(fake_.handle(), 0x4000, 10240, data.data(), nullptr), OXA_SUCCESS);
  auto requests = fake_.RequestsOf(0x32);
  ASSERT_EQ(requests.size(), 10u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.count, 1024u);
    // 1024 data bytes after a 12-byte header.
    EXPECT_EQ(r.length, 1036u);
    EXPECT_EQ(r.at_us, 0u);
  }
  // The 8 ms pause follows the tenth release even when no chunk is left to write.
  EXPECT_EQ(fake_.device.NowUs(), 8000u);
  for (std::uint32_t i = 0; i < 10240; ++i) ASSERT_EQ(fake_.flash[0x4000 + i], data[i]) << i;
  // An eleventh chunk comes after the pause.
  fake_.requests.clear();
  ASSERT_EQ(_OxaVarnHostIfWriteFlashData(fake_.handle(), 0x8000, 11 * 1024, data.data(), nullptr), OXA_SUCCESS);
  requests = fake_.RequestsOf(0x32);
  ASSERT_EQ(requests.size(), 11u);
  // The clock carries on from 8000, so the first ten chunks go out then and the eleventh 8 ms
  // later.
  EXPECT_EQ(requests[9].at_us, 8000u);
  EXPECT_EQ(requests[10].at_us, 16000u);
}

TEST_F(FlashHiTest, WriteUnderTheCallersOwnershipNeverPauses) {
  fake_.record()->FlashInfo.WriteOwnershipHeld = 1;
  const auto data = Pattern(10240, 9);
  ASSERT_EQ(_OxaVarnHostIfWriteFlashData(fake_.handle(), 0, 10240, data.data(), Progress), OXA_SUCCESS);
  EXPECT_EQ(fake_.acquires, 0u);
  EXPECT_EQ(fake_.device.NowUs(), 0u);
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

// Progress is the share written before each chunk, small transfers included.
TEST_F(FlashHiTest, WriteProgressOfShortTransfers) {
  // Unlike reads, writes accept counts that are not whole dwords. For 1025 bytes the second report
  // is 1024 * 100 / 1025, rounded down to 99; a transfer of one chunk reports only 0.
  struct Row {
    std::uint32_t count;
    std::vector<std::uint32_t> progress;
  };
  const auto data = Pattern(1025, 3);
  for (const Row& r : {Row{1, {0}}, Row{2, {0}}, Row{1025, {0, 99}}}) {
    g_progress.clear();
    ASSERT_EQ(_OxaVarnHostIfWriteFlashData(fake_.handle(), 0x1000, r.count, data.data(), Progress), OXA_SUCCESS)
        << r.count;
    EXPECT_EQ(g_progress, r.progress) << r.count;
  }
}

TEST_F(FlashHiTest, WriteOfBytesOutsideWholeDwordsIsPaddedAndWritesOnlyThem) {
  // Saved before the writes: padding the single byte at 0x107 to a dword would spill into 0x108 if
  // the filling were written too.
  const std::uint8_t before = fake_.flash[0x108];
  ASSERT_EQ(_OxaVarnHostIfWriteFlash16(fake_.handle(), 0x105, 0xBEEF), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnHostIfWriteFlash8(fake_.handle(), 0x107, 0x5A), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnHostIfWriteFlash32(fake_.handle(), 0x200, 0x11223344), OXA_SUCCESS);
  const auto requests = fake_.RequestsOf(0x32);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].count, 2u);
  // 12 header bytes plus the two data bytes padded to four; count still says 2, which limits what
  // is written.
  EXPECT_EQ(requests[0].length, 16u);
  EXPECT_EQ(requests[1].count, 1u);
  EXPECT_EQ(fake_.flash[0x105], 0xEF);
  EXPECT_EQ(fake_.flash[0x106], 0xBE);
  EXPECT_EQ(fake_.flash[0x107], 0x5A);
  EXPECT_EQ(fake_.flash[0x108], before);
  EXPECT_EQ(fake_.flash[0x200], 0x44);
  EXPECT_EQ(fake_.flash[0x203], 0x11);
}

TEST_F(FlashHiTest, FailedWriteRequestStopsWithFlashWriteFailed) {
  // The third request fails, so the fourth chunk is never sent.
  fake_.failing_request = 2;
  const auto data = Pattern(4096, 1);
  EXPECT_EQ(_OxaVarnHostIfWriteFlashData(fake_.handle(), 0, 4096, data.data(), nullptr), 0xC86A2051u);
  EXPECT_EQ(fake_.requests.size(), 3u);
  EXPECT_EQ(fake_.acquires, fake_.releases);
  // Three bytes from kFlashBytes - 2 end one byte beyond the flash, which gives status 1 instead
  // of the write failure code.
  EXPECT_EQ(_OxaVarnHostIfWriteFlashData(fake_.handle(), kFlashBytes - 2, 3, data.data(), nullptr), 1u);
}

struct EraseCase {
  std::uint32_t offset;
  std::uint32_t size;
  OXA_STATUS status;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;  // address, sectors
};

void PrintTo(const EraseCase& c, std::ostream* out) {
  *out << "erase 0x" << std::hex << c.size << " at 0x" << c.offset;
}

class FlashHiEraseTest : public FlashHiTest, public ::testing::WithParamInterface<EraseCase> {};

// The range is widened to whole sectors. Three sectors go in one request only while more than
// three remain; the last three or fewer go singly. Five sectors from 0x4000 thus become 3, 1, 1.
TEST_P(FlashHiEraseTest, SectorsTouchedByTheRangeInStepsOfThree) {
  const EraseCase& c = GetParam();
  EXPECT_EQ(_OxaVarnHostIfEraseFlashRegion(fake_.handle(), c.offset, c.size), c.status);
  const auto requests = fake_.RequestsOf(0x35);
  ASSERT_EQ(requests.size(), c.requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].address, c.requests[i].first);
    EXPECT_EQ(requests[i].count, c.requests[i].second);
    EXPECT_EQ(requests[i].length, 12u);
    EXPECT_EQ(requests[i].at_us, 10000u * i);  // 10 ms between requests
  }
  for (const auto& [address, sectors] : c.requests) {
    for (std::uint32_t k = 0; k < 4096 * sectors; ++k) ASSERT_EQ(fake_.flash[address + k], 0xFF);
  }
}

// One byte at 0x1FFF rounds down to the sector at 0x1000. The two refused ranges end one byte past
// the flash and wrap past 32 bits (0xFFFFF000 + 0x2000 = 0x1000).
INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashHiEraseTest,
    ::testing::Values(EraseCase{0x1FFF, 1, OXA_SUCCESS, {{0x1000, 1}}},
                      EraseCase{0, 0x3001, OXA_SUCCESS, {{0, 3}, {0x3000, 1}}},
                      EraseCase{0, 0x3000, OXA_SUCCESS, {{0, 1}, {0x1000, 1}, {0x2000, 1}}},
                      // A range over a sector border erases both sectors.
                      EraseCase{0x1FFF, 2, OXA_SUCCESS, {{0x1000, 1}, {0x2000, 1}}},
                      EraseCase{0x4000, 0x5000, OXA_SUCCESS, {{0x4000, 3}, {0x7000, 1}, {0x8000, 1}}},
                      EraseCase{kFlashBytes - 0x1000, 0x1000, OXA_SUCCESS, {{kFlashBytes - 0x1000, 1}}},
                      EraseCase{kFlashBytes - 0x1000, 0x1001, 1, {}}, EraseCase{0xFFFFF000, 0x2000, 1, {}}));

TEST_F(FlashHiTest, FailedEraseRequestStops) {
  // The first request fails, so the other sectors are left alone. An erase failure returns the
  // same status as a failed write.
  fake_.failing_request = 0;
  EXPECT_EQ(_OxaVarnHostIfEraseFlashRegion(fake_.handle(), 0, 0x8000), 0xC86A2051u);
  EXPECT_EQ(fake_.requests.size(), 1u);
  EXPECT_EQ(fake_.acquires, 1u);
  EXPECT_EQ(fake_.releases, 1u);
}

TEST_F(FlashHiTest, AccessorsReadFourBytesAndFailNearTheEnd) {
  std::uint32_t dword = 0;
  std::uint16_t word = 0;
  std::uint8_t byte = 0;
  ASSERT_EQ(_OxaVarnHostIfReadFlash32(fake_.handle(), 0x10, &dword), OXA_SUCCESS);
  EXPECT_EQ(dword, static_cast<std::uint32_t>(fake_.flash[0x10] | fake_.flash[0x11] << 8 | fake_.flash[0x12] << 16 |
                                              static_cast<std::uint32_t>(fake_.flash[0x13]) << 24));
  // An odd offset is fine; only the byte count of a read must be a multiple of four.
  ASSERT_EQ(_OxaVarnHostIfReadFlash16(fake_.handle(), 0x11, &word), OXA_SUCCESS);
  EXPECT_EQ(word, fake_.flash[0x11] | fake_.flash[0x12] << 8);
  ASSERT_EQ(_OxaVarnHostIfReadFlash8(fake_.handle(), 0x13, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, fake_.flash[0x13]);
  for (const auto& r : fake_.RequestsOf(0x30)) EXPECT_EQ(r.count, 4u);
  // Even a one-byte accessor reads four bytes, so the last offset that works for each of them is
  // kFlashBytes - 4.
  EXPECT_EQ(_OxaVarnHostIfReadFlash8(fake_.handle(), kFlashBytes - 1, &byte), 1u);
  EXPECT_EQ(_OxaVarnHostIfReadFlash16(fake_.handle(), kFlashBytes - 2, &word), 1u);
  EXPECT_EQ(_OxaVarnHostIfReadFlash32(fake_.handle(), kFlashBytes - 4, &dword), OXA_SUCCESS);
}

TEST_F(FlashHiTest, WholeImageNeedsABufferOfTheFlashSize) {
  std::vector<std::uint8_t> buffer(kFlashBytes);
  // The length goes in as the buffer size and comes back as the size needed when the buffer is too
  // small or null, without a request being sent.
  std::uint32_t length = kFlashBytes - 1;
  EXPECT_EQ(_OxaVarnHostIfReadFlashImage(fake_.handle(), buffer.data(), &length, nullptr), 0xC86A0002u);
  EXPECT_EQ(length, kFlashBytes);
  EXPECT_TRUE(fake_.requests.empty());
  length = 0;
  EXPECT_EQ(_OxaVarnHostIfReadFlashImage(fake_.handle(), nullptr, &length, nullptr), 0xC86A0002u);
  EXPECT_EQ(length, kFlashBytes);
  // Relies on the refused call above having set length to kFlashBytes.
  ASSERT_EQ(_OxaVarnHostIfReadFlashImage(fake_.handle(), buffer.data(), &length, nullptr), OXA_SUCCESS);
  EXPECT_EQ(buffer, fake_.flash);
  EXPECT_EQ(fake_.requests.size(), kFlashBytes / 1024);
}

TEST_F(FlashHiTest, RegionWriteErasesThenWritesAndRefusesWhatDoesNotFit) {
  const auto data = Pattern(0x1800, 3);
  ASSERT_EQ(_OxaVarnHostIfWriteFlashRegion(fake_.handle(), const_cast<std::uint8_t*>(data.data()), 0x1800, 0x3000,
                                           nullptr),
            OXA_SUCCESS);
  ASSERT_GE(fake_.requests.size(), 2u);
  // 0x1800 bytes at 0x3000 touch two sectors, erased singly. Both erases must come before the six
  // 1024-byte writes, or they would wipe new data.
  EXPECT_EQ(fake_.requests[0].code, 0x35);
  EXPECT_EQ(fake_.requests[1].code, 0x35);
  EXPECT_EQ(fake_.RequestsOf(0x32).size(), 6u);
  for (std::uint32_t i = 0; i < 0x1800; ++i) ASSERT_EQ(fake_.flash[0x3000 + i], data[i]);
  EXPECT_EQ(fake_.flash[0x4800], 0xFF);  // erased rest of the second sector
  // Cleared so that the final check covers just the three refusals: a region running 0x800 bytes
  // past the end, a null buffer and a zero size. Each must be turned down before anything is
  // erased.
  fake_.requests.clear();
  EXPECT_EQ(_OxaVarnHostIfWriteFlashRegion(fake_.handle(), const_cast<std::uint8_t*>(data.data()), 0x1800,
                                           kFlashBytes - 0x1000, nullptr),
            0xC86A2010u);
  EXPECT_EQ(_OxaVarnHostIfWriteFlashRegion(fake_.handle(), nullptr, 16, 0, nullptr), 0xC86A2010u);
  EXPECT_EQ(_OxaVarnHostIfWriteFlashRegion(fake_.handle(), const_cast<std::uint8_t*>(data.data()), 0, 0, nullptr),
            0xC86A2010u);
  EXPECT_TRUE(fake_.requests.empty());
}

}  // namespace
}  // namespace varn_test
