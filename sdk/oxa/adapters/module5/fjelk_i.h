// The 40G adapter module: the family record behind the adapter record, the
// set-up of the operation tables, the adapter life cycle, register access,
// the admin queue operations with the tools admin queue, capability and
// switch discovery, and the firmware checks.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"
#include "sdk/oxa/adapters/module5/fjelk_type.h"
#include "sdk/oxa/src/device_i.h"

// MAC types of module 5 as the adapter layer sees them.
inline constexpr std::uint64_t FJELK_OXA_MAC_DERVOSK = 0x50001;
inline constexpr std::uint64_t FJELK_OXA_MAC_ROSKIM = 0x50003;
inline constexpr std::uint64_t FJELK_OXA_MAC_VF = 0x50064;

// Init flags the module tests.
inline constexpr std::uint32_t FJELK_INIT_PCI_IO_WINDOW = 0x2;
inline constexpr std::uint32_t FJELK_INIT_IO_PORTS = 0x4;
inline constexpr std::uint32_t FJELK_INIT_API_CHECK_OVERRIDE = 0x20;
inline constexpr std::uint32_t FJELK_INIT_FORCED_BASE_DRIVER = 0x2000;
inline constexpr std::uint32_t FJELK_INIT_BASE_DRIVER_REGISTERS = 0x4000;
inline constexpr std::uint32_t FJELK_INIT_LOOPBACK_SETUP = 0x01000000;
inline constexpr std::uint32_t FJELK_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t FJELK_INIT_STOP_OS_DRIVER = 0x10000000;
inline constexpr std::uint32_t FJELK_INIT_EEPROM = 0x20000000;
inline constexpr std::uint32_t FJELK_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t FJELK_INIT_TXRX = 0x80000000;
inline constexpr std::uint32_t FJELK_INIT_QUEUE_USERS = 0xF0000000;

// Sizes of the mapped windows.
inline constexpr std::uint32_t FJELK_REGISTER_WINDOW_SIZE = 0x400000;
inline constexpr std::uint32_t FJELK_MSIX_WINDOW_SIZE = 0x8000;

// Status codes of the module.
inline constexpr OXA_STATUS FJELK_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS FJELK_OXA_RESET_FAILED = 0xC86A2005;
inline constexpr OXA_STATUS FJELK_OXA_RESOURCE_UNAVAILABLE = 0xC86A2014;
inline constexpr OXA_STATUS FJELK_OXA_HMC_SHUTDOWN_FAILED = 0xC86A2019;
inline constexpr OXA_STATUS FJELK_OXA_NO_RECEIVE_PENDING = 0xC86A2023;
inline constexpr OXA_STATUS FJELK_OXA_RECOVERY_MODE = 0xC86A2059;
inline constexpr OXA_STATUS FJELK_OXA_AQ_INIT_FAILED = 0xC86A0A00;
inline constexpr OXA_STATUS FJELK_OXA_AQ_ALREADY_INITIALIZED = 0xC86A0A01;
inline constexpr OXA_STATUS FJELK_OXA_AQ_COMMAND_FAILED = 0xC86A0A02;
inline constexpr OXA_STATUS FJELK_OXA_AQ_SEND_FAILED = 0xC86A0A03;
inline constexpr OXA_STATUS FJELK_OXA_AQ_TIMEOUT = 0xC86A0A04;
inline constexpr OXA_STATUS FJELK_OXA_AQ_API_NOT_SUPPORTED = 0xC86A0A05;
inline constexpr OXA_STATUS FJELK_OXA_AQ_CRITICAL_ERROR = 0xC86A0A06;
inline constexpr OXA_STATUS FJELK_OXA_TOOLS_AQ_IN_USE = 0xC86A0AD0;
// Firmware API checks (warnings).
inline constexpr OXA_STATUS FJELK_OXA_API_NEWER_MAJOR = 0x886A1027;
inline constexpr OXA_STATUS FJELK_OXA_API_OLDER = 0x886A1028;
inline constexpr OXA_STATUS FJELK_OXA_API_NEWER_MINOR = 0x886A1029;
inline constexpr OXA_STATUS FJELK_OXA_API_OLDER_MINOR = 0x886A1030;

