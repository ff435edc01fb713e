// The PF/VF mailbox windows and the wire-level peer (see swiv_pfvf_window.h).
#include "sim/devices/swiv_pfvf_window.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

namespace {

// Register numbers of the windows (this side's own decoding).
constexpr std::uint32_t kSwivPfvfPepWords = 0x18000;
constexpr std::uint32_t kSwivPfvfPepControl = 0x18800;
constexpr std::uint32_t kSwivPfvfPepEvents = 0x18846;
constexpr std::uint32_t kSwivPfvfVfControl = 0x10;
constexpr std::uint32_t kSwivPfvfVfWords = 0x20;
constexpr std::uint32_t kSwivPfvfVfReset = 0x0;
constexpr std::uint32_t kSwivPfvfVfResetBit = 0x8;
constexpr unsigned kSwivPfvfWindows = 64;
// Two halves of eight words: 0-7 are written by the PF end and 8-15 by the VF end. Word 0 of a
// half is its header and words 1-7 carry data.
constexpr unsigned kSwivPfvfWordsPerWindow = 16;

// Control bits.
constexpr std::uint32_t kSwivPfvfPostRequest = 0x02;
constexpr std::uint32_t kSwivPfvfPostAck = 0x04;
// The two seen bits appear in one side's control register when the other side posts, and are
// cleared by writing them as ones.
constexpr std::uint32_t kSwivPfvfSeenRequest = 0x08;
constexpr std::uint32_t kSwivPfvfSeenAck = 0x10;
constexpr std::uint32_t kSwivPfvfIrqEnable = 0x20;
constexpr std::uint32_t kSwivPfvfIrqDisable = 0x40;

// Header types and error codes (low 16 bits of the status the header carries).
constexpr std::uint32_t kSwivPfvfData = 8;
constexpr std::uint32_t kSwivPfvfConnect = 12;
constexpr std::uint32_t kSwivPfvfDisconnect = 13;
constexpr std::uint32_t kSwivPfvfError = 14;
constexpr std::uint16_t kSwivPfvfErrCrc = 0xFE0F;
constexpr std::uint16_t kSwivPfvfErrReserved = 0xFE0E;
constexpr std::uint16_t kSwivPfvfErrSize = 0xFE0B;
constexpr std::uint16_t kSwivPfvfErrType = 0xFE09;
constexpr std::uint16_t kSwivPfvfErrHead = 0xFE06;
constexpr std::uint16_t kSwivPfvfErrTail = 0xFE05;
constexpr std::uint16_t kSwivPfvfRxWords = 128;  // the peer announces 127
// The most words that can be outstanding, since a half has seven data words.
constexpr unsigned kSwivPfvfBurst = 7;
// Twice the burst, so that a full half (distance 7) and an empty one (distance 0) remain
// distinguishable.
constexpr unsigned kSwivPfvfIndices = 14;  // 1-14

// Message ids and attributes the peer knows.
constexpr std::uint32_t kSwivPfvfMsgFlag = 0x10000;
constexpr std::uint16_t kSwivPfvfMsgTest = 0x000;
constexpr std::uint16_t kSwivPfvfMsgMacVlan = 0x002;
constexpr std::uint16_t kSwivPfvfMsgLport = 0x003;
constexpr std::uint16_t kSwivPfvfAttrDefaultMac = 3;
constexpr std::uint16_t kSwivPfvfAttrDisable = 0;
constexpr std::uint16_t kSwivPfvfAttrXcast = 1;
constexpr std::uint16_t kSwivPfvfAttrReady = 2;
constexpr std::uint16_t kSwivPfvfAttrTestNested = 12;
constexpr std::uint16_t kSwivPfvfAttrTestResult = 13;
constexpr std::int32_t kSwivPfvfTestMismatch = -9;
constexpr std::int32_t kSwivPfvfTestMalformed = -2;

// The length in bits 20-31 counts payload bytes without the header. It is rounded up to whole
// words and the header added: length 5 gives 2 + 1 = 3 words, length 0 gives 1.
std::uint32_t SwivPfvfWordsOf(std::uint32_t header) { return ((header >> 20) + 3) / 4 + 1; }

// Indices 1-14 in a cycle; the data word of an index (1-7, twice round).
std::uint16_t SwivPfvfNext(std::uint16_t index, unsigned n) {
  // Works from zero and shifts back, so index 14 advanced by 1 becomes 1, and 12 advanced by 5
  // becomes 3.
  return static_cast<std::uint16_t>((index - 1 + n) % kSwivPfvfIndices + 1);
}
// Steps forward from one index to the other. Adding 14 first keeps the difference from going
// negative: from 13 to 2 is (2 + 14 - 13) % 14 = 3. Both indices must be in 1-14.
unsigned SwivPfvfDistance(std::uint16_t from, std::uint16_t to) {
  return (to + kSwivPfvfIndices - from) % kSwivPfvfIndices;
}
// Indices 1 and 8 share data word 1, and 7 and 14 share word 7. The result is never 0 for a valid
// index, so data cannot land on the header.
unsigned SwivPfvfWordOf(std::uint16_t index) { return (index - 1u) % kSwivPfvfBurst + 1u; }
bool SwivPfvfValidIndex(unsigned index) { return index >= 1 && index <= kSwivPfvfIndices; }

// Feeds each word in low byte first. Passing the result of one run as the seed of the next gives
// the same CRC as one run over both, which is how the stream CRCs advance piece by piece.
std::uint16_t SwivPfvfCrcWords(const std::vector<std::uint32_t>& words, std::size_t first, std::size_t count,
                               std::uint16_t seed) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = first; i < first + count; ++i)
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(words[i] >> (8 * b)));
  return SwivPfvfCrc(bytes.data(), bytes.size(), seed);
}

// The CRC a header carries: over its low two bytes, seeded with the stream's.
std::uint16_t SwivPfvfHeaderCrc(std::uint32_t header, std::uint16_t stream) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8)};
  return SwivPfvfCrc(bytes, 2, stream);
}

