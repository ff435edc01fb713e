// The check of received TLV messages for fuzzing and seed replay. Input byte
// 0 picks the handler table (the PF's for the switch manager, the PF's for a
// VF, the VF's), the rest is the message in host-order words; the buffer
// holds exactly as many words as the message header says. Every handler a
// message reaches checks its result table: each entry lies inside the
// message, carries its own id and passes its rule. A self-test message is
// answered through a mailbox whose enqueue checks the reply. A switch
// manager's message also goes to the PF's own handlers, a VF's message to
// the PF's answers on a real PF, and a PF's message to the VF's handlers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/fuzz/swiv_fuzz_rig.h"
#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_pf_iov.h"
#include "sdk/oxa/adapters/module6/swiv_pf_msg.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/adapters/module6/swiv_vf_msg.h"

namespace swiv_tlv_fuzz {

struct SwivTlvCheckResult {
  const char* failure = nullptr;  // null when every check held
  std::int32_t status = 0;
  std::uint32_t handled = 0;  // handler calls (the terminator and self-test included)
  std::uint32_t replies = 0;  // self-test replies enqueued
  std::int32_t pf_status = 0;  // a switch manager's message given to the PF's own handlers
  std::int32_t own_status = 0;  // a VF's message given to the PF's or the VF's own handlers
  std::uint32_t own_answers = 0;  // messages those handlers enqueued
};

struct SwivTlvCheckState {
  const std::uint32_t* begin = nullptr;
  const std::uint32_t* end = nullptr;
  const swiv_tlv_attr_rule* rules = nullptr;
  SwivTlvCheckResult* result = nullptr;
};

inline SwivTlvCheckState& SwivTlvCheckCurrent() {
  static SwivTlvCheckState state;
  return state;
}

inline void SwivTlvCheckFail(const char* why) {
  if (SwivTlvCheckCurrent().result->failure == nullptr) SwivTlvCheckCurrent().result->failure = why;
}

inline void SwivTlvCheckTable(std::uint32_t** results, const swiv_tlv_attr_rule* rules) {
  const SwivTlvCheckState& state = SwivTlvCheckCurrent();
  for (std::uint32_t i = 0; i < SWIV_TLV_MAX_ATTR_ID; ++i) {
    const std::uint32_t* attr = results[i];
    if (attr == nullptr) continue;
    if (attr < state.begin || attr >= state.end || attr + swiv_tlv_words(*attr) > state.end) {
      return SwivTlvCheckFail("a result entry outside the message");
    }
    if (rules == nullptr) continue;  // entry 0 is the message itself
    if ((*attr & SWIV_TLV_ID_MASK) != i) return SwivTlvCheckFail("a result entry under another id");
    if (swiv_tlv_attr_validate(attr, rules) != 0) return SwivTlvCheckFail("a result entry its rule refuses");
  }
}

template <const swiv_tlv_attr_rule* Rules>
std::int32_t SwivTlvCheckHandler(swiv_hw*, std::uint32_t** results, swiv_mailbox*) {
  ++SwivTlvCheckCurrent().result->handled;
  SwivTlvCheckTable(results, Rules);
  return 0;
}

inline std::int32_t SwivTlvCheckNoRules(swiv_hw*, std::uint32_t** results, swiv_mailbox*) {
  ++SwivTlvCheckCurrent().result->handled;
  SwivTlvCheckTable(results, nullptr);
  return 0;
}

inline std::int32_t SwivTlvCheckTerminator(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  ++SwivTlvCheckCurrent().result->handled;
  SwivTlvCheckTable(results, nullptr);
  return swiv_tlv_msg_error(hw, results, mbx);
}

inline std::int32_t SwivTlvCheckSelfTest(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  ++SwivTlvCheckCurrent().result->handled;
  SwivTlvCheckTable(results, swiv_tlv_rules_test);
  return swiv_tlv_msg_test(hw, results, mbx);
}

// The self-test's reply: message 0 with attribute 13 only.
inline std::int32_t SwivTlvCheckEnqueue(swiv_hw*, swiv_mailbox*, const std::uint32_t* message) {
  ++SwivTlvCheckCurrent().result->replies;
  std::uint32_t copy[3];
  std::memcpy(copy, message, sizeof copy);
  std::uint32_t* results[SWIV_TLV_MAX_ATTR_ID];
  if (copy[0] != (SWIV_TLV_FLAGS_MSG | 8u << SWIV_TLV_LEN_SHIFT) ||
      swiv_tlv_attr_parse(copy, results, swiv_tlv_rules_test) != 0 || results[SWIV_TEST_ATTR_RESULT] == nullptr) {
    SwivTlvCheckFail("a malformed self-test reply");
  }
  return 0;
}

inline const swiv_msg_handler kSwivTlvCheckSmTable[] = {
    {SWIV_SM_MSG_XCAST_MODES, swiv_tlv_rules_sm_status, SwivTlvCheckHandler<swiv_tlv_rules_sm_status>},
    {SWIV_SM_MSG_UPDATE_MAC_FWD_RULE, swiv_tlv_rules_sm_status, SwivTlvCheckHandler<swiv_tlv_rules_sm_status>},
    {SWIV_SM_MSG_LPORT_MAP, swiv_tlv_rules_sm_lport_map, SwivTlvCheckHandler<swiv_tlv_rules_sm_lport_map>},
    {SWIV_SM_MSG_LPORT_CREATE, swiv_tlv_rules_sm_status, SwivTlvCheckHandler<swiv_tlv_rules_sm_status>},
    {SWIV_SM_MSG_LPORT_DELETE, swiv_tlv_rules_sm_status, SwivTlvCheckHandler<swiv_tlv_rules_sm_status>},
    {SWIV_SM_MSG_UPDATE_PVID, swiv_tlv_rules_sm_update_pvid, SwivTlvCheckHandler<swiv_tlv_rules_sm_update_pvid>},
    {SWIV_MSG_HANDLERS_END, nullptr, SwivTlvCheckTerminator},
};

inline const swiv_msg_handler kSwivTlvCheckPfTable[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, SwivTlvCheckSelfTest},
    {SWIV_VF_MSG_MSIX, nullptr, SwivTlvCheckNoRules},
    {SWIV_VF_MSG_MAC_VLAN, swiv_tlv_rules_mac_vlan, SwivTlvCheckHandler<swiv_tlv_rules_mac_vlan>},
    {SWIV_VF_MSG_LPORT_STATE, swiv_tlv_rules_lport_state, SwivTlvCheckHandler<swiv_tlv_rules_lport_state>},
    {SWIV_MSG_HANDLERS_END, nullptr, SwivTlvCheckTerminator},
};

