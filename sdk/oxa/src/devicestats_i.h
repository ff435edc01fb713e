// Public adapter API for statistics, the packet-buffer (FIFO) memory, MSI and
// MSI-X capabilities, receive addresses, VLAN filtering, queue pools, virtual
// functions and their mailbox, and a few family-specific modes. Several
// functions answer a neutral value instead of a status.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Bytes of the record GetDeviceParameterRecord fills.
inline constexpr std::uint32_t OXA_DEVICE_PARAMETER_RECORD_SIZE = 40;

OXA_OPERATION_SIGNATURE(GetAdapterStatistics, OXA_STATUS, void*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ClearAdapterStatistics, OXA_STATUS);
OXA_OPERATION_SIGNATURE(UpdatePacketCounters, OXA_STATUS, std::uint8_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(GetHwStatFailures, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReservedStatisticsQuery, BOOLEAN);
OXA_OPERATION_SIGNATURE(ReservedStatisticsOperation1, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ReservedStatisticsOperation2, OXA_STATUS);
OXA_OPERATION_SIGNATURE(GetFifoSize, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadFifo, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteFifo, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadFifoEx, OXA_STATUS, std::uint32_t, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFifoRange, OXA_STATUS, std::uint32_t, std::uint32_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetPacketBufferMemorySize, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetPacketBufferMemoryRange, OXA_STATUS, std::uint32_t, std::uint32_t*,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadPacketBufferMemory32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetMsixCapability, OXA_STATUS, std::int32_t*, std::uint64_t*,
                        std::int32_t*, std::int32_t*, std::uint8_t*);
OXA_OPERATION_SIGNATURE(GetMsiCapability, OXA_STATUS, std::int32_t*, std::uint8_t*);
OXA_OPERATION_SIGNATURE(GetInterruptCauseMask, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetDeviceParameterRecord, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(IsSupportedOffload20000Set, BOOLEAN);
OXA_OPERATION_SIGNATURE(ReadPcieExtendedConfigValue, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetReceiveAddressCount, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetReceiveAddress, OXA_STATUS, std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetReceiveAddress, OXA_STATUS, std::uint32_t, std::uint8_t*,
                        std::uint32_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(FindReceiveAddress, BOOLEAN, std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetPromiscuousMode, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetAdapterMacAddress, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(SetVlanFilterTableEntry, BOOLEAN, std::uint32_t);
OXA_OPERATION_SIGNATURE(EnableVlanFiltering, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(EnablePlaxen, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(GetPlaxenCapabilities, OXA_STATUS, std::uint32_t*, std::uint32_t*,
                        std::uint8_t*);
OXA_OPERATION_SIGNATURE(EnableVirtualDevices, OXA_STATUS, std::uint32_t, BOOLEAN);
OXA_OPERATION_SIGNATURE(GetVirtualDeviceList, OXA_STATUS, OXA_DEVICE_LOCATION*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetNumOfSupportedVfs, std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteMailboxMessage, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(ReadMailboxMessage, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(SetStoreBadPacket, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetLineLoopback, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetupBcnFilter, OXA_STATUS, std::uint8_t, std::uint8_t, std::uint16_t,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(SetFcoeMode, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(VerifyTimeSyncTimestamps, OXA_STATUS);
OXA_OPERATION_SIGNATURE(GetConfigurationByteMap, OXA_STATUS, std::uint8_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetConfigurationByteMap, OXA_STATUS, std::uint8_t*, std::uint32_t*);

// Statistics and packet buffer.
OXA_STATUS OxaGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size);
OXA_STATUS OxaClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first,
                                   std::uint8_t second);
std::uint32_t OxaGetHwStatFailures(OXA_ADAPTER_HANDLE handle);     // 0: invalid or empty
BOOLEAN OxaReservedStatisticsQuery(OXA_ADAPTER_HANDLE handle);     // FALSE: invalid or empty
OXA_STATUS OxaReservedStatisticsOperation1(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReservedStatisticsOperation2(OXA_ADAPTER_HANDLE handle);
std::uint32_t OxaGetFifoSize(OXA_ADAPTER_HANDLE handle);           // bytes; 0: invalid or empty
// Invalid handle: 1.
OXA_STATUS OxaReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value);
OXA_STATUS OxaReadFifoEx(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t selector,
                         std::uint32_t* value);
OXA_STATUS OxaWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value);
OXA_STATUS OxaGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                           std::uint32_t* first, std::uint32_t* second);
std::uint32_t OxaGetPacketBufferMemorySize(OXA_ADAPTER_HANDLE handle);   // 0: invalid or empty
OXA_STATUS OxaGetPacketBufferMemoryRange(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                         std::uint32_t* start, std::uint32_t* end);
// Invalid handle or null value: 0, nothing read.
OXA_STATUS OxaReadPacketBufferMemory32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t* value);

// Interrupts and capabilities.
// Invalid handle or any null output: 1. Without the operation every output is
// 0 and the answer 0xC86A0003.
OXA_STATUS OxaGetMsixCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* first,
                                std::uint64_t* second, std::int32_t* third, std::int32_t* fourth,
                                std::uint8_t* enabled);
// Null outputs: 1 (before the handle); without the operation both outputs are 0.
OXA_STATUS OxaGetMsiCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* value,
                               std::uint8_t* enabled);
// 0 for an invalid handle; 0xC86A0003 as the value without the operation.
std::uint32_t OxaGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle);
// Zeroes the 40-byte record before the family fills it; invalid handle: 1.
OXA_STATUS OxaGetDeviceParameterRecord(OXA_ADAPTER_HANDLE handle, void* record);
// Invalid handle: 0.
OXA_STATUS OxaReadPcieExtendedConfigValue(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);

// Receive addresses, VLAN, pools and virtual functions.
std::uint32_t OxaGetReceiveAddressCount(OXA_ADAPTER_HANDLE handle);   // 0: invalid or empty
OXA_STATUS OxaSetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address,
                                std::uint32_t index);                  // invalid handle: 1
OXA_STATUS OxaGetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                std::uint8_t* mac_address, std::uint32_t* first,
                                std::uint32_t* second);                // invalid handle: 1
