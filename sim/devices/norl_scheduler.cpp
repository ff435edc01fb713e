/*
 * Keeps one tree of scheduler elements per port, keyed by TEID, and carries out the commands that
 * add, delete, move, suspend and configure them, each answering with a firmware return code.
 * TreeOf creates a port's tree at its first use; commands that name only a TEID search the
 * existing trees through TreeHolding, so TEIDs must be unique across ports. Parent and child links
 * are stored on both sides and must change together, as Insert, Erase and MoveElement do. Rate
 * profiles are one table for all ports, and a profile can't be removed while an element names it.
 * SetKnobs drops all of this, Reset rebuilds the trees.
 */
#include "sim/devices/norl_scheduler.h"

#include <algorithm>

namespace sim {

namespace {

// Firmware return codes.
constexpr std::uint16_t kSchedRcOk = 0, kSchedRcRefused = 1, kSchedRcNoElement = 2, kSchedRcBusy = 12,
                        kSchedRcInvalid = 14, kSchedRcNoSpace = 16;

// Elements a port's tree holds at most per layer, and the profiles each
// level (layer + 1) holds of CIR, EIR and SRL.
constexpr std::uint32_t kLayerNodes[kNorlSchedLayers] = {21, 64, 128, 256, 512, 1024, 2048, 4096, 16384};
// The row is level - 1 and the column is the profile type value itself: level 5 has room for 64
// CIR, 64 EIR and 21 SRL profiles.
constexpr std::uint16_t kRateProfiles[kNorlSchedLayers][3] = {{21, 21, 21},   {32, 32, 21},   {32, 32, 21},
                                                              {32, 32, 21},   {64, 64, 21},   {128, 128, 21},
                                                              {256, 256, 21}, {512, 512, 21}, {1024, 1024, 21}};

// Level, type and id take separate bit ranges, so keys can't collide: level 5, type 1, id 3 is
// 0x05010003.
std::uint32_t ProfileKey(std::uint8_t level, std::uint8_t type, std::uint16_t id) {
  return std::uint32_t{level} << 24 | std::uint32_t{type} << 16 | id;
}

std::uint8_t DefaultType(std::uint8_t layer) {
  return layer == 0                     ? kNorlSchedRoot
         : layer == 1                   ? kNorlSchedTc
         : layer == kNorlSchedEntryLayer ? kNorlSchedEntry
         : layer == kNorlSchedLeafLayer  ? kNorlSchedLeaf
                                         : kNorlSchedGeneric;
}

NorlSchedElement DefaultElement(std::uint32_t parent, std::uint32_t teid, std::uint8_t layer) {
  NorlSchedElement e;
  e.parent = parent;
  e.teid = teid;
  e.layer = layer;
  e.data[0] = DefaultType(layer);
  // Below the TCs: generic, CIR and EIR sections valid, default profiles,
  // weight 1 each, no shared limit.
  if (layer >= kNorlSchedEntryLayer) {
    e.data[1] = 0x1 | kNorlSchedValidCir | kNorlSchedValidEir;
    e.data[6] = 1;
    e.data[10] = 1;
    e.data[12] = 0xFF;
    e.data[13] = 0xFF;
  }
  return e;
}

}  // namespace

NorlScheduler::NorlScheduler(NorlSchedKnobs knobs) { SetKnobs(knobs); }

void NorlScheduler::SetKnobs(const NorlSchedKnobs& knobs) {
  knobs_ = knobs;
  // Restarting the sequence makes TEIDs repeatable: the same seed and the same calls give the same
  // numbers.
  teid_state_ = knobs.teid_seed;
  // One counter per refusal rule; Refused uses the same index for both lists, so they must have
  // equal length.
  refusals_seen_.assign(knobs.refuse.size(), 0);
  trees_.clear();
  profiles_.clear();
}

// A 31-bit TEID from the seeded sequence, never 0 and never one in use.
std::uint32_t NorlScheduler::DrawTeid() {
  for (;;) {
    // A SplitMix64 step. The state advances on rejected draws too, so the next round tries another
    // number.
    teid_state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = teid_state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Clearing bit 31 leaves the 31-bit range.
    const std::uint32_t teid = static_cast<std::uint32_t>(z) & 0x7FFFFFFFu;
    if (teid != 0 && !TeidTaken(teid)) return teid;
  }
}

// Looks beyond the planted nodes: a disabled TC keeps its TEID and default chain in reserve, and
// handing one of those out would clash once the TC is enabled.
bool NorlScheduler::TeidTaken(std::uint32_t teid) const {
  for (const auto& [port, tree] : trees_) {
    if (tree.nodes.count(teid) != 0 || tree.root == teid) return true;
    for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc) {
      if (tree.tc[tc] == teid) return true;
      for (const NorlSchedElement& e : tree.defaults[tc])
        if (e.teid == teid) return true;
    }
  }
  return false;
}

