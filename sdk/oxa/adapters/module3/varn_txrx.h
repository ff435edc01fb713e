// The 10G module's own transmit and receive rings: ring resources and their
// programming, queue selection and units, the blast sizing, completion
// methods, the send, confirm, load and receive paths with their counters, the
// transmit offload descriptors with SetOffloadMode, and the revision-0 Sulvek
// variants whose rings hold every software-written descriptor complemented.
//
// Descriptors are 16 bytes, four little-endian words w0-w3; w0-w1 form the
// first 64-bit word (the buffer address).
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// Gives the module's transmit and receive code one shared view of the hardware: the descriptor
// layout, the register offset of each queue's ring fields, status values, and the functions that
// work on the rings. Work is addressed by adapter handle plus queue number or queue record; the
// number also selects the register block through the constexpr offset functions. The traffic paths
// shared by both descriptor forms take a VarnRingForm, so the ordinary and revision-0 entry points
// can differ only in that argument. Callers reach the routines through an operations table, where
// the revision-0 variants must be installed last, or the ordinary entries would replace them.
struct VARN_DESCRIPTOR {
  std::uint32_t w[4];
};
// The size is also the step between neighbouring descriptors when a ring is treated as an array:
// index 3 starts at byte 48. An extra member would move every descriptor after the first.
static_assert(sizeof(VARN_DESCRIPTOR) == 16);

// Burst-transmit settings kept with the transmit buffer pool.
struct VARN_BLAST_RECORD {
  std::uint32_t CurrentSlot;     // next packet slot in the current blast buffer
  std::uint32_t SlotsPerBuffer;
  // Rounding keeps each slot start on a 64-byte step from the buffer start: a 1514-byte packet
  // takes a 1536-byte slot (24 x 64), while a 64-byte packet stays at 64. Slot n therefore begins
  // at n x SlotSize, not at n x packet size.
  std::uint32_t SlotSize;        // packet size rounded up to 64
};

// The adapter record's transmit offload parameters as this family reads them
// (the first 36 bytes of the record's parameter area).
struct VARN_TX_OFFLOAD_RECORD {
  // The record is an overlay on raw parameter bytes, so the position of each field matters more
  // than its name. Natural alignment is assumed; packing the struct would shift everything after
  // Unused2.
  std::uint16_t RequestFlags;
  std::uint16_t MacHeaderLength;
  std::uint16_t IpHeaderLength;
  std::uint16_t IpVersion;        // 1: IPv4
  std::uint16_t L4HeaderLength;
  std::uint16_t L4Protocol;       // 1 TCP, 0 UDP, other SCTP
  // The unused members hold offsets. Removing this one would pull the later fields away from the
  // bytes they are meant to read.
  std::uint16_t Unused1;
  // This byte sits at offset 14 and is followed by one padding byte, so Unused3 lands at 16. Two
  // more padding bytes then put Mss at 20, the next multiple of four.
  std::uint8_t Unused2;
  std::uint16_t Unused3;
  std::uint32_t Mss;
  std::uint16_t PayloadLength;
  std::uint16_t Unused4;
  std::uint8_t EspTrailerLength;
  // Offset 29, directly after EspTrailerLength at 28. The two single bytes fill a 16-bit slot,
  // which lets FcoeLength start at 30 without padding.
  std::uint8_t ContextChanged;
  std::uint16_t FcoeLength;
  std::uint8_t TunnelLengthA;
  // Offset 33 is the last named byte. Two bytes of tail padding follow, because Mss gives the
  // struct 4-byte alignment, and that brings the size to 36.
  std::uint8_t TunnelLengthB;
};
// This catches a change in total size, but not two fields of equal width trading places, nor a new
// byte absorbed by padding. Check offsets by hand when editing the record.
static_assert(sizeof(VARN_TX_OFFLOAD_RECORD) == 36);
// Guards the overlay itself: reading the parameter area through this struct must not run past the
// area's end.
static_assert(sizeof(VARN_TX_OFFLOAD_RECORD) <= OXA_TX_OFFLOAD_PARAMETERS_SIZE);

