// The simulated 10G controller behind the test routes: a machine in a
// temporary directory with one 10G function, reached in-process (registers
// through the model, configuration words through the function, delays
// through the machine's virtual clock).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_test_device.h"

namespace sim {
class TempMachine;
class VarnModel;
struct PciFunction;
}  // namespace sim

namespace varn_test {

class ModelDevice : public Device {
 public:
  // model: the function's "model" object (its "kind" is filled in).
  explicit ModelDevice(nlohmann::json model, std::uint8_t revision = 1);
  ~ModelDevice() override;

  std::uint32_t Read32(std::uint32_t offset) override;
  void Write32(std::uint32_t offset, std::uint32_t value) override;
  std::uint16_t ReadConfig16(std::uint32_t offset) override;
  void WriteConfig16(std::uint32_t offset, std::uint16_t value) override;
  void Delay(std::uint32_t microseconds) override;
  std::uint64_t NowUs() override;

  sim::VarnModel& model() { return *model_; }
  // Misuse the model logged (accesses without the software's sync bit ...).
  std::vector<std::string> Misuse();
  // Unloads the machine and loads it again from its saved NVM image.
  void PowerCycle();

 private:
  void Find();

  std::unique_ptr<sim::TempMachine> machine_;
  sim::PciFunction* function_ = nullptr;
  sim::VarnModel* model_ = nullptr;
};

}  // namespace varn_test
