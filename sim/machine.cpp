/*
 * Carries each access of the simulated machine to whatever answers it. A virtual address is
 * translated through the sorted mappings or the DMA blocks; a physical one is routed to a BAR
 * window, a DMA block, a memory region or ECAM config space; a port goes to the config latch or an
 * I/O BAR. The access entry points take mutex_ and pass on to forms named Locked or Uncached,
 * which expect it held. The window tables and kept BAR routes are derived data, checked against
 * change counters before use, so code that alters mappings or functions has to move those counters
 * or clear windows_valid_.
 */
#include "sim/machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/clock.h"
#include "sim/current_machine.h"
#include "sim/device_model.h"
#include "sim/driver.h"
#include "sim/mapping_window.h"
#include "sim/nvm_image.h"
#include "sim/pci_bus.h"

#if defined(__SANITIZE_ADDRESS__)
#define TORQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORQ_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef TORQ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define TORQ_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), static_cast<std::size_t>(n))
#define TORQ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), static_cast<std::size_t>(n))
#else
// The arguments are still named in this form, so that variables used only for poisoning raise no
// unused warnings.
#define TORQ_POISON(p, n) ((void)(p), (void)(n))
#define TORQ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sim {

// Both bounds are 0 until the window is reserved, and stay 0 when that fails.
std::atomic<std::uintptr_t> g_mapping_window_begin{0};
std::atomic<std::uintptr_t> g_mapping_window_end{0};

