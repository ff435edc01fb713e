// The check behind the 1G VF mailbox fuzz target (and its seed replay
// test): a 1G VF's requests (reset, MAC address, multicast list, the two
// value messages, the mode, the link check) go through the simulated VF's
// mailbox to the model's PF-driver stand-in, whose answers, changed by the
// input (words replaced, answers never given), are the outside input the VF
// reads. The VF's message buffer as it stands after each request (the words
// the VF read) is the truth:
// - no request succeeds without its answer, nor once the poll budget is
//   spent, and a request that fails before sending sends nothing;
// - a reset succeeds exactly when the answer's header is the acknowledged
//   reset, and then takes the address bytes 4-9 of the answer; a failed one
//   leaves the permanent address as it was;
// - a refused address (after the ready bit is masked off) brings back the
//   permanent address; any other answer leaves the current one as set;
// - a mode request succeeds exactly when its answer carries the
//   acknowledge bit;
// - the link check clears its pending mark only on an answer with the
//   ready bit;
// - afterwards, with the answers left as they come, a reset succeeds and
//   gives the address the stand-in assigns, and a value message goes
//   through; the model saw no buffer write without the VF's lock.
//
// Input: records (at most 6) of a request (mod 7), an argument byte, six
// address bytes, the changed request type (mod 7: reset, MAC address,
// multicast, flagged value, value, mode, none), its nth (1-2) and count
// (1-2) requests, whether the answer is dropped (bit 0) and up to 4 pairs of
// (word index mod 16, 4-byte value).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_vf.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"

