// Skimmet flow steering of the Frandle generation (also run by the Mendo
// types): table set-up and re-initialisation, the global input masks, perfect
// and signature filters, and the software side of the table's hashes.
#include <cstddef>
#include <utility>

#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kControl = 0x0EE00;
constexpr std::uint32_t kCloudMac = 0x0EE0C;
constexpr std::uint32_t kCloudMacHigh = 0x0EE10;
constexpr std::uint32_t kCloudTunnelId = 0x0EE14;
constexpr std::uint32_t kSrcAddr = 0x0EE18;
constexpr std::uint32_t kDstAddr = 0x0EE1C;
constexpr std::uint32_t kPorts = 0x0EE20;
constexpr std::uint32_t kVlan = 0x0EE24;
constexpr std::uint32_t kHash = 0x0EE28;
constexpr std::uint32_t kCommand = 0x0EE2C;
constexpr std::uint32_t kFreeCount = 0x0EE38;
constexpr std::uint32_t kDstAddrMask = 0x0EE3C;
constexpr std::uint32_t kSrcAddrMask = 0x0EE40;
constexpr std::uint32_t kTcpMask = 0x0EE44;
constexpr std::uint32_t kUdpMask = 0x0EE48;
// Read and discarded after a re-initialisation, purely for the effect of the reads on the
// counters.
constexpr std::uint32_t kStatistics[] = {0x0EE4C, 0x0EE50, 0x0EE54, 0x0EE58, 0x0EE5C};
constexpr std::uint32_t kBucketKeyReg = 0x0EE68;
constexpr std::uint32_t kSignatureKeyReg = 0x0EE6C;
constexpr std::uint32_t kMask = 0x0EE70;
constexpr std::uint32_t kIp6Mask = 0x0EE74;
constexpr std::uint32_t kSctpMask = 0x0EE78;

// Control bits.
constexpr std::uint32_t kControlInitDone = 1u << 3;
constexpr std::uint32_t kControlSignature = 0x4A060000;
// Bits 14:8 hold the drop queue, as varn_set_skimt_drop_queue_frandle shows; here they are 0x7F,
// matching kDropQueue.
constexpr std::uint32_t kControlPerfect = 0x4A067F30;
constexpr std::uint32_t kControlCloud = 1u << 22;
// Covers the queue field in bits 14:8 and also bit 3, the init-done flag.
constexpr std::uint32_t kControlDropQueueBits = 0x7F08;
constexpr std::uint32_t kControlDropQueueEnable = 1u << 15;

// Command bits.
constexpr std::uint32_t kCommandBusy = 0x3;
constexpr std::uint32_t kCommandRemove = 0x2;
constexpr std::uint32_t kCommandQuery = 0x3;
constexpr std::uint32_t kCommandFound = 1u << 2;
constexpr std::uint32_t kCommandClearTable = 1u << 8;
constexpr std::uint32_t kCommandAdd = 0x8809;
constexpr std::uint32_t kCommandAddDrop = 0x8A09;
constexpr std::uint32_t kCommandTunnel = 1u << 23;
constexpr std::uint8_t kDropQueue = 127;

// Mask-register bits (a set bit leaves the field out of the match).
constexpr std::uint32_t kMaskVlanId = 1u << 0;
constexpr std::uint32_t kMaskVlanPriority = 1u << 1;
constexpr std::uint32_t kMaskPool = 1u << 2;
constexpr std::uint32_t kMaskL4Type = 1u << 3;
constexpr std::uint32_t kMaskFlex = 1u << 4;
constexpr std::uint32_t kMaskDstIp6 = 1u << 5;
constexpr std::uint32_t kMaskCloud = 1u << 6;

constexpr std::uint32_t kPolls = 10;
constexpr std::uint32_t kCommandPollUs = 10;

// Key bits present in both keys. Their terms belong to both hashes, so they are gathered once and
// folded into each at the end.
constexpr std::uint32_t kCommonKey = VARN_SKIMT_BUCKET_KEY & VARN_SKIMT_SIGNATURE_KEY;

bool HasSctpMask(const VARN_HW* hw) {
  return hw->mac.type == VARN_MAC_MENDO || hw->mac.type == VARN_MAC_MENDOEM_X || hw->mac.type == VARN_MAC_MENDOEM_A;
}

