// Virtual time of the simulated machine. Delays requested from the kernel-driver
// stand-in advance it instead of spinning, and device models read it, so
// second-long firmware time-outs cost nothing in tests.
#pragma once
#include <cstdint>

namespace sim {

// Nanoseconds since the machine started.
std::uint64_t now_ns();
// Moves virtual time forward.
void advance_ns(std::uint64_t ns);
// Sets virtual time (tests).
void set_ns(std::uint64_t ns);

// Bound on how far delays may move virtual time in one stretch (tests): a
// poll or retry whose own bound is wrong keeps delaying, and this turns its
// spin into a failure. Once the delays since the stretch began pass limit_ns,
// exceeded runs once, with the time advanced and the limit. 0 (the default)
// sets no bound. set_ns does not count: only advance_ns does.
using AdvanceLimitExceeded = void (*)(std::uint64_t advanced_ns, std::uint64_t limit_ns);
void set_advance_limit(std::uint64_t limit_ns, AdvanceLimitExceeded exceeded);
// Begins a new stretch (each test).
void restart_advance_stretch();
// Virtual time the delays have advanced since the stretch began.
std::uint64_t advanced_in_stretch_ns();

// Threads that exchange frames with each other (tests: a responder and its
// sender, a time-sync master and slave). While two or more threads are in the
// group, a delay of one of them ends only once every one of them waits in a
// delay; virtual time then moves to the earliest end among them. So a thread
// that is slow in real time (a loaded machine) is never overtaken by the
// others' time-outs. A thread that waits for something other than a delay (a
// join, a condition) leaves the group first; a member that stays away from its
// delays for a second of real time is no longer waited for.
void join_delay_group();
void leave_delay_group();
// True when the calling thread is in the group.
bool in_delay_group();
// A delay of ns nanoseconds of the calling thread: the group's rule above for
// a member, advance_ns for any other thread.
void delay_ns(std::uint64_t ns);

// Membership for a scope.
class DelayGroupMember {
 public:
  DelayGroupMember() { join_delay_group(); }
  ~DelayGroupMember() { leave_delay_group(); }
  DelayGroupMember(const DelayGroupMember&) = delete;
  DelayGroupMember& operator=(const DelayGroupMember&) = delete;
};

// Wire time (sim/devices/port_wire.h): a port that sends a frame is busy
// until its last bit and gap are out, and the thread that made it send waits
// that long. Outside the delay group virtual time moves there at once (never
// backward). A member of the group owes the wait instead: the accessor that
// entered the model settles it once it has left the machine lock, under the
// group's rule, so a member blasting frames does not run ahead of the others;
// as wire time is short, a member away from its delays for more than a few
// milliseconds of real time (a thread polling without delays) is not waited
// for. Outside the group wire time does not count in the stretch bound.
void charge_until_ns(std::uint64_t until_ns);
// Waits what the calling thread owes (nothing outside the group).
void settle_charged_time();

}  // namespace sim