// One TLV message's attributes by id (the last of an id wins); false when
// the lengths do not add up.
struct SwivPfvfAttr {
  std::size_t at;  // index of the attribute header in the words
  std::uint32_t length;
};
// Walks the attributes behind the header at the given index, which may be a message's or a nested
// attribute's. The enclosing length counts attribute headers and padding, so it must be a multiple
// of 4. On failure the map may already hold the attributes read before the bad one.
bool SwivPfvfParse(const std::vector<std::uint32_t>& words, std::size_t header,
                   std::map<std::uint16_t, SwivPfvfAttr>* attrs) {
  attrs->clear();
  const std::uint32_t length = words[header] >> 20;
  if (length % 4 != 0) return false;
  std::size_t consumed = 0;
  while (consumed < length) {
    const std::size_t at = header + 1 + consumed / 4;
    if (at >= words.size()) return false;
    const std::uint32_t a = words[at];
    // The flag marks a message header, so finding it here means that the attributes ran into the
    // next message.
    if (a & kSwivPfvfMsgFlag) return false;
    // Includes the attribute's header and is at least 4, so the loop makes progress even on an
    // empty attribute.
    const std::uint32_t size = 4 * SwivPfvfWordsOf(a);
    // Both limits matter: the attribute must fit in the length its parent claims and also in the
    // words actually present, because users of the map index the payload without checking again.
    if (consumed + size > length || at + size / 4 > words.size()) return false;
    (*attrs)[static_cast<std::uint16_t>(a & 0xFFFF)] = {at, a >> 20};
    consumed += size;
  }
  return true;
}

// The self-test values, as payload words and byte lengths.
struct SwivPfvfTestValue {
  std::uint32_t length;
  std::uint32_t words[2];
};
// The position in the table is the attribute id. Entry 0 only fills the place of id 0, as the
// loops over this table start at 1.
const SwivPfvfTestValue kSwivPfvfTestValues[12] = {
    {0, {0, 0}},
    {5, {0x76697773u, 0x00000000u}},  // "swiv" and its zero
    {6, {0x78563412u, 0x0FEDBC9Au}},  // 12:34:56:78:9A:BC, VLAN 4077
    {1, {0x87u, 0}},
    {2, {0x8765u, 0}},
    {4, {0x87654321u, 0}},
    {8, {0x76543210u, 0xFEDCBA98u}},
    {1, {0xEEu, 0}},
    {2, {0xEDCCu, 0}},
    {4, {0xFEDCA988u, 0}},
    {8, {0x65432110u, 0xEDCBA987u}},
    {8, {0x12345678u, 0x9ABCDEF0u}},
};

// Compares only the bytes that the length covers, so padding in the last word is ignored. For
// length 5 that is all of the first payload word and the low byte of the second. The caller has
// already matched the lengths.
bool SwivPfvfPayloadEqual(const std::vector<std::uint32_t>& words, std::size_t at, const SwivPfvfTestValue& v) {
  for (std::uint32_t byte = 0; byte < v.length; ++byte) {
    const std::uint32_t got = (words[at + 1 + byte / 4] >> (8 * (byte % 4))) & 0xFF;
    const std::uint32_t want = (v.words[byte / 4] >> (8 * (byte % 4))) & 0xFF;
    if (got != want) return false;
  }
  return true;
}

// Checks the self-test attributes of a message or nested attribute.
std::int32_t SwivPfvfCheckTest(const std::vector<std::uint32_t>& words, std::size_t header, unsigned depth) {
  std::map<std::uint16_t, SwivPfvfAttr> attrs;
  // The depth limit bounds the recursion on received data: the outer message is depth 0, and depth
  // 9 is reported as malformed.
  if (depth > 8 || !SwivPfvfParse(words, header, &attrs)) return kSwivPfvfTestMalformed;
  for (std::uint16_t id = 1; id <= 11; ++id) {
    const auto it = attrs.find(id);
    if (it == attrs.end()) continue;
    const SwivPfvfTestValue& v = kSwivPfvfTestValues[id];
    // Id 1 may have any length from 1 to 80 and still be well formed, so a wrong length there
    // becomes a mismatch (-9) further down. For the other ids a wrong length is malformed (-2).
    if (id == 1 ? (it->second.length == 0 || it->second.length > 80) : it->second.length != v.length)
      return kSwivPfvfTestMalformed;
    if (it->second.length != v.length || !SwivPfvfPayloadEqual(words, it->second.at, v)) return kSwivPfvfTestMismatch;
  }
  const auto nested = attrs.find(kSwivPfvfAttrTestNested);
  if (nested == attrs.end()) return 0;
  return SwivPfvfCheckTest(words, nested->second.at, depth + 1);
}

// Appends the self-test attributes selected by flags bits 1-11 to the
// message or nested attribute whose header is words[header].
void SwivPfvfAppendTest(std::vector<std::uint32_t>* words, std::size_t header, std::uint32_t flags) {
  for (std::uint16_t id = 1; id <= 11; ++id) {
    if ((flags & (1u << id)) == 0) continue;
    const SwivPfvfTestValue& v = kSwivPfvfTestValues[id];
    const std::uint32_t payload_words = (v.length + 3) / 4;
    words->push_back(v.length << 20 | id);
    for (std::uint32_t k = 0; k < payload_words; ++k) words->push_back(v.words[k]);
    (*words)[header] += (4 * (payload_words + 1)) << 20;
  }
}

