#include "psd/psd_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "core/utf8.h"
#include "psd/errors.h"

namespace typhalor::psd {
namespace {

bool isBlockSignature(FourCC s) {
    return s == signature::Block || s == signature::WideBlock;
}

// Keys whose length field is 8 bytes wide in a PSB. The published list misses several
// that Photoshop writes wide (cinf, lnkE, pths...); readers that trusted it misaligned.
bool isWideKey(FourCC key) {
    static constexpr std::array<FourCC, 21> keys{
        "LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2", "FEid",
        "FXid", "PxSD", "lnk3", "lnkE", "FELS", "pths", "extd", "extn", "cinf", "artd"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::uint64_t alignFrom(std::uint64_t base, std::uint64_t pos, std::uint64_t to) {
    const std::uint64_t rel = pos - base;
    return base + (rel + to - 1) / to * to;
}

std::string latin1ToUtf8(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

enum class BlockPlace { Layer, Global };

class Parser {
public:
    explicit Parser(ByteSource& source) : source_(source) {}

    PsdFile run() {
        ByteReader r(source_);
        in("header", [&] { readHeader(r); });
        in("colour mode data", [&] {
            const std::uint32_t n = r.u32();
            r.require(n, "length exceeds the file");
            file_.colourModeDataOffset = r.position();
            file_.colourModeDataLength = n;
            r.skip(n);
        });
        in("image resources", [&] { readImageResources(r); });
        in("layer and mask section", [&] { readLayerAndMask(r); });
        file_.imageDataOffset = r.position();
        in("merged image data", [&] { readMergedImage(r); });
        return std::move(file_);
    }

private:
    // Runs f as psd::within does, keeping the place so that warnings can name it too.
    template <class F>
    void in(const std::string& place, F&& f) {
        places_.push_back(place);
        struct Pop {
            std::vector<std::string>& places;
            ~Pop() { places.pop_back(); }
        } pop{places_};
        within(place, std::forward<F>(f));
    }

    // An oddity the editor copies through as it stands, named with its place and byte.
    void warn(const std::string& what, std::uint64_t at) {
        std::string place;
        for (const std::string& p : places_) place += (place.empty() ? "" : " / ") + p;
        file_.departures.push_back({place, what, at});
    }

    bool psb() const { return file_.header.psb(); }
    std::uint64_t wideLength(ByteReader& r) { return psb() ? r.u64() : r.u32(); }

    // The editor never changes the merged image, and other readers open a document whose
    // merged image is cut short or followed by more bytes: both are copied as they are. Only
    // a missing compression field or an unknown method is refused, as psd-tools refuses them.
    void readMergedImage(ByteReader& r) {
        const std::uint16_t compression = r.u16();
        if (compression > 3) r.fail("unknown compression " + std::to_string(compression));
        const Header& h = file_.header;
        const std::uint64_t rows = std::uint64_t{h.channels} * h.height;
        std::uint64_t expected = 0;
        if (compression == 0) {
            expected = rows * ((std::uint64_t{h.width} * h.depth + 7) / 8);
        } else if (compression == 1) {
            const unsigned width = psb() ? 4 : 2;
            expected = rows * width;  // the byte count of every row, then the rows
            if (expected <= r.remaining()) {
                std::vector<std::uint8_t> chunk;
                for (std::uint64_t left = rows; left > 0;) {
                    const std::uint64_t n = std::min<std::uint64_t>(left, 16384);
                    chunk = r.bytes(n * width);
                    for (std::size_t i = 0; i < chunk.size(); i += width)
                        expected += width == 4 ? (std::uint64_t{chunk[i]} << 24 |
                                                  std::uint64_t{chunk[i + 1]} << 16 |
                                                  std::uint64_t{chunk[i + 2]} << 8 | chunk[i + 3])
                                               : (std::uint64_t{chunk[i]} << 8 | chunk[i + 1]);
                    left -= n;
                }
                r.seek(file_.imageDataOffset + 2);
            }
        } else {
            return;  // ZIP: the length is only known by inflating
        }
        if (expected > r.remaining())
            warn("the merged image is cut short (" + std::to_string(r.remaining()) + " of " +
                     std::to_string(expected) + " bytes); copied as it is",
                 r.end());
        else if (expected < r.remaining())
            warn(std::to_string(r.remaining() - expected) +
                     " bytes follow the merged image; copied as they are",
                 r.position() + expected);
    }

    void readHeader(ByteReader& r) {
        if (readFourCC(r) != signature::Document)
            r.fail("not a Photoshop document (no 8BPS signature)");
        Header& h = file_.header;
        h.version = r.u16();
        if (h.version != 1 && h.version != 2)
            r.fail("unknown version " + std::to_string(h.version));
        r.skip(6);
        h.channels = r.u16();
        if (h.channels < 1 || h.channels > 56)
            r.fail("channel count " + std::to_string(h.channels));
        h.height = r.u32();
        h.width = r.u32();
        const std::uint32_t maxSide = h.psb() ? MaxSidePsb : MaxSidePsd;
        if (h.height < 1 || h.width < 1 || h.height > maxSide || h.width > maxSide)
            r.fail("image size " + std::to_string(h.width) + " x " + std::to_string(h.height));
        h.depth = r.u16();
        if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32)
            r.fail("bit depth " + std::to_string(h.depth));
        const std::uint16_t mode = r.u16();
        static constexpr std::array<std::uint16_t, 8> modes{0, 1, 2, 3, 4, 7, 8, 9};
        if (std::find(modes.begin(), modes.end(), mode) == modes.end())
            r.fail("colour mode " + std::to_string(mode));
        h.mode = static_cast<ColorMode>(mode);
    }

    void readImageResources(ByteReader& r) {
        const std::uint32_t length = r.u32();
        file_.imageResourcesOffset = r.position();
        file_.imageResourcesLength = length;
        ByteReader section = r.sub(length);
        constexpr std::uint64_t MinResource = 4 + 2 + 2 + 4;  // signature, id, name, size
        while (!section.atEnd()) {
            if (section.remaining() < MinResource) {
                warn(std::to_string(section.remaining()) +
                         " bytes at the end that cannot hold a resource; copied as they are",
                     section.position());
                break;
            }
            static constexpr std::array<FourCC, 5> known{signature::Block, signature::MeSa,
                                                         signature::AgHg, signature::PHUT,
                                                         signature::DCSR};
            if (std::find(known.begin(), known.end(), readFourCC(section)) == known.end())
                section.fail("image resource without a known signature");
            const std::uint16_t id = section.u16();
            const std::uint8_t nameLength = section.u8();
            section.skip(nameLength + ((nameLength + 1) % 2));  // the name field is even
            const std::uint32_t size = section.u32();
            ByteReader data = section.sub(size);
            if (size % 2 && !section.atEnd()) section.skip(1);
            if (id == 0x03ED && size >= 4) {
                const std::uint32_t hRes = data.u32();
                // The fixed-point value is pixels per inch whatever the unit field says.
                if (hRes > 0) file_.ppi = hRes / 65536.0;
            }
        }
    }

    void readLayerAndMask(ByteReader& r) {
        file_.layerMaskLengthOffset = r.position();
        file_.layerMaskLengthWidth = psb() ? 8 : 4;
        file_.layerMaskLength = wideLength(r);
        ByteReader section = r.sub(file_.layerMaskLength);
        if (section.atEnd()) return;

        in("layer info", [&] {
            LayerInfoPlace& place = file_.layerInfo;
            place.lengthOffset = section.position();
            place.lengthWidth = psb() ? 8 : 4;
            place.length = wideLength(section);
            place.bodyOffset = section.position();
            ByteReader body = section.sub(place.length);
            if (place.length > 0) {
                place.present = true;
                readLayerInfoBody(body);
            }
        });
        if (section.atEnd()) return;

        in("global layer mask info", [&] {
            // Some writers leave this out and go straight on to the tagged blocks; others cut
            // it short at the end of the section. It only matters to the masks, which the
            // editor copies as they are.
            MaskInfo& state = file_.maskInfo;
            if (section.remaining() >= 4 && isBlockSignature(codeAt(section.position()))) {
                state = MaskInfo::Absent;
                warn("absent, the tagged blocks follow the layer info directly",
                     section.position());
                return;
            }
            if (section.remaining() < 4) {
                state = MaskInfo::CutShort;
                warn("the section ends " + std::to_string(section.remaining()) +
                         " bytes into its length; copied as it is",
                     section.position());
                section.seek(section.end());
                return;
            }
            const std::uint32_t n = section.u32();
            if (n > section.remaining()) {
                state = MaskInfo::LongerThanSection;
                warn("announces " + std::to_string(n) + " bytes but the section ends after " +
                         std::to_string(section.remaining()) + "; copied as it is",
                     section.position() - 4);
                section.seek(section.end());
                return;
            }
            state = MaskInfo::Present;
            section.skip(n);
        });

        in("global tagged blocks",
           [&] { file_.globalBlocks = readBlocks(section, BlockPlace::Global); });

        if (file_.layerInfo.present && !file_.records.empty()) return;
        for (std::size_t i = 0; i < file_.globalBlocks.size(); ++i) {
            const TaggedBlock& b = file_.globalBlocks[i];
            if (b.key != key::Lr16 && b.key != key::Lr32) continue;
            in("block '" + b.key.str() + "'", [&] {
                file_.records.clear();
                LayerInfoPlace& place = file_.layerInfo;
                place = {};
                place.present = true;
                place.inGlobalBlock = true;
                place.globalBlock = i;
                place.lengthOffset = b.lengthOffset;
                place.lengthWidth = b.lengthWidth;
                place.length = b.length;
                place.bodyOffset = b.dataOffset;
                ByteReader body(source_, b.dataOffset, b.dataEnd());
                readLayerInfoBody(body);
            });
            break;
        }
        // 'Layr' is only known as a key with a wide length; no writer is known to keep its
        // layers there, and reading it as a layer info would be a guess. A document that
        // might, since it has no layers elsewhere, is refused rather than saved as one
        // without text.
        if (!file_.records.empty()) return;
        if (const TaggedBlock* b = file_.findGlobal(key::Layr)) {
            in("global tagged blocks", [&] {
                in("block 'Layr'", [&] {
                    throw FormatError(
                        "layers kept in a 'Layr' block are not read by the editor, at byte " +
                        std::to_string(b->start));
                });
            });
        }
    }

    void readLayerInfoBody(ByteReader& body) {
        const std::int16_t rawCount = body.i16();
        const std::size_t count = static_cast<std::size_t>(rawCount < 0 ? -rawCount : rawCount);
        // The smallest record: rectangle, channel count, blend signature and key, four
        // bytes of flags, extra length.
        constexpr std::uint64_t minRecord = 16 + 2 + 4 + 4 + 4 + 4;
        body.require(count * minRecord, "layer count exceeds the layer info");
        file_.records.reserve(count);
        std::uint64_t channelData = 0;
        std::size_t layers = 0;
        for (std::size_t i = 0; i < count; ++i) {
            LayerRecord rec;
            rec.index = i;
            rec.offset = body.position();
            // Until its blocks are read the record may yet turn out to end a group.
            rec.number = layers + 1;
            in("layer " + std::to_string(rec.number), [&] { readRecord(body, rec, channelData); });
            if (rec.section == SectionType::Divider)
                rec.number = 0;
            else
                ++layers;
            file_.records.push_back(std::move(rec));
        }
        in("channel image data",
           [&] { body.require(channelData, "channel data lengths exceed the layer info"); });
        file_.layerInfo.channelDataOffset = body.position();
        file_.layerInfo.channelDataLength = channelData;
    }

    void readRecord(ByteReader& r, LayerRecord& rec, std::uint64_t& channelData) {
        r.skip(16);
        const std::uint16_t channels = r.u16();
        const unsigned entry = psb() ? 10 : 6;
        r.require(std::uint64_t{channels} * entry, "channel count exceeds the layer record");
        for (std::uint16_t c = 0; c < channels; ++c) {
            r.skip(2);
            const std::uint64_t n = wideLength(r);
            if (n > std::numeric_limits<std::uint64_t>::max() - channelData)
                r.fail("channel data length overflows");
            channelData += n;
        }
        if (!isBlockSignature(readFourCC(r))) r.fail("layer record without its 8BIM signature");
        r.skip(4 + 4);  // blend mode key, opacity, clipping, flags, filler
        rec.extraLengthOffset = r.position();
        rec.extraLength = r.u32();
        ByteReader extra = r.sub(rec.extraLength);

        const std::uint32_t maskLength = extra.u32();
        extra.require(maskLength, "layer mask data exceeds the layer record");
        extra.skip(maskLength);
        const std::uint32_t rangesLength = extra.u32();
        extra.require(rangesLength, "blending ranges exceed the layer record");
        extra.skip(rangesLength);

        const std::uint64_t nameStart = extra.position();
        const std::uint8_t nameLength = extra.u8();
        rec.name = latin1ToUtf8(extra.bytes(nameLength));
        // The name field is padded to 4; a few writers pad it less.
        const std::uint64_t unpadded = extra.position();
        std::uint64_t next = alignFrom(nameStart, unpadded, 4);
        auto blocksStartAt = [&](std::uint64_t p) {
            return p == extra.end() ||
                   (p < extra.end() && extra.end() - p >= 4 && isBlockSignature(codeAt(p)));
        };
        if (next > extra.end() || (!blocksStartAt(next) && blocksStartAt(unpadded)))
            next = unpadded;
        extra.seek(next);

        rec.blocks = readBlocks(extra, BlockPlace::Layer);
        for (const TaggedBlock& b : rec.blocks) {
            if (b.key == key::luni) {
                in("block 'luni'", [&] {
                    ByteReader d(source_, b.dataOffset, b.dataEnd());
                    const std::uint32_t units = d.u32();
                    d.require(std::uint64_t{units} * 2, "name length exceeds the block");
                    std::u16string text(units, u'\0');
                    for (auto& u : text) u = static_cast<char16_t>(d.u16());
                    while (!text.empty() && text.back() == 0) text.pop_back();
                    rec.name = utf16ToUtf8(text);
                });
            } else if ((b.key == key::lsct || b.key == key::lsdk) && b.length >= 4) {
                ByteReader d(source_, b.dataOffset, b.dataEnd());
                const std::uint32_t type = d.u32();
                rec.section = type <= 3 ? static_cast<SectionType>(type) : SectionType::None;
            } else if (b.key == key::vscg && b.length >= 4) {
                ByteReader d(source_, b.dataOffset, b.dataEnd());
                rec.fillKey = readFourCC(d);
            }
        }
    }

    // The four bytes at `at`, which the caller has checked lie inside its container: a look
    // ahead that does not move the reader.
    FourCC codeAt(std::uint64_t at) {
        ByteReader ahead(source_, at, at + 4);
        return readFourCC(ahead);
    }

    bool zeroTail(std::uint64_t from, std::uint64_t to) {
        std::array<std::uint8_t, 16> buf{};
        if (to - from > buf.size()) return false;
        ByteReader(source_, from, to).read(buf.data(), static_cast<std::size_t>(to - from));
        return std::all_of(buf.begin(), buf.begin() + (to - from),
                           [](std::uint8_t b) { return b == 0; });
    }

    // A block may end at `pos` when the next block's signature follows, or the container
    // ends there (perhaps after a few zero bytes of padding).
    bool canEndAt(std::uint64_t pos, std::uint64_t end) {
        if (pos > end) return false;
        if (pos == end) return true;
        if (end - pos >= 4 && isBlockSignature(codeAt(pos))) return true;
        return end - pos < 12 && zeroTail(pos, end);
    }

    // The first position from `pos` that is not a zero byte, if a signature starts there or
    // only zeros run to `end`; a few KB at most are looked at.
    std::optional<std::uint64_t> afterZeros(std::uint64_t pos, std::uint64_t end) {
        constexpr std::uint64_t MaxPadding = 4096;
        std::array<std::uint8_t, 256> buf{};
        for (std::uint64_t p = pos; p < end && p - pos < MaxPadding;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - p));
            ByteReader(source_, p, p + n).read(buf.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                if (buf[i] == 0) continue;
                const std::uint64_t at = p + i;
                if (end - at >= 4 && isBlockSignature(codeAt(at))) return at;
                return std::nullopt;
            }
            p += n;
            if (p == end) return end;
        }
        return pos == end ? std::optional<std::uint64_t>(end) : std::nullopt;
    }

    // Reads a block of the given length width; `longPadding` also accepts any run of zero
    // bytes before the next block (some writers pad to other boundaries, or more).
    std::optional<TaggedBlock> tryBlock(ByteReader r, unsigned width, BlockPlace where,
                                        bool longPadding = false) {
        TaggedBlock b;
        b.start = r.position();
        b.signature = readFourCC(r);
        b.key = readFourCC(r);
        b.lengthOffset = r.position();
        b.lengthWidth = width;
        if (r.remaining() < width) return std::nullopt;
        b.length = width == 8 ? r.u64() : r.u32();
        b.dataOffset = r.position();
        if (b.length > r.remaining()) return std::nullopt;
        const std::uint64_t dataEnd = b.dataEnd();
        // Photoshop pads layer blocks inside the length and global blocks outside it, to 4
        // from the block start; other writers pad to 2 or not at all.
        const std::array<std::uint64_t, 3> layer{dataEnd, alignFrom(b.start, dataEnd, 2),
                                                 alignFrom(b.start, dataEnd, 4)};
        const std::array<std::uint64_t, 3> global{alignFrom(b.start, dataEnd, 4), dataEnd,
                                                  alignFrom(b.start, dataEnd, 2)};
        for (std::uint64_t next : where == BlockPlace::Layer ? layer : global) {
            if (canEndAt(next, r.end())) {
                b.end = next;
                return b;
            }
        }
        if (longPadding) {
            // Any run of zeros up to the next block. Else what follows is no tagged block (the
            // caller stops there), and the block keeps only the zero bytes of its usual padding:
            // a byte that is not zero belongs to what follows, which a save must keep whole
            // even when it removes this block.
            if (const auto next = afterZeros(dataEnd, r.end())) {
                b.end = *next;
            } else {
                const std::uint64_t padEnd =
                    std::min(r.end(), where == BlockPlace::Layer ? dataEnd : global[0]);
                b.end = dataEnd;
                while (b.end < padEnd && zeroTail(b.end, b.end + 1)) ++b.end;
            }
            return b;
        }
        return std::nullopt;
    }

    std::vector<TaggedBlock> readBlocks(ByteReader& r, BlockPlace where) {
        std::vector<TaggedBlock> blocks;
        while (r.remaining() >= 12) {
            const FourCC sig = codeAt(r.position());
            // Other readers stop at the first bytes that are no tagged block; so does the
            // editor, and copies them (below). What it would have to change is never there.
            if (!isBlockSignature(sig)) break;
            const FourCC key = codeAt(r.position() + 4);
            if (++blockCount_ > MaxTaggedBlocks) r.fail("too many tagged blocks");
            // The signature does not tell the width reliably (Photoshop writes 8BIM with a
            // wide length for LMsk, Lr16, lnk2); check the choice against what follows.
            const bool wide = psb() && (sig == signature::WideBlock || isWideKey(key));
            std::optional<TaggedBlock> b = tryBlock(r, wide ? 8 : 4, where);
            if (!b && psb()) b = tryBlock(r, wide ? 4 : 8, where);
            if (!b) {
                b = tryBlock(r, wide ? 8 : 4, where, true);
                if (b && b->end - b->dataEnd() > 3)
                    in("block '" + key.str() + "'", [&] {
                        warn("followed by " + std::to_string(b->end - b->dataEnd()) +
                                 " bytes of padding; copied as they are",
                             b->dataEnd());
                    });
            }
            if (!b) {
                in("block '" + key.str() + "'", [&] {
                    r.skip(8);
                    r.fail("length exceeds its container");
                });
            }
            r.seek(b->end);
            blocks.push_back(std::move(*b));
        }
        if (!r.atEnd() && !zeroTail(r.position(), r.end()))
            warn(std::to_string(r.remaining()) +
                     " bytes that are no tagged block; copied as they are",
                 r.position());
        r.seek(r.end());
        return blocks;
    }

    ByteSource& source_;
    PsdFile file_;
    std::vector<std::string> places_;
    std::size_t blockCount_ = 0;
};

}  // namespace

const TaggedBlock* LayerRecord::find(FourCC key) const {
    for (const TaggedBlock& b : blocks)
        if (b.key == key) return &b;
    return nullptr;
}

std::string LayerRecord::label() const {
    if (number == 0) return "the end of a group (record " + std::to_string(index + 1) + ")";
    return "layer " + std::to_string(number) + " '" + name + "'";
}

const TaggedBlock* PsdFile::findGlobal(FourCC key) const {
    for (const TaggedBlock& b : globalBlocks)
        if (b.key == key) return &b;
    return nullptr;
}

PsdFile readPsd(ByteSource& source) {
    return Parser(source).run();
}

}  // namespace typhalor::psd
