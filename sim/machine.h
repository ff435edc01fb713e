// The simulated machine: the Windows host state, the PCI functions with their
// device models, physical memory (BAR windows, DMA memory, RAM regions), port
// I/O, the mappings of physical ranges and the kernel-driver stand-in.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/devicetree.h"
#include "sim/firmware_tables.h"
#include "sim/host_state.h"
#include "sim/pci.h"

namespace sim {

class Driver;

// A physical RAM region with contents (firmware tables and the like).
struct MemoryRegion {
  std::uint64_t base = 0;
  std::vector<std::uint8_t> bytes;
};

enum class MappingKind { kKernel, kProcess };

struct Mapping {
  std::uint64_t virtual_address = 0;
  std::uint64_t physical_address = 0;
  std::uint64_t length = 0;
  MappingKind kind = MappingKind::kKernel;
};

struct DmaBlock {
  std::uint8_t* host = nullptr;
  std::uint64_t physical_address = 0;
  std::uint64_t size = 0;
  bool process = false;
};

// Physical addresses handed out for DMA memory start here.
inline constexpr std::uint64_t kDmaPhysicalBase = 0x40000000ull;

// The machine's lock: one thread at a time runs in the machine and its
// kernel-driver stand-in, and the thread inside may enter again (a device
// model reaches back into memory while it answers an access). Entering
// uncontended costs one atomic exchange; entering again costs none.
class MachineLock {
 public:
  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The lock of the machine folder a run holds (see LockMachineFolder);
  // declared first, so it is released after everything else is destroyed.
  std::shared_ptr<void> folder_lock;
  // Unique per machine built in this process: handles from another machine are stale.
  const std::uint64_t serial;
  std::filesystem::path directory;
  bool strict_requests = true;
  // False for a machine loaded only to describe it: nothing is written back.
  bool save_nvm = true;
  HostState host;
  std::vector<std::unique_ptr<PciFunction>> functions;
  std::vector<MemoryRegion> memory;
  FirmwareTables firmware;
  // The operating system's device tree, in enumeration order.
  std::vector<OsDevice> os_devices;
  // Registry value names as written (see RegistryNameKey).
  std::map<std::string, std::string> registry_names;

  // Lets every device model see the finished machine. Called once after loading.
  void AttachModels();

  PciFunction* FindFunction(std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                            std::uint8_t function);
  // Functions that appear and go at run time (virtual functions of an SR-IOV
  // device): the added function's model is attached at once; removing one
  // takes its BAR windows off the bus. Null / false for a taken location or
  // a function the machine does not hold.
  PciFunction* AddFunction(std::unique_ptr<PciFunction> function);
  bool RemoveFunction(const PciFunction* function);
  PciFunction* FindByLocationWord(std::uint32_t word);

  // Physical memory as a device or the driver sees it. False: nothing there.
  bool ReadPhysical(std::uint64_t address, unsigned width, std::uint64_t* value);
  bool WritePhysical(std::uint64_t address, unsigned width, std::uint64_t value);
  bool ReadPhysicalBlock(std::uint64_t address, void* out, std::size_t count);
  bool WritePhysicalBlock(std::uint64_t address, const void* data, std::size_t count);
  // True when every byte of the range lies in one BAR window, DMA block or RAM region.
  bool IsPhysicalRangeBacked(std::uint64_t address, std::uint64_t length);

  // Port I/O: the 0xCF8/0xCFC configuration mechanism and I/O BARs; other
  // ports read all-ones and ignore writes.
  std::uint32_t ReadPort(std::uint64_t port, unsigned width);
  void WritePort(std::uint64_t port, unsigned width, std::uint32_t value);

  // DMA memory: real host memory with a physical address. Null when refused.
  void* AllocateDma(std::uint32_t size, std::uint32_t alignment, bool process,
                    std::uint64_t* physical_address);
  bool FreeDma(std::uint64_t virtual_address);
  std::vector<DmaBlock> DmaBlocks() const;
  // The physical address behind a virtual address the driver handed out (a
  // mapping or a DMA block); 0 when none.
  std::uint64_t PhysicalAddressOf(std::uint64_t virtual_address);

  // Mappings of physical ranges: addresses in the reserved window (see
  // mapping_window.h). 0 when the range is not backed.
  std::uint64_t Map(std::uint64_t physical_address, std::uint64_t length, MappingKind kind);
  bool Unmap(std::uint64_t virtual_address, MappingKind kind);
  std::vector<Mapping> Mappings() const;

  // Accesses through a virtual address the driver handed out (mapping or DMA
  // block). False when the whole range is not mapped or allocated.
  bool ReadVirtual(std::uint64_t address, unsigned width, std::uint64_t* value);
  bool WriteVirtual(std::uint64_t address, unsigned width, std::uint64_t value);
  bool IsVirtualRangeValid(std::uint64_t address, std::uint64_t length);
  bool ReadVirtualBlock(std::uint64_t address, void* out, std::size_t count);
  bool WriteVirtualBlock(std::uint64_t address, const void* data, std::size_t count);
  // Copies and fills between driver-handed addresses: memory to memory at
  // once, device windows through their accesses. False when a range is not
  // wholly mapped or allocated.
  bool CopyVirtualBlock(std::uint64_t destination, std::uint64_t source, std::size_t count);
  bool FillVirtualBlock(std::uint64_t destination, std::uint8_t value, std::size_t count);

  Driver& driver();
  // Held by the driver stand-in for a whole request; device models and the
  // machine's own entry points take it again on the same thread.
  MachineLock& lock() const { return mutex_; }

