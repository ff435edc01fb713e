// Outside-PHY flash and EEPROM access with detection on first use, ownership
// marks and range checks; and the statistics and capability functions that
// answer neutral values or fill their outputs themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

using Ops = OXA_ADAPTER_OPERATIONS;

// Shared by the fake detection and the boundary checks: the tests step one byte below and above
// this value to find where each range check turns.
constexpr std::uint32_t kFlashSize = 0x80000;

// The operations are plain function pointers without a context argument, so the fakes report
// through one global log. SetUp replaces it for each test, and a test may replace it again halfway
// to restart the counts.
struct PhyLog {
  int detections = 0;
  int acquisitions = 0;
  // Clearing this makes the fake flash detection fail, which shows whether a failed detection is
  // remembered or repeated.
  bool detection_finds = true;
  // Byte accesses record their offset here, while the image read records the size it was given. A
  // call that the range checks refuse leaves no entry.
  std::vector<std::uint32_t> offsets;
  // Counts calls of both the device parameter record fake and the packet buffer fake.
  int parameter_calls = 0;
};
PhyLog g_phy;

// Detection gives its result through the adapter structure, not through an output argument.
// Setting Detected is what lets a later call skip detection; the failing path returns before it
// touches the record, so the mark stays clear and the next call detects again.
OXA_STATUS FakeDetectPhyFlash(OXA_ADAPTER_HANDLE handle) {
  ++g_phy.detections;
  if (!g_phy.detection_finds) return 0xC86A200D;
  OXA_PHY_FLASH_INFO& info = OxaGetAdapterStructure(handle)->PhyFlashInfo;
  info.ManufacturerId = 0x1F;
  info.DeviceId = 0x2400;
  info.Size = kFlashSize;
  info.Detected = 1;
  return OXA_SUCCESS;
}
// Always fails, so a write that needs a detected EEPROM has to stop here.
OXA_STATUS FakeDetectPhyEeprom(OXA_ADAPTER_HANDLE) {
  ++g_phy.detections;
  return 0xC86A200D;
}
// Installed for acquire and for release alike, so a count of 2 stands for one of each that reached
// the family.
OXA_STATUS FakeAcquire(OXA_ADAPTER_HANDLE) {
  ++g_phy.acquisitions;
  return OXA_SUCCESS;
}
OXA_STATUS FakeReadPhyFlash8(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t* value) {
  g_phy.offsets.push_back(offset);
  *value = 0xA5;
  return OXA_SUCCESS;
}
OXA_STATUS FakeWritePhyFlash8(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t) {
  g_phy.offsets.push_back(offset);
  return OXA_SUCCESS;
}
OXA_STATUS FakeWritePhyEeprom8(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t) {
  g_phy.offsets.push_back(offset);
  return OXA_SUCCESS;
}
// The buffer is left untouched; only the size that passed the check is of interest.
OXA_STATUS FakeReadPhyFlashImage(OXA_ADAPTER_HANDLE, std::uint8_t*, std::uint32_t size,
                                 OXA_FLASH_PROGRESS_CALLBACK) {
  g_phy.offsets.push_back(size);
  return OXA_SUCCESS;
}
// Writes byte 0 alone, so the other bytes show what the caller of this routine had put there
// beforehand.
OXA_STATUS FakeDeviceParameterRecord(OXA_ADAPTER_HANDLE, void* record) {
  ++g_phy.parameter_calls;
  static_cast<std::uint8_t*>(record)[0] = 0x77;
  return OXA_SUCCESS;
}
OXA_STATUS FakeReadPacketBuffer(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t* value) {
  ++g_phy.parameter_calls;
  *value = 1;
  return OXA_SUCCESS;
}
// The third output is left alone, so a flag seen after this call does not come from the family.
OXA_STATUS FakePlaxenCapabilities(OXA_ADAPTER_HANDLE, std::uint32_t* pools, std::uint32_t* queues,
                                  std::uint8_t*) {
  *pools = 8;
  *queues = 4;
  return OXA_SUCCESS;
}

class PhyStatsApi : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    // The log outlives the fixture, so without this reset counts would carry over from the test
    // before.
    g_phy = PhyLog{};
  }
  Ops& ops() { return record_->Operations; }
  // Installs detection and the byte accesses only; a test of the image functions adds its own
  // entry.
  void DetectableFlash() {
    _OxaSetOperation<&Ops::DetectPhyFlash>(ops(), FakeDetectPhyFlash);
    _OxaSetOperation<&Ops::ReadPhyFlash8>(ops(), FakeReadPhyFlash8);
    _OxaSetOperation<&Ops::WritePhyFlash8>(ops(), FakeWritePhyFlash8);
  }
};

