// The library's one data-parallel loop. A process-wide pool of our own runs it, built so that
// it behaves where scientists run it:
// - after fork() the child gets a fresh pool (the parent's threads do not exist there);
// - idle workers sleep on a condition variable: nothing spins, so a shared or oversubscribed
//   machine loses no scheduler slices to waiting threads;
// - a loop too small to pay for a thread wake-up runs on the caller alone, and the caller takes
//   chunks itself, so a worker that is slow to be scheduled never holds up a step it has not
//   started;
// - the thread count follows OMP_NUM_THREADS and threadpoolctl (through the OpenMP runtime's
//   setting for the calling thread), which defaults to the CPUs this process may run on.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrane {

// The most threads a loop started from this thread may use (at least 1).
std::size_t thread_limit();

// How many threads parallel_for(n, ns_per_item, ...) would use when called from here: a loop
// that shapes its work to its threads asks first.
std::size_t threads_worth(std::size_t n, double ns_per_item);

// Calls body(begin, end) on disjoint contiguous ranges that cover [0, n), on the calling thread
// and on pool workers. `ns_per_item` is a rough cost of one item; it decides how many threads
// are worth waking. Bodies must not depend on how the range is split (results are then the same
// for every thread count). The first exception a body throws is rethrown here once every range
// that was started has finished; ranges not yet started are skipped. A call from inside a body
// runs serially.
void parallel_for(std::size_t n, double ns_per_item,
                  const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace kestrane
