/*
 * Runs a pair of descriptor rings shared with the firmware: a send ring (ASQ) for commands and a
 * receive ring (ARQ) for events. Initialisation picks the register set, allocates and programs
 * both rings, then proves them with a version query before reading NVM data. A command is copied
 * into the next send slot, the tail register hands it over, and the head register shows its
 * completion. Each ring has its own spinlock, and a nonzero count marks it as running. For a tools
 * queue, the outer send function also recovers from critical errors and resends the command.
 */
#include "sdk/oxa/adapters/module5/fjelk_adminq.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kDmaAlignment = 4096;
constexpr std::uint16_t kOpcodeGetVersion = 0x0001;
constexpr std::uint16_t kOpcodeSetPfContext = 0x0004;
constexpr std::uint16_t kOpcodeRequestResource = 0x0008;
constexpr std::uint16_t kOpcodeNvmErase = 0x0702;
constexpr std::uint16_t kOpcodeNvmUpdate = 0x0703;
// Limits the version queries during initialisation. Ten timeouts in a row mean nine pauses with a
// ring restart, then failure.
constexpr std::uint32_t kVersionAttempts = 10;
constexpr std::uint32_t kCriticalRecoveries = 4;
// The polling loop adds this step to its running total and compares that with asq_cmd_timeout, so
// the timeout is in microseconds too.
constexpr std::uint32_t kPollMicroseconds = 50;

// The index is not checked, so it must be below the ring's entry count.
FJELK_AQ_DESC* ring_desc(FJELK_ADMINQ_RING* ring, std::uint32_t index) {
  return static_cast<FJELK_AQ_DESC*>(ring->desc_buf.va) + index;
}

// The details array runs parallel to the descriptors: the same index names one command in both.
FJELK_ASQ_CMD_DETAILS* ring_details(FJELK_ADMINQ_RING* ring, std::uint32_t index) {
  return static_cast<FJELK_ASQ_CMD_DETAILS*>(ring->cmd_buf.va) + index;
}

// Pre-posts one receive slot: the firmware writes an event into its buffer.
void arm_arq_slot(FJELK_HW* hw, std::uint32_t index) {
  // The descriptor is built in local memory and copied to the ring in one go. It is rebuilt for
  // each arming because the firmware overwrites the slot when it delivers an event.
  FJELK_AQ_DESC desc = {};
  const FJELK_DMA_MEM& buffer = hw->aq.arq.r_array[index];
  desc.flags = FJELK_AQ_FLAG_BUF;
  if (hw->aq.arq_buf_size > FJELK_AQ_LARGE_BUF) desc.flags |= FJELK_AQ_FLAG_LB;
  desc.datalen = static_cast<std::uint16_t>(buffer.size);
  // The high half of the buffer address goes at byte 24 and the low half at byte 28. An address of
  // 0x123456000 is stored as 1 and 0x23456000.
  fjelk_desc_put32(&desc, 24, static_cast<std::uint32_t>(buffer.pa >> 32));
  fjelk_desc_put32(&desc, 28, static_cast<std::uint32_t>(buffer.pa));
  fjelk_memcpy(ring_desc(&hw->aq.arq, index), &desc, sizeof(desc), FJELK_NONDMA_TO_DMA);
}

}  // namespace

// Zeroing first means that the cookie, parameters, address and return value start at 0, so a
// caller sets just the fields its command needs.
void fjelk_fill_default_direct_cmd_desc(FJELK_AQ_DESC* desc, std::uint16_t opcode) {
  std::memset(desc, 0, sizeof(*desc));
  desc->opcode = opcode;
  desc->flags = FJELK_AQ_FLAG_SI;
}

bool fjelk_is_vf(const FJELK_HW* hw) {
  return hw->mac_type == FJELK_MAC_DERVOSK_VF || hw->mac_type == FJELK_MAC_ROSKIM_VF;
}

// Stores register offsets, not values. The configuration, send, event and shutdown code reaches
// the rings through these fields, so this must run before any of them. A virtual function has its
// own set and ignores tools_aq. For a physical function, the tools queue is the same layout moved
// up by a fixed offset.
void fjelk_adminq_init_regs(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  if (fjelk_is_vf(hw)) {
    asq.tail = FJELK_VF_ATQT;
    asq.head = FJELK_VF_ATQH;
    asq.len = FJELK_VF_ATQLEN;
    asq.bal = FJELK_VF_ATQBAL;
    asq.bah = FJELK_VF_ATQBAH;
    arq.tail = FJELK_VF_ARQT;
    arq.head = FJELK_VF_ARQH;
    arq.len = FJELK_VF_ARQLEN;
    arq.bal = FJELK_VF_ARQBAL;
    arq.bah = FJELK_VF_ARQBAH;
    return;
  }
  const std::uint32_t shift = hw->tools_aq ? FJELK_TOOLS_AQ_OFFSET : 0;
  asq.tail = FJELK_PF_ATQT + shift;
  asq.head = FJELK_PF_ATQH + shift;
  asq.len = FJELK_PF_ATQLEN + shift;
  asq.bal = FJELK_PF_ATQBAL + shift;
  asq.bah = FJELK_PF_ATQBAH + shift;
  arq.tail = FJELK_PF_ARQT + shift;
  arq.head = FJELK_PF_ARQH + shift;
  arq.len = FJELK_PF_ARQLEN + shift;
  arq.bal = FJELK_PF_ARQBAL + shift;
  arq.bah = FJELK_PF_ARQBAH + shift;
}

// ---- allocation ----

