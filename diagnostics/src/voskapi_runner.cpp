// The diagnostics API over the test-function table and the test runner.
#include "diagnostics/src/voskapi_runner.h"

#include <atomic>
#include <cstring>

#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_timetolink.h"
#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"

namespace {

using vosk_words::ClearStop;

// Pairs a complete status code with its text. _VoskMakeStatus compares the whole code, severity
// and facility bits included, so a row matches only when all of them agree.
struct StatusRow {
  OXA_STATUS code;
  const char* text;
};

// The library's codes and their texts (all of facility 11).
constexpr StatusRow kStatusRows[] = {
    {0x486B6002, "String was not found in string table"},
    {0x486B7001, "Responder was not found"},
    {0x486B7018, "Responder was found"},
    {0x486B7019, "EEPROM is unconfigured"},
    {0x486B701A, "Packet failed validation"},
    {0x486B7020, "Packet failed validation with VLAN tag"},
    {0x886B700B, "Too many missing packets"},
    {0xC86B6006, "Function table init failure"},
    {0xC86B600B, "Callback could not be registered"},
    {0xC86B600C, "Adapter not ready"},
    {0xC86B600D, "Multi adapter tx/rx list is full"},
    {0xC86B600E, "Multi adapter tx/rx list is empty"},
    {0xC86B7004, "Transmit failure"},
    {0xC86B7012, "No transmit resource available"},
    {0xC86B7014, "Expected packet was not received"},
    {0xC86B7015, "Loopback failed"},
    {0xC86B7016, "Adapter list was not generated"},
    {0xC86B701F, "No compatible link partner or link speed was found."},
    {0xC86B7024, "Hw configuration failure"},
    {0xC86B8001, "Register test failed"},
    {0xC86B8006, "EEPROM test failed"},
    {0xC86B8007, "Link test failed"},
    {0xC86B8008, "Sender test failed"},
    {0xC86B8009, "FIFO test failed"},
    {0xC86B8014, "This test or feature is not supported"},
    {0xC86B8015, "The flash test failed"},
    {0xC86B8016, "The script had a syntax error."},
};

// Pairs a test id with the name shown for it. The ids are those of the switch in RunTestById, but
// the two sets differ: 7 has a name and no case, while 49 to 54, 62, 63 and 66 have a case and no
// name.
struct TestNameRow {
  std::uint32_t id;
  const char* name;
};

// In stored order: id 31 has two rows and the first wins; the end row answers
// every id without a row.
constexpr TestNameRow kTestNames[] = {
    {1, "EEPROM"}, {2, "FIFO"}, {3, "Register"}, {4, "Interrupt"}, {5, "MAC Loopback"},
    {6, "PHY Loopback"}, {7, "Tranceiver Loopback"}, {8, "External Loopback"}, {11, "Link"},
    {12, "Network"}, {13, "TDR"}, {14, "IPSecurity"}, {15, "Modem"},
    {16, "Vemra(R) QUINDLE"}, {17, "Loopback"}, {18, "Extended Loopback"}, {19, "TSO"},
    {20, "TX Checksum Offload"}, {21, "RX Checksum Offload"}, {22, "VLAN"}, {23, "Plaxen"},
    {24, "NFS"}, {25, "DCE"}, {26, "Rx Queues"}, {27, "Tavroth"}, {31, "RX Filters"},
    {28, "IPSec"}, {29, "IPSec w/ TSO"}, {30, "Time Sync"}, {31, "Rx Filters"},
    {32, "5 tuple filter Offload"}, {33, "SCTP Crc Offload"}, {34, "BCN CM Tag Offload"},
    {35, "Short BCN Rx Filters"}, {36, "BCN RX Filter"}, {37, "RSC Offload"}, {38, "IOV"},
    {39, "FCoE Tx/Rx Features"}, {40, "SCTP Rx CRC Offload"}, {41, "RSS Offload"},
    {42, "PHY Power Down"}, {43, "PHY Link Disconnect"}, {44, "MSIX Interrupts"},
    {45, "Skimmet filter Offload"}, {46, "Wake Up Filters"}, {47, "HW Alarms"}, {48, "EEE"},
    {55, "NVM Security"}, {56, "Switch Loopback"}, {57, "NVGRE Filtering"},
    {58, "NVGRE Offload"}, {59, "VXLAN Filtering"}, {60, "VXLAN Offload"},
    {61, "Push Mode TX"}, {64, "NVM Autoload"}, {65, "PCS PHY Loopback"},
    {0xFFFFFFFF, "Unknown"},
};

// The first name row of the id, or null when it has none.
const TestNameRow* FindTestName(std::uint64_t id) {
  // A linear scan, so the order of the rows decides between equal ids: 31 stops at RX Filters and
  // does not reach Rx Filters further down.
  for (const TestNameRow& row : kTestNames) {
    // The end row is tested before the ids are compared, so a request for 0xFFFFFFFF also yields
    // null and not the end row.
    if (row.id == 0xFFFFFFFF) return nullptr;
    // The row's 32-bit id is widened for the comparison, so a 64-bit id such as 0x100000001 does
    // not pass for test 1.
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Gives the debug prints a real string for their %s even when the status has no description, since
// a null pointer there is undefined in printf-style formatting.
const char* TextOrEmpty(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// How a simple test treats the adapter reset before its slot.
enum class Reset {
  // The slot meets the adapter in whatever state the caller left it.
  kNone,
  kRequired,          // a failing reset answers 0xC86B600C without the slot
  kRequiredInvalid,   // a failing reset answers 1 without the slot
  kIgnored,           // reset, its result ignored
};

// One simple test: messages, reset and whether TestState is 1 around the slot.
struct SimpleTest {
  const char* begin;          // null: none
  std::uint32_t begin_mask;
  const char* before_reset;   // null: none
  Reset reset;
  bool test_state;
  // Used as the format string itself, so it must take exactly two arguments in this order: the
  // status as a hexadecimal number, then its text.
  const char* end;            // "...%08x - %s\n"; null: none
};

// A null node or output of the statistics summary.
constexpr OXA_STATUS kNullPointer = 0xC86A0008;

constexpr std::uint32_t kTestAndEntering = VOSK_DEBUG_TEST | VOSK_DEBUG_ENTERING;
constexpr std::uint32_t kTestFailure = VOSK_DEBUG_TEST | VOSK_DEBUG_FAILURE;

// This and the presets below are the fixed part of a test; its wrapper adds the slot and the
// arguments. Here a failed reset keeps the slot from running, and TestState is 1 while the slot
// runs.
constexpr SimpleTest kEeprom{"\nEEPROM Test Beginning\n", VOSK_DEBUG_TEST, nullptr,
                             Reset::kRequired, true, "EEPROM Test ending returning %08x - %s\n"};
constexpr SimpleTest kFifo{"\nFIFO Test Beginning\n", VOSK_DEBUG_TEST, nullptr, Reset::kRequired,
                           true, "FIFO Test ending returning %08x - %s\n"};
// The one preset with a line before the reset. That line is printed whether or not the reset then
// succeeds.
constexpr SimpleTest kRegisters{"\nRegister Test Beginning\n", VOSK_DEBUG_TEST,
                                "Resetting adapter to put it into a known state\n",
                                Reset::kRequired, true,
                                "Register Test ending returning %08x - %s\n"};
// No reset comes first, yet TestState is still raised around the slot; the two settings are
// independent of each other.
constexpr SimpleTest kInterrupt{"\nInterrupt Test Beginning\n", VOSK_DEBUG_TEST, nullptr,
                                Reset::kNone, true,
                                "Interrupt Test ending returning %08x - %s\n"};
// Only messages are added around this slot: the adapter is not reset and TestState is left alone.
constexpr SimpleTest kFirmwareInterface{
    "\nFirmware Interface Test Beginning\n", VOSK_DEBUG_TEST, nullptr, Reset::kNone, false,
    "Firmware Interface Test ending returning %08x - %s\n"};
constexpr SimpleTest kQuindle{"\nQUINDLE Test Beginning\n", VOSK_DEBUG_TEST, nullptr,
                              Reset::kNone, false, "QUINDLE Test ending returning %08x - %s\n"};
constexpr SimpleTest kMsix{"\nMSIx Interrupt Test Beginning\n", VOSK_DEBUG_TEST, nullptr,
                           Reset::kNone, true,
                           "MSIx Interrupt Test ending returning %08x - %s\n"};
constexpr SimpleTest kShadowRam{"\nShadow RAM Test beginning\n", kTestAndEntering, nullptr,
                                Reset::kRequired, true,
                                "Shadow RAM test ending returning %08x - %s\n"};
// The one preset that turns a failed reset into 1 instead of 0xC86B600C, so a caller cannot tell a
// failed reset from a null node by the status alone.
constexpr SimpleTest kDmac{"\nDMAC Test beginning\n", kTestAndEntering, nullptr,
                           Reset::kRequiredInvalid, true, "DMAC test returning %08x - %s\n"};
// The four QAV presets differ in their texts alone. All four tests go through the same engine
// slot, and the id their wrappers pass tells it which one to run.
constexpr SimpleTest kQavOne{
    "\nQAV transmission with stream reservation for 1 queue test beginning\n", kTestAndEntering,
    nullptr, Reset::kRequired, true,
    "QAV transmission with stream reservation for 1 queue returning %08x - %s\n"};
constexpr SimpleTest kQavTwo{
    "\nQAV transmission with straem reservation for 2 queues test beginning\n",
    kTestAndEntering, nullptr, Reset::kRequired, true,
    "QAV transmission with straem reservation for 2 queues returning %08x - %s\n"};
constexpr SimpleTest kQavMixed{
    "\nTransmission with mixed queues modes - Legacy and QAV - test beginning\n",
    kTestAndEntering, nullptr, Reset::kRequired, true,
    "Transmission with mixed queues modes - Legacy and QAV -  returning %08x - %s\n"};
constexpr SimpleTest kQavConstant{
    "\nQAV transmission with packets fetched in constant intervals\n", kTestAndEntering,
    nullptr, Reset::kRequired, true,
    "QAV transmission with packets fetched in constant intervals returning %08x - %s\n"};
constexpr SimpleTest kFlashSecurity{"FLASH Security test beginning\n", kTestAndEntering, nullptr,
                                    Reset::kNone, true,
                                    "FLASH Security test returning %08x - %s\n"};
// Silent, and the slot runs even when the reset fails. VoskTestTdr adds its own line when the test
// is not implemented.
constexpr SimpleTest kTdr{nullptr, 0, nullptr, Reset::kIgnored, true, nullptr};
// For the IP security and modem tests: no messages, but the slot runs only after a successful
// reset and with TestState at 1.
constexpr SimpleTest kResetAndState{nullptr, 0, nullptr, Reset::kRequired, true, nullptr};
// For the memory short and ECC tests: the adapter is reset, but neither a failed reset nor
// TestState has a part in the outcome.
constexpr SimpleTest kResetIgnored{nullptr, 0, nullptr, Reset::kIgnored, false, nullptr};
// Reduces RunSimpleTest to a slot lookup and call, with 0xC86A0003 for an empty slot.
constexpr SimpleTest kPlain{nullptr, 0, nullptr, Reset::kNone, false, nullptr};

// Frames one slot call: begin line, reset, TestState, the slot, end line.
// The node is not null. An empty slot answers 0xC86A0003.
template <VOSK_TEST_SLOT S, typename... Arguments>
OXA_STATUS RunSimpleTest(VOSK_ADAPTER_NODE* node, const SimpleTest& test,
                         Arguments... arguments) {
  if (test.begin != nullptr) OxaDebugPrint(test.begin_mask, "%s", test.begin);
  if (test.before_reset != nullptr) OxaDebugPrint(VOSK_DEBUG_TEST, "%s", test.before_reset);
  // The outcome travels in these two variables to a single exit, so the end line is also printed
  // for a test whose slot never ran.
  OXA_STATUS status = OXA_SUCCESS;
  bool run = true;
  // The reset comes before the slot lookup. An adapter without the test is therefore still reset,
  // and when that reset fails under a required mode the answer is the reset's status and not
  // 0xC86A0003.
  if (test.reset != Reset::kNone) {
    const OXA_STATUS reset = OxaResetAdapter(node->AdapterHandle);
    // The status of the reset itself is dropped and replaced by the library's own code. With
    // kIgnored neither branch is taken, so run stays true and the slot is called after a failed
    // reset too.
    if (reset != OXA_SUCCESS && test.reset == Reset::kRequired) {
      status = _VoskMakeStatus(VOSK_CODE_ADAPTER_NOT_READY);
      run = false;
    } else if (reset != OXA_SUCCESS && test.reset == Reset::kRequiredInvalid) {
      status = OXA_INVALID_PARAMETER;
      run = false;
    }
  }
  if (run) {
    // The slot is a template argument, so its function type is known at compile time and a wrapper
    // that passes the wrong arguments does not build.
    const auto slot = VoskSlot<S>(node);
    if (slot == nullptr) {
      status = OXA_STATUS_NOT_IMPLEMENTED;
    } else {
      // Raised only once there is a slot to call, and lowered whatever status the slot returns. It
      // goes back to 0 and not to its earlier value, so a test run from inside another one would
      // end the outer test's state early.
      if (test.test_state) node->TestState = 1;
      status = slot(node, arguments...);
      if (test.test_state) node->TestState = 0;
    }
  }
  // Reached on every path, so a begin line always gets its end line. After a failed required
  // reset, for example, it shows c86b600c with that status's text.
  if (test.end != nullptr) OxaDebugPrint(VOSK_DEBUG_TEST, test.end, status, TextOrEmpty(status));
  return status;
}


// Ids whose callback the engines run between packets, registered in the node.
bool IsNodeCallbackTest(std::uint64_t id) { return id == 5 || id == 6 || id == 12 || id == 65; }

// Runs the test of the id with the runner's stop flag, test argument, second
// argument and the node's default test link settings.
OXA_STATUS RunTestById(VOSK_ADAPTER_NODE* node, std::uint64_t id, std::int32_t* stop,
                       std::uint32_t* argument, std::uint64_t second,
                       VOSK_LINK_SETTINGS* settings) {
  // Most cases call the public wrapper, which brings its own checks, reset, messages and TestState
  // handling. The argument pointer is read only by ids 8, 12 and 14, and the second argument only
  // by 8 and 13. An id without a case, such as 7, 9 or 10, answers 0xC86A0003.
  switch (id) {
    case 1: return VoskTestEeprom(node);
    case 2: return VoskTestFifo(node, stop);
    // The register test gets a zero of its own instead of the runner's argument, and whatever the
    // slot stores there is dropped on return.
    case 3: {
      std::uint32_t register_argument = 0;
      return VoskTestAdapterRegisters(node, &register_argument, stop);
    }
    case 4: return VoskTestAdapterInterrupt(node);
    case 5: return VoskTestPreconfiguredMacLoopback(node, stop);
    case 6: return VoskTestPreconfiguredPhyLoopback(node, stop);
    // Calls the slot directly and not through VoskTestExternalLoopback, so on this path the
    // statistics are not reset, TestState is not touched and no begin or end line is printed.
    case 8: {
      // The test needs its request record. Without one it answers the loopback failure status
      // before the slot is even looked up.
      if (argument == nullptr) return _VoskMakeStatus(VOSK_CODE_LOOPBACK_FAILED);
      const auto slot = VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(node);
      return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, argument, second, stop);
    }
    case 11: return VoskTestLink(node, stop);
    case 12:
      // With an argument, the test negotiates and advertises only the given speed and duplex
      // value; without one, the node's default settings stand. The settings are a local copy of
      // VoskPerformDiagnosticTest, so the change lasts for this run only.
      if (argument != nullptr) {
        settings->AutoNegotiation = 1;
        settings->AdvertisedSpeedDuplex = *argument;
      }
      return VoskTestNetworkWithRetries(node, settings, stop);
    case 13: return VoskTestTdr(node, second, stop);
    case 14:
      // The value is passed on by copy, so the pointer has to be checked before it is read here.
      return argument == nullptr ? OXA_INVALID_PARAMETER
                                 : VoskTestIpSecurity(node, *argument, stop);
    case 15: return VoskTestModem(node, stop);
    case 16: return VoskTestQuindle(node);
    case 17: return VoskTestLoopbackByMode(node, stop);
    case 18: return VoskTestExtendedLoopback(node, stop);
    case 19:
      OxaDebugPrint(VOSK_DEBUG_TEST, "Calling Preconfigured Tso Test\n");
      return VoskTestPreconfiguredTso(node, stop);
    case 20: return VoskTestTxChecksumOffload(node, nullptr, stop);
    case 21: return VoskTestRxChecksumOffload(node, nullptr, stop);
    case 22: return VoskTestVlan(node, nullptr, stop);
    case 23: return VoskTestPlaxen(node, nullptr, stop);
    case 24: return VoskTestNfsPacketType(node, nullptr, stop);
    case 25: return VoskTestDceArbiter(node, nullptr, stop);
    case 26: return VoskTestMultipleRxQueues(node, nullptr, stop);
    case 27: return VoskTestTavroth(node, nullptr, stop);
    case 28: return VoskTestIpSec(node, nullptr, stop);
    case 29: return VoskTestIpSecWithTso(node, nullptr, stop);
    case 30: return VoskTestTimeSync(node, nullptr, stop);
    case 31: return VoskTestRxFilters(node, stop);
    case 32: return VoskTest5TupleFilters(node, nullptr, stop);
    case 33: return VoskTestSctpTxCrcOffload(node, nullptr, stop);
    case 34: return VoskTestBcnTx(node, nullptr, stop);
    // Ids 35 and 36 share one test and differ in the selector: 1 makes a single pass, 2 makes all
    // eight.
    case 35: return VoskTestBcnRxFilter(node, nullptr, 1, stop);
    case 36: return VoskTestBcnRxFilter(node, nullptr, 2, stop);
    case 37: return VoskTestRscOffload(node, nullptr, stop);
    case 38: return VoskTestIov(node, stop);
    case 39: return VoskTestFcoe(node, nullptr, stop);
    case 40: return VoskTestSctpRxCrcOffload(node, nullptr, stop);
    case 41: return VoskTestRssOffload(node, nullptr, stop);
    case 42: return VoskTestPhyPowerDown(node);
    case 43: return VoskTestPhyLinkDisconnect(node, 1);
    case 44: return VoskTestMsixInterrupts(node);
    case 45: return VoskTestSkimmetFilters(node, nullptr, stop);
    case 46: return VoskTestWakeUpFilters(node, stop);
    case 47: return VoskTestHwAlarms(node);
    case 48: return VoskTestEee(node, 0, stop);
    case 49: return VoskTestShadowRam(node);
    case 50: return VoskTestDmac(node);
    // The QAV cases always pass 0 as the extra argument; another value can only be given by
    // calling the wrappers directly.
    case 51: return VoskTestQavOneQueue(node, 0, stop);
    case 52: return VoskTestQavTwoQueues(node, 0, stop);
    case 53: return VoskTestQavMixedQueues(node, 0, stop);
    case 54: return VoskTestQavConstantIntervals(node, 0, stop);
    case 55: return VoskTestFlashSecurity(node);
    case 56: return VoskTestPreconfiguredSwitchLoopback(node, stop);
    case 57: return VoskTestNvgreFiltering(node, nullptr, stop);
    case 58: return VoskTestNvgreOffload(node, nullptr, stop);
    case 59: return VoskTestVxlanFiltering(node, nullptr, stop);
    case 60: return VoskTestVxlanOffload(node, nullptr, stop);
    case 61: return VoskTestPushMode(node, stop);
    case 62: return VoskTestPeBasic(node);
    case 63: return VoskTestFlash(node);
    case 64: return VoskTestNvmAutoload(node, stop);
    case 65: return VoskTestPreconfiguredPcsPhyLoopback(node, stop);
    case 66: return VoskTestPortVlan(node, nullptr, stop);
    default: return OXA_STATUS_NOT_IMPLEMENTED;
  }
}

}  // namespace

// Rebuilds a listed code from its parts and supplies its text to OxaMakeCode. For 0xC86B8014 the
// top two bits give severity 3, the low 16 bits give 0x8014, and the facility comes from the
// constant.
OXA_STATUS _VoskMakeStatus(OXA_STATUS code) {
  for (const StatusRow& row : kStatusRows) {
    if (row.code == code) {
      return OxaMakeCode(code >> 30, OXA_FACILITY_DIAGNOSTICS, code & 0xFFFF, row.text);
    }
  }
  // A code without a row goes back unchanged, so any status may be passed in.
  return code;
}

const char* VoskGetTestName(std::uint32_t id) {
  // FindTestName never hands out the end row, so the fallback name is supplied here. Ids that can
  // be run but have no row, such as 50, are also called Unknown.
  const TestNameRow* row = FindTestName(id);
  return row != nullptr ? row->name : "Unknown";
}

const char* _VoskGetStatusText(OXA_STATUS status, std::uint32_t* length) {
  const char* text = OxaGetStatusCodeDescription(status);
  // The length is written only when there is a text. For a status without one the caller's
  // variable keeps its value, so it should be set beforehand, as VoskGetStatusString does.
  if (text != nullptr && length != nullptr) {
    *length = static_cast<std::uint32_t>(std::strlen(text));
  }
  return text;
}

// On entry size holds the room in the buffer, and on return the room needed with the terminator. A
// null buffer is allowed and just skips the copying, so a call with a null buffer and a size of 0
// asks for the size and answers that the buffer is too small.
OXA_STATUS VoskGetStatusString(OXA_STATUS status, char* buffer, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t length = 0;
  const char* text = _VoskGetStatusText(status, &length);
  if (text == nullptr) {
    // A zero-sized buffer has no room even for the terminator.
    if (buffer != nullptr && *size != 0) buffer[0] = '\0';
    *size = 1;
    // The buffer holds an empty string by now and size says 1, so a caller that ignores the status
    // still has a terminated string if its buffer had any room.
    return _VoskMakeStatus(VOSK_CODE_STRING_NOT_FOUND);
  }
  // Saved because size is overwritten with the needed room before the final comparison.
  const std::uint32_t given = *size;
  if (buffer != nullptr && given != 0) {
    // Leaves one byte for the terminator. A 17-character text and a size of 10 copy 9 characters,
    // put the terminator at index 9, set size to 18 and answer that the buffer is too small. The
    // test for 0 above keeps given - 1 from wrapping round.
    const std::uint32_t copied = length < given - 1 ? length : given - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  *size = length + 1;
  // The text is cut and not withheld when it does not fit, so the buffer is usable after this
  // status as well.
  return given < length + 1 ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

std::uint32_t VoskRegisterTestCallback(VOSK_ADAPTER_NODE* node, VOSK_TEST_CALLBACK callback,
                                       std::uint32_t interval, void* context) {
  // An interval of 0 has to be refused because 0 is the mark of a node without a callback.
  if (node == nullptr || interval == 0 || callback == nullptr) return OXA_INVALID_PARAMETER;
  // A nonzero interval means that a callback is in place. The new one is turned down and the
  // registered one stays as it is; it has to be unregistered first.
  if (node->CallbackInterval != 0) return _VoskMakeStatus(VOSK_STATUS_CALLBACK_NOT_REGISTERED);
  node->CallbackContext = context;
  node->Callback = callback;
  node->CallbackInterval = interval;
  // The stamp starts from zero, so none from an earlier registration carries over.
  node->CallbackTimestamp = 0;
  return OXA_SUCCESS;
}

// Answers the family's list of test ids, with id 17 added when a loopback test it can stand for is
// present. On entry count is the room in ids, on return the number of ids stored.
OXA_STATUS VoskGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count,
                                 std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  // A null array is a size query: it is answered with the largest count and the buffer status,
  // without calling the family.
  if (ids == nullptr) {
    *count = VOSK_SUPPORTED_TEST_CAPACITY;
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  const auto slot = VoskSlot<VOSK_SLOT_GetSupportedTests>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  // Kept because the slot overwrites count. The family counts ids it had no room to store, so the
  // count that comes back can exceed the array.
  const std::uint32_t capacity = *count;
  const OXA_STATUS status = slot(node, count, ids);
  if (status != OXA_SUCCESS) return status;
  // Never look or write past the caller's array, whatever count the family gave.
  if (*count > capacity) *count = capacity;
  // A full array leaves no room for another id, so the list is then returned without 17.
  if (*count >= VOSK_SUPPORTED_TEST_CAPACITY || *count >= capacity) return status;
  // One of the ids 5, 6 or 56 is enough. With room for 10, the list 1, 5, 11 becomes 1, 5, 11, 17
  // and count goes from 3 to 4. The break keeps 17 from being added a second time when several of
  // the three are listed.
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (ids[i] == 5 || ids[i] == 6 || ids[i] == 56) {
      ids[(*count)++] = 17;
      break;
    }
  }
  return status;
}

// Fetches the whole list on each call and searches it. A null node, a missing slot or a failing
// family all answer false, so false does not tell an unsupported test from a failed query.
bool VoskIsTestSupported(VOSK_ADAPTER_NODE* node, std::uint64_t id) {
  std::uint32_t ids[VOSK_SUPPORTED_TEST_CAPACITY] = {};
  std::uint32_t count = VOSK_SUPPORTED_TEST_CAPACITY;
  if (VoskGetSupportedTests(node, &count, ids) != OXA_SUCCESS) return false;
  // The second bound keeps the search inside the local array whatever count comes back.
  for (std::uint32_t i = 0; i < count && i < VOSK_SUPPORTED_TEST_CAPACITY; ++i) {
    // Compared in 64 bits, so an id with high bits set matches nothing.
    if (ids[i] == id) return true;
  }
  return false;
}

OXA_STATUS VoskGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary) {
  // This call has a null status of its own, 0xC86A0008, where its neighbours answer 1.
  if (node == nullptr || summary == nullptr) return kNullPointer;
  const auto slot = VoskSlot<VOSK_SLOT_GetStatisticsSummary>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, summary);
}

// The slot is called bare, as in the other statistics calls here: a query must neither reset the
// adapter nor change TestState, since it may be made while a test is running.
OXA_STATUS VoskGetHardwareStatistics(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* statistics) {
  if (node == nullptr || statistics == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_GetHardwareStatistics>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, statistics);
}

OXA_STATUS VoskUpdateThroughput(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_UpdateThroughput>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node);
}

