#include "core/byte_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "core/utf8.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace typhalor {

void MemorySource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
    if (n) std::memcpy(dst, data_.data() + offset, n);
}

const std::uint8_t* MemorySource::peek(std::uint64_t offset, std::uint64_t n) {
    if (offset > data_.size() || n > data_.size() - offset) return nullptr;
    return data_.data() + offset;
}

namespace {

// Reads start small, since parsers mostly read a few fields here and there (a font's tables,
// a document's headers), and the buffer grows while reads follow on from each other.
constexpr std::size_t FirstBufferSize = 4 * 1024;
constexpr std::size_t BufferSize = 64 * 1024;

RuntimeError notRegular(const std::string& path, const char* what) {
    return RuntimeError(err::PathFileAccessError,
                        "Path/File access error: " + path + " is " + what + ", not a regular file");
}

RuntimeError readError(const std::string& path) {
    return RuntimeError(err::PathFileAccessError, "Read error in " + path);
}

#ifdef _WIN32

RuntimeError openError(const std::string& path, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return RuntimeError(err::FileNotFound, "File not found: " + path);
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return RuntimeError(err::PathNotFound, "Path not found: " + path);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return RuntimeError(err::PermissionDenied, "Permission denied: " + path);
        default:
            return RuntimeError(err::PathFileAccessError, "Path/File access error: " + path +
                                                              " (Windows error " +
                                                              std::to_string(error) + ")");
    }
}

HANDLE handleOf(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

#else

RuntimeError openError(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
            return RuntimeError(err::FileNotFound, "File not found: " + path);
        case EACCES:
        case EPERM:
            return RuntimeError(err::PermissionDenied, "Permission denied: " + path);
        case ENOTDIR:
            return RuntimeError(err::PathNotFound, "Path not found: " + path);
        default:
            return RuntimeError(err::PathFileAccessError,
                                "Path/File access error: " + path + ": " + std::strerror(error));
    }
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

#endif

}  // namespace

#ifdef _WIN32

FileSource::FileSource(const std::string& path, std::uint64_t wholeUpTo) : path_(path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        throw RuntimeError(err::BadFileNameOrNumber, "Bad file name: " + path);
    const std::wstring wide = utf8ToWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw notRegular(path, "a folder");
    // A pipe or device name opens at once here; its type is checked before anything is read.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw openError(path, GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        handle_ = -1;
        throw notRegular(path, "a pipe or a device");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        handle_ = -1;
        throw openError(path, error);
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    try {
        readWholeIfSmall(wholeUpTo);
    } catch (...) {
        CloseHandle(h);
        handle_ = -1;
        throw;
    }
}

FileSource::~FileSource() {
    if (handle_ != -1 && owned_) CloseHandle(handleOf(handle_));
}

void FileSource::readFile(std::uint64_t offset, void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handleOf(handle_), out, want, &got, &at) || got == 0) throw readError(path_);
        out += got;
        offset += got;
        n -= got;
    }
}

#else

FileSource::FileSource(const std::string& path, std::uint64_t wholeUpTo) : path_(path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        throw RuntimeError(err::BadFileNameOrNumber, "Bad file name: " + path);
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer, for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == EISDIR) throw notRegular(path, "a folder");
        throw openError(path, error);
    }
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        handle_ = -1;
        throw openError(path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        handle_ = -1;
        throw notRegular(path, kindOf(st.st_mode));
    }
    // Reads from a regular file wait for the disk like any other; only the open was at risk.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<std::uint64_t>(st.st_size);
    try {
        readWholeIfSmall(wholeUpTo);
    } catch (...) {
        ::close(fd);
        handle_ = -1;
        throw;
    }
}

FileSource::~FileSource() {
    if (handle_ != -1 && owned_) ::close(static_cast<int>(handle_));
}