// Flags from bit 12 up select attributes for a nested copy, so bit 13 is id 1 there. For flags
// 0x2002 the outer attribute takes 12 bytes and the nested one 4 + 12, giving a message length of
// 28 and 8 words in all.
std::vector<std::uint32_t> SwivPfvfTestMessage(std::uint32_t flags) {
  std::vector<std::uint32_t> words = {kSwivPfvfMsgFlag | kSwivPfvfMsgTest};
  SwivPfvfAppendTest(&words, 0, flags);
  if (flags > 0xFFF) {
    const std::size_t nest = words.size();
    words.push_back(kSwivPfvfAttrTestNested);
    SwivPfvfAppendTest(&words, nest, flags >> 12);
    // Flags can exceed 0xFFF without selecting anything nested, as bit 12 alone does. The empty
    // nested header is then taken off again and the outer length stays as it was.
    const std::uint32_t nested_length = words[nest] >> 20;
    if (nested_length == 0)
      words.pop_back();
    else
      words[0] += (nested_length + 4) << 20;
  }
  return words;
}

}  // namespace

// One end of a PF/VF mailbox, played by the model.
class SwivPfvfPeer {
 public:
  // The end that the peer plays, not the one it talks to: kVf faces the driver of a PEP.
  enum class End { kVf, kPf };
  SwivPfvfPeer(End end, const SwivPfvfPeerKnobs& knobs) : end_(end), knobs_(knobs) {}

  // The other end wrote its control register with a post.
  void OnPost(SwivPfvfWindow& w, unsigned n);
  void Send(SwivPfvfWindow& w, unsigned n, const std::vector<std::uint32_t>& message);
  const SwivPfvfPeerView& view() const { return view_; }
  End end() const { return end_; }

 private:
  std::uint32_t& Own(SwivPfvfWindow& w, unsigned n, unsigned word);
  std::uint32_t Other(SwivPfvfWindow& w, unsigned n, unsigned word);
  void Post(SwivPfvfWindow& w, unsigned n, std::uint32_t bits);
  void Reset();
  void WriteHeader(SwivPfvfWindow& w, unsigned n, std::uint32_t header, std::uint32_t post);
  void WriteConnect(SwivPfvfWindow& w, unsigned n);
  void WriteError(SwivPfvfWindow& w, unsigned n, std::uint16_t code);
  void WriteData(SwivPfvfWindow& w, unsigned n, std::uint32_t type, std::uint32_t post);
  void Transmit(SwivPfvfWindow& w, unsigned n);
  void Acknowledge(std::uint16_t head);
  void Deliver(SwivPfvfWindow& w, unsigned n);
  void Handle(SwivPfvfWindow& w, unsigned n, const std::vector<std::uint32_t>& message);
  void ResetVf(SwivPfvfWindow& w, unsigned n);

  End end_;
  SwivPfvfPeerKnobs knobs_;
  SwivPfvfPeerView view_;
  // While data flows, tail_ is ack_at_ advanced by in_flight_. Each is the index of the next word,
  // not of the last one used.
  std::uint16_t tail_ = 1;    // own transmit index
  std::uint16_t head_ = 1;    // own receive index
  std::uint16_t ack_at_ = 1;  // index the other end has acknowledged up to
  unsigned in_flight_ = 0;    // words in the own half not yet acknowledged
  std::vector<std::uint32_t> txq_;  // whole messages; the first acked_ words acknowledged
  // Can stop in the middle of a message; whole acknowledged messages are removed from the front of
  // txq_ at once.
  std::size_t acked_ = 0;
  std::uint16_t tx_crc_ = 0xFFFF;  // over acknowledged words
  std::uint16_t rx_crc_ = 0xFFFF;  // over received words
  std::vector<std::uint32_t> rx_;  // received words not yet a whole message
  std::uint64_t headers_written_ = 0;
  // The counters from here on are not cleared by Reset, so a knob that names the k-th header, word
  // or message strikes once in the peer's lifetime and not once per connection.
  std::uint64_t data_headers_written_ = 0;
  std::uint64_t data_words_written_ = 0;
  std::uint64_t answers_ = 0;
  std::uint64_t delivered_ = 0;
};

// A PEP and the VFs linked to it hold the same window through a shared pointer, and its mutex
// guards the words, control registers and peers of all links. Without a peer in a link, two models
// exchange data purely through these fields.
struct SwivPfvfWindow {
  struct Link {
    std::array<std::uint32_t, kSwivPfvfWordsPerWindow> words{};
    std::uint32_t pep_control = 0;
    std::uint32_t vf_control = 0;
    std::unique_ptr<SwivPfvfPeer> peer;
    // A VF or a peer sits at the other end. The PEP's control register of a
    // window nobody listens on keeps what is written.
    bool live = false;
  };
  std::recursive_mutex mutex;
  std::array<Link, kSwivPfvfWindows> links;
  // One bit per VF: index 37 is bit 5 of the second word.
  std::uint32_t events[2] = {0, 0};
};

std::uint32_t& SwivPfvfPeer::Own(SwivPfvfWindow& w, unsigned n, unsigned word) {
  return w.links[n].words[(end_ == End::kPf ? 0 : 8) + word];
}

std::uint32_t SwivPfvfPeer::Other(SwivPfvfWindow& w, unsigned n, unsigned word) {
  return w.links[n].words[(end_ == End::kPf ? 8 : 0) + word];
}

// A post shows up as a seen bit in the other side's control register. Nothing is called back, so
// the driver finds it when it reads that register.
void SwivPfvfPeer::Post(SwivPfvfWindow& w, unsigned n, std::uint32_t bits) {
  SwivPfvfWindow::Link& link = w.links[n];
  std::uint32_t& other = end_ == End::kPf ? link.vf_control : link.pep_control;
  if (bits & kSwivPfvfPostRequest) other |= kSwivPfvfSeenRequest;
  if (bits & kSwivPfvfPostAck) other |= kSwivPfvfSeenAck;
}

// Leaves the three indices and the queue alone. Callers set tail_ and ack_at_ from what the other
// end announces, and head_ must survive because WriteConnect reports it.
void SwivPfvfPeer::Reset() {
  // A message the other end saw only part of is sent again whole.
  in_flight_ = 0;
  acked_ = 0;
  rx_.clear();
  tx_crc_ = 0xFFFF;
  rx_crc_ = 0xFFFF;
}

