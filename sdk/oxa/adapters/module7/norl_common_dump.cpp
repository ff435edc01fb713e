/*
 * Turns adapter state into log text and unpacks bit-packed context images into plain records. The
 * capability printers go from device to function level, each with its own prefix, and share one
 * common routine that ends with the LED and SDP pin lists. Unpacking walks a descriptor table and
 * hands each entry to one template instantiated for four integer widths. The topology printer
 * fetches a raw buffer for a port and decodes it byte by byte within the buffer's bounds. The tree
 * printer takes the port's scheduler lock and then recurses through the nodes, asking for the
 * current element of each one.
 */
#include "sdk/oxa/adapters/module7/norl_common_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// The image is read as device memory, the record written as such (as the packer writes the image).
constexpr std::uint32_t kFromImage = NORL_DMA_TO_NONDMA;
constexpr std::uint32_t kIntoRecord = NORL_NONDMA_TO_DMA;

// Copies one bit field from the image into a field of type T in the record. With lsb 13 and width
// 3 in a byte, shift is 5 and the mask 0xE0, so image byte 1 holding 0xA0 gives 5. The shifted
// field must fit in T (lsb % 8 + width no more than its bits), and sizeof(T) bytes must be
// readable from the starting byte.
template <typename T>
void Unpack(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry) {
  constexpr unsigned kBits = sizeof(T) * 8;
  const unsigned shift = entry->lsb % 8;
  // A full-width field gets the all-ones mask directly, because shifting a 32 or 64 bit one by its
  // own width is undefined.
  T mask = entry->width >= kBits ? static_cast<T>(~T{0}) : static_cast<T>((T{1} << entry->width) - 1);
  mask = static_cast<T>(mask << shift);
  T value = 0;
  norl_memcpy(&value, image + entry->lsb / 8, sizeof(T), kFromImage);
  value = static_cast<T>((value & mask) >> shift);
  // Exactly sizeof(T) bytes are written at the entry's offset, so the table's size must match the
  // record field or its neighbours are overwritten.
  norl_memcpy(static_cast<std::uint8_t*>(record) + entry->offset, &value, sizeof(T), kIntoRecord);
}

// One pin line, through the debug output or as info.
void PinLine(NORL_HW* hw, bool debug, const char* format, const char* prefix, int a) __attribute__((format(printf, 3, 0)));
// The format must take the prefix as %s first and then one %d. In debug mode the line is tied to
// the NORL_DBG_INIT class.
void PinLine(NORL_HW* hw, bool debug, const char* format, const char* prefix, int a) {
  if (debug) {
    norl_debug(hw, NORL_DBG_INIT, format, prefix, a);
  } else {
    norl_info(hw, format, prefix, a);
  }
}
// The zero in the attribute makes the compiler check the format string itself at each call,
// without matching it to arguments, since these are named parameters and not a variadic list.
void PinLine(NORL_HW* hw, bool debug, const char* format, const char* prefix, int a, int b)
    __attribute__((format(printf, 3, 0)));
void PinLine(NORL_HW* hw, bool debug, const char* format, const char* prefix, int a, int b) {
  if (debug) {
    norl_debug(hw, NORL_DBG_INIT, format, prefix, a, b);
  } else {
    norl_info(hw, format, prefix, a, b);
  }
}

}  // namespace

