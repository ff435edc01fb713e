// The simulated 1G controller's frame engines at register level: rings in
// the machine's DMA memory, legacy, extended and advanced descriptors and
// their write-backs, transmit offloads and segmentation (checked by
// recomputing the sums here), receive filters and RSS (against the published
// Toeplitz vectors), fetch and write-back bounds, clear-on-read counters, the
// knobs, a cable between ports and the capture file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tests/le_bytes.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

// Registers as software sees them.
constexpr std::uint32_t kCtrl = 0x0000, kRctl = 0x0100, kTctl = 0x0400, kRfctl = 0x5008,
                        kMta = 0x5200, kRal = 0x5400, kVfta = 0x5600, kMrqc = 0x5818, kTuple = 0x59E0,
                        kTuplePort = 0x5A80, kReta = 0x5C00, kRssKey = 0x5C80, kEtherType = 0x5CB0;
// These offsets are relative to one queue's register block and are added to RxQ(q) or TxQ(q). The
// tail of transmit queue 1, for example, is 0x3900 + 0x18 = 0x3918.
constexpr std::uint32_t kBase = 0x00, kBaseHigh = 0x04, kLen = 0x08, kSrrctl = 0x0C, kHead = 0x10, kTail = 0x18,
                        kQueueCtl = 0x28, kHeadWbLow = 0x38, kHeadWbHigh = 0x3C;
// Reading a counter clears it, so a second read in the same test sees just what was counted since
// the first. Keep that in mind when adding or reordering expectations on these registers.
constexpr std::uint32_t kGprc = 0x4074, kGptc = 0x4080, kGorcLow = 0x4088, kGorcHigh = 0x408C, kTpr = 0x40D0,
                        kTpt = 0x40D4, kCrcErrs = 0x4000, kMpc = 0x4010, kBprc = 0x4078, kMprc = 0x407C,
                        kRnbc = 0x40A0;
// Receive control: enable, store bad, broadcast, strip CRC, MAC loopback.
constexpr std::uint32_t kRxOn = 0x2, kStoreBad = 0x4, kUpe = 0x8, kMpe = 0x10, kLpe = 0x20, kBam = 0x8000,
                        kVfe = 1u << 18, kSecrc = 1u << 26, kMacLoop = 1u << 6;

// The first four queues sit 0x100 apart in the low block and the later ones 0x40 apart from
// another base. q is not rebased in the second case, so queue 3 is at 0x2B00 and queue 4 at 0xC000
// + 4 * 0x40 = 0xC100.
std::uint32_t RxQ(std::uint32_t q) { return q < 4 ? 0x2800 + 0x100 * q : 0xC000 + 0x40 * q; }
std::uint32_t TxQ(std::uint32_t q) { return q < 4 ? 0x3800 + 0x100 * q : 0xE000 + 0x40 * q; }

using testbytes::Le32;
using testbytes::SetLe32;
// Reads network byte order, so bytes 0x12 0x34 give 0x1234. The index is not bounds-checked: at +
// 1 has to lie inside the frame.
std::uint16_t Be16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}
std::uint32_t Be32(const std::vector<std::uint8_t>& f, std::size_t at) {
  // The upper half is widened before the shift. Without the cast it would be promoted to a signed
  // int, and shifting a value of 0x8000 or more by 16 would overflow it.
  return static_cast<std::uint32_t>(Be16(f, at)) << 16 | Be16(f, at + 2);
}

// Internet checksum reference: 0 when the run (with its seed) verifies.
std::uint16_t RefSum(const std::uint8_t* p, std::size_t n, std::uint64_t sum = 0) {
  // Even positions count as the high byte of a 16-bit word and odd ones as the low byte, so an odd
  // run is padded with a zero at the end. Bytes 01 02 03 add up to 0x0102 + 0x0300 = 0x0402, and
  // the result is its complement 0xFBFD.
  for (std::size_t i = 0; i < n; ++i) sum += (i % 2 == 0) ? std::uint64_t{p[i]} << 8 : p[i];
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  // The complement serves both uses. Over data that includes its own correct checksum the folded
  // sum is 0xFFFF and this returns 0; over data whose checksum field is zero it returns the value
  // to store there.
  return static_cast<std::uint16_t>(~sum);
}
bool Ipv4HeaderVerifies(const std::vector<std::uint8_t>& f, std::size_t ip) {
  // The low nibble of the first byte is the header length in 32-bit words: 0x45 gives 5 * 4 = 20
  // bytes. The stored checksum is part of the run, which is why a correct header sums to 0.
  return RefSum(&f[ip], std::size_t{f[ip] & 0xFu} * 4) == 0;
}
bool L4Verifies(const std::vector<std::uint8_t>& f, std::size_t ip, std::uint8_t protocol) {
  const std::size_t l4 = ip + std::size_t{f[ip] & 0xFu} * 4;
  // The length comes from the IP total length and not from the frame's size, so padding behind the
  // packet stays out of the sum. A UDP packet with 301 payload bytes has total length 329 and
  // gives 329 - 20 = 309.
  const std::size_t length = Be16(f, ip + 2) - (l4 - ip);
  std::uint64_t sum = protocol + length;
  // Adds the rest of the pseudo header: the four 16-bit words at IP bytes 12 to 19 are the source
  // and destination addresses. Together with protocol and length they seed the sum over the L4
  // bytes.
  for (std::size_t i = 0; i < 8; i += 2) sum += Be16(f, ip + 12 + i);
  return RefSum(&f[l4], length, sum) == 0;
}

constexpr std::uint8_t kOurMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// A frame to our address with a seeded payload (EtherType 0x88B5).
std::vector<std::uint8_t> Frame(std::size_t size, unsigned seed, const std::uint8_t* to = kOurMac) {
  // The result has no FCS; the controller adds it on transmit. Each payload byte depends on its
  // position and on the seed, so a shifted or swapped frame shows up in a compare: with seed 1 the
  // first one is 14 * 7 + 13 = 111. A size below 14 still gives the 14 header bytes.
  std::vector<std::uint8_t> f(to, to + 6);
  f.insert(f.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x88, 0xB5});
  for (std::size_t i = f.size(); i < size; ++i) f.push_back(static_cast<std::uint8_t>(i * 7 + seed * 13));
  return f;
}

// Ethernet + IPv4 + TCP or UDP with zero checksums, ports 2794 -> 21.
std::vector<std::uint8_t> IpFrame(std::uint8_t protocol, std::size_t payload) {
  // Other tests rely on the fixed offsets this layout gives: IP header at 14, IP checksum at 24,
  // addresses at 26 and 30, L4 header at 34, TCP sequence at 38, TCP flags at 47, TCP checksum at
  // 50, UDP checksum at 40. Adding IP options or a tag here would break them.
  std::vector<std::uint8_t> f(kOurMac, kOurMac + 6);
  f.insert(f.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x08, 0x00});
  const std::size_t l4 = protocol == 6 ? 20 : 8;
  const std::size_t total = 20 + l4 + payload;
  // Bytes 0x12 0x34 are the identification, which the segmentation test expects to count up from
  // 0x1234. The two addresses are those of the first entry in kRssVectors.
  f.insert(f.end(), {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0x12, 0x34,
                     0x40, 0, 64, protocol, 0, 0, 66, 9, 149, 187, 161, 142, 100, 80});
  f.insert(f.end(), {0x0A, 0xEA, 0x00, 0x15});
  if (protocol == 6)
    f.insert(f.end(), {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0x50, 0x19, 0xFF, 0xFF, 0, 0, 0, 0});  // FIN|PSH|ACK
  else
    f.insert(f.end(), {static_cast<std::uint8_t>((8 + payload) >> 8), static_cast<std::uint8_t>(8 + payload), 0, 0});
  // The pattern repeats after 256 bytes, and an MSS of 1448 is not a multiple of that, so a
  // segment swapped with its neighbour would not match the original payload.
  for (std::size_t i = 0; i < payload; ++i) f.push_back(static_cast<std::uint8_t>(i * 31 + 5));
  return f;
}

// Two views of the same memory: the test reads and writes through host, while descriptors and
// registers get physical. Nothing in this struct or in Ring frees the memory.
struct Dma {
  std::uint8_t* host = nullptr;
  std::uint64_t physical = 0;
};

// buffers[i] belongs to the descriptor in slot i. Copying a Ring copies the pointers, so both
// copies see the same descriptors, but each then advances its own next.
struct Ring {
  Dma ring;
  std::vector<Dma> buffers;
  std::uint32_t count = 0;
  std::uint32_t next = 0;  // transmit: next to fill; receive: next to check
};

