#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

// Worker threads for a batch whose results are handed on in input order.
namespace typhalor::batch {

// Starts a thread running `body`; raises (std::system_error) when the system cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

struct PoolTasks {
    // Runs once on each worker and returns the function that processes one item there; it may
    // hold that worker's own resources (an editor), released on the worker when it ends.
    std::function<std::function<void(std::size_t item)>()> makeWorker;
    // An item failed: what was thrown out of its function (or out of makeWorker), as a text
    // (the description of a RuntimeError, "Out of memory", what() of any other exception).
    // Called on the worker, before the item counts as done.
    std::function<void(std::size_t item, const std::string& failure)> failed;
    // Called on the calling thread for each done item in index order, as soon as it and every
    // item before it are done.
    std::function<void(std::size_t item)> deliver;
    // Asked before each item is taken: once it answers true, no further item is started.
    std::function<bool()> stop;
};

struct PoolResult {
    std::size_t delivered = 0;  // items delivered, from the first on
    unsigned threads = 0;       // worker threads started; 0: the work ran on the calling thread
    std::string threadFailure;  // why fewer threads started than were asked for
};

// Processes items 0..count-1 on up to `workers` threads. Whatever an item's function throws,
// of any type, fails that item only and the run goes on. When a thread cannot be started the
// run goes on with the threads that could; when none could, on the calling thread. Returns
// once every started item is done and delivered.
PoolResult runInOrder(std::size_t count, unsigned workers, const PoolTasks& tasks,
                      const ThreadStarter& startThread = {});

}  // namespace typhalor::batch
