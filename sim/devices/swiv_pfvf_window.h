// The PF/VF mailbox windows of a switch PEP and a wire-level mailbox peer
// that can play either end of one of them.
//
// Window of VF n (n 0-63): 16 words the PEP sees at BAR0 0x18000 + 16n and
// the VF at BAR0 0x20-0x2F. The PEP's half is words 0-7, the VF's half words
// 8-15 (the VF's 0x28). Control registers: PEP 0x18800 + n, VF 0x10. Writing
// 0x02 to one side raises 0x08 on the other, 0x04 raises 0x10; writing 0x18
// clears those two bits of the side written; 0x20 sets and 0x40 clears the
// side's interrupt enable (bit 0x20). A VF's reset (its register 0 bit 3, or
// the peer's reset knob) sets bit n mod 32 of the PEP's VF event register
// 0x18846 + n / 32; the PEP clears bits by writing ones.
//
// The peer is written from the wire format alone: a header word (type 0-3,
// tail 4-7, head 8-11, reserved 12-15, CRC / size / error code 16-31),
// indices 1-14, seven data words per burst, a reflected 16-bit CRC of
// polynomial 0x5935 over the byte stream seeded 0xFFFF. It checks reserved
// bits, indices and the CRC (answering each fault with an error header),
// reassembles TLV messages, answers self-test messages, and as a VF keeps
// the default address and lport state the PF sends; as a PF it answers an
// lport enable request with "ready".
//
// Machine description: a PEP's "pfvf_peers": [{"vf": n, knobs...}] puts a
// peer at the VF end of window n; a VF's "pf_peer": {knobs...} puts one at
// its PF end (the VF then needs no PEP on its bus). A VF's "vf_index" (0-63)
// picks its window (default: the number of VFs before it on the bus). A VF
// finds its PEP's window at its first window access.
// Knobs (counts from 1): "flip_crc": k and "flip_word": k flip bit 0 of the
// CRC of the k-th data header, or of the k-th data word, the peer writes;
// "silent": the peer never answers; "error_header": k answers the k-th header
// the other end posts with an error header, of "error_code" (0xFE0F, 0xFE0E
// (default), 0xFE0B, 0xFE09, 0xFE06, 0xFE05); "vf_reset": k (VF end only)
// makes the VF reset its end after the k-th message it received and connect
// again.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/description.h"

namespace sim {

class SwivModel;
class Machine;
struct PciFunction;
struct SwivPfvfWindow;

struct SwivPfvfPeerKnobs {
  std::uint32_t flip_crc = 0;
  std::uint32_t flip_word = 0;
  bool silent = false;
  std::uint32_t error_header = 0;
  std::uint16_t error_code = 0;
  std::uint32_t vf_reset = 0;
};

// What a peer has seen and done.
struct SwivPfvfPeerView {
  unsigned state = 0;  // 0 closed, 1 connecting, 2 open
  std::vector<std::vector<std::uint32_t>> received;  // whole messages, in order
  bool have_test_result = false;  // the other end answered the peer's self-test
  std::int32_t test_result = 0;
  std::uint64_t checks_answered = 0;  // self-tests of the other end answered
  std::int32_t last_check = 0;
  std::uint64_t crc_errors = 0;       // headers whose CRC did not match
  std::uint64_t errors_sent = 0;      // error headers written
  std::uint64_t errors_received = 0;  // error headers read
  std::uint16_t last_error_code = 0;  // bits 16-31 of the last one
  std::uint64_t connects_received = 0;
  std::uint64_t resets = 0;  // VF resets of the peer
  // VF end: the lport state and the default address the PF sent.
  bool ready = false;
  bool have_default = false;
  std::array<std::uint8_t, 6> default_mac{};
  std::uint16_t default_vlan = 0;
};

// The function's window settings, parsed from its description.
struct SwivPfvfState {
  bool vf = false;
  std::optional<unsigned> vf_index_given;
  unsigned vf_index = 0;
  std::map<unsigned, SwivPfvfPeerKnobs> vf_peers;  // PEP: peers at VF ends
  std::optional<SwivPfvfPeerKnobs> pf_peer;        // VF: peer at its PF end
  std::shared_ptr<SwivPfvfWindow> window;
  bool linked = false;  // a VF has looked for its PEP
};

// Reads "vf_index", "pfvf_peers" and "pf_peer" (the model's Allow list names
// them); a PEP's windows are made here, a VF's at attach.
std::shared_ptr<SwivPfvfState> MakeSwivPfvfState(const Fields& model, bool vf);

// BAR0 accesses of the windows: true when taken here.
bool SwivPfvfRead(SwivModel& model, std::uint32_t reg, std::uint32_t* value);
bool SwivPfvfWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value);

// The peer of window vf of a PEP model, or a VF model's PF-end peer (vf is
// then ignored). False / an empty view when there is none.
bool SwivPfvfPeerSend(SwivModel& model, unsigned vf, const std::vector<std::uint32_t>& message);
bool SwivPfvfPeerSelfTest(SwivModel& model, unsigned vf, std::uint32_t flags);
std::optional<SwivPfvfPeerView> SwivPfvfPeerState(SwivModel& model, unsigned vf);

// The mailbox CRC over bytes, bit by bit.
std::uint16_t SwivPfvfCrc(const std::uint8_t* bytes, std::size_t count, std::uint16_t seed);

}  // namespace sim
