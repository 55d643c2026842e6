#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace typhalor::testing {

// A named pipe for tests of code that must never wait on one. Opening a pipe for reading
// waits until a writer comes, for ever; should the code under test do that, the watchdog
// opens the writing end after a second, so that the open returns and the test ends with a
// failure instead of hanging. Call stop() once the code under test has returned; rescued()
// then tells whether the watchdog had to step in.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo " + path_.string());
        thread_ = std::thread([this] { run(); });
    }
    ~FifoWatchdog() { stop(); }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool rescued() const { return rescued_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
        while (!done_) {
            // Succeeds only while someone holds the reading end open, i.e. is waiting on it.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                rescued_ = true;
                ::close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
        }
    }

    std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

}  // namespace typhalor::testing

#endif
