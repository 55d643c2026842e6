#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/byte_reader.h"
#include "psd/psd_file.h"
#include "psd/type_data.h"

namespace typhalor::testing {

std::uint8_t AlphaPlane::at(std::int64_t x, std::int64_t y) const {
    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) return 0;
    return alpha[static_cast<std::size_t>((y - rect.top) * rect.width() + (x - rect.left))];
}

psd::Rect inkBox(const AlphaPlane& p) {
    psd::Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (std::int64_t y = p.rect.top; y < p.rect.bottom; ++y)
        for (std::int64_t x = p.rect.left; x < p.rect.right; ++x)
            if (p.at(x, y) > 0) {
                box.left = std::min(box.left, static_cast<std::int32_t>(x));
                box.top = std::min(box.top, static_cast<std::int32_t>(y));
                box.right = std::max(box.right, static_cast<std::int32_t>(x + 1));
                box.bottom = std::max(box.bottom, static_cast<std::int32_t>(y + 1));
            }
    return box.left == INT32_MAX ? psd::Rect{} : box;
}

double inkTotal(const AlphaPlane& p) {
    std::uint64_t sum = 0;
    for (const std::uint8_t a : p.alpha) sum += a;
    return static_cast<double>(sum) / 255.0;
}

double inkOverlap(const AlphaPlane& a, const AlphaPlane& b) {
    const std::int64_t left = std::min(a.rect.left, b.rect.left);
    const std::int64_t top = std::min(a.rect.top, b.rect.top);
    const std::int64_t right = std::max(a.rect.right, b.rect.right);
    const std::int64_t bottom = std::max(a.rect.bottom, b.rect.bottom);
    std::uint64_t both = 0, either = 0;
    for (std::int64_t y = top; y < bottom; ++y)
        for (std::int64_t x = left; x < right; ++x) {
            const bool inA = a.at(x, y) >= InkThreshold, inB = b.at(x, y) >= InkThreshold;
            both += inA && inB;
            either += inA || inB;
        }
    return either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
}

std::map<std::string, std::string> oracleSubstitutes(render::SubstituteFaces faces) {
    auto table = render::metricCompatibleSubstitutes(faces);
    table["Courier"] = table.at("CourierNewPSMT");
    return table;
}

namespace {

// The stored transparency channel as 8 bits: 16-bit samples run 0..32768, 32-bit ones are
// floats 0..1.
AlphaPlane storedAlpha(ByteSource& source, const psd::PsdFile& file, std::size_t record,
                       const psd::LayerPixelInfo& info) {
    AlphaPlane p;
    p.rect = info.rect;
    const psd::LayerChannel* channel = info.channel(psd::channel_id::Transparency);
    if (!channel || info.rect.empty()) return p;
    const std::vector<std::uint8_t> raw = psd::readChannel(source, file, record, info, *channel);
    const std::size_t n = static_cast<std::size_t>(info.rect.width() * info.rect.height());
    p.alpha.resize(n);
    const unsigned depth = file.header.depth;
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        if (depth == 8) {
            v = raw[i] / 255.0;
        } else if (depth == 16) {
            v = ((raw[2 * i] << 8) | raw[2 * i + 1]) / 32768.0;
        } else {
            std::uint32_t bits = (std::uint32_t{raw[4 * i]} << 24) | (raw[4 * i + 1] << 16) |
                                 (raw[4 * i + 2] << 8) | raw[4 * i + 3];
            float f;
            std::memcpy(&f, &bits, 4);
            v = f;
        }
        p.alpha[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return p;
}

}  // namespace

std::vector<OracleLayer> compareWithPhotoshop(const std::filesystem::path& dir,
                                              render::SubstituteFaces faces) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".psd" || e.path().extension() == ".psb")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());

    const auto fonts = std::make_shared<render::CatalogueFontSource>(fonts::FontCatalogue::read(),
                                                                     oracleSubstitutes(faces));
    render::TextRenderer renderer(fonts);
    std::vector<OracleLayer> out;
    for (const auto& path : files) {
        FileSource source(path.string());
        const psd::PsdFile file = psd::readPsd(source);
        const psd::LayerPixels pixels = psd::readLayerPixels(source, file);
        for (std::size_t i = file.records.size(); i-- > 0;) {
            const psd::TaggedBlock* block = file.records[i].find("TySh");
            if (!block) continue;
            OracleLayer row;
            row.file = path.filename().string();
            row.layer = file.records[i].name;
            ByteReader r(source, block->dataOffset, block->dataEnd());
            const psd::TypeData type = psd::readTypeData(r.bytes(block->length));
            row.antiAlias = type.antiAliasName;
            std::set<std::string> names, subs;
            for (const auto& run : type.characterRuns) {
                if (!run.length) continue;
                if (names.insert(run.style.font).second) {
                    row.fonts += (row.fonts.empty() ? "" : ", ") + run.style.font;
                    const auto face = fonts->faceName(run.style.font);
                    if (face && *face != run.style.font && subs.insert(*face).second)
                        row.substitute += (row.substitute.empty() ? "" : ", ") + *face;
                }
            }
            row.stored = storedAlpha(source, file, i, pixels.layers[i]);
            row.inkStored = inkTotal(row.stored);
            const auto outcome = renderer.rasterize(type);
            if (!outcome.raster) {
                row.refusal = outcome.refusal;
            } else {
                const psd::TextRaster& t = *outcome.raster;
                row.drawn.rect = {t.top, t.left, t.bottom, t.right};
                row.drawn.alpha = t.alpha;
                const psd::Rect a = inkBox(row.drawn), b = inkBox(row.stored);
                row.diff = {a.left - b.left, a.top - b.top, a.right - b.right, a.bottom - b.bottom};
                row.overlap = inkOverlap(row.drawn, row.stored);
                row.inkDrawn = inkTotal(row.drawn);
            }
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace typhalor::testing