void SwivPfvfPeer::WriteHeader(SwivPfvfWindow& w, unsigned n, std::uint32_t header, std::uint32_t post) {
  ++headers_written_;
  Own(w, n, 0) = header;
  if (post) Post(w, n, post);
}

// With head_ at 1 the header is 0x007F010C: type 12, head 1 in bits 8-11 and size 127 in the upper
// half.
void SwivPfvfPeer::WriteConnect(SwivPfvfWindow& w, unsigned n) {
  WriteHeader(w, n, kSwivPfvfConnect | std::uint32_t{head_} << 8 | std::uint32_t{kSwivPfvfRxWords - 1} << 16,
              kSwivPfvfPostRequest);
}

void SwivPfvfPeer::WriteError(SwivPfvfWindow& w, unsigned n, std::uint16_t code) {
  ++view_.errors_sent;
  // A peer that is disconnected stays so. Otherwise leaving state 2 makes Send queue its messages
  // instead of transmitting them.
  if (view_.state != 0) view_.state = 1;  // until the other end connects again
  WriteHeader(w, n, kSwivPfvfError | std::uint32_t{head_} << 8 | std::uint32_t{code} << 16, kSwivPfvfPostRequest);
}

// The CRC runs over the words in flight, continuing from the acknowledged ones, and then over the
// header's low two bytes. Tail 3 and head 1 give low bytes 0x0138 for a data header. For data,
// Transmit must have run first, because it sets tail_ and in_flight_.
void SwivPfvfPeer::WriteData(SwivPfvfWindow& w, unsigned n, std::uint32_t type, std::uint32_t post) {
  const std::uint32_t low = type | std::uint32_t{tail_} << 4 | std::uint32_t{head_} << 8;
  std::uint16_t crc = SwivPfvfHeaderCrc(low, SwivPfvfCrcWords(txq_, acked_, in_flight_, tx_crc_));
  // The type test comes first so that a disconnect header is not counted. The count starts at 1,
  // so a knob of 0 matches nothing.
  if (type == kSwivPfvfData && ++data_headers_written_ == knobs_.flip_crc) crc ^= 1;
  WriteHeader(w, n, low | std::uint32_t{crc} << 16, post);
}

void SwivPfvfPeer::Transmit(SwivPfvfWindow& w, unsigned n) {
  // The unacknowledged words go out again from the acknowledged index.
  in_flight_ = static_cast<unsigned>(std::min<std::size_t>(txq_.size() - acked_, kSwivPfvfBurst));
  for (unsigned k = 0; k < in_flight_; ++k) {
    std::uint32_t word = txq_[acked_ + k];
    ++data_words_written_;
    // Only the copy in the window is altered. The CRC is computed from txq_, so the receiver sees
    // data that does not fit the header, and a repeat of the word goes out correct.
    if (knobs_.flip_word != 0 && data_words_written_ == knobs_.flip_word) word ^= 1;
    // From index 6, three words take indices 6, 7 and 8 and so land in data words 6, 7 and 1;
    // tail_ then becomes 9.
    Own(w, n, SwivPfvfWordOf(SwivPfvfNext(ack_at_, k))) = word;
  }
  tail_ = SwivPfvfNext(ack_at_, in_flight_);
}

// The head is the next index that the other end expects. With five words in flight up to tail 9, a
// head of 7 leaves two outstanding and acknowledges three. OnPost has checked that the distance
// does not exceed in_flight_; without that the subtraction would wrap.
void SwivPfvfPeer::Acknowledge(std::uint16_t head) {
  const unsigned newly = in_flight_ - SwivPfvfDistance(head, tail_);
  // The CRC takes in the newly acknowledged words while acked_ still points at them, and before
  // the loop below removes any from the queue.
  tx_crc_ = SwivPfvfCrcWords(txq_, acked_, newly, tx_crc_);
  acked_ += newly;
  in_flight_ -= newly;
  ack_at_ = head;
  // Drop the messages acknowledged whole.
  while (!txq_.empty()) {
    const std::size_t len = SwivPfvfWordsOf(txq_[0]);
    // With 5 words acknowledged and a first message of 3, that message goes and acked_ becomes 2,
    // now counted within the next one.
    if (len > acked_) break;
    txq_.erase(txq_.begin(), txq_.begin() + static_cast<std::ptrdiff_t>(len));
    acked_ -= len;
  }
}

// Words arrive in bursts of at most seven, so a longer message is spread over several posts. An
// incomplete one stays in rx_ until the rest has come.
void SwivPfvfPeer::Deliver(SwivPfvfWindow& w, unsigned n) {
  while (!rx_.empty()) {
    if ((rx_[0] & kSwivPfvfMsgFlag) == 0) {
      rx_.clear();  // not a message start: nothing after it can be trusted
      return;
    }
    const std::size_t len = SwivPfvfWordsOf(rx_[0]);
    if (len > rx_.size()) return;
    // Copied out and removed before it is handled, because Handle may reset the peer and clear
    // rx_.
    const std::vector<std::uint32_t> message(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(len));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(len));
    Handle(w, n, message);
    if (view_.state == 0) return;  // the VF reset
  }
}

