// The per-queue ring records of the transmit and receive queues, the same
// in the 1G and the 10G adapter modules.
#pragma once
#include <cstdint>

struct OXA_RX_QUEUE_RECORD {
  std::uint64_t RingPhysicalAddress;
  void* Ring;
  void* ShadowRing;
  std::uint32_t DescriptorCount;
  std::uint32_t NextToClean;
  std::uint32_t ReadyCount;
  std::uint64_t* BufferPhysicalAddresses;
  void** Buffers;
  std::uint32_t BufferCount;
  std::uint32_t HeadRegister;
  std::uint32_t TailRegister;
  std::uint32_t DescriptorType;
};

struct OXA_TX_QUEUE_RECORD {
  std::uint64_t RingPhysicalAddress;
  void* Ring;
  std::uint32_t DescriptorCount;
  std::uint32_t NextToUse;
  std::uint32_t CleanIndex;
  std::uint32_t FreeCount;
  std::uint32_t HeadRegister;
  std::uint32_t TailRegister;
  std::uint64_t HeadWriteBackPhysicalAddress;
  volatile std::uint32_t* HeadWriteBack;
  std::uint32_t DescriptorType;  // 0 legacy, 1 advanced
  std::uint32_t* BufferIndexes;  // one pool slot per descriptor, -1: none
};