namespace {
// 64 GB of addresses on 64-bit hosts; 1 GB fits a 32-bit address space.
constexpr std::uint64_t kWindowSize = sizeof(void*) == 8 ? 64ull << 30 : 1ull << 30;
// Where address space is short (a limit on it, a tool that tracks every
// reservation) a smaller window is taken, down to this: room for the largest
// BARs of a machine mapped together several times over.
constexpr std::uint64_t kWindowFloor = 256ull << 20;
// Granularity of mappings, DMA blocks and the unused gap after each DMA block.
constexpr std::uint64_t kMachinePage = 4096;
std::once_flag g_window_once;
// Needs no atomic: it is written inside the call_once and read only after MappingWindowBase has
// passed through that same call_once.
std::uint64_t g_window_size = 0;

// The pages carry no access rights, so a plain dereference of a window address faults instead of
// reading stray memory, and MAP_NORESERVE keeps a huge reservation from counting as memory in use.
void* ReserveNoAccess(std::uint64_t size, void* /*context*/) {
  // Fails on a 32-bit host for a size that size_t would cut short.
  if (size != static_cast<std::size_t>(size)) return nullptr;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

// Halves the request until one succeeds: from 64 GB down to a floor of 256 MB that is at most nine
// tries. The reservation call is passed in, so the search itself does not depend on mmap.
AddressReservation ReserveLargestWindow(std::uint64_t size, std::uint64_t floor, ReserveAddresses reserve,
                                        void* context) {
  // The page test also ends the loop for a floor of 0, where s >= floor would hold forever once s
  // had been halved to 0.
  for (std::uint64_t s = size; s >= floor && s >= kMachinePage; s /= 2)
    if (void* p = reserve(s, context)) return {p, s};
  return {nullptr, 0};
}

// Reserves the window on the first call and returns its base, or 0 if no reservation succeeded. A
// failure is final for the process, because the call_once has completed and does not run again.
std::uintptr_t MappingWindowBase() {
  std::call_once(g_window_once, [] {
    const AddressReservation r = ReserveLargestWindow(kWindowSize, kWindowFloor, &ReserveNoAccess, nullptr);
    if (r.base == nullptr) {
      // No mapping can be made: every map request is refused.
      std::fprintf(stderr, "torq: no address space for mappings of physical memory\n");
      std::fflush(stderr);
      return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(r.base);
    g_window_size = r.size;
    // The end is stored before the begin, whose release store publishes both: a thread that loads
    // a nonzero begin with acquire also sees the matching end.
    g_mapping_window_end.store(base + r.size, std::memory_order_relaxed);
    g_mapping_window_begin.store(base, std::memory_order_release);
  });
  return g_mapping_window_begin.load(std::memory_order_acquire);
}

std::uint64_t MappingWindowSize() {
  // Called for its effect: the size is set only once the reservation has been tried.
  MappingWindowBase();
  return g_window_size;
}

// An address that nothing backs reads as all ones in the given width, so a 2-byte read gives
// 0xFFFF.
std::uint64_t ReadSimulatedAddress(const volatile void* address, unsigned width) {
  std::uint64_t value = 0;
  const bool read = CurrentMachine().ReadVirtual(reinterpret_cast<std::uintptr_t>(address), width, &value);
  // Wire time the access made the device spend, now that the machine is free.
  settle_charged_time();
  // Eight bytes are handled apart because a shift by 64 is undefined.
  if (!read) return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1);
  return value;
}

// The result of WriteVirtual is ignored, so a write to an address that nothing backs is dropped
// silently.
void WriteSimulatedAddress(volatile void* address, unsigned width, std::uint64_t value) {
  CurrentMachine().WriteVirtual(reinterpret_cast<std::uintptr_t>(address), width, value);
  settle_charged_time();
}

std::string Lower(std::string text) {
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, which a signed char gives for bytes from 0x80 up.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where a physical range leads. The kind decides which fields count: kBar uses function, bar and
// offset; kHost uses host alone; kConfig uses function and offset.
struct Machine::Route {
  // kConfig: the ECAM window of a function (null when nothing answers there).
  enum class Kind { kNone, kBar, kHost, kConfig } kind = Kind::kNone;
  PciFunction* function = nullptr;
  int bar = -1;
  std::uint64_t offset = 0;
  std::uint8_t* host = nullptr;
};

namespace {
// A machine built at the address of a destroyed one still gets a serial of its own.
std::atomic<std::uint64_t> g_next_serial{1};
}

Machine::Machine() : serial(g_next_serial.fetch_add(1)), driver_(std::make_unique<Driver>(*this)) {}

Machine::~Machine() {
  // Comes first, while the functions and their NVM images still exist.
  FlushNvm();
  for (const DmaArena& a : dma_arenas_) {
    // Poison marks belong to the address range, so they are lifted before the range goes back to
    // the system and may be mapped again for something else.
    TORQ_UNPOISON(a.base, a.size);
    ::munmap(a.base, static_cast<std::size_t>(a.size));
  }
}

Driver& Machine::driver() { return *driver_; }

void Machine::AttachModels() {
  std::lock_guard lock(mutex_);
  for (auto& f : functions)
    if (f->model) f->model->Attach(*this, *f);
  // Taken after the models are attached, so that what Attach sets in config space is part of the
  // reset state.
  for (auto& f : functions) f->reset_config = f->config;
  windows_valid_ = false;
}

// Takes no lock itself. AddFunction calls it with mutex_ already held.
PciFunction* Machine::FindFunction(std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                                   std::uint8_t function) {
  for (auto& f : functions)
    if (f->segment == segment && f->bus == bus && f->device == device && f->function == function)
      return f.get();
  return nullptr;
}

// Returns null when given null or when the location is taken; the rejected function is then
// destroyed with the parameter. Otherwise the machine owns it, and the returned pointer survives
// growth of the vector, which holds only the owning pointers.
PciFunction* Machine::AddFunction(std::unique_ptr<PciFunction> function) {
  std::lock_guard lock(mutex_);
  if (!function || FindFunction(function->segment, function->bus, function->device, function->function) != nullptr)
    return nullptr;
  PciFunction* f = function.get();
  functions.push_back(std::move(function));
  if (f->model) f->model->Attach(*this, *f);
  f->reset_config = f->config;
  windows_valid_ = false;  // attaching may have set the BAR descriptions
  return f;
}

// Destroys the function, so raw pointers to it dangle afterwards. Kept BAR routes hold such
// pointers too, but CachedBarRoute refreshes the windows first, and the rebuild forced here makes
// those routes stale before one can be used.
bool Machine::RemoveFunction(const PciFunction* function) {
  std::lock_guard lock(mutex_);
  for (auto it = functions.begin(); it != functions.end(); ++it) {
    if (it->get() != function) continue;
    functions.erase(it);
    windows_valid_ = false;
    return true;
  }
  return false;
}

PciFunction* Machine::FindByLocationWord(std::uint32_t word) {
  for (auto& f : functions)
    if (f->LocationWord() == word) return f.get();
  return nullptr;
}

namespace {
// True when the whole range lies inside: with base 0x1000 and size 0x100, four bytes at 0x10FC fit
// and four at 0x10FD do not. The sums wrap at 64 bits, which is why RoutePhysical and
// TranslateVirtual refuse a wrapped range before any lookup.
bool Contains(std::uint64_t base, std::uint64_t size, std::uint64_t address, std::uint64_t length) {
  return address >= base && address + length <= base + size;
}
}  // namespace

// Returns a pointer into the table, good until the next rebuild. With overlapping windows the
// first one in function order wins, which a search by base could not tell; without overlap a
// binary search gives the same answer faster.
const Machine::WindowRoute* Machine::WindowTable::Find(std::uint64_t address, std::uint64_t length) const {
  if (overlapping || address + length < address) {
    for (const WindowRoute& w : in_order)
      if (Contains(w.base, w.size, address, length)) return &w;
    return nullptr;
  }
  // Apart from each other: only the last window starting at or below the
  // address can hold it.
  auto it = std::upper_bound(by_base.begin(), by_base.end(), address,
                             [](std::uint64_t a, const WindowRoute& w) { return a < w.base; });
  if (it == by_base.begin()) return nullptr;
  --it;
  return Contains(it->base, it->size, address, length) ? &*it : nullptr;
}

void Machine::RefreshWindows() {
  // Read before the tables are built, so a BAR change counted during the build causes another
  // rebuild on the next call instead of being missed.
  const std::uint64_t changes = BarChangeCount();
  // The function count catches additions or removals made directly on the public vector, without
  // AddFunction or RemoveFunction.
  if (windows_valid_ && changes == windows_bar_changes_ && functions.size() == windows_function_count_) return;
  for (WindowTable* t : {&memory_windows_, &io_windows_}) {
    t->in_order.clear();
    t->by_base.clear();
    t->overlapping = false;
  }
  for (auto& f : functions) {
    for (const BarWindow& w : f->Windows()) {
      if (w.index < 0 || w.kind == BarDescription::Kind::kNone) continue;
      // I/O windows are entered whatever their base; the test for an unassigned base of 0 below
      // applies to memory windows alone.
      if (w.kind == BarDescription::Kind::kIo) {
        io_windows_.in_order.push_back({w.base, w.size, f.get(), w.index});
        continue;
      }
      // A memory BAR at 0 is unassigned and decodes nothing.
      if (w.size == 0 || w.base == 0) continue;
      memory_windows_.in_order.push_back({w.base, w.size, f.get(), w.index});
    }
  }
  for (WindowTable* t : {&memory_windows_, &io_windows_}) {
    t->by_base = t->in_order;
    // A stable sort keeps windows with the same base in function order.
    std::stable_sort(t->by_base.begin(), t->by_base.end(),
                     [](const WindowRoute& a, const WindowRoute& b) { return a.base < b.base; });
    for (std::size_t i = 0; i < t->by_base.size() && !t->overlapping; ++i) {
      const WindowRoute& w = t->by_base[i];
      // A window reaching past the top of the address space is decoded as
      // the bus did before the table: through the ordered list.
      if (w.base + w.size < w.base) t->overlapping = true;
      // In a sorted list, comparing neighbours is enough to find an overlap. A window at 0x1000 of
      // size 0x1000 followed by one at 0x2000 only touches it and stays apart; a next base of
      // 0x1800 sets the flag and sends lookups to the ordered scan.
      if (i + 1 < t->by_base.size() && w.base + w.size > t->by_base[i + 1].base) t->overlapping = true;
    }
  }
  windows_bar_changes_ = changes;
  windows_function_count_ = functions.size();
  windows_valid_ = true;
  // Kept BAR routes carry the count they were made under, so this step retires all of them at
  // once.
  ++window_rebuilds_;
}

// Finds a kept route that holds the whole access, or returns null and leaves the caller to
// translate in full. An access that runs past the end of a route also misses.
const Machine::VirtualBarRoute* Machine::CachedBarRoute(std::uint64_t address, std::uint64_t length) {
  // Has to come before the stamps are compared: a pending BAR change raises window_rebuilds_ only
  // when the tables are rebuilt.
  RefreshWindows();
  if (length == 0 || address + length < address) return nullptr;
  for (const VirtualBarRoute& c : bar_routes_) {
    if (!c.valid || c.mapping_changes != mapping_changes_ || c.window_rebuilds != window_rebuilds_) continue;
    if (address < c.begin || address + length > c.end) continue;
    return &c;
  }
  return nullptr;
}

// Keeps the shortcut from a virtual range straight to a BAR. It does nothing when the physical
// address is not in a memory BAR, so accesses to other targets take the full path each time.
void Machine::RememberBarRoute(std::uint64_t address, std::uint64_t length, std::uint64_t physical) {
  RefreshWindows();
  // With overlapping windows the one that answers depends on the exact range accessed, so a single
  // route could send a later access to the wrong BAR.
  if (memory_windows_.overlapping) return;
  const WindowRoute* w = memory_windows_.Find(physical, length);
  if (w == nullptr) return;
  auto it = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                             [](std::uint64_t a, const Mapping& m) { return a < m.virtual_address; });
  if (it == mappings_.begin()) return;
  --it;
  if (!Contains(it->virtual_address, it->length, address, length)) return;
  // Where the mapping's physical range and the window meet, as virtual addresses.
  const std::uint64_t from = std::max(it->physical_address, w->base);
  // The route covers only what mapping and window share. Take a mapping at V of physical
  // 0xF0000800, length 0x1000, and a window at 0xF0001000 of size 0x1000: from is 0xF0001000 and
  // to is 0xF0001800, so the route spans V+0x800 to V+0x1000 and begins at BAR offset 0.
  const std::uint64_t to = std::min(it->physical_address + it->length, w->base + w->size);
  if (from >= to) return;
  // A stale slot is taken first; otherwise the slots are taken in turn.
  std::size_t slot = next_bar_route_;
  for (std::size_t i = 0; i < bar_routes_.size(); ++i) {
    const VirtualBarRoute& c = bar_routes_[i];
    if (!c.valid || c.mapping_changes != mapping_changes_ || c.window_rebuilds != window_rebuilds_) {
      slot = i;
      break;
    }
  }
  // The turn moves on only when its own slot was used; filling a stale slot elsewhere leaves the
  // next victim unchanged.
  if (slot == next_bar_route_) next_bar_route_ = (next_bar_route_ + 1) % bar_routes_.size();
  bar_routes_[slot] = {true,
                       it->virtual_address + (from - it->physical_address),
                       it->virtual_address + (to - it->physical_address),
                       from - w->base,
                       w->function,
                       w->bar,
                       mapping_changes_,
                       window_rebuilds_};
}

// Blocks do not overlap, so the last one starting at or below the address is the only candidate.
// The range must fit in that one block, even if another follows directly.
const DmaBlock* Machine::FindDmaByPhysical(std::uint64_t address, std::uint64_t length) const {
  auto it = std::upper_bound(dma_by_physical_.begin(), dma_by_physical_.end(), address,
                             [](std::uint64_t a, const DmaBlock& b) { return a < b.physical_address; });
  if (it == dma_by_physical_.begin()) return nullptr;
  --it;
  return Contains(it->physical_address, it->size, address, length) ? &*it : nullptr;
}

// The same search over host addresses, which for DMA memory are also the virtual addresses the
// program uses.
const DmaBlock* Machine::FindDmaByHost(std::uint64_t address, std::uint64_t length) const {
  auto it = std::upper_bound(dma_by_host_.begin(), dma_by_host_.end(), address, [](std::uint64_t a, const DmaBlock& b) {
    return a < reinterpret_cast<std::uintptr_t>(b.host);
  });
  if (it == dma_by_host_.begin()) return nullptr;
  --it;
  return Contains(reinterpret_cast<std::uintptr_t>(it->host), it->size, address, length) ? &*it : nullptr;
}

// Tries BAR windows, DMA blocks, memory regions and then ECAM, and the first that holds the range
// wins. The range must fit entirely in one target; one that straddles two is refused. On false,
// the caller must not use the route.
bool Machine::RoutePhysical(std::uint64_t address, std::uint64_t length, Route* route) {
  if (length == 0 || address + length < address) return false;
  RefreshWindows();
  if (const WindowRoute* w = memory_windows_.Find(address, length)) {
    route->kind = Route::Kind::kBar;
    route->function = w->function;
    route->bar = w->bar;
    route->offset = address - w->base;
    return true;
  }
  if (const DmaBlock* b = FindDmaByPhysical(address, length)) {
    route->kind = Route::Kind::kHost;
    route->host = b->host + (address - b->physical_address);
    return true;
  }
  for (MemoryRegion& r : memory) {
    if (address >= r.base && address + length <= r.base + r.bytes.size()) {
      route->kind = Route::Kind::kHost;
      route->host = r.bytes.data() + (address - r.base);
      return true;
    }
  }
  const std::uint64_t ecam = firmware.ecam_base;
  // 256 MB is one ECAM segment: 256 buses of 32 devices with 8 functions, at 4 KB each.
  if (ecam != 0 && address >= ecam && address + length <= ecam + (256ull << 20)) {
    const std::uint64_t at = address - ecam;
    // One access may not run into the next function's config space: offset 0xFFE with length 4
    // reaches 0x1002 and is refused.
    if ((at & 0xFFF) + length > 0x1000) return false;
    route->kind = Route::Kind::kConfig;
    // Bus, device and function are bit fields of the offset: 0x10A004 means bus 1, device 1,
    // function 2, register 4. An absent function still counts as routed, with a null pointer
    // handed on to the config access.
    route->function = VisibleFunction(*this, 0, static_cast<std::uint8_t>(at >> 20),
                                      static_cast<std::uint8_t>((at >> 15) & 0x1F),
                                      static_cast<std::uint8_t>((at >> 12) & 0x7));
    route->offset = at & 0xFFF;
    return true;
  }
  return false;
}

// Only routes, without touching a device. An ECAM address counts as backed even where no function
// answers.
bool Machine::IsPhysicalRangeBacked(std::uint64_t address, std::uint64_t length) {
  std::lock_guard lock(mutex_);
  Route r;
  return RoutePhysical(address, length, &r);
}

bool Machine::ReadPhysical(std::uint64_t address, unsigned width, std::uint64_t* value) {
  std::lock_guard lock(mutex_);
  return ReadPhysicalLocked(address, width, value);
}

// Expects mutex_ to be held. On false, *value is left unchanged.
bool Machine::ReadPhysicalLocked(std::uint64_t address, unsigned width, std::uint64_t* value) {
  Route r;
  if (!RoutePhysical(address, width, &r)) return false;
  // Config reads are at most 4 bytes wide, so 8 bytes are put together from two reads, the dword
  // at offset + 4 forming the upper half.
  if (r.kind == Route::Kind::kConfig) {
    *value = width == 8 ? (static_cast<std::uint64_t>(ReadConfig(r.function, static_cast<std::uint32_t>(r.offset) + 4, 4)) << 32) |
                              ReadConfig(r.function, static_cast<std::uint32_t>(r.offset), 4)
                        : ReadConfig(r.function, static_cast<std::uint32_t>(r.offset), width);
  } else if (r.kind == Route::Kind::kBar) {
    *value = r.function->model ? r.function->model->Read(r.bar, r.offset, width) : ~0ull;
  } else {
    // Cleared first, because a narrow copy fills only the low bytes on a little-endian host and
    // the rest must read as zero.
    std::uint64_t v = 0;
    std::memcpy(&v, r.host, width);
    *value = v;
  }
  return true;
}

bool Machine::WritePhysical(std::uint64_t address, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  return WritePhysicalLocked(address, width, value);
}

// Expects mutex_ to be held. A write to a BAR whose function has no model is dropped but still
// returns true, since the address itself is backed.
bool Machine::WritePhysicalLocked(std::uint64_t address, unsigned width, std::uint64_t value) {
  Route r;
  if (!RoutePhysical(address, width, &r)) return false;
  if (r.kind == Route::Kind::kConfig) {
    const auto offset = static_cast<std::uint32_t>(r.offset);
    if (width == 8) {
      // The low dword is written first, then the high one, as two separate config writes.
      WriteConfig(*this, r.function, offset, 4, static_cast<std::uint32_t>(value));
      WriteConfig(*this, r.function, offset + 4, 4, static_cast<std::uint32_t>(value >> 32));
    } else {
      WriteConfig(*this, r.function, offset, width, static_cast<std::uint32_t>(value));
    }
  } else if (r.kind == Route::Kind::kBar) {
    if (r.function->model) r.function->model->Write(r.bar, r.offset, width, value);
  } else {
    std::memcpy(r.host, &value, width);
  }
  return true;
}

bool Machine::ReadPhysicalBlock(std::uint64_t address, void* out, std::size_t count) {
  std::lock_guard lock(mutex_);
  return ReadPhysicalBlockLocked(address, out, count);
}

// Routes the whole range before copying anything, so a refused block leaves the output untouched.
// An empty block succeeds at any address.
bool Machine::ReadPhysicalBlockLocked(std::uint64_t address, void* out, std::size_t count) {
  if (count == 0) return true;
  Route r;
  if (!RoutePhysical(address, count, &r)) return false;
  auto* dst = static_cast<std::uint8_t*>(out);
  if (r.kind == Route::Kind::kHost) {
    // memmove, because the caller's buffer may itself lie in the DMA block being read.
    std::memmove(dst, r.host, count);
    return true;
  }
  if (r.kind == Route::Kind::kConfig) {
    for (std::size_t i = 0; i < count; ++i)
      dst[i] = static_cast<std::uint8_t>(ReadConfig(r.function, static_cast<std::uint32_t>(r.offset + i), 1));
    return true;
  }
  if (!r.function->model) {
    std::memset(dst, 0xFF, count);
    return true;
  }
  // The model gets the chance to serve the block in one call; false falls back to single reads.
  if (r.function->model->ReadBlock(r.bar, r.offset, dst, count)) return true;
  for (std::size_t i = 0; i < count;) {
    const std::uint64_t at = r.offset + i;
    // Alignment is judged on the BAR offset, not on the buffer. Seven bytes from offset 6 become
    // byte reads at 6 and 7, a dword at 8 and a byte at 12, so the model sees only aligned
    // accesses.
    if ((at & 3) == 0 && count - i >= 4) {
      const auto v = static_cast<std::uint32_t>(r.function->model->Read(r.bar, at, 4));
      std::memcpy(dst + i, &v, 4);
      i += 4;
    } else {
      dst[i] = static_cast<std::uint8_t>(r.function->model->Read(r.bar, at, 1));
      i += 1;
    }
  }
  return true;
}

bool Machine::WritePhysicalBlock(std::uint64_t address, const void* data, std::size_t count) {
  std::lock_guard lock(mutex_);
  return WritePhysicalBlockLocked(address, data, count);
}

// Mirrors the block read, except that BAR data always goes out as aligned dwords and single bytes,
// in ascending order, because the order of register writes can matter to a device.
bool Machine::WritePhysicalBlockLocked(std::uint64_t address, const void* data, std::size_t count) {
  if (count == 0) return true;
  Route r;
  if (!RoutePhysical(address, count, &r)) return false;
  const auto* src = static_cast<const std::uint8_t*>(data);
  if (r.kind == Route::Kind::kHost) {
    std::memmove(r.host, src, count);
    return true;
  }
  if (r.kind == Route::Kind::kConfig) {
    for (std::size_t i = 0; i < count; ++i)
      WriteConfig(*this, r.function, static_cast<std::uint32_t>(r.offset + i), 1, src[i]);
    return true;
  }
  if (!r.function->model) return true;
  for (std::size_t i = 0; i < count;) {
    const std::uint64_t at = r.offset + i;
    if ((at & 3) == 0 && count - i >= 4) {
      std::uint32_t v;
      // Copied out because src + i need not be aligned for a 32-bit load.
      std::memcpy(&v, src + i, 4);
      r.function->model->Write(r.bar, at, 4, v);
      i += 4;
    } else {
      r.function->model->Write(r.bar, at, 1, src[i]);
      i += 1;
    }
  }
  return true;
}

// Ports 0xCF8 and 0xCFC are the PCI configuration address and data pair; others go to I/O BARs,
// and an unclaimed port reads as all ones.
std::uint32_t Machine::ReadPort(std::uint64_t port, unsigned width) {
  std::lock_guard lock(mutex_);
  const std::uint32_t all_ones = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  // Only a 4-byte access reaches the latch. Narrower ones at this port fall through to the I/O
  // windows.
  if (port == 0xCF8 && width == 4) return config_address_latch_;
  if (port >= 0xCFC && port + width <= 0xD00) {
    const std::uint32_t latch = config_address_latch_;
    // Bit 31 enables config cycles; while it is clear the data port reads as all ones.
    if ((latch & 0x80000000u) == 0) return all_ones;
    PciFunction* f = VisibleFunction(*this, 0, static_cast<std::uint8_t>(latch >> 16),
                                     static_cast<std::uint8_t>((latch >> 11) & 0x1F),
                                     static_cast<std::uint8_t>((latch >> 8) & 0x7));
    // The position within the data port supplies the low two bits of the register. With latch
    // 0x80010810, a 2-byte read at 0xCFE goes to bus 1, device 1, function 0, offset 0x10 + 2 =
    // 0x12.
    const std::uint32_t offset = (latch & 0xFC) + static_cast<std::uint32_t>(port - 0xCFC);
    return ReadConfig(f, offset, width);
  }
  RefreshWindows();
  if (const WindowRoute* w = io_windows_.Find(port, width))
    return w->function->model ? static_cast<std::uint32_t>(w->function->model->Read(w->bar, port - w->base, width))
                              : all_ones;
  return all_ones;
}

// Decodes as ReadPort does. Writes to the data port with the enable bit clear, or to a port
// nothing claims, are dropped.
void Machine::WritePort(std::uint64_t port, unsigned width, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  if (port == 0xCF8 && width == 4) {
    config_address_latch_ = value;
    return;
  }
  if (port >= 0xCFC && port + width <= 0xD00) {
    const std::uint32_t latch = config_address_latch_;
    if ((latch & 0x80000000u) == 0) return;
    PciFunction* f = VisibleFunction(*this, 0, static_cast<std::uint8_t>(latch >> 16),
                                     static_cast<std::uint8_t>((latch >> 11) & 0x1F),
                                     static_cast<std::uint8_t>((latch >> 8) & 0x7));
    WriteConfig(*this, f, (latch & 0xFC) + static_cast<std::uint32_t>(port - 0xCFC), width, value);
    return;
  }
  RefreshWindows();
  if (const WindowRoute* w = io_windows_.Find(port, width))
    if (w->function->model) w->function->model->Write(w->bar, port - w->base, width, value);
}

namespace {
void InsertSorted(std::vector<DmaBlock>& blocks, const DmaBlock& block, std::uint64_t (*key)(const DmaBlock&)) {
  blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), block,
                                 [key](const DmaBlock& a, const DmaBlock& b) { return key(a) < key(b); }),
                block);
}
// The host address identifies a block, since no two live blocks share one.
void EraseByHost(std::vector<DmaBlock>& blocks, const std::uint8_t* host) {
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->host == host) {
      blocks.erase(it);
      return;
    }
  }
}
std::uint64_t PhysicalKey(const DmaBlock& b) { return b.physical_address; }
std::uint64_t HostKey(const DmaBlock& b) { return reinterpret_cast<std::uintptr_t>(b.host); }
}  // namespace

