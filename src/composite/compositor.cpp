#include "composite/compositor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "composite/adjustments.h"
#include "composite/bevel.h"
#include "composite/colour.h"
#include "composite/light_effects.h"
#include "composite/merged_image.h"
#include "composite/raster.h"
#include "core/runtime_error.h"

namespace typhalor::composite {
namespace {

// Photoshop's drop shadow blur is close to a Gaussian whose standard deviation is 0.41 times
// the shadow's size (fitted to the shadows of sizes 50 and 100 in masks.psd, which both give
// 0.41 to 0.42; the shadow fades out at about the size).
constexpr double ShadowSigmaPerSize = 0.41;

// The most memory the effects of one layer may take to draw one region. Their working area
// (the layer's pixels, its mask and shape, the planes its effects are made in, the distances a
// grow works out: 44 bytes a pixel in RGB) is bounded by the region and by the layer's own
// pixels grown by the blur and stroke. 4 GiB lets a layer with effects over a whole 9000 x 9000
// RGB document draw in one piece; more would leave a machine of ordinary memory swapping for
// minutes, so such a layer is refused instead.
constexpr std::int64_t MaxEffectWorkBytes = std::int64_t{4} << 30;
// Floats a pixel of that working area takes besides the layer's colour and alpha: its mask and
// shape, the copy an effect is made in and its grown copy, and the distances a grow works out
// (three floats' worth).
constexpr std::int64_t WorkPlanes = 7;
// Shadows' source shapes kept per compositor for the same area drawn again.
constexpr std::size_t ShadowSourceBytes = std::size_t(32) << 20;
// Canvases kept beneath the text (keepBeneathText).
constexpr std::size_t BeneathBytes = std::size_t(64) << 20;

std::int64_t areaOf(const Rect& r) {
    return r.empty() ? 0 : r.width() * r.height();
}

bool contains(const Rect& outer, const Rect& inner) {
    return inner.empty() || intersect(outer, inner) == inner;
}

// Composites `src` onto `canvas` where they overlap.
void compositeImage(BlendMode mode, ColourModel model, Image& canvas, const Image& src,
                    float opacity, const Plane* coverage, const TextMixing* text = nullptr,
                    float fill = 1.0f) {
    const Rect r = intersect(canvas.rect(), src.rect());
    if (r.empty() || opacity <= 0.0f) return;
    std::vector<float> cov;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        const float* c = nullptr;
        if (coverage) {
            cov.resize(std::size_t(r.width()));
            for (std::int32_t x = r.left; x < r.right; ++x)
                cov[std::size_t(x - r.left)] = coverage->value(x, y);
            c = cov.data();
        }
        compositeRow(mode, model, canvas.channels(), canvas.at(r.left, y), src.at(r.left, y),
                     r.width(), opacity, c, r.left, y, text, fill);
    }
}

// An image of one colour whose alpha is `alpha` (over the image's rect).
// What passes within `r`: a mask's values (none: everything) times the clip's.
Plane within(const Plane* mask, const Plane* clip, const Rect& r) {
    Plane out(r);
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* o = out.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x)
            o[x - r.left] = (mask ? mask->value(x, y) : 1.0f) * (clip ? clip->value(x, y) : 1.0f);
    }
    return out;
}

Image solid(const Rect& r, const std::vector<float>& colour, const Plane& alpha) {
    Image img(r, int(colour.size()));
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* p = img.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride()) {
            std::copy(colour.begin(), colour.end(), p);
            p[colour.size()] = alpha.value(x, y);
        }
    }
    return img;
}

// Photoshop's mode for a layer drawn into a clipping group of its own base: normal there; the
// base's mode applies when the group is drawn.
BlendMode drawnMode(BlendMode m) {
    return m == BlendMode::PassThrough ? BlendMode::Normal : m;
}

void fillGradient(const Gradient& g, const Rect& box, Image& img) {
    const double w = std::max<double>(1, double(box.width())),
                 h = std::max<double>(1, double(box.height()));
    const double cx = box.left + w / 2 + g.offsetX * w, cy = box.top + h / 2 + g.offsetY * h;
    const double th = g.angle * std::numbers::pi / 180.0;
    const double dx = std::cos(th), dy = -std::sin(th);
    const double length = std::max(1.0, (std::fabs(w * dx) + std::fabs(h * dy)) * g.scale);
    const Rect& r = img.rect();
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* p = img.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride()) {
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const double along = px * dx + py * dy;
            double t = 0;
            switch (g.type) {
                case Gradient::Type::Linear:
                    t = along / length + 0.5;
                    break;
                case Gradient::Type::Reflected:
                    t = std::fabs(along) / (length / 2);
                    break;
                case Gradient::Type::Radial:
                    t = std::hypot(px, py) / (length / 2);
                    break;
                case Gradient::Type::Diamond: {
                    const double across = -px * dy + py * dx;
                    t = (std::fabs(along) + std::fabs(across)) / (length / 2);
                    break;
                }
                case Gradient::Type::Angle: {
                    double a = std::atan2(-py, px) - th;
                    a = std::fmod(a, 2 * std::numbers::pi);
                    if (a < 0) a += 2 * std::numbers::pi;
                    t = a / (2 * std::numbers::pi);
                    break;
                }
            }
            p[img.channels()] = g.sample(t, p);
        }
    }
}

// A stroke's paint over `r` with `band` as its alpha: its colour, or its gradient over `box`, or
// for a shape burst its gradient across the band, from the stroke's outer edge (0) to its
// inner one (1) (not measured: no fixture holds a shape burst).
Image strokePaint(const Stroke& s, const Rect& box, const Plane& shape, const Rect& r,
                  const Plane& band) {
    if (!s.gradient) return solid(r, s.colour, band);
    Image img(r, int(s.gradient->colours.front().colour.size()));
    if (s.shapeBurst) {
        const double size = std::max(s.size, 1e-3);
        const double from = s.position == Stroke::Position::Outside  ? -size
                            : s.position == Stroke::Position::Inside ? 0.0
                                                                     : -size / 2;
        const Plane sd = signedEdgeDistance(shape, float(size + 2));
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            float* p = img.row(y);
            for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride())
                p[img.channels()] = s.gradient->sample((sd.value(x, y) - from) / size, p);
        }
    } else {
        fillGradient(*s.gradient, box, img);
    }
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* p = img.row(y) + img.channels();
        for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride()) *p *= band.value(x, y);
    }
    return img;
}

