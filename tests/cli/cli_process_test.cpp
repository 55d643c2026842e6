// typhalor-cli as a process of its own: signals, limits, output streams that fail, lists that
// fail part-way, threads that cannot be started, folders another user cannot read. Each run
// must end with an exit status that tells the truth and no temporary file left behind.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "cli/cli_process.h"
#include "cli/cli_run.h"
#include "cli/run_signals.h"
#include "psd/document.h"
#include "support/temp_dir.h"

namespace typhalor::cli {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

using in_process::count;
using in_process::fixtureBytes;

// The editor's temporary files anywhere below a folder.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".typhalor-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// `n` documents in dir/in, alternately two fixtures, and the list of them in dir/list.txt.
std::vector<std::string> documents(const TempDir& dir, int n, const char* a = "masks.psd",
                                   const char* b = "masks.psd") {
    const std::string first = fixtureBytes(a), second = fixtureBytes(b);
    std::vector<std::string> paths;
    std::string lines;
    for (int i = 0; i < n; ++i) {
        paths.push_back(
            dir.write("in/d" + std::to_string(i) + ".psd", i % 2 ? second : first).string());
        lines += paths.back() + "\n";
    }
    dir.write("list.txt", lines);
    fs::create_directories(dir.path() / "out");
    return paths;
}

// Runs the program with files limited to `bytes` (ulimit -f): how it ended, and what it said on
// standard error.
std::pair<process::Status, std::string> runWithFileSizeLimit(std::vector<std::string> args,
                                                             rlim_t bytes) {
    const process::Child child = process::start(process::Launch(std::move(args), [bytes] {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }));
    process::readAll(child.out);
    std::string err = process::readAll(child.err);
    return {process::wait(child.pid), std::move(err)};
}

// Runs as another user when the tests run as root, so that permissions apply.
void dropRoot() {
    if (::geteuid() != 0) return;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
}

// Ctrl-C, SIGTERM and SIGHUP (an ssh link dropping) during a parallel run: the documents under
// way are finished, nothing else is started, no partial or temporary file is left, and the
// run says what it did.
TEST(CliSignals, StopSignalsFinishTheDocumentsUnderWayAndLeaveOnlyWholeDocuments) {
    REQUIRE_FIXTURES();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        documents(dir, 400);
        const process::Child child = process::start(process::Launch(
            {"change", "--size", "11", "--json", "--quiet", "-j", "2", "--files-from",
             (dir.path() / "list.txt").string(), "--out", (dir.path() / "out").string()}));
        std::string output = process::readUntil(child.out, "\"source\"");
        ASSERT_FALSE(output.empty());  // the first document is done
        ::kill(child.pid, signal);
        output += process::readAll(child.out);
        process::readAll(child.err);
        const process::Status status = process::wait(child.pid);
        ASSERT_TRUE(status.exited) << process::describe(status);
        EXPECT_EQ(status.code, 128 + signal) << output;
        EXPECT_NE(output.find("\"interrupted\": true"), std::string::npos) << output;

        const std::size_t reported = count(output, "\"saved\": true");
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path() / "out")) {
            ++files;
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.rfind(".", 0), std::string::npos) << "left behind: " << name;
            // Each saved document reads back whole.
            EXPECT_NO_THROW(psd::Document::open(entry.path().string())) << name;
        }
        EXPECT_EQ(files, reported);
        EXPECT_LT(files, 400u);
    }
}