// A missing port or hw returns silently, since hw is also what the log calls need.
void norl_print_port_info(const NORL_PORT_INFO* port) {
  if (port == nullptr || port->hw == nullptr) return;
  NORL_HW* hw = port->hw;
  if (hw->switch_mode) norl_info(hw, "\tphys_port = %d\n", static_cast<int>(port->phys_port));
  norl_info(hw, "\tvirt_port = %d\n", static_cast<int>(port->virt_port));
  norl_info(hw, "\tswid = %d\n", static_cast<int>(port->swid));
  norl_info(hw, "\tdflt_vsi = %d\n", static_cast<int>(port->dflt_vsi_num));
  // One number field serves both kinds of function; the flag picks the label in front of it.
  norl_info(hw, "\t%s_num = %d\n", (port->flags & NORL_PORT_FLAG_IS_VF) ? "vf" : "pf",
            static_cast<int>(port->pf_vf_num));
  norl_info(hw, "\tlast_node_teid = %d\n", static_cast<int>(port->last_node_teid));
  norl_info(hw, "\tmedia_type = %d\n", static_cast<int>(port->media_type));
  const std::uint8_t* mac = port->lan_addr;
  norl_info(hw, "\tmac_addr: %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void norl_print_led_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix, bool debug) {
  PinLine(hw, debug, "%s: led_pin_num = %d\n", prefix, static_cast<int>(caps->led_pin_num));
  // The loop covers the whole array and not led_pin_num entries, so enabled pins may lie anywhere.
  // With entries 1, 0, 1 at the start, led[0] and led[2] are printed and led[1] is skipped.
  for (std::uint32_t i = 0; i < NORL_MAX_LED_PINS; ++i) {
    if (caps->led[i]) PinLine(hw, debug, "%s: led[%d] = %d\n", prefix, static_cast<int>(i), caps->led[i]);
  }
}

void norl_print_sdp_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix, bool debug) {
  PinLine(hw, debug, "%s: sdp_pin_num = %d\n", prefix, static_cast<int>(caps->sdp_pin_num));
  for (std::uint32_t i = 0; i < NORL_MAX_SDP_PINS; ++i) {
    if (caps->sdp[i]) PinLine(hw, debug, "%s: sdp[%d] = %d\n", prefix, static_cast<int>(i), caps->sdp[i]);
  }
}

void norl_print_caps(NORL_HW* hw) {
  norl_print_dev_caps(hw, &hw->dev_caps);
  norl_print_func_caps(hw, &hw->func_caps);
}

void norl_print_dev_caps(NORL_HW* hw, const NORL_HW_DEV_CAPS* caps) {
  // The prefix starts each capability line, which is how device values are told from function
  // values of the same name.
  const char* prefix = "dev cap";
  norl_print_common_caps(hw, &caps->common_cap, prefix);
  norl_info(hw, "%s: num_vsi_allocd_to_host = %d\n", prefix, static_cast<int>(caps->num_vsi_allocd_to_host));
}

void norl_print_func_caps(NORL_HW* hw, const NORL_HW_FUNC_CAPS* caps) {
  const char* prefix = "func cap";
  norl_print_common_caps(hw, &caps->common_cap, prefix);
  norl_info(hw, "%s: guar_num_vsi = %d\n", prefix, static_cast<int>(caps->guar_num_vsi));
}