// Where a stroke draws around a shape: outside it, inside its edge, or both halves. The part
// outside is drawn beneath the layer's pixels and the part inside above them, as Photoshop does:
// around a pixel of coverage 0.31 its outside stroke shows through the pixel's 69 % rather than
// over the pixel already drawn (the 'stroke' layer of ag-psd-read-write_effects_src.psd).
// The part of `p` over `r` (within p's rect).
Plane cropped(const Plane& p, const Rect& r) {
    Plane out(r, p.outside());
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* o = out.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x) o[x - r.left] = p.value(x, y);
    }
    return out;
}

StrokeBand strokeBand(const Stroke& s, const Plane& shape) {
    StrokeBand b{Plane(shape.rect()), Plane(shape.rect()), Plane(shape.rect())};
    const auto addOutside = [&](double size) {
        const Plane g = outerBand(shape, size);
        for (std::size_t i = 0; i < b.outside.data().size(); ++i)
            b.outside.data()[i] = g.data()[i] * (1.0f - shape.data()[i]);
    };
    const auto addInside = [&](double size) { b.inside = innerBand(shape, size); };
    switch (s.position) {
        case Stroke::Position::Outside:
            addOutside(s.size);
            break;
        case Stroke::Position::Inside:
            addInside(s.size);
            break;
        case Stroke::Position::Center:
            addOutside(s.size / 2);
            addInside(s.size / 2);
            break;
    }
    for (std::size_t i = 0; i < b.whole.data().size(); ++i)
        b.whole.data()[i] = std::min(1.0f, b.outside.data()[i] + b.inside.data()[i]);
    return b;
}

}  // namespace

// Row readers of layer channels, kept between calls so that drawing a document band by band
// reads each ZIP channel once.
class Compositor::Channels {
public:
    Channels(ByteSource& source, const psd::PsdFile& file) : source_(source), file_(file) {}

    psd::ChannelRows& rows(std::size_t record, const psd::LayerPixelInfo& info,
                           const psd::LayerChannel& channel, std::uint32_t firstRow) {
        auto& slot = readers_[{record, channel.id}];
        if (!slot || (slot->inOrderOnly() && slot->nextRow() > firstRow)) {
            slot.reset();
            slot = std::make_unique<psd::ChannelRows>(source_, file_, record, info, channel);
        }
        return *slot;
    }

private:
    ByteSource& source_;
    const psd::PsdFile& file_;
    std::map<std::pair<std::size_t, std::int16_t>, std::unique_ptr<psd::ChannelRows>> readers_;
};

Compositor::Compositor(ByteSource& source, const psd::PsdFile& file)
    : source_(source),
      file_(file),
      pixels_(psd::readLayerPixels(source, file)),
      scene_(readScene(source, file, pixels_)),
      channels_(colourChannelsOf(file.header.mode, file.header.channels)),
      model_(colourModelOf(file.header.mode)),
      byRecord_(file.records.size(), nullptr),
      channelCache_(std::make_unique<Channels>(source, file)),
      blurCache_(std::make_unique<BlurCache>()) {
    const auto index = [&](const auto& self, const std::vector<SceneLayer>& layers) -> void {
        for (const SceneLayer& l : layers) {
            byRecord_.at(l.record) = &l;
            self(self, l.children);
        }
    };
    index(index, scene_.layers);
}

Compositor::~Compositor() = default;

Rect Compositor::documentRect() const {
    return {0, 0, std::int32_t(file_.header.height), std::int32_t(file_.header.width)};
}

std::vector<std::string> Compositor::notes() const {
    std::vector<std::string> out;
    for (const Note& n : scene_.notes) out.push_back(n.text);
    for (const Note& n : drawNotes_) out.push_back(n.text);
    return out;
}

void Compositor::noteOnce(std::size_t record, const std::string& note) {
    if (noted_.insert(note).second) drawNotes_.push_back({record, note});
}

const SceneLayer* Compositor::sceneLayer(std::size_t record) const {
    return record < byRecord_.size() ? byRecord_[record] : nullptr;
}

void Compositor::replacePixels(std::size_t record, Image pixels) {
    replaced_[record] = std::move(pixels);
    shadowSources_.clear();
    shadowSourceBytes_ = 0;
    keepBeneathText(keepBeneath_);
}

bool Compositor::holdsText(const SceneLayer& l) const {
    if (l.kind == LayerKind::Text) return true;
    return std::any_of(l.children.begin(), l.children.end(),
                       [this](const SceneLayer& c) { return holdsText(c); });
}

bool Compositor::enterable(const SceneLayer& l, const Plane* clip) {
    const BlendingOptions& o = l.options;
    return l.kind == LayerKind::Group && !l.hidden && !clip && !isolatedGroup(l, clip, false) &&
           o.knockout == Knockout::None && o.keptChannels.empty() && o.blendIf.empty() &&
           l.opacity * l.fill >= 1.0f && mask(l, documentRect()).rect().empty();
}

void Compositor::keepBeneathText(bool on) {
    keepBeneath_ = on;
    beneath_.clear();
    beneathBytes_ = 0;
    resume_ = nullptr;
    taking_.reset();
}

bool Compositor::alphaFollowsColour(const SceneLayer& l) const {
    if (!l.options.blendIf.empty()) return true;
    return std::any_of(l.children.begin(), l.children.end(),
                       [this](const SceneLayer& c) { return alphaFollowsColour(c); });
}

Image Compositor::storedPixels(std::size_t record, const Rect& area) {
    const psd::LayerPixelInfo& info = pixels_.layers.at(record);
    const Rect r = intersect(info.rect, area);
    Image img(r, channels_);
    if (r.empty()) return img;
    const std::uint16_t depth = file_.header.depth;
    // Opaque until a transparency channel says otherwise.
    for (std::size_t i = std::size_t(channels_); i < img.data().size();
         i += std::size_t(img.stride()))
        img.data()[i] = 1.0f;
    std::vector<std::uint8_t> buf;
    try {
        for (const psd::LayerChannel& ch : info.channels) {
            int slot;
            if (ch.id == psd::channel_id::Transparency)
                slot = channels_;
            else if (ch.id >= 0 && ch.id < channels_)
                slot = ch.id;
            else
                continue;
            psd::ChannelRows& rows =
                channelCache_->rows(record, info, ch, std::uint32_t(r.top - info.rect.top));
            buf.resize(std::size_t(rows.format().rowBytes()));
            for (std::int32_t y = r.top; y < r.bottom; ++y) {
                rows.readRow(std::uint32_t(y - info.rect.top), buf);
                storedSamples(buf.data(), r.left - info.rect.left, r.right - r.left, depth,
                              img.at(r.left, y) + slot, std::size_t(img.stride()));
            }
        }
    } catch (const RuntimeError& e) {
        noteOnce(record, file_.records.at(record).label() + ": its pixels cannot be read (" +
                             e.description() + "); drawn without it");
        return Image();
    }
    return img;
}

