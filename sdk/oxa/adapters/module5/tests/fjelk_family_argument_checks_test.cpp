// The family routines' own argument checks, called directly on an opened 40G
// adapter: a missing out-pointer, buffer or image (or a read of no words) is
// refused with its status before any firmware command goes out and before
// anything the caller handed in is written; the same call with the argument
// given gets through.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

using fjelk_test::ModuleRig;

// Commands the firmware has taken on every queue set.
std::size_t FjelkArgsCommandsSeen(const ModuleRig& rig) {
  std::size_t n = 0;
  for (int set = 0; set < sim::kFjelkQueueSets; ++set) n += rig.model().opcodes_processed(set).size();
  return n;
}

constexpr std::uint16_t kFjelkArgsFill = 0xA5A5;

struct FjelkArgsCase {
  const char* name;
  // The call with the argument missing, and its status.
  std::function<std::int64_t(OXA_ADAPTER_HANDLE)> missing;
  std::int64_t refused;
  // The same call with the argument given, and its status; a count it
  // writes goes to `*written` (which holds kFjelkArgsUnwritten before) and
  // must then be `written`.
  std::function<std::int64_t(OXA_ADAPTER_HANDLE, std::uint32_t* written)> given;
  std::int64_t answered;
  std::optional<std::uint32_t> written;
};

constexpr std::uint32_t kFjelkArgsUnwritten = 0xFFFFFFFFu;

void PrintTo(const FjelkArgsCase& c, std::ostream* os) { *os << c.name; }

// What a refused call must leave alone.
std::uint16_t g_fjelk_args_words[4];

const FjelkArgsCase kFjelkArgsCases[] = {
    {"DebugRegisterReadWithoutValue",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t {
       return fjelk_aq_debug_read_register(_OxaFjelkHw(h), 0xB6108, nullptr, nullptr);
     },
     FJELK_ERR_PARAM,
     // On the tools queue, taken for the read as the adapter's callers do.
     [](OXA_ADAPTER_HANDLE h, std::uint32_t*) -> std::int64_t {
       if (_OxaFjelkAcquireToolsAq(h, 1) != OXA_SUCCESS) return -1;
       std::uint64_t value = 0;
       const FJELK_STATUS s = fjelk_aq_debug_read_register(_OxaFjelkHw(h), 0xB6108, &value, nullptr);
       (void)_OxaFjelkReleaseToolsAq(h);
       return s;
     },
     FJELK_SUCCESS, std::nullopt},
    {"LinkSettingsWithoutRecord",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t { return _OxaFjelkGetLinkSettings(h, nullptr); },
     OXA_INVALID_PARAMETER,
     [](OXA_ADAPTER_HANDLE h, std::uint32_t*) -> std::int64_t {
       VOSK_LINK_SETTINGS settings{};
       return _OxaFjelkGetLinkSettings(h, &settings);
     },
     OXA_SUCCESS, std::nullopt},
    // Before the adapter is started no ring exists: the count is written 0.
    {"TransmitDescriptorCountWithoutCount",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t { return _OxaFjelkGetTransmitDescriptorCount(h, nullptr); },
     OXA_INVALID_PARAMETER,
     [](OXA_ADAPTER_HANDLE h, std::uint32_t* written) -> std::int64_t {
       return _OxaFjelkGetTransmitDescriptorCount(h, written);
     },
     FJELK_OXA_RESOURCE_UNAVAILABLE, 0},
    {"ReceiveDescriptorCountWithoutCount",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t { return _OxaFjelkGetReceiveDescriptorCount(h, nullptr); },
     OXA_INVALID_PARAMETER,
     [](OXA_ADAPTER_HANDLE h, std::uint32_t* written) -> std::int64_t {
       return _OxaFjelkGetReceiveDescriptorCount(h, written);
     },
     FJELK_OXA_RESOURCE_UNAVAILABLE, 0},
    // A 16-byte image of zeros has no valid Shadow RAM bank.
    {"ImageValidationWithoutImage",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t {
       return _OxaFjelkValidateImageForUpdate(h, FJELK_VALIDATE_ALL, nullptr, 0x20000);
     },
     OXA_INVALID_PARAMETER,
     [](OXA_ADAPTER_HANDLE h, std::uint32_t*) -> std::int64_t {
       std::array<std::uint8_t, 16> image{};
       return _OxaFjelkValidateImageForUpdate(h, FJELK_VALIDATE_ALL, image.data(), 16);
     },
     FJELK_OXA_FLASH_IMAGE_BAD, std::nullopt},
    {"ShadowRamReadWithoutBuffer",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t { return _OxaFjelkReadShadowRamBuffer16(h, 5, 1, nullptr); },
     OXA_INVALID_PARAMETER,
     [](OXA_ADAPTER_HANDLE h, std::uint32_t*) -> std::int64_t {
       std::uint16_t word = 0;
       return _OxaFjelkReadShadowRamBuffer16(h, 5, 1, &word);
     },
     OXA_SUCCESS, std::nullopt},
    // Inside the Shadow RAM, so only the word count refuses it.
    {"ShadowRamReadOfNoWords",
     [](OXA_ADAPTER_HANDLE h) -> std::int64_t {
       return _OxaFjelkReadShadowRamBuffer16(h, 5, 0, g_fjelk_args_words);
     },
     OXA_INVALID_PARAMETER,
     [](OXA_ADAPTER_HANDLE h, std::uint32_t*) -> std::int64_t {
       return _OxaFjelkReadShadowRamBuffer16(h, 5, 2, g_fjelk_args_words);
     },
     OXA_SUCCESS, std::nullopt},
};

