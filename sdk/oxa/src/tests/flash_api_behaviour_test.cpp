// The flash API beyond the wrapper convention: ownership marks and their
// warnings, the byte fallback of the wide reads, module id refusals, the
// identification fallbacks and the guards of the update paths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

// The one family answer that makes a wide read try again byte by byte; other failures are passed
// on unchanged.
constexpr OXA_STATUS kIndexOutOfRange = 0xC86A200F;
// The log is searched for these exact texts, so rewording a message in the library breaks the
// counts below.
constexpr const char kReacquire[] = "Warning! Trying to reacquire FLASH ownership!\n";
constexpr const char kReleaseUnowned[] =
    "Warning! Trying to release FLASH ownership that was not acquired!\n";

// What the stand-in family saw.
struct FlashFamilyLog {
  std::vector<int> acquires;   // the write flag of each acquire
  int releases = 0;
  OXA_STATUS acquire_answer = 0;
  OXA_STATUS release_answer = 0;
  // Offsets in the order they were asked for, including one that then failed.
  std::vector<std::uint32_t> byte_reads;
  // The default lies beyond the offsets these tests read, so no byte fails unless a test picks
  // one.
  std::uint32_t failing_byte = 0xFFFFFFFF;
  std::vector<std::uint32_t> progress;
  std::vector<OXA_FLASH_MODULE_ID> module_questions;
  int calls = 0;
};
// Global because the operations table holds plain function pointers, which carry no context. SetUp
// resets it for each test.
FlashFamilyLog g_flash_family;

OXA_STATUS Acquire(OXA_ADAPTER_HANDLE, BOOLEAN write) {
  // Recorded before answering, so refused acquires are in the list as well.
  g_flash_family.acquires.push_back(write);
  return g_flash_family.acquire_answer;
}
OXA_STATUS Release(OXA_ADAPTER_HANDLE) {
  ++g_flash_family.releases;
  return g_flash_family.release_answer;
}
// Flash bytes are 0x10 + offset.
OXA_STATUS ReadByte(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint8_t* value) {
  // The offset is noted before the failure test, so the list shows exactly where a fallback
  // stopped.
  g_flash_family.byte_reads.push_back(offset);
  if (offset == g_flash_family.failing_byte) return 0xC86A2052;
  *value = static_cast<std::uint8_t>(0x10 + offset);
  return 0;
}
// The output is left unwritten, so any value a caller ends up with must come from the byte reads.
OXA_STATUS WideReadOutOfRange32(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t*) {
  return kIndexOutOfRange;
}
OXA_STATUS WideReadOutOfRange16(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t*) {
  return kIndexOutOfRange;
}
OXA_STATUS WideReadOther32(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t*) {
  return 0xC86A2052;
}
// Refuses id 9 alone, an id the API itself lets through. That separates a refusal by the family
// from one made by the API's own id check.
BOOLEAN Supported(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id) {
  g_flash_family.module_questions.push_back(id);
  return id != 9;
}
OXA_STATUS FlashModuleSize(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID, std::uint32_t* size) {
  ++g_flash_family.calls;
  *size = 0x1000;
  return 0;
}
// Writes nothing to the buffer; the tests only look at whether it was reached.
OXA_STATUS FlashReadModule(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID, std::uint32_t, std::uint8_t*,
                      std::uint32_t) {
  ++g_flash_family.calls;
  return 0;
}
void FlashRecordProgress(std::uint32_t percent) { g_flash_family.progress.push_back(percent); }

class FlashApiTest : public FakeFamilyAdapterTest {
 protected:
  // The base SetUp has to run first because it provides the record whose table is filled here.
  // ReadFlash8 is filled but the wide reads are not, so a test that needs them installs its own.
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    g_flash_family = FlashFamilyLog{};
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::AcquireFlashOwnership>(record_->Operations, Acquire);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReleaseFlashOwnership>(record_->Operations, Release);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(record_->Operations, ReadByte);
  }
};

