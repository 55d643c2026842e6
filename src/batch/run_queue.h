#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_view.h"

namespace typhalor::batch {

// The documents of one run. The job list may be reordered while the run yields (dragging is
// allowed), so the run cannot take "the entry at position i": it takes the entries present
// when it started and processes each exactly once, following the list as it stands. An entry
// carries nothing but its path, so entries with the same path are interchangeable.
class RunQueue {
public:
    // Takes the entries the list holds now.
    explicit RunQueue(BatchView& view);

    std::size_t size() const { return snapshot_.size(); }

    struct Next {
        std::string path;
        bool removed = false;  // no longer in the list: skipped, not processed
    };
    // The next document: the first entry after the last one taken that is still waiting,
    // searching on from the top when the end is reached; when none of the waiting entries is
    // in the list any more, one of them, marked removed.
    Next next();
    // Whether `path`, just taken, is still in the list (the user may remove it while the run
    // yields before opening it).
    bool stillListed(const std::string& path);
    // Every source path of the run, for the output checks.
    const std::vector<std::string>& sources() const { return snapshot_; }
    // How many entries with this path have not been reached yet.
    int waiting(const std::string& path) const;

private:
    int listedCount(const std::string& path);
    void take(const std::string& path);

    BatchView& view_;
    std::vector<std::string> snapshot_;
    std::map<std::string, int> waiting_;  // path -> entries not yet taken
    std::map<std::string, int> taken_;    // path -> entries taken
    int lastPosition_ = 0;
};

}  // namespace typhalor::batch