FJELK_STATUS fjelk_alloc_adminq_asq_ring(FJELK_HW* hw) {
  // Allocates the descriptor ring and the parallel details array. If the second allocation fails
  // the first is undone, so the caller has nothing to free after an error.
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  FJELK_STATUS status = fjelk_allocate_dma_mem(
      hw, &asq.desc_buf, FJELK_DMA_MEM_TYPE,
      static_cast<std::uint64_t>(hw->aq.num_asq_entries) * sizeof(FJELK_AQ_DESC), kDmaAlignment);
  if (status != FJELK_SUCCESS) return status;
  status = fjelk_allocate_virt_mem(
      hw, &asq.cmd_buf, hw->aq.num_asq_entries * static_cast<std::uint32_t>(sizeof(FJELK_ASQ_CMD_DETAILS)));
  if (status != FJELK_SUCCESS) {
    fjelk_free_dma_mem(hw, &asq.desc_buf);
    return status;
  }
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_alloc_adminq_arq_ring(FJELK_HW* hw) {
  // The receive ring needs no details array, because events have no caller options to remember.
  return fjelk_allocate_dma_mem(
      hw, &hw->aq.arq.desc_buf, FJELK_DMA_MEM_TYPE,
      static_cast<std::uint64_t>(hw->aq.num_arq_entries) * sizeof(FJELK_AQ_DESC), kDmaAlignment);
}

FJELK_STATUS fjelk_alloc_asq_bufs(FJELK_HW* hw) {
  // One block holds the DMA_MEM records, and r_array points into it. Each record then gets its own
  // DMA buffer, so slot i of the ring always uses buffer i.
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  const std::uint32_t count = hw->aq.num_asq_entries;
  FJELK_STATUS status = fjelk_allocate_virt_mem(
      hw, &asq.dma_head, count * static_cast<std::uint32_t>(sizeof(FJELK_DMA_MEM)));
  if (status != FJELK_SUCCESS) return status;
  asq.r_array = static_cast<FJELK_DMA_MEM*>(asq.dma_head.va);
  for (std::uint32_t i = 0; i < count; ++i) {
    status = fjelk_allocate_dma_mem(hw, &asq.r_array[i], FJELK_DMA_MEM_TYPE, hw->aq.asq_buf_size,
                                    kDmaAlignment);
    // On a failure at slot i, the buffers below it are freed in reverse: failing at 3 frees 2, 1
    // and 0. The record block goes last because it holds the addresses being freed. The descriptor
    // ring is left to the caller.
    if (status != FJELK_SUCCESS) {
      while (i > 0) fjelk_free_dma_mem(hw, &asq.r_array[--i]);
      fjelk_free_virt_mem(hw, &asq.dma_head);
      asq.r_array = nullptr;
      return status;
    }
  }
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_alloc_arq_bufs(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  const std::uint32_t count = hw->aq.num_arq_entries;
  FJELK_STATUS status = fjelk_allocate_virt_mem(
      hw, &arq.dma_head, count * static_cast<std::uint32_t>(sizeof(FJELK_DMA_MEM)));
  if (status != FJELK_SUCCESS) return status;
  arq.r_array = static_cast<FJELK_DMA_MEM*>(arq.dma_head.va);
  for (std::uint32_t i = 0; i < count; ++i) {
    status = fjelk_allocate_dma_mem(hw, &arq.r_array[i], FJELK_DMA_MEM_TYPE, hw->aq.arq_buf_size,
                                    kDmaAlignment);
    if (status != FJELK_SUCCESS) {
      while (i > 0) fjelk_free_dma_mem(hw, &arq.r_array[--i]);
      fjelk_free_virt_mem(hw, &arq.dma_head);
      arq.r_array = nullptr;
      return status;
    }
    // Arming writes into the descriptor ring, so that ring must already be allocated. The hardware
    // does not see these slots until fjelk_config_arq_regs programs the base and tail.
    arm_arq_slot(hw, i);
  }
  return FJELK_SUCCESS;
}

void fjelk_free_asq_bufs(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  // r_array lives inside dma_head, so the buffers have to go before that block. The loop uses the
  // configured entry count, not asq.count, because initialisation also calls this before count is
  // set. The configured number must therefore not change while a ring is allocated.
  if (asq.r_array != nullptr) {
    for (std::uint32_t i = 0; i < hw->aq.num_asq_entries; ++i) {
      fjelk_free_dma_mem(hw, &asq.r_array[i]);
    }
  }
  fjelk_free_virt_mem(hw, &asq.cmd_buf);
  fjelk_free_dma_mem(hw, &asq.desc_buf);
  fjelk_free_virt_mem(hw, &asq.dma_head);
  asq.r_array = nullptr;
}

void fjelk_free_arq_bufs(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  if (arq.r_array != nullptr) {
    for (std::uint32_t i = 0; i < hw->aq.num_arq_entries; ++i) {
      fjelk_free_dma_mem(hw, &arq.r_array[i]);
    }
  }
  fjelk_free_dma_mem(hw, &arq.desc_buf);
  fjelk_free_virt_mem(hw, &arq.dma_head);
  arq.r_array = nullptr;
}

// Undoes fjelk_alloc_adminq_asq_ring alone, for the case where the buffer allocation has failed
// and already cleaned up after itself.
void fjelk_free_adminq_asq(FJELK_HW* hw) {
  fjelk_free_virt_mem(hw, &hw->aq.asq.cmd_buf);
  fjelk_free_dma_mem(hw, &hw->aq.asq.desc_buf);
}

void fjelk_free_adminq_arq(FJELK_HW* hw) { fjelk_free_dma_mem(hw, &hw->aq.arq.desc_buf); }

// ---- registers ----

FJELK_STATUS fjelk_config_asq_regs(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  // Writing 0 to the length register drops the enable bit first, so the base, head and tail change
  // while the ring is off.
  fjelk_wr32(hw, asq.len, 0);
  fjelk_wr32(hw, asq.bah, 0);
  fjelk_wr32(hw, asq.bal, 0);
  fjelk_wr32(hw, asq.head, 0);
  fjelk_wr32(hw, asq.tail, 0);
  const std::uint32_t low = static_cast<std::uint32_t>(asq.desc_buf.pa);
  fjelk_wr32(hw, asq.bal, low);
  fjelk_wr32(hw, asq.bah, static_cast<std::uint32_t>(asq.desc_buf.pa >> 32));
  // The length goes last because it carries the enable bit: from here on the hardware may use the
  // base address.
  fjelk_wr32(hw, asq.len, hw->aq.num_asq_entries | FJELK_AQ_LEN_ENABLE);
  // Reading the base back shows whether the writes reached the device. On a mismatch the caller
  // gives the memory back.
  if (fjelk_rd32(hw, asq.bal) != low) return FJELK_ERR_ADMIN_QUEUE_ERROR;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_config_arq_regs(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  fjelk_wr32(hw, arq.len, 0);
  fjelk_wr32(hw, arq.bal, 0);
  fjelk_wr32(hw, arq.bah, 0);
  fjelk_wr32(hw, arq.head, 0);
  fjelk_wr32(hw, arq.tail, 0);
  const std::uint32_t low = static_cast<std::uint32_t>(arq.desc_buf.pa);
  fjelk_wr32(hw, arq.bal, low);
  fjelk_wr32(hw, arq.bah, static_cast<std::uint32_t>(arq.desc_buf.pa >> 32));
  fjelk_wr32(hw, arq.len, hw->aq.num_arq_entries | FJELK_AQ_LEN_ENABLE);
  // Hands the pre-posted slots to the firmware. The tail stops one short of the entry count: with
  // 32 entries it is 31, so slots 0 to 30 are available and a full ring can be told from an empty
  // one.
  fjelk_wr32(hw, arq.tail, hw->aq.num_arq_entries - 1u);
  if (fjelk_rd32(hw, arq.bal) != low) return FJELK_ERR_ADMIN_QUEUE_ERROR;
  return FJELK_SUCCESS;
}

// ---- set-up and shutdown ----

FJELK_STATUS fjelk_init_asq(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  // A nonzero count means the ring is already running, and allocating again would lose its memory.
  if (asq.count > 0) return FJELK_ERR_NOT_READY;
  if (hw->aq.num_asq_entries == 0 || hw->aq.asq_buf_size == 0) return FJELK_ERR_CONFIG;
  asq.next_to_use = 0;
  asq.next_to_clean = 0;
  FJELK_STATUS status = fjelk_alloc_adminq_asq_ring(hw);
  if (status != FJELK_SUCCESS) return status;
  status = fjelk_alloc_asq_bufs(hw);
  if (status != FJELK_SUCCESS) {
    // The buffer allocation has undone its own part, so just the ring and details remain. After a
    // register failure, further down, everything has to go.
    fjelk_free_adminq_asq(hw);
    return status;
  }
  status = fjelk_config_asq_regs(hw);
  if (status != FJELK_SUCCESS) {
    fjelk_free_asq_bufs(hw);
    return status;
  }
  // Set last, so a ring that failed halfway still counts as not initialised.
  asq.count = hw->aq.num_asq_entries;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_init_arq(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  if (arq.count > 0) return FJELK_ERR_NOT_READY;
  if (hw->aq.num_arq_entries == 0 || hw->aq.arq_buf_size == 0) return FJELK_ERR_CONFIG;
  arq.next_to_use = 0;
  arq.next_to_clean = 0;
  FJELK_STATUS status = fjelk_alloc_adminq_arq_ring(hw);
  if (status != FJELK_SUCCESS) return status;
  // Allocates the event buffers and arms their slots, so the ring has valid descriptors before the
  // registers turn it on.
  status = fjelk_alloc_arq_bufs(hw);
  if (status != FJELK_SUCCESS) {
    fjelk_free_adminq_arq(hw);
    return status;
  }
  status = fjelk_config_arq_regs(hw);
  if (status != FJELK_SUCCESS) {
    fjelk_free_arq_bufs(hw);
    return status;
  }
  arq.count = hw->aq.num_arq_entries;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_shutdown_asq(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  // Taking the send lock makes shutdown wait for a command in progress, which holds the same lock
  // while it polls.
  fjelk_acquire_spinlock(&hw->aq.asq_spinlock);
  if (asq.count == 0) {
    fjelk_release_spinlock(&hw->aq.asq_spinlock);
    return FJELK_ERR_NOT_READY;
  }
  // The registers are left alone for a tools queue. Otherwise they are cleared before the memory
  // is freed, so the hardware no longer points at it.
  if (!hw->tools_aq) {
    fjelk_wr32(hw, asq.head, 0);
    fjelk_wr32(hw, asq.tail, 0);
    fjelk_wr32(hw, asq.len, 0);
    fjelk_wr32(hw, asq.bal, 0);
    fjelk_wr32(hw, asq.bah, 0);
  }
  fjelk_free_asq_bufs(hw);
  // With count back at 0, later sends fail with a not-initialised status and the ring can be set
  // up again.
  asq.count = 0;
  fjelk_release_spinlock(&hw->aq.asq_spinlock);
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_shutdown_arq(FJELK_HW* hw) {
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  // The same steps as for the send ring, under the receive lock, so an event being copied out
  // finishes before its buffer is freed.
  fjelk_acquire_spinlock(&hw->aq.arq_spinlock);
  if (arq.count == 0) {
    fjelk_release_spinlock(&hw->aq.arq_spinlock);
    return FJELK_ERR_NOT_READY;
  }
  if (!hw->tools_aq) {
    fjelk_wr32(hw, arq.head, 0);
    fjelk_wr32(hw, arq.tail, 0);
    fjelk_wr32(hw, arq.len, 0);
    fjelk_wr32(hw, arq.bal, 0);
    fjelk_wr32(hw, arq.bah, 0);
  }
  fjelk_free_arq_bufs(hw);
  arq.count = 0;
  fjelk_release_spinlock(&hw->aq.arq_spinlock);
  return FJELK_SUCCESS;
}

void fjelk_resume_aq(FJELK_HW* hw) {
  // Restarts both rings on the memory they already have. The software indexes return to 0 to match
  // the head registers that the configuration functions clear. Register failures are not reported
  // here; they show up in the next command. No lock is taken.
  hw->aq.asq.next_to_use = 0;
  hw->aq.asq.next_to_clean = 0;
  (void)fjelk_config_asq_regs(hw);
  hw->aq.arq.next_to_use = 0;
  hw->aq.arq.next_to_clean = 0;
  (void)fjelk_config_arq_regs(hw);
}

void fjelk_disable_adminq(FJELK_HW* hw) {
  // Clearing the length registers disables both rings but leaves their memory and counts as they
  // are, unlike a shutdown.
  fjelk_wr32(hw, hw->aq.asq.len, 0);
  fjelk_wr32(hw, hw->aq.arq.len, 0);
  fjelk_msec_delay(2);
}

FJELK_STATUS fjelk_init_adminq(FJELK_HW* hw) {
  // Checked before any lock or memory exists. The four sizes must be set by the caller beforehand.
  if (hw->aq.num_arq_entries == 0 || hw->aq.num_asq_entries == 0 || hw->aq.arq_buf_size == 0 ||
      hw->aq.asq_buf_size == 0) {
    return FJELK_ERR_CONFIG;
  }
  fjelk_init_spinlock(&hw->aq.asq_spinlock);
  fjelk_init_spinlock(&hw->aq.arq_spinlock);
  fjelk_adminq_init_regs(hw);
  hw->aq.asq_cmd_timeout =
      fjelk_is_slow_aq_device(hw->device_id) ? FJELK_ASQ_CMD_TIMEOUT_SLOW : FJELK_ASQ_CMD_TIMEOUT;

  // The send ring comes first, and a receive ring failure takes it down again.
  FJELK_STATUS status = fjelk_init_asq(hw);
  if (status != FJELK_SUCCESS) return status;
  status = fjelk_init_arq(hw);
  if (status != FJELK_SUCCESS) {
    fjelk_shutdown_asq(hw);
    return status;
  }

  std::uint32_t attempts = 0;
  for (;;) {
    status = fjelk_aq_get_firmware_version(hw, &hw->aq.fw_maj_ver, &hw->aq.fw_min_ver,
                                           &hw->aq.fw_build, &hw->aq.api_maj_ver,
                                           &hw->aq.api_min_ver, nullptr);
    // Just a timeout is worth another try. Success or a different error ends the loop at once.
    if (status != FJELK_ERR_ADMIN_QUEUE_TIMEOUT) break;
    if (++attempts >= kVersionAttempts) break;
    fjelk_msec_delay(100);
    // The rings are restarted before the retry, because the timed-out command is still in its
    // slot.
    fjelk_resume_aq(hw);
  }
  if (status != FJELK_SUCCESS) {
    fjelk_shutdown_arq(hw);
    fjelk_shutdown_asq(hw);
    return status;
  }

  // Has to follow the version query, since the flags depend on the firmware API version it stored.
  fjelk_set_hw_flags(hw);

  // Failing to get NVM ownership does not fail initialisation; the version fields are simply not
  // filled in.
  if (fjelk_acquire_nvm(hw, FJELK_RESOURCE_READ) == FJELK_SUCCESS) {
    std::uint16_t word = 0;
    std::uint16_t high = 0;
    (void)fjelk_read_nvm_word(hw, FJELK_SR_NVM_DEV_STARTER_VERSION, &hw->nvm.version);
    (void)fjelk_read_nvm_word(hw, FJELK_SR_NVM_EETRACK_LO, &word);
    (void)fjelk_read_nvm_word(hw, FJELK_SR_NVM_EETRACK_HI, &high);
    // Two 16-bit words make one 32-bit value: 0x8000 and 0x1234 give 0x80001234.
    hw->nvm.eetrack = (static_cast<std::uint32_t>(high) << 16) | word;
    // The OEM version is reached indirectly. This word gives the start of a block, and the two
    // halves sit at a fixed offset inside it, high half first.
    std::uint16_t pointer = 0;
    (void)fjelk_read_nvm_word(hw, FJELK_SR_BOOT_CONFIG_PTR, &pointer);
    // Cleared so that the halves used for eetrack cannot end up in oem_ver if a read stores
    // nothing.
    high = 0;
    word = 0;
    (void)fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(pointer + FJELK_NVM_OEM_VER_OFF), &high);
    (void)fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(pointer + FJELK_NVM_OEM_VER_OFF + 1),
                              &word);
    hw->nvm.oem_ver = (static_cast<std::uint32_t>(high) << 16) | word;
    fjelk_release_nvm(hw);
  }

  // A major API version of 2 or more is refused unless the bypass is set, and both rings are taken
  // down again.
  if (!hw->api_check_bypass && hw->aq.api_maj_ver >= 2) {
    fjelk_shutdown_arq(hw);
    fjelk_shutdown_asq(hw);
    return FJELK_ERR_FIRMWARE_API_VERSION;
  }

  (void)fjelk_aq_release_resource(hw, FJELK_NVM_RESOURCE_ID, 0, nullptr);
  hw->nvm_release_on_done = false;
  hw->nvmupd_state = 0;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_shutdown_adminq(FJELK_HW* hw) {
  // The firmware is told before the ring goes, since the message travels over that ring. A tools
  // queue skips it, as does a send ring that is no longer alive.
  if (!hw->tools_aq && fjelk_check_asq_alive(hw)) (void)fjelk_aq_queue_shutdown(hw, true);
  fjelk_shutdown_asq(hw);
  fjelk_shutdown_arq(hw);
  // The locks go after both shutdowns, which still take them.
  fjelk_destroy_spinlock(&hw->aq.asq_spinlock);
  fjelk_destroy_spinlock(&hw->aq.arq_spinlock);
  if (hw->nvm_buff.va != nullptr) fjelk_free_virt_mem(hw, &hw->nvm_buff);
  return FJELK_SUCCESS;
}

// ---- send ----

std::uint16_t fjelk_clean_asq(FJELK_HW* hw) {
  // Retires slots from next_to_clean up to the hardware's head and returns how many are free. The
  // send path calls this with the send lock held, so a callback run from here must not send a
  // command itself.
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  std::uint16_t ntc = asq.next_to_clean;
  // A head register beyond the ring cannot be followed; at most one lap is cleaned.
  for (std::uint32_t cleaned = 0; cleaned < asq.count; ++cleaned) {
    const std::uint32_t head = fjelk_rd32(hw, asq.head);
    if (head == ntc) break;
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "ntc %d head %d.\n", ntc, head);
    FJELK_ASQ_CMD_DETAILS* details = ring_details(&asq, ntc);
    FJELK_AQ_DESC* desc = ring_desc(&asq, ntc);
    if (details->callback != nullptr) {
      // The callback gets a copy of the completed descriptor, because the slot is wiped straight
      // afterwards.
      FJELK_AQ_DESC copy;
      fjelk_memcpy(&copy, desc, sizeof(copy), FJELK_DMA_TO_NONDMA);
      details->callback(hw, &copy);
    }
    fjelk_memset(desc, 0, sizeof(*desc), FJELK_DMA_MEM_TYPE);
    fjelk_memset(details, 0, sizeof(*details), FJELK_NONDMA_MEM);
    ++ntc;
    if (ntc == asq.count) ntc = 0;
  }
  asq.next_to_clean = ntc;
  // One slot stays unused so that full and empty differ. With 32 entries, an empty ring gives 31,
  // cleaning at 5 and using at 10 gives 26, and cleaning at 10 and using at 5 gives 4.
  const int free_slots = (ntc > asq.next_to_use ? 0 : asq.count) + ntc - asq.next_to_use - 1;
  return static_cast<std::uint16_t>(free_slots);
}

bool fjelk_asq_done(FJELK_HW* hw) {
  // Call this after next_to_use has moved on: head equal to it means that the firmware has taken
  // everything posted.
  return fjelk_rd32(hw, hw->aq.asq.head) == hw->aq.asq.next_to_use;
}

FJELK_STATUS fjelk_asq_ring_send_command(FJELK_HW* hw, FJELK_AQ_DESC* desc, void* buffer,
                                         std::uint16_t buffer_size,
                                         FJELK_ASQ_CMD_DETAILS* details) {
  FJELK_ADMINQ_RING& asq = hw->aq.asq;
  FJELK_STATUS status = FJELK_SUCCESS;
  // The lock is held from here to the end, including the wait for completion, so commands on this
  // ring go one at a time.
  fjelk_acquire_spinlock(&hw->aq.asq_spinlock);
  hw->aq.asq_last_status = 0;

  if (asq.count == 0) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: Admin queue not initialized.\n");
    fjelk_release_spinlock(&hw->aq.asq_spinlock);
    return FJELK_ERR_QUEUE_NOT_INITIALIZED;
  }
  const std::uint32_t head = fjelk_rd32(hw, asq.head);
  // Catches a register value that cannot be a slot number, such as 0xFFFFFFFF, before anything is
  // posted.
  if (head >= hw->aq.num_asq_entries) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: head overrun at %d\n", head);
    fjelk_release_spinlock(&hw->aq.asq_spinlock);
    return FJELK_ERR_ADMIN_QUEUE_FULL;
  }

  // The options are copied into the slot so that an asynchronous command's callback is still known
  // when fjelk_clean_asq reaches it. Without options the slot is zeroed, which means a synchronous
  // command.
  FJELK_ASQ_CMD_DETAILS* slot = ring_details(&asq, asq.next_to_use);
  if (details != nullptr) {
    fjelk_memcpy(slot, details, sizeof(*slot), FJELK_NONDMA_TO_NONDMA);
    if (details->cookie != 0) {
      desc->cookie_high = static_cast<std::uint32_t>(details->cookie >> 32);
      desc->cookie_low = static_cast<std::uint32_t>(details->cookie);
    }
  } else {
    fjelk_memset(slot, 0, sizeof(*slot), FJELK_NONDMA_MEM);
  }
  // Bits are removed before others are added, so a bit named in both masks ends up set.
  desc->flags &= static_cast<std::uint16_t>(~slot->flags_dis);
  desc->flags |= slot->flags_ena;

  if (buffer_size > hw->aq.asq_buf_size) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: Invalid buffer size: %d.\n", buffer_size);
    fjelk_release_spinlock(&hw->aq.asq_spinlock);
    return FJELK_ERR_INVALID_SIZE;
  }
  // A postponed command is not handed over yet, so waiting for it would time out. It has to be
  // asynchronous.
  if (slot->postpone && !slot->async) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: Async flag not set along with postpone flag");
    fjelk_release_spinlock(&hw->aq.asq_spinlock);
    return FJELK_ERR_PARAM;
  }
  // Finished slots are reclaimed on each send. A result of 0 means that even after that there is
  // no room.
  if (fjelk_clean_asq(hw) == 0) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: Error queue is full.\n");
    fjelk_release_spinlock(&hw->aq.asq_spinlock);
    return FJELK_ERR_ADMIN_QUEUE_FULL;
  }

  FJELK_AQ_DESC* on_ring = ring_desc(&asq, asq.next_to_use);
  fjelk_memcpy(on_ring, desc, sizeof(*desc), FJELK_NONDMA_TO_DMA);
  FJELK_DMA_MEM* dma_buffer = nullptr;
  // The data goes through the slot's own DMA buffer. Length and address are patched into the
  // ring's copy, so the caller's descriptor does not yet show them.
  if (buffer != nullptr) {
    dma_buffer = &asq.r_array[asq.next_to_use];
    fjelk_memcpy(dma_buffer->va, buffer, buffer_size, FJELK_NONDMA_TO_DMA);
    FJELK_AQ_DESC staged;
    fjelk_memcpy(&staged, on_ring, sizeof(staged), FJELK_DMA_TO_NONDMA);
    staged.datalen = buffer_size;
    fjelk_desc_put32(&staged, 24, static_cast<std::uint32_t>(dma_buffer->pa >> 32));
    fjelk_desc_put32(&staged, 28, static_cast<std::uint32_t>(dma_buffer->pa));
    fjelk_memcpy(on_ring, &staged, sizeof(staged), FJELK_NONDMA_TO_DMA);
  }

  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: desc and buffer:\n");
  fjelk_debug_aq(hw, FJELK_DEBUG_AQ, desc, buffer, buffer_size);

  if (hw->slow_platform) fjelk_msec_delay(10);

  // The index advances for postponed commands too. Skipping the tail write keeps them back until a
  // later command writes a tail beyond them.
  ++asq.next_to_use;
  if (asq.next_to_use == asq.count) asq.next_to_use = 0;
  if (!slot->postpone) fjelk_wr32(hw, asq.tail, asq.next_to_use);

  bool completed = false;
  if (!slot->async && !slot->postpone) {
    std::uint32_t waited = 0;
    FJELK_AQ_DESC seen;
    // Polls every 50 microseconds until the head catches up or the timeout is reached. The check
    // is repeated after the loop, so a completion during the last delay still counts.
    do {
      fjelk_memcpy(&seen, on_ring, sizeof(seen), FJELK_DMA_TO_NONDMA);
      if (fjelk_asq_done(hw)) break;
      fjelk_usec_delay(kPollMicroseconds);
      waited += kPollMicroseconds;
    } while (waited < hw->aq.asq_cmd_timeout);

    if (fjelk_asq_done(hw)) {
      completed = true;
      // The caller's descriptor and buffer are overwritten with the firmware's answer, and just on
      // completion. After a timeout the buffer still holds what was sent.
      fjelk_memcpy(desc, on_ring, sizeof(*desc), FJELK_DMA_TO_NONDMA);
      if (buffer != nullptr) fjelk_memcpy(buffer, dma_buffer->va, buffer_size, FJELK_DMA_TO_NONDMA);
      std::uint32_t retval = desc->retval;
      if (retval != 0) {
        fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: Command completed with error 0x%X.\n", retval);
        // The full value is logged, but its low byte decides the status: 0x0105 is treated as
        // 0x05. Busy maps to a not-ready status so that callers can tell it from other errors.
        retval &= 0xFF;
      }
      if (retval == 0) {
        status = FJELK_SUCCESS;
      } else if (retval == FJELK_AQ_RC_EBUSY) {
        status = FJELK_ERR_NOT_READY;
      } else {
        status = FJELK_ERR_ADMIN_QUEUE_ERROR;
      }
      hw->aq.asq_last_status = retval;
    }

    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: desc and buffer writeback:\n");
    fjelk_debug_aq(hw, FJELK_DEBUG_AQ, desc, buffer, buffer_size);
  }

  // The caller's write-back copy is filled in either way: from the ring after completion,
  // otherwise from the descriptor as it was sent.
  if (slot->wb_desc != nullptr) {
    if (completed) {
      fjelk_memcpy(slot->wb_desc, on_ring, sizeof(FJELK_AQ_DESC), FJELK_DMA_TO_NONDMA);
    } else {
      fjelk_memcpy(slot->wb_desc, desc, sizeof(FJELK_AQ_DESC), FJELK_NONDMA_TO_NONDMA);
    }
  }

  // The critical bit in the length register separates a failed queue from a slow one. That matters
  // to fjelk_asq_send_command, which starts a recovery for the critical status but not for a
  // timeout.
  if (!completed && !slot->async && !slot->postpone) {
    if (fjelk_rd32(hw, asq.len) & FJELK_AQ_LEN_CRITICAL) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: AQ Critical error.\n");
      status = FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
    } else {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQTX: Writeback timeout.\n");
      status = FJELK_ERR_ADMIN_QUEUE_TIMEOUT;
    }
  }
  fjelk_release_spinlock(&hw->aq.asq_spinlock);
  return status;
}

