// The switch manager behind a PEP's switch-manager mailbox (see
// swiv_sm_peer.h). Written from the window's wire format; it shares nothing
// with the host's mailbox code.
#include "sim/devices/swiv_sm_peer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sim/devices/swiv_model.h"

namespace sim {
namespace {

// Word i of a half is the half's register plus i. Indices start at 1, so data never lands on the
// header in word 0.
constexpr std::uint32_t kSwsmHostHalf = 0x18600;
constexpr std::uint32_t kSwsmManagerHalf = 0x18400;
constexpr std::uint32_t kSwsmControl = 0x18842;
constexpr std::uint32_t kSwsmCtlHeaderWritten = 0x02;
constexpr std::uint32_t kSwsmCtlPostTaken = 0x04;
constexpr std::uint32_t kSwsmCtlPosted = 0x08;
constexpr std::uint32_t kSwsmCtlTakenInterrupt = 0x10;
constexpr std::uint16_t kSwsmTop = 511;     // indices 1-511
// SwsmSpan yields 0 to 510, so a ring with all 511 words unread would look empty. Holding at most
// 510 keeps the two cases apart.
constexpr std::uint16_t kSwsmMaxBurst = 510;  // words the manager keeps unread at most
constexpr std::uint32_t kSwsmMsgFlag = 0x10000;
// Sent in the status word as two's complement, so the PEP reads 0xFFFFFFFE.
constexpr std::int32_t kSwsmRefused = -2;

// Message and attribute ids of the manager's channel.
constexpr std::uint16_t kSwsmXcast = 0x001;
constexpr std::uint16_t kSwsmMacRule = 0x002;
constexpr std::uint16_t kSwsmLportMap = 0x100;
constexpr std::uint16_t kSwsmLportCreate = 0x200;
constexpr std::uint16_t kSwsmLportDelete = 0x201;
constexpr std::uint16_t kSwsmPortVlan = 0x400;
constexpr std::uint16_t kSwsmAttrStatus = 0;
constexpr std::uint16_t kSwsmAttrMap = 1;
constexpr std::uint16_t kSwsmAttrXcast = 2;
constexpr std::uint16_t kSwsmAttrRule = 3;
constexpr std::uint16_t kSwsmAttrLport = 12;
constexpr std::uint16_t kSwsmAttrVlan = 13;

// The index fields are 12 bits wide and can carry values up to 4095. Wake checks them with
// SwsmValidIndex before they are used on the ring.
std::uint16_t SwsmTail(std::uint32_t h) { return static_cast<std::uint16_t>(h & 0xFFF); }
std::uint32_t SwsmVersion(std::uint32_t h) { return h >> 12 & 0xF; }
std::uint16_t SwsmHead(std::uint32_t h) { return static_cast<std::uint16_t>(h >> 16 & 0xFFF); }
std::uint32_t SwsmError(std::uint32_t h) { return h >> 28; }

// Words from index a up to index b on the ring 1-511.
std::uint16_t SwsmSpan(std::uint16_t a, std::uint16_t b) {
  // Adding 511 before the subtraction keeps the sum from going negative. From 510 to 2 it gives (2
  // + 511 - 510) % 511 = 3, for the words 510, 511 and 1. Equal indices give 0, and both must be
  // valid.
  return static_cast<std::uint16_t>((b + kSwsmTop - a) % kSwsmTop);
}
std::uint16_t SwsmStep(std::uint16_t index, std::uint16_t n) {
  // Shifts to a zero-based index for the modulo and back, so that 0 is never produced: 511 stepped
  // by 1 gives 511 % 511 + 1 = 1.
  return static_cast<std::uint16_t>((index - 1 + n) % kSwsmTop + 1);
}
bool SwsmValidIndex(std::uint16_t i) { return i >= 1 && i <= kSwsmTop; }

// Payload bytes and whole words of a message or attribute header.
std::uint32_t SwsmBytes(std::uint32_t h) { return h >> 20; }
// The header word plus the payload rounded up to whole words: 6 bytes take 1 + 9 / 4 = 3 words.
std::uint32_t SwsmWords(std::uint32_t h) { return 1 + (SwsmBytes(h) + 3) / 4; }

std::uint32_t SwsmAttrHeader(std::uint16_t id, std::uint32_t bytes) { return bytes << 20 | id; }

// A message under construction: header word, then attributes.
struct SwsmMessage {
  std::vector<std::uint32_t> words;
  explicit SwsmMessage(std::uint16_t id) : words{kSwsmMsgFlag | id} {}
  void Put(std::uint16_t attr, const std::vector<std::uint32_t>& payload) {
    words.push_back(SwsmAttrHeader(attr, static_cast<std::uint32_t>(4 * payload.size())));
    words.insert(words.end(), payload.begin(), payload.end());
    // The message's length field grows by the attribute header and its payload, in bytes. A status
    // record of seven words adds 32, so the whole message is 9 words. The total has to stay below
    // 4096 bytes to fit the 12-bit field.
    words[0] += static_cast<std::uint32_t>(4 * (payload.size() + 1)) << 20;
  }
};

// The attributes of a whole message by id (payload words and byte length).
struct SwsmAttr {
  // Points into the message handed to SwsmAttributes, so it is good only while that vector lives
  // unchanged.
  const std::uint32_t* payload = nullptr;
  std::uint32_t bytes = 0;
};
// Walks the attributes header by header. It fails when one carries the message flag or runs past
// the end of the message. A message without attributes succeeds with an empty map, and of two
// attributes with the same id the later one wins. The caller must pass as many words as msg[0]
// announces.
bool SwsmAttributes(const std::vector<std::uint32_t>& msg, std::map<std::uint16_t, SwsmAttr>* out) {
  const std::uint32_t end = SwsmWords(msg[0]);
  std::uint32_t at = 1;
  while (at < end) {
    const std::uint32_t h = msg[at];
    if ((h & kSwsmMsgFlag) != 0 || at + SwsmWords(h) > end) return false;
    (*out)[static_cast<std::uint16_t>(h & 0xFFFF)] = SwsmAttr{&msg[at + 1], SwsmBytes(h)};
    at += SwsmWords(h);
  }
  return at == end;
}

// A 4-byte attribute's value.
bool SwsmWord(const std::map<std::uint16_t, SwsmAttr>& attrs, std::uint16_t id, std::uint32_t* value) {
  const auto it = attrs.find(id);
  // A length other than 4 counts as missing, and *value is then left as it was.
  if (it == attrs.end() || it->second.bytes != 4) return false;
  *value = it->second.payload[0];
  return true;
}

// Creates the table on first use, so the caller must hold the switch's mutex.
SwivSmTable& SwsmTable(SwivSwitch& sw) {
  if (!sw.sm_table) sw.sm_table = std::make_shared<SwivSmTable>();
  return *sw.sm_table;
}

// With base 0x7000 and mask 0xFF00, glort 0x7012 belongs to the map and 0x7112 does not.
bool SwsmInMap(const SwivSmPeerConfig& c, std::uint16_t glort) { return (glort & c.glort_mask) == c.glort_base; }

// One PEP's side of the mailbox protocol. An object is made for a single wake or post and holds
// only references; whatever must last between calls lives in SwivSmPeerState.
class SwsmPeer {
 public:
  SwsmPeer(SwivModel& m, SwivSmPeerState& s) : m_(m), s_(s) {}

