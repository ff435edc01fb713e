// The module-4 family: a two-port controller whose register window is 4 KB,
// with most registers reached through two indirect index/data windows. The
// family has no separate hardware-code layer: the module does all register
// work itself.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// MAC type of module 4 as the adapter layer sees it.
inline constexpr std::uint64_t DUNMO_OXA_MAC_TYPE = 0x40001;

// Init flags the module tests.
inline constexpr std::uint32_t DUNMO_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t DUNMO_INIT_EEPROM = 0x20000000;
inline constexpr std::uint32_t DUNMO_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t DUNMO_INIT_TX_RX = 0x80000000;

// The register window: the device's first memory resource, 4 KB.
inline constexpr std::uint32_t DUNMO_REGISTER_WINDOW_SIZE = 4096;

// Registers of the window.
inline constexpr std::uint32_t DUNMO_REG_EEPROM_COMMAND = 0x20;
inline constexpr std::uint32_t DUNMO_REG_EEPROM_DATA = 0x24;
inline constexpr std::uint32_t DUNMO_REG_RESET = 0x30;
inline constexpr std::uint32_t DUNMO_REG_INDIRECT_INDEX = 0x50;  // + 8 x window
inline constexpr std::uint32_t DUNMO_REG_INDIRECT_DATA = 0x54;   // + 8 x window

// EEPROM command bits.
inline constexpr std::uint32_t DUNMO_EEPROM_READ = 0x10000;
inline constexpr std::uint32_t DUNMO_EEPROM_WRITE = 0x20000;

// Indirect registers (+ 0x200 x port where noted).
inline constexpr std::uint32_t DUNMO_IND_HARDWARE_READY = 0xA0;
inline constexpr std::uint32_t DUNMO_HARDWARE_READY_VALUE = 0x80;
inline constexpr std::uint32_t DUNMO_IND_TX_ENABLE = 0x2000;       // per port
inline constexpr std::uint32_t DUNMO_IND_MAC_CONFIG = 0x2004;      // per port
inline constexpr std::uint32_t DUNMO_IND_MAC_MASK = 0x2008;        // per port
inline constexpr std::uint32_t DUNMO_IND_RX_ENABLE = 0x200C;       // per port
inline constexpr std::uint32_t DUNMO_IND_MAC_CONTROL = 0x2010;     // per port
inline constexpr std::uint32_t DUNMO_IND_MDIO = 0x2084;            // always window 0
inline constexpr std::uint32_t DUNMO_IND_SERDES_STATUS = 0x2800;   // per port
inline constexpr std::uint32_t DUNMO_IND_SERDES_CONTROL = 0x2808;  // per port
inline constexpr std::uint32_t DUNMO_PORT_STRIDE = 0x200;

// The EEPROM: its fixed size, the section-2 words the family uses and the
// section signatures.
inline constexpr std::uint16_t DUNMO_EEPROM_WORDS = 1024;
inline constexpr std::uint32_t DUNMO_SECTION_COUNT = 5;
inline constexpr std::uint32_t DUNMO_S2_MAC = 5;        // three words
inline constexpr std::uint32_t DUNMO_S2_CHECKSUM = 63;  // sum of the 63 words before it
inline constexpr std::uint16_t DUNMO_SECTION_SIGNATURES[DUNMO_SECTION_COUNT] = {0x5746, 0x5753, 0x414D, 0x4F52,
                                                                               0x464E};

// Status codes of the module.
inline constexpr OXA_STATUS DUNMO_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS DUNMO_OXA_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS DUNMO_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS DUNMO_OXA_INVALID_EEPROM_WORD = 0xC86A200A;
inline constexpr OXA_STATUS DUNMO_OXA_BAD_SIGNATURE = 0xC86A200B;
inline constexpr OXA_STATUS DUNMO_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS DUNMO_OXA_INVALID_MAC_KIND = 0xC86A2026;
inline constexpr OXA_STATUS DUNMO_OXA_EEPROM_UNREADABLE = 0xC86A2029;
inline constexpr OXA_STATUS DUNMO_OXA_BAD_CHECKSUM = 0xC86A202A;
inline constexpr OXA_STATUS DUNMO_OXA_TIMEOUT = 0xC86A0004;

