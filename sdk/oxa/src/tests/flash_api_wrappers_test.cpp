// Every public function of the flash, firmware-state, mPHY, AltRAM, sideband
// and UDP-tunnel groups against the wrapper convention: what an invalid handle,
// a bad argument and an empty entry answer, and that a filled entry is called
// once and its answer passed back.
#include <gtest/gtest.h>

#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

constexpr std::uint32_t kFamilyAnswer = 0x600D;
int g_wrapper_calls = 0;

// Valid targets for the pointer arguments of the calls below. They sit at namespace scope so that
// lambdas without captures can name them. No test compares what ends up in them, since only the
// returned answers and the call count matter.
std::uint8_t g_wrapper_u8;
std::uint16_t g_wrapper_u16;
std::uint32_t g_wrapper_u32;
std::uint32_t g_wrapper_u32b;
std::uint64_t g_wrapper_u64;
// The buffers are shared by all rows and not cleared in between, so a new row must not depend on
// their contents.
std::uint8_t g_wrapper_bytes[64];
std::uint16_t g_words[32];
std::uint32_t g_dwords[8];
std::uint8_t* g_byte_pointer;
std::uint16_t* g_word_pointer;
char g_wrapper_text[64];

// One row describes one public function: how to call it, how to fill its entry and what it must
// answer at each stage. The answers are 64 bits wide so that statuses, plain 32-bit values and
// BOOLEAN results fit in the same fields without loss.
struct WrapperCase {
  const char* name;
  // Calls the public function; bad_argument asks for the argument it refuses.
  std::uint64_t (*call)(OXA_ADAPTER_HANDLE handle, bool bad_argument);
  // Stores the stand-in family routine(s).
  void (*fill)(OXA_ADAPTER_OPERATIONS& table);
  // Expected for a null handle as well as for a handle the library does not know.
  std::uint64_t invalid_handle;
  // False for functions that pass their arguments on unchecked. The test then skips both
  // bad-argument calls, and the value in the next field has no effect.
  bool checks_argument;
  std::uint64_t bad_argument;
  // Expected with a good handle and good arguments while the table holds no routine for the
  // function.
  std::uint64_t empty_entry;
  std::uint64_t family;   // the stand-in's answer as the public function passes it on
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages. Without it a row would be dumped as raw bytes, mostly pointers.
void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }

// The expression is written in terms of h and bad, the lambda's own parameter names, so a row has
// to use exactly these. The cast to void keeps rows without a bad argument from drawing an unused
// parameter warning. Nothing is captured, which is what allows the conversion to the function
// pointer in the row.
#define CALL(expression) \
  [](OXA_ADAPTER_HANDLE h, bool bad) -> std::uint64_t { \
    (void)bad;                                         \
    return expression;                                 \
  }
#define FILL(entry, result, ...)                                                          \
  [](OXA_ADAPTER_OPERATIONS& table) {                                                     \
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::entry>(                                     \
        table, [](OXA_ADAPTER_HANDLE __VA_OPT__(, ) __VA_ARGS__) -> result {              \
          ++g_wrapper_calls;                                                                      \
          return static_cast<result>(kFamilyAnswer);                                     \
        });                                                                               \
  }
// An AltRAM of 0x100 addresses stands behind the AltRAM entries.
#define FILL_ALTRAM(entry, ...)                                                            \
  [](OXA_ADAPTER_OPERATIONS& table) {                                                     \
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetAltRamSize>(                             \
        table, [](OXA_ADAPTER_HANDLE, std::uint32_t* size) -> OXA_STATUS {                \
          *size = 0x100;                                                                  \
          return 0;                                                                       \
        });                                                                               \
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::entry>(                                     \
        table, [](OXA_ADAPTER_HANDLE, __VA_ARGS__) -> OXA_STATUS {                        \
          ++g_wrapper_calls;                                                                      \
          return kFamilyAnswer;                                                           \
        });                                                                               \
  }

// The two answers of the usual convention. Functions that deviate spell out their own values in
// their rows instead of using the short macros.
constexpr std::uint64_t kWrapperInvalid = 0xC86A2001;
constexpr std::uint64_t kWrapperEmpty = 0xC86A0003;
constexpr std::uint64_t kBool = static_cast<BOOLEAN>(kFamilyAnswer);
using U32 = std::uint32_t;
using U16 = std::uint16_t;
using U8 = std::uint8_t;
using ProgressCallback = OXA_FLASH_PROGRESS_CALLBACK;

