#include "render/rasterize.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/rounding.h"
#include "render/font_face.h"

namespace typhalor::render {

namespace {

// Coordinates beyond this many pixels from the origin are refused: FreeType's rasteriser works
// in fixed point, and no document is that large (PSB stops at 300 000 pixels).
constexpr double MaxCoordinate = 4.0e6;
constexpr std::uint64_t MaxWidth = 32000;

struct Point {
    double x = 0, y = 0;
};

// Text space to document pixels.
struct Transform {
    double xx, xy, yx, yy, tx, ty;
    Point operator()(double x, double y) const {
        return {xx * x + yx * y + tx, xy * x + yy * y + ty};
    }
};

// Where a glyph's font-unit point lands in text space.
Point textPoint(const PlacedGlyph& g, double fx, double fy) {
    return {g.x + (fx + g.slant * fy) * g.scaleX, g.y - fy * g.scaleY};
}

double emboldenStrength(const PlacedGlyph& g) {
    return g.fauxBold ? g.face->unitsPerEm() / 24.0 : 0.0;
}

struct Bounds {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    void add(Point p) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    bool empty() const { return !(minX <= maxX); }
};

// One plane being drawn: coverage accumulated glyph by glyph ("over": overlapping glyphs of
// one colour add up as stacked layers would).
struct Canvas {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t>* plane = nullptr;
};

void spans(int y, int count, const FT_Span* span, void* user) {
    auto* canvas = static_cast<Canvas*>(user);
    const int row = canvas->height - 1 - y;
    if (row < 0 || row >= canvas->height) return;
    std::uint8_t* line = canvas->plane->data() +
                         static_cast<std::size_t>(row) * static_cast<std::size_t>(canvas->width);
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max(0, static_cast<int>(span[i].x));
        const int x1 = std::min(canvas->width, static_cast<int>(span[i].x) + span[i].len);
        const unsigned c = span[i].coverage;
        for (int x = x0; x < x1; ++x) {
            const unsigned old = line[x];
            line[x] = static_cast<std::uint8_t>(old + c - (old * c + 127) / 255);
        }
    }
}

// Sharp text has its horizontal edges on pixel rows: Photoshop's sharp pixels have the
// baseline, x-height and serifs as full rows and the stems at fractional columns, as the
// font's own hinting in y gives them.
bool fitsRows(psd::AntiAlias antiAlias) {
    return antiAlias == psd::AntiAlias::Sharp;
}

// Grid fitting holds in upright, unscaled text: there the glyph's pixel size is the same in x
// and y and its rows are the document's.
bool uprightTransform(const Transform& t) {
    return t.xy == 0 && t.yx == 0 && t.xx > 0 && t.xx == t.yy;
}

bool rowFittable(const PlacedGlyph& g) {
    return g.scaleX == g.scaleY && g.slant == 0 && !g.fauxBold;
}

// The outline moved by whole pixels to its box's lower left pixel, as bytes: what its coverage
// depends on, and so the glyph cache's key.
std::string outlineKey(const FT_Outline& o, FT_Pos dx, FT_Pos dy) {
    std::string key;
    const auto put = [&](const void* p, std::size_t n) {
        key.append(static_cast<const char*>(p), n);
    };
    put(&o.n_points, sizeof o.n_points);
    put(&o.n_contours, sizeof o.n_contours);
    put(&o.flags, sizeof o.flags);
    key.reserve(key.size() + std::size_t(o.n_points) * (2 * sizeof(FT_Pos) + 1) +
                std::size_t(o.n_contours) * sizeof(short));
    for (int i = 0; i < o.n_points; ++i) {
        const FT_Pos p[2] = {o.points[i].x - dx, o.points[i].y - dy};
        put(p, sizeof p);
    }
    put(o.tags, std::size_t(o.n_points));
    put(o.contours, std::size_t(o.n_contours) * sizeof(short));
    return key;
}

FT_Pos floorPixel(FT_Pos v) {
    return v >= 0 ? v / 64 : -((-v + 63) / 64);
}

class Painter {
public:
    Painter(FaceCache& faces, GlyphCache& glyphs, const Transform& t, std::int32_t left,
            std::int32_t top, std::int32_t width, std::int32_t height, bool fitRows)
        : faces_(faces), glyphs_(glyphs), t_(t), left_(left), top_(top), fitRows_(fitRows) {
        canvas_.width = width;
        canvas_.height = height;
    }