void NorlScheduler::DrawDefaults(Tree& tree, std::uint8_t tc) {
  std::vector<NorlSchedElement>& chain = tree.defaults[tc];
  chain.clear();
  std::uint32_t parent = tree.tc[tc];
  for (std::uint8_t layer = kNorlSchedEntryLayer; layer <= kNorlSchedLeafLayer; ++layer) {
    // Each element joins the chain before the next draw, so TeidTaken already sees it, and its
    // TEID becomes the parent of the following layer.
    chain.push_back(DefaultElement(parent, DrawTeid(), layer));
    parent = chain.back().teid;
  }
}

void NorlScheduler::Insert(Tree& tree, const NorlSchedElement& e) {
  // Parents must be inserted first: with the parent absent, the element is stored but no child
  // list names it. Inserting a TEID again would empty its own child list. New children go to the
  // back, which matters to Topology, as it follows the first child.
  tree.nodes[e.teid] = Node{e, {}};
  if (e.layer != 0)
    if (auto p = tree.nodes.find(e.parent); p != tree.nodes.end()) p->second.children.push_back(e.teid);
}

void NorlScheduler::Erase(Tree& tree, std::uint32_t teid) {
  auto it = tree.nodes.find(teid);
  if (it == tree.nodes.end()) return;
  // Children first, so nothing is left pointing at the element.
  const std::vector<std::uint32_t> children = it->second.children;
  // Runs over a copy because each recursive call removes its TEID from this element's own child
  // list.
  for (std::uint32_t child : children) Erase(tree, child);
  it = tree.nodes.find(teid);
  if (auto p = tree.nodes.find(it->second.element.parent); p != tree.nodes.end() && it->second.element.layer != 0) {
    auto& siblings = p->second.children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), teid), siblings.end());
  }
  tree.nodes.erase(it);
}

// A TC's element and its default branch below it.
void NorlScheduler::PlantTc(Tree& tree, std::uint8_t tc) {
  Insert(tree, DefaultElement(tree.root, tree.tc[tc], 1));
  // A chain is drawn once and then reused, so a TC that is disabled and enabled again returns with
  // the same default TEIDs, until a full Reset clears them.
  if (tree.defaults[tc].empty()) DrawDefaults(tree, tc);
  for (const NorlSchedElement& e : tree.defaults[tc]) Insert(tree, e);
}

// The tree as the firmware starts it: root, the enabled TCs and their
// default branches.
void NorlScheduler::Rebuild(Tree& tree) {
  // Drops added elements and queue leaves, while the root, TC and default TEIDs live outside
  // `nodes` and survive. With tcs 0x05, TCs 0 and 2 are planted.
  tree.nodes.clear();
  Insert(tree, DefaultElement(0, tree.root, 0));
  for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc)
    if ((tree.tcs >> tc) & 1u) PlantTc(tree, tc);
}