OXA_STATUS VoskGetTransmitByteCount(VOSK_ADAPTER_NODE* node, std::uint64_t* count) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, count);
}

OXA_STATUS VoskGetReceiveByteCount(VOSK_ADAPTER_NODE* node, std::uint64_t* count) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const auto slot = VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node);
  return slot == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : slot(node, count);
}

OXA_STATUS VoskTestEeprom(VOSK_ADAPTER_NODE* node) {
  // The node is checked here because RunSimpleTest uses it without a check of its own; the other
  // wrappers do so for the same reason.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestEeprom>(node, kEeprom);
}

OXA_STATUS VoskTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Cleared before the test starts, so a stop request left over from an earlier run does not end
  // this one at once.
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestFifo>(node, kFifo, stop);
}

OXA_STATUS VoskTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* argument,
                                    std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestAdapterRegisters>(node, kRegisters, argument, stop);
}

OXA_STATUS VoskTestAdapterInterrupt(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestAdapterInterrupt>(node, kInterrupt);
}

OXA_STATUS VoskTestLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  // Printed here and not through the preset, so that the line comes ahead of the link setup below.
  OxaDebugPrint(VOSK_DEBUG_TEST, "\nLink Test Beginning\n");
  VOSK_LINK_SETTINGS settings;
  (void)_VoskGetTestLinkSettings(node, &settings);
  (void)_VoskStartAdapterForTest(node, nullptr, &settings, false);
  // No reset is asked for, as it would fall between the start just made and the slot. The start's
  // own result is ignored, which leaves the verdict to the link test.
  constexpr SimpleTest kLink{nullptr, 0, nullptr, Reset::kNone, true,
                             "Link Test ending returning %08x - %s\n"};
  return RunSimpleTest<VOSK_SLOT_TestLink>(node, kLink, stop);
}

