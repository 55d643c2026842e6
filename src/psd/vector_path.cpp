/*
 * Reads the path records of a vector mask block into a VectorPath, turning each stored point from
 * a fraction of the document's size into pixels. readVectorPath checks the version and takes the
 * three flag bits. It then walks fixed-size records. A length record opens a subpath and sets how
 * many knot records must follow it, knot records fill that subpath, and the remaining selectors
 * set a flag or are skipped. The pending count ties the records together: it must be zero before a
 * new subpath opens and again at the end of the block.
 */
#include "psd/vector_path.h"

#include "psd/errors.h"

namespace typhalor::psd {
namespace {

// A record is a 2-byte selector plus 24 bytes of data; a knot uses all of them as three points of
// two 32-bit coordinates.
constexpr std::uint64_t RecordSize = 26;

PathPoint readPoint(ByteReader& r, std::uint32_t width, std::uint32_t height) {
    // Vertical first; signed 8.24 fixed point.
    const double y = r.i32() / 16777216.0;
    const double x = r.i32() / 16777216.0;
    return {x * width, y * height};
}

}  // namespace

VectorPath readVectorPath(ByteSource& source, const TaggedBlock& block, std::uint32_t width,
                          std::uint32_t height) {
    VectorPath path;
    within("block '" + block.key + "'", [&] {
        ByteReader r(source, block.dataOffset, block.dataEnd());
        const std::uint32_t version = r.u32();
        if (version != 3) r.fail("vector mask version " + std::to_string(version));
        const std::uint32_t flags = r.u32();
        path.invert = flags & 1;
        path.notLinked = flags & 2;
        path.disabled = flags & 4;
        std::uint32_t pending = 0;  // knots the current subpath still expects
        // Each record gets a reader of its own 26 bytes, so a selector that uses fewer bytes does
        // not shift the next record; a tail shorter than a record is not read.
        while (r.remaining() >= RecordSize) {
            ByteReader rec = r.sub(RecordSize);
            const std::uint16_t selector = rec.u16();
            switch (selector) {
                case 0:  // closed subpath length
                case 3:  // open subpath length
                    if (pending)
                        rec.fail("a subpath with " + std::to_string(pending) + " knots missing");
                    pending = rec.u16();
                    // A count the rest of the block cannot hold is refused before anything is
                    // reserved: 10 knots need 260 more bytes.
                    if (std::uint64_t{pending} * RecordSize > r.remaining())
                        rec.fail("a subpath of " + std::to_string(pending) +
                                 " knots exceeds the block");
                    // The signed field after the count becomes the subpath's operation.
                    path.subpaths.push_back({selector == 0, rec.i16(), {}});
                    path.subpaths.back().knots.reserve(pending);
                    break;
                case 1:
                case 2:
                case 4:
                case 5: {
                    // Selectors 1 and 2 are knots of closed subpaths, 4 and 5 of open ones. A knot
                    // of the wrong kind, or one past the announced count, fails. A nonzero pending
                    // count means a subpath exists, so back() is reached only when there is one.
                    if (!pending || path.subpaths.back().closed != (selector <= 2))
                        rec.fail("a knot outside its subpath");
                    Knot k;
                    // Points are stored in the order before, anchor, after.
                    k.before = readPoint(rec, width, height);
                    k.anchor = readPoint(rec, width, height);
                    k.after = readPoint(rec, width, height);
                    path.subpaths.back().knots.push_back(k);
                    --pending;
                    break;
                }
                case 6:  // path fill rule: always even-odd for these paths
                case 7:  // clipboard record
                    break;
                case 8:
                    // Only the value 1 sets fillStartsWithAll; any other value leaves it false.
                    path.fillStartsWithAll = rec.u16() == 1;
                    break;
                default:
                    rec.fail("unknown path record " + std::to_string(selector));
            }
        }
        // This check catches a last subpath that the block ends before filling, which no later
        // length record would reveal.
        if (pending) r.fail("a subpath with " + std::to_string(pending) + " knots missing");
    });
    return path;
}

}  // namespace typhalor::psd