BOOLEAN OxaFindReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address,
                              std::uint32_t pool);
OXA_STATUS OxaSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);   // invalid: 0
OXA_STATUS OxaSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                   std::uint8_t* mac_address);         // invalid handle: 0
BOOLEAN OxaSetVlanFilterTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t entry);
OXA_STATUS OxaEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);   // invalid: 1
OXA_STATUS OxaEnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);          // invalid: 1
// Every given output is first set to 1; without a valid handle and the
// operation the answer is 0 with the outputs left at 1.
OXA_STATUS OxaGetPlaxenCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* pools,
                                    std::uint32_t* queues, std::uint8_t* flag);
OXA_STATUS OxaEnableVirtualDevices(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                   BOOLEAN enable);                    // invalid handle: 1
OXA_STATUS OxaGetVirtualDeviceList(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* list,
                                   std::uint32_t* count);              // invalid handle: 1
// 0 for an invalid handle; 0xC86A0003 as the value without the operation.
std::uint32_t OxaGetNumOfSupportedVfs(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);   // invalid: 1
OXA_STATUS OxaReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);    // invalid: 1

// Other modes.
OXA_STATUS OxaSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);   // 0: invalid/empty
OXA_STATUS OxaSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second,
                             std::uint16_t third, std::uint32_t fourth);
OXA_STATUS OxaSetFcoeMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaVerifyTimeSyncTimestamps(OXA_ADAPTER_HANDLE handle);            // invalid: 0
// 10/100 family; no argument check.
OXA_STATUS OxaGetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* map,
                                      std::uint32_t* length);
OXA_STATUS OxaSetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* map,
                                      std::uint32_t* length);