OXA_STATUS VoskTestFirmwareInterface(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestFirmwareInterface>(node, kFirmwareInterface);
}

OXA_STATUS VoskTestQuindle(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestQuindle>(node, kQuindle);
}

OXA_STATUS VoskTestMsixInterrupts(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestAdapterMsixInterrupts>(node, kMsix);
}

OXA_STATUS VoskTestShadowRam(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestShadowRam>(node, kShadowRam);
}

OXA_STATUS VoskTestDmac(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestDmac>(node, kDmac);
}

OXA_STATUS VoskTestQavOneQueue(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                               std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  // The 51 is the test's id from RunTestById and selects the test inside the shared engine slot.
  // The three wrappers below pass 52, 53 and 54, so a changed id has to be changed in both places.
  return RunSimpleTest<VOSK_SLOT_QavTestsEngine>(node, kQavOne, 51u, argument, stop);
}

OXA_STATUS VoskTestQavTwoQueues(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                                std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_QavTestsEngine>(node, kQavTwo, 52u, argument, stop);
}

OXA_STATUS VoskTestQavMixedQueues(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                                  std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_QavTestsEngine>(node, kQavMixed, 53u, argument, stop);
}

OXA_STATUS VoskTestQavConstantIntervals(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                                        std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_QavTestsEngine>(node, kQavConstant, 54u, argument, stop);
}

