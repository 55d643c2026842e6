#include "batch/run_queue.h"

namespace typhalor::batch {

RunQueue::RunQueue(BatchView& view) : view_(view) {
    const int n = view_.entryCount();
    snapshot_.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 1; i <= n; ++i) {
        snapshot_.push_back(view_.entryText(i));
        ++waiting_[snapshot_.back()];
    }
}

int RunQueue::waiting(const std::string& path) const {
    const auto it = waiting_.find(path);
    return it == waiting_.end() ? 0 : it->second;
}

int RunQueue::listedCount(const std::string& path) {
    int listed = 0;
    const int n = view_.entryCount();
    for (int i = 1; i <= n; ++i) listed += view_.entryText(i) == path ? 1 : 0;
    return listed;
}

void RunQueue::take(const std::string& path) {
    --waiting_[path];
    ++taken_[path];
}

RunQueue::Next RunQueue::next() {
    const int n = view_.entryCount();
    // An entry at a position is waiting when its path still has entries to take and the list
    // holds more entries with that path than were taken. The second count needs a pass over
    // the list, so it is made only for a path met before (duplicates are rare).
    const auto isWaiting = [&](const std::string& path) {
        if (waiting(path) <= 0) return false;
        const auto done = taken_.find(path);
        return done == taken_.end() || done->second == 0 || listedCount(path) > done->second;
    };
    // The search starts at the last position taken: normally that entry is done and the next
    // one follows it, but when it was removed its successor has moved up into its place.
    const int start = lastPosition_ > 0 ? lastPosition_ - 1 : 0;
    for (int k = 0; k < n; ++k) {
        const int position = (start + k) % n + 1;
        std::string path = view_.entryText(position);
        if (isWaiting(path)) {
            lastPosition_ = position;
            take(path);
            return {std::move(path), false};
        }
    }
    // Every waiting entry has left the list: the first of them in the run's own order.
    for (const std::string& path : snapshot_) {
        if (waiting(path) > 0) {
            take(path);
            return {path, true};
        }
    }
    return {{}, true};
}

bool RunQueue::stillListed(const std::string& path) {
    const int n = view_.entryCount();
    if (lastPosition_ >= 1 && lastPosition_ <= n && view_.entryText(lastPosition_) == path)
        return true;
    return listedCount(path) >= taken_[path];
}

}  // namespace typhalor::batch