FJELK_STATUS fjelk_asq_send_command(FJELK_HW* hw, FJELK_AQ_DESC* desc, void* buffer,
                                    std::uint16_t buffer_size, FJELK_ASQ_CMD_DETAILS* details) {
  const FJELK_OS_SERVICES& os = fjelk_get_os_services();
  // In driverless mode the base driver runs the command and the rings are not touched. NVM erase
  // and update ask it to wait. Any nonzero result becomes one general error, and the options in
  // details are not passed on.
  if (os.is_driverless_mode != nullptr && os.is_driverless_mode() == 1) {
    std::uint16_t size = buffer_size;
    const std::uint8_t wait =
        (desc->opcode == kOpcodeNvmErase || desc->opcode == kOpcodeNvmUpdate) ? 1 : 0;
    if (os.base_driver_execute_aq_command == nullptr) return FJELK_ERR_ADMIN_QUEUE_ERROR;
    return os.base_driver_execute_aq_command(hw->back, desc, buffer, &size, wait) != 0
               ? FJELK_ERR_ADMIN_QUEUE_ERROR
               : FJELK_SUCCESS;
  }

  // The failed command is kept whole: a recovery resends it as it was given.
  const FJELK_AQ_DESC original = *desc;
  FJELK_STATUS status = fjelk_asq_ring_send_command(hw, desc, buffer, buffer_size, details);
  // A command sent while a recovery runs (the release of flash ownership that
  // the recovery gives back, a resource request it takes again, the PF
  // context of a re-acquired tools set) does not start a recovery of its
  // own: that would recurse without bound when the firmware keeps failing.
  // Its failure goes back to the recovery, which counts the tries.
  if (hw->tools_aq != 1 || hw->aq_recovering != 0) return status;

  hw->aq_recovering = 1;
  for (std::uint32_t recoveries = 0;
       status == FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR && recoveries < kCriticalRecoveries;
       ++recoveries) {
    // Each of up to four rounds pauses for half a second, restores the queue, tests it with a
    // version query and resends. A failed test leaves the status critical, so the loop goes round
    // again.
    fjelk_msec_delay(500);
    if (os.wait_for_emp_reset_completion != nullptr) {
      (void)os.wait_for_emp_reset_completion(hw->back);
    }
    if (os.holds_tools_aq != nullptr && os.holds_tools_aq(hw->back)) {
      std::uint32_t* references =
          os.tools_aq_reference_count != nullptr ? os.tools_aq_reference_count(hw->back) : nullptr;
      // Releasing and acquiring would change the reference count, so the value from before is put
      // back for the existing holders.
      const std::uint32_t saved = references != nullptr ? *references : 0;
      if (os.release_tools_aq != nullptr) (void)os.release_tools_aq(hw->back);
      OXA_STATUS acquired = 0;
      if (os.acquire_tools_aq != nullptr) {
        acquired = os.acquire_tools_aq(hw->back, original.opcode == kOpcodeSetPfContext ? 0 : 1);
      }
      if (references != nullptr) *references = saved;
      if (acquired != 0) {
        status = FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
        break;
      }
    } else {
      // Someone else may have claimed the tools queue meanwhile. If the ring base in the registers
      // is not this one's memory, restarting would take the queue from them, so recovery stops.
      if (fjelk_rd32(hw, hw->aq.asq.len) & FJELK_AQ_LEN_CLAIMED) {
        const std::uint64_t base =
            fjelk_rd32(hw, FJELK_PF_ATQBAL + FJELK_TOOLS_AQ_OFFSET) |
            (static_cast<std::uint64_t>(fjelk_rd32(hw, FJELK_PF_ATQBAH + FJELK_TOOLS_AQ_OFFSET)) << 32);
        if (base != hw->aq.asq.desc_buf.pa) {
          status = FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
          break;
        }
      }
      fjelk_resume_aq(hw);
    }

    FJELK_AQ_DESC version;
    // Sent through the ring function directly, as a probe with no side effects on the original
    // command.
    fjelk_fill_default_direct_cmd_desc(&version, kOpcodeGetVersion);
    if (fjelk_asq_ring_send_command(hw, &version, nullptr, 0, nullptr) == FJELK_SUCCESS) {
      const std::uint32_t mode =
          os.flash_ownership_mode != nullptr ? os.flash_ownership_mode(hw->back) : 0;
      // A resource request takes ownership itself when it is resent, so the old one is just
      // released. For other commands, ownership held before the failure is released and taken
      // again in the same mode.
      if (original.opcode == kOpcodeRequestResource) {
        if (os.release_flash_ownership != nullptr) (void)os.release_flash_ownership(hw->back);
      } else if (mode != 0) {
        if (os.release_flash_ownership != nullptr) (void)os.release_flash_ownership(hw->back);
        if (os.acquire_flash_ownership != nullptr) {
          (void)os.acquire_flash_ownership(hw->back, mode == 1 ? 1 : 0);
        }
      }
      *desc = original;
      // The resend starts from the saved descriptor because the first attempt changed its flags
      // and cookie. The buffer needs no restoring, since an uncompleted command leaves it alone.
      status = fjelk_asq_ring_send_command(hw, desc, buffer, buffer_size, details);
    }
  }
  // The breaks above also end up here, so the flag cannot stay set and block later recoveries.
  hw->aq_recovering = 0;
  return status;
}

