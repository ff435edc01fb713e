// What the 10G hardware-code tests need of a device: 32-bit registers, PCI
// configuration words and the virtual time the code's delays advance. The
// hardware code reaches the device through the OS-service routes that
// DeviceRoutes installs, so the same record and routines run against the
// small fake or the simulated controller.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_type.h"

namespace varn_test {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint32_t Read32(std::uint32_t offset) = 0;
  virtual void Write32(std::uint32_t offset, std::uint32_t value) = 0;
  virtual std::uint16_t ReadConfig16(std::uint32_t offset) = 0;
  virtual void WriteConfig16(std::uint32_t offset, std::uint16_t value) = 0;
  // Moves virtual time forward.
  virtual void Delay(std::uint32_t microseconds) = 0;
  virtual std::uint64_t NowUs() = 0;

  // Register writes the software made, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  // Register reads the software made, in order.
  std::vector<std::uint32_t> reads;
};

// Routes the hardware code's register, configuration and delay services to
// a device for as long as it lives.
class DeviceRoutes {
 public:
  explicit DeviceRoutes(Device* device);
  ~DeviceRoutes();
  DeviceRoutes(const DeviceRoutes&) = delete;
  DeviceRoutes& operator=(const DeviceRoutes&) = delete;
};

// A record as the adapter module prepares it before the shared-code set-up.
void PrepareRecord(VARN_HW* hw, std::uint16_t device_id, std::uint8_t revision = 1);

}  // namespace varn_test
