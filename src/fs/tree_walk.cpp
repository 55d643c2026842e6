#include "fs/tree_walk.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/file_identity.h"
#include "core/utf8_path.h"
#include "fs/file_system_object.h"
#include "fs/path_helpers.h"

namespace typhalor::fs {
namespace {

namespace stdfs = std::filesystem;

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && isSeparator(folder.back())) return folder + name;
    return folder + Separator + name;
}

// The root without trailing separators, except that a root of the file system stays one.
std::string trimmedRoot(std::string root) {
    while (root.size() > 1 && isSeparator(root.back())) {
#ifdef _WIN32
        if (root.size() == 3 && root[1] == ':') break;
#endif
        root.pop_back();
    }
    return root;
}

#ifdef _WIN32
// Windows refuses paths of MAX_PATH (260) characters and more unless they carry the "\\?\"
// prefix, and the run-time's folder listing then lists the working folder instead of failing.
bool tooLongForWindows(const std::string& path) {
    std::error_code ec;
    const stdfs::path absolute = stdfs::absolute(utf8Path(path), ec);
    return (ec ? utf8Path(path) : absolute).native().size() >= 260;
}
#endif

// Why a folder or file cannot be reached at all by this path; empty when it can.
std::string unreachable([[maybe_unused]] const std::string& path) {
#ifdef _WIN32
    if (tooLongForWindows(path)) return "the path is longer than Windows allows (260 characters)";
#endif
    return {};
}

}  // namespace

bool isHidden([[maybe_unused]] const std::string& path, [[maybe_unused]] const std::string& name) {
#ifdef _WIN32
    try {
        return (fileAttributes(path) & attr::Hidden) != 0;
    } catch (...) {
        return false;  // not hidden as far as can be told; examining it will say what is wrong
    }
#else
    return !name.empty() && name[0] == '.';
#endif
}

TreeWalk walkTree(const std::string& root, const std::function<bool(const std::string&)>& wanted) {
    TreeWalk walk;
    std::set<FileIdentity> listed;
    struct Folder {
        std::string path;
        std::string relative;
    };
    std::deque<Folder> folders{{trimmedRoot(root), {}}};
    while (!folders.empty()) {
        const Folder folder = std::move(folders.front());
        folders.pop_front();
        if (const auto id = fileIdentity(folder.path); id && !listed.insert(*id).second)
            continue;  // listed already under another path

        if (const std::string why = unreachable(folder.path); !why.empty()) {
            walk.unreadable.push_back({folder.path, why});
            continue;
        }
        std::vector<std::string> names;
        std::error_code ec;
        for (stdfs::directory_iterator it(utf8Path(folder.path), ec), end; !ec && it != end;
             it.increment(ec))
            names.push_back(utf8String(it->path().filename()));
        // A listing that fails part-way is named; what it gave is still walked.
        if (ec) walk.unreadable.push_back({folder.path, ec.message()});
        // Directory order differs between file systems; sorted, runs are repeatable.
        std::sort(names.begin(), names.end());

        for (const std::string& name : names) {
            const std::string path = joined(folder.path, name);
            if (isHidden(path, name)) continue;
            if (const std::string why = unreachable(path); !why.empty()) {
                walk.unreadable.push_back({path, why});
                continue;
            }
            const std::string relative =
                folder.relative.empty() ? name : joined(folder.relative, name);
            std::error_code statusError;
            const stdfs::file_status status = stdfs::status(utf8Path(path), statusError);
            if (statusError || !stdfs::exists(status)) {
                // A link to nothing is no loss unless its name is a wanted one; anything else
                // that cannot be examined (refused, looping, too long for the system) is named.
                std::error_code linkError;
                const bool dangling =
                    stdfs::is_symlink(stdfs::symlink_status(utf8Path(path), linkError)) &&
                    (!statusError || statusError == std::errc::no_such_file_or_directory);
                if (!dangling)
                    walk.unreadable.push_back({path, statusError
                                                         ? statusError.message()
                                                         : std::string("cannot be examined")});
                else if (wanted(name))
                    walk.unreadable.push_back(
                        {path,
                         "a link to nothing (" +
                             std::make_error_code(std::errc::no_such_file_or_directory).message() +
                             ")"});
                continue;
            }
            if (stdfs::is_directory(status)) {
                folders.push_back({path, relative});
            } else if (wanted(name)) {
                if (stdfs::is_regular_file(status))
                    walk.files.push_back({path, relative});
                else
                    walk.unreadable.push_back({path, "not a regular file"});
            }
        }
    }
    return walk;
}

}  // namespace typhalor::fs
