/*
 * Talks to the adapter's manageability firmware through a RAM window and the HICR register.
 * Commands are copied into the window as 32-bit words and handed over by setting one HICR bit,
 * which reads clear again once the command is taken. The DHCP path builds on three steps that must
 * run in order: wait for the interface to be idle, write the payload while summing it, then write
 * the header whose checksum covers both. The other routines load a firmware image through the same
 * window in pages, access it byte by byte, and decide from register and cookie contents whether
 * transmit filtering or pass-through applies.
 */
#include "sdk/oxa/adapters/module0/ombel_manage.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

// Byte offset of the window from the mapped register base. The cookie at 0x8EF0 lies 0x6F0 bytes
// into the same range.
constexpr std::uint32_t kHiRam = 0x8800;
constexpr std::uint32_t kHiPageSelect = 0x8F40;
constexpr std::uint32_t kFwResetStatus = 0x1500;
constexpr std::uint32_t kMngControl = 0x5820;
constexpr std::uint32_t kPassThruBlock = 0x5B30;
constexpr std::uint32_t kCookieRam = 0x8EF0;
// HICR bits.
constexpr std::uint32_t kHicrEnabled = 0x1;
// Doubles as doorbell and busy flag: the driver sets it, and while it still reads as set the
// command is pending.
constexpr std::uint32_t kHicrCommand = 0x2;
constexpr std::uint32_t kHicrStatusValid = 0x4;
constexpr std::uint32_t kHicrFwReset1 = 0x40;
constexpr std::uint32_t kHicrFwReset2 = 0x80;
constexpr std::uint32_t kHicrMemoryBase = 0x200;

// Busy wait of the flex RAM: manageability control bit 30 clear within 10
// reads, 5 ms apart.
bool FlexReady(OMBEL_HW* hw) {
  for (int i = 0; i < 10; ++i) {
    if ((ombel_rd32(hw, kMngControl) & 0x40000000) == 0) return true;
    ombel_msec_delay(5);
  }
  return false;
}

}  // namespace

