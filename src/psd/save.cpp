#include "psd/save.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace typhalor::psd {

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
    // What is in memory (the splices, and the source where it holds its bytes) goes out in
    // runs of pieces, and so do short stretches between splices, read for the purpose (a
    // large document's layer records, between the edited blocks); long stretches are copied
    // from the source.
    constexpr std::uint64_t ShortStretch = 64 * 1024;
    std::vector<ByteSink::Piece> held;
    std::deque<std::vector<std::uint8_t>> read;  // stable: the pieces point into it
    std::uint64_t readBytes = 0;
    const auto flush = [&] {
        sink.writePieces(held);
        held.clear();
        read.clear();
        readBytes = 0;
    };
    for (const Stretch& s : stretchesOf(source, splices)) {
        if (s.bytes) {
            held.push_back({s.bytes->data(), s.bytes->size()});
        } else if (const std::uint8_t* bytes = source.peek(s.from, s.length)) {
            held.push_back({bytes, static_cast<std::size_t>(s.length)});
        } else if (s.length < ShortStretch) {
            if (readBytes + s.length > CopyChunk) flush();
            read.emplace_back(static_cast<std::size_t>(s.length));
            source.readAt(s.from, read.back().data(), read.back().size());
            held.push_back({read.back().data(), read.back().size()});
            readBytes += s.length;
        } else {
            flush();
            sink.copyFrom(source, s.from, s.length);
        }
    }
    flush();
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

}  // namespace typhalor::psd
