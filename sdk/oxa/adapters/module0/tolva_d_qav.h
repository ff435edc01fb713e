// The 1G family's time-sensitive transmit queue (QAV) tests of the Pembrix
// and Zorpa controllers: the parameter records and the configuration layer
// (tolva_d_qav.cpp), and the test engine with its bandwidth benchmarks and
// priority test (tolva_d_qav_engine.cpp).
//
// Only one adapter at a time may run these tests: the saved registers and
// the benchmark state are one per process.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// QAV test ids (the library's test ids).
inline constexpr std::uint32_t TOLVA_QAV_TEST_ONE_QUEUE = 51;
inline constexpr std::uint32_t TOLVA_QAV_TEST_TWO_QUEUES = 52;
inline constexpr std::uint32_t TOLVA_QAV_TEST_PRIORITY = 53;
inline constexpr std::uint32_t TOLVA_QAV_TEST_CONSTANT_FETCH = 54;

// Limits of the parameters.
inline constexpr std::uint32_t TOLVA_QAV_MAX_PACKET_LIMIT = 9728;  // TxPacketMaxSize below this
inline constexpr std::uint32_t TOLVA_QAV_MAX_IDLE_SLOPE = 61034;   // 0xEE6A
inline constexpr std::uint32_t TOLVA_QAV_MAX_BUFFER_KB = 60;
inline constexpr std::uint8_t TOLVA_QAV_MAX_PREFETCH = 16;
inline constexpr std::uint8_t TOLVA_QAV_MAX_QAV_PRIORITY = 3;

// Registers the tests change.
inline constexpr std::uint32_t TOLVA_QAV_REG_TCTL = 0x400;
inline constexpr std::uint32_t TOLVA_QAV_REG_MAX_PACKET = 0x355C;   // in 64-byte units
inline constexpr std::uint32_t TOLVA_QAV_REG_CONTROL = 0x3570;
inline constexpr std::uint32_t TOLVA_QAV_REG_BUFFER_SIZES = 0x3404;  // 6 bits per queue, KB
inline constexpr std::uint32_t TOLVA_QAV_REG_ARBITRATION = 0x3574;   // 2 bits per queue
inline constexpr std::uint32_t TOLVA_QAV_REG_AUXILIARY = 0xB640;
inline constexpr std::uint32_t TOLVA_QAV_REG_PACKETS = 0x10014;      // + 0x100 x queue
inline constexpr std::uint32_t TOLVA_QAV_SAVED_REGISTERS = 14;

// Descriptor control of transmit queue q, credit control and high credit
// of SR queue q (0 or 1).
std::uint32_t _VoskQavDescriptorControl(std::uint32_t queue);
inline constexpr std::uint32_t _VoskQavCreditControl(std::uint32_t queue) { return 0x3004 + 0x40 * queue; }
inline constexpr std::uint32_t _VoskQavHighCredit(std::uint32_t queue) { return 0x300C + 0x40 * queue; }

struct VOSK_QAV_QUEUE_PARAMETERS {
  std::uint8_t QueueEnabled;       // 1 = enabled
  std::uint32_t TxBufferSize;      // KB, at most 60
  std::uint8_t PrefetchThreshold;  // at most 16
  std::uint8_t MainQueuePriority;  // 0 or 1
  std::uint8_t QavQueuePriority;   // at most 3
  std::uint8_t SrModeEnabled;      // 1 = stream reservation
  std::uint32_t IdleSlope;         // at most 61034 on queues 0 and 1
  std::uint32_t CreditMax;
};
static_assert(sizeof(VOSK_QAV_QUEUE_PARAMETERS) == 20);
static_assert(offsetof(VOSK_QAV_QUEUE_PARAMETERS, TxBufferSize) == 4);
static_assert(offsetof(VOSK_QAV_QUEUE_PARAMETERS, PrefetchThreshold) == 8);
static_assert(offsetof(VOSK_QAV_QUEUE_PARAMETERS, SrModeEnabled) == 11);
static_assert(offsetof(VOSK_QAV_QUEUE_PARAMETERS, IdleSlope) == 12);
static_assert(offsetof(VOSK_QAV_QUEUE_PARAMETERS, CreditMax) == 16);

struct VOSK_QAV_PARAMETERS {
  std::uint32_t TxPacketMaxSize;    // bytes, below 9728
  std::uint8_t QavModeActive;       // 1 = yes
  std::uint32_t FetchingPolicy;     // 0 round robin, 1 most empty first
  std::uint32_t LaunchPolicy;       // 0 strict priority, 1 stream reservation
  std::uint8_t FetchTimerEnabled;
  std::uint8_t LaunchTimerEnabled;
  VOSK_QAV_QUEUE_PARAMETERS* Queues;  // one per transmit queue
  std::uint8_t NumberOfQueues;
};
// x86-64 and i386 layouts.
static_assert(offsetof(VOSK_QAV_PARAMETERS, FetchingPolicy) == 8);
static_assert(offsetof(VOSK_QAV_PARAMETERS, LaunchPolicy) == 12);
static_assert(offsetof(VOSK_QAV_PARAMETERS, FetchTimerEnabled) == 16);
static_assert(offsetof(VOSK_QAV_PARAMETERS, LaunchTimerEnabled) == 17);
static_assert(offsetof(VOSK_QAV_PARAMETERS, Queues) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(offsetof(VOSK_QAV_PARAMETERS, NumberOfQueues) == (sizeof(void*) == 8 ? 32 : 24));
static_assert(sizeof(VOSK_QAV_PARAMETERS) == (sizeof(void*) == 8 ? 40 : 28));

// ---- configuration (tolva_d_qav.cpp) ----
// 0, or 1 after its log line for a size or policy out of range.
OXA_STATUS _VoskSetQavConfigurationGlobalParameters(VOSK_ADAPTER_NODE* node, const VOSK_QAV_PARAMETERS* parameters);
OXA_STATUS _VoskSetQavConfigurationQueueParameters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                                   const VOSK_QAV_PARAMETERS* parameters);
// mode 0 saves the 14 registers, mode 1 writes a held save back.
void _VoskSaveRestoreQavRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t mode);
// Presets of test t programmed on the adapter: 0, 1, or the adapter start's status.
OXA_STATUS _VoskConfigureQavTest(VOSK_ADAPTER_NODE* node, std::uint32_t test, VOSK_LINK_SETTINGS* link_settings,
                                 VOSK_QAV_PARAMETERS* parameters);

// ---- engine (tolva_d_qav_engine.cpp) ----
// Slot QavTestsEngine of MAC types 68 and 70 (the two further arguments are unused).
OXA_STATUS _VoskPembrixQavTestsEngine(VOSK_ADAPTER_NODE* node, std::uint32_t test, std::uint32_t argument,
                                      std::int32_t* stop);
// The queue to feed next, 255 when none has room.
std::uint32_t _VoskPembrixQavSelectQueue(VOSK_ADAPTER_NODE* node, std::uint32_t test, std::uint32_t phase,
                                         std::uint32_t* underruns);
// 1 within bounds (or set up), 0 out of bounds or an unknown test.
std::uint32_t _VoskPembrixQavBenchmarks(VOSK_ADAPTER_NODE* node, std::uint32_t test, std::uint32_t phase);
// 0 or 0xC86B8027.
OXA_STATUS _VoskPembrixQavPriorityTest(VOSK_ADAPTER_NODE* node);