// Two information calls cost one detection because the first left Detected set in the record.
// After the record is cleared and detection made to fail, the same two calls cost two detections.
TEST_F(PhyStatsApi, FoundFlashIsDetectedOnceAndALostOneAgainEveryTime) {
  DetectableFlash();
  OXA_PHY_FLASH_INFO info = {};
  EXPECT_EQ(OxaGetPhyFlashInfo(handle_, &info), OXA_SUCCESS);
  EXPECT_EQ(OxaGetPhyFlashInfo(handle_, &info), OXA_SUCCESS);
  EXPECT_EQ(g_phy.detections, 1);
  EXPECT_EQ(info.Size, kFlashSize);
  EXPECT_EQ(info.DeviceId, 0x2400u);
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetPhyFlashSize(handle_, &size), OXA_SUCCESS);
  EXPECT_EQ(size, kFlashSize);

  // Clearing the record removes the Detected mark. The fresh log sets detection_finds back to
  // true, so the switch has to be cleared after it, not before.
  record_->PhyFlashInfo = {};
  g_phy = PhyLog{};
  g_phy.detection_finds = false;
  EXPECT_EQ(OxaGetPhyFlashInfo(handle_, &info), 0xC86A200Du);
  EXPECT_EQ(OxaGetPhyFlashInfo(handle_, &info), 0xC86A200Du);
  EXPECT_EQ(g_phy.detections, 2);
  // The same info was filled with a found flash above, so the mark must read 0 after the failure
  // and not keep an older answer.
  EXPECT_EQ(info.Detected, 0);
}

// With a size of 0x80000 the read takes offset 0x80000 and refuses 0x80001, while the write
// refuses 0x80000 and takes 0x7FFFF. The two limits differ by one, and this test holds both in
// place.
TEST_F(PhyStatsApi, ByteReadAcceptsTheSizeAndByteWriteRefusesIt) {
  DetectableFlash();
  StartLog(0x80180);
  std::uint8_t value = 0;
  EXPECT_EQ(OxaReadPhyFlash8(handle_, kFlashSize, &value), OXA_SUCCESS);
  EXPECT_EQ(OxaReadPhyFlash8(handle_, kFlashSize + 1, &value), 1u);
  EXPECT_EQ(OxaWritePhyFlash8(handle_, kFlashSize, 1), 1u);
  EXPECT_EQ(OxaWritePhyFlash8(handle_, kFlashSize - 1, 1), OXA_SUCCESS);
  // Only the two accepted offsets reached the family, so the refusals happen before the operation
  // is called.
  EXPECT_EQ(g_phy.offsets, (std::vector<std::uint32_t>{kFlashSize, kFlashSize - 1}));
  EXPECT_EQ(CountOccurrences(Log(), "Specified offset is not in range of FLASH.\n"), 2);
}

// For a read the buffer must be at least the flash size, so 0x7FFFF bytes are refused and 0x80000
// are accepted. For a write the image must not exceed the flash, so 0x80001 is refused. Each
// direction has its own message.
TEST_F(PhyStatsApi, ImageBufferMustHoldTheWholeFlash) {
  DetectableFlash();
  _OxaSetOperation<&Ops::ReadPhyFlashImage>(ops(), FakeReadPhyFlashImage);
  StartLog(0x80180);
  auto buffer = std::make_unique<std::uint8_t[]>(kFlashSize);
  EXPECT_EQ(OxaReadPhyFlashImage(handle_, buffer.get(), kFlashSize - 1, nullptr), 1u);
  EXPECT_EQ(OxaReadPhyFlashImage(handle_, buffer.get(), kFlashSize, nullptr), OXA_SUCCESS);
  EXPECT_EQ(OxaWritePhyFlashImage(handle_, buffer.get(), kFlashSize + 1, FALSE, nullptr), 1u);
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, "Buffer is too small to fit image.\n"), 1);
  EXPECT_EQ(CountOccurrences(log, "Flash size is too small to fit image.\n"), 1);
  // The single entry is the accepted read; the short one never reached the family.
  EXPECT_EQ(g_phy.offsets, (std::vector<std::uint32_t>{kFlashSize}));
}

// The write entry is installed, yet it is not called: the status of the failed detection is handed
// back unchanged and no offset is recorded.
TEST_F(PhyStatsApi, EepromWriteWithoutDetectedEepromAnswersTheDetection) {
  _OxaSetOperation<&Ops::DetectPhyEeprom>(ops(), FakeDetectPhyEeprom);
  _OxaSetOperation<&Ops::WritePhyEeprom8>(ops(), FakeWritePhyEeprom8);
  EXPECT_EQ(OxaWritePhyEeprom8(handle_, 0, 1), 0xC86A200Du);
  EXPECT_TRUE(g_phy.offsets.empty());
}