// Returns zeroed memory aligned in both host and physical address, or null for size 0, an
// alignment that is not a power of two, or no memory. An alignment of 0 passes the test and means
// one page.
void* Machine::AllocateDma(std::uint32_t size, std::uint32_t alignment, bool process,
                           std::uint64_t* physical_address) {
  std::lock_guard lock(mutex_);
  if (size == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  const std::uint64_t align = std::max<std::uint64_t>(alignment, kMachinePage);
  // Sizes are whole pages: 5000 bytes become 8192. The sum is made in 64 bits so that a size near
  // 4 GB does not wrap.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(size) + kMachinePage - 1) & ~(kMachinePage - 1);
  // On a 32-bit host a size near 4 GB rounds up past the address space.
  if (rounded != static_cast<std::size_t>(rounded)) return nullptr;
  // A block freed before, of this size and alignment, is taken again (its
  // pages are warm; it is cleared as a new block is). Otherwise a new block
  // is carved from fresh, zeroed pages.
  DmaBlock block{};
  bool reused = false;
  for (auto it = free_dma_.begin(); it != free_dma_.end(); ++it) {
    // Only an exact size matches, and both addresses are checked, since a block carved for a
    // smaller alignment may meet the new one in one address and not the other.
    if (it->size != rounded || reinterpret_cast<std::uintptr_t>(it->host) % align != 0 ||
        it->physical_address % align != 0)
      continue;
    block = *it;
    free_dma_.erase(it);
    // Must precede the memset, as FreeDma left the block poisoned.
    TORQ_UNPOISON(block.host, block.size);
    std::memset(block.host, 0, static_cast<std::size_t>(block.size));
    block.process = process;
    reused = true;
    break;
  }
  if (!reused) {
    std::uint8_t* host = CarveDma(rounded, align);
    if (host == nullptr) return nullptr;
    // Physical addresses only move upwards, and a reused block keeps its old one, so two blocks
    // never share a physical range.
    const std::uint64_t phys = (next_dma_physical_ + align - 1) & ~(align - 1);
    next_dma_physical_ = phys + rounded;
    block = {host, phys, rounded, process};
  }
  // The three lists must hold the same blocks: dma_ in allocation order, the other two sorted for
  // the lookups.
  dma_.push_back(block);
  InsertSorted(dma_by_physical_, block, &PhysicalKey);
  InsertSorted(dma_by_host_, block, &HostKey);
  if (physical_address) *physical_address = block.physical_address;
  return block.host;
}

// Returns null when the system gives no more memory. Only the newest arena is tried before a new
// one is mapped.
std::uint8_t* Machine::CarveDma(std::uint64_t size, std::uint64_t align) {
  // Blocks come from arenas of anonymous pages (at least 1 MB each), so that
  // only the pages a device or the program touches cost anything and the
  // process maps and unmaps a few arenas rather than every block. A page
  // after each block stays unused (poisoned under AddressSanitizer, so an
  // access past a block is reported as it was with heap blocks).
  constexpr std::uint64_t kArenaSize = 1ull << 20;
  const auto carve = [&](DmaArena& arena) -> std::uint8_t* {
    // It is the absolute address that gets aligned, not the offset. For an arena at 0x7f0000001000
    // with nothing used and an alignment of 0x10000, the block starts at offset 0xF000.
    const std::uint64_t at =
        ((reinterpret_cast<std::uintptr_t>(arena.base) + arena.used + align - 1) & ~(align - 1)) -
        reinterpret_cast<std::uintptr_t>(arena.base);
    // The first test keeps the subtraction in the second from wrapping.
    if (at > arena.size || size + kMachinePage > arena.size - at) return nullptr;
    arena.used = at + size + kMachinePage;
    TORQ_POISON(arena.base + at + size, kMachinePage);
    return arena.base + at;
  };
  if (!dma_arenas_.empty())
    if (std::uint8_t* block = carve(dma_arenas_.back())) return block;
  // The extra alignment covers the worst start address mmap can return, so that the carve from the
  // new arena has room.
  const std::uint64_t span = std::max(kArenaSize, size + kMachinePage + (align > kMachinePage ? align : 0));
  if (span != static_cast<std::size_t>(span)) return nullptr;
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(span), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  dma_arenas_.push_back({static_cast<std::uint8_t*>(mapped), span, 0});
  return carve(dma_arenas_.back());
}

// Accepts only the exact start address of a live block, and returns false for anything else,
// including a block already freed.
bool Machine::FreeDma(std::uint64_t virtual_address) {
  std::lock_guard lock(mutex_);
  for (auto it = dma_.begin(); it != dma_.end(); ++it) {
    if (reinterpret_cast<std::uintptr_t>(it->host) == virtual_address) {
      // Kept for the next allocation of its size: the driver's memory is
      // reused, and no process memory is unmapped on every free.
      free_dma_.push_back(*it);
      TORQ_POISON(it->host, it->size);  // a use after the free is reported
      EraseByHost(dma_by_physical_, it->host);
      EraseByHost(dma_by_host_, it->host);
      // Last, because the steps above still read the block through it.
      dma_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<DmaBlock> Machine::DmaBlocks() const {
  std::lock_guard lock(mutex_);
  return dma_;
}

// Returns 0 for an address that is neither mapped nor in a DMA block.
std::uint64_t Machine::PhysicalAddressOf(std::uint64_t virtual_address) {
  std::lock_guard lock(mutex_);
  std::uint64_t physical = 0;
  std::uint8_t* host = nullptr;
  if (!TranslateVirtual(virtual_address, 1, &physical, &host)) return 0;
  if (host == nullptr) return physical;
  // Cannot be null here: a non-null host came from this same lookup, and the lock has been held
  // since.
  const DmaBlock* b = FindDmaByHost(virtual_address, 1);
  return b->physical_address + (virtual_address - reinterpret_cast<std::uintptr_t>(b->host));
}

// Gives the physical range an address in the reserved window, or returns 0. No host page is
// mapped, so the memory is reachable only through the virtual access methods.
std::uint64_t Machine::Map(std::uint64_t physical_address, std::uint64_t length, MappingKind kind) {
  std::lock_guard lock(mutex_);
  Route r;
  // The route serves only as a check that one target backs the whole range; it is worked out again
  // on access, as BARs can move.
  if (!RoutePhysical(physical_address, length, &r)) return 0;
  const std::uint64_t base = MappingWindowBase();
  if (base == 0) return 0;
  const std::uint64_t window_end = base + MappingWindowSize();
  const std::uint64_t in_page = physical_address & (kMachinePage - 1);
  // Whole pages are taken, counting the offset into the first. Physical 0xF0000010 with length
  // 0xFF8 has in_page 0x10 and touches two pages, so span is 0x2000.
  const std::uint64_t span = (in_page + length + kMachinePage - 1) & ~(kMachinePage - 1);
  // span < length catches a sum that wrapped.
  if (span < length || span > window_end - base) return 0;
  // First fit between the existing mappings, which are kept sorted.
  std::uint64_t candidate = base;
  for (const Mapping& m : mappings_) {
    const std::uint64_t start = m.virtual_address & ~(kMachinePage - 1);
    const std::uint64_t end = (m.virtual_address + m.length + kMachinePage - 1) & ~(kMachinePage - 1);
    // The gap before this mapping is large enough, so the search stops there; otherwise it moves
    // on past the mapping's last page.
    if (candidate + span <= start) break;
    candidate = std::max(candidate, end);
  }
  if (candidate + span > window_end) return 0;
  // The offset within the page carries over, so a physical address ending in 0x010 gets a virtual
  // one ending in 0x010.
  Mapping m{candidate + in_page, physical_address, length, kind};
  ++mapping_changes_;
  mappings_.insert(std::upper_bound(mappings_.begin(), mappings_.end(), m,
                                    [](const Mapping& a, const Mapping& b) {
                                      return a.virtual_address < b.virtual_address;
                                    }),
                   m);
  return m.virtual_address;
}

// Both the exact start address and the kind must match what Map was given, so one kind cannot
// release a mapping of the other.
bool Machine::Unmap(std::uint64_t virtual_address, MappingKind kind) {
  std::lock_guard lock(mutex_);
  for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
    if (it->virtual_address == virtual_address && it->kind == kind) {
      mappings_.erase(it);
      // Retires the kept BAR routes; without it an access to the unmapped range could still reach
      // the device.
      ++mapping_changes_;
      return true;
    }
  }
  return false;
}

std::vector<Mapping> Machine::Mappings() const {
  std::lock_guard lock(mutex_);
  return mappings_;
}

// On success *host_pointer tells the two cases apart: null means a window mapping, with *physical
// set; non-null means DMA memory, and *physical is then left as it was. Expects mutex_ to be held.
bool Machine::TranslateVirtual(std::uint64_t address, std::uint64_t length, std::uint64_t* physical,
                               std::uint8_t** host_pointer) {
  if (length == 0 || address + length < address) return false;
  // Mappings never overlap: only the last one starting at or below the
  // address can hold it.
  auto it = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                             [](std::uint64_t a, const Mapping& m) { return a < m.virtual_address; });
  if (it != mappings_.begin()) {
    --it;
    if (Contains(it->virtual_address, it->length, address, length)) {
      *physical = it->physical_address + (address - it->virtual_address);
      *host_pointer = nullptr;
      return true;
    }
  }
  if (const DmaBlock* b = FindDmaByHost(address, length)) {
    *host_pointer = b->host + (address - reinterpret_cast<std::uintptr_t>(b->host));
    return true;
  }
  return false;
}

bool Machine::IsVirtualRangeValid(std::uint64_t address, std::uint64_t length) {
  std::lock_guard lock(mutex_);
  std::uint64_t phys = 0;
  std::uint8_t* host = nullptr;
  return TranslateVirtual(address, length, &phys, &host);
}

// A kept route answers most accesses. The rest goes to a function of its
// own, so that the common path keeps no local in memory (each such local is
// a stack frame the address sanitizer guards on every access).
bool Machine::ReadVirtual(std::uint64_t address, unsigned width, std::uint64_t* value) {
  std::lock_guard lock(mutex_);
  if (const VirtualBarRoute* c = CachedBarRoute(address, width)) {
    PciFunction* f = c->function;
    *value = f->model ? f->model->Read(c->bar, c->offset_at_begin + (address - c->begin), width) : ~0ull;
    return true;
  }
  return ReadVirtualUncached(address, width, value);
}

[[gnu::noinline]] bool Machine::ReadVirtualUncached(std::uint64_t address, unsigned width, std::uint64_t* value) {
  std::uint64_t phys = 0;
  std::uint8_t* host = nullptr;
  if (!TranslateVirtual(address, width, &phys, &host)) return false;
  if (host != nullptr) {
    std::uint64_t v = 0;
    std::memcpy(&v, host, width);
    *value = v;
    return true;
  }
  // Later accesses to this part of the BAR then skip the translation, until a mapping or window
  // changes.
  RememberBarRoute(address, width, phys);
  return ReadPhysicalLocked(phys, width, value);
}

// Returns true once the address is known to lie in a BAR, even if the function has no model and
// the value goes nowhere.
bool Machine::WriteVirtual(std::uint64_t address, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (const VirtualBarRoute* c = CachedBarRoute(address, width)) {
    PciFunction* f = c->function;
    if (f->model) f->model->Write(c->bar, c->offset_at_begin + (address - c->begin), width, value);
    return true;
  }
  return WriteVirtualUncached(address, width, value);
}

[[gnu::noinline]] bool Machine::WriteVirtualUncached(std::uint64_t address, unsigned width, std::uint64_t value) {
  std::uint64_t phys = 0;
  std::uint8_t* host = nullptr;
  if (!TranslateVirtual(address, width, &phys, &host)) return false;
  if (host != nullptr) {
    std::memcpy(host, &value, width);
    return true;
  }
  RememberBarRoute(address, width, phys);
  return WritePhysicalLocked(phys, width, value);
}

bool Machine::ReadVirtualBlock(std::uint64_t address, void* out, std::size_t count) {
  std::lock_guard lock(mutex_);
  return ReadVirtualBlockLocked(address, out, count);
}

// The range must lie within one mapping or one DMA block. Being contiguous in physical memory too,
// it can be passed on as a single block.
bool Machine::ReadVirtualBlockLocked(std::uint64_t address, void* out, std::size_t count) {
  if (count == 0) return true;
  std::uint64_t phys = 0;
  std::uint8_t* host = nullptr;
  if (!TranslateVirtual(address, count, &phys, &host)) return false;
  if (host != nullptr) {
    std::memmove(out, host, count);
    return true;
  }
  return ReadPhysicalBlockLocked(phys, out, count);
}

bool Machine::WriteVirtualBlock(std::uint64_t address, const void* data, std::size_t count) {
  std::lock_guard lock(mutex_);
  return WriteVirtualBlockLocked(address, data, count);
}

bool Machine::WriteVirtualBlockLocked(std::uint64_t address, const void* data, std::size_t count) {
  if (count == 0) return true;
  std::uint64_t phys = 0;
  std::uint8_t* host = nullptr;
  if (!TranslateVirtual(address, count, &phys, &host)) return false;
  if (host != nullptr) {
    std::memmove(host, data, count);
    return true;
  }
  return WritePhysicalBlockLocked(phys, data, count);
}

bool Machine::CopyVirtualBlock(std::uint64_t destination, std::uint64_t source, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (count == 0) return true;
  std::uint64_t phys = 0;
  std::uint8_t* to = nullptr;
  std::uint8_t* from = nullptr;
  // Both ends are checked before any byte moves. phys is only scratch here, as the block calls
  // below translate again.
  if (!TranslateVirtual(destination, count, &phys, &to) || !TranslateVirtual(source, count, &phys, &from))
    return false;
  if (to != nullptr && from != nullptr) {
    std::memmove(to, from, count);
    return true;
  }
  // With DMA memory on one side, the device transfers straight to or from it and no second buffer
  // is needed.
  if (to != nullptr) return ReadVirtualBlockLocked(source, to, count);
  if (from != nullptr) return WriteVirtualBlockLocked(destination, from, count);
  // Window to window: through a bounce buffer, in order.
  std::vector<std::uint8_t> bounce(std::min<std::size_t>(count, 64 * 1024));
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(bounce.size(), count - done);
    if (!ReadVirtualBlockLocked(source + done, bounce.data(), n) ||
        !WriteVirtualBlockLocked(destination + done, bounce.data(), n))
      return false;
    done += n;
  }
  return true;
}

bool Machine::FillVirtualBlock(std::uint64_t destination, std::uint8_t value, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (count == 0) return true;
  std::uint64_t phys = 0;
  std::uint8_t* to = nullptr;
  if (!TranslateVirtual(destination, count, &phys, &to)) return false;
  if (to != nullptr) {
    std::memset(to, value, count);
    return true;
  }
  // The pattern is built once and written repeatedly, so filling 100000 bytes of a window takes
  // writes of 65536 and 34464.
  const std::vector<std::uint8_t> pattern(std::min<std::size_t>(count, 64 * 1024), value);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(pattern.size(), count - done);
    if (!WriteVirtualBlockLocked(destination + done, pattern.data(), n)) return false;
    done += n;
  }
  return true;
}

