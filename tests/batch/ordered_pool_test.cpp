// The worker pool of a batch: whatever an item throws fails that item only, threads that cannot
// be started leave the work to those that could (or to the calling thread), and results come
// out in item order whatever the timing.
#include "batch/ordered_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/failing_allocations.h"
#include "core/runtime_error.h"

namespace typhalor::batch {
namespace {

struct PoolRun {
    std::vector<std::string> outcome;  // per item: "done" or the failure
    std::vector<std::size_t> delivered;
    std::vector<std::thread::id> deliveredOn;
    PoolResult result;
};

PoolRun runItems(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& item,
                 const ThreadStarter& start = {}, std::function<void()> makeWorker = {}) {
    PoolRun run;
    run.outcome.resize(count);
    PoolTasks tasks;
    tasks.makeWorker = [&]() -> std::function<void(std::size_t)> {
        if (makeWorker) makeWorker();
        return [&](std::size_t i) {
            item(i);
            run.outcome[i] = "done";
        };
    };
    tasks.failed = [&](std::size_t i, const std::string& failure) { run.outcome[i] = failure; };
    tasks.deliver = [&](std::size_t i) {
        run.delivered.push_back(i);
        run.deliveredOn.push_back(std::this_thread::get_id());
    };
    run.result = runInOrder(count, workers, tasks, start);
    return run;
}

std::vector<std::size_t> upTo(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(OrderedPool, AnythingThrownFailsItsItemOnly) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* failure;
    };
    const Case cases[] = {
        {"the program's own error", [] { throw RuntimeError(err::DiskFull, "Disk full: x"); },
         "Disk full: x"},
        {"an allocation that failed", [] { throw std::bad_alloc(); }, "Out of memory"},
        {"a system error",
         [] { throw std::system_error(std::make_error_code(std::errc::io_error), "reading"); },
         "reading"},
        {"a file system error",
         [] {
             throw std::filesystem::filesystem_error(
                 "copying", std::make_error_code(std::errc::no_such_file_or_directory));
         },
         "copying"},
        {"something that is no exception", [] { throw 42; }, "Internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PoolRun run = runItems(8, 3, [&](std::size_t i) {
            if (i == 3) c.raise();
        });
        for (std::size_t i = 0; i < 8; ++i) {
            if (i == 3)
                EXPECT_NE(run.outcome[i].find(c.failure), std::string::npos) << run.outcome[i];
            else
                EXPECT_EQ(run.outcome[i], "done") << i;
        }
        EXPECT_EQ(run.delivered, upTo(8));
        EXPECT_EQ(run.result.threads, 3u);
    }
}

TEST(OrderedPool, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    for (const unsigned started : {0u, 1u, 2u}) {
        SCOPED_TRACE(started);
        unsigned attempts = 0;
        const ThreadStarter start = [&](std::function<void()> body) {
            if (attempts++ >= started)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again),
                    "starting a thread");
            return std::thread(std::move(body));
        };
        const PoolRun run = runItems(
            12, 4, [](std::size_t) {}, start);
        EXPECT_EQ(run.outcome, std::vector<std::string>(12, "done"));
        EXPECT_EQ(run.delivered, upTo(12));
        EXPECT_EQ(run.result.threads, started);
        EXPECT_NE(run.result.threadFailure.find("starting a thread"), std::string::npos)
            << run.result.threadFailure;
        for (const std::thread::id on : run.deliveredOn) EXPECT_EQ(on, std::this_thread::get_id());
    }
}

// Once a thread is started, keeping it must not need memory: were that allocation to fail, the
// thread would be destroyed while running, which ends the process. Here every allocation of the
// calling thread fails from the moment the last thread is started until the run is over (the
// tasks below allocate nothing there).
TEST(OrderedPool, AThreadStartedIsKeptWithoutAllocating) {
    for (const unsigned workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(workers);
        unsigned started = 0;
        const ThreadStarter start = [&](std::function<void()> body) {
            std::thread thread(std::move(body));
            if (++started == workers) testing::failAllocationsOnThisThread(true);
            return thread;
        };
        std::vector<char> done(4, 0);
        std::vector<std::size_t> delivered(4, 99);
        std::size_t deliveries = 0;
        PoolTasks tasks;
        tasks.makeWorker = [&]() -> std::function<void(std::size_t)> {
            return [&](std::size_t i) { done[i] = 1; };
        };
        tasks.failed = [](std::size_t, const std::string&) {};
        tasks.deliver = [&](std::size_t i) { delivered[deliveries++] = i; };
        const PoolResult result = runInOrder(4, workers, tasks, start);
        testing::failAllocationsOnThisThread(false);
        EXPECT_EQ(result.threads, workers);
        EXPECT_EQ(result.threadFailure, "");
        EXPECT_EQ(done, std::vector<char>(4, 1));
        EXPECT_EQ(delivered, upTo(4));
    }
}

// A worker whose own resources (its editor) cannot be made fails each item it takes with that
// reason, and the run still ends.
TEST(OrderedPool, AWorkerThatCannotBeMadeFailsItsItems) {
    const PoolRun run = runItems(
        3, 1, [](std::size_t) {}, {},
        [] { throw RuntimeError(err::CannotCreateObject, "the editor could not be started"); });
    EXPECT_EQ(run.outcome, std::vector<std::string>(3, "the editor could not be started"));
    EXPECT_EQ(run.delivered, upTo(3));
}

}  // namespace
}  // namespace typhalor::batch
