#pragma once

namespace quillmere::host {

/// Sets the allocator up so that the memory of a big run goes back to the system when the run
/// ends. Called once, first thing in main.
void tune_heap() noexcept;

/// Hands memory that the allocator holds free back to the system (after a flood of requests).
void give_memory_back() noexcept;

} // namespace quillmere::host
