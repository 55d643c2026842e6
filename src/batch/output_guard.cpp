#include "batch/output_guard.h"

#include <filesystem>

#include "core/ascii.h"
#include "core/file_identity.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"

namespace typhalor::batch {
namespace {

namespace stdfs = std::filesystem;

stdfs::path absolutePath(const std::string& path) {
    std::error_code ec;
    const stdfs::path given = utf8Path(path);
    const stdfs::path absolute = stdfs::absolute(given, ec);
    return ec ? given : absolute;
}

// The key of an absolute path: the identity of the deepest existing folder or file along it,
// then the components that do not exist yet. The kernel resolves what exists (links, "..");
// only the missing tail is text, folded to one case where names ignore case.
std::string keyOf(const stdfs::path& path, bool foldTail) {
    stdfs::path at = path;
    std::string tail;
    for (int depth = 0; depth < 4096; ++depth) {
        if (const auto id = fileIdentity(utf8String(at)))
            return "@" + id->text() + (foldTail ? asciiLower(tail) : tail);
        const stdfs::path parent = at.parent_path();
        if (parent.empty() || parent == at) break;
        const std::string name = utf8String(at.filename());
        if (!name.empty() && name != ".") tail = "/" + name + tail;
        at = parent;
    }
    // Nothing along the path can be read: its spelling is all there is.
    const std::string text = utf8String(path.lexically_normal());
    return foldTail ? asciiLower(text) : text;
}

// A symbolic link at the path is replaced by what it names, as the save does.
stdfs::path followLinks(stdfs::path p) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && stdfs::is_symlink(p, ec); ++hops) {
        const stdfs::path next = stdfs::read_symlink(p, ec);
        if (ec) break;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

#ifdef _WIN32
constexpr bool NamesIgnoreCase = true;
#else
constexpr bool NamesIgnoreCase = false;
#endif

}  // namespace

std::string locationKey(const std::string& path) {
    return keyOf(absolutePath(path), NamesIgnoreCase);
}

std::string outputKey(const std::string& path) {
    stdfs::path target = followLinks(absolutePath(path));
    std::string name = utf8String(target.filename());
    while (name.empty() && target.has_relative_path() && target.parent_path() != target) {
        target = target.parent_path();  // a trailing separator
        name = utf8String(target.filename());
    }
    return keyOf(target.parent_path(), true) + "/" + asciiLower(name);
}

OutputGuard::OutputGuard(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) {
        const auto it = sourceKeys_.find(source);
        add(source, it != sourceKeys_.end() ? it->second : locationKey(source));
    }
}

OutputGuard::OutputGuard(const std::vector<std::string>& sources,
                         const std::vector<std::string>& keys) {
    for (std::size_t i = 0; i < sources.size(); ++i) add(sources[i], keys.at(i));
}

void OutputGuard::add(const std::string& source, const std::string& key) {
    sourceKeys_.try_emplace(source, key);
    ++unread_[sourceKeys_.at(source)];
}

std::string OutputGuard::sourceKey(const std::string& source) const {
    // What the source named at the start: a save over it since then gave it a new identity.
    const auto it = sourceKeys_.find(source);
    return it != sourceKeys_.end() ? it->second : locationKey(source);
}

void OutputGuard::reached(const std::string& source) {
    --unread_[sourceKey(source)];
}

void OutputGuard::check(const std::string& source, const std::string& output) const {
    check(source, output, outputKey(output));
}

void OutputGuard::check(const std::string& source, const std::string& output,
                        const std::string& key) const {
    if (const auto it = written_.find(key); it != written_.end()) {
        const Written& earlier = it->second;
        const std::string earlierName = utf8String(utf8Path(earlier.output).filename());
        const std::string name = utf8String(utf8Path(output).filename());
        const bool caseOnly = earlierName != name && asciiLower(earlierName) == asciiLower(name);
        throw RuntimeError(err::FileAlreadyExists,
                           output + " was already saved in this run from " + earlier.source +
                               (caseOnly ? " as " + earlier.output +
                                               " (names that differ only in case are one file "
                                               "on many systems)"
                                         : std::string()) +
                               "; " + source + " was not saved");
    }
    const std::string location = locationKey(output);
    if (const auto it = unread_.find(location);
        it != unread_.end() && it->second > 0 && location != sourceKey(source))
        throw RuntimeError(err::FileAlreadyExists,
                           output +
                               " is a document still to be processed in this "
                               "run; " +
                               source + " was not saved over it");
}

void OutputGuard::saved(const std::string& source, const std::string& output) {
    written_.emplace(outputKey(output), Written{source, output});
}

void OutputGuard::claim(const std::string& source, const std::string& output) {
    std::string key = outputKey(output);
    check(source, output, key);
    written_.emplace(std::move(key), Written{source, output});
}

}  // namespace typhalor::batch
