// The switch family's test queues: queue records, rings and buffers in DMA
// memory, queue register programming, unit enables, queue disable, the
// current queues and the transmit mode (pull or push) of the queues.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// One transmit queue (the record getters copy all 72 bytes).
struct SWIV_TX_QUEUE_RECORD {
  // The 64-bit type keeps a full device address on 32-bit builds too. Only the four pointers in
  // this record change size with the platform.
  std::uint64_t ring_physical;
  void* ring;                          // descriptor count x 16 bytes, DMA, 4096-aligned
  void* shadow;                        // descriptor count x 16 bytes, heap
  std::uint32_t descriptor_count;      // multiple of 8
  std::uint32_t next_to_clean;
  std::uint32_t next_to_use;
  std::uint32_t free_count;
  std::uint32_t head_register;
  std::uint32_t tail_register;
  // Signed so that -1 lies outside the pool's slot numbers and can mark a descriptor that holds no
  // buffer.
  std::int32_t* buffer_indexes;        // TX pool slot per descriptor, -1 none
  std::uint64_t head_write_back_physical;
  // volatile because the device updates this word by DMA: without it the compiler could keep an
  // old value in a register and a polling loop would not see the change.
  volatile std::uint32_t* head_write_back;  // 4 bytes, DMA
};
// The 64-bit layout has no padding: 8 + 8 + 8 bytes of addresses and six 4-byte fields put
// buffer_indexes at 48, then the write-back address at 56 and its pointer at 64 give 72. The
// getters copy the record as raw bytes, so adding or moving a field changes what callers receive.
static_assert(sizeof(void*) != 8 || sizeof(SWIV_TX_QUEUE_RECORD) == 72);
static_assert(sizeof(void*) != 8 || offsetof(SWIV_TX_QUEUE_RECORD, buffer_indexes) == 48);
static_assert(sizeof(void*) != 8 || offsetof(SWIV_TX_QUEUE_RECORD, head_write_back) == 64);
// On 32-bit builds four pointers lose 4 bytes each, 72 - 16 = 56. The numbers hold where a 64-bit
// integer inside a structure is aligned to 4 bytes: head_write_back_physical then starts at 44.
// With 8-byte alignment it would move to 48 and these asserts would stop the build.
static_assert(sizeof(void*) != 4 || sizeof(SWIV_TX_QUEUE_RECORD) == 56);
static_assert(sizeof(void*) != 4 || offsetof(SWIV_TX_QUEUE_RECORD, buffer_indexes) == 40);
static_assert(sizeof(void*) != 4 || offsetof(SWIV_TX_QUEUE_RECORD, head_write_back) == 52);

// One receive queue: the adapter layer's record and the family's extension.
struct SWIV_RX_QUEUE_RECORD {
  // Must stay the first member: at offset 0, the address of the family's record is also the
  // address of the adapter layer's record.
  OXA_RX_QUEUE_RECORD base;
  std::uint32_t descriptor_type;       // 1 once programmed (the only type)
  // Fills the extension to 24 bytes, so 72 + 4 + 20 = 96 on 64-bit builds. A new field has to take
  // its bytes from here, or the size asserts fail.
  std::uint8_t reserved[20];
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_RX_QUEUE_RECORD) == 72);
static_assert(sizeof(void*) != 8 || sizeof(SWIV_RX_QUEUE_RECORD) == 96);
static_assert(sizeof(void*) != 8 || offsetof(SWIV_RX_QUEUE_RECORD, descriptor_type) == 72);
// The 32-bit check is relative to the base record, so it pins the 24-byte extension without fixing
// the size of the base.
static_assert(sizeof(void*) != 4 || sizeof(SWIV_RX_QUEUE_RECORD) == sizeof(OXA_RX_QUEUE_RECORD) + 24);

