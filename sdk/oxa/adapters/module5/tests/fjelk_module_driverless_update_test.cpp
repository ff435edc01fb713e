// Module updates of the 40G module through the operating system's driver: a
// driver double serves the requests from the model's NVM the way the
// firmware would (area erase, staged chunks, the last chunk committing).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

using fjelk_test::ModuleRig;

constexpr OXA_STATUS kEraseFailed = 0xC86A2025;
using fjelk_test::kWriteFailed;
constexpr OXA_STATUS kDriverError = 0xC86A2039;
constexpr std::uint32_t kModule = 3;

// One write request as the driver received it, recorded even when it is then refused. Kind is 0
// for the first chunk, 1 for a middle one and 2 for the last.
struct Chunk {
  std::uint32_t kind, preservation, pointer, offset, length;
};

// One erase request. The page count is recorded only, since the double always erases the whole
// area.
struct Erase {
  std::uint32_t area, pages;
};

// The request routes are plain functions with no context argument, so the double keeps its
// settings and its recordings in one global that the functions and the tests share.
struct UpdateDriverDouble {
  sim::FjelkNvm* nvm = nullptr;
  std::uint8_t state = 0;            // the driver's status byte
  bool refuse_erase = false;
  // The default ~0u matches no real index, so no chunk is refused unless a test sets this.
  std::uint32_t fail_chunk = ~0u;    // index of the chunk write the driver refuses
  std::vector<Chunk> chunks;
  std::vector<Erase> erases;
};
UpdateDriverDouble g_update_driver;

OXA_STATUS UpdateDoubleReadEeprom(OXA_ADAPTER_HANDLE, std::uint32_t word, std::uint16_t* value) {
  *value = g_update_driver.nvm->ReadWord(word);
  return OXA_SUCCESS;
}
OXA_STATUS UpdateDoubleWriteEeprom(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, const std::uint16_t*) {
  return OXA_SUCCESS;
}
OXA_STATUS UpdateDoubleReadFlash(OXA_ADAPTER_HANDLE, std::uint8_t module, std::uint32_t offset, void* buffer,
                                 std::uint32_t length) {
  // The model reports success as 0, and any other result is turned into one driver status.
  return g_update_driver.nvm->Read(module, offset, {static_cast<std::uint8_t*>(buffer), length}) == 0 ? OXA_SUCCESS
                                                                                                      : 0xC86A2052;
}
OXA_STATUS UpdateDoubleReadFlashEx(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint8_t, std::uint32_t, void* buffer,
                                   std::uint32_t length) {
  // The whole answer is cleared before the status byte is set, so the caller never sees leftover
  // buffer contents. The length must be at least 1.
  std::memset(buffer, 0, length);
  static_cast<std::uint8_t*>(buffer)[0] = g_update_driver.state;
  return OXA_SUCCESS;
}
OXA_STATUS UpdateDoubleWriteFlash(OXA_ADAPTER_HANDLE, std::uint32_t kind, std::uint32_t preservation,
                                  std::uint8_t pointer, std::uint32_t offset, const void* data, std::uint32_t length) {
  // The index is taken before the chunk is added, so it is this request's own position: the first
  // write has index 0.
  const auto index = static_cast<std::uint32_t>(g_update_driver.chunks.size());
  g_update_driver.chunks.push_back({kind, preservation, pointer, offset, length});
  // The driver's own status differs from kWriteFailed, so a test can tell whether the updater
  // translated it.
  if (index == g_update_driver.fail_chunk) return 0xC86A8002;
  // A cancel also has kind 2, so it must return before the Update call below, which would take it
  // for the last chunk and commit.
  if (length == 1) return OXA_SUCCESS;  // a cancel: the staged data is dropped
  const std::uint16_t rc =
      g_update_driver.nvm->Update(pointer, offset, {static_cast<const std::uint8_t*>(data), length}, kind == 2, nullptr,
                                  static_cast<int>(preservation));
  return rc == 0 ? OXA_SUCCESS : kWriteFailed;
}
OXA_STATUS UpdateDoubleErase(OXA_ADAPTER_HANDLE, std::uint8_t area, std::uint32_t pages) {
  // The request is recorded before it can be refused, which is why a refused erase still counts as
  // one.
  g_update_driver.erases.push_back({area, pages});
  if (g_update_driver.refuse_erase) return 0xC86A8002;
  return g_update_driver.nvm->Erase(area, 0, 0xFFFF) == 0 ? OXA_SUCCESS : kEraseFailed;
}

