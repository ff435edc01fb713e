// The transmit buffer pool, the default operations and the utility functions
// of the adapter layer, over a record whose DMA allocations a test controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/oxa/src/devicegen_i.h"

namespace {

// DMA memory from the heap; allocation number fail_at (1-based) fails.
struct FakeDma {
  // Counts every request, failed ones included, so fail_at names a request and not a success.
  std::uint32_t calls = 0;
  // Zero lets every request through, because calls is incremented before the comparison and so
  // starts at 1.
  std::uint32_t fail_at = 0;
  // Buffers handed out and not yet given back. TearDown expects it to be zero.
  std::uint32_t live = 0;
};
// The DMA routines are plain function pointers without a context argument, so their state has to
// be global. SetUp resets it for each test.
FakeDma g_dma;

// The physical address is made up from the request number, 4 KB apart: the first request gets
// 0x40001000, the second 0x40002000. A failing request returns null before it touches *physical or
// live.
void* FakeAllocate(OXA_ADAPTER_HANDLE, std::uint32_t size, std::uint32_t, std::uint64_t* physical) {
  if (++g_dma.calls == g_dma.fail_at) return nullptr;
  void* memory = std::calloc(1, size);
  *physical = 0x40000000u + g_dma.calls * 0x1000u;
  ++g_dma.live;
  return memory;
}
void FakeFree(OXA_ADAPTER_HANDLE, void* address) {
  std::free(address);
  --g_dma.live;
}
constexpr OXA_DEVICE_DMA_ROUTINES kFakeDma = {FakeAllocate, FakeFree};

class GenericTest : public ::testing::Test {
 protected:
  // The record is allocated directly and no adapter is opened, so the fixture sets up the pool
  // lock itself. The fake DMA routines go in before a test can create a pool.
  void SetUp() override {
    g_dma = FakeDma{};
    _OxaReplaceDeviceDmaRoutines(&kFakeDma);
    OXA_DEVICE_LOCATION location{};
    ASSERT_EQ(_OxaAllocateAdapterStructure(&location, &record_), 0u);
    handle_ = _OxaAdapterHandleFromStructure(record_);
    OxaInitializeSpinLock(&record_->TransmitBufferPool.Lock);
  }
  // The pool is freed first, while the fake routines and the lock are still in place, so that
  // FakeFree counts the buffers before live is checked. The status is ignored because a test may
  // have freed the pool already or never created one.
  void TearDown() override {
    (void)_OxaFreeTransmitBuffers(record_);
    EXPECT_EQ(g_dma.live, 0u) << "DMA buffers left behind";
    OxaUninitializeSpinLock(&record_->TransmitBufferPool.Lock);
    _OxaFreeAdapterStructure(record_);
    _OxaReplaceDeviceDmaRoutines(nullptr);
  }
  OXA_TRANSMIT_BUFFER_POOL& pool() { return record_->TransmitBufferPool; }
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

// One run of a 16-buffer request: the allocation that fails, the status expected and the number of
// buffers that stay in the pool.
struct PartialCase {
  std::uint32_t fail_at;
  OXA_STATUS status;
  std::uint32_t kept;
};

class TransmitPoolFailure : public GenericTest, public ::testing::WithParamInterface<PartialCase> {};

// With fail_at 9, eight buffers succeed and stay, and the status tells of the shortfall. With
// fail_at 8 only seven succeed; they are given back, so live, Count and the free count all drop to
// zero and Slots is null.
TEST_P(TransmitPoolFailure, KeepsEightOrMoreBuffersElseNone) {
  const PartialCase& c = GetParam();
  g_dma.fail_at = c.fail_at;
  EXPECT_EQ(_OxaAllocateTransmitBuffers(record_, 16, 2048, 64), c.status);
  EXPECT_EQ(pool().Count, c.kept);
  EXPECT_EQ(g_dma.live, c.kept);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record_), c.kept);
  EXPECT_EQ(pool().Slots == nullptr, c.kept == 0);
  // Count is one past the last valid index, so this lookup must fail. With nothing kept it also
  // covers index 0 of an empty pool.
  EXPECT_EQ(OxaGetTransmitBufferPoolEntry(handle_, c.kept), nullptr);
  // The condition keeps c.kept - 1 from wrapping to 0xFFFFFFFF when no buffer was kept.
  if (c.kept != 0) EXPECT_NE(OxaGetTransmitBufferPoolEntry(handle_, c.kept - 1), nullptr);
}

// The values 9 and 8 sit on either side of the eight-buffer limit; 0 is the run without a failure
// and 1 fails at once.
INSTANTIATE_TEST_SUITE_P(Cases, TransmitPoolFailure,
                         ::testing::Values(PartialCase{0, 0, 16}, PartialCase{10, 0xC86A202E, 9},
                                           PartialCase{9, 0xC86A202E, 8},
                                           PartialCase{8, 0xC86A2013, 0},
                                           PartialCase{1, 0xC86A2013, 0}));