    void glyph(const PlacedGlyph& g, std::vector<std::uint8_t>& plane) {
        if (fitRows_ && rowFittable(g) && rowFittedGlyph(g, plane)) return;
        const FT_Outline* source = g.face->outline(g.glyph);
        if (!source) return;
        FT_Outline copy;
        if (FT_Outline_New(faces_.library(), static_cast<FT_UInt>(source->n_points),
                           source->n_contours, &copy) != 0)
            throw CannotRender("out of memory while drawing a glyph");
        FT_Outline_Copy(source, &copy);
        if (const double s = emboldenStrength(g); s > 0)
            FT_Outline_EmboldenXY(&copy, static_cast<FT_Pos>(s), static_cast<FT_Pos>(s));
        for (int i = 0; i < copy.n_points; ++i) {
            const Point q = textPoint(g, static_cast<double>(copy.points[i].x),
                                      static_cast<double>(copy.points[i].y));
            copy.points[i] = fixed(t_(q.x, q.y));
        }
        render(copy, plane);
        FT_Outline_Done(faces_.library(), &copy);
    }

    void rule(const Rule& r, std::vector<std::uint8_t>& plane) {
        FT_Vector points[4] = {fixed(t_(r.x0, r.top)), fixed(t_(r.x1, r.top)),
                               fixed(t_(r.x1, r.bottom)), fixed(t_(r.x0, r.bottom))};
        char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
        short contours[1] = {3};
        FT_Outline o{};
        o.n_points = 4;
        o.n_contours = 1;
        o.points = points;
        o.tags = tags;
        o.contours = contours;
        o.flags = FT_OUTLINE_NONE;
        render(o, plane);
    }

private:
    // The outline fitted at the glyph's pixel size, on a baseline moved to the nearest row
    // (the fitting assumes one there); x keeps its fraction. False when the font gives no
    // fitted outline (a size beyond FreeType's): the glyph is then drawn unfitted.
    bool rowFittedGlyph(const PlacedGlyph& g, std::vector<std::uint8_t>& plane) {
        const double ppem = g.scaleY * g.face->unitsPerEm() * t_.yy;
        const FT_Outline* fitted = g.face->rowFittedOutline(g.glyph, ppem);
        if (!fitted) return false;
        FT_Outline copy;
        if (FT_Outline_New(faces_.library(), static_cast<FT_UInt>(fitted->n_points),
                           fitted->n_contours, &copy) != 0)
            throw CannotRender("out of memory while drawing a glyph");
        FT_Outline_Copy(fitted, &copy);
        Point origin = t_(g.x, g.y);
        origin.y = std::round(origin.y);
        const FT_Vector at = fixed(origin);
        FT_Outline_Translate(&copy, at.x, at.y);
        render(copy, plane);
        FT_Outline_Done(faces_.library(), &copy);
        return true;
    }

    // Document pixels to the rasteriser's 26.6 coordinates, y up from the canvas bottom.
    FT_Vector fixed(Point p) const {
        return {static_cast<FT_Pos>(roundHalfAway((p.x - left_) * 64.0)),
                static_cast<FT_Pos>(roundHalfAway((top_ + canvas_.height - p.y) * 64.0))};
    }

