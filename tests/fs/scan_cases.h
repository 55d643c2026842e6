#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

#include "core/utf8_path.h"
#include "fs/file_system_object.h"
#include "fs/path_helpers.h"
#include "support/temp_dir.h"

// The folder scan's cases, run over each implementation of the folder queries: the plain
// one of the fs library (tests/fs) and, on Windows, the scripting run-time's object
// (tests/win). Each test binary instantiates FolderScan with the implementations it has.
namespace typhalor::fs::scantest {

struct FolderQueries {
    const char* name;
    std::function<std::unique_ptr<FileSystemObject>()> make;
};

inline void PrintTo(const FolderQueries& q, std::ostream* os) {
    *os << q.name;
}

class FolderScan : public ::testing::TestWithParam<FolderQueries> {};

// A folder of the temp folder as the scan lists it: "/" in `relative` stands for the
// separator, and the path ends with one.
inline std::string folderPath(const typhalor::testing::TempDir& dir,
                              const std::string& relative = {}) {
    std::string path = utf8String(dir.path()) + Separator;
    for (const char c : relative) path += c == '/' ? Separator : c;
    return relative.empty() ? path : path + Separator;
}

inline void makeFolders(const typhalor::testing::TempDir& dir,
                        std::initializer_list<std::string> relatives) {
    for (const auto& r : relatives) std::filesystem::create_directories(dir.path() / utf8Path(r));
}

inline std::string folderQueriesName(const ::testing::TestParamInfo<FolderQueries>& info) {
    return info.param.name;
}

}  // namespace typhalor::fs::scantest
