#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/runtime_error.h"

namespace typhalor {

// A file that is not what it claims to be. The description names the place; callers add
// the file name and the enclosing structure ("layer 3 'Title' / TySh / ...").
class FormatError : public RuntimeError {
public:
    explicit FormatError(std::string description)
        : RuntimeError(err::InvalidFileFormat, std::move(description)) {}
};

// Where a reader's bytes come from: memory, or a file read piece by piece so that large
// documents are never held whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies exactly n bytes at offset into dst; the reader has already checked the range.
    virtual void readAt(std::uint64_t offset, void* dst, std::size_t n) = 0;
    // The bytes [offset, offset + n) where the source holds them in memory for as long as it
    // lives, else nullptr: a copy then writes them as they are instead of reading them again.
    virtual const std::uint8_t* peek(std::uint64_t offset, std::uint64_t n) {
        (void)offset;
        (void)n;
        return nullptr;
    }
    // The open file the bytes come from, for copies the system makes without passing the bytes
    // through the process (a file descriptor on POSIX, a HANDLE on Windows); -1 when none.
    virtual std::intptr_t fileHandle() const { return -1; }
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    void readAt(std::uint64_t offset, void* dst, std::size_t n) override;
    const std::uint8_t* peek(std::uint64_t offset, std::uint64_t n) override;

private:
    std::span<const std::uint8_t> data_;
};

// Documents up to this size are read whole in one system call (the parsers, the compositor
// and the save then find every byte in memory); larger ones are read piece by piece and their
// untouched bytes copied by the system where it can.
inline constexpr std::uint64_t WholeReadLimit = 1 << 20;

class FileSource : public ByteSource {
public:
    // Opens a regular file for reading. Raises a RuntimeError naming the file when it cannot
    // be opened (53, 70, 76) or is not a regular file (75: a folder, a pipe, a device). The
    // open never waits: a named pipe without a writer is refused at once. A file of at most
    // `wholeUpTo` bytes is read whole at once (one system call instead of one per structure
    // the parsers visit); a larger one is read piece by piece.
    explicit FileSource(const std::string& path, std::uint64_t wholeUpTo = 0);
    // Reads `size` bytes of a file this process already has open, which stays open (and is
    // not this source's to close); `path` names it in messages.
    FileSource(std::intptr_t openHandle, std::string path, std::uint64_t size,
               std::uint64_t wholeUpTo = 0);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t size() const override { return size_; }
    void readAt(std::uint64_t offset, void* dst, std::size_t n) override;
    const std::uint8_t* peek(std::uint64_t offset, std::uint64_t n) override;
    std::intptr_t fileHandle() const override { return handle_; }
    const std::string& path() const { return path_; }

private:
    // Reads exactly n bytes at offset from the file itself.
    void readFile(std::uint64_t offset, void* dst, std::size_t n);
    void readWholeIfSmall(std::uint64_t wholeUpTo);

    std::string path_;
    std::intptr_t handle_ = -1;  // a file descriptor on POSIX, a HANDLE on Windows
    bool owned_ = true;
    std::uint64_t size_ = 0;
    std::unique_ptr<std::uint8_t[]> whole_;  // the whole file, when it was read at once
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;
};

// The one bounds-checked reader for every binary format the program parses. Reads are
// big-endian unless named otherwise; every read checks the remaining length first and a
// short read raises FormatError("... at byte N"), so no parser can run past its data.
// A reader may be limited to a window [begin, end) of its source (a section, a block).
class ByteReader {
public:
    explicit ByteReader(ByteSource& source);
    ByteReader(ByteSource& source, std::uint64_t begin, std::uint64_t end);

    std::uint64_t position() const { return pos_; }
    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }
    std::uint64_t remaining() const { return end_ - pos_; }
    bool atEnd() const { return pos_ >= end_; }

    void seek(std::uint64_t absolute);
    void skip(std::uint64_t n);
    // A reader over the next n bytes; this reader moves past them.
    ByteReader sub(std::uint64_t n);

    std::uint8_t u8();
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16();
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double f64();
    std::uint16_t u16le();
    std::uint32_t u32le();
    // Exactly n bytes. Refuses (FormatError) to allocate more than the remaining data.
    std::vector<std::uint8_t> bytes(std::uint64_t n);
    void read(void* dst, std::size_t n) {
        require(n);
        if (held_)
            std::memcpy(dst, held_ + (pos_ - begin_), n);
        else
            source_->readAt(pos_, dst, n);
        pos_ += n;
    }
    std::string fourCC();

    // Raises FormatError(what + " at byte " + position).
    [[noreturn]] void fail(const std::string& what) const;
    void require(std::uint64_t n, const char* what = "unexpected end of data") const {
        if (n > end_ - pos_) fail(what);
    }

private:
    ByteSource* source_;
    std::uint64_t begin_;
    std::uint64_t end_;
    std::uint64_t pos_;
    // The window's bytes where the source holds them in memory (a small file read whole, a
    // block in memory): the many small reads of a parse copy from them directly.
    const std::uint8_t* held_ = nullptr;
};

}  // namespace typhalor
