#pragma once

#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "core/byte_sink.h"

// Writing a document back: the source copied through in bounded chunks with a few byte
// ranges replaced. Where the bytes go (a file that appears under its name only once it is whole
// and durable, fs/durable_file.h; memory) is the sink's business.
namespace typhalor::psd {

// Replace [offset, offset + oldLength) of the source with `bytes`.
struct Splice {
    std::uint64_t offset = 0;
    std::uint64_t oldLength = 0;
    std::vector<std::uint8_t> bytes;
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

}  // namespace typhalor::psd
