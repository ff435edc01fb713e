/*
 * Simulates the packet paths of a network controller: descriptor rings in host memory on one side,
 * a cable, loopback or frame list on the other. A write to a transmit tail or enable bit starts
 * ProcessTransmit, which gathers buffers until an end-of-packet descriptor; FinishPacket then
 * applies the offloads of the last context and passes frames to Send. Incoming and looped frames
 * go through Receive, which counts, filters and checks them before Deliver fills posted receive
 * buffers. Both directions keep their position in the queue's own head register, and both draw on
 * the same budget of injected DMA faults.
 */
#include "sim/devices/tolva_datapath.h"

#include <algorithm>
#include <cstdio>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tolva_tx_offload.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

// Queue registers, byte offsets within a queue's block.
constexpr std::uint32_t kBaseLow = 0x00, kBaseHigh = 0x04, kLength = 0x08, kSplit = 0x0C, kHead = 0x10,
                        kTail = 0x18, kQueueControl = 0x28, kWritebackLow = 0x38, kWritebackHigh = 0x3C;
constexpr std::uint32_t kQueueEnable = 1u << 25;
constexpr std::uint32_t kWritebackEnable = 1u << 0;

// Transmit control, receive control, CTRL, receive filter control and
// receive checksum control bits.
constexpr std::uint32_t kTctlEnable = 1u << 1, kTctlPad = 1u << 3;
constexpr std::uint32_t kRctlEnable = 1u << 1, kRctlStoreBad = 1u << 2, kRctlLong = 1u << 5,
                        kRctlSizeExtension = 1u << 25,
                        kRctlStripCrc = 1u << 26;
constexpr std::uint32_t kCtrlVlanMode = 1u << 30;
// BCN: control register bit 0 enables the tag; advanced data descriptor
// dword 3 bit 7 asks for it.
constexpr std::uint32_t kBcnControl = 0x35A4, kBcnEnable = 0x1, kCmdBcnTag = 1u << 7;
constexpr std::uint32_t kRfctlExtended = 1u << 15;
constexpr std::uint32_t kRxcsumIp = 1u << 8, kRxcsumL4 = 1u << 9;

// Descriptor kinds by dword 2 AND 0x20F00000.
constexpr std::uint32_t kKindMask = 0x20F00000u;
// A descriptor whose masked dword 2 equals none of these four is handled as legacy data, without a
// context.
constexpr std::uint32_t kExtendedContext = 0x20000000u, kAdvancedContext = 0x20200000u,
                        kExtendedData = 0x20100000u, kAdvancedData = 0x20300000u;
// Bit 26 has two meanings, checksum insertion in a legacy descriptor and segmentation in an
// extended one, so FinishPacket must look at the kind before testing it.
constexpr std::uint32_t kTolvaDatapathCmdEop = 1u << 24, kCmdFcs = 1u << 25, kCmdLegacyChecksum = 1u << 26,
                        kCmdExtendedSegment = 1u << 26, kTolvaDatapathCmdReport = 1u << 27,
                        kTolvaDatapathCmdVlan = 1u << 30, kCmdAdvancedSegment = 1u << 31;
constexpr std::uint32_t kDone = 1u << 0;

// Receive status and error bits.
constexpr std::uint32_t kTolvaDatapathRxDone = 0x01, kTolvaDatapathRxEop = 0x02, kRxNoChecksum = 0x04, kRxVlan = 0x08,
                        kRxL4Checked = 0x20, kRxIpChecked = 0x40;
// These are the legacy positions, which Deliver shifts up by 8 in dword 3. For the wider
// write-back forms it moves each bit to a place of its own.
constexpr std::uint32_t kRxErrCrc = 0x01, kRxErrL4 = 0x20, kRxErrIp = 0x40;

constexpr std::size_t kTolvaDatapathFcsBytes = 4;
constexpr std::size_t kMinimumFrame = 60;       // without FCS
constexpr std::size_t kStandardFrame = 1518;    // with FCS, untagged
constexpr std::size_t kReceiveLimit = 16384 * 4;

// Counter registers.
namespace reg {
constexpr std::uint32_t kCrcErrors = 0x4000, kMissed = 0x4010, kGoodRx = 0x4074, kBroadcastRx = 0x4078,
                        kMulticastRx = 0x407C, kGoodTx = 0x4080, kGoodOctetsRx = 0x4088, kGoodOctetsTx = 0x4090,
                        kNoBuffer = 0x40A0, kUndersize = 0x40A4, kOversize = 0x40AC, kTotalOctetsRx = 0x40C0,
                        kTotalOctetsTx = 0x40C8, kTotalRx = 0x40D0, kTotalTx = 0x40D4, kMulticastTx = 0x40F0,
                        kBroadcastTx = 0x40F4;
}  // namespace reg
// The 64-bit counters: low register, high register after it.
constexpr std::uint32_t kPairs[] = {reg::kGoodOctetsRx, reg::kGoodOctetsTx, reg::kTotalOctetsRx,
                                    reg::kTotalOctetsTx, 0x4128, 0x4130};

bool IsPairLow(std::uint32_t offset) { return std::find(std::begin(kPairs), std::end(kPairs), offset) != std::end(kPairs); }

// The index is not checked, so at + 1 must lie inside the frame.
std::uint16_t TolvaDatapathBe16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

bool TolvaDatapathBroadcast(const std::vector<std::uint8_t>& f) {
  return f.size() >= 6 && std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
}