// Status functions that follow the convention exactly, with an argument check.
#define CHECKED(name, call, fill) {name, call, fill, kWrapperInvalid, true, 1, kWrapperEmpty, kFamilyAnswer}
// The same without an argument check.
#define UNCHECKED(name, call, fill) {name, call, fill, kWrapperInvalid, false, 0, kWrapperEmpty, kFamilyAnswer}

// Bad arguments are module ids outside the valid set (36, 38, 0xFFFFFFFF), null pointers, zero
// sizes or AltRAM addresses past the end. With an AltRAM of 0x100 addresses, 0xFF is the last good
// one and 0x100 the first bad one. The AltRAM access rows expect 1 for an empty table because the
// size needed for the address check cannot be had either. Some rows fill an entry of another name:
// WriteSharedFlashImage is carried out by WriteSharedFlashImageEx. A new public function needs a
// row here to be covered, and rows may stand in any order.
const WrapperCase kCases[] = {
    // Identification, size and mode.
    UNCHECKED("GetFlashMemoryAddress", CALL(OxaGetFlashMemoryAddress(h, &g_wrapper_u64, &g_wrapper_u32)),
              FILL(GetFlashMemoryAddress, OXA_STATUS, std::uint64_t*, U32*)),
    UNCHECKED("GetBaseDriverFlashOffset", CALL(OxaGetBaseDriverFlashOffset(h, nullptr)),
              FILL(GetBaseDriverFlashOffset, OXA_STATUS, U32*)),
    UNCHECKED("OemPostUpdate", CALL(OxaOemPostUpdate(h)), FILL(OemPostUpdate, OXA_STATUS)),
    {"GetFlashProtectionMode", CALL(OxaGetFlashProtectionMode(h)),
     FILL(GetFlashProtectionMode, U32), 1, false, 0, 3, kFamilyAnswer},
    // Flash modules.
    {"IsFlashModuleSupported", CALL(OxaIsFlashModuleSupported(h, bad ? 36 : 37)),
     FILL(IsFlashModuleSupported, BOOLEAN, U32), FALSE, true, FALSE, FALSE, kBool},
    {"IsFlashModuleSigned", CALL(OxaIsFlashModuleSigned(h, bad ? 38 : 35)),
     FILL(IsFlashModuleSigned, BOOLEAN, U32), FALSE, true, FALSE, FALSE, kBool},
    CHECKED("GetFlashModuleSize", CALL(OxaGetFlashModuleSize(h, bad ? 38 : 0, nullptr)),
            FILL(GetFlashModuleSize, OXA_STATUS, U32, U32*)),
    CHECKED("GetFlashModuleSizeFromBuffer",
            CALL(OxaGetFlashModuleSizeFromBuffer(h, bad ? 36 : 7, g_words, 32, &g_wrapper_u32)),
            FILL(GetFlashModuleSizeFromBuffer, OXA_STATUS, U32, U16*, U32, U32*)),
    CHECKED("GetFlashModulePointerOffset",
            CALL(OxaGetFlashModulePointerOffset(h, bad ? 0xFFFFFFFF : 1, &g_wrapper_u32)),
            FILL(GetFlashModulePointerOffset, OXA_STATUS, U32, U32*)),
    CHECKED("GetFlashModuleOffset", CALL(OxaGetFlashModuleOffset(h, bad ? 36 : 14, &g_wrapper_u32)),
            FILL(GetFlashModuleOffset, OXA_STATUS, U32, U32*)),
    CHECKED("GetModuleFromComboImage",
            CALL(OxaGetModuleFromComboImage(h, 99, bad ? nullptr : g_wrapper_bytes, 64, &g_byte_pointer,
                                            &g_wrapper_u32)),
            FILL(GetModuleFromComboImage, OXA_STATUS, U32, U8*, U32, U8**, U32*)),
    CHECKED("UpdateFlashModuleChecksum", CALL(OxaUpdateFlashModuleChecksum(h, bad ? 36 : 2)),
            FILL(UpdateFlashModuleChecksum, OXA_STATUS, U32)),
    CHECKED("UpdateFlashModule", CALL(OxaUpdateFlashModule(h, 2, g_wrapper_bytes, bad ? 0 : 64)),
            FILL(UpdateFlashModule, OXA_STATUS, U32, U32, U8*, U32)),
    CHECKED("UpdateFlashModuleEx",
            CALL(OxaUpdateFlashModuleEx(h, bad ? 36 : 2, g_wrapper_bytes, 64, 0)),
            FILL(UpdateFlashModuleEx, OXA_STATUS, U32, U32, U8*, U32, U32)),
    // Preserved-field area.
    CHECKED("FindPfaSubmoduleOffsetInBuffer",
            CALL(OxaFindPfaSubmoduleOffsetInBuffer(h, 1, g_words, bad ? 0 : 32, &g_wrapper_u16)),
            FILL(FindPfaSubmoduleOffsetInBuffer, OXA_STATUS, U16, U16*, U16, U16*)),
    CHECKED("FindPfaSubmoduleInBuffer",
            CALL(OxaFindPfaSubmoduleInBuffer(h, 1, g_words, 32, bad ? nullptr : &g_word_pointer,
                                             &g_wrapper_u32)),
            FILL(FindPfaSubmoduleInBuffer, OXA_STATUS, U16, U16*, U16, U16**, U32*)),
    CHECKED("GetPfaSubmoduleOffset",
            CALL(OxaGetPfaSubmoduleOffset(h, 1, nullptr, 0, bad ? nullptr : &g_wrapper_u32)),
            FILL(GetPfaSubmoduleOffset, OXA_STATUS, U32, U16*, U32, U32*)),
    CHECKED("ReadPfaSubmodule",
            CALL(OxaReadPfaSubmodule(h, 1, g_words, 32, bad ? nullptr : g_words)),
            FILL(ReadPfaSubmodule, OXA_STATUS, U32, U16*, U32, U16*)),
    CHECKED("GetPfaSubmoduleList",
            CALL(OxaGetPfaSubmoduleList(h, g_words, 32, bad ? nullptr : &g_wrapper_u32, g_dwords)),
            FILL(GetPfaSubmoduleList, OXA_STATUS, U16*, U32, U32*, U32*)),
    CHECKED("GetPfaOffsetAndSize",
            CALL(OxaGetPfaOffsetAndSize(h, g_words, 32, bad ? nullptr : &g_wrapper_u16, &g_wrapper_u16)),
            FILL(GetPfaOffsetAndSize, OXA_STATUS, U16*, U32, U16*, U16*)),
    // Access, images and regions.
    CHECKED("ReadFlash8", CALL(OxaReadFlash8(h, 0, bad ? nullptr : &g_wrapper_u8)),
            FILL(ReadFlash8, OXA_STATUS, U32, U8*)),
    CHECKED("ReadFlash16", CALL(OxaReadFlash16(h, 0, bad ? nullptr : &g_wrapper_u16)),
            FILL(ReadFlash16, OXA_STATUS, U32, U16*)),
    CHECKED("ReadFlash32", CALL(OxaReadFlash32(h, 0, bad ? nullptr : &g_wrapper_u32)),
            FILL(ReadFlash32, OXA_STATUS, U32, U32*)),
    UNCHECKED("WriteFlash8", CALL(OxaWriteFlash8(h, 1, 2)), FILL(WriteFlash8, OXA_STATUS, U32, U8)),
    UNCHECKED("WriteFlash16", CALL(OxaWriteFlash16(h, 1, 2)),
              FILL(WriteFlash16, OXA_STATUS, U32, U16)),
    UNCHECKED("WriteFlash32", CALL(OxaWriteFlash32(h, 1, 2)),
              FILL(WriteFlash32, OXA_STATUS, U32, U32)),
    UNCHECKED("FlashWriteEnable", CALL(OxaFlashWriteEnable(h)), FILL(FlashWriteEnable, OXA_STATUS)),
    UNCHECKED("FlashWriteDisable", CALL(OxaFlashWriteDisable(h)),
              FILL(FlashWriteDisable, OXA_STATUS)),
    UNCHECKED("ReadFlashImage", CALL(OxaReadFlashImage(h, nullptr, nullptr, nullptr)),
              FILL(ReadFlashImage, OXA_STATUS, U8*, U32*, ProgressCallback)),
    CHECKED("WriteFlashImage", CALL(OxaWriteFlashImage(h, bad ? nullptr : g_wrapper_bytes, 64, nullptr)),
            FILL(WriteFlashImage, OXA_STATUS, U8*, U32, ProgressCallback)),
    CHECKED("WriteFlashImageEx",
            CALL(OxaWriteFlashImageEx(h, bad ? nullptr : g_wrapper_bytes, 64, 1, nullptr)),
            FILL(WriteFlashImageEx, OXA_STATUS, U8*, U32, U32, ProgressCallback)),
    CHECKED("WriteSharedFlashImage",
            CALL(OxaWriteSharedFlashImage(h, bad ? nullptr : g_wrapper_bytes, 64, nullptr)),
            FILL(WriteSharedFlashImageEx, OXA_STATUS, U8*, U32, U32, ProgressCallback)),
    CHECKED("WriteFlashRegion",
            CALL(OxaWriteFlashRegion(h, bad ? nullptr : g_wrapper_bytes, 64, 0x1000, nullptr)),
            FILL(WriteFlashRegion, OXA_STATUS, U8*, U32, U32, ProgressCallback)),
    CHECKED("WriteFlashRegionEx",
            CALL(OxaWriteFlashRegionEx(h, bad ? nullptr : g_wrapper_bytes, 64, 0x1000, 3, nullptr)),
            FILL(WriteFlashRegionEx, OXA_STATUS, U8*, U32, U32, U32, ProgressCallback)),
    UNCHECKED("EraseFlashImage", CALL(OxaEraseFlashImage(h)), FILL(EraseFlashImage, OXA_STATUS)),
    UNCHECKED("EraseFlashRegion", CALL(OxaEraseFlashRegion(h, 0x1000, 0x1000)),
              FILL(EraseFlashRegion, OXA_STATUS, U32, U32)),
    UNCHECKED("WriteActivate", CALL(OxaWriteActivate(h, 4)), FILL(WriteActivate, OXA_STATUS, U32)),
    UNCHECKED("SaveFactorySettings", CALL(OxaSaveFactorySettings(h)),
              FILL(SaveFactorySettings, OXA_STATUS)),
    UNCHECKED("GetFwLog", CALL(OxaGetFwLog(h, 1, nullptr)), FILL(GetFwLog, OXA_STATUS, U32, void*)),
    CHECKED("ReservedFlashOperation1",
            CALL(OxaReservedFlashOperation1(h, bad ? nullptr : g_wrapper_bytes)),
            FILL(ReservedFlashOperation1, OXA_STATUS, void*)),
    {"ReservedFlashOperation2", CALL(OxaReservedFlashOperation2(h, 5)),
     FILL(ReservedFlashOperation2, OXA_STATUS, U32), 0, false, 0, kWrapperEmpty, kFamilyAnswer},
    // Verification.
    CHECKED("VerifyFlash",
            CALL(OxaVerifyFlash(h, 0, bad ? nullptr : g_wrapper_bytes, 64, &g_wrapper_u32, nullptr)),
            FILL(VerifyFlash, OXA_STATUS, U32, U8*, U32, U32*, ProgressCallback)),
    {"GetEepromFlashSize", CALL(OxaGetEepromFlashSize(h)), FILL(GetEepromFlashSize, U32), 0, false,
     0, kWrapperEmpty, kFamilyAnswer},
    CHECKED("VerifyNvm",
            CALL(OxaVerifyNvm(h, bad ? nullptr : g_wrapper_bytes, 64, &g_wrapper_u32, &g_wrapper_u32b, nullptr)),
            FILL(VerifyNvm, OXA_STATUS, U8*, U32, U32*, U32*, ProgressCallback)),
    // Firmware state.
    CHECKED("GetFirmwareVersion", CALL(OxaGetFirmwareVersion(h, bad ? nullptr : g_wrapper_text)),
            FILL(GetFirmwareVersion, OXA_STATUS, char*)),
    CHECKED("GetFirmwareStatus", CALL(OxaGetFirmwareStatus(h, bad ? nullptr : &g_wrapper_u32)),
            FILL(GetFirmwareStatus, OXA_STATUS, U32*)),
    CHECKED("GetFirmwareRecoveryMode", CALL(OxaGetFirmwareRecoveryMode(h, bad ? nullptr : &g_wrapper_u32)),
            FILL(GetFirmwareRecoveryMode, OXA_STATUS, U32*)),
    // mPHY modes and AltRAM: an invalid handle answers 1.
    {"SetMphyGbeMode", CALL(OxaSetMphyGbeMode(h)), FILL(SetMphyGbeMode, OXA_STATUS), 1, false, 0,
     kWrapperEmpty, kFamilyAnswer},
    {"SetMphySapisMode", CALL(OxaSetMphySapisMode(h)), FILL(SetMphySapisMode, OXA_STATUS), 1,
     false, 0, kWrapperEmpty, kFamilyAnswer},
    {"SetMphySapisLoopbackMode", CALL(OxaSetMphySapisLoopbackMode(h)),
     FILL(SetMphySapisLoopbackMode, OXA_STATUS), 1, false, 0, kWrapperEmpty, kFamilyAnswer},
    {"GetAltRamSize", CALL(OxaGetAltRamSize(h, bad ? nullptr : &g_wrapper_u32)),
     FILL(GetAltRamSize, OXA_STATUS, U32*), 1, true, 1, kWrapperEmpty, kFamilyAnswer},
    {"ReadAltRam32", CALL(OxaReadAltRam32(h, bad ? 0x100 : 0xFF, &g_wrapper_u32)),
     FILL_ALTRAM(ReadAltRam32, U32, U32*), 1, true, 1, 1, kFamilyAnswer},
    {"WriteAltRam32", CALL(OxaWriteAltRam32(h, bad ? 0x100 : 0, 7)),
     FILL_ALTRAM(WriteAltRam32, U32, U32), 1, true, 1, 1, kFamilyAnswer},
    {"ReadAltRam", CALL(OxaReadAltRam(h, 0xF0, 0x40, bad ? nullptr : g_dwords)),
     FILL_ALTRAM(ReadAltRam, U32, U32, U32*), 1, true, 1, 1, kFamilyAnswer},
    {"WriteAltRam", CALL(OxaWriteAltRam(h, bad ? 0x1000 : 0x10, 8, g_dwords)),
     FILL_ALTRAM(WriteAltRam, U32, U32, U32*), 1, true, 1, 1, kFamilyAnswer},
    // Sideband registers and UDP tunnels.
    CHECKED("ReadSbGemdrakRegister", CALL(OxaReadSbGemdrakRegister(h, 4, 1, bad ? nullptr : &g_wrapper_u32)),
            FILL(ReadSbGemdrakRegister, OXA_STATUS, U32, U32, U32*)),
    UNCHECKED("WriteSbGemdrakRegister", CALL(OxaWriteSbGemdrakRegister(h, 4, 1, 9)),
              FILL(WriteSbGemdrakRegister, OXA_STATUS, U32, U32, U32)),
    UNCHECKED("AddUdpTunnel", CALL(OxaAddUdpTunnel(h, 4789, 0, &g_wrapper_u8)),
              FILL(AddUdpTunnel, OXA_STATUS, U16, U8, U8*)),
    UNCHECKED("DelUdpTunnel", CALL(OxaDelUdpTunnel(h, 2)), FILL(DelUdpTunnel, OXA_STATUS, U8)),
    UNCHECKED("ConfigureVxlanUdpPortHandle", CALL(_OxaConfigureVxlanUdpPortHandle(h, 4789)),
              FILL(ConfigureVxlanUdpPortHandle, OXA_STATUS, U16)),
};

