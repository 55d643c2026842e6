#include "batch/output_guard.h"

#include <filesystem>

#include "core/ascii.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"

namespace typhalor::batch {

std::string sameFileKey(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = utf8Path(path);
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    if (!ec) p = absolute;
    std::string key = utf8String(p.lexically_normal());
#ifdef _WIN32
    key = asciiLower(key);
#endif
    return key;
}

OutputGuard::OutputGuard(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) ++unread_[sameFileKey(source)];
}

void OutputGuard::reached(const std::string& source) {
    --unread_[sameFileKey(source)];
}

void OutputGuard::check(const std::string& source, const std::string& output) const {
    const std::string key = sameFileKey(output);
    if (const auto it = written_.find(key); it != written_.end())
        throw RuntimeError(FileAlreadyExists, output + " was already saved in this run from " +
                                                  it->second + "; " + source + " was not saved");
    if (const auto it = unread_.find(key);
        it != unread_.end() && it->second > 0 && key != sameFileKey(source))
        throw RuntimeError(FileAlreadyExists, output +
                                                  " is a document still to be processed in this "
                                                  "run; " +
                                                  source + " was not saved over it");
}

void OutputGuard::saved(const std::string& source, const std::string& output) {
    written_.emplace(sameFileKey(output), source);
}

}  // namespace typhalor::batch