Image Compositor::layerImage(std::size_t record) {
    if (auto it = replaced_.find(record); it != replaced_.end()) return it->second;
    return storedPixels(record, pixels_.layers.at(record).rect);
}

Rect Compositor::gradientBox(const SceneLayer& l) {
    if (l.gradientFill && !l.gradientFill->alignWithLayer) return documentRect();
    const Rect r = contentRect(l);
    if (r.empty()) return documentRect();
    return r;
}

Rect Compositor::contentRect(const SceneLayer& l) {
    if (auto it = replaced_.find(l.record); it != replaced_.end()) return it->second.rect();
    switch (l.kind) {
        case LayerKind::Group: {
            if (l.artboard) return *l.artboard;
            Rect r;
            for (const SceneLayer& c : l.children)
                if (!c.hidden) r = unite(r, layerExtent(c.record));
            return r;
        }
        case LayerKind::SolidFill:
        case LayerKind::GradientFill:
        case LayerKind::PatternFill:
            // A fill covers everything; its vector mask limits it. One that has no pixels and
            // that we cannot draw covers it too, so that drawing there notes what is left out.
            if ((l.kind == LayerKind::SolidFill && !l.fillColour.empty()) || l.gradientFill ||
                pixels_.layers.at(l.record).rect.empty()) {
                if (l.vectorMask && !l.vectorMask->disabled && !l.vectorMask->invert &&
                    !l.vectorMask->fillStartsWithAll) {
                    Rect r;
                    for (const psd::Subpath& s : l.vectorMask->subpaths)
                        for (const psd::Knot& k : s.knots)
                            for (const psd::PathPoint& p : {k.before, k.anchor, k.after})
                                r = unite(r, Rect{std::int32_t(std::floor(p.y)),
                                                  std::int32_t(std::floor(p.x)),
                                                  std::int32_t(std::floor(p.y)) + 1,
                                                  std::int32_t(std::floor(p.x)) + 1});
                    return intersect(r, documentRect());
                }
                return documentRect();
            }
            break;
        case LayerKind::Adjustment:
            // It changes whatever lies below it, within its masks.
            return documentRect();
        default:
            break;
    }
    return pixels_.layers.at(l.record).rect;
}

bool Compositor::drawsNothingIn(const Rect& region) {
    const Rect inside = intersect(region, documentRect());
    if (inside.empty()) return true;
    if (file_.records.empty()) return mergedFailure_.has_value();
    // A group's extent covers its layers', a clipping base's what its group can draw.
    return std::none_of(scene_.layers.begin(), scene_.layers.end(), [&](const SceneLayer& l) {
        return !intersect(layerExtent(l.record), inside).empty();
    });
}

Rect Compositor::layerExtent(std::size_t record) {
    const SceneLayer* l = sceneLayer(record);
    if (!l || l->hidden) return {};
    if (!l->options.transparencyShapes && l->effects.any()) return documentRect();
    return l->effects.extent(contentRect(*l));
}

Image Compositor::content(const SceneLayer& l, const Rect& area) {
    if (auto it = replaced_.find(l.record); it != replaced_.end()) {
        const Image& full = it->second;
        const Rect r = intersect(full.rect(), area);
        Image img(r, channels_);
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            std::copy(full.at(r.left, y), full.at(r.left, y) + r.width() * img.stride(),
                      img.row(y));
        return img;
    }
    switch (l.kind) {
        case LayerKind::SolidFill:
            if (!l.fillColour.empty() && !shapeInStoredPixels(l)) {
                Image img(area, channels_);
                img.fill(l.fillColour, 1.0f);
                return img;
            }
            break;
        case LayerKind::GradientFill:
            // Photoshop's own rendering of the gradient, where the layer keeps one, is exact;
            // ours (a plain interpolation of the stops) only where it does not.
            if (l.gradientFill && pixels_.layers.at(l.record).rect.empty()) {
                Image img(area, channels_);
                fillGradient(*l.gradientFill, gradientBox(l), img);
                return img;
            }
            break;
        case LayerKind::PatternFill:
            if (pixels_.layers.at(l.record).rect.empty()) {
                // Without its pattern the scene has said why.
                if (!l.patternFill) return Image();
                Image img(area, channels_);
                fillPattern(*l.patternFill, gradientBox(l), img);
                return img;
            }
            break;
        case LayerKind::Adjustment:
            return Image();
        default:
            break;
    }
    if (l.kind != LayerKind::Pixel && l.kind != LayerKind::Text &&
        pixels_.layers.at(l.record).rect.empty()) {
        noteOnce(l.record, l.label + ": its fill cannot be drawn");
        return Image();
    }
    return storedPixels(l.record, area);
}

Plane Compositor::maskChannel(std::size_t record, std::int16_t id, const Rect& rect, float outside,
                              const Rect& area) {
    Plane p(area, outside, outside);
    const psd::LayerPixelInfo& info = pixels_.layers.at(record);
    const psd::LayerChannel* ch = info.channel(id);
    const Rect r = intersect(rect, area);
    if (!ch || r.empty()) return p;
    std::vector<std::uint8_t> buf;
    try {
        psd::ChannelRows& rows =
            channelCache_->rows(record, info, *ch, std::uint32_t(r.top - rect.top));
        buf.resize(std::size_t(rows.format().rowBytes()));
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            rows.readRow(std::uint32_t(y - rect.top), buf);
            storedSamples(buf.data(), r.left - rect.left, r.right - r.left, file_.header.depth,
                          p.row(y) + (r.left - area.left), 1);
        }
    } catch (const RuntimeError& e) {
        noteOnce(record, file_.records.at(record).label() + ": its " + psd::channelLabel(id) +
                             " cannot be read (" + e.description() + "); drawn without it");
        return Plane(area, 1.0f, 1.0f);
    }
    return p;
}

