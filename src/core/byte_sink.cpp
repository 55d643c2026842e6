#include "core/byte_sink.h"

#include <algorithm>

namespace typhalor {

void ByteSink::copyFrom(ByteSource& source, std::uint64_t offset, std::uint64_t n) {
    std::vector<std::uint8_t> buffer;
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>(CopyChunk, n - done));
        buffer.resize(std::max(buffer.size(), k));
        source.readAt(offset + done, buffer.data(), k);
        write(buffer.data(), k);
        done += k;
    }
}

}  // namespace typhalor
