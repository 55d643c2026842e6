#include "composite/merged_update.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "composite/agreement.h"
#include "composite/colour.h"
#include "composite/compositor.h"
#include "composite/jpeg.h"
#include "composite/merged_image.h"
#include "composite/sampler.h"
#include "composite/screen.h"
#include "composite/text_mixing.h"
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

// What one redrawn layer changes on the canvas.
struct Reach {
    Rect rect;
    std::size_t record = 0;
};

// Gives the layers their new pixels in `comp`, and returns what each change reaches on the
// canvas: the layer's old and new extent, with what the effects of the groups around it draw.
std::vector<Reach> replaceLayers(Compositor& comp, ByteSource& source, const psd::PsdFile& file,
                                 const std::vector<psd::RedrawnLayer>& layers) {
    const Rect doc = comp.documentRect();
    std::vector<Reach> changed;
    for (const psd::RedrawnLayer& l : layers) {
        Rect r = replaceWithRedrawn(comp, source, file, l);
        // Effects of the groups around the layer draw beyond it, from the innermost out: a
        // shadow where it lands, not all round the change.
        std::vector<const SceneLayer*> path;
        ancestors(comp.scene().layers, l.record, path);
        for (auto g = path.rbegin(); g != path.rend(); ++g) r = (*g)->effects.extent(r);
        if (const Rect reached = intersect(r, doc); !reached.empty())
            changed.push_back({reached, l.record});
    }
    return changed;
}

// A part of the canvas mended or kept as one: changes that overlap, united.
struct Region {
    Rect rect;
    std::vector<std::size_t> records;  // the layers whose change it holds
};

// Changes that overlap form one region, the others stay apart, so that one layer the
// compositor cannot draw keeps only its own region old, and text spread over a page costs its
// own area, not the page's.
std::vector<Region> regionsOf(const std::vector<Reach>& changed) {
    std::vector<Region> regions;
    for (const Reach& c : changed) regions.push_back({c.rect, {c.record}});
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < regions.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < regions.size(); ++j) {
                if (intersect(regions[i].rect, regions[j].rect).empty()) continue;
                regions[i].rect = unite(regions[i].rect, regions[j].rect);
                regions[i].records.insert(regions[i].records.end(), regions[j].records.begin(),
                                          regions[j].records.end());
                regions.erase(regions.begin() + std::ptrdiff_t(j));
                merged = true;
                break;
            }
    }
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
        return std::pair(a.rect.top, a.rect.left) < std::pair(b.rect.top, b.rect.left);
    });
    for (Region& r : regions) std::sort(r.records.begin(), r.records.end());
    return regions;
}

// What the compositor cannot draw decides, wherever it touches the region: the first such
// note, or nothing.
std::optional<std::string> undrawnIn(Compositor& comp, const Rect& region) {
    const auto blocks = [&](const Note& n) {
        if (n.record == Note::Document) return true;
        const SceneLayer* l = comp.sceneLayer(n.record);
        if (!l || l->hidden) return false;
        return !intersect(comp.layerExtent(n.record), region).empty();
    };
    for (const auto* notes : {&comp.sceneNotes(), &comp.drawingNotes()})
        for (const Note& n : *notes)
            if (blocks(n)) return n.text;
    return std::nullopt;
}

// Our drawing of the unchanged document agrees with the stored merged image over a region
// when it differs only as rounding does: Photoshop rounds to whole levels after every layer
// and effect it blends, we round once, and text edges mixed through its blending curve land
// within a level; measured on the fixtures' text regions, a drawing that is right stays within
// 4 levels on all but a few stray edge pixels (at most 0.4 % of a region). A region is checked
// by both: PSNR of at least 40 dB, and no more than 0.5 % of its pixels more than 4 levels off.
// A missing effect or a mode drawn wrong fails both by far.
constexpr double MendMinPsnr = 40.0;
constexpr int MendFarLevels = 4;
constexpr double MendMaxFarShare = 0.005;