// Each test gets a fresh rig, a reset double and a snapshot of the module, so it can check for
// both the new contents and unchanged ones.
class FjelkDriverlessUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(0x60000000), OXA_SUCCESS) << rig_.Log();
    // The reset comes first because it also clears the NVM pointer, which is then aimed at this
    // rig's model.
    g_update_driver = UpdateDriverDouble{};
    g_update_driver.nvm = &rig_.model().nvm();
    const FJELK_BASE_DRIVER_REQUESTS routes = {UpdateDoubleReadEeprom,  UpdateDoubleWriteEeprom, UpdateDoubleReadFlash,
                                               UpdateDoubleReadFlashEx, UpdateDoubleWriteFlash,  UpdateDoubleErase};
    _OxaFjelkSetBaseDriverRequests(&routes);
    ASSERT_EQ(OxaGetFlashModuleSize(rig_.handle(), kModule, &size_), OXA_SUCCESS);
    // Two 4 KB chunks are the minimum: they keep the first and last chunk apart and give the
    // refused second chunk something to hit.
    ASSERT_GE(size_, 0x2000u);
    data_.resize(size_);
    // Neighbouring bytes differ, for example 5, 18, 31, so a shift by one byte would show in the
    // comparison.
    for (std::uint32_t i = 0; i < size_; ++i) data_[i] = static_cast<std::uint8_t>(i * 13 + 5);
    ASSERT_EQ(OxaReadFlashModule(rig_.handle(), kModule, 0, before().data(), size_), OXA_SUCCESS);
  }
  // The routes are removed while rig_ still exists, because the double's pointer into its model is
  // left dangling once the fixture is destroyed.
  void TearDown() override { _OxaFjelkSetBaseDriverRequests(nullptr); }
  // The module size must be known before the first call. Later calls resize to the same length and
  // so keep the snapshot.
  std::vector<std::uint8_t>& before() {
    before_.resize(size_);
    return before_;
  }
  // A failed read is only recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value.
  std::vector<std::uint8_t> ModuleNow() {
    std::vector<std::uint8_t> now(size_);
    EXPECT_EQ(OxaReadFlashModule(rig_.handle(), kModule, 0, now.data(), size_), OXA_SUCCESS);
    return now;
  }
  bool Logged(const std::string& text) { return rig_.Log().find(text) != std::string::npos; }

  ModuleRig rig_{nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}};
  std::uint32_t size_ = 0;
  std::vector<std::uint8_t> data_, before_;
};

TEST_F(FjelkDriverlessUpdate, ModuleWrittenThroughTheDriverLandsInTheFlash) {
  OXA_ADAPTER_HANDLE h = rig_.handle();
  // If the module already held the pattern, the final comparison would pass without any write.
  ASSERT_NE(before_, data_);
  ASSERT_EQ(_OxaFjelkBaseDriverUpdateFlashModuleEx(h, kModule, 1, 0, data_.data(), size_), OXA_SUCCESS)
      << rig_.Log();
  // The module's FPA area is erased whole, then the module goes in 4 KB
  // chunks: first, middle ones, last.
  ASSERT_EQ(g_update_driver.erases.size(), 1u);
  ASSERT_FALSE(g_update_driver.chunks.empty());
  // The erase names an area while the chunks name a pointer, so the model maps one to the other to
  // show that both concern the same module.
  const std::uint8_t area = g_update_driver.nvm->AreaOf(static_cast<std::uint8_t>(g_update_driver.chunks[0].pointer));
  EXPECT_NE(area, 0);
  EXPECT_EQ(g_update_driver.erases[0].area, area);
  ASSERT_EQ(g_update_driver.chunks.size(), size_ / 4096);
  for (std::uint32_t i = 0; i < g_update_driver.chunks.size(); ++i) {
    const Chunk& c = g_update_driver.chunks[i];
    // The first-chunk test comes first. For a module of 8192 bytes the kinds would be 0 and 2,
    // with no middle chunk.
    const std::uint32_t kind = i == 0 ? 0 : (i + 1 == g_update_driver.chunks.size() ? 2 : 1);
    EXPECT_EQ(c.kind, kind) << i;
    EXPECT_EQ(c.offset, i * 4096) << i;
    EXPECT_EQ(c.length, 4096u) << i;
    EXPECT_EQ(c.preservation, 1u) << i;
  }
  EXPECT_EQ(ModuleNow(), data_);
  EXPECT_TRUE(Logged("Erasing FPA for module 0x3.\n")) << rig_.Log();
}

TEST_F(FjelkDriverlessUpdate, BaseDriverTableSlotUsesFullPreservation) {
  ASSERT_EQ(_OxaFjelkBaseDriverUpdateFlashModule(rig_.handle(), kModule, 0, data_.data(), size_), OXA_SUCCESS)
      << rig_.Log();
  ASSERT_FALSE(g_update_driver.chunks.empty());
  // This entry has no preservation argument, unlike the Ex call, yet each chunk must carry the
  // value 2.
  for (const Chunk& c : g_update_driver.chunks) EXPECT_EQ(c.preservation, 2u);
  EXPECT_EQ(ModuleNow(), data_);
}

