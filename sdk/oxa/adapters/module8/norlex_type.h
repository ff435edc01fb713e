// The norlex hardware code's records: the hardware record NORLEX_HW that every
// norlex_* routine takes first, its admin queue record and its NVM
// information. The 32-byte descriptor, the DMA memory record, the receive
// event and the status values are the 100G family's (module7/norl_type.h):
// both families speak the same descriptor format.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"
#include "sdk/oxa/src/oxatypes.h"

// Hardware MAC types of the family.
inline constexpr std::uint32_t NORLEX_MAC_UNKNOWN = 0;
inline constexpr std::uint32_t NORLEX_MAC_TARVEL = 1;

// The only queue type of the family.
inline constexpr std::uint32_t NORLEX_CTL_Q_ADMIN = 1;

// Empty lock: the SDK serialises access to one adapter above this layer.
struct NORLEX_LOCK {
  std::uint32_t unused;
};

// One ring of the admin queue. The command-details array exists on the send
// ring only (one 8-byte slot per descriptor: a pointer that, when set,
// receives a copy of the final descriptor of the command sent from it).
struct NORLEX_CTL_Q_RING {
  void* dma_head;              // buffer-record array allocation
  NORL_DMA_MEM desc_buf;       // descriptor ring (count x 32 bytes)
  void* cmd_buf;               // command details, NORL_AQ_DESC* per slot (send only)
  NORL_DMA_MEM* r_bi;          // one DMA buffer per descriptor
  std::uint16_t count;         // non-zero exactly while the ring is open
  std::uint16_t next_to_use;
  std::uint16_t next_to_clean;
  std::uint32_t head;          // register offsets
  std::uint32_t tail;
  std::uint32_t len;
  std::uint32_t bah;
  std::uint32_t bal;
  std::uint32_t len_mask;
  std::uint32_t len_ena_mask;
  std::uint32_t head_mask;
};

struct NORLEX_CTL_Q_INFO {
  std::uint32_t qtype;               // always NORLEX_CTL_Q_ADMIN
  NORLEX_CTL_Q_RING rq;
  NORLEX_CTL_Q_RING sq;
  std::uint32_t sq_cmd_timeout;      // 1 ms polls of one send
  std::uint16_t num_rq_entries;
  std::uint16_t num_sq_entries;
  std::uint16_t rq_buf_size;
  std::uint16_t sq_buf_size;
  NORLEX_LOCK sq_lock;
  NORLEX_LOCK rq_lock;
  std::uint32_t sq_last_status;      // firmware return value of the last command, low 8 bits
  std::uint32_t rq_last_status;      // return value of the last event with the error flag
};

// What norlex_init_nvm learns of the NVM; all 0 before it runs.
struct NORLEX_NVM_INFO {
  std::uint32_t eetrack;
  std::uint32_t oem_ver;
  std::uint16_t sr_words;            // Shadow RAM size in words
  std::uint16_t dev_starter;
  std::uint8_t blank_nvm_mode;
};

struct NORLEX_HW {
  OXA_ADAPTER_HANDLE back;           // every register access and DMA allocation goes through it
  NORLEX_CTL_Q_INFO adminq;
  std::uint32_t mac_type;
  // Filled by the version query.
  std::uint8_t api_branch;
  std::uint8_t api_maj_ver;
  std::uint8_t api_min_ver;
  std::uint8_t api_patch;
  std::uint8_t fw_maj_ver;
  std::uint8_t fw_min_ver;
  std::uint32_t fw_build;
  std::uint16_t device_id;
  std::uint16_t vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint8_t revision_id;
  std::uint8_t pf_id;
  NORLEX_NVM_INFO nvm;
  std::uint8_t aq_running;           // kept by the adapter module
  // Set while the module's flash-ownership operation holds the NVM resource:
  // norlex_acquire_nvm/norlex_release_nvm then leave the resource alone.
  std::uint8_t nvm_owned;
};