// ---- events ----

FJELK_STATUS fjelk_clean_arq_element(FJELK_HW* hw, FJELK_ARQ_EVENT_INFO* event,
                                     std::uint16_t* pending) {
  FJELK_ADMINQ_RING& arq = hw->aq.arq;
  FJELK_STATUS status = FJELK_SUCCESS;
  // When there is no event, the caller sees a zeroed descriptor, while msg_len and the message
  // buffer keep their old contents.
  std::memset(&event->desc, 0, sizeof(event->desc));
  fjelk_acquire_spinlock(&hw->aq.arq_spinlock);
  if (arq.count == 0) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQRX: Admin queue not initialized.\n");
    fjelk_release_spinlock(&hw->aq.arq_spinlock);
    return FJELK_ERR_QUEUE_NOT_INITIALIZED;
  }
  std::uint16_t ntc = arq.next_to_clean;
  const std::uint16_t head = static_cast<std::uint16_t>(fjelk_rd32(hw, arq.head) & FJELK_ARQ_HEAD_MASK);
  if (head == ntc) {
    status = FJELK_ERR_ADMIN_QUEUE_NO_WORK;
  } else {
    FJELK_AQ_DESC taken;
    fjelk_memcpy(&taken, ring_desc(&arq, ntc), sizeof(taken), FJELK_DMA_TO_NONDMA);
    hw->aq.arq_last_status = taken.retval;
    // An event flagged with an error is still copied out and its slot given back. The caller gets
    // both the error status and the event.
    if (taken.flags & FJELK_AQ_FLAG_ERR) {
      status = FJELK_ERR_ADMIN_QUEUE_ERROR;
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQRX: Event received with error 0x%X.\n",
                  hw->aq.arq_last_status);
    }
    event->desc = taken;
    // The length the firmware reports is bounded by the slot buffer it wrote
    // and by the caller's buffer.
    std::uint32_t length = taken.datalen;
    if (length > event->buf_len) length = event->buf_len;
    if (length > arq.r_array[ntc].size) length = arq.r_array[ntc].size;
    // The length is set even when no message buffer was given.
    event->msg_len = static_cast<std::uint16_t>(length);
    if (event->msg_buf != nullptr && length != 0) {
      fjelk_memcpy(event->msg_buf, arq.r_array[ntc].va, length, FJELK_DMA_TO_NONDMA);
    }
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "AQRX: desc and buffer:\n");
    fjelk_debug_aq(hw, FJELK_DEBUG_AQ, &event->desc, event->msg_buf,
                   event->msg_buf != nullptr ? event->msg_len : 0);

    // The data has been copied out by now, so the slot can be reused. It is armed before the tail
    // write offers it to the firmware, and a tail on the slot just emptied keeps the one-slot gap.
    arm_arq_slot(hw, ntc);
    fjelk_wr32(hw, arq.tail, ntc);
    ++ntc;
    if (ntc == arq.count) ntc = 0;
    arq.next_to_clean = ntc;
    arq.next_to_use = head;
  }
  // Counts the events still waiting, after the one just taken. With 32 entries, head at 2 and
  // cleaning at 30, that is 2 - 30 + 32 = 4.
  if (pending != nullptr) {
    *pending = static_cast<std::uint16_t>(head >= ntc ? head - ntc : head - ntc + arq.count);
  }
  fjelk_release_spinlock(&hw->aq.arq_spinlock);
  return status;
}

