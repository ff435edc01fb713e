// The 10/100 family module: its family record, the controller's CSR window
// and command blocks, and the routines the operation table and the family's
// diagnostics reach. The controller has no separate hardware-code layer: the
// module drives its CSRs, command unit, receive unit, Microwire EEPROM and MII
// PHY itself.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module1/pernik_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// ---------------------------------------------------------------------------
// CSR window (byte offsets).
inline constexpr std::uint32_t PERNIK_CSR_WINDOW_SIZE = 32;
// Status, acknowledge, command and interrupt mask are four single bytes at 0x00 to 0x03 that share
// one dword. A 32-bit write at 0x00 would hit all four at once, so a change to one of them needs a
// byte-wide access.
inline constexpr std::uint32_t PERNIK_CSR_SCB_STATUS = 0x00;
inline constexpr std::uint32_t PERNIK_CSR_SCB_STAT_ACK = 0x01;
inline constexpr std::uint32_t PERNIK_CSR_SCB_COMMAND = 0x02;
inline constexpr std::uint32_t PERNIK_CSR_SCB_INTERRUPT_MASK = 0x03;
// A full dword at 0x04 to 0x07, the place for the 32-bit pointer that goes with an SCB command.
inline constexpr std::uint32_t PERNIK_CSR_SCB_GENERAL_POINTER = 0x04;
inline constexpr std::uint32_t PERNIK_CSR_PORT = 0x08;
inline constexpr std::uint32_t PERNIK_CSR_FLASH_CONTROL = 0x0C;
// Flash control at 0x0C and EEPROM control at 0x0E are the two halves of one dword, so a 32-bit
// write at 0x0C changes both.
inline constexpr std::uint32_t PERNIK_CSR_EEPROM_CONTROL = 0x0E;
inline constexpr std::uint32_t PERNIK_CSR_MDI_CONTROL = 0x10;
inline constexpr std::uint32_t PERNIK_CSR_EVENT = 0x18;
// The last dword of the window: 0x1C + 4 = 32, which is PERNIK_CSR_WINDOW_SIZE. A 32-bit access at
// any higher offset runs past the end.
inline constexpr std::uint32_t PERNIK_CSR_GENERAL_CONTROL = 0x1C;

// SCB command bytes.
inline constexpr std::uint8_t PERNIK_SCB_NOP = 0x00;
// Command unit commands sit in the high nibble and receive unit commands in the low one, so 0x60
// and 0x06 are the two load-base commands. The zero NOP leaves both units alone.
inline constexpr std::uint8_t PERNIK_SCB_CU_START = 0x10;
inline constexpr std::uint8_t PERNIK_SCB_CU_RESUME = 0x20;
inline constexpr std::uint8_t PERNIK_SCB_LOAD_DUMP_ADDRESS = 0x40;
inline constexpr std::uint8_t PERNIK_SCB_LOAD_CU_BASE = 0x60;
inline constexpr std::uint8_t PERNIK_SCB_DUMP_RESET = 0x70;
inline constexpr std::uint8_t PERNIK_SCB_RU_START = 0x01;
inline constexpr std::uint8_t PERNIK_SCB_RU_ABORT = 0x04;
inline constexpr std::uint8_t PERNIK_SCB_LOAD_RU_BASE = 0x06;

