#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_reader.h"

// Where written bytes go: a file being saved, memory, an encoder's output.
namespace typhalor {

// The bytes copied at a time where a sink copies from a source through memory.
inline constexpr std::size_t CopyChunk = 1 << 20;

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

}  // namespace typhalor