// Receive checksum checks: status and error bits.
void CheckSums(const std::vector<std::uint8_t>& f, std::uint32_t rxcsum, const TolvaDatapathConfig& faults,
               std::uint32_t* status, std::uint32_t* errors) {
  TolvaFrameLayout l;
  const bool ip = TolvaParseFrame(f, &l);
  bool checked = false;
  if (ip && l.ipv4 && (rxcsum & kRxcsumIp) != 0) {
    checked = true;
    if (!faults.ip_unverified) *status |= kRxIpChecked;
    // A header summed together with its stored checksum gives 0xFFFF when it is intact.
    const bool bad = TolvaOnesSum(&f[l.l3], l.l4 - l.l3) != 0xFFFF;
    // The dead knob wins over both a real error and the stuck knob.
    if ((bad || faults.ip_error_stuck) && !faults.ip_error_dead) *errors |= kRxErrIp;
  }
  if (ip && (l.protocol == 6 || l.protocol == 17) && (rxcsum & kRxcsumL4) != 0 && l.l4 < f.size()) {
    // The end comes from the IP length field, so that Ethernet padding stays out of the sum. With
    // l3 at 14 and an IPv4 total length of 40, a 60-byte frame ends at 54 and its last 6 bytes are
    // ignored. The frame size caps a length field that claims too much.
    const std::size_t end = l.ipv4 ? std::min(f.size(), l.l3 + TolvaDatapathBe16(f, l.l3 + 2))
                                   : std::min(f.size(), l.l4 + TolvaDatapathBe16(f, l.l3 + 4));
    if (end > l.l4) {
      checked = true;
      *status |= kRxL4Checked;
      const auto length = static_cast<std::uint32_t>(end - l.l4);
      const std::size_t from = l.l3 + (l.ipv4 ? 12 : 8);
      // The seed is the pseudo-header: both addresses (8 bytes from offset 12 for IPv4, 32 bytes
      // from offset 8 for IPv6), the protocol and the length.
      const std::uint32_t seed = TolvaOnesSum(&f[from], l.ipv4 ? 8 : 32) + l.protocol + length;
      // A UDP checksum field of zero means the sender computed none. Such a datagram still gets
      // the checked bit but no error.
      const bool udp_unused = l.protocol == 17 && l.l4 + 8 <= f.size() && TolvaDatapathBe16(f, l.l4 + 6) == 0;
      if (!udp_unused && TolvaOnesSum(&f[l.l4], length, seed) != 0xFFFF) *errors |= kRxErrL4;
    }
  }
  // Set when neither check ran, for example because the frame is not IP or both enable bits are
  // clear.
  if (!checked) *status |= kRxNoChecksum;
}

}  // namespace