// ---- registers (q: queue number) ----
constexpr std::uint32_t VarnRxRingRegister(std::uint32_t q, std::uint32_t field) {
  // Queues 64 and up use a second block, but the full queue number is still multiplied, so the
  // base is 0x1000 lower than the block's first register. Queue 63 gives 0x1FC0 + field, queue 64
  // gives 0xC000 + 0x1000 = 0xD000 + field. Subtracting 64 from q here would give wrong offsets.
  // No upper bound is checked.
  return (q < 64 ? 0x1000u : 0xC000u) + 0x40u * q + field;
}
// The VARN_RX_ values are offsets inside one queue's 0x40-byte block, to be passed as the field
// argument of VarnRxRingRegister. Used alone they do not address a ring register.
inline constexpr std::uint32_t VARN_RX_BASE_LOW = 0x00;
inline constexpr std::uint32_t VARN_RX_BASE_HIGH = 0x04;
inline constexpr std::uint32_t VARN_RX_LENGTH = 0x08;
inline constexpr std::uint32_t VARN_RX_HEAD = 0x10;
inline constexpr std::uint32_t VARN_RX_TAIL = 0x18;
inline constexpr std::uint32_t VARN_RX_CONTROL = 0x28;
constexpr std::uint32_t VarnSrrctl(std::uint32_t q) {
  // The first 16 queues have a compact array with a 4-byte step, and later ones use field 0x14 of
  // their ring block. Queue 15 gives 0x213C and queue 16 gives 0x1414. From queue 64 the ring
  // function's own split applies as well, so queue 64 gives 0xD014.
  return q <= 15 ? 0x2100u + 4u * q : VarnRxRingRegister(q, 0x14);
}
// One 32-bit register per number, so the step is 4 and not the 0x40 of the ring blocks: 3 gives
// 0xF00C.
constexpr std::uint32_t VarnVmolr(std::uint32_t q) { return 0xF000u + 4u * q; }
// Transmit blocks run on without the split the receive side has at queue 64: that queue is simply
// at 0x7000, and queue 127 at 0x7FC0. The receive formula cannot be reused here.
constexpr std::uint32_t VarnTxRingRegister(std::uint32_t q, std::uint32_t field) { return 0x6000u + 0x40u * q + field; }
inline constexpr std::uint32_t VARN_TX_BASE_LOW = 0x00;
inline constexpr std::uint32_t VARN_TX_BASE_HIGH = 0x04;
inline constexpr std::uint32_t VARN_TX_LENGTH = 0x08;
inline constexpr std::uint32_t VARN_TX_HEAD = 0x10;
inline constexpr std::uint32_t VARN_TX_TAIL = 0x18;
inline constexpr std::uint32_t VARN_TX_CONTROL = 0x28;
inline constexpr std::uint32_t VARN_TX_WRITEBACK_LOW = 0x38;
// The highest field in the transmit block. Being 4 bytes wide it ends exactly at 0x40, where the
// next queue's block begins.
inline constexpr std::uint32_t VARN_TX_WRITEBACK_HIGH = 0x3C;
// A single bit, number 25, so it can be tested or merged without disturbing the rest of a control
// value.
inline constexpr std::uint32_t VARN_QUEUE_ENABLE = 0x02000000;
// From here on the values are complete register offsets that go straight to the read and write
// helpers; adding a queue offset to them would hit another register.
inline constexpr std::uint32_t VARN_RXCTRL = 0x3000;
inline constexpr std::uint32_t VARN_DMATXCTL = 0x4A80;
inline constexpr std::uint32_t VARN_FCTRL = 0x5080;
inline constexpr std::uint32_t VARN_HLREG0 = 0x4240;