// Debug masks of the module's messages.
inline constexpr std::uint32_t FJELK_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t FJELK_DEBUG_ENTRY_INIT = 0x10200;
inline constexpr std::uint32_t FJELK_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t FJELK_DEBUG_EEPROM = 0x40000;
inline constexpr std::uint32_t FJELK_DEBUG_FLASH = 0x80000;

// Size of a switch configuration page and of its header and elements.
inline constexpr std::uint32_t FJELK_SWITCH_CONFIG_BUFFER_SIZE = 512;
inline constexpr std::uint32_t FJELK_SWITCH_ELEMENT_SIZE = 16;

// The module's record behind the adapter record's family pointer. The
// hardware record comes first: the hardware code only ever sees that part.
struct FJELK_FAMILY_RECORD {
  FJELK_HW hw;
  void* rdma_interface;              // the RDMA device record (SKARV_DEVICE), its hardware record in it
  std::uint32_t tx_queue_count;
  std::uint32_t rx_queue_count;
  std::uint32_t current_tx_queue;
  std::uint32_t current_rx_queue;
  std::uint32_t base_queue;
  void* tx_queue_records;
  void* rx_queue_records;
  std::uint8_t debug_mode;           // bit 0 of 0x78E8C at open
  std::uint8_t aq_running;
  std::uint8_t aq_initialized;       // never cleared: resets bring the queue back
  std::int32_t tools_aq_references;
  std::uint8_t* switch_config;       // header and reported elements of the last read
  FJELK_VSI_CONTEXT main_vsi;
  std::uint32_t mac_seid;
  std::uint32_t pf_seid;
  std::uint32_t main_vsi_seid;
  std::uint16_t veb_seid;
  std::uint16_t veb_uplink_seid;
  std::uint8_t veb_present;
  std::uint32_t queue_interrupt_vector;
  std::uint8_t pci_io_window_set;    // the PCI I/O window lock was initialised
  std::uint32_t flash_mapped_size;   // bytes of the mapped flash window
  std::uint8_t flash_size_discovered;
  std::uint8_t layout_transition;    // set while a whole-image update changes the NVM layout
  std::int32_t required_reset_level; // after an NVM-module update: 0 none, 1 power cycle, 2 reboot
  FJELK_FILTER_CONTROL_SETTINGS filter_control;  // programmed by the transmit/receive set-up
  std::uint8_t alt_mac_loopback;     // MAC loopback through the alternate MAC register
  std::uint32_t queue_index;         // bits 2-12 of 0xBE494 minus the port number
  struct FJELK_LINK_STATE_RECORD* link_state;  // filters, counters and switch loopback (fjelk_i_link.h)
  std::uint8_t phy_interface_by_flash;  // the PHY flash ownership took the PHY interface
  // Jebro retimer (fjelk_jebro.h): 0xF418 as the EEPROM preparation found it, and the counters.
  std::uint16_t jebro_saved_eeprom_access;
  std::uint8_t jebro_eeprom_taken;   // what the preparation took: 1 NVM ownership, 2 PHY interface
  JEBRO_STATISTICS jebro_statistics;
  std::uint32_t register_window_size;  // mapped bytes of BAR0; 0: FJELK_REGISTER_WINDOW_SIZE
  std::uint64_t narrow_window_address;  // the open's 4 MB mapping, kept while a wider one is used
};

// The family record of a handle (null for an invalid handle or none yet).
FJELK_FAMILY_RECORD* _OxaFjelkFamily(OXA_ADAPTER_HANDLE handle);
FJELK_HW* _OxaFjelkHw(OXA_ADAPTER_HANDLE handle);

// TRUE when the adapter layer runs without its own driver and the adapter has
// an operating-system driver to hand requests to.
BOOLEAN _OxaFjelkIsBaseDriverMode(OXA_ADAPTER_HANDLE handle);

// Routes of the hardware code through the adapter layer (installed once).
void _OxaFjelkInstallOsServices();

// ---- set-up ----
OXA_STATUS _OxaFjelkSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);

// ---- life cycle ----
BOOLEAN _OxaFjelkIsDeviceSupported(const std::uint8_t* header);
std::uint64_t _OxaFjelkGetMacTypeFromPci(const std::uint8_t* header);
BOOLEAN _OxaFjelkSetAdapterMacType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaFjelkReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
OXA_STATUS _OxaFjelkIssueReset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
void _OxaFjelkGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info,
                               std::uint64_t* virtual_address, std::uint64_t* physical_address);