void norl_print_common_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix) {
  const struct {
    const char* format;
    int value;
  } lines[] = {
      {"%s: switching_mode = %d\n", static_cast<int>(caps->switching_mode)},
      {"%s: mgmt_mode = %d\n", static_cast<int>(caps->mgmt_mode)},
      {"%s: mgmt_protocols_mctp = %d\n", static_cast<int>(caps->mgmt_protocols_mctp)},
      {"%s: os2bmc = %d\n", static_cast<int>(caps->os2bmc)},
      {"%s: valid_functions (bitmap) = %d\n", static_cast<int>(caps->valid_functions)},
      {"%s: evb_802_1_qbg = %d\n", static_cast<int>(caps->evb_802_1_qbg)},
      {"%s: evb_802_1_qbh = %d\n", static_cast<int>(caps->evb_802_1_qbh)},
      {"%s: dcb = %d\n", static_cast<int>(caps->dcb)},
      {"%s: active_tc_bitmap = %d\n", static_cast<int>(caps->active_tc_bitmap)},
      {"%s: maxtc = %d\n", static_cast<int>(caps->maxtc)},
      {"%s: iscsi = %d\n", static_cast<int>(caps->iscsi)},
      {"%s: rss_table_size = %d\n", static_cast<int>(caps->rss_table_size)},
      {"%s: rss_table_entry_width = %d\n", static_cast<int>(caps->rss_table_entry_width)},
      {"%s: num_rxq = %d\n", static_cast<int>(caps->num_rxq)},
      {"%s: rxq_first_id = %d\n", static_cast<int>(caps->rxq_first_id)},
      {"%s: num_txq = %d\n", static_cast<int>(caps->num_txq)},
      {"%s: txq_first_id = %d\n", static_cast<int>(caps->txq_first_id)},
      {"%s: num_msix_vectors = %d\n", static_cast<int>(caps->num_msix_vectors)},
      {"%s: msix_vector_first_id = %d\n", static_cast<int>(caps->msix_vector_first_id)},
      {"%s: ieee_1588 = %d\n", static_cast<int>(caps->ieee_1588)},
      {"%s: mgmt_cem = %d\n", static_cast<int>(caps->mgmt_cem)},
  };
  // The formats come from a table, so the compiler can't check them here: every row must keep one
  // %s for the prefix followed by one %d.
  for (const auto& line : lines) norl_info(hw, line.format, prefix, line.value);
  // Kept out of the int table so that a 64-bit value prints in full; the cast makes it match %llX.
  norl_info(hw, "%s: wr_csr_prot = 0x%llX\n", prefix, static_cast<unsigned long long>(caps->wr_csr_prot));
  norl_info(hw, "%s: num_wol_proxy_fltr = %d\n", prefix, static_cast<int>(caps->num_wol_proxy_fltr));
  norl_info(hw, "%s: wol_proxy_vsi_seid = %d\n", prefix, static_cast<int>(caps->wol_proxy_vsi_seid));
  norl_info(hw, "%s: max_mtu = %d\n", prefix, static_cast<int>(caps->max_mtu));
  norl_info(hw, "%s: inline_ipsec = %d\n", prefix, static_cast<int>(caps->inline_ipsec));
  // The port count and port bitmap come from hw and not from caps, so the device and the function
  // listing show the same two values.
  norl_info(hw, "%s: num_lports = %d\n", prefix, static_cast<int>(hw->num_ports));
  norl_info(hw, "%s: ena_lports (bitmap) = 0x%x\n", prefix, hw->ena_lports);
  norl_print_led_caps(hw, caps, prefix, false);
  norl_print_sdp_caps(hw, caps, prefix, false);
}

// Returns the length the complete text needs, not what was stored, so a result of size or more
// means the text was cut. Writing "leaf" into 3 bytes stores "le" and returns 4. A negative result
// is a formatting error.
int norl_snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int count = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return count;
}

// The table has no length: an entry of width 0 must end it, or the walk runs past its end.
NORL_STATUS norl_unpack_ctx(const std::uint8_t* image, void* record, const NORL_CTX_ELE* table) {
  for (const NORL_CTX_ELE* entry = table; entry->width != 0; ++entry) {
    // The size is both the record field's width and the window read from the image, so it must
    // also cover the bit offset. A 4-bit field at lsb 6 reaches into the next byte and needs size
    // 2, where its mask is 0x3C0.
    switch (entry->size) {
      case 1: norl_unpack_byte(image, record, entry); break;
      case 2: norl_unpack_word(image, record, entry); break;
      case 4: norl_unpack_dword(image, record, entry); break;
      case 8: norl_unpack_qword(image, record, entry); break;
      // An entry of another size is passed over: its record field keeps its old value and the
      // result is still success.
      default: break;
    }
  }
  return NORL_SUCCESS;
}

void norl_unpack_byte(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry) {
  Unpack<std::uint8_t>(image, record, entry);
}
void norl_unpack_word(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry) {
  Unpack<std::uint16_t>(image, record, entry);
}
void norl_unpack_dword(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry) {
  Unpack<std::uint32_t>(image, record, entry);
}
void norl_unpack_qword(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry) {
  Unpack<std::uint64_t>(image, record, entry);
}

// ---- scheduler topology and tree ----

