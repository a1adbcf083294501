#include "heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmere::host {

#if defined(__GLIBC__)
namespace {

/// Buffers from this size up are mapped on their own and unmapped when freed. A fixed threshold
/// also keeps the allocator from raising it after each large free, which would put the next
/// large histograms and answers on heaps that seldom shrink: memory of a big run goes back to the
/// system when the run ends.
constexpr int MMAP_THRESHOLD = 256 * 1024;

} // namespace

void tune_heap() noexcept { mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD); }

void give_memory_back() noexcept { malloc_trim(0); }
#else
void tune_heap() noexcept {}

void give_memory_back() noexcept {}
#endif

} // namespace quillmere::host
