#include "psd/save.h"

#include <algorithm>
#include <cerrno>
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

}  // namespace

void writeSpliced(ByteSource& source, std::vector<Splice> splices, ByteSink& sink) {
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
    std::vector<std::uint8_t> buffer;
    std::uint64_t pos = 0;
    auto copyTo = [&](std::uint64_t end) {
        while (pos < end) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(CopyChunk, end - pos));
            buffer.resize(std::max(buffer.size(), n));
            source.readAt(pos, buffer.data(), n);
            sink.write(buffer.data(), n);
            pos += n;
        }
    };
    for (const Splice& s : splices) {
        if (s.offset < pos || s.offset > source.size() || s.oldLength > source.size() - s.offset)
            throw RuntimeError(err::InternalError,
                               "overlapping or out-of-range changes to the document");
        copyTo(s.offset);
        if (!s.bytes.empty()) sink.write(s.bytes.data(), s.bytes.size());
        pos = s.offset + s.oldLength;
    }
    copyTo(source.size());
}

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw saveError(target_, std::make_error_code(std::errc::no_such_file_or_directory), "");
    if (std::filesystem::is_directory(target_, ec))
        throw RuntimeError(err::PathFileAccessError, "Path/File access error: cannot save " +
                                                         utf8String(target_) + " (it is a folder)");

    std::random_device rd;
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temp_ = folder / utf8Path("." + utf8String(target_.filename()) + ".typhalor-" +
                                  std::to_string(rd()) + ".tmp");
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
    const auto status = std::filesystem::status(target_, ec);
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
    if (!::MoveFileExW(temp_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#else
    std::filesystem::rename(temp_, target_, ec);
#endif
    if (ec) {
        discard();
        throw saveError(target_, ec, "replacing the file");
    }
    committed_ = true;
}

}  // namespace typhalor::psd
