#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/byte_sink.h"
#include "core/runtime_error.h"

// Files that appear under their names only once they are whole and on the disk: the one way
// every save of the program reaches its target, alone or in a group of many.
namespace typhalor::fs {

// The temporary files of saves are named ".typhalor-" and eight hexadecimal digits, ".tmp",
// in the folder of their target. Whether the last component of `path` is such a name. Safe in
// a signal handler: it allocates nothing.
bool isTemporaryName(const char* path) noexcept;

// Removes from `folder` the temporary files that no save is writing any more (left by a
// process that was killed); files of saves under way, in this or any other process or on
// another machine sharing the folder, are left alone. Returns how many were removed. On POSIX
// a save holds a lock on its temporary file; a folder whose file system has no locks keeps its
// files. Failures are ignored: this only tidies.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder);

// A file written under a short hidden temporary name in the target's folder and renamed over
// the target by commit(), after it has been flushed to the disk. A target that is a symbolic
// link is saved through: the file it finally names is replaced and the link stays. Until then the
// target is untouched; a failure or a destruction without commit removes the temporary file.
// Failures raise RuntimeError naming the target: 76 folder missing, 70 no permission, 61 disk full.
class AtomicFile : public ByteSink {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const std::uint8_t* data, std::size_t n) override;
    // On POSIX in one system call, without gathering the pieces first.
    void writePieces(std::span<const Piece> pieces) override;
    // Bytes of a file-backed source are copied by the system (copy_file_range on Linux: in the
    // kernel, or sharing the blocks on file systems that can), falling back to reading and
    // writing where it cannot.
    void copyFrom(ByteSource& source, std::uint64_t offset, std::uint64_t n) override;
    // Whether copyFrom asks the system to copy (by default it does): for tests of both ways.
    void setSystemCopy(bool on) { copiesInKernel_ = on; }
    // Hands what was written to the file system, so that the temporary file can be read
    // back before it is committed; raises like write().
    void flush();
    // The temporary file as the file system now holds it (after flush()); the file must stay
    // open while it is read.
    std::unique_ptr<ByteSource> readBack();
    const std::filesystem::path& temporaryPath() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    // Whether a file stood at the target when this file was made (a save over it).
    bool replacesExisting() const { return targetExisted_; }
    std::uint64_t size() const { return written_; }
    // Flushes the file to the disk, renames it over the target and flushes the target's
    // folder, so that the new name survives a power failure too.
    void commit();

private:
    friend class SaveGroup;
    bool isOpen() const;
    void discard() noexcept;
    void writeBuffer();
    void rawWrite(const std::uint8_t* data, std::size_t n);
    // The steps of commit(), for a group: the file's own flush to the disk, the rename (the
    // file stays open until release(), so that it stays locked), and the end.
    std::error_code syncToDisk();
    std::error_code replaceTarget();
    void release() noexcept;
    // The one way files are committed, alone or in a group: every file's data flushed to the
    // disk (the file system at once where it can), then each renamed over its target, then each
    // target folder flushed once; only then is a save done. The error of each file, or none.
    static std::vector<std::optional<RuntimeError>> commitAll(std::span<AtomicFile* const> files);
    // Flushes the file system that holds these files in one call, where the system offers
    // it; false when each file must be flushed on its own.
    static bool flushTogether(std::span<AtomicFile* const> files,
                              const std::vector<std::size_t>& members);

    std::filesystem::path target_;  // as given, for messages
    std::filesystem::path final_;   // what is replaced: the target with its links followed
    std::filesystem::path temp_;
#ifdef _WIN32
    std::FILE* file_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;   // bytes written, buffered ones included
    std::uint64_t device_ = 0;    // the file system that holds the file
    bool copiesInKernel_ = true;  // copyFrom asks the system to copy
    std::uint64_t opened_ = 0;    // the order in which the process's saves were begun
    bool targetExisted_ = false;
    bool committed_ = false;
};

// Saves of a run made durable together. Each file handed over has been written and checked;
// commit() makes all of them durable at once (one flush of each file system that holds them
// where the system offers it, each file's own flush otherwise), then renames each over its
// target and flushes each target folder once. At no moment is a target anything but the old
// file or the whole new one, and a save counts as done only once the new file and its name
// are on the disk. A target is not replaced before commit; a file that was never committed is
// removed when the group ends.
class SaveGroup {
public:
    // A group of `maxPending` files, or of `maxPendingBytes`, is full: a settle() commits it
    // at once. Twice as many are committed by the save that adds one, which bounds the open
    // files and the data waiting for the disk when nobody settles.
    explicit SaveGroup(std::size_t maxPending = 64,
                       std::uint64_t maxPendingBytes = std::uint64_t{64} << 20);
    ~SaveGroup();
    SaveGroup(const SaveGroup&) = delete;
    SaveGroup& operator=(const SaveGroup&) = delete;

    // Takes a written and checked file, to be committed under `key` (the target as the caller
    // names it). Safe to call from several threads.
    void add(const std::string& key, std::unique_ptr<AtomicFile> file);
    // Commits every file taken so far; one commit at a time.
    void commit();

    struct Outcome {
        std::optional<RuntimeError> error;  // none: the save is done and durable
        std::uint64_t bytes = 0;            // the size of the saved file
    };
    // What became of the save under `key`, committing first when it still waits; nothing when
    // the group never took it (a save made on its own). Each key is answered once.
    std::optional<Outcome> settle(const std::string& key);
    // The same, but while `busy` says that more saves are under way, a save still waiting
    // waits for them to join its group (woken by add() and wake()) until the group is full or
    // its oldest file has waited `maxWait`; then, or once nothing is under way, it commits.
    // Many small documents then share one flush instead of a few each.
    std::optional<Outcome> settle(
        const std::string& key, const std::function<bool()>& busy,
        std::chrono::milliseconds maxWait = std::chrono::milliseconds(500));
    // Tells a waiting settle() that what `busy` answers may have changed.
    void wake();

private:
    struct Entry {
        std::string key;
        std::unique_ptr<AtomicFile> file;
    };
    void commitLocked();

    bool full() const;  // with mutex_ held

    std::size_t maxPending_;
    std::uint64_t maxPendingBytes_;
    std::mutex commitMutex_;  // held through a commit
    std::mutex mutex_;        // guards the ones below
    std::condition_variable changed_;
    std::vector<Entry> pending_;
    std::uint64_t pendingBytes_ = 0;
    std::chrono::steady_clock::time_point oldest_;  // when the first pending file came
    bool committing_ = false;  // a commit has taken the pending files and not yet told
    std::map<std::string, Outcome> done_;
};

}  // namespace typhalor::fs
