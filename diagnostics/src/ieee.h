// IEEE conformance test modes: one numbered mode puts a port's PHY, pattern
// generator, SerDes or retimer into a standard test signal until the caller
// stops it. The driver keeps the parameter record of one run, applies the
// link and traffic table of the copper modes, chooses the family's setup and
// stop, sends the optional traffic and waits for the caller's stop flag.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Test-mode numbers, shared by every family:
//   0      no test (the setup only runs the stop)
//   1-9    10 Mb/s test signals, 10-14 100 Mb/s test signals (copper PHYs)
//   15     1000BASE-T normal operation, 16-19 1000BASE-T PMA test modes 1-4
//   20-30  10GBASE-T PMA test modes under the first register setting,
//          31-41 and 42-52 the same eleven under the second and third
//   53-73  serial PMD test patterns (10G, 40G, sideband and retimer)
typedef std::int32_t IEEE_TEST_MODE;
inline constexpr IEEE_TEST_MODE IEEE_TEST_MODE_NONE = 0;
inline constexpr IEEE_TEST_MODE IEEE_TEST_MODE_1000BASET_NORMAL = 15;
inline constexpr IEEE_TEST_MODE IEEE_TEST_MODE_LAST = 73;

// What the driver does on the wire while a mode runs.
typedef std::uint32_t IEEE_TRAFFIC_KIND;
inline constexpr IEEE_TRAFFIC_KIND IEEE_TRAFFIC_NONE = 0;
inline constexpr IEEE_TRAFFIC_KIND IEEE_TRAFFIC_IDLE = 1;
inline constexpr IEEE_TRAFFIC_KIND IEEE_TRAFFIC_ENABLE_TRANSMIT = 2;
inline constexpr IEEE_TRAFFIC_KIND IEEE_TRAFFIC_SEND_FRAMES = 3;
inline constexpr IEEE_TRAFFIC_KIND IEEE_TRAFFIC_ENABLE_RECEIVE = 4;

// The 10GBASE-T PMA test bits of modes 20-52, by (mode - 20) modulo 11: test
// mode in bits 15:13, transmitter test frequency in bits 12:10 (the 10G and
// 40G families' copper PHYs take the same words).
inline constexpr std::uint16_t IEEE_TEN_GIG_TEST_BITS[11] = {0x2000, 0x4000, 0x6000, 0x8400, 0x8800, 0x9000,
                                                             0x9400, 0x9800, 0xA000, 0xC000, 0xE000};

// Tri-state PHY control flags and AutoNegControl values.
inline constexpr std::uint32_t IEEE_FLAG_LEAVE = 0;
inline constexpr std::uint32_t IEEE_FLAG_SET = 1;
inline constexpr std::uint32_t IEEE_FLAG_CLEAR = 2;
inline constexpr std::uint32_t IEEE_AUTONEG_LEAVE = 0;
inline constexpr std::uint32_t IEEE_AUTONEG_OFF = 1;
inline constexpr std::uint32_t IEEE_AUTONEG_RESTART = 2;

inline constexpr std::uint32_t IEEE_PATTERN_WORDS = 6;

// Status codes (facility 11).
inline constexpr OXA_STATUS IEEE_STATUS_MODE_NOT_SUPPORTED = 0xC86B7021;
inline constexpr OXA_STATUS IEEE_STATUS_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS IEEE_STATUS_ALLOCATION_FAILED = 0xC86A2013;

// Debug masks of the IEEE code.
inline constexpr std::uint32_t IEEE_DEBUG_TRACE = 0x10000;
inline constexpr std::uint32_t IEEE_DEBUG_EXIT = 0x8000;

// One run's parameters: zeroed by the entry point, filled by the setup, read
// by the traffic.
struct IEEE_TEST_PARAMETERS {
  std::uint32_t SpeedDuplex;        // adapter-layer speed/duplex bit, 0 not set
  std::uint32_t PacketSize;         // asked of the generator, then the built length
  std::uint32_t HeaderPreset;       // generator preset
  std::uint32_t PayloadPattern;     // generator payload pattern
  std::uint16_t PatternDataLength;  // caller pattern data (never set by the driver)
  const std::uint8_t* PatternData;
  std::uint32_t PhyControl1;  // IEEE_FLAG_*; the bits they drive depend on the PHY
  std::uint32_t PhyControl2;
  std::uint32_t PhyControl3;
  std::uint32_t PhyControl4;
  std::uint32_t AutoNegControl;  // IEEE_AUTONEG_*
  std::uint32_t MdiMode;         // 0 leave, 1 MDI-X, 2 automatic, 3 MDI
  IEEE_TRAFFIC_KIND TrafficKind;
  std::uint32_t LinkModeCode;  // 0 keeps the current link mode
  IEEE_TEST_MODE TestMode;
  std::uint32_t PatternWords[IEEE_PATTERN_WORDS];
  std::uint8_t PatternWordCount;
  std::uint8_t RetimerAddress;  // I2C address of the retimer, once found
};
static_assert(offsetof(IEEE_TEST_PARAMETERS, PatternDataLength) == 16);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, PatternData) == 24);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, PhyControl1) == 32);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, TrafficKind) == 56);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, TestMode) == 64);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, PatternWords) == 68);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, PatternWordCount) == 92);
static_assert(sizeof(void*) != 8 || offsetof(IEEE_TEST_PARAMETERS, RetimerAddress) == 93);
static_assert(sizeof(void*) != 8 || sizeof(IEEE_TEST_PARAMETERS) == 96);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, PatternData) == 20);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, PhyControl1) == 24);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, TrafficKind) == 48);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, TestMode) == 56);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, PatternWords) == 60);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, PatternWordCount) == 84);
static_assert(sizeof(void*) != 4 || offsetof(IEEE_TEST_PARAMETERS, RetimerAddress) == 85);
static_assert(sizeof(void*) != 4 || sizeof(IEEE_TEST_PARAMETERS) == 88);

// Sets the mode up, clears the node's statistics, sends the mode's traffic,
// waits until *stop holds 1 (1 us polls) and returns the stop's result; the
// stop runs also after a failed setup.
OXA_STATUS IeeeRunTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode, std::int32_t* stop);
// Sets the mode up with the first two user pattern words and, when the setup
// succeeded, waits until *stop holds 1; no traffic. Returns the stop's result.
OXA_STATUS IeeeRunTestUntilStopped(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                   std::uint32_t pattern0, std::uint32_t pattern1,
                                   std::int32_t* stop);
// The family's setup for the mode, chosen by MAC type, PHY identifier and
// module; mode 0 runs the stop.
OXA_STATUS IeeeSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                         IEEE_TEST_PARAMETERS* parameters);
// The family's stop: clears every test setting without knowing the mode.
OXA_STATUS IeeeStopTest(VOSK_ADAPTER_NODE* node);
// The traffic of parameters->TrafficKind, then the wait for *stop (1 ms polls).
OXA_STATUS IeeeTransmitReceive(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                               std::int32_t* stop);
// Applies the copper modes' link and traffic table to the record and resets
// the link with the mode's speed; always 0.
OXA_STATUS GenericSetupIeeeTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                IEEE_TEST_PARAMETERS* parameters);
// Enters (leave FALSE) or leaves (leave TRUE) the 40G PHY debug mode.
OXA_STATUS _IeeeSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, BOOLEAN leave);

// 0xC86B7021 "Test mode not supported by this adapter", registered with its
// text on first use.
OXA_STATUS IeeeModeNotSupportedCode();