  void Wake() {
    // Comes before the silent check, so even a manager that never answers has its PEP's map in the
    // switch table.
    Register();
    const std::uint32_t h = m_.Bar0(kSwsmHostHalf);
    ++s_.pep_headers;
    if (s_.config.silent) return;
    if (SwsmVersion(h) == 0 || SwsmError(h) != 0) {
      // The PEP (re)connects or refused our last header: start over.
      Reset();
      // After Reset both indices are 1, so this header is 0x10001 with version 0. The mailbox
      // opens only with a later version 1 header.
      Answer(0, 0);
      return;
    }
    // Besides the range checks, the PEP may not claim to have read more than was written. With
    // acked 5 and tx_tail 9, heads 5 to 9 pass, while 10 spans 5 words against 4 and is refused.
    if (SwsmVersion(h) != 1 || !SwsmValidIndex(SwsmHead(h)) || !SwsmValidIndex(SwsmTail(h)) ||
        SwsmSpan(s_.acked, SwsmHead(h)) > SwsmSpan(s_.acked, s_.tx_tail)) {
      ++s_.bad_indices;
      Reset();
      Answer(0, 1);
      return;
    }
    s_.open = true;
    // The order matters: the new acked index frees ring space, Take queues the replies, Flush
    // writes them into that space, and Answer comes last because its header publishes both moved
    // indices.
    s_.acked = SwsmHead(h);
    Take(SwsmTail(h));
    Flush();
    Answer(1, 0);
  }

