#include "heap.hpp"

#include <malloc.h>

namespace quillmere::host {

// The system heap under the C run-time maps blocks of about half a mebibyte and more on their own
// and unmaps them when they are freed: nothing to set up.
void tune_heap() noexcept {}

void give_memory_back() noexcept { static_cast<void>(_heapmin()); }

} // namespace quillmere::host
