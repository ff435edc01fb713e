// Tunnel ports of the loaded package.
#include "sdk/oxa/adapters/module7/norl_tunnel.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"

namespace {

// Keeps a per-function table, hw->tnl, of tunnel TCAM entries and ties UDP ports to them. A scan
// fills it in two passes: labels give type and address, then the TCAM section gives the entry
// bytes for that address. Binding takes a free slot, writes the port into a copy of the entry's
// key and sends it; unbinding sends the unchanged package entry again. The scan has to run first,
// because a slot without entry bytes is not offered for binding. Bind and unbind change a slot's
// port and in_use only after the update was sent with success.
struct TunnelLabel {
  std::uint32_t type;
  const char* prefix;
};

// The row with NORL_TNL_LAST ends the loop in the label scan, so its null prefix never reaches
// strlen; new types go above it.
constexpr TunnelLabel kLabels[] = {
    {NORL_TNL_VXLAN, "TNL_VXLAN_PF"},
    {NORL_TNL_GENEVE, "TNL_GENEVE_PF"},
    {NORL_TNL_LAST, nullptr},
};

// Section data: entry count, 16 unused bits, then the entries.
constexpr std::uint32_t kTnlSectionHeader = 4;
// The key starts at byte 4 of an entry: 20 key bytes, then 20 inverted ones.
constexpr std::uint32_t kTnlKeyOffset = 4;
// Counts both halves, 20 + 20 bytes, because the encoder is handed the whole key area.
constexpr std::uint16_t kTnlKeySize = 40;
// Counted from the start of the key, so the port sits at bytes 4 + 15 = 19 and 20 of an entry.
constexpr std::uint16_t kTnlPortByte = 15;

// Bounds the later walks over tbl, so that a count above the array size cannot lead past its end.
std::uint32_t Limit(const NORL_HW* hw) {
  return hw->tnl.count < NORL_TUNNEL_MAX_ENTRIES ? hw->tnl.count : NORL_TUNNEL_MAX_ENTRIES;
}

// Whether the 64-byte label name is the prefix followed by this PF's digit.
bool LabelMatches(const char* name, const char* prefix, std::uint8_t pf_id) {
  const std::size_t len = std::strlen(prefix);
  // The prefix and one digit must fit the label field. "TNL_VXLAN_PF" has 12 characters, so for PF
  // 2 the last test is name[12] == '2'.
  if (len + 1 > NORL_PKG_LABEL_NAME_SIZE) return false;
  if (std::memcmp(name, prefix, len) != 0) return false;
  // Only the one character after the prefix is compared.
  return name[len] == static_cast<char>('0' + pf_id);
}

}  // namespace

void norl_scan_tunnel_labels(NORL_HW* hw, const std::uint8_t* seg) {
  if (hw == nullptr) return;
  // Ports recorded as bound are dropped here together with the entries.
  std::memset(&hw->tnl, 0, sizeof(hw->tnl));
  if (seg == nullptr) return;
  NORL_PKG_WALK walk{};
  std::uint16_t value = 0;
  const char* name = norl_next_pkg_label(seg, NORL_SID_LBL_TNL, &walk, &value);
  // The break below lets a label add at most one entry, so testing the count once per label keeps
  // the index inside tbl.
  while (name != nullptr && hw->tnl.count < NORL_TUNNEL_MAX_ENTRIES) {
    for (const TunnelLabel* l = kLabels; l->type != NORL_TNL_LAST; ++l) {
      if (LabelMatches(name, l->prefix, hw->pf_id)) {
        NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[hw->tnl.count++];
        e.type = l->type;
        e.tcam_addr = value;
        break;
      }
    }
    name = norl_next_pkg_label(nullptr, 0, &walk, &value);
  }
  // The second pass starts a fresh walk for each slot. A slot whose address is not found keeps
  // valid at 0 and is passed over by norl_first_free_tunnel.
  for (std::uint32_t i = 0; i < hw->tnl.count; ++i) {
    NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[i];
    NORL_PKG_WALK tw{};
    const std::uint8_t* entry = norl_next_pkg_entry(seg, &tw, NORL_SID_TNL_TCAM, nullptr, norl_tunnel_tcam_handler);
    while (entry != nullptr) {
      if (norl_pkg_rd16(entry) == e.tcam_addr) {
        // Only the pointer is kept. Bind and unbind copy from it later, so the memory behind it
        // has to outlive the table.
        e.tcam_entry = entry;
        e.valid = 1;
        break;
      }
      entry = norl_next_pkg_entry(nullptr, &tw, NORL_SID_TNL_TCAM, nullptr, norl_tunnel_tcam_handler);
    }
  }
}

