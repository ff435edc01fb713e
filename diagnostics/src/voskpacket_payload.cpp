// Payload patterns, flow packets and RSS test packets.
#include "diagnostics/src/voskpacket_payload.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicerecord_api_i.h"

namespace {

// Fills test payloads by pattern number and prepares the header records of flow and RSS test
// frames. The two flow entry points describe their filter settings in a FlowTable and share
// GenerateFlowPacket, which stores the current filter, chooses a flow and pushes its headers,
// leaving the build to the caller. The RSS routine pushes its own headers and builds the frame in
// the same call. Headers go on innermost first, and the earlier stack is cleared before the first
// push. Random content comes from std::rand, so it follows that generator's process-wide state.
constexpr const char* kSourceFile = "voskpacket_payload";

// The random walk reads only the first 251 entries of the node's table and
// draws a new step every 250 bytes.
constexpr std::uint32_t kWalkEntries = 251;
constexpr std::uint32_t kWalkStepBytes = 250;

// Gives a step of 1 to 255. A step of 0 would hold the walk on one table entry for 250 bytes.
std::uint32_t DrawStep() {
  const std::uint32_t step = static_cast<std::uint32_t>(std::rand()) & 0xFFu;
  return step == 0 ? 1u : step;
}

// Reads the table at a moving position that is folded back below 251 before each read. From
// position 200 a step of 100 leads to 300, which folds to entry 49. The largest sum, 250 + 255 =
// 505, needs two subtractions, hence a loop and not a single test.
void FillRandomWalk(const std::uint8_t* table, std::uint8_t* destination, std::uint32_t length) {
  std::uint32_t position = static_cast<std::uint32_t>(std::rand()) & 0xFFu;
  std::uint32_t step = DrawStep();
  std::uint32_t since_step = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    // The position carries over, so the walk continues from where it stands with the new step.
    if (since_step == kWalkStepBytes) {
      step = DrawStep();
      since_step = 0;
    }
    while (position >= kWalkEntries) position -= kWalkEntries;
    destination[i] = table[position];
    position += step;
    ++since_step;
  }
}

// unitLength is a divisor and must not be 0. A unit longer than the destination is cut off, and a
// length of 0 writes nothing.
void FillRepeated(std::uint8_t* destination, std::uint32_t length, const std::uint8_t* unit,
                  std::uint32_t unitLength) {
  for (std::uint32_t i = 0; i < length; ++i) destination[i] = unit[i % unitLength];
}

}  // namespace

std::uint16_t _VoskFillPacketPayload(VOSK_ADAPTER_NODE* node, std::uint32_t pattern,
                                     std::uint8_t* destination, std::uint16_t length,
                                     const std::uint8_t* data, std::uint32_t dataLength) {
  if (destination == nullptr) return 0;
  switch (pattern) {
    case 0:
      for (std::uint32_t i = 0; i < length; ++i) destination[i] = static_cast<std::uint8_t>(i);
      break;
    case 1:
    case 2:
      // With a node this costs two rand() calls at the start and one more per 250 bytes, against
      // one call per byte without it.
      if (node != nullptr) {
        FillRandomWalk(node->RandomTable, destination, length);
      } else {
        for (std::uint32_t i = 0; i < length; ++i)
          destination[i] = static_cast<std::uint8_t>(std::rand());
      }
      break;
    case 3:
      // An empty unit has to be turned away here, before FillRepeated divides by its length.
      if (data == nullptr || dataLength == 0) return 0;
      FillRepeated(destination, length, data, dataLength);
      break;
    case 5:
      std::memset(destination, 0xFF, length);
      break;
    case 6:
      std::memset(destination, 0xAA, length);
      break;
    case 7:
      std::memset(destination, 0x5A, length);
      break;
    case 8: {
      static constexpr std::uint8_t kUnit[] = {0x0A, 0x0C, 0x0E, 0x05, 0x03};
      FillRepeated(destination, length, kUnit, sizeof kUnit);
      break;
    }
    case 9: {
      // A fill of 1500 bytes (0x05DC) repeats DC 05. The unit comes from the fill length, not from
      // the length of the finished frame.
      const std::uint8_t unit[] = {static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(length >> 8)};
      FillRepeated(destination, length, unit, sizeof unit);
      break;
    }
    case 10: {
      static constexpr std::uint8_t kUnit[] = {0x00, 0x08, 0x80};
      FillRepeated(destination, length, kUnit, sizeof kUnit);
      break;
    }
    case 11:
      std::memset(destination, 0x55, length);
      break;
    case 14: {
      // Capping the preamble keeps length - preamble from wrapping on short fills: 4 bytes become
      // four 0xFF and no address, while 20 bytes become six 0xFF, two whole addresses and the
      // first two bytes of a third.
      const std::uint32_t preamble = length < 6u ? length : 6u;
      std::memset(destination, 0xFF, preamble);
      if (node != nullptr)
        FillRepeated(destination + preamble, length - preamble, node->MacAddress, 6);
      else
        std::memset(destination + preamble, 0, length - preamble);
      break;
    }
    default:   // 4 and every pattern without a rule
      std::memset(destination, 0, length);
      break;
  }
  return length;
}