void _OxaFjelkMapMsixBar(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info);
BOOLEAN _OxaFjelkCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetMsixBarSize(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetPfNumber(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetPortNumber(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text);
OXA_STATUS _OxaFjelkGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
OXA_STATUS _OxaFjelkInitializeTxRx(OXA_ADAPTER_HANDLE handle);

// ---- registers ----
void* _OxaFjelkGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
OXA_STATUS _OxaFjelkReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t* value);
OXA_STATUS _OxaFjelkWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t value);
OXA_STATUS _OxaFjelkReadMacRegister32BaseDriver(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                std::uint32_t* value);
OXA_STATUS _OxaFjelkWriteMacRegister32BaseDriver(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                 std::uint32_t value);
OXA_STATUS _OxaFjelkReadMacRegister32ViaAq(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t* value);
OXA_STATUS _OxaFjelkWriteMacRegister32ViaAq(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                            std::uint32_t value);

// ---- admin queue and the tools admin queue ----
OXA_STATUS _OxaFjelkAcquireToolsAq(OXA_ADAPTER_HANDLE handle, std::uint8_t set_pf_context);
OXA_STATUS _OxaFjelkReleaseToolsAq(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t count);
OXA_STATUS _OxaFjelkShutdownAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                  std::uint32_t descriptor_size, void* buffer,
                                  std::uint32_t buffer_size, std::uint32_t deferred);
OXA_STATUS _OxaFjelkCleanAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                     std::uint32_t descriptor_size, void* buffer,
                                     std::uint32_t buffer_size, std::uint32_t* pending);
OXA_STATUS _OxaFjelkInitializeControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                       std::uint32_t count);
OXA_STATUS _OxaFjelkShutdownControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaFjelkSendControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                    void* descriptor, std::uint32_t descriptor_size, void* buffer,
                                    std::uint32_t buffer_size, std::uint32_t deferred);
OXA_STATUS _OxaFjelkCleanControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaFjelkReceiveControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                       void* descriptor, std::uint32_t descriptor_size,
                                       void* buffer, std::uint32_t buffer_size,
                                       std::uint32_t* pending);
BOOLEAN _OxaFjelkIsControlQSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaFjelkCheckFwApiSupport(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkWaitForAqEvent(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode,
                                   std::uint64_t timeout_ms, void* descriptor_out,
                                   std::uint32_t out_size);
OXA_STATUS _OxaFjelkInitializeAdminQAndCapabilities(OXA_ADAPTER_HANDLE handle);

// ---- capabilities, switch configuration and RSS ----
OXA_STATUS _OxaFjelkDiscoverCapabilities(OXA_ADAPTER_HANDLE handle, BOOLEAN device);
OXA_STATUS _OxaFjelkGetSwitchConfiguration(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first,
                                  std::uint32_t* table_size);
std::uint32_t _OxaFjelkGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index);

// ---- firmware checks ----
OXA_STATUS _OxaFjelkGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
BOOLEAN _OxaFjelkIsRecoveryMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkWaitForEmpResetCompletion(OXA_ADAPTER_HANDLE handle);

// ---- FEC, NVM configuration and other device operations ----
// FEC mode bits of the adapter layer.
inline constexpr std::uint32_t FJELK_FEC_NONE = 0x1;
inline constexpr std::uint32_t FJELK_FEC_AUTO = 0x2;
inline constexpr std::uint32_t FJELK_FEC_KIND_A = 0x4;
inline constexpr std::uint32_t FJELK_FEC_KIND_B = 0x8;
// The stored link settings keep the FEC mode last set in this reserved word.
inline constexpr std::uint32_t FJELK_LINK_SETTINGS_FEC_INDEX = 0;
inline constexpr OXA_STATUS FJELK_OXA_CONFIGURATION_FAILED = 0xC86A0006;
inline constexpr OXA_STATUS FJELK_OXA_PBA_READ_FAILED = 0xC86A2029;
// The EMP image module and where its firmware version sits.
inline constexpr std::uint32_t FJELK_EMP_MODULE_ID = 20;
inline constexpr std::uint32_t FJELK_EMP_VERSION_OFFSET = 968;

