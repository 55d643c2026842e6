#pragma once

#include <map>
#include <string>
#include <vector>

namespace typhalor::batch {

inline constexpr int FileAlreadyExists = 58;

// The same text for two spellings of one file ("out//a.psd", "out/./a.psd", a relative
// path and its absolute form, and on Windows any mix of case).
std::string sameFileKey(const std::string& path);

// Which outputs a run has written and which of its sources it has still to read. A save that
// would overwrite either is refused: two documents with one file name from different folders
// would otherwise leave only the last, and a saved copy could replace a source before its
// turn. Saving a document over its own source stays allowed.
class OutputGuard {
public:
    explicit OutputGuard(const std::vector<std::string>& sources);

    // The run has read this source (or passed it by): it may now be overwritten.
    void reached(const std::string& source);
    // Raises RuntimeError FileAlreadyExists, naming both documents, when `output` must not be
    // written for `source`.
    void check(const std::string& source, const std::string& output) const;
    void saved(const std::string& source, const std::string& output);

private:
    std::map<std::string, std::string> written_;  // output -> the source saved there
    std::map<std::string, int> unread_;           // source -> entries not yet reached
};

}  // namespace typhalor::batch