// Replies are only appended to txq_ here; the Transmit at the end of OnPost puts them into the
// window. Every message is recorded in the view, including those that do not parse or are not
// known.
void SwivPfvfPeer::Handle(SwivPfvfWindow& w, unsigned n, const std::vector<std::uint32_t>& message) {
  view_.received.push_back(message);
  ++delivered_;
  std::map<std::uint16_t, SwivPfvfAttr> attrs;
  const bool parsed = SwivPfvfParse(message, 0, &attrs);
  const std::uint16_t id = static_cast<std::uint16_t>(message[0] & 0xFFFF);
  if (id == kSwivPfvfMsgTest) {
    const auto result = attrs.find(kSwivPfvfAttrTestResult);
    // A test message carrying a result answers an earlier test and is not answered itself, which
    // would make the two ends reply to each other without end.
    if (parsed && result != attrs.end() && result->second.length == 4) {
      view_.have_test_result = true;
      view_.test_result = static_cast<std::int32_t>(message[result->second.at + 1]);
    } else if (result == attrs.end()) {
      const std::int32_t status = parsed ? SwivPfvfCheckTest(message, 0, 0) : kSwivPfvfTestMalformed;
      ++view_.checks_answered;
      view_.last_check = status;
      // The reply is three words: a message header of length 8, covering the attribute's header
      // and its 4-byte payload, which is the status.
      txq_.insert(txq_.end(), {kSwivPfvfMsgFlag | 8u << 20, kSwivPfvfAttrTestResult | 4u << 20,
                               static_cast<std::uint32_t>(status)});
    }
  } else if (parsed && end_ == End::kVf && id == kSwivPfvfMsgMacVlan) {
    const auto mac = attrs.find(kSwivPfvfAttrDefaultMac);
    // Length 6 takes two payload words, so both reads lie inside the parsed message. The VLAN sits
    // in the upper half of the second word, beyond the length: 0x0FEDBC9A ends the MAC with 9A:BC
    // and gives VLAN 0x0FED = 4077.
    if (mac != attrs.end() && mac->second.length == 6) {
      const std::uint32_t w1 = message[mac->second.at + 1];
      const std::uint32_t w2 = message[mac->second.at + 2];
      view_.have_default = true;
      view_.default_mac = {static_cast<std::uint8_t>(w1), static_cast<std::uint8_t>(w1 >> 8),
                           static_cast<std::uint8_t>(w1 >> 16), static_cast<std::uint8_t>(w1 >> 24),
                           static_cast<std::uint8_t>(w2), static_cast<std::uint8_t>(w2 >> 8)};
      view_.default_vlan = static_cast<std::uint16_t>(w2 >> 16);
    }
  } else if (parsed && end_ == End::kVf && id == kSwivPfvfMsgLport) {
    // An lport message without the ready attribute clears the flag again.
    view_.ready = attrs.count(kSwivPfvfAttrReady) != 0;
  } else if (parsed && end_ == End::kPf && id == kSwivPfvfMsgLport) {
    // An enable request (no attributes) is answered ready; disable and
    // xcast requests are only kept.
    if (attrs.count(kSwivPfvfAttrDisable) == 0 && attrs.count(kSwivPfvfAttrXcast) == 0)
      txq_.insert(txq_.end(), {kSwivPfvfMsgFlag | 4u << 20 | kSwivPfvfMsgLport, kSwivPfvfAttrReady});
  }
  // Checked after the message was handled, so a reply queued just above is dropped with the rest
  // of the queue.
  if (end_ == End::kVf && knobs_.vf_reset != 0 && delivered_ == knobs_.vf_reset) ResetVf(w, n);
}

// The half is wiped before WriteConnect, which would otherwise lose its header. The queue is
// emptied too, unlike in Reset, but the indices carry on from where they were. State 1 at the end
// tells OnPost that the window already holds a connect header.
void SwivPfvfPeer::ResetVf(SwivPfvfWindow& w, unsigned n) {
  ++view_.resets;
  Reset();
  txq_.clear();
  view_.state = 0;
  view_.ready = false;
  for (unsigned k = 0; k < 8; ++k) Own(w, n, k) = 0;
  w.events[n / 32] |= 1u << (n % 32);
  // The VF's driver comes back and connects again.
  view_.state = 1;
  WriteConnect(w, n);
}

// Unless the peer is silent, each post, request or acknowledgement alike, is answered with one
// header. A rejected data header changes neither head_ nor the stream CRCs, so the same words can
// be offered again.
void SwivPfvfPeer::OnPost(SwivPfvfWindow& w, unsigned n) {
  if (knobs_.silent) return;
  ++answers_;
  // The forced error replaces the answer before the incoming header is looked at, so whatever it
  // carried is not taken in.
  if (knobs_.error_header != 0 && answers_ == knobs_.error_header) {
    WriteError(w, n, knobs_.error_code);
    return;
  }
  const std::uint32_t header = Other(w, n, 0);
  const std::uint32_t type = header & 0xF;
  const std::uint16_t tail = (header >> 4) & 0xF;
  const std::uint16_t head = (header >> 8) & 0xF;
  const std::uint32_t high = header >> 16;
  if (header & 0xF000) return WriteError(w, n, kSwivPfvfErrReserved);
  switch (type) {
    case kSwivPfvfConnect: {
      // The size has to be one less than a power of two and at least 7: 127 passes since 127 & 128
      // is 0, while 100 & 101 is 100 and is refused.
      if (high < 7 || (high & (high + 1)) != 0) return WriteError(w, n, kSwivPfvfErrSize);
      if (!SwivPfvfValidIndex(head)) return WriteError(w, n, kSwivPfvfErrHead);
      ++view_.connects_received;
      // Transmission restarts at the index the other end expects next. Messages not fully
      // acknowledged are still in the queue and go out from their first word after the connect.
      Reset();
      tail_ = head;
      ack_at_ = head;
      view_.state = 1;
      return WriteConnect(w, n);
    }
    case kSwivPfvfError: {
      ++view_.errors_received;
      view_.last_error_code = static_cast<std::uint16_t>(high);
      Reset();
      // An invalid index is tolerated here and the old position kept, as answering an error with
      // another error would not bring the link back.
      if (SwivPfvfValidIndex(head)) {
        tail_ = head;
        ack_at_ = head;
      }
      view_.state = 1;
      return WriteConnect(w, n);
    }
    case kSwivPfvfDisconnect: {
      view_.state = 0;
      // Resetting first leaves no words in flight, so the CRC of the disconnect header covers
      // nothing but the header itself.
      Reset();
      return WriteData(w, n, kSwivPfvfDisconnect, kSwivPfvfPostAck);
    }
    case kSwivPfvfData:
      break;
    default:
      return WriteError(w, n, kSwivPfvfErrType);
  }
  if (view_.state == 0) return WriteConnect(w, n);  // talk after our reset: start over
  // The head must lie between the last acknowledged index and tail_; anything else would
  // acknowledge words that were not sent.
  if (!SwivPfvfValidIndex(head) || SwivPfvfDistance(head, tail_) > in_flight_)
    return WriteError(w, n, kSwivPfvfErrHead);
  // More than seven new words cannot fit in the half, so a larger distance means a broken tail and
  // not a long burst.
  if (!SwivPfvfValidIndex(tail) || SwivPfvfDistance(head_, tail) > kSwivPfvfBurst)
    return WriteError(w, n, kSwivPfvfErrTail);
  const unsigned count = SwivPfvfDistance(head_, tail);
  std::vector<std::uint32_t> fresh;
  for (unsigned k = 0; k < count; ++k) fresh.push_back(Other(w, n, SwivPfvfWordOf(SwivPfvfNext(head_, k))));
  // Kept in a local until the comparison succeeds, so a damaged burst does not spoil the running
  // CRC.
  const std::uint16_t crc = SwivPfvfCrcWords(fresh, 0, fresh.size(), rx_crc_);
  if (high != SwivPfvfHeaderCrc(header & 0xFFFF, crc)) {
    ++view_.crc_errors;
    return WriteError(w, n, kSwivPfvfErrCrc);
  }
  // Set before Deliver, because a VF reset during delivery changes it back to 1 and the test after
  // Deliver depends on seeing that.
  view_.state = 2;
  rx_crc_ = crc;
  head_ = tail;
  rx_.insert(rx_.end(), fresh.begin(), fresh.end());
  // Has to precede Deliver: a VF reset there empties the queue and zeroes in_flight_, on which
  // this subtraction relies. It also frees room for the Transmit that follows.
  Acknowledge(head);
  Deliver(w, n);
  if (view_.state != 2) return;  // the VF reset and reconnects
  Transmit(w, n);
  // A request is posted while words await acknowledgement, and a plain acknowledgement otherwise.
  WriteData(w, n, kSwivPfvfData, in_flight_ != 0 ? kSwivPfvfPostRequest : kSwivPfvfPostAck);
}

