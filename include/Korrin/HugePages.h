#pragma once
// Large arrays backed by transparent huge pages where the system grants them on request (Linux with
// transparent huge pages in "madvise" or "always" mode): a first touch then maps 2 MB at once instead of
// 4 kB. The assembly, product and relaxation steps fill hundreds of megabytes of fresh memory, and with
// small pages their page faults cost about as much as their arithmetic (measured on Carvish's 32³ grid:
// 1.5 million faults; the system matrices took 5.4 to 6.2 s at 8 threads, 3.2 to 4.0 s with huge pages).
// The advice changes no value, only how memory is mapped; where it is refused nothing changes at all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Korrin {
namespace _memory {

/// Ranges from this size on are advised.
constexpr size_t HugePageThreshold = size_t(8) << 20;
constexpr size_t HugePageSize = size_t(2) << 20;

/// Advises the whole 2 MB pages inside [p, p + bytes) for huge pages; call it before the range is first
/// touched. Does nothing for small ranges, on other systems, or where the system declines.
inline void AdviseHugePages(const void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!p || bytes < HugePageThreshold) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (first + HugePageSize - 1) & ~(std::uintptr_t(HugePageSize) - 1);
  const std::uintptr_t end = (first + bytes) & ~(std::uintptr_t(HugePageSize) - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

/// The standard allocator, with its large allocations advised for huge pages. Elements that a vector adds
/// without a value (`resize(n)`) are default-initialised: plain numbers are left unset instead of zeroed.
/// A buffer of hundreds of megabytes is then first touched by the parallel loop that fills it, not by a
/// zeroing on one thread, which costs about as much as the fill (measured: 0.2-0.3 s for the 117 MB of a
/// 32³ grid's assembly pattern). Write such elements before reading them; `assign(n, value)` sets values.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    AdviseHugePages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const HugePageAllocator<U>&) const noexcept {
    return false;
  }
};

/// A vector whose large buffers are advised for huge pages; `resize(n)` leaves new plain numbers unset.
template <class T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace _memory
}  // namespace Korrin