// Bitwise reflected CRC-32 as Ethernet uses it, starting from all ones and inverted at the end. An
// empty input gives 0.
std::uint32_t TolvaFcs(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The scalar keys are assigned on every call, with their defaults when absent. The nested objects
// are read only when present, so without them the matching members of c keep what they held.
void ParseTolvaDatapath(const Fields& f, TolvaDatapathConfig& c) {
  f.Allow({"crc_errors", "dma_faults", "link_down", "capture", "cable", "line", "offload_faults", "loopback_line",
           "qav", "dmac"});
  if (f.Has("qav")) {
    Fields q(f.Raw("qav"), f.PathOf("qav"));
    q.Allow({"slope_percent", "launch_unit_ns", "priority_ignored"});
    c.qav_slope_percent = static_cast<std::uint32_t>(q.Unsigned("slope_percent", 0, 1000));
    c.qav_launch_unit_ns = static_cast<std::uint32_t>(q.Unsigned("launch_unit_ns", 0, 1024));
    c.qav_priority_ignored = q.Boolean("priority_ignored", false);
  }
  if (f.Has("dmac")) ParseTolvaDmac(Fields(f.Raw("dmac"), f.PathOf("dmac")), c);
  if (f.Has("offload_faults")) {
    Fields o(f.Raw("offload_faults"), f.PathOf("offload_faults"));
    o.Allow({"ip_unverified", "ip_error_stuck", "ip_error_dead"});
    c.ip_unverified = o.Boolean("ip_unverified", false);
    c.ip_error_stuck = o.Boolean("ip_error_stuck", false);
    c.ip_error_dead = o.Boolean("ip_error_dead", false);
  }
  c.crc_errors = static_cast<std::uint32_t>(f.Unsigned("crc_errors", 0, 0xFFFFFFFFu));
  c.dma_faults = static_cast<std::uint32_t>(f.Unsigned("dma_faults", 0, 0xFFFFFFFFu));
  c.link_down = f.Boolean("link_down", false);
  c.capture = f.Text("capture", "");
  c.cable = f.Text("cable", "");
  if (f.Has("line")) ParseCableLine(Fields(f.Raw("line"), f.PathOf("line")), c.line);
  if (f.Has("loopback_line")) {
    ParseCableLine(Fields(f.Raw("loopback_line"), f.PathOf("loopback_line")), c.loopback_line);
    const CableLineConfig& l = c.loopback_line;
    // Send collects a looped frame in the same call that puts it on this line, which leaves no
    // place for a delay or a partner.
    if (l.delay_ns != 0 || !l.inject.empty() || l.unplugged || !l.partner_speeds.empty())
      throw DescriptionError(f.PathOf("loopback_line"),
                             "a looped frame turns round at once: only drop_next, drop_every, corrupt and "
                             "crc_errors apply");
  }
  // The extra %c catches trailing text: "03:00.1" converts exactly three fields, while "03:00.1x"
  // converts four and is refused.
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  if (!c.cable.empty() && c.cable != "self" &&
      (std::sscanf(c.cable.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 || bus > 0xFF ||
       device > 0x1F || function > 7))
    throw DescriptionError(f.PathOf("cable"), "expected \"self\" or a port like 03:00.1");
}

// The two lines are built from config_, because the config parameter has already been moved from
// by then.
TolvaDatapath::TolvaDatapath(TolvaDescriptorForm form, TolvaFilterShape shape, TolvaDatapathConfig config,
                             TolvaDatapathHost host)
    : form_(form), shape_(shape), config_(std::move(config)), host_(std::move(host)), line_(config_.line), loop_line_(config_.loopback_line) {
  // At least one queue must exist, since Reset indexes queue 0 of both directions.
  if (shape_.queues == 0) shape_.queues = 1;
  capture_.SetPath(config_.capture);
  Reset();
}

// Clears ring registers, half-gathered packets, contexts and counters. Frames on the cable lines,
// the kept wire frames, the capture path and the remaining injected faults survive a reset.
void TolvaDatapath::Reset() {
  tx_.assign(shape_.queues, Queue{});
  rx_.assign(shape_.queues, Queue{});
  if (form_ == TolvaDescriptorForm::kAdvanced) {
    // Queue 0 of each direction comes up enabled.
    tx_[0].regs[kQueueControl / 4] = kQueueEnable;
    rx_[0].regs[kQueueControl / 4] = kQueueEnable;
  }
  counters_.clear();
  qav_.assign(shape_.queues, QavQueue{});
  qav_port_ns_ = 0;
  qav_unit_on_ = false;
  qav_dirty_ = true;
  port_wire_.Reset();
  last_receive_ns_ = 0;
}

void TolvaDatapath::SetCaptureFile(std::filesystem::path path) {
  config_.capture = path.string();
  capture_.SetPath(config_.capture);
}


// ---- registers ----

bool TolvaDatapath::Decode(std::uint32_t offset, Place* p) const {
  // Queues 0-3 sit in the low window at a stride of 0x100, and queues from 4 up in the high window
  // at a stride of 0x40, indexed from queue 0. Thus low + 0x118 is queue 1 register 0x18, and high
  // + 0x118 is queue 4 register 0x18.
  for (const bool transmit : {true, false}) {
    const std::uint32_t low = transmit ? kTolvaTxRingLow : kTolvaRxRingLow;
    const std::uint32_t high = transmit ? kTolvaTxRingHigh : kTolvaRxRingHigh;
    std::uint32_t queue = 0, rel = 0;
    if (offset >= low && offset < low + 0x400) {
      queue = (offset - low) / 0x100;
      rel = (offset - low) % 0x100;
    } else if (offset >= high + 0x40 * 4 && offset < high + 0x40 * shape_.queues) {
      queue = (offset - high) / 0x40;
      rel = (offset - high) % 0x40;
    } else {
      continue;
    }
    // Just the first 0x40 bytes of a low-window block are queue registers. The test also keeps the
    // register index, reg / 4, at 15 or below.
    if (queue >= shape_.queues || rel >= 0x40) return false;
    *p = {transmit, queue, rel};
    return true;
  }
  return false;
}

// A false result means the offset belongs to no queue and *value was not set from a queue
// register.
bool TolvaDatapath::Read(std::uint32_t offset, std::uint32_t* value) {
  if (DmacRead(offset, value)) return true;
  Place p;
  if (!Decode(offset, &p)) return false;
  if (p.transmit && p.reg == kHead) QavRun();  // the head shows what has left by now
  const Queue& q = (p.transmit ? tx_ : rx_)[p.queue];
  *value = q.regs[p.reg / 4];
  return true;
}

// The value is stored as written before any side effect runs, so ProcessTransmit already sees the
// new tail or enable bit.
bool TolvaDatapath::Write(std::uint32_t offset, std::uint32_t value) {
  Place p;
  if (!Decode(offset, &p)) return false;
  Queue& q = (p.transmit ? tx_ : rx_)[p.queue];
  const std::uint32_t old = q.regs[p.reg / 4];
  q.regs[p.reg / 4] = value;
  // Receive registers need no action here: Deliver reads them afresh when a frame arrives.
  if (!p.transmit) return true;
  switch (p.reg) {
    case kBaseLow:
    case kBaseHigh:
    case kLength:
    case kHead:
      // The ring moved: a packet half gathered is forgotten.
      q.data.clear();
      q.report.clear();
      q.gathering = q.dropped = false;
      break;
    case kTail:
      ProcessTransmit(p.queue);
      break;
    case kQueueControl:
      // value & ~old leaves the bits that go from 0 to 1, so rewriting an already set enable bit
      // does not start the queue again.
      if ((value & ~old & kQueueEnable) != 0) ProcessTransmit(p.queue);
      break;
    default:
      break;
  }
  return true;
}

// Tails written while the transmitter was disabled were stored without effect, so every queue gets
// another chance here.
void TolvaDatapath::TransmitControlWritten() {
  for (std::uint32_t n = 0; n < tx_.size(); ++n) ProcessTransmit(n);
}

// Only the advanced form has an enable bit per queue; the other forms count as enabled.
bool TolvaDatapath::QueueEnabled(const Queue& q) const {
  return form_ != TolvaDescriptorForm::kAdvanced || (q.regs[kQueueControl / 4] & kQueueEnable) != 0;
}

// Injected faults are used up one per transfer, whichever direction or purpose comes first: with
// dma_faults at 2, a descriptor fetch and the next buffer access both fail. A host without the
// callback fails as well.
bool TolvaDatapath::ReadDma(std::uint64_t address, void* out, std::size_t n) {
  if (config_.dma_faults > 0) {
    --config_.dma_faults;
    return false;
  }
  return host_.read_dma && host_.read_dma(address, out, n);
}

bool TolvaDatapath::WriteDma(std::uint64_t address, const void* data, std::size_t n) {
  if (config_.dma_faults > 0) {
    --config_.dma_faults;
    return false;
  }
  return host_.write_dma && host_.write_dma(address, data, n);
}

// ---- counters ----

void TolvaDatapath::Add(std::uint32_t r, std::uint64_t amount) { counters_[r] += amount; }

// Looks at the full 64-bit value without clearing it, unlike ReadCounter.
std::uint64_t TolvaDatapath::Counter(std::uint32_t low_register) const {
  auto it = counters_.find(low_register);
  return it == counters_.end() ? 0 : it->second;
}

// Counters clear when read. QavRun goes first so that packets due by now are included.
std::uint32_t TolvaDatapath::ReadCounter(std::uint32_t offset) {
  QavRun();
  // The high half clears itself and leaves the low half alone. A count of 0x100000005 gives 5 at
  // the low register and 1 at the high one, in either order. For offsets below 4 the subtraction
  // wraps to a value that matches no pair.
  if (IsPairLow(offset - 4)) {
    auto it = counters_.find(offset - 4);
    if (it == counters_.end()) return 0;
    const auto high = static_cast<std::uint32_t>(it->second >> 32);
    it->second &= 0xFFFFFFFFu;
    return high;
  }
  auto it = counters_.find(offset);
  if (it == counters_.end()) return 0;
  const auto low = static_cast<std::uint32_t>(it->second);
  if (IsPairLow(offset))
    it->second &= ~0xFFFFFFFFull;
  else
    it->second = 0;
  return low;
}

// ---- transmit ----

void TolvaDatapath::ProcessTransmit(std::uint32_t n) {
  // While QavActive() holds, this function must not drain the ring itself, as that would send
  // everything at once.
  if (QavActive()) {
    qav_dirty_ = true;
    QavRun();  // packets leave as time passes
    return;
  }
  Queue& q = tx_[n];
  const std::uint32_t count = Count(q);
  // The ring is left untouched in these cases, so a later tail write, enable or control write
  // picks up from the same head.
  if ((host_.reg(kTolvaRegTctl) & kTctlEnable) == 0 || !QueueEnabled(q) || count == 0) return;
  if (DmacHeld()) return;  // the next tail write tries again
  std::uint32_t& head = q.regs[kHead / 4];
  const std::uint32_t tail = q.regs[kTail / 4];
  if (tail >= count || head >= count) return;  // nothing the queue can fetch
  // The queue is empty when head equals tail. With 8 descriptors, head 6 and tail 1, slots 6, 7
  // and 0 are handled.
  while (head != tail) {
    std::uint8_t raw[16];
    const std::uint64_t at = RingBase(q) + 16ull * head;
    if (!ReadDma(at, raw, sizeof raw)) return;  // stays here until software writes the tail again
    std::array<std::uint32_t, 4> d{};
    for (std::size_t k = 0; k < 4; ++k) d[k] = le::Get32(raw + 4 * k);
    const std::uint32_t kind = d[2] & kKindMask;
    // The slot number is saved because the done bit must go to this descriptor after head has
    // moved on. Head is advanced before FinishPacket so that a head write-back already counts this
    // descriptor as consumed.
    const std::uint32_t index = head;
    head = (head + 1) % count;
    // A context stays in the queue until another of its kind replaces it, so one context can serve
    // many packets.
    if (kind == kExtendedContext || kind == kAdvancedContext) {
      (kind == kExtendedContext ? q.extended_context : q.advanced_context) = d;
      if ((d[2] & kTolvaDatapathCmdReport) != 0) q.report.emplace_back(index, d[3]);
      // Inside a packet the context's report waits in q.report for the end of that packet.
      if (!q.gathering && (d[2] & kTolvaDatapathCmdReport) != 0) FinishPacket(q);  // nothing to send: only its done bit
      continue;
    }
    const std::uint32_t length = d[2] & 0xFFFF;
    // The first data descriptor supplies the options for the whole packet; later ones add bytes,
    // report requests and the end mark.
    if (!q.gathering) {
      q.gathering = true;
      q.first = d;
    }
    // An oversized packet is marked, not abandoned: its remaining descriptors are still consumed
    // and reported, but no frame leaves.
    if (q.data.size() + length > kTolvaMaxGather) {
      q.dropped = true;
    } else if (!q.dropped && length != 0) {
      const std::size_t old = q.data.size();
      q.data.resize(old + length);
      const std::uint64_t buffer = std::uint64_t{d[1]} << 32 | d[0];
      // Unlike a failed descriptor fetch, a failed buffer read does not stop the ring; it costs
      // this packet alone.
      if (!ReadDma(buffer, q.data.data() + old, length)) q.dropped = true;
    }
    if ((d[2] & kTolvaDatapathCmdReport) != 0) q.report.emplace_back(index, d[3]);
    if ((d[2] & kTolvaDatapathCmdEop) != 0) FinishPacket(q);
  }
}

// The tag goes behind a VLAN tag if there is one, otherwise right after the addresses; the size
// check keeps both positions inside the frame. Its last byte is the complement of the queue
// number, so queue 1 gives 0xFE. The trim then cuts bytes off the end, at most those behind the
// tag: 64 bytes with a trim of 4 grow to 68 and return to 64.
void TolvaDatapath::InsertBcnTag(std::vector<std::uint8_t>& frame, std::uint32_t n) const {
  if (!config_.bcn_tag_inserted || frame.size() < 16) return;
  const std::size_t at = frame[12] == 0x81 && frame[13] == 0x00 ? 16 : 12;
  const std::uint8_t tag[4] = {0x88, 0x86, 0x00, static_cast<std::uint8_t>(~n)};
  frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at), std::begin(tag), std::end(tag));
  frame.resize(frame.size() - std::min<std::size_t>(config_.bcn_tag_trim, frame.size() - at - 4));
}