    // The outline's coverage laid "over" the plane. Its coverage is drawn once for the run, at
    // its place within the pixel grid: moved by whole pixels it is the same (the rasteriser
    // works in whole cells and their fractions), and the part within the canvas is what
    // drawing it clipped to the canvas gives (the rasteriser carries a clipped cell's cover
    // into the visible ones).
    void render(FT_Outline& outline, std::vector<std::uint8_t>& plane) {
        if (outline.n_points <= 0) return;
        FT_BBox box;
        FT_Outline_Get_CBox(&outline, &box);
        const FT_Pos x0 = floorPixel(box.xMin), y0 = floorPixel(box.yMin);
        const FT_Pos x1 = floorPixel(box.xMax) + 2, y1 = floorPixel(box.yMax) + 2;
        if (!glyphs_.keeps() || x1 - x0 > FT_Pos(MaxWidth) ||
            (x1 - x0) * (y1 - y0) > (FT_Pos(1) << 26)) {
            renderInto(outline, plane, canvas_.width, canvas_.height);
            return;
        }
        const std::string key = outlineKey(outline, x0 * 64, y0 * 64);
        std::shared_ptr<const GlyphCoverage> coverage = glyphs_.find(key);
        if (!coverage) {
            auto drawn = std::make_shared<GlyphCoverage>();
            drawn->left = std::int32_t(x0);
            drawn->bottom = std::int32_t(y0);
            drawn->width = std::int32_t(x1 - x0);
            drawn->height = std::int32_t(y1 - y0);
            drawn->values.assign(std::size_t(drawn->width) * std::size_t(drawn->height), 0);
            FT_Outline_Translate(&outline, -x0 * 64, -y0 * 64);
            renderInto(outline, drawn->values, drawn->width, drawn->height);
            FT_Outline_Translate(&outline, x0 * 64, y0 * 64);
            glyphs_.keep(key, drawn);
            coverage = std::move(drawn);
        }
        // Row r of the coverage is pixel row y0 + height - 1 - r (y up), the canvas's row
        // canvas height - 1 - that.
        const GlyphCoverage& c = *coverage;
        for (std::int32_t r = 0; r < c.height; ++r) {
            const std::int64_t row = std::int64_t(canvas_.height) - 1 - (y0 + c.height - 1 - r);
            if (row < 0 || row >= canvas_.height) continue;
            const std::uint8_t* from = c.values.data() + std::size_t(r) * std::size_t(c.width);
            std::uint8_t* line = plane.data() + std::size_t(row) * std::size_t(canvas_.width);
            const std::int64_t first = std::max<std::int64_t>(0, -x0);
            const std::int64_t last = std::min<std::int64_t>(c.width, canvas_.width - x0);
            for (std::int64_t i = first; i < last; ++i) {
                const unsigned v = from[i];
                if (!v) continue;
                const unsigned old = line[x0 + i];
                line[x0 + i] = static_cast<std::uint8_t>(old + v - (old * v + 127) / 255);
            }
        }
    }

    void renderInto(FT_Outline& outline, std::vector<std::uint8_t>& plane, std::int32_t width,
                    std::int32_t height) {
        Canvas canvas{width, height, &plane};
        FT_Raster_Params params{};
        params.source = &outline;
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = spans;
        params.user = &canvas;
        params.clip_box = {0, 0, width, height};
        FT_Outline_Render(faces_.library(), &outline, &params);
    }

