// A small stand-in for a 10G controller: a register file whose registers can
// be given behaviour (a function run on read or write), PCI configuration
// words, and a virtual clock. Tests give it just the behaviour they need.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

#include "sdk/oxa/adapters/module3/tests/varn_test_device.h"

namespace varn_test {

class FakeDevice : public Device {
 public:
  // Called with the stored value; returns what the read sees (and may change
  // the stored value through the reference).
  using ReadHook = std::function<std::uint32_t(std::uint32_t& stored)>;
  // Called with the stored value and the value written; stores what it likes.
  using WriteHook = std::function<void(std::uint32_t& stored, std::uint32_t written)>;

  std::uint32_t Read32(std::uint32_t offset) override;
  void Write32(std::uint32_t offset, std::uint32_t value) override;
  std::uint16_t ReadConfig16(std::uint32_t offset) override { return config[offset]; }
  void WriteConfig16(std::uint32_t offset, std::uint16_t value) override { config[offset] = value; }
  void Delay(std::uint32_t microseconds) override { now_us_ += microseconds; }
  std::uint64_t NowUs() override { return now_us_; }

  // Reads of one register so far.
  std::size_t ReadsOf(std::uint32_t offset) const;
  std::size_t WritesTo(std::uint32_t offset) const;

  std::unordered_map<std::uint32_t, std::uint32_t> regs;
  std::map<std::uint32_t, std::uint16_t> config;
  std::map<std::uint32_t, ReadHook> on_read;
  std::map<std::uint32_t, WriteHook> on_write;

 private:
  std::uint64_t now_us_ = 0;
};

}  // namespace varn_test