bool norl_tunnel_port_bound(NORL_HW* hw, std::uint16_t port, std::uint16_t* index) {
  if (hw == nullptr) return false;
  for (std::uint32_t i = 0; i < Limit(hw); ++i) {
    // Free slots hold port 0, so without the in_use test a query for port 0 would match them.
    if (hw->tnl.tbl[i].in_use && hw->tnl.tbl[i].port == port) {
      if (index != nullptr) *index = static_cast<std::uint16_t>(i);
      return true;
    }
  }
  return false;
}

bool norl_tunnel_port_type(NORL_HW* hw, std::uint16_t port, std::uint32_t* type) {
  std::uint16_t index = 0;
  if (!norl_tunnel_port_bound(hw, port, &index)) return false;
  if (type != nullptr) *type = hw->tnl.tbl[index].type;
  return true;
}

bool norl_first_free_tunnel(NORL_HW* hw, std::uint32_t type, std::uint16_t* index) {
  if (hw == nullptr) return false;
  for (std::uint32_t i = 0; i < Limit(hw); ++i) {
    const NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[i];
    if (e.valid && !e.in_use && e.type == type) {
      if (index != nullptr) *index = static_cast<std::uint16_t>(i);
      return true;
    }
  }
  return false;
}

NORL_STATUS norl_bind_tunnel_port(NORL_HW* hw, std::uint32_t type, std::uint16_t port) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  // The type plays no part in this check: a port bound for VXLAN cannot be bound for GENEVE as
  // well.
  if (norl_tunnel_port_bound(hw, port, nullptr)) return NORL_ERR_ALREADY_EXISTS;
  std::uint16_t index = 0;
  if (!norl_first_free_tunnel(hw, type, &index)) return NORL_ERR_OUT_OF_RANGE;
  NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[index];
  NORL_UPDATE_BUF* buf = norl_new_update_buf(hw);
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  constexpr std::uint16_t kSize = kTnlSectionHeader + NORL_TNL_TCAM_ENTRY_SIZE;
  std::uint8_t* first = nullptr;
  std::uint8_t* second = nullptr;
  // The same entry goes into two sections. If the reservation or either section fails, second
  // stays null and the call ends with NORL_ERR_MAX_LIMIT after freeing the buffer.
  if (norl_update_buf_reserve(buf, 2) == NORL_SUCCESS) {
    first = norl_update_buf_add_section(buf, NORL_SID_TNL_TCAM, kSize);
    second = first != nullptr ? norl_update_buf_add_section(buf, NORL_SID_TNL_TCAM2, kSize) : nullptr;
  }
  NORL_STATUS status = second != nullptr ? NORL_SUCCESS : NORL_ERR_MAX_LIMIT;
  if (status == NORL_SUCCESS) {
    norl_pkg_wr16(first, 1);
    norl_pkg_wr16(first + 2, 0);
    std::uint8_t* entry = first + kTnlSectionHeader;
    std::memcpy(entry, e.tcam_entry, NORL_TNL_TCAM_ENTRY_SIZE);
    // Low byte first: port 4789 is 0x12B5 and gives B5, 12.
    const std::uint8_t value[2] = {static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8)};
    status = norl_encode_tcam_key(entry + kTnlKeyOffset, kTnlKeySize, value, nullptr, nullptr, nullptr,
                                  kTnlPortByte, 2);
    std::memcpy(second, first, kSize);
  }
  if (status == NORL_SUCCESS) status = norl_send_update_bufs(hw, buf, 1);
  if (status == NORL_SUCCESS) {
    e.port = port;
    e.in_use = 1;
  }
  norl_free_update_buf(hw, buf);
  return status;
}

