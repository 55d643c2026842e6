#pragma once

// Runs the built typhalor-cli as a process of its own, for what only a real process shows:
// signals, limits, closed or full output streams, another user's permissions.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace typhalor::cli::process {

inline std::string program() {
    return std::string(TYPHALOR_PROGRAM_DIR) + "/typhalor-cli";
}

struct Launch {
    explicit Launch(std::vector<std::string> arguments, std::function<void()> beforeStart = {})
        : args(std::move(arguments)), inChild(std::move(beforeStart)) {}

    std::vector<std::string> args;  // after the program's name
    int in = -1;                    // standard input; -1: /dev/null
    std::string outFile;            // standard output to this file; empty: a pipe
    std::string errFile;            // the same for standard error
    // Runs in the child before the program starts: limits, another user, signal dispositions.
    std::function<void()> inChild;
};

struct Child {
    pid_t pid = -1;
    int out = -1;  // the reading ends of the pipes, when there are pipes
    int err = -1;
};

inline Child start(const Launch& launch) {
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if ((launch.outFile.empty() && ::pipe(outPipe) != 0) ||
        (launch.errFile.empty() && ::pipe(errPipe) != 0))
        throw std::runtime_error("pipe");
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const auto to = [](const std::string& file, int pipeEnd, int fd) {
            const int target =
                file.empty() ? pipeEnd : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (target < 0 || ::dup2(target, fd) < 0) ::_exit(126);
        };
        to(launch.outFile, outPipe[1], 1);
        to(launch.errFile, errPipe[1], 2);
        const int in = launch.in >= 0 ? launch.in : ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd > 2) ::close(fd);
        // The test runner's dispositions are not the program's business.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
        if (launch.inChild) launch.inChild();
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    if (errPipe[1] >= 0) ::close(errPipe[1]);
    return {pid, outPipe[0], errPipe[0]};
}

// Everything left on a descriptor, which is then closed.
inline std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Reads from a descriptor up to and including the first line that contains `what`; what was
// read, or what there was when the stream ended without it.
inline std::string readUntil(int fd, const std::string& what) {
    std::string text;
    char c;
    while (::read(fd, &c, 1) == 1) {
        text += c;
        if (c == '\n' && text.find(what) != std::string::npos) break;
    }
    return text;
}

struct Status {
    bool exited = false;
    int code = -1;   // exit status, when it exited
    int signal = 0;  // the signal that ended it, when one did
};

inline Status wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Status s;
    s.exited = WIFEXITED(status);
    if (s.exited) s.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

inline std::string describe(const Status& s) {
    return s.exited ? "exit status " + std::to_string(s.code)
                    : "killed by signal " + std::to_string(s.signal);
}

}  // namespace typhalor::cli::process

#endif
