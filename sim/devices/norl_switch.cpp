/*
 * Models the switch behind one network function: VSIs, id pools, forwarding rules, recipes, and
 * the decision where a frame goes. Commands answer with a numeric code, 0 for success, and are
 * checked before they touch state. Ids have to be allocated from a pool before rule, list, large
 * action or created recipe contents can use them. Rule buffers are applied to a copy of the tables
 * that replaces the live one when every element succeeded. The forwarding queries read those
 * tables and return sorted targets without changing anything.
 */
#include "sim/devices/norl_switch.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sim/description.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

using le::Get16;
using le::Get32;
using le::Put16;

// Firmware return codes.
constexpr std::uint16_t kSwitchRcOk = 0, kSwitchRcNoElement = 2, kSwitchRcExists = 13, kSwitchRcInvalid = 14,
                        kSwitchRcNoSpace = 16, kSwitchRcRange = 18;

// Resource types of the switch pools.
constexpr std::uint16_t kTypeVebCounter = 0, kTypeCounter = 1, kTypeList = 3, kTypeVlanList = 4, kTypeRecipe = 5,
                        kTypeVeb = 7, kTypeAction1 = 10, kTypeAction2 = 11, kTypeAction4 = 12;
// One entry per id range, not per type: Space() folds the VLAN list type into 3 and the larger
// action types into 10. StartPools builds a pool for each entry, and Allocate and Free refuse a
// type whose range is not listed here.
constexpr std::uint16_t kSpaces[] = {kTypeVebCounter, kTypeCounter, kTypeList, kTypeRecipe, kTypeVeb, kTypeAction1};
constexpr std::uint16_t kMaxCounters = 128;   // a counter id has 7 bits in a large action
constexpr std::uint16_t kMaxLists = 1024;     // a list id has 10 bits in an action word
constexpr std::uint16_t kMaxActions = 8192;   // a large action index has 13 bits

// Rule elements.
constexpr std::size_t kLookupBytes = 16;  // lookup element without its header
constexpr std::size_t kListBytes = 8;     // list / large action element without its entries
// Types 3 to 6 form one run that the size check in Rules accepts as a range. Type 4 has no
// constant: ApplyList treats it as removal from a plain list because it is neither of the set
// types.
constexpr std::uint16_t kLookupRx = 0, kLookupTx = 1, kLargeAction = 2, kListSet = 3,
                        kVlanListSet = 5, kVlanListClear = 6;
constexpr std::uint16_t kOpAdd = 0x02A0, kOpUpdate = 0x02A1, kOpRemove = 0x02A2;
// 16383 rules, well below the number of 16-bit indexes, so ApplyLookup can find a free index
// whenever this limit lets it try.
constexpr std::size_t kMaxRules = 0x3FFF;

// Action word.
constexpr std::uint32_t kActQueue = 0x1;
// The two low bits are compared as a pair: 2 means a large action, while any word with bit 0 set,
// 3 included, names a queue.
constexpr std::uint32_t kActKindMask = 0x3;
constexpr std::uint32_t kActLargeAction = 0x2;
constexpr std::uint32_t kActList = 1u << 14;
// Both bits must be set for a drop. The tests compare the masked value with the whole constant, so
// one bit alone does not drop.
constexpr std::uint32_t kActDrop = (1u << 17) | (1u << 18);
constexpr std::uint32_t kActLoopback = 1u << 2;
constexpr std::uint32_t kActLan = 1u << 3;
// The forward action of a large action: bit 16, bits 3-12 the target, bit 13 a list.
constexpr std::uint32_t kLargeForward = 1u << 16;
constexpr std::uint32_t kLargeToList = 1u << 13;

// Basic recipes.
constexpr std::uint16_t kRecipeEthertype = 0, kRecipeMac = 1, kRecipeMacVlan = 2, kRecipePromisc = 3, kRecipeVlan = 4,
                        kRecipeDefault = 5, kRecipeEthertypeMac = 8, kRecipePromiscVlan = 9, kRecipeDefaultPort = 10;
// One bit per built-in recipe from bit 0 up. A full reset gives every profile this map.
constexpr std::uint64_t kBuiltinMap = (std::uint64_t{1} << kNorlBuiltinRecipes) - 1;

// Recipe elements.
constexpr std::size_t kRecipeRoot = 16, kRecipeLookups = 17, kRecipeMasks = 22, kRecipeResult = 32,
                      kRecipeBitmap = 4;
// The same value plays three roles: in a lookup slot the whole byte 0x80 means unused, in the root
// byte bit 7 marks a root with the id below it, and in the result byte bit 7 says that bits 0-5
// hold a result index.
constexpr std::uint8_t kNoLookup = 0x80, kRootFlag = 0x80, kResultValid = 0x80;

// A byte past the end reads as 0. Rule headers come in at whatever length the command gave, so a
// short one behaves as if it were padded with zeros instead of reading out of bounds.
std::uint8_t At(const std::vector<std::uint8_t>& h, std::size_t i) { return i < h.size() ? h[i] : 0; }
std::uint16_t Be16At(const std::vector<std::uint8_t>& h, std::size_t i) {
  return static_cast<std::uint16_t>(At(h, i) << 8 | At(h, i + 1));
}
// 0 unicast, 1 multicast, 2 broadcast.
int AddressClass(const std::vector<std::uint8_t>& h) {
  // Broadcast has to be tested first, because FF in the first byte also has the multicast bit set.
  // 01:00:5E:00:00:01 fails this test and then gives 1 by bit 0 of its first byte.
  bool all = true;
  for (std::size_t i = 0; i < 6; ++i) all = all && At(h, i) == 0xFF;
  if (all) return 2;
  return (At(h, 0) & 1u) != 0 ? 1 : 0;
}
bool SameMac(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  for (std::size_t i = 0; i < 6; ++i)
    if (At(a, i) != At(b, i)) return false;
  return true;
}
// Drops the four priority bits of the tag: bytes 0x60 0x64 give 0x6064 & 0x0FFF = 100. Meant for
// rule headers, where the bytes at 12 are not checked for a tag type.
std::uint16_t VlanOf(const std::vector<std::uint8_t>& h) { return Be16At(h, 14) & 0x0FFF; }
// An untagged frame gives nullopt rather than 0, so a rule for VLAN 0 matches a frame tagged with
// 0 but not an untagged one.
std::optional<std::uint16_t> FrameVlan(const std::vector<std::uint8_t>& f) {
  if (f.size() < 16 || f[12] != 0x81 || f[13] != 0x00) return std::nullopt;
  return static_cast<std::uint16_t>((f[14] << 8 | f[15]) & 0x0FFF);
}
// The map is little-endian in bytes 4 to 11, so the loop shifts in the highest byte first. Byte 4
// = 0x02 and byte 5 = 0x01 give 0x0102: recipes 1 and 8.
std::uint64_t Bitmap(const std::uint8_t* e) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | e[kRecipeBitmap + static_cast<std::size_t>(i)];
  return v;
}

