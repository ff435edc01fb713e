// Diagnostic dumps of the 100G hardware code (a port record, the
// capabilities the firmware reported, the scheduler topology and tree) and the unpacking of a packed hardware context image back into
// its context record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// One field of a context record and where it lies in the packed image.
struct NORL_CTX_ELE {
  std::uint16_t offset;  // of the field in the context record
  std::uint16_t size;    // of the field in bytes: 1, 2, 4 or 8
  std::uint16_t width;   // in bits; 0 ends a table
  std::uint16_t lsb;     // lowest bit in the packed image
};

struct NORL_PORT_INFO;

void norl_print_port_info(const NORL_PORT_INFO* port);
void norl_print_caps(NORL_HW* hw);
void norl_print_dev_caps(NORL_HW* hw, const NORL_HW_DEV_CAPS* caps);
void norl_print_func_caps(NORL_HW* hw, const NORL_HW_FUNC_CAPS* caps);
void norl_print_common_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix);

// The LED and SDP pins of a capability record: through the initialisation
// debug output while the capabilities are parsed (debug set), else as info.
void norl_print_led_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix, bool debug);
void norl_print_sdp_caps(NORL_HW* hw, const NORL_HW_COMMON_CAPS* caps, const char* prefix, bool debug);

// The firmware's default scheduler topology of the port (-12 when the
// firmware does not answer it) and one of its elements.
struct NORL_SCHED_ELEM_INFO;
struct NORL_SCHED_NODE;
NORL_STATUS norl_print_dflt_topo(NORL_PORT_INFO* port);
void norl_print_topo_elem(NORL_HW* hw, std::uint32_t index, const NORL_SCHED_ELEM_INFO* element);
// The port's software scheduler tree, every node after its descendants, with
// the firmware's current record of each (scheduler debug output only).
void norl_print_sched_tree(NORL_PORT_INFO* port);
void norl_print_sched_subtree(NORL_HW* hw, NORL_SCHED_NODE* node);

int norl_snprintf(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

NORL_STATUS norl_unpack_ctx(const std::uint8_t* image, void* record, const NORL_CTX_ELE* table);
void norl_unpack_byte(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry);
void norl_unpack_word(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry);
void norl_unpack_dword(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry);
void norl_unpack_qword(const std::uint8_t* image, void* record, const NORL_CTX_ELE* entry);