inline const swiv_msg_handler kSwivTlvCheckVfTable[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, SwivTlvCheckSelfTest},
    {SWIV_VF_MSG_MAC_VLAN, swiv_tlv_rules_mac_vlan, SwivTlvCheckHandler<swiv_tlv_rules_mac_vlan>},
    {SWIV_VF_MSG_LPORT_STATE, swiv_tlv_rules_lport_state, SwivTlvCheckHandler<swiv_tlv_rules_lport_state>},
    {SWIV_MSG_HANDLERS_END, nullptr, SwivTlvCheckTerminator},
};

// A message from the switch manager given to the PF's own handlers, on a
// record mapped at 0xFF007000: only -2, 0 and the terminator's 0x7FFFFFFF
// occur; a map is taken only when it is one run of high mask bits covering
// its base, and nothing changes on a failure.
inline void SwivTlvCheckPfHandlers(const std::uint8_t* words, std::size_t bytes, std::size_t count,
                                   SwivTlvCheckResult* result) {
  std::vector<std::uint32_t> message(count, 0);
  std::memcpy(message.data(), words, bytes);
  static swiv_hw hw{};
  hw.dglort_map = 0xFF007000u;
  hw.default_vid = 0x0ABC;
  hw.sm_status = {};
  const std::int32_t status = swiv_tlv_msg_parse(&hw, message.data(), &hw.mbx, swiv_pf_sm_handlers);
  result->pf_status = status;
  if (status != 0 && status != SWIV_BAD_PARAMETER && status != SWIV_NOT_SUPPORTED)
    SwivTlvCheckFail("a PF handler status other than 0, -2 or 0x7FFFFFFF");
  const std::uint32_t mask = hw.dglort_map >> 16;
  const bool sound = mask != 0 && (hw.dglort_map & 0xFFFF & ~mask) == 0 && mask + (mask & (0u - mask)) == 0x10000;
  if (!sound) SwivTlvCheckFail("the PF took an unsound lport map");
  if (status != 0 && (hw.dglort_map != 0xFF007000u || hw.default_vid != 0x0ABC))
    SwivTlvCheckFail("a refused message changed the PF's record");
  if (hw.default_vid != 0x0ABC && hw.default_vid >= 0x1000) SwivTlvCheckFail("a port VLAN past 4095");
}