OXA_STATUS _OxaFjelkGetFecCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
OXA_STATUS _OxaFjelkGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS _OxaFjelkSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaFjelkWriteNvmConfig(OXA_ADAPTER_HANDLE handle, void* data, std::uint16_t size,
                                   std::uint16_t count, std::uint8_t immediate);
OXA_STATUS _OxaFjelkReadNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id, void* data,
                                  std::uint16_t size, std::uint16_t* count, std::uint8_t immediate);
OXA_STATUS _OxaFjelkWriteNvmConfigBaseDriver(OXA_ADAPTER_HANDLE handle, void* data,
                                             std::uint16_t size, std::uint16_t count,
                                             std::uint8_t immediate);
OXA_STATUS _OxaFjelkReadNvmConfigBaseDriver(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id,
                                            void* data, std::uint16_t size, std::uint16_t* count,
                                            std::uint8_t immediate);
OXA_STATUS _OxaFjelkWriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* data,
                                          std::uint16_t size, std::uint16_t count);
OXA_STATUS _OxaFjelkWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* data,
                                          std::uint16_t size, std::uint16_t count);
OXA_STATUS _OxaFjelkReadNvmConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id,
                                         void* data, std::uint16_t size, std::uint16_t* count);
OXA_STATUS _OxaFjelkReadNvmImmediateFields(OXA_ADAPTER_HANDLE handle, std::uint32_t element_id,
                                           void* data, std::uint16_t size, std::uint16_t* count);
OXA_STATUS _OxaFjelkWriteNvmFeatureConfigBaseDriver(OXA_ADAPTER_HANDLE handle, void* data,
                                                    std::uint16_t size, std::uint16_t count);
OXA_STATUS _OxaFjelkWriteNvmConfigurationBaseDriver(OXA_ADAPTER_HANDLE handle, void* data,
                                                    std::uint16_t size, std::uint16_t count);
OXA_STATUS _OxaFjelkReadNvmConfigurationBaseDriver(OXA_ADAPTER_HANDLE handle,
                                                   std::uint32_t element_id, void* data,
                                                   std::uint16_t size, std::uint16_t* count);
OXA_STATUS _OxaFjelkReadNvmImmediateFieldsBaseDriver(OXA_ADAPTER_HANDLE handle,
                                                     std::uint32_t element_id, void* data,
                                                     std::uint16_t size, std::uint16_t* count);
OXA_STATUS _OxaFjelkOemPostUpdate(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkAddUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint16_t port,
                                 std::uint8_t protocol, std::uint8_t* filter_index);
OXA_STATUS _OxaFjelkDelUdpTunnel(OXA_ADAPTER_HANDLE handle, std::uint8_t filter_index);
OXA_STATUS _OxaFjelkReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size);
OXA_STATUS _OxaFjelkCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
OXA_STATUS _OxaFjelkCloseAltRamConfiguration(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkCheckNvmStructurePointers(OXA_ADAPTER_HANDLE handle);
// Items are 4 bytes per word pair of the NVM's list; *count holds the room on
// entry (items) and the list's item count on return.
OXA_STATUS _OxaFjelkReadFeatureConfigList(OXA_ADAPTER_HANDLE handle, std::uint8_t* items,
                                          std::uint32_t* count);
OXA_STATUS _OxaFjelkReadFeatureConfigListFromBuffer(OXA_ADAPTER_HANDLE handle,
                                                    const std::uint16_t* image,
                                                    std::uint32_t image_words, std::uint8_t* items,
                                                    std::uint32_t* count);
OXA_STATUS _OxaFjelkWriteFeatureConfigListToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                   std::uint32_t image_words,
                                                   const std::uint8_t* items, std::uint32_t count);
OXA_STATUS _OxaFjelkGetFwVersionFromBuffer(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                           std::uint32_t size, std::uint32_t* version);

// ---- PHY registers, PHY address and id, Alt RAM, register link state ----
inline constexpr OXA_STATUS FJELK_OXA_INVALID_PHY_REGISTER = 0xC86A2007;
inline constexpr OXA_STATUS FJELK_OXA_ALT_RAM_READ_FAILED = 0xC86A2040;
inline constexpr OXA_STATUS FJELK_OXA_ALT_RAM_WRITE_FAILED = 0xC86A2041;