// With the link not open or words still outstanding, the message just waits in the queue and
// leaves with a later answer from OnPost.
void SwivPfvfPeer::Send(SwivPfvfWindow& w, unsigned n, const std::vector<std::uint32_t>& message) {
  txq_.insert(txq_.end(), message.begin(), message.end());
  if (view_.state != 2 || in_flight_ != 0 || knobs_.silent) return;
  Transmit(w, n);
  WriteData(w, n, kSwivPfvfData, kSwivPfvfPostRequest);
}

// Works from the lowest bit, shifting right, with no final inversion. No bytes return the seed
// unchanged. A register of 0x0001 becomes 0xAC9A after one bit step.
std::uint16_t SwivPfvfCrc(const std::uint8_t* bytes, std::size_t count, std::uint16_t seed) {
  std::uint16_t crc = seed;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xAC9A) : crc >> 1;
  }
  return crc;
}

namespace {

// A count from 1 (the k-th header, word or message); absent: never.
std::uint32_t SwivPfvfNth(const Fields& f, const char* key) {
  if (!f.Has(key)) return 0;
  const auto n = static_cast<std::uint32_t>(f.Unsigned(key, 0, 1000000));
  // Zero is the internal value for never, so writing it explicitly is refused instead of silently
  // switching the knob off.
  if (n == 0) throw DescriptionError(f.PathOf(key), "counted from 1");
  return n;
}

SwivPfvfPeerKnobs SwivPfvfKnobsFrom(const Fields& f, bool at_vf_end) {
  SwivPfvfPeerKnobs k;
  k.flip_crc = SwivPfvfNth(f, "flip_crc");
  k.flip_word = SwivPfvfNth(f, "flip_word");
  k.silent = f.Boolean("silent", false);
  k.error_header = SwivPfvfNth(f, "error_header");
  k.error_code = kSwivPfvfErrReserved;
  if (f.Has("error_code")) {
    if (!f.Has("error_header")) throw DescriptionError(f.PathOf("error_code"), "only with \"error_header\"");
    k.error_code = static_cast<std::uint16_t>(f.Unsigned("error_code", 0, 0xFFFF));
    const std::uint16_t codes[] = {kSwivPfvfErrCrc,  kSwivPfvfErrReserved, kSwivPfvfErrSize,
                                   kSwivPfvfErrType, kSwivPfvfErrHead,     kSwivPfvfErrTail};
    // Restricted to the codes that the peer itself uses for its own checks.
    if (std::find(std::begin(codes), std::end(codes), k.error_code) == std::end(codes))
      throw DescriptionError(f.PathOf("error_code"),
                             "expected an error header code: 0xFE0F, 0xFE0E, 0xFE0B, 0xFE09, 0xFE06 or 0xFE05");
  }
  if (f.Has("vf_reset") && !at_vf_end) throw DescriptionError(f.PathOf("vf_reset"), "only a peer at the VF end resets");
  k.vf_reset = SwivPfvfNth(f, "vf_reset");
  return k;
}

std::shared_ptr<SwivPfvfWindow> SwivPfvfNewWindow() { return std::make_shared<SwivPfvfWindow>(); }

}  // namespace

