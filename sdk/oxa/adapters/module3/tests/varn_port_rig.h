// A 10G port record set up by the shared-code set-up over the simulated
// controller, for the receive-filter and flow-control tests: the tests drive
// the SDK routines and ask the model what it now does with frames (which
// addresses and VLANs it takes, its pause and buffer settings).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_model_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sim/devices/varn_model.h"

namespace varn_test {

using Mac = std::array<std::uint8_t, 6>;

class PortRig {
 public:
  explicit PortRig(std::uint16_t device_id, nlohmann::json model = nlohmann::json::object()) {
    model["device_id"] = device_id;
    device_ = std::make_unique<ModelDevice>(std::move(model));
    routes_ = std::make_unique<DeviceRoutes>(device_.get());
    PrepareRecord(&hw, device_id);
    EXPECT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
    device_->writes.clear();
  }
  ~PortRig() {
    const std::vector<std::string> misuse = device_->Misuse();
    EXPECT_TRUE(misuse.empty()) << misuse.front();
    routes_.reset();
  }

  sim::VarnTables& tables() { return device_->model().tables(); }
  ModelDevice& device() { return *device_; }
  std::uint32_t Rd(std::uint32_t offset) { return device_->Read32(offset); }
  void Wr(std::uint32_t offset, std::uint32_t value) { device_->Write32(offset, value); }
  // Writes the software made to one register since the last Forget().
  std::vector<std::uint32_t> WritesTo(std::uint32_t offset) const {
    std::vector<std::uint32_t> out;
    for (const auto& [o, v] : device_->writes)
      if (o == offset) out.push_back(v);
    return out;
  }
  std::size_t WriteCount() const { return device_->writes.size(); }
  void Forget() { device_->writes.clear(); }

  VARN_HW hw;

 private:
  std::unique_ptr<ModelDevice> device_;
  std::unique_ptr<DeviceRoutes> routes_;
};

// An address list walked the way the SDK's list updates expect: six bytes
// per address, the pool taken from a parallel table when one is given.
struct AddressList {
  std::vector<std::uint8_t> bytes;
  static std::uint8_t* Next(VARN_HW*, std::uint8_t** cursor, std::uint32_t* pool) {
    std::uint8_t* address = *cursor;
    *cursor += 6;
    *pool = 0;
    return address;
  }
  void Add(const Mac& mac) { bytes.insert(bytes.end(), mac.begin(), mac.end()); }
  std::uint32_t count() const { return static_cast<std::uint32_t>(bytes.size() / 6); }
  std::uint8_t* data() { return bytes.data(); }
};

}  // namespace varn_test