// Command blocks and receive frame descriptors.
inline constexpr std::uint32_t PERNIK_CB_SIZE = 2048;
// Sixteen bytes more than a command block (2064 - 2048), so the two sizes cannot stand in for each
// other when memory is allocated or cleared.
inline constexpr std::uint32_t PERNIK_RFD_SIZE = 2064;
// Two RFDs would need 4128 bytes, which is why each takes a 4096-byte piece of its own. The ring
// limit below follows from this value: 2^32 / 4096 = 0x100000. Change one and the other must be
// worked out again.
inline constexpr std::uint32_t PERNIK_RING_ALIGNMENT = 4096;
// A frame of this size leaves 2048 - 1518 = 530 bytes of a command block for the fields in front
// of the data.
inline constexpr std::uint32_t PERNIK_MAX_FRAME = 1518;
inline constexpr std::uint32_t PERNIK_DEFAULT_CB_COUNT = 64;
// At one 4096-byte piece per entry the defaults cost 64 * 4096 = 256 KiB for command blocks and
// 256 * 4096 = 1 MiB for RFDs.
inline constexpr std::uint32_t PERNIK_DEFAULT_RFD_COUNT = 256;
// Blocks and RFDs are linked by 32-bit physical addresses, each in its own
// 4096-aligned piece: a ring holds at most this many of them.
inline constexpr std::uint32_t PERNIK_MAX_RING_COUNT = 0x100000;
// Same value as PERNIK_CB_END_OF_LIST. Bit 15 alone does not tell a finished block from the end of
// the list; the 16-bit word it is read from does.
inline constexpr std::uint16_t PERNIK_CB_COMPLETE = 0x8000;
// The flags lie far above the command codes 0 to 4, so they can be ORed together: a transmit that
// suspends afterwards is 0x4004, and a NOP that ends the list is 0x8000.
inline constexpr std::uint16_t PERNIK_CB_SUSPEND = 0x4000;
inline constexpr std::uint16_t PERNIK_CB_END_OF_LIST = 0x8000;
inline constexpr std::uint16_t PERNIK_CB_NOP = 0;
inline constexpr std::uint16_t PERNIK_CB_IA_SETUP = 1;
inline constexpr std::uint16_t PERNIK_CB_CONFIGURE = 2;
inline constexpr std::uint16_t PERNIK_CB_TRANSMIT = 4;
inline constexpr std::uint32_t PERNIK_CONFIG_MAP_SIZE = 32;

// Statistics dump area.
inline constexpr std::uint32_t PERNIK_DUMP_AREA_SIZE = 184;
// Less than the whole dump area, but enough for the counters and the completion marker, which end
// at byte 68.
inline constexpr std::uint32_t PERNIK_DUMP_COPY_SIZE = 84;
inline constexpr std::uint32_t PERNIK_DUMP_COUNTERS = 16;
// The marker follows the counters directly: 16 counters of 4 bytes fill bytes 0 to 63.
inline constexpr std::uint32_t PERNIK_DUMP_COMPLETE_OFFSET = 64;
// A marker left by an earlier dump looks the same as a new one, so it tells something only if it
// was cleared before the dump was asked for.
inline constexpr std::uint32_t PERNIK_DUMP_COMPLETE = 0xA007;
// 16 counters from the dump, 5 that stay zero and 2 byte totals make 23.
inline constexpr std::uint32_t PERNIK_STATISTICS_COUNT = 23;

// Init flags the family reads.
inline constexpr std::uint32_t PERNIK_INIT_IO_ACCESS = 0x4;
// Each init flag is a single bit, so callers can OR them. Bit 31 is also in use, so the flags have
// to stay in an unsigned 32-bit type.
inline constexpr std::uint32_t PERNIK_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t PERNIK_INIT_EEPROM = 0x20000000;
inline constexpr std::uint32_t PERNIK_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t PERNIK_INIT_TXRX = 0x80000000;

// MAC types.
inline constexpr std::uint64_t PERNIK_MAC_TYPE_BASE = 0x10000;
inline constexpr std::uint64_t PERNIK_MAC_TYPE_FIXED = 0x10011;
// PERNIK_MAC_TYPE_BASE plus 8. The fixed type above is the base plus 0x11.
inline constexpr std::uint64_t PERNIK_MAC_TYPE_REVISION_8 = 0x10008;

// Status codes the family answers.
inline constexpr OXA_STATUS PERNIK_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
// These codes share the upper half 0xC86A and differ in the lower 16 bits.
inline constexpr OXA_STATUS PERNIK_OXA_NO_LINK = 0xC86A2008;
inline constexpr OXA_STATUS PERNIK_OXA_FLASH_NOT_FOUND = 0xC86A200D;
inline constexpr OXA_STATUS PERNIK_OXA_RESOURCE_UNAVAILABLE = 0xC86A2014;
inline constexpr OXA_STATUS PERNIK_OXA_HARDWARE_FAILURE = 0xC86A2019;
inline constexpr OXA_STATUS PERNIK_OXA_NO_RECEIVE_PENDING = 0xC86A2023;
inline constexpr OXA_STATUS PERNIK_OXA_TRANSMIT_TIMED_OUT = 0xC86A2024;
inline constexpr OXA_STATUS PERNIK_OXA_MAPPING_FAILED = 0xC86A8004;

