// Public adapter API that keeps state in the adapter record besides calling
// the family: the flow-steering (Skimmet) filter settings with their default
// flows, FCoE receive filtering, the time-synchronisation clock and clock
// output with the scaled-value arithmetic; and the stateless wake-up, VLAN
// ether type, EEE, K1 power state, thermal and NVM-reload forwarding.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Filter kind of the flow-steering filters (OxaGetFilterCount).
inline constexpr std::uint32_t OXA_FILTER_KIND_SKIMMET = 2;
// EtherType of the default flows.
inline constexpr std::uint16_t OXA_SKIMMET_DEFAULT_ETHER_TYPE = 0x0800;
// VLAN tag kinds of OxaGetVlanEtherTypeSettings.
inline constexpr std::uint32_t OXA_VLAN_TAG_KIND_1 = 0x10000000;
inline constexpr std::uint32_t OXA_VLAN_TAG_KIND_2 = 0x20000000;
inline constexpr std::uint32_t OXA_VLAN_TAG_KIND_3 = 0x40000000;

OXA_OPERATION_SIGNATURE(EnableRxFcoeFiltering, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(GetTimeSyncSystemTime, OXA_STATUS, std::uint64_t*);
OXA_OPERATION_SIGNATURE(GetTimeSyncTxTimestamp, OXA_STATUS, std::uint64_t*);
OXA_OPERATION_SIGNATURE(GetTimeSyncRxTimestamp, OXA_STATUS, std::uint64_t*);
OXA_OPERATION_SIGNATURE(ClearTimeSyncTxTimestamp, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ClearTimeSyncRxTimestamp, OXA_STATUS);
OXA_OPERATION_SIGNATURE(GetTimeSyncRxSequenceId, OXA_STATUS, std::uint16_t*);
OXA_OPERATION_SIGNATURE(AdjustTimeSyncFrequency, OXA_STATUS, std::uint64_t, std::uint64_t);
OXA_OPERATION_SIGNATURE(SetTimeSyncTargetTime, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SetTimeSyncClock, OXA_STATUS, OXA_SCALED_VALUE*);
OXA_OPERATION_SIGNATURE(AdjustTimeSyncSystemTime, OXA_STATUS, std::int64_t);
OXA_OPERATION_SIGNATURE(SetWakeUpFilters, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(ClearWakeUpStatus, OXA_STATUS);
OXA_OPERATION_SIGNATURE(GetWakeUpStatus, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetVlanEtherTypeSettings, OXA_STATUS, std::uint32_t, std::uint32_t*,
                        std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetDoubleVlanMode, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetVlanEtherTypes, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(CheckCsrAccessViaPciIo, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetEeeParameter, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetEeeParameter, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetEeeStatus, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetEeeDefaults, OXA_STATUS);
OXA_OPERATION_SIGNATURE(EnableEee, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetK1Mode, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetJumboFrameWorkaround, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(CheckOverheating, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReloadNvm, OXA_STATUS);
OXA_OPERATION_SIGNATURE(GetMediaStateCode, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(IsManageabilityEnabled, BOOLEAN);

// ---------------------------------------------------------------------------
// Flow-steering filters (invalid handle or missing settings: 1).

// Copies the settings into the adapter (keeping the adapter's own table). With
// enable 1 also copies the caller's OxaGetFilterCount(2) filters into the
// adapter's table (allocated on first use; 0xC86A2013 when it cannot be) and
// fills ten default flows that collide with none of them; 1 when the settings
// carry no table.
OXA_STATUS OxaSetSkimmetFilters(OXA_ADAPTER_HANDLE handle, const OXA_SKIMMET_SETTINGS* settings,
                                std::uint8_t enable);
// Copies the adapter's settings out, and its filters into the caller's table
// when both have one; the caller's table pointer is kept.
OXA_STATUS OxaGetSkimmetFilters(OXA_ADAPTER_HANDLE handle, OXA_SKIMMET_SETTINGS* settings);

// ---------------------------------------------------------------------------
// Time synchronisation settings (invalid handle: 1).

OXA_STATUS OxaSetTimeSyncMode(OXA_ADAPTER_HANDLE handle, std::int32_t mode);
OXA_STATUS OxaGetTimeSyncMode(OXA_ADAPTER_HANDLE handle, std::int32_t* mode);
OXA_STATUS OxaSetTimeSyncClockPeriod(OXA_ADAPTER_HANDLE handle, const OXA_SCALED_VALUE* period);
OXA_STATUS OxaGetTimeSyncClockPeriod(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* period);
// Sets the clock output to the frequency: its period and the half-period count
// in clock periods. A period shorter than one clock period disables the output
// and answers 1.
OXA_STATUS OxaSetTimeSyncSdpFrequency(OXA_ADAPTER_HANDLE handle, const OXA_SCALED_VALUE* frequency,
                                      std::uint8_t enable);

// Scaled-value arithmetic (mantissa x 1000^exponent, unsigned 64-bit).
// Brings both to the smaller exponent.
OXA_STATUS OxaAlignScaledValues(OXA_SCALED_VALUE* a, OXA_SCALED_VALUE* b);
OXA_STATUS OxaInvertScaledValue(const OXA_SCALED_VALUE* value, OXA_SCALED_VALUE* inverse);
// The dividend's mantissa brought to the divisor's exponent, divided by the
// divisor's mantissa; 0 for a zero divisor.
std::uint64_t OxaDivideScaledValues(const OXA_SCALED_VALUE* divisor,
                                    const OXA_SCALED_VALUE* dividend);

// ---------------------------------------------------------------------------
// FCoE and time-sync forwarding (invalid handle: 1, except the FCoE filter).

OXA_STATUS OxaEnableRxFcoeFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time);
OXA_STATUS OxaGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp);
OXA_STATUS OxaGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp);
OXA_STATUS OxaClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetTimeSyncRxSequenceId(OXA_ADAPTER_HANDLE handle, std::uint16_t* sequence_id);
OXA_STATUS OxaAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t first,
                                      std::uint64_t second);
OXA_STATUS OxaSetTimeSyncTargetTime(OXA_ADAPTER_HANDLE handle);
// The family gets a pointer to a copy of the caller's 16-byte value.
OXA_STATUS OxaSetTimeSyncClock(OXA_ADAPTER_HANDLE handle, const OXA_SCALED_VALUE* clock);
OXA_STATUS OxaAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t offset);

