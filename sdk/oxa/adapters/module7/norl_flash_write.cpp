// Module writes of the 100G adapter module: the completion events the
// firmware posts after update, erase and write-activate commands, module
// erase, page-by-page writes of a module's inactive copy, whole and partial
// module updates, pending updates and rollback, and the activation of new
// firmware by an EMP reset.
#include "sdk/oxa/adapters/module7/norl_flash_write.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Carries module data into the flash through the admin queue and turns the events the firmware
// posts into status codes. A partial update reads the module, merges the new bytes, erases and
// writes everything back; the write sends one page, waits for that page's event, then sends the
// next, and activates at the end if the flags name a module. These steps nest, so every acquire of
// the tools queue is paired with a release, and flash ownership is taken only where no outer
// operation holds it. In command window mode the event waits return at once.
constexpr const char kSource[] = "norl_flash_write.cpp";
constexpr std::uint32_t kFlashMask = NORL_DEBUG_FLASH;
constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kEventBuffer = 4096;
constexpr std::uint32_t kPollMicroseconds = 50;
constexpr std::uint32_t kNoWorkMicroseconds = 100;
// Counter units per delay, not microseconds: a poll adds 100 for 50 microseconds, and an empty
// queue adds another 100 for 100 more. With a limit of 80000000, an idle queue is polled 400000
// times, which is 60 seconds of delays.
constexpr std::uint32_t kCounterStep = 100;
constexpr std::uint32_t kPageFailureLimit = 4;
constexpr std::uint32_t kResetPolls = 61;
constexpr std::uint32_t kResetPollMsec = 500;
constexpr std::uint32_t kResetSettleMsec = 5000;
constexpr std::uint32_t kResetStatusRegister = 0xB8188;  // bits 0-1: reset in progress
constexpr std::uint32_t kFirmwareReadyRegister = 0x82044;  // bit 0: firmware ready
constexpr std::uint16_t kRcNotImplemented = 17;
constexpr std::uint16_t kRcBadOpcode = 3;
// The union of the three bits BankBitsOf can return (0x20, 0x10 and 0x08). Both must change
// together, or the check after a lost activation event compares the wrong bits.
constexpr std::uint16_t kBankBits = 0x38;  // of the Shadow RAM control word

// Rebuilds the 24-bit flash offset from the descriptor: the low 16 bits at byte 16, the high 8 at
// byte 18. For offset 0x012000 these hold 0x2000 and 0x01.
std::uint32_t Event24(const NORL_AQ_DESC& desc) {
  return norl_desc_get16(&desc, 16) | (static_cast<std::uint32_t>(norl_desc_get8(&desc, 18)) << 16);
}

// Takes events from the admin receive queue until accept() says one ends the
// wait or the counter runs out. accept() returns true to stop and sets the
// result. Events it does not take are dropped.
template <typename Accept>
OXA_STATUS WaitForEvent(OXA_ADAPTER_HANDLE handle, Accept accept) {
  NORL_HW* hw = _OxaNorlHw(handle);
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kEventBuffer, kSource, __LINE__));
  if (buffer == nullptr) return NORL_OXA_ALLOCATION_FAILED;
  // The failure is preset, so a wait that runs out and an event that accept() takes without
  // setting a result both return this code. Callers cannot tell the two apart.
  OXA_STATUS result = NORL_OXA_AQ_COMMAND_FAILED;
  std::uint32_t counter = 0;
  const std::uint32_t limit = _OxaNorlFamily(handle)->completion_counter_limit;
  // The counter alone ends the wait: a queue that keeps delivering events
  // of no interest must not hold the caller forever.
  while (counter < limit) {
    OxaDelayMicroseconds(kPollMicroseconds);
    counter += kCounterStep;
    // The event is built anew for each poll, so nothing of the previous one carries over, while
    // the single message buffer is reused. accept() therefore gets only the descriptor and must
    // copy what it wants to keep.
    NORL_RQ_EVENT_INFO event{};
    event.buf_len = kEventBuffer;
    event.msg_buf = buffer;
    std::uint16_t pending = 0;
    const NORL_STATUS status = norl_clean_rq_elem(hw, &hw->adminq, &event, &pending);
    if (status == NORL_SUCCESS) {
      if (accept(event.desc, &result)) break;
    } else if (status == NORL_ERR_AQ_NO_WORK) {
      OxaDelayMicroseconds(kNoWorkMicroseconds);
      counter += kCounterStep;
    } else {
      // A queue error does not end the wait. It costs one counter step, as a delivered event does,
      // so repeated errors still run into the limit.
      OxaDebugPrint(kFlashMask, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", status,
                    hw->adminq.rq_last_status);
    }
  }
  OxaFreeMemory(buffer, kSource, __LINE__);
  return result;
}

