#include "psd/save.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "core/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/runtime_error.h"

namespace typhalor::psd {
namespace {

constexpr std::size_t CopyChunk = 1 << 20;

RuntimeError saveError(const std::filesystem::path& target, std::error_code ec, const char* what) {
    const std::string file = utf8String(target);
    const std::error_condition c = ec.default_error_condition();
    if (c == std::errc::no_space_on_device || c == std::errc::file_too_large)
        return RuntimeError(err::DiskFull, "Disk full: cannot save " + file + " (" + what + ")");
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted ||
        c == std::errc::read_only_file_system)
        return RuntimeError(err::PermissionDenied,
                            "Permission denied: cannot save " + file + " (" + what + ")");
    if (c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory)
        return RuntimeError(err::PathNotFound,
                            "Path not found: cannot save " + file + " (the folder does not exist)");
    return RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " + file +
                                                      " (" + what + ": " + ec.message() + ")");
}

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// The file a save replaces: symbolic links are followed to their final target, as Qt's
// QSaveFile does, so that a link stays a link and the file it names gets the document.
std::filesystem::path finalTarget(const std::filesystem::path& target) {
    constexpr int MaxLinks = 40;  // as Linux's own limit on a path's links
    std::filesystem::path p = target;
    std::error_code ec;
    for (int hops = 0; std::filesystem::is_symlink(p, ec); ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) throw saveError(target, ec, "following a symbolic link");
        if (hops == MaxLinks)
            throw saveError(target, std::make_error_code(std::errc::too_many_symbolic_link_levels),
                            "following a symbolic link");
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

// A short hidden name: the target's own name may already be as long as the folder allows.
std::filesystem::path temporaryName(const std::filesystem::path& folder, std::uint32_t random) {
    char name[32];
    std::snprintf(name, sizeof name, ".typhalor-%08x.tmp", static_cast<unsigned>(random));
    return folder / name;
}

}  // namespace

namespace {

// The output of a save as stretches in order: source bytes copied from `from`, or the bytes of
// a splice. Sorts the splices and checks that they lie inside the source and do not overlap.
struct Stretch {
    std::uint64_t length = 0;
    std::uint64_t from = 0;
    const std::vector<std::uint8_t>* bytes = nullptr;
};

std::vector<Stretch> stretchesOf(ByteSource& source, std::vector<Splice>& splices) {
    // An insertion (nothing replaced) goes before a replacement that starts where it does;
    // insertions at one place keep their order.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.offset != b.offset ? a.offset < b.offset : (a.oldLength == 0) > (b.oldLength == 0);
    });
    std::vector<Stretch> out;
    std::uint64_t pos = 0;
    for (const Splice& s : splices) {
        if (s.offset < pos || s.offset > source.size() || s.oldLength > source.size() - s.offset)
            throw RuntimeError(err::InternalError,
                               "overlapping or out-of-range changes to the document");
        if (s.offset > pos) out.push_back({s.offset - pos, pos, nullptr});
        if (!s.bytes.empty()) out.push_back({s.bytes.size(), 0, &s.bytes});
        pos = s.offset + s.oldLength;
    }
    if (source.size() > pos) out.push_back({source.size() - pos, pos, nullptr});
    return out;
}

}  // namespace

void writeSpliced(ByteSource& source, std::vector<Splice> splices, ByteSink& sink) {
    std::vector<std::uint8_t> buffer;
    for (const Stretch& s : stretchesOf(source, splices)) {
        if (s.bytes) {
            sink.write(s.bytes->data(), s.bytes->size());
            continue;
        }
        for (std::uint64_t done = 0; done < s.length;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(CopyChunk, s.length - done));
            buffer.resize(std::max(buffer.size(), n));
            source.readAt(s.from + done, buffer.data(), n);
            sink.write(buffer.data(), n);
            done += n;
        }
    }
}