// Debug masks.
inline constexpr std::uint32_t PERNIK_DEBUG_INIT = 0x200;
// PERNIK_DEBUG_ENTRY ORed with PERNIK_DEBUG_INIT; the link entry mask below is built the same way,
// 0x10000 | 0x800.
inline constexpr std::uint32_t PERNIK_DEBUG_INIT_ENTRY = 0x10200;
inline constexpr std::uint32_t PERNIK_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t PERNIK_DEBUG_LINK = 0x800;
inline constexpr std::uint32_t PERNIK_DEBUG_LINK_ENTRY = 0x10800;
inline constexpr std::uint32_t PERNIK_DEBUG_PHY = 0x1000;
inline constexpr std::uint32_t PERNIK_DEBUG_LINK_STATE = 0x2000;
inline constexpr std::uint32_t PERNIK_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t PERNIK_DEBUG_FAILURE = 0x20;
// Two bits, 0x800000 and 0x200000. The second is PERNIK_DEBUG_RINGS, so a test for any common bit
// matches both masks.
inline constexpr std::uint32_t PERNIK_DEBUG_MEMORY = 0xA00000;
inline constexpr std::uint32_t PERNIK_DEBUG_RINGS = 0x200000;

// ---------------------------------------------------------------------------
// Records.

struct PERNIK_STATISTICS {
  // The slots are 8 bytes wide while the dump's counters are 4, so the dump has to be widened
  // counter by counter and cannot be copied over this array.
  std::uint64_t Counter[PERNIK_STATISTICS_COUNT];  // 0-15 the dump's, 16-20 zero, 21 sent bytes, 22 received bytes
};
// 23 * 8 = 184. The dump area has the same size but a different layout, so equal sizes do not make
// the two interchangeable.
static_assert(sizeof(PERNIK_STATISTICS) == 184);
inline constexpr std::uint32_t PERNIK_STAT_TX_BYTES = 21;
inline constexpr std::uint32_t PERNIK_STAT_RX_BYTES = 22;

// Host entry of one command block (the ring is one array).
struct PERNIK_CB_ENTRY {
  // Kept in 64 bits, yet the blocks are linked by 32-bit addresses, so the memory has to lie below
  // 4 GiB.
  std::uint64_t PhysicalAddress;
  std::uint8_t* Block;               // 2048 bytes of DMA memory
  // Being 0 for configure, address set-up and NOP blocks, it can be added to a byte total without
  // first asking what the block was.
  std::uint32_t ByteCount;           // the frame the block carries, 0 for other commands
  // Separate from Block, so a packet can be prepared here without touching memory the controller
  // may be reading. A packet longer than 2048 bytes does not fit.
  std::uint8_t* Staging;             // 2048 bytes of host memory (LoadPackets)
  std::uint32_t StagedSize;
  // Host pointers for walking the ring. The controller cannot follow them; it uses the 32-bit
  // physical links, so both chains must describe the same order.
  PERNIK_CB_ENTRY* Next;
  PERNIK_CB_ENTRY* Previous;
};
// With 8-byte pointers, ByteCount and StagedSize are each followed by 4 bytes of padding, which
// gives 56. The check is skipped where pointers have another size.
static_assert(sizeof(void*) != 8 || sizeof(PERNIK_CB_ENTRY) == 56);

// Host entry of one receive frame descriptor.
struct PERNIK_RFA_ENTRY {
  std::uint64_t PhysicalAddress;
  std::uint8_t* Rfd;                 // 2064 bytes of DMA memory
  PERNIK_RFA_ENTRY* Next;
  PERNIK_RFA_ENTRY* Previous;
};
static_assert(sizeof(void*) != 8 || sizeof(PERNIK_RFA_ENTRY) == 32);