    FaceCache& faces_;
    GlyphCache& glyphs_;
    Transform t_;
    std::int32_t left_, top_;
    bool fitRows_;
    Canvas canvas_;
};

// Where the ink can be: the transformed control boxes of the glyphs and rules.
Bounds inkBounds(const TextLayout& layout, const Transform& t) {
    Bounds bounds;
    for (const PlacedGlyph& g : layout.glyphs) {
        const FT_Outline* o = g.face->outline(g.glyph);
        if (!o) continue;
        FT_BBox box;
        FT_Outline_Get_CBox(o, &box);
        const double grow = emboldenStrength(g);
        for (const double fx : {box.xMin - grow, box.xMax + grow})
            for (const double fy : {box.yMin - grow, box.yMax + grow}) {
                const Point p = textPoint(g, fx, fy);
                bounds.add(t(p.x, p.y));
            }
    }
    for (const Rule& r : layout.rules)
        for (const double x : {r.x0, r.x1})
            for (const double y : {r.top, r.bottom}) bounds.add(t(x, y));
    return bounds;
}

// Photoshop's sharp edges are darker than their coverage: partly covered pixels of its sharp
// text hold more ink than exact-area coverage of the same rows gives (c^0.75 fits them, with
// the ink total within 1 %); the other modes store coverage as it is.
std::uint8_t inkCurve(std::uint8_t coverage, psd::AntiAlias antiAlias) {
    if (antiAlias != psd::AntiAlias::Sharp) return coverage;
    return static_cast<std::uint8_t>(std::lround(255 * std::pow(coverage / 255.0, 0.75)));
}

// The transparency channel: the coverage planes stacked, then quantised as the anti-aliasing
// mode stores it. One plane stacked on nothing is itself (c + 0 - 0), which is the common case
// of one colour.
std::vector<std::uint8_t> transparency(const std::vector<std::vector<std::uint8_t>>& coverage,
                                       std::size_t area, psd::AntiAlias antiAlias) {
    std::vector<std::uint8_t> alpha;
    const auto drawnPlanes =
        std::count_if(coverage.begin(), coverage.end(), [](const auto& p) { return !p.empty(); });
    if (drawnPlanes == 1) {
        alpha = *std::find_if(coverage.begin(), coverage.end(),
                              [](const auto& p) { return !p.empty(); });
    } else {
        alpha.assign(area, 0);
        for (const auto& p : coverage) {
            if (p.empty()) continue;
            for (std::size_t i = 0; i < area; ++i) {
                const unsigned a = alpha[i], c = p[i];
                alpha[i] = static_cast<std::uint8_t>(a + c - (a * c + 127) / 255);
            }
        }
    }
    std::array<std::uint8_t, 256> quantised;
    for (int c = 0; c < 256; ++c)
        quantised[std::size_t(c)] = quantise(inkCurve(std::uint8_t(c), antiAlias), antiAlias);
    for (std::uint8_t& a : alpha) a = quantised[a];
    return alpha;
}

// The ink's box in a plane: the first and last rows with ink, and within each the first and
// last inked column; maxX below 0 when there is no ink.
struct InkBox {
    std::int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = -1, maxY = -1;
};

InkBox inkBox(const std::vector<std::uint8_t>& alpha, std::size_t width, std::size_t height) {
    InkBox b;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = alpha.data() + y * width;
        const std::uint8_t* end = row + width;
        const std::uint8_t* first = std::find_if(row, end, [](std::uint8_t a) { return a != 0; });
        if (first == end) continue;
        const std::uint8_t* last = end - 1;
        while (*last == 0) --last;
        b.minX = std::min<std::int64_t>(b.minX, first - row);
        b.maxX = std::max<std::int64_t>(b.maxX, last - row);
        if (b.maxY < 0) b.minY = static_cast<std::int64_t>(y);
        b.maxY = static_cast<std::int64_t>(y);
    }
    return b;
}

}  // namespace

std::uint8_t quantise(std::uint8_t coverage, psd::AntiAlias antiAlias) {
    // Level k of n is stored as k * 255 / n, rounded: 16, 32, ..., 112, 128, 143, ..., 239, 255
    // for 16 levels (Photoshop's smooth and strong layers hold exactly these), multiples of 17
    // for 15.
    const auto levels = [&](int n) {
        const int k = (coverage * n + 127) / 255;
        return static_cast<std::uint8_t>((k * 255 + n / 2) / n);
    };
    switch (antiAlias) {
        case psd::AntiAlias::None:
            return coverage >= 128 ? 255 : 0;
        case psd::AntiAlias::Smooth:
        case psd::AntiAlias::Strong:
        case psd::AntiAlias::Unknown:
            return levels(16);
        default:
            return levels(15);
    }
}