SplicedSource::SplicedSource(ByteSource& source, std::vector<Splice> splices)
    : source_(source), splices_(std::move(splices)) {
    for (const Stretch& s : stretchesOf(source_, splices_)) {
        pieces_.push_back({size_, s.length, s.from, s.bytes});
        size_ += s.length;
    }
}

void SplicedSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    // The last piece that starts at or before the offset.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::uint64_t at, const Piece& p) { return at < p.start; });
    while (n > 0) {
        if (it == pieces_.begin() || it[-1].start + it[-1].length <= offset)
            throw RuntimeError(err::InternalError, "read outside the planned document");
        const Piece& p = it[-1];
        const std::uint64_t into = offset - p.start;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, p.length - into));
        if (p.bytes)
            std::memcpy(out, p.bytes->data() + into, take);
        else
            source_.readAt(p.from + into, out, take);
        out += take;
        offset += take;
        n -= take;
        ++it;
    }
}

AtomicFile::AtomicFile(std::filesystem::path target)
    : target_(std::move(target)), final_(finalTarget(target_)) {
    std::filesystem::path folder = final_.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw saveError(target_, std::make_error_code(std::errc::no_such_file_or_directory), "");
    if (std::filesystem::is_directory(final_, ec))
        throw RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " +
                                                         utf8String(target_) + " (it is a folder)");

    std::random_device rd;
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temp_ = temporaryName(folder, rd());
#ifdef _WIN32
        if (std::filesystem::exists(temp_, ec)) continue;
        errno = 0;
        file_ = ::_wfopen(temp_.c_str(), L"wb");
        if (!file_) throw saveError(target_, lastError(), "creating a temporary file");
#else
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw saveError(target_, lastError(), "creating a temporary file");
        }
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            const std::error_code failure = lastError();
            ::close(fd);
            ::unlink(temp_.c_str());
            throw saveError(target_, failure, "creating a temporary file");
        }
#endif
    }
    if (!file_)
        throw RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " +
                                                         utf8String(target_) +
                                                         " (no temporary name free)");
    // A document saved over an existing file keeps that file's permissions.
    const auto status = std::filesystem::status(final_, ec);
    if (!ec && std::filesystem::exists(status))
        std::filesystem::permissions(temp_, status.permissions(), ec);
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
}

void AtomicFile::write(const std::uint8_t* data, std::size_t n) {
    if (!file_) throw RuntimeError(err::InternalError, "write to a closed file");
    errno = 0;
    if (std::fwrite(data, 1, n, file_) != n) {
        const std::error_code failure =
            errno ? lastError() : std::make_error_code(std::errc::io_error);
        discard();
        throw saveError(target_, failure, "writing");
    }
}

void AtomicFile::flush() {
    if (!file_) throw RuntimeError(err::InternalError, "flush of a closed file");
    errno = 0;
    if (std::fflush(file_) != 0) {
        const std::error_code failure = lastError();
        discard();
        throw saveError(target_, failure, "writing");
    }
}

void AtomicFile::commit() {
    if (!file_) throw RuntimeError(err::InternalError, "commit of a closed file");
    errno = 0;
    bool ok = std::fflush(file_) == 0;
#ifdef _WIN32
    ok = ok && _commit(_fileno(file_)) == 0;
#else
    ok = ok && ::fsync(::fileno(file_)) == 0;
#endif
    std::error_code failure = ok ? std::error_code() : lastError();
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        failure = lastError();
    }
    file_ = nullptr;
    if (!ok) {
        discard();
        throw saveError(target_, failure, "flushing");
    }
    std::error_code ec;
#ifdef _WIN32
    // Replaces an existing target in one step, as rename() does on POSIX.
    if (!::MoveFileExW(temp_.c_str(), final_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#else
    std::filesystem::rename(temp_, final_, ec);
#endif
    if (ec) {
        discard();
        throw saveError(target_, ec, "replacing the file");
    }
    committed_ = true;
}

}  // namespace typhalor::psd
