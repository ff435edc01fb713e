// The 1G cable tests driven through PHY registers: the cable quality
// routines of the GetCableQuality slot and the pass/fail tests of the
// TestTdr slot, for the 10/100 PHY, the page-5 and register-0xB0 PHYs, the
// Pilcho PHYs (the Lsi register and indirect checks, the Ath check), the
// M88 PHY (below MAC type 67 and from 67 on), and the generic 1G TDR test
// that runs a node's GetCableQuality slot up to three times.
//
// Every routine fills VOSK_CABLE_QUALITY (diagnostics/src/voskdiag_cable.h)
// and the quality value: 9 good, 0 a pair open or short (or the test
// failed), 7 - n when n pairs show only a lesser fault.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_cable.h"

// The one failure status of the cable tests.
inline constexpr OXA_STATUS TOLVA_CABLE_DIAGNOSTIC_FAILURE = 0xC86B6010;
inline constexpr OXA_STATUS TOLVA_CABLE_NOT_FOUND = 0x486B7003;
inline constexpr OXA_STATUS TOLVA_CABLE_OPERATOR_TERMINATION = 0x486B6004;
// The message buffer of the TestTdr slot (its u64 argument is the address).
inline constexpr std::uint32_t TOLVA_CABLE_MESSAGE_BYTES = 80;

// ---- GetCableQuality slot routines: (node, quality, record, unused) ----
OXA_STATUS _VoskFastEthernetGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                            VOSK_CABLE_QUALITY* record, std::uint64_t unused);
OXA_STATUS _VoskTolvaQuenzalGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                            VOSK_CABLE_QUALITY* record, std::uint64_t unused);
OXA_STATUS _VoskTolva88EC022GetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                            VOSK_CABLE_QUALITY* record, std::uint64_t unused);
OXA_STATUS _VoskPilchoLsiGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                         VOSK_CABLE_QUALITY* record, std::uint64_t unused);
OXA_STATUS _VoskPilchoAthGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                         VOSK_CABLE_QUALITY* record, std::uint64_t unused);
OXA_STATUS _VoskM88GetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                   VOSK_CABLE_QUALITY* record, std::uint64_t unused);

// ---- TestTdr slot routines: (node, address of an 80-byte message or 0, stop) ----
OXA_STATUS _VoskFastEthernetTestTdr(VOSK_ADAPTER_NODE* node, std::uint64_t message, std::int32_t* stop);
OXA_STATUS _VoskM88TestTdr(VOSK_ADAPTER_NODE* node, std::uint64_t message, std::int32_t* stop);
OXA_STATUS _VoskTolvaTdrTest(VOSK_ADAPTER_NODE* node, std::uint64_t message, std::int32_t* stop);

// ---- PHY-level measurements ----
// 10/100: the record from one run of the PHY's test (returns 0).
OXA_STATUS _VoskFastEthernetRunTdr(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record);
// Four pair words and the cable-good flag; the result is TRUE when the
// measurement completed.
BOOLEAN _VoskTolvaRunTdrPage5(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], std::uint8_t* good);
BOOLEAN _VoskTolvaRunTdrRegisterB0(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], std::uint8_t* good);
// Pair statuses (0 good, 1 short, 2 open or short, 3 undetermined, 4
// mismatch) and distances in metres.
BOOLEAN _VoskPilchoLsiPerformTdrCheck(VOSK_ADAPTER_NODE* node, std::uint32_t status[4],
                                      std::uint32_t distance[4], std::uint8_t* good);
BOOLEAN _VoskPilchoLsiPerformIndirectTdrCheck(VOSK_ADAPTER_NODE* node, std::uint32_t status[4],
                                              std::uint32_t distance[4], std::uint8_t* good);
BOOLEAN _VoskPilchoAthPerformTdrCheck(VOSK_ADAPTER_NODE* node, std::uint32_t status[4],
                                      std::uint32_t distance[4], std::uint8_t* good);
// M88: the cable-good result (1 good) from four pair words (bits 14:13 the
// pair code, bits 0-7 the distance count); *completed tells a finished
// measurement from one that never ended (four zero words either way).
std::uint8_t _VoskM88RunTdr(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], BOOLEAN* completed);
std::uint8_t _VoskM88RunTdrPage7(VOSK_ADAPTER_NODE* node, std::uint32_t words[4], BOOLEAN* completed);

// Fills GetCableQuality and TestTdr of a 1G node by MAC type, media and PHY
// type (the media is 0xFFFF for a node not opened for transmit and receive).
void _VoskTolvaFillCableSlots(VOSK_ADAPTER_NODE* node, std::uint64_t mac_type, std::uint32_t media,
                              std::uint32_t phy_type);

// ---- the pulse/echo PHYs (types 4 and 6); analysis in tolva_cable_trace.h ----
struct TOLVA_ECHO_CHANNEL;
OXA_STATUS _VoskTolvaNoxleyGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                           VOSK_CABLE_QUALITY* record, std::uint64_t unused);
// Measures pair 0-3 into pairs[pair] (vote status and distance).
OXA_STATUS _VoskTolvaNoxleyTdr(VOSK_ADAPTER_NODE* node, TOLVA_ECHO_CHANNEL pairs[4], std::uint32_t pair);
OXA_STATUS _VoskTolvaNoxleyTdrConfigurePhy(VOSK_ADAPTER_NODE* node);
// wanted: 1 link up, 0 link down.
OXA_STATUS _VoskNoxleyWaitForLinkState(VOSK_ADAPTER_NODE* node, std::uint8_t wanted);
// *length: the trace's capacity in, the captured length out.
OXA_STATUS _VoskTolvaNoxleyTdrPulseAndExtract(VOSK_ADAPTER_NODE* node, std::uint32_t pair, std::uint32_t* length,
                                              std::uint8_t* trace);
OXA_STATUS _VoskNoxleyReceiveTrace(VOSK_ADAPTER_NODE* node, std::uint32_t* length, std::uint8_t* trace);
// The dump flag: while set, every analysed trace is appended to
// "Zobrelk.hex" in the current directory, followed by 15 asterisks.
void _VoskTolvaNoxleyTdrEnableTraceDump();
void _VoskTolvaNoxleyTdrDisableTraceDump();
BOOLEAN _VoskTolvaNoxleyTdrIsTraceDumpEnabled();