// ---- completion methods ----
inline constexpr std::uint32_t VARN_COMPLETION_DESCRIPTOR = 1;
inline constexpr std::uint32_t VARN_COMPLETION_HEAD_TAIL = 2;
inline constexpr std::uint32_t VARN_COMPLETION_HEAD_WRITEBACK = 4;

// ---- status codes ----
inline constexpr OXA_STATUS VARN_OXA_TRANSMIT_TIMEOUT = 0xC86A2024;
inline constexpr OXA_STATUS VARN_OXA_NOTHING_TO_DO = 0xC86A2026;
inline constexpr OXA_STATUS VARN_OXA_HEAD_WRITEBACK_INVALID = 0xC86A2027;
inline constexpr OXA_STATUS VARN_OXA_POOL_PARTIAL = 0xC86A202E;
inline constexpr OXA_STATUS VARN_OXA_OFFLOADS_EXCLUSIVE = 0xC86A8001;

// ---- debug masks ----
inline constexpr std::uint32_t VARN_DEBUG_RING = 0x8;
// These masks overlap: 0x18 contains the ring bit 0x8, and the offload mask 0x38 contains both
// 0x18 and the descriptor bit 0x20. A plain nonzero AND therefore also matches when only a shared
// bit is set.
inline constexpr std::uint32_t VARN_DEBUG_QUEUE = 0x18;
inline constexpr std::uint32_t VARN_DEBUG_DESCRIPTOR = 0x20;
inline constexpr std::uint32_t VARN_DEBUG_OFFLOAD = 0x38;
// Bit 20 shares nothing with the masks above, so detail output can be selected independently of
// them.
inline constexpr std::uint32_t VARN_DEBUG_OFFLOAD_DETAIL = 0x100000;

// ---- statistics counters this code keeps ----
inline constexpr std::uint32_t VARN_STAT_CRC_ERRORS = 0;
inline constexpr std::uint32_t VARN_STAT_VF_RX_PACKETS = 58;
inline constexpr std::uint32_t VARN_STAT_VF_TX_PACKETS = 61;
inline constexpr std::uint32_t VARN_STAT_VF_RX_BYTES = 62;
inline constexpr std::uint32_t VARN_STAT_VF_TX_BYTES = 63;
// A second number for VF receive bytes besides 62. Code that changes how these bytes are counted
// has to consider both.
inline constexpr std::uint32_t VARN_STAT_VF_RX_BYTES_COPY = 79;
inline constexpr std::uint32_t VARN_STAT_TOTAL_RX_PACKETS = 80;
inline constexpr std::uint32_t VARN_STAT_TOTAL_TX_PACKETS = 81;

// ---- shared helpers ----
// The receive and transmit buffer size: 16 KB or the largest contiguous
// allocation, whichever is smaller.
std::uint32_t _OxaVarnBufferSize();
std::uint32_t _OxaVarnReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
// The offset is the finished one, as returned by VarnRxRingRegister and its relatives, since no
// queue number is passed here.
void _OxaVarnWriteRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
// The queue's record; null when the queue number is out of range or the array is missing.
OXA_TX_QUEUE_RECORD* _OxaVarnTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_RX_QUEUE_RECORD* _OxaVarnRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
void _OxaVarnReadRingDescriptor(void* ring, std::uint32_t index, VARN_DESCRIPTOR* descriptor);
// Neither this signature nor the read one carries the ring's size, so the caller must wrap the
// index before the call. On a ring of 128 descriptors the index after 127 is 0.
void _OxaVarnWriteRingDescriptor(void* ring, std::uint32_t index, VARN_DESCRIPTOR* descriptor);
inline std::uint64_t VarnFirstWord(const VARN_DESCRIPTOR& d) {
  // w[1] is widened before the shift, because shifting a 32-bit value by 32 is undefined. With
  // w[0] = 0x1000 and w[1] = 2 the result is 0x200001000.
  return (std::uint64_t{d.w[1]} << 32) | d.w[0];
}
inline void VarnSetFirstWord(VARN_DESCRIPTOR* d, std::uint64_t value) {
  // The exact inverse of VarnFirstWord. The cast keeps the low 32 bits, the shift brings down the
  // high ones, and w[2] and w[3] stay as they were.
  d->w[0] = static_cast<std::uint32_t>(value);
  d->w[1] = static_cast<std::uint32_t>(value >> 32);
}
inline void VarnComplement(VARN_DESCRIPTOR* d) {
  // The loop variable must be a reference, or the descriptor would stay unchanged. Applying it
  // twice restores the original. An address such as 0x12345000 becomes 0xFFFFFFFFEDCBAFFF, whose
  // top byte 0xFF is exactly what VarnLooksComplemented tests for; that test relies on plain first
  // words having a smaller top byte.
  for (std::uint32_t& word : d->w) word = ~word;
}
// The revision-0 Sulvek: its rings hold complemented descriptors.
bool _OxaVarnIsSulvekRev0(OXA_ADAPTER_HANDLE handle);