// Debug masks of the module.
inline constexpr std::uint32_t DUNMO_DEBUG_ENTRY_INIT = 0x10200;
inline constexpr std::uint32_t DUNMO_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t DUNMO_DEBUG_RESET = 0x100000;
inline constexpr std::uint32_t DUNMO_DEBUG_EEPROM = 0x40000;

// The family's 19 counters.
struct DUNMO_STATISTICS {
  std::uint64_t Counter[19];
};
static_assert(sizeof(DUNMO_STATISTICS) == 152);

// The family record of an open adapter.
struct DUNMO_ADAPTER {
  volatile std::uint8_t* RegisterBase;
  OXA_ADAPTER_STRUCTURE* Adapter;
  std::uint32_t PhyType;
  std::uint32_t PhyAddress;
  std::uint32_t PhyId;
  std::uint32_t PhyRevision;
  std::uint8_t PhyResetPending;
  std::uint8_t UseClause22;
  std::uint32_t PhyLoopbackActive;
  std::uint8_t Is10GbPhy;
  std::uint32_t EepromLayoutParsed;
  std::uint16_t EepromSize;
  std::uint16_t EepromSectionStart[DUNMO_SECTION_COUNT];
  std::uint16_t DeviceId;
  std::uint16_t VendorId;
  std::uint16_t SubsystemId;
  std::uint16_t SubsystemVendorId;
  std::uint8_t PortNumber;
  std::uint8_t RevisionId;
  std::uint32_t TxQueueCount;
  std::uint32_t RxQueueCount;
  std::uint32_t CurrentTxQueue;
  std::uint32_t CurrentRxQueue;
  std::uint32_t LoopbackMode;
  void* QueuePairs;
  void* CompletionQueues;
  void* EventQueue;
  void* ControlQpContext;
  void* ControlQpRing;
  std::uint32_t ControlQpIndex;
  DUNMO_STATISTICS Statistics;
  // The link state IsLinkStatusChanged last reported for this adapter.
  std::uint8_t LastLinkUp;
};

// The family record of an open adapter (null when there is none).
DUNMO_ADAPTER* _OxaDunmoAdapter(OXA_ADAPTER_HANDLE handle);

// Predicates. The id record is {vendor, device, subsystem vendor, subsystem,
// revision, spare}; the header is a PCI configuration header image.
std::uint64_t _OxaDunmoGetMacTypeFromIds(const OXA_PCI_IDS* ids);
BOOLEAN _OxaDunmoIsDeviceSupported(const std::uint8_t* header);

// Open, release, stop, reset and the operation table.
OXA_STATUS _OxaDunmoInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags);
OXA_STATUS _OxaDunmoReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoResetAdapter(OXA_ADAPTER_HANDLE handle);
void _OxaDunmoResetPort(OXA_ADAPTER_HANDLE handle);
void _OxaDunmoInitializeHardware(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
std::uint32_t _OxaDunmoGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);

// Register access: the 4 KB window and the indirect windows (0x2084 always
// through window 0, every other index through the port's window).
void* _OxaDunmoGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
OXA_STATUS _OxaDunmoReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaDunmoWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaDunmoWriteIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
OXA_STATUS _OxaDunmoReadIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
// Index + 0x200 x port.
std::uint32_t _OxaDunmoPortIndex(const DUNMO_ADAPTER* dunmo, std::uint32_t index);

// EEPROM: word access, layout, checksum, signatures, images and the MAC.
OXA_STATUS _OxaDunmoParseEepromLayout(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words);
OXA_STATUS _OxaDunmoReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value);
OXA_STATUS _OxaDunmoWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t value);
std::uint16_t _OxaDunmoGetEepromSectionStartOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t section);
OXA_STATUS _OxaDunmoCalculateEepromSwChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS _OxaDunmoUpdateEepromSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoVerifyEepromSignature(OXA_ADAPTER_HANDLE handle, std::uint32_t section);
OXA_STATUS _OxaDunmoWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                     BOOLEAN use_image_mac, std::uint16_t* current);
OXA_STATUS _OxaDunmoWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t image_words, std::uint32_t use_image_mac,
                                             std::uint16_t* buffer, std::uint32_t buffer_words);