// The lookups of the built-in recipes: field-vector word and mask, at
// most four beyond the switch-id word.
struct BuiltinLookup {
  std::uint8_t word;
  std::uint16_t mask;
};
// The id indexes the table unchecked, so it must be below kNorlBuiltinRecipes. RecipeAt tests that
// before it asks for a built-in element.
const std::vector<BuiltinLookup>& BuiltinLookups(std::uint16_t id) {
  static const std::vector<BuiltinLookup> kTable[kNorlBuiltinRecipes] = {
      {{8, 0xFFFF}},                                        // 0 ethertype
      {{1, 0xFFFF}, {2, 0xFFFF}, {3, 0xFFFF}},              // 1 destination MAC
      {{1, 0xFFFF}, {2, 0xFFFF}, {3, 0xFFFF}, {9, 0x0FFF}}, // 2 MAC and VLAN
      {{1, 0x0100}},                                        // 3 address class
      {{9, 0x0FFF}},                                        // 4 VLAN
      {},                                                   // 5 default VSI
      {},
      {},
      {{8, 0xFFFF}, {1, 0xFFFF}, {2, 0xFFFF}, {3, 0xFFFF}}, // 8 ethertype and MAC
      {{1, 0x0100}, {9, 0x0FFF}},                           // 9 class and VLAN
      {},                                                   // 10 default VSI of a port
      {},                                                   // 11 lists of advanced rules
  };
  return kTable[id];
}

// Built afresh on each request and not stored. Software cannot replace a built-in recipe, because
// AddRecipes wants an id taken from the pool and the recipe pool starts above the built-in ones.
std::array<std::uint8_t, kNorlRecipeBytes> BuiltinRecipe(std::uint16_t id) {
  std::array<std::uint8_t, kNorlRecipeBytes> e{};
  // The firmware's own bytes of every recipe element.
  e[1] = 0x00;
  e[2] = 0x30;
  e[3] = 0x01;
  e[12] = 0x04;
  e[35] = 0x10;
  e[38] = 0x01;
  e[40] = 0x5A;
  e[0] = static_cast<std::uint8_t>(id);
  // A built-in recipe names only itself in its bitmap. For id 9 the value is 0x200, so byte 4
  // stays 0 and byte 5 becomes 0x02.
  for (int i = 0; i < 8; ++i) e[kRecipeBitmap + static_cast<std::size_t>(i)] =
      static_cast<std::uint8_t>((std::uint64_t{1} << id) >> (8 * i));
  e[kRecipeRoot] = static_cast<std::uint8_t>(kRootFlag | id);
  // Slot 0 is the switch-id word, which BuiltinLookups leaves out; its entries therefore start at
  // slot 1.
  e[kRecipeLookups] = 0;
  Put16(&e[kRecipeMasks], 0x00FF);
  const std::vector<BuiltinLookup>& lookups = BuiltinLookups(id);
  for (std::size_t k = 1; k < 5; ++k) {
    // Slots beyond the table's entries are marked unused with mask 0. Recipe 9 fills slot 1 with
    // word 1 and mask 0x0100, slot 2 with word 9 and mask 0x0FFF, and leaves slots 3 and 4 at
    // 0x80.
    const bool used = k - 1 < lookups.size();
    e[kRecipeLookups + k] = used ? lookups[k - 1].word : kNoLookup;
    Put16(&e[kRecipeMasks + 2 * k], used ? lookups[k - 1].mask : 0);
  }
  return e;
}

}  // namespace

// Merges into the knobs it is given: pool sizes overwrite the entry of the same type, refusals are
// appended. A malformed description throws, possibly after some of the knobs were already set.
void NorlSwitchFromDescription(const Fields& f, NorlSwitchKnobs& knobs) {
  f.Allow({"pools", "refuse"});
  if (f.Has("pools")) {
    const nlohmann::json& pools = f.Raw("pools");
    if (!pools.is_object()) throw DescriptionError(f.PathOf("pools"), "expected {\"type\": size}");
    for (auto it = pools.begin(); it != pools.end(); ++it) {
      const std::string path = f.PathOf("pools") + "." + it.key();
      // JSON object keys are strings, so the key is wrapped in a JSON value to pass through the
      // same range-checked parser as the size.
      const auto type = static_cast<std::uint16_t>(ParseUnsigned(nlohmann::json(it.key()), path, 0x7F));
      knobs.pools[type] = static_cast<std::uint16_t>(ParseUnsigned(*it, path, 0xFFFF));
    }
  }
  if (f.Has("refuse")) {
    const nlohmann::json& list = f.List("refuse");
    for (std::size_t i = 0; i < list.size(); ++i) {
      Fields r(list[i], f.PathOf("refuse") + "[" + std::to_string(i) + "]");
      r.Allow({"opcode", "code", "skip", "count"});
      NorlSwitchKnobs::Refusal refusal;
      refusal.opcode = static_cast<std::uint16_t>(r.RequiredUnsigned("opcode", 0xFFFF));
      refusal.code = static_cast<std::uint16_t>(r.Unsigned("code", kSwitchRcInvalid, 0xFFFF));
      // Refused returns 0 for "not refused", so an entry with code 0 could not be told from no
      // entry at all.
      if (refusal.code == 0) throw DescriptionError(r.PathOf("code"), "must not be 0");
      refusal.skip = static_cast<std::uint32_t>(r.Unsigned("skip", 0, 0xFFFFFFFFu));
      refusal.count = static_cast<std::uint32_t>(r.Unsigned("count", 1, 0xFFFFFFFFu));
      knobs.refuse.push_back(refusal);
    }
  }
}