// ---- feature flags and dumps ----

void fjelk_set_hw_flags(FJELK_HW* hw) {
  // Rebuilt from zero, so calling it again leaves no old flags. The version tests add up: API 1.9
  // also gets what 1.5 and 1.8 bring.
  hw->flags = 0;
  if (hw->mac_type == FJELK_MAC_DERVOSK && fjelk_api_at_least(hw, 1, 7)) {
    hw->flags |= FJELK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE | FJELK_HW_FLAG_FW_LLDP_STOPPABLE |
                 FJELK_HW_FLAG_802_1AD_CAPABLE;
  }
  if (hw->mac_type == FJELK_MAC_ROSKIM) {
    hw->flags |= FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE | FJELK_HW_FLAG_NVM_READ_REQUIRES_LOCK;
    if (fjelk_api_at_least(hw, 1, 6)) hw->flags |= FJELK_HW_FLAG_FW_LLDP_STOPPABLE;
  }
  if (fjelk_api_at_least(hw, 1, 5)) hw->flags |= FJELK_HW_FLAG_NVM_READ_REQUIRES_LOCK;
  if (fjelk_api_at_least(hw, 1, 8)) {
    hw->flags |= FJELK_HW_FLAG_FW_LLDP_PERSISTENT | FJELK_HW_FLAG_DROP_MODE;
  }
  if (fjelk_api_at_least(hw, 1, 9)) hw->flags |= FJELK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED;
}

