// The heap traffic of a program, counted: a test or benchmark that builds
// tests/support/allocation_counter.cpp into its executable replaces the
// global operator new and delete (every form) and, in builds without a
// sanitizer (which brings its own malloc) on glibc, the C allocation
// functions too. Counting runs from the program's start; take differences.
#ifndef TAMBORIX_TESTS_SUPPORT_ALLOCATION_COUNTER_H
#define TAMBORIX_TESTS_SUPPORT_ALLOCATION_COUNTER_H

namespace tamborix_testing {

struct AllocationCounts {
  long allocations = 0;
  long frees = 0;
  long bytes = 0;  // asked for by the allocations
};

// The totals so far, of every thread.
AllocationCounts AllocationsSoFar();

// What `f` did to the heap (with any other thread's traffic meanwhile).
template <typename F>
AllocationCounts CountAllocations(F&& f) {
  const AllocationCounts before = AllocationsSoFar();
  f();
  const AllocationCounts after = AllocationsSoFar();
  return {after.allocations - before.allocations, after.frees - before.frees,
          after.bytes - before.bytes};
}

}  // namespace tamborix_testing

#endif  // TAMBORIX_TESTS_SUPPORT_ALLOCATION_COUNTER_H
