#include "joblist/filling.h"

#include "fs/file_system_object.h"
#include "fs/path_helpers.h"

namespace typhalor::joblist {

bool FileQueries::isFolder(const std::string& path) {
    try {
        return (fs::fileAttributes(path) & fs::attr::Directory) != 0;
    } catch (const RuntimeError&) {
        return false;  // a path that cannot be read is taken as a file
    }
}

fs::FileNameArray FileQueries::listFiles(const std::string& folder, const std::string& pattern) {
    return fs::ListFiles(folder, pattern);
}

bool FileQueries::isExistingFile(const std::string& path) {
    return fs::IsExistingFile(path);
}

bool FileQueries::isListedFileExisting(const fs::FileNameArray& listing, const std::string& path) {
    return listing.filesTested() || isExistingFile(path);
}

int FileQueries::attributes(const std::string& path) {
    return fs::fileAttributes(path);
}

bool FileQueries::mayBeHidden(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return true;
#else
    return !name.empty() && name[0] == '.';
#endif
}

std::string dialogFolderOf(const std::string& path) {
    std::size_t last = path.size();
    while (last > 0 && !fs::isSeparator(path[last - 1])) --last;
    if (last == 0) return {};
    std::string folder = path.substr(0, last - 1);
#ifdef _WIN32
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';
#endif
    if (folder.empty()) folder = path.substr(0, 1);
    return folder;
}

std::vector<std::string> entriesFromDialog(const std::vector<std::string>& paths) {
    if (paths.size() == 1) return paths;
    std::vector<std::string> entries;
    entries.reserve(paths.size());
    for (const std::string& path : paths)
        entries.push_back(fs::collapseDoubledSeparators(dialogFolderOf(path) + fs::Separator +
                                                        fs::fileNameOfPath(path)));
    return entries;
}

void appendTree(JobList& jobs, Statements& s, const fs::FolderCollection& folders,
                const std::string& pattern, FileQueries& files,
                const std::function<bool()>& stopRequested, const TreeLines& lines,
                bool skipFailedFile) {
    const auto stopping = [&] { return stopRequested && stopRequested(); };
    for (const std::string& entry : folders) {
        if (stopping()) return;
        std::string folder;
        if (!s.at(lines.dropSeparator, [&] { folder = entry.substr(0, entry.size() - 1); }) &&
            skipFailedFile)
            continue;
        fs::FileNameArray names;
        if (!s.at(lines.listFiles, [&] { names = files.listFiles(folder, pattern); }) &&
            skipFailedFile)
            continue;
        for (int n = 1; n <= names.upperBound(); ++n) {
            const std::string& name = names[n];
            bool failed = false;
            // A test that fails goes on to the next step (or leaves the file out).
            const auto holds = [&](int line, auto&& condition) {
                const int before = s.failures();
                const bool result = s.value(line, condition, false);
                if (s.failures() != before) failed = true;
                return result || (failed && skipFailedFile);
            };
            if (holds(lines.tildeTest, [&] { return !name.empty() && name[0] == '~'; })) continue;
            std::string path;
            if (!s.at(lines.formPath, [&] { path = folder + fs::Separator + name; }) &&
                skipFailedFile)
                continue;
            if (holds(lines.existsTest, [&] { return !files.isListedFileExisting(names, path); }))
                continue;
            if (holds(lines.attributeTest, [&] {
                    return files.mayBeHidden(name) && files.attributes(path) == HiddenArchive;
                }))
                continue;
            s.at(lines.append, [&] { jobs.add(fs::collapseDoubledSeparators(path)); });
        }
    }
}

}  // namespace typhalor::joblist
