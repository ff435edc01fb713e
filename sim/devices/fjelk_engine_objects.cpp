// The protocol engine's objects: queue pairs, completion queues other than
// the control one, steering tags, the ARP cache, the local MAC/IP table and
// the port bit vector. Every context the engine keeps lives in the HMC
// object of its type and index, reached through the committed FPM layout,
// the shared SD table and PD pages read from host memory (cached until
// software invalidates them at 0xC0300); a create whose object is not
// backed fails.
#include <algorithm>
#include <cstring>

#include "sim/devices/fjelk_engine.h"

namespace sim {

namespace {

constexpr std::uint64_t kObjectsSdBytes = 0x200000;
constexpr std::uint64_t kObjectsPageBytes = 0x1000;
constexpr std::uint32_t kObjectsPdsPerSd = 512;
constexpr std::uint32_t kObjectsQpContextBytes = 248;
constexpr std::uint32_t kObjectsCqContextBytes = 32;
constexpr std::uint32_t kObjectsStagContextBytes = 64;
constexpr std::uint32_t kObjectsMacIpEntries = 64;
constexpr std::uint32_t kObjectsApbvtBytes = 8192;

// HMC object types.
constexpr std::size_t kObjectsTypeQp = 0;
constexpr std::size_t kObjectsTypeCq = 1;
constexpr std::size_t kObjectsTypeApbvt = 5;
constexpr std::size_t kObjectsTypeMr = 6;

constexpr std::uint8_t kObjectsOpQpCreate = 0x00;
constexpr std::uint8_t kObjectsOpQpModify = 0x01;
constexpr std::uint8_t kObjectsOpQpDestroy = 0x02;
constexpr std::uint8_t kObjectsOpCqModify = 0x04;
constexpr std::uint8_t kObjectsOpAllocStag = 0x09;
constexpr std::uint8_t kObjectsOpRegisterMr = 0x0A;
constexpr std::uint8_t kObjectsOpQueryStag = 0x0B;
constexpr std::uint8_t kObjectsOpDeallocStag = 0x0D;
constexpr std::uint8_t kObjectsOpMacIp = 0x0E;
constexpr std::uint8_t kObjectsOpArp = 0x0F;
constexpr std::uint8_t kObjectsOpUploadContext = 0x13;
constexpr std::uint8_t kObjectsOpAllocateMacIp = 0x14;
constexpr std::uint8_t kObjectsOpFlushQp = 0x22;
constexpr std::uint8_t kObjectsOpApbvt = 0x23;
// The engine runs on the FPM profile its description gives: a profile set is
// taken and its type and VF count are not used.
constexpr std::uint8_t kObjectsOpSetHmcProfile = 0x2D;

std::uint64_t ObjectsLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void ObjectsPut64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t ObjectsField(std::uint64_t word, unsigned lo, unsigned width) {
  return (word >> lo) & ((std::uint64_t{1} << width) - 1);
}

bool ObjectsBit(std::uint64_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

// A MAC address as the WQEs carry it: first byte in bits 47:40.
std::array<std::uint8_t, 6> ObjectsMac(std::uint64_t word) {
  std::array<std::uint8_t, 6> mac{};
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(word >> (40 - 8 * i));
  return mac;
}

}  // namespace

void FjelkEngine::ClearObjects() {
  pd_cache_.clear();
  qps_.clear();
  stags_.clear();
  arp_.clear();
  mac_ip_.clear();
}

// 0xC0300: the SD in bits 13:0, the PD slot in bits 24:16.
void FjelkEngine::InvalidatePd(std::uint32_t value) {
  const std::uint64_t sd = value & 0x3FFFu;
  const std::uint64_t slot = (value >> 16) & 0x1FFu;
  pd_cache_.erase(sd << 9 | slot);
}

bool FjelkEngine::ResolveHmc(std::size_t type, std::uint32_t index, std::uint64_t offset, std::uint64_t* address) {
  if (!committed_once_ || type >= kFjelkFpmTypes || index >= committed_[type]) return false;
  const std::uint64_t at = hmc_base_[type] + std::uint64_t{index} * ObjectSize(type) + offset;
  const std::uint64_t sd_index = at / kObjectsSdBytes;
  if (sd_index > 0xFFF) return false;
  const std::uint64_t sd = host_.read_sd(static_cast<std::uint32_t>(sd_index));
  if ((sd & 1u) == 0) return false;
  const std::uint64_t page = sd & ~std::uint64_t{0xFFF};
  if ((sd & 2u) != 0) {  // direct: one 2 MB page
    *address = page + at % kObjectsSdBytes;
    return true;
  }
  const std::uint64_t slot = (at / kObjectsPageBytes) % kObjectsPdsPerSd;
  const std::uint64_t key = sd_index << 9 | slot;
  auto cached = pd_cache_.find(key);
  std::uint64_t pd = 0;
  if (cached != pd_cache_.end()) {
    pd = cached->second;
  } else {
    std::uint8_t raw[8];
    if (!host_.read_dma(page + 8 * slot, raw, sizeof raw)) return false;
    pd = ObjectsLe64(raw);
    if ((pd & 1u) == 0) return false;
    pd_cache_[key] = pd;
  }
  *address = (pd & ~std::uint64_t{0xFFF}) + at % kObjectsPageBytes;
  return true;
}

bool FjelkEngine::ExecuteObject(const std::array<std::uint64_t, 8>& q, std::uint8_t opcode, Outcome* out) {
  switch (opcode) {
    case kObjectsOpQpCreate: *out = CreateQp(q, false); return true;
    case kObjectsOpQpModify: *out = CreateQp(q, true); return true;
    case kObjectsOpQpDestroy: *out = DestroyQp(q); return true;
    case kObjectsOpFlushQp: *out = FlushQp(q); return true;
    case kObjectsOpUploadContext: *out = UploadQp(q); return true;
    case kObjectsOpCqModify: *out = ModifyCq(q); return true;
    case kObjectsOpAllocStag: *out = AllocStag(q); return true;
    case kObjectsOpRegisterMr: *out = RegisterStag(q); return true;
    case kObjectsOpDeallocStag: *out = DeallocStag(q); return true;
    case kObjectsOpQueryStag: *out = QueryStag(q); return true;
    case kObjectsOpArp: *out = ManageArp(q); return true;
    case kObjectsOpApbvt: *out = ManageApbvt(q); return true;
    case kObjectsOpAllocateMacIp: *out = AllocateMacIp(); return true;
    case kObjectsOpMacIp: *out = ManageMacIp(q); return true;
    case kObjectsOpSetHmcProfile: *out = {}; return true;
    default: return false;
  }
}

FjelkEngine::Outcome FjelkEngine::Fail(std::uint16_t major, std::uint16_t minor) {
  Outcome out;
  out.ok = false;
  out.major = major;
  out.minor = minor;
  return out;
}

// Decodes a QP from its context image in the HMC.
bool FjelkEngine::LoadQp(std::uint64_t context, Qp* qp) {
  std::uint8_t image[kObjectsQpContextBytes];
  if (!host_.read_dma(context, image, sizeof image)) return false;
  const std::uint64_t q0 = ObjectsLe64(image), q24 = ObjectsLe64(image + 24);
  qp->context = context;
  qp->sq = ObjectsLe64(image + 8);
  qp->rq = ObjectsLe64(image + 16);
  qp->sq_slots = 4u << ObjectsField(q24, 12, 4);
  qp->rq_wqe_bytes = 32u << ObjectsField(q0, 8, 2);
  qp->rq_wqes = ((4u << ObjectsField(q24, 8, 4)) * 32u) / qp->rq_wqe_bytes;
  const std::uint64_t q136 = ObjectsLe64(image + 136);
  qp->send_cq = static_cast<std::uint32_t>(ObjectsField(q136, 0, 17));
  qp->receive_cq = static_cast<std::uint32_t>(ObjectsField(q136, 32, 17));
  qp->completion_context = ObjectsLe64(image + 168);
  qp->local_port = static_cast<std::uint16_t>(ObjectsField(q24, 32, 16));
  qp->remote_port = static_cast<std::uint16_t>(ObjectsField(q24, 48, 16));
  const std::uint64_t q32 = ObjectsLe64(image + 32);
  qp->local_ip = static_cast<std::uint32_t>(q32 >> 32);
  qp->remote_ip = static_cast<std::uint32_t>(q32);
  qp->arp_index = static_cast<std::uint16_t>(ObjectsField(ObjectsLe64(image + 48), 48, 12));
  qp->pd_id = static_cast<std::uint16_t>(ObjectsField(ObjectsLe64(image + 56), 48, 15));
  return true;
}

// QP create and modify: header bits 17:0 the QP id, 48-49 its type; quad 16
// the host context, which the engine copies into the QP's HMC object, quad
// 40 the shadow area.
FjelkEngine::Outcome FjelkEngine::CreateQp(const std::array<std::uint64_t, 8>& q, bool modify) {
  const auto id = static_cast<std::uint32_t>(q[3] & 0x3FFFFu);
  const bool exists = qps_.count(id) != 0;
  if (!modify && exists) return Fail(kFjelkEngineErrInUse, 0);
  if (modify && !exists) return Fail(kFjelkEngineErrBadField, 1);
  if (id == 0 || id >= committed_[kObjectsTypeQp]) return Fail(kFjelkEngineErrBadField, 2);
  if (ObjectsBit(q[3], 45)) return Fail(kFjelkEngineErrBadField, 45);  // PBLE-mapped rings: not served
  std::uint64_t context = 0;
  if (!ResolveHmc(kObjectsTypeQp, id, 0, &context)) return Fail(kFjelkEngineErrNoRoom, 0);
  std::uint8_t image[kObjectsQpContextBytes];
  if (q[2] == 0 || q[5] == 0 || !host_.read_dma(q[2], image, sizeof image) ||
      !host_.write_dma(context, image, sizeof image))
    return Fail(kFjelkEngineErrDma, 16);
  Qp qp = modify ? qps_[id] : Qp{};
  if (!LoadQp(context, &qp)) return Fail(kFjelkEngineErrDma, 0);
  qp.shadow = q[5];
  qp.type = static_cast<std::uint8_t>(ObjectsField(q[3], 48, 2));
  if (!modify) {
    // The engine's SQ tail starts past slot 0, which the first lap skips.
    qp.sq_tail = 1;
    std::uint8_t shadow[8];
    ObjectsPut64(shadow, qp.sq_tail);
    host_.write_dma(qp.shadow, shadow, sizeof shadow);
  }
  qps_[id] = qp;
  return {};
}

FjelkEngine::Outcome FjelkEngine::DestroyQp(const std::array<std::uint64_t, 8>& q) {
  const auto id = static_cast<std::uint32_t>(q[3] & 0x3FFFFu);
  if (qps_.erase(id) == 0) return Fail(kFjelkEngineErrBadField, 1);
  return {};
}

// Flush: header bit 61 the SQ, bit 62 the RQ.
FjelkEngine::Outcome FjelkEngine::FlushQp(const std::array<std::uint64_t, 8>& q) {
  auto it = qps_.find(static_cast<std::uint32_t>(q[3] & 0x3FFFFu));
  if (it == qps_.end()) return Fail(kFjelkEngineErrBadField, 1);
  if (ObjectsBit(q[3], 61)) it->second.sq_flushed = true;
  if (ObjectsBit(q[3], 62)) it->second.rq_flushed = true;
  return {};
}

// Upload: the QP's context as the engine holds it into the buffer of quad 16.
FjelkEngine::Outcome FjelkEngine::UploadQp(const std::array<std::uint64_t, 8>& q) {
  auto it = qps_.find(static_cast<std::uint32_t>(q[3] & 0x3FFFFu));
  if (it == qps_.end()) return Fail(kFjelkEngineErrBadField, 1);
  std::uint8_t image[kObjectsQpContextBytes];
  if (q[2] == 0 || !host_.read_dma(it->second.context, image, sizeof image) ||
      !host_.write_dma(q[2], image, sizeof image))
    return Fail(kFjelkEngineErrDma, 16);
  return {};
}

// CQs other than the control one: as the control CQ's create, plus the
// CQ's HMC object, which takes the engine's copy of the CQ context.
FjelkEngine::Outcome FjelkEngine::CreateIwarpCq(const std::array<std::uint64_t, 8>& q) {
  const auto id = static_cast<std::uint32_t>(q[3] & 0x1FFFFu);
  if (cqs_.count(id) != 0) return Fail(kFjelkEngineErrInUse, 0);
  if (id >= committed_[kObjectsTypeCq]) return Fail(kFjelkEngineErrBadField, 2);
  if (ObjectsBit(q[3], 47)) return Fail(kFjelkEngineErrBadField, 47);
  if (q[0] == 0 || q[0] > 0xFFFFF || q[4] == 0 || q[5] == 0)
    return Fail(kFjelkEngineErrBadField, q[0] == 0 || q[0] > 0xFFFFF ? 0 : 32);
  std::uint64_t context = 0;
  if (!ResolveHmc(kObjectsTypeCq, id, 0, &context)) return Fail(kFjelkEngineErrNoRoom, 0);
  std::uint8_t words[kObjectsCqContextBytes];
  ObjectsPut64(words, q[4]);
  ObjectsPut64(words + 8, q[5]);
  ObjectsPut64(words + 16, q[1]);
  ObjectsPut64(words + 24, (q[0] & 0xFFFFFu) | (q[3] & (0x7Full << 24 | 1ull << 49 | 1ull << 61)));
  if (!host_.write_dma(context, words, sizeof words)) return Fail(kFjelkEngineErrDma, 0);
  Queue cq;
  cq.size = static_cast<std::uint32_t>(q[0]);
  cq.context = q[1];
  cq.ring = q[4];
  cq.shadow = q[5];
  cq.wide = ObjectsBit(q[3], 61);
  cqs_[id] = cq;
  return {};
}

// CQ modify: a resize (header bit 43) takes the new ring and size; the
// context (quad 8) always.
FjelkEngine::Outcome FjelkEngine::ModifyCq(const std::array<std::uint64_t, 8>& q) {
  const auto id = static_cast<std::uint32_t>(q[3] & 0x1FFFFu);
  auto it = cqs_.find(id);
  if (id == 0 || it == cqs_.end()) return Fail(kFjelkEngineErrBadField, 1);
  if (ObjectsBit(q[3], 47)) return Fail(kFjelkEngineErrBadField, 47);
  Queue cq = it->second;
  if (ObjectsBit(q[3], 43)) {
    if (q[0] == 0 || q[0] > 0xFFFFF || q[4] == 0) return Fail(kFjelkEngineErrBadField, 0);
    cq.size = static_cast<std::uint32_t>(q[0]);
    cq.ring = q[4];
    cq.producer = 0;
    cq.polarity = true;
  }
  cq.context = q[1];
  std::uint64_t context = 0;
  if (!ResolveHmc(kObjectsTypeCq, id, 0, &context)) return Fail(kFjelkEngineErrNoRoom, 0);
  std::uint8_t words[kObjectsCqContextBytes];
  ObjectsPut64(words, cq.ring);
  ObjectsPut64(words + 8, cq.shadow);
  ObjectsPut64(words + 16, cq.context);
  ObjectsPut64(words + 24, (cq.size & 0xFFFFFu) | (q[3] & (0x7Full << 24 | 1ull << 49 | 1ull << 61)));
  if (!host_.write_dma(context, words, sizeof words)) return Fail(kFjelkEngineErrDma, 0);
  it->second = cq;
  return {};
}

namespace {

std::uint32_t ObjectsStagIndex(std::uint64_t quad16) { return static_cast<std::uint32_t>((quad16 >> 8) & 0xFFFFFFu); }
std::uint16_t ObjectsPd(std::uint64_t quad8) { return static_cast<std::uint16_t>(ObjectsField(quad8, 48, 15)); }

}  // namespace

// Allocate: quad 16 bits 31:8 the index, quad 8 the length (45:0) and the
// PD (62:48); header bit 43 a region, clear a window.
FjelkEngine::Outcome FjelkEngine::AllocStag(const std::array<std::uint64_t, 8>& q) {
  const std::uint32_t index = ObjectsStagIndex(q[2]);
  if (stags_.count(index) != 0) return Fail(kFjelkEngineErrInUse, 0);
  if (index == 0 || index >= committed_[kObjectsTypeMr]) return Fail(kFjelkEngineErrBadField, 2);
  std::uint64_t context = 0;
  if (!ResolveHmc(kObjectsTypeMr, index, 0, &context)) return Fail(kFjelkEngineErrNoRoom, 0);
  Stag stag;
  stag.region = ObjectsBit(q[3], 43);
  stag.pd_id = ObjectsPd(q[1]);
  stag.length = ObjectsField(q[1], 0, 46);
  stag.access = static_cast<std::uint8_t>(ObjectsField(q[3], 48, 5));
  stag.context = context;
  std::uint8_t words[kObjectsStagContextBytes] = {};
  ObjectsPut64(words, q[1]);
  ObjectsPut64(words + 8, q[2]);
  ObjectsPut64(words + 24, q[3] & ~(0x3Full << 32 | 1ull << 63));
  if (!host_.write_dma(context, words, sizeof words)) return Fail(kFjelkEngineErrDma, 0);
  stags_[index] = stag;
  return {};
}

// Register a region on an allocated STag of the same PD: quad 16 the
// index and key (7:0), quad 32 the bus address, quad 0 the virtual address
// (header bit 59) or first-byte offset, quad 8 length and PD. Regions
// described by PBLEs (header bits 45:44) are not served.
FjelkEngine::Outcome FjelkEngine::RegisterStag(const std::array<std::uint64_t, 8>& q) {
  auto it = stags_.find(ObjectsStagIndex(q[2]));
  if (it == stags_.end() || !it->second.region) return Fail(kFjelkEngineErrBadField, 1);
  Stag& stag = it->second;
  if (stag.registered) return Fail(kFjelkEngineErrInUse, 0);
  if (ObjectsPd(q[1]) != stag.pd_id) return Fail(kFjelkEngineErrBadField, 48);
  if (ObjectsField(q[3], 44, 2) != 0) return Fail(kFjelkEngineErrBadField, 44);
  if (q[4] == 0) return Fail(kFjelkEngineErrBadField, 32);
  stag.registered = true;
  stag.key = static_cast<std::uint8_t>(q[2]);
  stag.address = q[4];
  stag.va = q[0];
  stag.virtual_addressed = ObjectsBit(q[3], 59);
  stag.length = ObjectsField(q[1], 0, 46);
  stag.access = static_cast<std::uint8_t>(ObjectsField(q[3], 48, 5));
  std::uint8_t words[kObjectsStagContextBytes] = {};
  ObjectsPut64(words, q[1]);
  ObjectsPut64(words + 8, q[2]);
  ObjectsPut64(words + 16, q[4]);
  ObjectsPut64(words + 24, q[3] & ~(0x3Full << 32 | 1ull << 63));
  ObjectsPut64(words + 32, q[0]);
  if (!host_.write_dma(stag.context, words, sizeof words)) return Fail(kFjelkEngineErrDma, 0);
  return {};
}

// Free: the index and the PD must name an allocated STag (the kind bit,
// header bit 43, is not checked: a region may be freed as either).
FjelkEngine::Outcome FjelkEngine::DeallocStag(const std::array<std::uint64_t, 8>& q) {
  auto it = stags_.find(ObjectsStagIndex(q[2]));
  if (it == stags_.end() || it->second.pd_id != ObjectsPd(q[1])) return Fail(kFjelkEngineErrBadField, 1);
  stags_.erase(it);
  return {};
}

// Query: answers the STag's key in the operation return (bit 8 set when
// a region is registered on it).
FjelkEngine::Outcome FjelkEngine::QueryStag(const std::array<std::uint64_t, 8>& q) {
  auto it = stags_.find(ObjectsStagIndex(q[2]));
  if (it == stags_.end()) return Fail(kFjelkEngineErrBadField, 1);
  Outcome out;
  out.op_ret = it->second.key | (it->second.registered ? 0x100u : 0u);
  return out;
}

// ARP cache: header bits 11:0 the index, bit 42 add, 43 permanent, 44
// query; quad 8 the reach value, quad 16 the MAC.
FjelkEngine::Outcome FjelkEngine::ManageArp(const std::array<std::uint64_t, 8>& q) {
  const auto index = static_cast<std::uint16_t>(q[3] & 0xFFFu);
  auto it = arp_.find(index);
  if (ObjectsBit(q[3], 44)) {
    if (it == arp_.end()) return Fail(kFjelkEngineErrBadField, 1);
    return {};
  }
  if (ObjectsBit(q[3], 42)) {
    if (it != arp_.end()) return Fail(kFjelkEngineErrInUse, 0);
    ArpEntry entry;
    entry.mac = ObjectsMac(q[2]);
    entry.reach = static_cast<std::uint32_t>(q[1]);
    entry.permanent = ObjectsBit(q[3], 43);
    arp_[index] = entry;
    return {};
  }
  if (it == arp_.end()) return Fail(kFjelkEngineErrBadField, 1);
  arp_.erase(it);
  return {};
}

// Port bit vector: quad 16 the port, header bit 62 add (clear: remove).
// One bit per port in the vector's HMC object.
FjelkEngine::Outcome FjelkEngine::ManageApbvt(const std::array<std::uint64_t, 8>& q) {
  const auto port = static_cast<std::uint16_t>(q[2]);
  std::uint64_t at = 0;
  if (!ResolveHmc(kObjectsTypeApbvt, 0, port / 8, &at)) return Fail(kFjelkEngineErrNoRoom, 0);
  std::uint8_t byte = 0;
  if (!host_.read_dma(at, &byte, 1)) return Fail(kFjelkEngineErrDma, 0);
  const auto bit = static_cast<std::uint8_t>(1u << (port % 8));
  const bool add = ObjectsBit(q[3], 62);
  // The vector holds one bit per port and nothing more: setting a set bit
  // or clearing a clear one changes nothing and is no error (two
  // connections on one local port both add it, and both remove it).
  byte = static_cast<std::uint8_t>(add ? byte | bit : byte & ~bit);
  if (!host_.write_dma(at, &byte, 1)) return Fail(kFjelkEngineErrDma, 0);
  return {};
}

std::vector<std::uint16_t> FjelkEngine::apbvt_ports() {
  std::vector<std::uint16_t> ports;
  for (std::uint32_t page = 0; page < kObjectsApbvtBytes; page += kObjectsPageBytes) {
    std::uint64_t at = 0;
    std::uint8_t bytes[kObjectsPageBytes];
    if (!ResolveHmc(kObjectsTypeApbvt, 0, page, &at) || !host_.read_dma(at, bytes, sizeof bytes)) return {};
    for (std::uint32_t i = 0; i < kObjectsPageBytes; ++i)
      for (unsigned b = 0; b < 8; ++b)
        if ((bytes[i] >> b) & 1u) ports.push_back(static_cast<std::uint16_t>((page + i) * 8 + b));
  }
  return ports;
}

// Allocate a local MAC/IP entry: the lowest free index, in the operation
// return.
FjelkEngine::Outcome FjelkEngine::AllocateMacIp() {
  for (std::uint32_t index = 0; index < kObjectsMacIpEntries; ++index) {
    if (mac_ip_.count(static_cast<std::uint8_t>(index)) != 0) continue;
    mac_ip_[static_cast<std::uint8_t>(index)] = MacIpEntry{};
    Outcome out;
    out.op_ret = index;
    return out;
  }
  return Fail(kFjelkEngineErrNoRoom, 0);
}

// Add (header bit 62 clear: quad 32 the MAC) or delete (bit 62) the entry
// of header bits 5:0, which an allocation handed out.
FjelkEngine::Outcome FjelkEngine::ManageMacIp(const std::array<std::uint64_t, 8>& q) {
  const auto index = static_cast<std::uint8_t>(q[3] & 0x3Fu);
  auto it = mac_ip_.find(index);
  if (it == mac_ip_.end()) return Fail(kFjelkEngineErrBadField, 1);
  if (ObjectsBit(q[3], 62)) {
    mac_ip_.erase(it);
    return {};
  }
  if (it->second.has_mac) return Fail(kFjelkEngineErrInUse, 0);
  it->second.has_mac = true;
  it->second.mac = ObjectsMac(q[4]);
  return {};
}

}  // namespace sim
