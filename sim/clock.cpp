#include "sim/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sim {
namespace {
std::atomic<std::uint64_t> g_now_ns{0};

// The bound on one stretch of delays (tests).
std::atomic<std::uint64_t> g_stretch_ns{0};
std::atomic<std::uint64_t> g_limit_ns{0};
std::atomic<AdvanceLimitExceeded> g_exceeded{nullptr};
std::atomic<bool> g_reported{false};

// The delay group: one record per member; `until` is the virtual time its
// current delay ends, 0 while it is not waiting in a delay.
struct GroupMember {
  const void* id;
  std::uint64_t until;
};
std::mutex g_group_mutex;
std::condition_variable g_group_changed;
std::vector<GroupMember> g_group;
thread_local bool t_in_group = false;
// How long a member waits in real time for the others before it goes on alone.
constexpr std::chrono::seconds kGroupPatience{1};
// The same for the wire time a member owes.
constexpr std::chrono::milliseconds kWirePatience{10};

// Wire time a member of the delay group owes (an end in virtual time).
thread_local std::uint64_t t_owed_until = 0;

// Moves virtual time forward to until_ns (never back); not a delay.
void MoveForwardTo(std::uint64_t until_ns) {
  std::uint64_t now = g_now_ns.load(std::memory_order_acquire);
  while (now < until_ns && !g_now_ns.compare_exchange_weak(now, until_ns, std::memory_order_acq_rel)) {
  }
}

const void* SelfId() {
  static thread_local const char tag = 0;
  return &tag;
}

GroupMember* FindSelf() {
  for (GroupMember& m : g_group)
    if (m.id == SelfId()) return &m;
  return nullptr;
}

// With every member waiting, moves time to the earliest end among them.
void AdvanceIfAllWait() {
  std::uint64_t earliest = UINT64_MAX;
  for (const GroupMember& m : g_group) {
    if (m.until == 0) return;
    if (m.until < earliest) earliest = m.until;
  }
  const std::uint64_t now = now_ns();
  if (earliest > now) advance_ns(earliest - now);
  g_group_changed.notify_all();
}
}  // namespace

std::uint64_t now_ns() { return g_now_ns.load(std::memory_order_acquire); }

void advance_ns(std::uint64_t ns) {
  g_now_ns.fetch_add(ns, std::memory_order_acq_rel);
  const std::uint64_t stretch = g_stretch_ns.fetch_add(ns, std::memory_order_relaxed) + ns;
  const std::uint64_t limit = g_limit_ns.load(std::memory_order_relaxed);
  if (limit != 0 && stretch > limit && !g_reported.exchange(true)) {
    if (AdvanceLimitExceeded exceeded = g_exceeded.load()) exceeded(stretch, limit);
  }
}

void set_ns(std::uint64_t ns) { g_now_ns.store(ns, std::memory_order_release); }

void set_advance_limit(std::uint64_t limit_ns, AdvanceLimitExceeded exceeded) {
  g_exceeded.store(exceeded);
  g_limit_ns.store(limit_ns);
}

void restart_advance_stretch() {
  g_stretch_ns.store(0);
  g_reported.store(false);
}

std::uint64_t advanced_in_stretch_ns() { return g_stretch_ns.load(); }

void join_delay_group() {
  const std::lock_guard lock(g_group_mutex);
  if (t_in_group) return;
  g_group.push_back({SelfId(), 0});
  t_in_group = true;
}

void leave_delay_group() {
  const std::lock_guard lock(g_group_mutex);
  if (!t_in_group) return;
  for (auto it = g_group.begin(); it != g_group.end(); ++it) {
    if (it->id == SelfId()) {
      g_group.erase(it);
      break;
    }
  }
  t_in_group = false;
  // The others may all be waiting, for this member only.
  if (!g_group.empty()) AdvanceIfAllWait();
}

bool in_delay_group() { return t_in_group; }

namespace {
// A member's wait until `until` under the group's rule; once the others have
// stayed away from their delays for `patience`, time moves there alone (as a
// delay, or for wire time only forward).
void WaitInGroup(std::uint64_t until, std::chrono::milliseconds patience, bool wire) {
  std::unique_lock lock(g_group_mutex);
  FindSelf()->until = until;
  while (now_ns() < until) {
    AdvanceIfAllWait();
    if (now_ns() >= until) break;
    if (g_group_changed.wait_for(lock, patience) == std::cv_status::timeout && now_ns() < until) {
      // A member away from its delays for that long is not waited for.
      if (wire) MoveForwardTo(until);
      else advance_ns(until - now_ns());
      g_group_changed.notify_all();
    }
  }
  FindSelf()->until = 0;
}
}  // namespace

void delay_ns(std::uint64_t ns) {
  if (!t_in_group || ns == 0) {
    advance_ns(ns);
    return;
  }
  WaitInGroup(now_ns() + ns, kGroupPatience, false);
}

void charge_until_ns(std::uint64_t until_ns) {
  if (t_in_group) {
    if (until_ns > t_owed_until) t_owed_until = until_ns;
    return;
  }
  MoveForwardTo(until_ns);
}

void settle_charged_time() {
  const std::uint64_t until = t_owed_until;
  if (until == 0) return;
  t_owed_until = 0;
  if (until <= now_ns()) return;
  if (t_in_group) WaitInGroup(until, kWirePatience, true);
  else MoveForwardTo(until);
}

}  // namespace sim