namespace {

// Covers bits 16-63, so the complement keeps just the payload pattern: a format of 0x1200000B
// becomes 0xFF37000B once kFlowPreset is put in.
constexpr std::uint64_t kPresetMask = 0xFFFFFFFFFFFF0000ull;
constexpr std::uint64_t kFlowPreset = 0xFF370000ull;   // preset 55
// Non-matching flows are picked by index modulo this number, so both settings types must hold at
// least this many generated flows.
constexpr std::uint32_t kNonMatchingFlows = 10;

// Common form of an entry from either filter table, so the code that chooses and pushes a flow
// need not know its origin. An address is a single word because the frames are IPv4.
struct Flow {
  std::uint32_t kind;
  std::uint32_t sourceAddress;
  std::uint32_t destinationAddress;
  std::uint16_t sourcePort;
  std::uint16_t destinationPort;
};

// What the two filter tables share for choosing a flow.
struct FlowTable {
  std::uint32_t offloadBit;
  std::uint32_t filterKind;
  bool hasFilters;
  std::uint32_t packetMode;
  // Bit n allows flow kind n.
  std::uint16_t flowTypeMask;
  // The accessors cast settings back to their own type, so the pointer passed along with a table
  // must be the settings object that table was made for.
  Flow (*entry)(const void* settings, std::uint32_t index);
  Flow (*nonMatching)(const void* settings, std::uint32_t index);
};

// A mask of 0x5 allows kinds 0 and 2. The range test comes first because kind is a full 32-bit
// value from the settings, and shifting by 32 or more is undefined.
bool Allowed(std::uint16_t mask, std::uint32_t kind) { return kind < 16 && ((mask >> kind) & 1u) != 0; }

Flow TupleFlow(const OXA_TUPLE_FILTER& f) {
  return {f.Protocol, f.FirstAddress, f.SecondAddress, f.FirstPort, f.SecondPort};
}
Flow TupleEntry(const void* settings, std::uint32_t index) {
  return TupleFlow(static_cast<const OXA_TUPLE_FILTER_SETTINGS*>(settings)->Filters[index]);
}
Flow TupleNonMatching(const void* settings, std::uint32_t index) {
  return TupleFlow(static_cast<const OXA_TUPLE_FILTER_SETTINGS*>(settings)->Generated[index]);
}
// Keeps the low two bits of the kind, so the result can be 3, for which PushFlowHeaders adds no
// transport header. Of each address just the word at index 3 is used.
Flow SkimmetFlow(const OXA_SKIMMET_FLOW& f) {
  return {f.Kind & 3u, f.AddressA[3], f.AddressB[3], f.PortA, f.PortB};
}
Flow SkimmetEntry(const void* settings, std::uint32_t index) {
  return SkimmetFlow(static_cast<const OXA_SKIMMET_SETTINGS*>(settings)->Filters[index]);
}
Flow SkimmetNonMatching(const void* settings, std::uint32_t index) {
  return SkimmetFlow(static_cast<const OXA_SKIMMET_SETTINGS*>(settings)->DefaultFlows[index]);
}

// Chooses the flow (false: change nothing) once the current filter is stored.
bool ChooseFlow(VOSK_ADAPTER_NODE* node, const FlowTable& table, const void* settings,
                std::uint32_t count, std::uint32_t current, Flow* flow) {
  switch (table.packetMode) {
    case VOSK_FLOW_MODE_FILTERS: {
      *flow = table.entry(settings, current);
      if (Allowed(table.flowTypeMask, flow->kind)) return true;
      // Only a frame started from scratch may move on to another entry.
      if (node->PacketHeaderStack->Headers[0].HeaderType != VOSK_HEADER_NONE) return false;
      // Starts at 1 because the current entry has just been tried, and wraps round the table: with
      // 4 entries and current 2 it tries 3, 0 and 1. The stored current filter stays at 2 even
      // when another entry supplies the flow.
      for (std::uint32_t step = 1; step < count; ++step) {
        *flow = table.entry(settings, (current + step) % count);
        if (Allowed(table.flowTypeMask, flow->kind)) return true;
      }
      // The caller then leaves the headers and PacketFormat as they were, though the current
      // filter is already stored.
      return false;
    }
    case VOSK_FLOW_MODE_NON_MATCHING:
      *flow = table.nonMatching(settings, current % kNonMatchingFlows);
      break;
    case VOSK_FLOW_MODE_RANDOM:
      // The kind follows the index and not rand(), so successive indices rotate through TCP, UDP
      // and SCTP. As current is already reduced by the filter count, two filters give kinds 0 and
      // 1 before the mask is applied.
      flow->kind = current % 3;
      flow->sourcePort = static_cast<std::uint16_t>(std::rand());
      flow->destinationPort = static_cast<std::uint16_t>(std::rand());
      flow->sourceAddress = static_cast<std::uint32_t>(std::rand());
      flow->destinationAddress = static_cast<std::uint32_t>(std::rand());
      break;
    // An unknown mode gives a TCP flow with zero ports and addresses, and returns before the mask
    // is looked at.
    default:
      *flow = {0, 0, 0, 0, 0};
      return true;
  }
  // Moves to another kind while keeping the ports and addresses. With a mask of 0x4, kind 0 goes
  // to 1 and then to 2. If the mask allows none of the kinds, the last one tried is used.
  if (!Allowed(table.flowTypeMask, flow->kind)) {
    flow->kind = (flow->kind + 1) % 3;
    if (!Allowed(table.flowTypeMask, flow->kind)) flow->kind = (flow->kind + 1) % 3;
  }
  return true;
}

// Ethernet II (to its own source address) / IPv4 / the flow's transport.
void PushFlowHeaders(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, const Flow& flow) {
  (void)_VoskClearPacketHeaders(node);
  static constexpr std::uint32_t kTransport[3] = {VOSK_HEADER_TCP, VOSK_HEADER_UDP, VOSK_HEADER_SCTP};
  // The test also bounds the index into kTransport, which has three entries.
  if (flow.kind <= 2) {
    VOSK_PACKET_HEADER* transport = _VoskAddPacketHeader(node, kTransport[flow.kind]);
    if (transport == nullptr) return;
    // The SCTP record must already be on the stack, since the chunk is stored in it. With null
    // data the chunk is filled from the pattern in PacketFormat.
    if (flow.kind == 2) (void)_VoskAddSctpChunk(node, parameters, 7, 0, nullptr, 0);
    // TCP, UDP and SCTP all keep the source port at byte 0 and the destination port at byte 2, so
    // one pair of writes serves the three.
    _VoskImageSet16(transport->Header, 0, flow.sourcePort);
    _VoskImageSet16(transport->Header, 2, flow.destinationPort);
  }
  VOSK_PACKET_HEADER* ip = _VoskAddPacketHeader(node, VOSK_HEADER_IPV4);
  if (ip == nullptr) return;
  _VoskImageSet32(ip->Header, 12, flow.sourceAddress);
  _VoskImageSet32(ip->Header, 16, flow.destinationAddress);
  VOSK_PACKET_HEADER* ethernet = _VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET);
  if (ethernet == nullptr) return;
  std::memcpy(ethernet->Header, ethernet->Header + 6, 6);
}

