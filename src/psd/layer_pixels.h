#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "psd/channel_codec.h"
#include "psd/psd_file.h"

// Where each layer's pixels are and how they are drawn: the rectangle, the channels and
// where their data lies, blend mode, opacity, clipping, flags, the layer mask and the blending
// ranges of every layer record, and readers for the channel data and the merged image. Read
// on demand, apart from the container map, through the one bounds-checked reader.
namespace typhalor::psd {

struct Rect {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;

    std::int64_t width() const { return std::int64_t{right} - left; }
    std::int64_t height() const { return std::int64_t{bottom} - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    bool operator==(const Rect&) const = default;
};

// Channel ids of a layer record besides the colour channels (0, 1, 2, ...).
namespace channel_id {
inline constexpr std::int16_t Transparency = -1;
inline constexpr std::int16_t UserMask = -2;
// The user mask when the layer also has a vector mask; -2 then holds the rendered vector mask.
inline constexpr std::int16_t RealUserMask = -3;
}  // namespace channel_id

struct LayerChannel {
    std::int16_t id = 0;
    std::uint64_t offset = 0;  // the channel's compression field
    std::uint64_t length = 0;  // as the record states: the compression field and the data
};

// The record's layer mask data. With both a pixel mask and a vector mask present, the first
// rectangle and flags belong to channel -2 and the "real" ones to the user mask, channel -3.
struct LayerMask {
    struct Flags {
        std::uint8_t bits = 0;
        bool relativeToLayer() const { return bits & 0x01; }
        bool disabled() const { return bits & 0x02; }
        bool invertWhenBlending() const { return bits & 0x04; }  // obsolete
        bool fromRenderedData() const { return bits & 0x08; }
        bool hasParameters() const { return bits & 0x10; }
    };

    bool present = false;
    Rect rect;
    std::uint8_t defaultColor = 0;  // 0 or 255: the mask's value outside its rectangle
    Flags flags;
    std::optional<std::uint8_t> userDensity;
    std::optional<double> userFeather;
    std::optional<std::uint8_t> vectorDensity;
    std::optional<double> vectorFeather;
    bool hasReal = false;
    Rect realRect;
    std::uint8_t realDefaultColor = 0;
    Flags realFlags;
};

// One pair of "Blend If" sliders: source (this layer) and destination (what lies below), each
// as black low, black high, white low, white high. The default lets everything through.
struct BlendingRange {
    std::array<std::uint8_t, 4> source{0, 0, 255, 255};
    std::array<std::uint8_t, 4> destination{0, 0, 255, 255};
    bool passesAll() const {
        return source == std::array<std::uint8_t, 4>{0, 0, 255, 255} &&
               destination == std::array<std::uint8_t, 4>{0, 0, 255, 255};
    }
};

struct LayerPixelInfo {
    Rect rect;
    std::vector<LayerChannel> channels;
    std::string blendKey;  // "norm", "pass", "mul ", ...
    std::uint8_t opacity = 255;
    std::uint8_t clipping = 0;  // 0 base, 1 clipped to the layer below
    std::uint8_t flags = 0;     // bit 0 transparency locked, bit 1 hidden, bits 3/4 (see below)
    LayerMask mask;
    // First the composite grey range, then one per channel; empty when the record has none.
    std::vector<BlendingRange> blendingRanges;

    bool hidden() const { return flags & 0x02; }
    // Photoshop marks layers whose pixel data says nothing about how they look (bit 4, valid
    // when bit 3 is set), such as adjustment layers.
    bool pixelDataIrrelevant() const { return (flags & 0x08) && (flags & 0x10); }
    const LayerChannel* channel(std::int16_t id) const;
    // The rectangle a channel's plane covers: the layer's, or the mask's for -2 and -3.
    Rect channelRect(std::int16_t id) const;
};

struct LayerPixels {
    std::vector<LayerPixelInfo> layers;  // parallel to PsdFile::records
    // The layer count was stored negative: the merged image's first extra channel is its
    // transparency.
    bool mergedAlpha = false;
};

// Reads the pixel side of every layer record. Raises FormatError naming the layer ("layer 3
// 'Title': channel data lengths exceed the layer info at byte N").
LayerPixels readLayerPixels(ByteSource& source, const PsdFile& file);

// "channel 0", "channel -1 (transparency)", "channel -2 (user mask)", for messages.
std::string channelLabel(std::int16_t id);

// The rows of one layer channel, decoded a row at a time. Errors of the data name the layer
// and the channel: "layer 3 'Title' / channel -1 (transparency): row 7: the row unpacks to 12
// of its 40 bytes at byte 5120".
class ChannelRows {
public:
    ChannelRows(ByteSource& source, const PsdFile& file, std::size_t record,
                const LayerPixelInfo& layer, const LayerChannel& channel);

    const PlaneFormat& format() const { return reader_.format(); }
    Compression compression() const { return reader_.compression(); }
    const Rect& rect() const { return rect_; }
    void readRow(std::uint32_t y, std::span<std::uint8_t> out);
    const std::string& place() const { return place_; }
    // The row a ZIP channel reads next; earlier rows need a new reader.
    std::uint32_t nextRow() const { return reader_.nextRow(); }
    bool inOrderOnly() const {
        return compression() == Compression::Zip || compression() == Compression::ZipPrediction;
    }

private:
    static PlaneReader open(ByteSource& source, const PsdFile& file, const std::string& place,
                            const Rect& rect, const LayerChannel& channel);

    std::string place_;
    Rect rect_;
    PlaneReader reader_;
};

// A whole layer channel as rows after each other.
std::vector<std::uint8_t> readChannel(ByteSource& source, const PsdFile& file, std::size_t record,
                                      const LayerPixelInfo& layer, const LayerChannel& channel);

// The merged image: one compression for all channels, planes after each other. Raw and RLE
// rows are read in any order; ZIP rows in order, channel after channel.
class MergedImage {
public:
    MergedImage(ByteSource& source, const PsdFile& file);

    Compression compression() const { return reader_.compression(); }
    std::uint16_t channels() const { return channels_; }
    // The format of one channel's plane.
    PlaneFormat channelFormat() const;
    void readRow(std::uint16_t channel, std::uint32_t y, std::span<std::uint8_t> out);
    // The reader over all channels' rows (row index = channel x height + y).
    const PlaneReader& planes() const { return reader_; }

private:
    static PlaneReader open(ByteSource& source, const PsdFile& file);

    std::uint16_t channels_;
    std::uint32_t height_;
    PlaneReader reader_;
};

}  // namespace typhalor::psd