// The counter vector is sized from the member knobs_, since the parameter has been moved from by
// then. Members are initialised in declaration order, so knobs_ has to stay declared before
// refusals_seen_.
NorlSwitch::NorlSwitch(std::uint16_t function_vsi, std::uint16_t element_pool, NorlSwitchKnobs knobs)
    : function_vsi_(function_vsi), element_pool_(element_pool), knobs_(std::move(knobs)),
      refusals_seen_(knobs_.refuse.size(), 0) {
  Reset(true);
}

// Either kind of reset empties the rule tables and leaves only the function's own VSI, with
// default properties. Created recipes, profile maps and the ids of counters, VEBs and recipes
// survive a partial reset. The refusal counters survive both kinds.
void NorlSwitch::Reset(bool full) {
  vsis_.clear();
  vsis_[function_vsi_] = Vsi{};
  const std::uint16_t next = tables_.next_rule;
  tables_ = Tables{};
  if (full) {
    StartPools();
    created_.clear();
    profile_maps_.fill(kBuiltinMap);
  } else {
    // Indexes go on from where they were: replayed rules get new ones.
    tables_.next_rule = next;
    // The contents of lists and large actions went with the tables, so their ids are released too
    // and can be allocated again from the lowest.
    PoolOf(kTypeList).taken.clear();
    PoolOf(kTypeAction1).taken.clear();
  }
}

// Asking has a side effect: each call counts one command, so call it once per command.
std::uint16_t NorlSwitch::Refused(std::uint16_t opcode) {
  std::uint16_t code = 0;
  for (std::size_t i = 0; i < knobs_.refuse.size(); ++i) {
    const NorlSwitchKnobs::Refusal& r = knobs_.refuse[i];
    if (r.opcode != opcode) continue;
    // Every entry for the opcode counts, even after an earlier one has supplied the code. With
    // skip 1 and count 2 the first command passes, the second and third are refused (2 - 1 and 3 -
    // 1 are within 2), and the fourth passes.
    const std::uint32_t seen = ++refusals_seen_[i];
    if (code == 0 && seen > r.skip && (r.count == 0 || seen - r.skip <= r.count)) code = r.code;
  }
  return code;
}

// ---------------------------------------------------------------------------
// VSIs

std::uint16_t NorlSwitch::AddVsi(std::uint16_t number_word, std::span<const std::uint8_t> info, std::uint16_t flags,
                                 std::uint16_t* number) {
  // Bit 15 of the word says the caller picks the number, held in the low 10 bits. Ten bits reach
  // 1023, hence the separate range test. The number is reported only on success.
  std::uint16_t n = 0;
  if (number_word & 0x8000) {
    n = number_word & 0x3FF;
    if (n >= kNorlSwitchVsis) return kSwitchRcRange;
    if (vsis_.count(n) != 0) return kSwitchRcExists;
  } else {
    // From the pool: the lowest free number.
    while (n < kNorlSwitchVsis && vsis_.count(n) != 0) ++n;
    if (n == kNorlSwitchVsis) return kSwitchRcNoSpace;
  }
  Vsi& v = vsis_[n];
  // A short info leaves the remaining bytes at their defaults, and a long one is cut to the size
  // of the record.
  std::copy_n(info.begin(), std::min(info.size(), v.info.size()), v.info.begin());
  v.flags = flags;
  *number = n;
  return kSwitchRcOk;
}

// Overwrites only as many bytes as the info brings; bytes beyond it and the flags keep their
// values.
std::uint16_t NorlSwitch::UpdateVsi(std::uint16_t number, std::span<const std::uint8_t> info) {
  auto it = vsis_.find(number);
  if (it == vsis_.end()) return kSwitchRcNoElement;
  std::copy_n(info.begin(), std::min(info.size(), it->second.info.size()), it->second.info.begin());
  return kSwitchRcOk;
}

// With keep the entry remains in the map, so AddVsi still answers 13 for the number and passes
// over it when it looks for a free one.
std::uint16_t NorlSwitch::FreeVsi(std::uint16_t number, bool keep) {
  auto it = vsis_.find(number);
  if (it == vsis_.end()) return kSwitchRcNoElement;
  if (keep)
    it->second = Vsi{};  // the number stays allocated, its properties go
  else
    vsis_.erase(it);
  return kSwitchRcOk;
}

std::vector<std::uint16_t> NorlSwitch::vsis() const {
  std::vector<std::uint16_t> out;
  for (const auto& [number, vsi] : vsis_) out.push_back(number);
  return out;
}

std::optional<std::array<std::uint8_t, kNorlSwitchVsiInfoBytes>> NorlSwitch::vsi_info(std::uint16_t number) const {
  auto it = vsis_.find(number);
  if (it == vsis_.end()) return std::nullopt;
  return it->second.info;
}

std::uint16_t NorlSwitch::vsi_flags(std::uint16_t number) const {
  auto it = vsis_.find(number);
  return it != vsis_.end() ? it->second.flags : 0;
}

// ---------------------------------------------------------------------------
// Pools

std::uint16_t NorlSwitch::Space(std::uint16_t type) {
  // Types that share an id range map to one representative. A list and a VLAN list cannot both
  // hold id 5, so an action word naming list 5 is unambiguous.
  if (type == kTypeVlanList) return kTypeList;
  if (type == kTypeAction2 || type == kTypeAction4) return kTypeAction1;
  return type;
}