// Runs at an end-of-packet descriptor, or for a reporting context outside a packet. In the latter
// case, and for a dropped packet, the sending part is skipped and just the completion is written.
void TolvaDatapath::FinishPacket(Queue& q) {
  if (q.gathering && !q.dropped) {
    const std::array<std::uint32_t, 4>& d = q.first;
    const std::uint32_t kind = d[2] & kKindMask;
    TolvaTxOffload o;
    std::uint16_t tag = static_cast<std::uint16_t>(d[3] >> 16);
    if (kind == kAdvancedData) {
      // The advanced context holds header lengths, from which the offsets are derived. A low half
      // of 0x1C14 in dword 0 means 14 bytes of MAC header and 20 of IP, so l3 is 14, l4 is 34, the
      // IP checksum is at 24 and a TCP checksum at 50. A TCP header of 20 bytes then makes the
      // whole header 54.
      const std::array<std::uint32_t, 4>& c = q.advanced_context;
      const std::uint32_t l4_type = (c[2] >> 11) & 3;
      o.l3 = (c[0] >> 9) & 0x7F;
      o.l4 = o.l3 + (c[0] & 0x1FF);
      o.ip_checksum_at = o.l3 + 10;
      o.ipv4 = (c[2] & (1u << 10)) != 0;
      o.l4_protocol = l4_type == 1 ? 6 : l4_type == 0 ? 17 : 0;
      o.l4_checksum_at = o.l4 + (o.l4_protocol == 6 ? 16 : 6);
      o.header = o.l4 + ((c[3] >> 8) & 0xFF);
      o.mss = c[3] >> 16;
      o.ip_checksum = (d[3] & (1u << 8)) != 0;
      o.l4_checksum = (d[3] & (1u << 9)) != 0;
      o.segment = (d[2] & kCmdAdvancedSegment) != 0;
      // In the advanced form the VLAN tag comes from the context; the other forms take it from the
      // top half of their own dword 3.
      tag = static_cast<std::uint16_t>(c[0] >> 16);
    } else if (kind == kExtendedData) {
      // The extended context gives absolute offsets from the start of the frame, so nothing is
      // added up here.
      const std::array<std::uint32_t, 4>& c = q.extended_context;
      o.l3 = c[0] & 0xFF;
      o.ip_checksum_at = (c[0] >> 8) & 0xFF;
      o.l4 = c[1] & 0xFF;
      o.l4_checksum_at = (c[1] >> 8) & 0xFF;
      o.ipv4 = (c[2] & (1u << 25)) != 0;
      o.l4_protocol = (c[2] & (1u << 24)) != 0 ? 6 : 17;
      o.header = (c[3] >> 8) & 0xFF;
      o.mss = c[3] >> 16;
      o.ip_checksum = (d[3] & (1u << 8)) != 0;
      o.l4_checksum = (d[3] & (1u << 9)) != 0;
      o.segment = (d[2] & kCmdExtendedSegment) != 0;
    } else if ((d[2] & kCmdLegacyChecksum) != 0) {
      // A legacy descriptor names the places itself: the sum starts at dword 3 bits 8-15 and is
      // stored at dword 2 bits 16-23.
      o.plain_sum = true;
      o.plain_at = (d[2] >> 16) & 0xFF;
      o.plain_start = (d[3] >> 8) & 0xFF;
    }
    const bool insert_fcs = (d[2] & kCmdFcs) != 0;
    bool bad_fcs = false;
    std::vector<std::uint8_t> packet = std::move(q.data);
    if (!insert_fcs) {
      // The packet carries its own FCS in its last four bytes.
      if (packet.size() >= kTolvaDatapathFcsBytes) {
        const std::size_t body = packet.size() - kTolvaDatapathFcsBytes;
        // Frames travel here without their FCS, so a wrong one survives as the bad_fcs flag once
        // the four bytes are cut off.
        bad_fcs = le::Get32(&packet[body]) != TolvaFcs(packet.data(), body);
        packet.resize(body);
      }
    }
    const bool pad = (host_.reg(kTolvaRegTctl) & kTctlPad) != 0;
    // Segmentation can turn one packet into several frames, and each is tagged and padded
    // separately. The order matters: InsertBcnTag looks for the VLAN tag, and padding comes last
    // so that the tags count towards the 60 bytes.
    for (std::vector<std::uint8_t>& frame : TolvaApplyOffloads(std::move(packet), o)) {
      if ((d[2] & kTolvaDatapathCmdVlan) != 0 && frame.size() >= 12) {
        const std::uint8_t t[4] = {0x81, 0x00, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
        frame.insert(frame.begin() + 12, std::begin(t), std::end(t));
      }
      if (kind == kAdvancedData && (d[3] & kCmdBcnTag) != 0 && (host_.reg(kBcnControl) & kBcnEnable) != 0)
        InsertBcnTag(frame, static_cast<std::uint32_t>(&q - tx_.data()));
      if (pad && frame.size() < kMinimumFrame) frame.resize(kMinimumFrame, 0);
      Send(std::move(frame), bad_fcs);
    }
  }
  // Done bits, or the head written back.
  const bool head_writeback = form_ == TolvaDescriptorForm::kAdvanced && (q.regs[kWritebackLow / 4] & kWritebackEnable) != 0;
  // Head write-back replaces the done bits. The low two bits of the address register are masked
  // off because bit 0 is the enable flag.
  if (head_writeback) {
    std::uint8_t head[4];
    le::Put32(head, q.regs[kHead / 4]);
    WriteDma(std::uint64_t{q.regs[kWritebackHigh / 4]} << 32 | (q.regs[kWritebackLow / 4] & ~3u), head, sizeof head);
  } else {
    // The saved dword 3 is written back with the done bit added, so its other bits are kept. It
    // lies 12 bytes into the descriptor: slot 5 is at ring base + 92.
    for (const auto& [index, dword3] : q.report) {
      std::uint8_t status[4];
      le::Put32(status, dword3 | kDone);
      WriteDma(RingBase(q) + 16ull * index + 12, status, sizeof status);
    }
  }
  q.report.clear();
  q.data.clear();
  q.gathering = q.dropped = false;
}

// ---- the port ----

void TolvaDatapath::Send(std::vector<std::uint8_t> frame, bool bad_fcs) {
  // An engine with a port callback hands over its frames here and does no counting, capture or
  // timing of its own.
  if (host_.port) {
    host_.port(std::move(frame), bad_fcs);
    return;
  }
  if (host_.transmit_drop && host_.transmit_drop(frame)) return;
  // The port sends frames one after another at the link speed.
  const std::uint64_t speed = host_.speed ? std::max(10u, host_.speed()) : 1000u;
  // The wire time includes the 4 FCS bytes that the frame vector does not hold. A reported speed
  // below 10 is raised to 10, and 1000 is used without a speed callback.
  const std::uint64_t start = port_wire_.Send(frame.size() + kTolvaDatapathFcsBytes, speed);
  // Capture, hook and counters come before the link test, so a frame lost on a dead link still
  // counts as sent.
  capture_.Write(frame, start);
  if (transmit_hook_) transmit_hook_(frame, start);
  const std::uint64_t octets = frame.size() + kTolvaDatapathFcsBytes;
  Add(reg::kTotalTx);
  Add(reg::kTotalOctetsTx, octets);
  Add(reg::kGoodTx);
  Add(reg::kGoodOctetsTx, octets);
  if (TolvaDatapathBroadcast(frame))
    Add(reg::kBroadcastTx);
  else if (!frame.empty() && (frame[0] & 1) != 0)
    Add(reg::kMulticastTx);

  if (Loops().any()) {
    // The looped frame passes the loopback line's knobs and turns round at once.
    loop_line_.Send(std::move(frame), bad_fcs, start);
    for (CableFrame& f : loop_line_.TakeArrived(now_ns())) Receive(std::move(f.bytes), f.bad_fcs, start);
    return;
  }
  if (config_.link_down || !host_.link_up || !host_.link_up()) return;  // lost on a dead line
  // With a port named as the cable but no to_cable callback, frames fall through to the kept list.
  if (config_.cable == "self" || (!config_.cable.empty() && host_.to_cable)) {
    line_.Send(std::move(frame), bad_fcs, start);
    DeliverArrived();
  } else {
    // The oldest frame makes room for the newest, while wire_sent_ goes on counting frames that
    // were pushed out.
    if (wire_.size() >= kTolvaWireFramesKept) wire_.pop_front();
    wire_.push_back(std::move(frame));
    ++wire_sent_;
  }
}

void TolvaDatapath::Transmit(std::vector<std::uint8_t> frame, bool bad_fcs) { Send(std::move(frame), bad_fcs); }

// Moves on just the frames whose arrival time has come; delayed ones stay in the line for a later
// call.
void TolvaDatapath::DeliverArrived() {
  if (!line_.in_flight()) return;
  for (CableFrame& f : line_.TakeArrived(now_ns())) {
    if (config_.cable == "self")
      FromCable(f);
    else if (host_.to_cable)
      host_.to_cable(f);
  }
}

void TolvaDatapath::FromCable(const CableFrame& frame) {
  const TolvaLoopbackState loop = Loops();
  // Frames refused here never reach Receive and so leave all counters unchanged.
  if (loop.phy || loop.serdes || config_.link_down || !host_.link_up || !host_.link_up()) return;
  Receive(frame.bytes, frame.bad_fcs, frame.at_ns);
}

// Skips the loopback and link tests that FromCable makes.
void TolvaDatapath::FromPhy(std::vector<std::uint8_t> frame) { Receive(std::move(frame), false, now_ns()); }

// ---- receive ----

TolvaDescriptorForm TolvaDatapath::ReceiveForm(const Queue& q) const {
  switch (form_) {
    case TolvaDescriptorForm::kAdvanced:
      // In the advanced form the queue chooses: a zero in bits 25-27 of its split register selects
      // legacy write-back.
      return ((q.regs[kSplit / 4] >> 25) & 7) != 0 ? TolvaDescriptorForm::kAdvanced : TolvaDescriptorForm::kLegacy;
    case TolvaDescriptorForm::kExtended:
      return (host_.reg(kTolvaRegRfctl) & kRfctlExtended) != 0 ? TolvaDescriptorForm::kExtended
                                                               : TolvaDescriptorForm::kLegacy;
    default:
      return TolvaDescriptorForm::kLegacy;
  }
}

// An advanced queue may set its own size in KB, so 3 gives 3072 bytes; otherwise the receive
// control register decides for all queues. The result is never 0, which Deliver relies on when it
// divides by it.
std::uint32_t TolvaDatapath::BufferSize(const Queue& q) const {
  if (form_ == TolvaDescriptorForm::kAdvanced && (q.regs[kSplit / 4] & 0x7F) != 0) return (q.regs[kSplit / 4] & 0x7F) << 10;
  const std::uint32_t rctl = host_.reg(kTolvaRegRctl);
  static constexpr std::uint32_t kSizes[2][4] = {{2048, 1024, 512, 256}, {2048, 16384, 8192, 4096}};
  return kSizes[(rctl & kRctlSizeExtension) != 0 ? 1 : 0][(rctl >> 16) & 3];
}

// The tests run in a fixed order that decides which counters a frame touches. The totals come
// first and count frames even while the receiver is disabled.
void TolvaDatapath::Receive(std::vector<std::uint8_t> frame, bool bad_fcs, std::uint64_t at_ns) {
  last_receive_ns_ = std::max(last_receive_ns_, now_ns());
  if (config_.crc_errors > 0) {
    --config_.crc_errors;
    bad_fcs = true;
  }
  const std::uint64_t octets = frame.size() + kTolvaDatapathFcsBytes;
  Add(reg::kTotalRx);
  Add(reg::kTotalOctetsRx, octets);
  const std::uint32_t rctl = host_.reg(kTolvaRegRctl);
  if ((rctl & kRctlEnable) == 0) return;
  std::uint32_t errors = 0;
  if (bad_fcs) {
    Add(reg::kCrcErrors);
    if ((rctl & kRctlStoreBad) == 0) return;
    errors |= kRxErrCrc;
  }
  if (frame.size() < kMinimumFrame) {
    Add(reg::kUndersize);
    return;
  }
  const bool tagged = frame.size() >= 18 && TolvaDatapathBe16(frame, 12) == 0x8100;
  // The limit is 1518 bytes with FCS, or 1522 with a VLAN tag. An untagged frame of 1514 bytes
  // without FCS passes, and one of 1515 needs the long-frame bit.
  if ((frame.size() + kTolvaDatapathFcsBytes > kStandardFrame + (tagged ? 4 : 0) && (rctl & kRctlLong) == 0) ||
      frame.size() > kReceiveLimit) {
    Add(reg::kOversize);
    return;
  }
  // The wake hook runs before the address filter, so it also sees frames that the filter then
  // refuses.
  if (wake_hook_ && !bad_fcs) wake_hook_(frame, at_ns);
  const TolvaRxVerdict v = TolvaClassify(frame, shape_, host_.reg);
  if (!v.accept) return;
  if (receive_hook_) receive_hook_(frame, at_ns);
  if (host_.receive_drop && host_.receive_drop(frame)) {
    // A frame taken by receive_drop is counted as received although no ring gets it.
    if (bad_fcs) return;
    Add(reg::kGoodRx);
    Add(reg::kGoodOctetsRx, octets);
    if (v.broadcast) Add(reg::kBroadcastRx);
    if (v.multicast) Add(reg::kMulticastRx);
    return;
  }

  std::uint32_t status = 0;
  CheckSums(frame, host_.reg(kTolvaRegRxcsum), config_, &status, &errors);
  const bool strip_vlan = tagged && (host_.reg(0x0000) & kCtrlVlanMode) != 0;
  std::vector<std::uint8_t> bytes = frame;
  // Removes the four tag bytes behind the addresses. The checksums were checked on the whole frame
  // before this, and the tag value reaches software through the descriptor.
  if (strip_vlan) bytes.erase(bytes.begin() + 12, bytes.begin() + 16);
  if ((rctl & kRctlStripCrc) == 0) {
    // The FCS is computed over the bytes as stored, after any tag removal. For a bad frame it is
    // inverted so that software finds a mismatch too.
    std::uint32_t fcs = TolvaFcs(bytes.data(), bytes.size());
    if (bad_fcs) fcs = ~fcs;
    std::uint8_t b[4];
    le::Put32(b, fcs);
    bytes.insert(bytes.end(), std::begin(b), std::end(b));
  }
  // A pool that a virtual function serves takes the frame into its rings.
  TolvaDatapath* owner = v.pool && host_.pool_engine ? host_.pool_engine(*v.pool) : nullptr;
  // The switch knobs act only on frames for another engine's ring whose destination and source
  // addresses differ.
  if (owner != nullptr && (host_.switch_trim != 0 || host_.switch_corrupt || host_.switch_stray) &&
      bytes.size() >= 12 && !std::equal(bytes.begin(), bytes.begin() + 6, bytes.begin() + 6)) {
    if (bytes.size() <= host_.switch_trim) return;
    bytes.resize(bytes.size() - host_.switch_trim);
    if (host_.switch_corrupt) bytes[bytes.size() / 2] ^= 0xFF;
    if (host_.switch_stray) {
      std::vector<std::uint8_t> stray = bytes;
      stray[stray.size() / 2] ^= 0xFF;
      (void)owner->DeliverFromPort(stray, v, status, errors, strip_vlan, octets, bad_fcs);
    }
  }
  const bool delivered = owner != nullptr ? owner->DeliverFromPort(bytes, v, status, errors, strip_vlan, octets, bad_fcs)
                                          : Deliver(v.queue, bytes, v, status, errors, strip_vlan);
  // The miss is counted on this engine even when the full ring belongs to the pool's owner.
  if (!delivered) {
    Add(reg::kMissed);
    Add(reg::kNoBuffer);
    return;
  }
  // A bad frame that was stored has already been counted as a CRC error and must stay out of the
  // good counters.
  if (bad_fcs) return;
  Add(reg::kGoodRx);
  Add(reg::kGoodOctetsRx, octets);
  if (v.broadcast) Add(reg::kBroadcastRx);
  if (v.multicast) Add(reg::kMulticastRx);
}

// Runs on the engine that owns the pool and uses its queue 0. The received callback is told of
// good frames only, after they are in the ring.
bool TolvaDatapath::DeliverFromPort(const std::vector<std::uint8_t>& bytes, const TolvaRxVerdict& v,
                                    std::uint32_t status, std::uint32_t errors, bool vlan_stripped,
                                    std::size_t octets, bool bad_fcs) {
  if (!Deliver(0, bytes, v, status, errors, vlan_stripped)) return false;
  if (!bad_fcs && host_.received) host_.received(octets, v.multicast);
  return true;
}

bool TolvaDatapath::Deliver(std::uint32_t n, const std::vector<std::uint8_t>& bytes, const TolvaRxVerdict& v,
                            std::uint32_t status, std::uint32_t errors, bool vlan_stripped) {
  if (n >= rx_.size()) return false;
  Queue& q = rx_[n];
  const std::uint32_t count = Count(q);
  std::uint32_t& head = q.regs[kHead / 4];
  const std::uint32_t tail = q.regs[kTail / 4];
  if (!QueueEnabled(q) || count == 0 || head >= count || tail >= count) return false;
  const std::uint32_t size = BufferSize(q);
  // Head equal to tail means no buffers are posted. With 8 descriptors, head 6 and tail 1, three
  // are free.
  const std::uint32_t posted = (tail + count - head) % count;
  const std::size_t needed = (bytes.size() + size - 1) / size;
  // Room for the whole frame is checked before anything is written, so a frame that does not fit
  // leaves the ring as it was. The division rounds up: 1500 bytes in 1024-byte buffers need 2.
  if (needed > posted) return false;
  const TolvaDescriptorForm form = ReceiveForm(q);
  const std::uint16_t tag = vlan_stripped && v.vlan ? *v.vlan : 0;
  if (vlan_stripped) status |= kRxVlan;
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::uint8_t d[16];
    const std::uint64_t at = RingBase(q) + 16ull * head;
    if (!ReadDma(at, d, sizeof d)) return false;
    // The buffer address must be taken now, because the wider write-back forms overwrite these two
    // dwords.
    const std::uint64_t buffer = std::uint64_t{le::Get32(d + 4)} << 32 | le::Get32(d);
    const std::size_t piece = std::min<std::size_t>(size, bytes.size() - done);
    if (!WriteDma(buffer, bytes.data() + done, piece)) return false;
    done += piece;
    // End-of-packet and the error bits go into the last descriptor only; the earlier ones report
    // just done and the common status.
    const std::uint32_t s = status | kTolvaDatapathRxDone | (done == bytes.size() ? kTolvaDatapathRxEop : 0u);
    const std::uint32_t e = done == bytes.size() ? errors : 0u;
    if (form == TolvaDescriptorForm::kLegacy) {
      le::Put32(d + 8, static_cast<std::uint32_t>(piece));
      le::Put32(d + 12, s | e << 8 | static_cast<std::uint32_t>(tag) << 16);
    } else {
      std::uint32_t info = v.rss_type;
      if (form_ == TolvaDescriptorForm::kAdvanced) {
        info |= static_cast<std::uint32_t>(v.packet_type) << 4;
        // An ethertype match replaces the packet type in bits 4-15 and keeps the low four bits.
        // Filter 3 gives 0x8030 there.
        if (v.ethertype_filter) info = (info & ~0xFFF0u) | 0x8000u | static_cast<std::uint32_t>(*v.ethertype_filter) << 4;
      }
      // CRC 24, L4 29, IP 30.
      const std::uint32_t wide = ((e & kRxErrCrc) != 0 ? 1u << 24 : 0u) | ((e & kRxErrL4) != 0 ? 1u << 29 : 0u) |
                                 ((e & kRxErrIp) != 0 ? 1u << 30 : 0u);
      le::Put32(d, info);
      le::Put32(d + 4, v.rss_hash);
      le::Put32(d + 8, s | wide);
      le::Put32(d + 12, static_cast<std::uint32_t>(piece) | static_cast<std::uint32_t>(tag) << 16);
    }
    // The descriptor is written after its buffer, so software that sees the done bit finds the
    // data in place. Head moves on only once both writes have succeeded.
    if (!WriteDma(at, d, sizeof d)) return false;
    head = (head + 1) % count;
  }
  return true;
}

}  // namespace sim
