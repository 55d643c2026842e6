#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "support/temp_dir.h"

// Runs typhalor-cli in process, as its main would, with the output kept.
namespace typhalor::cli::in_process {

struct Result {
    int code;
    std::string out, err;
};

inline Result run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = runCli(args, {out, err});
    return {code, out.str(), err.str()};
}

// The bytes of a fixture document.
inline std::string fixtureBytes(const char* name) {
    return testing::readFile(testing::fixturesDir() / name);
}

// How often `what` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

}  // namespace typhalor::cli::in_process

// Tests that read the fixtures skip when the folder is absent.
#define REQUIRE_FIXTURES() \
    if (::typhalor::testing::fixturesDir().empty()) GTEST_SKIP() << "no fixtures folder"