TEST_F(PhyStatsApi, NestedAcquireIsALoggedNoOp) {
  _OxaSetOperation<&Ops::AcquirePhyFlashOwnership>(ops(), FakeAcquire);
  _OxaSetOperation<&Ops::ReleasePhyFlashOwnership>(ops(), FakeAcquire);
  StartLog(0x80000);
  EXPECT_EQ(OxaAcquirePhyFlashOwnership(handle_), OXA_SUCCESS);
  EXPECT_EQ(OxaAcquirePhyFlashOwnership(handle_), OXA_SUCCESS);
  // The second acquire succeeds without calling the family, because the adapter is already marked
  // as owner.
  EXPECT_EQ(g_phy.acquisitions, 1);
  EXPECT_EQ(OxaReleasePhyFlashOwnership(handle_), OXA_SUCCESS);
  EXPECT_EQ(OxaReleasePhyFlashOwnership(handle_), OXA_SUCCESS);
  // The first release adds the second count; the next one finds no ownership and only logs.
  EXPECT_EQ(g_phy.acquisitions, 2);
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, "Warning! Trying to reacquire PHY FLASH ownership!\n"), 1);
  EXPECT_EQ(CountOccurrences(
                log, "Warning! Trying to release FLASH ownership that was not acquired!\n"),
            1);
}

TEST_F(PhyStatsApi, MsixCapabilityWithoutOperationClearsEveryOutput) {
  // Every output starts at 5, so a 0 afterwards can only have been written by the call, even
  // though it reports an error.
  std::int32_t first = 5, third = 5, fourth = 5;
  std::uint64_t second = 5;
  std::uint8_t enabled = 5;
  EXPECT_EQ(OxaGetMsixCapability(handle_, &first, &second, &third, &fourth, &enabled),
            0xC86A0003u);
  // The OR is 0 only if all three values are 0.
  EXPECT_EQ(first | third | fourth, 0);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(enabled, 0);
  std::int32_t value = 5;
  enabled = 5;
  EXPECT_EQ(OxaGetMsiCapability(stranger_, nullptr, &enabled), 1u);   // before the handle
  EXPECT_EQ(OxaGetMsiCapability(handle_, &value, &enabled), 0xC86A0003u);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(enabled, 0);
}

// The defaults of 1 are given with success even for a handle that is not open. Once the family has
// an entry, its 8 and 4 replace them.
TEST_F(PhyStatsApi, PlaxenCapabilitiesDefaultToOne) {
  std::uint32_t pools = 0, queues = 0;
  std::uint8_t flag = 0;
  EXPECT_EQ(OxaGetPlaxenCapabilities(stranger_, &pools, &queues, &flag), OXA_SUCCESS);
  EXPECT_EQ(pools, 1u);
  EXPECT_EQ(queues, 1u);
  EXPECT_EQ(flag, 1);
  // Outputs may be null one by one; those that are missing are skipped.
  EXPECT_EQ(OxaGetPlaxenCapabilities(handle_, nullptr, &queues, nullptr), OXA_SUCCESS);
  _OxaSetOperation<&Ops::GetPlaxenCapabilities>(ops(), FakePlaxenCapabilities);
  EXPECT_EQ(OxaGetPlaxenCapabilities(handle_, &pools, &queues, &flag), OXA_SUCCESS);
  EXPECT_EQ(pools, 8u);
  EXPECT_EQ(queues, 4u);
  EXPECT_EQ(flag, 1);
}

// The fake would write through the pointer, so the null has to be caught before the family is
// called. The answer is still success.
TEST_F(PhyStatsApi, PacketBufferReadWithoutValueReadsNothing) {
  _OxaSetOperation<&Ops::ReadPacketBufferMemory32>(ops(), FakeReadPacketBuffer);
  EXPECT_EQ(OxaReadPacketBufferMemory32(handle_, 0, nullptr), OXA_SUCCESS);
  EXPECT_EQ(g_phy.parameter_calls, 0);
}

TEST_F(PhyStatsApi, DeviceParameterRecordIsZeroedBeforeTheFamilyFillsIt) {
  _OxaSetOperation<&Ops::GetDeviceParameterRecord>(ops(), FakeDeviceParameterRecord);
  auto record = std::make_unique<std::uint8_t[]>(OXA_DEVICE_PARAMETER_RECORD_SIZE);
  // A filler other than 0 makes the clearing visible: without it the bytes after the first would
  // still read 0xEE.
  std::memset(record.get(), 0xEE, OXA_DEVICE_PARAMETER_RECORD_SIZE);
  EXPECT_EQ(OxaGetDeviceParameterRecord(handle_, record.get()), OXA_SUCCESS);
  EXPECT_EQ(record[0], 0x77);
  // Starts at 1 because byte 0 belongs to the family. The streamed index names the byte that
  // failed.
  for (std::uint32_t i = 1; i < OXA_DEVICE_PARAMETER_RECORD_SIZE; ++i) EXPECT_EQ(record[i], 0) << i;
}

// The return value is the count itself and not a status, so the missing operation shows as 0 and
// not as an error code.
TEST_F(PhyStatsApi, FilterCountWithoutOperationIsZero) {
  EXPECT_EQ(OxaGetFilterCount(handle_, 1), 0u);
}

}  // namespace