NorlScheduler::Tree& NorlScheduler::TreeOf(std::uint8_t port) {
  auto it = trees_.find(port);
  if (it != trees_.end()) return it->second;
  // The tree enters the map before any draw, so that TeidTaken checks the new TEIDs against each
  // other.
  Tree& tree = trees_[port];
  tree.root = DrawTeid();
  tree.nodes[tree.root] = Node{};  // holds the TEID while the others are drawn
  // Disabled TCs get a TEID as well; SetTrafficClasses can then plant them later without drawing
  // one.
  for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc) tree.tc[tc] = DrawTeid();
  tree.tcs = knobs_.traffic_classes;
  Rebuild(tree);
  return tree;
}

// Returns the first tree with this TEID and creates none, so elements of a port that TreeOf has
// not been asked for are not found.
NorlScheduler::Tree* NorlScheduler::TreeHolding(std::uint32_t teid) {
  for (auto& [port, tree] : trees_)
    if (tree.nodes.count(teid) != 0) return &tree;
  return nullptr;
}
const NorlScheduler::Tree* NorlScheduler::TreeHolding(std::uint32_t teid) const {
  for (const auto& [port, tree] : trees_)
    if (tree.nodes.count(teid) != 0) return &tree;
  return nullptr;
}

// A plain reset keeps the current TC set and the default TEIDs. A full one goes back to the TC set
// of the knobs and draws new default chains. Root and TC TEIDs stay the same in both, and the TEID
// sequence runs on instead of restarting.
void NorlScheduler::Reset(bool full) {
  // No check for users is needed, because Rebuild removes the elements that could name a profile.
  profiles_.clear();
  for (auto& [port, tree] : trees_) {
    if (full) {
      tree.tcs = knobs_.traffic_classes;
      for (auto& chain : tree.defaults) chain.clear();
      tree.nodes.clear();  // the old TEIDs are free to be drawn again
      tree.nodes[tree.root] = Node{};
      for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc)
        if ((tree.tcs >> tc) & 1u) DrawDefaults(tree, tc);
    }
    Rebuild(tree);
  }
}

// Searches the whole branch. AddLeaf sets the queue flag, which tells a queue's leaf from the
// default leaf, so a bare default branch does not keep its TC from being disabled.
bool NorlScheduler::HoldsQueue(const Tree& tree, std::uint32_t teid) const {
  auto it = tree.nodes.find(teid);
  if (it == tree.nodes.end()) return false;
  if (it->second.element.queue) return true;
  for (std::uint32_t child : it->second.children)
    if (HoldsQueue(tree, child)) return true;
  return false;
}

bool NorlScheduler::SetTrafficClasses(std::uint8_t port, std::uint8_t tcs) {
  Tree& tree = TreeOf(port);
  // All TCs to be dropped are checked before the first change, so a refusal leaves the tree
  // untouched. Going from 0x03 to 0x05 checks TC 1 only, then erases it and plants TC 2, while TC
  // 0 keeps its elements.
  for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc)
    if (((tree.tcs & ~tcs) >> tc) & 1u && HoldsQueue(tree, tree.tc[tc])) return false;
  for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc) {
    const bool was = (tree.tcs >> tc) & 1u, now = (tcs >> tc) & 1u;
    // Takes the elements added below the TC along; only the default chain comes back when the TC
    // is enabled again.
    if (was && !now) Erase(tree, tree.tc[tc]);
    if (!was && now) PlantTc(tree, tc);
  }
  tree.tcs = tcs;
  return true;
}

// Even this query creates the port's tree if there is none yet, as do the other calls that take a
// port.
std::uint8_t NorlScheduler::TrafficClasses(std::uint8_t port) { return TreeOf(port).tcs; }

std::uint32_t NorlScheduler::RootTeid(std::uint8_t port) { return TreeOf(port).root; }