namespace {

// Returns string literals, so the caller has nothing to free, and any byte value gives a printable
// name.
const char* ElementTypeName(std::uint8_t type) {
  switch (type) {
    case NORL_AQC_ELEM_TYPE_UNDEFINED:
      return "undefined";
    case NORL_AQC_ELEM_TYPE_ROOT_PORT:
      return "root port";
    case NORL_AQC_ELEM_TYPE_TC:
      return "tc";
    case NORL_AQC_ELEM_TYPE_SE_GENERIC:
      return "se generic";
    case NORL_AQC_ELEM_TYPE_ENTRY_POINT:
      return "sw entry point se";
    case NORL_AQC_ELEM_TYPE_LEAF:
      return "leaf";
    case NORL_AQC_ELEM_TYPE_SE_PADDED:
      return "se padded";
    default:
      return "unknown";
  }
}

// Builds the value from single bytes, low byte first, so neither alignment nor host byte order
// matters: 34 12 gives 0x1234.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened to unsigned before the shift, which keeps bit 31 out of signed
// arithmetic. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16); }

}  // namespace

// Reads the element through fixed byte offsets and not through its members, so these offsets must
// stay in step with the structure's layout.
void norl_print_topo_elem(NORL_HW* hw, std::uint32_t index, const NORL_SCHED_ELEM_INFO* element) {
  const auto* e = reinterpret_cast<const std::uint8_t*>(element);
  norl_info(hw, "\t\telement %d\n", static_cast<int>(index));
  norl_info(hw, "\t\t\tparent TEID %d\n", static_cast<int>(Get32(e)));
  norl_info(hw, "\t\t\tnode TEID %d\n", static_cast<int>(Get32(e + 4)));
  norl_info(hw, "\t\t\telement type %s\n", ElementTypeName(e[8]));
  norl_info(hw, "\t\t\tvalid sections\n");
  char text[128];
  for (std::uint32_t bit = 0; bit < 4; ++bit) {
    // Byte 9 is a bitmap of the sections present; 0x05 prints the generic and the eir section and
    // leaves out the other two.
    if ((e[9] & (1u << bit)) == 0) continue;
    switch (bit) {
      case 0:
        norl_snprintf(text, sizeof(text), "generic section");
        break;
      case 1:
        norl_snprintf(text, sizeof(text), "cir bw:profile id %d, weight %d", Get16(e + 12), Get16(e + 14));
        break;
      case 2:
        norl_snprintf(text, sizeof(text), "eir bw:profile id %d, weight %d", Get16(e + 16), Get16(e + 18));
        break;
      default:
        norl_snprintf(text, sizeof(text), "shared bw: rl profile id %d", Get16(e + 20));
        break;
    }
    norl_info(hw, "\t\t\t\t%s\n", text);
  }
  norl_info(hw, "\t\t\tgeneric\n");
  // Byte 10 packs three values: mode in bit 0, priority in bits 1 to 3, adjustment in bits 5 and
  // 6. For example 0x2B prints pss, priority 5 and adjustment 1.
  norl_info(hw, "\t\t\t\tscheduling mode %s\n", (e[10] & 0x1) ? "pss" : "bps");
  norl_info(hw, "\t\t\t\tpriority %d\n", (e[10] >> 1) & 0x7);
  norl_info(hw, "\t\t\t\tadjustment value %d\n", (e[10] >> 5) & 0x3);
}

