// A small PCI topology for the PCI tests: a hot-plug root port (0:1.0, slot
// 21) above a switch (upstream port 1:0.0, downstream port 2:0.0) with an
// adapter at 3:0.0 (power management at 0x40, PCI Express at 0x60, a 64-bit
// memory BAR above 4 GB and an I/O BAR), and a plain function at 0:2.0.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/machine_loader.h"

namespace pci_test {

inline std::string Hex(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>((value >> (8 * i)) & 0xFF));
    out += b;
  }
  return out;
}

// Data bytes of a PCI Express capability after its id and next pointer.
inline std::string ExpressData(std::uint16_t device_control, std::uint32_t slot_capabilities,
                               std::uint16_t slot_control, std::uint16_t slot_status) {
  return Hex(0x0042, 2) + Hex(0x8000, 4) + Hex(device_control, 2) + Hex(0, 2) + Hex(0, 4) + Hex(0, 2) + Hex(0, 2) +
         Hex(slot_capabilities, 4) + Hex(slot_control, 2) + Hex(slot_status, 2);
}

inline nlohmann::json Port(const char* name, unsigned bus, unsigned device, unsigned secondary, unsigned subordinate,
                           std::uint16_t device_id, std::uint32_t slot_capabilities, std::uint16_t device_control = 0) {
  using nlohmann::json;
  return json{{"name", name},
              {"bus", bus},
              {"device", device},
              {"vendor_id", "0x1F5A"},
              {"device_id", device_id},
              {"class_code", "0x060400"},
              {"bridge", {{"secondary_bus", secondary}, {"subordinate_bus", subordinate}}},
              {"capabilities",
               json::array({{{"id", 16}, {"offset", "0x40"},
                             {"data", ExpressData(device_control, slot_capabilities, 0x0020, slot_capabilities != 0 ? 0x0040 : 0)}}})},
              {"config", json::array({{{"offset", 0x40 + 24}, {"width", 2}, {"value", 0x0020}, {"write_mask", 0x1FFF}},
                                      {{"offset", 0x40 + 8}, {"width", 2}, {"value", device_control},
                                       {"write_mask", 0x7FFF}}})}};
}

// Slot capabilities of the root port: slot 21, hot-plug capable, power
// controller and power indicator present.
inline constexpr std::uint32_t kRootSlotCapabilities = (21u << 19) | 0x40 | 0x10 | 0x02;

inline nlohmann::json Adapter(unsigned bus, std::uint16_t device_id, std::uint16_t device_control = 0) {
  using nlohmann::json;
  return json{{"name", "adapter"},
              {"bus", bus},
              {"device", 0},
              {"vendor_id", "0x1F5A"},
              {"device_id", device_id},
              {"subsystem_vendor_id", "0x1F5A"},
              {"subsystem_id", "0x0007"},
              {"revision", 3},
              {"class_code", "0x020000"},
              {"interrupt_line", 11},
              {"bars", json::array({{{"index", 0}, {"kind", "memory64"}, {"base", "0x300000000"}, {"size", "0x20000"}},
                                    {{"index", 2}, {"kind", "io"}, {"base", "0xE000"}, {"size", "0x20"}}})},
              {"capabilities",
               json::array({{{"id", 1}, {"offset", "0x40"}, {"data", "0300"}},
                            {{"id", 16}, {"offset", "0x60"}, {"data", ExpressData(device_control, 0, 0, 0)}}})},
              {"config", json::array({{{"offset", 0x60 + 8}, {"width", 2}, {"value", device_control},
                                       {"write_mask", 0x7FFF}},
                                      {{"offset", 0xE4}, {"width", 4}, {"value", 0x11223344},
                                       {"write_mask", "0xFFFFFFFF"}}})}};
}

inline nlohmann::json Plain(unsigned bus, unsigned device, std::uint16_t device_id) {
  return nlohmann::json{{"name", "plain"},   {"bus", bus},          {"device", device},
                        {"vendor_id", "0x1234"}, {"device_id", device_id}, {"class_code", "0x0C0300"}};
}

// The whole topology; adapter_bus 3 puts the adapter behind the switch.
inline nlohmann::json Description(std::uint16_t adapter_device_control = 0x20, std::uint16_t port_device_control = 0) {
  nlohmann::json d = sim::DefaultDescription();
  d["pci"]["functions"] = nlohmann::json::array(
      {Port("root", 0, 1, 1, 3, 0x0A01, kRootSlotCapabilities, 0), Port("upstream", 1, 0, 2, 3, 0x0A02, 0, 0),
       Port("downstream", 2, 0, 3, 3, 0x0A03, 0, port_device_control), Adapter(3, 0x1234, adapter_device_control),
       Plain(0, 2, 0x5678)});
  return d;
}

}  // namespace pci_test
