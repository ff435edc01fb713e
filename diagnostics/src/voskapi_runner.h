// The diagnostics API over the test-function table: test identifiers and their
// names, the library's status codes with their texts, the progress-callback
// registration, the supported-test list, the statistics entries, the simple
// tests that frame one slot call, and the test runner that maps a test id to
// its public test.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"

// Test identifiers of VoskPerformDiagnosticTest.
typedef std::uint64_t VOSK_TEST_ID;

// The status codes of the library. Each is made with _VoskMakeStatus (or
// OxaMakeCode with its text) at the point of failure, so its text is known
// from then on.
inline constexpr OXA_STATUS VOSK_STATUS_STRING_NOT_FOUND = 0x486B6002;
inline constexpr OXA_STATUS VOSK_STATUS_RESPONDER_NOT_FOUND = 0x486B7001;
inline constexpr OXA_STATUS VOSK_STATUS_RESPONDER_FOUND = 0x486B7018;
inline constexpr OXA_STATUS VOSK_STATUS_EEPROM_UNCONFIGURED = 0x486B7019;
inline constexpr OXA_STATUS VOSK_STATUS_PACKET_FAILED_VALIDATION = 0x486B701A;
inline constexpr OXA_STATUS VOSK_STATUS_PACKET_FAILED_VLAN_VALIDATION = 0x486B7020;
inline constexpr OXA_STATUS VOSK_STATUS_TOO_MANY_MISSING_PACKETS = 0x886B700B;
inline constexpr OXA_STATUS VOSK_STATUS_ADAPTER_NOT_READY = 0xC86B600C;
inline constexpr OXA_STATUS VOSK_STATUS_MULTI_ADAPTER_LIST_EMPTY = 0xC86B600E;
inline constexpr OXA_STATUS VOSK_STATUS_TRANSMIT_FAILURE = 0xC86B7004;
inline constexpr OXA_STATUS VOSK_STATUS_NO_TRANSMIT_RESOURCE = 0xC86B7012;
inline constexpr OXA_STATUS VOSK_STATUS_EXPECTED_PACKET_NOT_RECEIVED = 0xC86B7014;
inline constexpr OXA_STATUS VOSK_STATUS_LOOPBACK_FAILED = 0xC86B7015;
inline constexpr OXA_STATUS VOSK_STATUS_NO_COMPATIBLE_LINK_PARTNER = 0xC86B701F;
inline constexpr OXA_STATUS VOSK_STATUS_HW_CONFIGURATION_FAILURE = 0xC86B7024;
inline constexpr OXA_STATUS VOSK_STATUS_REGISTER_TEST_FAILED = 0xC86B8001;
inline constexpr OXA_STATUS VOSK_STATUS_EEPROM_TEST_FAILED = 0xC86B8006;
inline constexpr OXA_STATUS VOSK_STATUS_LINK_TEST_FAILED = 0xC86B8007;
inline constexpr OXA_STATUS VOSK_STATUS_SENDER_TEST_FAILED = 0xC86B8008;
inline constexpr OXA_STATUS VOSK_STATUS_FIFO_TEST_FAILED = 0xC86B8009;
inline constexpr OXA_STATUS VOSK_STATUS_NOT_SUPPORTED = 0xC86B8014;
inline constexpr OXA_STATUS VOSK_STATUS_FLASH_TEST_FAILED = 0xC86B8015;
inline constexpr OXA_STATUS VOSK_STATUS_SCRIPT_SYNTAX_ERROR = 0xC86B8016;

// Debug masks of the tests' begin and end lines and of entry lines.
inline constexpr std::uint32_t VOSK_DEBUG_TEST = 0x100000;
inline constexpr std::uint32_t VOSK_DEBUG_ENTERING = 0x10000;

// Makes one of the library's codes above with its text (registering the text
// the first time); a code the library has no text for is answered unchanged.
OXA_STATUS _VoskMakeStatus(OXA_STATUS code);

// Seven counters the GetStatisticsSummary slot fills.
struct VOSK_STATISTICS_SUMMARY {
  std::uint64_t FamilyCounter;          // a further counter of the family's choice
  std::uint64_t ReceiveCrcErrors;
  std::uint64_t ReceiveErrorBytes;      // symbol errors on 1G
  std::uint64_t GoodPacketsReceived;
  std::uint64_t GoodPacketsTransmitted;
  std::uint64_t TotalPacketsReceived;
  std::uint64_t TotalPacketsTransmitted;
};

// Number of ids a node can report, the capacity VoskIsTestSupported asks with.
inline constexpr std::uint32_t VOSK_SUPPORTED_TEST_CAPACITY = 67;