// ---- ring resources and queues ----
OXA_STATUS _OxaVarnAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused);
OXA_STATUS _OxaVarnAllocateTxBlastResources(OXA_ADAPTER_HANDLE handle, std::uint32_t packet_size, void* total);
OXA_STATUS _OxaVarnAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused);
OXA_STATUS _OxaVarnFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaVarnAllocateReceiveResourcesOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                   std::uint32_t source);
OXA_STATUS _OxaVarnAllocateTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused,
                                                     OXA_TX_QUEUE_RECORD* queue);
// The receive form takes a queue number where the transmit form above takes a queue record, so the
// two calls are not interchangeable.
OXA_STATUS _OxaVarnAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused,
                                                    std::uint32_t queue);
OXA_STATUS _OxaVarnFreeTransmitQueueResources(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue);
// The record and q must describe the same queue; nothing in the signature ties them together.
OXA_STATUS _OxaVarnResetTransmitQueue(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t q);
OXA_STATUS _OxaVarnSetupReceiveQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaVarnSetupTransmitAndReceiveResources(OXA_ADAPTER_HANDLE handle);
// Hands back a pointer to a record through a double pointer, whereas the GetTransmitQueueRecord
// forms below expect a record supplied by the caller.
OXA_STATUS _OxaVarnGetCurrentTransmitQueueRecordAddress(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD** record);
OXA_STATUS _OxaVarnDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaVarnSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaVarnSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
// Returns the type itself rather than a status, so the result must not be compared with OXA_STATUS
// values.
std::uint32_t _OxaVarnGetRxDescriptorType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetTxDescriptorType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, BOOLEAN transmit);
std::uint32_t _OxaVarnGetResourceCalculationMethods(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);
OXA_STATUS _OxaVarnGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record);
OXA_STATUS _OxaVarnGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record);
OXA_STATUS _OxaVarnGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                OXA_RX_QUEUE_RECORD* record);
OXA_STATUS _OxaVarnGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_TX_QUEUE_RECORD* record);
// The current queue is state that outlasts the call. Code that switches it temporarily should read
// the old number first and put it back.
OXA_STATUS _OxaVarnSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaVarnSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
std::uint32_t _OxaVarnGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaVarnIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaVarnGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaVarnGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);

// ---- send, confirm, load, blast, receive, counters ----
OXA_STATUS _OxaVarnTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t length,
                                void* flags);
OXA_STATUS _OxaVarnTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                          std::uint32_t length, std::uint32_t tries, void* flags);
OXA_STATUS _OxaVarnTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                              void* data, std::uint32_t length,
                                                              std::uint32_t tries, std::uint32_t unused,
                                                              void* descriptor);
