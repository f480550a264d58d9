// The readings behind the footprint's CPU and wake-up rows and the soak's counts: threads
// that end must keep what they used, as wispel's threads may come and go during a phase.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "proc_readings.h"

namespace {

// Keeps one CPU busy for `ns` of this thread's own CPU time.
void burnThreadCpu(long long ns) {
    timespec ts{};
    const auto used = [&ts] {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    };
    const long long end = used() + ns;
    while (used() < end) {
    }
}

TEST(ProcReadings, CpuTimeKeepsAThreadThatHasEnded) {
    const long long before = procCpuNs(getpid());
    ASSERT_GE(before, 0);
    std::thread([] { burnThreadCpu(50'000'000); }).join();
    EXPECT_GE(procCpuNs(getpid()) - before, 50'000'000);
    EXPECT_EQ(procCpuNs(999'999'999), -1);  // beyond pid_max: no such process
}

TEST(ProcReadings, SwitchesKeepAThreadThatHasEnded) {
    SwitchTally t;
    t.pid = getpid();
    tallyRead(&t);
    const long long before = tallyTotal(t);
    std::promise<void> slept, done;
    std::thread sleeper([&] {
        for (int i = 0; i < 20; ++i) {
            usleep(1000);  // each sleep is one voluntary switch
        }
        slept.set_value();
        done.get_future().wait();
    });
    slept.get_future().wait();
    tallyRead(&t);  // the sleeper is still there
    done.set_value();
    sleeper.join();
    tallyRead(&t);  // and now gone
    EXPECT_GE(tallyTotal(t) - before, 20);
}

// The soak compares these two between its first and last readings: they must follow what
// the process holds now.
TEST(ProcReadings, DescriptorsAndThreadsAreCountedAsTheyAreNow) {
    const int fds = procFdCount(getpid());
    const long long threads = procStatusNumber(getpid(), "Threads");
    ASSERT_GT(fds, 2);
    ASSERT_GE(threads, 1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(procFdCount(getpid()), fds + 2);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(procFdCount(getpid()), fds);

    std::promise<void> started, done;
    std::thread waiter([&] {
        started.set_value();
        done.get_future().wait();
    });
    started.get_future().wait();
    EXPECT_EQ(procStatusNumber(getpid(), "Threads"), threads + 1);
    done.set_value();
    waiter.join();
    EXPECT_EQ(procFdCount(999'999'999), -1);
    EXPECT_EQ(procStatusNumber(getpid(), "NoSuchField"), -1);
}

TEST(ProcReadings, TallyFollowsThreadsById) {
    struct Case {
        const char* what;
        std::map<pid_t, long long> first, second;
        long long total;
    };
    const Case cases[] = {
        {"both live threads grow", {{1, 10}, {2, 5}}, {{1, 12}, {2, 9}}, 21},
        {"an ended thread keeps its last count", {{1, 10}, {2, 5}}, {{1, 12}}, 17},
        {"a new thread counts in full", {{1, 10}}, {{1, 10}, {3, 4}}, 14},
        {"a reused id with a lower count is a new thread",
         {{1, 10}, {2, 50}},
         {{1, 10}, {2, 3}},
         63},
    };
    for (const Case& c : cases) {
        SwitchTally t;
        tallyApply(&t, c.first);
        tallyApply(&t, c.second);
        EXPECT_EQ(tallyTotal(t), c.total) << c.what;
    }
}

}  // namespace