// Runs one command synchronously, with `buffer` used for both request and reply, so the reply
// overwrites the request and is exactly `length` bytes. Without the ARC subsystem or firmware it
// returns success and leaves the buffer untouched, so success alone does not prove that a reply
// arrived.
OMBEL_STATUS ombel_host_interface_command(OMBEL_HW* hw, std::uint32_t* buffer, std::uint32_t length) {
  OMBEL_ENTER();
  if (!hw->mac.arc_subsystem_ok) {
    OMBEL_MSG("%s: Hardware doesn't support host interface command.\n");
    return OMBEL_SUCCESS;
  }
  if (!hw->mac.mng_firmware_present) {
    OMBEL_MSG("%s: Firmware is not present.\n");
    return OMBEL_SUCCESS;
  }
  if (length == 0 || length % 4 != 0 || length > OMBEL_HI_MAX_COMMAND_BYTES || buffer == nullptr) {
    OMBEL_MSG("%s: Buffer length failure.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  const std::uint32_t hicr = ombel_rd32(hw, OMBEL_HICR);
  if ((hicr & kHicrEnabled) == 0) {
    OMBEL_MSG("%s: OMBEL_HOST_EN bit disabled.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  const std::uint32_t words = length / 4;
  for (std::uint32_t i = 0; i < words; ++i) ombel_wr32(hw, kHiRam + 4 * i, buffer[i]);
  // The command words must all be in the window before this bit is set, because it hands them
  // over.
  ombel_wr32(hw, OMBEL_HICR, hicr | kHicrCommand);
  bool done = false;
  for (int i = 0; i < 500; ++i) {
    if ((ombel_rd32(hw, OMBEL_HICR) & kHicrCommand) == 0) {
      done = true;
      break;
    }
    ombel_msec_delay(1);
  }
  // A cleared command bit only ends the wait, which lasts about 500 ms at most. The status-valid
  // bit must also be set before the window is read back as a reply.
  if (!done || (ombel_rd32(hw, OMBEL_HICR) & kHicrStatusValid) == 0) {
    OMBEL_MSG("%s: Command has failed with no status valid.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  for (std::uint32_t i = 0; i < words; ++i) buffer[i] = ombel_rd32(hw, kHiRam + 4 * i);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_load_firmware(OMBEL_HW* hw, const std::uint32_t* image, std::uint32_t length) {
  OMBEL_ENTER();
  // Relies on the order of the MAC type enumerators: types that come before this one are refused.
  if (hw->mac.type < OMBEL_MAC_PEMBRIX) {
    OMBEL_MSG("%s: Hardware doesn't support loading FW by the driver\n");
    return OMBEL_ERR_CONFIG;
  }
  std::uint32_t hicr = ombel_rd32(hw, OMBEL_HICR);
  if ((hicr & kHicrEnabled) == 0) {
    OMBEL_MSG("%s: OMBEL_HOST_EN bit disabled.\n");
    return OMBEL_ERR_CONFIG;
  }
  if ((hicr & kHicrMemoryBase) == 0) {
    OMBEL_MSG("%s: OMBEL_HICR_MEMORY_BASE_EN bit disabled.\n");
    return OMBEL_ERR_CONFIG;
  }
  if (length == 0 || length % 4 != 0 || length > OMBEL_FW_IMAGE_MAX_BYTES || image == nullptr) {
    OMBEL_MSG("%s: Buffer length failure.\n");
    return OMBEL_ERR_INVALID_ARGUMENT;
  }
  (void)ombel_rd32(hw, kFwResetStatus);
  hicr = ombel_rd32(hw, OMBEL_HICR);
  // The two reset bits are raised in separate writes, the second keeping the first bit set; the
  // flush then pushes both out before polling starts.
  ombel_wr32(hw, OMBEL_HICR, hicr | kHicrFwReset1);
  ombel_wr32(hw, OMBEL_HICR, hicr | kHicrFwReset1 | kHicrFwReset2);
  ombel_flush(hw);
  bool reset = false;
  for (int i = 0; i < 1000; ++i) {
    if ((ombel_rd32(hw, kFwResetStatus) & 0x40000) != 0) {
      reset = true;
      break;
    }
    ombel_msec_delay(1);
  }
  if (!reset) {
    OMBEL_MSG("%s: FW reset failed.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  bool waiting = false;
  for (int i = 0; i < 500; ++i) {
    const std::uint32_t fwsm = ombel_rd32(hw, OMBEL_FWSM);
    // After the reset, waits until FWSM shows bit 15 set and the mode field in bits 1 to 3 equal
    // to 4 (masked value 8). The image is written only once this state is seen.
    if ((fwsm & 0x8000) != 0 && (fwsm & 0xE) == 8) {
      waiting = true;
      break;
    }
    ombel_msec_delay(1);
  }
  if (!waiting) {
    OMBEL_MSG("%s: FW reset failed.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  const std::uint32_t words = length / 4;
  for (std::uint32_t k = 0; k < words; ++k) {
    // The window shows 256 words at a time, so the page register moves on by 0x400 bytes at every
    // 256th word. Word 300, for example, is in page 1: the select value is 0x10400 and the word
    // goes to 0x8800 + 4 * 44 = 0x88B0.
    if (k % 256 == 0) ombel_wr32(hw, kHiPageSelect, 0x10000 + (k / 256) * 0x400);
    ombel_wr32(hw, kHiRam + 4 * (k % 256), image[k]);
  }
  ombel_wr32(hw, OMBEL_HICR, ombel_rd32(hw, OMBEL_HICR) | kHicrCommand);
  for (int i = 0; i < 500; ++i) {
    if ((ombel_rd32(hw, OMBEL_HICR) & kHicrCommand) == 0) return OMBEL_SUCCESS;
    ombel_msec_delay(1);
  }
  OMBEL_MSG("%s: New FW did not start within timeout period.\n");
  return OMBEL_ERR_HOST_INTERFACE_COMMAND;
}

// Succeeds only when the host interface is enabled and the previous command has been taken,
// waiting about 10 ms for that. Call it before writing to the window, or a pending command could
// be overwritten.
OMBEL_STATUS ombel_mng_enable_host_if_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!hw->mac.arc_subsystem_ok) {
    OMBEL_MSG("%s: ARC subsystem not valid.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  if ((ombel_rd32(hw, OMBEL_HICR) & kHicrEnabled) == 0) {
    OMBEL_MSG("%s: OMBEL_HOST_EN bit disabled.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  for (int i = 0; i < 10; ++i) {
    if ((ombel_rd32(hw, OMBEL_HICR) & kHicrCommand) == 0) return OMBEL_SUCCESS;
    ombel_msec_delay(1);
  }
  OMBEL_MSG("%s: Previous command timeout failed .\n");
  return OMBEL_ERR_HOST_INTERFACE_COMMAND;
}

// Writes bytes at any offset in the window and adds each one to `*sum`. The sum is not reset here,
// so the caller must initialise it and can carry it across several calls. With offset 6 and length
// 7, two bytes go into the upper half of word 1, four fill word 2 and one goes into word 3.
OMBEL_STATUS ombel_mng_host_if_write_generic(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length,
                                             std::uint16_t offset, std::uint8_t* sum) {
  OMBEL_ENTER();
  if (length == 0 || buffer == nullptr || static_cast<std::uint32_t>(offset) + length > OMBEL_HI_MAX_WRITE_END) {
    return OMBEL_ERR_PARAM;
  }
  std::uint32_t w = offset / 4u;
  std::uint32_t left = length;
  const std::uint8_t* next = buffer;
  const std::uint32_t first = offset % 4u;
  if (first != 0) {
    // An unaligned start shares its word with bytes already written, so the word is read first and
    // only the addressed bytes are replaced.
    std::uint32_t word = ombel_rd32(hw, kHiRam + 4 * w);
    for (std::uint32_t b = first; b < 4 && left > 0; ++b, --left) {
      word = (word & ~(0xFFu << (8 * b))) | (static_cast<std::uint32_t>(*next) << (8 * b));
      *sum = static_cast<std::uint8_t>(*sum + *next);
      ++next;
    }
    ombel_wr32(hw, kHiRam + 4 * w, word);
    ++w;
  }
  while (left > 0) {
    // A short last word is padded with zeros rather than merged, which clears the bytes after the
    // data. Pieces that share a word must therefore be written in ascending order.
    std::uint32_t word = 0;
    const std::uint32_t take = left >= 4 ? 4 : left;
    for (std::uint32_t b = 0; b < take; ++b) {
      word |= static_cast<std::uint32_t>(next[b]) << (8 * b);
      *sum = static_cast<std::uint8_t>(*sum + next[b]);
    }
    ombel_wr32(hw, kHiRam + 4 * w, word);
    next += take;
    left -= take;
    ++w;
  }
  return OMBEL_SUCCESS;
}

// Returns the value that brings the byte sum to zero modulo 256. Bytes 0x10 and 0xF8 sum to 0x08,
// giving 0xF8. A null buffer or zero length gives 0.
std::uint8_t ombel_calculate_checksum(const std::uint8_t* buffer, std::uint32_t length) {
  OMBEL_ENTER();
  if (buffer == nullptr) return 0;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  return static_cast<std::uint8_t>(0u - sum);
}

// On entry the header's checksum field must hold the byte sum of the payload, or zero if there is
// none. That sum is included in the calculation and then replaced, so header and payload together
// add up to zero. With a payload sum of 0x30 and other header bytes summing to 0x45, the field
// becomes 0x8B.
OMBEL_STATUS ombel_mng_write_cmd_header_generic(OMBEL_HW* hw, OMBEL_MNG_COMMAND_HEADER* header) {
  OMBEL_ENTER();
  std::uint8_t bytes[8];
  std::memcpy(bytes, header, sizeof(bytes));
  header->checksum = ombel_calculate_checksum(bytes, sizeof(bytes));
  // Copied again so that the bytes sent include the new checksum.
  std::memcpy(bytes, header, sizeof(bytes));
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Assembled lowest byte first, so the register value does not depend on the host's byte order.
    const std::uint32_t word = static_cast<std::uint32_t>(bytes[4 * i]) |
                               static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    ombel_wr32(hw, kHiRam + 4 * i, word);
    ombel_flush(hw);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_mng_write_dhcp_info_generic(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length) {
  OMBEL_ENTER();
  OMBEL_MNG_COMMAND_HEADER header{};
  header.command = OMBEL_MNG_DHCP_COMMAND;
  header.length = length;
  OMBEL_STATUS status = ombel_mng_enable_host_if_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  // The payload goes first, placed behind the space for the header, because its sum must be in the
  // checksum field before the header is written.
  status = ombel_mng_host_if_write_generic(hw, buffer, length, sizeof(header), &header.checksum);
  if (status != OMBEL_SUCCESS) return status;
  (void)ombel_mng_write_cmd_header_generic(hw, &header);
  // Returns without waiting for the firmware; the next call to the idle check waits for this
  // command to be taken.
  ombel_wr32(hw, OMBEL_HICR, ombel_rd32(hw, OMBEL_HICR) | kHicrCommand);
  return OMBEL_SUCCESS;
}

bool ombel_enable_tx_pkt_filtering_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Filtering is assumed on and is switched off only by a definite reason: no manageability mode,
  // an unusable host interface, or a valid cookie with its filtering bit clear.
  hw->mac.mng_tx_filtering = true;
  const bool mng_mode = hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw);
  if (!mng_mode || ombel_mng_enable_host_if_generic(hw) != OMBEL_SUCCESS) {
    hw->mac.mng_tx_filtering = false;
    return false;
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t word = ombel_rd32(hw, kCookieRam + 4 * i);
    for (std::uint32_t b = 0; b < 4; ++b) hw->mng_cookie.bytes[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  const std::uint8_t kept = hw->mng_cookie.bytes[15];
  // Byte 15 holds the checksum and must count as zero while the sum is recalculated. It stays zero
  // in the stored copy.
  hw->mng_cookie.bytes[15] = 0;
  const std::uint8_t checksum = ombel_calculate_checksum(hw->mng_cookie.bytes, 16);
  const std::uint32_t signature = static_cast<std::uint32_t>(hw->mng_cookie.bytes[0]) |
                                  static_cast<std::uint32_t>(hw->mng_cookie.bytes[1]) << 8 |
                                  static_cast<std::uint32_t>(hw->mng_cookie.bytes[2]) << 16 |
                                  static_cast<std::uint32_t>(hw->mng_cookie.bytes[3]) << 24;
  if (kept == checksum && signature == OMBEL_MNG_COOKIE_SIGNATURE) {
    if ((hw->mng_cookie.bytes[4] & 0x1) == 0) hw->mac.mng_tx_filtering = false;
    return hw->mac.mng_tx_filtering;
  }
  // A cookie with a wrong checksum or signature is not believed, so filtering stays on.
  return true;
}

bool ombel_check_mng_mode_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The mode field sits in bits 1 to 3, so the masked value 6 means mode 3.
  return (ombel_rd32(hw, OMBEL_FWSM) & 0xE) == 6;
}

// Bit 17 of the control register is required in every case; the remaining test depends on the
// hardware. With FWSM, its mode field must be 2; on the two named MAC types, bits 13 and 14 of NVM
// word 0x0F must read 2, and a failed NVM read counts as no. Both of these also need the block bit
// clear. Other types use bits 0 and 1 of the control register.
bool ombel_enable_mng_pass_thru(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!hw->mac.mng_firmware_present) return false;
  const std::uint32_t control = ombel_rd32(hw, kMngControl);
  if ((control & 0x20000) == 0) return false;
  if (hw->mac.fwsm_present) {
    return (ombel_rd32(hw, kPassThruBlock) & 0x20000000) == 0 && (ombel_rd32(hw, OMBEL_FWSM) & 0xE) == 4;
  }
  if (hw->mac.type == OMBEL_MAC_CUVAT || hw->mac.type == OMBEL_MAC_PEXER) {
    std::uint16_t word = 0;
    if (ombel_read_nvm(hw, 0x0F, 1, &word) != OMBEL_SUCCESS) return false;
    return (ombel_rd32(hw, kPassThruBlock) & 0x20000000) == 0 && (word & 0x6000) == 0x4000;
  }
  return (control & 0x1) != 0 && (control & 0x2) == 0;
}

OMBEL_STATUS ombel_flex_read(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t* data, std::uint32_t length) {
  if (!hw->mac.mng_firmware_present) return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  if (!hw->mac.arc_subsystem_ok) {
    OMBEL_MSG("%s: Flex Manageability registers and ARC subsystem not enabled.\n");
    return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  }
  // Testing the offset first keeps the subtraction from wrapping below zero.
  if (length == 0 || data == nullptr || offset > OMBEL_FLEX_RAM_BYTES ||
      length > OMBEL_FLEX_RAM_BYTES - offset) {
    return OMBEL_ERR_PARAM;
  }
  if ((ombel_rd32(hw, kMngControl) & 0x1) == 0) return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  auto* base = static_cast<std::uint8_t*>(hw->hw_addr);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Each byte is read twice, with a ready check before each read, and the second value is the
    // one kept. If a check fails midway, `data` is left partly filled.
    for (int twice = 0; twice < 2; ++twice) {
      if (!FlexReady(hw)) return OMBEL_ERR_HOST_INTERFACE_COMMAND;
      data[i] = OxaReadMappedMemory8(base + kHiRam + offset + i);
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_flex_write(OMBEL_HW* hw, std::uint32_t offset, const std::uint8_t* data,
                              std::uint32_t length) {
  if (!hw->mac.mng_firmware_present) return OMBEL_ERR_MAC_INIT;
  if (length == 0 || data == nullptr || offset > OMBEL_FLEX_RAM_BYTES ||
      length > OMBEL_FLEX_RAM_BYTES - offset) {
    return OMBEL_ERR_PARAM;
  }
  if ((ombel_rd32(hw, kMngControl) & 0x1) == 0) return OMBEL_ERR_HOST_INTERFACE_COMMAND;
  auto* base = static_cast<std::uint8_t*>(hw->hw_addr);
  for (std::uint32_t i = 0; i < length; ++i) {
    // The wait is repeated for every byte, so a timeout can leave the earlier bytes already
    // written.
    if (!FlexReady(hw)) return OMBEL_ERR_HOST_INTERFACE_COMMAND;
    (void)OxaWriteMappedMemory8(base + kHiRam + offset + i, data[i]);
  }
  return OMBEL_SUCCESS;
}

// These wrappers call the generic routines directly and do not go through the operation table in
// `hw->mac.ops`.
bool ombel_enable_tx_pkt_filtering(OMBEL_HW* hw) { return ombel_enable_tx_pkt_filtering_generic(hw); }
OMBEL_STATUS ombel_mng_enable_host_if(OMBEL_HW* hw) { return ombel_mng_enable_host_if_generic(hw); }
OMBEL_STATUS ombel_mng_host_if_write(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length,
                                     std::uint16_t offset, std::uint8_t* sum) {
  return ombel_mng_host_if_write_generic(hw, buffer, length, offset, sum);
}
OMBEL_STATUS ombel_mng_write_cmd_header(OMBEL_HW* hw, OMBEL_MNG_COMMAND_HEADER* header) {
  return ombel_mng_write_cmd_header_generic(hw, header);
}
OMBEL_STATUS ombel_mng_write_dhcp_info(OMBEL_HW* hw, const std::uint8_t* buffer, std::uint16_t length) {
  return ombel_mng_write_dhcp_info_generic(hw, buffer, length);
}
