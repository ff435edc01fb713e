// The yelt hardware code: MAC type, reset requests and the ownership protocol.
#include "sdk/oxa/adapters/module9/yelt_common.h"

#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sdk/oxa/adapters/module9/yelt_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

// Writes mac_type only for a recognised device. On either failure the field keeps its earlier
// value, so a caller that judges by mac_type rather than by the status has to clear it first.
YELT_STATUS yelt_set_mac_type(YELT_HW* hw) {
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) return YELT_ERR_DEVICE_NOT_SUPPORTED;
  YELT_STATUS status = YELT_SUCCESS;
  if (hw->device_id == YELT_DEV_ID_UMBRITH) {
    hw->mac_type = YELT_MAC_TYPE_1;
  } else {
    status = YELT_ERR_DEVICE_NOT_SUPPORTED;
  }
  yelt_debug(hw, YELT_DEBUG_MESSAGES, "%s found mac_type: %d\n", "yelt_set_mac_type",
             static_cast<int>(hw->mac_type));
  return status;
}

// The owner id is stored before the device check, so it stays set even when the call fails.
// yelt_try_acquire_res later writes it into the owner bytes. The PF reset touches no register, so
// the result is in effect that of the MAC type check.
YELT_STATUS yelt_init_hw(YELT_HW* hw, std::uint8_t owner_id) {
  yelt_debug(hw, YELT_DEBUG_MESSAGES, "yelt_init_hw\n");
  hw->owner_id = owner_id;
  const YELT_STATUS status = yelt_set_mac_type(hw);
  if (status != YELT_SUCCESS) return status;
  return yelt_reset(hw, YELT_RESET_PF);
}

YELT_STATUS yelt_reset(YELT_HW* hw, std::uint32_t type) {
  // Which registers would carry the core, global and EMP resets is not known
  // for this family: they are only logged.
  switch (type) {
    case YELT_RESET_PF:
      return YELT_SUCCESS;
    case YELT_RESET_CORE:
      yelt_debug(hw, YELT_DEBUG_MESSAGES, "CoreR requested\n");
      return YELT_SUCCESS;
    case YELT_RESET_GLOBAL:
      yelt_debug(hw, YELT_DEBUG_MESSAGES, "GlobalR requested\n");
      return YELT_SUCCESS;
    case YELT_RESET_EMP:
      yelt_debug(hw, YELT_DEBUG_MESSAGES, "EMP Reset requested\n");
      return YELT_SUCCESS;
    default:
      yelt_debug(hw, YELT_DEBUG_MESSAGES, "Unknown RESET type requested\n");
      return YELT_ERR_RESET_FAILED;
  }
}

// Waits at least 10 ms (2000 reads, 5 us apart) before forcing. On success the caller must release
// the semaphore. A record without a mapped window reads 0 and so succeeds at the first read.
YELT_STATUS yelt_acquire_reg_semaphore(YELT_HW* hw) {
  // A read that finds bit 0 clear takes the semaphore.
  for (std::uint32_t read = 0; read < YELT_SEMAPHORE_READS; ++read) {
    if ((yelt_rd32(hw, YELT_REG_SEMAPHORE) & 1u) == 0) return YELT_SUCCESS;
    yelt_usec_delay(YELT_SEMAPHORE_POLL_US);
  }
  // Whoever holds it has held it too long: force it free once.
  yelt_debug(hw, YELT_DEBUG_ERROR, "Failed to acquire register semaphore\n");
  yelt_release_reg_semaphore(hw);
  yelt_usec_delay(YELT_SEMAPHORE_FORCE_WAIT_US);
  // This read both tests and takes the semaphore, so it must not be repeated to check the result.
  return (yelt_rd32(hw, YELT_REG_SEMAPHORE) & 1u) == 0 ? YELT_SUCCESS : YELT_ERR_SEMAPHORE;
}

void yelt_release_reg_semaphore(YELT_HW* hw) { yelt_wr32(hw, YELT_REG_SEMAPHORE, 0); }

namespace {

// Replaces the owner byte of every resource 0-30 in the mask.
void SetOwnerBytes(YELT_HW* hw, std::uint32_t mask, std::uint8_t owner) {
  for (std::uint32_t i = 0; i < YELT_OWNED_RESOURCES; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    // Resource 6, for example, has its byte in register 0x884 + 4 = 0x888 at shift 16. Three other
    // resources share that register, so the byte is merged in by read and write back, which needs
    // the register semaphore held.
    const std::uint32_t reg = YeltOwnerRegister(i);
    const std::uint32_t shift = YeltOwnerShift(i);
    const std::uint32_t value = yelt_rd32(hw, reg);
    yelt_wr32(hw, reg, (value & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(owner) << shift));
  }
}

}  // namespace

YELT_STATUS yelt_try_acquire_res(YELT_HW* hw, std::uint32_t mask) {
  const YELT_STATUS status = yelt_acquire_reg_semaphore(hw);
  if (status != YELT_SUCCESS) return status;
  const std::uint32_t owned = yelt_rd32(hw, YELT_REG_OWNERSHIP);
  YELT_STATUS result = YELT_SUCCESS;
  // All or nothing: with resource 2 owned, mask 0x6 takes neither 1 nor 2. The owner is not
  // compared, so a resource already held under the same owner id is refused too.
  if ((owned & mask) != 0) {
    result = YELT_ERR_RESOURCE_OWNED;
  } else {
    yelt_wr32(hw, YELT_REG_OWNERSHIP, owned | mask);
    SetOwnerBytes(hw, mask, hw->owner_id);
  }
  // The semaphore guards only this update; the ownership bits keep the resources taken after it is
  // freed.
  yelt_release_reg_semaphore(hw);
  return result;
}

YELT_STATUS yelt_acquire_res(YELT_HW* hw, std::uint32_t mask) {
  YELT_STATUS status = YELT_SUCCESS;
  for (std::uint32_t attempt = 0; attempt < YELT_ACQUIRE_ATTEMPTS; ++attempt) {
    // No wait before the first attempt, so 200 attempts sleep 199 times, about 1 s, plus any time
    // spent polling the semaphore.
    if (attempt != 0) yelt_msec_delay(YELT_ACQUIRE_INTERVAL_MS);
    status = yelt_try_acquire_res(hw, mask);
    if (status == YELT_SUCCESS) return YELT_SUCCESS;
  }
  yelt_debug(hw, YELT_DEBUG_ERROR, "Failed to acquire register semaphore\n");
  return status;
}

YELT_STATUS yelt_release_res(YELT_HW* hw, std::uint32_t mask) {
  const YELT_STATUS status = yelt_acquire_reg_semaphore(hw);
  if (status != YELT_SUCCESS) return status;
  // The owner bytes are not checked here, so the mask must name only resources the caller holds.
  yelt_wr32(hw, YELT_REG_OWNERSHIP, yelt_rd32(hw, YELT_REG_OWNERSHIP) & ~mask);
  SetOwnerBytes(hw, mask, 0);
  yelt_release_reg_semaphore(hw);
  return YELT_SUCCESS;
}
