#include "core/parallel.hpp"

#include <omp.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrane {

namespace {

// A thread is worth waking for about this much work; below it the wake-up and the wait for the
// slowest thread cost more than they save.
constexpr double kNsPerThread = 100e3;
// Ranges are cut this small at most, so a worker that the scheduler stalls holds back little.
constexpr double kNsPerChunk = 25e3;
constexpr std::size_t kChunksPerThread = 8;

// One parallel loop in flight. Shared by the caller and the workers that join it; a worker that
// wakes after every range was taken finds nothing to do and never touches the body, so the body
// (on the caller's stack) is only used while the caller waits.
struct Job {
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    std::size_t n = 0;
    std::size_t chunk = 0;
    std::size_t chunks = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::ptrdiff_t> seats{0};  // workers that may still join
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;

    void run_ranges() {
        for (;;) {
            const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) return;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    (*body)(c * chunk, std::min(n, (c + 1) * chunk));
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!failure) failure = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
                std::lock_guard<std::mutex> lock(m);
                done = true;
                done_cv.notify_all();
            }
        }
    }
};

thread_local bool in_parallel_body = false;

class Pool {
public:
    // Publishes `job` to `helpers` workers; false when another thread's loop is in flight (the
    // caller then runs its loop alone rather than wait).
    bool publish(const std::shared_ptr<Job>& job, std::size_t helpers) {
        std::lock_guard<std::mutex> lock(m_);
        if (job_) return false;
        while (threads_ < helpers) start_worker();
        job->seats.store(static_cast<std::ptrdiff_t>(helpers), std::memory_order_relaxed);
        job_ = job;
        ++generation_;
        for (std::size_t k = 0; k < helpers; ++k) wake_.notify_one();
        return true;
    }

    void retire() {
        std::lock_guard<std::mutex> lock(m_);
        job_.reset();
    }

private:
    void start_worker() {
        // Workers take no signals: Ctrl-C and friends stay with the interpreter's threads.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        std::thread([this] { work(); }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ++threads_;
    }

    void work() {
        in_parallel_body = true;
        std::uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                job = job_;
            }
            if (job && job->seats.fetch_sub(1, std::memory_order_relaxed) > 0) job->run_ranges();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::shared_ptr<Job> job_;
    std::uint64_t generation_ = 0;
    std::size_t threads_ = 0;
};

// The pool is never destroyed: its workers sleep until the process ends. A forked child starts
// with no workers, so it forgets the parent's pool (and whatever locks its threads held) and
// makes its own on first use.
std::atomic<Pool*> g_pool{nullptr};

void forget_pool_in_child() { g_pool.store(nullptr, std::memory_order_relaxed); }

Pool& pool() {
    Pool* p = g_pool.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    static const int registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child);
    (void)registered;
    auto* fresh = new Pool();
    if (g_pool.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *p;
}

}  // namespace

// The OpenMP runtime's setting for this thread: OMP_NUM_THREADS, or what threadpoolctl (or
// omp_set_num_threads) set here; by default the CPUs this process may run on.
std::size_t thread_limit() { return static_cast<std::size_t>(std::max(1, omp_get_max_threads())); }

std::size_t threads_worth(std::size_t n, double ns_per_item) {
    const double work = static_cast<double>(n) * std::max(ns_per_item, 0.0);
    if (in_parallel_body || work < 2.0 * kNsPerThread) return 1;
    return std::max<std::size_t>(1, std::min({thread_limit(), static_cast<std::size_t>(work / kNsPerThread), n}));
}

void parallel_for(std::size_t n, double ns_per_item,
                  const std::function<void(std::size_t, std::size_t)>& body) {
    if (n == 0) return;
    const double work = static_cast<double>(n) * std::max(ns_per_item, 0.0);
    const std::size_t threads = threads_worth(n, ns_per_item);
    if (threads <= 1) {
        body(0, n);
        return;
    }

    auto job = std::make_shared<Job>();
    job->body = &body;
    job->n = n;
    const auto by_cost = static_cast<std::size_t>(work / kNsPerChunk);
    const std::size_t chunks = std::clamp<std::size_t>(by_cost, threads, threads * kChunksPerThread);
    job->chunk = (n + std::min(chunks, n) - 1) / std::min(chunks, n);
    job->chunks = (n + job->chunk - 1) / job->chunk;

    Pool& p = pool();
    if (!p.publish(job, threads - 1)) {
        body(0, n);
        return;
    }
    in_parallel_body = true;
    job->run_ranges();
    in_parallel_body = false;
    {
        std::unique_lock<std::mutex> lock(job->m);
        job->done_cv.wait(lock, [&] { return job->done; });
    }
    p.retire();
    if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace kestrane
