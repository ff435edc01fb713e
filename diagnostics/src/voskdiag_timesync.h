// Time-synchronisation tests of the diagnostics library: the test record, the
// sending of one PTP message with its latched transmit stamp, and the master
// and slave loops that exchange Sync, Follow_Up, Delay_Req and Delay_Resp
// messages between two adapters and steer the slave's clock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxatypes.h"

// PTP message types, the first byte of the PTP header.
inline constexpr std::uint8_t VOSK_PTP_SYNC = 0;
inline constexpr std::uint8_t VOSK_PTP_DELAY_REQUEST = 1;
inline constexpr std::uint8_t VOSK_PTP_FOLLOW_UP = 8;
inline constexpr std::uint8_t VOSK_PTP_DELAY_RESPONSE = 9;

// Size of the receive buffer of the time-sync loops.
inline constexpr std::uint32_t VOSK_TIME_SYNC_BUFFER_SIZE = 0x4000;

// One slave sample: the offset correction applied and the master time it
// belongs to.
struct VOSK_TIME_SYNC_SAMPLE {
  std::int64_t Correction;
  std::uint64_t T1;
};

// The time-sync test record: the transmit/receive parameters, the mode and
// clock settings, then the state and counters of the master and slave loops.
// 64-bit fields are 8-byte aligned in every build.
struct alignas(8) VOSK_TIME_SYNC_TEST_PARAMETERS {
  VOSK_TXRX_PARAMETERS TxrxParameters;
  std::uint32_t Mode;                        // 0 master, else slave
  alignas(8) OXA_SCALED_VALUE ClockPeriod;   // system-time units
  alignas(8) OXA_SCALED_VALUE SdpFrequency;
  std::uint8_t SdpEnabled;
  alignas(8) OXA_SCALED_VALUE SyncInterval;  // master: time between Sync bursts
  std::uint32_t AdjustmentSamples;           // slave: samples per frequency adjustment
  std::uint8_t NoClockAdjust;                // slave: measure only
  alignas(8) std::uint64_t SystemTime;
  std::uint64_t TxTimestamp;                 // stamp of the last message sent
  std::uint64_t RxTimestamp;                 // stamp of the last packet received
  std::int64_t MeanPathDelay;
  std::uint64_t SyncsSent;
  std::uint64_t FollowUpsSent;
  std::uint64_t DelayRequestsSent;
  std::uint64_t DelayResponsesSent;
  std::uint64_t SyncsReceived;
  std::uint64_t FollowUpsReceived;
  std::uint64_t DelayRequestsReceived;
  std::uint64_t DelayResponsesReceived;
  std::uint64_t T1;                          // master's Sync send time
  std::uint64_t T2;                          // slave's Sync receive time
  std::uint64_t T3;                          // slave's Delay_Req send time
  std::uint64_t T4;                          // master's Delay_Req receive time
  std::uint16_t SequenceId;
  alignas(8) VOSK_TIME_SYNC_SAMPLE* Samples; // slave: AdjustmentSamples records
  std::uint32_t SampleCount;
};
static_assert(offsetof(VOSK_TIME_SYNC_TEST_PARAMETERS, Mode) == 256);
static_assert(offsetof(VOSK_TIME_SYNC_TEST_PARAMETERS, ClockPeriod) == 264);
static_assert(sizeof(void*) != 8 || offsetof(VOSK_TIME_SYNC_TEST_PARAMETERS, SdpEnabled) == 296);
static_assert(sizeof(void*) != 8 || offsetof(VOSK_TIME_SYNC_TEST_PARAMETERS, SystemTime) == 328);
static_assert(sizeof(void*) != 8 || offsetof(VOSK_TIME_SYNC_TEST_PARAMETERS, T1) == 424);
static_assert(sizeof(void*) != 8 || offsetof(VOSK_TIME_SYNC_TEST_PARAMETERS, SequenceId) == 456);
static_assert(sizeof(void*) != 8 || sizeof(VOSK_TIME_SYNC_TEST_PARAMETERS) == 480);

// Sends one PTP message of the type on the current transmit queue: an Ethernet
// frame with the PTP header (flags carries the sequence id), then IPv4 and TCP
// headers and 8 data bytes taken from the one variadic argument, a
// std::uint64_t, which start the payload. Afterwards polls the transmit stamp
// into TxTimestamp (0 when none was latched). The status of the send; 1 for a
// null node or record.
OXA_STATUS _VoskSendTimeSyncPacket(VOSK_ADAPTER_NODE* node,
                                   VOSK_TIME_SYNC_TEST_PARAMETERS* parameters,
                                   std::uint8_t messageType, std::int32_t flags, ...);

// The master loop: answers Delay_Req messages with Delay_Resp and sends a Sync
// and Follow_Up burst every SyncInterval, until *stop is 1.
OXA_STATUS _VoskGenericTestTimesyncMasterMode(VOSK_ADAPTER_NODE* node,
                                              VOSK_TIME_SYNC_TEST_PARAMETERS* parameters,
                                              std::int32_t* stop);
// The slave loop: takes Sync and Follow_Up, sends Delay_Req, computes the path
// delay and offset from each Delay_Resp, corrects its clock and, every
// AdjustmentSamples samples, its frequency, until *stop is 1.
OXA_STATUS _VoskGenericTestTimesyncSlaveMode(VOSK_ADAPTER_NODE* node,
                                             VOSK_TIME_SYNC_TEST_PARAMETERS* parameters,
                                             std::int32_t* stop);
