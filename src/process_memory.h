#pragma once

// How the process's allocator treats large blocks.
namespace qm::process_memory {

// Keeps freed blocks of up to tens of MiB in the heap for reuse. A balance announcement of a
// large account is a text of several MiB built, copied and freed on every change; served from
// fresh pages each time, the first touch of every page costs more than writing the text.
// Call once, first thing in main.
void reuse_large_blocks();

}  // namespace qm::process_memory
