// The internal switch of the simulated 100G controller as its firmware holds
// it: the VSIs (numbers 0-767 with their 128-byte property blocks), the
// switch resource pools the allocate/free commands hand out, the rules by
// index (recipe, direction, source, action word, sample header), the VSI
// lists and their members, the large actions, the recipes (0-11 built in,
// 12-63 created) and the recipe bitmap of every switch profile. The
// firmware's switch commands (norl_firmware_switch.cpp) change it; the
// datapath asks it which VSIs a frame arriving from the port goes to.
//
// Wire formats it reads and writes (little-endian):
//   rule element, type 0 receive / 1 transmit: 4-5 recipe, 6-7 source, 8-11
//     action, 12-13 index, 14-15 header length, 16- header;
//   large action element, type 2: 4-5 index, 6-7 actions n, 8- n words;
//   list element, types 3/4 set/clear members of a list, 5/6 of a VLAN
//     list: 4-5 list id, 6-7 members n, 8- n VSI numbers;
//   recipe element, 64 bytes: 0 id, 4-11 bitmap of the chain, 16 root flag
//     (bit 7) and root id, 17-21 lookup indexes (0x80: none), 22-31 their
//     masks, 32 result index (bit 7 valid), 37 priority.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace sim {

class Fields;

inline constexpr std::uint16_t kNorlSwitchVsis = 768;
inline constexpr std::size_t kNorlSwitchVsiInfoBytes = 128;
inline constexpr std::size_t kNorlRecipeBytes = 64;
inline constexpr std::uint16_t kNorlRecipes = 64;
inline constexpr std::uint16_t kNorlBuiltinRecipes = 12;
inline constexpr std::uint16_t kNorlSwitchProfiles = 256;
inline constexpr std::uint8_t kNorlResultIndexes = 48;

// One rule as the firmware holds it.
struct NorlSwitchRule {
  std::uint16_t index = 0;
  bool transmit = false;  // element type 1
  std::uint16_t recipe = 0;
  std::uint16_t source = 0;
  std::uint32_t action = 0;
  std::vector<std::uint8_t> header;
};

// Where a frame from the port goes: a VSI, and for a queue action the
// function's receive queue.
struct NorlSwitchTarget {
  std::uint16_t vsi = 0;
  std::optional<std::uint16_t> queue;
  bool operator==(const NorlSwitchTarget&) const = default;
};

// Knobs ("switch": {...} of a model description).
struct NorlSwitchKnobs {
  // Pool size by resource type (0: an empty pool); types not named get the
  // firmware's element pool (counters at most 128, recipes ids 12-63).
  std::map<std::uint16_t, std::uint16_t> pools;
  // A switch command (VSI, rule, recipe, or allocate/free of a switch
  // resource) answers code without changing anything: skip commands of
  // that opcode pass first, then count are refused (0: every one).
  struct Refusal {
    std::uint16_t opcode = 0;
    std::uint16_t code = 0;
    std::uint32_t skip = 0;
    std::uint32_t count = 1;
  };
  std::vector<Refusal> refuse;
};

// Reads {"pools": {"type": size}, "refuse": [{"opcode", "code", "skip", "count"}]}.
void NorlSwitchFromDescription(const Fields& f, NorlSwitchKnobs& knobs);

class NorlSwitch {
 public:
  // function_vsi: the VSI the firmware makes for the function at every
  // start; element_pool: the default pool size.
  NorlSwitch(std::uint16_t function_vsi, std::uint16_t element_pool, NorlSwitchKnobs knobs);

  // full: a firmware start (core, global, EMP reset): everything goes.
  // Otherwise (PF reset) the function's rules, lists, large actions and
  // added VSIs go; pools keep the other resources, recipes and maps stay.
  void Reset(bool full);
  // The port number receive rules name as their source.
  void SetPortSource(std::uint16_t source) { port_source_ = source; }

  // A refusal knob that catches this command: its code, else 0.
  std::uint16_t Refused(std::uint16_t opcode);

  // --- VSIs (firmware return codes).
  // number_word: bit 15 set asks for bits 0-9, else the lowest free number.
  std::uint16_t AddVsi(std::uint16_t number_word, std::span<const std::uint8_t> info, std::uint16_t flags,
                       std::uint16_t* number);
  std::uint16_t UpdateVsi(std::uint16_t number, std::span<const std::uint8_t> info);
  std::uint16_t FreeVsi(std::uint16_t number, bool keep);
  bool HasVsi(std::uint16_t number) const { return vsis_.count(number) != 0; }
  std::size_t vsi_count() const { return vsis_.size(); }
  std::vector<std::uint16_t> vsis() const;
  std::optional<std::array<std::uint8_t, kNorlSwitchVsiInfoBytes>> vsi_info(std::uint16_t number) const;
  std::uint16_t vsi_flags(std::uint16_t number) const;

  // --- Pools (0x0208/0x0209).
  bool Manages(std::uint16_t type) const;
  std::uint16_t Allocate(std::uint16_t type, std::uint16_t count, std::vector<std::uint16_t>* ids);
  std::uint16_t Free(std::uint16_t type, const std::vector<std::uint16_t>& ids);
  // Ids of this type in use, ascending; the pool's size and free elements.
  std::vector<std::uint16_t> InUse(std::uint16_t type) const;
  std::uint16_t PoolSize(std::uint16_t type) const;
  std::uint16_t PoolFree(std::uint16_t type) const;