TEST_F(FlashApiTest, SecondWriteAcquireWarnsAndCallsTheFamilyOnce) {
  // This test also counts the "Entering" lines, for which it starts the log with a different mask
  // from the tests that count only warnings or errors.
  StartLog(0x90000);
  EXPECT_EQ(OxaAcquireFlashOwnership(handle_, TRUE), 0u);
  EXPECT_EQ(OxaAcquireFlashOwnership(handle_, TRUE), 0u);
  // The repeated call answered 0 but added no entry, so the family is not asked twice for the same
  // ownership.
  EXPECT_EQ(g_flash_family.acquires, std::vector<int>{TRUE});
  EXPECT_EQ(record_->FlashInfo.WriteOwnershipHeld, 1);
  EXPECT_EQ(record_->FlashInfo.ReadOwnershipHeld, 0);

  // Read ownership asked while write ownership is held: warn, release, acquire.
  EXPECT_EQ(OxaAcquireFlashOwnership(handle_, FALSE), 0u);
  EXPECT_EQ(g_flash_family.releases, 1);
  EXPECT_EQ(g_flash_family.acquires, (std::vector<int>{TRUE, FALSE}));
  EXPECT_EQ(record_->FlashInfo.WriteOwnershipHeld, 0);
  EXPECT_EQ(record_->FlashInfo.ReadOwnershipHeld, 1);

  const std::string log = Log();
  // One warning for the second write request and one for the read request made while write
  // ownership was held.
  EXPECT_EQ(CountOccurrences(log, kReacquire), 2) << log;
  EXPECT_EQ(CountOccurrences(log, "Entering OxaAcquireFlashOwnership\n"), 3) << log;
  // The switch from write to read goes through the public release function, which is why its entry
  // line is logged once although the test never calls it.
  EXPECT_EQ(CountOccurrences(log, "Entering OxaReleaseFlashOwnership\n"), 1) << log;
}

TEST_F(FlashApiTest, ReleaseWithoutOwnershipWarnsWithoutCallingTheFamily) {
  StartLog(0x80000);
  EXPECT_EQ(OxaReleaseFlashOwnership(handle_), 0u);
  EXPECT_EQ(g_flash_family.releases, 0);
  EXPECT_EQ(CountOccurrences(Log(), kReleaseUnowned), 1);
}

TEST_F(FlashApiTest, FailedAcquireOrReleaseLeavesTheMarks) {
  // A mark changes only after the family has answered 0, in both directions. A refused acquire
  // leaves it at 0.
  g_flash_family.acquire_answer = 0xC86A2021;
  EXPECT_EQ(OxaAcquireFlashOwnership(handle_, FALSE), 0xC86A2021u);
  EXPECT_EQ(record_->FlashInfo.ReadOwnershipHeld, 0);

  g_flash_family.acquire_answer = 0;
  ASSERT_EQ(OxaAcquireFlashOwnership(handle_, FALSE), 0u);
  g_flash_family.release_answer = 0xC86A2022;
  EXPECT_EQ(OxaReleaseFlashOwnership(handle_), 0xC86A2022u);
  // Keeping the mark after a failed release is what lets the next release reach the family again.
  // Had it been cleared, the retry would only warn about unowned flash.
  EXPECT_EQ(record_->FlashInfo.ReadOwnershipHeld, 1);
  g_flash_family.release_answer = 0;
  EXPECT_EQ(OxaReleaseFlashOwnership(handle_), 0u);
  EXPECT_EQ(record_->FlashInfo.ReadOwnershipHeld, 0);
  // A null handle and an unknown one get the same answer.
  EXPECT_EQ(OxaReleaseFlashOwnership(nullptr), 0xC86A2001u);
  EXPECT_EQ(OxaAcquireFlashOwnership(stranger_, TRUE), 0xC86A2001u);
}

TEST_F(FlashApiTest, WideReadsFallBackToBytesLeastSignificantFirst) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(record_->Operations, WideReadOutOfRange32);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(record_->Operations, WideReadOutOfRange16);
  std::uint32_t dword = 0;
  EXPECT_EQ(OxaReadFlash32(handle_, 0x20, &dword), 0u);
  // Bytes 0x30 to 0x33 come from offsets 0x20 to 0x23, and the first one read lands in the lowest
  // byte. For the word at 5 they are 0x15 and 0x16, giving 0x1615.
  EXPECT_EQ(dword, 0x33323130u);
  EXPECT_EQ(g_flash_family.byte_reads, (std::vector<std::uint32_t>{0x20, 0x21, 0x22, 0x23}));

  std::uint16_t word = 0;
  EXPECT_EQ(OxaReadFlash16(handle_, 0x05, &word), 0u);
  EXPECT_EQ(word, 0x1615u);

  // A failing byte stops the reads and leaves the value untouched.
  g_flash_family.byte_reads.clear();
  g_flash_family.failing_byte = 0x42;
  // Offsets 0x40 and 0x41 succeed before 0x42 fails, and 0x43 is not tried. The two good bytes
  // must not show up in the output, so the value has to be stored only once it is complete.
  dword = 0xAAAAAAAA;
  EXPECT_EQ(OxaReadFlash32(handle_, 0x40, &dword), 0xC86A2052u);
  EXPECT_EQ(dword, 0xAAAAAAAAu);
  EXPECT_EQ(g_flash_family.byte_reads, (std::vector<std::uint32_t>{0x40, 0x41, 0x42}));
}