// Queue counts and ring geometry.
inline constexpr std::uint32_t SWIV_QUEUE_COUNT = 128;
// With 16-byte descriptors a default transmit ring takes 32 x 16 = 512 bytes. A replacement value
// must remain a multiple of 8, as descriptor_count requires.
inline constexpr std::uint32_t SWIV_TX_DEFAULT_DESCRIPTORS = 32;
// With 32-byte descriptors a default receive ring takes 128 x 32 = 4096 bytes, exactly one
// SWIV_RING_ALIGNMENT unit.
inline constexpr std::uint32_t SWIV_RX_DEFAULT_DESCRIPTORS = 128;
inline constexpr std::uint32_t SWIV_TX_DESCRIPTOR_BYTES = 16;
// Twice the transmit size, so ring length and descriptor address arithmetic cannot be shared
// between the two directions without passing the size.
inline constexpr std::uint32_t SWIV_RX_DESCRIPTOR_BYTES = 32;
inline constexpr std::uint32_t SWIV_RING_ALIGNMENT = 4096;
inline constexpr std::uint32_t SWIV_MAX_BUFFER_BYTES = 15360;
inline constexpr std::uint32_t SWIV_TX_MIN_POOL_BUFFERS = 32;
inline constexpr std::uint32_t SWIV_RX_DESCRIPTOR_TYPE = 1;

// Transmit modes.
inline constexpr std::uint32_t SWIV_TX_MODE_PULL = 0;
inline constexpr std::uint32_t SWIV_TX_MODE_PUSH = 1;
// Lies outside the two real modes. The mode getters return a bare number without a status, so this
// value must not be mistaken for a mode to program.
inline constexpr std::uint32_t SWIV_TX_MODE_UNKNOWN = 2;

