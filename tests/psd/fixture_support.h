/*
 * Shared test helpers: list the fixture PSD and PSB files in a stable sorted order, cut byte
 * ranges out of a loaded document, and turn a thrown RuntimeError into its number and description
 * so failures can be compared as values.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "support/temp_dir.h"

namespace typhalor::testing {

// Every PSD/PSB in the fixtures folder; empty when the folder is absent.
inline std::vector<std::filesystem::path> fixtureDocuments() {
    std::vector<std::filesystem::path> out;
    const auto dir = fixturesDir();
    if (dir.empty()) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto ext = e.path().extension();
        if (ext == ".psd" || ext == ".psb") out.push_back(e.path());
    }
    // Directory iteration order is unspecified, so sorting keeps test order and traces the same
    // from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string slice(const std::string& bytes, std::uint64_t offset, std::uint64_t length) {
    // substr throws std::out_of_range when offset passes the end, and shortens length to what
    // remains.
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

inline int errorNumber(const std::function<void()>& f, std::string* description = nullptr) {
    try {
        f();
    } catch (const RuntimeError& e) {
        if (description) *description = e.description();
        return e.number();
    }
    // Returns 0 when f completes; other exception types are not caught and reach the test.
    return 0;
}

}  // namespace typhalor::testing

#define TYPHALOR_REQUIRE_FIXTURES()                                                    \
    do {                                                                               \
        if (::typhalor::testing::fixturesDir().empty())                                \
            GTEST_SKIP() << "the fixtures folder " TYPHALOR_FIXTURES_DIR " is absent"; \
    } while (0)
