// The fixture of the 100G test-queue tests on the fake controller: an
// adapter opened once per test, given queue arrays and the transmit/receive
// operations, with the test playing the hardware's part on the rings (write-
// back, head register, completion cache).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace norl_test {

// Queue registers as the tests name them.
inline constexpr std::uint32_t TxHeadRegister(std::uint32_t q) { return 0xE0000 + 4 * q; }
inline constexpr std::uint32_t TxTailRegister(std::uint32_t q) { return 0x2C0000 + 4 * q; }
inline constexpr std::uint32_t RxControlRegister(std::uint32_t q) { return 0x120000 + 4 * q; }
inline constexpr std::uint32_t RxTailRegister(std::uint32_t q) { return 0x290000 + 4 * q; }
inline constexpr std::uint32_t RxQueueRegister(std::uint32_t q) { return 0x292000 + 4 * q; }
inline constexpr std::uint32_t CqAddressLowRegister(std::uint32_t id) { return 0xF0800 + 4 * id; }
inline constexpr std::uint32_t CqAddressHighRegister(std::uint32_t id) { return 0xF1000 + 4 * id; }
inline constexpr std::uint32_t CqLengthRegister(std::uint32_t id) { return 0xF1800 + 4 * id; }
inline constexpr std::uint32_t CqGenerationRegister(std::uint32_t id) { return 0xF2000 + 4 * id; }
inline constexpr std::uint32_t CqAssociationRegister(std::uint32_t id) { return 0xF2800 + 4 * id; }
inline constexpr std::uint32_t CqCacheRegister(std::uint32_t id, std::uint32_t k) {
  return 0xF3800 + 0x800 * k + 4 * id;
}
inline constexpr std::uint32_t kNoBuffer = 0xFFFFFFFF;

inline std::uint64_t Qword(const void* base, std::uint32_t byte_offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + byte_offset, sizeof(value));
  return value;
}

inline void SetQword(void* base, std::uint32_t byte_offset, std::uint64_t value) {
  std::memcpy(static_cast<std::uint8_t*>(base) + byte_offset, &value, sizeof(value));
}

class NorlTxRxTest : public NorlModuleTest {
 protected:
  // Opens the adapter and gives it tx and rx queues and the operations.
  void OpenQueues(std::uint32_t tx, std::uint32_t rx) {
    ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
    NORL_FAMILY_RECORD* f = family();
    f->tx_queue_count = tx;
    f->rx_queue_count = rx;
    f->current_tx_queue = 0;
    f->current_rx_queue = 0;
    f->tx_rings = OxaAllocateMemory(tx * static_cast<std::uint32_t>(sizeof(NORL_TX_RING)), __FILE__, __LINE__);
    f->rx_rings = OxaAllocateMemory(rx * static_cast<std::uint32_t>(sizeof(NORL_RX_RING)), __FILE__, __LINE__);
    _OxaNorlSetupTxRxOperations(record());
    ASSERT_EQ(_OxaNorlGetMaximumFrameSize(handle(), nullptr), OXA_SUCCESS);
  }

  void TearDown() override {
    if (handle() != nullptr && family() != nullptr && family()->tx_rings != nullptr) {
      // Queues the test left enabled are shown disabled so that they free.
      for (std::uint32_t q = 0; q < family()->rx_queue_count; ++q) dev().SetRegister(RxControlRegister(q), 0);
      (void)_OxaNorlFreeTransmitResources(handle());
      (void)_OxaNorlFreeReceiveResources(handle());
      (void)_OxaNorlReleaseCompletionQueue(handle());
      OxaFreeMemory(family()->tx_rings, __FILE__, __LINE__);
      OxaFreeMemory(family()->rx_rings, __FILE__, __LINE__);
      family()->tx_rings = nullptr;
      family()->rx_rings = nullptr;
    }
    NorlModuleTest::TearDown();
  }

  NORL_TX_RING* tx(std::uint32_t q = 0) { return _OxaNorlTxRing(handle(), q); }
  NORL_RX_RING* rx(std::uint32_t q = 0) { return _OxaNorlRxRing(handle(), q); }
  OXA_TRANSMIT_BUFFER_POOL& pool() { return record()->TransmitBufferPool; }

  // Allocates the rings and sets receive queue 0 up, its enable showing at once.
  void SetUpReceive(std::uint32_t count) {
    ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), count, nullptr), OXA_SUCCESS) << Log();
    dev().SetRegister(RxControlRegister(0), 5);
    ASSERT_EQ(_OxaNorlSetupReceiveStructuresPerQueue(handle(), 0), OXA_SUCCESS) << Log();
  }

  // The receive context of a queue as the registers hold it, and a field of it.
  std::vector<std::uint32_t> RxContext(std::uint32_t q) {
    std::vector<std::uint32_t> image;
    for (std::uint32_t i = 0; i < 8; ++i) image.push_back(dev().Register(0x280000 + 0x2000 * i + 4 * q));
    return image;
  }
  static std::uint64_t Field(const std::vector<std::uint32_t>& image, std::uint32_t lsb, std::uint32_t width) {
    std::uint64_t value = 0;
    for (std::uint32_t b = 0; b < width; ++b) {
      const std::uint32_t bit = lsb + b;
      if ((image[bit / 32] >> (bit % 32)) & 1) value |= 1ull << b;
    }
    return value;
  }
};

}  // namespace norl_test