// SIGKILL at random moments of a parallel run, whose saves are made durable in groups: every
// output is then its old file or the whole new document, never anything else; each document
// the killed run reported saved is the new one; and the next run removes the temporary files
// the killed one left and saves everything. The seed is printed for a failure to be repeated.
TEST(CliCrash, AKillAtAnyMomentLeavesEachOutputOldOrWholeNew) {
    REQUIRE_FIXTURES();
    TempDir dir;
    constexpr int Documents = 40;
    documents(dir, Documents, "masks.psd", "text.psd");
    const auto command = [&](const fs::path& out) {
        return std::vector<std::string>{
            "change", "--size",    "11", "--color",      "#204080",
            "--json", "-j",        "2",  "--files-from", (dir.path() / "list.txt").string(),
            "--out",  out.string()};
    };
    const auto finish = [](const process::Child& child) {
        const std::string out = process::readAll(child.out);
        const std::string err = process::readAll(child.err);
        return std::make_pair(process::wait(child.pid), out + err);
    };
    // The new documents, from a run left alone, and how long such a run takes.
    const fs::path reference = dir.path() / "reference";
    fs::create_directories(reference);
    const auto started = std::chrono::steady_clock::now();
    const auto [referenceStatus, referenceOutput] =
        finish(process::start(process::Launch(command(reference))));
    const auto runTime = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(referenceStatus.exited && referenceStatus.code == 0) << referenceOutput;
    std::vector<std::string> names, fresh;
    for (int i = 0; i < Documents; ++i) {
        names.push_back("d" + std::to_string(i) + ".psd");
        fresh.push_back(readFile(reference / names.back()));
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const fs::path out = dir.path() / "out";
    std::size_t leftBehind = 0, reportedInAll = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Half of the outputs stand from an earlier run, the others are missing.
        for (int i = 0; i < Documents; ++i) {
            fs::remove(out / names[i]);
            if (random() % 2) dir.write("out/" + names[i], "old " + names[i]);
        }
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(runTime) *
                           static_cast<int>(random() % 1000) / 800;
        const process::Child child = process::start(process::Launch(command(out)));
        std::this_thread::sleep_for(delay);
        ::kill(child.pid, SIGKILL);
        const auto [status, output] = finish(child);

        std::size_t reported = 0;
        for (int i = 0; i < Documents; ++i) {
            const fs::path file = out / names[i];
            const bool saved = output.find("\"output\": \"" + file.string() +
                                           "\", \"saved\": true") != std::string::npos;
            reported += saved ? 1 : 0;
            if (!fs::exists(file)) {
                EXPECT_FALSE(saved) << names[i] << " was reported saved and is missing";
                continue;
            }
            const std::string now = readFile(file);
            EXPECT_TRUE(now == fresh[i] || (!saved && now == "old " + names[i]))
                << names[i] << " is " << now.size() << " bytes, neither old nor new"
                << (saved ? " (reported saved)" : "");
        }
        reportedInAll += reported;
        leftBehind += temporaryFiles(out).size();

        const auto [nextStatus, nextOutput] = finish(process::start(process::Launch(command(out))));
        EXPECT_TRUE(nextStatus.exited && nextStatus.code == 0) << nextOutput;
        EXPECT_EQ(temporaryFiles(out), std::vector<std::string>{});
        for (int i = 0; i < Documents; ++i)
            EXPECT_TRUE(readFile(out / names[i]) == fresh[i]) << names[i];
    }
    // What the rounds met, for the record: kills mid-save leave files the next run removes.
    std::cout << "[ crash    ] 8 kills, " << reportedInAll << " documents reported saved before "
              << "them, " << leftBehind << " temporary files left for the next run\n";
}

// The handler's word on standard error must not change errno under the code it interrupted,
// which may be about to read it. Standard error is closed here so that the write fails.
TEST(CliSignals, TheStopHandlerLeavesErrnoAsItFoundIt) {
    const RunSignals signals(false);
    const int savedErr = ::dup(2);
    ASSERT_GE(savedErr, 0);
    ::close(2);
    errno = ERANGE;
    ::raise(SIGINT);
    const int after = errno;
    ::dup2(savedErr, 2);
    ::close(savedErr);
    EXPECT_EQ(RunSignals::stopSignal(), SIGINT);
    EXPECT_EQ(after, ERANGE) << std::strerror(after);
}