bool IsSupportedModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  return OxaIsFlashModuleSupported(handle, id) != FALSE;
}

// Ownership for writing unless an outer operation holds it.
OXA_STATUS TakeWriteOwnership(OXA_ADAPTER_HANDLE handle, bool* taken) {
  *taken = false;
  // Success with taken left false means that an outer operation owns the flash. The caller hands
  // the same flag to GiveBackOwnership, so only the level that acquired ownership releases it.
  if (_OxaNorlFamily(handle)->flash_ownership_held) return OXA_SUCCESS;
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
    return status;
  }
  *taken = true;
  return OXA_SUCCESS;
}

void GiveBackOwnership(OXA_ADAPTER_HANDLE handle, bool taken) {
  if (!taken) return;
  (void)OxaReleaseFlashOwnership(handle);
  OxaDebugPrint(kFlashMask, "Releasing FLASH ownership\n");
}

// Bits of the Shadow RAM control word that choose the second copy of a
// module, per activation flag.
std::uint16_t BankBitsOf(std::uint32_t flags) {
  // These positions differ from those of the write-activate command byte: the NVM module is 0x20
  // here but 0x08 in _OxaNorlActivateFlagsByte. The two values must not be exchanged.
  std::uint16_t bits = 0;
  if (flags & NORL_UPDATE_ACTIVATE_NVM) bits |= 0x20;
  if (flags & NORL_UPDATE_ACTIVATE_OROM) bits |= 0x08;
  if (flags & NORL_UPDATE_ACTIVATE_NETLIST) bits |= 0x10;
  return bits;
}

}  // namespace

bool _OxaNorlReadFlashValidBank(OXA_ADAPTER_HANDLE handle, std::uint32_t* bank, std::uint16_t* control) {
  // The control word is the one at the bank's own offset, so the second read depends on the first.
  // If only the second fails, *bank is already set although the result is false.
  return _OxaNorlGetShadowRamValidBankOffset(handle, bank) == OXA_SUCCESS &&
         OxaReadFlash16(handle, *bank, control) == OXA_SUCCESS;
}

// The first mode flag found wins, in the order 0, 2, 4, and no mode flag at all gives 6. Flags
// 0x480 carry both MODE_2 and MODE_4 and yield 2. The result fills bits 1-2 only, which leaves the
// higher bits free for the activation flags.
std::uint8_t _OxaNorlUpdateModeBits(std::uint32_t flags) {
  if (flags & NORL_UPDATE_MODE_0) return 0;
  if (flags & NORL_UPDATE_MODE_2) return 2;
  if (flags & NORL_UPDATE_MODE_4) return 4;
  return 6;
}

// Packs mode, modules and rollback into the command's byte. The default flags of module 14,
// 0x1080, give 0x02 | 0x08 = 0x0A; NORL_UPDATE_ROLLBACK alone has no mode flag and gives 0x06 |
// 0x40 = 0x46.
std::uint8_t _OxaNorlActivateFlagsByte(std::uint32_t flags) {
  std::uint8_t value = _OxaNorlUpdateModeBits(flags);
  if (flags & NORL_UPDATE_ACTIVATE_NVM) value |= 0x08;
  if (flags & NORL_UPDATE_ACTIVATE_OROM) value |= 0x10;
  if (flags & NORL_UPDATE_ACTIVATE_NETLIST) value |= 0x20;
  if (flags & NORL_UPDATE_ROLLBACK) value |= 0x40;
  return value;
}