TEST_F(FlashApiTest, WideReadKeepsEveryOtherFailure) {
  std::uint32_t dword = 7;
  EXPECT_EQ(OxaReadFlash32(handle_, 0, &dword), 0xC86A0003u);   // empty entry
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(record_->Operations, WideReadOther32);
  EXPECT_EQ(OxaReadFlash32(handle_, 0, &dword), 0xC86A2052u);
  // Covers both failures above: an empty wide entry does not fall back to bytes either, even
  // though the byte entry is filled.
  EXPECT_TRUE(g_flash_family.byte_reads.empty());
  EXPECT_EQ(dword, 7u);
}

TEST_F(FlashApiTest, ModuleIdsOutsideTheValidSetNeverReachTheFamily) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(record_->Operations, Supported);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSize>(record_->Operations, FlashModuleSize);
  std::uint32_t size = 0;
  // 36 is a hole between valid ids and 38 is the first id past the end. The two largest values
  // would turn negative in a signed comparison and slip under an upper limit.
  for (const OXA_FLASH_MODULE_ID id : {36u, 38u, 39u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(OxaIsFlashModuleSupported(handle_, id));
    EXPECT_EQ(OxaGetFlashModuleSize(handle_, id, &size), 1u);
  }
  EXPECT_TRUE(g_flash_family.module_questions.empty());
  EXPECT_EQ(g_flash_family.calls, 0);
  for (const OXA_FLASH_MODULE_ID id : {0u, 35u, 37u}) {
    EXPECT_TRUE(OxaIsFlashModuleSupported(handle_, id));
    EXPECT_EQ(OxaGetFlashModuleSize(handle_, id, &size), 0u);
  }
  // Three questions for six calls: asking for the size does not ask the family whether the module
  // is supported.
  EXPECT_EQ(g_flash_family.module_questions, (std::vector<OXA_FLASH_MODULE_ID>{0, 35, 37}));
}

TEST_F(FlashApiTest, UnsupportedModuleReadIsLoggedAndRefusedBeforeTheBuffer) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(record_->Operations, Supported);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(record_->Operations, FlashReadModule);
  StartLog(0x80000);
  std::uint8_t buffer[8];
  // The null buffer and zero size are wrong as well, but the unsupported module is answered first.
  // Id 36 gets the same status and log line without depending on the family.
  EXPECT_EQ(OxaReadFlashModule(handle_, 9, 0, nullptr, 0), 0xC86A201Fu);
  EXPECT_EQ(OxaReadFlashModule(handle_, 36, 0, buffer, 8), 0xC86A201Fu);
  EXPECT_EQ(OxaReadFlashModule(handle_, 8, 0, nullptr, 8), 1u);
  EXPECT_EQ(OxaReadFlashModule(handle_, 8, 0, buffer, 0), 1u);
  EXPECT_EQ(OxaReadFlashModule(handle_, 8, 0, buffer, 8), 0u);
  // Only the last read, with a supported id, a buffer and a size, gets through.
  EXPECT_EQ(g_flash_family.calls, 1);
  const std::string log = Log();
  EXPECT_EQ(CountOccurrences(log, "Error: FLASH Module 9 is not supported by this device.\n"), 1);
  EXPECT_EQ(CountOccurrences(log, "Error: FLASH Module 36 is not supported by this device.\n"), 1);
}