// A PEP gets its window and peers right here. A VF gets only its settings, because its window
// depends on the other functions of the machine and is found by SwivPfvfLink at the first access.
std::shared_ptr<SwivPfvfState> MakeSwivPfvfState(const Fields& f, bool vf) {
  auto s = std::make_shared<SwivPfvfState>();
  s->vf = vf;
  if (vf) {
    if (f.Has("pfvf_peers")) throw DescriptionError(f.PathOf("pfvf_peers"), "a virtual function has no VF windows");
    if (f.Has("vf_index")) s->vf_index_given = static_cast<unsigned>(f.Unsigned("vf_index", 0, kSwivPfvfWindows - 1));
    if (f.Has("pf_peer")) {
      const Fields p(f.Raw("pf_peer"), f.PathOf("pf_peer"));
      p.Allow({"flip_crc", "flip_word", "silent", "error_header", "error_code", "vf_reset"});
      s->pf_peer = SwivPfvfKnobsFrom(p, false);
    }
    return s;
  }
  // Settings of the wrong kind of function are refused rather than ignored, in both directions.
  for (const char* key : {"vf_index", "pf_peer"})
    if (f.Has(key)) throw DescriptionError(f.PathOf(key), "only a virtual function has this setting");
  s->window = SwivPfvfNewWindow();
  if (f.Has("pfvf_peers")) {
    const nlohmann::json& list = f.List("pfvf_peers");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Fields p(list[i], f.PathOf("pfvf_peers") + "[" + std::to_string(i) + "]");
      p.Allow({"vf", "flip_crc", "flip_word", "silent", "error_header", "error_code", "vf_reset"});
      if (!p.Has("vf")) throw DescriptionError(p.PathOf("vf"), "the VF index (0-63) is required");
      const auto n = static_cast<unsigned>(p.Unsigned("vf", 0, kSwivPfvfWindows - 1));
      if (s->vf_peers.count(n) != 0) throw DescriptionError(p.PathOf("vf"), "a second peer for this VF");
      s->vf_peers[n] = SwivPfvfKnobsFrom(p, true);
      s->window->links[n].peer = std::make_unique<SwivPfvfPeer>(SwivPfvfPeer::End::kVf, s->vf_peers[n]);
      // Marks the control register as decoded; without a peer this waits until a VF links itself
      // to the window.
      s->window->links[n].live = true;
    }
  }
  return s;
}

namespace {

// Links a VF to the first PEP on its bus (or to a window of its own).
void SwivPfvfLink(SwivModel& model) {
  SwivPfvfState* s = model.pfvf();
  if (s == nullptr || !s->vf || s->linked) return;
  // Set before the search, so a VF that finds no window is not looked up again on later accesses.
  s->linked = true;
  Machine* machine = model.machine();
  if (machine == nullptr) return;
  const PciFunction* self = nullptr;
  for (const auto& f : machine->functions)
    if (f->model.get() == &model) self = f.get();
  if (self == nullptr) return;
  const PciFunction& function = *self;
  // The first PEP of the bus owns the windows; VFs before this one take the
  // indices before it unless they say otherwise.
  SwivModel* pep = nullptr;
  unsigned before = 0;
  bool past_self = false;
  for (const auto& other : machine->functions) {
    if (other.get() == &function) {
      past_self = true;
      continue;
    }
    if (other->segment != function.segment || other->bus != function.bus || !other->model) continue;
    auto* m = dynamic_cast<SwivModel*>(other->model.get());
    if (m == nullptr || m->pfvf() == nullptr) continue;
    if (!m->pfvf()->vf) {
      // The search goes on after the first PEP, since VFs standing between it and this one still
      // have to be counted.
      if (pep == nullptr) pep = m;
    } else if (!past_self) {
      // With two VFs on the bus, the second in the machine's order finds one before it and takes
      // index 1.
      ++before;
    }
  }
  s->vf_index = s->vf_index_given.value_or(before % kSwivPfvfWindows);
  std::shared_ptr<SwivPfvfWindow> window;
  // A VF with its own PF-end peer gets a private window even if a PEP is present, so the two
  // cannot disturb each other.
  if (pep != nullptr && !s->pf_peer) window = pep->pfvf()->window;
  if (window) {
    std::lock_guard lock(window->mutex);
    if (window->links[s->vf_index].peer) {
      model.NoteMisuse("VF index " + std::to_string(s->vf_index) + " is played by the PEP's peer: window left unlinked");
      // Drops only this reference. The PEP's state still owns the window, so the mutex held by the
      // lock stays valid.
      window.reset();
    }
  }
  if (!window && !s->pf_peer) return;  // a lone VF: its window registers are storage
  if (!window) window = SwivPfvfNewWindow();
  // The private window is not yet visible to anyone else, so its peer can be placed without the
  // lock.
  if (s->pf_peer) window->links[s->vf_index].peer = std::make_unique<SwivPfvfPeer>(SwivPfvfPeer::End::kPf, *s->pf_peer);
  window->links[s->vf_index].live = true;
  s->window = window;
}

// The control write of one side of link n.
void SwivPfvfControlWrite(SwivPfvfWindow& w, unsigned n, bool from_vf, std::uint32_t value) {
  SwivPfvfWindow::Link& link = w.links[n];
  std::uint32_t& own = from_vf ? link.vf_control : link.pep_control;
  std::uint32_t& other = from_vf ? link.pep_control : link.vf_control;
  // The seen bits are cleared before the peer is called, because its answer sets them anew and a
  // later clear would lose it. Writing 0x0A clears the own seen-request bit and raises it on the
  // other side.
  own &= ~(value & (kSwivPfvfSeenRequest | kSwivPfvfSeenAck));
  if (value & kSwivPfvfIrqEnable) own |= kSwivPfvfIrqEnable;
  // Applied after the enable, so a write carrying both bits leaves the interrupt disabled.
  if (value & kSwivPfvfIrqDisable) own &= ~kSwivPfvfIrqEnable;
  if (value & kSwivPfvfPostRequest) other |= kSwivPfvfSeenRequest;
  if (value & kSwivPfvfPostAck) other |= kSwivPfvfSeenAck;
  if ((value & (kSwivPfvfPostRequest | kSwivPfvfPostAck)) == 0 || !link.peer) return;
  const bool peer_is_vf = link.peer->end() == SwivPfvfPeer::End::kVf;
  // The peer reacts only to posts from the opposite end, not to those of the end it plays itself.
  if (peer_is_vf != from_vf) link.peer->OnPost(w, n);
}

}  // namespace