namespace ombel_vf_mailbox_fuzz {

struct Result {
  const char* failure = nullptr;
  std::uint32_t requests = 0;
  std::uint32_t reporting = 0;  // requests that report a status
  std::uint32_t succeeded = 0;  // of those
  std::uint32_t changed = 0;    // requests whose answer a change reached
};

inline constexpr std::uint32_t kTypes[] = {1, 2, 3, 4, 5, 6, 0};
inline constexpr std::size_t kMaxRecords = 6;
// Header bits the PF sets (the tests' own copy).
inline constexpr std::uint32_t kAck = 0x80000000u;
inline constexpr std::uint32_t kNack = 0x40000000u;
inline constexpr std::uint32_t kReady = 0x20000000u;

// A simulated Jarnel VF with the model's PF-driver stand-in behind an
// adapter record of its own, and the 1G hardware record set up on it as
// the adapter module does. The process must have the kernel-driver
// stand-in of a simulated machine open (virtual time).
class Rig {
 public:
  Rig() : model_(Config()) {
    the_ = this;
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = 0x00000B00;
    if (_OxaAllocateAdapterStructure(&location, &adapter_) != OXA_SUCCESS || adapter_ == nullptr) return;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(adapter_->Operations, &Read);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(adapter_->Operations, &Write);
    std::memset(&hw, 0, sizeof(hw));
    hw.back = _OxaAdapterHandleFromStructure(adapter_);
    hw.hw_addr = &hw;
    hw.device_id = OMBEL_DEV_ID_JARNEL_VF;
    ready_ = ombel_setup_init_funcs(&hw, true) == OMBEL_SUCCESS;
  }
  ~Rig() {
    if (adapter_ != nullptr) (void)_OxaFreeAdapterStructure(adapter_);
    the_ = nullptr;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool ready() const { return ready_; }
  sim::TolvaModel& model() { return model_; }
  std::uint32_t Word(unsigned i) const { return model_.vf_side_word(i); }
  static std::array<std::uint8_t, 6> AssignedAddress() { return Config().vf_mac; }
  OMBEL_HW hw{};

 private:
  static sim::TolvaModelConfig Config() {
    sim::TolvaModelConfig config;
    config.device_id = OMBEL_DEV_ID_JARNEL_VF;
    return config;
  }
  static OXA_STATUS Read(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
    *value = static_cast<std::uint32_t>(the_->model_.Read(0, offset, 4));
    return OXA_SUCCESS;
  }
  static OXA_STATUS Write(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
    the_->model_.Write(0, offset, 4, value);
    return OXA_SUCCESS;
  }

  static inline Rig* the_ = nullptr;
  sim::TolvaModel model_;
  OXA_ADAPTER_STRUCTURE* adapter_ = nullptr;
  bool ready_ = false;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

using Mac = std::array<std::uint8_t, 6>;

inline Mac AddressOf(const std::uint8_t* bytes) {
  Mac a{};
  std::memcpy(a.data(), bytes, 6);
  return a;
}

// Bytes 4-9 of a message, byte i being byte i % 4 of word i / 4.
inline Mac AddressInWords(std::uint32_t word1, std::uint32_t word2) {
  return Mac{static_cast<std::uint8_t>(word1),       static_cast<std::uint8_t>(word1 >> 8),
             static_cast<std::uint8_t>(word1 >> 16), static_cast<std::uint8_t>(word1 >> 24),
             static_cast<std::uint8_t>(word2),       static_cast<std::uint8_t>(word2 >> 8)};
}

inline Result CheckVfMailbox(Rig& rig, const std::uint8_t* data, std::size_t size) {
  Result result;
  if (!rig.ready()) return {"the VF record does not set up"};
  OMBEL_HW* hw = &rig.hw;
  sim::TolvaModel& model = rig.model();
  model.ClearPfReceived();
  // What the previous input left in the record's software copy of the
  // indications is not this input's.
  hw->dev_spec.vf.mailbox_sticky_bits = 0;
  Reader in(data, size);
  while (in.more() && result.requests < kMaxRecords) {
    const std::uint8_t request = in.Byte() % 7;
    const std::uint8_t argument = in.Byte();
    Mac address{};
    for (std::uint8_t& b : address) b = in.Byte();
    sim::TolvaPfAnswerChange change;
    change.type = kTypes[in.Byte() % std::size(kTypes)];
    change.nth = 1u + in.Byte() % 2u;
    change.count = 1u + in.Byte() % 2u;
    change.drop = (in.Byte() & 1) != 0;
    for (std::uint8_t n = in.Byte() % 5; n > 0; --n) {
      const std::uint8_t at = in.Byte() % 16;
      change.words.emplace_back(at, in.Word());
    }
    const bool any_change = change.type != 0 && (change.drop || !change.words.empty());
    const std::uint32_t type = change.type;
    const std::uint32_t nth = change.nth;
    const bool drop = change.drop;
    model.ClearPfAnswerChanges();
    if (any_change) model.AddPfAnswerChange(change);
    const std::size_t served_before = model.pf_received_count();
    // A budget of 0 (left by a poll that timed out) fails every posted
    // request at once; the reset sets it again.
    const bool budget = hw->mbx.poll_count != 0;
    const bool pending_before = hw->mac.link_check_pending;

    OMBEL_STATUS status = OMBEL_SUCCESS;
    bool reports = true;  // the request reports a status
    bool sends = true;    // the request is sent at all
    std::uint32_t sent_type = 0;
    const Mac permanent_before = AddressOf(hw->mac.permanent_address);
    Mac current_set{};
    switch (request) {
      case 0:
        sent_type = 1;
        std::memset(hw->mac.permanent_address, 0xEE, 6);
        status = ombel_reset_hw(hw);
        break;
      case 1:
        sent_type = 2;
        reports = false;
        sends = budget;
        current_set = address;
        current_set[0] = static_cast<std::uint8_t>(current_set[0] | 0x02);
        if (current_set == permanent_before) current_set[5] ^= 0xFF;
        std::memcpy(hw->mac.current_address, current_set.data(), 6);
        (void)ombel_rar_set(hw, address.data(), 0);
        break;
      case 2: {
        sent_type = 3;
        reports = false;
        sends = budget;
        std::vector<std::uint8_t> list(6u * (argument % 40u), 0);
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::uint8_t>(address[i % 6] + i);
        ombel_update_mc_addr_list(hw, list.empty() ? nullptr : list.data(), argument % 40u);
        break;
      }
      case 3:
        sent_type = 4;
        sends = budget;
        status = ombel_vf_msg_set_flagged_value(hw, static_cast<std::uint16_t>(address[0] | address[1] << 8),
                                                (argument & 1) != 0);
        break;
      case 4:
        sent_type = 5;
        sends = budget;
        status = ombel_vf_msg_set_value(hw, static_cast<std::uint16_t>(address[0] | address[1] << 8));
        break;
      case 5:
        sent_type = 6;
        sends = budget && argument % 5u < 4u;
        status = ombel_vf_msg_set_mode(hw, argument % 5u);
        break;
      default: {
        sent_type = 0;
        sends = false;
        status = ombel_check_for_link(hw);
        break;
      }
    }
    ++result.requests;
    model.ClearPfAnswerChanges();
    const std::size_t served = model.pf_received_count() - served_before;
    if (!sends && sent_type != 1 && served != 0) return {"a request that cannot be sent reached the PF"};
    // The change reached this request's answer.
    const bool reached = any_change && type == sent_type && served >= nth;
    if (reached) ++result.changed;
    const bool dropped = reached && drop;
    const bool answered = sends && served != 0 && !dropped;
    const std::uint32_t header = rig.Word(0);
    if (reports) ++result.reporting;
    if (reports && status == OMBEL_SUCCESS) ++result.succeeded;

    switch (sent_type) {
      case 1: {
        const bool acknowledged = answered && header == (kAck | 1u);
        if ((status == OMBEL_SUCCESS) != acknowledged)
          return {status == OMBEL_SUCCESS ? "a reset succeeded without the acknowledged reset answer"
                                          : "a reset failed on the acknowledged reset answer"};
        const Mac permanent = AddressOf(hw->mac.permanent_address);
        if (status == OMBEL_SUCCESS && permanent != AddressInWords(rig.Word(1), rig.Word(2)))
          return {"a reset took another address than its answer carries"};
        if (status != OMBEL_SUCCESS && permanent != Mac{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})
          return {"a failed reset changed the permanent address"};
        break;
      }
      case 2: {
        const bool refused = answered && (header & ~kReady) == (kNack | 2u);
        const Mac current = AddressOf(hw->mac.current_address);
        if (refused && current != permanent_before) return {"a refused address did not bring back the permanent one"};
        if (!refused && current != current_set) return {"an address not refused was changed"};
        break;
      }
      case 4:
      case 5:
        if ((status == OMBEL_SUCCESS) != answered)
          return {status == OMBEL_SUCCESS ? "a value message succeeded without an answer"
                                          : "a value message failed on its answer"};
        break;
      case 6:
        if (argument % 5u >= 4u && status == OMBEL_SUCCESS) return {"a mode outside 0-3 was taken"};
        if (sends && (status == OMBEL_SUCCESS) != (answered && (header & kAck) != 0))
          return {status == OMBEL_SUCCESS ? "a mode request succeeded without an acknowledged answer"
                                          : "a mode request failed on an acknowledged answer"};
        break;
      case 0:
        if (status != OMBEL_SUCCESS && status != OMBEL_ERR_MAC_INIT) return {"the link check gave another status"};
        if ((pending_before || !budget) && !hw->mac.link_check_pending && ((header & kReady) == 0 || !budget))
          return {"the link check was settled without a ready answer"};
        if (status == OMBEL_ERR_MAC_INIT && (header & (kNack | kReady)) == 0)
          return {"the link check failed on an answer neither refused nor ready"};
        break;
      default:
        break;
    }
    if (!budget && reports && sends && status == OMBEL_SUCCESS && sent_type != 1)
      return {"a request succeeded with the poll budget spent"};
  }
  // The mailbox still works: a plain reset gives the address the stand-in
  // assigns, and a value message is acknowledged.
  model.ClearPfAnswerChanges();
  if (ombel_reset_hw(hw) != OMBEL_SUCCESS) return {"a plain reset fails afterwards"};
  if (AddressOf(hw->mac.permanent_address) != Rig::AssignedAddress())
    return {"a plain reset does not give the PF's address"};
  if (ombel_vf_msg_set_value(hw, 7) != OMBEL_SUCCESS) return {"a value message fails afterwards"};
  if (!model.strays().empty()) return {"the model saw an access it does not take"};
  return result;
}

}  // namespace ombel_vf_mailbox_fuzz
