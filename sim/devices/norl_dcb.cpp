/*
 * Holds what a simulated LLDP agent and DCBX engine know and lays it out as bytes: TLVs and the
 * agent's own LLDP frame in network order, the CEE answer with its low bytes first. Construction
 * and a later restart take the same path, copying the configuration into working state, which the
 * setters change until the next restart. TLVs from the host pass a structure check before they can
 * enter the frame. The last two functions connect this state to a machine description and to the
 * status register.
 */
#include "sim/devices/norl_dcb.h"

#include <string>

#include "sim/description.h"
#include "sim/device_model.h"

namespace sim {

namespace {

constexpr std::array<std::uint8_t, 6> kNearestBridge{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
constexpr std::uint16_t kLldpEthertype = 0x88CC;
constexpr std::uint16_t kTtlSeconds = 120;

// The head is 16 bits, high byte first: 7 bits of type, then 9 bits of length, which counts the
// value without these two bytes. Type 127 with length 25 gives 0xFE 0x19. A length above 511 would
// lose its upper bits, so callers must not exceed it.
void PutTlvHeader(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t length) {
  out.push_back(static_cast<std::uint8_t>(type << 1 | (length >> 8 & 1)));
  out.push_back(static_cast<std::uint8_t>(length));
}

// An IEEE 802.1Qaz TLV head: the organisation TLV with its OUI and subtype.
void PutQazHead(std::vector<std::uint8_t>& out, std::uint16_t length, std::uint8_t subtype) {
  PutTlvHeader(out, 127, length);
  out.insert(out.end(), {0x00, 0x80, 0xC2, subtype});
}

}  // namespace

NorlDcb::NorlDcb(NorlDcbConfig config) : config_(std::move(config)) { Restart(); }

// Changes made at run time to the status, the CEE configuration and the peer's frame give way to
// the configured ones. The stop count is left alone and so runs on across restarts.
void NorlDcb::Restart() {
  status_ = config_.dcbx_status & 7;
  cee_ = config_.cee;
  peer_ = config_.peer;
  local_tlvs_ = DefaultTlvs();
  local_type_ = 0;
  agent_running_ = true;
  dcbx_enabled_ = true;
}

std::vector<std::uint8_t> NorlDcb::DefaultTlvs() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t subtype : {std::uint8_t{9}, std::uint8_t{10}}) {
    // 25 is 4 bytes of OUI and subtype, 1 flag byte, 4 priority bytes, 8 bandwidths and 8
    // algorithm entries; the pushes below must add up to it.
    PutQazHead(out, 25, subtype);
    out.push_back(0);                        // not willing, CBS off, max TCs field 0
    out.insert(out.end(), 4, 0x00);          // every priority on TC 0
    out.push_back(100);                      // TC 0: 100 percent
    out.insert(out.end(), 7, 0);
    out.insert(out.end(), 8, 2);             // ETS on every TC
  }
  PutQazHead(out, 6, 11);
  out.push_back(8);                          // 8 classes, none enabled
  out.push_back(0);
  return out;
}

std::array<std::uint8_t, kNorlCeeOperBytes> NorlDcb::CeeAnswer() const {
  std::array<std::uint8_t, kNorlCeeOperBytes> a{};
  if (!cee_) return a;
  const NorlCeeOperConfig& c = *cee_;
  a[0] = c.num_tcs;
  // Two priorities share a byte, the even one in the low nibble: groups 1 and 2 for priorities 0
  // and 1 make 0x21.
  for (std::size_t i = 0; i < 4; ++i)
    a[1 + i] = static_cast<std::uint8_t>((c.group[2 * i] & 0xF) | (c.group[2 * i + 1] & 0xF) << 4);
  for (std::size_t g = 0; g < 8; ++g) a[5 + g] = c.bandwidth[g];
  a[13] = c.pfc_enable;
  // FCoE takes bits 0-2, iSCSI bits 3-5 and FIP bits 8-10. Priorities 3, 4 and 3 give 0x0323,
  // stored as 0x23 then 0x03.
  const std::uint16_t priorities =
      static_cast<std::uint16_t>((c.fcoe_priority & 7) | (c.iscsi_priority & 7) << 3 | (c.fip_priority & 7) << 8);
  a[14] = static_cast<std::uint8_t>(priorities);
  a[15] = static_cast<std::uint8_t>(priorities >> 8);
  // With all three statuses at 3 the word is 0x00031B00, so bytes 16-19 read 00 1B 03 00.
  const std::uint32_t status = std::uint32_t{c.fcoe_status & 7u} << 8 | std::uint32_t{c.iscsi_status & 7u} << 11 |
                               std::uint32_t{c.fip_status & 7u} << 16;
  for (std::size_t i = 0; i < 4; ++i) a[16 + i] = static_cast<std::uint8_t>(status >> (8 * i));
  return a;
}

