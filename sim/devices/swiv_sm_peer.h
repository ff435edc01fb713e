// The switch manager on the far side of a PEP's switch-manager mailbox: the
// firmware agent that owns the switch's forwarding rules and logical ports.
//
// Window (BAR0 register numbers): the PEP writes its half at 0x18600 (word 0
// header, words 1-511 data) and reads the manager's half at 0x18400; control
// register 0x18842. Header word: bits 0-11 tail (the sender's next write
// index), 12-15 version (0 reset or connect, 1 the only version spoken),
// 16-27 head (the sender's next read index), 28-31 error. Indices run 1-511
// and index i is word i of a half; after 511 comes 1.
//
// Control register, host side: writing 0x02 (new header) or 0x04 (posted
// words taken) wakes the manager, which reads the PEP's header, takes the
// words it announces, acknowledges them and answers; writing 0x08/0x10
// clears those bits; the manager posts by setting 0x08, and only when its
// header changed. Other bits are stored as written.
//
// Messages (words: header with id in bits 0-15, bit 16 set, length in bytes
// in bits 20-31; attributes the same without bit 16, payload padded to
// words). The manager answers 0x100 with attribute 1 = mask << 16 | base of
// the PEP's lport map, and 0x001 (xcast mode), 0x002 (MAC rule), 0x200/0x201
// (lport create/delete) with a status record (attribute 0, 28 bytes: status,
// then three word pairs: the request's id and attribute word, the rules and
// enabled lports held, zeros). A request for a glort outside the PEP's map is
// answered with status -2 and changes nothing. Port VLAN updates (0x400) go
// out when a test asks for one.
//
// Machine description: "switch_manager": {...} on a PEP's "swiv" model; the
// fields are listed at SwivSmPeerStateFrom. Without it the window and the
// control register are plain storage (no manager answers).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/description.h"

namespace sim {

class SwivModel;
struct SwivSwitch;

struct SwivSmPeerConfig {
  // The PEP's lport map: glorts g with (g & mask) == base belong to it.
  std::uint16_t glort_base = 0x7000;
  std::uint16_t glort_mask = 0xFF00;
  // The manager reads what the PEP writes but never answers.
  bool silent = false;
  // The n-th word the manager writes into its half (headers and data
  // counted together, from 1) is written XOR flip_mask. 0: none.
  std::uint64_t flip_word = 0;
  std::uint32_t flip_mask = 0xFFFFFFFFu;
  // The n-th header the manager writes carries error 1. 0: none.
  std::uint64_t error_header = 0;
};

// One forwarding rule the manager holds (switch-wide).
struct SwivSmRule {
  std::uint8_t mac[6] = {};
  std::uint16_t vlan = 0;
  std::uint16_t glort = 0;
  std::uint8_t flags = 0;
};

// The switch's tables kept by its manager: rules, lports and xcast modes,
// with the lport maps of the PEPs whose mailbox has a manager.
struct SwivSmTable {
  std::vector<SwivSmRule> rules;
  std::map<std::uint16_t, bool> lports;         // glort -> enabled
  std::map<std::uint16_t, std::uint8_t> xcast;  // glort -> mode 0-3
  struct PepMap {
    unsigned pep;
    std::uint16_t base;
    std::uint16_t mask;
  };
  std::vector<PepMap> maps;
};

struct SwivSmPeerState {
  SwivSmPeerConfig config;
  bool open = false;              // version 1 agreed
  bool registered = false;        // the PEP's map is in the switch table
  std::uint16_t tx_tail = 1;      // next index the manager writes
  std::uint16_t acked = 1;        // the PEP has read everything before this
  std::uint16_t rx_head = 1;      // next index the manager reads
  std::uint32_t last_header = 0;  // the manager's header as last written
  std::vector<std::uint32_t> input;               // words of an incomplete message
  std::deque<std::vector<std::uint32_t>> output;  // messages not yet written
  std::uint64_t words_written = 0;
  std::uint64_t headers_written = 0;
  // What the manager saw, for tests.
  std::vector<std::vector<std::uint32_t>> received;  // whole messages
  std::uint64_t pep_headers = 0;                     // PEP headers read
  std::uint64_t bad_messages = 0;                    // undecodable input
  std::uint64_t bad_indices = 0;                     // PEP headers refused
};

// Reads "switch_manager" of a PEP's description (null without it). Fields:
// "glort_base", "glort_mask" (16 bits; default 0x7000 + 0x100 x PEP and
// 0xFF00), "silent", "flip_word" (n >= 1), "flip_mask" (non-zero),
// "error_header" (n >= 1).
std::shared_ptr<SwivSmPeerState> SwivSmPeerStateFrom(const Fields& model, unsigned pep, bool vf);

// A host write of BAR0 register reg: true when the manager took it (the
// control register of a PEP with a manager). Called with the model's lock.
bool SwivSmPeerWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value);

// Queues a port VLAN update (message 0x400, attribute 13 = vid << 16 |
// glort) and posts it at once when the mailbox is open.
void SwivSmPeerSendPortVlan(SwivModel& model, std::uint16_t glort, std::uint16_t vid);

// The switch-wide table (empty when no manager ever answered).
const SwivSmTable& SwivSmPeerTable(SwivModel& model);

// Delivery by destination MAC for the data path: the rule for mac and vlan
// (a rule with VLAN 0 matches any) and the PEP whose lport map holds its
// glort (-1 when none). False when the manager holds no such rule.
struct SwivSmRoute {
  std::uint16_t glort = 0;
  int pep = -1;
};
bool SwivSmPeerLookup(SwivSwitch& sw, const std::uint8_t* mac, std::uint16_t vlan, SwivSmRoute* route);

}  // namespace sim