// A script that ignores Ctrl-C (trap '' INT) keeps it ignored in the run.
TEST(CliSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    REQUIRE_FIXTURES();
    TempDir dir;
    documents(dir, 30);
    const process::Child child = process::start(process::Launch(
        {"change", "--size", "11", "--json", "--quiet", "-j", "1", "--files-from",
         (dir.path() / "list.txt").string(), "--out", (dir.path() / "out").string()},
        [] { ::signal(SIGINT, SIG_IGN); }));
    std::string output = process::readUntil(child.out, "\"source\"");
    ::kill(child.pid, SIGINT);
    output += process::readAll(child.out);
    process::readAll(child.err);
    const process::Status status = process::wait(child.pid);
    EXPECT_TRUE(status.exited && status.code == 0) << process::describe(status);
    EXPECT_NE(output.find("\"saved\": 30, \"failed\": 0, \"notProcessed\": 0"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\"interrupted\": false"), std::string::npos) << output;
}

// A second Ctrl-C does not wait for the document under way (a large one here): the process
// ends at once, and the temporary file of that save is removed.
TEST(CliSignals, ASecondInterruptStopsAtOnceAndRemovesTheTemporaryFile) {
    REQUIRE_FIXTURES();
    TempDir dir;
    // Bytes after the last section are copied through: a quarter of a gigabyte to write.
    const fs::path big = dir.write("in/big.psd", fixtureBytes("text.psd"));
    fs::resize_file(big, 256u << 20);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const process::Child child = process::start(process::Launch(
        {"change", "--size", "11", "-j", "1", "--out", out.string(), big.string()}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (temporaryFiles(out).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(temporaryFiles(out).empty()) << "the save never started";
    ::kill(child.pid, SIGINT);
    std::string err = process::readUntil(child.err, "interrupt again");
    EXPECT_NE(err.find("interrupt again to stop at once"), std::string::npos) << err;
    ::kill(child.pid, SIGINT);
    err += process::readAll(child.err);
    process::readAll(child.out);
    const process::Status status = process::wait(child.pid);
    ASSERT_TRUE(status.exited) << process::describe(status);
    EXPECT_EQ(status.code, 130) << err;
    EXPECT_EQ(temporaryFiles(out), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(out / "big.psd")) << "the document was finished, not stopped";
}

// `typhalor-cli change --json ... | head -0`: the reader goes away before the results come
// (results come in bursts, a group of saves at a time, so one read line would leave the rest
// in the pipe). The run is not killed (SIGPIPE), its documents are all saved, and the lost
// results fail it.
TEST(CliSignals, AReaderThatGoesAwayFailsTheRunButNoDocument) {
    REQUIRE_FIXTURES();
    TempDir dir;
    documents(dir, 20);
    const process::Child child = process::start(process::Launch(
        {"change", "--size", "11", "--json", "--quiet", "-j", "2", "--files-from",
         (dir.path() / "list.txt").string(), "--out", (dir.path() / "out").string()}));
    ::close(child.out);
    const std::string err = process::readAll(child.err);
    const process::Status status = process::wait(child.pid);
    ASSERT_TRUE(status.exited) << process::describe(status);
    EXPECT_EQ(status.code, 1) << err;
    EXPECT_NE(err.find("could not all be written to standard output"), std::string::npos) << err;
    EXPECT_EQ(temporaryFiles(dir.path() / "out"), std::vector<std::string>{});
    for (int i = 0; i < 20; ++i)
        EXPECT_NO_THROW(
            psd::Document::open((dir.path() / "out" / ("d" + std::to_string(i) + ".psd")).string()))
            << i;
}

// ulimit -f: a save past the limit fails that document (SIGXFSZ does not kill the process);
// a document within it is saved.
TEST(CliSignals, ASaveBeyondTheFileSizeLimitFailsThatDocumentOnly) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string small = dir.write("in/small.psd", fixtureBytes("pixel-layer.psd")).string();
    const std::string large = dir.write("in/large.psd", fixtureBytes("masks.psd")).string();
    fs::create_directories(dir.path() / "out");
    const auto [status, err] = runWithFileSizeLimit(
        {"change", "--size", "11", "-j", "1", "--out", (dir.path() / "out").string(), large, small},
        60000);
    ASSERT_TRUE(status.exited) << process::describe(status);
    EXPECT_EQ(status.code, 1) << err;
    EXPECT_NE(err.find("cannot save " + (dir.path() / "out" / "large.psd").string()),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "small.psd")) << err;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "large.psd"));
    EXPECT_EQ(temporaryFiles(dir.path() / "out"), std::vector<std::string>{});
}