// A machine with 1G ports on bus 2, device = index.
class DatapathBench {
 public:
  explicit DatapathBench(std::vector<nlohmann::json> ports) {
    // Every bench restarts the clock at one second, so tests that build one bench per case begin
    // each case at the same time.
    set_ns(1'000'000'000);
    machine = std::make_unique<Machine>();
    for (std::size_t i = 0; i < ports.size(); ++i) {
      auto f = std::make_unique<PciFunction>();
      f->bus = 2;
      f->device = static_cast<std::uint8_t>(i);
      descriptions_.push_back(std::move(ports[i]));
      // The kind is filled in here, which lets the tests pass just the model's own keys.
      descriptions_.back()["kind"] = "tolva";
      auto m = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(descriptions_.back(), "model"), *f));
      f->model = m;
      models.push_back(m);
      // Moving the unique_ptr does not move the PciFunction itself, so the reference handed to
      // MakeTolvaModel above still names the object the machine now owns.
      machine->functions.push_back(std::move(f));
    }
    // Attaching waits until all ports are in the list, because a port may name a later one as its
    // cable's far end: port 0 with the cable "02:01.0" means models[1], which is bus 2, device 1.
    machine->AttachModels();
  }
  std::uint32_t R(std::uint32_t offset, std::size_t port = 0) {
    return static_cast<std::uint32_t>(models[port]->Read(0, offset, 4));
  }
  // A write to a transmit tail runs the queue before it returns. That is why the tests check
  // heads, descriptors and counters directly after it without polling; only a line with a delay
  // needs the clock moved first.
  void W(std::uint32_t offset, std::uint32_t value, std::size_t port = 0) { models[port]->Write(0, offset, 4, value); }

  Dma Alloc(std::uint32_t size) {
    Dma d;
    d.host = static_cast<std::uint8_t*>(machine->AllocateDma(size, 4096, false, &d.physical));
    EXPECT_NE(d.host, nullptr);
    // The tests take a set done bit as proof of a write-back, so descriptor memory has to start at
    // zero.
    std::memset(d.host, 0, size);
    return d;
  }
  void SetAddress(std::uint32_t entry, const std::uint8_t* mac, std::size_t port = 0) {
    // An entry is two registers, 8 bytes apart from the next entry. The low one takes the first
    // four address bytes, first byte lowest, and the high one the last two plus bit 31, which
    // marks the entry valid. kOurMac becomes 0x00000002 and 0x80000100.
    W(kRal + 8 * entry, Le32(mac), port);
    W(kRal + 8 * entry + 4, static_cast<std::uint32_t>(mac[4] | mac[5] << 8) | 0x80000000u, port);
  }
  // A transmit ring with one 16 KB buffer per descriptor, head and tail 0.
  Ring TxRing(std::uint32_t q, std::uint32_t count, std::size_t port = 0) {
    Ring r;
    r.count = count;
    r.ring = Alloc(count * 16);
    for (std::uint32_t i = 0; i < count; ++i) r.buffers.push_back(Alloc(16384));
    const std::uint32_t b = TxQ(q);
    W(b + kBase, static_cast<std::uint32_t>(r.ring.physical), port);
    W(b + kBaseHigh, static_cast<std::uint32_t>(r.ring.physical >> 32), port);
    // The length register counts bytes, not descriptors: 8 descriptors of 16 bytes give 128.
    W(b + kLen, count * 16, port);
    // Head equal to tail means an empty ring, so the queue has nothing to fetch until Post moves
    // the tail.
    W(b + kHead, 0, port);
    W(b + kTail, 0, port);
    return r;
  }
  // A receive ring with buffers of the given size plus 64 guard bytes set
  // to 0xEE; the descriptors carry their buffer (advanced: in both
  // quadwords); tail = count - 1.
  Ring RxRing(std::uint32_t q, std::uint32_t count, std::uint32_t buffer, bool advanced, std::size_t port = 0) {
    Ring r;
    r.count = count;
    r.ring = Alloc(count * 16);
    for (std::uint32_t i = 0; i < count; ++i) {
      Dma d = Alloc(buffer + 64);
      std::memset(d.host, 0xEE, buffer + 64);
      r.buffers.push_back(d);
      // The descriptors are filled in before the tail write below hands them to the controller.
      Arm(r, i, advanced);
    }
    const std::uint32_t b = RxQ(q);
    W(b + kBase, static_cast<std::uint32_t>(r.ring.physical), port);
    W(b + kBaseHigh, static_cast<std::uint32_t>(r.ring.physical >> 32), port);
    W(b + kLen, count * 16, port);
    W(b + kHead, 0, port);
    // One slot stays with software, since a tail equal to the head would read as no descriptors at
    // all. A ring of 8 therefore takes 7 one-buffer frames before something has to be posted
    // again.
    W(b + kTail, count - 1, port);
    return r;
  }
  static void Arm(Ring& r, std::uint32_t i, bool advanced) {
    std::uint8_t* d = r.ring.host + 16 * i;
    // Clearing the slot removes the last write-back, including its done bit. A used advanced
    // descriptor also has to get its address again, because the write-back puts other values such
    // as the RSS hash over it.
    std::memset(d, 0, 16);
    SetLe32(d, static_cast<std::uint32_t>(r.buffers[i].physical));
    SetLe32(d + 4, static_cast<std::uint32_t>(r.buffers[i].physical >> 32));
    // Dword 2 now holds address bits, and the advanced write-back reports done in bit 0 of the
    // same dword. The buffer address has to be even, or a fresh descriptor would look finished.
    if (advanced) std::memcpy(d + 8, d, 8);
  }
  // Puts a descriptor (dwords 2 and 3; the buffer's address in 0-1 when
  // data is given) at the ring's next slot without moving the tail.
  void Put(Ring& r, std::uint32_t d2, std::uint32_t d3, const std::vector<std::uint8_t>* data = nullptr,
           std::uint32_t d0 = 0, std::uint32_t d1 = 0) {
    std::uint8_t* d = r.ring.host + 16 * r.next;
    // With data, the buffer's address replaces whatever d0 and d1 were passed, and the size is
    // ORed into d2, so the caller must leave the length bits of d2 at zero. The size is not
    // checked against the 16 KB buffer.
    if (data != nullptr) {
      std::memcpy(r.buffers[r.next].host, data->data(), data->size());
      d0 = static_cast<std::uint32_t>(r.buffers[r.next].physical);
      d1 = static_cast<std::uint32_t>(r.buffers[r.next].physical >> 32);
      d2 |= static_cast<std::uint32_t>(data->size());
    }
    SetLe32(d, d0);
    SetLe32(d + 4, d1);
    SetLe32(d + 8, d2);
    SetLe32(d + 12, d3);
    // At most count - 1 descriptors may be put between two posts. One more would bring next back
    // to the head, and the ring would look empty to the controller.
    r.next = (r.next + 1) % r.count;
  }
  // Posting again without a new Put writes the same tail value once more, which is how the DMA
  // fault test retries a stalled queue.
  void Post(Ring& r, std::uint32_t q, std::size_t port = 0) { W(TxQ(q) + kTail, r.next, port); }
  std::uint32_t Dword(const Ring& r, std::uint32_t i, int k) const { return Le32(r.ring.host + 16 * i + 4 * k); }

  std::unique_ptr<Machine> machine;
  std::vector<std::shared_ptr<TolvaModel>> models;

 private:
  // A deque keeps its elements in place when more are pushed at the end, so whatever refers to an
  // earlier port's description stays valid while later ports are added. A vector could move them.
  std::deque<nlohmann::json> descriptions_;
};

// ---- the three descriptor forms through MAC loopback ----

struct FormCase {
  const char* name;
  std::uint16_t device_id;
  // Picks the descriptor layout on both rings, so it has to be a form that the device id on the
  // same row supports.
  int form;  // 0 legacy, 1 extended, 2 advanced
};

class DescriptorForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(DescriptorForms, FramesLoopAtTheMacWithTheirWriteBacks) {
  const FormCase& c = GetParam();
  DatapathBench b({{{"device_id", c.device_id}}});
  b.SetAddress(0, kOurMac);
  if (c.form == 1) b.W(kRfctl, 1u << 15);
  if (c.form == 2) b.W(RxQ(0) + kSrrctl, 1u << 25 | 2);  // advanced, 2 KB buffers
  Ring rx = b.RxRing(0, 8, 2048, c.form == 2);
  Ring tx = b.TxRing(0, 8);
  b.W(kRctl, kRxOn | kSecrc | kMacLoop);
  b.W(kTctl, 0x2 | 0x8);
  // Data descriptor of each form: end of packet, insert FCS, report status.
  const std::uint32_t cmd = c.form == 0 ? 0x0B000000u : c.form == 1 ? 0x2B100000u : 0x2B300000u;
  // The sizes are chosen around the limits: 60 bytes plus the 4 of FCS make the shortest Ethernet
  // frame of 64, and 1514 plus 4 the longest untagged one of 1518.
  const std::vector<std::vector<std::uint8_t>> frames = {Frame(60, 1), Frame(1000, 2), Frame(1514, 3)};
  for (const auto& f : frames) b.Put(tx, cmd, 0, &f);
  b.Post(tx, 0);

  EXPECT_EQ(b.R(TxQ(0) + kHead), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.Dword(tx, i, 3) & 1u, 1u) << "transmit descriptor " << i << " done";
    const std::size_t n = frames[i].size();
    std::uint32_t length = 0, status = 0;
    // The legacy write-back has its length in dword 2 and status in dword 3 and leaves the address
    // alone. The two later forms swap those places, length in dword 3 and status in dword 2.
    if (c.form == 0) {
      length = b.Dword(rx, i, 2) & 0xFFFF;
      status = b.Dword(rx, i, 3) & 0xFF;
      EXPECT_EQ(b.Dword(rx, i, 0), static_cast<std::uint32_t>(rx.buffers[i].physical)) << "address kept";
    } else {
      length = b.Dword(rx, i, 3) & 0xFFFF;
      status = b.Dword(rx, i, 2) & 0xFF;
    }
    EXPECT_EQ(length, n);
    EXPECT_EQ(status & 0x3u, 0x3u) << "done and end of packet";
    EXPECT_EQ(std::memcmp(rx.buffers[i].host, frames[i].data(), n), 0) << "frame " << i;
    // RxRing filled the buffer with 0xEE, so the byte right after the frame shows whether the
    // stripped FCS or anything else was still written.
    EXPECT_EQ(rx.buffers[i].host[n], 0xEE) << "nothing past the frame";
  }
  EXPECT_EQ(b.R(RxQ(0) + kHead), 3u);
  EXPECT_EQ(b.R(kGptc), 3u);
  EXPECT_EQ(b.R(kGprc), 3u);
  // The octet counter includes the FCS even though it is stripped from the buffers: 2574 bytes of
  // frames plus 3 * 4 give 2586.
  EXPECT_EQ(b.R(kGorcLow), (60u + 1000 + 1514) + 3 * 4);
}

