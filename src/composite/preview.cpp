#include "composite/preview.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "composite/colour.h"
#include "composite/compositor.h"
#include "composite/merged_update.h"

namespace typhalor::composite {
namespace {

// Reads the preview's pixels from the merged image: each the mean of a grid of samples, the
// rows they fall on read one by one; samples inside `overlay` come from it instead.
class Sampler {
public:
    Sampler(ByteSource& source, const psd::PsdFile& file, std::int32_t width, std::int32_t height)
        : source_(source),
          file_(file),
          merged_(source, file),
          width_(width),
          height_(height),
          n_(colourChannelsOf(file.header.mode, file.header.channels)) {
        const double scale = double(width) / file.header.width;
        grid_ = std::clamp(int(std::ceil(1.0 / scale)), 1, 3);
        row_.resize(std::size_t(merged_.channelFormat().rowBytes()));
    }

    // Preview rows [top, bottom) into out (RGBA, the preview's width).
    void rows(std::int32_t top, std::int32_t bottom, Rgba8& out, const Image* overlay) {
        const auto W = std::int32_t(file_.header.width), H = std::int32_t(file_.header.height);
        Image line(Rect{0, 0, 1, W}, n_);
        std::vector<double> sum(std::size_t(width_) * 3);
        for (std::int32_t py = top; py < bottom; ++py) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int k = 0; k < grid_; ++k) {
                const auto y =
                    std::min(H - 1, std::int32_t((py + (k + 0.5) / grid_) * H / height_));
                readLine(y, line, overlay);
                const Rgba8 rgb = toRgba8(line, source_, file_);
                for (std::int32_t px = 0; px < width_; ++px)
                    for (int j = 0; j < grid_; ++j) {
                        const auto x =
                            std::min(W - 1, std::int32_t((px + (j + 0.5) / grid_) * W / width_));
                        for (int c = 0; c < 3; ++c)
                            sum[std::size_t(px) * 3 + std::size_t(c)] +=
                                rgb.pixels[std::size_t(x) * 4 + std::size_t(c)];
                    }
            }
            std::uint8_t* o = out.pixels.data() + std::size_t(py) * std::size_t(width_) * 4;
            for (std::int32_t px = 0; px < width_; ++px, o += 4) {
                for (int c = 0; c < 3; ++c)
                    o[c] = std::uint8_t(
                        std::lround(sum[std::size_t(px) * 3 + std::size_t(c)] / (grid_ * grid_)));
                o[3] = 255;
            }
        }
    }

    // The preview rows whose samples fall inside document rows [top, bottom).
    std::pair<std::int32_t, std::int32_t> rowsCovering(const Rect& r) const {
        const double s = double(height_) / file_.header.height;
        return {std::max(0, std::int32_t(std::floor(r.top * s)) - 1),
                std::min(height_, std::int32_t(std::ceil(r.bottom * s)) + 1)};
    }

private:
    void readLine(std::int32_t y, Image& line, const Image* overlay) {
        const std::uint16_t depth = file_.header.depth;
        for (int c = 0; c < n_; ++c) {
            merged_.readRow(std::uint16_t(c), std::uint32_t(y), row_);
            float* p = line.row(0) + c;
            for (std::uint32_t x = 0; x < file_.header.width; ++x, p += line.stride()) {
                switch (depth) {
                    case 8:
                        *p = row_[x] / 255.0f;
                        break;
                    case 16:
                        *p = float(row_[2 * x] << 8 | row_[2 * x + 1]) / 65535.0f;
                        break;
                    case 32: {
                        std::uint32_t u = 0;
                        for (int b = 0; b < 4; ++b) u = u << 8 | row_[4 * x + std::size_t(b)];
                        *p = std::bit_cast<float>(u);
                        break;
                    }
                    default:
                        *p = (row_[x >> 3] >> (7 - (x & 7))) & 1 ? 0.0f : 1.0f;
                }
            }
        }
        float* a = line.data().data() + n_;
        for (std::uint32_t x = 0; x < file_.header.width; ++x, a += line.stride()) *a = 1.0f;
        if (!overlay) return;
        const Rect& r = overlay->rect();
        if (y < r.top || y >= r.bottom) return;
        for (std::int32_t x = r.left; x < r.right; ++x)
            std::copy(overlay->at(x, y), overlay->at(x, y) + n_, line.at(x, 0));
    }