// Why the stored merged image over `region` is not what our drawing of the unchanged document
// gives there; empty when they agree.
std::string disagreement(Compositor& original, ByteSource& source, const psd::PsdFile& file,
                         const Rect& region) {
    const Agreement a = agreeWithMergedImage(original, source, file, region, MendFarLevels);
    if (a.psnr >= MendMinPsnr && a.farOff <= MendMaxFarShare) return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  "our drawing of the unchanged document there differs from its merged image "
                  "(%.1f dB; %.1f %% of the pixels more than %d levels off, up to %d)",
                  a.psnr, a.farOff * 100, MendFarLevels, a.maxDifference);
    return text;
}

// A region drawn again, to be written into the merged image.
struct Patch {
    Rect rect;
    Image image;
};

// The splices that write the drawn patches into the stored merged image: raw rows replaced in
// place by each patch's columns; RLE rows packed anew (outside the patches' columns with their
// old values), with their row counts, patches whose rows meet packed as one band. Sorts the
// patches by their top row. False when a packed row would not fit its count field.
bool splicePatches(ByteSource& source, const psd::PsdFile& file, std::vector<Patch>& patches,
                   int written, std::vector<psd::Splice>& out) {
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
    const auto fillRow = [&](const Patch& p, int c, std::int32_t y) {
        putStoredSamples(row.data() + std::size_t(p.rect.left) * bytesPer, p.image.row(y) + c,
                         std::size_t(p.rect.width()), std::size_t(p.image.stride()), depth);
    };
    if (merged.compression() == psd::Compression::Raw) {
        for (const Patch& p : patches) {
            const auto bytes = std::ptrdiff_t(p.rect.width() * std::int64_t(bytesPer));
            const auto from = row.begin() + std::ptrdiff_t(p.rect.left * std::int64_t(bytesPer));
            for (int c = 0; c < written; ++c)
                for (std::int32_t y = p.rect.top; y < p.rect.bottom; ++y) {
                    fillRow(p, c, y);
                    const std::uint64_t at =
                        dataStart + (std::uint64_t(c) * H + std::uint64_t(y)) * cf.rowBytes() +
                        std::uint64_t(p.rect.left) * bytesPer;
                    out.push_back(
                        {at, std::uint64_t(bytes), std::vector<std::uint8_t>(from, from + bytes)});
                }
        }
        return true;
    }
    std::sort(patches.begin(), patches.end(),
              [](const Patch& a, const Patch& b) { return a.rect.top < b.rect.top; });
    for (std::size_t first = 0; first < patches.size();) {
        // A band: the patches whose rows meet.
        std::int32_t top = patches[first].rect.top, bottom = patches[first].rect.bottom;
        std::size_t end = first + 1;
        while (end < patches.size() && patches[end].rect.top < bottom)
            bottom = std::max(bottom, patches[end++].rect.bottom);
        for (int c = 0; c < written; ++c) {
            const std::uint32_t from = std::uint32_t(c) * H + std::uint32_t(top);
            const std::uint32_t to = std::uint32_t(c) * H + std::uint32_t(bottom);
            std::vector<std::uint8_t> packed, counts;
            for (std::int32_t y = top; y < bottom; ++y) {
                // The old row keeps its columns outside the patches.
                merged.readRow(std::uint16_t(c), std::uint32_t(y), row);
                for (std::size_t i = first; i < end; ++i)
                    if (y >= patches[i].rect.top && y < patches[i].rect.bottom)
                        fillRow(patches[i], c, y);
                const std::size_t before = packed.size();
                psd::packBits(row, packed);
                const std::uint64_t count = packed.size() - before;
                if (count > maxCount) return false;
                ByteWriter(counts).be(count, w);
            }
            out.push_back({dataStart + std::uint64_t(from) * w, std::uint64_t(to - from) * w,
                           std::move(counts)});
            const std::uint64_t at = planes.rleRowOffset(from);
            const std::uint64_t last = planes.rleRowOffset(to - 1) + planes.rleRowLength(to - 1);
            out.push_back({at, last - at, std::move(packed)});
        }
        first = end;
    }
    return true;
}