// The name of each row becomes the end of its test's name, so it has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tolva, DescriptorForms,
                         ::testing::Values(FormCase{"Trasp", OMBEL_DEV_ID_TRASP, 0},
                                           FormCase{"Faddo", OMBEL_DEV_ID_FADDO_COPPER, 1},
                                           FormCase{"Hosmi", OMBEL_DEV_ID_HOSMI_COPPER, 2},
                                           FormCase{"Pembrix", OMBEL_DEV_ID_PEMBRIX_COPPER, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a small fixture for one advanced port in MAC loopback ----

class HosmiLoop : public ::testing::Test {
 protected:
  void SetUp() override { Start(OMBEL_DEV_ID_HOSMI_COPPER); }
  // Keys in extra are added to the model's description next to the device id. Receive and transmit
  // are switched on last, when both rings are in place.
  void Start(std::uint16_t device_id, nlohmann::json extra = nlohmann::json::object()) {
    extra["device_id"] = device_id;
    bench = std::make_unique<DatapathBench>(std::vector<nlohmann::json>{extra});
    bench->SetAddress(0, kOurMac);
    // The low bits give the buffer size in KB and must agree with the 16384 bytes passed to
    // RxRing. A larger value here would let a frame run past its buffer.
    bench->W(RxQ(0) + kSrrctl, 1u << 25 | 16);  // advanced, 16 KB
    rx = bench->RxRing(0, 16, 16384, true);
    tx = bench->TxRing(0, 16);
    bench->W(kRctl, kRxOn | kSecrc | kLpe | kBam | kMacLoop);
    bench->W(kTctl, 0x2 | 0x8);
  }
  // Sends one packet through a context and a data descriptor.
  void SendAdvanced(const std::vector<std::uint8_t>& f, std::uint32_t ctx0, std::uint32_t ctx2, std::uint32_t ctx3,
                    std::uint32_t data2, std::uint32_t data3) {
    // The context goes first because it describes the packet that follows it. Both descriptors
    // have bit 29 set and differ in bits 20 to 23, 2 for a context and 3 for data. Each call uses
    // two of the ring's 16 slots.
    bench->Put(tx, 0x20200000u | ctx2, ctx3, nullptr, ctx0, 0);
    bench->Put(tx, 0x2B300000u | data2, data3, &f);
    bench->Post(tx, 0);
  }
  // The frames received so far, from next-to-check on.
  std::vector<std::vector<std::uint8_t>> Received() {
    std::vector<std::vector<std::uint8_t>> out;
    // Each descriptor is taken as a whole frame, so this fits frames that need one buffer; the
    // test with 1 KB buffers reads its descriptors itself. The size limit ends the loop after one
    // turn of the ring.
    while ((bench->Dword(rx, rx.next, 2) & 1u) != 0 && out.size() < rx.count) {
      const std::uint32_t n = bench->Dword(rx, rx.next, 3) & 0xFFFF;
      out.emplace_back(rx.buffers[rx.next].host, rx.buffers[rx.next].host + n);
      DatapathBench::Arm(rx, rx.next, true);
      // The frame has been copied out and the slot armed again by now, so the slot can go back.
      // With the tail on the slot just checked and the head one past it, 15 of the 16 descriptors
      // are posted again.
      bench->W(RxQ(0) + kTail, rx.next);
      rx.next = (rx.next + 1) % rx.count;
    }
    return out;
  }
  std::unique_ptr<DatapathBench> bench;
  Ring rx, tx;
};

// ---- transmit offloads ----

TEST_F(HosmiLoop, ChecksumOffloadsFillIpAndL4Sums) {
  for (const std::uint8_t protocol : {std::uint8_t{6}, std::uint8_t{17}}) {
    const std::vector<std::uint8_t> f = IpFrame(protocol, 301);
    // Bit 11 in the context's dword 2 selects TCP; with it clear the controller treats the packet
    // as UDP and has to place the sum at L4 byte 6 instead of 16.
    const std::uint32_t l4_kind = protocol == 6 ? 1u << 11 : 0u;
    // IPv4, MAC header 14, IP header 20; insert IP and L4 sums.
    SendAdvanced(f, 14u << 9 | 20, 1u << 10 | l4_kind, 0, 0, 3u << 8);
    const auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(Ipv4HeaderVerifies(got[0], 14));
    EXPECT_TRUE(L4Verifies(got[0], 14, protocol)) << "protocol " << int{protocol};
    EXPECT_NE(Be16(got[0], 24), 0) << "the IP sum was filled in";
    // Nothing else changed.
    std::vector<std::uint8_t> expect = got[0];
    // Setting the inserted sums back to zero lets the whole frame be compared with the one posted,
    // so an offload that touched any other byte fails here.
    expect[24] = expect[25] = 0;
    expect[protocol == 6 ? 50 : 40] = expect[protocol == 6 ? 51 : 41] = 0;
    EXPECT_EQ(expect, f);
  }
}

TEST_F(HosmiLoop, WithoutTheInsertBitsTheSumsStayAsPosted) {
  const std::vector<std::uint8_t> f = IpFrame(6, 100);
  // The context is the same as for a TCP checksum offload, but the data descriptor's dword 3 is 0.
  // A context alone must change nothing.
  SendAdvanced(f, 14u << 9 | 20, 1u << 10 | 1u << 11, 0, 0, 0);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], f);
}

TEST_F(HosmiLoop, SegmentationCutsByMssAndFixesEverySegment) {
  const std::vector<std::uint8_t> f = IpFrame(6, 9000);
  const std::uint32_t mss = 1448;
  // Segmentation with IP and L4 sums; TCP header 20 bytes.
  SendAdvanced(f, 14u << 9 | 20, 1u << 10 | 1u << 11, mss << 16 | 20u << 8, 1u << 31, 3u << 8 | 9000u << 14);
  const auto got = Received();
  ASSERT_EQ(got.size(), 7u);  // 6 x 1448 + 312
  std::vector<std::uint8_t> payload;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& s = got[i];
    const bool last = i + 1 == got.size();
    // The 54 header bytes are repeated in front of each piece, so the first six frames have 54 +
    // 1448 = 1502 bytes and the last has 54 + 312 = 366.
    EXPECT_EQ(s.size(), 54 + (last ? 9000 - 6 * mss : mss));
    EXPECT_EQ(Be16(s, 16), s.size() - 14) << "IP total length";
    EXPECT_EQ(Be16(s, 18), 0x1234 + i) << "IP identification";
    EXPECT_EQ(Be32(s, 38), 0x10203040u + i * mss) << "sequence";
    // 0x09 is FIN (0x01) and PSH (0x08). On an earlier segment they would end the stream too soon,
    // so the engine has to hold them back until the last one.
    EXPECT_EQ(s[47] & 0x09, last ? 0x09 : 0x00) << "FIN and PSH only on the last";
    EXPECT_TRUE(Ipv4HeaderVerifies(s, 14)) << i;
    EXPECT_TRUE(L4Verifies(s, 14, 6)) << i;
    payload.insert(payload.end(), s.begin() + 54, s.end());
  }
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), f.begin() + 54, f.end()));
  // The transmit counter counts frames on the wire, not posted packets: one packet went in and
  // seven segments came out.
  EXPECT_EQ(bench->R(kGptc), 7u);
}

TEST(TolvaDatapath, ExtendedContextSegmentsAndSums) {
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_FADDO_COPPER}}});
  b.SetAddress(0, kOurMac);
  b.W(kRfctl, 1u << 15);
  // For this form the buffer size is set in receive control and not through kSrrctl. It has to
  // match the 16384 bytes given to RxRing.
  b.W(kRctl, kRxOn | kSecrc | kMacLoop | 0x2010000u);  // 16 KB buffers
  Ring rx = b.RxRing(0, 8, 16384, false);
  Ring tx = b.TxRing(0, 8);
  b.W(kTctl, 0x2);
  const std::vector<std::uint8_t> f = IpFrame(6, 3000);
  // Context: IP sum at 14 + 10, IP header 14..33, TCP sum at 34 + 16 from 34;
  // IPv4, TCP, segmentation; header 54, MSS 1000.
  b.Put(tx, 0x20000000u | 1u << 25 | 1u << 24 | 1u << 26 | 3000, 1000u << 16 | 54u << 8, nullptr,
        14u | 24u << 8 | 33u << 16, 34u | 50u << 8);
  // The 3054-byte packet is posted once. Its 3000 payload bytes divide evenly by the MSS of 1000,
  // so there are three segments of 54 + 1000 bytes and no short one at the end.
  b.Put(tx, 0x2B100000u | 1u << 26, 3u << 8, &f);
  b.Post(tx, 0);
  ASSERT_EQ(b.R(kGprc), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t n = b.Dword(rx, i, 3) & 0xFFFF;
    const std::vector<std::uint8_t> s(rx.buffers[i].host, rx.buffers[i].host + n);
    ASSERT_EQ(s.size(), 1054u);
    EXPECT_TRUE(Ipv4HeaderVerifies(s, 14));
    EXPECT_TRUE(L4Verifies(s, 14, 6));
    EXPECT_EQ(Be32(s, 38), 0x10203040u + i * 1000);
  }
}

TEST(TolvaDatapath, VlanInsertionInEachForm) {
  // Legacy: the tag in dword 3; advanced: in the context.
  for (const bool advanced : {false, true}) {
    DatapathBench b({{{"device_id", advanced ? OMBEL_DEV_ID_HOSMI_COPPER : OMBEL_DEV_ID_TRASP}}});
    b.SetAddress(0, kOurMac);
    if (advanced) b.W(RxQ(0) + kSrrctl, 1u << 25 | 2);
    Ring rx = b.RxRing(0, 8, 2048, advanced);
    Ring tx = b.TxRing(0, 8);
    b.W(kRctl, kRxOn | kSecrc | kMacLoop);
    b.W(kTctl, 0x2);
    const std::vector<std::uint8_t> f = Frame(100, 4);
    if (advanced) {
      // The context carries the tag in the upper half of dword 0, above the header lengths. Bit 30
      // in the data descriptor then asks for its insertion.
      b.Put(tx, 0x20200000u, 0, nullptr, 0x0123u << 16 | 14u << 9 | 20, 0);
      b.Put(tx, 0x2B300000u | 1u << 30, 0, &f);
    } else {
      b.Put(tx, 0x0B000000u | 1u << 30, 0x0123u << 16, &f);
    }
    b.Post(tx, 0);
    const std::uint32_t n = advanced ? b.Dword(rx, 0, 3) & 0xFFFF : b.Dword(rx, 0, 2) & 0xFFFF;
    // VLAN mode is off in kCtrl, so the receive side leaves the tag in the frame: 100 + 4 bytes.
    // The tag goes in after the two addresses, which moves the original bytes from 12 on to 16.
    ASSERT_EQ(n, 104u) << advanced;
    const std::vector<std::uint8_t> got(rx.buffers[0].host, rx.buffers[0].host + n);
    EXPECT_EQ(Be16(got, 12), 0x8100);
    EXPECT_EQ(Be16(got, 14), 0x0123);
    EXPECT_TRUE(std::equal(got.begin() + 16, got.end(), f.begin() + 12, f.end()));
  }
}

// ---- fetch and write-back bounds ----

