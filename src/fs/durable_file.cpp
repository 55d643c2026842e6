#include "fs/durable_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "core/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#endif

namespace typhalor::fs {
namespace {

constexpr std::uint64_t SystemCopyChunk = std::uint64_t{8} << 20;
// What a save gathers before it hands it to the file system: a small document goes out in one
// write.
constexpr std::size_t WriteBuffer = 1 << 20;

RuntimeError saveError(const std::filesystem::path& target, std::error_code ec, const char* what) {
    const std::string file = utf8String(target);
    const std::error_condition c = ec.default_error_condition();
    if (c == std::errc::no_space_on_device || c == std::errc::file_too_large)
        return RuntimeError(err::DiskFull, "Disk full: cannot save " + file + " (" + what + ")");
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted ||
        c == std::errc::read_only_file_system)
        return RuntimeError(err::PermissionDenied,
                            "Permission denied: cannot save " + file + " (" + what + ")");
    if (c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory) {
        // Some folders that exist refuse new files so (/proc, /sys): say which it is.
        std::error_code ignored;
        if (!std::filesystem::is_directory(
                target.parent_path().empty() ? "." : target.parent_path(), ignored))
            return RuntimeError(err::PathNotFound, "Path not found: cannot save " + file +
                                                       " (the folder does not exist)");
        return RuntimeError(
            err::PermissionDenied,
            "Permission denied: cannot save " + file +
                " (the folder exists but takes no new files there: " + ec.message() + ")");
    }
    return RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " + file +
                                                      " (" + what + ": " + ec.message() + ")");
}

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// The file a save replaces, and what stands there now: symbolic links are followed to their
// final target, as Qt's QSaveFile does, so that a link stays a link and the file it names gets
// the document. One look-up for a plain target.
struct Target {
    std::filesystem::path path;
    std::filesystem::file_status status;
};

Target finalTarget(const std::filesystem::path& target) {
    constexpr int MaxLinks = 40;  // as Linux's own limit on a path's links
    std::filesystem::path p = target;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(p, ec);
        if (status.type() != std::filesystem::file_type::symlink) return {p, status};
        if (hops == MaxLinks)
            throw saveError(target, std::make_error_code(std::errc::too_many_symbolic_link_levels),
                            "following a symbolic link");
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) throw saveError(target, ec, "following a symbolic link");
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
}

// A short hidden name: the target's own name may already be as long as the folder allows.
std::filesystem::path temporaryName(const std::filesystem::path& folder, std::uint32_t random) {
    char name[32];
    std::snprintf(name, sizeof name, ".typhalor-%08x.tmp", static_cast<unsigned>(random));
    return folder / name;
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::atomic<std::uint64_t> savesBegun{0};

// Names for temporary files: each thread draws from its own generator, seeded once (creating a
// random device for every save cost more than the rest of making the file).
std::uint32_t randomName() {
    thread_local std::mt19937 draw{std::random_device{}()};
    return static_cast<std::uint32_t>(draw());
}

#ifndef _WIN32
// The lock a save holds on its temporary file from its creation until it is renamed or
// removed: removeStaleTemporaryFiles takes a file nobody holds for one left behind.
// Only a clean-up taking the file for stale holds it, for a moment; anyone else holding it
// longer does not make the save wait for ever.
bool holdExclusively(int fd) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Writes every part, going on where a short write stopped.
std::error_code writeAll(int fd, std::vector<iovec>& parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        const ssize_t k = ::writev(fd, &parts[first], count);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return k < 0 ? lastError() : std::make_error_code(std::errc::io_error);
        for (auto left = static_cast<std::size_t>(k); left > 0;) {
            iovec& part = parts[first];
            const std::size_t take = std::min(left, part.iov_len);
            part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + take;
            part.iov_len -= take;
            left -= take;
            if (part.iov_len == 0) ++first;
        }
        while (first < parts.size() && parts[first].iov_len == 0) ++first;
    }
    return {};
}

// What a folder's flush may answer on file systems that have nothing to flush or cannot.
bool nothingToFlush(int error) {
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == EBADF ||
           error == EROFS;
}
#endif

// Makes the renames in a folder durable.
std::error_code flushFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
    (void)folder;  // MoveFileEx with MOVEFILE_WRITE_THROUGH has done it
    return {};
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code failure;
    if (::fsync(fd) != 0 && !nothingToFlush(errno)) failure = lastError();
    ::close(fd);
    return failure;
#endif
}

}  // namespace

