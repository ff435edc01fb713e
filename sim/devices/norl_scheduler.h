// The transmit scheduler the simulated 100G firmware keeps for one function:
// per port a tree of scheduling elements (root, one TC element per enabled
// traffic class, below each TC its default branch: entry point at layer 2,
// generic elements to layer 7 and a leaf at layer 8), the elements software
// adds, moves, configures, suspends and deletes, the queue leaves of its
// transmit queues, and the rate-limit profiles by level and type.
//
// TEIDs come from a seeded generator. The root and the eight TC TEIDs of a
// port are drawn once and never change; the default elements below the TCs
// keep their TEIDs across a PF reset and are drawn again on a core, global or
// EMP reset. Rates are recorded, not enforced.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

// One element of a port's transmit scheduler tree.
struct NorlSchedElement {
  std::uint32_t parent = 0;
  std::uint32_t teid = 0;
  std::uint8_t layer = 0;                   // 0 root ... 8 leaves
  bool suspended = false;                   // schedules nothing below it until resumed
  bool queue = false;                       // the leaf of a transmit queue
  std::array<std::uint8_t, 16> data{};      // type, valid sections, generic, flags, profiles
  std::uint8_t type() const { return data[0]; }
  std::uint8_t valid() const { return data[1]; }
  std::uint16_t cir_profile() const { return static_cast<std::uint16_t>(data[4] | data[5] << 8); }
  std::uint16_t eir_profile() const { return static_cast<std::uint16_t>(data[8] | data[9] << 8); }
  std::uint16_t srl_profile() const { return static_cast<std::uint16_t>(data[12] | data[13] << 8); }
};
inline constexpr std::uint8_t kNorlSchedRoot = 1, kNorlSchedTc = 2, kNorlSchedGeneric = 3, kNorlSchedEntry = 4,
                              kNorlSchedLeaf = 5;
inline constexpr std::uint8_t kNorlSchedLayers = 9;
inline constexpr std::uint8_t kNorlSchedEntryLayer = 2;
inline constexpr std::uint8_t kNorlSchedQueueGroupLayer = 7;
inline constexpr std::uint8_t kNorlSchedLeafLayer = 8;
inline constexpr std::size_t kNorlSchedMaxChildren = 8;
inline constexpr std::uint8_t kNorlSchedTcs = 8;
inline constexpr std::uint32_t kNorlSchedNoTeid = 0xFFFFFFFFu;
// Valid-section bits of an element's data (byte 1).
inline constexpr std::uint8_t kNorlSchedValidCir = 0x2, kNorlSchedValidEir = 0x4, kNorlSchedValidSrl = 0x8;
// Rate-limit profile types.
inline constexpr std::uint8_t kNorlProfileCir = 0, kNorlProfileEir = 1, kNorlProfileSrl = 2;

// Knobs a machine description or a test sets ("datapath": {"scheduler": {...}}).
struct NorlSchedKnobs {
  std::uint8_t traffic_classes = 0x1;  // enabled TCs (bit n = TC n): one branch each
  std::uint64_t teid_seed = 1;         // seed of the TEID generator
  // The default-topology answer: the branch count reported and the element
  // count reported for branch 0 (-1: as the tree holds them). A smaller
  // element count shortens branch 0 to its first elements, or, with
  // leaf_last, to its first ones and then its leaf.
  int topology_branches = -1;
  int topology_elements = -1;
  bool topology_leaf_last = false;
  // A scheduler or queue command (0x0400-0x0415, 0x0C30, 0x0C31) answers
  // code without changing anything: skip commands of that opcode pass
  // first, then count are refused (0: every one).
  struct Refusal {
    std::uint16_t opcode = 0;
    std::uint16_t code = 0;
    std::uint32_t skip = 0;
    std::uint32_t count = 1;
  };
  std::vector<Refusal> refuse;
};

// What the get-default-topology command reports for a port.
struct NorlSchedTopology {
  std::vector<std::vector<NorlSchedElement>> branches;  // element k at layer k
  std::size_t branch_count = 0;                         // reported
  std::size_t first_branch_elements = 0;                // reported for branch 0
};

class NorlScheduler {
 public:
  explicit NorlScheduler(NorlSchedKnobs knobs = {});

  // Powers up again with these knobs (every tree and profile starts anew).
  void SetKnobs(const NorlSchedKnobs& knobs);
  const NorlSchedKnobs& knobs() const { return knobs_; }

  // PF reset (full = false): the elements and profiles software added go,
  // the default topology comes back with its TEIDs. Full (core, global, EMP
  // reset, reload): the default elements below the TCs get new TEIDs and the
  // knobs' TC set comes back.
  void Reset(bool full);