OXA_STATUS _OxaVarnTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* descriptor);
OXA_STATUS _OxaVarnTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                                    std::uint32_t length, std::uint32_t unused, void* descriptor);
// Here the record comes before tries, and the queue number comes last, unlike the send functions,
// which take the number right after the handle. As tries and q are both 32-bit integers, swapping
// them compiles silently.
OXA_STATUS _OxaVarnConfirmTransmit(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t tries,
                                   std::uint32_t q);
OXA_STATUS _OxaVarnGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count);
OXA_STATUS _OxaVarnGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* count);
OXA_STATUS _OxaVarnReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer, std::uint32_t* length,
                               std::uint32_t* flags);
OXA_STATUS _OxaVarnReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                                   std::uint32_t* length, std::uint32_t* flags, void* descriptor);
// The descriptor is named by its ring index, so a caller has to keep that index for as long as it
// holds the descriptor.
OXA_STATUS _OxaVarnReturnReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t index);
OXA_STATUS _OxaVarnLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                               std::uint32_t total_size, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaVarnTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                   std::uint32_t total_size, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaVarnLoadBlastPackets(OXA_ADAPTER_HANDLE handle, void* packet, std::uint32_t length);
OXA_STATUS _OxaVarnTransmitBlastPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* count);
OXA_STATUS _OxaVarnUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive);
std::uint32_t _OxaVarnGetHwStatFailures(OXA_ADAPTER_HANDLE handle);
// The receive flags of a written-back descriptor (the adapter layer's
// encoding). `full` adds the security, RSS and EtherType-filter decoding.
std::uint32_t _OxaVarnDecodeReceiveFlags(OXA_ADAPTER_HANDLE handle, const VARN_DESCRIPTOR& d, std::uint32_t type,
                                         bool full);

// ---- offloads ----
OXA_STATUS _OxaVarnSetupOffloadsInDesc(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, VARN_DESCRIPTOR* data,
                                       VARN_DESCRIPTOR* context, std::uint8_t* send_context);