#undef CALL
#undef FILL
#undef FILL_ALTRAM
#undef CHECKED
#undef UNCHECKED

// The family fixture takes no parameter of its own, so WithParamInterface is added to supply
// GetParam while the handles and the record still come from the fixture.
class ConventionTest : public FakeFamilyAdapterTest,
                       public ::testing::WithParamInterface<WrapperCase> {};

TEST_P(ConventionTest, RefusesInOrderAndPassesTheFamilyAnswerOn) {
  const WrapperCase& c = GetParam();
  // The counter keeps its value from the previous row, so it starts over here.
  g_wrapper_calls = 0;
  // Empty table: the handle is checked first, then the argument, then the entry.
  EXPECT_EQ(c.call(nullptr, false), c.invalid_handle);
  // Handle and argument are both bad, and the handle's answer has to win. In rows without an
  // argument check the flag makes no difference to the call.
  EXPECT_EQ(c.call(stranger_, true), c.invalid_handle);
  // The entry is still empty, so getting the argument's answer proves that the argument is
  // examined before the table.
  if (c.checks_argument) EXPECT_EQ(c.call(handle_, true), c.bad_argument);
  EXPECT_EQ(c.call(handle_, false), c.empty_entry);

  // This has to come after the empty-table calls, because nothing in the test takes an entry out
  // again.
  c.fill(record_->Operations);
  EXPECT_EQ(c.call(stranger_, false), c.invalid_handle);
  if (c.checks_argument) EXPECT_EQ(c.call(handle_, true), c.bad_argument);
  // The count covers the refused calls in both rounds. For IsFlashModuleSupported and
  // IsFlashModuleSigned it carries the proof of the order: their invalid handle, bad argument and
  // empty entry all answer FALSE, so the returned value alone cannot tell which check stopped the
  // call.
  EXPECT_EQ(g_wrapper_calls, 0) << "the family was reached before the checks passed";
  // The answer has to come back unchanged, without being turned into a general error or success
  // code.
  EXPECT_EQ(c.call(handle_, false), c.family);
  EXPECT_EQ(g_wrapper_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(PublicFunctions, ConventionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WrapperCase>& info) {
                           // The row's name becomes part of the test name, so it must be unique in
                           // the table and made of letters, digits and underscores only;
                           // GoogleTest rejects anything else. It also lets a single function be
                           // picked with a test filter.
                           return std::string(info.param.name);
                         });

}  // namespace