// A PF on a machine of its own for the PF's own answers to a VF. Its
// switch-manager requests are answered 0 here (the manager's mailbox is not
// under test), so every status comes from the handlers themselves.
class SwivTlvPfRig : public swiv_fuzz_rig::SwivFuzzPepRig {
 public:
  SwivTlvPfRig() : SwivFuzzPepRig("swivtlvpf", 0x35, 0, true) {
    swiv_hw* pf = hw();
    if (pf == nullptr || swiv_init_hw(pf) != 0 || swiv_iov_spread_vf_resources_pf(pf, 8, 8) != 0) {
      handle_ = nullptr;
      return;
    }
    pf->mac_ops.update_uc_addr = [](swiv_hw*, std::uint16_t, const std::uint8_t*, std::uint16_t, bool,
                                    std::uint8_t) -> std::int32_t { return 0; };
    pf->mac_ops.update_mc_addr = [](swiv_hw*, std::uint16_t, const std::uint8_t*, std::uint16_t,
                                    bool) -> std::int32_t { return 0; };
    pf->mac_ops.update_xcast_mode = [](swiv_hw*, std::uint16_t, std::uint8_t) -> std::int32_t { return 0; };
    pf->mac_ops.update_lport_state = [](swiv_hw*, std::uint16_t, std::uint16_t, bool) -> std::int32_t { return 0; };
  }
  swiv_hw* hw() const { return handle_ != nullptr ? _OxaSwivHw(handle_) : nullptr; }
};

inline SwivTlvPfRig& SwivTlvPfRigOnce() {
  static SwivTlvPfRig rig;
  return rig;
}

// The VF's mailbox on the PF side: whatever the PF answers must be one whole
// message of a sane length.
inline std::int32_t SwivTlvCheckVfEnqueue(swiv_hw*, swiv_mailbox*, const std::uint32_t* message) {
  ++SwivTlvCheckCurrent().result->own_answers;
  if ((message[0] & SWIV_TLV_FLAGS_MSG) == 0 || swiv_tlv_words(message[0]) > 64)
    SwivTlvCheckFail("a malformed answer to a VF");
  return 0;
}

inline constexpr std::uint32_t kSwivTlvCanary = 0xC0DEC0DEu;
inline constexpr std::uint32_t kSwivTlvCanaryWords[] = {0x14000, 0x14000 + 63, 0x14000 + 127,
                                                        0x14000 + 256, 0x14000 + 256 + 63, 0x14000 + 256 + 127};

// The fields of a VF record its messages may change.
inline bool SwivTlvSameVf(const swiv_vf_info& a, const swiv_vf_info& b) {
  return a.rate == b.rate && a.glort == b.glort && a.own_vid == b.own_vid && a.port_vid == b.port_vid &&
         std::memcmp(a.mac, b.mac, 6) == 0 && a.vsi == b.vsi && a.vf_index == b.vf_index && a.flags == b.flags;
}

// A VF's message given to the PF's own handlers, for VF 0 (of 8) at VSI 1,
// address 02:00:00:00:00:01, with its lport (glort 0x7001) enabled in mode 3 and modes 1 and 3 allowed: only 0,
// -2 and the terminator's 0x7FFFFFFF occur, the VLAN tables of VSIs 0 and 2
// stay as they were, and a refused message leaves the VF's record alone.
inline void SwivTlvCheckPfVfHandlers(const std::vector<std::uint32_t>& original, SwivTlvCheckResult* result) {
  swiv_hw* hw = SwivTlvPfRigOnce().hw();
  if (hw == nullptr) return SwivTlvCheckFail("the PF did not open");
  OXA_ADAPTER_HANDLE handle = SwivTlvPfRigOnce().handle();
  std::vector<std::uint32_t> message = original;
  static swiv_vf_info vf{};
  vf = {};
  vf.vf_index = 0;
  vf.vsi = 1;
  vf.glort = 0x7001;
  vf.flags = 0x80 | 0x0A;
  const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(vf.mac, mac, 6);
  vf.mbx.ops.enqueue_message = SwivTlvCheckVfEnqueue;
  vf.mbx.test_result = 0x5A5A5A5A;
  for (std::uint32_t reg : kSwivTlvCanaryWords) (void)OxaWriteMacRegister32(handle, reg, kSwivTlvCanary);
  static swiv_vf_info before{};
  before = vf;
  const std::int32_t status = swiv_tlv_msg_parse(hw, message.data(), &vf.mbx, swiv_iov_vf_msg_handlers_pf);
  result->own_status = status;
  if (status != 0 && status != SWIV_BAD_PARAMETER && status != SWIV_NOT_SUPPORTED)
    SwivTlvCheckFail("a PF handler of a VF's message gave a status other than 0, -2 or 0x7FFFFFFF");
  for (std::uint32_t reg : kSwivTlvCanaryWords)
    if (OxaReadMacRegister32Value(handle, reg) != kSwivTlvCanary)
      return SwivTlvCheckFail("a VF's message reached another VSI's VLAN table");
  if (status != 0 && !SwivTlvSameVf(vf, before)) SwivTlvCheckFail("a refused message changed the VF's record");
}