  // Enables exactly the TCs of the bitmap on a port: a TC coming up gets its
  // TC element and default branch, a TC going away loses its subtree. False
  // (nothing changed) while a TC going away holds a queue's leaf.
  bool SetTrafficClasses(std::uint8_t port, std::uint8_t tcs);
  std::uint8_t TrafficClasses(std::uint8_t port);

  // The code a refusal knob gives this command (counted), 0 for none.
  std::uint16_t Refused(std::uint16_t opcode);

  // --- Firmware commands. Results are firmware return codes.
  NorlSchedTopology Topology(std::uint8_t port);
  std::uint32_t RootTeid(std::uint8_t port);
  // TEID of each TC's element, kNorlSchedNoTeid for a TC not enabled.
  std::array<std::uint32_t, kNorlSchedTcs> TcTeids(std::uint8_t port);
  const NorlSchedElement* Element(std::uint32_t teid) const;
  // Children in the order they were added (or moved) under the element.
  std::vector<std::uint32_t> Children(std::uint32_t teid) const;
  // A generic element under parent (not the root, not at the leaf layer).
  std::uint16_t AddElement(std::uint32_t parent, const std::array<std::uint8_t, 16>& data, std::uint32_t* teid);
  // A childless element; root and TCs refused (1), a queue's leaf too (14).
  std::uint16_t DeleteElement(std::uint32_t parent, std::uint32_t teid);
  // Rewrites the data section (the type stays); the profiles the valid
  // sections name must exist at the element's level, EIR and SRL exclude
  // each other.
  std::uint16_t ConfigureElement(std::uint32_t teid, const std::array<std::uint8_t, 16>& data);
  std::uint16_t MoveElement(std::uint32_t from, std::uint32_t to, std::uint32_t teid);
  std::uint16_t SuspendElement(std::uint32_t teid, bool suspend);
  // A queue's leaf under a queue-group element, and its removal.
  std::uint16_t AddLeaf(std::uint32_t parent, const std::array<std::uint8_t, 16>& data, std::uint32_t* teid);
  void RemoveLeaf(std::uint32_t teid);
  // True while neither the leaf nor an element above it is suspended.
  bool Scheduled(std::uint32_t leaf) const;

  // Rate-limit profiles: a 12-byte record (level = layer + 1, type 0 CIR,
  // 1 EIR, 2 SRL, id, burst, multiplier, wake-up, encode). Adding gives the
  // record the lowest free id from 1 (0 is the default profile) within the
  // level's room for the type; removing names level, type and id and is
  // refused (12) while an element points at the profile.
  std::uint16_t AddRateProfile(std::array<std::uint8_t, 12>& record);
  std::uint16_t RemoveRateProfile(const std::array<std::uint8_t, 12>& record);

  // --- Observations.
  std::size_t rate_profiles() const { return profiles_.size(); }
  std::vector<std::array<std::uint8_t, 12>> profiles() const;
  // Elements whose valid sections point at the profile.
  std::size_t ProfileUsers(std::uint8_t level, std::uint8_t type, std::uint16_t id) const;
  std::vector<NorlSchedElement> elements(std::uint8_t port);

 private:
  struct Node {
    NorlSchedElement element;
    std::vector<std::uint32_t> children;
  };
  struct Tree {
    std::uint32_t root = 0;
    std::array<std::uint32_t, kNorlSchedTcs> tc{};
    std::uint8_t tcs = 0;
    // Each TC's default elements below it (entry point down to the leaf).
    std::array<std::vector<NorlSchedElement>, kNorlSchedTcs> defaults;
    std::map<std::uint32_t, Node> nodes;
  };

  Tree& TreeOf(std::uint8_t port);
  Tree* TreeHolding(std::uint32_t teid);
  const Tree* TreeHolding(std::uint32_t teid) const;
  std::uint32_t DrawTeid();
  bool TeidTaken(std::uint32_t teid) const;
  void DrawDefaults(Tree& tree, std::uint8_t tc);
  void Rebuild(Tree& tree);
  void PlantTc(Tree& tree, std::uint8_t tc);
  void Insert(Tree& tree, const NorlSchedElement& e);
  void Erase(Tree& tree, std::uint32_t teid);
  bool HoldsQueue(const Tree& tree, std::uint32_t teid) const;
  std::uint16_t CheckData(std::uint8_t layer, const std::array<std::uint8_t, 16>& data) const;
  bool ProfileExists(std::uint8_t level, std::uint8_t type, std::uint16_t id) const;

  NorlSchedKnobs knobs_;
  std::uint64_t teid_state_ = 0;
  std::vector<std::uint32_t> refusals_seen_;
  std::map<std::uint8_t, Tree> trees_;
  std::map<std::uint32_t, std::array<std::uint8_t, 12>> profiles_;  // by level << 24 | type << 16 | id
};

}  // namespace sim