// Results written to a full disk are no success, for any command, nor are messages.
TEST(CliOutput, StreamsThatCannotBeWrittenFailTheRun) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string doc = (testing::fixturesDir() / "text.psd").string();
    const std::string out = (dir.path() / "out").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool stdoutFull;  // else standard error is full
    };
    const Case cases[] = {
        {"change --json", {"change", "--json", "--out", out, doc}, true},
        {"inspect", {"inspect", doc}, true},
        {"inspect --json", {"inspect", "--json", doc}, true},
        {"change, messages", {"change", "--out", out, doc}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process::Launch launch(c.args);
        (c.stdoutFull ? launch.outFile : launch.errFile) = "/dev/full";
        const process::Child child = process::start(launch);
        const std::string err = child.err >= 0 ? process::readAll(child.err) : "";
        if (child.out >= 0) process::readAll(child.out);
        const process::Status status = process::wait(child.pid);
        ASSERT_TRUE(status.exited) << process::describe(status);
        EXPECT_EQ(status.code, 1) << err;
        if (c.stdoutFull) {
            EXPECT_NE(err.find("could not all be written to standard output"), std::string::npos)
                << err;
        }
    }
}

// A list read from a pipe that fails after its first line (here a pipe that would block) is
// a usage error naming the list; nothing is processed from half a list.
TEST(CliLists, AListThatFailsPartWayIsAUsageError) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::vector<std::string> docs = documents(dir, 2);
    int list[2];
    ASSERT_EQ(::pipe(list), 0);
    const std::string first = docs[0] + "\n";
    ASSERT_EQ(::write(list[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ::fcntl(list[0], F_SETFL, ::fcntl(list[0], F_GETFL) | O_NONBLOCK);
    process::Launch launch({"change", "--files-from", "-", "--out", (dir.path() / "out").string()});
    launch.in = list[0];
    const process::Child child = process::start(launch);
    ::close(list[0]);
    process::readAll(child.out);
    const std::string err = process::readAll(child.err);
    ::close(list[1]);
    const process::Status status = process::wait(child.pid);
    ASSERT_TRUE(status.exited) << process::describe(status);
    EXPECT_EQ(status.code, 2) << err;
    EXPECT_NE(err.find("cannot read the list - (standard input): "), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// When no worker thread can be started (a process limit reached), the documents are processed
// on the main thread instead of the process ending with documents lost.
TEST(CliWorkers, ARunWhoseThreadsCannotStartGoesOnWithoutThem) {
    REQUIRE_FIXTURES();
    TempDir dir;
    documents(dir, 5, "text.psd", "masks.psd");
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.path() / "out", fs::perms::all);
    const process::Child child = process::start(process::Launch(
        {"change", "--size", "11", "--json", "-j", "3", "--files-from",
         (dir.path() / "list.txt").string(), "--out", (dir.path() / "out").string()},
        [] {
            dropRoot();  // the limit on processes does not bind root
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_NPROC, &none);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // its checker needs a thread
        }));
    const std::string output = process::readAll(child.out);
    const std::string err = process::readAll(child.err);
    const process::Status status = process::wait(child.pid);
    ASSERT_TRUE(status.exited) << process::describe(status) << err;
    EXPECT_EQ(status.code, 0) << err;
    EXPECT_NE(err.find("no worker thread could be started"), std::string::npos) << err;
    EXPECT_NE(output.find("\"saved\": 5, \"failed\": 0"), std::string::npos) << output;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(fs::exists(dir.path() / "out" / ("d" + std::to_string(i) + ".psd"))) << i;
}

// A folder below an input folder that cannot be read is named, with the reason, on standard
// error and in the JSON results, and the run fails; the rest is processed.
TEST(CliInputs, AFolderThatCannotBeReadIsNamedAndFailsTheRun) {
    REQUIRE_FIXTURES();
    TempDir dir;
    dir.write("in/open/a.psd", fixtureBytes("text.psd"));
    dir.write("in/locked/b.psd", fixtureBytes("text.psd"));
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(out, fs::perms::all);
    fs::permissions(dir.path() / "in" / "locked", fs::perms::none);
    const process::Child child = process::start(process::Launch(
        {"change", "--json", "--out", out.string(), (dir.path() / "in").string()}, dropRoot));
    const std::string output = process::readAll(child.out);
    const std::string err = process::readAll(child.err);
    const process::Status status = process::wait(child.pid);
    ASSERT_TRUE(status.exited) << process::describe(status);
    EXPECT_EQ(status.code, 1) << err;
    const std::string locked = (dir.path() / "in" / "locked").string();
    EXPECT_NE(err.find("skipped " + locked + ": Permission denied"), std::string::npos) << err;
    EXPECT_NE(output.find("{\"skipped\": \"" + locked + "\", \"reason\": \"Permission denied\"}"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\"saved\": 1, \"failed\": 0, \"notProcessed\": 0, \"skipped\": 1"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::exists(out / "a.psd"));
}

// A PSD of `side` x `side` pixels without layers, in a few dozen bytes (its merged image is
// left out, which the reader takes as a short one): drawing it is long, reading it is not.
std::string emptyCanvas(std::uint32_t side) {
    std::string b = "8BPS";
    const auto u16 = [&](std::uint16_t v) { b += char(v >> 8), b += char(v & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(std::uint16_t(v >> 16)), u16(std::uint16_t(v)); };
    u16(1);
    b.append(6, '\0');
    u16(3);
    u32(side);
    u32(side);
    u16(8);
    u16(3);
    u32(0);  // colour mode data
    u32(0);  // image resources
    u32(0);  // layer and mask information
    u16(0);  // the merged image: raw, and no rows
    return b;
}

// A render stopped by a signal writes no PNG and leaves no temporary file: the first signal
// stops it before its next band, a second one (any of the stop signals) at once.
TEST(CliSignals, ARenderStoppedBySignalsLeavesNothing) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "SIGINT, then SIGTERM at once" : "SIGTERM");
        TempDir dir;
        const fs::path doc = dir.write("canvas.psd", emptyCanvas(30000));
        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        const process::Child child = process::start(
            process::Launch({"render", doc.string(), "-o", (out / "canvas.png").string()}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (temporaryFiles(out).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(temporaryFiles(out).empty()) << "the PNG was never begun";
        // Two different signals, so that the second is not merged into the first while both
        // are pending; sent together, so that the second comes while the band is drawn.
        const int first = twice ? SIGINT : SIGTERM;
        ::kill(child.pid, first);
        if (twice) ::kill(child.pid, SIGTERM);
        const std::string err = process::readAll(child.err);
        process::readAll(child.out);
        const process::Status status = process::wait(child.pid);
        ASSERT_TRUE(status.exited) << process::describe(status) << "\n" << err;
        // Two pending signals may be handled in either order: the one handled first counts.
        if (twice)
            EXPECT_TRUE(status.code == 128 + SIGINT || status.code == 128 + SIGTERM) << err;
        else
            EXPECT_EQ(status.code, 128 + first) << err;
        if (!twice) {
            EXPECT_NE(err.find("the PNG is not written"), std::string::npos) << err;
        }
        EXPECT_EQ(temporaryFiles(out), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(out / "canvas.png"));
    }
}

// ulimit -f: a PNG past the limit fails the render with a clear error (the sink's error comes
// back out through libpng's own error path), no signal kills it, nothing is left.
TEST(CliSignals, ARenderBeyondTheFileSizeLimitFailsCleanly) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string doc = (testing::fixturesDir() / "masks.psd").string();
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const auto [status, err] =
        runWithFileSizeLimit({"render", doc, "-o", (out / "masks.png").string()}, 20000);
    ASSERT_TRUE(status.exited) << process::describe(status);
    EXPECT_EQ(status.code, 1) << err;
    EXPECT_NE(err.find("cannot save " + (out / "masks.png").string()), std::string::npos) << err;
    EXPECT_EQ(err.find("PNG encoding failed"), std::string::npos) << err;
    EXPECT_EQ(temporaryFiles(out), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(out / "masks.png"));
}

// The system calls of one run, as strace records them: what `trace` names, with the descriptor
// numbers they return. Empty when strace cannot be run here.
std::vector<std::string> traced(const TempDir& dir, const std::vector<std::string>& args) {
    const fs::path log = dir.path() / "strace.log";
    std::vector<std::string> all = {"-f",
                                    "-qq",
                                    "-o",
                                    log.string(),
                                    "-e",
                                    "trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2",
                                    process::program()};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("strace")};
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        ::execvp("strace", argv.data());
        ::_exit(127);
    }
    const process::Status status = process::wait(pid);
    if (!status.exited || status.code != 0 || !fs::exists(log)) return {};
    std::vector<std::string> lines;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A save made on its own (render, or change saving into the sources' own folder) follows the
// one commit sequence of every save: the file's data flushed, the file renamed over its target,
// then the target's folder flushed, so that the new name too survives a power failure.
TEST(CliDurability, ASaveOnItsOwnFlushesItsFolderAfterTheRename) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const fs::path doc = dir.write("in/text.psd", fixtureBytes("text.psd"));
    const fs::path png = dir.path() / "out" / "text.png";
    fs::create_directories(png.parent_path());
    const struct {
        std::vector<std::string> args;
        fs::path target;
    } runs[] = {
        {{"render", doc.string(), "-o", png.string()}, png},
        {{"change", "--size", "11", "--keep-pixels", "--out", doc.parent_path().string(),
          doc.string()},
         doc},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args.front());
        const std::vector<std::string> lines = traced(dir, run.args);
        if (lines.empty()) GTEST_SKIP() << "strace cannot be run here";
        const std::string folder = run.target.parent_path().string();
        // What each descriptor was opened as, by the system call that opened it.
        std::map<std::string, std::string> opened;
        int step = 0;  // 0 nothing yet, 1 file flushed, 2 renamed, 3 folder flushed
        std::string temporary;
        for (const std::string& line : lines) {
            const auto quoted = [&](std::size_t from) {
                const std::size_t a = line.find('"', from), b = line.find('"', a + 1);
                return a == std::string::npos ? std::string() : line.substr(a + 1, b - a - 1);
            };
            const std::size_t result = line.rfind(" = ");
            const std::string returned =
                result == std::string::npos
                    ? ""
                    : line.substr(result + 3, line.find(' ', result + 3) - result - 3);
            if (line.find("openat(") != std::string::npos) {
                opened[returned] = quoted(line.find("openat("));
            } else if (line.find("fsync(") != std::string::npos && returned == "0") {
                const std::size_t a = line.find("fsync(") + 6;
                const std::string fd = line.substr(a, line.find(')', a) - a);
                const std::string what = opened[fd];
                if (step == 0 && what.find(".typhalor-") != std::string::npos) {
                    step = 1;
                    temporary = what;
                } else if (step == 2 && (what == folder || what == folder + "/")) {
                    step = 3;
                }
            } else if (line.find("rename") != std::string::npos && returned == "0" &&
                       line.find(run.target.string()) != std::string::npos) {
                EXPECT_EQ(step, 1) << "renamed before the data was flushed: " << line;
                EXPECT_NE(temporary, "");
                step = 2;
            }
        }
        EXPECT_EQ(step, 3) << "the sequence stopped at step " << step;
    }
}

}  // namespace
}  // namespace typhalor::cli

#endif