// The first group of values sets up the double and the call. The rest is what must follow: the
// status, the number of erase requests, whether the chunks end in a cancel, and a log line.
struct FailureCase {
  const char* name;
  std::uint8_t state;
  bool refuse_erase;
  std::uint32_t fail_chunk;
  OXA_FLASH_MODULE_ID id;
  OXA_STATUS status;
  std::uint32_t erases;
  bool cancelled;
  const char* message;
};

// The rows stop the update at different points: before the erase, at the erase, and at the second
// chunk after a good erase. Module 0 fails with neither an erase nor a chunk sent.
const FailureCase kFailures[] = {
    {"DriverNeverReady", 5, false, ~0u, kModule, kDriverError, 0, false,
     "Waiting for driver readiness failed, probably driver is not supporting extended communication.\n"},
    {"EraseRefused", 0, true, ~0u, kModule, kEraseFailed, 1, false, "Error: Can not erase FPA.\n"},
    {"SecondChunkRefused", 0, false, 1, kModule, kWriteFailed, 1, true, "Error: Can not write Flash 3, offset: 4096.\n"},
    {"ModuleZeroIsNotErased", 0, false, ~0u, 0, kWriteFailed, 0, false, "Writing module 0x0.\n"},
};

class FjelkDriverlessUpdateFailures : public FjelkDriverlessUpdate,
                                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FjelkDriverlessUpdateFailures, FailsWithItsStatusAndLeavesTheModuleAsItWas) {
  const FailureCase& f = GetParam();
  // The faults are set here, after SetUp, because SetUp resets the double.
  g_update_driver.state = f.state;
  g_update_driver.refuse_erase = f.refuse_erase;
  g_update_driver.fail_chunk = f.fail_chunk;
  EXPECT_EQ(_OxaFjelkBaseDriverUpdateFlashModuleEx(rig_.handle(), f.id, 2, 0, data_.data(), size_), f.status)
      << rig_.Log();
  EXPECT_EQ(g_update_driver.erases.size(), f.erases);
  // The cancel is a last-kind request of one byte at offset 0 with preservation 0, sent to the
  // pointer of the first chunk. With chunk 1 refused the requests are chunk 0, chunk 1 and then
  // the cancel. The empty check must come first, since back() on an empty vector is undefined.
  const bool cancelled = !g_update_driver.chunks.empty() && g_update_driver.chunks.back().kind == 2 &&
                         g_update_driver.chunks.back().length == 1 && g_update_driver.chunks.back().offset == 0 &&
                         g_update_driver.chunks.back().preservation == 0 &&
                         g_update_driver.chunks.back().pointer == g_update_driver.chunks.front().pointer;
  EXPECT_EQ(cancelled, f.cancelled);
  if (f.id == 0) EXPECT_TRUE(g_update_driver.chunks.empty());
  EXPECT_TRUE(Logged(f.message)) << rig_.Log();
  EXPECT_TRUE(Logged("NVM Module (" + std::to_string(f.id) + ") update failed.\n")) << rig_.Log();
  // The driver is set back to ready so that the module is read under the same conditions as the
  // snapshot.
  g_update_driver.state = 0;
  EXPECT_EQ(ModuleNow(), before_);  // nothing staged was committed
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkDriverlessUpdateFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FjelkDriverlessUpdate, AWrongSizeIsRefusedBeforeTheErase) {
  EXPECT_EQ(_OxaFjelkBaseDriverUpdateFlashModuleEx(rig_.handle(), kModule, 2, 0, data_.data(), size_ - 1),
            kWriteFailed);
  // Whole-module data at an offset would be written at the module's start.
  EXPECT_EQ(_OxaFjelkBaseDriverUpdateFlashModuleEx(rig_.handle(), kModule, 2, 0x1000, data_.data(), size_),
            kWriteFailed);
  // Both refusals must come before any driver request, since an erase already done could not be
  // taken back.
  EXPECT_TRUE(g_update_driver.erases.empty());
  EXPECT_TRUE(g_update_driver.chunks.empty());
  // The lower-level write checks the size itself and reports its own status, where the update call
  // gives kWriteFailed for the same short length.
  EXPECT_EQ(_OxaFjelkBaseDriverWriteFlashModule(rig_.handle(), kModule, 2, FALSE, data_.data(), size_ - 1),
            0xC86A2010u);
  EXPECT_EQ(ModuleNow(), before_);
}

}  // namespace