struct OXA_LINK_STATE;
OXA_STATUS _OxaFjelkReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                        std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaFjelkWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                         std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaFjelkReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                      std::uint16_t* value);
OXA_STATUS _OxaFjelkWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                       std::uint16_t value);
OXA_STATUS _OxaFjelkReadPhyRegisterMdio(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                        std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaFjelkWritePhyRegisterMdio(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                         std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaFjelkReadPhyRegisterSafe16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                            std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaFjelkCortinaReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                               std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaFjelkCortinaWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                                std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaFjelkCortinaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                             std::uint16_t* value);
OXA_STATUS _OxaFjelkCortinaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                              std::uint16_t value);
std::int32_t _OxaFjelkGetPhyAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address);
OXA_STATUS _OxaFjelkGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaFjelkAcquirePhyFlashOwnershipStub(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkReleasePhyFlashOwnershipStub(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkReadAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                 std::uint32_t* value);
OXA_STATUS _OxaFjelkWriteAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                  std::uint32_t value);
OXA_STATUS _OxaFjelkReadAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                               std::uint32_t count, std::uint32_t* buffer);
OXA_STATUS _OxaFjelkWriteAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                std::uint32_t count, std::uint32_t* buffer);
OXA_STATUS _OxaFjelkGetAltRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaFjelkGetLinkStateFromRegister(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaFjelkGetAutoNegotiationMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS _OxaFjelkSetAutoNegotiationMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);

// ---- outside-PHY services the module needs (the least of them) ----
OXA_STATUS _OxaFjelkFillExternalPhyInfo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkGetExternalPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t index,
                                          std::uint8_t mdio, std::uint32_t* address);
OXA_STATUS _OxaCortinaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                        std::uint16_t* value);
OXA_STATUS _OxaCortinaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                         std::uint16_t value);

// ---- the EEPROM PHY board (fjelk_i_eeprom_phy.cpp) ----
OXA_STATUS _OxaFjelkCortinaDetectI2CPhyEeprom(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkCortinaReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                              std::uint32_t count, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkCortinaWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                               std::uint32_t length, BOOLEAN erase,
                                               OXA_FLASH_PROGRESS_CALLBACK progress);
// Installs the EEPROM PHY's operations on the board that carries it.
void _OxaFjelkSetupEepromPhyOperations(OXA_ADAPTER_STRUCTURE* record);

// ---- register window test, filters, RSS, wake-up, offload context ----
inline constexpr OXA_STATUS FJELK_OXA_REGISTERS_INACCESSIBLE = 0xC86A2054;

OXA_STATUS _OxaFjelkTestRegisterAccess(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkIsRoskimVfDevice(std::uint16_t device_id);
void _OxaFjelkRemoveMacSaDaFilter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetupRssByRegisters(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetupRssByAq(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t on);
OXA_STATUS _OxaFjelkEnableRxFcoeFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaFjelkSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t filters);
OXA_STATUS _OxaFjelkClearWakeUpStatus(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
OXA_STATUS _OxaFjelkSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters);
OXA_STATUS _OxaFjelkConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN test_mode,
                                           void* settings);
std::uint32_t _OxaFjelkGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle);

// ---- private slots without virtual-function support ----
struct OXA_VF_HANDLE;
OXA_STATUS _OxaFjelkPrivNotImplemented(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkPfSendMessageToVfStub(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number,
                                          void* buffer, std::uint16_t length);
OXA_STATUS _OxaFjelkPrivConstant52(std::uint32_t* value);

// ---- bring-up in driverless operation ----
OXA_STATUS _OxaFjelkDiscoverCapabilitiesInBaseDriverMode(OXA_ADAPTER_HANDLE handle);

// ---- station filter after a traffic start ----
// Adds the main VSI's filter of the adapter's own address (VLAN 0, perfect
// match) back after the start removed it; a failure is only logged.
void _OxaFjelkRestoreStationFilter(OXA_ADAPTER_HANDLE handle);

// Bytes of BAR0 the register window maps now: the protocol engine widens it
// for its doorbells while it is up.
inline std::uint32_t _OxaFjelkRegisterWindowSize(const FJELK_FAMILY_RECORD* family) {
  return family != nullptr && family->register_window_size != 0 ? family->register_window_size
                                                                 : FJELK_REGISTER_WINDOW_SIZE;
}