// Reads two bytes in network order, so {0x12, 0x34} gives 0x1234 on any host.
std::uint16_t Host16(const std::uint8_t* network) {
  return static_cast<std::uint16_t>(network[0] << 8 | network[1]);
}

std::uint32_t Host32(const std::uint8_t* network) {
  return std::uint32_t{network[0]} << 24 | std::uint32_t{network[1]} << 16 | std::uint32_t{network[2]} << 8 |
         network[3];
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of the pointer
// matters.
std::uint32_t Le32(const std::uint8_t* bytes) {
  return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

std::uint32_t Swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Exchanges the 16-bit halves: 0x11223344 becomes 0x33441122.
std::uint32_t Rotate16(std::uint32_t v) { return v >> 16 | v << 16; }

// Mirrors the bit order, so 0x0001 becomes 0x8000 and 0xFF00 becomes 0x00FF.
std::uint16_t Reverse16(std::uint16_t v) {
  std::uint16_t r = 0;
  for (unsigned i = 0; i < 16; ++i)
    if ((v >> i) & 1u) r = static_cast<std::uint16_t>(r | 1u << (15 - i));
  return r;
}

// One bit position of the signature hash, resolved at compile time: only the
// shifts the keys select are emitted.
template <unsigned N>
inline void SignatureStep(std::uint32_t lo, std::uint32_t hi, std::uint32_t& common, std::uint32_t& bucket,
                          std::uint32_t& sig) {
  // Key bit N goes with lo and key bit N + 16 with hi. A bit found in both keys feeds only common,
  // so it must not be added to bucket or sig here as well.
  constexpr std::uint32_t low_bit = 1u << N;
  constexpr std::uint32_t high_bit = 1u << (N + 16);
  if constexpr ((kCommonKey & low_bit) != 0) {
    common ^= lo >> N;
  } else if constexpr ((VARN_SKIMT_BUCKET_KEY & low_bit) != 0) {
    bucket ^= lo >> N;
  } else if constexpr ((VARN_SKIMT_SIGNATURE_KEY & low_bit) != 0) {
    // The signature is built in the upper half, so the term is lo >> N moved up by 16, written as
    // one shift. For N = 4, bit 4 of lo moves up 12 places to bit 16.
    sig ^= lo << (16 - N);
  }
  if constexpr ((kCommonKey & high_bit) != 0) {
    common ^= hi >> N;
  } else if constexpr ((VARN_SKIMT_BUCKET_KEY & high_bit) != 0) {
    bucket ^= hi >> N;
  } else if constexpr ((VARN_SKIMT_SIGNATURE_KEY & high_bit) != 0) {
    sig ^= hi << (16 - N);
  }
}

// Runs N + 1, so a sequence of 0 to 14 covers steps 1 to 15; step 0 is run apart, before lo
// receives the flow word.
template <unsigned... N>
inline void SignatureSteps(std::uint32_t lo, std::uint32_t hi, std::uint32_t& common, std::uint32_t& bucket,
                           std::uint32_t& sig, std::integer_sequence<unsigned, N...>) {
  (SignatureStep<N + 1>(lo, hi, common, bucket, sig), ...);
}

// The perfect-filter hash needs only the bucket key, so there is no common part to split off.
template <unsigned N>
inline void BucketStep(std::uint32_t lo, std::uint32_t hi, std::uint32_t& bucket) {
  if constexpr ((VARN_SKIMT_BUCKET_KEY & (1u << N)) != 0) bucket ^= lo >> N;
  if constexpr ((VARN_SKIMT_BUCKET_KEY & (1u << (N + 16))) != 0) bucket ^= hi >> N;
}

template <unsigned... N>
inline void BucketSteps(std::uint32_t lo, std::uint32_t hi, std::uint32_t& bucket,
                        std::integer_sequence<unsigned, N...>) {
  (BucketStep<N>(lo, hi, bucket), ...);
}

// Exact inverse of varn_skimt_word: the low byte goes first on any host. The index counts 32-bit
// words and is not checked.
void StoreWord(VARN_SKIMT_FLOW_INPUT* record, unsigned index, std::uint32_t value) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(record) + 4 * index;
  for (unsigned k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Polls the control register for the end of the table's initialisation.
bool WaitInitDone(VARN_HW* hw) {
  // Ten reads with 1 ms between them, so the wait ends after about 9 ms; the first read comes
  // without delay.
  for (std::uint32_t i = 0; i < kPolls; ++i) {
    if (i != 0) varn_msec_delay(1);
    if ((varn_rd32(hw, kControl) & kControlInitDone) != 0) return true;
  }
  return false;
}

void ToggleClearTable(VARN_HW* hw) {
  // Sets the clear bit and takes it away again. Each write is flushed so that the device sees two
  // separate steps, and the other command bits keep the value just read.
  const std::uint32_t command = varn_rd32(hw, kCommand);
  varn_wr32(hw, kCommand, command | kCommandClearTable);
  varn_flush(hw);
  varn_wr32(hw, kCommand, command & ~kCommandClearTable);
  varn_flush(hw);
}

// The table takes 32 << code KB of the receive packet buffer as headroom.
void ReserveBuffer(VARN_HW* hw, std::uint32_t allocation) {
  // Without this operation the packet buffer is left as it is. Allocation code 2, for example,
  // asks for 128 KB.
  if (hw->mac.ops.setup_rx_packet_buffers != nullptr)
    hw->mac.ops.setup_rx_packet_buffers(hw, 0, 32u << allocation, 0);
}

}  // namespace

// The record is read as raw bytes, so a field in network order arrives with its bytes in memory
// order; users that need host order swap the word.
std::uint32_t varn_skimt_word(const VARN_SKIMT_FLOW_INPUT* record, unsigned index) {
  return Le32(reinterpret_cast<const std::uint8_t*>(record) + 4 * index);
}

// XOR of words 1 to 13. Word 0 is left out because both hashes mix it in separately, as the flow
// word.
std::uint32_t varn_skimt_common_word(const VARN_SKIMT_FLOW_INPUT* record) {
  std::uint32_t c = 0;
  for (unsigned i = 1; i < 14; ++i) c ^= varn_skimt_word(record, i);
  return c;
}

// ---- hashes ----

std::uint32_t varn_skimt_compute_signature_hash_frandle(std::uint32_t input_word, std::uint32_t common_word) {
  // Returns the value laid out for the hash register, with the bucket in bits 14:0 and the
  // signature in bits 30:16. The words are swapped first so that the hash works on network order
  // as a number.
  const std::uint32_t v = Swap32(input_word);
  std::uint32_t hi = Swap32(common_word);
  std::uint32_t lo = Rotate16(hi);
  std::uint32_t common = 0, bucket = 0, sig = 0;
  // An input word of 0x00000100, flow type 1, swaps to v = 0x00010000. hi is then XORed with
  // 0x00010001 and, after step 0, lo with 0x00010000.
  hi ^= v ^ (v >> 16);
  SignatureStep<0>(lo, hi, common, bucket, sig);
  // The flow word enters the low half only after bit 0.
  lo ^= v ^ (v << 16);
  SignatureSteps(lo, hi, common, bucket, sig, std::make_integer_sequence<unsigned, 15>{});
  // The shared terms are folded into both results here: as they stand for the bucket, and moved up
  // 16 bits for the signature.
  bucket = (bucket ^ common) & 0x7FFFu;
  sig = (sig ^ (common << 16)) & 0x7FFF0000u;
  return sig | bucket;
}

void varn_skimt_compute_bucket_hash_frandle(VARN_SKIMT_FLOW_INPUT* flow, const VARN_SKIMT_FLOW_INPUT* mask) {
  if (flow == nullptr || mask == nullptr) return;
  // Changes the caller's flow: bits outside the mask are gone afterwards. The hash and the match
  // values written later then agree on the same masked fields.
  for (unsigned i = 0; i < 14; ++i) StoreWord(flow, i, varn_skimt_word(flow, i) & varn_skimt_word(mask, i));
  const std::uint32_t v = Swap32(varn_skimt_word(flow, 0));
  std::uint32_t hi = Swap32(varn_skimt_common_word(flow));
  std::uint32_t lo = Rotate16(hi);
  // Both halves take the flow word before step 0, unlike the signature hash, where lo takes it
  // after that step.
  hi ^= v ^ (v >> 16);
  lo ^= v ^ (v << 16);
  std::uint32_t bucket = 0;
  BucketSteps(lo, hi, bucket, std::make_integer_sequence<unsigned, 16>{});
  // Perfect filters use 13 bucket bits, against 15 in the signature hash.
  bucket &= 0x1FFFu;
  // Stored low byte first, the order in which the write and erase routines read it back: bucket
  // 0x1234 is kept as 0x34, 0x12.
  flow->bucket_hash[0] = static_cast<std::uint8_t>(bucket);
  flow->bucket_hash[1] = static_cast<std::uint8_t>(bucket >> 8);
}

// The mask registers take port bits mirrored, with the destination in the upper half. Masks of
// 0xFF00 for the source and 0xFFFF for the destination give 0xFFFF00FF.
std::uint32_t varn_skimt_reverse_port_mask_frandle(const VARN_SKIMT_FLOW_INPUT* mask) {
  if (mask == nullptr) return 0;
  const std::uint16_t src = Reverse16(Host16(mask->src_port));
  const std::uint16_t dst = Reverse16(Host16(mask->dst_port));
  return std::uint32_t{dst} << 16 | src;
}

// ---- table set-up ----

VARN_STATUS varn_init_skimt_signature_frandle(VARN_HW* hw, std::uint32_t allocation) {
  varn_entering("varn_init_skimt_signature_frandle");
  // Only two bits are kept, so an allocation code of 5 acts as 1. The buffer is then reserved
  // before the table is enabled.
  allocation &= 0x3u;
  ReserveBuffer(hw, allocation);
  // Leaves VLAN and pool out of the match, in step with varn_skimt_add_signature_filter_frandle,
  // which drops them from the hash.
  varn_wr32(hw, kMask, kMaskVlanId | kMaskVlanPriority | kMaskPool);
  varn_skimt_enable_frandle(hw, allocation | kControlSignature);
  return VARN_SUCCESS;
}

VARN_STATUS varn_init_skimt_perfect_frandle(VARN_HW* hw, std::uint32_t allocation, bool cloud_mode) {
  varn_entering("varn_init_skimt_perfect_frandle");
  allocation &= 0x3u;
  ReserveBuffer(hw, allocation);
  // The result reports success even if initialisation runs out of time; the enable routine only
  // logs that.
  varn_skimt_enable_frandle(hw, allocation | kControlPerfect | (cloud_mode ? kControlCloud : 0u));
  return VARN_SUCCESS;
}

// The keys go in before the control word, because writing control starts the initialisation that
// the poll then waits for.
void varn_skimt_enable_frandle(VARN_HW* hw, std::uint32_t control) {
  varn_entering("varn_skimt_enable_frandle");
  varn_wr32(hw, kBucketKeyReg, VARN_SKIMT_BUCKET_KEY);
  varn_wr32(hw, kSignatureKeyReg, VARN_SKIMT_SIGNATURE_KEY);
  varn_wr32(hw, kControl, control);
  varn_flush(hw);
  if (!WaitInitDone(hw)) varn_debug("%s: Skimmet poll time exceeded!\n", "varn_skimt_enable_frandle");
}

// Waits at most ten reads, 10 us apart. The last value read is handed back even on timeout, and
// the pointer may be null.
VARN_STATUS varn_skimt_poll_command_frandle(VARN_HW* hw, std::uint32_t* command) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < kPolls; ++i) {
    value = varn_rd32(hw, kCommand);
    if ((value & kCommandBusy) == 0) {
      if (command != nullptr) *command = value;
      return VARN_SUCCESS;
    }
    varn_usec_delay(kCommandPollUs);
  }
  if (command != nullptr) *command = value;
  return VARN_ERR_SKIMT_CMD_INCOMPLETE;
}

