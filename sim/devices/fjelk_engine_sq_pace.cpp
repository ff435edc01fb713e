// Paced send queues: with "sq_wqe_ns" set, the engine takes that much
// virtual time for each SQ WQE. A doorbell wakes an idle SQ; a woken SQ
// runs its WQEs as their time comes (seen whenever the host touches the
// engine's registers), goes on to WQEs posted meanwhile while their valid
// bits match, and goes idle at the first WQE that is not there yet. Its
// tail reaches the shadow area as it moves, so software sees an engine that
// is behind.
#include "sim/clock.h"
#include "sim/devices/fjelk_engine.h"

namespace sim {

void FjelkEngine::WakeSq(std::uint32_t id) {
  auto it = qps_.find(id);
  if (it == qps_.end() || it->second.sq_slots == 0) return;
  DataQp& d = DataState(id, it->second);
  if (d.sq_running) return;
  d.sq_running = true;
  d.sq_clock_ns = now_ns();
}

void FjelkEngine::PaceSqs() {
  if (config_.sq_wqe_ns == 0 || pacing_) return;
  pacing_ = true;
  const std::uint64_t now = now_ns();
  for (auto& [id, d] : data_qps_) {
    if (!d.sq_running || now < d.sq_clock_ns + config_.sq_wqe_ns) continue;
    std::uint64_t due = (now - d.sq_clock_ns) / config_.sq_wqe_ns;
    while (due != 0 && d.sq_running) {
      const std::uint32_t most = due > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(due);
      const std::uint32_t ran = RunSq(id, most);
      d.sq_clock_ns += std::uint64_t{ran} * config_.sq_wqe_ns;
      due -= ran;
      // No valid WQE at the tail (or the queue stopped): idle until rung.
      if (ran == 0 || d.sq_error) d.sq_running = false;
    }
  }
  pacing_ = false;
}

}  // namespace sim