std::array<std::uint32_t, kNorlSchedTcs> NorlScheduler::TcTeids(std::uint8_t port) {
  const Tree& tree = TreeOf(port);
  std::array<std::uint32_t, kNorlSchedTcs> out{};
  // A disabled TC has a TEID in reserve, but it is not reported.
  for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc) out[tc] = (tree.tcs >> tc) & 1u ? tree.tc[tc] : kNorlSchedNoTeid;
  return out;
}

NorlSchedTopology NorlScheduler::Topology(std::uint8_t port) {
  const Tree& tree = TreeOf(port);
  NorlSchedTopology t;
  // Per enabled TC: the root, the TC and the path along first children.
  for (std::uint8_t tc = 0; tc < kNorlSchedTcs; ++tc) {
    if (((tree.tcs >> tc) & 1u) == 0) continue;
    std::vector<NorlSchedElement> branch{tree.nodes.at(tree.root).element};
    // The length limit counts the root too. The path ends early at an element without children,
    // for example after the default leaf was deleted.
    for (auto it = tree.nodes.find(tree.tc[tc]); it != tree.nodes.end() && branch.size() < kNorlSchedLayers;) {
      branch.push_back(it->second.element);
      if (it->second.children.empty()) break;
      it = tree.nodes.find(it->second.children.front());
    }
    t.branches.push_back(std::move(branch));
  }
  // The counts are kept apart from the branches, so the knobs below can report numbers that differ
  // from what is there. A negative knob means no override.
  t.branch_count = t.branches.size();
  t.first_branch_elements = t.branches.empty() ? 0 : t.branches.front().size();
  if (knobs_.topology_branches >= 0) t.branch_count = static_cast<std::size_t>(knobs_.topology_branches);
  if (knobs_.topology_elements >= 0 && !t.branches.empty()) {
    // With a branch of 9 elements and n = 6, the first six remain, and topology_leaf_last puts the
    // leaf in the sixth place. An n above the real length changes only the reported count.
    const auto n = static_cast<std::size_t>(knobs_.topology_elements);
    std::vector<NorlSchedElement>& first = t.branches.front();
    t.first_branch_elements = n;
    if (n < first.size()) {
      // Copied before the resize, which destroys the original.
      const NorlSchedElement last = first.back();
      first.resize(n);
      if (knobs_.topology_leaf_last && n != 0 && last.type() == kNorlSchedLeaf) first.back() = last;
    }
  }
  return t;
}

// The pointer leads into the tree itself: it must not be used after a call that erases the element
// or rebuilds the tree.
const NorlSchedElement* NorlScheduler::Element(std::uint32_t teid) const {
  const Tree* tree = TreeHolding(teid);
  return tree == nullptr ? nullptr : &tree->nodes.at(teid).element;
}

std::vector<std::uint32_t> NorlScheduler::Children(std::uint32_t teid) const {
  const Tree* tree = TreeHolding(teid);
  return tree == nullptr ? std::vector<std::uint32_t>{} : tree->nodes.at(teid).children;
}

bool NorlScheduler::ProfileExists(std::uint8_t level, std::uint8_t type, std::uint16_t id) const {
  return profiles_.count(ProfileKey(level, type, id)) != 0;
}