VARN_STATUS varn_reinit_skimt_tables_frandle(VARN_HW* hw) {
  varn_entering("varn_reinit_skimt_tables_frandle");
  // Read first so that the same mode and allocation can be written back to restart the table.
  const std::uint32_t control = varn_rd32(hw, kControl);
  std::uint32_t command = 0;
  // A command still running would work on a table being cleared, so nothing is changed until the
  // last one has finished.
  const VARN_STATUS status = varn_skimt_poll_command_frandle(hw, &command);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: Skimmet previous command did not complete, aborting table re-initialization.\n",
               "varn_reinit_skimt_tables_frandle");
    return status;
  }
  varn_wr32(hw, kFreeCount, 0);
  varn_flush(hw);
  ToggleClearTable(hw);
  varn_wr32(hw, kHash, 0);
  varn_flush(hw);
  // Writing the control word back with the done bit clear starts a new initialisation; the poll
  // then cannot mistake the earlier completion for this one.
  varn_wr32(hw, kControl, control & ~kControlInitDone);
  varn_flush(hw);
  if (!WaitInitDone(hw)) {
    varn_debug("%s: Skimmet Signature poll time exceeded!\n", "varn_reinit_skimt_tables_frandle");
    return VARN_ERR_SKIMT_REINIT_FAILED;
  }
  for (std::uint32_t reg : kStatistics) (void)varn_rd32(hw, reg);
  return VARN_SUCCESS;
}