NORL_STATUS norl_unbind_tunnel_port(NORL_HW* hw, std::uint16_t port, bool all) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  std::uint32_t count = 0;
  // Matches are counted first because a section's size is fixed when it is added: three matches
  // need 4 + 3 * NORL_TNL_TCAM_ENTRY_SIZE bytes.
  for (std::uint32_t i = 0; i < Limit(hw); ++i) {
    const NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[i];
    if (e.valid && e.in_use && (all || e.port == port)) ++count;
  }
  if (count == 0) return NORL_ERR_PARAM;
  NORL_UPDATE_BUF* buf = norl_new_update_buf(hw);
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  const std::uint16_t size = static_cast<std::uint16_t>(count * NORL_TNL_TCAM_ENTRY_SIZE + kTnlSectionHeader);
  std::uint8_t* first = nullptr;
  std::uint8_t* second = nullptr;
  if (norl_update_buf_reserve(buf, 2) == NORL_SUCCESS) {
    first = norl_update_buf_add_section(buf, NORL_SID_TNL_TCAM, size);
    second = first != nullptr ? norl_update_buf_add_section(buf, NORL_SID_TNL_TCAM2, size) : nullptr;
  }
  NORL_STATUS status = second != nullptr ? NORL_SUCCESS : NORL_ERR_MAX_LIMIT;
  if (status == NORL_SUCCESS) {
    norl_pkg_wr16(first, static_cast<std::uint16_t>(count));
    norl_pkg_wr16(first + 2, 0);
    norl_pkg_wr16(second, static_cast<std::uint16_t>(count));
    norl_pkg_wr16(second + 2, 0);
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < Limit(hw) && n < count; ++i) {
      NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[i];
      if (!(e.valid && e.in_use && (all || e.port == port))) continue;
      const std::uint32_t at = kTnlSectionHeader + n * NORL_TNL_TCAM_ENTRY_SIZE;
      std::memcpy(first + at, e.tcam_entry, NORL_TNL_TCAM_ENTRY_SIZE);
      std::memcpy(second + at, e.tcam_entry, NORL_TNL_TCAM_ENTRY_SIZE);
      // Remembers which slots went into this update. The loop after the send clears the mark
      // whatever the outcome, but frees the slot only on success.
      e.marked = 1;
      ++n;
    }
    status = norl_send_update_bufs(hw, buf, 1);
  }
  for (std::uint32_t i = 0; i < Limit(hw); ++i) {
    NORL_TUNNEL_ENTRY& e = hw->tnl.tbl[i];
    if (!e.marked) continue;
    if (status == NORL_SUCCESS) {
      e.port = 0;
      e.in_use = 0;
    }
    e.marked = 0;
  }
  norl_free_update_buf(hw, buf);
  return status;
}

NORL_STATUS norl_replay_tunnels(NORL_HW* hw) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_INIT, "%s\n", "norl_replay_tunnels");
  for (std::uint32_t i = 0; i < Limit(hw) && hw->tnl.tbl[i].in_use; ++i) {
    // The port is copied out because the unbind clears it in the slot. The slots below i are in
    // use at this point, so the bind finds slot i again as the first free one of its type.
    const std::uint16_t port = hw->tnl.tbl[i].port;
    const std::uint32_t type = hw->tnl.tbl[i].type;
    NORL_STATUS status = norl_unbind_tunnel_port(hw, port, false);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "ERR: 0x%x - destroy tunnel port 0x%x\n", static_cast<unsigned>(status), port);
      return status;
    }
    status = norl_bind_tunnel_port(hw, type, port);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "ERR: 0x%x - create tunnel port 0x%x\n", static_cast<unsigned>(status), port);
      return status;
    }
  }
  return NORL_SUCCESS;
}