void FileSource::readFile(std::uint64_t offset, void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(static_cast<int>(handle_), out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw readError(path_);  // an error, or the file shrank under us
        out += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

#endif

FileSource::FileSource(std::intptr_t openHandle, std::string path, std::uint64_t size,
                       std::uint64_t wholeUpTo)
    : path_(std::move(path)), handle_(openHandle), owned_(false), size_(size) {
    readWholeIfSmall(wholeUpTo);
}

void FileSource::readWholeIfSmall(std::uint64_t wholeUpTo) {
    if (size_ == 0 || size_ > wholeUpTo) return;
    // Not zeroed first: every byte is read over at once.
    auto whole = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<std::size_t>(size_)]);
    readFile(0, whole.get(), static_cast<std::size_t>(size_));
    whole_ = std::move(whole);
}

const std::uint8_t* FileSource::peek(std::uint64_t offset, std::uint64_t n) {
    // Only the whole file is handed out: the buffer of pieces changes with the next read.
    if (!whole_ || offset > size_ || n > size_ - offset) return nullptr;
    return whole_.get() + offset;
}

void FileSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    if (whole_) {
        if (offset > size_ || n > size_ - offset) throw readError(path_);
        if (n) std::memcpy(out, whole_.get() + offset, n);
        return;
    }
    while (n > 0) {
        if (offset >= bufferStart_ && offset < bufferStart_ + buffer_.size()) {
            const std::size_t at = static_cast<std::size_t>(offset - bufferStart_);
            const std::size_t take = std::min(n, buffer_.size() - at);
            std::memcpy(out, buffer_.data() + at, take);
            out += take;
            offset += take;
            n -= take;
            continue;
        }
        if (n >= BufferSize) {  // large reads bypass the buffer
            readFile(offset, out, n);
            return;
        }
        const bool followsOn = !buffer_.empty() && offset == bufferStart_ + buffer_.size();
        const std::size_t want =
            followsOn ? std::min(BufferSize, buffer_.size() * 2) : FirstBufferSize;
        buffer_.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max(want, n), size_ - offset)));
        try {
            readFile(offset, buffer_.data(), buffer_.size());
        } catch (...) {
            buffer_.clear();
            throw;
        }
        bufferStart_ = offset;
    }
}

ByteReader::ByteReader(ByteSource& source)
    : source_(&source), begin_(0), end_(source.size()), pos_(0), held_(source.peek(0, end_)) {}

ByteReader::ByteReader(ByteSource& source, std::uint64_t begin, std::uint64_t end)
    : source_(&source), begin_(begin), end_(end), pos_(begin) {
    if (begin > end || end > source.size()) fail("window outside the data");
    held_ = source.peek(begin, end - begin);
}

void ByteReader::fail(const std::string& what) const {
    throw FormatError(what + " at byte " + std::to_string(pos_));
}

void ByteReader::seek(std::uint64_t absolute) {
    if (absolute < begin_ || absolute > end_) fail("position out of range");
    pos_ = absolute;
}

void ByteReader::skip(std::uint64_t n) {
    require(n);
    pos_ += n;
}

ByteReader ByteReader::sub(std::uint64_t n) {
    require(n, "length exceeds its container");
    ByteReader r(*source_, pos_, pos_ + n);
    pos_ += n;
    return r;
}

std::uint8_t ByteReader::u8() {
    std::uint8_t b;
    read(&b, 1);
    return b;
}

std::uint16_t ByteReader::u16() {
    std::uint8_t b[2];
    read(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ByteReader::u32() {
    std::uint8_t b[4];
    read(b, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

std::uint64_t ByteReader::u64() {
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
}

double ByteReader::f64() {
    const std::uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::uint16_t ByteReader::u16le() {
    std::uint8_t b[2];
    read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t ByteReader::u32le() {
    std::uint8_t b[4];
    read(b, 4);
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

std::vector<std::uint8_t> ByteReader::bytes(std::uint64_t n) {
    require(n, "length exceeds the data");
    if (held_) {
        const std::uint8_t* from = held_ + (pos_ - begin_);
        pos_ += n;
        return std::vector<std::uint8_t>(from, from + n);
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    if (n) read(out.data(), out.size());
    return out;
}

std::string ByteReader::fourCC() {
    char c[4];
    read(c, 4);
    return std::string(c, 4);
}

}  // namespace typhalor