  // --- Rules (0x02A0 add, 0x02A1 update, 0x02A2 remove): the elements of
  // buffer, applied whole or not at all; indexes of added rules are written
  // into their elements. An update keeps the rule's recipe, direction and
  // source and takes the new action (and header, unless its length is 0).
  std::uint16_t Rules(std::uint16_t opcode, std::uint16_t elements, std::vector<std::uint8_t>& buffer);

  // --- Recipes.
  std::uint16_t AddRecipes(std::uint16_t count, std::span<const std::uint8_t> elements);
  // The recipe's element, then the other recipes its bitmap names.
  std::uint16_t GetRecipe(std::uint16_t id, std::vector<std::uint8_t>* elements) const;
  std::uint16_t MapProfile(std::uint16_t profile, std::uint64_t bitmap);
  std::uint16_t ProfileRecipes(std::uint16_t profile, std::uint64_t* bitmap) const;

  // --- Forwarding: the VSIs (and queues) a frame from the port reaches.
  std::vector<NorlSwitchTarget> ReceiveTargets(const std::vector<std::uint8_t>& frame) const;
  // The other VSIs a frame sent by a VSI reaches inside the switch: its
  // transmit rules (source = that VSI) with the loopback bit (2) forward it,
  // never back to the sender. *to_port turns false when a drop takes the
  // frame, or when it reached some VSI inside and no rule that took it has
  // the LAN bit (3).
  std::vector<NorlSwitchTarget> TransmitTargets(std::uint16_t vsi, const std::vector<std::uint8_t>& frame,
                                                bool* to_port) const;

  // --- Observations.
  std::vector<NorlSwitchRule> rules() const;
  std::optional<NorlSwitchRule> rule(std::uint16_t index) const;
  // Members of an allocated list, ascending (empty when not allocated).
  std::vector<std::uint16_t> list_members(std::uint16_t list) const;
  // The resource type (3 or 4) a list was allocated as; 0 when not allocated.
  std::uint16_t list_type(std::uint16_t list) const;
  std::optional<std::vector<std::uint32_t>> large_action(std::uint16_t id) const;
  // A created recipe's element as stored, or a built-in one's.
  std::optional<std::array<std::uint8_t, kNorlRecipeBytes>> recipe(std::uint16_t id) const;
  std::uint64_t profile_recipes(std::uint16_t profile) const;

 private:
  struct Vsi {
    std::array<std::uint8_t, kNorlSwitchVsiInfoBytes> info{};
    std::uint16_t flags = 0;
  };
  // One id space of the pools; elements remember the type they were taken as.
  struct Pool {
    std::uint16_t first = 0;
    std::uint16_t size = 0;
    std::map<std::uint16_t, std::uint16_t> taken;  // id -> type
  };
  // The state one rules command may change (applied to a copy first).
  struct Tables {
    std::map<std::uint16_t, NorlSwitchRule> rules;
    std::map<std::uint16_t, std::set<std::uint16_t>> members;  // list -> VSIs
    std::map<std::uint16_t, std::vector<std::uint32_t>> large_actions;
    std::uint16_t next_rule = 1;
  };
  using Recipe = std::array<std::uint8_t, kNorlRecipeBytes>;

  static std::uint16_t Space(std::uint16_t type);
  Pool& PoolOf(std::uint16_t type);
  const Pool* FindPool(std::uint16_t type) const;
  void StartPools();
  bool Taken(std::uint16_t space, std::uint16_t id, std::uint16_t* type = nullptr) const;
  bool RecipeKnown(std::uint16_t id) const;
  std::optional<Recipe> RecipeAt(std::uint16_t id) const;
  std::uint16_t CheckAction(const Tables& t, std::uint16_t recipe, std::uint32_t action) const;
  bool SameMatch(const NorlSwitchRule& a, const NorlSwitchRule& b) const;
  std::uint16_t ApplyLookup(Tables& t, std::uint16_t opcode, std::uint8_t* element);
  std::uint16_t ApplyLargeAction(Tables& t, std::uint16_t opcode, const std::uint8_t* element);
  std::uint16_t ApplyList(Tables& t, const std::uint8_t* element);
  void Forward(std::uint16_t recipe, std::uint32_t action, std::vector<NorlSwitchTarget>& into, int depth) const;
  // Whether a basic rule matches a frame; default-VSI rules match everything.
  static bool Matches(const NorlSwitchRule& r, const std::vector<std::uint8_t>& frame, bool* is_default);

  std::uint16_t function_vsi_;
  std::uint16_t element_pool_;
  NorlSwitchKnobs knobs_;
  std::vector<std::uint32_t> refusals_seen_;  // per knob: matching commands seen
  std::uint16_t port_source_ = 0;
  std::map<std::uint16_t, Vsi> vsis_;
  std::map<std::uint16_t, Pool> pools_;  // by id space
  Tables tables_;
  std::map<std::uint16_t, Recipe> created_;  // id -> its element
  std::array<std::uint64_t, kNorlSwitchProfiles> profile_maps_{};
};

}  // namespace sim