TEST_F(HosmiLoop, FetchesOnlyBetweenHeadAndTail) {
  const auto a = Frame(80, 1), c = Frame(90, 2), d = Frame(100, 3);
  bench->Put(tx, 0x2B300000u, 0, &a);
  bench->Put(tx, 0x2B300000u, 0, &c);
  bench->Put(tx, 0x2B300000u, 0, &d);
  // Three descriptors are filled but the tail names slot 2, so slots 0 and 1 belong to the
  // controller.
  bench->W(TxQ(0) + kTail, 2);  // the third stays software's
  EXPECT_EQ(bench->R(TxQ(0) + kHead), 2u);
  EXPECT_EQ(bench->Dword(tx, 2, 3) & 1u, 0u) << "not fetched, not done";
  EXPECT_EQ(Received().size(), 2u);
  // A packet split over the tail waits for its end.
  tx.next = 2;
  // next was set back to 2, so this overwrites the third descriptor, which was not fetched. The
  // command 0x2A differs from 0x2B in bit 24, end of packet.
  bench->Put(tx, 0x2A300000u, 0, &a);  // no end of packet
  bench->Put(tx, 0x2B300000u, 0, &c);
  // Hands over just the first half of the packet. The transmit counter still stands at the two
  // earlier frames, because nothing may leave before the end-of-packet descriptor arrives.
  bench->W(TxQ(0) + kTail, 3);
  EXPECT_EQ(bench->R(kGptc), 2u);
  EXPECT_EQ(Received().size(), 0u);
  bench->W(TxQ(0) + kTail, 4);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  // Both halves come out as one frame of 80 + 90 = 170 bytes.
  EXPECT_EQ(got[0].size(), a.size() + c.size());
  // A tail beyond the ring fetches nothing.
  bench->Put(tx, 0x2B300000u, 0, &d);
  // Slot 4 holds a complete descriptor, so the unmoved head shows that the out-of-range tail was
  // refused and not that there was nothing to send. The ring has 16 slots.
  bench->W(TxQ(0) + kTail, 40);
  EXPECT_EQ(bench->R(TxQ(0) + kHead), 4u);
  EXPECT_EQ(Received().size(), 0u);
}

TEST_F(HosmiLoop, HeadWriteBackReplacesDoneBits) {
  Dma block = bench->Alloc(16);
  SetLe32(block.host, 0xDEADBEEF);
  // Bit 0 of the low register switches the head write-back on, so the block's address must leave
  // that bit clear. No packet is posted until the high half is written too.
  bench->W(TxQ(0) + kHeadWbLow, static_cast<std::uint32_t>(block.physical) | 1);
  bench->W(TxQ(0) + kHeadWbHigh, static_cast<std::uint32_t>(block.physical >> 32));
  const auto f = Frame(64, 1);
  bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Post(tx, 0);
  // The value written is the head index after the queue drained, 2 for two descriptors. The
  // descriptors keep their done bits clear in this mode, so software has to watch this word
  // instead.
  EXPECT_EQ(Le32(block.host), 2u);
  EXPECT_EQ(bench->Dword(tx, 0, 3) & 1u, 0u);
  EXPECT_EQ(Le32(block.host + 4), 0u) << "four bytes only";
}

TEST_F(HosmiLoop, ReceiveStaysInsideEachBufferAndCountsMissed) {
  // 1 KB buffers: a 1514-byte frame takes two descriptors.
  bench->W(RxQ(0) + kSrrctl, 1u << 25 | 1);
  const auto f = Frame(1514, 6);
  bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Post(tx, 0);
  // 1514 bytes are split into 1024 and 490. The memory behind each buffer is still 16 KB long, so
  // byte 1024 keeps its 0xEE fill if the engine respects the programmed size.
  EXPECT_EQ(bench->Dword(rx, 0, 3) & 0xFFFF, 1024u);
  EXPECT_EQ(bench->Dword(rx, 0, 2) & 0x3u, 0x1u) << "done, not the end";
  EXPECT_EQ(bench->Dword(rx, 1, 3) & 0xFFFF, 490u);
  EXPECT_EQ(bench->Dword(rx, 1, 2) & 0x3u, 0x3u);
  EXPECT_EQ(rx.buffers[0].host[1024], 0xEE) << "nothing past the buffer";
  EXPECT_EQ(std::memcmp(rx.buffers[1].host, f.data() + 1024, 490), 0);
  // Two posted descriptors left (head 2, tail 3 gives one): a frame that
  // needs two is dropped whole and counted.
  bench->W(RxQ(0) + kTail, 3);
  bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Post(tx, 0);
  EXPECT_EQ(bench->R(RxQ(0) + kHead), 2u);
  // The one free descriptor must stay untouched as well: the engine has to know that the whole
  // frame fits before it writes the first part.
  EXPECT_EQ(bench->Dword(rx, 2, 2) & 1u, 0u);
  EXPECT_EQ(bench->R(kMpc), 1u);
  EXPECT_EQ(bench->R(kRnbc), 1u);
}

TEST_F(HosmiLoop, FrameHooksSeeEachFrameAtItsTimeOnTheWire) {
  using Seen = std::vector<std::pair<std::size_t, std::uint64_t>>;
  Seen sent, got;
  TolvaDatapath* dp = bench->models[0]->datapath();
  // Both hooks hold references to locals of this test and stay installed when it returns, so no
  // frame may be sent on this bench after the test body.
  dp->SetTransmitHook([&](const std::vector<std::uint8_t>& f, std::uint64_t at) { sent.emplace_back(f.size(), at); });
  dp->SetReceiveHook([&](const std::vector<std::uint8_t>& f, std::uint64_t at) { got.emplace_back(f.size(), at); });
  const auto a = Frame(60, 1), c = Frame(1514, 2);
  const std::uint64_t t0 = now_ns();
  bench->Put(tx, 0x2B300000u, 0, &a);
  bench->Put(tx, 0x2B300000u, 0, &c);
  bench->Post(tx, 0);
  // At 1000 Mb/s a byte takes 8 ns; the first frame holds the port for its
  // FCS, preamble and gap too.
  EXPECT_EQ(sent, (Seen{{60, t0}, {1514, t0 + (60 + 4 + 20) * 8}}));
  // MAC loopback adds no delay: the receive stamps equal the send stamps, the second being t0 + 84
  // * 8 = t0 + 672 ns in both lists.
  EXPECT_EQ(got, sent);
}

// The tail write returns once the queue has drained at line rate: the clock
// has moved by the two frames' time on the wire, and a third frame starts
// where they ended.
TEST_F(HosmiLoop, SendingChargesTheWireTimeToTheClock) {
  const auto a = Frame(60, 1), c = Frame(1514, 2);
  const std::uint64_t t0 = now_ns();
  bench->Put(tx, 0x2B300000u, 0, &a);
  bench->Put(tx, 0x2B300000u, 0, &c);
  bench->Post(tx, 0);
  // 672 ns for the short frame and 1538 * 8 = 12304 ns for the long one, 12976 ns together.
  const std::uint64_t both = (60 + 4 + 20) * 8 + (1514 + 4 + 20) * 8;
  EXPECT_EQ(now_ns() - t0, both);
  std::vector<std::uint64_t> starts;
  bench->models[0]->datapath()->SetTransmitHook(
      [&](const std::vector<std::uint8_t>&, std::uint64_t at) { starts.push_back(at); });
  bench->Put(tx, 0x2B300000u, 0, &a);
  bench->Post(tx, 0);
  EXPECT_EQ(starts, std::vector<std::uint64_t>{t0 + both});
  EXPECT_EQ(now_ns() - t0, both + (60 + 4 + 20) * 8);
}

TEST_F(HosmiLoop, GarbageDescriptorsNeitherStopNorOverrunTheEngine) {
  // Random kinds, commands, offload fields and contexts, each data
  // descriptor's length within its buffer; then a clean frame still loops.
  std::uint32_t state = 12345;
  // A fixed seed and a plain linear generator give the same descriptors on every run, so a failing
  // round can be repeated.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 1 ^ state << 17;
  };
  // The filters are opened and bad frames kept so that the malformed results also pass through the
  // receive side instead of being dropped at its entrance.
  bench->W(kRctl, bench->R(kRctl) | kUpe | kMpe | kStoreBad);
  for (int round = 0; round < 12; ++round) {
    // 15 is the most a 16-slot ring can take in one post.
    for (int i = 0; i < 15; ++i) {
      std::vector<std::uint8_t> bytes(next() & 0x7FF);
      for (auto& x : bytes) x = static_cast<std::uint8_t>(next());
      // The round's last one ends whatever packet is open (legacy, end of packet).
      const std::uint32_t d2 = i == 14 ? 0x03000000u : next() & 0xFFFF0000u;
      // The random command leaves the low 16 bits clear, and Put ORs in a true length of 0 to
      // 2047. Dwords 0 and 1 are always a real buffer address, even when the random bits turn the
      // descriptor into a context, so no fetch goes to a random address.
      bench->Put(tx, d2, next(), &bytes);
    }
    bench->Post(tx, 0);
    EXPECT_EQ(bench->R(TxQ(0) + kHead), tx.next) << round;
    for (std::uint32_t i = 0; i < rx.count; ++i) DatapathBench::Arm(rx, i, true);
    // Puts the tail one slot behind the head, which posts 15 descriptors again: with the head at 5
    // it becomes (5 + 15) % 16 = 4. The checking position then moves to the head, so Received
    // starts at the next frame.
    bench->W(RxQ(0) + kTail, (bench->R(RxQ(0) + kHead) + rx.count - 1) % rx.count);
    rx.next = bench->R(RxQ(0) + kHead);
    for (const Dma& b : rx.buffers) EXPECT_EQ(b.host[16384], 0xEE) << "nothing past a buffer";
  }
  // A clean frame after the garbage.
  const auto f = Frame(200, 9);
  bench->Put(tx, 0x20200000u, 0, nullptr, 14u << 9 | 20, 0);  // a sane context for the next packet
  bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Post(tx, 0);
  const auto got = Received();
  ASSERT_FALSE(got.empty());
  // Only the last frame is compared, since the statement to prove is that a normal frame still
  // gets through.
  EXPECT_EQ(got.back(), f);
}

// ---- counters and knobs ----

TEST_F(HosmiLoop, CountersClearOnRead) {
  const auto f = Frame(100, 1);
  for (int i = 0; i < 3; ++i) bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Post(tx, 0);
  EXPECT_EQ(bench->R(kTpt), 3u);
  EXPECT_EQ(bench->R(kTpt), 0u);
  EXPECT_EQ(bench->R(kTpr), 3u);
  // Three frames of 100 bytes plus FCS, 3 * 104 = 312. The counter is 64 bits wide in two
  // registers; after low and then high have been read, the low half is back at zero.
  EXPECT_EQ(bench->R(kGorcLow), 312u);
  EXPECT_EQ(bench->R(kGorcHigh), 0u);
  EXPECT_EQ(bench->R(kGorcLow), 0u);
  EXPECT_EQ(bench->R(kGprc), 3u);
  EXPECT_EQ(bench->R(kGprc), 0u);
}

