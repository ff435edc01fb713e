// The check behind the 10G VF mailbox fuzz target (and its seed replay
// test): a VF record's requests (reset, MAC address, unicast entry, VLAN,
// multicast hashes, link check) go through the simulated controller's
// mailbox to the model's PF-driver stand-in, whose answers, changed by the
// input (words replaced, answers never given), are the outside input the VF
// reads. The answer as it lies in the mailbox memory and what the stand-in
// holds for the VF are the truth:
// - every request returns; none succeeds when its answer never came;
// - a reset that succeeds takes the address the answer carries (an
//   acknowledged one) and the multicast filter type of its fourth word;
// - a MAC address the stand-in refused leaves the station address at the
//   permanent one; one it took, unchanged, is what the stand-in holds;
// - afterwards, with the answers left as they come, a reset succeeds and
//   gives the address the stand-in assigns.
//
// Input: records (at most 4) of a request (mod 6), an argument byte, six
// address bytes, the changed request type (mod 6: reset, MAC address,
// multicast, VLAN, unicast entry, none), its nth (1-2) and count (1-2)
// requests, whether the answer is dropped (bit 0) and up to 4 pairs of
// (word index mod 16, 4-byte value).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_model_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_vf.h"
#include "sim/devices/varn_mailbox.h"
#include "sim/devices/varn_model.h"

