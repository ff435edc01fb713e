// The acting BAR0 registers of a switch PEP or VF (see swiv_regs.h).
#include "sim/devices/swiv_regs.h"

#include <cstdio>

#include "sim/clock.h"
#include "sim/devices/swiv_model.h"

namespace sim {

namespace {

// Register numbers as the switch decodes them (written here independently of
// the SDK's own table).
constexpr std::uint32_t kSwivRegsQueueStride = 0x40;
constexpr std::uint32_t kSwivRegsLoopback = 0x1;
constexpr std::uint32_t kSwivRegsLoopbackBit = 0x4;
constexpr std::uint32_t kSwivRegsVfControl = 0x0;
constexpr std::uint32_t kSwivRegsVfResetBit = 0x8;
constexpr std::uint32_t kSwivRegsTxDescControl = 0x8006;
constexpr std::uint32_t kSwivRegsTxEnableBit = 1u << 14;
constexpr std::uint32_t kSwivRegsRxQueueControl = 0x4006;
constexpr std::uint32_t kSwivRegsRxEnableBit = 1u << 0;
constexpr std::uint32_t kSwivRegsDmaControl = 0x20C3;
constexpr std::uint32_t kSwivRegsDmaTxActive = 1u << 3;
constexpr std::uint32_t kSwivRegsDmaRxActive = 1u << 7;
constexpr std::uint32_t kSwivRegsDmaDataPathReset = 1u << 29;
constexpr std::uint32_t kSwivRegsResetStatus = 0x13000;
constexpr std::uint32_t kSwivRegsOutOfReset = 1u << 8;
constexpr std::uint32_t kSwivRegsGlobalFirst = 0x3800;
constexpr std::uint32_t kSwivRegsGlobalCount = 8;
constexpr std::uint32_t kSwivRegsTxPackets = 0x8009;
constexpr std::uint32_t kSwivRegsTxBytes = 0x800A;  // and 0x800B
constexpr std::uint32_t kSwivRegsRxPackets = 0x400A;
constexpr std::uint32_t kSwivRegsRxThird = 0x400B;
constexpr std::uint32_t kSwivRegsRxBytes = 0x400C;  // and 0x400D

constexpr std::uint32_t kSwivRegsFaultValid = 0x8000;

constexpr std::uint32_t kSwivRegsNearWrap32 = 0xFFFFFFF0u;
constexpr std::uint64_t kSwivRegsMask48 = (std::uint64_t{1} << 48) - 1;

bool SwivRegsIsVf(SwivModel& model) { return model.config().vf; }

std::uint32_t SwivRegsQueues(SwivModel& model) { return SwivRegsIsVf(model) ? kSwivRegsVfQueues : kSwivRegsPfQueues; }

// The queue whose register `first` + stride x queue is reg, or -1.
int SwivRegsQueueOf(SwivModel& model, std::uint32_t reg, std::uint32_t first) {
  if (reg < first || reg >= first + SwivRegsQueues(model) * kSwivRegsQueueStride) return -1;
  if ((reg - first) % kSwivRegsQueueStride != 0) return -1;
  return static_cast<int>((reg - first) / kSwivRegsQueueStride);
}

void SwivRegsPowerOn(SwivModel& model, SwivRegsState& s) {
  if (s.powered) return;
  s.powered = true;
  const std::uint32_t start32 = s.config.counters_near_wrap ? kSwivRegsNearWrap32 : 0;
  const std::uint32_t start_high = s.config.counters_near_wrap ? 0xFFFF : 0;
  if (!SwivRegsIsVf(model))
    for (std::uint32_t i = 0; i < kSwivRegsGlobalCount; ++i) model.SetBar0(kSwivRegsGlobalFirst + i, start32);
  for (std::uint32_t q = 0; q < SwivRegsQueues(model); ++q) {
    const std::uint32_t base = q * kSwivRegsQueueStride;
    model.SetBar0(kSwivRegsTxPackets + base, start32);
    model.SetBar0(kSwivRegsTxBytes + base, start32);
    model.SetBar0(kSwivRegsTxBytes + 1 + base, start_high);
    model.SetBar0(kSwivRegsRxPackets + base, start32);
    model.SetBar0(kSwivRegsRxThird + base, start32);
    model.SetBar0(kSwivRegsRxBytes + base, start32);
    model.SetBar0(kSwivRegsRxBytes + 1 + base, start_high);
  }
}

SwivRegsState& SwivRegsOf(SwivModel& model) {
  SwivRegsState& s = model.regs_state();
  SwivRegsPowerOn(model, s);
  return s;
}

bool SwivRegsStopDone(const SwivRegsState& s, SwivRegsState::PendingStop& stop) {
  if (!stop.pending) return true;
  if (s.config.queues_stuck || now_ns() < stop.done_ns) return false;
  stop.pending = false;
  return true;
}

bool SwivRegsAnyRunning(SwivModel& model, SwivRegsState& s, bool transmit) {
  for (std::uint32_t q = 0; q < SwivRegsQueues(model); ++q) {
    const std::uint32_t base = q * kSwivRegsQueueStride;
    if (transmit ? (model.Bar0(kSwivRegsTxDescControl + base) & kSwivRegsTxEnableBit) || !SwivRegsStopDone(s, s.tx_stop[q])
                 : (model.Bar0(kSwivRegsRxQueueControl + base) & kSwivRegsRxEnableBit) || !SwivRegsStopDone(s, s.rx_stop[q]))
      return true;
  }
  return false;
}

bool SwivRegsResetOver(const SwivRegsState& s) {
  return !s.in_reset || (!s.config.reset_stuck && now_ns() >= s.reset_done_ns);
}

// A reset stops every queue at once, whatever the enables were doing.
void SwivRegsReset(SwivModel& model, SwivRegsState& s) {
  for (std::uint32_t q = 0; q < SwivRegsQueues(model); ++q) {
    const std::uint32_t base = q * kSwivRegsQueueStride;
    model.SetBar0(kSwivRegsTxDescControl + base, model.Bar0(kSwivRegsTxDescControl + base) & ~kSwivRegsTxEnableBit);
    model.SetBar0(kSwivRegsRxQueueControl + base, model.Bar0(kSwivRegsRxQueueControl + base) & ~kSwivRegsRxEnableBit);
    s.tx_stop[q] = {};
    s.rx_stop[q] = {};
  }
  s.tx_drain_until_ns = s.rx_drain_until_ns = 0;
  s.in_reset = true;
  s.reset_done_ns = now_ns() + s.config.reset_ns;
  ++s.resets;
}

// The fault group whose registers hold reg (0 when none).
std::uint32_t SwivRegsFaultGroupOf(std::uint32_t reg) {
  for (std::uint32_t group : {0x8u, 0x10u, 0x1Cu})
    if (reg >= group && reg < group + 4) return group;
  return 0;
}

bool SwivRegsIsCounter(SwivModel& model, std::uint32_t reg) {
  if (!SwivRegsIsVf(model) && reg >= kSwivRegsGlobalFirst && reg < kSwivRegsGlobalFirst + kSwivRegsGlobalCount)
    return true;
  for (std::uint32_t first : {kSwivRegsTxPackets, kSwivRegsTxBytes, kSwivRegsTxBytes + 1, kSwivRegsRxPackets,
                              kSwivRegsRxThird, kSwivRegsRxBytes, kSwivRegsRxBytes + 1})
    if (SwivRegsQueueOf(model, reg, first) >= 0) return true;
  return false;
}

void SwivRegsAdd48(SwivModel& model, std::uint32_t low_reg, std::uint64_t n) {
  const std::uint64_t v =
      ((std::uint64_t{model.Bar0(low_reg + 1) & 0xFFFF} << 32 | model.Bar0(low_reg)) + n) & kSwivRegsMask48;
  model.SetBar0(low_reg, static_cast<std::uint32_t>(v));
  model.SetBar0(low_reg + 1, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

SwivRegsConfig SwivRegsConfigFrom(const Fields& f) {
  SwivRegsConfig c;
  c.queue_stop_ns = f.Unsigned("queue_stop_us", c.queue_stop_ns / 1000, 1000000) * 1000;
  c.queues_stuck = f.Boolean("queues_stuck", false);
  c.dma_drain_ns = f.Unsigned("dma_drain_us", 0, 1000000) * 1000;
  c.reset_ns = f.Unsigned("reset_us", c.reset_ns / 1000, 1000000) * 1000;
  c.reset_stuck = f.Boolean("reset_stuck", false);
  c.counters_near_wrap = f.Boolean("counters_near_wrap", false);
  return c;
}

std::shared_ptr<SwivRegsState> MakeSwivRegsState(const Fields& model) {
  auto state = std::make_shared<SwivRegsState>();
  state->config = SwivRegsConfigFrom(model);
  return state;
}

bool SwivRegsRead(SwivModel& model, std::uint32_t reg, std::uint32_t* value) {
  SwivRegsState& s = SwivRegsOf(model);
  const bool vf = SwivRegsIsVf(model);
  const std::uint32_t stored = model.Bar0(reg);
  if (vf && reg == kSwivRegsVfControl) {
    *value = SwivRegsResetOver(s) ? (stored & ~kSwivRegsVfResetBit) : (stored | kSwivRegsVfResetBit);
    return true;
  }
  if (const int q = SwivRegsQueueOf(model, reg, kSwivRegsTxDescControl); q >= 0) {
    *value = SwivRegsStopDone(s, s.tx_stop[q]) ? stored : (stored | kSwivRegsTxEnableBit);
    return true;
  }
  if (const int q = SwivRegsQueueOf(model, reg, kSwivRegsRxQueueControl); q >= 0) {
    *value = SwivRegsStopDone(s, s.rx_stop[q]) ? stored : (stored | kSwivRegsRxEnableBit);
    return true;
  }
  if (!vf && reg == kSwivRegsDmaControl) {
    std::uint32_t v = stored & ~(kSwivRegsDmaTxActive | kSwivRegsDmaRxActive | kSwivRegsDmaDataPathReset);
    if (SwivRegsAnyRunning(model, s, true) || now_ns() < s.tx_drain_until_ns) v |= kSwivRegsDmaTxActive;
    if (SwivRegsAnyRunning(model, s, false) || now_ns() < s.rx_drain_until_ns) v |= kSwivRegsDmaRxActive;
    *value = v;
    return true;
  }
  if (!vf && reg == kSwivRegsResetStatus) {
    *value = SwivRegsResetOver(s) ? (stored | kSwivRegsOutOfReset) : (stored & ~kSwivRegsOutOfReset);
    return true;
  }
  return false;
}

bool SwivRegsWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  SwivRegsState& s = SwivRegsOf(model);
  const bool vf = SwivRegsIsVf(model);
  if (vf && reg == kSwivRegsVfControl) {
    if (value & kSwivRegsVfResetBit) SwivRegsReset(model, s);
    model.SetBar0(reg, value & ~kSwivRegsVfResetBit);
    return true;
  }
  const int tx = SwivRegsQueueOf(model, reg, kSwivRegsTxDescControl);
  const int rx = SwivRegsQueueOf(model, reg, kSwivRegsRxQueueControl);
  if (tx >= 0 || rx >= 0) {
    const bool transmit = tx >= 0;
    const std::uint32_t bit = transmit ? kSwivRegsTxEnableBit : kSwivRegsRxEnableBit;
    SwivRegsState::PendingStop& stop = transmit ? s.tx_stop[tx] : s.rx_stop[rx];
    const bool was_running = (model.Bar0(reg) & bit) || !SwivRegsStopDone(s, stop);
    model.SetBar0(reg, value);
    if (value & bit) {
      stop = {};
    } else if (was_running) {
      stop.pending = true;
      stop.done_ns = now_ns() + s.config.queue_stop_ns;
      // The engine keeps moving data for a while after its queues stopped.
      std::uint64_t& drain = transmit ? s.tx_drain_until_ns : s.rx_drain_until_ns;
      drain = stop.done_ns + s.config.dma_drain_ns;
    }
    return true;
  }
  if (!vf && reg == kSwivRegsDmaControl) {
    model.SetBar0(reg, value & ~(kSwivRegsDmaTxActive | kSwivRegsDmaRxActive | kSwivRegsDmaDataPathReset));
    if (value & kSwivRegsDmaDataPathReset) SwivRegsReset(model, s);
    return true;
  }
  if (const std::uint32_t group = vf ? 0 : SwivRegsFaultGroupOf(reg); group != 0) {
    // Writing the valid bit of the function word frees the capture; the
    // captured words themselves are the switch's.
    if (reg == group + 3 && (value & kSwivRegsFaultValid)) model.SetBar0(reg, model.Bar0(reg) & ~kSwivRegsFaultValid);
    if (reg != group + 3 || (value & ~kSwivRegsFaultValid) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "write 0x%08X to fault capture register 0x%X", value, reg);
      s.misuse.emplace_back(text);
    }
    return true;
  }
  if ((!vf && reg == kSwivRegsResetStatus) || SwivRegsIsCounter(model, reg)) {
    char text[96];
    std::snprintf(text, sizeof text, "write 0x%08X to read-only register 0x%X", value, reg);
    s.misuse.emplace_back(text);
    return true;
  }
  return false;
}

void SwivRegsCountTransmit(SwivModel& model, std::uint32_t queue, std::uint32_t packets, std::uint64_t bytes) {
  (void)SwivRegsOf(model);
  if (queue >= SwivRegsQueues(model)) return;
  const std::uint32_t base = queue * kSwivRegsQueueStride;
  model.SetBar0(kSwivRegsTxPackets + base, model.Bar0(kSwivRegsTxPackets + base) + packets);
  SwivRegsAdd48(model, kSwivRegsTxBytes + base, bytes);
}

void SwivRegsCountReceive(SwivModel& model, std::uint32_t queue, std::uint32_t packets, std::uint64_t bytes) {
  (void)SwivRegsOf(model);
  if (queue >= SwivRegsQueues(model)) return;
  const std::uint32_t base = queue * kSwivRegsQueueStride;
  model.SetBar0(kSwivRegsRxPackets + base, model.Bar0(kSwivRegsRxPackets + base) + packets);
  SwivRegsAdd48(model, kSwivRegsRxBytes + base, bytes);
}

void SwivRegsCountGlobal(SwivModel& model, std::uint32_t index, std::uint32_t n) {
  (void)SwivRegsOf(model);
  if (SwivRegsIsVf(model) || index >= kSwivRegsGlobalCount) return;
  model.SetBar0(kSwivRegsGlobalFirst + index, model.Bar0(kSwivRegsGlobalFirst + index) + n);
}

void SwivRegsCaptureFault(SwivModel& model, std::uint32_t group, std::uint64_t address, std::uint32_t specific,
                          std::uint32_t function) {
  (void)SwivRegsOf(model);
  if (model.config().vf || SwivRegsFaultGroupOf(group) != group) return;
  if (model.Bar0(group + 3) & kSwivRegsFaultValid) return;  // the capture holds an earlier fault
  model.SetBar0(group, static_cast<std::uint32_t>(address));
  model.SetBar0(group + 1, static_cast<std::uint32_t>(address >> 32));
  model.SetBar0(group + 2, specific);
  model.SetBar0(group + 3, (function & 0x7FFF) | kSwivRegsFaultValid);
}

bool SwivRegsSwitchLoopback(SwivModel& model) { return (model.Bar0(kSwivRegsLoopback) & kSwivRegsLoopbackBit) != 0; }

}  // namespace sim