bool isTemporaryName(const char* path) noexcept {
    const char* name = path;
    for (const char* c = path; *c; ++c) {
#ifdef _WIN32
        if (*c == '\\') name = c + 1;
#endif
        if (*c == '/') name = c + 1;
    }
    static constexpr char Prefix[] = ".typhalor-";
    for (int i = 0; Prefix[i]; ++i)
        if (name[i] != Prefix[i]) return false;
    for (int i = 10; i < 18; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return std::strcmp(name + 18, ".tmp") == 0;
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder) {
    std::size_t removed = 0;
#ifdef _WIN32
    // A save keeps its temporary file open, and Windows removes no file that is open.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (!isTemporaryName(utf8String(it->path().filename()).c_str())) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored) && std::filesystem::remove(it->path(), ignored)) ++removed;
    }
#else
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return 0;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        const int fd =
            ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        // A shared lock is refused while a save holds its exclusive one. Once it is taken, the
        // name must still be this file: a save may have renamed it over its target meanwhile.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_SH | LOCK_NB) == 0 &&
            ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            ::unlinkat(dir, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
#endif
    return removed;
}

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    const Target at = finalTarget(target_);
    final_ = at.path;
    if (at.status.type() == std::filesystem::file_type::directory)
        throw RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " +
                                                         utf8String(target_) + " (it is a folder)");
    targetExisted_ = std::filesystem::exists(at.status);
    // A missing folder shows when the temporary file cannot be made in it.
    const std::filesystem::path folder = folderOf(final_);
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        temp_ = temporaryName(folder, randomName());
#ifdef _WIN32
        std::error_code ec;
        if (std::filesystem::exists(temp_, ec)) continue;
        errno = 0;
        file_ = ::_wfopen(temp_.c_str(), L"wb");
        if (!file_) throw saveError(target_, lastError(), "creating a temporary file");
        made = true;
#else
        const int fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw saveError(target_, lastError(), "creating a temporary file");
        }
        // A file system without locks still saves; its leftovers are then never taken as stale.
        holdExclusively(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const std::error_code failure = lastError();
            ::unlink(temp_.c_str());
            ::close(fd);
            throw saveError(target_, failure, "creating a temporary file");
        }
        if (st.st_nlink == 0) {
            // Removed as stale between its creation and the lock: another name.
            ::close(fd);
            continue;
        }
        device_ = static_cast<std::uint64_t>(st.st_dev);
        fd_ = fd;
        made = true;
#endif
    }
    if (!made)
        throw RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " +
                                                         utf8String(target_) +
                                                         " (no temporary name free)");
    opened_ = savesBegun.fetch_add(1);
    // A document saved over an existing file keeps that file's permissions.
    if (targetExisted_) {
#ifdef _WIN32
        std::error_code ec;
        std::filesystem::permissions(temp_, at.status.permissions(), ec);
#else
        const auto mode = static_cast<mode_t>(at.status.permissions()) & 07777;
        if (::fchmod(fd_, mode) != 0) {
            // Not ours to change (another owner's file): the default permissions stay.
        }
#endif
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
    if (temp_.empty()) return;  // discarded before
#ifdef _WIN32
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
#else
    // The name goes while the lock is held: no other process takes the file for stale meanwhile.
    ::unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
    temp_.clear();
}

void AtomicFile::rawWrite(const std::uint8_t* data, std::size_t n) {
#ifdef _WIN32
    errno = 0;
    if (std::fwrite(data, 1, n, file_) != n) {
        const std::error_code failure =
            errno ? lastError() : std::make_error_code(std::errc::io_error);
        discard();
        throw saveError(target_, failure, "writing");
    }
#else
    std::vector<iovec> whole = {{const_cast<std::uint8_t*>(data), n}};
    if (const std::error_code failure = writeAll(fd_, whole)) {
        discard();
        throw saveError(target_, failure, "writing");
    }
#endif
}

void AtomicFile::writeBuffer() {
    if (buffer_.empty()) return;
    rawWrite(buffer_.data(), buffer_.size());
    buffer_.clear();
}