// PoolOf creates an entry for a type it does not know, so Allocate and Free ask here first.
bool NorlSwitch::Manages(std::uint16_t type) const {
  return std::find(std::begin(kSpaces), std::end(kSpaces), Space(type)) != std::end(kSpaces);
}

void NorlSwitch::StartPools() {
  pools_.clear();
  for (std::uint16_t space : kSpaces) {
    // Each pool starts from the common size, and a knob for any type of the range replaces it: a
    // size given for type 12 sets the pool that types 10 and 11 draw from as well.
    std::uint16_t size = element_pool_;
    for (const auto& [type, knob] : knobs_.pools)
      if (Space(type) == space) size = knob;
    Pool p;
    if (space == kTypeRecipe) {
      // Recipe ids begin after the built-in ones, and the cap keeps the highest below
      // kNorlRecipes, where the loops over recipe bitmaps stop.
      p.first = kNorlBuiltinRecipes;
      size = std::min<std::uint16_t>(size, kNorlRecipes - kNorlBuiltinRecipes);
    } else if (space == kTypeCounter) {
      size = std::min(size, kMaxCounters);
    } else if (space == kTypeList) {
      size = std::min(size, kMaxLists);
    } else if (space == kTypeAction1) {
      size = std::min(size, kMaxActions);
    }
    p.size = size;
    pools_[space] = p;
  }
}

NorlSwitch::Pool& NorlSwitch::PoolOf(std::uint16_t type) { return pools_[Space(type)]; }

// The lookup for const callers: an unknown type gives null and no pool is created.
const NorlSwitch::Pool* NorlSwitch::FindPool(std::uint16_t type) const {
  auto it = pools_.find(Space(type));
  return it == pools_.end() ? nullptr : &it->second;
}

// Looks in the whole id range and reports through type what the id was allocated as, which is how
// callers tell a VLAN list from a plain one. On false, type is left as it was.
bool NorlSwitch::Taken(std::uint16_t space, std::uint16_t id, std::uint16_t* type) const {
  const Pool* p = FindPool(space);
  if (p == nullptr) return false;
  auto it = p->taken.find(id);
  if (it == p->taken.end()) return false;
  if (type != nullptr) *type = it->second;
  return true;
}

// All or nothing: the ids are collected first and marked taken only when there are enough. They
// are the lowest free ones and need not be adjacent: with 0 and 2 taken in a pool starting at 0, a
// request for two gives 1 and 3.
std::uint16_t NorlSwitch::Allocate(std::uint16_t type, std::uint16_t count, std::vector<std::uint16_t>* ids) {
  if (!Manages(type) || count == 0) return kSwitchRcInvalid;
  Pool& p = PoolOf(type);
  ids->clear();
  for (std::uint32_t id = p.first; id < std::uint32_t{p.first} + p.size && ids->size() < count; ++id)
    if (p.taken.count(static_cast<std::uint16_t>(id)) == 0) ids->push_back(static_cast<std::uint16_t>(id));
  if (ids->size() < count) {
    ids->clear();
    return kSwitchRcNoSpace;
  }
  // The requested type is stored, not the one standing for the range; Free, InUse and the large
  // action size check depend on it.
  for (std::uint16_t id : *ids) p.taken[id] = type;
  return kSwitchRcOk;
}

// Each id must be freed as the type it was allocated as, so freeing a VLAN list as type 3 answers
// 2. The first loop checks every id before the second changes anything; an id listed twice passes,
// and its second erase does nothing.
std::uint16_t NorlSwitch::Free(std::uint16_t type, const std::vector<std::uint16_t>& ids) {
  if (!Manages(type)) return kSwitchRcInvalid;
  Pool& p = PoolOf(type);
  for (std::uint16_t id : ids) {
    auto it = p.taken.find(id);
    if (it == p.taken.end() || it->second != type) return kSwitchRcNoElement;  // nothing is freed
  }
  for (std::uint16_t id : ids) {
    p.taken.erase(id);
    // What the element held goes with it.
    if (Space(type) == kTypeList) tables_.members.erase(id);
    if (Space(type) == kTypeAction1) tables_.large_actions.erase(id);
    if (type == kTypeRecipe) {
      created_.erase(id);
      // Takes the recipe out of every profile, so no profile map goes on naming a recipe that is
      // gone.
      for (std::uint64_t& map : profile_maps_) map &= ~(std::uint64_t{1} << id);
    }
  }
  return kSwitchRcOk;
}

// Filters by the exact type, since the pool found may also hold ids of the types that share it.
std::vector<std::uint16_t> NorlSwitch::InUse(std::uint16_t type) const {
  std::vector<std::uint16_t> out;
  if (const Pool* p = FindPool(type))
    for (const auto& [id, as] : p->taken)
      if (as == type) out.push_back(id);
  return out;
}

std::uint16_t NorlSwitch::PoolSize(std::uint16_t type) const {
  const Pool* p = FindPool(type);
  return p == nullptr ? 0 : p->size;
}

// Counts the whole shared range: a VLAN list taken leaves one id fewer for plain lists too.
std::uint16_t NorlSwitch::PoolFree(std::uint16_t type) const {
  const Pool* p = FindPool(type);
  return p == nullptr ? 0 : static_cast<std::uint16_t>(p->size - p->taken.size());
}

// ---------------------------------------------------------------------------
// Rules

bool NorlSwitch::RecipeKnown(std::uint16_t id) const { return id < kNorlBuiltinRecipes || created_.count(id) != 0; }

