// Counts the heap use of everything in the process (the peer libraries
// included) by replacing the malloc family with wrappers around glibc's own
// entry points. A block under 64 KiB counts the usable size glibc reports for
// it (its rounding, not its per-block header); a larger one counts the bytes
// asked for, rounded up to 4 KiB pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xmlkit {

struct BenchAllocStats {
  std::int64_t live = 0;    // bytes allocated and not yet freed since Start()
  std::int64_t peak = 0;    // the highest value live reached
  std::uint64_t calls = 0;  // allocations (malloc, calloc, realloc, aligned) since Start()
};

// True when the wrappers are compiled in (not under a sanitizer, which brings its own).
bool BenchAllocHookAvailable();
// Zeroes the counters and starts counting.
void BenchAllocStart();
// What was counted so far; counting goes on.
BenchAllocStats BenchAllocPeek();
// Stops counting and returns what was counted.
BenchAllocStats BenchAllocStop();

}  // namespace xmlkit