OXA_STATUS _OxaDunmoWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* mac);
OXA_STATUS _OxaDunmoReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac);

// Flash: the fixed 1 MB part behind the flash controller (0x28 command:
// opcode << 24 | byte address, read: bit 0 busy, bits 2-1 FIFO state; 0x2C
// data).
inline constexpr std::uint32_t DUNMO_REG_FLASH_COMMAND = 0x28;
inline constexpr std::uint32_t DUNMO_REG_FLASH_DATA = 0x2C;
inline constexpr std::uint16_t DUNMO_FLASH_JEDEC_ID = 0x2020;
inline constexpr std::uint32_t DUNMO_FLASH_SIZE = 0x100000;
inline constexpr std::uint32_t DUNMO_FLASH_SECTOR = 0x10000;
inline constexpr OXA_STATUS DUNMO_OXA_FLASH_BAD_OPCODE = 0xFFFFFFE8;
inline constexpr OXA_STATUS DUNMO_OXA_FLASH_FIFO_NOT_EMPTY = 0xFFFFFFE7;
inline constexpr OXA_STATUS DUNMO_OXA_BUFFER_TOO_SMALL = 0xC86A0002;
inline constexpr OXA_STATUS DUNMO_OXA_FLASH_BAD_IMAGE = 0xC86A2010;
inline constexpr OXA_STATUS DUNMO_OXA_FLASH_NOT_IDENTIFIED = 0x086A200E;
inline constexpr std::uint32_t DUNMO_DEBUG_FLASH = 0x80000;