// The order of the tests matters. A drop has no target to check, and the VLAN recipe must not read
// bit 1 as a large action: 0x52 means large action 5 for other recipes but VSI 5 for a VLAN rule.
// A large action or list only has to be allocated, so a rule may name it before its contents are
// written. Forward decodes the word in the same order.
std::uint16_t NorlSwitch::CheckAction(const Tables&, std::uint16_t recipe, std::uint32_t a) const {
  if ((a & kActDrop) == kActDrop) return kSwitchRcOk;
  const bool vlan = recipe == kRecipeVlan;  // VLAN rules carry bit 1 beside their target
  if (!vlan && (a & kActKindMask) == kActLargeAction)
    return Taken(kTypeAction1, static_cast<std::uint16_t>((a >> 4) & 0x1FFF)) ? kSwitchRcOk : kSwitchRcNoElement;
  if ((a & kActQueue) != 0) return kSwitchRcOk;
  const auto target = static_cast<std::uint16_t>((a >> 4) & 0x3FF);
  if ((a & kActList) != 0) return Taken(kTypeList, target) ? kSwitchRcOk : kSwitchRcNoElement;
  return HasVsi(target) ? kSwitchRcOk : kSwitchRcNoElement;
}

// Two rules match the same frames when they share direction, recipe and
// source and the fields their recipe looks at; rules of created recipes when
// their whole sample headers agree.
bool NorlSwitch::SameMatch(const NorlSwitchRule& a, const NorlSwitchRule& b) const {
  if (a.transmit != b.transmit || a.recipe != b.recipe || a.source != b.source) return false;
  const std::vector<std::uint8_t>& x = a.header;
  const std::vector<std::uint8_t>& y = b.header;
  switch (a.recipe) {
    case kRecipeEthertype: return Be16At(x, 12) == Be16At(y, 12);
    case kRecipeMac: return SameMac(x, y);
    case kRecipeMacVlan: return SameMac(x, y) && VlanOf(x) == VlanOf(y);
    case kRecipePromisc: return AddressClass(x) == AddressClass(y);
    case kRecipeVlan: return VlanOf(x) == VlanOf(y);
    case kRecipeEthertypeMac: return SameMac(x, y) && Be16At(x, 12) == Be16At(y, 12);
    case kRecipePromiscVlan: return AddressClass(x) == AddressClass(y) && VlanOf(x) == VlanOf(y);
    default:
      if (a.recipe < kNorlBuiltinRecipes) return true;  // no fields: one rule per source
      return x == y;
  }
}

// Works on the caller's copy of the tables. A removal uses only the index, an update takes the
// rule's identity from the stored rule, and an add picks an index and writes it back into the
// element.
std::uint16_t NorlSwitch::ApplyLookup(Tables& t, std::uint16_t opcode, std::uint8_t* e) {
  NorlSwitchRule rule;
  rule.transmit = Get16(e) == kLookupTx;
  rule.recipe = Get16(e + 4);
  rule.source = Get16(e + 6);
  rule.action = Get32(e + 8);
  rule.index = Get16(e + 12);
  const std::size_t header = Get16(e + 14);
  // Rules has already checked that the header lies within the buffer, which this copy relies on.
  rule.header.assign(e + kLookupBytes, e + kLookupBytes + header);
  if (opcode == kOpRemove) return t.rules.erase(rule.index) != 0 ? kSwitchRcOk : kSwitchRcNoElement;

  auto existing = t.rules.end();
  if (opcode == kOpUpdate) {
    // The index names the rule: its recipe, direction and source stay; the
    // action changes, and the header when one comes (length 0 keeps it).
    existing = t.rules.find(rule.index);
    if (existing == t.rules.end()) return kSwitchRcNoElement;
    // The stored values replace those in the element, so the checks below judge the rule by the
    // recipe, direction and source it really has.
    rule.transmit = existing->second.transmit;
    rule.recipe = existing->second.recipe;
    rule.source = existing->second.source;
    if (header == 0) rule.header = existing->second.header;
  } else if (header == 0) {
    return kSwitchRcInvalid;
  }
  if (!RecipeKnown(rule.recipe)) return kSwitchRcNoElement;
  // Only a transmit rule has a VSI as its source; for a receive rule the source is compared with
  // the port's when a frame arrives.
  if (rule.transmit && !HasVsi(rule.source & 0x3FF)) return kSwitchRcNoElement;
  if (const std::uint16_t rc = CheckAction(t, rule.recipe, rule.action); rc != kSwitchRcOk) return rc;
  for (const auto& [index, other] : t.rules)
    if (index != rule.index && SameMatch(other, rule)) return kSwitchRcExists;
  if (opcode == kOpUpdate) {
    existing->second = std::move(rule);
    return kSwitchRcOk;
  }
  // Index 0 is not handed out, and the search below skips indexes still in use after the counter
  // has come round.
  if (t.rules.size() >= kMaxRules) return kSwitchRcNoSpace;
  while (t.next_rule == 0 || t.rules.count(t.next_rule) != 0) ++t.next_rule;
  rule.index = t.next_rule++;
  // The caller learns the new index from the buffer and needs it to update or remove the rule.
  Put16(e + 12, rule.index);
  t.rules[rule.index] = std::move(rule);
  return kSwitchRcOk;
}

// Add and update both replace all words of the action. Removing clears the words but leaves the id
// allocated; Free is what releases it.
std::uint16_t NorlSwitch::ApplyLargeAction(Tables& t, std::uint16_t opcode, const std::uint8_t* e) {
  const std::uint16_t index = Get16(e + 4);
  const std::uint16_t count = Get16(e + 6);
  std::uint16_t type = 0;
  if (!Taken(kTypeAction1, index, &type)) return kSwitchRcNoElement;
  if (opcode == kOpRemove) {
    t.large_actions.erase(index);
    return kSwitchRcOk;
  }
  // The type the id was allocated as limits its words to 1, 2 or 4. Three words for an id of type
  // 11 are refused.
  const std::uint16_t room = type == kTypeAction1 ? 1 : type == kTypeAction2 ? 2 : 4;
  if (count == 0 || count > room) return kSwitchRcInvalid;
  std::vector<std::uint32_t> words;
  for (std::uint16_t i = 0; i < count; ++i) words.push_back(Get32(e + kListBytes + 4u * i));
  t.large_actions[index] = std::move(words);
  return kSwitchRcOk;
}