// Queue 0 takes slots 0 and 1 and gives slot 0 back. The next takes still go on to 2 and 3, and
// the free slot 0 is found only after the end of the pool is reached.
TEST_F(GenericTest, TakingWrapsOnlyAfterTheLastSlotAndOwnersAreChecked) {
  ASSERT_EQ(_OxaAllocateTransmitBuffers(record_, 4, 256, 0), 0u);
  EXPECT_EQ(_OxaGetNextTransmitBuffer(record_, 0), 0u);
  EXPECT_EQ(_OxaGetNextTransmitBuffer(record_, 0), 1u);
  std::uint32_t index = 0;
  EXPECT_EQ(_OxaReleaseTransmitBuffer(record_, &index, 1), 1u);   // wrong queue
  EXPECT_EQ(pool().Slots[0].ReferenceCount, 1);
  EXPECT_EQ(_OxaReleaseTransmitBuffer(record_, &index, 0), 0u);
  // A successful release overwrites the caller's index with 0xFFFFFFFF, so a second release cannot
  // name the same slot by accident. The refused release above left the index at 0, which the call
  // before this relies on.
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_EQ(_OxaGetNextTransmitBuffer(record_, 2), 2u);
  EXPECT_EQ(_OxaGetNextTransmitBuffer(record_, 2), 3u);
  EXPECT_EQ(_OxaGetNextTransmitBuffer(record_, 2), 0u);            // wrapped
  // Slot 1 is still held by queue 0 and the other three by queue 2.
  EXPECT_EQ(_OxaGetNextTransmitBuffer(record_, 2), 0xFFFFFFFFu);   // all taken

  // Two references: the first release keeps the owner.
  ASSERT_EQ(_OxaReferenceTransmitBuffer(record_, 2, 2), 0u);
  // Slot 2 belongs to queue 2, so queue 0 may not add a reference. Index 4 on the next line is one
  // past the last slot.
  EXPECT_EQ(_OxaReferenceTransmitBuffer(record_, 2, 0), 1u);
  EXPECT_EQ(_OxaReferenceTransmitBuffer(record_, 4, 2), 1u);
  index = 2;
  EXPECT_EQ(_OxaReleaseTransmitBuffer(record_, &index, 2), 0u);
  EXPECT_EQ(pool().Slots[2].ReferenceCount, 1);
  // The owner is stored as the queue number plus one: queue 2 gives 3.
  EXPECT_EQ(pool().Slots[2].Owner, 3);

  // Reset takes back slots that are still referenced: all four were held at this point.
  EXPECT_EQ(_OxaResetTransmitBuffers(record_), 0u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record_), 4u);
  EXPECT_EQ(_OxaFreeTransmitBuffers(record_), 0u);
  // Without a pool there is nothing to reset, which has its own status. A null record is answered
  // with 1.
  EXPECT_EQ(_OxaResetTransmitBuffers(record_), 0xC86A2003u);
  EXPECT_EQ(_OxaFreeTransmitBuffers(nullptr), 1u);
}

TEST_F(GenericTest, CreatingThePoolAgainWithMoreBuffersLosesNothing) {
  ASSERT_EQ(_OxaAllocateTransmitBuffers(record_, 2, 128, 0), 0u);
  // Had the first two buffers been forgotten, live would be 14 here and TearDown would report them
  // as well.
  ASSERT_EQ(_OxaAllocateTransmitBuffers(record_, 12, 128, 0), 0u);
  EXPECT_EQ(pool().Count, 12u);
  EXPECT_EQ(g_dma.live, 12u);
}

std::uint32_t g_descriptors = 0;
// Stands in for the family's descriptor count, so that the test can put it below or above the
// number of free buffers.
OXA_STATUS FamilyDescriptorCount(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t* count) {
  *count = g_descriptors;
  return 0;
}

TEST_F(GenericTest, TransmitResourceCountIsTheSmallerOfBuffersAndDescriptors) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCountOnQueue>(
      record_->Operations, FamilyDescriptorCount);
  ASSERT_EQ(_OxaAllocateTransmitBuffers(record_, 8, 128, 0), 0u);
  g_descriptors = 5;
  std::uint32_t count = 0;
  EXPECT_EQ(_OxaGenericGetTransmitResourceCountOnQueue(handle_, 0, &count), 0u);
  EXPECT_EQ(count, 5u);
  // All eight buffers are taken, so zero free buffers now decide against 100 descriptors.
  for (int i = 0; i < 8; ++i) (void)_OxaGetNextTransmitBuffer(record_, 0);
  g_descriptors = 100;
  EXPECT_EQ(_OxaGenericGetTransmitResourceCountOnQueue(handle_, 0, &count), 0u);
  EXPECT_EQ(count, 0u);
}

std::vector<std::uint32_t> g_phy_registers;
// Records the register number it is given, which is how the test sees the number after folding.
OXA_STATUS FamilyReadPhy(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint16_t* value) {
  g_phy_registers.push_back(reg);
  *value = 0xBEEF;
  return 0;
}

