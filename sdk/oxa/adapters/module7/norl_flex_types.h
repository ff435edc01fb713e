// Records of the pipeline block tables and the tunnel table that the 100G
// hardware record holds. Included by norl_type.h right before NORL_HW, after
// the list and lock records it uses.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t NORL_BLK_COUNT = 5;
inline constexpr std::uint16_t NORL_PTYPE_COUNT = 1024;
inline constexpr std::uint16_t NORL_PTG_COUNT = 256;
inline constexpr std::uint16_t NORL_VSI_COUNT = 768;
inline constexpr std::uint32_t NORL_TCAM_ENTRY_SIZE = 13;  // index, 10-byte key, profile id
inline constexpr std::uint32_t NORL_TCAM_KEY_SIZE = 10;
inline constexpr std::uint32_t NORL_FV_WORD_SIZE = 4;      // protocol, 16-bit offset, unused
inline constexpr std::uint32_t NORL_MAX_FV_WORDS = 48;

// Chains of packet types and of VSIs link by number + 1, so 0 (zeroed
// memory) is the end of a chain.

// A packet-type group: the head of its chain and whether it is allocated.
struct NORL_PTG_ENTRY {
  std::uint16_t first_ptype;
  std::uint8_t in_use;
};

// One packet type: the next packet type of its group and its group (0: none).
struct NORL_PTYPE_ENTRY {
  std::uint16_t next_ptype;
  std::uint8_t ptg;
};

// A VSI group: the profiles it carries (NORL_VSIG_PROF list), its first VSI
// and whether it is allocated.
struct NORL_VSIG_ENTRY {
  NORL_LIST_ENTRY prof_list;
  std::uint16_t first_vsi;
  std::uint8_t in_use;
};

// One VSI: the next VSI of its group, whether its table entry must be sent,
// and its VSI group value (0: none).
struct NORL_VSI_ENTRY {
  std::uint16_t next_vsi;
  std::uint16_t changed;
  std::uint16_t vsig;
};

// The software copy of one pipeline block's tables.
struct NORL_BLK_INFO {
  std::uint8_t is_set;
  // Packet-type table.
  std::uint32_t ptype_sid;
  std::uint16_t ptype_count;
  std::uint8_t* ptype_raw;         // group per packet type
  NORL_PTG_ENTRY* ptgs;            // NORL_PTG_COUNT records
  NORL_PTYPE_ENTRY* ptypes;        // ptype_count records
  // VSI table.
  std::uint32_t vsi_sid;
  std::uint16_t vsi_count;
  std::uint16_t* vsi_raw;          // group value per VSI
  NORL_VSIG_ENTRY* vsigs;          // vsi_count records
  NORL_VSI_ENTRY* vsis;            // vsi_count records
  // Profile TCAM.
  std::uint32_t tcam_sid;
  std::uint16_t tcam_count;
  std::uint8_t vsig_id_bits;
  std::uint8_t* tcam;              // tcam_count entries of NORL_TCAM_ENTRY_SIZE bytes
  // Redirection table.
  std::uint32_t redir_sid;
  std::uint16_t redir_count;
  std::uint8_t* redir;
  // Field vectors and profiles.
  std::uint32_t fv_sid;
  std::uint16_t prof_count;
  std::uint16_t fv_width;          // words per field vector
  std::uint8_t fv_reverse;
  std::uint8_t* fv;                // prof_count × fv_width words
  std::uint16_t* fv_refs;
  std::uint8_t* fv_written;
  NORL_LIST_ENTRY profiles;        // NORL_HW_PROFILE records
  NORL_LOCK prof_lock;
  NORL_LIST_ENTRY flow_profiles;   // NORL_FLOW_PROFILE records
  NORL_LOCK flow_lock;
};

// Tunnel types of the label table.
inline constexpr std::uint32_t NORL_TNL_VXLAN = 0;
inline constexpr std::uint32_t NORL_TNL_GENEVE = 1;
inline constexpr std::uint32_t NORL_TNL_LAST = 255;
inline constexpr std::uint32_t NORL_TUNNEL_MAX_ENTRIES = 16;

// One tunnel TCAM entry named by a label of this function.
struct NORL_TUNNEL_ENTRY {
  std::uint32_t type;
  std::uint16_t tcam_addr;
  std::uint16_t port;                 // bound UDP port; 0 when unbound
  const std::uint8_t* tcam_entry;     // the 88-byte entry in the loaded package
  std::uint8_t valid;
  std::uint8_t in_use;
  std::uint8_t marked;
};

struct NORL_TUNNEL_TABLE {
  std::uint16_t count;
  NORL_TUNNEL_ENTRY tbl[NORL_TUNNEL_MAX_ENTRIES];
};
