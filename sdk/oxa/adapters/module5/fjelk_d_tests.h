// The 40G family's register, EEPROM and NVM tests (fjelk_d_nvm.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/adapters/module5/fjelk_type.h"

// One row of the register test: `count` registers from `first`, `stride`
// bytes apart, each tested under `mask`.
struct FJELK_DIAG_REGISTER_TEST_ENTRY {
  std::uint32_t first;
  std::uint32_t mask;
  std::uint32_t count;
  std::uint32_t stride;
};
static_assert(sizeof(FJELK_DIAG_REGISTER_TEST_ENTRY) == 16);

// The rows, ended by an all-zero row, before the function's counts apply.
inline constexpr std::uint32_t FJELK_DIAG_REGISTER_ROWS = 11;
extern const FJELK_DIAG_REGISTER_TEST_ENTRY kFjelkDiagRegisterTable[FJELK_DIAG_REGISTER_ROWS + 1];

// Slots TestEeprom, TestAdapterRegisters and TestShadowRam.
OXA_STATUS _VoskFjelkTestEeprom(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* result, std::int32_t* stop);
OXA_STATUS _VoskFjelkTestShadowRam(VOSK_ADAPTER_NODE* node);

// Slots TestAdapterInterrupt and TestMsiXInterrupts (fjelk_d_interrupts.cpp).
OXA_STATUS _VoskFjelkTestAdapterInterrupt(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkTestAdapterMsiXInterrupts(VOSK_ADAPTER_NODE* node);

// The passes of the register test.
FJELK_STATUS fjelk_diag_register_test(FJELK_HW* hw);
// The same, naming the first register that failed (null: not wanted).
FJELK_STATUS FjelkDiagRegisterTest(FJELK_HW* hw, std::uint32_t* failed_register);
FJELK_STATUS fjelk_diag_register_pattern_test(FJELK_HW* hw, std::uint32_t reg, std::uint32_t mask);
FJELK_STATUS fjelk_diag_nvm_test(FJELK_HW* hw);
OXA_STATUS _VoskFjelkTestRegistersViaAq(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkTestPhyRegisters(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// The NVM auto-load check: the records of the module a reset loads (type 5:
// pointer word 0x3B, type 6: 0x3C) against the live registers; no slot.
OXA_STATUS _VoskFjelkVerifyNvmAutoLoad(OXA_ADAPTER_HANDLE handle, std::uint32_t reset_type);
OXA_STATUS _VoskFjelkVerifyNvmAutoLoadModule(OXA_ADAPTER_HANDLE handle, std::uint16_t pointer_word);
OXA_STATUS _VoskFjelkTestResetAndCheckNvmAutoLoad(VOSK_ADAPTER_NODE* node);

// The loopback tests (fjelk_d_loopback.cpp). Slot Loopback: the engine, which
// forces its own packet count and leaves both units off.
OXA_STATUS _VoskFjelkLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t payload,
                              std::int32_t* stop);
// Slot TestLoopback: the engine in `mode`, the link back to no loopback and
// the adapter stopped afterwards.
OXA_STATUS _VoskFjelkTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t payload,
                                  std::int32_t* stop, std::uint32_t mode);
// The per-mode slots: switch 6, MAC 1, PHY 2, PCS 7, transceiver 2.
OXA_STATUS _VoskFjelkTestSwitchLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                        std::int32_t* stop);
OXA_STATUS _VoskFjelkTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop);
OXA_STATUS _VoskFjelkTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop);
OXA_STATUS _VoskFjelkTestPcsPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                        std::int32_t* stop);
OXA_STATUS _VoskFjelkTestTcvrLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop);
// Preconfigured MAC (phy 0) or PHY (1) loopback, or the preconfigured TSO test.
OXA_STATUS _VoskFjelkPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::uint32_t tso,
                                                      std::int32_t* stop);
OXA_STATUS _VoskFjelkPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
OXA_STATUS _VoskFjelkPreconfiguredTsoLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
// Slot ExternalLoopbackTest: `counts` holds one packet count per speed;
// `message` is the address of an 80-byte message buffer (0: none).
OXA_STATUS _VoskFjelkExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* counts, std::uint64_t message,
                                          std::int32_t* stop);