// Installs the fixed part in the adapter's flash information (MAC type
// 0x40001 only).
void _OxaDunmoSetFlashPartInfo(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaDunmoIssueFlashCommand(OXA_ADAPTER_HANDLE handle, std::uint8_t opcode, std::uint32_t address);
OXA_STATUS _OxaDunmoGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaDunmoGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
OXA_STATUS _OxaDunmoGetFlashName(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* length);
OXA_STATUS _OxaDunmoReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaDunmoReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaDunmoReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaDunmoReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length,
                                   OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaDunmoWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                    OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaDunmoEraseEntireFlashImage(OXA_ADAPTER_HANDLE handle);

// PHY: type and address from EEPROM section 2, clause-22 and clause-45
// frames through indirect 0x2084 (done: indirect 0x21F0 bit 0), the 10G
// firmware start and heartbeat, resets by type and the 1G set-up.
inline constexpr std::uint32_t DUNMO_IND_MDIO_DONE = 0x21F0;
inline constexpr std::uint32_t DUNMO_DEBUG_PHY = 0x200;
inline constexpr std::uint32_t DUNMO_DEBUG_PHY_READ = 0x80;
inline constexpr std::uint32_t DUNMO_DEBUG_PHY_WRITE = 0x100;
inline constexpr std::uint32_t DUNMO_DEBUG_PHY_RESET = 0x800;

OXA_STATUS _OxaDunmoIdentifyPhy(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoInitializePhy(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoResetPhy(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaDunmoCheckPhyFwHeartbeat(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoReadPhyRegisterClause45(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                            std::uint16_t* value);
OXA_STATUS _OxaDunmoWritePhyRegisterClause45(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                             std::uint16_t value);
std::int32_t _OxaDunmoGetPhyAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaDunmoReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaDunmoReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                        std::uint16_t* value);
OXA_STATUS _OxaDunmoWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaDunmoWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                         std::uint16_t value);

// Link: capabilities and settings, link state from the PHY or the SerDes, and
// link-change detection per adapter.
inline constexpr OXA_STATUS DUNMO_OXA_NO_LINK = 0xC86A2008;
inline constexpr std::uint32_t DUNMO_IND_SERDES_LANES = 0x280C;  // per port
std::uint32_t _OxaDunmoLinkCapabilities(const DUNMO_ADAPTER* dunmo);
OXA_STATUS _OxaDunmoGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
OXA_STATUS _OxaDunmoGetLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings);
OXA_STATUS _OxaDunmoGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
BOOLEAN _OxaDunmoIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS OxaDunmoResetLink(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
// Applies the settings' loopback mode: 0 none, 2 and 3 PHY loopback (kept as
// 2), 4 with PHY type 1 only (kept, no hardware action), others none.
OXA_STATUS _OxaDunmoSetLoopbackMode(OXA_ADAPTER_HANDLE handle, const OXA_LINK_SETTINGS* settings);

// Statistics: the 19 counters from the per-port counter registers, which clear
// when read.
inline constexpr std::uint32_t DUNMO_STATISTICS_BYTES = sizeof(DUNMO_STATISTICS);
OXA_STATUS _OxaDunmoGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaDunmoClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive);

// ---------------------------------------------------------------------------
// Queues: the control queue pair, the completion queues, the completion event
// queue and the Ethernet queue pair, all in host DMA memory.
inline constexpr OXA_STATUS DUNMO_OXA_NO_COMPLETION = 0xC86A8001;
inline constexpr OXA_STATUS DUNMO_OXA_NO_QUEUES = 0xC86A2014;
inline constexpr std::uint32_t DUNMO_REG_WQE_DOORBELL = 0x40;
inline constexpr std::uint32_t DUNMO_REG_CQ_ALLOCATE = 0x44;
inline constexpr std::uint32_t DUNMO_DOORBELL_SEND = 0x800000;
inline constexpr std::uint32_t DUNMO_CQ_ALLOCATE_FLAG = 0x20000000;
inline constexpr std::uint32_t DUNMO_RING_SLOTS = 32;
inline constexpr std::uint32_t DUNMO_WQE_BYTES = 64;
inline constexpr std::uint32_t DUNMO_CONTROL_CQ_ENTRIES = 32;
inline constexpr std::uint32_t DUNMO_CONTROL_CQE_BYTES = 32;
inline constexpr std::uint32_t DUNMO_NIC_CQ_ENTRIES = 66;
inline constexpr std::uint32_t DUNMO_NIC_CQE_BYTES = 16;
inline constexpr std::uint32_t DUNMO_CEQ_ENTRIES = 32;
inline constexpr std::uint32_t DUNMO_RECEIVE_DOORBELL_COUNT = 30;
inline constexpr std::uint32_t DUNMO_DEBUG_QUEUES = 0x800;
inline constexpr std::uint32_t DUNMO_DEBUG_COMPLETION = 0x100000;
inline constexpr std::uint32_t DUNMO_DEBUG_BAD_QP = 0x900000;
inline constexpr std::uint32_t DUNMO_DEBUG_TXRX = 0x20;
inline constexpr std::uint32_t DUNMO_DEBUG_TX_CQE = 0x8;
inline constexpr std::uint32_t DUNMO_DEBUG_RX_BUFFERS = 0x200000;
// Control WQE opcodes (bits 5-0 of word 0, echoed in the control CQE).
inline constexpr std::uint32_t DUNMO_OP_CREATE_QP = 0x00;
inline constexpr std::uint32_t DUNMO_OP_DESTROY_QP = 0x02;
inline constexpr std::uint32_t DUNMO_OP_CREATE_CQ = 0x03;
inline constexpr std::uint32_t DUNMO_OP_DESTROY_CQ = 0x05;
inline constexpr std::uint32_t DUNMO_OP_CREATE_CEQ = 0x16;
inline constexpr std::uint32_t DUNMO_OP_DESTROY_CEQ = 0x18;

struct DUNMO_CEQ {
  std::uint8_t* Ring;
  std::uint64_t RingPhysical;
  std::uint32_t EntryCount;
  std::uint32_t Index;
  std::uint8_t* HostBlock;  // 16 bytes
};

struct DUNMO_CQ {
  DUNMO_CEQ* EventQueue;
  std::uint8_t* Ring;
  std::uint64_t RingPhysical;
  std::uint32_t EntryCount;
  std::uint32_t ConsumerIndex;
  std::uint32_t CqId;
  std::uint8_t* Context;  // 32 bytes; its address >> 1 tags this CQ's CEQ entries
};

struct DUNMO_NIC_QP {
  std::uint32_t OutstandingTransmits;
  std::uint32_t TransmitCleanIndex;
  std::uint8_t* SendRing;
  std::uint64_t SendRingPhysical;
  std::uint32_t SendRingSize;
  std::uint32_t SendProducerIndex;
  DUNMO_CQ* SendCq;
  std::uint32_t* TxBufferIndex;
  std::uint8_t* ReceiveRing;
  std::uint64_t ReceiveRingPhysical;
  std::uint32_t ReceiveRingSize;
  std::uint32_t ReceivePostIndex;
  std::uint32_t ReceiveNextIndex;
  DUNMO_CQ* ReceiveCq;
  std::uint64_t* ReceiveBufferPhysical;
  std::uint8_t** ReceiveBuffer;
  std::uint32_t ReceiveBufferCount;
  std::uint32_t QpId;
  std::uint32_t PciFunction;
  std::uint8_t Flag;
  std::uint8_t* Context;  // 24 bytes
  std::uint64_t ContextPhysical;
};

// The NIC QP and NIC CQ id of the adapter's port (16 on port 0, 18 on port 1).
std::uint32_t _OxaDunmoBaseId(const DUNMO_ADAPTER* dunmo);
OXA_STATUS OxaDunmoStartAdapter(OXA_ADAPTER_HANDLE handle);
void _OxaDunmoDestroyQueues(OXA_ADAPTER_HANDLE handle);
void _OxaDunmoFreeQueueStructures(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoCheckControlCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, std::uint32_t opcode,
                                           BOOLEAN skip_event_queue, std::uint64_t* cookie);
OXA_STATUS _OxaDunmoPollNicCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, BOOLEAN check_event_queue,
                                      std::uint32_t reserved, std::uint32_t timeout);
OXA_STATUS _OxaDunmoWaitReceiveCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, std::uint32_t* length);
void _OxaDunmoDrainEventQueue(OXA_ADAPTER_HANDLE handle);
void _OxaDunmoAllocateCqEntries(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, std::uint32_t count);

