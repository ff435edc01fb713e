// The 10G family's diagnostics: the attach routine that fills a node's
// test-function table by MAC type, PHY type, offloads and init flags, the
// family's small slot routines (varn_d.cpp), and its register and
// packet-buffer memory tests (varn_d_memory.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

struct VOSK_STATISTICS_SUMMARY;
struct VOSK_IEEE_STATISTICS;

// Bytes of the family context: the 10G statistics record (200 u64).
inline constexpr std::uint32_t VARN_DIAG_CONTEXT_BYTES = 1600;

// Positions in the 10G statistics record that the diagnostics read.
inline constexpr std::uint32_t VARN_DIAG_STAT_RX_OCTETS = 62;
inline constexpr std::uint32_t VARN_DIAG_STAT_TX_OCTETS = 63;
inline constexpr std::uint32_t VARN_DIAG_STAT_TX_PACKETS = 81;

// Debug masks of the module's lines.
inline constexpr std::uint32_t VARN_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t VARN_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t VARN_DIAG_DEBUG_FAILURE = 0x900000;

// ---- the table and the small slots (varn_d.cpp) ----
OXA_STATUS _VoskVarnFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskVarnGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _VoskVarnAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskVarnGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskVarnGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskVarnGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters);
OXA_STATUS _VoskVarnGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);
OXA_STATUS _VoskVarnGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* capacity, std::uint32_t* ids);
// Slot TestTimeSync on Mendo and later: PHY loopback where the node has it,
// then the library's time-sync test.
OXA_STATUS _VoskVarnTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// ---- NVM checks (varn_d_nvm.cpp) ----
// Slot TestNvmAutoload (MendoEM_x): the firmware registers the NVM autoload sets.
OXA_STATUS _VoskVarnTestNvmAutoload(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// ---- register and packet-buffer memory tests (varn_d_memory.cpp) ----
OXA_STATUS _VoskVarnTestRegistersSulvek(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop);
OXA_STATUS _VoskVarnTestRegistersFrandle(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop);
OXA_STATUS _VoskVarnTestRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop);
OXA_STATUS _VoskVarnTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS _VoskVarnTestMemoryShorts(VOSK_ADAPTER_NODE* node, std::uint32_t* argument);
OXA_STATUS _VoskVarnTestEcc(VOSK_ADAPTER_NODE* node, std::uint32_t* argument);

// ---- EEPROM, Shadow RAM, fan and over-temperature checks (varn_d_nvm.cpp) ----
// Slot TestEeprom: checksum, size word, signature bits of word 0, EEC's
// EEPROM-present bit; on a Shadow RAM part also the write test.
OXA_STATUS _VoskVarnTestEeprom(VOSK_ADAPTER_NODE* node);
// Writes a pattern into the scratch word and restores it, each read back.
OXA_STATUS _VoskVarnTestEepromWrite(VOSK_ADAPTER_NODE* node);
// Slot TestShadowRam (Yarvel and later): two commits, watching the active bank.
OXA_STATUS _VoskVarnTestShadowRam(VOSK_ADAPTER_NODE* node);
// Slot CheckFanStatus: the on-board fan of the fan device.
OXA_STATUS _VoskVarnCheckFanStatus(VOSK_ADAPTER_NODE* node);
// Slot CheckOverheating (copper PHYs): fan, PHY temperature alarm or the
// module's overheating state.
OXA_STATUS _VoskVarnTestOverheating(VOSK_ADAPTER_NODE* node);

// ---- offload and packet-type checks (varn_d_offload.cpp) ----
// Slot TestNfsPacketType (below Mendo): NFS frames must carry the NFS packet
// type in their receive descriptor, other frames must not.
OXA_STATUS _VoskVarnTestNfs(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);
// Slot ReceivePacket: the IPv4 checksum status of the next frame to the node
// (*good 1 without the error bit, 0 with it).
OXA_STATUS _VoskVarnCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           std::int32_t* stop, std::uint8_t* good);
// Slot TestFcoeCrcOffload (Frandle and later): the FC CRC the controller inserts.
OXA_STATUS _VoskVarnTestFcoeCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);
// Slot CheckReceivedOffloadStatus: the SCTP CRC of one received frame, by
// its descriptor (and, with the transmit offload on, the frame's checksum).
OXA_STATUS _VoskVarnVerifySctpCrcOffload(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected,
                                         std::uint8_t* frame, std::uint8_t pass);

// ---- loopback tests (varn_d_loopback.cpp) ----
// Debug mask of complaints about the caller's test request.
inline constexpr std::uint32_t VARN_DIAG_DEBUG_REQUEST = 0x810000;
// Slot Loopback: the engine; link settings are required (1 without them or
// without parameters). The queue and u64 arguments go to the lock-step routine.
OXA_STATUS _VoskVarnLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint64_t argument,
                             std::int32_t* stop);
// Slot TestLoopback: the engine in the given mode (1 MAC, 2 PHY, 3
// transceiver), the link reset without loopback and the adapter stopped after.
OXA_STATUS _VoskVarnTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint64_t argument,
                                 std::int32_t* stop, std::uint32_t mode);
OXA_STATUS _VoskVarnTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint8_t* packet,
                                    std::int32_t* stop);
OXA_STATUS _VoskVarnTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint8_t* packet,
                                    std::int32_t* stop);
OXA_STATUS _VoskVarnTestTcvrLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint8_t* packet,
                                     std::int32_t* stop);
// Preconfigured loopback (PHY flag 1: transceiver loopback off copper, PHY
// loopback on copper; else MAC loopback), or with the TSO flag the library's
// preconfigured TSO test.
OXA_STATUS _VoskVarnPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint8_t phy, std::uint8_t tso,
                                              std::int32_t* stop);