// Only modules 7, 13 and 14 get an activation flag. For other modules the flags hold just the
// mode, so _OxaNorlWriteFlashModule ends after the last page without a write-activate.
std::uint32_t _OxaNorlDefaultUpdateFlags(OXA_FLASH_MODULE_ID id) {
  switch (static_cast<std::uint32_t>(id)) {
    case 7:
      return NORL_UPDATE_ACTIVATE_OROM | NORL_UPDATE_MODE_2;
    case 13:
      return NORL_UPDATE_ACTIVATE_NETLIST | NORL_UPDATE_MODE_2;
    case 14:
      return NORL_UPDATE_ACTIVATE_NVM | NORL_UPDATE_MODE_2;
    default:
      return NORL_UPDATE_MODE_2;
  }
}

// ---- completion waits ----

OXA_STATUS _OxaNorlWaitForNvmUpdateCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t module_id,
                                              std::uint32_t offset, std::uint32_t length) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // Window commands complete before the window answers.
  if (family->command_window_mode) return OXA_SUCCESS;
  const OXA_STATUS result = WaitForEvent(handle, [&](const NORL_AQ_DESC& desc, OXA_STATUS* status) {
    if (desc.opcode != NORL_AQC_OPC_NVM_WRITE) return false;
    // The event must name the same module, length and offset as the page just sent. The offset is
    // masked because the event carries just 24 bits of it. Other write events are dropped and the
    // wait goes on.
    if (norl_desc_get16(&desc, 20) != module_id || norl_desc_get16(&desc, 22) != length ||
        Event24(desc) != (offset & 0xFFFFFF)) {
      return false;
    }
    if (desc.retval != 0) return true;  // the result stays a failure
    // After the last page of a module, the written pointer is compared with that of module 14. On
    // a match the family record notes that a PERST is needed before the new content takes effect.
    // A failed pointer lookup leaves the record as it was and does not fail the write.
    if (norl_desc_get8(&desc, 19) & NORL_AQC_NVM_LAST_CMD) {
      std::uint32_t pointer = 0;
      if (OxaGetFlashModulePointerOffset(handle, OXA_FLASH_MODULE_ID(14), &pointer) == OXA_SUCCESS &&
          pointer == module_id) {
        family->required_reset = NORL_REQUIRED_RESET_PERST;
        OxaDebugPrint(kFlashMask, "Required reset type: PERST\n");
      }
    }
    OxaDebugPrint(kFlashMask, "Flash update complete.\n");
    *status = OXA_SUCCESS;
    return true;
  });
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", NORL_AQC_OPC_NVM_WRITE,
                  OxaGetStatusCodeDescription(result));
  }
  return result;
}

OXA_STATUS _OxaNorlWaitForEventCompletion(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode) {
  if (_OxaNorlFamily(handle)->command_window_mode) {
    OxaDebugPrint(kFlashMask, "Tools Q is in CSR, there's no need to wait for completion.\n");
    return OXA_SUCCESS;
  }
  const OXA_STATUS result = WaitForEvent(handle, [&](const NORL_AQ_DESC& desc, OXA_STATUS* status) {
    // Only the opcode is compared, not a module, so the first event with this opcode ends the
    // wait. At most one command of that opcode may be outstanding when this is called.
    if (desc.opcode != opcode) return false;
    // A completion that reports a failure is a failure of the step it ends.
    if (desc.retval != 0) return true;
    OxaDebugPrint(kFlashMask, "Write activate completed.\n");
    *status = OXA_SUCCESS;
    return true;
  });
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", opcode,
                  OxaGetStatusCodeDescription(result));
  }
  return result;
}

// ---- write-activate and factory settings ----