void fjelk_debug_aq(FJELK_HW* hw, std::uint32_t mask, const FJELK_AQ_DESC* desc,
                    const void* buffer, std::uint16_t buffer_length) {
  // Every line goes out through fjelk_debug: when its mask is not selected
  // the dump costs nothing.
  if (desc == nullptr || (mask & hw->debug_mask) == 0 ||
      !OxaIsDebugMaskSelected(FJELK_DEBUG_MESSAGES)) {
    return;
  }
  fjelk_debug(hw, mask, "AQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
              desc->opcode, desc->flags, desc->datalen, desc->retval);
  fjelk_debug(hw, mask, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
  fjelk_debug(hw, mask, "\tparam (0,1)  0x%08X 0x%08X\n", fjelk_desc_get32(desc, 16),
              fjelk_desc_get32(desc, 20));
  fjelk_debug(hw, mask, "\taddr (h,l)   0x%08X 0x%08X\n", fjelk_desc_get32(desc, 24),
              fjelk_desc_get32(desc, 28));
  // The data dump needs its own mask bit on top of the one for the descriptor.
  if (buffer == nullptr || buffer_length == 0 || desc->datalen == 0 ||
      (mask & hw->debug_mask & FJELK_DEBUG_AQ_DESC_BUFFER) == 0) {
    return;
  }
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  // The smaller of the two lengths is used, so a large datalen cannot make the dump read past the
  // buffer.
  const std::uint32_t length = desc->datalen < buffer_length ? desc->datalen : buffer_length;
  fjelk_debug(hw, mask, "AQ CMD Buffer:\n");
  std::uint32_t offset = 0;
  auto print_line = [&](const std::uint8_t* b) {
    fjelk_debug(hw, mask,
                "\t0x%04X  %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                "%02X %02X\n",
                offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                b[12], b[13], b[14], b[15]);
  };
  // Stops while 1 to 16 bytes remain, and the padded copy below prints those. With 20 bytes, one
  // full line is followed by 4 bytes and 12 zeros; with 16, the last line is the whole dump.
  while (offset + 16 < length) {
    print_line(bytes + offset);
    offset += 16;
  }
  std::uint8_t last[16] = {};
  std::memcpy(last, bytes + offset, length - offset);
  print_line(last);
}
