// How a test tells linear work from quadratic: the processor time of the
// same work at two sizes. Processor time of this thread, not the clock's, so
// that what other processes of a loaded machine take is not charged; each
// measure repeats the work for at least 20 ms, so that tiny runs are not
// lost in the clock's grain; and the best of up to three rounds, taken in
// turn, is kept, so that one disturbed round does not decide.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <functional>

namespace xmlkit::testing {

// The processor time this thread has used, in seconds.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor time of one run: runs repeated for at least 20 ms (one run,
// when it takes that long).
inline double SecondsPerRun(const std::function<void()>& run) {
  const double start = ThreadSeconds();
  int runs = 0;
  double elapsed = 0;
  do {
    run();
    ++runs;
    elapsed = ThreadSeconds() - start;
  } while (elapsed < 0.02);
  return elapsed / runs;
}

// Whether large costs at most limit times what small does. For work
// factor times as large, linear cost grows about factor times and
// quadratic cost factor squared times: a limit between them, with room on
// both sides, tells them apart.
inline ::testing::AssertionResult GrowsAtMost(const std::function<void()>& small,
                                              const std::function<void()>& large, double limit) {
  double small_seconds = 1e9;
  double large_seconds = 1e9;
  for (int round = 0; round < 3; ++round) {
    small_seconds = std::min(small_seconds, SecondsPerRun(small));
    large_seconds = std::min(large_seconds, SecondsPerRun(large));
    if (large_seconds <= limit * small_seconds) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the larger input took " << large_seconds / small_seconds << " times as long ("
         << small_seconds << " s, then " << large_seconds << " s), more than " << limit;
}

}  // namespace xmlkit::testing