// The opcode plays no part here: the element type alone decides whether VSIs are added or removed.
std::uint16_t NorlSwitch::ApplyList(Tables& t, const std::uint8_t* e) {
  const std::uint16_t type = Get16(e);
  const std::uint16_t list = Get16(e + 4);
  const std::uint16_t count = Get16(e + 6);
  const bool vlan = type == kVlanListSet || type == kVlanListClear;
  const bool set = type == kListSet || type == kVlanListSet;
  std::uint16_t as = 0;
  // A VLAN list element must name an id allocated as a VLAN list, and a plain one a plain list,
  // although both share one id range.
  if (!Taken(kTypeList, list, &as) || as != (vlan ? kTypeVlanList : kTypeList)) return kSwitchRcNoElement;
  std::vector<std::uint16_t> vsis;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint16_t v = Get16(e + kListBytes + 2u * i);
    // Only VSIs being added must exist, so a VSI that has since been freed can still be taken off
    // a list.
    if (set && !HasVsi(v)) return kSwitchRcNoElement;
    vsis.push_back(v);
  }
  std::set<std::uint16_t>& members = t.members[list];
  for (std::uint16_t v : vsis) {
    if (set)
      members.insert(v);
    else
      members.erase(v);
  }
  return kSwitchRcOk;
}

// The first pass sizes every element, the second applies them to a copy. Later elements see the
// earlier ones: of two identical rules in one add the second is refused with 13, and then neither
// is stored.
std::uint16_t NorlSwitch::Rules(std::uint16_t opcode, std::uint16_t elements, std::vector<std::uint8_t>& buffer) {
  if (elements == 0 || (opcode != kOpAdd && opcode != kOpUpdate && opcode != kOpRemove)) return kSwitchRcInvalid;
  // The size of the element at `at`, or 0 when it is malformed or runs past
  // the buffer. Every element is checked before anything changes.
  auto element_size = [&buffer](std::size_t at) -> std::size_t {
    // The first 8 bytes must be present before the type and the count at offset 6 can be read.
    if (at + kListBytes > buffer.size()) return 0;
    const std::uint8_t* e = &buffer[at];
    std::size_t size = 0;
    const std::uint16_t type = Get16(e);
    if (type == kLookupRx || type == kLookupTx) {
      if (at + kLookupBytes > buffer.size()) return 0;
      // Elements follow each other without padding: a lookup element with a 14-byte header takes
      // 30 bytes, and the next one starts right behind it.
      size = kLookupBytes + Get16(e + 14);
    } else if (type == kLargeAction) {
      size = kListBytes + 4u * Get16(e + 6);
    } else if (type >= kListSet && type <= kVlanListClear) {
      size = kListBytes + 2u * Get16(e + 6);
      if (at + size > buffer.size()) return 0;
      for (std::size_t i = 0; i < Get16(e + 6); ++i)
        if (Get16(e + kListBytes + 2 * i) >= kNorlSwitchVsis) return 0;  // beyond the VSIs
    }
    // A type that none of the branches knows leaves size at 0 and so counts as malformed.
    return size != 0 && at + size <= buffer.size() ? size : 0;
  };
  std::size_t at = 0;
  for (std::uint16_t n = 0; n < elements; ++n) {
    const std::size_t size = element_size(at);
    if (size == 0) return kSwitchRcInvalid;
    at += size;
  }
  Tables t = tables_;
  at = 0;
  for (std::uint16_t n = 0; n < elements; ++n) {
    std::uint8_t* e = &buffer[at];
    const std::uint16_t type = Get16(e);
    std::uint16_t rc = kSwitchRcOk;
    if (type == kLookupRx || type == kLookupTx)
      rc = ApplyLookup(t, opcode, e);
    else if (type == kLargeAction)
      rc = ApplyLargeAction(t, opcode, e);
    else
      rc = ApplyList(t, e);
    if (rc != kSwitchRcOk) return rc;
    // Measuring again gives the same size as in the first pass, because applying an element writes
    // only its index at offset 12 and leaves the length at offset 14 alone.
    at += element_size(at);
  }
  // The single point where the live tables change; each earlier return drops the copy.
  tables_ = std::move(t);
  return kSwitchRcOk;
}

// ---------------------------------------------------------------------------
// Recipes

std::optional<NorlSwitch::Recipe> NorlSwitch::RecipeAt(std::uint16_t id) const {
  if (id < kNorlBuiltinRecipes) return BuiltinRecipe(id);
  auto it = created_.find(id);
  if (it == created_.end()) return std::nullopt;
  return it->second;
}

// Checks the whole batch before it stores anything. Every id must already be allocated as a
// recipe, and an element for an id that was added before replaces the old one.
std::uint16_t NorlSwitch::AddRecipes(std::uint16_t count, std::span<const std::uint8_t> elements) {
  if (count == 0 || elements.size() < kNorlRecipeBytes * count) return kSwitchRcInvalid;
  std::map<std::uint16_t, Recipe> batch;
  for (std::uint16_t n = 0; n < count; ++n) {
    Recipe e;
    std::copy_n(elements.begin() + static_cast<std::ptrdiff_t>(kNorlRecipeBytes * n), kNorlRecipeBytes, e.begin());
    const std::uint16_t id = e[0];
    if (id >= kNorlRecipes || batch.count(id) != 0) return kSwitchRcInvalid;
    std::uint16_t as = 0;
    if (!Taken(kTypeRecipe, id, &as) || as != kTypeRecipe) return kSwitchRcNoElement;  // not taken from the pool
    // An element marked as root must carry its own id in the low seven bits.
    if ((e[kRecipeRoot] & kRootFlag) != 0 && (e[kRecipeRoot] & 0x7F) != id) return kSwitchRcInvalid;
    for (std::size_t k = 0; k < 5; ++k) {
      const std::uint8_t index = e[kRecipeLookups + k];
      if (index >= kNorlResultIndexes && index != kNoLookup) return kSwitchRcInvalid;
    }
    if ((e[kRecipeResult] & kResultValid) != 0 && (e[kRecipeResult] & 0x3F) >= kNorlResultIndexes) {
      return kSwitchRcInvalid;
    }
    // The recipe's own bit must be in its bitmap: recipe 20 needs bit 20, the low half of byte 6
    // holding bit 4 of that byte.
    if (((Bitmap(e.data()) >> id) & 1u) == 0) return kSwitchRcInvalid;
    batch[id] = e;
  }
  // Runs after the whole batch is read, because recipes may name each other in either order: the
  // first may refer to one that comes later in the same batch.
  for (const auto& [id, e] : batch) {
    const std::uint64_t map = Bitmap(e.data());
    for (std::uint16_t r = 0; r < kNorlRecipes; ++r)
      if (((map >> r) & 1u) != 0 && !RecipeKnown(r) && batch.count(r) == 0) return kSwitchRcNoElement;
  }
  for (auto& [id, e] : batch) created_[id] = e;
  return kSwitchRcOk;
}