OXA_STATUS _VoskVarnRunPreconfiguredLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
OXA_STATUS _VoskVarnRunPreconfiguredTsoLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
// Slot ExternalLoopbackTest: request entries 0, 1, 2 and 5 are the packet
// counts at 10, 100, 1000 and 10000 Mbit/s; message is the address of an
// 80-character buffer (0: none) that gets a line per failed speed.
OXA_STATUS _VoskVarnExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                         std::int32_t* stop);
OXA_STATUS _VoskVarnExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t mbps, std::uint32_t count,
                                            char* message, std::int32_t* stop);

// ---- MSI and MSI-X interrupt tests (varn_d_interrupts.cpp) ----
// Slot TestAdapterInterrupt: the library's MSI test over the cause registers
// (0 without an MSI capability); leaves the adapter stopped.
OXA_STATUS _VoskVarnTestMsiInterrupt(VOSK_ADAPTER_NODE* node);
// Slot TestMsiXInterrupts: Sulvek's test or the pending-bit test of later
// generations; 0xC86A2026 without MSI-X vectors. MSI-X control words and the
// table entries are put back.
OXA_STATUS _VoskVarnTestMsiXInterrupts(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnTestMsiXSulvek(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnTestMsiXPendingBits(VOSK_ADAPTER_NODE* node);
// Masks every cause, waits 10 ms and clears the cause register by reading it.
void _VoskVarnMaskAllInterrupts(OXA_ADAPTER_HANDLE handle);
// The causes the MSI test raises: 0-19, 30 and (Sulvek only) 31.
void _VoskVarnGetMsiTestCauseBits(VOSK_ADAPTER_NODE* node, std::uint8_t flags[32]);
// program 1: saves the prepared vectors' table entries into save_area (four
// words each), points each vector at its message slot, unmasked, and clears
// the slots; otherwise writes the saved entries back, control word first.
void _VoskVarnSaveAndProgramMsiXTable(VOSK_ADAPTER_NODE* node, std::uint32_t* save_area, std::uint8_t program);

// ---- Receive-queue and traffic-class tests (varn_d_queues.cpp) ----
// Slot TestDceArbiter (Frandle and later): 500 passes of one tagged packet
// per traffic class in the multi-class packet-buffer layout, each expected on
// receive queue 16 x class; 0x486B701A when one is not there. Sets
// PacketFormat and ConfirmEveryTransmit; the layout is always switched back.
OXA_STATUS _VoskVarnTestDceArbiter(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// ---- feature-test set-ups (varn_d_setups.cpp) ----
struct OXA_TUPLE_FILTER_SETTINGS;
// Slot TestIovMailbox: one word from the PF to VF 0's mailbox and back;
// 0xC86B7014 when something else is read. The further arguments are unused.
OXA_STATUS _VoskVarnTestIovMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t* stop);
// Slot BuildTupleFilters (Frandle to Yarvel): fills every 5-tuple filter by
// its priority, the default queues of the classes, and installs the set.
OXA_STATUS _VoskVarnSetupTupleFilters(VOSK_ADAPTER_NODE* node, OXA_TUPLE_FILTER_SETTINGS* settings);
// Slot ConfigureFiltersForTunneledPackets (Mendo and later): one tunnel
// filter to the queue, the rest removed; 1 without Skimmet filters (the
// parameters untouched) or when the install fails, 0xC86A0002 without memory.
OXA_STATUS _VoskVarnSetupSkimmetFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                        VOSK_TXRX_PARAMETERS* parameters);

// ---- Cable quality (varn_d_cable.cpp) ----
struct VOSK_CABLE_QUALITY;
// Slot GetCableQuality of PHY type 2: up to five runs of the PHY's own TDR
// from a start distance of 300 m; 0xC86B6010 when the last run did not end.
OXA_STATUS _VoskVarnGetCableQuality(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                    std::uint64_t unused);
// Slot GetCableQuality of the other copper PHYs (3, 7, 8, 28): one generic
// TDR run decoded from the per-pair result codes; 0xC86B6010 when it does
// not end or when a test error comes before any faulty pair.
OXA_STATUS _VoskVarnGetCableQualityAq(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                      std::uint64_t unused);
// Slot GetCableQuality of optical and direct-attach ports: a grade 0-5 of the
// serial link's signal quality (record may be null).
OXA_STATUS _VoskVarnGetCableQualitySerialLink(VOSK_ADAPTER_NODE* node, std::int32_t* quality,
                                              VOSK_CABLE_QUALITY* record, std::uint64_t unused);
// The PHY type 2 TDR: lengths of pairs A-D in 0.1 m and whether the cable is
// good; 1 when the run completed, 0 on a timeout.
std::uint8_t _VoskVarnRunTdr(VOSK_ADAPTER_NODE* node, std::uint32_t lengths[4], std::uint8_t* good);

// ---- Receive queues by pool (varn_d_rxqueues.cpp) ----
// Slot TestRxQueues on Sulvek: 100 tagged packets for every pool 0-7 and
// traffic class, each expected on receive queue pool + 8 x class; 0x486B701A
// when one is not there. The layout and the pool addresses are put back.
OXA_STATUS _VoskVarnTestRxQueuesSulvek(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);
// Slot TestRxQueues on Frandle and later: 256 passes of two RSS flows to the
// pools' addresses in turn, each expected on the lookup-table entry of its
// hash inside its pool's queues; 0xC86B7010 without receive addresses.
OXA_STATUS _VoskVarnTestRxQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// ---- DMA coalescing (varn_d_dmac.cpp) ----
// Slot TestDmac (Mendo and later): coalescing on (left on), then 100 packets
// in MAC loopback paced by the watchdog; the transmit test's status.
OXA_STATUS _VoskVarnTestDmac(VOSK_ADAPTER_NODE* node);
