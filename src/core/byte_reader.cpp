#include "core/byte_reader.h"

#include <cerrno>
#include <cstring>

#include "core/utf8_path.h"

namespace typhalor {

void MemorySource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
    if (n) std::memcpy(dst, data_.data() + offset, n);
}

namespace {

RuntimeError openError(const std::string& path, int error) {
    switch (error) {
        case ENOENT: return RuntimeError(err::FileNotFound, "File not found: " + path);
        case EACCES:
        case EPERM: return RuntimeError(err::PermissionDenied, "Permission denied: " + path);
        case ENOTDIR: return RuntimeError(err::PathNotFound, "Path not found: " + path);
        case EISDIR: return RuntimeError(err::PathFileAccessError, "Path/File access error (a folder): " + path);
        default:
            return RuntimeError(err::PathFileAccessError,
                                "Path/File access error: " + path + ": " + std::strerror(error));
    }
}

constexpr std::size_t BufferSize = 64 * 1024;

int seekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

FileSource::FileSource(const std::string& path) : path_(path) {
    errno = 0;
#ifdef _WIN32
    file_ = ::_wfopen(utf8Path(path).c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_) throw openError(path, errno);
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        std::fclose(file_);
        throw openError(path, EISDIR);
    }
    #ifdef _WIN32
    const auto end = _ftelli64(file_);
#else
    const auto end = ftello(file_);
#endif
    if (end < 0) {
        std::fclose(file_);
        throw openError(path, EISDIR);
    }
    size_ = static_cast<std::uint64_t>(end);
}

FileSource::~FileSource() {
    if (file_) std::fclose(file_);
}

void FileSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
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
            if (seekTo(file_, offset) != 0 || std::fread(out, 1, n, file_) != n)
                throw RuntimeError(err::PathFileAccessError, "Read error in " + path_);
            return;
        }
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BufferSize, size_ - offset)));
        if (seekTo(file_, offset) != 0 ||
            std::fread(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            buffer_.clear();
            throw RuntimeError(err::PathFileAccessError, "Read error in " + path_);
        }
        bufferStart_ = offset;
    }
}

ByteReader::ByteReader(ByteSource& source) : source_(&source), begin_(0), end_(source.size()), pos_(0) {}

ByteReader::ByteReader(ByteSource& source, std::uint64_t begin, std::uint64_t end)
    : source_(&source), begin_(begin), end_(end), pos_(begin) {
    if (begin > end || end > source.size()) fail("window outside the data");
}

void ByteReader::fail(const std::string& what) const {
    throw FormatError(what + " at byte " + std::to_string(pos_));
}

void ByteReader::require(std::uint64_t n, const char* what) const {
    if (n > end_ - pos_) fail(what);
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

void ByteReader::read(void* dst, std::size_t n) {
    require(n);
    source_->readAt(pos_, dst, n);
    pos_ += n;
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
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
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
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

std::vector<std::uint8_t> ByteReader::bytes(std::uint64_t n) {
    require(n, "length exceeds the data");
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