// Returns the requested recipe first, then the others its bitmap names in ascending id order. One
// that no longer exists is left out without an error.
std::uint16_t NorlSwitch::GetRecipe(std::uint16_t id, std::vector<std::uint8_t>* out) const {
  out->clear();
  if (id >= kNorlRecipes) return kSwitchRcNoElement;
  const std::optional<Recipe> first = RecipeAt(id);
  if (!first) return kSwitchRcNoElement;
  out->insert(out->end(), first->begin(), first->end());
  const std::uint64_t map = Bitmap(first->data());
  for (std::uint16_t r = 0; r < kNorlRecipes; ++r) {
    if (r == id || ((map >> r) & 1u) == 0) continue;
    if (const std::optional<Recipe> e = RecipeAt(r)) out->insert(out->end(), e->begin(), e->end());
  }
  return kSwitchRcOk;
}

// Replaces the profile's whole map, and only once every named recipe has passed. Recipes without a
// valid result byte cannot clash over a result index.
std::uint16_t NorlSwitch::MapProfile(std::uint16_t profile, std::uint64_t bitmap) {
  if (profile >= kNorlSwitchProfiles) return kSwitchRcInvalid;
  std::set<std::uint8_t> results;
  for (std::uint16_t r = 0; r < kNorlRecipes; ++r) {
    if (((bitmap >> r) & 1u) == 0) continue;
    const std::optional<Recipe> e = RecipeAt(r);
    if (!e) return kSwitchRcNoElement;
    // Two recipes of one profile may not write the same result index.
    if (((*e)[kRecipeResult] & kResultValid) != 0 && !results.insert((*e)[kRecipeResult] & 0x3F).second)
      return kSwitchRcInvalid;
  }
  profile_maps_[profile] = bitmap;
  return kSwitchRcOk;
}

std::uint16_t NorlSwitch::ProfileRecipes(std::uint16_t profile, std::uint64_t* bitmap) const {
  if (profile >= kNorlSwitchProfiles) return kSwitchRcInvalid;
  *bitmap = profile_maps_[profile];
  return kSwitchRcOk;
}

// ---------------------------------------------------------------------------
// Forwarding

void NorlSwitch::Forward(std::uint16_t recipe, std::uint32_t a, std::vector<NorlSwitchTarget>& into, int depth) const {
  if ((a & kActDrop) == kActDrop) return;
  const bool vlan = recipe == kRecipeVlan;
  if (!vlan && (a & kActKindMask) == kActLargeAction) {
    // The large action's forward word decides; markers and counters add nothing here.
    auto it = tables_.large_actions.find(static_cast<std::uint16_t>((a >> 4) & 0x1FFF));
    // The depth limits following to a single step. An action whose id is allocated but whose words
    // are not set yet yields no target.
    if (depth > 0 || it == tables_.large_actions.end() || it->second.empty()) return;
    const std::uint32_t w = it->second.front();
    if ((w & kLargeForward) == 0) return;
    // Turns the forward word into an ordinary action word and decodes that. 0x10028 has bit 16 set
    // and target 5, giving 0x50, VSI 5; 0x12028 also has bit 13 and gives 0x4050, list 5.
    const auto target = static_cast<std::uint16_t>((w >> 3) & 0x3FF);
    Forward(recipe, (w & kLargeToList) != 0 ? (kActList | std::uint32_t{target} << 4) : std::uint32_t{target} << 4,
            into, depth + 1);
    return;
  }
  if ((a & kActQueue) != 0) {
    // A queue target belongs to the function's own VSI: 0x31 gives queue 3.
    into.push_back({function_vsi_, static_cast<std::uint16_t>((a >> 4) & 0x7FF)});
    return;
  }
  const auto target = static_cast<std::uint16_t>((a >> 4) & 0x3FF);
  if ((a & kActList) != 0) {
    if (auto l = tables_.members.find(target); l != tables_.members.end() && Taken(kTypeList, target))
      for (std::uint16_t v : l->second) into.push_back({v, std::nullopt});
    return;
  }
  into.push_back({target, std::nullopt});
}