TEST(TolvaDatapath, CrcKnobDropsOrKeepsBadFramesByStoreBad) {
  for (const bool store_bad : {false, true}) {
    DatapathBench b({{{"device_id", OMBEL_DEV_ID_TRASP}, {"datapath", {{"crc_errors", 2}}}}});
    b.SetAddress(0, kOurMac);
    Ring rx = b.RxRing(0, 8, 2048, false);
    Ring tx = b.TxRing(0, 8);
    b.W(kRctl, kRxOn | kSecrc | kMacLoop | (store_bad ? kStoreBad : 0u));
    b.W(kTctl, 0x2);
    const auto f = Frame(200, 1);
    // The knob spoils the first two frames and the third is good. With bad frames stored they fill
    // slots 0 to 2; without, the good frame lands in slot 0 and slot 1 stays unused. The
    // good-frame counter reads 1 either way.
    for (int i = 0; i < 3; ++i) b.Put(tx, 0x0B000000u, 0, &f);
    b.Post(tx, 0);
    EXPECT_EQ(b.R(kCrcErrs), 2u);
    EXPECT_EQ(b.R(kGprc), 1u);
    if (store_bad) {
      EXPECT_EQ((b.Dword(rx, 0, 3) >> 8) & 0xFF, 0x01u) << "CRC error bit";
      EXPECT_EQ((b.Dword(rx, 2, 3) >> 8) & 0xFF, 0x00u);
    } else {
      EXPECT_EQ((b.Dword(rx, 0, 3) >> 8) & 0xFF, 0x00u) << "only the good frame arrived";
      EXPECT_EQ(b.Dword(rx, 1, 3) & 1u, 0u);
    }
  }
}

TEST_F(HosmiLoop, DmaFaultStallsTheQueueUntilTheNextTail) {
  // One DMA access fails, and that is enough to stop the first attempt before the frame is sent.
  bench->models[0]->datapath()->SetDmaFaults(1);
  const auto f = Frame(100, 1);
  bench->Put(tx, 0x2B300000u, 0, &f);
  bench->Post(tx, 0);
  EXPECT_EQ(bench->R(TxQ(0) + kHead), 0u);
  EXPECT_EQ(bench->R(kTpt), 0u);
  // The tail value does not change; the write itself restarts the queue at the unmoved head. The
  // frame then arrives once, not twice.
  bench->Post(tx, 0);
  EXPECT_EQ(bench->R(TxQ(0) + kHead), 1u);
  EXPECT_EQ(Received().size(), 1u);
}

TEST(TolvaDatapath, CableCarriesFramesBetweenPortsAndLinkDownStopsThem) {
  // Without a PHY and with the fiber link present there is no negotiation to wait for, so frames
  // can be sent without moving the clock first.
  const nlohmann::json fiber = {{"device_id", OMBEL_DEV_ID_TRASP}, {"phy", {{"present", false}}}, {"fiber_link", true}};
  nlohmann::json a = fiber, c = fiber;
  // Naming the far port in one description is enough: the link check and the transfer below work
  // although port 1's description says nothing about a cable.
  a["datapath"] = {{"cable", "02:01.0"}};
  DatapathBench b({a, c});
  b.SetAddress(0, kOurMac, 1);
  Ring rx = b.RxRing(0, 8, 2048, false, 1);
  Ring tx = b.TxRing(0, 8, 0);
  b.W(kRctl, kRxOn | kSecrc, 1);
  b.W(kTctl, 0x2, 0);
  const auto f = Frame(300, 2);
  b.Put(tx, 0x0B000000u, 0, &f);
  b.Post(tx, 0, 0);
  EXPECT_EQ(b.R(kGprc, 1), 1u);
  EXPECT_EQ(std::memcmp(rx.buffers[0].host, f.data(), f.size()), 0);
  EXPECT_EQ(b.R(kGprc, 0), 0u) << "nothing came back to the sender";
  EXPECT_EQ(b.R(0x0008, 0) & 0x2u, 0x2u) << "link up";
  b.models[0]->SetLinkDown(true);
  EXPECT_EQ(b.R(0x0008, 0) & 0x2u, 0x0u) << "link down";
  b.Put(tx, 0x0B000000u, 0, &f);
  b.Post(tx, 0, 0);
  // The sender counts the lost frame as transmitted. A missing link shows at the receiver's
  // counters, not in the sender's count or descriptors.
  EXPECT_EQ(b.R(kGptc, 0), 2u);
  EXPECT_EQ(b.R(kTpr, 1), 1u) << "only the first arrived; the second was lost on the dead line";
  EXPECT_EQ(b.Dword(tx, 1, 3) & 1u, 1u) << "the descriptor completes all the same";
  b.models[0]->SetLinkDown(false);
  EXPECT_EQ(b.R(0x0008, 0) & 0x2u, 0x2u) << "plugged back";
  b.Put(tx, 0x0B000000u, 0, &f);
  b.Post(tx, 0, 0);
  // Port 1's counter was read and cleared after the first frame, so this 1 is the third frame
  // alone.
  EXPECT_EQ(b.R(kGprc, 1), 1u);
}

TEST(TolvaDatapath, LinkDownKnobTakesTheCopperPartnerAway) {
  for (const bool down : {false, true}) {
    DatapathBench b({{{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"datapath", {{"link_down", down}}}}});
    // Five seconds of simulated time. The copper port has to negotiate before its link bit comes
    // up, and without this step the check could not tell a slow link from an absent one.
    advance_ns(5'000'000'000);  // past any negotiation
    EXPECT_EQ((b.R(0x0008) & 0x2u) != 0, !down);
    if (down) {
      // The run-time call overrides the value from the description. Negotiation starts anew at
      // this point, which is why the clock is moved a second time.
      b.models[0]->SetLinkDown(false);
      advance_ns(5'000'000'000);
      EXPECT_EQ(b.R(0x0008) & 0x2u, 0x2u) << "negotiated again once plugged back";
    }
  }
}

// The loopback paths live in the controller's registers: PHY register 0 bit
// 14 loops at the PHY, SerDes control 0x410 at the SerDes; off again, frames
// leave for the line.
TEST(TolvaDatapath, PhyAndSerdesLoopbacksAndWireWithoutCable) {
  struct Case {
    const char* name;
    nlohmann::json model;
    void (*loop)(DatapathBench&, bool on, std::uint16_t control);
  };
  const Case cases[] = {
      {"PHY", {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}},
       [](DatapathBench& b, bool on, std::uint16_t control) {
         // In the standard PHY control register bit 14 is loopback, and bits 6 and 8 set 1000 Mb/s
         // and full duplex with autonegotiation off. Leaving loopback writes back the value read
         // before the first frame.
         b.models[0]->phy()->Poke(0, 0, on ? 0x4140 : control);
       }},
      {"SerDes", {{"device_id", OMBEL_DEV_ID_FADDO_SERDES}, {"phy", {{"present", false}}}, {"fiber_link", true}},
       [](DatapathBench& b, bool on, std::uint16_t) { b.W(0x0024, on ? 0x410 : 0x400); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatapathBench b({c.model});
    advance_ns(5'000'000'000);  // past any negotiation
    const std::uint16_t control = b.models[0]->phy() != nullptr ? b.models[0]->phy()->Peek(0, 0) : 0;
    b.SetAddress(0, kOurMac);
    Ring rx = b.RxRing(0, 8, 2048, false);
    Ring tx = b.TxRing(0, 8);
    b.W(kRctl, kRxOn | kSecrc);
    b.W(kTctl, 0x2);
    const auto f = Frame(70, 1);
    b.Put(tx, 0x0B000000u, 0, &f);
    b.Post(tx, 0);
    EXPECT_EQ(b.R(kTpr), 0u);
    // With no cable configured, a frame that leaves for the line is kept in wire_frames and does
    // not come back, so the receive counter stays at 0.
    ASSERT_EQ(b.models[0]->datapath()->wire_frames().size(), 1u);
    EXPECT_EQ(b.models[0]->datapath()->wire_frames()[0], f);
    c.loop(b, true, control);
    EXPECT_TRUE(b.models[0]->loopback().phy || b.models[0]->loopback().serdes);
    b.Put(tx, 0x0B000000u, 0, &f);
    b.Post(tx, 0);
    EXPECT_EQ(b.R(kGprc), 1u);
    EXPECT_EQ(b.R(kTpr), 1u);
    c.loop(b, false, control);
    b.Put(tx, 0x0B000000u, 0, &f);
    b.Post(tx, 0);
    EXPECT_EQ(b.R(kTpr), 0u);
    // Of three frames sent the second was looped back inside the port, so the wire saw the first
    // and the third.
    EXPECT_EQ(b.models[0]->datapath()->wire_frames().size(), 2u);
  }
}

TEST(TolvaDatapath, CaptureFileHoldsTheSentFrames) {
  // The process id in the name keeps test processes running at the same time from writing to one
  // file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tolva_capture_" + std::to_string(::getpid()) + ".pcap");
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"datapath", {{"capture", path.string()}}}}});
  Ring tx = b.TxRing(0, 8);
  // Receive is left disabled, since the capture is taken on the transmit side.
  b.W(kRctl, kMacLoop);
  b.W(kTctl, 0x2);
  const auto f1 = Frame(60, 1), f2 = Frame(1514, 2);
  b.Put(tx, 0x2B300000u, 0, &f1);
  b.Put(tx, 0x2B300000u, 0, &f2);
  b.Post(tx, 0);
  // The file is read while the model still exists, so its records have to be written out by the
  // time the tail write returns.
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 24-byte file header, then a 16-byte header in front of each frame: the first frame's bytes
  // start at 40 and the second record's header at 100.
  ASSERT_EQ(bytes.size(), 24u + 16 + 60 + 16 + 1514);
  EXPECT_EQ(Le32(&bytes[0]), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(&bytes[20]), 1u) << "Ethernet";
  EXPECT_EQ(Le32(&bytes[24 + 8]), 60u);
  EXPECT_EQ(Le32(&bytes[24 + 12]), 60u);
  EXPECT_TRUE(std::equal(f1.begin(), f1.end(), bytes.begin() + 40));
  // The second frame starts after the first one's time on the wire.
  const std::uint64_t t1 = std::uint64_t{Le32(&bytes[24])} * 1'000'000 + Le32(&bytes[28]);
  const std::uint64_t t2 = std::uint64_t{Le32(&bytes[100])} * 1'000'000 + Le32(&bytes[104]);
  // The stamps have microsecond resolution and the second frame starts 672 ns after the first, so
  // both can show the same microsecond. A strict comparison would fail then.
  EXPECT_GE(t2, t1);
  // The check with an outside reader is made only where the tool is installed; elsewhere the byte
  // checks above have to do.
  if (std::system("which tshark >/dev/null 2>&1") == 0) {
    const std::string command = "tshark -r " + path.string() + " -T fields -e frame.len 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p) != nullptr) out += line;
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, "60\n1514\n");
  }
  std::filesystem::remove(path);
}