OXA_STATUS VoskTestFlashSecurity(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestFlashSecurity>(node, kFlashSecurity);
}

// Adds to the bare slot call cleared statistics, TestState and messages. The counters are reset
// before the slot runs, so they start from this test.
OXA_STATUS VoskTestExternalLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t* request,
                                    std::uint64_t argument, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  OxaDebugPrint(VOSK_DEBUG_TEST, "\nExternal Loopback Test Beginning\n");
  (void)VoskResetAdapterStatistics(node);
  // Without a begin text, because that line has already been printed ahead of the statistics
  // reset.
  constexpr SimpleTest kExternal{nullptr, 0, nullptr, Reset::kNone, true,
                                 "External Loopback ending returning %08x - %s\n"};
  return RunSimpleTest<VOSK_SLOT_ExternalLoopbackTest>(node, kExternal, request, argument, stop);
}

OXA_STATUS VoskTestTdr(VOSK_ADAPTER_NODE* node, std::uint64_t argument, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  const OXA_STATUS status = RunSimpleTest<VOSK_SLOT_TdrTest>(node, kTdr, argument, stop);
  // Covers both an empty slot and a family routine that answers not implemented itself. The status
  // is passed on unchanged; only the debug line is added.
  if (status == OXA_STATUS_NOT_IMPLEMENTED) {
    OxaDebugPrint(kTestFailure, "TDR not supported by this adapter\n");
  }
  return status;
}