    ByteSource& source_;
    const psd::PsdFile& file_;
    psd::MergedImage merged_;
    std::int32_t width_, height_;
    int n_;
    int grid_ = 1;
    std::vector<std::uint8_t> row_;
};

}  // namespace

Preview makePreview(const std::string& path, std::int32_t maxWidth, std::int32_t maxHeight,
                    const psd::TextEdit& change, TextRedrawer* redrawer) {
    auto document = psd::Document::open(path);
    FileSource source(path);
    const psd::PsdFile& file = document->file();
    Preview p;
    p.documentWidth = std::int32_t(file.header.width);
    p.documentHeight = std::int32_t(file.header.height);
    const double scale = std::min({1.0, double(std::max(1, maxWidth)) / file.header.width,
                                   double(std::max(1, maxHeight)) / file.header.height});
    const auto pw = std::max(1, std::int32_t(std::lround(file.header.width * scale)));
    const auto ph = std::max(1, std::int32_t(std::lround(file.header.height * scale)));
    p.before.width = pw;
    p.before.height = ph;
    p.before.pixels.assign(std::size_t(pw) * std::size_t(ph) * 4, 255);

    Sampler sampler(source, file, pw, ph);
    // A document saved without a composite stores a blank image; it is drawn from its layers
    // instead, at full size, which takes longer.
    std::optional<Image> whole;
    if (!savedWithComposite(source, file)) {
        Compositor comp(source, file);
        whole = comp.composite(comp.documentRect());
        matteOnWhite(*whole);
        p.notes.push_back("the document was saved without a composite; drawn from its layers");
    }
    try {
        sampler.rows(0, ph, p.before, whole ? &*whole : nullptr);
    } catch (const FormatError& e) {
        throw FormatError(path + ": " + e.description());
    }
    if (!redrawer) {
        p.notes.push_back(
            "the text renderer is not part of this build, so the change cannot be "
            "drawn");
        return p;
    }

    // Every text layer gets the change, in memory, and is drawn anew.
    std::vector<psd::RedrawnLayer> redrawn;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        if (!document->isText(i)) continue;
        try {
            document->edit(i, change);
        } catch (const RuntimeError& e) {
            p.notes.push_back(file.records[i].label() + ": " + e.description());
            continue;
        }
        std::string refusal;
        if (auto l = redrawer->redraw(*document, i, refusal))
            redrawn.push_back(std::move(*l));
        else
            p.notes.push_back(file.records[i].label() + " keeps its old look: " + refusal);
    }
    p.after = p.before;
    if (redrawn.empty()) return p;

    Compositor comp(source, file);
    Rect region;
    for (const psd::RedrawnLayer& l : redrawn) {
        region = unite(region, comp.layerExtent(l.record));
        comp.replacePixels(l.record,
                           redrawnPixels(source, file, comp.pixels(), l, comp.channels()));
        region = unite(region, comp.layerExtent(l.record));
    }
    region = intersect(region, comp.documentRect());
    if (region.empty()) return p;
    Image drawn = comp.composite(region);
    matteOnWhite(drawn);
    for (const std::string& n : comp.notes()) p.notes.push_back(n);
    const auto [top, bottom] = sampler.rowsCovering(region);
    if (whole) {
        // Rows of the region keep the drawing of the whole outside it.
        for (std::int32_t y = region.top; y < region.bottom; ++y)
            std::copy(drawn.row(y), drawn.row(y) + region.width() * drawn.stride(),
                      whole->at(region.left, y));
        sampler.rows(top, bottom, *p.after, &*whole);
    } else {
        sampler.rows(top, bottom, *p.after, &drawn);
    }
    return p;
}

}  // namespace typhalor::composite