// Names and texts.
const char* VoskGetTestName(std::uint32_t id);
const char* _VoskGetStatusText(OXA_STATUS status, std::uint32_t* length);
OXA_STATUS VoskGetStatusString(OXA_STATUS status, char* buffer, std::uint32_t* size);

// Progress callback kept in the node, run by the traffic engines between packets.
std::uint32_t VoskRegisterTestCallback(VOSK_ADAPTER_NODE* node, VOSK_TEST_CALLBACK callback,
                                       std::uint32_t interval, void* context);

// Supported tests: *count is the array's capacity on entry and the number of
// ids on return.
OXA_STATUS VoskGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count,
                                 std::uint32_t* ids);
bool VoskIsTestSupported(VOSK_ADAPTER_NODE* node, std::uint64_t id);

// Statistics through the table.
OXA_STATUS VoskGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);
OXA_STATUS VoskGetHardwareStatistics(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* statistics);
OXA_STATUS VoskUpdateThroughput(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskGetTransmitByteCount(VOSK_ADAPTER_NODE* node, std::uint64_t* count);
OXA_STATUS VoskGetReceiveByteCount(VOSK_ADAPTER_NODE* node, std::uint64_t* count);

// Simple tests: 1 for a null node, 0xC86A0003 for an empty slot, else the
// slot's result unless noted with the definition.
OXA_STATUS VoskTestEeprom(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* argument,
                                    std::int32_t* stop);
OXA_STATUS VoskTestAdapterInterrupt(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestFirmwareInterface(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestQuindle(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestMsixInterrupts(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestShadowRam(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestDmac(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestQavOneQueue(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                               std::int32_t* stop);
OXA_STATUS VoskTestQavTwoQueues(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                                std::int32_t* stop);
OXA_STATUS VoskTestQavMixedQueues(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                                  std::int32_t* stop);
OXA_STATUS VoskTestQavConstantIntervals(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                                        std::int32_t* stop);
OXA_STATUS VoskTestFlashSecurity(VOSK_ADAPTER_NODE* node);
// request: one u32 packet count per link speed, handed to the slot.
OXA_STATUS VoskTestExternalLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t* request,
                                    std::uint64_t argument, std::int32_t* stop);
OXA_STATUS VoskTestTdr(VOSK_ADAPTER_NODE* node, std::uint64_t argument, std::int32_t* stop);
OXA_STATUS VoskTestIpSecurity(VOSK_ADAPTER_NODE* node, std::uint32_t argument,
                              std::int32_t* stop);
OXA_STATUS VoskTestModem(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestNvmAutoload(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPushMode(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPeBasic(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestIwarpLoopback(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestFlash(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestHwAlarms(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskCheckFanStatus(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskCheckOverheating(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskCheckThermalAlarms(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestMemoryShorts(VOSK_ADAPTER_NODE* node, std::uint32_t* value);
OXA_STATUS VoskTestEcc(VOSK_ADAPTER_NODE* node, std::uint32_t* value);
OXA_STATUS VoskTestEee(VOSK_ADAPTER_NODE* node, std::uint64_t argument, std::int32_t* stop);
OXA_STATUS VoskTestTimeToLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop);
OXA_STATUS VoskTestCircuitBreaker(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestPhyPowerDown(VOSK_ADAPTER_NODE* node);
OXA_STATUS VoskTestPhyLinkDisconnect(VOSK_ADAPTER_NODE* node, std::uint8_t value);
OXA_STATUS VoskGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                               VOSK_CABLE_QUALITY* record);
OXA_STATUS VoskGetQuindleStatus(VOSK_ADAPTER_NODE* node, std::uint32_t* first,
                                std::uint32_t* second, std::uint32_t* third);
std::uint8_t VoskIsLinkModeActive(VOSK_ADAPTER_NODE* node, std::uint32_t mode);
OXA_STATUS VoskCallReservedSlot(VOSK_ADAPTER_NODE* node, std::uint32_t value,
                                std::uint8_t flag);
OXA_STATUS VoskSetupPlaxenForTest(VOSK_ADAPTER_NODE* node, std::uint32_t* addresses,
                                  std::uint32_t* pools, std::uint32_t* queues_per_pool,
                                  std::uint32_t* queue_index_flag, std::uint32_t enable);
OXA_STATUS VoskSetTunnelFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS VoskResetTunnelFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                  VOSK_TXRX_PARAMETERS* parameters);

// Runs the test of the id; see the definition for the callback and arguments.
OXA_STATUS VoskPerformDiagnosticTest(VOSK_ADAPTER_NODE* node, VOSK_TEST_CALLBACK callback,
                                     std::uint32_t interval, VOSK_TEST_ID id,
                                     std::int32_t* stop, std::uint32_t* argument,
                                     std::uint64_t second_argument);