OXA_STATUS VoskTestIpSecurity(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                              std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestIpSecurity>(node, kResetAndState, argument, stop);
}

OXA_STATUS VoskTestModem(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestModem>(node, kResetAndState);
}

OXA_STATUS VoskTestNvmAutoload(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestNvmAutoload>(node, kPlain, stop);
}

OXA_STATUS VoskTestPushMode(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  OxaDebugPrint(VOSK_DEBUG_TEST, "VoskTestPushMode\n");
  // The stop flag is required here, while most wrappers check the node alone. A run through
  // VoskPerformDiagnosticTest always has one, since the runner supplies its own when the caller
  // gives none.
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestPushMode>(node, kPlain, stop);
}

OXA_STATUS VoskTestPeBasic(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_PreconfiguredPeBasicTest>(node, kPlain);
}

// Has no case in RunTestById, so it is reached by a direct call and not through a test id.
OXA_STATUS VoskTestIwarpLoopback(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_PreconfiguredIwarpLoopbackTest>(node, kPlain);
}

OXA_STATUS VoskTestFlash(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Framed by hand because the flash description decides whether the slot is called and what its
  // absence means. TestState is already 1 during that query, and every branch below runs on to the
  // line that clears it.
  node->TestState = 1;
  OXA_FLASH_INFO info{};
  const bool described = OxaGetFlashInfoStructure(node->AdapterHandle, &info) == OXA_SUCCESS;
  OXA_STATUS status;
  // An address with a size of 0 means that a flash is there but was not recognised. This fails at
  // once without calling the family's test. If the query itself failed, the description is not
  // trusted and the last branch is taken.
  if (described && info.FlashAddress != 0 && info.FlashSize == 0) {
    OxaDebugPrint(kTestFailure, "FLASH test failed because FLASH was unknown\n");
    OxaDebugPrint(kTestFailure, " FLASH ID: 0x%04x\n", info.JedecId);
    OxaDebugPrint(kTestFailure, " FLASH Size: 0x%08x\n", info.FlashSize);
    status = _VoskMakeStatus(VOSK_CODE_FLASH_TEST_FAILED);
  } else {
    const auto slot = VoskSlot<VOSK_SLOT_TestFlash>(node);
    if (described && info.FlashAddress != 0) {
      // A known flash: an absent family test counts as success.
      status = slot != nullptr ? slot(node) : OXA_SUCCESS;
    } else {
      OxaDebugPrint(VOSK_DEBUG_TEST,
                    "FLASH test was not run because the FLASH memory BAR is not present\n");
      // Without a flash the family's own test decides; a test that did not
      // run is no pass.
      status = slot != nullptr ? slot(node) : _VoskMakeStatus(VOSK_CODE_NOT_SUPPORTED);
    }
  }
  node->TestState = 0;
  return status;
}