psd::TextRaster rasterize(const TextLayout& layout, const std::array<double, 6>& transform,
                          psd::AntiAlias antiAlias, FaceCache& faces, std::uint64_t maxPixels,
                          GlyphCache& glyphs) {
    const Transform t{transform[0], transform[1], transform[2],
                      transform[3], transform[4], transform[5]};
    psd::TextRaster out;
    out.notes = layout.notes;

    const Bounds bounds = inkBounds(layout, t);
    if (bounds.empty()) return out;
    if (!std::isfinite(bounds.minX) || !std::isfinite(bounds.maxX) || !std::isfinite(bounds.minY) ||
        !std::isfinite(bounds.maxY) ||
        std::max({std::abs(bounds.minX), std::abs(bounds.maxX), std::abs(bounds.minY),
                  std::abs(bounds.maxY)}) > MaxCoordinate)
        throw CannotRender("the text lies too far outside the document to be drawn");

    // Fitting to rows moves edges by up to a pixel beyond the outline's own box.
    const bool fitRows = fitsRows(antiAlias) && uprightTransform(t);
    const std::int32_t margin = fitRows ? 2 : 1;
    const auto left = static_cast<std::int32_t>(std::floor(bounds.minX)) - margin;
    const auto top = static_cast<std::int32_t>(std::floor(bounds.minY)) - margin;
    const auto right = static_cast<std::int32_t>(std::ceil(bounds.maxX)) + margin;
    const auto bottom = static_cast<std::int32_t>(std::ceil(bounds.maxY)) + margin;
    const std::uint64_t width = static_cast<std::uint64_t>(right - left);
    const std::uint64_t height = static_cast<std::uint64_t>(bottom - top);
    // FreeType hands spans over with 16-bit x positions.
    if (width > MaxWidth)
        throw CannotRender("the drawing would be " + std::to_string(width) +
                           " pixels wide, more than the renderer draws (" +
                           std::to_string(MaxWidth) + ")");
    const std::uint64_t planes = std::max<std::size_t>(layout.colors.size(), 1);
    if (width * height > maxPixels / (planes + 1))
        throw CannotRender("the drawing would be " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels, more than the renderer's limit");

    const std::size_t area = static_cast<std::size_t>(width * height);
    std::vector<std::vector<std::uint8_t>> coverage(layout.colors.size());
    Painter painter(faces, glyphs, t, left, top, static_cast<std::int32_t>(width),
                    static_cast<std::int32_t>(height), fitRows);
    const auto plane = [&](std::size_t color) -> std::vector<std::uint8_t>& {
        if (coverage[color].empty()) coverage[color].assign(area, 0);
        return coverage[color];
    };
    for (const PlacedGlyph& g : layout.glyphs) painter.glyph(g, plane(g.color));
    for (const Rule& r : layout.rules) painter.rule(r, plane(r.color));

    const std::vector<std::uint8_t> alpha = transparency(coverage, area, antiAlias);
    const InkBox ink = inkBox(alpha, width, height);
    const std::int64_t minX = ink.minX, minY = ink.minY, maxX = ink.maxX, maxY = ink.maxY;
    if (maxX < 0) return out;

    out.left = left + static_cast<std::int32_t>(minX);
    out.top = top + static_cast<std::int32_t>(minY);
    out.right = left + static_cast<std::int32_t>(maxX) + 1;
    out.bottom = top + static_cast<std::int32_t>(maxY) + 1;
    const auto crop = [&](const std::vector<std::uint8_t>& from) {
        std::vector<std::uint8_t> to;
        to.reserve(static_cast<std::size_t>(out.width()) * static_cast<std::size_t>(out.height()));
        for (std::int64_t y = minY; y <= maxY; ++y) {
            const auto row =
                from.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width +
                                                           static_cast<std::size_t>(minX));
            to.insert(to.end(), row, row + (maxX - minX + 1));
        }
        return to;
    };
    out.alpha = crop(alpha);
    for (std::size_t c = 0; c < coverage.size(); ++c) {
        if (coverage[c].empty()) continue;
        out.planes.push_back({layout.colors[c], crop(coverage[c])});
    }
    return out;
}

}  // namespace typhalor::render