std::uint32_t GenerateFlowPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 std::uint32_t flowIndex, FlowTable table, void* settings,
                                 std::uint8_t* currentFilter) {
  if ((OxaGetEnabledOffloads(node->AdapterHandle) & table.offloadBit) == 0 || !table.hasFilters)
    return 0;
  // A count of 0 is taken as 1, which keeps the modulo defined and selects entry 0.
  std::uint32_t count = OxaGetFilterCount(node->AdapterHandle, table.filterKind);
  if (count == 0) count = 1;
  const std::uint32_t current = flowIndex % count;
  *currentFilter = static_cast<std::uint8_t>(current);
  Flow flow{};
  if (!ChooseFlow(node, table, settings, count, current, &flow)) return 0;
  parameters->PacketFormat = (parameters->PacketFormat & ~kPresetMask) | kFlowPreset;
  PushFlowHeaders(node, parameters, flow);
  return 0;
}

// Gathers the checks both entry points need before they touch settings. The stack is tested here
// because ChooseFlow reads its first record without a test of its own.
OXA_ADAPTER_STRUCTURE* FlowAdapter(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr) return nullptr;
  return _OxaGetValidAdapterStructure(node->AdapterHandle, kSourceFile, __LINE__);
}

}  // namespace

std::uint32_t _VoskGenerateFlowPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      std::uint32_t flowIndex) {
  OXA_ADAPTER_STRUCTURE* adapter = FlowAdapter(node, parameters);
  if (adapter == nullptr) return 0;
  OXA_TUPLE_FILTER_SETTINGS& settings = adapter->TupleFilters;
  std::uint32_t mode = 0;
  std::uint16_t mask = 0;
  // The settings are plain bytes, so the mode and mask are copied out, which needs neither
  // alignment nor a typed view of the array.
  std::memcpy(&mode, settings.Settings + VOSK_TUPLE_SETTINGS_PACKET_MODE, sizeof mode);
  std::memcpy(&mask, settings.Settings + VOSK_TUPLE_SETTINGS_FLOW_TYPE_MASK, sizeof mask);
  const FlowTable table = {VOSK_OFFLOAD_TUPLE_FILTERS, VOSK_FILTER_KIND_TUPLE,
                           settings.Filters != nullptr, mode, mask, TupleEntry, TupleNonMatching};
  return GenerateFlowPacket(node, parameters, flowIndex, table, &settings,
                            settings.Settings + VOSK_TUPLE_SETTINGS_CURRENT_FILTER);
}

