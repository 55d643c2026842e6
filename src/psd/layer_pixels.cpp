#include "psd/layer_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "psd/errors.h"

namespace typhalor::psd {
namespace {

// Layer and mask rectangles are checked once, here, so that every reader of pixels (the
// channel decoders, the compositor, the text repaint) sizes its buffers from a trusted one. A
// side longer than the format allows for a whole document is corrupt, and so is a corner
// further out than any canvas could place it: with both, sizes and offsets computed from a
// rectangle fit 32 bits with room to spare.
constexpr std::int64_t FarthestCorner = std::int64_t{1} << 29;

Rect readRect(ByteReader& r, bool psb) {
    Rect rect;
    rect.top = r.i32();
    rect.left = r.i32();
    rect.bottom = r.i32();
    rect.right = r.i32();
    if (rect.empty()) return rect;
    const std::int64_t maxSide = psb ? MaxSidePsb : MaxSidePsd;
    const auto far = [](std::int32_t v) { return std::abs(std::int64_t{v}) > FarthestCorner; };
    if (rect.width() > maxSide || rect.height() > maxSide || far(rect.top) || far(rect.left) ||
        far(rect.bottom) || far(rect.right))
        r.fail("a rectangle of " + std::to_string(rect.width()) + " x " +
               std::to_string(rect.height()) + " pixels at (" + std::to_string(rect.left) + ", " +
               std::to_string(rect.top) + "), beyond what the format allows");
    return rect;
}

// The mask data's layout: rectangle, default colour and flags; the real user mask's flags,
// default colour and rectangle when the record has a -3 channel; then the parameters when flag
// bit 4 is set. Photoshop writes the real mask before the parameters although Adobe's text
// lists them the other way round (psd-tools reads them in this order too).
LayerMask readMask(ByteReader r, bool hasRealChannel, bool psb) {
    LayerMask m;
    if (r.atEnd()) return m;
    m.present = true;
    m.rect = readRect(r, psb);
    m.defaultColor = r.u8();
    m.flags.bits = r.u8();
    if (hasRealChannel && r.remaining() >= 18) {
        m.hasReal = true;
        m.realFlags.bits = r.u8();
        m.realDefaultColor = r.u8();
        m.realRect = readRect(r, psb);
    }
    if (m.flags.hasParameters() && r.remaining() >= 1) {
        const std::uint8_t which = r.u8();
        if (which & 0x01) m.userDensity = r.u8();
        if (which & 0x02) m.userFeather = r.f64();
        if (which & 0x04) m.vectorDensity = r.u8();
        if (which & 0x08) m.vectorFeather = r.f64();
    }
    return m;
}

std::vector<BlendingRange> readRanges(ByteReader r) {
    std::vector<BlendingRange> ranges;
    while (r.remaining() >= 8) {
        BlendingRange range;
        for (auto& v : range.source) v = r.u8();
        for (auto& v : range.destination) v = r.u8();
        ranges.push_back(range);
    }
    return ranges;
}

std::string layerPlace(const PsdFile& file, std::size_t record) {
    return file.records.at(record).label();
}

}  // namespace

const LayerChannel* LayerPixelInfo::channel(std::int16_t id) const {
    for (const LayerChannel& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

Rect LayerPixelInfo::channelRect(std::int16_t id) const {
    if (id == channel_id::UserMask) return mask.rect;
    if (id == channel_id::RealUserMask) return mask.hasReal ? mask.realRect : mask.rect;
    return rect;
}

std::string channelLabel(std::int16_t id) {
    std::string s = "channel " + std::to_string(id);
    switch (id) {
        case channel_id::Transparency:
            return s + " (transparency)";
        case channel_id::UserMask:
            return s + " (user mask)";
        case channel_id::RealUserMask:
            return s + " (real user mask)";
        default:
            return s;
    }
}

LayerPixels readLayerPixels(ByteSource& source, const PsdFile& file) {
    LayerPixels out;
    const LayerInfoPlace& place = file.layerInfo;
    if (!place.present) return out;
    {
        ByteReader body(source, place.bodyOffset, place.bodyOffset + place.length);
        out.mergedAlpha = body.i16() < 0;
    }
    const bool psb = file.header.psb();
    const std::uint64_t dataEnd = place.bodyOffset + place.length;
    std::uint64_t at = place.channelDataOffset;
    out.layers.reserve(file.records.size());
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        const LayerRecord& rec = file.records[i];
        LayerPixelInfo info;
        within(layerPlace(file, i), [&] {
            ByteReader r(source, rec.offset, rec.extraLengthOffset + 4 + rec.extraLength);
            info.rect = readRect(r, psb);
            const std::uint16_t count = r.u16();
            info.channels.resize(count);
            bool hasReal = false;
            for (LayerChannel& c : info.channels) {
                c.id = r.i16();
                c.length = psb ? r.u64() : r.u32();
                if (c.length > dataEnd - at) r.fail("channel data lengths exceed the layer info");
                c.offset = at;
                at += c.length;
                hasReal = hasReal || c.id == channel_id::RealUserMask;
            }
            r.skip(4);  // '8BIM', checked by the container reader
            info.blendKey = r.fourCC();
            info.opacity = r.u8();
            info.clipping = r.u8();
            info.flags = r.u8();
            r.skip(1);
            ByteReader extra = r.sub(r.u32());
            info.mask = readMask(extra.sub(extra.u32()), hasReal, psb);
            info.blendingRanges = readRanges(extra.sub(extra.u32()));
        });
        out.layers.push_back(std::move(info));
    }
    return out;
}

PlaneReader ChannelRows::open(ByteSource& source, const PsdFile& file, const std::string& place,
                              const Rect& rect, const LayerChannel& channel) {
    std::optional<PlaneReader> reader;
    within(place, [&] {
        ByteReader r(source, channel.offset, channel.offset + channel.length);
        PlaneFormat format;
        format.depth = file.header.depth;
        format.psb = file.header.psb();
        if (!rect.empty()) {  // checked when the record was read
            format.width = static_cast<std::uint32_t>(rect.width());
            format.height = static_cast<std::uint32_t>(rect.height());
        }
        // An empty plane may have no compression field at all.
        if (format.height == 0 && channel.length < 2) {
            reader.emplace(r, Compression::Raw, format);
            return;
        }
        const std::uint16_t compression = r.u16();
        if (compression > 3) r.fail("unknown compression " + std::to_string(compression));
        reader.emplace(r.sub(r.remaining()), static_cast<Compression>(compression), format);
    });
    return std::move(*reader);
}

ChannelRows::ChannelRows(ByteSource& source, const PsdFile& file, std::size_t record,
                         const LayerPixelInfo& layer, const LayerChannel& channel)
    : place_(layerPlace(file, record) + " / " + channelLabel(channel.id)),
      rect_(layer.channelRect(channel.id)),
      reader_(open(source, file, place_, rect_, channel)) {}

void ChannelRows::readRow(std::uint32_t y, std::span<std::uint8_t> out) {
    within(place_, [&] { reader_.readRow(y, out); });
}

std::vector<std::uint8_t> readChannel(ByteSource& source, const PsdFile& file, std::size_t record,
                                      const LayerPixelInfo& layer, const LayerChannel& channel) {
    ChannelRows rows(source, file, record, layer, channel);
    const PlaneFormat& f = rows.format();
    // Grown row by row, as decodePlane does, so a false rectangle costs no memory.
    std::vector<std::uint8_t> plane;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(f.rowBytes()));
    for (std::uint32_t y = 0; y < f.height; ++y) {
        rows.readRow(y, row);
        plane.insert(plane.end(), row.begin(), row.end());
    }
    return plane;
}

PlaneReader MergedImage::open(ByteSource& source, const PsdFile& file) {
    std::optional<PlaneReader> reader;
    within("merged image data", [&] {
        ByteReader r(source, file.imageDataOffset, source.size());
        const std::uint16_t compression = r.u16();
        if (compression > 3) r.fail("unknown compression " + std::to_string(compression));
        PlaneFormat f;
        f.width = file.header.width;
        f.height = file.header.height * std::uint32_t{file.header.channels};
        f.depth = file.header.depth;
        f.psb = file.header.psb();
        reader.emplace(r.sub(r.remaining()), static_cast<Compression>(compression), f);
    });
    return std::move(*reader);
}

MergedImage::MergedImage(ByteSource& source, const PsdFile& file)
    : channels_(file.header.channels), height_(file.header.height), reader_(open(source, file)) {}

PlaneFormat MergedImage::channelFormat() const {
    PlaneFormat f = reader_.format();
    f.height = height_;
    return f;
}

void MergedImage::readRow(std::uint16_t channel, std::uint32_t y, std::span<std::uint8_t> out) {
    if (channel >= channels_ || y >= height_)
        throw RuntimeError(err::SubscriptOutOfRange, "Subscript out of range");
    within("merged image data / channel " + std::to_string(channel),
           [&] { reader_.readRow(std::uint32_t{channel} * height_ + y, out); });
}

}  // namespace typhalor::psd
