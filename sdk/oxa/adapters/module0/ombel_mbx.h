// PF/VF mailbox of the 1G controllers with virtual functions: the generic
// layer with its posted forms and the PF-side and VF-side register access.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// 16 words are 64 bytes, the same as the distance between two VF buffers on the PF side; a larger
// value would run into the next VF's buffer.
inline constexpr std::uint16_t OMBEL_VFMAILBOX_SIZE = 16;  // 32-bit words

// Installs harmless defaults; call it before a PF or VF initialiser, as it would overwrite their
// slots.
void ombel_init_mbx_ops_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_mbx_transact(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                     std::uint16_t mbx_id);
OMBEL_STATUS ombel_null_mbx_check_for_flag(OMBEL_HW* hw, std::uint16_t mbx_id);

// May deliver fewer words than asked for and still return success.
OMBEL_STATUS ombel_read_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                            std::uint16_t mbx_id);
OMBEL_STATUS ombel_write_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                             std::uint16_t mbx_id);
OMBEL_STATUS ombel_check_for_msg(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_check_for_ack(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_check_for_rst(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_read_posted_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                   std::uint16_t mbx_id);
// Success means that the acknowledge was seen, not merely that the words were written.
OMBEL_STATUS ombel_write_posted_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                    std::uint16_t mbx_id);
// Fails immediately when poll_count is zero, also after an earlier timeout.
OMBEL_STATUS ombel_poll_for_msg(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_poll_for_ack(OMBEL_HW* hw, std::uint16_t mbx_id);

OMBEL_STATUS ombel_init_mbx_params_pf(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mbx_params_vf(OMBEL_HW* hw);

// PF side.
OMBEL_STATUS ombel_check_for_bit_pf(OMBEL_HW* hw, std::uint32_t mask);
// Accepts VF numbers 0 to 15 and clears the event it reports, so a second call fails until a new
// message arrives.
OMBEL_STATUS ombel_check_for_msg_pf(OMBEL_HW* hw, std::uint16_t vf);
OMBEL_STATUS ombel_check_for_ack_pf(OMBEL_HW* hw, std::uint16_t vf);
// Accepts VF numbers 0 to 31.
OMBEL_STATUS ombel_check_for_rst_pf(OMBEL_HW* hw, std::uint16_t vf);
// There is no separate unlock function; the read and write functions end with a control write that
// leaves the lock bit out.
OMBEL_STATUS ombel_obtain_mbx_lock_pf(OMBEL_HW* hw, std::uint16_t vf);
OMBEL_STATUS ombel_write_mbx_pf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                std::uint16_t vf);
OMBEL_STATUS ombel_read_mbx_pf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                               std::uint16_t vf);

// VF side.
std::uint32_t ombel_read_v2p_mailbox(OMBEL_HW* hw);
// A mask with several bits succeeds if one of them is set, and clears all of them from the saved
// events.
OMBEL_STATUS ombel_check_for_bit_vf(OMBEL_HW* hw, std::uint32_t mask);
OMBEL_STATUS ombel_check_for_msg_vf(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_check_for_ack_vf(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_check_for_rst_vf(OMBEL_HW* hw, std::uint16_t mbx_id);
OMBEL_STATUS ombel_obtain_mbx_lock_vf(OMBEL_HW* hw);
// Discards a pending message or acknowledge before writing, so handle those first.
OMBEL_STATUS ombel_write_mbx_vf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                std::uint16_t mbx_id);
OMBEL_STATUS ombel_read_mbx_vf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                               std::uint16_t mbx_id);
