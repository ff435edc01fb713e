// Runs every entry of the received-frame parser over one input: the first byte
// is an offset for the RPC and SCTP entries, the rest is the frame, held in a
// buffer of exactly its size. Every offset the parser returns lies inside the
// frame, a PTP kind leaves room for its 34-byte header, and the whole parse
// gives the same answer twice. Shared by the fuzz target and the seed replay.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "diagnostics/src/voskpacket_parse.h"

namespace frame_parse_check {

struct Result {
  const char* failure;      // null when every check held
  std::uint16_t end;        // of the whole parse
  std::uint64_t signature;  // of the whole parse
};

inline Result Check(const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0, 0};
  if (size == 0) return result;
  const std::uint16_t offset = data[0];
  const std::size_t length = size - 1;
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length > 0 ? length : 1]);
  if (length > 0) std::memcpy(exact.get(), data + 1, length);
  // An empty frame points just past a one-byte block: any read through it is caught.
  const std::uint8_t* frame = length > 0 ? exact.get() : exact.get() + 1;
  const auto n = static_cast<std::uint32_t>(length);

  std::uint8_t kind = 0;
  if (_VoskClassifyFrame(frame, n, &kind) > length) {
    result.failure = "the classifier's offset lies past the frame";
    return result;
  }
  const std::uint16_t ptp = _VoskFindTimeSyncHeader(frame, n, &kind);
  if ((kind == 27 || kind == 28) && ptp + 34u > length) {
    result.failure = "a PTP kind without room for its header";
    return result;
  }
  std::uint16_t network = 0, transport = 0, networkLength = 0;
  std::uint8_t protocol = 0, ipType = 0;
  (void)_VoskInspectNetworkHeader(frame, n, &network, &protocol, &transport, &networkLength, &kind,
                                  &ipType);
  if (transport > length || network + std::size_t{networkLength} > length) {
    result.failure = "the network header runs past the frame";
    return result;
  }
  std::uint8_t transportType = 0;
  std::uint64_t signature = 0;
  if (_VoskFindIpSecPayloadOffset(frame, n, &transportType, &signature) > length ||
      _VoskFindIpv6PayloadOffset(frame, n, &transportType, &signature) > length) {
    result.failure = "a network walk ends past the frame";
    return result;
  }
  for (const std::uint8_t type : {36, 37}) {
    std::uint8_t rpc = 0;
    const std::uint16_t end = _VoskParseRpcHeader(frame, n, offset, type, &rpc);
    if (end < offset || (end > length && end != offset)) {
      result.failure = "the RPC header ends before its start or past the frame";
      return result;
    }
  }
  const std::uint16_t sctp = _VoskGetSctpPacketLength(frame, n, offset);
  if (sctp < 12 || (sctp > 12 && offset + std::size_t{sctp} > length)) {
    result.failure = "the SCTP chunks run past the frame";
    return result;
  }
  for (const BOOLEAN alternate : {FALSE, TRUE}) {
    const std::uint8_t version = _VoskGetIpVersion(frame, n, alternate);
    if (version != 0 && version != 4 && version != 6) {
      result.failure = "an IP version other than 4 or 6";
      return result;
    }
  }
  result.end = _VoskParseTimeSyncPacket(frame, n, &result.signature);
  if (result.end > length) {
    result.failure = "the parse ends past the frame";
    return result;
  }
  std::uint64_t again = 0;
  if (_VoskParseTimeSyncPacket(frame, n, &again) != result.end || again != result.signature) {
    result.failure = "two parses of one frame differ";
    return result;
  }
  return result;
}

}  // namespace frame_parse_check