// ---- receive filters ----

struct FilterCase {
  const char* name;
  std::uint32_t rctl;  // on top of enable, strip CRC and MAC loopback
  std::vector<std::uint8_t> destination;
  bool tagged;
  bool accepted;
};

TEST(TolvaDatapath, AddressAndVlanFilters) {
  const std::uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x77};
  const std::uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  const std::uint8_t unlisted_multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC};
  const std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto v = [](const std::uint8_t* m) { return std::vector<std::uint8_t>(m, m + 6); };
  const FilterCase cases[] = {
      {"our address", 0, v(kOurMac), false, true},
      {"other unicast", 0, v(other), false, false},
      {"other unicast, promiscuous", kUpe, v(other), false, true},
      {"listed multicast", 0, v(multicast), false, true},
      {"unlisted multicast", 0, v(unlisted_multicast), false, false},
      {"unlisted multicast, promiscuous", kMpe, v(unlisted_multicast), false, true},
      {"broadcast", 0, v(broadcast), false, false},
      {"broadcast accepted", kBam, v(broadcast), false, true},
      {"VLAN 5 without filtering", 0, v(kOurMac), true, true},
      {"VLAN 5 filtered out", kVfe, v(kOurMac), true, false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    DatapathBench b({{{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}}});
    b.SetAddress(0, kOurMac);
    // Multicast offset 0: bits 4-15 of the last two bytes.
    const std::uint32_t bit = (multicast[4] >> 4 | multicast[5] << 4) & 0xFFF;
    // The table is an array of 32-bit words. Bytes 0x00 0xFB give bit 0xFB0 = 4016, word 125 and
    // bit 16; the unlisted address ends in 0xFC and gives 0xFC0, word 126 and bit 0, so the two do
    // not share an entry.
    b.W(kMta + 4 * (bit >> 5), 1u << (bit & 31));
    b.W(kVfta + 4 * (6 >> 5), 1u << 6);  // VLAN 6 only
    b.W(RxQ(0) + kSrrctl, 1u << 25 | 2);
    Ring rx = b.RxRing(0, 8, 2048, true);
    Ring tx = b.TxRing(0, 8);
    b.W(kRctl, kRxOn | kSecrc | kMacLoop | c.rctl);
    b.W(kTctl, 0x2);
    std::vector<std::uint8_t> f = Frame(100, 1, c.destination.data());
    // The tag goes in behind the two addresses and carries VLAN 5, which the table does not list.
    if (c.tagged) f.insert(f.begin() + 12, {0x81, 0x00, 0x00, 0x05});
    b.Put(tx, 0x2B300000u, 0, &f);
    b.Post(tx, 0);
    EXPECT_EQ(b.R(kGprc), c.accepted ? 1u : 0u);
    // The total counter also counts frames the filters turn away, so it shows that a rejected
    // frame did reach the port and was not lost earlier.
    EXPECT_EQ(b.R(kTpr), 1u);
    if (c.accepted && c.destination[0] == 0xFF) EXPECT_EQ(b.R(kBprc), 1u);
    if (c.accepted && c.destination[0] == 0x01) EXPECT_EQ(b.R(kMprc), 1u);
  }
}

TEST(TolvaDatapath, VlanModeStripsTheTagIntoTheWriteBack) {
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_TRASP}}});
  b.SetAddress(0, kOurMac);
  Ring rx = b.RxRing(0, 8, 2048, false);
  Ring tx = b.TxRing(0, 8);
  // Reads the register first so that the bits already set in it are kept.
  b.W(kCtrl, b.R(kCtrl) | 1u << 30);
  b.W(kRctl, kRxOn | kSecrc | kMacLoop);
  b.W(kTctl, 0x2);
  std::vector<std::uint8_t> f = Frame(100, 1);
  b.Put(tx, 0x0B000000u | 1u << 30, 0x2005u << 16, &f);
  b.Post(tx, 0);
  // The sender inserted the tag and the receiver took it out again, so the length is 100 and not
  // 104. The upper half of dword 3 holds the full 16-bit tag, the priority bit 0x2000 along with
  // VLAN 5.
  EXPECT_EQ(b.Dword(rx, 0, 2) & 0xFFFF, 100u);
  EXPECT_EQ(b.Dword(rx, 0, 3) >> 16, 0x2005u);
  EXPECT_EQ(b.Dword(rx, 0, 3) & 0x8u, 0x8u) << "VLAN packet";
  EXPECT_EQ(std::memcmp(rx.buffers[0].host, f.data(), f.size()), 0);
}

// The verification key and vectors published for receive-side scaling:
// source, destination, ports, and the IPv4-only and TCP hashes.
constexpr std::uint8_t kVerificationKey[40] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
                                      0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
                                      0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};
struct RssVector {
  std::uint8_t source[4], destination[4];
  std::uint16_t source_port, destination_port;
  std::uint32_t ipv4, tcp;
};
constexpr RssVector kRssVectors[] = {
    {{66, 9, 149, 187}, {161, 142, 100, 80}, 2794, 1766, 0x323e8fc2, 0x51ccc178},
    {{199, 92, 111, 2}, {65, 69, 140, 83}, 14230, 4739, 0xd718262a, 0xc626b0ea},
    {{24, 19, 198, 95}, {12, 22, 207, 184}, 12898, 38024, 0xd2d0a5de, 0x5c2b394a},
    {{38, 27, 205, 30}, {209, 142, 163, 6}, 48228, 2217, 0x82989176, 0xafc7327f},
    {{153, 39, 163, 191}, {202, 188, 127, 2}, 44251, 1303, 0x5d1809c5, 0x10e828a2},
};

TEST(TolvaDatapath, ToeplitzMatchesThePublishedVectors) {
  for (const RssVector& v : kRssVectors) {
    std::vector<std::uint8_t> in(v.source, v.source + 4);
    // The hash input is source address, destination address, source port, destination port, each
    // in network order: 8 bytes for the IPv4 hash and 12 for the TCP one.
    in.insert(in.end(), v.destination, v.destination + 4);
    EXPECT_EQ(TolvaToeplitz(kVerificationKey, in), v.ipv4);
    in.insert(in.end(), {static_cast<std::uint8_t>(v.source_port >> 8), static_cast<std::uint8_t>(v.source_port),
                         static_cast<std::uint8_t>(v.destination_port >> 8),
                         static_cast<std::uint8_t>(v.destination_port)});
    EXPECT_EQ(TolvaToeplitz(kVerificationKey, in), v.tcp);
  }
}

// Four advanced receive queues of 8 x 2 KB, all enabled, and the port in
// MAC loopback.
std::vector<Ring> FourQueuesInLoopback(DatapathBench& b) {
  std::vector<Ring> rx;
  for (std::uint32_t q = 0; q < 4; ++q) {
    b.W(RxQ(q) + kSrrctl, 1u << 25 | 2);
    // Each queue is enabled on its own before RxRing writes its tail. The returned vector is
    // indexed by queue number.
    b.W(RxQ(q) + kQueueCtl, 1u << 25);
    rx.push_back(b.RxRing(q, 8, 2048, true));
  }
  b.W(kRctl, kRxOn | kSecrc | kMacLoop);
  b.W(kTctl, 0x2);
  return rx;
}

TEST(TolvaDatapath, RssPutsAFrameOnTheQueueItsHashSelects) {
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER}}});
  b.SetAddress(0, kOurMac);
  // The key goes in as ten dwords with its first byte lowest, so the first register gets
  // 0xDA565A6D. The other byte order would give different hashes.
  for (std::uint32_t k = 0; k < 10; ++k) b.W(kRssKey + 4 * k, Le32(kVerificationKey + 4 * k));
  for (std::uint32_t i = 0; i < 32; ++i) b.W(kReta + 4 * i, 0x03020100);  // 0,1,2,3 repeated
  b.W(kMrqc, 0x330002);
  std::vector<Ring> rx = FourQueuesInLoopback(b);
  Ring tx = b.TxRing(0, 8);
  std::vector<std::uint32_t> arrivals(4, 0);
  for (const RssVector& v : kRssVectors) {
    std::vector<std::uint8_t> f = IpFrame(6, 20);
    std::copy(v.source, v.source + 4, f.begin() + 26);
    std::copy(v.destination, v.destination + 4, f.begin() + 30);
    f[34] = static_cast<std::uint8_t>(v.source_port >> 8);
    f[35] = static_cast<std::uint8_t>(v.source_port);
    f[36] = static_cast<std::uint8_t>(v.destination_port >> 8);
    f[37] = static_cast<std::uint8_t>(v.destination_port);
    b.Put(tx, 0x2B300000u, 0, &f);
    b.Post(tx, 0);
    // The low seven bits pick one of 128 table entries, and entry i holds i % 4. For 0x51ccc178
    // that is entry 0x78 = 120, queue 0.
    const std::uint32_t q = (v.tcp & 0x7F) % 4;
    // Queues must be tracked separately, because the vectors do not spread evenly: three of the
    // five land on queue 2, one each on queues 0 and 3.
    const std::uint32_t slot = arrivals[q]++;
    ASSERT_EQ(b.Dword(rx[q], slot, 2) & 1u, 1u) << std::hex << v.tcp;
    EXPECT_EQ(b.Dword(rx[q], slot, 1), v.tcp) << "hash in dword 1";
    EXPECT_EQ(b.Dword(rx[q], slot, 0) & 0xF, 1u) << "TCP/IPv4 hash type";
  }
  EXPECT_EQ(arrivals[0] + arrivals[1] + arrivals[2] + arrivals[3], 5u);
}

