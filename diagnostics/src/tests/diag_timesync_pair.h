// Two 1G Pembrix ports joined by a cable, each opened as a transmit/receive
// node once per suite: the master on bus 6 and the slave on bus 7, whose 1588
// clock starts off by the given offset and runs at its rate. Run() drives the
// master and slave loops on two threads, taking turns, until the slave's
// progress callback has seen enough exchanges (or a real-time guard expires).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sim/clock.h"

inline constexpr std::uint32_t kPairTimeSyncOffload = 0x10000;

// The two-port machine: DiagOneTolvaMachine's function, once per bus, each
// cabled to the other; the slave gets the clock knobs.
inline nlohmann::json DiagTimeSyncPairMachine(const nlohmann::json& slave_clock, std::uint64_t delay_ns = 0) {
  nlohmann::json d = DiagOneTolvaMachine(kDiagPembrixDeviceId, 1);
  nlohmann::json master = d["pci"]["functions"][0];
  nlohmann::json slave = master;
  master["model"]["datapath"] = {{"cable", "07:00.0"}, {"line", {{"delay_ns", delay_ns}}}};
  slave["name"] = "tolva1";
  slave["bus"] = 7;
  slave["nvm"]["file"] = "tolva1.nvm";
  slave["model"]["datapath"] = {{"cable", "06:00.0"}, {"line", {{"delay_ns", delay_ns}}}};
  slave["model"]["timesync"] = slave_clock;
  d["pci"]["functions"] = nlohmann::json::array({master, slave});
  return d;
}

