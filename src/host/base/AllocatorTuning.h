#pragma once

namespace Pravio {

// Pictures, grab segments and encoder buffers are hundreds of KiB to MiB each. glibc's allocator
// raises its mmap threshold after the first such block is freed and then serves them from the heap,
// which it rarely returns: eight streams left hundreds of MB resident after their pictures went.
// A fixed threshold keeps every block that large in a mapping of its own, returned when freed.
// Call once at start, before other threads allocate.
void tuneAllocatorForLargeBuffers();

}  // namespace Pravio