// The frame must have at least 14 bytes, since bytes 12 and 13 are read directly; both callers
// return early for shorter ones. is_default is set on every path and tells the caller that the
// rule applies only as a fallback.
bool NorlSwitch::Matches(const NorlSwitchRule& r, const std::vector<std::uint8_t>& f, bool* is_default) {
  *is_default = false;
  const std::optional<std::uint16_t> vlan = FrameVlan(f);
  // For a tagged frame this is 0x8100, so a rule for 0x0800 does not match IPv4 behind a tag.
  const std::uint16_t ethertype = static_cast<std::uint16_t>(f[12] << 8 | f[13]);
  const std::vector<std::uint8_t>& h = r.header;
  const bool mac = SameMac(h, f);
  const bool same_class = AddressClass(h) == AddressClass(f);
  switch (r.recipe) {
    case kRecipeEthertype: return ethertype == Be16At(h, 12);
    case kRecipeMac: return mac;
    case kRecipeMacVlan: return mac && vlan && *vlan == VlanOf(h);
    case kRecipePromisc: return same_class;
    case kRecipeVlan: return vlan && *vlan == VlanOf(h);
    case kRecipeEthertypeMac: return mac && ethertype == Be16At(h, 12);
    case kRecipePromiscVlan: return same_class && vlan && *vlan == VlanOf(h);
    case kRecipeDefault:
    case kRecipeDefaultPort: *is_default = true; return true;
    default: return false;  // advanced recipes are kept, not matched
  }
}

namespace {
// Several rules or lists can yield the same target, and unique removes only neighbours, hence the
// sort first. A target without a queue counts as -1 and comes before queue 0 of the same VSI.
void SortTargets(std::vector<NorlSwitchTarget>& out) {
  auto key = [](const NorlSwitchTarget& t) { return std::pair<int, int>(t.vsi, t.queue ? *t.queue : -1); };
  std::sort(out.begin(), out.end(), [&](const NorlSwitchTarget& a, const NorlSwitchTarget& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}
}  // namespace

// Every matching rule contributes its targets. Default rules are collected separately and used
// only when no other rule matched.
std::vector<NorlSwitchTarget> NorlSwitch::ReceiveTargets(const std::vector<std::uint8_t>& f) const {
  std::vector<NorlSwitchTarget> specific, fallback;
  if (f.size() < 14) return specific;
  bool taken = false;
  for (const auto& [index, r] : tables_.rules) {
    bool is_default = false;
    if (r.transmit || r.source != port_source_ || !Matches(r, f, &is_default)) continue;
    // A match counts even when it yields no target, so a rule that drops also keeps the frame from
    // the default rules.
    taken = taken || !is_default;
    Forward(r.recipe, r.action, is_default ? fallback : specific, 0);
  }
  std::vector<NorlSwitchTarget>& out = taken ? specific : fallback;
  SortTargets(out);
  return out;
}

// Targets are the VSIs that get the frame by loopback; to_port tells whether it also leaves
// through the port, which is the answer when nothing matches or the frame is shorter than 14
// bytes.
std::vector<NorlSwitchTarget> NorlSwitch::TransmitTargets(std::uint16_t vsi, const std::vector<std::uint8_t>& f,
                                                          bool* to_port) const {
  *to_port = true;
  std::vector<NorlSwitchTarget> out;
  if (f.size() < 14) return out;
  // Rules that match the frame itself first; the default rules only when none does.
  for (int pass = 0; pass < 2 && out.empty(); ++pass) {
    bool matched = false, lan = false, dropped = false;
    for (const auto& [index, r] : tables_.rules) {
      bool is_default = false;
      if (!r.transmit || r.source != vsi || !Matches(r, f, &is_default) || is_default != (pass == 1)) continue;
      matched = true;
      lan = lan || (r.action & kActLan) != 0;
      if ((r.action & kActDrop) == kActDrop) dropped = true;
      if ((r.action & kActLoopback) != 0) Forward(r.recipe, r.action, out, 0);
    }
    // The sender does not get its own frame back, for instance from a broadcast list it belongs
    // to. This comes before the port decision, so a frame whose sole target was the sender still
    // goes out.
    out.erase(std::remove_if(out.begin(), out.end(), [vsi](const NorlSwitchTarget& t) { return t.vsi == vsi; }),
              out.end());
    // One matching drop rule overrides whatever the other rules of this pass delivered.
    if (dropped) {
      *to_port = false;
      out.clear();
      return out;
    }
    // The port is skipped only when another VSI takes the frame and no matching rule has the LAN
    // bit. A frame from VSI 3 looped back to VSI 5 stays inside; with the LAN bit it goes both
    // ways.
    if (matched && !out.empty() && !lan) *to_port = false;
    // A match without targets must end the search as well, or the default rules would apply to a
    // frame that a specific rule already handled.
    if (matched) break;
  }
  SortTargets(out);
  return out;
}

// ---------------------------------------------------------------------------
// Observations

std::vector<NorlSwitchRule> NorlSwitch::rules() const {
  std::vector<NorlSwitchRule> out;
  for (const auto& [index, r] : tables_.rules) out.push_back(r);
  return out;
}

std::optional<NorlSwitchRule> NorlSwitch::rule(std::uint16_t index) const {
  auto it = tables_.rules.find(index);
  if (it == tables_.rules.end()) return std::nullopt;
  return it->second;
}

// An unallocated list and one without members both give an empty result; list_type tells them
// apart.
std::vector<std::uint16_t> NorlSwitch::list_members(std::uint16_t list) const {
  auto it = tables_.members.find(list);
  if (it == tables_.members.end() || !Taken(kTypeList, list)) return {};
  return std::vector<std::uint16_t>(it->second.begin(), it->second.end());
}

// Gives 3 or 4 for an allocated list, so 0 can stand for none.
std::uint16_t NorlSwitch::list_type(std::uint16_t list) const {
  std::uint16_t type = 0;
  return Taken(kTypeList, list, &type) ? type : 0;
}

// An allocated id gives nullopt until a rule command has written its words.
std::optional<std::vector<std::uint32_t>> NorlSwitch::large_action(std::uint16_t id) const {
  auto it = tables_.large_actions.find(id);
  if (it == tables_.large_actions.end()) return std::nullopt;
  return it->second;
}

std::optional<std::array<std::uint8_t, kNorlRecipeBytes>> NorlSwitch::recipe(std::uint16_t id) const {
  return RecipeAt(id);
}

std::uint64_t NorlSwitch::profile_recipes(std::uint16_t profile) const {
  return profile < kNorlSwitchProfiles ? profile_maps_[profile] : 0;
}

}  // namespace sim