TEST_F(FlashApiTest, IdentificationFallsBackToTheStoredDescription) {
  // The identification entries are not filled here, so the answers have to come from these stored
  // fields. Three different values keep a mix-up of fields from passing.
  record_->FlashInfo.JedecId = 0xEF14;
  record_->FlashInfo.FlashSize = 0x10000;
  record_->FlashInfo.ChipSize = 0x20000;
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  OXA_FLASH_INFO info{};
  EXPECT_EQ(OxaGetFlashSize(handle_, &size), 0u);
  EXPECT_EQ(size, 0x10000u);
  EXPECT_EQ(OxaGetFlashChipSize(handle_, &size), 0u);
  EXPECT_EQ(size, 0x20000u);
  EXPECT_EQ(OxaGetFlashId(handle_, &id), 0u);
  EXPECT_EQ(id, 0xEF14);
  EXPECT_EQ(OxaGetFlashInfoStructure(handle_, &info), 0u);
  EXPECT_EQ(std::memcmp(&info, &record_->FlashInfo, sizeof(info)), 0);

  // No flash answered: sizes and id are still stored, the description is not.
  record_->FlashInfo.JedecId = 0xFFFF;
  OXA_FLASH_INFO untouched{};
  // The marker shows that the caller's structure stays untouched when the id says that no flash
  // answered.
  untouched.ChipSize = 77;
  EXPECT_EQ(OxaGetFlashSize(handle_, &size), 0xC86A200Du);
  EXPECT_EQ(OxaGetFlashId(handle_, &id), 0xC86A200Du);
  EXPECT_EQ(id, 0xFFFF);
  EXPECT_EQ(OxaGetFlashInfoStructure(handle_, &untouched), 0xC86A200Du);
  EXPECT_EQ(untouched.ChipSize, 77u);

  size = 5;
  EXPECT_EQ(OxaGetFlashChipSize(stranger_, &size), 0u);
  EXPECT_EQ(size, 5u);
}

class UnsupportedPartTest : public FlashApiTest {
 protected:
  void SetUp() override {
    FlashApiTest::SetUp();
    record_->FlashInfo.JedecId = 0x0120;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(
        record_->Operations, [](OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t) -> OXA_STATUS {
          ++g_flash_family.calls;
          return 0;
        });
  }
};

TEST_F(UnsupportedPartTest, UpdatesAreRefusedBeforeTheirArguments) {
  // Null buffers, zero sizes and id 36 would each be refused in their own right. Getting
  // 0xC86A2053 shows that the part is checked before them; only the handle comes earlier.
  EXPECT_EQ(OxaUpdateFlashModule(handle_, 2, nullptr, 0), 0xC86A2053u);
  EXPECT_EQ(OxaUpdateFlashModuleEx(handle_, 36, nullptr, 0, 0), 0xC86A2053u);
  EXPECT_EQ(OxaWriteSharedFlashImageEx(handle_, nullptr, 0, 0, FlashRecordProgress), 0xC86A2053u);
  EXPECT_EQ(OxaWriteSharedFlashImage(handle_, nullptr, 0, nullptr), 0xC86A2053u);
  EXPECT_EQ(OxaUpdateFlashModule(stranger_, 2, nullptr, 0), 0xC86A2001u);
}

TEST_F(UnsupportedPartTest, RegionEraseStopsAt128Kilobytes) {
  // 0x1F000 + 0x2000 is 0x21000, past the limit of 0x20000. In the wrapping case 0x1000 +
  // 0xFFFFF000 becomes 0 in 32 bits, which would look like a region inside the limit. The erase of
  // 0x1000 further down ends exactly at 0x20000 and is allowed.
  EXPECT_EQ(OxaEraseFlashRegion(handle_, 0x1F000, 0x2000), 0xC86A200Fu);
  // A size that wraps the 32-bit sum is not mistaken for a small region.
  EXPECT_EQ(OxaEraseFlashRegion(handle_, 0x1000, 0xFFFFF000), 0xC86A200Fu);
  EXPECT_EQ(g_flash_family.calls, 0);
  EXPECT_EQ(OxaEraseFlashRegion(handle_, 0x1F000, 0x1000), 0u);
  EXPECT_EQ(g_flash_family.calls, 1);
  // On other parts the region goes to the family whole.
  record_->FlashInfo.JedecId = 0xEF14;
  EXPECT_EQ(OxaEraseFlashRegion(handle_, 0x1F000, 0x2000), 0u);
  EXPECT_EQ(g_flash_family.calls, 2);
  // Without flash the description cannot be had.
  record_->FlashInfo.JedecId = 0x0000;
  EXPECT_EQ(OxaEraseFlashRegion(handle_, 0, 0x1000), 0xC86A200Du);
}