// State of one adapter. Diagnostics read the fields from Statistics to LoopbackMode by their
// layout, so their order and widths must stay as they are. New fields belong at the end, after the
// ones kept for the release.
struct PERNIK_ADAPTER {
  PERNIK_STATISTICS Statistics;
  // The host's pointer to the dump area; StatisticsDumpPhysical holds the address of the same
  // memory as the device sees it.
  std::uint8_t* StatisticsDump;      // 184 bytes of DMA memory
  PERNIK_RFA_ENTRY* RfaList;
  PERNIK_RFA_ENTRY* RxToProcess;
  // Start of the entry array. The ring is one array, so this pointer has to be kept for freeing
  // it, while CbToCleanUp and CbToSend point at entries inside it.
  PERNIK_CB_ENTRY* CbList;
  PERNIK_CB_ENTRY* CbToCleanUp;
  PERNIK_CB_ENTRY* CbToSend;
  // Holds 16 bits although the setter takes 32, so a pause time above 65535 cannot be represented
  // here.
  std::uint16_t FlowControlPauseTime;
  std::uint8_t PauseTimeLow;         // as SetFlowControlPauseTime last wrote them
  std::uint8_t PauseTimeHigh;
  std::uint8_t AdapterStarted;
  std::uint8_t ReceiveUnitEnabled;
  std::uint8_t CommandUnitRunning;
  // Zero doubles as "not detected yet", so it must not be used as a size. The unit is 16-bit
  // words: 64 here means 128 bytes.
  std::uint16_t EepromSize;          // words, 0 until detected
  std::uint8_t HardwareResetDone;
  // Host copy of the configuration. Changing a byte here does not alter the controller; the bytes
  // reach it in a configure command block.
  std::uint8_t ConfigByteMap[PERNIK_CONFIG_MAP_SIZE];
  std::uint32_t LoopbackMode;
  // Not part of the layout the diagnostics read: kept for the release.
  std::uint32_t CbCount;
  // Each RFD has its own piece of DMA memory, so the release must know how many there are to give
  // back.
  std::uint32_t RfdCount;
  std::uint64_t StatisticsDumpPhysical;
  std::uint32_t DeviceClass;
};

// ---------------------------------------------------------------------------
// Module entries and life cycle (pernik_i.cpp).
PERNIK_ADAPTER* _OxaPernikAdapter(OXA_ADAPTER_HANDLE handle);
// The row is an output and has meaning only when the result is true.
BOOLEAN _OxaPernikFindDeviceIdEntry(std::uint16_t device_id, PERNIK_DEVICE_ID_ROW* row);
// Works from raw header bytes and needs no handle, so a device can be judged before an adapter
// exists for it.
BOOLEAN _OxaPernikIsDeviceSupported(const std::uint8_t* header);
std::uint64_t _OxaPernikMacTypeFromIds(std::uint16_t vendor_id, std::uint16_t device_id, std::uint8_t revision);
// Unlike the lookup by ids, this one takes a handle, so the adapter record must exist first; the
// type found from the table is passed in.
std::uint64_t _OxaPernikGetMacTypeFromPhy(OXA_ADAPTER_HANDLE handle, std::uint64_t table_mac_type);
OXA_STATUS OxaPernikInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
// Must come before the first use of the _OxaPernikCsr helpers, since they go through the table
// chosen here. The init flags are passed in because PERNIK_INIT_IO_ACCESS bears on that choice.
OXA_STATUS _OxaPernikSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
OXA_STATUS _OxaPernikReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaPernikStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaPernikStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikResetHardware(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, std::uint32_t kind);
void* _OxaPernikGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
std::uint64_t _OxaPernikGetIoBarAddress(OXA_ADAPTER_HANDLE handle);
// The memory and port I/O routines have matching signatures for each width, so either set can fill
// the same table slots. The widths are separate because several CSRs are single bytes with
// unrelated neighbours.
OXA_STATUS _OxaPernikReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaPernikReadMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaPernikReadMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaPernikWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaPernikWriteMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaPernikWriteMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaPernikReadIoRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaPernikReadIoRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaPernikReadIoRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaPernikWriteIoRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaPernikWriteIoRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaPernikWriteIoRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaPernikSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _OxaPernikIsInterruptActive(OXA_ADAPTER_HANDLE handle);
void _OxaPernikSetIpSecControlBit(OXA_ADAPTER_HANDLE handle);
void _OxaPernikClearIpSecControlBit(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
std::uint32_t _OxaPernikGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);

