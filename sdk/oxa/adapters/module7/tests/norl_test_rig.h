// The fixture of the 100G hardware-code tests: a device behind an adapter
// record, a hardware record on it, a counting stand-in for the module's
// tools-queue pair (which can be told to fail), and the debug log of the test.
// Virtual time comes from a simulated machine whose kernel-driver stand-in
// turns every delay of the OS layer into a step of its clock.
//
// The device is the small fake of this folder or the simulated 100G
// controller of that machine. NORL_TEST runs one body on both (tests Fake and
// Model of the suite <fixture>_<name>); NORL_INSTANTIATE instantiates a
// parameterised suite for both (the model's instantiation is named
// Model<prefix>); NORL_MODEL_TEST runs on the model alone. Plain TEST_F and
// TEST_P run on the fake only: they use a knob only the fake has, or no
// device at all.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "sdk/oxa/adapters/module7/norl_type.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_device.h"

namespace sim {
class Machine;
}  // namespace sim

namespace norl_test {

enum class DeviceKind { kFake, kModel };

// The device the tests run against: the fake in this folder, or the
// simulated controller of a freshly loaded machine.
std::unique_ptr<Device> MakeDevice(DeviceKind kind = DeviceKind::kFake);

// The device the running test asks for: the model for the test Model of a
// NORL_TEST suite and for a Model... instantiation, else the fake.
DeviceKind CurrentDeviceKind();

// What the module function of the test machine is: its device id and PCI
// revision (0: rings only; 1 and later: the command window too).
struct ModuleIdentity {
  std::uint16_t device_id;
  std::uint8_t revision;
};

// The test machine loaded afresh, its module function ("norl1") with that
// identity; the process's current machine.
sim::Machine& FreshModuleMachine(const ModuleIdentity& identity);

// The counting stand-in for the module's tools-queue pair and reset field.
struct ModuleDouble {
  int acquired = 0;
  int released = 0;
  int acquire_calls = 0;
  OXA_STATUS acquire_result = OXA_SUCCESS;
  OXA_STATUS release_result = OXA_SUCCESS;
  std::uint32_t required_reset = 0;
  BOOLEAN base_driver_mode = FALSE;
};

// Debug masks the tests capture: the hardware code's text, the window's
// errors and reset lines, and the "Entering" lines.
inline constexpr std::uint32_t kCapturedMasks = 0x40 | 0x800000 | 0x80000 | 0x10000;

class NorlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The log written since the test began (or since ClearLog).
  std::string Log();
  void ClearLog();
  // Sets up the admin queue (type 1) with the given entries and clears the
  // device's record of writes and commands.
  void OpenAdminQueue(std::uint16_t entries = 32);
  // The hardware record in tools queue mode on a revision that offers the window.
  void UseWindow();
  std::uint64_t NowUs() { return device_->NowUs(); }

  DeviceKind kind_ = DeviceKind::kFake;
  std::unique_ptr<Device> device_;
  Device& dev() { return *device_; }
  NORL_HW hw_{};
  ModuleDouble module_;

 private:
  std::filesystem::path log_path_;
};

// Counts occurrences of text in a log.
int Count(const std::string& log, const std::string& text);

}  // namespace norl_test

#define NORL_TEST(fixture, name)                         \
  class fixture##_##name : public fixture {              \
   protected:                                            \
    void Body();                                         \
  };                                                     \
  TEST_F(fixture##_##name, Fake) { Body(); }             \
  TEST_F(fixture##_##name, Model) { Body(); }            \
  void fixture##_##name::Body()

// A test of the model alone: its own data decides the outcome.
#define NORL_MODEL_TEST(fixture, name)                   \
  class fixture##_##name : public fixture {              \
   protected:                                            \
    void Body();                                         \
  };                                                     \
  TEST_F(fixture##_##name, Model) { Body(); }            \
  void fixture##_##name::Body()

#define NORL_INSTANTIATE(prefix, suite, ...)                     \
  INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__);          \
  INSTANTIATE_TEST_SUITE_P(Model##prefix, suite, __VA_ARGS__)