std::uint32_t _VoskGenerateSkimmetFlowPacket(VOSK_ADAPTER_NODE* node,
                                             VOSK_TXRX_PARAMETERS* parameters,
                                             std::uint32_t flowIndex) {
  OXA_ADAPTER_STRUCTURE* adapter = FlowAdapter(node, parameters);
  if (adapter == nullptr) return 0;
  OXA_SKIMMET_SETTINGS& settings = adapter->SkimmetSettings;
  const FlowTable table = {VOSK_OFFLOAD_SKIMMET_FILTERS, VOSK_FILTER_KIND_SKIMMET,
                           settings.Filters != nullptr, settings.SelectionMode,
                           settings.EnabledKinds, SkimmetEntry, SkimmetNonMatching};
  return GenerateFlowPacket(node, parameters, flowIndex, table, &settings,
                            &settings.CurrentFilterIndex);
}

std::uint16_t _VoskGenerateRssTestPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         const VOSK_RSS_FLOW_ENTRY* table, std::uint32_t index,
                                         const std::uint8_t* destination, std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr ||
      frame == nullptr)
    return 0;
  // PacketFormat is replaced for the build and put back at the end, which the failure paths below
  // reach as well.
  const std::uint64_t kept = parameters->PacketFormat;
  const std::uint32_t offloads = OxaGetEnabledOffloads(node->AdapterHandle);
  (void)_VoskClearPacketHeaders(node);

  VOSK_RSS_FLOW_ENTRY entry{};
  entry.FlowType = VOSK_RSS_FLOW_TCP_IPV4;
  // The table's size is not passed in, so index must lie inside it. Without RSS or a table the
  // zeroed TCP over IPv4 entry stays in use and index is ignored.
  if ((offloads & VOSK_OFFLOAD_RSS) != 0 && table != nullptr) entry = table[index];
  const std::uint8_t type = entry.FlowType;
  const bool ipv6 = type == VOSK_RSS_FLOW_TCP_IPV6 || type == VOSK_RSS_FLOW_IPV6 ||
                    type == VOSK_RSS_FLOW_IPV6_OTHER;
  // Formed by exclusion, so type 0 or 9 counts as TCP and, not being listed as IPv6 above, goes
  // over IPv4. Types 2, 4 and 5 get no transport header.
  const bool tcp = type != VOSK_RSS_FLOW_IPV4 && type != VOSK_RSS_FLOW_IPV6 &&
                   type != VOSK_RSS_FLOW_IPV6_OTHER;

  // Once a push fails, this turns false and the later stages are skipped, but control still
  // reaches the restore of PacketFormat.
  bool pushed = true;
  if (tcp) {
    VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, VOSK_HEADER_TCP);
    pushed = record != nullptr;
    if (pushed) {
      _VoskImageSet16(record->Header, 0, entry.SourcePort);
      _VoskImageSet16(record->Header, 2, entry.DestinationPort);
      _VoskImageSet32(record->Header, 4, 1);   // sequence
      _VoskImageSet32(record->Header, 8, 1);   // acknowledgement
      // Or-ing into the word keeps the header length in its top four bits: 0x5000 becomes 0x5010.
      _VoskImageSet16(record->Header, 12, static_cast<std::uint16_t>(
                                              _VoskImageGet16(record->Header, 12) | 0x10));   // ACK
      _VoskImageSet16(record->Header, 14, 0x8000);   // window
      record->OffloadKind = 0;
      record->TrackSequence = TRUE;
    }
  }
  if (pushed && (offloads & VOSK_OFFLOAD_CTSL3_TAG) != 0) {
    // Read before the push, so the count leaves out the tag's own record.
    const std::uint32_t at = _VoskGetHeaderCount(node->PacketHeaderStack);
    VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, VOSK_HEADER_CTSL3_TAG);
    pushed = record != nullptr;
    if (pushed) _VoskBuildCtsl3TagHeader(node, record, at);
  }
  if (pushed) {
    VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, ipv6 ? VOSK_HEADER_IPV6 : VOSK_HEADER_IPV4);
    pushed = record != nullptr;
    if (pushed && ipv6) {
      // Eight 16-bit words each, in host order, as the image holds them.
      std::memcpy(record->Header + 8, entry.SourceAddress, 16);
      std::memcpy(record->Header + 24, entry.DestinationAddress, 16);
    } else if (pushed) {
      _VoskImageSet16(record->Header, 6, 0x4000);   // don't fragment
      _VoskImageSet32(record->Header, 12, entry.SourceAddress[3]);
      _VoskImageSet32(record->Header, 16, entry.DestinationAddress[3]);
      record->ComputeChecksum = TRUE;
    }
  }
  if (pushed) {
    const std::uint32_t at = _VoskGetHeaderCount(node->PacketHeaderStack);
    std::uint32_t outer = VOSK_HEADER_ETHERNET;
    // The CTSL2 tag wins when both offloads are enabled. Either tag takes the place of the
    // Ethernet record.
    if ((offloads & VOSK_OFFLOAD_CTSL2_TAG) != 0) outer = VOSK_HEADER_CTSL2_TAG;
    else if ((offloads & VOSK_OFFLOAD_SIA_TAG) != 0) outer = VOSK_HEADER_SIA_TAG;
    VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, outer);
    pushed = record != nullptr;
    if (pushed) {
      // The builders run before the address copy, so the address chosen below is written over what
      // they put there.
      if (outer == VOSK_HEADER_CTSL2_TAG) _VoskBuildCtsl2TagHeader(node, record, at);
      if (outer == VOSK_HEADER_SIA_TAG) _VoskBuildSiaTagHeader(node, record, at);
      // Ethernet: destination at 0, own source at 6; tags: second address at
      // 6, own first address at 0.
      const std::uint32_t target = outer == VOSK_HEADER_ETHERNET ? 0 : 6;
      const std::uint32_t own = outer == VOSK_HEADER_ETHERNET ? 6 : 0;
      // Without a destination the frame's own address is copied to the target, so for Ethernet
      // bytes 6-11 go to 0-5.
      std::memmove(record->Header + target, destination != nullptr ? destination : record->Header + own, 6);
    }
  }
  std::uint16_t length = 0;
  if (pushed) {
    // The value comes to 0xFF370001, whose low 16 bits select random payload whatever pattern the
    // caller had set.
    parameters->PacketFormat = kFlowPreset | 0xFF000000ull | 1u;
    length = _VoskBuildPacket(node, parameters, nullptr, 0, frame);
  }
  parameters->PacketFormat = kept;
  return length;
}