// Transmit and receive on the NIC QP.
std::uint32_t _OxaDunmoRxBufferSize();
OXA_STATUS _OxaDunmoAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved);
OXA_STATUS _OxaDunmoAllocateRxResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved);
OXA_STATUS OxaDunmoAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved,
                                            std::uint32_t queue);
OXA_STATUS _OxaDunmoFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoFreeReceiveBuffers(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaDunmoPostReceiveWqes(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaDunmoPostTransmitWqe(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, const void* data,
                                    std::uint32_t length, std::uint32_t flags);
void _OxaDunmoRingSendDoorbell(OXA_ADAPTER_HANDLE handle, std::uint32_t qp_id, std::uint32_t count);
void _OxaDunmoRingReceiveDoorbell(OXA_ADAPTER_HANDLE handle, std::uint32_t qp_id, std::uint32_t count);
OXA_STATUS _OxaDunmoSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaDunmoSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
std::uint32_t _OxaDunmoGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaDunmoGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDunmoSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t index);
OXA_STATUS _OxaDunmoSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t index);
OXA_STATUS _OxaDunmoGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                      std::uint32_t* count);
OXA_STATUS _OxaDunmoGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaDunmoGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* count);
OXA_STATUS _OxaDunmoLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                std::uint32_t buffer_length, std::uint32_t frame_size, void* count);
OXA_STATUS _OxaDunmoTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                    std::uint32_t buffer_length, std::uint32_t frame_size, void* count);
OXA_STATUS _OxaDunmoTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t length,
                                 void* flags);
OXA_STATUS _OxaDunmoTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                           std::uint32_t length, std::uint32_t timeout, void* flags);
OXA_STATUS OxaDunmoReceiveDataAndDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                            std::uint32_t* length, std::uint32_t* flags);

// Posts one 64-byte control WQE on the control queue pair at its producer
// slot (wrapping at the ring's 32 slots) and rings the control doorbell.
// Nothing is posted before the control queue pair exists.
void _OxaDunmoPostControlWqe(OXA_ADAPTER_HANDLE handle, const std::uint8_t* wqe);