OXA_STATUS VoskCheckFanStatus(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_CheckFanStatus>(node, kPlain);
}

OXA_STATUS VoskCheckOverheating(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_CheckOverheating>(node, kPlain);
}

OXA_STATUS VoskCheckThermalAlarms(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_CheckThermalAlarms>(node, kPlain);
}

// Joins two checks, each of which may be missing. A fan failure is answered at once and the
// thermal check is skipped. When the fan slot is empty the thermal result decides, and when both
// slots are empty the answer is success.
OXA_STATUS VoskTestHwAlarms(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS fan = VoskCheckFanStatus(node);
  if (fan != OXA_SUCCESS && fan != OXA_STATUS_NOT_IMPLEMENTED) return fan;
  const OXA_STATUS thermal = VoskCheckThermalAlarms(node);
  return thermal == OXA_STATUS_NOT_IMPLEMENTED ? OXA_SUCCESS : thermal;
}

OXA_STATUS VoskTestMemoryShorts(VOSK_ADAPTER_NODE* node, std::uint32_t* value) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // Takes the place of a null output, so the slot gets a usable address either way; the value is
  // then simply lost.
  std::uint32_t local = 0;
  return RunSimpleTest<VOSK_SLOT_TestMemoryShorts>(node, kResetIgnored,
                                                   value != nullptr ? value : &local);
}

