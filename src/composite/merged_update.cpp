#include "composite/merged_update.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "composite/colour.h"
#include "composite/compositor.h"
#include "composite/jpeg.h"
#include "composite/merged_image.h"
#include "composite/sampler.h"
#include "composite/screen.h"
#include "core/byte_writer.h"
#include "psd/channel_codec.h"
#include "psd/image_resources.h"

namespace typhalor::composite {
namespace {

const char* modeName(psd::ColorMode m) {
    switch (m) {
        case psd::ColorMode::Bitmap:
            return "bitmap";
        case psd::ColorMode::Indexed:
            return "indexed colour";
        case psd::ColorMode::Multichannel:
            return "multichannel";
        case psd::ColorMode::Duotone:
            return "duotone";
        case psd::ColorMode::Lab:
            return "Lab";
        default:
            return "this";
    }
}

// The groups a record sits in, outermost first.
bool ancestors(const std::vector<SceneLayer>& layers, std::size_t record,
               std::vector<const SceneLayer*>& path) {
    for (const SceneLayer& l : layers) {
        if (l.record == record) return true;
        path.push_back(&l);
        if (ancestors(l.children, record, path)) return true;
        path.pop_back();
    }
    return false;
}

// Photoshop's thumbnail: at most 160 pixels on the longer side, never enlarged.
std::pair<int, int> thumbnailSize(std::uint32_t w, std::uint32_t h) {
    const double s = std::min(1.0, 160.0 / double(std::max(w, h)));
    return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

// Every pixel of a row of `count` set to `pixel`; grey, RGB and CMYK pixels in loops of their
// own, which the compiler turns into whole-pixel stores.
template <std::size_t N>
void fillPixelsOf(float* out, std::uint32_t count, const float* pixel) {
    std::array<float, N> p;
    std::copy(pixel, pixel + N, p.begin());
    for (std::uint32_t x = 0; x < count; ++x, out += N) std::copy(p.begin(), p.end(), out);
}

void fillPixels(float* out, std::uint32_t count, const std::vector<float>& pixel) {
    switch (pixel.size()) {
        case 2:
            return fillPixelsOf<2>(out, count, pixel.data());
        case 4:
            return fillPixelsOf<4>(out, count, pixel.data());
        case 5:
            return fillPixelsOf<5>(out, count, pixel.data());
        default:
            for (std::uint32_t x = 0; x < count; ++x, out += pixel.size())
                std::copy(pixel.begin(), pixel.end(), out);
    }
}

}  // namespace

Image redrawnPixels(ByteSource& source, const psd::PsdFile& file, const psd::LayerPixels& pixels,
                    const psd::RedrawnLayer& layer, int colourChannels) {
    // Every row is filled below (constant channels, then the read ones over them).
    Image img = Image::unset(layer.rect, colourChannels);
    if (img.empty()) return img;
    const psd::LayerPixelInfo& info = pixels.layers.at(layer.record);
    psd::PlaneFormat f{std::uint32_t(layer.rect.width()), std::uint32_t(layer.rect.height()),
                       file.header.depth, file.header.psb()};
    // Every channel's reader first, then row by row, so that each row of the image is filled
    // while it is at hand rather than once a channel. Channels of one sample throughout, and
    // those the layer lacks (no colour, or opaque without a transparency), are set as one
    // pixel copied along the row; the others are read over it.
    struct Channel {
        int slot = 0;
        std::optional<psd::PlaneReader> reader;
        std::unique_ptr<MemorySource> mem;
        std::unique_ptr<psd::ChannelRows> stored;
        std::vector<std::uint8_t> row;
    };
    std::vector<Channel> channels;
    std::vector<float> constant(std::size_t(img.stride()), 0.0f);
    constant[std::size_t(colourChannels)] = 1.0f;
    for (int slot = 0; slot <= colourChannels; ++slot) {
        const auto id = std::int16_t(slot == colourChannels ? psd::channel_id::Transparency : slot);
        Channel ch;
        ch.slot = slot;
        if (auto flat = layer.flat.find(id); flat != layer.flat.end() && layer.channels.count(id) &&
                                             flat->second.size() * 8 == file.header.depth) {
            constant[std::size_t(slot)] = storedSample(flat->second.data(), 0, file.header.depth);
            continue;
        }
        if (auto it = layer.channels.find(id); it != layer.channels.end()) {
            ch.mem = std::make_unique<MemorySource>(it->second);
            ByteReader r(*ch.mem);
            const auto c = static_cast<psd::Compression>(r.u16());
            ch.reader.emplace(r.sub(r.remaining()), c, f);
        } else if (const psd::LayerChannel* stored = info.channel(id)) {
            if (info.rect != layer.rect)
                throw RuntimeError(err::InvalidProcedureCall,
                                   "a kept channel must cover the new pixels' rectangle");
            ch.stored =
                std::make_unique<psd::ChannelRows>(source, file, layer.record, info, *stored);
        } else {
            continue;
        }
        ch.row.resize(std::size_t(f.rowBytes()));
        channels.push_back(std::move(ch));
    }
    const std::size_t stride = std::size_t(img.stride());
    for (std::uint32_t y = 0; y < f.height; ++y) {
        float* out = img.row(layer.rect.top + std::int32_t(y));
        fillPixels(out, f.width, constant);
        for (Channel& ch : channels) {
            if (ch.reader)
                ch.reader->readRow(y, ch.row);
            else
                ch.stored->readRow(y, ch.row);
            storedSamples(ch.row.data(), 0, f.width, file.header.depth, out + ch.slot, stride);
        }
    }
    return img;
}

Rect replaceWithRedrawn(Compositor& comp, ByteSource& source, const psd::PsdFile& file,
                        const psd::RedrawnLayer& layer) {
    const Rect before = comp.layerExtent(layer.record);
    comp.replacePixels(layer.record,
                       redrawnPixels(source, file, comp.pixels(), layer, comp.channels()));
    return unite(before, comp.layerExtent(layer.record));
}

namespace {

// Why this document's merged image cannot be drawn again at all; empty when it can.
std::string reasonNotToDraw(ByteSource& source, const psd::PsdFile& file) {
    const psd::ColorMode mode = file.header.mode;
    if (mode != psd::ColorMode::RGB && mode != psd::ColorMode::Grayscale &&
        mode != psd::ColorMode::CMYK)
        return std::string("the merged image of a ") + modeName(mode) +
               " document is not drawn again";
    if (file.header.depth == 1) return "1-bit merged images are not drawn again";
    for (const psd::Departure& d : file.departures)
        if (d.place.rfind("merged image data", 0) == 0)
            return "its merged image departs from the format (" + d.text() + ")";
    if (!psd::savedWithComposite(source, file))
        return "the document was saved without a composite (Photoshop's \"Maximize "
               "Compatibility\" was off), so its merged image is no picture to mend";
    return {};
}

// Gives the layers their new pixels in `comp`, and returns what each change reaches on the
// canvas: the layer's old and new extent, with what the effects of the groups around it draw.
std::vector<Rect> replaceLayers(Compositor& comp, ByteSource& source, const psd::PsdFile& file,
                                const std::vector<psd::RedrawnLayer>& layers) {
    const Rect doc = comp.documentRect();
    std::vector<Rect> changed;
    for (const psd::RedrawnLayer& l : layers) {
        Rect r = replaceWithRedrawn(comp, source, file, l);
        // Effects of the groups around the layer draw beyond it, from the innermost out: a
        // shadow where it lands, not all round the change.
        std::vector<const SceneLayer*> path;
        ancestors(comp.scene().layers, l.record, path);
        for (auto g = path.rbegin(); g != path.rend(); ++g) r = (*g)->effects.extent(r);
        if (const Rect reached = intersect(r, doc); !reached.empty()) changed.push_back(reached);
    }
    return changed;
}

// Bands of rows: changes whose rows meet are drawn as one rectangle, the others apart, so that
// text spread over a page costs its own area, not the page's.
std::vector<Rect> bandsOf(std::vector<Rect> changed) {
    std::sort(changed.begin(), changed.end(),
              [](const Rect& a, const Rect& b) { return a.top < b.top; });
    std::vector<Rect> bands;
    for (const Rect& r : changed) {
        if (!bands.empty() && r.top <= bands.back().bottom)
            bands.back() = unite(bands.back(), r);
        else
            bands.push_back(r);
    }
    return bands;
}

// What the compositor cannot draw decides, wherever it touches a band: the first such note,
// or nothing.
std::optional<std::string> undrawnInBands(Compositor& comp, const std::vector<Rect>& bands) {
    const auto blocks = [&](const Note& n) {
        if (n.record == Note::Document) return true;
        const SceneLayer* l = comp.sceneLayer(n.record);
        if (!l || l->hidden) return false;
        if (l->kind == LayerKind::Adjustment) return true;
        const Rect extent = comp.layerExtent(n.record);
        return std::any_of(bands.begin(), bands.end(),
                           [&](const Rect& b) { return !intersect(extent, b).empty(); });
    };
    for (const auto* notes : {&comp.sceneNotes(), &comp.drawingNotes()})
        for (const Note& n : *notes)
            if (blocks(n)) return n.text;
    return std::nullopt;
}

// The splices that write the drawn bands into the stored merged image: raw rows replaced in
// place by the band's columns; RLE rows packed anew (outside the band's columns with their old
// values), with their row counts. False when a packed row would not fit its count field.
bool spliceBands(ByteSource& source, const psd::PsdFile& file, const std::vector<Rect>& bands,
                 const std::vector<Image>& drawn, int written, std::vector<psd::Splice>& out) {
    const std::uint16_t depth = file.header.depth;
    const std::size_t bytesPer = depth / 8;
    const auto H = std::uint32_t(file.header.height);
    psd::MergedImage merged(source, file);
    const psd::PlaneFormat cf = merged.channelFormat();
    std::vector<std::uint8_t> row(std::size_t(cf.rowBytes()));
    const std::uint64_t dataStart = file.imageDataOffset + 2;
    const psd::PlaneReader& planes = merged.planes();
    const unsigned w = cf.countWidth();
    const std::uint64_t maxCount = w == 2 ? 0xFFFF : 0xFFFFFFFFu;
    for (std::size_t bi = 0; bi < bands.size(); ++bi) {
        const Rect& band = bands[bi];
        const Image& image = drawn[bi];
        const auto fillRow = [&](int c, std::int32_t y) {
            putStoredSamples(row.data() + std::size_t(band.left) * bytesPer, image.row(y) + c,
                             std::size_t(band.width()), std::size_t(image.stride()), depth);
        };
        const auto bandBytes = std::ptrdiff_t(band.width() * std::int64_t(bytesPer));
        for (int c = 0; c < written; ++c) {
            if (merged.compression() == psd::Compression::Raw) {
                for (std::int32_t y = band.top; y < band.bottom; ++y) {
                    fillRow(c, y);
                    const std::uint64_t at =
                        dataStart + (std::uint64_t(c) * H + std::uint64_t(y)) * cf.rowBytes() +
                        std::uint64_t(band.left) * bytesPer;
                    const auto from =
                        row.begin() + std::ptrdiff_t(band.left * std::int64_t(bytesPer));
                    out.push_back({at, std::uint64_t(bandBytes),
                                   std::vector<std::uint8_t>(from, from + bandBytes)});
                }
                continue;
            }
            const std::uint32_t first = std::uint32_t(c) * H + std::uint32_t(band.top);
            const std::uint32_t last = std::uint32_t(c) * H + std::uint32_t(band.bottom);
            std::vector<std::uint8_t> packed, counts;
            for (std::int32_t y = band.top; y < band.bottom; ++y) {
                // The old row keeps its columns outside the band.
                merged.readRow(std::uint16_t(c), std::uint32_t(y), row);
                fillRow(c, y);
                const std::size_t before = packed.size();
                psd::packBits(row, packed);
                const std::uint64_t count = packed.size() - before;
                if (count > maxCount) return false;
                ByteWriter(counts).be(count, w);
            }
            out.push_back({dataStart + std::uint64_t(first) * w, std::uint64_t(last - first) * w,
                           std::move(counts)});
            const std::uint64_t from = planes.rleRowOffset(first);
            const std::uint64_t to = planes.rleRowOffset(last - 1) + planes.rleRowLength(last - 1);
            out.push_back({from, to - from, std::move(packed)});
        }
    }
    return true;
}

// The thumbnail resource drawn again from the new merged image, sampled from the rows it needs
// (the bands from the new drawing): its splices; none when the document has no thumbnail,
// nothing at all when the resources would outgrow their length.
std::optional<std::vector<psd::Splice>> thumbnailSplices(ByteSource& source,
                                                         const psd::PsdFile& file,
                                                         const std::vector<Image>& drawn) {
    const auto thumb = psd::findImageResource(source, file, psd::ThumbnailResource);
    if (!thumb || thumb->size < 28) return std::vector<psd::Splice>();
    const auto [tw, th] = thumbnailSize(file.header.width, file.header.height);
    Rgba8 small;
    small.width = tw;
    small.height = th;
    small.pixels.resize(std::size_t(tw) * std::size_t(th) * 4);
    std::vector<const Image*> overlays;
    for (const Image& image : drawn) overlays.push_back(&image);
    Sampler(source, file, tw, th, 4).rows(0, th, small, overlays);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < small.pixels.size(); i += 4)
        rgb.insert(rgb.end(), small.pixels.begin() + std::ptrdiff_t(i),
                   small.pixels.begin() + std::ptrdiff_t(i + 3));
    return psd::replaceImageResource(
        file, *thumb,
        psd::thumbnailResourceData(std::uint32_t(tw), std::uint32_t(th), encodeJpeg(rgb, tw, th)));
}

}  // namespace

MergedUpdate updateMergedImage(ByteSource& source, const psd::PsdFile& file,
                               const std::vector<psd::RedrawnLayer>& layers) {
    MergedUpdate out;
    if (layers.empty()) return out;
    // Gives up the mend: the merged image and the thumbnail stay as they were.
    const auto abandonMend = [&](const std::string& why) {
        out.splices.clear();
        out.region = {};
        out.bands.clear();
        out.warnings.push_back("the merged image still shows the old text: " + why);
        return out;
    };
    if (const std::string why = reasonNotToDraw(source, file); !why.empty())
        return abandonMend(why);

    Compositor comp(source, file);
    const std::vector<Rect> bands = bandsOf(replaceLayers(comp, source, file, layers));
    if (bands.empty()) return out;
    const psd::MergedImage probe(source, file);
    if (probe.compression() == psd::Compression::Zip ||
        probe.compression() == psd::Compression::ZipPrediction)
        return abandonMend("ZIP-compressed merged images are not rewritten");
    std::vector<Image> drawn;
    for (const Rect& b : bands) drawn.push_back(comp.composite(b));
    if (const auto note = undrawnInBands(comp, bands))
        return abandonMend("in the region the text changed, " + *note);

    // Photoshop stores the colour flattened on white, with the transparency in an extra
    // channel when the document has it.
    const bool alpha = mergedHasAlpha(file, comp.pixels().mergedAlpha);
    for (Image& image : drawn) matteOnWhite(image);
    if (!spliceBands(source, file, bands, drawn, comp.channels() + (alpha ? 1 : 0), out.splices))
        return abandonMend("a row of the merged image would not fit its length");
    for (const Rect& b : bands) out.region = unite(out.region, b);
    out.bands = bands;
    const auto thumbnail = thumbnailSplices(source, file, drawn);
    if (!thumbnail) return abandonMend("the image resources would outgrow their length");
    out.splices.insert(out.splices.end(), thumbnail->begin(), thumbnail->end());
    return out;
}

std::vector<psd::Splice> CompositeMergedRewriter::rewrite(
    ByteSource& source, const psd::PsdFile& file, const std::vector<psd::RedrawnLayer>& layers,
    std::vector<std::string>& warnings) {
    MergedUpdate u = updateMergedImage(source, file, layers);
    warnings.insert(warnings.end(), u.warnings.begin(), u.warnings.end());
    return std::move(u.splices);
}

}  // namespace typhalor::composite