TEST(TolvaDatapath, TupleEtherTypeAndPoolSteering) {
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}}});
  const std::uint8_t pooled[6] = {0x02, 0, 0, 0, 0, 0x42};
  b.SetAddress(0, kOurMac);
  b.SetAddress(1, pooled);
  b.W(kRal + 12, b.R(kRal + 12) | 3u << 18);  // entry 1 in pool 3
  std::vector<Ring> rx = FourQueuesInLoopback(b);
  Ring tx = b.TxRing(0, 8);
  // TCP to port 21 goes to queue 1; EtherType 0x88F7 to queue 2 (filter 3).
  b.W(kTuple + 4, 6 | 1u << 16);
  // The port is stored in network order: 21 is 0x0015 and its bytes swapped give 0x1500.
  b.W(kTuplePort + 4, 0x1500);
  b.W(kEtherType + 12, 0x80000000u | 2u << 16 | 0x88F7);
  b.W(kMrqc, 3);  // pools
  auto send = [&](const std::vector<std::uint8_t>& f) {
    b.Put(tx, 0x2B300000u, 0, &f);
    b.Post(tx, 0);
  };
  // This frame goes to our address in pool 0 and still has to land on queue 1, so the 5-tuple
  // filter takes precedence over the pool.
  send(IpFrame(6, 10));
  EXPECT_EQ(b.Dword(rx[1], 0, 2) & 1u, 1u) << "5-tuple filter";
  std::vector<std::uint8_t> ptp = Frame(80, 1);
  ptp[12] = 0x88;
  ptp[13] = 0xF7;
  send(ptp);
  EXPECT_EQ(b.Dword(rx[2], 0, 2) & 1u, 1u) << "EtherType filter";
  // Bit 15 marks a filter match and the bits from 4 on hold the filter's index: 0x8000 | 0x30 =
  // 0x8030.
  EXPECT_EQ(b.Dword(rx[2], 0, 0) & 0xFFF0, 0x8000u | 3u << 4) << "the filter's index in the packet type";
  send(Frame(80, 2, pooled));
  EXPECT_EQ(b.Dword(rx[3], 0, 2) & 1u, 1u) << "pool 3";
  // The destination port matches the filter but the protocol does not (17 against 6), so the frame
  // falls back to the pool of its address.
  send(IpFrame(17, 30));  // UDP to port 21: no filter, our address in pool 0
  EXPECT_EQ(b.Dword(rx[0], 0, 2) & 1u, 1u);
}

TEST(TolvaDatapath, ReceiveChecksumChecksReportInEachForm) {
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "legacy");
    DatapathBench b({{{"device_id", advanced ? OMBEL_DEV_ID_HOSMI_COPPER : OMBEL_DEV_ID_TRASP}}});
    b.SetAddress(0, kOurMac);
    if (advanced) b.W(RxQ(0) + kSrrctl, 1u << 25 | 2);
    Ring rx = b.RxRing(0, 8, 2048, advanced);
    Ring tx = b.TxRing(0, 8);
    b.W(0x5000, 3u << 8);  // check IP and L4 sums
    b.W(kRctl, kRxOn | kSecrc | kMacLoop);
    b.W(kTctl, 0x2);
    // The first frame's sums are right (the advanced form inserts them), the
    // second's are wrong, the third is not IP.
    std::vector<std::uint8_t> good = IpFrame(17, 40);
    std::vector<std::uint8_t> bad = good;
    // The copy was taken before any sums were filled in. Both wrong sums are nonzero on purpose of
    // the check: a UDP checksum of zero means that none was sent, so it could not count as an
    // error.
    bad[24] = 0x12;
    bad[40] = 0x34;
    const auto other = Frame(100, 1);
    if (advanced) {
      b.Put(tx, 0x20200000u | 1u << 10, 0, nullptr, 14u << 9 | 20, 0);
      b.Put(tx, 0x2B300000u, 3u << 8, &good);
    } else {
      // Legacy: the sums come filled in.
      good[24] = good[25] = 0;
      const std::uint16_t ip = RefSum(&good[14], 20);
      good[24] = static_cast<std::uint8_t>(ip >> 8);
      good[25] = static_cast<std::uint8_t>(ip);
      // The pseudo header's protocol 17 and UDP length 8 + 40 = 48; the loop below adds the two
      // addresses from bytes 26 to 33.
      std::uint64_t seed = 17 + 48;
      for (std::size_t i = 0; i < 8; i += 2) seed += Be16(good, 26 + i);
      const std::uint16_t udp = RefSum(&good[34], 48, seed);
      good[40] = static_cast<std::uint8_t>(udp >> 8);
      good[41] = static_cast<std::uint8_t>(udp);
      b.Put(tx, 0x0B000000u, 0, &good);
    }
    // Dword 3 is 0, so the controller does not repair the wrong sums, although the advanced case
    // still has a context in place.
    b.Put(tx, advanced ? 0x2B300000u : 0x0B000000u, 0, &bad);
    b.Put(tx, advanced ? 0x2B300000u : 0x0B000000u, 0, &other);
    b.Post(tx, 0);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::uint32_t status = advanced ? b.Dword(rx, i, 2) & 0xFF : b.Dword(rx, i, 3) & 0xFF;
      const std::uint32_t errors = advanced ? b.Dword(rx, i, 2) >> 24 : (b.Dword(rx, i, 3) >> 8) & 0xFF;
      // 0x63 is done and end of packet (0x03) plus the two checked bits 0x60; a frame that is not
      // IP has 0x04 set instead of those two. The error byte uses 0x60 for the same pair of sums.
      const std::uint32_t want_status = i == 2 ? 0x07 : 0x63;            // not checked / IP and L4 checked
      const std::uint32_t want_errors = i == 1 ? 0x60 : 0;                // IP and L4 errors
      EXPECT_EQ(status, want_status) << i;
      EXPECT_EQ(errors, want_errors) << i;
    }
  }
}

TEST(TolvaDatapath, LegacyChecksumInsertionSumsFromItsStart) {
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_TRASP}}});
  b.SetAddress(0, kOurMac);
  Ring rx = b.RxRing(0, 8, 2048, false);
  Ring tx = b.TxRing(0, 8);
  b.W(kRctl, kRxOn | kSecrc | kMacLoop);
  b.W(kTctl, 0x2);
  const auto f = Frame(101, 3);  // odd length
  // Insert checksum (bit 26): sum from byte 20 stored at byte 16.
  b.Put(tx, 0x0B000000u | 1u << 26 | 16u << 16, 20u << 8, &f);
  b.Post(tx, 0);
  std::vector<std::uint8_t> got(rx.buffers[0].host, rx.buffers[0].host + 101);
  // The sum covers bytes 20 to 100, 81 in all, so the last one is padded with a zero. The field at
  // 16 lies before the start and does not enter the sum, which is why the original bytes there can
  // be put back for the final compare.
  std::vector<std::uint8_t> rest(f.begin() + 20, f.end());
  const std::uint16_t sum = RefSum(rest.data(), rest.size());
  EXPECT_EQ(Be16(got, 16), sum);
  got[16] = f[16];
  got[17] = f[17];
  EXPECT_EQ(got, f);
}

TEST(TolvaDatapath, DescriptionKnobsAreChecked) {
  PciFunction f;
  const nlohmann::json bad = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"datapath", {{"cable", "nowhere"}}}};
  EXPECT_THROW(MakeTolvaModel(Fields(bad, "model"), f), DescriptionError);
  // A key the model does not know is refused, so a mistyped knob stops the test instead of leaving
  // it to run without the knob.
  const nlohmann::json unknown = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"datapath", {{"crc", 1}}}};
  EXPECT_THROW(MakeTolvaModel(Fields(unknown, "model"), f), DescriptionError);
}


// ---- the cable's line knobs ----

const nlohmann::json kFiberPort = {{"device_id", OMBEL_DEV_ID_TRASP}, {"phy", {{"present", false}}}, {"fiber_link", true}};

// Port 0 sends over a cable to port 1 (legacy rings on both); port 0's
// line object as given.
struct CablePair {
  explicit CablePair(const nlohmann::json& line, const nlohmann::json& far_line = nullptr)
      : bench(Ports(line, far_line)) {
    bench.SetAddress(0, kOurMac, 1);
    rx = bench.RxRing(0, 16, 2048, false, 1);
    tx = bench.TxRing(0, 16, 0);
    // Bad frames are stored on the receiving port so that Arrived can return them with their CRC
    // error bit.
    bench.W(kRctl, kRxOn | kSecrc | kStoreBad, 1);
    bench.W(kTctl, 0x2, 0);
  }
  static std::vector<nlohmann::json> Ports(const nlohmann::json& line, const nlohmann::json& far_line) {
    nlohmann::json a = kFiberPort, c = kFiberPort;
    a["datapath"] = {{"cable", "02:01.0"}, {"line", line}};
    // Without a line for the far end, port 1's description names no cable. With one, each port
    // names the other and has its own line object.
    if (!far_line.is_null()) c["datapath"] = {{"cable", "02:00.0"}, {"line", far_line}};
    return {a, c};
  }
  void Send(const std::vector<std::uint8_t>& f) {
    bench.Put(tx, 0x0B000000u, 0, &f);  // end of packet, insert FCS, report status
    bench.Post(tx, 0, 0);
  }
  // The frames port 1 holds, in order, with their CRC error bit.
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> Arrived() {
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> out;
    // Always starts at slot 0 and gives nothing back, so a repeated call returns the earlier
    // frames too and the tests compare growing totals. One pair can therefore take 15 frames.
    for (std::uint32_t i = 0; i < rx.count && (bench.Dword(rx, i, 3) & 1u) != 0; ++i) {
      const std::uint32_t n = bench.Dword(rx, i, 2) & 0xFFFF;
      out.emplace_back(std::vector<std::uint8_t>(rx.buffers[i].host, rx.buffers[i].host + n),
                       ((bench.Dword(rx, i, 3) >> 8) & 1u) != 0);
    }
    return out;
  }
  DatapathBench bench;
  Ring rx, tx;
};

std::string Hex(const std::vector<std::uint8_t>& f) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Two digits per byte, high nibble first, so 0x5A becomes "5a".
  for (const std::uint8_t b : f) s += {digits[b >> 4], digits[b & 15]};
  return s;
}

