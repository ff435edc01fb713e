// Runs a GANTHE package through the 40G hardware code's profile routines
// (segment and section walk, validation both ways, apply, roll-back, profile
// registration, list read) against a small firmware stand-in that serves the
// admin send ring, and checks what must hold for any package: nothing is read
// outside it (the package lies in a heap block of exactly its size), a
// refused validation sends nothing, and a successful apply leaves no AQ
// section unrun. Shared by the fuzz target and the tests.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_ganthe.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace fjelk_ganthe {

// One command as the firmware saw it.
struct SentCommand {
  FJELK_AQ_DESC desc;
  std::vector<std::uint8_t> buffer;
};

// The firmware stand-in: registers in a map; a write of the send tail
// serves the ring at once. Command number fail_at (0-based, counting every
// command served) is answered with error code fail_code; a write-ganthe
// command answers error_offset and error_info at bytes 16-23; every other
// command writes 0xC0DE0000 + its number into descriptor bytes 16-19.
struct Firmware {
  std::map<std::uint32_t, std::uint32_t> regs;
  std::vector<SentCommand> sent;
  std::uint32_t fail_at = 0xFFFFFFFF;
  std::uint16_t fail_code = FJELK_AQ_RC_EIO;
  std::uint32_t error_offset = 0;
  std::uint32_t error_info = 0;

  void Serve(std::uint32_t tail) {
    const std::uint64_t ring =
        regs[FJELK_PF_ATQBAL] | static_cast<std::uint64_t>(regs[FJELK_PF_ATQBAH]) << 32;
    const std::uint32_t count = regs[FJELK_PF_ATQLEN] & 0x3FF;
    std::uint32_t head = regs[FJELK_PF_ATQH];
    auto* descs = reinterpret_cast<FJELK_AQ_DESC*>(static_cast<std::uintptr_t>(ring));
    while (count != 0 && head != tail) {
      FJELK_AQ_DESC& desc = descs[head];
      SentCommand seen{desc, {}};
      if (desc.flags & FJELK_AQ_FLAG_BUF) {
        const std::uint64_t pa = static_cast<std::uint64_t>(fjelk_desc_get32(&desc, 24)) << 32 |
                                 fjelk_desc_get32(&desc, 28);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(pa));
        seen.buffer.assign(bytes, bytes + desc.datalen);
      }
      const std::uint32_t number = static_cast<std::uint32_t>(sent.size());
      sent.push_back(seen);
      desc.flags |= 0x3;  // done, complete
      desc.retval = number == fail_at ? fail_code : 0;
      if (desc.opcode == FJELK_AQC_WRITE_GANTHE) {
        fjelk_desc_put32(&desc, 16, error_offset);
        fjelk_desc_put32(&desc, 20, error_info);
      } else if (desc.opcode != FJELK_AQC_GET_GANTHE_LIST) {
        fjelk_desc_put32(&desc, 16, 0xC0DE0000u + number);
      }
      head = (head + 1) % count;
      regs[FJELK_PF_ATQH] = head;
    }
  }
};

inline Firmware* g_firmware = nullptr;

inline std::uint32_t StandInRead(FJELK_HW*, std::uint32_t offset) { return g_firmware->regs[offset]; }
inline void StandInWrite(FJELK_HW*, std::uint32_t offset, std::uint32_t value) {
  g_firmware->regs[offset] = value;
  if (offset == FJELK_PF_ATQT) g_firmware->Serve(value);
}
inline void* StandInAllocate(FJELK_HW*, std::uint32_t size, std::uint32_t alignment,
                             std::uint64_t* physical) {
  void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, size);
  *physical = reinterpret_cast<std::uintptr_t>(p);
  return p;
}
inline void StandInFree(FJELK_HW*, void* p) { std::free(p); }
inline void StandInDelay(std::uint32_t) {}

// A hardware record with a running send queue on the stand-in. One at a time.
class Rig {
 public:
  explicit Rig(std::uint16_t device_id = FJELK_DEV_ID_DERVOSK_SFP) {
    g_firmware = &firmware;
    // Ring and buffer copies reach the stand-in's memory directly.
    OxaEnableUserMapping();
    FJELK_OS_SERVICES services = {};
    services.read_register = StandInRead;
    services.write_register = StandInWrite;
    services.allocate_dma = StandInAllocate;
    services.free_dma = StandInFree;
    services.delay_microseconds = StandInDelay;
    fjelk_set_os_services(&services);
    hw = FJELK_HW{};
    hw.back = reinterpret_cast<OXA_ADAPTER_HANDLE>(&firmware);
    hw.vendor_id = OXA_MAKER_VENDOR_ID;
    hw.device_id = device_id;
    hw.aq.num_asq_entries = 8;
    hw.aq.asq_buf_size = 4096;
    hw.aq.asq_cmd_timeout = FJELK_ASQ_CMD_TIMEOUT;
    fjelk_adminq_init_regs(&hw);
    up = fjelk_init_asq(&hw) == FJELK_SUCCESS;
  }
  ~Rig() {
    (void)fjelk_shutdown_asq(&hw);
    fjelk_set_os_services(nullptr);
    OxaDisableUserMapping();
    g_firmware = nullptr;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Firmware firmware;
  FJELK_HW hw{};
  bool up = false;
};

}  // namespace fjelk_ganthe

