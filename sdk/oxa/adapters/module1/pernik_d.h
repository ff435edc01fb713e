// The 10/100 family's diagnostics: the test-function table of a 10/100 node,
// its loopback engine and tests, the controller self-test used as register
// test, the software-interrupt tests, the modem and PHY-state checks, the
// counters, the supported-test list and the IP security test.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"

// Debug masks of the family's tests.
inline constexpr std::uint32_t PERNIK_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t PERNIK_DIAG_DEBUG_FAILURE = 0x900000;
inline constexpr std::uint32_t PERNIK_DIAG_DEBUG_REQUEST = 0x810000;

// The family context: a copy of the 184-byte statistics record.
inline constexpr std::uint32_t PERNIK_DIAG_CONTEXT_BYTES = 184;
// The caller's external-loopback message buffer.
inline constexpr std::uint32_t PERNIK_DIAG_MESSAGE_BYTES = 80;

// PHY ids without a PHY loopback: the loopback tests run MAC loopback on them.
inline constexpr std::uint32_t PERNIK_DIAG_PHY_ID_NO_LOOPBACK_FIRST = 0x00154061;
inline constexpr std::uint32_t PERNIK_DIAG_PHY_ID_NO_LOOPBACK_SECOND = 0x004DD061;

// Status codes of the family's tests.
inline constexpr OXA_STATUS PERNIK_DIAG_LOOPBACK_FAILED = 0xC86B7015;
inline constexpr OXA_STATUS PERNIK_DIAG_NOTHING_TRANSFERRED = 0xC86B701C;
inline constexpr OXA_STATUS PERNIK_DIAG_REGISTER_TEST_FAILED = 0xC86B8001;
inline constexpr OXA_STATUS PERNIK_DIAG_INTERRUPT_TEST_FAILED = 0xC86B8002;
inline constexpr OXA_STATUS PERNIK_DIAG_NO_MODEM = 0xC86B800D;
inline constexpr OXA_STATUS PERNIK_DIAG_ADAPTER_NOT_READY = 0xC86B600C;
inline constexpr OXA_STATUS PERNIK_DIAG_OPERATOR_TERMINATION = 0x486B6004;
inline constexpr OXA_STATUS PERNIK_DIAG_RESOURCE_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS PERNIK_DIAG_NOT_ENOUGH_SPACE = 0xC86A0002;
inline constexpr OXA_STATUS PERNIK_DIAG_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS PERNIK_DIAG_IPSEC_FAILED = 0xC86B800B;
inline constexpr OXA_STATUS PERNIK_DIAG_PACKET_TOO_LARGE = 0xC86A2022;

// ---- table and small slots (pernik_d.cpp) ----
OXA_STATUS _VoskPernikFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskPernikTestModem(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikCheckPhyState(VOSK_ADAPTER_NODE* node, std::uint32_t state_code);
OXA_STATUS _VoskPernikTestEeprom(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters);
OXA_STATUS _VoskPernikGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskPernikGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskPernikUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskPernikAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _VoskPernikGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids);
// TRUE for the PHY ids that have no PHY loopback.
bool _VoskPernikHasNoPhyLoopback(VOSK_ADAPTER_NODE* node);

// ---- loopbacks (pernik_d_loopback.cpp) ----
OXA_STATUS _VoskPernikLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                               std::int32_t* stop);
OXA_STATUS _VoskPernikTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop);
OXA_STATUS _VoskPernikTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop);
OXA_STATUS _VoskPernikPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
// request: the packet counts at 10 and 100 Mb/s; message: the caller's
// 80-character buffer (or 0).
OXA_STATUS _VoskPernikExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                           std::int32_t* stop);
OXA_STATUS _VoskPernikPerformExternalLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t speed, std::uint32_t count,
                                              char* message, std::int32_t* stop);
OXA_STATUS _VoskPernikExternalLoopbackPass(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           VOSK_LINK_SETTINGS* settings, std::int32_t* stop);

// ---- self-test and interrupts (pernik_d_checks.cpp) ----
OXA_STATUS _VoskPernikTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* argument, std::int32_t* stop);
OXA_STATUS _VoskPernikTestAdapterInterrupt(VOSK_ADAPTER_NODE* node);
BOOLEAN _VoskPernikIsInterruptRegistered(VOSK_ADAPTER_NODE* node);
// Raises the software interrupt unmasked and waits for the controller to
// report it; no slot holds it.
BOOLEAN _VoskPernikTestInterruptPropagation(VOSK_ADAPTER_NODE* node);

// ---- IP security test (pernik_d_ipsec.cpp) ----
// Capability codes of _VoskPernikIsIpSecTestable.
inline constexpr std::uint32_t PERNIK_IPSEC_NO_SECURITY = 20;
inline constexpr std::uint32_t PERNIK_IPSEC_ALL_FEATURES = 21;
inline constexpr std::uint32_t PERNIK_IPSEC_NO_TRIPLE_DES = 22;

// Test data: the caller's bytes and their length (null: a built-in set).
OXA_STATUS _VoskPernikTestIpSecurity(VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::uint32_t length);
OXA_STATUS _VoskPernikPerformIpSecurityTest(VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::uint32_t length);
std::uint32_t _VoskPernikIsIpSecTestable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikConfigureIpSecTest(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPernikRestoreConfigFromIpSecState(VOSK_ADAPTER_NODE* node);