OXA_STATUS _OxaVarnSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask);
OXA_STATUS _OxaVarnEnableTxCrcAndPad(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnEnableTxCrc(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnEnableOffload20000(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaVarnEnableFcoeCrc(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
// The set-up routines of the offloads other code owns (filters, security,
// time sync, steering), reached from SetOffloadMode and the descriptor
// offloads. An empty entry answers 0xC86A0003.
struct VARN_OFFLOAD_SETUP_ROUTINES {
  // The Tavroth settings' transmit protection mode (0: MAC security unused).
  std::uint32_t (*TavrothTransmitMode)(OXA_ADAPTER_HANDLE);
  // Because entries may be empty, a caller tests the pointer before calling through it and answers
  // with the status named above when it is null.
  OXA_STATUS (*SetupTavroth)(OXA_ADAPTER_HANDLE, BOOLEAN);
  OXA_STATUS (*SetupIpSec)(OXA_ADAPTER_HANDLE, BOOLEAN);
  OXA_STATUS (*SetupTimeSync)(OXA_ADAPTER_HANDLE, BOOLEAN);
  OXA_STATUS (*SetupTupleFilters)(OXA_ADAPTER_HANDLE, BOOLEAN);
  OXA_STATUS (*EnableBcn)(OXA_ADAPTER_HANDLE, BOOLEAN);
  OXA_STATUS (*SetupRss)(OXA_ADAPTER_HANDLE, BOOLEAN);
  OXA_STATUS (*SetupSkimmetFilters)(OXA_ADAPTER_HANDLE, BOOLEAN);
  // Unlike the other set-up entries it takes a 32-bit value between the handle and the BOOLEAN, so
  // it needs its own call form.
  OXA_STATUS (*SetupVlanEtherTypes)(OXA_ADAPTER_HANDLE, std::uint32_t, BOOLEAN);
};
// The table is const, so its entries are fixed where it is defined. Members left out of an
// aggregate initializer become null, which is the empty entry described above; with a positional
// initializer, member order matters.
extern const VARN_OFFLOAD_SETUP_ROUTINES _OxaVarnOffloadSetupRoutines;

// ---- the paths shared by the ordinary and the revision-0 routines ----
// kComplemented: descriptors are written complemented, and one read that
// still shows the complemented form is complemented back before its fields
// are looked at.
enum class VarnRingForm { kPlain, kComplemented };
OXA_STATUS _OxaVarnSendDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t length,
                                  void* descriptor, VarnRingForm form);
// Same parameters as _OxaVarnConfirmTransmit and its revision-0 counterpart, plus the form.
// Choosing the wrong form would make the code look at inverted status bits.
OXA_STATUS _OxaVarnConfirm(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t tries,
                           std::uint32_t q, VarnRingForm form);
OXA_STATUS _OxaVarnCountFreeDescriptors(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* count,
                                        VarnRingForm form);
OXA_STATUS _OxaVarnLoad(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets, std::uint32_t total_size,
                        std::uint32_t packet_size, void* count, VarnRingForm form);
OXA_STATUS _OxaVarnHandOver(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets, std::uint32_t total_size,
                            std::uint32_t packet_size, void* count, VarnRingForm form);
// Takes the optional-looking descriptor argument of the ReceiveDataAndDescriptorOnQueue signature;
// _OxaVarnReceiveData has no such parameter.
OXA_STATUS _OxaVarnReceive(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer, std::uint32_t* length,
                           std::uint32_t* flags, void* descriptor, VarnRingForm form);
OXA_STATUS _OxaVarnCountReady(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* count,
                              VarnRingForm form);
OXA_STATUS _OxaVarnGiveBack(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t index, VarnRingForm form);
// True when the descriptor's first word shows the complemented form.
inline bool VarnLooksComplemented(const VARN_DESCRIPTOR& d) { return VarnFirstWord(d) > 0xFEFFFFFFFFFFFFFFull; }

// ---- revision-0 Sulvek ----
OXA_STATUS _OxaVarnSulvekRev0ConfigureReceiveRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// This and the following queue routines keep the exact parameter lists of their ordinary
// counterparts, which is what lets them take the same slots in the operations table. Change a
// signature in both places or in neither.
OXA_STATUS _OxaVarnSulvekRev0ReturnReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t index);
OXA_STATUS _OxaVarnSulvekRev0ConfirmTransmit(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue,
                                             std::uint32_t tries, std::uint32_t q);
OXA_STATUS _OxaVarnSulvekRev0TransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                                    std::uint32_t length, std::uint32_t tries, void* flags);
OXA_STATUS _OxaVarnSulvekRev0LoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                         std::uint32_t total_size, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaVarnSulvekRev0TransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                             std::uint32_t total_size, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaVarnSulvekRev0TransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                              void* data, std::uint32_t length,
                                                              std::uint32_t unused, void* descriptor);
OXA_STATUS _OxaVarnSulvekRev0ReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                             void* buffer, std::uint32_t* length,
                                                             std::uint32_t* flags, void* descriptor);
OXA_STATUS _OxaVarnSulvekRev0GetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count);
// The count comes back through the pointer and the return value is only the status, so check the
// status before using the count.
OXA_STATUS _OxaVarnSulvekRev0TransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                            std::uint32_t* count);
// Works on the adapter as a whole: it has no queue argument and follows the handle-plus-BOOLEAN
// shape of the offload enable functions, not that of the ring routines above.
OXA_STATUS _OxaVarnSulvekRev0EnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);

// Installs the ring and traffic operations the physical and the virtual
// functions share (the VF's set-up installs these and its own variants).
void _OxaVarnSetupSharedRingOperations(OXA_ADAPTER_OPERATIONS& ops);
// Installs the ring, traffic and offload operations in the table (the set-up
// routine calls it; the revision-0 Sulvek gets its variants last).
void _OxaVarnSetupTxRxOperations(OXA_ADAPTER_STRUCTURE* adapter);
