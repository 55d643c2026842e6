#pragma once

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

// Dispatches argv to a sub-command; prints the overall help for --help or no arguments.
int runCli(const std::vector<std::string>& args, Streams io);

}  // namespace typhalor::cli