bool Compositor::shapeInStoredPixels(const SceneLayer& l) const {
    // A shape layer keeps Photoshop's own rendering of its fill within its vector shape in its
    // pixels (group.psd), unless it keeps the rendered shape as its mask channel instead
    // (masks.psd). That rendering is more exact than ours; ours is for shapes stored without
    // pixels (adjustment-fillers.psd, pen-text.psd). A shape's stroke lies partly outside its
    // path: masked by the path, it would be cut in half (the shape of
    // psd-tools-effects_double-stroke-effects.psd, whose 'vstk' stroke is centred on the path).
    if (l.kind != LayerKind::SolidFill && l.kind != LayerKind::GradientFill && !l.shape)
        return false;
    if (!l.vectorMask || l.vectorMask->disabled) return false;
    const psd::LayerPixelInfo& info = pixels_.layers.at(l.record);
    if (info.rect.empty()) return false;
    return !(info.mask.present && info.mask.flags.fromRenderedData() &&
             info.channel(psd::channel_id::UserMask));
}

Plane Compositor::mask(const SceneLayer& l, const Rect& area, bool userMask, bool vectorMask) {
    const psd::LayerPixelInfo& info = pixels_.layers.at(l.record);
    const psd::LayerMask& m = info.mask;
    const bool vector = l.vectorMask && !l.vectorMask->disabled;
    const psd::LayerChannel* c2 = info.channel(psd::channel_id::UserMask);
    const psd::LayerChannel* c3 = info.channel(psd::channel_id::RealUserMask);
    std::optional<Plane> user, vec;
    if (m.present) {
        if (m.hasReal && c3) {
            if (!m.realFlags.disabled())
                user = maskChannel(l.record, psd::channel_id::RealUserMask, m.realRect,
                                   m.realDefaultColor / 255.0f, area);
            if (c2 && vector)
                vec = maskChannel(l.record, psd::channel_id::UserMask, m.rect,
                                  m.defaultColor / 255.0f, area);
        } else if (c2 && l.vectorMask && m.flags.fromRenderedData()) {
            // Photoshop's own rendering of the vector mask.
            if (vector)
                vec = maskChannel(l.record, psd::channel_id::UserMask, m.rect,
                                  m.defaultColor / 255.0f, area);
        } else if (!m.flags.disabled()) {
            user = maskChannel(l.record, psd::channel_id::UserMask, m.rect, m.defaultColor / 255.0f,
                               area);
        }
    }
    if (vector && !vec && !shapeInStoredPixels(l)) vec = rasterizePath(*l.vectorMask, area);
    const auto adjust = [](Plane& p, std::optional<std::uint8_t> density,
                           std::optional<double> feather) {
        if (feather && *feather > 0) blur(p, *feather / 2);
        if (density && *density < 255) {
            const float d = *density / 255.0f;
            for (float& v : p.data()) v = 1.0f - d * (1.0f - v);
        }
    };
    if (!userMask) user.reset();
    if (!vectorMask) vec.reset();
    if (user) adjust(*user, m.userDensity, m.userFeather);
    if (vec) adjust(*vec, m.vectorDensity, m.vectorFeather);
    if (user && vec) {
        for (std::size_t i = 0; i < user->data().size(); ++i) user->data()[i] *= vec->data()[i];
        return std::move(*user);
    }
    if (user) return std::move(*user);
    if (vec) return std::move(*vec);
    return Plane(Rect{}, 1.0f);  // no mask: everything passes
}

bool Compositor::isolatedGroup(const SceneLayer& g, const Plane* clip, bool asClipBase) const {
    (void)clip;
    return g.mode != BlendMode::PassThrough || asClipBase || g.effects.any() || g.artboard;
}

Image Compositor::source(const SceneLayer& l, const Rect& area) {
    if (l.kind != LayerKind::Group) return content(l, area);
    Image src(area, channels_);
    if (src.empty()) return src;
    if (l.artboard && !l.artboardBackground.empty()) {
        const Rect b = intersect(*l.artboard, area);
        for (std::int32_t y = b.top; y < b.bottom; ++y) {
            float* p = src.at(b.left, y);
            for (std::int32_t x = b.left; x < b.right; ++x, p += src.stride()) {
                std::copy(l.artboardBackground.begin(), l.artboardBackground.end(), p);
                p[channels_] = 1.0f;
            }
        }
    }
    drawStack(l.children, src, nullptr);
    if (l.artboard) {
        for (std::int32_t y = area.top; y < area.bottom; ++y) {
            float* p = src.row(y) + channels_;
            for (std::int32_t x = area.left; x < area.right; ++x, p += src.stride())
                if (y < l.artboard->top || y >= l.artboard->bottom || x < l.artboard->left ||
                    x >= l.artboard->right)
                    *p = 0.0f;
        }
    }
    return src;
}

std::optional<Rect> Compositor::shapeBounds(const SceneLayer& l) {
    // Fills drawn by us cover whatever area they are drawn over, beyond the canvas too.
    if (!replaced_.count(l.record)) {
        if (l.kind == LayerKind::SolidFill && !l.fillColour.empty() && !shapeInStoredPixels(l))
            return std::nullopt;
        if (l.kind == LayerKind::GradientFill && l.gradientFill &&
            pixels_.layers.at(l.record).rect.empty())
            return std::nullopt;
        if (l.kind == LayerKind::PatternFill && l.patternFill &&
            pixels_.layers.at(l.record).rect.empty())
            return std::nullopt;
    }
    // Without its transparency shaping it, the layer's effects reach everywhere its masks let.
    if (!l.options.transparencyShapes) return std::nullopt;
    return contentRect(l);
}

Plane Compositor::shapeOf(const Image& src, const Plane& m, const Rect& area) const {
    Plane shape(area);
    const bool masked = !m.rect().empty();
    const Rect s = intersect(src.rect(), area);
    for (std::int32_t y = s.top; y < s.bottom; ++y) {
        const float* p = src.at(s.left, y) + channels_;
        float* o = shape.row(y) + (s.left - area.left);
        for (std::int32_t x = s.left; x < s.right; ++x, p += src.stride(), ++o)
            *o = *p * (masked ? m.value(x, y) : 1.0f);
    }
    return shape;
}

std::int64_t Compositor::workBytesPerPixel() const {
    return std::int64_t(sizeof(float)) * (channels_ + 1 + WorkPlanes);
}

bool Compositor::workFits(const Rect& area) const {
    return areaOf(area) <= MaxEffectWorkBytes / workBytesPerPixel();
}

void Compositor::checkWork(const SceneLayer& l, const Rect& area) const {
    if (workFits(area)) return;
    const std::int64_t perPixel = workBytesPerPixel();
    const auto mb = [](double bytes) {
        return std::to_string(std::int64_t(std::ceil(bytes / 1048576.0)));
    };
    throw RuntimeError(
        err::OutOfMemory,
        l.label + ": its effects would need " + mb(double(areaOf(area)) * double(perPixel)) +
            " MB of memory to draw here (a working area of " + std::to_string(area.width()) +
            " x " + std::to_string(area.height()) + " pixels), more than the " +
            mb(double(MaxEffectWorkBytes)) + " MB allowed");
}

