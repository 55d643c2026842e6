#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/byte_reader.h"

// Writing a document back: the source copied through in bounded chunks with a few byte
// ranges replaced, into a file that only appears under its name once it is complete.
namespace typhalor::psd {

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
    // Hands what was written to the file system, so that the temporary file can be read
    // back before it is committed; raises like write().
    void flush();
    const std::filesystem::path& temporaryPath() const { return temp_; }
    void commit();

private:
    void discard() noexcept;

    std::filesystem::path target_;  // as given, for messages
    std::filesystem::path final_;   // what is replaced: the target with its links followed
    std::filesystem::path temp_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace typhalor::psd
