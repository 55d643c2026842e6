#pragma once

#include <cstdio>
#include <string>

namespace typhalor::testing {

// Runs a shell command line (for the independent readers the tests compare with) and returns
// what it printed; *status receives pclose's status.
inline std::string runCommand(const std::string& command, int* status) {
#ifdef _WIN32
    FILE* pipe = _popen(command.c_str(), "r");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (!pipe) {
        *status = -1;
        return {};
    }
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
#ifdef _WIN32
    *status = _pclose(pipe);
#else
    *status = pclose(pipe);
#endif
    return output;
}

}  // namespace typhalor::testing