// Each knob acts on the frames the port sends, as the far end sees them.
TEST(TolvaCableLine, KnobsActOnTheFramesThePortSends) {
  std::vector<std::vector<std::uint8_t>> sent;
  // Each frame differs in both length and content, so a dropped, repeated or reordered one cannot
  // pass for its neighbour.
  for (unsigned k = 0; k < 6; ++k) sent.push_back(Frame(80 + 10 * k, k));
  const std::vector<std::uint8_t> injected = Frame(64, 9);
  std::vector<std::uint8_t> corrupted = sent[0];
  corrupted[20] ^= 0x5A;
  struct Case {
    const char* name;
    nlohmann::json line;
    std::vector<std::vector<std::uint8_t>> expected;
    std::vector<bool> crc_bad;
  };
  // Counting starts with the first frame sent: dropping every third takes indices 2 and 5, and an
  // injection after 2 comes between indices 1 and 2. Without "after" the injected frame goes ahead
  // of them all.
  const Case cases[] = {
      {"plain", nlohmann::json::object(), sent, std::vector<bool>(6, false)},
      {"drop next 2", {{"drop_next", 2}}, {sent[2], sent[3], sent[4], sent[5]}, std::vector<bool>(4, false)},
      {"drop every 3rd", {{"drop_every", 3}}, {sent[0], sent[1], sent[3], sent[4]}, std::vector<bool>(4, false)},
      {"corrupt byte 20 of the next frame",
       {{"corrupt", {{"offset", 20}, {"xor", 0x5A}}}},
       {corrupted, sent[1], sent[2], sent[3], sent[4], sent[5]},
       std::vector<bool>(6, false)},
      {"crc errors on the next 2", {{"crc_errors", 2}}, sent, {true, true, false, false, false, false}},
      {"inject after the 2nd",
       {{"inject", {{"bytes", Hex(injected)}, {"after", 2}}}},
       {sent[0], sent[1], injected, sent[2], sent[3], sent[4], sent[5]},
       std::vector<bool>(7, false)},
      {"inject before the first",
       {{"inject", {{"bytes", Hex(injected)}}}},
       {injected, sent[0], sent[1], sent[2], sent[3], sent[4], sent[5]},
       std::vector<bool>(7, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CablePair p(c.line);
    for (const auto& f : sent) p.Send(f);
    const auto arrived = p.Arrived();
    ASSERT_EQ(arrived.size(), c.expected.size());
    for (std::size_t i = 0; i < arrived.size(); ++i) {
      EXPECT_EQ(arrived[i].first, c.expected[i]) << "frame " << i;
      EXPECT_EQ(arrived[i].second, c.crc_bad[i]) << "CRC error bit of frame " << i;
    }
    const auto bad = static_cast<std::uint32_t>(std::count(c.crc_bad.begin(), c.crc_bad.end(), true));
    EXPECT_EQ(p.bench.R(kCrcErrs, 1), bad);
    // The corrupt knob changes the byte but the frame still counts as good, unlike one from the
    // crc_errors knob. Such damage can only be found by looking at the contents.
    EXPECT_EQ(p.bench.R(kGprc, 1), c.expected.size() - bad) << "a corrupted frame has a good FCS";
  }
}

// A frame arrives the delay after its first bit left, when the clock gets
// there; the receive stamp is that time. Sending itself takes the frame's
// time on the wire (1 Gb/s: 100 bytes, 4 of FCS and 20 of preamble and gap,
// 992 ns), shorter than the delay.
TEST(TolvaCableLine, DelayHoldsFramesInFlightUntilTheClockReachesThem) {
  CablePair p({{"delay_ns", 5000}});
  std::vector<std::uint64_t> stamps;
  p.bench.models[1]->datapath()->SetReceiveHook(
      [&](const std::vector<std::uint8_t>&, std::uint64_t at) { stamps.push_back(at); });
  const std::uint64_t start = now_ns();
  p.Send(Frame(100, 1));
  EXPECT_EQ(now_ns(), start + 992);
  EXPECT_TRUE(p.Arrived().empty()) << "still on the line";
  // Sending has already used 992 ns, so this moves the clock by the remaining 4007 ns.
  advance_ns(start + 4999 - now_ns());
  // The test tells the machine that time has moved, which gives it the chance to deliver the
  // frames now due.
  p.bench.machine->TimeAdvanced();
  EXPECT_TRUE(p.Arrived().empty()) << "1 ns short";
  advance_ns(1);
  p.bench.machine->TimeAdvanced();
  ASSERT_EQ(p.Arrived().size(), 1u);
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0], start + 5000);
  // Back to back: the second starts when the first is out, then the delay.
  stamps.clear();
  advance_ns(2000);  // the port is idle again
  const std::uint64_t second = now_ns();
  p.Send(Frame(100, 2));
  p.Send(Frame(100, 3));
  // The two sends took 2 * 992 = 1984 ns, so 3016 ns remain until the first of them is due.
  // Arrived then counts 2 because the frame from the first part is still in its slot.
  advance_ns(second + 5000 - now_ns());
  p.bench.machine->TimeAdvanced();
  EXPECT_EQ(p.Arrived().size(), 2u) << "the second is not there yet";
  advance_ns(992);
  p.bench.machine->TimeAdvanced();
  EXPECT_EQ(p.Arrived().size(), 3u);
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{second + 5000, second + 992 + 5000}));
}

// Unplugged at either end (description or at run time): both links are
// down and nothing crosses; put back, both come up and frames cross again.
TEST(TolvaCableLine, UnpluggedTakesTheLinkDownAtBothEnds) {
  const std::uint32_t kStatus = 0x0008;
  for (const bool near_end : {true, false}) {
    SCOPED_TRACE(near_end ? "near end's knob" : "far end's knob");
    const nlohmann::json out = {{"unplugged", true}};
    // The near case gives port 0 the unplugged line and port 1 none; the far case gives port 0 an
    // empty line and port 1 the unplugged one.
    CablePair p(near_end ? out : nlohmann::json::object(), near_end ? nlohmann::json(nullptr) : out);
    EXPECT_EQ(p.bench.R(kStatus, 0) & 0x2u, 0u);
    EXPECT_EQ(p.bench.R(kStatus, 1) & 0x2u, 0u);
    p.Send(Frame(100, 1));
    EXPECT_TRUE(p.Arrived().empty());
    p.bench.models[near_end ? 0 : 1]->SetCableUnplugged(false);
    EXPECT_EQ(p.bench.R(kStatus, 0) & 0x2u, 0x2u);
    EXPECT_EQ(p.bench.R(kStatus, 1) & 0x2u, 0x2u);
    p.Send(Frame(100, 2));
    // One frame and not two: what was sent while the cable was out is lost and does not arrive
    // later.
    ASSERT_EQ(p.Arrived().size(), 1u);
    EXPECT_EQ(p.Arrived()[0].first, Frame(100, 2));
    p.bench.models[1]->SetCableUnplugged(true);
    EXPECT_EQ(p.bench.R(kStatus, 0) & 0x2u, 0u) << "the far end pulled it";
    p.Send(Frame(100, 3));
    EXPECT_EQ(p.Arrived().size(), 1u);
  }
}

// The partner's advertised speeds: the copper link comes up at the best
// common one.
TEST(TolvaCableLine, PartnerSpeedsDecideTheNegotiatedSpeed) {
  struct Case {
    std::vector<unsigned> speeds;
    std::uint32_t status_speed;  // STATUS bits 6-7
  };
  // The speed field counts 10, 100 and 1000 Mb/s as 0, 1 and 2, so in bits 6 and 7 these are 0x00,
  // 0x40 and 0x80. With several speeds on offer the highest must win.
  const Case cases[] = {{{10}, 0x00}, {{10, 100}, 0x40}, {{100, 1000}, 0x80}, {{1000}, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.speeds));
    nlohmann::json a = {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}};
    a["datapath"] = {{"cable", "02:01.0"}, {"line", {{"partner_speeds", c.speeds}}}};
    DatapathBench b({a, {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}}});
    advance_ns(5'000'000'000);  // past the negotiation
    const std::uint32_t status = b.R(0x0008);
    EXPECT_EQ(status & 0x2u, 0x2u);
    EXPECT_EQ(status & 0xC0u, c.status_speed);
  }
}

TEST(TolvaCableLine, BadLineObjectsAreRefused) {
  // In order: a speed that does not exist, an empty list of speeds, a corruption without its
  // offset, an injected frame without bytes, and an unknown key (the real one is delay_ns).
  const nlohmann::json bad[] = {
      {{"partner_speeds", {42}}},
      {{"partner_speeds", nlohmann::json::array()}},
      {{"corrupt", {{"xor", 1}}}},
      {{"inject", {{"bytes", ""}}}},
      {{"delay", 5}},
  };
  for (const auto& line : bad) {
    SCOPED_TRACE(line.dump());
    nlohmann::json a = kFiberPort;
    a["datapath"] = {{"cable", "02:01.0"}, {"line", line}};
    a["kind"] = "tolva";
    PciFunction f;
    EXPECT_THROW((void)MakeTolvaModel(Fields(a, "model"), f), DescriptionError);
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// The 1588 unit stamps event messages only (Sync 0, Delay_Req 1, low nibble
// of the PTP header's first byte) and keeps the receive sequence id from PTP
// bytes 30-31, the first byte the low one.
TEST(TolvaDatapath, OnlyPtpEventMessagesLatchStampsAndTheSequenceIsKeptFirstByteLow) {
  DatapathBench b({{{"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER}}});
  b.SetAddress(0, kOurMac);
  Ring rx = b.RxRing(0, 8, 2048, false);
  Ring tx = b.TxRing(0, 8);
  b.W(kRctl, kRxOn | kSecrc | kMacLoop);
  b.W(kTctl, 0x2 | 0x8);
  b.W(0xB614, 0x10);
  b.W(0xB620, 0x10);
  b.W(kEtherType, 0xC00088F7);   // stamp the 1588 EtherType
  struct Case {
    std::uint8_t first_byte;
    bool stamped;
  };
  // Only the low nibble is the message type, so 0x11 counts as type 1 and is stamped, while 0x02,
  // 0x08 and 0x09 are not.
  for (const Case c : {Case{0x00, true}, Case{0x08, false}, Case{0x09, false}, Case{0x11, true}, Case{0x02, false}}) {
    std::vector<std::uint8_t> f = Frame(90, 4);
    f[12] = 0x88;
    f[13] = 0xF7;
    f[14] = c.first_byte;
    // The PTP header starts behind the 14-byte Ethernet header, so its bytes 30 and 31 are frame
    // bytes 44 and 45. With the first byte low, 0x34 0x12 reads back as 0x1234.
    f[14 + 30] = 0x34;
    f[14 + 31] = 0x12;
    b.Put(tx, 0x0B000000u, 0, &f);
    b.Post(tx, 0);
    EXPECT_EQ((b.R(0xB614) & 1u) != 0, c.stamped) << int{c.first_byte};
    EXPECT_EQ((b.R(0xB620) & 1u) != 0, c.stamped) << int{c.first_byte};
    // The sequence is checked before the high halves are read below. Those reads must happen in
    // every round: a latch left full by the first case would make the next, unstamped frame look
    // stamped.
    if (c.stamped) EXPECT_EQ(b.R(0xB630) >> 16, 0x1234u);
    (void)b.R(0xB61C);   // the high halves free the latches
    (void)b.R(0xB628);
  }
  (void)rx;
}

}  // namespace
}  // namespace sim
