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
#include "core/runtime_error.h"

// Writing a document back: the source copied through in bounded chunks with a few byte
// ranges replaced, into a file that only appears under its name once it is complete.
namespace typhalor::psd {

// Documents up to this size are read whole in one system call (the parsers, the compositor
// and the save then find every byte in memory); larger ones are read piece by piece and their
// untouched bytes copied by the system where it can.
inline constexpr std::uint64_t WholeReadLimit = 1 << 20;

// Replace [offset, offset + oldLength) of the source with `bytes`.
struct Splice {
    std::uint64_t offset = 0;
    std::uint64_t oldLength = 0;
    std::vector<std::uint8_t> bytes;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;
    // Writes the pieces in order, as write() one by one does; their memory need only last
    // the call, so that a sink may hand them on together.
    struct Piece {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    virtual void writePieces(std::span<const Piece> pieces) {
        for (const Piece& p : pieces) write(p.data, p.size);
    }
    // Writes n bytes of the source from `offset` on; read and written through a bounded
    // buffer unless the sink can do better.
    virtual void copyFrom(ByteSource& source, std::uint64_t offset, std::uint64_t n);
};

class MemorySink : public ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t n) override {
        data_.insert(data_.end(), data, data + n);
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

// Streams the source into the sink with the splices applied. Splices must lie inside the
// source and not overlap; an insertion (oldLength 0) at the offset where a replacement starts
// comes first, and insertions at one offset keep their order. Memory use is one copy buffer
// whatever the source's size.
void writeSpliced(ByteSource& source, std::vector<Splice> splices, ByteSink& sink);

// The source as writeSpliced would write it, read in place without writing anything: the
// editor reads what it plans to save before it writes a byte. The source must outlive it.
class SplicedSource : public ByteSource {
public:
    SplicedSource(ByteSource& source, std::vector<Splice> splices);
    SplicedSource(const SplicedSource&) = delete;  // its pieces point into its own splices
    SplicedSource& operator=(const SplicedSource&) = delete;
    std::uint64_t size() const override { return size_; }
    void readAt(std::uint64_t offset, void* dst, std::size_t n) override;

private:
    // One stretch of the output: source bytes from `from`, or the bytes of a splice.
    struct Piece {
        std::uint64_t start = 0;  // in the output
        std::uint64_t length = 0;
        std::uint64_t from = 0;
        const std::vector<std::uint8_t>* bytes = nullptr;
    };
    ByteSource& source_;
    std::vector<Splice> splices_;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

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
    // Flushes the file to the disk and renames it over the target.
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
    // Flushes the file system that holds these files in one call, where the system offers
    // it; false when each file must be flushed on its own.
    static bool flushTogether(const std::vector<Entry>& batch,
                              const std::vector<std::size_t>& members);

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

}  // namespace typhalor::psd