bool AtomicFile::isOpen() const {
#ifdef _WIN32
    return file_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

void AtomicFile::write(const std::uint8_t* data, std::size_t n) {
    if (!isOpen()) throw RuntimeError(err::InternalError, "write to a closed file");
    if (buffer_.size() + n > WriteBuffer) writeBuffer();
    if (n >= WriteBuffer) {
        rawWrite(data, n);
    } else {
        if (buffer_.capacity() == 0) buffer_.reserve(WriteBuffer);
        buffer_.insert(buffer_.end(), data, data + n);
    }
    written_ += n;
}

void AtomicFile::writePieces(std::span<const Piece> pieces) {
#ifdef _WIN32
    ByteSink::writePieces(pieces);
#else
    if (!isOpen()) throw RuntimeError(err::InternalError, "write to a closed file");
    writeBuffer();
    std::vector<iovec> parts;
    std::uint64_t total = 0;
    for (const Piece& p : pieces) {
        if (p.size) parts.push_back({const_cast<std::uint8_t*>(p.data), p.size});
        total += p.size;
    }
    if (const std::error_code failure = writeAll(fd_, parts)) {
        discard();
        throw saveError(target_, failure, "writing");
    }
    written_ += total;
#endif
}

void AtomicFile::copyFrom(ByteSource& source, std::uint64_t offset, std::uint64_t n) {
#ifdef __linux__
    const std::intptr_t from = source.fileHandle();
    if (copiesInKernel_ && from >= 0 && fd_ >= 0 && n > 0) {
        writeBuffer();
        loff_t at = static_cast<loff_t>(offset);
        while (n > 0) {
            const ssize_t k = ::copy_file_range(static_cast<int>(from), &at, fd_, nullptr,
                                                std::min<std::uint64_t>(n, SystemCopyChunk), 0);
            if (k < 0 && errno == EINTR) continue;
            // Not offered here (another file system, an old kernel), or a failure: the plain
            // copy below goes on, and reports a failure as a read or a write of its own.
            if (k <= 0) break;
            // The write-back of each 8 MiB stretch starts as it is copied, so that the flush
            // does not wait for all of it (docs/benchmarks.md, "Command line over many
            // documents", has the figures). Only a start: the flush still makes it durable and
            // reports what fails.
            ::sync_file_range(fd_, static_cast<off64_t>(written_), k, SYNC_FILE_RANGE_WRITE);
            offset += static_cast<std::uint64_t>(k);
            n -= static_cast<std::uint64_t>(k);
            written_ += static_cast<std::uint64_t>(k);
        }
    }
#endif
    ByteSink::copyFrom(source, offset, n);
}

void AtomicFile::flush() {
    if (!isOpen()) throw RuntimeError(err::InternalError, "flush of a closed file");
    writeBuffer();
    // Written out: a file waiting in a group of saves keeps no buffer.
    buffer_ = std::vector<std::uint8_t>();
#ifdef _WIN32
    errno = 0;
    if (std::fflush(file_) != 0) {
        const std::error_code failure = lastError();
        discard();
        throw saveError(target_, failure, "writing");
    }
#endif
}

std::unique_ptr<ByteSource> AtomicFile::readBack() {
#ifdef _WIN32
    return std::make_unique<FileSource>(utf8String(temp_));
#else
    // Through the descriptor the file was written with: no look-up, no second open. A small
    // file is read whole in one call, as its source was; a large one as the check asks (the
    // structure and the edited text, not the pixels).
    return std::make_unique<FileSource>(fd_, utf8String(temp_), written_, WholeReadLimit);
#endif
}

std::error_code AtomicFile::syncToDisk() {
    errno = 0;
#ifdef _WIN32
    if (std::fflush(file_) != 0 || _commit(_fileno(file_)) != 0) return lastError();
#else
    if (::fsync(fd_) != 0) return lastError();
#endif
    return {};
}

std::error_code AtomicFile::replaceTarget() {
#ifdef _WIN32
    // Windows renames no open file: closed first. Replaces an existing target in one step, as
    // rename() does on POSIX.
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) return lastError();
    if (!::MoveFileExW(temp_.c_str(), final_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return {};
#else
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return lastError();
    return {};
#endif
}

void AtomicFile::release() noexcept {
#ifndef _WIN32
    // Only now the lock goes: until the rename the file was a save under way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
    committed_ = true;
}

void AtomicFile::commit() {
    if (!isOpen()) throw RuntimeError(err::InternalError, "commit of a closed file");
    writeBuffer();
    // A save on its own is a group of one: the same steps, the folder's flush included, and
    // it returns only once the file and its name are on the disk.
    AtomicFile* self = this;
    if (auto failure = std::move(commitAll(std::span<AtomicFile* const>(&self, 1)).front()))
        throw std::move(*failure);
}

SaveGroup::SaveGroup(std::size_t maxPending, std::uint64_t maxPendingBytes)
    : maxPending_(std::max<std::size_t>(maxPending, 1)), maxPendingBytes_(maxPendingBytes) {}

SaveGroup::~SaveGroup() = default;  // what was never committed is removed with its file

bool SaveGroup::full() const {
    return pending_.size() >= maxPending_ || pendingBytes_ >= maxPendingBytes_;
}

void SaveGroup::add(const std::string& key, std::unique_ptr<AtomicFile> file) {
    bool commitNow = false;
    {
        const std::lock_guard lock(mutex_);
        if (pending_.empty()) oldest_ = std::chrono::steady_clock::now();
        pendingBytes_ += file->size();
        pending_.push_back({key, std::move(file)});
        // A full group is committed by the settle() that waits on it, so that the documents
        // still being edited go on meanwhile; only a group that nobody has settled grows to
        // twice its bounds, and the save that finds it so commits it.
        commitNow = pending_.size() / 2 >= maxPending_ || pendingBytes_ / 2 >= maxPendingBytes_;
    }
    changed_.notify_all();
    if (commitNow) commit();
}

void SaveGroup::wake() {
    // Taken and let go so that a settle() between its look and its wait cannot miss this.
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

void SaveGroup::commit() {
    const std::lock_guard lock(commitMutex_);
    commitLocked();
}

bool AtomicFile::flushTogether(std::span<AtomicFile* const> files,
                               const std::vector<std::size_t>& members) {
#ifdef __linux__
    // syncfs reports the write-back errors of the whole file system since the descriptor it
    // is given was opened: the group's earliest file sees every failure of the others.
    const AtomicFile* first = files[members.front()];
    for (const std::size_t i : members)
        if (files[i]->opened_ < first->opened_) first = files[i];
    return ::syncfs(first->fd_) == 0;
#else
    (void)files;
    (void)members;
    return false;
#endif
}

std::vector<std::optional<RuntimeError>> AtomicFile::commitAll(std::span<AtomicFile* const> files) {
    std::vector<std::optional<RuntimeError>> failed(files.size());
    const auto fail = [&](std::size_t i, std::error_code ec, const char* what) {
        failed[i] = saveError(files[i]->target(), ec, what);
        files[i]->discard();
    };

    // Every file's data on the disk first, so that no name ever points at data that is not.
    std::map<std::uint64_t, std::vector<std::size_t>> byDevice;
    for (std::size_t i = 0; i < files.size(); ++i) byDevice[files[i]->device_].push_back(i);
    for (const auto& [device, members] : byDevice) {
        (void)device;
        if (members.size() > 1 && flushTogether(files, members)) continue;
        for (const std::size_t i : members)
            if (const std::error_code ec = files[i]->syncToDisk()) fail(i, ec, "flushing");
    }

    // Then the names, and each folder once.
    std::map<std::filesystem::path, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (failed[i]) continue;
        if (const std::error_code ec = files[i]->replaceTarget()) {
            fail(i, ec, "replacing the file");
            continue;
        }
        byFolder[folderOf(files[i]->final_)].push_back(i);
    }
    for (const auto& [folder, members] : byFolder) {
        const std::error_code ec = flushFolder(folder);
        for (const std::size_t i : members) {
            files[i]->release();
            if (ec)
                failed[i] = RuntimeError(
                    err::PathFileAccessError,
                    "Path/File access error: " + utf8String(files[i]->target()) +
                        " was written, but its folder could not be flushed to the disk (" +
                        ec.message() + "); the save may not survive a power failure");
        }
    }

    return failed;
}

void SaveGroup::commitLocked() {
    std::vector<Entry> batch;
    {
        const std::lock_guard lock(mutex_);
        batch.swap(pending_);
        pendingBytes_ = 0;
        committing_ = !batch.empty();
    }
    if (batch.empty()) return;
    // However the commit ends, a settle() waiting for its outcome is told.
    struct Told {
        SaveGroup& group;
        ~Told() {
            {
                const std::lock_guard lock(group.mutex_);
                group.committing_ = false;
            }
            group.changed_.notify_all();
        }
    } told{*this};
    std::vector<AtomicFile*> files;
    for (const Entry& e : batch) files.push_back(e.file.get());
    std::vector<std::optional<RuntimeError>> failed = AtomicFile::commitAll(files);

    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Outcome outcome;
        outcome.error = std::move(failed[i]);
        if (!outcome.error) outcome.bytes = batch[i].file->size();
        done_[batch[i].key] = std::move(outcome);
    }
}

std::optional<SaveGroup::Outcome> SaveGroup::settle(const std::string& key) {
    return settle(key, {});
}

std::optional<SaveGroup::Outcome> SaveGroup::settle(const std::string& key,
                                                    const std::function<bool()>& busy,
                                                    std::chrono::milliseconds maxWait) {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (const auto it = done_.find(key); it != done_.end()) {
            Outcome outcome = std::move(it->second);
            done_.erase(it);
            return outcome;
        }
        const bool waiting = std::any_of(pending_.begin(), pending_.end(),
                                         [&](const Entry& e) { return e.key == key; });
        if (!waiting && !committing_) return std::nullopt;  // never taken, or told already
        if (committing_) {                                  // it tells when it ends
            changed_.wait(lock);
            continue;
        }
        const auto due = oldest_ + maxWait;
        if (full() || !busy || !busy() || std::chrono::steady_clock::now() >= due) {
            lock.unlock();
            commit();
            continue;
        }
        changed_.wait_until(lock, due);  // more saves may join
    }
}

}  // namespace typhalor::fs
