#include "preview/preview.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "composite/colour.h"
#include "composite/compositor.h"
#include "composite/merged_image.h"
#include "composite/merged_update.h"
#include "composite/sampler.h"
#include "composite/text_mixing.h"
#include "psd/image_resources.h"
#include "psd/text_pixels.h"

namespace typhalor::preview {

using composite::Compositor;
using composite::Image;
using composite::intersect;
using composite::matteOnWhite;
using composite::Rect;
using composite::replaceWithRedrawn;
using composite::Sampler;
using composite::unite;

std::optional<psd::RedrawnLayer> RasterizerRedrawer::redraw(psd::Document& document,
                                                            std::size_t record,
                                                            std::string& refusal,
                                                            std::vector<std::string>& notes) {
    try {
        const psd::TextRasterOutcome outcome = rasterizer_->rasterize(document.typeData(record));
        if (!outcome.raster) {
            refusal = outcome.refusal;
            return std::nullopt;
        }
        notes.insert(notes.end(), outcome.raster->notes.begin(), outcome.raster->notes.end());
        psd::TextLayerPixels px = psd::encodeTextRaster(*outcome.raster, document.file().header);
        return psd::RedrawnLayer{record, px.rect, std::move(px.channels), std::move(px.flat)};
    } catch (const RuntimeError& e) {
        refusal = e.description();
        return std::nullopt;
    }
}

namespace {

// The preview's one open file, lent to the document, which would otherwise own it.
class LentSource : public ByteSource {
public:
    explicit LentSource(ByteSource& source) : source_(source) {}
    std::uint64_t size() const override { return source_.size(); }
    void readAt(std::uint64_t offset, void* dst, std::size_t n) override {
        source_.readAt(offset, dst, n);
    }
    const std::uint8_t* peek(std::uint64_t offset, std::uint64_t n) override {
        return source_.peek(offset, n);
    }
    std::intptr_t fileHandle() const override { return source_.fileHandle(); }

private:
    ByteSource& source_;
};

}  // namespace

Preview makePreview(const std::string& path, std::int32_t maxWidth, std::int32_t maxHeight,
                    const psd::TextEdit& change, TextRedrawer* redrawer,
                    const psd::Document::SourceOpener& open) {
    const std::unique_ptr<ByteSource> opened =
        open ? open(path) : std::make_unique<FileSource>(path, WholeReadLimit);
    ByteSource& source = *opened;
    const auto document =
        std::make_shared<psd::Document>(std::make_unique<LentSource>(source), path, open);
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

    Sampler sampler(source, file, pw, ph, 3);
    // A document saved without a composite stores a blank image; it is drawn from its layers
    // instead, at full size, which takes longer.
    std::optional<Image> whole;
    if (!psd::savedWithComposite(source, file)) {
        Compositor comp(source, file);
        whole = comp.composite(comp.documentRect());
        matteOnWhite(*whole);
        p.notes.push_back("the document was saved without a composite; drawn from its layers");
    }
    try {
        sampler.rows(0, ph, p.before,
                     whole ? std::vector<const Image*>{&*whole} : std::vector<const Image*>{});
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
        std::vector<std::string> notes;
        if (auto l = redrawer->redraw(*document, i, refusal, notes))
            redrawn.push_back(std::move(*l));
        else
            p.notes.push_back(file.records[i].label() + " keeps its old look: " + refusal);
        for (const std::string& n : notes) p.notes.push_back(file.records[i].label() + ": " + n);
    }
    p.after = p.before;
    if (redrawn.empty()) return p;

    Compositor comp(source, file);
    // The new text's edges mix as the document's old ones did.
    fitTextMixing(comp, source, file);
    Rect region;
    for (const psd::RedrawnLayer& l : redrawn)
        region = unite(region, replaceWithRedrawn(comp, source, file, l));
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
        sampler.rows(top, bottom, *p.after, {&*whole});
    } else {
        sampler.rows(top, bottom, *p.after, {&drawn});
    }
    return p;
}

}  // namespace typhalor::preview
