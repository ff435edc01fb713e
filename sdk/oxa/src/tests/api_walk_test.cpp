// Every public function of the transmit/receive, outside-PHY, statistics,
// NVM-address, filter, time-sync, power-state, NVM-configuration and private
// groups walked once with an invalid handle, once with the argument it must
// refuse and once over an empty operation table, against the answers these
// groups document (status, neutral value or the group's own exception).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

// Runs a table of adapter functions and compares each return value with the answers written beside
// it. A row holds a lambda that makes one call; the tests run it with a handle that is not open,
// with a null in place of one argument, and over an operation table nothing has been installed in.
// Results are widened to 64 bits, so statuses, counts, booleans and pointers share one comparison.
// The calls aim at file-level storage whose contents are not checked afterwards. The fixture must
// open the record and set the fields that some rows answer from before a call is made.
constexpr std::uint64_t kInv = 0xC86A2001;
// Expected where the operation behind a function has not been installed. The comparison is made on
// 64 bits, so this has to stay the zero-extended 32-bit status; a sign-extended 0xFFFFFFFFC86A0003
// would not match.
constexpr std::uint64_t kEmp = 0xC86A0003;
// The rows that read or write the PHY-ID NVM expect this over an empty table instead of
// 0xC86A0003, while the matching support query, OxaIsPhyIdNvmSupported, answers 0 there.
constexpr std::uint64_t kMode = 0xC86A0007;
// Expected from OxaGetSupportedLinkModes when its last argument is null, where other rows with a
// refused argument list 1, 0 or 0xC86A2001.
constexpr std::uint64_t kSpace = 0xC86A0002;

// The function number the walk's record is opened at.
constexpr std::uint32_t kFunctionNumber = 2;
// Written into the record by SetUp and expected back from OxaGetTxRxCompletionMode. Being
// non-zero, it sets an answer taken from the record apart from the 0 that an invalid handle gets.
constexpr std::uint32_t kTxCompletionMode = 2;

// One function with its expected answers. Rows fill the members by position, so adding or moving a
// member means changing the whole table and also NOBAD, which supplies two neighbouring members at
// once.
struct WalkCase {
  // Becomes the last part of the test name, so it has to be unique within the table and made of
  // letters, digits and underscores, as GoogleTest requires of parameter names.
  const char* name;
  // Makes the call and returns its widened result. With true, the argument wrapped in P is passed
  // as null; a row without P ignores the flag.
  std::function<std::uint64_t(OXA_ADAPTER_HANDLE, bool bad_argument)> call;
  // Answer to both a null handle and an address that is no open adapter. It varies with what the
  // function returns: OxaResetLink gives 0xC86A2001, OxaGetTxQueueCount 0 and OxaGetMediaType
  // 0xFFFF.
  std::uint64_t invalid_handle;
  // A separate flag is needed because no value of bad_argument can mean "none":
  // OxaReadPacketBufferMemory32 really expects 0 for its null pointer, the same value that NOBAD
  // fills in.
  bool has_bad_argument;
  // Answer to the null argument on an open handle. It has a meaning when has_bad_argument is true;
  // otherwise it is a filler 0 that no test reads.
  std::uint64_t bad_argument;
  // Answer with valid arguments and no operation installed. Some functions still have a value to
  // give in that state: OxaGetPortNumber answers 2 and OxaGetTxQueueCount 1.
  std::uint64_t empty_entry;
};

// GoogleTest prints the parameter of a failed test through this operator; without it the report
// would show the raw bytes of the struct. It has to stay in the namespace of WalkCase to be found
// by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const WalkCase& c) { return out << c.name; }

// Storage the calls point into; large enough for every record they pass.
alignas(8) std::uint8_t g_buffer[1024];
// These objects sit at namespace scope because the lambdas of the table capture nothing and can
// still name them there. They are shared by all tests of a run and not reset in between, so no
// expected answer may depend on what an earlier call left in them.
std::uint8_t g_u8;
std::uint16_t g_u16;
std::uint32_t g_u32;
// A second 32-bit target for functions that take two such pointers, like OxaReceiveData. Other
// rows pass g_u32 several times in one call, as OxaGetVlanEtherTypeSettings does, which works
// because the tests compare the return value alone.
std::uint32_t g_u32b;
std::uint64_t g_u64;
std::int32_t g_i32;
BOOLEAN g_bool;
// Input for the time-sync setters, hence the fixed starting value. The row for
// OxaGetTimeSyncClockPeriod is pointed at g_buffer instead, so a getter cannot overwrite {4, 0}
// whatever order the tests run in.
OXA_SCALED_VALUE g_scaled{4, 0};
OXA_SKIMMET_SETTINGS g_skimmet;
OXA_PHY_FLASH_INFO g_flash_info;
OXA_PHY_EEPROM_INFO g_eeprom_info;
// OxaResetLink takes this together with g_settings and has no refused argument in the table, while
// OxaGetLinkState and OxaGetLinkSettings take one of them each and must refuse a null.
OXA_LINK_STATE g_state;
VOSK_LINK_SETTINGS g_settings;
OXA_DEVICE_LOCATION g_location;
// Target of the version-string rows; the text itself is not compared.
char g_text[64];

// Marks the argument that a refusal test replaces: P(&g_u32, b) yields &g_u32 while b is false and
// a null of the same pointer type when b is true. It also accepts g_buffer, since the array decays
// and T becomes std::uint8_t. A row wraps a single argument, so a refusal can be put down to that
// one.
template <typename T>
T* P(T* valid, bool bad) { return bad ? nullptr : valid; }