void Compositor::drawShadows(const SceneLayer& l, const std::vector<Rect>& sources,
                             const Plane& shape, const std::vector<Plane>& strokes, Image& canvas,
                             const Plane* clip, float opacity) {
    const Rect R = canvas.rect();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const DropShadow& s = l.effects.shadows[i];
        const Rect& from = sources[i];
        if (from.empty()) continue;
        Plane a;
        if (contains(shape.rect(), from)) {
            a = shape;
        } else {
            checkWork(l, from);
            const auto key = std::tuple(l.record, from.top, from.left, from.bottom, from.right);
            const bool keep = !alphaFollowsColour(l);
            if (auto it = keep ? shadowSources_.find(key) : shadowSources_.end();
                it != shadowSources_.end()) {
                a = it->second;
            } else {
                a = shapeOf(source(l, from), mask(l, from), from);
                const std::size_t bytes = std::size_t(areaOf(from)) * sizeof(float);
                if (keep && bytes <= ShadowSourceBytes / 4) {
                    if (shadowSourceBytes_ + bytes > ShadowSourceBytes) {
                        shadowSources_.clear();
                        shadowSourceBytes_ = 0;
                    }
                    shadowSources_.emplace(key, a);
                    shadowSourceBytes_ += bytes;
                }
            }
        }
        const double spread = std::clamp(s.spread, 0.0, 100.0) / 100.0;
        // The spread grows the shape from its covered pixels; a soft edge keeps its coverage
        // (the soft brush of 'drop shadow' in ag-psd-read-write_effects_src.psd, spread 2 % of
        // 5 pixels, shows no hardening: grown from pixels half covered, it was 14 levels off).
        if (spread > 0) a = grow(a, s.size * spread, 1.0f);
        const Rect to = intersect(R, s.landing(a.rect()));
        if (to.empty()) continue;
        // Shadows of Photoshop's usual sizes are blurred by the exact Gaussian its pixels show;
        // larger ones by three box passes, over the columns the shadow lands from on the
        // canvas only, and kept for the same shape drawn again.
        const double sigma = ShadowSigmaPerSize * s.size * (1.0 - spread);
        if (sigma <= ExactBlurSigma)
            gaussianBlur(a, sigma);
        else
            blur(a, sigma, s.source(to), *blurCache_);
        Plane cast = shift(a, s.dx(), s.dy(), to);
        applyContour(cast, s.contour);
        applyNoise(cast, s.noise, 6);
        if (s.knockout) {
            // The layer knocks its shadow out where it draws, its stroke included (the white
            // header of masks.psd shows its 10 % stroke without the shadow beneath it): what
            // shows of the shadow is what the coverage leaves, `1 - covered`. The pixels and
            // strokes drawn next leave `1 - shown` of it (their fill and opacity fading them),
            // so the shadow is drawn that much stronger; at fill 100 % a half-covered edge pixel
            // has the whole shadow beneath it, as Photoshop's has ('drop shadow' of
            // ag-psd-read-write_effects_src.psd).
            const float drawnFill = opacity * l.fill;
            for (std::int32_t y = to.top; y < to.bottom; ++y) {
                float* o = cast.row(y);
                for (std::int32_t x = to.left; x < to.right; ++x) {
                    const float own = shape.value(x, y);
                    float covered = own, shown = drawnFill * own;
                    for (std::size_t k = 0; k < strokes.size(); ++k) {
                        const float band = strokes[k].value(x, y);
                        covered += band * (1.0f - covered);
                        shown += opacity * l.effects.strokes[k].opacity * band * (1.0f - shown);
                    }
                    const float left = 1.0f - covered, through = 1.0f - shown;
                    o[x - to.left] *= left <= 0.0f ? 0.0f : left >= through ? 1.0f : left / through;
                }
            }
        }
        compositeImage(s.mode, model_, canvas, solid(to, s.colour, cast), opacity * s.opacity,
                       clip);
    }
}

void Compositor::drawStrokesBelow(const SceneLayer& l, const Plane& shape,
                                  const std::vector<StrokeBand>& bands, Image& canvas,
                                  const Plane* clip, float opacity, float fill) {
    const Rect r = intersect(canvas.rect(), shape.rect());
    if (r.empty()) return;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Stroke& s = l.effects.strokes[i];
        // The layer's pixels, drawn next, cover `opacity x fill x shape` of what lies here; the
        // stroke is drawn that much stronger, so that what shows of it is its band.
        Plane under(r);
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            float* o = under.row(y);
            for (std::int32_t x = r.left; x < r.right; ++x) {
                const float band = bands[i].outside.value(x, y);
                const float left = 1.0f - opacity * fill * shape.value(x, y);
                o[x - r.left] = band <= 0.0f ? 0.0f : std::min(1.0f, band / std::max(left, band));
            }
        }
        compositeImage(s.mode, model_, canvas,
                       s.pattern ? patterned(*s.pattern, contentRect(l), r, under)
                                 : strokePaint(s, strokeBox(l, s), shape, r, under),
                       opacity * s.opacity, clip);
    }
}

void Compositor::drawEffectsAbove(const SceneLayer& l, const Plane& shape,
                                  const std::vector<StrokeBand>& bands, Image& canvas,
                                  const Plane* clip, float opacity, bool overlays) {
    // Nothing is drawn where the shape (and so each band around it) is nothing.
    const Rect r = intersect(canvas.rect(), shape.rect());
    if (r.empty()) return;
    static const std::vector<Overlay> none;
    for (const Overlay& o : overlays ? l.effects.overlays : none) {
        Image img(r, channels_);
        if (o.gradient) {
            fillGradient(*o.gradient, o.gradient->alignWithLayer ? contentRect(l) : documentRect(),
                         img);
        } else if (o.pattern) {
            fillPattern(*o.pattern, contentRect(l), img);
        } else {
            img.fill(o.colour, 1.0f);
        }
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            float* p = img.row(y) + channels_;
            for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride())
                *p *= shape.value(x, y);
        }
        compositeImage(o.mode, model_, canvas, img, opacity * o.opacity, clip);
    }
    for (const EffectImage& e : mixesInnerLight(l) ? std::vector<EffectImage>()
                                                   : innerLight(l.effects, shape, r, channels_))
        compositeImage(e.mode, model_, canvas, e.image, opacity * e.opacity, clip);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Stroke& s = l.effects.strokes[i];
        compositeImage(s.mode, model_, canvas,
                       s.pattern ? patterned(*s.pattern, contentRect(l), r, bands[i].inside)
                                 : strokePaint(s, strokeBox(l, s), shape, r, bands[i].inside),
                       opacity * s.opacity, clip);
    }
}