std::vector<std::uint8_t> NorlDcb::LocalMib(const std::array<std::uint8_t, 6>& source) const {
  std::vector<std::uint8_t> out(kNearestBridge.begin(), kNearestBridge.end());
  out.insert(out.end(), source.begin(), source.end());
  out.push_back(static_cast<std::uint8_t>(kLldpEthertype >> 8));
  out.push_back(static_cast<std::uint8_t>(kLldpEthertype));
  PutTlvHeader(out, 1, 7);  // chassis id: a MAC address
  out.push_back(4);
  out.insert(out.end(), source.begin(), source.end());
  PutTlvHeader(out, 2, 7);  // port id: a MAC address
  out.push_back(3);
  out.insert(out.end(), source.begin(), source.end());
  PutTlvHeader(out, 3, 2);
  out.push_back(static_cast<std::uint8_t>(kTtlSeconds >> 8));
  out.push_back(static_cast<std::uint8_t>(kTtlSeconds));
  out.insert(out.end(), local_tlvs_.begin(), local_tlvs_.end());
  PutTlvHeader(out, 0, 0);
  return out;
}

bool NorlDcb::SetLocalTlvs(std::span<const std::uint8_t> tlvs, std::uint8_t type) {
  // The frame must still fit: header 14, fixed TLVs 22, end TLV 2.
  if (tlvs.size() + 38 > kNorlLldpduBytes) return false;
  // The walk finishes before anything is stored, so a refusal keeps the former TLVs and type. A
  // 27-byte ETS TLV moves the position from 0 to 27; a lone byte after it fails the two-byte
  // check. Empty input skips the loop and is accepted, leaving a frame without DCB TLVs.
  std::size_t at = 0;
  while (at < tlvs.size()) {
    if (at + 2 > tlvs.size()) return false;
    const std::uint16_t word = static_cast<std::uint16_t>(tlvs[at] << 8 | tlvs[at + 1]);
    const std::size_t length = word & 0x1FF;
    // Only organisation TLVs belong among the DCB TLVs.
    if ((word >> 9) != 127 || length < 4 || at + 2 + length > tlvs.size()) return false;
    at += 2 + length;
  }
  local_tlvs_.assign(tlvs.begin(), tlvs.end());
  local_type_ = type;
  return true;
}

std::optional<std::vector<std::uint8_t>> NorlDcb::RemoteMib() const {
  // Stopping the agent hides the peer's frame without discarding it; it shows again once the agent
  // runs.
  if (!agent_running_ || !peer_) return std::nullopt;
  return peer_;
}

void NorlDcbFromDescription(const Fields& f, NorlDcbConfig& config) {
  f.Allow({"dcbx_status", "cee", "peer_lldpdu"});
  config.dcbx_status = static_cast<std::uint8_t>(f.Unsigned("dcbx_status", config.dcbx_status, 7));
  if (f.Has("peer_lldpdu")) {
    const std::string bytes = ParseHexBytes(f.Raw("peer_lldpdu"), f.PathOf("peer_lldpdu"));
    if (bytes.size() > kNorlLldpduBytes) throw DescriptionError(f.PathOf("peer_lldpdu"), "at most 1500 bytes");
    config.peer = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  // Without this object config.cee stays as the caller had it, so keys outside it have to be read
  // above this return.
  if (!f.Has("cee")) return;
  const Fields c(f.Raw("cee"), f.PathOf("cee"));
  c.Allow({"num_tcs", "groups", "bandwidth", "pfc_enable", "priorities", "status"});
  NorlCeeOperConfig cee;
  cee.num_tcs = static_cast<std::uint8_t>(c.Unsigned("num_tcs", cee.num_tcs, 8));
  cee.pfc_enable = static_cast<std::uint8_t>(c.Unsigned("pfc_enable", 0, 0xFF));
  // A missing key keeps what the target already holds; a present one must supply the full count,
  // so a list is never merged with defaults.
  auto list = [&c](const char* key, std::size_t count, std::uint64_t maximum, std::uint8_t* out) {
    if (!c.Has(key)) return;
    const nlohmann::json& values = c.List(key);
    if (values.size() != count) throw DescriptionError(c.PathOf(key), "expected " + std::to_string(count) + " values");
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint8_t>(ParseUnsigned(values[i], c.PathOf(key), maximum));
  };
  list("groups", 8, 15, cee.group.data());
  list("bandwidth", 8, 100, cee.bandwidth.data());
  std::uint8_t priorities[3] = {}, status[3] = {};
  list("priorities", 3, 7, priorities);
  list("status", 3, 7, status);
  cee.fcoe_priority = priorities[0];
  cee.iscsi_priority = priorities[1];
  cee.fip_priority = priorities[2];
  cee.fcoe_status = status[0];
  cee.iscsi_status = status[1];
  cee.fip_status = status[2];
  config.cee = cee;
}

void NorlDefineDcbRegisters(RegisterFileModel& model, std::function<const NorlDcb&()> dcb) {
  RegisterFileModel::Register reg;
  reg.name = "DCBX_STATUS";
  reg.read_only_mask = 0xFFFFFFFFu;
  // The engine is asked on each read, so a status set later shows at once. Clearing the low three
  // stored bits first keeps an old value from mixing into the OR.
  reg.on_read = [dcb](std::uint32_t stored) { return (stored & ~7u) | dcb().dcbx_status(); };
  model.Define(0, kNorlRegDcbxStatus, std::move(reg));
}

}  // namespace sim