// A failure does not stop the loop, so the remaining images still get written. *error receives
// only the first message. With saving off it reports success and writes nothing.
bool Machine::FlushNvm(std::string* error) {
  if (!save_nvm) return true;
  bool ok = true;
  for (auto& f : functions) {
    std::string why;
    if (!f->nvm || f->nvm->Flush(&why)) continue;
    if (ok && error) *error = why;
    ok = false;
    // The lock covers only the bookkeeping; the flush above runs without it being taken here, so
    // file writes do not hold up device accesses.
    std::lock_guard lock(mutex_);
    // Counts each failed flush, including repeats whose message is not printed again.
    ++save_failures_;
    // The same failure met again (a later close, the exit) is not repeated.
    if (reported_saves_.insert(why).second) {
      std::fprintf(stderr, "torq: %s\n", why.c_str());
      std::fflush(stderr);
    }
  }
  return ok;
}

std::uint64_t Machine::save_failures() const {
  std::lock_guard lock(mutex_);
  return save_failures_;
}

void Machine::AddTimeListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  time_listeners_.push_back(std::move(listener));
}

// Listeners run in the order they were added and with mutex_ held, so accesses from other threads
// wait until the last has returned.
void Machine::TimeAdvanced() {
  std::lock_guard lock(mutex_);
  // By index: a listener may add another (a model attached late).
  for (std::size_t i = 0; i < time_listeners_.size(); ++i) time_listeners_[i]();
}

}  // namespace sim