// The thumbnail resource drawn again from the new merged image, sampled from the rows it needs
// (the mended regions over the stored image): its splices; none when the document has no thumbnail,
// nothing at all when the resources would outgrow their length.
std::optional<std::vector<psd::Splice>> thumbnailSplices(ByteSource& source,
                                                         const psd::PsdFile& file,
                                                         const std::vector<Patch>& drawn) {
    const auto thumb = psd::findImageResource(source, file, psd::ThumbnailResource);
    if (!thumb || thumb->size < 28) return std::vector<psd::Splice>();
    const auto [tw, th] = thumbnailSize(file.header.width, file.header.height);
    Rgba8 small;
    small.width = tw;
    small.height = th;
    small.pixels.resize(std::size_t(tw) * std::size_t(th) * 4);
    std::vector<const Image*> overlays;
    for (const Patch& p : drawn) overlays.push_back(&p.image);
    Sampler(source, file, tw, th, 4).rows(0, th, small, overlays);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < small.pixels.size(); i += 4)
        rgb.insert(rgb.end(), small.pixels.begin() + std::ptrdiff_t(i),
                   small.pixels.begin() + std::ptrdiff_t(i + 3));
    return psd::replaceImageResource(
        file, *thumb,
        psd::thumbnailResourceData(std::uint32_t(tw), std::uint32_t(th), encodeJpeg(rgb, tw, th)));
}

// "layer 3 'Title' and layer 5 'Price'"
std::string layerList(const psd::PsdFile& file, const std::vector<std::size_t>& records) {
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += i + 1 == records.size() ? " and " : ", ";
        out += file.records.at(records[i]).label();
    }
    return out;
}

}  // namespace

MergedUpdate updateMergedImage(ByteSource& source, const psd::PsdFile& file,
                               const std::vector<psd::RedrawnLayer>& layers) {
    MergedUpdate out;
    if (layers.empty()) return out;
    // The whole merged image and the thumbnail stay as they were.
    const auto keepAll = [&](const std::string& why) {
        out.splices.clear();
        out.region = {};
        out.mended.clear();
        out.warnings.push_back("the merged image still shows the old text: " + why);
        return out;
    };
    if (const std::string why = reasonNotToDraw(source, file); !why.empty()) return keepAll(why);
    {
        const psd::MergedImage probe(source, file);
        if (probe.compression() == psd::Compression::Zip ||
            probe.compression() == psd::Compression::ZipPrediction)
            return keepAll("ZIP-compressed merged images are not rewritten");
    }

    // The document as it stands, to check each region against the stored merged image before
    // it is mended: a region our drawing of the unchanged document does not reproduce keeps its
    // old pixels, so that a fault of ours never reaches the file. Its old text also shows how
    // this document mixes text edges, which the new text then follows.
    Compositor original(source, file);
    Compositor comp(source, file);
    comp.setTextMixing(fitTextMixing(original, source, file));
    const std::vector<Region> regions = regionsOf(replaceLayers(comp, source, file, layers));
    if (regions.empty()) return out;
    // Photoshop stores the colour flattened on white, with the transparency in an extra
    // channel when the document has it.
    const bool alpha = mergedHasAlpha(file, comp.pixels().mergedAlpha);
    std::vector<Patch> patches;
    for (const Region& region : regions) {
        Image drawn = comp.composite(region.rect);
        std::string why;
        if (const auto note = undrawnIn(comp, region.rect))
            why = std::string("in the region ") + (region.records.size() > 1 ? "they" : "it") +
                  " changed, " + *note;
        else
            why = disagreement(original, source, file, region.rect);
        if (!why.empty()) {
            out.warnings.push_back("the merged image still shows the old text of " +
                                   layerList(file, region.records) + ": " + why);
            continue;
        }
        matteOnWhite(drawn);
        patches.push_back({region.rect, std::move(drawn)});
    }
    if (patches.empty()) return out;
    if (!splicePatches(source, file, patches, comp.channels() + (alpha ? 1 : 0), out.splices))
        return keepAll("a row of the merged image would not fit its length");
    for (const Patch& p : patches) {
        out.region = unite(out.region, p.rect);
        out.mended.push_back(p.rect);
    }
    // The thumbnail follows the merged image: the mended regions, and the rest as it stands.
    const auto thumbnail = thumbnailSplices(source, file, patches);
    if (!thumbnail) return keepAll("the image resources would outgrow their length");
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
