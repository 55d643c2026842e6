// Time from starting a program to its window having painted itself: Typhalor against a bare Qt
// window of the same size, both on Qt's offscreen platform, in one run. Each start is a new
// process; the clock runs from the spawn to the child's "shown" line.
//
// Run: build with -DTYPHALOR_BENCH=ON, then bench/startup_bench (the fonts the font list reads
// are the system's: install fonts-noto-core for the ~330-font figure).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string ProgramDir = TYPHALOR_PROGRAM_DIR;

// A home of its own, so that the real user's settings are neither read nor written; the
// first (unmeasured) start records the samples and stores the settings as any user's first
// start does, and the measured starts are the ones that follow.
std::vector<std::string> childEnvironment() {
    static const std::filesystem::path home = [] {
        auto p = std::filesystem::temp_directory_path() / "typhalor-startup-bench";
        std::filesystem::create_directories(p / "runtime");
        std::filesystem::permissions(p / "runtime", std::filesystem::perms::owner_all);
        return p;
    }();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("HOME=", 0) && v.rfind("XDG_", 0) && v.rfind("QT_QPA_PLATFORM=", 0))
            env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

// Starts the program and waits for its "shown" line; the seconds it took.
double timeToShown(const std::string& program) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = ProgramDir + "/" + program;
    char* argv[] = {path.data(), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("cannot start " + path);
    close(out[1]);
    std::string said;
    char buffer[64];
    ssize_t n = 0;
    while (said.find("shown") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(n));
    const auto shown = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (said.find("shown") == std::string::npos)
        throw std::runtime_error(program + " ended without showing its window");
    return std::chrono::duration<double>(shown - start).count();
}

// Both programs start alternately, so that a change in the machine's load shows in both
// figures alike; the counters give each one's median and their ratio.
void StartUp(benchmark::State& state) {
    timeToShown("startup_bare_window");  // warm-up: caches, and the first start's settings
    timeToShown("startup_typhalor_window");
    std::vector<double> bare, typhalor;
    for (auto _ : state) {
        bare.push_back(timeToShown("startup_bare_window"));
        typhalor.push_back(timeToShown("startup_typhalor_window"));
        state.SetIterationTime(typhalor.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["bare_ms"] = median(bare) * 1e3;
    state.counters["typhalor_ms"] = median(typhalor) * 1e3;
    state.counters["ratio"] = median(typhalor) / median(bare);
}

}  // namespace

BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

BENCHMARK_MAIN();
