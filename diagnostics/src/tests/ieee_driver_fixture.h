// The IEEE driver's test bench: the 1G adapter node with its MAC's capture
// file (DiagEngineNodeTest), and a stopper thread that sets a run's stop flag
// once the wire or the registers show what the test waits for.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_words.h"

// Sets *stop to 1 once ready() holds (polled every millisecond of real time),
// or after a real-time guard so a broken run cannot hang the suite; the guard
// counts as a failure of the test.
class IeeeStopper {
 public:
  IeeeStopper(std::int32_t* stop, std::function<bool()> ready) : stop_(stop) {
    thread_ = std::thread([this, ready = std::move(ready)] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
          timed_out_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      vosk_words::SetStop(stop_);
    });
  }
  ~IeeeStopper() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool timed_out() const { return timed_out_; }

 private:
  std::int32_t* stop_;
  std::atomic<bool> timed_out_{false};
  std::thread thread_;
};

class IeeeOneGWireTest : public DiagEngineNodeTest<DiagFamily::k1G> {
 protected:
  // Captured() counts frames from here on.
  void MarkCapture() { captured_before_ = DiagReadCapture(*capture_).size(); }
  std::uintmax_t CaptureBytes() {
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(*capture_, ec);
    return ec ? 0 : n;
  }
};
