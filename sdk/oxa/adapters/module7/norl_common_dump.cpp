#include "sdk/oxa/adapters/module7/norl_common_dump.h"

#include <cstdarg>
#include <cstdio>

#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// The image is read as device memory, the record written as such (as the packer writes the image).
constexpr std::uint32_t kFromImage = NORL_DMA_TO_NONDMA;
constexpr std::uint32_t kIntoRecord = NORL_NONDMA_TO_DMA;

template <typename T>
void Unpack(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry) {
  constexpr unsigned kBits = sizeof(T) * 8;
  const unsigned shift = entry->lsb % 8;
  T mask = entry->width >= kBits ? static_cast<T>(~T{0}) : static_cast<T>((T{1} << entry->width) - 1);
  mask = static_cast<T>(mask << shift);
  T value = 0;
  norl_memcpy(&value, image + entry->lsb / 8, sizeof(T), kFromImage);
  value = static_cast<T>((value & mask) >> shift);
  norl_memcpy(static_cast<std::uint8_t*>(record) + entry->offset, &value, sizeof(T), kIntoRecord);
}

// One pin line, through the debug output or as info.
void PinLine(NORL_HW* hw, bool debug, const char* format, const char* prefix, int a) __attribute__((format(printf, 3, 0)));
void PinLine(NORL_HW* hw, bool debug, const char* format, const char* prefix, int a) {
  if (debug) {
    norl_debug(hw, NORL_DBG_INIT, format, prefix, a);
  } else {
    norl_info(hw, format, prefix, a);
  }
}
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

void norl_print_port_info(const NORL_PORT_INFO* port) {
  if (port == nullptr || port->hw == nullptr) return;
  NORL_HW* hw = port->hw;
  if (hw->switch_mode) norl_info(hw, "\tphys_port = %d\n", static_cast<int>(port->phys_port));
  norl_info(hw, "\tvirt_port = %d\n", static_cast<int>(port->virt_port));
  norl_info(hw, "\tswid = %d\n", static_cast<int>(port->swid));
  norl_info(hw, "\tdflt_vsi = %d\n", static_cast<int>(port->dflt_vsi_num));
  norl_info(hw, "\t%s_num = %d\n", (port->flags & NORL_PORT_FLAG_IS_VF) ? "vf" : "pf",
            static_cast<int>(port->pf_vf_num));
  norl_info(hw, "\tlast_node_teid = %d\n", static_cast<int>(port->last_node_teid));
  norl_info(hw, "\tmedia_type = %d\n", static_cast<int>(port->media_type));
  const std::uint8_t* mac = port->lan_addr;
  norl_info(hw, "\tmac_addr: %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void norl_print_led_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix, bool debug) {
  PinLine(hw, debug, "%s: led_pin_num = %d\n", prefix, static_cast<int>(caps->led_pin_num));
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
  for (const auto& line : lines) norl_info(hw, line.format, prefix, line.value);
  norl_info(hw, "%s: wr_csr_prot = 0x%llX\n", prefix, static_cast<unsigned long long>(caps->wr_csr_prot));
  norl_info(hw, "%s: num_wol_proxy_fltr = %d\n", prefix, static_cast<int>(caps->num_wol_proxy_fltr));
  norl_info(hw, "%s: wol_proxy_vsi_seid = %d\n", prefix, static_cast<int>(caps->wol_proxy_vsi_seid));
  norl_info(hw, "%s: max_mtu = %d\n", prefix, static_cast<int>(caps->max_mtu));
  norl_info(hw, "%s: inline_ipsec = %d\n", prefix, static_cast<int>(caps->inline_ipsec));
  norl_info(hw, "%s: num_lports = %d\n", prefix, static_cast<int>(hw->num_ports));
  norl_info(hw, "%s: ena_lports (bitmap) = 0x%x\n", prefix, hw->ena_lports);
  norl_print_led_caps(hw, caps, prefix, false);
  norl_print_sdp_caps(hw, caps, prefix, false);
}

int norl_snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int count = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return count;
}

NORL_STATUS norl_unpack_ctx(const std::uint8_t* image, void* record, const NORL_CTX_ELE* table) {
  for (const NORL_CTX_ELE* entry = table; entry->width != 0; ++entry) {
    switch (entry->size) {
      case 1: norl_unpack_byte(image, record, entry); break;
      case 2: norl_unpack_word(image, record, entry); break;
      case 4: norl_unpack_dword(image, record, entry); break;
      case 8: norl_unpack_qword(image, record, entry); break;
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