OXA_STATUS _OxaNorlWriteActivate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  // The skip flag is tested before the queue or the flash is touched, so it overrides activation
  // and rollback flags in the same word and reports success.
  if (flags & NORL_UPDATE_SKIP_ACTIVATION) {
    OxaDebugPrint(kFlashMask, "Activation intentionally skipped");
    return OXA_SUCCESS;
  }
  NORL_HW* hw = _OxaNorlHw(handle);
  NORL_ACCESS_BRACKET bracket{};
  OXA_STATUS status = _OxaNorlOpenAccessBracket(handle, TRUE, &bracket);
  if (status != OXA_SUCCESS) return status;
  // An activation writes the Shadow RAM into the other bank, with the bank
  // bits of the modules it names switched, and marks that bank valid last.
  // The valid bank before it tells, should the completion be lost or fail,
  // whether the activation happened all the same.
  std::uint32_t bank = 0;
  std::uint16_t before = 0;
  // This must be read before the command is sent, as afterwards the old bank can no longer be told
  // from the new one. If the read fails, known stays false and a missing completion remains an
  // error.
  const bool known = _OxaNorlReadFlashValidBank(handle, &bank, &before);
  const NORL_STATUS sent = norl_nvm_write_activate(hw, _OxaNorlActivateFlagsByte(flags));
  if (sent != NORL_SUCCESS) {
    const std::uint32_t code = norl_last_fw_error(hw);
    OxaDebugPrint(kFlashMask, "Admin Queue command failed: %s (%s)\n", _OxaNorlGetStatusString(sent),
                  _OxaNorlGetAqErrorString(code));
    // Two firmware codes mean that the command does not exist and are kept apart from real
    // failures, because the end of this function treats them differently.
    status = (code == kRcNotImplemented || code == kRcBadOpcode) ? NORL_OXA_NOT_IMPLEMENTED
                                                                   : NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    status = _OxaNorlWaitForEventCompletion(handle, NORL_AQC_OPC_NVM_WRITE_ACTIVATE);
    std::uint32_t now = 0;
    std::uint16_t after = 0;
    // The valid bank must have moved, and exactly the named modules' bits must have changed. With
    // NORL_UPDATE_ACTIVATE_NVM, a control word going from 0x08 to 0x28 differs by 0x20 and counts
    // as activated; 0x08 to 0x38 differs by 0x30 and stays a failure. For a rollback the moved
    // bank alone is enough.
    if (status != OXA_SUCCESS && known && _OxaNorlReadFlashValidBank(handle, &now, &after) && now != bank &&
        ((flags & NORL_UPDATE_ROLLBACK) || ((before ^ after) & kBankBits) == BankBitsOf(flags))) {
      OxaDebugPrint(kFlashMask, "The flash shows the activation: its completion was not confirmed\n");
      status = OXA_SUCCESS;
    }
  }
  _OxaNorlCloseAccessBracket(handle, &bracket);
  if (status == NORL_OXA_NOT_IMPLEMENTED) {
    OxaDebugPrint(kFlashMask, "Write and activate function not supported\n");
    // Firmware without the command is no error for a caller that passed any flags. A call with
    // flags 0 still gets NORL_OXA_NOT_IMPLEMENTED, so it can find out whether the command exists.
    if (flags != 0) status = OXA_SUCCESS;
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: Activation failed\n");
  return status;
}