  // Writes whole messages only, oldest first, and stops at the first that does not fit. With 505
  // words unread, a 9-word status reply would make 514, so it waits until a later PEP header moves
  // acked.
  void Flush() {
    while (!s_.output.empty()) {
      const std::vector<std::uint32_t>& msg = s_.output.front();
      const std::uint16_t unread = SwsmSpan(s_.acked, s_.tx_tail);
      if (unread + msg.size() > kSwsmMaxBurst) return;
      for (std::uint32_t w : msg) {
        WriteWord(kSwsmManagerHalf + s_.tx_tail, w);
        s_.tx_tail = SwsmStep(s_.tx_tail, 1);
      }
      s_.output.pop_front();
    }
  }

  void Answer(std::uint32_t version, std::uint32_t error) {
    ++s_.headers_written;
    // The injected error changes only this header. The manager's own indices and open flag stay as
    // they are.
    if (s_.config.error_header != 0 && s_.headers_written == s_.config.error_header) error = 1;
    const std::uint32_t h = static_cast<std::uint32_t>(s_.tx_tail) | version << 12 |
                            static_cast<std::uint32_t>(s_.rx_head) << 16 | error << 28;
    WriteWord(kSwsmManagerHalf, h);
    // Compared before any flip made by WriteWord, so a wake that moves no index and changes
    // neither version nor error raises no new interrupt bit.
    if (h != s_.last_header) m_.SetBar0(kSwsmControl, m_.Bar0(kSwsmControl) | kSwsmCtlPosted);
    s_.last_header = h;
  }

 private:
  // Adds the PEP's map once per state. Reset leaves the flag alone, so a reconnect does not add
  // the map again.
  void Register() {
    if (s_.registered) return;
    s_.registered = true;
    std::lock_guard lock(m_.switch_state().mutex);
    SwsmTable(m_.switch_state()).maps.push_back({m_.config().pep, s_.config.glort_base, s_.config.glort_mask});
  }

  // Drops a half-received message, as its remaining words will not follow after a reconnect.
  // Queued output and the fault counters are kept, so replies not yet written go out once the
  // mailbox is open again.
  void Reset() {
    s_.open = false;
    s_.tx_tail = s_.acked = s_.rx_head = 1;
    s_.input.clear();
  }

  void WriteWord(std::uint32_t reg, std::uint32_t value) {
    ++s_.words_written;
    if (s_.config.flip_word != 0 && s_.words_written == s_.config.flip_word) value ^= s_.config.flip_mask;
    m_.SetBar0(reg, value);
  }

