// Bring-up and release of the 40G family's RDMA protocol engine: the
// shared-code device, the VSI's RDMA/UDA and loopback bits, the control QP,
// the engine's HMC with its PBLE pool, the CCQ, CEQ 0 and the AEQ.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

inline constexpr OXA_STATUS FJELK_OXA_PE_INIT_FAILED = 0xC86A8001;
inline constexpr std::uint32_t FJELK_PE_ENABLED_REGISTER = 0xB81A0;
inline constexpr std::uint32_t FJELK_PE_VSI_ENABLE_REGISTER = 0x20D800;
inline constexpr std::uint32_t FJELK_PE_VSI_LOOPBACK_REGISTER = 0x209800;
inline constexpr std::uint32_t FJELK_PE_VSI_COUNT = 384;
// BAR0 bytes the engine needs mapped: its QP and CQ doorbells lie past 4 MB.
inline constexpr std::uint32_t FJELK_PE_REGISTER_WINDOW_SIZE = 0x500000;
// Alignment of the CEQ and AEQ rings: the next power of two above 255.
inline constexpr std::uint32_t FJELK_PE_EVENT_RING_ALIGNMENT = 256;

OXA_STATUS _OxaFjelkInitializeProtocolEngine(OXA_ADAPTER_HANDLE handle, std::uint16_t vsi, std::uint8_t is_pf);
OXA_STATUS _OxaFjelkReleaseProtocolEngine(OXA_ADAPTER_HANDLE handle);

std::uint8_t _OxaFjelkIsProtocolEngineEnabled(OXA_ADAPTER_HANDLE handle, std::uint8_t is_pf);
OXA_STATUS _OxaFjelkInitializeProtocolEngineSharedCodeDevice(OXA_ADAPTER_HANDLE handle, std::uint8_t is_pf);
OXA_STATUS _OxaFjelkFreeProtocolEngineSharedCodeDevice(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkEnableProtocolEngineForVsi(OXA_ADAPTER_HANDLE handle, std::uint16_t vsi, std::uint8_t rdma,
                                               std::uint8_t uda);
OXA_STATUS _OxaFjelkEnableVsiLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t vsi, std::uint8_t flag);
OXA_STATUS _OxaFjelkInitializePeControlQueuePair(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkAllocateHmcForProtocolEngine(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkFreeHmcForProtocolEngine(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkInitializePeControlCompletionQueue(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkInitializePeControlCompletionEventQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t elements);
OXA_STATUS _OxaFjelkInitializePeAsynchronousEventQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t elements);
OXA_STATUS _OxaFjelkDestroyPeAsynchronousEventQueue(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkDestroyPeControlCompletionEventQueue(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkDestroyPeControlCompletionQueuePair(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkDestroyPeControlQueuePair(OXA_ADAPTER_HANDLE handle);