struct FjelkGantheCheckResult {
  const char* failure;       // null when every check held
  bool profile_found;
  FJELK_STATUS validate;     // apply direction, before the apply
  FJELK_STATUS write;
  FJELK_STATUS rollback;
  std::uint32_t commands;    // commands the firmware saw
};

// Input: the package itself; the length modulo 8 chooses which command the
// firmware refuses (7: none), so the stop-at-first-failure paths are walked.
inline FjelkGantheCheckResult CheckFjelkGanthe(fjelk_ganthe::Rig& rig, const std::uint8_t* data,
                                               std::size_t size) {
  FjelkGantheCheckResult result{nullptr, false, 1, 1, 1, 0};
  if (!rig.up) {
    result.failure = "the send queue of the stand-in did not come up";
    return result;
  }
  fjelk_ganthe::Firmware& fw = rig.firmware;
  fw.sent.clear();
  fw.fail_at = size % 8 == 7 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size % 8);
  // Exactly the input's bytes in a block of their own: a read past the end is
  // a sanitizer report.
  std::uint8_t* package = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(package, data, size);
  const std::uint32_t length = static_cast<std::uint32_t>(size);

  std::uint32_t profile_size = 0;
  std::uint8_t* profile =
      fjelk_find_segment_in_package(FJELK_GANTHE_SEGMENT_PROFILE, package, length, &profile_size);
  if (profile != nullptr) {
    result.profile_found = true;
    if (profile < package || profile_size > length ||
        profile + profile_size != package + length) {
      result.failure = "the segment found does not lie in the package";
    }
    const std::uint32_t types[] = {FJELK_GANTHE_SECTION_MMIO, FJELK_GANTHE_SECTION_AQ,
                                   FJELK_GANTHE_SECTION_RB_MMIO, FJELK_GANTHE_SECTION_RB_AQ,
                                   FJELK_GANTHE_SECTION_INFO};
    for (std::uint32_t type : types) {
      std::uint32_t section_size = 0;
      std::uint8_t* section = fjelk_find_section_in_profile(type, profile, profile_size, &section_size);
      if (section != nullptr && (section_size < FJELK_GANTHE_SECTION_HEADER_SIZE ||
                                 section + section_size != profile + profile_size)) {
        result.failure = "the section found does not lie in the profile";
      }
    }
    result.validate = fjelk_validate_profile(&rig.hw, profile, profile_size, 1, false);
    const std::size_t before = fw.sent.size();
    result.write = fjelk_write_profile(&rig.hw, profile, profile_size, 1);
    if (result.validate != FJELK_SUCCESS && fw.sent.size() != before) {
      result.failure = "a profile refused by validation sent commands";
    }
    if (result.write == FJELK_SUCCESS &&
        fjelk_find_section_in_profile(FJELK_GANTHE_SECTION_AQ, profile, profile_size, nullptr) !=
            nullptr) {
      result.failure = "an applied profile still holds an AQ section";
    }
    const std::size_t before_rollback = fw.sent.size();
    const FJELK_STATUS rollback_check = fjelk_validate_profile(&rig.hw, profile, profile_size, 1, true);
    result.rollback = fjelk_rollback_profile(&rig.hw, profile, profile_size, 1);
    if (rollback_check != FJELK_SUCCESS && fw.sent.size() != before_rollback) {
      result.failure = "a profile refused for roll-back sent commands";
    }
    std::uint8_t pinfo[FJELK_GANTHE_PINFO_SIZE];
    (void)fjelk_add_pinfo_to_list(&rig.hw, profile, profile_size, pinfo, 1);
  }
  std::uint8_t list[64];
  (void)fjelk_aq_get_ganthe_list(&rig.hw, list, sizeof(list), 0, nullptr);
  result.commands = static_cast<std::uint32_t>(fw.sent.size());
  std::free(package);
  return result;
}
