// A small machine of 1G copper adapters, one per PHY identifier, opened once
// per suite; tests find a node by its PHY identifier and reach the PHY
// through the adapter layer (plain registers, pages, the debug port 29/30,
// the indirect pair 16/17 and MMD access through 13/14).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

// Builds a simulated machine with one 1G copper function per requested PHY identifier, initializes
// the adapters found on it and indexes their nodes by the identifier each PHY reports. A suite
// calls Open before its tests and Close after them; in between, tests fetch a node with NodeOf and
// pass it to the register helpers. Machine, list and map are static, so the tests of a suite also
// share the register values that earlier ones left behind.
class IeeeCopperBench : public testing::Test {
 protected:
  // One Hosmi copper function per PHY identifier, on buses 6, 7, ...
  static void Open(const std::vector<std::uint32_t>& phy_ids) {
    _OxaResetDebugState();
    // A value inherited from the calling environment would otherwise still be set during the
    // suite.
    unsetenv("TORQ_DEBUG_LOG");
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    nlohmann::json functions = nlohmann::json::array();
    // Bus, name and NVM file all follow this number, so three identifiers give hosmi6, hosmi7 and
    // hosmi8, each with its own file.
    int bus = 6;
    for (std::uint32_t id : phy_ids) {
      const std::string name = "hosmi" + std::to_string(bus);
      functions.push_back({
          {"name", name},
          {"bus", bus},
          {"device", 0},
          {"function", 0},
          {"vendor_id", OXA_MAKER_VENDOR_ID},
          {"device_id", 0x1A80},
          {"class_code", 0x020000},
          {"revision", 1},
          {"nvm", {{"file", name + ".nvm"}, {"size", 0x10000}}},
          {"model", {{"kind", "tolva"}, {"device_id", 0x1A80}, {"revision", 1}, {"phy", {{"id", id}}}}},
      });
      ++bus;
    }
    // The assignment copies the array, so it has to come after the loop.
    description["pci"]["functions"] = functions;
    // Must exist before the OS layer starts and the scan runs, since the scan is to find its
    // functions.
    machine_ = new sim::TempMachine(description);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    for (std::uint32_t k = 0;; ++k) {
      VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, k);
      if (node == nullptr) break;
      // An adapter that fails to initialize is skipped without failing the suite here; NodeOf then
      // returns null for its identifier.
      if (VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node) != OXA_SUCCESS) continue;
      std::uint32_t id = 0;
      // The key is read from the PHY, not taken from phy_ids. Equal identifiers would share one
      // key and the later node would replace the earlier, so they should be distinct.
      if (OxaGetPhyId(node->AdapterHandle, &id) == OXA_SUCCESS) nodes_[id] = node;
    }
  }

  static void Close() {
    // Nodes come from the list, so they are released before it is freed.
    for (auto& [id, node] : nodes_) (void)VoskReleaseAdapter(node);
    nodes_.clear();
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    // Keeps the next Open from starting with a handle that was just closed.
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
    // Deleted last, after the calls above that still work on its adapters.
    delete machine_;
    machine_ = nullptr;
  }

  // Returns null when no initialized adapter reported this identifier, so callers check the result
  // before use.
  static VOSK_ADAPTER_NODE* NodeOf(std::uint32_t phy_id) {
    const auto it = nodes_.find(phy_id);
    return it == nodes_.end() ? nullptr : it->second;
  }

  // PHY access as the tests see it.
  static std::uint16_t Reg(VOSK_ADAPTER_NODE* node, std::uint32_t reg) {
    // The 0 gives a defined result if a failed read writes nothing; the failure is recorded and
    // the test goes on.
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadPhyRegister16(node->AdapterHandle, reg, &value), OXA_SUCCESS) << "register " << reg;
    return value;
  }
  static void SetReg(VOSK_ADAPTER_NODE* node, std::uint32_t reg, std::uint16_t value) {
    EXPECT_EQ(OxaWritePhyRegister16(node->AdapterHandle, reg, value), OXA_SUCCESS) << "register " << reg;
  }
  static std::uint16_t PageReg(VOSK_ADAPTER_NODE* node, std::uint32_t page, std::uint32_t reg) {
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadPhyRegister16Ex(node->AdapterHandle, page, reg, &value), OXA_SUCCESS);
    return value;
  }
  // Debug port: 29 selects, 30 holds the data.
  static std::uint16_t Debug(VOSK_ADAPTER_NODE* node, std::uint16_t reg) {
    SetReg(node, 29, reg);
    return Reg(node, 30);
  }
  static void SetDebug(VOSK_ADAPTER_NODE* node, std::uint16_t reg, std::uint16_t value) {
    SetReg(node, 29, reg);
    SetReg(node, 30, value);
  }
  // Indirect pair: 16 the address, 17 the data.
  static std::uint16_t Indirect(VOSK_ADAPTER_NODE* node, std::uint16_t address) {
    // The address stays in register 16 afterwards. On PHYs where 16 is an ordinary register, this
    // overwrites its contents.
    SetReg(node, 16, address);
    return Reg(node, 17);
  }
  static void SetIndirect(VOSK_ADAPTER_NODE* node, std::uint16_t address, std::uint16_t value) {
    SetReg(node, 16, address);
    SetReg(node, 17, value);
  }
  // MMD access through 13/14.
  static std::uint16_t Mmd(VOSK_ADAPTER_NODE* node, std::uint16_t device, std::uint16_t reg) {
    SetReg(node, 13, device);
    SetReg(node, 14, reg);
    // Adding 0x4000 switches register 14 from address to data, so device 31 is written as 0x001F
    // and then 0x401F. Without this write the read would return the address.
    SetReg(node, 13, static_cast<std::uint16_t>(device + 0x4000));
    return Reg(node, 14);
  }
  static void SetMmd(VOSK_ADAPTER_NODE* node, std::uint16_t device, std::uint16_t reg, std::uint16_t value) {
    SetReg(node, 13, device);
    SetReg(node, 14, reg);
    // Without this switch to data the value would replace the register address set just before.
    SetReg(node, 13, static_cast<std::uint16_t>(device + 0x4000));
    SetReg(node, 14, value);
  }
  static std::uint32_t Mac(VOSK_ADAPTER_NODE* node, std::uint32_t reg) {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(node->AdapterHandle, reg, &value), OXA_SUCCESS);
    return value;
  }
  static void SetMac(VOSK_ADAPTER_NODE* node, std::uint32_t reg, std::uint32_t value) {
    EXPECT_EQ(OxaWriteMacRegister32(node->AdapterHandle, reg, value), OXA_SUCCESS);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  // Borrowed pointers, valid only until Close frees the list.
  static inline std::map<std::uint32_t, VOSK_ADAPTER_NODE*> nodes_;
};
