// An adapter record of the 10G family opened without hardware: its EEPROM
// (Shadow RAM) words, flash bytes and flash module table live in the test,
// the operation table holds small stand-ins for the family's EEPROM, flash
// and module routines, and the registers are a fake device whose host
// interface is served by a stand-in firmware (flash read 0x30, write 0x32,
// erase 0x35, apply 0x34, activate 0x38, update behaviour 0x39).
// One instance at a time.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"

namespace varn_test {

class FakeVarnAdapter {
 public:
  // A host request the firmware received.
  struct Request {
    std::uint8_t code;
    std::uint32_t address;  // flash byte address (0x30/0x32/0x35)
    std::uint32_t count;    // bytes (0x30/0x32), sectors (0x35), module code (0x34)
    std::uint32_t length;   // request bytes
    std::uint64_t at_us;    // virtual time when it arrived
    bool ownership_held;    // flash ownership was held meanwhile
  };
  // A flash module: its pointer word (4 KB units in the EEPROM) and size.
  struct Module {
    std::uint32_t pointer_word;
    std::uint32_t size;
  };

  FakeVarnAdapter(std::uint64_t mac_type, std::uint32_t eeprom_words, std::uint32_t flash_bytes);
  ~FakeVarnAdapter();
  FakeVarnAdapter(const FakeVarnAdapter&) = delete;
  FakeVarnAdapter& operator=(const FakeVarnAdapter&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return record_; }
  // PCI function of the adapter's location.
  void SetFunction(std::uint32_t function);
  // Requests with this code.
  std::vector<Request> RequestsOf(std::uint8_t code) const;
  // Flash byte offset of a module (from its pointer word), or ~0u.
  std::uint32_t ModuleOffset(std::uint32_t id) const;
  std::uint16_t Word(std::uint32_t address) const { return eeprom[address]; }

  VARN_ADAPTER family{};
  FakeDevice device;
  std::vector<std::uint16_t> eeprom;
  std::vector<std::uint8_t> flash;
  std::map<std::uint32_t, Module> modules;
  std::set<std::uint32_t> unreadable_words;  // device words whose read fails
  std::set<std::uint32_t> unwritable_words;  // device words whose write fails (nothing written)
  std::vector<std::uint32_t> word_writes;    // addresses written one by one
  OXA_STATUS buffer_write_status = OXA_SUCCESS;
  std::uint32_t buffer_writes = 0;
  std::uint32_t checksum_updates = 0;
  std::uint32_t reloads = 0;
  std::uint32_t protection_mode = 1;
  std::vector<Request> requests;
  int failing_request = -1;       // this request (index) answers status 0
  std::uint8_t apply_status = 1;  // the apply request's answer
  std::uint8_t update_behavior = 0;
  bool counter_rises = true;      // the progress counter rises after 0x38
  std::uint32_t counter = 5;
  std::uint32_t acquires = 0;
  std::uint32_t releases = 0;

 private:
  void Serve(std::uint32_t& control);

  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  DeviceRoutes routes_{&device};
  bool activated_ = false;
};

}  // namespace varn_test