// A PF's message given to the VF's own handlers: the VLAN taken is at most
// 4095 and the lport map is either the ready one or none.
inline void SwivTlvCheckVfHandlers(const std::vector<std::uint32_t>& original, SwivTlvCheckResult* result) {
  std::vector<std::uint32_t> message = original;
  static swiv_hw hw{};
  hw.dglort_map = SWIV_DGLORT_MAP_NONE;
  hw.default_vid = 0;
  static swiv_mailbox mbx{};
  mbx.ops.enqueue_message = SwivTlvCheckVfEnqueue;
  mbx.test_result = 0x5A5A5A5A;
  const std::int32_t status = swiv_tlv_msg_parse(&hw, message.data(), &mbx, swiv_vf_msg_handlers);
  result->own_status = status;
  if (status != 0 && status != SWIV_BAD_PARAMETER && status != SWIV_NOT_SUPPORTED)
    SwivTlvCheckFail("a VF handler status other than 0, -2 or 0x7FFFFFFF");
  if (hw.default_vid > 4095) SwivTlvCheckFail("the VF took a VLAN past 4095");
  if (hw.dglort_map != SWIV_DGLORT_MAP_NONE && hw.dglort_map != SWIV_DGLORT_MAP_VF_READY)
    SwivTlvCheckFail("the VF took an lport map other than ready or none");
}

inline SwivTlvCheckResult CheckSwivTlv(const std::uint8_t* data, std::size_t size) {
  SwivTlvCheckResult result;
  if (size < 5) return result;
  const swiv_msg_handler* tables[] = {kSwivTlvCheckSmTable, kSwivTlvCheckPfTable, kSwivTlvCheckVfTable};
  const swiv_msg_handler* table = tables[data[0] % 3];
  std::uint32_t header = 0;
  std::memcpy(&header, data + 1, 4);
  // Exactly the words the header claims; input bytes past them are unused,
  // missing ones read as zero.
  std::vector<std::uint32_t> message(swiv_tlv_words(header), 0);
  const std::size_t bytes = size - 1 < 4 * message.size() ? size - 1 : 4 * message.size();
  std::memcpy(message.data(), data + 1, bytes);
  SwivTlvCheckState& state = SwivTlvCheckCurrent();
  state = {message.data(), message.data() + message.size(), nullptr, &result};
  swiv_hw* hw = nullptr;  // no handler here touches the hardware
  static swiv_mailbox mbx{};
  mbx.ops.enqueue_message = SwivTlvCheckEnqueue;
  mbx.test_result = 0x5A5A5A5A;
  result.status = swiv_tlv_msg_parse(hw, message.data(), &mbx, table);
  const bool is_message = (header & SWIV_TLV_FLAGS_MSG) != 0;
  if (!is_message && (result.status != SWIV_BAD_PARAMETER || result.handled != 0)) {
    SwivTlvCheckFail("an attribute word dispatched as a message");
  }
  if (result.status < 0 && result.status != SWIV_BAD_PARAMETER) SwivTlvCheckFail("a failure other than -2");
  if (result.status == SWIV_BAD_PARAMETER && result.handled != 0) SwivTlvCheckFail("a handler ran for a refused message");
  if (result.handled > 1) SwivTlvCheckFail("one message reached more than one handler");
  if (table == kSwivTlvCheckSmTable) SwivTlvCheckPfHandlers(data + 1, bytes, message.size(), &result);
  if (table == kSwivTlvCheckPfTable) SwivTlvCheckPfVfHandlers(message, &result);
  if (table == kSwivTlvCheckVfTable) SwivTlvCheckVfHandlers(message, &result);
  state = {};
  return result;
}

}  // namespace swiv_tlv_fuzz