TEST_F(FlashApiTest, SharedImageReportsCompletionOnlyAfterSuccess) {
  std::uint8_t image[16] = {};
  EXPECT_EQ(OxaWriteSharedFlashImageEx(handle_, nullptr, 16, 0, FlashRecordProgress), 1u);
  EXPECT_EQ(OxaWriteSharedFlashImageEx(handle_, image, 16, 0, FlashRecordProgress), 0xC86A0003u);
  // Neither the refused argument nor the empty entry may report progress, or a caller would take
  // the update for finished.
  EXPECT_TRUE(g_flash_family.progress.empty());
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedFlashImageEx>(
      record_->Operations,
      [](OXA_ADAPTER_HANDLE, std::uint8_t*, std::uint32_t, std::uint32_t flags,
         OXA_FLASH_PROGRESS_CALLBACK progress) -> OXA_STATUS {
        EXPECT_EQ(flags, 0u);   // the short form passes no flags
        progress(50);
        return 0;
      });
  EXPECT_EQ(OxaWriteSharedFlashImage(handle_, image, 16, FlashRecordProgress), 0u);
  EXPECT_EQ(g_flash_family.progress, (std::vector<std::uint32_t>{50, 100}));
}

TEST_F(FlashApiTest, UpdatesGiveTheFamilyOffsetZero) {
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModuleEx>(
      record_->Operations,
      [](OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t offset, std::uint8_t*,
         std::uint32_t size, std::uint32_t flags) -> OXA_STATUS {
        EXPECT_EQ(id, 37u);
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(flags, 0x80u);
        ++g_flash_family.calls;
        return 0;
      });
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(OxaUpdateFlashModuleEx(handle_, 37, buffer, 4, 0x80), 0u);
  EXPECT_EQ(g_flash_family.calls, 1);
}

TEST_F(FlashApiTest, ImageChecksumEntryGetsTheImageOnly) {
  // Static, because a lambda that converts to a function pointer cannot capture a local variable.
  static std::uint16_t* seen = nullptr;
  std::uint16_t image[4] = {};
  EXPECT_EQ(OxaUpdateImageBufferChecksum(handle_, image), 0xC86A0003u);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::UpdateImageBufferChecksum>(
      record_->Operations, [](std::uint16_t* image_words) -> OXA_STATUS {
        seen = image_words;
        return 0x600D;
      });
  EXPECT_EQ(OxaUpdateImageBufferChecksum(handle_, image), 0x600Du);
  EXPECT_EQ(seen, image);
  EXPECT_EQ(OxaUpdateImageBufferChecksum(nullptr, image), 0xC86A2001u);
}

// Whole-flash verifier answering a difference at offset 0x10.
OXA_STATUS DifferingFlash(OXA_ADAPTER_HANDLE, std::uint32_t start, std::uint8_t*, std::uint32_t,
                          std::uint32_t* mismatch, OXA_FLASH_PROGRESS_CALLBACK) {
  // A whole-flash comparison has to begin at offset 0.
  EXPECT_EQ(start, 0u);
  *mismatch = 0x10;
  return 0xC86A2010;
}

TEST_F(FlashApiTest, NvmVerificationWithoutModuleVerifierComparesTheWholeFlash) {
  std::uint8_t image[32] = {};
  std::uint32_t module = 0;
  std::uint32_t offset = 0;
  // Neither verifier: the empty-entry answer, no module named.
  EXPECT_EQ(OxaVerifyNvm(handle_, image, 32, &module, &offset, nullptr), 0xC86A0003u);
  EXPECT_EQ(module, 0u);

  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::VerifyFlash>(record_->Operations, DifferingFlash);
  EXPECT_EQ(OxaVerifyNvm(handle_, image, 32, &module, &offset, nullptr), 0xC86A2010u);
  // 38 is refused as a module id elsewhere in the API; here it says that the difference was found
  // in the flash as a whole and not in a single module.
  EXPECT_EQ(module, 38u);
  EXPECT_EQ(offset, 0x10u);
  // The failed-module output is optional.
  EXPECT_EQ(OxaVerifyNvm(handle_, image, 32, nullptr, &offset, nullptr), 0xC86A2010u);
}

TEST_F(FlashApiTest, EepromFlashSizeIsTheFamilyValueItself) {
  EXPECT_EQ(OxaGetEepromFlashSize(nullptr), 0u);
  // The return value is a size and not a status, so an empty entry's code comes back through the
  // same channel and a null handle gives 0. Callers have to tell these from a real size
  // themselves.
  EXPECT_EQ(OxaGetEepromFlashSize(handle_), 0xC86A0003u);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetEepromFlashSize>(
      record_->Operations, [](OXA_ADAPTER_HANDLE) -> std::uint32_t { return 0x8000; });
  EXPECT_EQ(OxaGetEepromFlashSize(handle_), 0x8000u);
}

}  // namespace