OXA_STATUS _OxaNorlSaveFactorySettings(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_INVALID_PARAMETER;
  // The tools queue is taken before flash ownership and given back after it. If ownership cannot
  // be had, the queue is still released and that status is returned.
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status == OXA_SUCCESS) {
    if (norl_nvm_save_factory_settings(_OxaNorlHw(handle)) != NORL_SUCCESS) status = NORL_OXA_AQ_SEND_FAILED;
    (void)OxaReleaseFlashOwnership(handle);
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

// ---- erase and page writes ----

OXA_STATUS _OxaNorlEraseFlashModuleFpa(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  // Success here does not mean that something was erased: an unsupported module and the Shadow RAM
  // are passed over. _OxaNorlUpdateFlashModuleEx refuses both before it calls this function.
  if (!IsSupportedModule(handle, id) || id == OXA_FLASH_MODULE_SHADOW_RAM) {
    (void)_OxaNorlReleaseToolsAq(handle);
    return OXA_SUCCESS;
  }
  std::uint32_t pointer = 0;
  status = OxaGetFlashModulePointerOffset(handle, id, &pointer);
  bool taken = false;
  if (status == OXA_SUCCESS) status = TakeWriteOwnership(handle, &taken);
  if (status == OXA_SUCCESS) {
    NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
    // The firmware knows the module by its pointer offset, not by the SDK's module id. The same
    // value is sent with the page writes and compared in their events.
    if (norl_aq_erase_nvm(&family->hw, static_cast<std::uint16_t>(pointer), nullptr) != NORL_SUCCESS) {
      status = NORL_OXA_FLASH_ERASE_FAILED;
    } else if (!family->command_window_mode) {
      // The erase has ended only when its completion says so, and only as well as it says.
      status = _OxaNorlWaitForEventCompletion(handle, NORL_AQC_OPC_NVM_ERASE);
      if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: %s %x \n", "_OxaNorlEraseFlashModuleFpa", status);
    }
  }
  GiveBackOwnership(handle, taken);
  (void)_OxaNorlReleaseToolsAq(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: NVM module %d erase failed 0x%X\n", static_cast<std::uint32_t>(id), status);
  }
  return status;
}

OXA_STATUS _OxaNorlWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* data,
                                    std::uint32_t* length, std::uint32_t flags) {
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  bool taken = false;
  // The single way out once the tools queue is held. It releases ownership before the queue, and
  // reads taken by reference, so it acts on the value at the moment of return.
  auto finish = [&](OXA_STATUS result) {
    GiveBackOwnership(handle, taken);
    (void)_OxaNorlReleaseToolsAq(handle);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: NVM module %d write failed 0x%X\n", static_cast<std::uint32_t>(id),
                    result);
    }
    return result;
  };
  // A pending update is dealt with before ownership is taken and before the first page is sent. If
  // this step fails, the write ends with the module untouched.
  status = _OxaNorlCheckRollback(handle, flags);
  if (status != OXA_SUCCESS) return finish(status);
  // Nothing written is no success: a missing buffer, an unknown module or a
  // length past the module's end is refused.
  if (data == nullptr || length == nullptr || !IsSupportedModule(handle, id)) return finish(OXA_INVALID_PARAMETER);
  std::uint32_t size = 0;
  status = OxaGetFlashModuleSize(handle, id, &size);
  if (status != OXA_SUCCESS) return finish(status);
  if (*length > size) return finish(OXA_INVALID_PARAMETER);
  // The Shadow RAM has no pointer to look up and is addressed as module 0.
  std::uint32_t module_id = 0;
  if (id != OXA_FLASH_MODULE_SHADOW_RAM) {
    status = OxaGetFlashModulePointerOffset(handle, id, &module_id);
    if (status != OXA_SUCCESS) return finish(status);
  }
  status = TakeWriteOwnership(handle, &taken);
  if (status != OXA_SUCCESS) return finish(status);

  NORL_HW* hw = _OxaNorlHw(handle);
  const std::uint8_t mode = _OxaNorlUpdateModeBits(flags);
  std::uint32_t failures = 0;
  std::uint32_t offset = 0;
  while (offset < *length) {
    OxaDebugPrint(kFlashMask, "Updating page %d...\n", offset / kPage);
    // The sum is made in 64 bits so that it cannot wrap near the top of the 32-bit range. A length
    // of 10000 gives pages of 4096, 4096 and 1808 bytes, and only the third is sent as last.
    const bool last = static_cast<std::uint64_t>(offset) + kPage >= *length;
    const std::uint32_t page = last ? *length - offset : kPage;
    const NORL_STATUS sent = norl_aq_update_nvm(hw, static_cast<std::uint16_t>(module_id), offset,
                                                static_cast<std::uint16_t>(page), data + offset, last, false,
                                                mode, nullptr);
    if (sent == NORL_SUCCESS) {
      // The next page goes out only after this one's completion. Once the firmware has accepted a
      // page, a failed or missing completion ends the write; only a refused send is tried again.
      status = _OxaNorlWaitForNvmUpdateCompletion(handle, module_id, offset, page);
      if (status != OXA_SUCCESS) return finish(status);
      offset += page;
      continue;
    }
    OxaDebugPrint(kFlashMask, "ERROR: norl_aq_update_nvm page %d failed\n", offset / kPage);
    // The failures are counted over the whole module, not per page, so three are tolerated and the
    // fourth ends the write. The offset has not moved, so the retry sends the same page.
    if (++failures >= kPageFailureLimit) return finish(NORL_OXA_AQ_COMMAND_FAILED);
    OxaDebugPrint(kFlashMask, "Reacquire NVM semaphore\n");
    (void)OxaReleaseFlashOwnership(handle);
    OxaDelayMicroseconds(kPollMicroseconds);
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      // Ownership was released above and not regained, so finish must not release it a second
      // time.
      taken = false;
      return finish(status);
    }
    taken = true;
  }
  // Reached only when every page was confirmed. The activation runs while flash ownership and the
  // tools queue are still held, and its status becomes that of the whole write.
  if (flags & NORL_UPDATE_ACTIVATE_ANY) {
    status = _OxaNorlWriteActivate(handle, flags);
    if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Write activate function failed with error 0x%x\n", status);
  }
  return finish(status);
}