// Queue registers (b = 64 x queue).
constexpr std::uint32_t SWIV_REG_TDBAL(std::uint32_t q) { return 0x8000 + 0x40 * q; }
// These helpers give register numbers that count 32-bit words, not byte offsets; the register
// access code multiplies them by 4. Queue 1 gives 0x8001 + 0x40 = 0x8041, which is byte offset
// 0x20104. No helper checks its argument, so the caller keeps q below SWIV_QUEUE_COUNT.
constexpr std::uint32_t SWIV_REG_TDBAH(std::uint32_t q) { return 0x8001 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_TDLEN(std::uint32_t q) { return 0x8002 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_TX_WORD3(std::uint32_t q) { return 0x8003 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_TDH(std::uint32_t q) { return 0x8004 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_TDT(std::uint32_t q) { return 0x8005 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_TX_WORD12(std::uint32_t q) { return 0x800C + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_TX_WORD14(std::uint32_t q) { return 0x800E + 0x40 * q; }
// The receive blocks use the same 64-word stride. For queue 127 the block starts at 0x4000 +
// 0x1FC0 = 0x5FC0, so the valid receive queues end well below the transmit blocks at 0x8000.
constexpr std::uint32_t SWIV_REG_RDBAL(std::uint32_t q) { return 0x4000 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_RDBAH(std::uint32_t q) { return 0x4001 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_RDLEN(std::uint32_t q) { return 0x4002 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_RX_WORD3(std::uint32_t q) { return 0x4003 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_RDH(std::uint32_t q) { return 0x4004 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_RDT(std::uint32_t q) { return 0x4005 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_RX_WORD7(std::uint32_t q) { return 0x4007 + 0x40 * q; }
constexpr std::uint32_t SWIV_REG_SRRCTL(std::uint32_t q) { return 0x4009 + 0x40 * q; }
inline constexpr std::uint32_t SWIV_REG_DMA_CONTROL = 0x20C3;
// The first of consecutive register numbers: with SWIV_DGLORTMAP_COUNT entries the range is 0x30
// to 0x37.
inline constexpr std::uint32_t SWIV_REG_DGLORTMAP = 0x30;  // 8 registers
inline constexpr std::uint32_t SWIV_DGLORTMAP_COUNT = 8;
inline constexpr std::uint32_t SWIV_DGLORTMAP_ALL = 0xFFFF0000u;
inline constexpr std::uint32_t SWIV_TXDCTL_PUSH = 0x10000000u;
inline constexpr std::uint32_t SWIV_RXQCTL_PROGRAM = 0xFD;
inline constexpr std::uint32_t SWIV_DMA_TX_UNIT = 0x1;
inline constexpr std::uint32_t SWIV_DMA_RX_UNIT = 0x10;
// Includes SWIV_DMA_RX_UNIT: 0x110 is 0x10 plus bit 8. Writing the whole value therefore sets the
// receive unit bit as well, and a test for the unit alone has to mask with 0x10.
inline constexpr std::uint32_t SWIV_DMA_RX_PROGRAMMED = 0x110;
// The two flags combine to 0x8100; a buffer size placed in the same register must leave bits 8 and
// 15 alone.
inline constexpr std::uint32_t SWIV_SRRCTL_FLAGS = 0x100 | 0x8000;

// Status codes of the queue code.
inline constexpr OXA_STATUS SWIV_OXA_QUEUE_DISABLE_FAILED = 0xC86A1004;
inline constexpr OXA_STATUS SWIV_OXA_TRANSMIT_TIMEOUT = 0xC86A2024;
inline constexpr OXA_STATUS SWIV_OXA_HEAD_WRITEBACK_FAILED = 0xC86A2027;
inline constexpr OXA_STATUS SWIV_OXA_POOL_PARTIAL = 0xC86A202E;

// Debug mask of the queue resources.
inline constexpr std::uint32_t SWIV_DEBUG_QUEUES = 0x200000;
// A different single bit from SWIV_DEBUG_QUEUES, so the two can be combined in one mask or
// switched separately.
inline constexpr std::uint32_t SWIV_DEBUG_TXRX = 0x20;

// Queue records of a queue (null when the array is missing or the queue is
// beyond the count).
SWIV_TX_QUEUE_RECORD* _OxaSwivTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
SWIV_RX_QUEUE_RECORD* _OxaSwivRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// RX buffer and TX pool buffer size.
std::uint32_t _OxaSwivBufferSize();

// Initialisation and life-cycle queue work.
OXA_STATUS _OxaSwivInitializeQueues(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivStartQueues(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivApplyDefaultTxMode(OXA_ADAPTER_HANDLE handle);
void _OxaSwivReleaseQueues(OXA_ADAPTER_HANDLE handle);

// Resources.
OXA_STATUS _OxaSwivAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t amount, void* flags);
OXA_STATUS _OxaSwivAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t amount, void* flags);
// Here flags is a plain 32-bit number, while the forms for all queues take a pointer; the two
// arguments are not interchangeable.
OXA_STATUS _OxaSwivAllocateTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t amount,
                                                     std::uint32_t flags, std::uint32_t queue);
OXA_STATUS _OxaSwivAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t amount,
                                                    std::uint32_t flags, std::uint32_t queue);
OXA_STATUS _OxaSwivFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivFreeTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaSwivFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaSwivGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* out);
// The output type is the adapter layer's record, 24 bytes smaller than SWIV_RX_QUEUE_RECORD. Only
// the base part fits: copying the family's whole record would write past the caller's buffer.
OXA_STATUS _OxaSwivGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* out);
// The caller passes the adapter layer's transmit type although the family keeps its own, so the
// two layouts have to agree over the bytes that are copied.
OXA_STATUS _OxaSwivGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_TX_QUEUE_RECORD* out);
OXA_STATUS _OxaSwivGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                OXA_RX_QUEUE_RECORD* out);
OXA_STATUS _OxaSwivGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaSwivGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
// The count and current-queue getters return the number itself, with no status beside it, so a
// caller cannot tell a refusal from a real value by the type alone.
std::uint32_t _OxaSwivGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle);

// Programming, units, selection and modes.
OXA_STATUS _OxaSwivSetupTxRxResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetupTransmitStructures(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetupReceiveStructures(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetupTransmitStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaSwivSetupReceiveStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaSwivSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
OXA_STATUS _OxaSwivSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
// One entry serves both directions: transmit chooses which of the two queues with this number is
// meant, since transmit and receive queues are numbered separately, each from 0.
OXA_STATUS _OxaSwivDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaSwivDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
BOOLEAN _OxaSwivIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaSwivSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaSwivSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
std::uint32_t _OxaSwivGetRxDescriptorType(OXA_ADAPTER_HANDLE handle);
// SWIV_RX_DESCRIPTOR_TYPE is the single type the family knows, so there is no second value to
// switch to.
OXA_STATUS _OxaSwivSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
std::uint32_t _OxaSwivGetTxMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
std::uint32_t _OxaSwivGetQueueTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaSwivSetQueueTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t mode);
OXA_STATUS _OxaSwivSetTxModeInAllQueues(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);

// Fills the queue slots of the operation table.
void _OxaSwivSetupQueueOperations(OXA_ADAPTER_OPERATIONS& ops);
