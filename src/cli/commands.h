#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace typhalor::cli {

// Each sub-command gets its own arguments (without the program and command names) and the
// streams to write to, and returns the process exit code.
struct Streams {
    std::ostream& out;
    std::ostream& err;
};

int runInspect(const std::vector<std::string>& args, Streams io);
int runChange(const std::vector<std::string>& args, Streams io);
int runFonts(const std::vector<std::string>& args, Streams io);
int runRender(const std::vector<std::string>& args, Streams io);

// Every command's one error boundary: whatever a command lets through (the program's own error
// the command did not expect there, a failed allocation, a library's exception) ends it with a
// clear message on io.err and exit 1 instead of std::terminate. Catching it unwinds the
// command's frames, so the temporary files of saves under way are removed as on any failure.
int runGuarded(const std::string& command, Streams io, const std::function<int()>& f);

// Whether the stream is standard error on a terminal (progress is shown there, not in logs).
bool isTerminal(std::ostream& stream);

// Dispatches argv to a sub-command; prints the overall help for --help or no arguments.
int runCli(const std::vector<std::string>& args, Streams io);

}  // namespace typhalor::cli