  // Reads the words the PEP announced up to its tail and handles every
  // message they complete.
  void Take(std::uint16_t tail) {
    // Ends only because Wake has checked that the tail lies in 1-511; the stepped index would
    // never meet another value.
    while (s_.rx_head != tail) {
      s_.input.push_back(m_.Bar0(kSwsmHostHalf + s_.rx_head));
      s_.rx_head = SwsmStep(s_.rx_head, 1);
    }
    std::size_t at = 0;
    while (at < s_.input.size()) {
      const std::uint32_t h = s_.input[at];
      if ((h & kSwsmMsgFlag) == 0) {
        ++s_.bad_messages;
        // Without the message flag there is no length to find the next header by, so the rest of
        // the input is given up and the erase below empties it.
        at = s_.input.size();
        break;
      }
      const std::size_t words = SwsmWords(h);
      // The message is not complete yet. Its words stay in the input and are joined by those of a
      // later Take.
      if (at + words > s_.input.size()) break;
      Handle(std::vector<std::uint32_t>(s_.input.begin() + static_cast<std::ptrdiff_t>(at),
                                        s_.input.begin() + static_cast<std::ptrdiff_t>(at + words)));
      at += words;
    }
    s_.input.erase(s_.input.begin(), s_.input.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Queues the reply that echoes the request's id and value. Handle calls this after changing the
  // tables, so the counts include the request just carried out.
  void Status(std::uint16_t id, std::int32_t status, std::uint32_t value) {
    std::lock_guard lock(m_.switch_state().mutex);
    const SwivSmTable& t = SwsmTable(m_.switch_state());
    const auto enabled = static_cast<std::uint32_t>(
        std::count_if(t.lports.begin(), t.lports.end(), [](const auto& e) { return e.second; }));
    SwsmMessage reply(id);
    reply.Put(kSwsmAttrStatus, {static_cast<std::uint32_t>(status), id, value,
                                static_cast<std::uint32_t>(t.rules.size()), enabled, 0, 0});
    s_.output.push_back(reply.words);
  }

  void Handle(const std::vector<std::uint32_t>& msg) {
    // Recorded before decoding, so messages that turn out malformed or unknown are listed too.
    s_.received.push_back(msg);
    std::map<std::uint16_t, SwsmAttr> attrs;
    const auto id = static_cast<std::uint16_t>(msg[0] & 0xFFFF);
    if (!SwsmAttributes(msg, &attrs)) {
      ++s_.bad_messages;
      return;
    }
    // Status locks the same mutex again while this lock is held, so the mutex must be a recursive
    // one.
    std::lock_guard lock(m_.switch_state().mutex);
    SwivSmTable& t = SwsmTable(m_.switch_state());
    std::uint32_t value = 0;
    switch (id) {
      case kSwsmLportMap: {
        SwsmMessage reply(kSwsmLportMap);
        reply.Put(kSwsmAttrMap, {static_cast<std::uint32_t>(s_.config.glort_mask) << 16 | s_.config.glort_base});
        s_.output.push_back(reply.words);
        return;
      }
      case kSwsmXcast: {
        if (!SwsmWord(attrs, kSwsmAttrXcast, &value)) return Status(id, kSwsmRefused, 0);
        // The low half is the glort and the high half the mode: 0x00027005 sets mode 2 for glort
        // 0x7005.
        const auto glort = static_cast<std::uint16_t>(value);
        const std::uint32_t mode = value >> 16;
        if (!SwsmInMap(s_.config, glort) || mode > 3) return Status(id, kSwsmRefused, value);
        t.xcast[glort] = static_cast<std::uint8_t>(mode);
        return Status(id, 0, value);
      }
      case kSwsmMacRule: {
        const auto it = attrs.find(kSwsmAttrRule);
        if (it == attrs.end() || it->second.bytes != 12) return Status(id, kSwsmRefused, 0);
        // The MAC's last four bytes are in word 0 and its first two in the low half of word 1,
        // under the VLAN. 02:1F:5A:00:00:01 on VLAN 10 arrives as 0x5A000001, 0x000A021F. Word 2
        // holds the glort, then flags in bits 16-23 and the action above them.
        const std::uint32_t* p = it->second.payload;
        SwivSmRule r;
        r.mac[0] = static_cast<std::uint8_t>(p[1] >> 8);
        r.mac[1] = static_cast<std::uint8_t>(p[1]);
        r.mac[2] = static_cast<std::uint8_t>(p[0] >> 24);
        r.mac[3] = static_cast<std::uint8_t>(p[0] >> 16);
        r.mac[4] = static_cast<std::uint8_t>(p[0] >> 8);
        r.mac[5] = static_cast<std::uint8_t>(p[0]);
        r.vlan = static_cast<std::uint16_t>(p[1] >> 16);
        r.glort = static_cast<std::uint16_t>(p[2]);
        r.flags = static_cast<std::uint8_t>(p[2] >> 16);
        const std::uint32_t action = p[2] >> 24;
        if (!SwsmInMap(s_.config, r.glort) || r.vlan > 4095 || action > 1) return Status(id, kSwsmRefused, p[0]);
        // Flags are not part of a rule's identity, so adding a rule again with other flags
        // replaces it.
        const auto same = [&r](const SwivSmRule& o) {
          return std::memcmp(o.mac, r.mac, 6) == 0 && o.vlan == r.vlan && o.glort == r.glort;
        };
        // Removing first serves both actions: an add (0) cannot leave a duplicate and moves the
        // rule to the end, and a delete (1) is finished here. Deleting a rule that is not held
        // still answers status 0.
        t.rules.erase(std::remove_if(t.rules.begin(), t.rules.end(), same), t.rules.end());
        if (action == 0) t.rules.push_back(r);
        return Status(id, 0, p[0]);
      }
      case kSwsmLportCreate:
      case kSwsmLportDelete: {
        if (!SwsmWord(attrs, kSwsmAttrLport, &value)) return Status(id, kSwsmRefused, 0);
        const auto first = static_cast<std::uint16_t>(value);
        const std::uint32_t count = value >> 16;
        // The whole range is checked before anything changes, so a refused request leaves no port
        // half done. With the map 0x7000/0xFF00, first 0x70FE and count 3 fail at 0x7100. A count
        // of 0 succeeds and changes nothing.
        for (std::uint32_t k = 0; k < count; ++k)
          if (!SwsmInMap(s_.config, static_cast<std::uint16_t>(first + k))) return Status(id, kSwsmRefused, value);
        // A delete keeps the entry and marks it false, which is why Status counts the enabled
        // ports instead of taking the map's size.
        for (std::uint32_t k = 0; k < count; ++k) t.lports[static_cast<std::uint16_t>(first + k)] = id == kSwsmLportCreate;
        return Status(id, 0, value);
      }
      default:
        // An unknown id gets no status reply; it is only counted.
        ++s_.bad_messages;
        return;
    }
  }

  SwivModel& m_;
  SwivSmPeerState& s_;
};

}  // namespace

std::shared_ptr<SwivSmPeerState> SwivSmPeerStateFrom(const Fields& model, unsigned pep, bool vf) {
  if (!model.Has("switch_manager")) return nullptr;
  if (vf) throw DescriptionError(model.PathOf("switch_manager"), "a virtual function has no such setting");
  const nlohmann::json& raw = model.Raw("switch_manager");
  if (!raw.is_object()) throw DescriptionError(model.PathOf("switch_manager"), "expected an object");
  const Fields f(raw, model.PathOf("switch_manager"));
  f.Allow({"glort_base", "glort_mask", "silent", "flip_word", "flip_mask", "error_header"});
  auto s = std::make_shared<SwivSmPeerState>();
  SwivSmPeerConfig& c = s->config;
  // Each PEP gets its own block of 256 glorts by default; PEP 2 starts at 0x7200.
  c.glort_base = static_cast<std::uint16_t>(f.Unsigned("glort_base", 0x7000 + 0x100 * pep, 0xFFFF));
  c.glort_mask = static_cast<std::uint16_t>(f.Unsigned("glort_mask", 0xFF00, 0xFFFF));
  c.silent = f.Boolean("silent", false);
  c.flip_word = f.Unsigned("flip_word", 0);
  // The value 0 also stands for an absent field, so Has is needed to refuse only a 0 that was
  // written out.
  if (f.Has("flip_word") && c.flip_word == 0)
    throw DescriptionError(f.PathOf("flip_word"), "words are counted from 1");
  c.flip_mask = static_cast<std::uint32_t>(f.Unsigned("flip_mask", 0xFFFFFFFFu, 0xFFFFFFFFu));
  if (c.flip_mask == 0) throw DescriptionError(f.PathOf("flip_mask"), "a mask of 0 flips nothing");
  c.error_header = f.Unsigned("error_header", 0);
  if (f.Has("error_header") && c.error_header == 0)
    throw DescriptionError(f.PathOf("error_header"), "headers are counted from 1");
  return s;
}

bool SwivSmPeerWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  SwivSmPeerState* s = model.sm_peer();
  if (s == nullptr || reg != kSwsmControl) return false;
  // Interrupt bits are cleared by writing ones; the two events are not kept.
  const std::uint32_t kept = model.Bar0(kSwsmControl) & ~(value & (kSwsmCtlPosted | kSwsmCtlTakenInterrupt));
  const std::uint32_t events = kSwsmCtlHeaderWritten | kSwsmCtlPostTaken;
  // Interrupt bits come from the old value less those written as ones. With 0x18 stored, writing
  // 0x08 leaves 0x10.
  model.SetBar0(kSwsmControl, (kept & (kSwsmCtlPosted | kSwsmCtlTakenInterrupt)) |
                                  (value & ~(events | kSwsmCtlPosted | kSwsmCtlTakenInterrupt)));
  // Runs after the clearing above, so a posted bit that Answer sets now survives a write that
  // acknowledges the previous one.
  if ((value & events) != 0) SwsmPeer(model, *s).Wake();
  return true;
}

void SwivSmPeerSendPortVlan(SwivModel& model, std::uint16_t glort, std::uint16_t vid) {
  SwivSmPeerState* s = model.sm_peer();
  if (s == nullptr) return;
  SwsmMessage msg(kSwsmPortVlan);
  msg.Put(kSwsmAttrVlan, {static_cast<std::uint32_t>(vid) << 16 | glort});
  s->output.push_back(msg.words);
  // While the mailbox is closed the message stays queued, and the Flush of the next accepted PEP
  // header sends it.
  if (!s->open || s->config.silent) return;
  SwsmPeer peer(model, *s);
  peer.Flush();
  peer.Answer(1, 0);
}

const SwivSmTable& SwivSmPeerTable(SwivModel& model) {
  std::lock_guard lock(model.switch_state().mutex);
  return SwsmTable(model.switch_state());
}

// Takes the first rule that matches in table order, so of two fitting rules the one added earlier
// decides, even if its VLAN is 0. When no rule fits, *route is left untouched.
bool SwivSmPeerLookup(SwivSwitch& sw, const std::uint8_t* mac, std::uint16_t vlan, SwivSmRoute* route) {
  std::lock_guard lock(sw.mutex);
  // Unlike SwsmTable this does not create the table; its absence means that no rule can exist.
  if (!sw.sm_table) return false;
  for (const SwivSmRule& r : sw.sm_table->rules) {
    if (std::memcmp(r.mac, mac, 6) != 0 || (r.vlan != 0 && r.vlan != vlan)) continue;
    route->glort = r.glort;
    route->pep = -1;
    for (const SwivSmTable::PepMap& p : sw.sm_table->maps)
      if ((r.glort & p.mask) == p.base) route->pep = static_cast<int>(p.pep);
    return true;
  }
  return false;
}

}  // namespace sim