// CSR access through the table the set-up chose (memory or port I/O).
std::uint8_t _OxaPernikCsrRead8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
// The read helpers return the value itself, so a caller gets no status and cannot tell a failed
// read from data.
std::uint16_t _OxaPernikCsrRead16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
std::uint32_t _OxaPernikCsrRead32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
// Writes come in 8 and 32 bits here. A 16-bit CSR write needs _OxaPernikWriteMacRegister16 or its
// I/O twin.
void _OxaPernikCsrWrite8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
void _OxaPernikCsrWrite32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);

// ---------------------------------------------------------------------------
// Command unit and configure byte map (pernik_cu.cpp).
typedef OXA_STATUS (*PERNIK_CB_FILLER)(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                       std::uint32_t length);
OXA_STATUS _OxaPernikIssueScbCommand(OXA_ADAPTER_HANDLE handle, std::uint8_t command, std::uint32_t pointer);
std::uint8_t _OxaPernikGetCommandUnitStatus(OXA_ADAPTER_HANDLE handle);
// Takes the data, its length and a filler, but no block: the block is supplied here and handed to
// the filler with the data. A new command therefore needs just a new filler with the
// PERNIK_CB_FILLER signature. What the filler writes must fit in 2048 bytes.
OXA_STATUS _OxaPernikExecuteCb(OXA_ADAPTER_HANDLE handle, const void* data, std::uint32_t length,
                               PERNIK_CB_FILLER filler);
OXA_STATUS _OxaPernikIssueFirstCb(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikFillIaSetupCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                   std::uint32_t length);
OXA_STATUS _OxaPernikFillConfigureCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                     std::uint32_t length);
// Gives ConfigByteMap its starting values, so it has to run before the map is first sent with
// _OxaPernikExecuteConfigure.
void _OxaPernikSetupDefaultConfigByteMap(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikGetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length);
// The length is a pointer even for setting, so callers need a variable and cannot pass a constant.
OXA_STATUS _OxaPernikSetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length);
void _OxaPernikPrintConfigByteMap(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaPernikExecuteConfigure(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Rings, transmit, receive and statistics (pernik_txrx.cpp).
OXA_STATUS _OxaPernikAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* options);
// The count must not exceed PERNIK_MAX_RING_COUNT, and the rings have to be allocated before the
// set-up routines below can link them.
OXA_STATUS _OxaPernikAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* options);
OXA_STATUS _OxaPernikFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
void _OxaPernikSetupTransmitStructures(OXA_ADAPTER_HANDLE handle);
void _OxaPernikSetupReceiveStructures(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count);
OXA_STATUS _OxaPernikGetTransmitResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaPernikGetReceiveResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                    std::uint32_t* count);
OXA_STATUS _OxaPernikFillTransmitCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                    std::uint32_t length);
// A filler for a block that carries no frame; the data and length parameters are there to match
// the filler type.
OXA_STATUS _OxaPernikFillEndOfListNopCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                        std::uint32_t length);
OXA_STATUS _OxaPernikTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* frame, std::uint32_t length,
                                  void* options);
// The extra polls argument bounds the wait for completion, which is the case
// PERNIK_OXA_TRANSMIT_TIMED_OUT exists for.
OXA_STATUS _OxaPernikTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* frame,
                                            std::uint32_t length, std::uint32_t polls, void* options);
OXA_STATUS _OxaPernikReceiveDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                        std::uint32_t* length, std::uint32_t* end_of_frame);
OXA_STATUS _OxaPernikSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaPernikSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaPernikLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t total,
                                 std::uint32_t packet_size, void* count);