// Widens a result to the 64-bit form the table is written in. The wrapped call must return a
// value, so a void function cannot have a row. A BOOLEAN, an enumerator or an unsigned status
// keeps its value, and a null pointer becomes 0.
template <typename T>
std::uint64_t U(T value) {
  // The choice has to be made at compile time. A static_cast does not turn a pointer into an
  // integer, and a reinterpret_cast does not turn a 32-bit status into std::uintptr_t, so with a
  // plain if one of the two branches would fail to compile.
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else {
    // Unsigned values are zero-extended, so a 32-bit status 0xC86A2001 equals kInv. A negative
    // signed result is sign-extended: -1 comes out as 0xFFFFFFFFFFFFFFFF, and a row expecting it
    // would have to list that number.
    return static_cast<std::uint64_t>(value);
  }
}

// Views the shared bytes as a queue record without building one, so g_buffer must stay at least as
// large and as strictly aligned as the record. The typed pointer lets P produce a null of the type
// the function's parameter has.
auto* Tx() { return reinterpret_cast<OXA_TX_QUEUE_RECORD*>(g_buffer); }
// Overlaps the record returned by Tx(); no row passes both in one call.
auto* Rx() { return reinterpret_cast<OXA_RX_QUEUE_RECORD*>(g_buffer); }

// Turns an expression written in terms of h and b into the lambda of a row. The commas between the
// function's arguments sit inside its own parentheses, so the preprocessor still sees one macro
// argument; a comma outside them would split it. The cast of b to void silences the
// unused-parameter warning in rows without P. As nothing is captured, the expression can otherwise
// use just names of namespace scope.
#define CALL(expression) [](OXA_ADAPTER_HANDLE h, bool b) -> std::uint64_t { \
  (void)b;                                                                  \
  return U(expression);                                                     \
}
// Expands to two initialisers, for has_bad_argument and bad_argument. A row written as name, CALL,
// kInv, NOBAD, kEmp therefore shows five entries but fills all six members.
#define NOBAD false, 0