class TimeSyncPairTest : public testing::Test {
 protected:
  static void OpenPair(const nlohmann::json& slave_clock, std::uint64_t delay_ns = 0) {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(DiagTimeSyncPairMachine(slave_clock, delay_ns));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
      VOSK_ADAPTER_NODE* n = VoskGetAdapterFromList(list_, static_cast<std::int32_t>(i));
      if (VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, n) != OXA_SUCCESS) continue;
      ((VoskGetAdapterLocation(n)->LocationWord & 0xFF) == 6 ? master_ : slave_) = n;
    }
  }
  static void TearDownTestSuite() {
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
    master_ = slave_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(master_, nullptr);
    ASSERT_NE(slave_, nullptr);
    for (VOSK_ADAPTER_NODE* n : {master_, slave_}) {
      ASSERT_EQ(OxaResetAdapter(n->AdapterHandle), OXA_SUCCESS);
      ASSERT_EQ(OxaStartAdapter(n->AdapterHandle), OXA_SUCCESS);
      ASSERT_EQ(OxaSetOffloadMode(n->AdapterHandle, kPairTimeSyncOffload), OXA_SUCCESS);
      ASSERT_EQ(OxaSetTransmitUnit(n->AdapterHandle, TRUE), OXA_SUCCESS);
      ASSERT_EQ(OxaSetReceiveUnit(n->AdapterHandle, TRUE), OXA_SUCCESS);
    }
  }

  static VOSK_TIME_SYNC_TEST_PARAMETERS Record(std::uint32_t mode) {
    VOSK_TIME_SYNC_TEST_PARAMETERS p{};
    p.TxrxParameters.PacketFormat = 0xFFFFFFFFFF020001ull;
    p.TxrxParameters.IgnoreLinkStatus = 0;
    p.Mode = mode;
    p.ClockPeriod = {1, 0};        // one nanosecond per system-time unit
    p.SyncInterval = {10'000'000, 0};   // 10 ms
    return p;
  }

  // The slave's clock less the master's, the master's read on both sides;
  // false when time moved meanwhile.
  static bool Offset(std::int64_t* offset) {
    std::uint64_t m1 = 0, s = 0, m2 = 0;
    (void)OxaGetTimeSyncSystemTime(master_->AdapterHandle, &m1);
    (void)OxaGetTimeSyncSystemTime(slave_->AdapterHandle, &s);
    (void)OxaGetTimeSyncSystemTime(master_->AdapterHandle, &m2);
    if (m2 - m1 > 100) return false;
    *offset = static_cast<std::int64_t>(s - (m1 + (m2 - m1) / 2));
    return true;
  }

  // The two loops take turns through their progress callbacks (due every
  // millisecond of virtual time): a callback hands the turn to the other loop
  // and waits for it back, letting virtual time pass meanwhile. Only one loop
  // runs at a time, so frames and stamps never race the other side. The
  // slave's callback also watches its clock against the master's.
  struct Watch {
    VOSK_TIME_SYNC_TEST_PARAMETERS* slave = nullptr;
    std::uint64_t exchanges_wanted = 0;
    std::int64_t first_offset = 0;         // before any exchange
    std::uint64_t first_ns = 0;            // virtual time of first_offset
    bool first_taken = false;
    std::int64_t worst_after_first = 0;    // largest |offset| once an exchange was completed
    std::uint64_t samples_after_first = 0;
    std::mutex mutex;
    std::condition_variable turn_changed;
    int turn = 0;                          // 0 master, 1 slave
    bool holds[2] = {false, false};
    bool done = false;                     // the turns end; both loops run free
  };
  struct Side {
    Watch* watch;
    int me;
  };
  static void TakeTurns(Side* side) {
    Watch* w = side->watch;
    std::unique_lock<std::mutex> lock(w->mutex);
    if (w->done) return;
    if (w->holds[side->me]) {
      w->holds[side->me] = false;
      w->turn = 1 - side->me;
      w->turn_changed.notify_all();
    }
    // The other loop's own delays move time on to its next callback. Only
    // when they stop moving it (a loop that spins without delays) does time
    // go on here, in steps of 100 us once a millisecond of real time has
    // passed without a change: a loop that is merely slow in real time (a
    // loaded machine) gets no time it did not ask for, so its clocks and
    // stamps come out the same under any load.
    std::uint64_t seen = sim::now_ns();
    int still = 0;
    while (!w->done && w->turn != side->me) {
      if (w->turn_changed.wait_for(lock, std::chrono::microseconds(100)) != std::cv_status::timeout ||
          w->done || w->turn == side->me)
        continue;
      const std::uint64_t now = sim::now_ns();
      if (now != seen) {
        seen = now;
        still = 0;
      } else if (++still >= 10) {
        sim::advance_ns(100'000);
        seen = sim::now_ns();
        still = 0;
      }
    }
    w->holds[side->me] = !w->done;
  }
  static void MasterTurn(void* context) { TakeTurns(static_cast<Side*>(context)); }
  static void SlaveTurn(void* context) {
    auto* side = static_cast<Side*>(context);
    TakeTurns(side);
    Watch* w = side->watch;
    std::int64_t offset = 0;
    if (!Offset(&offset)) return;
    // The slave reads its SystemTime only when it completes an exchange.
    const bool exchanged = w->slave->SystemTime != 0;
    if (!w->first_taken && !exchanged) {
      w->first_offset = offset;
      w->first_ns = sim::now_ns();
      w->first_taken = true;
    }
    if (exchanged) {
      const std::int64_t magnitude = offset < 0 ? -offset : offset;
      if (magnitude > w->worst_after_first) w->worst_after_first = magnitude;
      ++w->samples_after_first;
    }
    if (w->slave->DelayResponsesReceived >= w->exchanges_wanted) {
      const std::lock_guard<std::mutex> lock(w->mutex);
      w->done = true;
      w->turn_changed.notify_all();
    }
  }

  // Runs master and slave until the slave completed `exchanges` exchanges;
  // both records and the watch keep what the loops left.
  static void Run(VOSK_TIME_SYNC_TEST_PARAMETERS* master, VOSK_TIME_SYNC_TEST_PARAMETERS* slave,
                  std::uint64_t exchanges, Watch* watch) {
    watch->slave = slave;
    watch->exchanges_wanted = exchanges;
    Side sides[2] = {{watch, 0}, {watch, 1}};
    VOSK_ADAPTER_NODE* nodes[2] = {master_, slave_};
    for (int i = 0; i < 2; ++i) {
      nodes[i]->CallbackInterval = 1;
      nodes[i]->Callback = i == 0 ? &TimeSyncPairTest::MasterTurn : &TimeSyncPairTest::SlaveTurn;
      nodes[i]->CallbackContext = &sides[i];
      nodes[i]->CallbackTimestamp = 0;
    }
    std::int32_t stop_master = 0, stop_slave = 0;
    OXA_STATUS master_status = 1, slave_status = 1;
    std::thread m([&] { master_status = _VoskGenericTestTimesyncMasterMode(master_, master, &stop_master); });
    std::thread s([&] { slave_status = _VoskGenericTestTimesyncSlaveMode(slave_, slave, &stop_slave); });
    {
      std::unique_lock<std::mutex> lock(watch->mutex);
      const bool finished = watch->turn_changed.wait_for(lock, std::chrono::seconds(60), [&] { return watch->done; });
      EXPECT_TRUE(finished) << "the exchanges did not complete in time";
      watch->done = true;
      watch->turn_changed.notify_all();
    }
    std::atomic_ref<std::int32_t>(stop_slave).store(1, std::memory_order_relaxed);
    s.join();
    std::atomic_ref<std::int32_t>(stop_master).store(1, std::memory_order_relaxed);
    m.join();
    for (VOSK_ADAPTER_NODE* n : nodes) {
      n->CallbackInterval = 0;
      n->Callback = nullptr;
      // Frames that arrived after the loops stopped, and the stamps they
      // latched, do not belong to the next run.
      (void)OxaFlushRxQueue(n->AdapterHandle, 0);
      (void)OxaClearTimeSyncRxTimestamp(n->AdapterHandle);
      (void)OxaClearTimeSyncTxTimestamp(n->AdapterHandle);
    }
    EXPECT_EQ(master_status, OXA_SUCCESS);
    EXPECT_EQ(slave_status, OXA_SUCCESS);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* master_ = nullptr;
  static inline VOSK_ADAPTER_NODE* slave_ = nullptr;
};