Rect Compositor::strokeBox(const SceneLayer& l, const Stroke& s) {
    return s.gradient && !s.gradient->alignWithLayer ? documentRect() : contentRect(l);
}

void Compositor::mixInteriorEffects(const SceneLayer& l, Image& img) {
    // Each overlay is blended into the layer's colour where the layer has pixels, its
    // transparency left as it is: the overlays then fade with the layer's fill.
    const Rect& r = img.rect();
    const int n = channels_;
    std::vector<float> blended(std::size_t(n) + 1);
    for (const Overlay& o : l.effects.overlays) {
        Image fx(r, n);
        if (o.gradient)
            fillGradient(*o.gradient, o.gradient->alignWithLayer ? contentRect(l) : documentRect(),
                         fx);
        else if (o.pattern)
            fillPattern(*o.pattern, contentRect(l), fx);
        else
            fx.fill(o.colour, 1.0f);
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            float* p = img.row(y);
            const float* q = fx.row(y);
            for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride(), q += fx.stride()) {
                const float w = o.opacity * q[n];
                if (p[n] <= 0.0f || w <= 0.0f) continue;
                blendColour(o.mode, model_, n, p, q, blended.data());
                for (int c = 0; c < n; ++c) p[c] += w * (blended[std::size_t(c)] - p[c]);
            }
        }
    }
}

void Compositor::drawAdjustment(const SceneLayer& l, Image& canvas, const Plane* clip) {
    const Rect R = canvas.rect();
    const Plane m = mask(l, R);
    const bool masked = !m.rect().empty();
    Plane cover;
    if (masked || clip) cover = within(masked ? &m : nullptr, clip, R);
    applyAdjustment(*l.adjustment, l.mode, model_, canvas, l.opacity * l.fill,
                    masked || clip ? &cover : nullptr);
}

void Compositor::drawPassThroughGroup(const SceneLayer& l, Image& canvas, const Plane* clip) {
    const Rect R = canvas.rect();
    const float weight = l.opacity * l.fill;
    const Plane m = mask(l, R);
    if (weight >= 1.0f && m.rect().empty() && !clip) {
        drawStack(l.children, canvas, nullptr);
        return;
    }
    const Image before = canvas;
    drawStack(l.children, canvas, nullptr);
    auto& now = canvas.data();
    const auto& was = before.data();
    const int n = channels_, st = canvas.stride();
    for (std::int32_t y = R.top; y < R.bottom; ++y) {
        for (std::int32_t x = R.left; x < R.right; ++x) {
            float w = weight * m.value(x, y) * (clip ? clip->value(x, y) : 1.0f);
            if (w >= 1.0f) continue;
            const std::size_t i =
                (std::size_t(y - R.top) * std::size_t(R.width()) + std::size_t(x - R.left)) *
                std::size_t(st);
            const float a0 = was[i + std::size_t(n)], a1 = now[i + std::size_t(n)];
            const float a = a0 + (a1 - a0) * w;
            for (int c = 0; c < n; ++c) {
                const float p0 = was[i + std::size_t(c)] * a0, p1 = now[i + std::size_t(c)] * a1;
                now[i + std::size_t(c)] = a > 0 ? (p0 + (p1 - p0) * w) / a : 0.0f;
            }
            now[i + std::size_t(n)] = a;
        }
    }
}