OXA_STATUS _VoskFjelkExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed_bit, std::uint32_t count,
                                             std::uint64_t message, std::int32_t* stop);

// The packet checks and tests (fjelk_d_packet.cpp). Slot ReceivePacket
// (the receive checksum check): one packet, *good 1 when its descriptor shows
// no checksum error. Slot CheckReceivedOffloadStatus: the SCTP CRC check of a
// received descriptor and frame for the transmit (offload on) or the receive
// (pass 1: a bad CRC sent) side.
OXA_STATUS _VoskFjelkCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            std::int32_t* stop, std::uint8_t* good);
OXA_STATUS _VoskFjelkVerifySctpCrcOffload(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected,
                                          std::uint8_t* frame, std::uint8_t pass);
// Slots TestWakeUpFilters and TestFifo (devices of the retimer group).
OXA_STATUS _VoskFjelkTestWakeUpFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);
OXA_STATUS _VoskFjelkTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* unused);
// The family's burst lock-step (eight packets a burst); no slot holds it.
OXA_STATUS _VoskFjelkTestTransmitAndReceiveLockStep(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                                    std::uint8_t* destination, std::uint16_t length,
                                                    std::uint64_t payload, std::int32_t* stop);

// Cable quality, the retimer's temperature alarm and the admin-queue echo
// (fjelk_d_phy.cpp).
struct VOSK_CABLE_QUALITY;
// Slot GetCableQuality: the PHY's TDR and its per-pair result codes; the u64
// is not used.
OXA_STATUS _VoskFjelkGetCableQualityAq(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                       std::uint64_t unused);
// Slot TestOverheatingAlarms: the alarm raised by a threshold below the
// temperature, cleared by its read, quiet once the threshold is back.
OXA_STATUS _VoskFjelkTestOverheatingAlarms(VOSK_ADAPTER_NODE* node);
// No slot: the firmware version, then messages to the peer that come back as
// events on 2-entry rings; the adapter is reset at the end.
OXA_STATUS _VoskFjelkTestAdminQueue(VOSK_ADAPTER_NODE* node);

// Slot TestPortVlan (fjelk_d_vlan.cpp): ids 1-4095 and 1 again in switch
// loopback, each tagged by the port VLAN and filtered by it; every 50th id
// also with the port tag changed, when the frame must not come back.
OXA_STATUS _VoskFjelkTestPortVlan(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// The filter set-ups of the library's tests (fjelk_d_filters.cpp). Slot
// SetupPlaxenForTest: set-up flag 1 steers ten derived addresses to queues
// 0-9; any other value removes the caller's count of them (at most ten).
OXA_STATUS _VoskFjelkSetupPlaxenForTest(VOSK_ADAPTER_NODE* node, std::uint32_t* addresses, std::uint32_t* pools,
                                        std::uint32_t* queues_per_pool, std::uint32_t* multiply,
                                        std::uint32_t setup);
// Slots SetTunnelFilters and ResetTunnelFilters: the one cloud filter of the
// tunnel tests added to or removed from the main VSI.
OXA_STATUS _VoskFjelkConfigureFiltersForTunneledPackets(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                                        VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskFjelkRemoveFiltersForTunneledPackets(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                                     VOSK_TXRX_PARAMETERS* parameters);

// The virtual-function tests (fjelk_d_iov.cpp). Slot TestIov runs the
// mailbox test: VF 0 opened, a 10-byte message from the VF to the PF and
// back, the VF released (also after a failure); 0 or 0xC86B8031.
OXA_STATUS _VoskFjelkTestIov(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS _VoskFjelkTestIovMailbox(VOSK_ADAPTER_NODE* node);
// No slot: eight frames from VF 1's transmit queue to VF 2's receive queue in
// MAC loopback; 0, 0xC86B8031 or 0xC86B7014. The port is left without
// loopback and both VFs released.
OXA_STATUS _VoskFjelkTestVfToVfCommunication(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
