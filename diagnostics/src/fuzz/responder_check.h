// Puts one input on the wire of an opened 1G node as a frame to it,
// followed by a stop command, and runs the responder loop over them: the
// loop ends by the stop command, and what the port sent is what the frame
// asks: nothing for a stop or clear-statistics command, an answer of
// command 6 to the sender for get-statistics, else the frame echoed (the
// addresses swapped unless smart echo is off, behind an 8-byte fabric tag
// whose second word is 0 when one is asked). Input: byte 0 bit 0 fabric tag,
// bit 1 smart echo off; the rest is the frame from byte 12 on (the model
// takes 60 to 1514 bytes: shorter is padded, longer cut). Shared by the
// fuzz target and the seed replay.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"

namespace responder_check {

struct Result {
  const char* failure;  // null when every check held
  std::uint32_t command;
  bool echoed;
};

inline constexpr std::uint8_t kPeer[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x99};

inline std::vector<std::uint8_t> StopCommand(const VOSK_ADAPTER_NODE* node) {
  std::vector<std::uint8_t> f(100, 0);
  std::memcpy(f.data(), node->MacAddress, 6);
  std::memcpy(f.data() + 6, kPeer, 6);
  f[12] = 100;
  std::memcpy(f.data() + 14, "VOSK COMMAND", 12);
  f[26] = 3;
  return f;
}

inline Result Check(sim::Machine& machine, sim::TolvaModel* model, VOSK_ADAPTER_NODE* node, const std::uint8_t* data,
                    std::size_t size) {
  Result r{nullptr, 0, false};
  if (size == 0) return r;
  const bool fabric_tag = (data[0] & 1) != 0, no_smart_echo = (data[0] & 2) != 0;
  std::vector<std::uint8_t> frame(node->MacAddress, node->MacAddress + 6);
  frame.insert(frame.end(), kPeer, kPeer + 6);
  frame.insert(frame.end(), data + 1, data + (size - 1 > 1502 ? 1503 : size));
  if (frame.size() < 60) frame.resize(60, 0);
  if (frame[12] == 0x81 && frame[13] == 0x00) frame[13] = 0x01;  // no VLAN tag for the MAC to strip
  // A reset would take the closing stop command with it.
  if (_VoskGetResponderCommand(frame.data()) == VOSK_RESPONDER_COMMAND_RESET) frame[26] ^= 0x02;
  r.command = _VoskGetResponderCommand(frame.data());

  std::uint64_t before = 0;
  {
    std::lock_guard lock(machine.lock());
    before = model->datapath()->wire_frames_sent();
    model->FromCable(frame);
    // A stop command ends the loop itself; another would wait for the next run.
    if (r.command != VOSK_RESPONDER_COMMAND_STOP) model->FromCable(StopCommand(node));
  }
  VOSK_TXRX_PARAMETERS p{};
  p.TxQueueNumber = 0;
  p.AddFabricTag = fabric_tag ? 1 : 0;
  p.SmartEchoDisabled = no_smart_echo ? 1 : 0;
  std::int32_t stop = 0;
  (void)_VoskResponderLoop(node, &p, nullptr, &stop);
  if (stop != 1) return r.failure = "the stop command did not end the loop", r;

  std::lock_guard lock(machine.lock());
  const std::uint64_t sent = model->datapath()->wire_frames_sent() - before;
  const auto& wire = model->datapath()->wire_frames();
  switch (r.command) {
    case VOSK_RESPONDER_COMMAND_STOP:
    case VOSK_RESPONDER_COMMAND_CLEAR_STATISTICS:
      if (sent != 0) r.failure = "a stop or clear-statistics command was answered";
      return r;
    case VOSK_RESPONDER_COMMAND_GET_STATISTICS: {
      if (sent != 1) return r.failure = "get-statistics not answered once", r;
      const std::vector<std::uint8_t>& a = wire.back();
      if (a.size() < 100 || std::memcmp(a.data(), kPeer, 6) != 0 ||
          _VoskGetResponderCommand(a.data()) != VOSK_RESPONDER_COMMAND_GET_STATISTICS)
        r.failure = "the statistics answer is not a command 6 to the requester";
      return r;
    }
    default:
      break;
  }
  if (sent != 1) return r.failure = "the frame was not echoed once", r;
  r.echoed = true;
  const std::vector<std::uint8_t>& e = wire.back();
  const std::size_t tag = fabric_tag ? 8 : 0;
  // The echo may carry the received FCS; the frame itself comes first.
  if (e.size() < tag + frame.size()) return r.failure = "the echo is shorter than the frame", r;
  if (fabric_tag && (e[0] != 0 || e[1] != 0 || e[4] != 0 || e[5] != 0 || e[6] != 0 || e[7] != 0))
    return r.failure = "the fabric tag holds more than the descriptor's swapped upper half", r;
  const std::uint8_t* echo = e.data() + tag;
  const std::uint8_t* want_destination = no_smart_echo ? node->MacAddress : kPeer;
  const std::uint8_t* want_source = no_smart_echo ? kPeer : node->MacAddress;
  if (std::memcmp(echo, want_destination, 6) != 0 || std::memcmp(echo + 6, want_source, 6) != 0)
    return r.failure = "the echo's addresses are wrong", r;
  if (std::memcmp(echo + 12, frame.data() + 12, frame.size() - 12) != 0)
    return r.failure = "the echo's bytes differ from the frame", r;
  if (node->Statistics.PacketsReceived != 1) r.failure = "the echo was not counted once";
  return r;
}

}  // namespace responder_check