TEST_F(GenericTest, PagedPhyAccessFoldsPageIntoTheRegisterNumber) {
  g_phy_registers.clear();
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyRegister16>(record_->Operations, FamilyReadPhy);
  // The generic paged read goes through the record's own ReadPhyRegister16, so both operations
  // have to be set.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyRegister16Ex>(record_->Operations,
                                                                 _OxaGenericReadPhyRegister16Ex);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadPhyRegister16Ex(handle_, 2, 0x33, &value), 0u);
  EXPECT_EQ(value, 0xBEEF);
  // 2 shifted left by five bits is 0x40, and the low five bits of 0x33 are 0x13, together 0x53. A
  // plain sum would give 0x73.
  EXPECT_EQ(g_phy_registers, (std::vector<std::uint32_t>{0x53}));
}

// The fixture's record has no second window mapped, so reading and writing are both refused. A
// null handle gets a different status.
TEST_F(GenericTest, SecondWindowNeedsAMappedWindow) {
  std::uint32_t value = 0;
  EXPECT_EQ(_OxaGenericReadSecondWindowRegister32(handle_, 0, &value), 0xC86A0005u);
  EXPECT_EQ(_OxaGenericWriteSecondWindowRegister32(handle_, 0, 1), 0xC86A0005u);
  EXPECT_EQ(_OxaGenericReadSecondWindowRegister32(nullptr, 0, &value), 0xC86A2001u);
}

TEST_F(GenericTest, EepromImageToBufferKeepsTheMacAddressWithoutTheFlag) {
  std::uint16_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint16_t buffer[6] = {0xA, 0xB, 0xC, 0, 0, 0};
  EXPECT_EQ(_OxaGenericWriteEepromImageToBuffer(handle_, image, 8, 0, buffer, 6), 0u);
  // The buffer limits the copy to six of the eight image words. Words 0 to 2 keep what the buffer
  // held, and words 3 to 5 come from the image.
  EXPECT_EQ(std::vector<std::uint16_t>(buffer, buffer + 6),
            (std::vector<std::uint16_t>{0xA, 0xB, 0xC, 4, 5, 6}));
  // With 0x101 the first words are taken from the image too, so 0xA gives way to 1.
  EXPECT_EQ(_OxaGenericWriteEepromImageToBuffer(handle_, image, 8, 0x101, buffer, 6), 0u);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(_OxaGenericWriteEepromImageToBuffer(handle_, nullptr, 8, 0, buffer, 6), 0xC86A200Bu);
  EXPECT_EQ(_OxaGenericWriteEepromImageToBuffer(nullptr, image, 8, 0, buffer, 6), 1u);
}

// 0xF8 + 0x10 is 0x108, of which the byte keeps 0x08. An addend of 255 and a null output are
// refused with 1.
TEST(AdapterUtilities, DeriveMacAddressAddsToTheThirdByte) {
  const std::uint8_t mac[6] = {0x00, 0x1B, 0xF8, 0x10, 0x20, 0x30};
  std::uint8_t out[6] = {};
  EXPECT_EQ(OxaDeriveMacAddress(mac, 255, out), 1u);
  EXPECT_EQ(OxaDeriveMacAddress(mac, 16, nullptr), 1u);
  EXPECT_EQ(OxaDeriveMacAddress(mac, 16, out), 0u);
  EXPECT_EQ(out[2], 0x08);
  EXPECT_EQ(out[5], 0x30);
  // A writable array, because the conversion works in place. The hyphen, the underscore and the
  // digit must come through unchanged.
  char text[] = "abc-Xyz_9";
  OxaStringToUpper(text);
  EXPECT_STREQ(text, "ABC-XYZ_9");
  OxaStringToUpper(nullptr);
}

// A handle that points to readable, zeroed memory which was never allocated as an adapter record.
OXA_ADAPTER_HANDLE ForeignHandleForTest() {
  static std::uint64_t not_a_record[16];
  return reinterpret_cast<OXA_ADAPTER_HANDLE>(not_a_record);
}

// The value carries the offset, so each half of a 64-bit result shows which register it came from.
std::uint32_t FamilyRegister(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = 0x11110000u + offset;
  return 0;
}

TEST_F(GenericTest, SixtyFourBitReadTakesTheHigherRegisterAsHighHalf) {
  // The unary plus turns the captureless lambda into a plain function pointer.
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(
      record_->Operations, +[](OXA_ADAPTER_HANDLE h, std::uint32_t o, std::uint32_t* v) -> OXA_STATUS {
        return FamilyRegister(h, o, v);
      });
  EXPECT_EQ(OxaReadMacRegister64Value(handle_, 0x40), 0x1111004411110040ull);
  // This form returns the value itself and has no room for a status, so a handle that is not valid
  // reads as 0.
  EXPECT_EQ(OxaReadMacRegister32Value(ForeignHandleForTest(), 0x40), 0u);
}

}  // namespace