// ---- module updates ----

OXA_STATUS _OxaNorlUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                       std::uint8_t* data, std::uint32_t length, std::uint32_t flags) {
  const std::uint32_t module = static_cast<std::uint32_t>(id);
  auto failed = [&](OXA_STATUS status) {
    OxaDebugPrint(kFlashMask, "ERROR: NVM Module (0x%X) update failed (0x%X).\n", module, status);
    // The module's low byte is put into the status: a failure for module 14 returns 0xC86A2F0E
    // whatever the cause. The underlying status appears only in the debug output.
    return NORL_OXA_MODULE_UPDATE_FAILED | (module & 0xFF);
  };
  if (!IsSupportedModule(handle, id) || id == OXA_FLASH_MODULE_SHADOW_RAM) {
    OxaDebugPrint(kFlashMask, "Flash module unsupported or module == SHADOW RAM");
    return failed(OXA_INVALID_PARAMETER);
  }
  if (data == nullptr) return failed(OXA_INVALID_PARAMETER);
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return failed(status);
  std::uint32_t size = 0;
  status = OxaGetFlashModuleSize(handle, id, &size);
  // Testing the offset first keeps size - offset from going below zero. For a module of 0x10000
  // bytes and offset 0xF000, a length of 0x1000 passes and 0x1001 is refused.
  if (status == OXA_SUCCESS && (offset >= size || length > size - offset)) {
    OxaDebugPrint(kFlashMask, "ERROR: Requested Offset + BufferSize overlaps module size 0x%X\n", size);
    status = NORL_OXA_FLASH_IMAGE_MISMATCH;
  }
  // An update from offset 0 writes the data directly after the erase. The old content is not read
  // back, so whatever lies past length is not preserved.
  if (status == OXA_SUCCESS && offset == 0) {
    status = _OxaNorlEraseFlashModuleFpa(handle, id);
    if (status == OXA_SUCCESS) status = _OxaNorlWriteFlashModule(handle, id, data, &length, flags);
  } else if (status == OXA_SUCCESS) {
    // An erase covers the whole module, so an update inside it needs a copy of everything. The new
    // bytes are laid over that copy, and the full module size is then written, not just length.
    auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(size, kSource, __LINE__));
    if (buffer == nullptr) {
      status = NORL_OXA_ALLOCATION_FAILED;
    } else {
      std::memset(buffer, 0xFF, size);
      // The module is erased only once its present content is safely in hand.
      status = OxaReadFlashModule(handle, id, 0, buffer, size);
      if (status == OXA_SUCCESS) {
        std::memcpy(buffer + offset, data, length);
        status = _OxaNorlEraseFlashModuleFpa(handle, id);
        if (status == OXA_SUCCESS) status = _OxaNorlWriteFlashModule(handle, id, buffer, &size, flags);
      }
      OxaFreeMemory(buffer, kSource, __LINE__);
    }
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status == OXA_SUCCESS ? OXA_SUCCESS : failed(status);
}