OXA_STATUS VoskTestEcc(VOSK_ADAPTER_NODE* node, std::uint32_t* value) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t local = 0;
  return RunSimpleTest<VOSK_SLOT_TestEcc>(node, kResetIgnored, value != nullptr ? value : &local);
}

// The argument is handed on unread, and the runner passes 0. Like the push mode test, this one
// insists on a stop flag.
OXA_STATUS VoskTestEee(VOSK_ADAPTER_NODE* node, std::uint64_t argument, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  return RunSimpleTest<VOSK_SLOT_TestEee>(node, kPlain, argument, stop);
}

OXA_STATUS VoskTestTimeToLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  ClearStop(stop);
  const auto slot = VoskSlot<VOSK_SLOT_TestTimeToLink>(node);
  if (slot != nullptr) {
    // The slot reports in two ways: its status says whether it could run, and the verdict holds
    // the result of the test. The verdict starts as success, so a routine that leaves it alone
    // passes.
    OXA_STATUS verdict = OXA_SUCCESS;
    const OXA_STATUS status = slot(node, settings, stop, &verdict);
    if (status == OXA_SUCCESS) return verdict;
    // Only not implemented leads on to the generic test. Another failure is final and is answered
    // as it stands.
    if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  }
  // Without a family routine the generic test runs; its milliseconds (or -1)
  // are the answer.
  return static_cast<OXA_STATUS>(_VoskGenericTestTimeToLink(node, settings, stop));
}

OXA_STATUS VoskTestCircuitBreaker(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestCircuitBreaker>(node, kPlain);
}

OXA_STATUS VoskTestPhyPowerDown(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestPhyPowerDown>(node, kPlain);
}

// The value is passed to the family unchanged; the runner uses 1 for test 43.
OXA_STATUS VoskTestPhyLinkDisconnect(VOSK_ADAPTER_NODE* node, std::uint8_t value) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_TestPhyLinkDisconnect>(node, kPlain, value);
}

OXA_STATUS VoskGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                               VOSK_CABLE_QUALITY* record) {
  // The record is optional as far as this check goes, while the quality output must be there.
  if (node == nullptr || quality == nullptr) return OXA_INVALID_PARAMETER;
  // The slot takes one more argument than this call offers, and it is fixed at 0. It is written
  // with its full type because the template deduces each argument's type from what is passed.
  return RunSimpleTest<VOSK_SLOT_GetCableQuality>(node, kPlain, quality, record,
                                                  std::uint64_t{0});
}

