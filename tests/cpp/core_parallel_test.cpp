#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

using kestrane::parallel_for;

namespace {

// Restores the thread setting a test changes.
struct ThreadSetting {
    int saved = omp_get_max_threads();
    explicit ThreadSetting(int threads) { omp_set_num_threads(threads); }
    ~ThreadSetting() { omp_set_num_threads(saved); }
};

// Runs a loop big enough to be split; returns how often each item was visited and by how many
// threads.
std::pair<std::vector<int>, std::size_t> visit(std::size_t n, double ns_per_item) {
    std::vector<int> seen(n, 0);
    std::mutex m;
    std::set<std::thread::id> threads;
    parallel_for(n, ns_per_item, [&](std::size_t begin, std::size_t end) {
        {
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
        }
        for (std::size_t k = begin; k < end; ++k) ++seen[k];
        // Long enough that the workers get their share before the caller takes everything.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    return {seen, threads.size()};
}

}  // namespace

TEST(ParallelFor, CoversEveryItemOnceOnSeveralThreads) {
    ThreadSetting three(3);
    const auto [seen, threads] = visit(1000, 1e4);
    EXPECT_EQ(seen, std::vector<int>(1000, 1));
    EXPECT_GT(threads, 1u);
    EXPECT_LE(threads, 3u);
}

TEST(ParallelFor, SmallLoopsAndOneThreadStayOnTheCaller) {
    {
        ThreadSetting four(4);
        const auto [seen, threads] = visit(100, 10.0);  // 1 us of work in all
        EXPECT_EQ(seen, std::vector<int>(100, 1));
        EXPECT_EQ(threads, 1u);
    }
    ThreadSetting one(1);
    const auto [seen, threads] = visit(1000, 1e4);
    EXPECT_EQ(seen, std::vector<int>(1000, 1));
    EXPECT_EQ(threads, 1u);
    parallel_for(0, 1e9, [](std::size_t, std::size_t) { FAIL() << "an empty loop calls nothing"; });
}

TEST(ParallelFor, TheFirstExceptionReachesTheCallerAndThePoolGoesOn) {
    ThreadSetting two(2);
    EXPECT_THROW(parallel_for(1000, 1e4,
                              [](std::size_t begin, std::size_t) {
                                  if (begin > 0) throw std::runtime_error("range failed");
                              }),
                 std::runtime_error);
    EXPECT_EQ(visit(1000, 1e4).first, std::vector<int>(1000, 1));
}

TEST(ParallelFor, NestedLoopsRunInline) {
    ThreadSetting two(2);
    std::atomic<std::size_t> total{0};
    parallel_for(8, 1e6, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            parallel_for(100, 1e6, [&](std::size_t b, std::size_t e) { total += e - b; });
    });
    EXPECT_EQ(total.load(), 800u);
}

TEST(ParallelFor, LoopsFromSeveralThreadsAtOnce) {
    ThreadSetting two(2);
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            omp_set_num_threads(2);
            for (int r = 0; r < 5; ++r)
                if (visit(500, 1e4).first == std::vector<int>(500, 1)) ++good;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(good.load(), 20);
}

// The child of a fork has none of the parent's threads; its loops must still finish.
TEST(ParallelFor, WorksInAForkedChild) {
    ThreadSetting two(2);
    ASSERT_GT(visit(1000, 1e4).second, 0u);  // the parent's pool is up
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a hang fails the test instead of stalling the suite
        const auto [seen, threads] = visit(1000, 1e4);
        _exit(seen == std::vector<int>(1000, 1) && threads > 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not finish (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