// The data section an element at `layer` may take: EIR and SRL exclude each
// other; a CIR or EIR section names the default profile (0) or one of its
// level; an SRL section names one of its level.
std::uint16_t NorlScheduler::CheckData(std::uint8_t layer, const std::array<std::uint8_t, 16>& data) const {
  // A scratch element, so that its accessors decode the raw bytes. The profile ids of sections not
  // marked valid are not looked at.
  NorlSchedElement e;
  e.data = data;
  // Profiles count levels from 1, layers from 0: an element at layer 4 needs profiles of level 5.
  const std::uint8_t level = static_cast<std::uint8_t>(layer + 1);
  if ((e.valid() & kNorlSchedValidEir) != 0 && (e.valid() & kNorlSchedValidSrl) != 0) return kSchedRcInvalid;
  if ((e.valid() & kNorlSchedValidCir) != 0 && e.cir_profile() != 0 &&
      !ProfileExists(level, kNorlProfileCir, e.cir_profile()))
    return kSchedRcInvalid;
  if ((e.valid() & kNorlSchedValidEir) != 0 && e.eir_profile() != 0 &&
      !ProfileExists(level, kNorlProfileEir, e.eir_profile()))
    return kSchedRcInvalid;
  // SRL has no default profile: id 0 fails here, since AddRateProfile hands out ids from 1.
  if ((e.valid() & kNorlSchedValidSrl) != 0 && !ProfileExists(level, kNorlProfileSrl, e.srl_profile()))
    return kSchedRcInvalid;
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::AddElement(std::uint32_t parent, const std::array<std::uint8_t, 16>& data,
                                        std::uint32_t* teid) {
  // Every check comes before the draw and the insertion, so a refused command changes nothing and
  // leaves *teid unwritten.
  Tree* tree = TreeHolding(parent);
  if (tree == nullptr) return kSchedRcNoElement;
  const Node& p = tree->nodes.at(parent);
  // The root's children are the TCs; leaves come with their queues.
  if (p.element.layer == 0 || p.element.type() == kNorlSchedLeaf || p.element.layer + 1 >= kNorlSchedLeafLayer)
    return kSchedRcInvalid;
  if (p.children.size() >= kNorlSchedMaxChildren) return kSchedRcNoSpace;
  const std::uint8_t layer = static_cast<std::uint8_t>(p.element.layer + 1);
  // The layer limit holds for the whole port, not per parent, so all nodes are counted: layer 4
  // takes 512 elements across all TCs.
  const auto at_layer = static_cast<std::size_t>(std::count_if(
      tree->nodes.begin(), tree->nodes.end(), [layer](const auto& n) { return n.second.element.layer == layer; }));
  if (at_layer >= kLayerNodes[layer]) return kSchedRcNoSpace;
  if (const std::uint16_t rc = CheckData(layer, data); rc != kSchedRcOk) return rc;
  NorlSchedElement e;
  e.parent = parent;
  e.teid = DrawTeid();
  e.layer = layer;
  e.data = data;
  // The caller's type byte is overwritten, as the other commands rely on the type matching the
  // element's place in the tree.
  e.data[0] = kNorlSchedGeneric;
  Insert(*tree, e);
  *teid = e.teid;
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::DeleteElement(std::uint32_t parent, std::uint32_t teid) {
  Tree* tree = TreeHolding(teid);
  if (tree == nullptr) return kSchedRcNoElement;
  const Node& n = tree->nodes.at(teid);
  // A wrong parent gets the same answer as an unknown TEID.
  if (n.element.parent != parent) return kSchedRcNoElement;
  if (n.element.type() == kNorlSchedRoot || n.element.type() == kNorlSchedTc) return kSchedRcRefused;
  if (!n.children.empty() || n.element.queue) return kSchedRcInvalid;  // a queue's leaf goes with the queue
  // Default elements can be deleted too, from the leaf upwards. Their TEIDs stay reserved in the
  // default chain, and the next Rebuild plants them again.
  Erase(*tree, teid);
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::ConfigureElement(std::uint32_t teid, const std::array<std::uint8_t, 16>& data) {
  Tree* tree = TreeHolding(teid);
  if (tree == nullptr) return kSchedRcNoElement;
  NorlSchedElement& e = tree->nodes.at(teid).element;
  if (const std::uint16_t rc = CheckData(e.layer, data); rc != kSchedRcOk) return rc;
  // The data section is replaced whole, except for the type, which stays what it was whatever the
  // caller sent.
  const std::uint8_t type = e.data[0];
  e.data = data;
  e.data[0] = type;
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::MoveElement(std::uint32_t from, std::uint32_t to, std::uint32_t teid) {
  Tree* tree = TreeHolding(teid);
  // The target must be in the same tree, so an element can't move to another port.
  if (tree == nullptr || tree->nodes.count(to) == 0) return kSchedRcNoElement;
  Node& n = tree->nodes.at(teid);
  Node& p = tree->nodes.at(to);
  if (n.element.parent != from) return kSchedRcNoElement;
  // The new parent must be exactly one layer above: an element of layer 5 fits only below layer 4.
  // This keeps the layers of everything beneath it right and rules out loops.
  if (n.element.type() == kNorlSchedRoot || n.element.type() == kNorlSchedTc || p.element.layer + 1 != n.element.layer)
    return kSchedRcInvalid;
  // Tested before the room check, so a move to the present parent succeeds even when that parent
  // is full, and the order of its children stays.
  if (to == from) return kSchedRcOk;
  if (p.children.size() >= kNorlSchedMaxChildren) return kSchedRcNoSpace;
  // `from` was confirmed as the element's parent above, so this lookup finds it. The children move
  // along without any change, since they refer to the element by TEID.
  auto& old = tree->nodes.at(from).children;
  old.erase(std::remove(old.begin(), old.end(), teid), old.end());
  p.children.push_back(teid);
  n.element.parent = to;
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::SuspendElement(std::uint32_t teid, bool suspend) {
  Tree* tree = TreeHolding(teid);
  if (tree == nullptr) return kSchedRcNoElement;
  // Only the element's own flag changes; Scheduled finds it from the leaves below. Resuming a
  // parent therefore leaves children suspended that were suspended by themselves.
  tree->nodes.at(teid).element.suspended = suspend;
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::AddLeaf(std::uint32_t parent, const std::array<std::uint8_t, 16>& data,
                                     std::uint32_t* teid) {
  Tree* tree = TreeHolding(parent);
  if (tree == nullptr) return kSchedRcNoElement;
  const Node& p = tree->nodes.at(parent);
  // Leaves hang below the queue group layer only, the place where AddElement refuses to add
  // children.
  if (p.element.layer != kNorlSchedQueueGroupLayer || p.element.type() == kNorlSchedLeaf) return kSchedRcInvalid;
  if (p.children.size() >= kNorlSchedMaxChildren) return kSchedRcNoSpace;
  if (const std::uint16_t rc = CheckData(kNorlSchedLeafLayer, data); rc != kSchedRcOk) return rc;
  NorlSchedElement e;
  e.parent = parent;
  e.teid = DrawTeid();
  e.layer = kNorlSchedLeafLayer;
  // With this flag DeleteElement refuses the leaf and SetTrafficClasses won't drop its TC;
  // RemoveLeaf takes it out.
  e.queue = true;
  e.data = data;
  e.data[0] = kNorlSchedLeaf;
  Insert(*tree, e);
  *teid = e.teid;
  return kSchedRcOk;
}

void NorlScheduler::RemoveLeaf(std::uint32_t teid) {
  // An unknown TEID is ignored, so removing a leaf that a Reset already dropped does no harm.
  if (Tree* tree = TreeHolding(teid)) Erase(*tree, teid);
}

bool NorlScheduler::Scheduled(std::uint32_t leaf) const {
  const Tree* tree = TreeHolding(leaf);
  // A TEID in no tree counts as scheduled: only a suspended element on the path holds a queue
  // back.
  if (tree == nullptr) return true;
  std::uint32_t teid = leaf;
  // Climbs from the leaf to the root, and one suspended element on the way is enough. The depth
  // limit ends the walk in any case.
  for (int depth = 0; depth < kNorlSchedLayers; ++depth) {
    auto it = tree->nodes.find(teid);
    if (it == tree->nodes.end()) break;
    if (it->second.element.suspended) return false;
    if (it->second.element.layer == 0) break;
    teid = it->second.element.parent;
  }
  return true;
}

std::uint16_t NorlScheduler::AddRateProfile(std::array<std::uint8_t, 12>& record) {
  const std::uint8_t level = record[0], type = record[1];
  // Both fields index kRateProfiles next, so they are checked first.
  if (level < 1 || level > kNorlSchedLayers || type > kNorlProfileSrl) return kSchedRcInvalid;
  const std::uint16_t room = kRateProfiles[level - 1][type];
  // Takes the lowest free id, so removed ones are used again: with 1 and 3 taken, the next is 2.
  // Equal records are not merged; each call uses up an id.
  std::uint16_t id = 1;
  while (id <= room && ProfileExists(level, type, id)) ++id;
  if (id > room) return kSchedRcNoSpace;
  // The id goes into the caller's record, low byte first, which is how the caller learns it.
  record[2] = static_cast<std::uint8_t>(id);
  record[3] = static_cast<std::uint8_t>(id >> 8);
  profiles_[ProfileKey(level, type, id)] = record;
  return kSchedRcOk;
}

std::uint16_t NorlScheduler::RemoveRateProfile(const std::array<std::uint8_t, 12>& record) {
  const std::uint16_t id = static_cast<std::uint16_t>(record[2] | record[3] << 8);
  if (!ProfileExists(record[0], record[1], id)) return kSchedRcNoElement;
  // Users on every port count, because the profiles are shared. They have to be configured to
  // another profile or removed first.
  if (ProfileUsers(record[0], record[1], id) != 0) return kSchedRcBusy;
  profiles_.erase(ProfileKey(record[0], record[1], id));
  return kSchedRcOk;
}

std::size_t NorlScheduler::ProfileUsers(std::uint8_t level, std::uint8_t type, std::uint16_t id) const {
  std::size_t users = 0;
  for (const auto& [port, tree] : trees_) {
    for (const auto& [teid, n] : tree.nodes) {
      const NorlSchedElement& e = n.element;
      // The same id at another level is a different profile, so only elements at layer = level - 1
      // are compared, and only sections marked valid count as use.
      if (e.layer + 1 != level) continue;
      const bool uses = type == kNorlProfileCir   ? (e.valid() & kNorlSchedValidCir) != 0 && e.cir_profile() == id
                        : type == kNorlProfileEir ? (e.valid() & kNorlSchedValidEir) != 0 && e.eir_profile() == id
                                                  : (e.valid() & kNorlSchedValidSrl) != 0 && e.srl_profile() == id;
      users += uses ? 1 : 0;
    }
  }
  return users;
}

std::vector<std::array<std::uint8_t, 12>> NorlScheduler::profiles() const {
  std::vector<std::array<std::uint8_t, 12>> out;
  for (const auto& [key, record] : profiles_) out.push_back(record);
  return out;
}

std::vector<NorlSchedElement> NorlScheduler::elements(std::uint8_t port) {
  std::vector<NorlSchedElement> out;
  for (const auto& [teid, n] : TreeOf(port).nodes) out.push_back(n.element);
  return out;
}

// Counts the call as well as judging it, so it has to be called once per command. Reset leaves the
// counters alone; SetKnobs starts them again.
std::uint16_t NorlScheduler::Refused(std::uint16_t opcode) {
  std::uint16_t code = 0;
  for (std::size_t i = 0; i < knobs_.refuse.size(); ++i) {
    const NorlSchedKnobs::Refusal& r = knobs_.refuse[i];
    if (r.opcode != opcode) continue;
    const std::uint32_t seen = ++refusals_seen_[i];
    // With skip 2 and count 3, calls 3, 4 and 5 are refused and the sixth passes; with count 0
    // every call from the third on is refused. If several rules apply, the first nonzero code
    // wins, but the later ones still count the call.
    if (code == 0 && seen > r.skip && (r.count == 0 || seen - r.skip <= r.count)) code = r.code;
  }
  return code;
}

}  // namespace sim