// Any failure of the topology query is reported as NORL_ERR_CFG, whatever its cause. Once the
// query succeeds the result is success, even if the counts look odd or the listing stops early.
NORL_STATUS norl_print_dflt_topo(NORL_PORT_INFO* port) {
  if (port == nullptr || port->hw == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = port->hw;
  auto* buf = static_cast<std::uint8_t*>(norl_malloc(NORL_TOPO_BUF_LEN));
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  std::uint8_t branches = 0;
  NORL_STATUS status = norl_aq_get_dflt_topo(hw, port->virt_port, buf, NORL_TOPO_BUF_LEN, &branches, nullptr);
  if (status != NORL_SUCCESS) {
    status = NORL_ERR_CFG;
  } else {
    // An unexpected count is only logged; the bounds checks below, not this test, keep the reads
    // inside the buffer.
    if (branches < 2 || branches > NORL_TOPO_MAX_BRANCHES) {
      norl_info(hw, "CHECK: num_branches unexpected %d\n", branches);
    }
    norl_info(hw, "scheduler tree topology for port %d\n", port->virt_port);
    // Only what lies wholly inside the buffer is read.
    bool inside = true;
    for (std::uint32_t b = 0; inside && b < branches; ++b) {
      const std::uint32_t at = NORL_TOPO_BRANCH_SIZE * b;
      if (at + NORL_TOPO_BRANCH_HDR_SIZE > NORL_TOPO_BUF_LEN) break;
      norl_info(hw, "\tbranch %d\n", static_cast<int>(b));
      const std::uint16_t count = Get16(buf + at + 4);
      if (count < 2 || count > NORL_TOPO_MAX_ELEMS) norl_info(hw, "CHECK: num_elems unexpected %d\n", count);
      for (std::uint32_t e = 0; e < count; ++e) {
        const std::uint32_t elem_at = at + NORL_TOPO_BRANCH_HDR_SIZE + sizeof(NORL_SCHED_ELEM_INFO) * e;
        // The count is device data of up to 65535, so each element's end is checked before it is
        // copied. Clearing the flag also ends the branch loop, since later branches are not
        // printed after an overrun.
        if (elem_at + sizeof(NORL_SCHED_ELEM_INFO) > NORL_TOPO_BUF_LEN) {
          inside = false;
          break;
        }
        NORL_SCHED_ELEM_INFO element;
        // Copied out because a position in the byte buffer need not be aligned for the structure.
        std::memcpy(&element, buf + elem_at, sizeof(element));
        norl_print_topo_elem(hw, e, &element);
      }
    }
  }
  norl_free(buf);
  return status;
}

// Children are printed before their parent, so the root comes last. The walk follows child
// pointers, so the caller must hold the port's sched_lock, as norl_print_sched_tree does.
void norl_print_sched_subtree(NORL_HW* hw, NORL_SCHED_NODE* node) {
  if (node == nullptr) return;
  for (std::uint8_t i = 0; i < node->num_children; ++i) norl_print_sched_subtree(hw, node->children[i]);
  // These three calls form one output line; only the last ends it.
  norl_debug(hw, NORL_DBG_SCHED, "Node Layer: 0x%x Node TEID: 0x%x ", node->tx_sched_layer, node->info.node_teid);
  norl_debug(hw, NORL_DBG_SCHED, "Parent TEID: 0x%x num_children: %d ", node->info.parent_teid,
             node->num_children);
  norl_debug(hw, NORL_DBG_SCHED, "tc_num :0x%x\n", node->tc_num);
  NORL_SCHED_ELEM_INFO element;
  // If the query fails, the node keeps just the line from its cached data, and the walk goes on
  // with its siblings and parent.
  if (norl_query_sched_elem(hw, node->info.node_teid, &element) != NORL_SUCCESS) return;
  const NORL_SCHED_ELEM_DATA& d = element.data;
  norl_debug(hw, NORL_DBG_SCHED, "elem type 0x%x valid sec 0x%x", d.elem_type, d.valid_sections);
  norl_debug(hw, NORL_DBG_SCHED, "generic 0x%x Flags 0x%x", d.generic, d.flags);
  norl_debug(hw, NORL_DBG_SCHED, "CIR BW Profile id 0x%x alloc 0x%x", d.cir_bw.bw_profile_idx, d.cir_bw.bw_alloc);
  norl_debug(hw, NORL_DBG_SCHED, "EIR BW Profile id 0x%x alloc 0x%x", d.eir_bw.bw_profile_idx, d.eir_bw.bw_alloc);
  norl_debug(hw, NORL_DBG_SCHED, "SRL id alloc 0x%x\n\n", d.srl_id);
}

void norl_print_sched_tree(NORL_PORT_INFO* port) {
  if (port == nullptr || port->hw == nullptr || port->port_state != NORL_SCHED_PORT_READY) return;
  NORL_HW* hw = port->hw;
  // Tested before the lock is taken, because the walk sends a query for each node, which would be
  // wasted if the output is masked out.
  if ((hw->debug_mask & NORL_DBG_SCHED) == 0) return;
  // Held for the whole walk, so code that changes the tree under this lock waits until the last
  // node is printed.
  norl_acquire_lock(&port->sched_lock);
  norl_print_sched_subtree(hw, port->root);
  norl_release_lock(&port->sched_lock);
}