// ---------------------------------------------------------------------------
// Wake-up, VLAN ether types, EEE and power states.

OXA_STATUS OxaSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t filters);
OXA_STATUS OxaClearWakeUpStatus(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
OXA_STATUS OxaGetVlanEtherTypeSettings(OXA_ADAPTER_HANDLE handle, std::uint32_t tag_kind,
                                       std::uint32_t* first, std::uint32_t* second,
                                       std::uint32_t* third, std::uint32_t* fourth,
                                       std::uint32_t* fifth);
OXA_STATUS OxaSetDoubleVlanMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaSetVlanEtherTypes(OXA_ADAPTER_HANDLE handle, std::uint32_t first,
                                std::uint32_t second);
// No handle check (family initialisers call it on the record they are
// building); FALSE without the operation.
BOOLEAN OxaCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t parameter,
                              std::uint32_t value);
OXA_STATUS OxaGetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t parameter,
                              std::uint32_t* value);
OXA_STATUS OxaGetEeeStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
OXA_STATUS OxaSetEeeDefaults(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaEnableEee(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaSetK1Mode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaSetJumboFrameWorkaround(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* state);
OXA_STATUS OxaReloadNvm(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetMediaStateCode(OXA_ADAPTER_HANDLE handle, std::uint32_t* code);
// FALSE for an invalid handle or an empty entry.
BOOLEAN OxaIsManageabilityEnabled(OXA_ADAPTER_HANDLE handle);
