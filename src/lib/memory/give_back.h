#pragma once
// Giving memory back to the system once large work ends. The allocator keeps what a large
// page of records or a decoded cover freed, spread over the arenas of the threads that did the
// work, so without this the process stays at its peak long after the peak has passed.
//
//   memory::MapLargeBlocksApart();  // at start-up, before other threads allocate
//   ... a reply of many MiB written ...
//   memory::GiveBackSoon();         // trimmed once no such end has come for a moment

#include <cstddef>

namespace pellar::memory {

// Blocks from this size up, what a large reply or a decoded picture takes.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

// Blocks of kLargeBlock or more are mapped for themselves and unmapped when freed, instead of
// coming from the arenas (whose threshold for that would otherwise rise with the largest block
// freed, up to 32 MiB), so a large block goes back at once.
void MapLargeBlocksApart();

// Asks for the allocator's free memory to be given back; done on a thread of its own once no
// ask has come for a moment, so a run of large work is trimmed once, after it. Returns at once.
void GiveBackSoon();

}  // namespace pellar::memory