class FjelkFamilyArgumentChecks : public ::testing::TestWithParam<FjelkArgsCase> {
 protected:
  static void SetUpTestSuite() {
    rig_ = new ModuleRig(fjelk_test::Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
    ASSERT_EQ(rig_->Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig_->Log();
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  static ModuleRig* rig_;
};

ModuleRig* FjelkFamilyArgumentChecks::rig_ = nullptr;

TEST_P(FjelkFamilyArgumentChecks, AMissingArgumentIsRefusedUnsentAndTheGivenOneGetsThrough) {
  const FjelkArgsCase& c = GetParam();
  ASSERT_NE(rig_->handle(), nullptr);
  for (std::uint16_t& w : g_fjelk_args_words) w = kFjelkArgsFill;
  const std::size_t before = FjelkArgsCommandsSeen(*rig_);
  EXPECT_EQ(c.missing(rig_->handle()), c.refused);
  EXPECT_EQ(FjelkArgsCommandsSeen(*rig_), before) << "a command went out";
  for (std::uint16_t w : g_fjelk_args_words) EXPECT_EQ(w, kFjelkArgsFill) << "the caller's words were written";
  EXPECT_EQ(rig_->model().firmware().nvm_holder(), -1) << "the NVM resource is held";

  std::uint32_t written = kFjelkArgsUnwritten;
  EXPECT_EQ(c.given(rig_->handle(), &written), c.answered) << rig_->Log();
  if (c.written) EXPECT_EQ(written, *c.written);
  EXPECT_EQ(rig_->model().firmware().nvm_holder(), -1) << "the NVM resource is held";
}

INSTANTIATE_TEST_SUITE_P(Routines, FjelkFamilyArgumentChecks, ::testing::ValuesIn(kFjelkArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Shadow RAM words read with the buffer given are the NVM's.
TEST(FjelkFamilyArgumentReads, TheGivenBufferGetsTheNvmsWords) {
  ModuleRig rig(fjelk_test::Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::array<std::uint16_t, 2> words{kFjelkArgsFill, kFjelkArgsFill};
  ASSERT_EQ(_OxaFjelkReadShadowRamBuffer16(rig.handle(), 5, 2, words.data()), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(words[0], rig.model().nvm().ReadWord(5));
  EXPECT_EQ(words[1], rig.model().nvm().ReadWord(6));
}

}  // namespace