// False means that the register is not decoded here and the caller has to deal with it. A VF sees
// just its own link, at fixed registers, while a PEP sees all 64.
bool SwivPfvfRead(SwivModel& model, std::uint32_t reg, std::uint32_t* value) {
  SwivPfvfLink(model);
  SwivPfvfState* s = model.pfvf();
  if (s == nullptr || !s->window) return false;
  SwivPfvfWindow& w = *s->window;
  std::lock_guard lock(w.mutex);
  if (s->vf) {
    SwivPfvfWindow::Link& link = w.links[s->vf_index];
    if (reg == kSwivPfvfVfControl) {
      *value = link.vf_control;
      return true;
    }
    if (reg >= kSwivPfvfVfWords && reg < kSwivPfvfVfWords + kSwivPfvfWordsPerWindow) {
      *value = link.words[reg - kSwivPfvfVfWords];
      return true;
    }
    return false;
  }
  if (reg >= kSwivPfvfPepWords && reg < kSwivPfvfPepWords + kSwivPfvfWindows * kSwivPfvfWordsPerWindow) {
    // Register 0x18025 is offset 37, which is word 5 of window 2.
    const std::uint32_t i = reg - kSwivPfvfPepWords;
    *value = w.links[i / kSwivPfvfWordsPerWindow].words[i % kSwivPfvfWordsPerWindow];
    return true;
  }
  if (reg >= kSwivPfvfPepControl && reg < kSwivPfvfPepControl + kSwivPfvfWindows) {
    if (!w.links[reg - kSwivPfvfPepControl].live) return false;
    *value = w.links[reg - kSwivPfvfPepControl].pep_control;
    return true;
  }
  if (reg == kSwivPfvfPepEvents || reg == kSwivPfvfPepEvents + 1) {
    *value = w.events[reg - kSwivPfvfPepEvents];
    return true;
  }
  return false;
}

// A VF's write to register 0 records the reset event and still returns false, as none of the
// ranges below include it, so the write also reaches whoever handles that register.
bool SwivPfvfWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  SwivPfvfLink(model);
  SwivPfvfState* s = model.pfvf();
  if (s == nullptr || !s->window) return false;
  SwivPfvfWindow& w = *s->window;
  std::lock_guard lock(w.mutex);
  if (s->vf) {
    // A VF reset (control register 0 bit 3, acted on elsewhere) is a VF event.
    if (reg == kSwivPfvfVfReset && (value & kSwivPfvfVfResetBit)) w.events[s->vf_index / 32] |= 1u << (s->vf_index % 32);
    if (reg == kSwivPfvfVfControl) {
      SwivPfvfControlWrite(w, s->vf_index, true, value);
      return true;
    }
    if (reg >= kSwivPfvfVfWords && reg < kSwivPfvfVfWords + kSwivPfvfWordsPerWindow) {
      // Storing a word has no effect on a peer; it looks at the window only when the control
      // register is posted to.
      w.links[s->vf_index].words[reg - kSwivPfvfVfWords] = value;
      return true;
    }
    return false;
  }
  if (reg >= kSwivPfvfPepWords && reg < kSwivPfvfPepWords + kSwivPfvfWindows * kSwivPfvfWordsPerWindow) {
    const std::uint32_t i = reg - kSwivPfvfPepWords;
    w.links[i / kSwivPfvfWordsPerWindow].words[i % kSwivPfvfWordsPerWindow] = value;
    return true;
  }
  if (reg >= kSwivPfvfPepControl && reg < kSwivPfvfPepControl + kSwivPfvfWindows) {
    if (!w.links[reg - kSwivPfvfPepControl].live) return false;
    SwivPfvfControlWrite(w, reg - kSwivPfvfPepControl, false, value);
    return true;
  }
  if (reg == kSwivPfvfPepEvents || reg == kSwivPfvfPepEvents + 1) {
    w.events[reg - kSwivPfvfPepEvents] &= ~value;  // write ones to clear
    return true;
  }
  return false;
}

namespace {

// The peer of a model (window vf of a PEP, or a VF's PF-end peer) and its
// window's index, or null.
SwivPfvfPeer* SwivPfvfPeerOf(SwivModel& model, unsigned vf, unsigned* n) {
  SwivPfvfLink(model);
  SwivPfvfState* s = model.pfvf();
  if (s == nullptr || !s->window) return nullptr;
  *n = s->vf ? s->vf_index : vf;
  if (*n >= kSwivPfvfWindows) return nullptr;
  return s->window->links[*n].peer.get();
}

}  // namespace

bool SwivPfvfPeerSend(SwivModel& model, unsigned vf, const std::vector<std::uint32_t>& message) {
  unsigned n = 0;
  SwivPfvfPeer* peer = SwivPfvfPeerOf(model, vf, &n);
  // The length in the header must match the size exactly, because the queue finds message
  // boundaries from those lengths alone. One malformed entry would shift all messages behind it.
  if (peer == nullptr || message.empty() || SwivPfvfWordsOf(message[0]) != message.size()) return false;
  std::lock_guard lock(model.pfvf()->window->mutex);
  peer->Send(*model.pfvf()->window, n, message);
  // True means accepted into the queue; a closed or silent peer has not sent anything yet.
  return true;
}

bool SwivPfvfPeerSelfTest(SwivModel& model, unsigned vf, std::uint32_t flags) {
  return SwivPfvfPeerSend(model, vf, SwivPfvfTestMessage(flags));
}

// Returns a copy made under the lock, so the result stays consistent while the other end keeps
// posting.
std::optional<SwivPfvfPeerView> SwivPfvfPeerState(SwivModel& model, unsigned vf) {
  unsigned n = 0;
  SwivPfvfPeer* peer = SwivPfvfPeerOf(model, vf, &n);
  if (peer == nullptr) return std::nullopt;
  std::lock_guard lock(model.pfvf()->window->mutex);
  return peer->view();
}

}  // namespace sim