void varn_set_skimt_drop_queue_frandle(VARN_HW* hw, std::uint8_t queue) {
  varn_entering("varn_set_skimt_drop_queue_frandle");
  // Replaces the queue field and drops the old done bit in the same mask. Queue 5 gives 0x500;
  // only the low seven bits of the queue count.
  std::uint32_t control = (varn_rd32(hw, kControl) & ~kControlDropQueueBits) | std::uint32_t{queue & 0x7Fu} << 8;
  if (HasSctpMask(hw)) control |= kControlDropQueueEnable;
  // The new control word restarts the table through the enable routine, so filters must be added
  // again afterwards.
  ToggleClearTable(hw);
  varn_skimt_enable_frandle(hw, control);
}

// ---- input masks ----

VARN_STATUS varn_skimt_set_input_mask_frandle(VARN_HW* hw, const VARN_SKIMT_FLOW_INPUT* m, bool cloud_mode) {
  varn_entering("varn_skimt_set_input_mask_frandle");
  static const char* const kName = "varn_skimt_set_input_mask_frandle";
  if (m == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  // Only logged, not refused.
  if (m->bucket_hash[0] != 0 || m->bucket_hash[1] != 0)
    varn_debug("%s:  bucket hash should always be 0 in mask\n", kName);

  std::uint32_t mask = kMaskDstIp6;
  // The pool is compared as a whole or not at all; a partial mask is an error.
  switch (m->pool & 0x7Fu) {
    case 0x00: mask |= kMaskPool; break;
    case 0x7F: break;
    default: varn_debug("%s:  Error on vm pool mask\n", kName); return VARN_ERR_CONFIG;
  }
  const std::uint16_t src_port = Host16(m->src_port);
  const std::uint16_t dst_port = Host16(m->dst_port);
  switch (m->flow_type & 0x3u) {
    case 0:
      // With the layer-4 type ignored there is no telling what the port bytes mean, so a port mask
      // is refused.
      if (src_port != 0 || dst_port != 0) {
        varn_debug("%s:  Error on src/dst port mask\n", kName);
        return VARN_ERR_CONFIG;
      }
      mask |= kMaskL4Type;
      break;
    case 3: break;
    default: varn_debug("%s:  Error on flow type mask\n", kName); return VARN_ERR_CONFIG;
  }
  // The VLAN mask is taken whole: the id, the priority, both or neither.
  switch (Host16(m->vlan)) {
    // Bit 12 lies outside both accepted parts, the id 0x0FFF and the priority 0xE000. Even a full
    // 0xFFFF is therefore refused; use 0xEFFF to compare both.
    case 0x0000: mask |= kMaskVlanId | kMaskVlanPriority; break;
    case 0x0FFF: mask |= kMaskVlanPriority; break;
    case 0xE000: mask |= kMaskVlanId; break;
    case 0xEFFF: break;
    default: varn_debug("%s:  Error on VLAN mask\n", kName); return VARN_ERR_CONFIG;
  }
  switch (Host16(m->flex_bytes)) {
    case 0x0000: mask |= kMaskFlex; break;
    case 0xFFFF: break;
    default: varn_debug("%s:  Error on flexible byte mask\n", kName); return VARN_ERR_CONFIG;
  }

  if (cloud_mode) {
    mask |= kMaskCloud;
    // Ignore bits that are set in every case; the switches add one group for each field left out.
    // Comparing the MAC, the tunnel type and 24 bits of tunnel id adds only 0x1000, giving
    // 0xFFFF140F.
    std::uint32_t cloud = 0xFFFF040Fu;
    // Only the first byte of the MAC mask is looked at, and it stands for all six.
    switch (m->inner_mac[0]) {
      case 0x00: cloud |= 0x3F0u; break;
      case 0xFF: break;
      default: varn_debug("%s:  Error on inner_mac byte mask\n", kName); return VARN_ERR_CONFIG;
    }
    switch (Host32(m->tunnel_id)) {
      case 0x00000000u: cloud |= 0xF000u; break;
      case 0x00FFFFFFu: cloud |= 0x1000u; break;
      case 0xFFFFFFFFu: break;
      default: varn_debug("%s:  Error on TNI/VNI byte mask\n", kName); return VARN_ERR_CONFIG;
    }
    switch (Host16(m->tunnel_type)) {
      case 0x0000: cloud |= 0x800u; break;
      case 0xFFFF: break;
      default: varn_debug("%s:  Error on tunnel type byte mask\n", kName); return VARN_ERR_CONFIG;
    }
    varn_wr32(hw, kIp6Mask, cloud);
    // All ones here and in the writes below: ports and IP addresses take no part in a cloud-mode
    // match.
    varn_wr32(hw, kTcpMask, 0xFFFFFFFFu);
    varn_wr32(hw, kUdpMask, 0xFFFFFFFFu);
    varn_wr32(hw, kDstAddrMask, 0xFFFFFFFFu);
    varn_wr32(hw, kSrcAddrMask, 0xFFFFFFFFu);
    if (HasSctpMask(hw)) varn_wr32(hw, kSctpMask, 0xFFFFFFFFu);
    varn_wr32(hw, kMask, mask);
    return VARN_SUCCESS;
  }

  varn_wr32(hw, kMask, mask);
  // Mirrored masks of 0xFFFF00FF, for example, are written as 0x0000FF00. TCP, UDP and, where the
  // MAC has it, SCTP share this one value.
  const std::uint32_t ports = ~varn_skimt_reverse_port_mask_frandle(m);
  varn_wr32(hw, kTcpMask, ports);
  varn_wr32(hw, kUdpMask, ports);
  if (HasSctpMask(hw)) varn_wr32(hw, kSctpMask, ports);
  // Words 1 and 5 are the first words of the destination and source addresses, the same ones the
  // filter write uses.
  const std::uint32_t dst = varn_skimt_word(m, 1);
  const std::uint32_t src = varn_skimt_word(m, 5);
  varn_wr32(hw, kSrcAddrMask, ~src);
  varn_wr32(hw, kDstAddrMask, ~dst);
  // Packs the low halves of both masks into one register, destination on top. A full destination
  // mask and an empty source mask give 0x0000FFFF.
  varn_wr32(hw, kIp6Mask, ~((dst & 0xFFFFu) << 16 | (src & 0xFFFFu)));
  return VARN_SUCCESS;
}

// ---- filters ----

VARN_STATUS varn_skimt_add_perfect_filter_frandle(VARN_HW* hw, VARN_SKIMT_FLOW_INPUT* flow,
                                                  VARN_SKIMT_FLOW_INPUT* mask, std::uint16_t soft_id,
                                                  std::uint8_t queue, bool cloud_mode) {
  // Programs the global masks, hashes the masked flow and writes the filter. Both records are
  // changed: the mask gets a flow type, and the flow is masked and receives its bucket hash. Keep
  // the changed flow, because erasing needs that hash.
  varn_entering("varn_skimt_add_perfect_filter_frandle");
  static const char* const kName = "varn_skimt_add_perfect_filter_frandle";
  if (flow == nullptr || mask == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  const bool ports = flow->src_port[0] != 0 || flow->src_port[1] != 0 || flow->dst_port[0] != 0 ||
                     flow->dst_port[1] != 0;
  switch (flow->flow_type) {
    case 0: case 4: case 16: case 20:
      if (ports) {
        varn_debug("%s:  Error on src/dst port\n", kName);
        return VARN_ERR_CONFIG;
      }
      // The low two bits of 4 are zero, so the mask routine ignores the layer-4 type; it then also
      // requires the mask's ports to be zero.
      mask->flow_type = 4;
      break;
    case 3: case 7: case 19: case 23:
      if (ports) {
        varn_debug("%s:  Error on src/dst port\n", kName);
        return VARN_ERR_CONFIG;
      }
      // The layer-4 type is compared here, but the flow itself may not name a port.
      mask->flow_type = 7;
      break;
    case 1: case 2: case 5: case 6: case 17: case 18: case 21: case 22:
      mask->flow_type = 7;
      break;
    default: varn_debug("%s:  Error on flow type input\n", kName); return VARN_ERR_CONFIG;
  }
  const VARN_STATUS status = varn_skimt_set_input_mask_frandle(hw, mask, cloud_mode);
  if (status != VARN_SUCCESS) return status;
  // The mask's flow type leaves the tunnel bit out of the hash, but the
  // filter still has to be marked as a tunnel filter.
  const std::uint8_t tunnelled = flow->flow_type & VARN_SKIMT_TUNNELLED;
  varn_skimt_compute_bucket_hash_frandle(flow, mask);
  flow->flow_type = static_cast<std::uint8_t>(flow->flow_type | tunnelled);
  return varn_skimt_write_perfect_filter_frandle(hw, flow, soft_id, queue, cloud_mode);
}

// Expects a flow that has already been masked and hashed; nothing is masked or computed here, and
// the bucket hash is taken as it stands.
VARN_STATUS varn_skimt_write_perfect_filter_frandle(VARN_HW* hw, const VARN_SKIMT_FLOW_INPUT* flow,
                                                    std::uint16_t soft_id, std::uint8_t queue, bool cloud_mode) {
  varn_entering("varn_skimt_write_perfect_filter_frandle");
  if (flow == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  if (!cloud_mode) {
    varn_wr32(hw, kSrcAddr, varn_skimt_word(flow, 5));
    varn_wr32(hw, kDstAddr, varn_skimt_word(flow, 1));
    // Destination port 80 and source port 0x1234 are written as 0x00501234.
    varn_wr32(hw, kPorts, std::uint32_t{Host16(flow->dst_port)} << 16 | Host16(flow->src_port));
  }
  // The flex bytes are taken low byte first, unlike the VLAN beside them: {0x12, 0x34} gives
  // 0x3412 in the upper half.
  const std::uint32_t flex = flow->flex_bytes[0] | std::uint32_t{flow->flex_bytes[1]} << 8;
  varn_wr32(hw, kVlan, flex << 16 | Host16(flow->vlan));
  if (cloud_mode) {
    varn_wr32(hw, kCloudMac, Le32(flow->inner_mac));
    const bool tunnel_type = flow->tunnel_type[0] != 0 || flow->tunnel_type[1] != 0;
    // The tunnel type shrinks to one bit, set for any nonzero type; the last two MAC bytes fill
    // the low half.
    varn_wr32(hw, kCloudMacHigh,
              (tunnel_type ? 0x80000000u : 0u) | flow->inner_mac[4] | std::uint32_t{flow->inner_mac[5]} << 8);
    varn_wr32(hw, kCloudTunnelId, Host32(flow->tunnel_id));
  }
  const std::uint32_t bucket = flow->bucket_hash[0] | std::uint32_t{flow->bucket_hash[1]} << 8;
  // Ties the software id to the bucket. It is flushed before the command, because writing the
  // command starts the operation on what the registers hold.
  varn_wr32(hw, kHash, std::uint32_t{soft_id} << 16 | bucket);
  varn_flush(hw);

  // Only the layer-4 and IPv6 bits of the flow type go to bits 7:5; a
  // tunnelled flow is marked by bit 23 alone, and only the drop queue drops.
  std::uint32_t command = queue == kDropQueue ? kCommandAddDrop : kCommandAdd;
  if ((flow->flow_type & VARN_SKIMT_TUNNELLED) != 0) command |= kCommandTunnel;
  // Flow type 5 to queue 3 in pool 0 gives 0x8809 | 0xA0 | 0x30000 = 0x388A9.
  command |= std::uint32_t{flow->flow_type & 0x7u} << 5;
  command |= std::uint32_t{queue & 0x7Fu} << 16;
  command |= std::uint32_t{flow->pool & 0x3Fu} << 24;
  varn_wr32(hw, kCommand, command);
  if (varn_skimt_poll_command_frandle(hw, &command) != VARN_SUCCESS) {
    varn_debug("%s: Skimmet command did not complete!\n", "varn_skimt_write_perfect_filter_frandle");
    return VARN_ERR_SKIMT_CMD_INCOMPLETE;
  }
  return VARN_SUCCESS;
}

// Looks the filter up by bucket hash and software id, so both must be the ones it was added with;
// the other fields of the flow are not used.
VARN_STATUS varn_skimt_erase_perfect_filter_frandle(VARN_HW* hw, const VARN_SKIMT_FLOW_INPUT* flow,
                                                    std::uint16_t soft_id) {
  varn_entering("varn_skimt_erase_perfect_filter_frandle");
  if (flow == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  const std::uint32_t hash =
      std::uint32_t{soft_id} << 16 | flow->bucket_hash[0] | std::uint32_t{flow->bucket_hash[1]} << 8;
  varn_wr32(hw, kHash, hash);
  varn_flush(hw);
  varn_wr32(hw, kCommand, kCommandQuery);
  std::uint32_t command = 0;
  if (varn_skimt_poll_command_frandle(hw, &command) != VARN_SUCCESS) {
    varn_debug("%s: Skimmet command did not complete!\n", "varn_skimt_erase_perfect_filter_frandle");
    return VARN_ERR_SKIMT_CMD_INCOMPLETE;
  }
  // A filter that is not in the table counts as erased, so the call succeeds without sending a
  // remove.
  if ((command & kCommandFound) != 0) {
    // The hash register is loaded again so that the remove acts on the same entry as the query.
    // The call then returns without polling for the end of the removal.
    varn_wr32(hw, kHash, hash);
    varn_flush(hw);
    varn_wr32(hw, kCommand, kCommandRemove);
  }
  return VARN_SUCCESS;
}

void varn_skimt_add_signature_filter_frandle(VARN_HW* hw, std::uint32_t input_word, std::uint32_t common_word,
                                             std::uint8_t queue) {
  varn_entering("varn_skimt_add_signature_filter_frandle");
  // The flow type is the second byte of the input word, bits 15:8; the tunnel flag is tested
  // apart, because the type check looks at the low four bits only.
  const std::uint32_t flow_type = (input_word >> 8) & 0xFFu;
  const bool tunnelled = (flow_type & VARN_SKIMT_TUNNELLED) != 0;
  const std::uint32_t type = flow_type & 0xFu;
  switch (type) {
    case 1: case 2: case 3: case 5: case 6: case 7: break;
    // Types 0 and 4, which carry no layer-4 protocol, end here too. The caller gets no status,
    // only the log line.
    default:
      varn_debug("%s:  Error on flow type input\n", "varn_skimt_add_signature_filter_frandle");
      return;
  }
  // Type 1 to queue 2 gives 0x8809 | 0x20 | 0x20000 = 0x28829. Queue numbers above 127 lose their
  // top bit.
  std::uint32_t command = kCommandAdd | type << 5 | std::uint32_t{queue & 0x7Fu} << 16;
  if (tunnelled) command |= kCommandTunnel;
  // Pool and VLAN are left out of the signature.
  const std::uint32_t hash = varn_skimt_compute_signature_hash_frandle(input_word & 0x0000FF00u, common_word);
  // The hash goes in before the command that uses it. The command is not polled, so its outcome is
  // not reported.
  varn_wr32(hw, kHash, hash);
  varn_wr32(hw, kCommand, command);
  varn_debug("%s: Tx Queue=%x hash=%x\n", "varn_skimt_add_signature_filter_frandle", static_cast<unsigned>(queue),
             static_cast<unsigned>(hash));
}