Plane Compositor::drawLayer(const SceneLayer& l, Image& canvas, const Plane* clip,
                            bool asClipBase) {
    const Rect R = canvas.rect();
    if (l.hidden) return Plane(R);
    if (l.kind == LayerKind::Adjustment) {
        if (l.adjustment && !asClipBase) drawAdjustment(l, canvas, clip);
        return Plane(R);
    }
    const float opacity = asClipBase ? 1.0f : l.opacity;
    const BlendMode mode = asClipBase ? BlendMode::Normal : drawnMode(l.mode);

    if (l.kind == LayerKind::Group && !isolatedGroup(l, clip, asClipBase)) {
        drawPassThroughGroup(l, canvas, clip);
        return Plane(R);
    }

    // Only what can reach the canvas is drawn: the layer around it as far as a stroke reaches
    // in, and for each shadow the part of the shape that lands on it (drawShadows), each
    // within where the layer has pixels at all.
    const Effects& fx = l.effects;
    const std::optional<Rect> bounds = shapeBounds(l);
    // Glows, inner effects and the bevel reach as far as their blur and offset: the shape that
    // far around the canvas shapes them.
    const std::int32_t strokeReach =
        std::max({fx.strokeReach(), fx.bevelReach(), fx.glowReach(), fx.innerReach()});
    const Rect own = bounds ? intersect(inflate(R, strokeReach), inflate(*bounds, strokeReach))
                            : inflate(R, strokeReach);
    // A shadow on the canvas comes from the part of the shape it is cast from, with the blur's
    // reach around it: for a shadow cast far off, a part far from the canvas.
    std::vector<Rect> sources;
    Rect area = own;
    std::int64_t parts = areaOf(own);
    for (const DropShadow& s : fx.shadows) {
        Rect from = inflate(s.source(R), s.blurReach());
        if (bounds) from = intersect(from, inflate(*bounds, s.blurReach()));
        sources.push_back(from);
        area = unite(area, from);
        parts += areaOf(from);
    }
    // The shadows' parts are drawn with the layer's own where they lie together (the usual
    // small offset), apart where one area around them all would be mostly waste.
    if (areaOf(area) > 2 * parts || !workFits(area)) area = own;
    if (fx.any()) checkWork(l, area);

    // The shape is for effects to grow from and for the layers clipped to this one.
    const bool needShape = asClipBase || fx.any();
    Image src;
    const Image* drawn = &src;
    if (auto it = replaced_.find(l.record);
        l.kind != LayerKind::Group && it != replaced_.end() && !needShape) {
        // New pixels are drawn where they meet the canvas, as they stand: no copy of the part
        // within it.
        drawn = &it->second;
    } else {
        src = source(l, area);
    }
    const Plane m = mask(l, area);
    const bool masked = !m.rect().empty();

    // The layer's shape: its transparency within its masks, which effects grow from; without
    // the masks that hide the effects instead, and everywhere when its transparency does not
    // shape it.
    const BlendingOptions& opt = l.options;
    const bool hiding = fx.any() && (opt.maskHidesEffects || opt.vectorMaskHidesEffects);
    const Plane fxMask =
        hiding ? mask(l, area, !opt.maskHidesEffects, !opt.vectorMaskHidesEffects) : Plane();
    Plane shape;
    if (needShape) {
        const Plane& sm = hiding ? fxMask : m;
        shape = opt.transparencyShapes ? shapeOf(src, sm, area) : within(&sm, nullptr, area);
    }
    // The effects are drawn within the masks that hide them.
    Plane fxClipPlane;
    const Plane* fxClip = clip;
    if (hiding) {
        const Plane hides = mask(l, R, opt.maskHidesEffects, opt.vectorMaskHidesEffects);
        fxClipPlane = within(&hides, clip, R);
        fxClip = &fxClipPlane;
    }
    std::vector<StrokeBand> bands;
    std::vector<Plane> strokes;  // each stroke's whole band, which knocks the shadows out
    // A stroke reaches the canvas only from the layer's own part around it: where the shadows'
    // parts widen the area, the bands are worked over that part alone, which gives the same
    // values on the canvas (every distance that counts stays within the stroke's reach).
    const Plane ownShape = !fx.strokes.empty() && area != own ? cropped(shape, own) : Plane();
    for (const Stroke& s : fx.strokes) {
        bands.push_back(strokeBand(s, area != own ? ownShape : shape));
        strokes.push_back(bands.back().whole);
    }

    // Blend If tests what lies beneath the layer, before its own effects.
    Image beneath;
    if (!opt.blendIf.empty()) beneath = canvas;
    drawShadows(l, sources, shape, strokes, canvas, fxClip, opacity);
    for (const EffectImage& e : outerLight(fx, shape, R, channels_))
        compositeImage(e.mode, model_, canvas, e.image, opacity * e.opacity, fxClip);
    // Overlays mean effects, so the layer's pixels are in src, a copy of its own. Inner effects
    // mixed into the pixels lie above the overlays, which are then mixed in first.
    const bool innerMixed = drawn == &src && mixesInnerLight(l) && hasInnerLight(fx);
    const bool interior =
        (l.interiorAsGroup || innerMixed) && !fx.overlays.empty() && drawn == &src;
    if (interior) mixInteriorEffects(l, src);
    if (innerMixed) mixInnerLight(fx, shape, src, model_);
    drawStrokesBelow(l, shape, bands, canvas, fxClip, opacity, drawn->empty() ? 0.0f : l.fill);
    Image faded;
    if (!opt.blendIf.empty() && !drawn->empty()) {
        faded = Image::unset(intersect(drawn->rect(), R), channels_);
        for (std::int32_t y = faded.rect().top; y < faded.rect().bottom; ++y)
            std::copy(drawn->at(faded.rect().left, y),
                      drawn->at(faded.rect().left, y) + faded.width() * faded.stride(),
                      faded.row(y));
        applyBlendIf(opt.blendIf, model_, faded, beneath);
        drawn = &faded;
    }
    if (!drawn->empty()) {
        Plane cover;
        if (masked || clip) cover = within(masked ? &m : nullptr, clip, R);
        // Text is mixed its own way in 8- and 16-bit documents; 32-bit ones blend linearly.
        const bool text = l.kind == LayerKind::Text && file_.header.depth != 32;
        compositeImage(mode, model_, canvas, *drawn, opacity, masked || clip ? &cover : nullptr,
                       text ? &textMixing_ : nullptr, l.fill);
    }
    drawEffectsAbove(l, shape, bands, canvas, fxClip, opacity, !interior);
    // The bevel lights all that is drawn, the stroke included; a stroke emboss the top stroke.
    if (fx.bevel)
        drawBevel(*fx.bevel,
                  lightBevel(*fx.bevel, shape, bands.empty() ? nullptr : &bands.back().whole),
                  model_, canvas, fxClip, opacity);
    if (!asClipBase) return Plane();
    Plane base(R);
    for (std::int32_t y = R.top; y < R.bottom; ++y) {
        float* o = base.row(y);
        for (std::int32_t x = R.left; x < R.right; ++x) o[x - R.left] = shape.value(x, y);
    }
    return base;
}

void Compositor::drawStack(const std::vector<SceneLayer>& layers, Image& canvas,
                           const Plane* clip) {
    // A shallow knockout shows what lay beneath the stack's first layer.
    const bool knockouts = std::any_of(layers.begin(), layers.end(), [](const SceneLayer& l) {
        return l.options.knockout == Knockout::Shallow;
    });
    if (knockouts) stackBottoms_.push_back(canvas);
    // What lay beneath the stack is not kept here: no canvas is taken within it.
    if (knockouts) taking_.reset();
    // Bottom-most first; a base layer takes the clipped layers above it with it.
    for (std::size_t i = layers.size(); i-- > 0;) {
        const SceneLayer& base = layers[i];
        std::vector<const SceneLayer*> clipped;
        std::size_t j = i;
        while (j > 0 && layers[j - 1].clipped) clipped.push_back(&layers[--j]);
        // A layer, or a clipping group by its base, that draws nothing here costs nothing.
        if (intersect(layerExtent(base.record), canvas.rect()).empty()) {
            i = j;
            continue;
        }
        if (resume_) {
            // Drawing starts at the layer the canvas was taken beneath: the layers below it
            // are passed over, the groups on the way to it entered.
            const auto within = [&](const auto& self, const SceneLayer& l) -> bool {
                return &l == resume_->at ||
                       std::any_of(l.children.begin(), l.children.end(),
                                   [&](const SceneLayer& c) { return self(self, c); });
            };
            if (&base == resume_->at) {
                canvas = resume_->canvas;
                resume_ = nullptr;
            } else if (!within(within, base)) {
                i = j;
                continue;
            }
        } else if (taking_) {
            const bool text = holdsText(base) ||
                              std::any_of(clipped.begin(), clipped.end(),
                                          [this](const SceneLayer* c) { return holdsText(*c); });
            if (text && !(clipped.empty() && enterable(base, clip))) {
                const std::size_t bytes = canvas.data().size() * sizeof(float);
                if (beneathBytes_ + bytes <= BeneathBytes) {
                    beneath_[*taking_] = {&base, canvas};
                    beneathBytes_ += bytes;
                }
                taking_.reset();
            }
        }
        const bool anyVisible = std::any_of(clipped.begin(), clipped.end(),
                                            [](const SceneLayer* c) { return !c->hidden; });
        if (!anyVisible) {
            drawWithOptions(base, canvas, clip);
        } else if (!base.hidden && base.kind == LayerKind::Adjustment) {
            // An adjustment layer covers the canvas within its masks: the layers clipped to it
            // are drawn within them, straight onto what it adjusted.
            drawWithOptions(base, canvas, clip);
            const Plane m = mask(base, canvas.rect());
            const Plane shape = within(&m, clip, canvas.rect());
            for (const SceneLayer* c : clipped) drawWithOptions(*c, canvas, &shape);
        } else if (!base.options.clippedAsGroup && !base.hidden) {
            // Not blended as a group: each clipped layer blends with everything below it in its
            // own mode, within the base's shape.
            drawWithOptions(base, canvas, clip);
            Plane shape = baseShape(base, canvas.rect(), clip);
            for (const SceneLayer* c : clipped) drawWithOptions(*c, canvas, &shape);
        } else if (!base.hidden) {
            // The clipping group: the base and its clipped layers drawn on their own, limited
            // to the base's shape, then blended with the base's mode and opacity.
            Image group(canvas.rect(), channels_);
            Plane shape = drawLayer(base, group, nullptr, true);
            for (const SceneLayer* c : clipped) drawWithOptions(*c, group, &shape);
            compositeImage(drawnMode(base.mode), model_, canvas, group, base.opacity, clip);
        }
        i = j;
    }
    if (knockouts) stackBottoms_.pop_back();
}