OXA_STATUS _OxaNorlUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                     std::uint8_t* data, std::uint32_t length) {
  return _OxaNorlUpdateFlashModuleEx(handle, id, offset, data, length, _OxaNorlDefaultUpdateFlags(id));
}

// ---- pending updates, rollback, activation ----

OXA_STATUS _OxaNorlIsPendingUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t* flags) {
  if (flags == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Could not acquire Tools Q \n");
    return status;
  }
  NORL_HW* hw = _OxaNorlHw(handle);
  if (norl_get_caps(hw) != NORL_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Can't get device capabilities \n");
    status = NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    const NORL_HW_COMMON_CAPS& caps = hw->dev_caps.common_cap;
    // Bits are only added to *flags and never cleared, so the caller must zero it first, as
    // _OxaNorlCheckRollback does.
    if (caps.nvm_update_pending_nvm) *flags |= NORL_PENDING_NVM;
    if (caps.nvm_update_pending_orom) *flags |= NORL_PENDING_OROM;
    if (caps.nvm_update_pending_netlist) *flags |= NORL_PENDING_NETLIST;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  OxaDebugPrint(kFlashMask, "Releasing Tools Q\n");
  return status;
}

OXA_STATUS _OxaNorlCheckRollback(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_INVALID_PARAMETER;
  // Recovery mode counts as success without asking for pending updates, so a module write can go
  // on in that state.
  if (_OxaNorlIsInRecoveryMode(handle)) {
    OxaDebugPrint(kFlashMask, "Device is in recovery  mode, rollback is not supported\n");
    return OXA_SUCCESS;
  }
  std::uint32_t pending = 0;
  OXA_STATUS status = _OxaNorlIsPendingUpdate(handle, &pending);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Pending Update function is failed with error 0x%x\n", status);
    return status;
  }
  // Without the flag a pending update is left alone and the write proceeds. The query before it
  // runs either way, so its failure stops the write even when no rollback was asked for.
  if ((flags & NORL_UPDATE_ROLLBACK_PENDING) && pending != 0) {
    OxaDebugPrint(kFlashMask, "Rollback is required to update new image\n");
    status = _OxaNorlWriteActivate(handle, NORL_UPDATE_ROLLBACK);
    if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Write activate function failed with error 0x%x\n", status);
  }
  return status;
}

OXA_STATUS _OxaNorlWaitForResetCompletion(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS result = NORL_OXA_RESET_FAILED;
  // The sleep comes before the first read, since a reset that has not begun yet would look like a
  // finished one. The 61 polls take up to 30.5 seconds; the settling time follows on success and
  // timeout alike, for 35.5 seconds at worst.
  for (std::uint32_t i = 0; i < kResetPolls; ++i) {
    OxaDelayMilliseconds(kResetPollMsec);
    std::uint32_t reset = 0;
    std::uint32_t ready = 0;
    (void)OxaReadMacRegister32(handle, kResetStatusRegister, &reset);
    (void)OxaReadMacRegister32(handle, kFirmwareReadyRegister, &ready);
    if ((reset & 0x3) == 0 && (ready & 0x1) != 0) {
      OxaDebugPrint(kFlashMask, "Reset completed \n");
      result = OXA_SUCCESS;
      break;
    }
  }
  OxaDelayMilliseconds(kResetSettleMsec);
  return result;
}

OXA_STATUS _OxaNorlActivateNewFirmware(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Could not acquire Tools Q \n");
    return status;
  }
  bool taken = false;
  // Ownership is held from before the reset command until the wait for the reset is over, and is
  // given back on failure as well.
  status = TakeWriteOwnership(handle, &taken);
  if (status == OXA_SUCCESS) {
    if (norl_aq_nvm_update_empr(_OxaNorlHw(handle)) != NORL_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: EMP reset failed\n");
      status = NORL_OXA_AQ_COMMAND_FAILED;
    } else {
      status = _OxaNorlWaitForResetCompletion(handle);
      if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: EMP reset was not finished\n");
    }
  }
  GiveBackOwnership(handle, taken);
  (void)_OxaNorlReleaseToolsAq(handle);
  OxaDebugPrint(kFlashMask, "Releasing Tools Q\n");
  return status;
}