OXA_STATUS _OxaPernikTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                     std::uint32_t total, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaPernikGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* out);
OXA_STATUS _OxaPernikGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* out);
OXA_STATUS _OxaPernikGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaPernikGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaPernikAllocateStatisticsMemory(OXA_ADAPTER_HANDLE handle);
void _OxaPernikFreeStatisticsMemory(OXA_ADAPTER_HANDLE handle);
// The buffer is untyped, so its length is the one hint of its size; a complete PERNIK_STATISTICS
// takes 184 bytes.
OXA_STATUS _OxaPernikGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaPernikClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second);
// Returns a number directly, not an OXA_STATUS, so the result must not be tested as a status code.
std::uint32_t _OxaPernikGetHwStatFailures(OXA_ADAPTER_HANDLE handle);
void _OxaPernikDumpTransmitRing(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Microwire EEPROM (pernik_eeprom.cpp).
std::uint32_t _OxaPernikDetectEepromSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaPernikReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaPernikWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaPernikWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                      BOOLEAN write_mac, std::uint16_t* current);
// Changing one word changes the sum, so this belongs after the last word of a series has been
// written.
OXA_STATUS _OxaPernikUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS _OxaPernikUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                  std::uint32_t words, BOOLEAN update);
std::uint32_t _OxaPernikGetManageabilityCrcType(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words);
// No buffer length is passed, so the caller must provide room for the whole string and its
// terminator.
OXA_STATUS _OxaPernikGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* buffer);
// A MAC address is 6 bytes, and the caller's buffer must have room for them.
OXA_STATUS _OxaPernikReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);

// ---------------------------------------------------------------------------
// PHY, link and loopback (pernik_link.cpp).
std::uint16_t _OxaPernikMdioCtrl(OXA_ADAPTER_HANDLE handle, std::uint32_t phy_address, std::uint32_t opcode,
                                 std::uint32_t reg, std::uint16_t data);
// The result is signed while _OxaPernikMdioCtrl takes an unsigned address. A negative result must
// be caught first, as -1 would turn into 0xFFFFFFFF; valid MII addresses are 0 to 31.
std::int32_t _OxaPernikGetPhyAddress(OXA_ADAPTER_HANDLE handle);
// MII keeps the id in two 16-bit registers, so the 32-bit value has to be put together from two
// reads.
OXA_STATUS _OxaPernikGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaPernikReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaPernikWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value);
// Looks at the id alone and touches no hardware, so the caller reads the id first.
BOOLEAN _OxaPernikIsTypeBPhy(std::uint32_t phy_id);
std::uint32_t _OxaPernikIsFiberAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
BOOLEAN _OxaPernikIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaPernikGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _OxaPernikGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaPernikResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
OXA_STATUS _OxaPernikGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* pause_time);
// The parameter is wider than the 16-bit field that keeps the pause time; values up to 0xFFFF fit.
OXA_STATUS _OxaPernikSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t pause_time);
OXA_STATUS _OxaPernikSetLoopbackMode(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
// This routine and the two default-settings ones take the adapter record itself, not a handle, and
// return nothing, so a caller learns of no failure.
void _OxaPernikSetupMdiMode(OXA_ADAPTER_STRUCTURE* record);
void _OxaPernikSetDefaultLinkSettings(OXA_ADAPTER_STRUCTURE* record);
void _OxaPernikSetDefaultAutoNegLinkSettings(OXA_ADAPTER_STRUCTURE* record);

// ---------------------------------------------------------------------------
// Flash window (pernik_flash.cpp).
BOOLEAN _OxaPernikIsMiniPciAdapter(const OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaPernikDetectFlash(OXA_ADAPTER_STRUCTURE* record, const OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaPernikMapAndIdFlash(OXA_ADAPTER_STRUCTURE* record);
// Counterpart of _OxaPernikMapAndIdFlash: the flash window must not be used once it has been
// released.
void _OxaPernikReleaseFlash(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaPernikGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaPernikFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
// Pairs with _OxaPernikFlashWriteEnable. Error paths between the two need this call as well, or
// the flash is left writable.
OXA_STATUS _OxaPernikFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