OXA_STATUS VoskGetQuindleStatus(VOSK_ADAPTER_NODE* node, std::uint32_t* first,
                                std::uint32_t* second, std::uint32_t* third) {
  // All three outputs must be present, because the fallback below writes them itself when the
  // family has no routine.
  if (node == nullptr || first == nullptr || second == nullptr || third == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  const auto slot = VoskSlot<VOSK_SLOT_GetQuindleStatus>(node);
  // With a slot, the values are the family's alone. Without one the outputs still get defined
  // values, 0, 1 and 0, next to the not implemented status.
  if (slot != nullptr) return slot(node, first, second, third);
  *first = 0;
  *second = 1;
  *third = 0;
  return OXA_STATUS_NOT_IMPLEMENTED;
}

std::uint8_t VoskIsLinkModeActive(VOSK_ADAPTER_NODE* node, std::uint32_t mode) {
  if (node == nullptr) return 0;
  const auto slot = VoskSlot<VOSK_SLOT_IsLinkModeActive>(node);
  // Only the low byte of the slot's answer counts: 0x0101 gives 1, and 0x0100 gives 0. A null node
  // and an empty slot both read as not active.
  return slot == nullptr ? 0 : static_cast<std::uint8_t>(slot(node, mode) & 0xFF);
}

OXA_STATUS VoskCallReservedSlot(VOSK_ADAPTER_NODE* node, std::uint32_t value,
                                std::uint8_t flag) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_Reserved9>(node, kPlain, value, flag);
}

OXA_STATUS VoskSetupPlaxenForTest(VOSK_ADAPTER_NODE* node, std::uint32_t* addresses,
                                  std::uint32_t* pools, std::uint32_t* queues_per_pool,
                                  std::uint32_t* queue_index_flag, std::uint32_t enable) {
  // Printed ahead of the node check, so the line also appears for a call that is then refused.
  OxaDebugPrint(kTestAndEntering, "\nSetting Plaxen for test\n");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_SetupPlaxenForTest>(node, kPlain, addresses, pools,
                                                     queues_per_pool, queue_index_flag, enable);
}

OXA_STATUS VoskSetTunnelFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                VOSK_TXRX_PARAMETERS* parameters) {
  OxaDebugPrint(kTestAndEntering, "\nSetting device filters for cloud traffic\n");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(node, kPlain, queue,
                                                                     parameters);
}

// Takes the same queue and parameters as VoskSetTunnelFilters but goes to the family's reset slot.
OXA_STATUS VoskResetTunnelFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                  VOSK_TXRX_PARAMETERS* parameters) {
  OxaDebugPrint(kTestAndEntering, "\nSetting device filters for cloud traffic\n");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  return RunSimpleTest<VOSK_SLOT_ResetFiltersForTunneledPackets>(node, kPlain, queue,
                                                                 parameters);
}

// Runs one test by id, with an optional callback called while it runs. The order matters: settings
// and stop flag first, then the callback, then the test, and the callback is removed before
// returning.
OXA_STATUS VoskPerformDiagnosticTest(VOSK_ADAPTER_NODE* node, VOSK_TEST_CALLBACK callback,
                                     std::uint32_t interval, VOSK_TEST_ID id,
                                     std::int32_t* stop, std::uint32_t* argument,
                                     std::uint64_t second_argument) {
  OxaDebugPrint(VOSK_DEBUG_ENTERING, "Entering %s\n", "VoskPerformDiagnosticTest");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_LINK_SETTINGS settings;
  (void)_VoskGetTestLinkSettings(node, &settings);
  std::int32_t local_stop = 0;
  // The tests can rely on a flag being present. With the local one nobody outside can stop the
  // run, unless the callback does so by its own means.
  if (stop == nullptr) stop = &local_stop;
  ClearStop(stop);

  // The loopback and network tests 5, 6, 12 and 65 call the callback from the node between
  // packets; the other ids get it from a timer.
  const bool node_callback = IsNodeCallbackTest(id);
  bool timer_started = false;
  std::uint32_t timer_index = 0;
  if (callback != nullptr) {
    // Replaced before either registration, as the node's registration refuses an interval of 0.
    // The same value sets the delay at the end.
    if (interval == 0) interval = 500;
    if (node_callback) {
      (void)VoskRegisterTestCallback(node, callback, interval, node);
    } else {
      // The outcome is kept, since only a timer that was really started has an index to
      // unregister. A failed registration does not stop the test; it just runs without callbacks.
      timer_started = OxaRegisterTimerCallback(callback, &interval, node, &timer_index) ==
                      OXA_SUCCESS;
    }
  }

  const OXA_STATUS status =
      RunTestById(node, id, stop, argument, second_argument, &settings);

  if (status != OXA_SUCCESS) {
    const TestNameRow* row = FindTestName(id);
    // A failing test without a name row, such as 50 or 66, gets no failure line here; its status
    // is still returned.
    if (row != nullptr) {
      OxaDebugPrint(VOSK_DEBUG_FAILURE, "Test '%s' failed 0x%x (%s)\n", row->name, status,
                    TextOrEmpty(status));
    }
  }
  if (callback != nullptr) {
    if (node_callback) {
      (void)VoskUnregisterTestCallback(node);
    } else if (timer_started) {
      (void)OxaUnregisterTimerCallback(timer_index);
    }
    // The return is held back by one interval, 500 ms by default, after the callback has been
    // removed. This applies whenever a callback was given, even if its timer could not be started.
    OxaDelayMilliseconds(interval);
  }
  return status;
}