  // Writes what the NVM image files have not taken yet (changes are written
  // as the devices make them; see NvmImage). A save that fails is reported on
  // stderr ("torq: cannot save <image>: <reason>", once per image and
  // reason) and counted; the image stays changed, so the next call tries
  // again. False (with the first message in error) when any save failed.
  bool FlushNvm(std::string* error = nullptr);
  // Saves that failed on this machine so far.
  std::uint64_t save_failures() const;

  // Models that act on the virtual clock (frames in flight on a cable) are
  // told after the driver stand-in's delays move it; each runs under the
  // machine's lock. Listeners live as long as the machine.
  void AddTimeListener(std::function<void()> listener);
  void TimeAdvanced();

 private:
  std::vector<std::function<void()>> time_listeners_;
  struct Route;
  bool RoutePhysical(std::uint64_t address, std::uint64_t length, Route* route);
  bool TranslateVirtual(std::uint64_t address, std::uint64_t length, std::uint64_t* physical,
                        std::uint8_t** host_pointer);
  bool ReadPhysicalLocked(std::uint64_t address, unsigned width, std::uint64_t* value);
  bool WritePhysicalLocked(std::uint64_t address, unsigned width, std::uint64_t value);
  bool ReadPhysicalBlockLocked(std::uint64_t address, void* out, std::size_t count);
  bool WritePhysicalBlockLocked(std::uint64_t address, const void* data, std::size_t count);
  bool ReadVirtualBlockLocked(std::uint64_t address, void* out, std::size_t count);
  bool WriteVirtualBlockLocked(std::uint64_t address, const void* data, std::size_t count);

  // Decoded BAR windows of all functions, rebuilt when a BAR register
  // changes anywhere or functions come and go. Sorted by base for a binary
  // search; when windows overlap (software may program them so) the lookup
  // goes through them in function and BAR order, as the bus decodes.
  struct WindowRoute {
    std::uint64_t base;
    std::uint64_t size;
    PciFunction* function;
    int bar;
  };
  struct WindowTable {
    std::vector<WindowRoute> in_order;   // function order, then BAR order
    std::vector<WindowRoute> by_base;
    bool overlapping = false;
    const WindowRoute* Find(std::uint64_t address, std::uint64_t length) const;
  };
  void RefreshWindows();
  WindowTable memory_windows_;
  WindowTable io_windows_;
  bool windows_valid_ = false;
  std::uint64_t windows_bar_changes_ = 0;
  std::size_t windows_function_count_ = 0;
  std::uint64_t window_rebuilds_ = 0;  // counts the rebuilds of the tables

  // The routes of the latest virtual accesses that reached a BAR, each kept
  // for the virtual range that one mapping gives of one BAR window: register
  // loops go through the same few mappings and windows access after access
  // (a status register and a flash window in turn, say), and an access
  // inside a kept range takes its route without the two table lookups. A
  // route holds while no mapping was made or removed and the window tables
  // were not rebuilt (and none is kept while windows overlap).
  struct VirtualBarRoute {
    bool valid = false;
    std::uint64_t begin = 0;  // the virtual range [begin, end)
    std::uint64_t end = 0;
    std::uint64_t offset_at_begin = 0;  // the BAR offset of begin
    PciFunction* function = nullptr;
    int bar = -1;
    std::uint64_t mapping_changes = 0;
    std::uint64_t window_rebuilds = 0;
  };
  static constexpr std::size_t kKeptBarRoutes = 4;
  std::array<VirtualBarRoute, kKeptBarRoutes> bar_routes_{};
  std::size_t next_bar_route_ = 0;  // the slot the next new route takes
  std::uint64_t mapping_changes_ = 0;  // counts mappings made and removed
  // The kept route whose range holds a virtual access, or null.
  const VirtualBarRoute* CachedBarRoute(std::uint64_t address, std::uint64_t length);
  // A virtual access that no kept route holds (the lock held).
  bool ReadVirtualUncached(std::uint64_t address, unsigned width, std::uint64_t* value);
  bool WriteVirtualUncached(std::uint64_t address, unsigned width, std::uint64_t value);
  // Keeps the route of a virtual access that reached a BAR.
  void RememberBarRoute(std::uint64_t address, std::uint64_t length, std::uint64_t physical);

  mutable MachineLock mutex_;
  std::vector<Mapping> mappings_;  // sorted by virtual address; they never overlap
  std::vector<DmaBlock> dma_;      // in allocation order
  std::vector<DmaBlock> dma_by_physical_;  // the same blocks sorted by physical address
  std::vector<DmaBlock> dma_by_host_;      // and by host address
  const DmaBlock* FindDmaByPhysical(std::uint64_t address, std::uint64_t length) const;
  const DmaBlock* FindDmaByHost(std::uint64_t address, std::uint64_t length) const;
  std::vector<DmaBlock> free_dma_;  // freed blocks, taken again by later allocations
  struct DmaArena {
    std::uint8_t* base;
    std::uint64_t size;
    std::uint64_t used;
  };
  std::vector<DmaArena> dma_arenas_;
  std::uint8_t* CarveDma(std::uint64_t size, std::uint64_t align);
  std::uint64_t next_dma_physical_ = kDmaPhysicalBase;
  std::uint32_t config_address_latch_ = 0;
  std::unique_ptr<Driver> driver_;
  std::uint64_t save_failures_ = 0;
  std::set<std::string> reported_saves_;
};

}  // namespace sim
