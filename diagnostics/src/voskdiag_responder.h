// The sender/responder protocol: a responder echoes the frames it receives
// and obeys command frames; a sender finds a responder by broadcasting probes,
// sends to it and judges by the echoes; a peer pair in which the receiver
// asks for a packet count; a dual-adapter test driving two nodes of one
// process; a peer test over every common link speed; a line-loopback partner.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicequeue_i.h"

// The command frame on the wire (100 bytes; multi-byte fields little-endian):
// 0-5 destination, 6-11 source, 12-13 the length 100, 14-25 "VOSK COMMAND",
// 26-29 the command code, 30-99 up to 70 data bytes (zero where unused).
inline constexpr std::uint32_t VOSK_COMMAND_PACKET_SIZE = 100;
inline constexpr std::uint32_t VOSK_COMMAND_DATA_SIZE = 70;
struct VOSK_COMMAND_PACKET {
  std::uint8_t DestinationAddress[6];
  std::uint8_t SourceAddress[6];
  std::uint8_t Length[2];
  std::uint8_t Signature[12];
  std::uint8_t Command[4];
  std::uint8_t Data[VOSK_COMMAND_DATA_SIZE];
};
static_assert(sizeof(VOSK_COMMAND_PACKET) == VOSK_COMMAND_PACKET_SIZE);

// Command codes.
inline constexpr std::uint32_t VOSK_RESPONDER_COMMAND_RESET = 1;
inline constexpr std::uint32_t VOSK_RESPONDER_COMMAND_STOP = 3;
inline constexpr std::uint32_t VOSK_RESPONDER_COMMAND_CLEAR_STATISTICS = 4;
inline constexpr std::uint32_t VOSK_RESPONDER_COMMAND_PACKETS_TO_SEND = 5;
inline constexpr std::uint32_t VOSK_RESPONDER_COMMAND_GET_STATISTICS = 6;

// Six hardware counters of the family's GetHardwareStatistics slot (48 bytes).
struct VOSK_IEEE_STATISTICS {
  std::uint64_t Counters[6];
};
static_assert(sizeof(VOSK_IEEE_STATISTICS) == 48);

// Sends a command frame from the node to destination on queue 0; data may be
// null. Over 70 data bytes: 1, nothing sent. The transmit status otherwise.
OXA_STATUS _VoskSendResponderCommand(VOSK_ADAPTER_NODE* node, const std::uint8_t* destination,
                                     std::uint32_t command, const void* data, std::uint32_t dataSize);

// Echoes frames and obeys commands until *stop is 1 (or a stop command); then
// judges its own counts by the sender results rule.
OXA_STATUS _VoskResponderLoop(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
// Slot TestResponder: starts the adapter, runs the loop, stops the adapter.
OXA_STATUS _VoskGenericTestResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// 0 when PacketsSent / 4 < PacketsReceived, else "Too many missing packets".
OXA_STATUS _VoskDetermineSenderResults(VOSK_ADAPTER_NODE* node);

// Sends probes to destination until one comes back echoed (its source into
// responder when given) or PacketsToSend probes went out.
OXA_STATUS _VoskProbeForResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  const std::uint8_t* destination, std::uint8_t* responder, std::int32_t* stop);
// Waits for link and probes by broadcast in rounds of 8, 16, ... 72 probes.
OXA_STATUS _VoskFindResponder(VOSK_ADAPTER_NODE* node, std::uint8_t* responder, VOSK_LINK_SETTINGS* linkSettings,
                              std::int32_t* stop);
// Sends PacketsToSend probes to the responder counting the echoes; a second
// pass with pacing when the first has too many missing.
OXA_STATUS _VoskTransmitToResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    const std::uint8_t* responder, std::uint32_t ignored,
                                    std::uint32_t customPayloadLength, std::uint8_t* customPayloadData,
                                    std::int32_t* stop);
// Slot TestSender (the custom payload's address carried as u64).
OXA_STATUS _VoskGenericTestSender(VOSK_ADAPTER_NODE* node, std::uint32_t packetsToSend,
                                  VOSK_LINK_SETTINGS* linkSettings, std::uint16_t customPayloadLength,
                                  std::uint64_t customPayloadData, std::int32_t* stop);

// The peer pair; state is the caller's stop flag and progress word
// (3 waiting for link, 4 running, 1 ended).
OXA_STATUS _VoskPeerTransmitOnRequest(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* linkSettings,
                                      VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state);
OXA_STATUS _VoskPeerReceiveAndCollect(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* linkSettings,
                                      VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state,
                                      VOSK_IEEE_STATISTICS* statistics);

// Both nodes driven from this thread, strictly alternating, packet by packet.
OXA_STATUS _VoskGenericTestDualAdapterSenderResponder(VOSK_ADAPTER_NODE* sender, VOSK_ADAPTER_NODE* responder,
                                                      VOSK_TXRX_PARAMETERS* parameters,
                                                      VOSK_LINK_SETTINGS* linkSettings,
                                                      std::uint32_t customPayloadLength,
                                                      std::uint8_t* customPayloadData, std::int32_t* stop);
// The dual-adapter test at every link speed both adapters support.
OXA_STATUS _VoskGenericTestPeerSenderResponder(VOSK_ADAPTER_NODE* sender, VOSK_ADAPTER_NODE* responder,
                                               VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop);
// Resets and links both adapters with the settings, up to three attempts.
bool _VoskLinkBothAdapters(VOSK_ADAPTER_NODE* first, VOSK_ADAPTER_NODE* second, VOSK_LINK_SETTINGS* linkSettings,
                           std::int32_t* stop);

// A line-loopback partner until *stop is 1.
OXA_STATUS _VoskGenericLineLoopback(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
