#include "batch/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime_error.h"

namespace typhalor::batch {

namespace {

std::string describeFailure(std::exception_ptr failure) {
    return toRuntimeError(failure).description();
}

}  // namespace

PoolResult runInOrder(std::size_t count, unsigned workers, const PoolTasks& tasks,
                      const ThreadStarter& startThread) {
    PoolResult result;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> done(count, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandon{false};  // the calling thread is leaving on an exception
    unsigned running = 0;

    const auto fail = [&](std::size_t item, const std::string& failure) {
        try {
            if (tasks.failed) tasks.failed(item, failure);
        } catch (...) {
            // Nothing more can be said about this item.
        }
    };
    const auto deliverReady = [&] {
        while (result.delivered < count && done[result.delivered])
            tasks.deliver(result.delivered++);
    };
    // One worker: its own resources, then items until none are left or the run stops.
    const auto work = [&](bool onCallingThread) {
        std::function<void(std::size_t)> process;
        std::string broken;
        try {
            process = tasks.makeWorker();
        } catch (...) {
            broken = describeFailure(std::current_exception());
        }
        for (;;) {
            if (abandon.load() || (tasks.stop && tasks.stop())) break;
            const std::size_t item = next.fetch_add(1);
            if (item >= count) break;
            if (!broken.empty()) {
                fail(item, broken);
            } else {
                try {
                    process(item);
                } catch (...) {
                    fail(item, describeFailure(std::current_exception()));
                }
            }
            {
                const std::lock_guard lock(mutex);
                done[item] = 1;
            }
            changed.notify_all();
            if (onCallingThread) deliverReady();
        }
        try {
            process = nullptr;  // the worker's resources go on its own thread
        } catch (...) {
        }
    };

    std::vector<std::thread> threads;
    // On an exception out of `deliver`, the workers finish their items and are joined.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& abandon;
        ~Joiner() {
            abandon.store(true);
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joiner{threads, abandon};

    const ThreadStarter start = startThread ? startThread : [](std::function<void()> body) {
        return std::thread(std::move(body));
    };
    const unsigned wanted = static_cast<unsigned>(
        std::min<std::size_t>(std::max<std::size_t>(count, 1), std::max(workers, 1u)));
    // Room for every thread before the first starts: a started thread must land in the list
    // without an allocation that could fail, since a joinable thread destroyed ends the process.
    bool room = true;
    try {
        threads.reserve(wanted);
    } catch (...) {
        result.threadFailure = describeFailure(std::current_exception());
        room = false;
    }
    for (unsigned t = 0; room && t < wanted; ++t) {
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        try {
            threads.push_back(start([&] {
                work(false);
                {
                    const std::lock_guard lock(mutex);
                    --running;
                }
                changed.notify_all();
            }));
        } catch (...) {
            {
                const std::lock_guard lock(mutex);
                --running;
            }
            result.threadFailure = describeFailure(std::current_exception());
            break;
        }
    }
    result.threads = static_cast<unsigned>(threads.size());

    if (threads.empty()) {
        work(true);
        return result;
    }
    std::unique_lock lock(mutex);
    while (result.delivered < count) {
        changed.wait(lock, [&] { return done[result.delivered] || running == 0; });
        if (!done[result.delivered]) break;  // every worker stopped: the run was stopped
        lock.unlock();
        tasks.deliver(result.delivered++);
        lock.lock();
    }
    return result;
}

}  // namespace typhalor::batch