void Compositor::drawWithOptions(const SceneLayer& l, Image& canvas, const Plane* clip) {
    const BlendingOptions& o = l.options;
    const bool knockout =
        o.knockout != Knockout::None && !l.hidden && l.kind != LayerKind::Adjustment;
    if (!knockout && o.keptChannels.empty()) {
        drawLayer(l, canvas, clip, false);
        return;
    }
    const Rect R = canvas.rect();
    Image before;
    if (!o.keptChannels.empty()) before = canvas;
    if (!knockout) {
        drawLayer(l, canvas, clip, false);
    } else {
        // The layer is drawn, at full opacity, over what it knocks out to; within its shape
        // the canvas then turns into that by the layer's opacity.
        Image target = knockoutBackdrop(o.knockout, R);
        SceneLayer full = l;
        full.opacity = 1.0f;
        drawLayer(full, target, nullptr, false);
        Plane weight = baseShape(l, R, clip);
        for (float& v : weight.data()) v *= l.opacity;
        mixTowards(canvas, target, weight);
    }
    if (!before.empty()) keepChannels(o.keptChannels, before, canvas);
}

Image Compositor::knockoutBackdrop(Knockout kind, const Rect& R) {
    if (kind == Knockout::Shallow && !stackBottoms_.empty()) {
        const Image& bottom = stackBottoms_.back();
        Image out(R, channels_);
        const Rect r = intersect(R, bottom.rect());
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            std::copy(bottom.at(r.left, y), bottom.at(r.left, y) + r.width() * out.stride(),
                      out.at(r.left, y));
        return out;
    }
    // Deep: through to the background layer, or to transparency without one.
    Image out(R, channels_);
    if (!file_.records.empty() && !scene_.layers.empty()) {
        const SceneLayer& bottom = scene_.layers.back();
        const psd::LayerPixelInfo& info = pixels_.layers.at(bottom.record);
        if (bottom.kind == LayerKind::Pixel && !info.channel(psd::channel_id::Transparency))
            drawLayer(bottom, out, nullptr, false);
    }
    return out;
}

Plane Compositor::baseShape(const SceneLayer& l, const Rect& R, const Plane* clip) {
    const Plane m = mask(l, R);
    const Plane shape = l.options.transparencyShapes ? shapeOf(source(l, R), m, R) : m;
    return within(&shape, clip, R);
}

Image Compositor::composite(const Rect& region) {
    Image canvas(region, channels_);
    if (canvas.empty()) return canvas;
    if (file_.records.empty()) {
        // No layers: the merged image is the document.
        const Rect r = intersect(canvas.rect(), documentRect());
        if (r.empty()) return canvas;
        try {
            // Opened once, its row table read once for every region drawn; ZIP rows are read in
            // order only, so a ZIP image is opened anew for each.
            if (mergedFailure_) throw RuntimeError(err::InvalidProcedureCall, *mergedFailure_);
            std::unique_ptr<psd::MergedImage> merged = std::move(merged_);
            if (!merged) {
                try {
                    merged = std::make_unique<psd::MergedImage>(source_, file_);
                } catch (const RuntimeError& e) {
                    mergedFailure_ = e.description();
                    throw;
                }
            }
            std::vector<std::uint8_t> buf(std::size_t(merged->channelFormat().rowBytes()));
            for (int c = 0; c < channels_; ++c)
                readMergedChannel(*merged, c, r, file_.header.depth, canvas.at(r.left, r.top) + c,
                                  std::size_t(canvas.width() * canvas.stride()),
                                  std::size_t(canvas.stride()), buf);
            for (std::int32_t y = r.top; y < r.bottom; ++y) {
                float* p = canvas.at(r.left, y) + channels_;
                for (std::int32_t x = r.left; x < r.right; ++x, p += canvas.stride()) *p = 1.0f;
            }
            if (merged->compression() != psd::Compression::Zip &&
                merged->compression() != psd::Compression::ZipPrediction)
                merged_ = std::move(merged);
            noteOnce(Note::Document, "the document has no layers; drawn from its merged image");
        } catch (const RuntimeError& e) {
            noteOnce(Note::Document,
                     "the document has no layers and its merged image cannot be read (" +
                         e.description() + ")");
        }
        return canvas;
    }
    // Only the document's canvas is drawn; a fill layer, say, would cover any region.
    const Rect inside = intersect(canvas.rect(), documentRect());
    if (keepBeneath_) {
        const auto key = std::tuple(region.top, region.left, region.bottom, region.right);
        const auto it = beneath_.find(key);
        resume_ = it != beneath_.end() ? &it->second : nullptr;
        if (!resume_) taking_ = key;
    }
    struct Done {
        Compositor& c;
        ~Done() {
            c.resume_ = nullptr;
            c.taking_.reset();
        }
    } done{*this};
    if (inside == canvas.rect()) {
        drawStack(scene_.layers, canvas, nullptr);
        return canvas;
    }
    Image part(inside, channels_);
    drawStack(scene_.layers, part, nullptr);
    for (std::int32_t y = inside.top; y < inside.bottom; ++y)
        std::copy(part.row(y), part.row(y) + inside.width() * part.stride(),
                  canvas.at(inside.left, y));
    return canvas;
}

}  // namespace typhalor::composite
