// The yelt hardware code: the family record, MAC type detection, the reset
// request and the ownership protocol for resources shared between software
// agents on the device, built on a hardware register semaphore.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Status results of the hardware code: 0 success, negative failure.
typedef std::int32_t YELT_STATUS;
inline constexpr YELT_STATUS YELT_SUCCESS = 0;
inline constexpr YELT_STATUS YELT_ERR_DEVICE_NOT_SUPPORTED = -8;
inline constexpr YELT_STATUS YELT_ERR_RESET_FAILED = -13;
inline constexpr YELT_STATUS YELT_ERR_RESOURCE_OWNED = -14;
inline constexpr YELT_STATUS YELT_ERR_SEMAPHORE = -15;

// The hardware code's MAC type of the family's device.
inline constexpr std::uint32_t YELT_MAC_TYPE_UNKNOWN = 0;
inline constexpr std::uint32_t YELT_MAC_TYPE_1 = 1;

// Reset types of yelt_reset.
inline constexpr std::uint32_t YELT_RESET_PF = 0;
inline constexpr std::uint32_t YELT_RESET_CORE = 1;
inline constexpr std::uint32_t YELT_RESET_GLOBAL = 2;
inline constexpr std::uint32_t YELT_RESET_EMP = 3;

// Device registers of the ownership protocol.
inline constexpr std::uint32_t YELT_REG_SEMAPHORE = 0x0;   // bit 0: taken
inline constexpr std::uint32_t YELT_REG_OWNERSHIP = 0x880;  // bit i: resource i owned
inline constexpr std::uint32_t YELT_REG_OWNER_BASE = 0x884;  // one owner byte per resource
inline constexpr std::uint32_t YELT_OWNED_RESOURCES = 31;    // resources 0-30 carry an owner byte

// The owner register of resource i and the byte's shift within it.
constexpr std::uint32_t YeltOwnerRegister(std::uint32_t resource) {
  return YELT_REG_OWNER_BASE + 4 * (resource / 4);
}
constexpr std::uint32_t YeltOwnerShift(std::uint32_t resource) { return 8 * (resource % 4); }

// Polling of the register semaphore and of resource acquisition.
inline constexpr std::uint32_t YELT_SEMAPHORE_READS = 2000;
inline constexpr std::uint32_t YELT_SEMAPHORE_POLL_US = 5;
inline constexpr std::uint32_t YELT_SEMAPHORE_FORCE_WAIT_US = 50;
inline constexpr std::uint32_t YELT_ACQUIRE_ATTEMPTS = 200;
inline constexpr std::uint32_t YELT_ACQUIRE_INTERVAL_MS = 5;

// The family record (the adapter's family-record pointer).
struct YELT_HW {
  volatile std::uint8_t* hw_addr;  // mapped address of the register window
  OXA_ADAPTER_HANDLE back;
  std::uint32_t mac_type;
  std::uint16_t device_id;
  std::uint16_t vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint8_t revision_id;
  std::uint8_t owner_id;
};

YELT_STATUS yelt_set_mac_type(YELT_HW* hw);
YELT_STATUS yelt_init_hw(YELT_HW* hw, std::uint8_t owner_id);
YELT_STATUS yelt_reset(YELT_HW* hw, std::uint32_t type);

// The register semaphore: 0 when taken, -15 when it stayed taken even after
// being forced free once.
YELT_STATUS yelt_acquire_reg_semaphore(YELT_HW* hw);
void yelt_release_reg_semaphore(YELT_HW* hw);

// One attempt to take every resource of the mask for the record's owner id.
YELT_STATUS yelt_try_acquire_res(YELT_HW* hw, std::uint32_t mask);
// Up to 200 attempts, 5 ms apart; the last failure when all fail.
YELT_STATUS yelt_acquire_res(YELT_HW* hw, std::uint32_t mask);
YELT_STATUS yelt_release_res(YELT_HW* hw, std::uint32_t mask);
