#include "cli/run_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "fs/durable_file.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace typhalor::cli {
namespace {

std::atomic<int> firstStop{0};
std::atomic<int> stopCount{0};
std::atomic<bool> quietRun{false};
std::atomic<const char*> stopMessage{nullptr};

#ifdef __linux__
// Removes the temporary files this process has open, that is the saves under way (also those
// written and waiting for their group's flush, which stay open until renamed); those of other
// processes writing to the same folder are not touched. Only calls that are safe in a
// signal handler: no allocation, no stdio.
void removeOwnTemporaryFiles() {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
            offset += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            // "/proc/self/fd/" and the descriptor's number, which is short.
            char link[64] = "/proc/self/fd/";
            std::size_t at = std::strlen(link);
            for (const char* c = entry->d_name; *c && at + 1 < sizeof link; ++c) link[at++] = *c;
            link[at] = '\0';
            char target[8192];
            const ssize_t length = ::readlink(link, target, sizeof target - 1);
            if (length <= 0) continue;
            target[length] = '\0';
            if (fs::isTemporaryName(target)) ::unlink(target);
        }
    }
    ::close(dir);
}
#endif

extern "C" void onStop(int signal) {
    // The interrupted code may be about to read errno of a call of its own; write() here
    // would overwrite it.
    const int savedErrno = errno;
#ifdef _WIN32
    std::signal(signal, onStop);  // the C run-time resets a handler once it has run
#endif
    if (stopCount.fetch_add(1) == 0) {
        firstStop.store(signal);
#ifndef _WIN32
        if (!quietRun.load()) {
            const char* message = stopMessage.load();
            const ssize_t ignored = ::write(2, message, std::strlen(message));
            (void)ignored;
        }
#endif
        errno = savedErrno;
        return;
    }
#ifndef _WIN32
#ifdef __linux__
    removeOwnTemporaryFiles();
#endif
    ::_exit(128 + firstStop.load());
#else
    errno = savedErrno;
#endif
}

#ifdef _WIN32
using Handler = void (*)(int);
const int StopSignals[] = {SIGINT, SIGTERM};
Handler previous[2];
#else
const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int IgnoredSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction previousStop[3];
struct sigaction previousIgnored[2];
#endif

}  // namespace

RunSignals::RunSignals(bool quiet, const char* message) {
    firstStop.store(0);
    stopCount.store(0);
    quietRun.store(quiet);
    stopMessage.store(message);
#ifdef _WIN32
    (void)quiet;
    for (int i = 0; i < 2; ++i) {
        previous[i] = std::signal(StopSignals[i], onStop);
        if (previous[i] == SIG_IGN) std::signal(StopSignals[i], SIG_IGN);
    }
#else
    struct sigaction stop {};
    stop.sa_handler = onStop;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(StopSignals[i], nullptr, &previousStop[i]);
        if (previousStop[i].sa_handler != SIG_IGN) ::sigaction(StopSignals[i], &stop, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 2; ++i) ::sigaction(IgnoredSignals[i], &ignore, &previousIgnored[i]);
#endif
}

RunSignals::~RunSignals() {
#ifdef _WIN32
    for (int i = 0; i < 2; ++i) std::signal(StopSignals[i], previous[i]);
#else
    for (int i = 0; i < 3; ++i) ::sigaction(StopSignals[i], &previousStop[i], nullptr);
    for (int i = 0; i < 2; ++i) ::sigaction(IgnoredSignals[i], &previousIgnored[i], nullptr);
#endif
}

int RunSignals::stopSignal() {
    return firstStop.load();
}

}  // namespace typhalor::cli
