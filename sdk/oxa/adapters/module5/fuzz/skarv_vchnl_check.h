// The PF side of the virtual channel fed from outside input: a run of VF
// messages (each with its VF number, length and bytes) and, between them,
// the host's deferred works (the HMC-function completion, the add and
// delete works). Checked after every step: each answer is a well-formed
// response that echoes its request's op_ctx, a version request is answered
// at once, the handler answers only its documented statuses, and the VF
// records stay one per VF in their own slots. Every VF record is freed at
// the end, so a leak shows under the leak checker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"

struct SkarvVchnlCheckResult {
  const char* failure;
  std::uint32_t messages;   // messages handed to the handler
  std::uint32_t responses;  // responses the PF sent
  std::uint32_t refused;    // handler answers other than 0
  std::int16_t last_status; // op_ret_code of the last response
  std::uint32_t vf_devices; // VF records left before the final free
};

namespace skarv_vchnl_check {

struct Sent {
  std::uint32_t vf_id;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<Sent>& Outbox() {
  static std::vector<Sent> outbox;
  return outbox;
}

inline SKARV_STATUS Capture(SKARV_DEVICE*, std::uint32_t vf_id, const std::uint8_t* msg, std::uint16_t len) {
  Outbox().push_back({vf_id, std::vector<std::uint8_t>(msg, msg + len)});
  return SKARV_SUCCESS;
}

inline std::uint64_t Le(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t Take(std::uint8_t* out, std::size_t n) {
    const std::size_t k = n < size_ - at_ ? n : size_ - at_;
    std::memcpy(out, data_ + at_, k);
    at_ += k;
    return k;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Every response since `from` answers the request `request` (op_ctx echoed,
// a documented length in both the transport and buf_len, reserved zero).
inline const char* CheckResponses(std::size_t from, const std::uint8_t* request, std::uint32_t vf_id,
                                  SkarvVchnlCheckResult* result) {
  for (std::size_t i = from; i < Outbox().size(); ++i) {
    const Sent& s = Outbox()[i];
    const std::size_t n = s.bytes.size();
    if (n != 17 && n != 18 && n != 20 && n != 296) return "response of an undocumented length";
    if (Le(s.bytes.data() + 8, 2) != n) return "response buf_len differs from its length";
    if (Le(s.bytes.data() + 12, 4) != 0) return "response reserved word not zero";
    if (request != nullptr && Le(s.bytes.data(), 8) != Le(request + 8, 8)) return "response does not echo op_ctx";
    if (s.vf_id != vf_id) return "response sent to another VF";
    ++result->responses;
    result->last_status = static_cast<std::int16_t>(Le(s.bytes.data() + 10, 2));
  }
  return nullptr;
}

inline const char* CheckSlots(const SKARV_DEVICE& dev) {
  for (std::uint32_t a = 0; a < SKARV_MAX_VF_DEVICES; ++a) {
    const auto* vf = static_cast<const SKARV_VF_DEVICE*>(dev.vf_dev[a]);
    if (vf == nullptr) continue;
    if (vf->vf_slot != a) return "VF record in another slot than its own";
    if (vf->dev != &dev) return "VF record names another PF";
    if (vf->hmc_info.hmc_obj != vf->hmc_obj) return "VF HMC info does not use the record's object table";
    for (std::uint32_t b = a + 1; b < SKARV_MAX_VF_DEVICES; ++b) {
      const auto* other = static_cast<const SKARV_VF_DEVICE*>(dev.vf_dev[b]);
      if (other != nullptr && other->vf_id == vf->vf_id) return "two VF records for one VF";
    }
  }
  return nullptr;
}

inline SKARV_VF_DEVICE* FindVf(const SKARV_DEVICE& dev, std::uint32_t vf_id) {
  for (void* slot : dev.vf_dev) {
    auto* vf = static_cast<SKARV_VF_DEVICE*>(slot);
    if (vf != nullptr && vf->vf_id == vf_id) return vf;
  }
  return nullptr;
}

}  // namespace skarv_vchnl_check

// Input: repeated {VF number, action, length (16-bit), bytes}. Action bit 0
// runs the HMC-function completion of that VF's record (bit 1: with an
// error; the function id from the VF number), bit 2 its add work, bit 3 its
// delete work; bit 4 makes the message's op_ctx the step number, so that
// responses can be told apart.
inline SkarvVchnlCheckResult CheckSkarvVchnl(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::size_t size) {
  using namespace skarv_vchnl_check;
  SkarvVchnlCheckResult result{nullptr, 0, 0, 0, 0, 0};
  auto* family = static_cast<FJELK_FAMILY_RECORD*>(OxaGetAdapterStructure(handle)->FamilyRecord);
  auto* own = static_cast<SKARV_DEVICE*>(family->rdma_interface);
  auto dev = std::make_unique<SKARV_DEVICE>();
  SKARV_DEVICE_INIT_INFO info{};
  info.hw = own->hw;
  info.hw_addr = family->hw.hw_addr;
  info.is_pf = 1;
  info.vchnl_send = reinterpret_cast<void*>(Capture);
  if (skarv_device_init(dev.get(), &info) != SKARV_SUCCESS) {
    result.failure = "PF device init failed";
    return result;
  }
  Outbox().clear();
  Reader in(data, size);
  std::uint64_t step = 0;
  while (in.more() && result.failure == nullptr) {
    const std::uint32_t vf_id = in.Byte() % 40;  // more VFs than slots
    const std::uint8_t action = in.Byte();
    std::uint16_t len = static_cast<std::uint16_t>(in.Byte() | in.Byte() << 8);
    len = static_cast<std::uint16_t>(len % 600);
    std::vector<std::uint8_t> msg(len == 0 ? 1 : len, 0);
    len = static_cast<std::uint16_t>(in.Take(msg.data(), len));
    if ((action & 0x10) != 0 && len >= 16)
      for (unsigned i = 0; i < 8; ++i) msg[8 + i] = static_cast<std::uint8_t>(step >> (8 * i));
    const std::size_t before = Outbox().size();
    const SKARV_STATUS status = skarv_vchnl_recv_pf(dev.get(), vf_id, msg.data(), len);
    ++result.messages;
    if (status != SKARV_SUCCESS) ++result.refused;
    if (status != SKARV_SUCCESS && status != SKARV_ERR_PARAM && status != SKARV_ERR_INVALID_SIZE)
      result.failure = "handler answered an undocumented status";
    else if (len == 0 && status != SKARV_ERR_PARAM)
      result.failure = "empty message not refused";
    else if (len >= 16 && len <= SKARV_VCHNL_MAX_MSG_SIZE && Le(msg.data(), 2) == SKARV_VCHNL_OP_GET_VER &&
             (Outbox().size() != before + 1 || Outbox().back().bytes.size() != 20))
      result.failure = "version request not answered at once";
    else if (const char* bad = CheckResponses(before, msg.data(), vf_id, &result))
      result.failure = bad;
    if (result.failure != nullptr) break;
    SKARV_VF_DEVICE* vf = FindVf(*dev, vf_id);
    if (vf != nullptr && (action & 0x0D) != 0) {
      std::vector<std::uint8_t> saved(vf->msg_buf, vf->msg_buf + 16);
      const std::size_t work_before = Outbox().size();
      if ((action & 1) != 0) {
        SKARV_CCQ_CQE_INFO done{};
        done.error = static_cast<std::uint8_t>((action >> 1) & 1);
        done.op_ret_val = vf_id + SKARV_FIRST_VF_HMC_FN_ID;
        (void)skarv_vf_hmc_fcn_done(dev.get(), vf, &done);
        if (done.error != 0) vf = FindVf(*dev, vf_id);
        if (done.error != 0 && vf != nullptr) result.failure = "failed HMC function left the VF record";
      }
      if (vf != nullptr && (action & 4) != 0) skarv_vf_add_hmc_objs_work(vf);
      if (vf != nullptr && (action & 8) != 0) skarv_vf_del_hmc_objs_work(vf);
      if (vf != nullptr && (action & 0x0C) != 0 && vf->msg_count != 0) result.failure = "a work left the VF busy";
      if (result.failure == nullptr)
        if (const char* bad = CheckResponses(work_before, saved.data(), vf_id, &result)) result.failure = bad;
    }
    if (result.failure == nullptr) result.failure = CheckSlots(*dev);
    ++step;
  }
  for (void*& slot : dev->vf_dev) {
    auto* vf = static_cast<SKARV_VF_DEVICE*>(slot);
    if (vf == nullptr) continue;
    ++result.vf_devices;
    FJELK_VIRT_MEM mem = vf->mem;
    (void)skarv_free_virt_mem(dev->hw, &mem);
    slot = nullptr;
  }
  return result;
}