// Traced for OxaGetLinkState: an invalid handle gives 0xC86A2001, a null state pointer 1, and
// valid arguments without an installed operation 0xC86A0003. Related functions need not agree:
// OxaAcquirePhyFlashOwnership expects 0xC86A0003 over an empty table, its release counterpart 0.
// Where the handle and empty-table columns are equal, as with the 2 of OxaGetTxMode, the row
// cannot tell the two situations apart.
const WalkCase kWalk[] = {
    // Resources and units.
    {"OxaAllocateTransmitResources", CALL(OxaAllocateTransmitResources(h, 1, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaAllocateTxBlastResources", CALL(OxaAllocateTxBlastResources(h, 1, P(g_buffer, b))), kInv, true, kInv, kEmp},
    {"OxaAllocateReceiveResources", CALL(OxaAllocateReceiveResources(h, 1, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaFreeTransmitResources", CALL(OxaFreeTransmitResources(h)), kInv, NOBAD, kEmp},
    {"OxaFreeReceiveResources", CALL(OxaFreeReceiveResources(h)), kInv, NOBAD, kEmp},
    {"OxaAllocateReceiveResourcesPerQueue", CALL(OxaAllocateReceiveResourcesPerQueue(h, 0, 1)), kInv, NOBAD, kEmp},
    {"OxaFreeReceiveResourcesPerQueue", CALL(OxaFreeReceiveResourcesPerQueue(h, 0)), kInv, NOBAD, kEmp},
    {"OxaDisableRxQueue", CALL(OxaDisableRxQueue(h, 0)), kInv, NOBAD, kEmp},
    {"OxaSetTransmitUnit", CALL(OxaSetTransmitUnit(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetReceiveUnit", CALL(OxaSetReceiveUnit(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetInterrupts", CALL(OxaSetInterrupts(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetResourceCalculationMethod", CALL(OxaSetResourceCalculationMethod(h, 1, TRUE)), 0, NOBAD, kEmp},
    {"OxaGetResourceCalculationMethod", CALL(OxaGetResourceCalculationMethod(h, TRUE)), 0, NOBAD, 0},
    // Single packets.
    {"OxaTransmitData", CALL(OxaTransmitData(h, g_buffer, 64, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDataAndConfirm", CALL(OxaTransmitDataAndConfirm(h, g_buffer, 64, 0, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDataAndDescriptor", CALL(OxaTransmitDataAndDescriptor(h, g_buffer, 64, 0, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDescriptor", CALL(OxaTransmitDescriptor(h, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaReceiveData", CALL(OxaReceiveData(h, g_buffer, &g_u32, &g_u32b)), kInv, NOBAD, kEmp},
    {"OxaReceiveDataAndDescriptor", CALL(OxaReceiveDataAndDescriptor(h, g_buffer, &g_u32, &g_u32b, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDataOnQueue", CALL(OxaTransmitDataOnQueue(h, 0, g_buffer, 64, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDataOnQueueAndConfirm", CALL(OxaTransmitDataOnQueueAndConfirm(h, 0, g_buffer, 64, 0, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDataAndDescriptorOnQueue", CALL(OxaTransmitDataAndDescriptorOnQueue(h, 0, g_buffer, 64, 0, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDataAndDescriptorOnQueueAndConfirm", CALL(OxaTransmitDataAndDescriptorOnQueueAndConfirm(h, 0, g_buffer, 64, 0, 0, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaTransmitDescriptorOnQueue", CALL(OxaTransmitDescriptorOnQueue(h, 0, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaReceiveDataOnQueue", CALL(OxaReceiveDataOnQueue(h, 0, g_buffer, &g_u32, &g_u32b)), kInv, NOBAD, kEmp},
    {"OxaReceiveDataAndDescriptorOnQueue", CALL(OxaReceiveDataAndDescriptorOnQueue(h, 0, g_buffer, &g_u32, &g_u32b, g_buffer)), kInv, NOBAD, kEmp},
    {"OxaGetTransmitResourceCount", CALL(OxaGetTransmitResourceCount(h, &g_u32)), kInv, NOBAD, kEmp},
    {"OxaGetReceiveResourceCount", CALL(OxaGetReceiveResourceCount(h, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaGetTransmitResourceCountOnQueue", CALL(OxaGetTransmitResourceCountOnQueue(h, 0, &g_u32)), kInv, NOBAD, kEmp},
    {"OxaGetReceiveResourceCountOnQueue", CALL(OxaGetReceiveResourceCountOnQueue(h, 0, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaFlushRxQueue", CALL(OxaFlushRxQueue(h, 0)), 1, NOBAD, kEmp},
    // Packet sets.
    {"OxaLoadPackets", CALL(OxaLoadPackets(h, 0, P(g_buffer, b), 128, 64, g_buffer)), 1, true, 1, kEmp},
    {"OxaTransmitPackets", CALL(OxaTransmitPackets(h, 0, g_buffer, 1, 1, P(g_buffer, b))), 1, true, 1, kEmp},
    {"OxaLoadBlastPackets", CALL(OxaLoadBlastPackets(h, g_buffer, 64)), 1, NOBAD, kEmp},
    {"OxaTransmitBlastPackets", CALL(OxaTransmitBlastPackets(h, 1, g_buffer)), 1, NOBAD, kEmp},
    // Queues, descriptors and modes.
    {"OxaSetCurrentTxQueue", CALL(OxaSetCurrentTxQueue(h, 1)), kInv, NOBAD, kEmp},
    {"OxaSetCurrentRxQueue", CALL(OxaSetCurrentRxQueue(h, 1)), kInv, NOBAD, kEmp},
    {"OxaGetCurrentTxQueue", CALL(OxaGetCurrentTxQueue(h)), 0, NOBAD, 0},
    {"OxaGetCurrentRxQueue", CALL(OxaGetCurrentRxQueue(h)), 0, NOBAD, 0},
    {"OxaGetTxQueueCount", CALL(OxaGetTxQueueCount(h)), 0, NOBAD, 1},
    {"OxaGetRxQueueCount", CALL(OxaGetRxQueueCount(h)), 0, NOBAD, 1},
    {"OxaSetupTxQueueOffload", CALL(OxaSetupTxQueueOffload(h)), kInv, NOBAD, kEmp},
    {"OxaIsQueueEnabled", CALL(OxaIsQueueEnabled(h, 0, TRUE)), 0, NOBAD, 0},
    {"OxaGetTransmitDescriptorCount", CALL(OxaGetTransmitDescriptorCount(h, P(&g_u32, b))), kInv, true, kInv, kEmp},
    {"OxaGetReceiveDescriptorCount", CALL(OxaGetReceiveDescriptorCount(h, P(&g_u32, b))), kInv, true, kInv, kEmp},
    {"OxaGetReceiveQueueRecord", CALL(OxaGetReceiveQueueRecord(h, P(Rx(), b))), kInv, true, 1, kEmp},
    {"OxaGetTransmitQueueRecord", CALL(OxaGetTransmitQueueRecord(h, P(Tx(), b))), kInv, true, 1, kEmp},
    {"OxaGetReceiveQueueRecordOnQueue", CALL(OxaGetReceiveQueueRecordOnQueue(h, 1, P(Rx(), b))), kInv, true, 1, kEmp},
    {"OxaGetTransmitQueueRecordOnQueue", CALL(OxaGetTransmitQueueRecordOnQueue(h, 1, P(Tx(), b))), kInv, true, 1, kEmp},
    {"OxaGetNextTransmitDescriptor", CALL(OxaGetNextTransmitDescriptor(h, OXA_CURRENT_QUEUE)), 0, NOBAD, 0},
    {"OxaGetNextReceiveDescriptor", CALL(OxaGetNextReceiveDescriptor(h, OXA_CURRENT_QUEUE)), 0, NOBAD, 0},
    {"OxaReturnReceiveDescriptor", CALL(OxaReturnReceiveDescriptor(h, 0)), 1, NOBAD, kEmp},
    {"OxaGetTxMode", CALL(OxaGetTxMode(h)), 2, NOBAD, 2},
    {"OxaSetTxMode", CALL(OxaSetTxMode(h, 1)), kInv, NOBAD, kEmp},
    {"OxaSetRxDescriptorType", CALL(OxaSetRxDescriptorType(h, 1)), 0, NOBAD, kEmp},
    {"OxaSetTxDescriptorType", CALL(OxaSetTxDescriptorType(h, 1)), 0, NOBAD, kEmp},
    {"OxaGetRxDescriptorType", CALL(OxaGetRxDescriptorType(h)), 0, NOBAD, 0},
    {"OxaGetTxDescriptorType", CALL(OxaGetTxDescriptorType(h)), 0, NOBAD, 0},
    {"OxaGetTxRxCompletionMode", CALL(OxaGetTxRxCompletionMode(h, TRUE)), 0, NOBAD, kTxCompletionMode},
    {"OxaReservedQueueQuery1", CALL(OxaReservedQueueQuery1(h, 1)), 0, NOBAD, 0},
    {"OxaReservedQueueQuery2", CALL(OxaReservedQueueQuery2(h, 1, 2)), 0, NOBAD, 0},
    {"OxaGetMaximumFrameSize", CALL(OxaGetMaximumFrameSize(h, P(&g_u32, b))), kInv, true, kInv, 0},
    // Link, media and MAC address.
    {"OxaResetLink", CALL(OxaResetLink(h, &g_settings, &g_state)), kInv, NOBAD, kEmp},
    {"OxaGetLinkState", CALL(OxaGetLinkState(h, P(&g_state, b))), kInv, true, 1, kEmp},
    {"OxaGetLinkSettings", CALL(OxaGetLinkSettings(h, P(&g_settings, b))), kInv, true, 1, kEmp},
    {"OxaGetLinkCapabilities", CALL(OxaGetLinkCapabilities(h, P(&g_u32, b))), kInv, true, kInv, kEmp},
    {"OxaIsLinkStatusChanged", CALL(OxaIsLinkStatusChanged(h)), 0, NOBAD, 0},
    {"OxaGetFlowControlPauseTime", CALL(OxaGetFlowControlPauseTime(h, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaSetFlowControlPauseTime", CALL(OxaSetFlowControlPauseTime(h, 1)), kInv, NOBAD, kEmp},
    {"OxaGetPortNumber", CALL(OxaGetPortNumber(h)), 0, NOBAD, kFunctionNumber},
    {"OxaReadAdapterMacAddress", CALL(OxaReadAdapterMacAddress(h, P(g_buffer, b))), kInv, true, 1, kEmp},
    {"OxaGetMediaType", CALL(OxaGetMediaType(h)), 0xFFFF, NOBAD, 0xFFFF},
    {"OxaGetSfpType", CALL(OxaGetSfpType(h)), 2, NOBAD, 2},
    {"OxaGetSupportedPhysicalLayers", CALL(OxaGetSupportedPhysicalLayers(h, P(&g_u64, b))), 1, true, 1, kEmp},
    {"OxaGetLinkMode", CALL(OxaGetLinkMode(h)), 0, NOBAD, 0},
    {"OxaSetLinkMode", CALL(OxaSetLinkMode(h, 5)), kInv, NOBAD, kEmp},
    {"OxaGetSupportedLinkModes", CALL(OxaGetSupportedLinkModes(h, &g_u32b, P(&g_u32, b))), kInv, true, kSpace, kEmp},
    // Outside-PHY flash and EEPROM.
    {"OxaAcquirePhyFlashOwnership", CALL(OxaAcquirePhyFlashOwnership(h)), kInv, NOBAD, kEmp},
    {"OxaReleasePhyFlashOwnership", CALL(OxaReleasePhyFlashOwnership(h)), kInv, NOBAD, 0},
    {"OxaGetPhyFlashInfo", CALL(OxaGetPhyFlashInfo(h, P(&g_flash_info, b))), 1, true, 1, kEmp},
    {"OxaGetPhyFlashSize", CALL(OxaGetPhyFlashSize(h, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaDetectPhyEeprom", CALL(OxaDetectPhyEeprom(h, P(&g_eeprom_info, b))), 1, true, 1, kEmp},
    {"OxaGetPhyEepromSize", CALL(OxaGetPhyEepromSize(h, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaReadPhyFlash8", CALL(OxaReadPhyFlash8(h, 0, P(&g_u8, b))), 1, true, 1, kEmp},
    {"OxaReadPhyFlash16", CALL(OxaReadPhyFlash16(h, 0, P(&g_u16, b))), 1, true, 1, kEmp},
    {"OxaReadPhyFlash32", CALL(OxaReadPhyFlash32(h, 0, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaWritePhyFlash8", CALL(OxaWritePhyFlash8(h, 0, 1)), 1, NOBAD, kEmp},
    {"OxaWritePhyFlash16", CALL(OxaWritePhyFlash16(h, 0, 1)), 1, NOBAD, kEmp},
    {"OxaWritePhyFlash32", CALL(OxaWritePhyFlash32(h, 0, 1)), 1, NOBAD, kEmp},
    {"OxaReadPhyFlashImage", CALL(OxaReadPhyFlashImage(h, P(g_buffer, b), 256, nullptr)), 1, true, 1, kEmp},
    {"OxaWritePhyFlashImage", CALL(OxaWritePhyFlashImage(h, P(g_buffer, b), 256, FALSE, nullptr)), 1, true, 1, kEmp},
    {"OxaErasePhyFlash", CALL(OxaErasePhyFlash(h)), 1, NOBAD, kEmp},
    {"OxaReadPhyEeprom8", CALL(OxaReadPhyEeprom8(h, 0, P(&g_u8, b))), 1, true, 1, kEmp},
    {"OxaWritePhyEeprom8", CALL(OxaWritePhyEeprom8(h, 0, 1)), 1, NOBAD, kEmp},
    {"OxaReadPhyEepromImage", CALL(OxaReadPhyEepromImage(h, P(g_buffer, b), 256, nullptr)), 1, true, 1, kEmp},
    {"OxaWritePhyEepromImage", CALL(OxaWritePhyEepromImage(h, P(g_buffer, b), 256, FALSE, nullptr)), 1, true, 1, kEmp},
    {"OxaErasePhyEeprom", CALL(OxaErasePhyEeprom(h)), 1, NOBAD, kEmp},
    {"OxaGetExternalPhyWord", CALL(OxaGetExternalPhyWord(h)), 0, NOBAD, 0},
    // Statistics and packet buffer.
    {"OxaGetAdapterStatistics", CALL(OxaGetAdapterStatistics(h, P(g_buffer, b), 16)), kInv, true, 1, kEmp},
    {"OxaClearAdapterStatistics", CALL(OxaClearAdapterStatistics(h)), kInv, NOBAD, kEmp},
    {"OxaUpdatePacketCounters", CALL(OxaUpdatePacketCounters(h, 0, 1)), kInv, NOBAD, kEmp},
    {"OxaGetHwStatFailures", CALL(OxaGetHwStatFailures(h)), 0, NOBAD, 0},
    {"OxaReservedStatisticsQuery", CALL(OxaReservedStatisticsQuery(h)), 0, NOBAD, 0},
    {"OxaReservedStatisticsOperation1", CALL(OxaReservedStatisticsOperation1(h)), kInv, NOBAD, kEmp},
    {"OxaReservedStatisticsOperation2", CALL(OxaReservedStatisticsOperation2(h)), kInv, NOBAD, kEmp},
    {"OxaGetFifoSize", CALL(OxaGetFifoSize(h)), 0, NOBAD, 0},
    {"OxaReadFifo", CALL(OxaReadFifo(h, 0, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaReadFifoEx", CALL(OxaReadFifoEx(h, 0, 0, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaWriteFifo", CALL(OxaWriteFifo(h, 0, 1)), 1, NOBAD, kEmp},
    {"OxaGetFifoRange", CALL(OxaGetFifoRange(h, 0, &g_u32, P(&g_u32b, b))), 1, true, 1, kEmp},
    {"OxaGetPacketBufferMemorySize", CALL(OxaGetPacketBufferMemorySize(h)), 0, NOBAD, 0},
    {"OxaGetPacketBufferMemoryRange", CALL(OxaGetPacketBufferMemoryRange(h, 0, P(&g_u32, b), &g_u32b)), kInv, true, 1, kEmp},
    {"OxaReadPacketBufferMemory32", CALL(OxaReadPacketBufferMemory32(h, 0, P(&g_u32, b))), 0, true, 0, kEmp},
    // Interrupts and capabilities.
    {"OxaGetMsixCapability", CALL(OxaGetMsixCapability(h, &g_i32, &g_u64, &g_i32, P(&g_i32, b), &g_u8)), 1, true, 1, kEmp},
    {"OxaGetMsiCapability", CALL(OxaGetMsiCapability(h, P(&g_i32, b), &g_u8)), kInv, true, 1, kEmp},
    {"OxaGetInterruptCauseMask", CALL(OxaGetInterruptCauseMask(h)), 0, NOBAD, kEmp},
    {"OxaGetDeviceParameterRecord", CALL(OxaGetDeviceParameterRecord(h, P(g_buffer, b))), 1, true, 1, kEmp},
    {"OxaReadPcieExtendedConfigValue", CALL(OxaReadPcieExtendedConfigValue(h, P(&g_u32, b))), 0, true, 1, kEmp},
    // Receive addresses, VLAN, pools and virtual functions.
    {"OxaGetReceiveAddressCount", CALL(OxaGetReceiveAddressCount(h)), 0, NOBAD, 0},
    {"OxaSetReceiveAddress", CALL(OxaSetReceiveAddress(h, P(g_buffer, b), 0)), 1, true, 1, kEmp},
    {"OxaGetReceiveAddress", CALL(OxaGetReceiveAddress(h, 0, P(g_buffer, b), &g_u32, &g_u32b)), 1, true, 1, kEmp},
    {"OxaFindReceiveAddress", CALL(OxaFindReceiveAddress(h, g_buffer, 0)), 0, NOBAD, 0},
    {"OxaSetPromiscuousMode", CALL(OxaSetPromiscuousMode(h, 1)), 0, NOBAD, kEmp},
    {"OxaSetAdapterMacAddress", CALL(OxaSetAdapterMacAddress(h, 0, g_buffer)), 0, NOBAD, kEmp},
    {"OxaSetVlanFilterTableEntry", CALL(OxaSetVlanFilterTableEntry(h, 1)), 0, NOBAD, 0},
    {"OxaEnableVlanFiltering", CALL(OxaEnableVlanFiltering(h, TRUE)), 1, NOBAD, kEmp},
    {"OxaEnablePlaxen", CALL(OxaEnablePlaxen(h, TRUE)), 1, NOBAD, kEmp},
    {"OxaGetPlaxenCapabilities", CALL(OxaGetPlaxenCapabilities(h, &g_u32, &g_u32b, &g_u8)), 0, NOBAD, 0},
    {"OxaEnableVirtualDevices", CALL(OxaEnableVirtualDevices(h, 1, TRUE)), 1, NOBAD, kEmp},
    {"OxaGetVirtualDeviceList", CALL(OxaGetVirtualDeviceList(h, &g_location, P(&g_u32, b))), 1, true, 1, kEmp},
    {"OxaGetNumOfSupportedVfs", CALL(OxaGetNumOfSupportedVfs(h)), 0, NOBAD, kEmp},
    {"OxaWriteMailboxMessage", CALL(OxaWriteMailboxMessage(h, g_buffer)), 1, NOBAD, kEmp},
    {"OxaReadMailboxMessage", CALL(OxaReadMailboxMessage(h, g_buffer)), 1, NOBAD, kEmp},
    // Other modes.
    {"OxaSetStoreBadPacket", CALL(OxaSetStoreBadPacket(h, TRUE)), 0, NOBAD, 0},
    {"OxaSetLineLoopback", CALL(OxaSetLineLoopback(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetupBcnFilter", CALL(OxaSetupBcnFilter(h, 1, 2, 3, 4)), kInv, NOBAD, kEmp},
    {"OxaSetFcoeMode", CALL(OxaSetFcoeMode(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaVerifyTimeSyncTimestamps", CALL(OxaVerifyTimeSyncTimestamps(h)), 0, NOBAD, kEmp},
    {"OxaGetConfigurationByteMap", CALL(OxaGetConfigurationByteMap(h, g_buffer, &g_u32)), kInv, NOBAD, kEmp},
    {"OxaSetConfigurationByteMap", CALL(OxaSetConfigurationByteMap(h, g_buffer, &g_u32)), kInv, NOBAD, kEmp},
    // NVM MAC addresses and version strings.
    {"OxaWriteMacAddressToEeprom", CALL(OxaWriteMacAddressToEeprom(h, 2, P(g_buffer, b))), kInv, true, 1, kEmp},
    {"OxaReadMacAddressFromEeprom", CALL(OxaReadMacAddressFromEeprom(h, 2, P(g_buffer, b))), kInv, true, 1, kEmp},
    {"OxaGetMacAddressOffset", CALL(OxaGetMacAddressOffset(h, 0, P(&g_u32, b), 0)), kInv, true, 1, kEmp},
    {"OxaWriteMacAddressByIndex", CALL(OxaWriteMacAddressByIndex(h, 0, P(g_buffer, b), 0)), kInv, true, 1, kEmp},
    {"OxaGetNvmVersionString", CALL(OxaGetNvmVersionString(h, P(g_text, b))), 1, true, 1, kEmp},
    {"OxaGetNvmVersionStringFromBuffer", CALL(OxaGetNvmVersionStringFromBuffer(h, g_buffer, 16, P(g_text, b))), 1, true, 1, kEmp},
    {"OxaGetFlashModuleVersionStringFromBuffer", CALL(OxaGetFlashModuleVersionStringFromBuffer(h, g_buffer, 16, P(g_text, b))), 1, true, 1, kEmp},
    {"OxaGetInvmVersionString", CALL(OxaGetInvmVersionString(h, g_text)), 1, NOBAD, kEmp},
    {"OxaWriteEepromImageToBuffer", CALL(OxaWriteEepromImageToBuffer(h, P(reinterpret_cast<std::uint16_t*>(g_buffer), b), 4, 0, reinterpret_cast<std::uint16_t*>(g_buffer + 64), 4)), kInv, true, 1, kEmp},
    {"OxaIsNvmWordListed", CALL(OxaIsNvmWordListed(h, 3)), 0, NOBAD, 0},
    // Flow-steering filters and time synchronisation.
    {"OxaSetSkimmetFilters", CALL(OxaSetSkimmetFilters(h, P(&g_skimmet, b), 0)), 1, true, 1, 0},
    {"OxaGetSkimmetFilters", CALL(OxaGetSkimmetFilters(h, P(&g_skimmet, b))), 1, true, 1, 0},
    {"OxaSetTimeSyncMode", CALL(OxaSetTimeSyncMode(h, 1)), 1, NOBAD, 0},
    {"OxaGetTimeSyncMode", CALL(OxaGetTimeSyncMode(h, P(&g_i32, b))), 1, true, 1, 0},
    {"OxaSetTimeSyncClockPeriod", CALL(OxaSetTimeSyncClockPeriod(h, P(&g_scaled, b))), 1, true, 1, 0},
    {"OxaGetTimeSyncClockPeriod", CALL(OxaGetTimeSyncClockPeriod(h, P(reinterpret_cast<OXA_SCALED_VALUE*>(g_buffer), b))), 1, true, 1, 0},
    {"OxaSetTimeSyncSdpFrequency", CALL(OxaSetTimeSyncSdpFrequency(h, &g_scaled, 1)), 1, NOBAD, 0},
    {"OxaEnableRxFcoeFiltering", CALL(OxaEnableRxFcoeFiltering(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaGetTimeSyncSystemTime", CALL(OxaGetTimeSyncSystemTime(h, P(&g_u64, b))), 1, true, 1, kEmp},
    {"OxaGetTimeSyncTxTimestamp", CALL(OxaGetTimeSyncTxTimestamp(h, P(&g_u64, b))), 1, true, 1, kEmp},
    {"OxaGetTimeSyncRxTimestamp", CALL(OxaGetTimeSyncRxTimestamp(h, P(&g_u64, b))), 1, true, 1, kEmp},
    {"OxaClearTimeSyncTxTimestamp", CALL(OxaClearTimeSyncTxTimestamp(h)), 1, NOBAD, kEmp},
    {"OxaClearTimeSyncRxTimestamp", CALL(OxaClearTimeSyncRxTimestamp(h)), 1, NOBAD, kEmp},
    {"OxaGetTimeSyncRxSequenceId", CALL(OxaGetTimeSyncRxSequenceId(h, P(&g_u16, b))), 1, true, 1, kEmp},
    {"OxaAdjustTimeSyncFrequency", CALL(OxaAdjustTimeSyncFrequency(h, 1, 2)), 1, NOBAD, kEmp},
    {"OxaSetTimeSyncTargetTime", CALL(OxaSetTimeSyncTargetTime(h)), 1, NOBAD, kEmp},
    {"OxaSetTimeSyncClock", CALL(OxaSetTimeSyncClock(h, P(&g_scaled, b))), 1, true, 1, kEmp},
    {"OxaAdjustTimeSyncSystemTime", CALL(OxaAdjustTimeSyncSystemTime(h, -5)), 1, NOBAD, kEmp},
    // Wake-up, VLAN ether types, EEE and power states.
    {"OxaSetWakeUpFilters", CALL(OxaSetWakeUpFilters(h, 1)), kInv, NOBAD, kEmp},
    {"OxaClearWakeUpStatus", CALL(OxaClearWakeUpStatus(h)), kInv, NOBAD, kEmp},
    {"OxaGetWakeUpStatus", CALL(OxaGetWakeUpStatus(h, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaGetVlanEtherTypeSettings", CALL(OxaGetVlanEtherTypeSettings(h, OXA_VLAN_TAG_KIND_1, &g_u32, &g_u32, P(&g_u32, b), &g_u32, &g_u32)), kInv, true, 1, kEmp},
    {"OxaSetDoubleVlanMode", CALL(OxaSetDoubleVlanMode(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetVlanEtherTypes", CALL(OxaSetVlanEtherTypes(h, 0x8100, 0x88A8)), kInv, NOBAD, kEmp},
    {"OxaSetEeeParameter", CALL(OxaSetEeeParameter(h, 1, 2)), kInv, NOBAD, kEmp},
    {"OxaGetEeeParameter", CALL(OxaGetEeeParameter(h, 1, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaGetEeeStatus", CALL(OxaGetEeeStatus(h, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaSetEeeDefaults", CALL(OxaSetEeeDefaults(h)), kInv, NOBAD, kEmp},
    {"OxaEnableEee", CALL(OxaEnableEee(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetK1Mode", CALL(OxaSetK1Mode(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaSetJumboFrameWorkaround", CALL(OxaSetJumboFrameWorkaround(h, TRUE)), kInv, NOBAD, kEmp},
    {"OxaCheckOverheating", CALL(OxaCheckOverheating(h, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaReloadNvm", CALL(OxaReloadNvm(h)), kInv, NOBAD, kEmp},
    {"OxaGetMediaStateCode", CALL(OxaGetMediaStateCode(h, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaIsManageabilityEnabled", CALL(OxaIsManageabilityEnabled(h)), 0, NOBAD, 0},
    // NVM configuration, FEC, PHY-ID NVM, packages and firmware activation.
    {"OxaIsNvmConfigurationSupported", CALL(OxaIsNvmConfigurationSupported(h)), 0, NOBAD, 0},
    {"OxaReadNvmDefaultConfiguration", CALL(OxaReadNvmDefaultConfiguration(h, 0, P(g_buffer, b), 4, &g_u16)), kInv, true, 1, kEmp},
    {"OxaWriteNvmConfiguration", CALL(OxaWriteNvmConfiguration(h, P(g_buffer, b), 1, 2)), kInv, true, kInv, kEmp},
    {"OxaWriteNvmFeatureConfig", CALL(OxaWriteNvmFeatureConfig(h, P(g_buffer, b), 1, 2)), kInv, true, kInv, kEmp},
    {"OxaReadNvmConfiguration", CALL(OxaReadNvmConfiguration(h, 0, g_buffer, 4, P(&g_u16, b))), kInv, true, 1, kEmp},
    {"OxaGetStoredPepNumber", CALL(OxaGetStoredPepNumber(h, P(&g_u8, b))), 1, true, 1, kEmp},
    {"OxaGetPepNumber", CALL(OxaGetPepNumber(h, P(&g_u8, b))), 1, true, 1, kEmp},
    {"OxaUploadPhyFirmwareModule", CALL(OxaUploadPhyFirmwareModule(h, 0, P(g_buffer, b), 16, nullptr)), 1, true, 1, kEmp},
    {"OxaPhyFirmwareModuleRequest", CALL(OxaPhyFirmwareModuleRequest(h, 0, g_buffer, P(g_buffer + 16, b))), 1, true, 1, kEmp},
    {"OxaValidateImageForUpdate", CALL(OxaValidateImageForUpdate(h, 0, P(g_buffer, b), 16)), kInv, true, 1, kEmp},
    {"OxaUpdateMinimalSecurityRevision", CALL(OxaUpdateMinimalSecurityRevision(h, 1)), kInv, NOBAD, kEmp},
    {"OxaGetAdapterMode", CALL(OxaGetAdapterMode(h, P(&g_u32, b))), kInv, true, 1, 0},
    {"OxaSetAdapterMode", CALL(OxaSetAdapterMode(h, 1)), kInv, NOBAD, 0},
    {"OxaGetPhyFecMode", CALL(OxaGetPhyFecMode(h, 0, 1, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaSetPhyFecMode", CALL(OxaSetPhyFecMode(h, 0, 1, 2)), kInv, NOBAD, kEmp},
    {"OxaGetFecCapabilities", CALL(OxaGetFecCapabilities(h, P(&g_u32, b))), kInv, true, kInv, kEmp},
    {"OxaGetFecMode", CALL(OxaGetFecMode(h, P(&g_u32, b))), kInv, true, kInv, kEmp},
    {"OxaSetFecMode", CALL(OxaSetFecMode(h, 1)), kInv, NOBAD, kEmp},
    {"OxaIsPhyIdNvmSupported", CALL(OxaIsPhyIdNvmSupported(h)), 0, NOBAD, 0},
    {"OxaWritePhyIdNvm8", CALL(OxaWritePhyIdNvm8(h, 0, 1)), kInv, NOBAD, kMode},
    {"OxaReadPhyIdNvm8", CALL(OxaReadPhyIdNvm8(h, 0, &g_u8)), kInv, NOBAD, kMode},
    {"OxaWritePhyIdNvmImage", CALL(OxaWritePhyIdNvmImage(h, g_buffer, 16, nullptr)), kInv, NOBAD, kMode},
    {"OxaReadPhyIdNvmImage", CALL(OxaReadPhyIdNvmImage(h, g_buffer, 16, nullptr)), kInv, NOBAD, kMode},
    {"OxaAcquirePhyInterfaceOwnership", CALL(OxaAcquirePhyInterfaceOwnership(h)), kInv, NOBAD, kEmp},
    {"OxaReleasePhyInterfaceOwnership", CALL(OxaReleasePhyInterfaceOwnership(h)), kInv, NOBAD, 0},
    {"OxaReadFlashThroughBaseDriver", CALL(OxaReadFlashThroughBaseDriver(h, g_buffer, P(&g_u32, b))), kInv, true, 1, kEmp},
    {"OxaWriteGanthePackage", CALL(OxaWriteGanthePackage(h, P(g_buffer, b), 16)), 1, true, 1, kEmp},
    {"OxaReadGanthePackageSelected", CALL(OxaReadGanthePackageSelected(h, P(g_buffer, b), 16)), 1, true, 1, kEmp},
    {"OxaGetGanthePackageInfo", CALL(OxaGetGanthePackageInfo(h, g_buffer)), 1, NOBAD, kEmp},
    {"OxaGetGanthePackageInfoFromBuffer", CALL(OxaGetGanthePackageInfoFromBuffer(h, P(g_buffer, b), 16, g_buffer + 64)), 1, true, 1, kEmp},
    {"OxaTestGanthePackage", CALL(OxaTestGanthePackage(h, P(g_buffer, b), 0)), 1, true, 1, kEmp},
    {"OxaActivateNewFirmware", CALL(OxaActivateNewFirmware(h)), 1, NOBAD, kEmp},
    {"OxaIsPendingUpdate", CALL(OxaIsPendingUpdate(h, &g_u32)), 1, NOBAD, kEmp},
    {"OxaCheckFwApiSupport", CALL(OxaCheckFwApiSupport(h)), 1, NOBAD, kEmp},
    {"OxaIsEomDone", CALL(OxaIsEomDone(h, P(&g_bool, b))), 1, true, 1, kEmp},
    {"OxaForceAccessToFlashByRegisters", CALL(OxaForceAccessToFlashByRegisters(h, 1)), 1, NOBAD, kEmp},
    // Private operations, adapter side.
    {"OxaPrivEnableQueue", CALL(OxaPrivEnableQueue(h, 0, OXA_QUEUE_DIRECTION_TRANSMIT)), kInv, NOBAD, kEmp},
    {"OxaPrivDisableQueue", CALL(OxaPrivDisableQueue(h, 0, OXA_QUEUE_DIRECTION_RECEIVE)), kInv, NOBAD, kEmp},
    {"OxaPfReceiveMessageFromVf", CALL(OxaPfReceiveMessageFromVf(h, P(g_buffer, b), &g_u16)), kInv, true, kInv, kEmp},
    {"OxaPfSendMessageToVf", CALL(OxaPfSendMessageToVf(h, 0, P(g_buffer, b), 10)), kInv, true, kInv, kEmp},
};

#undef CALL
#undef NOBAD

// Joins the adapter fixture with the row parameter. WithParamInterface is used rather than
// TestWithParam because FakeFamilyAdapterTest already derives from ::testing::Test, and a second
// Test base would be ambiguous. GoogleTest builds a new fixture for each test, so each one starts
// from a newly opened record.
class ApiWalk : public FakeFamilyAdapterTest, public ::testing::WithParamInterface<WalkCase> {
 protected:
  // Opens the record, then gives it the identity and settings that some rows take their answers
  // from. The operation table is left as allocation made it; installing an operation here would
  // change what the empty-table column has to say.
  void SetUp() override {
    // Has to come first, because it allocates record_ and obtains handle_, which the lines below
    // use.
    FakeFamilyAdapterTest::SetUp();
    // Replaces the location word 0x00000A00 that the base class opened the record with. The
    // function number packed here is what the OxaGetPortNumber row expects back: 2 on this handle,
    // against 0 for an invalid one.
    record_->DeviceLocation.LocationWord = OxaPackLocationWord(0, 4, 0, kFunctionNumber);
    // Taken after the location word has been replaced, so the signature is computed with the
    // record in its final state. Placed one line higher, it would be computed while the record
    // still held the old location.
    record_->HandleSignature = _OxaComputeAdapterHandleSignature(handle_);
    // Gives the record a frame size to report. The row for OxaGetMaximumFrameSize expects status 0
    // without any operation installed, and the walk compares that status, not the size.
    record_->MaximumFrameSize = 1518;
    // The OxaGetTxRxCompletionMode row passes TRUE and expects this value, although no operation
    // is installed.
    record_->TxCompletionMode = kTxCompletionMode;
  }
};

// The flag is false in both calls, so the arguments are valid and the handle alone decides the
// answer. A failure here points at the handle check of the function named in the test.
TEST_P(ApiWalk, InvalidHandleGetsTheDocumentedAnswer) {
  // The stranger handle points at a zeroed 64-bit member of the fixture, a non-null address that
  // holds no adapter record. It covers the case that a mere null check would let through.
  EXPECT_EQ(GetParam().call(stranger_, false), GetParam().invalid_handle);
  // A null handle must get the same answer as the stranger; the table has a single column for
  // both.
  EXPECT_EQ(GetParam().call(nullptr, false), GetParam().invalid_handle);
}

// Handle and arguments are valid, so the answer comes from how the function deals with an
// operation nobody installed. Rows with a value other than 0xC86A0003 cover functions that have
// something else to say in that state, such as OxaGetCurrentTxQueue with 0.
TEST_P(ApiWalk, EmptyEntryGetsTheDocumentedAnswer) {
  EXPECT_EQ(GetParam().call(handle_, false), GetParam().empty_entry);
}

// Names each instance after its function instead of its index, which gives for example
// EveryFunction/ApiWalk.EmptyEntryGetsTheDocumentedAnswer/OxaResetLink. A single function can then
// be picked with a test filter, and adding a row does not rename the others.
std::string CaseName(const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; }

// Runs both ApiWalk tests for every row. A function added to kWalk is picked up here without
// further registration.
INSTANTIATE_TEST_SUITE_P(EveryFunction, ApiWalk, ::testing::ValuesIn(kWalk), CaseName);

// The functions that refuse one of their arguments.
std::vector<WalkCase> WithRefusedArgument() {
  // Holds copies of the rows in table order, callables included, so the result does not refer back
  // to kWalk.
  std::vector<WalkCase> cases;
  for (const WalkCase& c : kWalk) {
    // Drops the rows built with NOBAD. Otherwise OxaResetLink, for example, would be called with
    // valid arguments and compared with the filler 0, while it answers 0xC86A0003.
    if (c.has_bad_argument) cases.push_back(c);
  }
  return cases;
}

// A suite of its own, because an instantiation applies its rows to all tests of a suite and the
// refusal test needs a shorter list. Deriving from ApiWalk brings the same record setup and
// parameter type, but not its TEST_P bodies, so those do not run a second time.
class ApiWalkRefused : public ApiWalk {};

TEST_P(ApiWalkRefused, RefusedArgumentGetsTheDocumentedAnswer) {
  // The operation table is empty here too, so the refusal has to take precedence over the missing
  // operation: OxaGetLinkState must give 1, where the same call with a valid pointer gives
  // 0xC86A0003. The two answers differ in each row that reaches this test, so a function that
  // looks for its operation first is noticed.
  EXPECT_EQ(GetParam().call(handle_, true), GetParam().bad_argument);
}

// Both instantiations can share CaseName, because the prefix and suite name already keep
// OxaGetLinkState here apart from the instance of the same name under EveryFunction.
INSTANTIATE_TEST_SUITE_P(FunctionsWithArguments, ApiWalkRefused,
                         ::testing::ValuesIn(WithRefusedArgument()), CaseName);

}  // namespace
