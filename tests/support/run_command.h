#pragma once

#include <cstdio>
#include <cstdlib>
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

// The cross-checks with independent Python readers (psd-tools, fontTools) compare the same
// output in every build, so one run of them is enough: TYPHALOR_SKIP_CROSS_CHECKS set (the
// sanitizer pass of tools/test.sh) leaves them out, after the C++ side of the test has run.
inline bool crossChecksSkipped() {
    const char* value = std::getenv("TYPHALOR_SKIP_CROSS_CHECKS");
    return value && *value;
}
inline constexpr const char* CrossChecksSkippedReason =
    "the cross-check with an independent reader runs in the normal build only";

}  // namespace typhalor::testing