namespace varn_vf_mailbox_fuzz {

struct Result {
  const char* failure = nullptr;
  std::uint32_t requests = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t changed = 0;  // requests whose answer a change reached
};

inline constexpr std::uint32_t kTypes[] = {1, 2, 3, 4, 6, 0};
inline constexpr std::size_t kMaxRecords = 4;

// A PF record and one VF (number 3) of a Mendo controller with the model's
// PF-driver stand-in: the VF record's register access reaches the model
// through the VF register map.
class Rig {
 public:
  static constexpr unsigned kVf = 3;
  Rig() : device_(nlohmann::json{{"device_id", VARN_DEV_ID_MENDO_SFP}, {"mailbox_peer", "answer"}}) {
    the_ = this;
    const VARN_OS_SERVICES services = {&Read, &Write, &ReadConfig, &WriteConfig, &Delay};
    varn_set_os_services(&services);
    varn_test::PrepareRecord(&pf, VARN_DEV_ID_MENDO_SFP);
    (void)varn_init_shared_code(&pf);
    (void)pf.mbx.ops.init_params(&pf);
    varn_test::PrepareRecord(&vf, VARN_DEV_ID_MENDO_VF);
    (void)varn_set_mac_type(&vf);
    (void)varn_init_ops_vf(&vf);
    (void)vf.mbx.ops.init_params(&vf);
  }
  ~Rig() {
    varn_set_os_services(nullptr);
    the_ = nullptr;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  sim::VarnMailbox& mailbox() { return *device_.model().mailbox(); }
  std::uint32_t Memory(unsigned word) { return mailbox().memory(kVf, word); }
  const sim::VarnMailbox::VfRecord& served() { return mailbox().vf(kVf); }
  // A function-level reset of the VF from outside (the VF's own reset
  // request sets no reset bit on these parts): the reset the VF's reset
  // routine waits for.
  void FunctionReset() { device_.Write32(0x0300 + 4 * kVf, 1u << 26); }
  VARN_HW pf{};
  VARN_HW vf{};

 private:
  static std::uint32_t At(VARN_HW* hw, std::uint32_t offset) {
    return hw == &the_->vf ? varn_translate_vf_register(offset, kVf) : offset;
  }
  static std::uint32_t Read(VARN_HW* hw, std::uint32_t offset) { return the_->device_.Read32(At(hw, offset)); }
  static void Write(VARN_HW* hw, std::uint32_t offset, std::uint32_t value) {
    the_->device_.Write32(At(hw, offset), value);
  }
  static std::uint16_t ReadConfig(VARN_HW*, std::uint32_t offset) { return the_->device_.ReadConfig16(offset); }
  static void WriteConfig(VARN_HW*, std::uint32_t offset, std::uint16_t value) {
    the_->device_.WriteConfig16(offset, value);
  }
  static void Delay(std::uint32_t microseconds) { the_->device_.Delay(microseconds); }

  static inline Rig* the_ = nullptr;
  varn_test::ModelDevice device_;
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

// The six address bytes two message words carry, lowest byte first.
inline Mac AddressInWords(std::uint32_t low, std::uint32_t high) {
  return Mac{static_cast<std::uint8_t>(low),       static_cast<std::uint8_t>(low >> 8),
             static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24),
             static_cast<std::uint8_t>(high),      static_cast<std::uint8_t>(high >> 8)};
}

inline std::uint8_t* NextAddress(VARN_HW*, std::uint8_t** list, std::uint32_t* pool) {
  std::uint8_t* at = *list;
  *list += 6;
  *pool = 0;
  return at;
}

// The requests an input had served are forgotten when it ends, so that an
// input leaves no allocation behind (the fuzzer would take that for a leak
// and check the heap after every input).
struct ForgetServed {
  Rig& rig;
  ~ForgetServed() { rig.mailbox().ClearServed(Rig::kVf); }
};

inline Result CheckVfMailbox(Rig& rig, const std::uint8_t* data, std::size_t size) {
  const ForgetServed forget{rig};
  Result result;
  VARN_HW* hw = &rig.vf;
  sim::VarnMailbox& mailbox = rig.mailbox();
  Reader in(data, size);
  while (in.more() && result.requests < kMaxRecords) {
    const std::uint8_t request = in.Byte() % 6;
    const std::uint8_t argument = in.Byte();
    std::array<std::uint8_t, 6> address{};
    for (std::uint8_t& b : address) b = in.Byte();
    sim::VarnMailbox::AnswerChange change;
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
    mailbox.ClearAnswerChanges();
    if (any_change) mailbox.AddAnswerChange(change);
    const std::size_t served_before = rig.served().requests.size();

    VARN_STATUS status = VARN_SUCCESS;
    std::uint32_t sent_type = 0;
    switch (request) {
      case 0: {
        sent_type = 1;
        std::memset(hw->mac.permanent_addr, 0xEE, sizeof(hw->mac.permanent_addr));
        rig.FunctionReset();
        status = varn_reset_hw(hw);
        break;
      }
      case 1:
        sent_type = 2;
        std::memcpy(hw->mac.station_addr, address.data(), 6);
        status = varn_set_rar(hw, 0, address.data(), 0, 1);
        break;
      case 2:
        sent_type = 6;
        status = varn_set_uc_addr_vf(hw, argument % 12u, address.data());
        break;
      case 3:
        sent_type = 4;
        status = varn_set_vfta(hw, argument * 17u % 5000u, 0, (argument & 1) != 0, false);
        break;
      case 4: {
        sent_type = 3;
        std::vector<std::uint8_t> list(6u * (argument % 40u), 0);
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::uint8_t>(address[i % 6] + i);
        status = varn_update_mc_addr_list(hw, list.empty() ? nullptr : list.data(), argument % 40u,
                                          list.empty() ? nullptr : &NextAddress, false);
        break;
      }
      default: {
        std::uint32_t speed = 0;
        bool up = false;
        status = varn_check_link(hw, &speed, &up, false);
        break;
      }
    }
    ++result.requests;
    mailbox.ClearAnswerChanges();
    const std::size_t served = rig.served().requests.size() - served_before;
    // The change reached this request's answer.
    const bool reached = any_change && type == sent_type && served >= nth;
    if (reached) ++result.changed;
    const bool dropped = reached && change.drop;

    if (status == VARN_SUCCESS) {
      ++result.succeeded;
      // A request that waits for its answer cannot succeed without one
      // (multicast hashes and the link check wait for none).
      if (dropped && (sent_type == 1 || sent_type == 2 || sent_type == 4 || sent_type == 6))
        return {"success without an answer"};
      if (sent_type == 1) {
        const std::uint32_t header = rig.Memory(0);
        if (header == (1u | VARN_VT_MSGTYPE_ACK) &&
            AddressOf(hw->mac.permanent_addr) != AddressInWords(rig.Memory(1), rig.Memory(2))) {
          return {"a reset took another address than its answer carries"};
        }
        if (hw->mac.multicast_hash_select != static_cast<std::int32_t>(rig.Memory(3)))
          return {"a reset took another multicast filter type than its answer carries"};
      }
      if (sent_type == 2 && !reached && AddressOf(rig.served().mac.data()) != address)
        return {"an address set without a change is not what the PF holds"};
    }
    if (sent_type == 2 && status != VARN_SUCCESS && (rig.Memory(0) & VARN_VT_MSGTYPE_NACK) != 0 && !dropped &&
        AddressOf(hw->mac.station_addr) != AddressOf(hw->mac.permanent_addr)) {
      return {"a refused address did not restore the station address"};
    }
  }
  // The mailbox still works: a plain reset gives the address the stand-in assigns.
  mailbox.ClearAnswerChanges();
  rig.FunctionReset();
  if (varn_reset_hw(hw) != VARN_SUCCESS) return {"a plain reset fails afterwards"};
  if (AddressOf(hw->mac.permanent_addr) != AddressOf(rig.served().mac.data()))
    return {"a plain reset does not give the PF's address"};
  return result;
}

}  // namespace varn_vf_mailbox_fuzz
