#include "process_memory.h"

#include <malloc.h>

namespace qm::process_memory {

void reuse_large_blocks() {
    // Blocks below the threshold come from the heap instead of their own mappings, and up to
    // the trim threshold of free memory stays there between uses.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace qm::process_memory
