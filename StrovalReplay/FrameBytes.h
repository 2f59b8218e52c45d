// Frame buffers of a conversion run. Each run takes fresh ones, a few dozen of a frame each, and
// first writing a fresh 4 KiB page costs a fault (about 10 us each in a virtual machine: 50 ms
// for the 20 buffers of a 640 x 480 colour run, more than reading its 60 frames). Buffers from
// 256 KiB up are therefore mappings of their own on huge pages (OS_MapHuge), and the next runs
// take those the runs before gave back (up to kKeptBytes of them) with their pages still in
// place.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZR_FRAMEBYTES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_FRAMEBYTES_ASAN 1
#endif
#endif
#ifdef ZR_FRAMEBYTES_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "os_mem.h"

namespace framebytes {

// Under the address sanitizer the bytes of a mapping past the buffer are poisoned, so that it
// sees a read or write past a frame's end as it does on the heap.
inline void MarkUsable(void* p, size_t used, size_t mapped) {
#ifdef ZR_FRAMEBYTES_ASAN
  __asan_unpoison_memory_region(p, mapped);
  __asan_poison_memory_region(static_cast<char*>(p) + used, mapped - used);
#else
  (void)p, (void)used, (void)mapped;
#endif
}

// Whether a buffer of `bytes` is mapped rather than taken from the heap.
inline bool Maps(size_t bytes) { return bytes >= (size_t{256} << 10); }

// Mappings given back, kept for the next buffers of their size.
class Kept {
 public:
  static constexpr size_t kKeptBytes = size_t{256} << 20;
  static Kept& Get() {
    static Kept* const kept = new Kept;  // never destroyed: buffers may be given back at exit
    return *kept;
  }
  // A mapping of OS_HugeMappedBytes(bytes) bytes: a kept one, else a new one (nullptr when there
  // is none).
  void* Take(size_t bytes) {
    const size_t mapped = OS_HugeMappedBytes(bytes);
    {
      std::lock_guard<std::mutex> l(m_lock);
      for (size_t i = 0; i < m_maps.size(); ++i)
        if (m_maps[i].second == mapped) {
          void* const p = m_maps[i].first;
          m_maps[i] = m_maps.back();
          m_maps.pop_back();
          m_bytes -= mapped;
          return p;
        }
    }
    return OS_MapHuge(bytes);
  }
  void Give(void* p, size_t bytes) {
    const size_t mapped = OS_HugeMappedBytes(bytes);
    {
      std::lock_guard<std::mutex> l(m_lock);
      if (m_bytes + mapped <= kKeptBytes) {
        m_maps.emplace_back(p, mapped);
        m_bytes += mapped;
        return;
      }
    }
    OS_UnmapHuge(p, bytes);
  }
  size_t Bytes() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_bytes;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<void*, size_t>> m_maps;
  size_t m_bytes = 0;
};

template <typename T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <typename U>
  Allocator(const Allocator<U>&) {}
  T* allocate(size_t n) {
    if (n > (SIZE_MAX - 2 * OS_HUGE_PAGE_BYTES) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (!Maps(bytes)) return static_cast<T*>(::operator new(bytes));
    void* const p = Kept::Get().Take(bytes);
    if (!p) throw std::bad_alloc();
    MarkUsable(p, bytes, OS_HugeMappedBytes(bytes));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (!Maps(bytes)) return ::operator delete(p);
    const size_t mapped = OS_HugeMappedBytes(bytes);
    MarkUsable(p, mapped, mapped);  // all of it, for whoever takes it next
    Kept::Get().Give(p, bytes);
  }
  template <typename U>
  bool operator==(const Allocator<U>&) const {
    return true;
  }
};

}  // namespace framebytes

using FrameBytes = std::vector<uint8_t, framebytes::Allocator<uint8_t>>;
