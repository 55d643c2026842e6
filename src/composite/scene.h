#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composite/bevel.h"
#include "composite/blend.h"
#include "composite/blending_options.h"
#include "composite/contour.h"
#include "composite/image.h"
#include "composite/pattern.h"
#include "core/byte_reader.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"
#include "psd/vector_path.h"

// What the compositor draws: the document's layer tree with, for each layer, what it is, how
// it blends, what masks and effects it has, read from the records and their tagged blocks.
namespace typhalor::composite {

class Adjustment;

enum class LayerKind {
    Pixel,  // pixel layers, smart objects and anything else drawn from its stored pixels
    Text,
    Group,
    SolidFill,
    GradientFill,
    PatternFill,
    Adjustment,
};

struct GradientStop {
    double location = 0;  // 0..1
    double midpoint = 0.5;
    std::vector<float> colour;  // colour stops: the document's channels
    float opacity = 1;          // transparency stops
};

struct Gradient {
    enum class Type { Linear, Radial, Angle, Reflected, Diamond } type = Type::Linear;
    std::vector<GradientStop> colours;
    std::vector<GradientStop> transparency;
    double angle = 90;  // degrees, counter-clockwise from the x axis
    bool reverse = false;
    bool alignWithLayer = true;
    double scale = 1;
    double offsetX = 0, offsetY = 0;  // fractions of the reference box
    // The colour at t (0..1) into out, and the opacity there.
    float sample(double t, float* out) const;
};

struct DropShadow {
    BlendMode mode = BlendMode::Multiply;
    float opacity = 0.75f;
    std::vector<float> colour;
    double angle = 120;  // where the light comes from, degrees
    double distance = 5;
    double spread = 0;     // per cent of the size that is a hard edge
    double size = 5;       // blur
    bool knockout = true;  // the layer knocks out its own shadow
    Contour contour;       // maps the blurred shape to the shadow's opacity
    double noise = 0;      // 0..1
    // Where the shadow lands from the layer's shape, in pixels (y down).
    double dx() const;
    double dy() const;
    // How far the spread and the blur carry the shape beyond its edge.
    std::int32_t blurReach() const;
    // Where the shape within `from` lands, before the blur; and where the shape lies that lands
    // within `to` (with the pixel either side that a fractional offset mixes in).
    Rect landing(const Rect& from) const;
    Rect source(const Rect& to) const;
};

struct Stroke {
    enum class Position { Outside, Inside, Center } position = Position::Outside;
    BlendMode mode = BlendMode::Normal;
    float opacity = 1;
    double size = 3;
    std::vector<float> colour;
    // A gradient fill ('PntT' 'GrFl'); with `shapeBurst` it runs across the stroke's band.
    std::optional<Gradient> gradient;
    bool shapeBurst = false;
    std::optional<PatternPaint> pattern;  // a pattern stroke
};

// The effects light and shade the layer with: the inner shadow, outer and inner glows, satin
// (drawn by light_effects.cpp).
struct InnerShadow {
    BlendMode mode = BlendMode::Multiply;
    float opacity = 0.75f;
    std::vector<float> colour;
    double angle = 120;  // where the light comes from, degrees
    double distance = 5;
    double choke = 0;  // per cent of the size that is a hard edge
    double size = 5;
    Contour contour;
    double noise = 0;  // 0..1
    // Where the shape's inverse lands, as a drop shadow's offset.
    double dx() const;
    double dy() const;
    // How far from a pixel the shape can change its shadow there.
    std::int32_t reach() const;
};

struct Glow {
    bool inner = false;
    BlendMode mode = BlendMode::Screen;
    float opacity = 0.75f;
    std::vector<float> colour;
    std::optional<Gradient> gradient;  // in place of the colour
    bool precise = false;              // technique: precise, else softer
    double spread = 0;                 // per cent of the size (outer: spread, inner: choke)
    double size = 5;
    bool fromCentre = false;  // inner glows: from the centre, else from the edge
    Contour contour;
    double range = 0.5;  // 0.01..1: the part of the glow the contour spans
    double jitter = 0;   // 0..1, gradients only
    double noise = 0;    // 0..1
    std::int32_t reach() const;
};

struct Satin {
    BlendMode mode = BlendMode::Multiply;
    float opacity = 0.5f;
    std::vector<float> colour;
    double angle = 19;
    double distance = 11;
    double size = 14;
    Contour contour;
    bool invert = true;
    std::int32_t reach() const;
};

// Colour overlay, or gradient or pattern overlay when `gradient` or `pattern` is set.
struct Overlay {
    BlendMode mode = BlendMode::Normal;
    float opacity = 1;
    std::vector<float> colour;
    std::optional<Gradient> gradient;
    std::optional<PatternPaint> pattern;
};

struct Effects {
    std::vector<DropShadow> shadows;
    std::vector<Overlay> overlays;  // in drawing order: pattern, colour, then gradient
    std::vector<Stroke> strokes;
    std::optional<Bevel> bevel;
    std::vector<InnerShadow> innerShadows;
    std::vector<Glow> glows;  // outer and inner, each drawn in its place
    std::vector<Satin> satins;
    bool any() const {
        return !shadows.empty() || !overlays.empty() || !strokes.empty() || bevel.has_value() ||
               !innerShadows.empty() || !glows.empty() || !satins.empty();
    }
    // How far the outer glows draw beyond the shape's edge, and how far from a pixel the shape
    // shapes the inner effects there; 0 without them.
    std::int32_t glowReach() const;
    std::int32_t innerReach() const;
    // How far a stroke draws beyond the shape's edge; 0 without strokes.
    std::int32_t strokeReach() const;
    // How far around a pixel the bevel reads the shape (its stroke's too for a stroke emboss);
    // 0 without one.
    std::int32_t bevelReach() const;
    // Where the layer and its effects may draw when its own pixels lie within `content`: each
    // shadow where it lands, not the content grown by the shadow's distance all round.
    Rect extent(const Rect& content) const;
};

struct SceneLayer {
    std::size_t record = 0;
    std::string label;  // "layer 3 'Title'"
    LayerKind kind = LayerKind::Pixel;
    BlendMode mode = BlendMode::Normal;
    float opacity = 1;
    float fill = 1;  // fill opacity: the layer's own pixels, not its effects
    // "Blend Interior Effects as Group": the overlays are mixed into the layer's own pixels and
    // faded with them by the fill, rather than drawn above at their own strength.
    bool interiorAsGroup = false;
    bool hidden = false;
    bool clipped = false;  // clipped to the layer below
    bool pixelsIrrelevant = false;
    std::vector<float> fillColour;  // solid fill layers
    std::optional<Gradient> gradientFill;
    std::optional<PatternPaint> patternFill;
    BlendingOptions options;
    std::optional<psd::VectorPath> vectorMask;
    // A shape layer ('vscg': its fill, 'vstk': its stroke), whose stored pixels are Photoshop's
    // rendering of the shape with its stroke.
    bool shape = false;
    Effects effects;
    // Adjustment layers: the function applied to what lies below; none when it is not drawn.
    std::shared_ptr<const Adjustment> adjustment;
    std::vector<SceneLayer> children;  // groups, top-most first
    // Artboards are groups that clip their contents to a rectangle and draw a background
    // colour under them (white unless the artboard says otherwise; none when transparent).
    std::optional<psd::Rect> artboard;
    std::vector<float> artboardBackground;
};

// Something the compositor leaves out or approximates, naming the layer: "layer 4 'Levels 1':
// adjustment layers are not applied".
struct Note {
    static constexpr std::size_t Document = std::size_t(-1);
    std::size_t record = Document;  // the layer it is about
    std::string text;
};

struct Scene {
    std::vector<SceneLayer> layers;  // top-most first
    std::vector<Note> notes;
};

// Reads the scene of a document. Blocks the compositor needs but cannot read (a damaged
// effects descriptor) become notes, and the layer is drawn without them.
Scene readScene(ByteSource& source, const psd::PsdFile& file, const psd::LayerPixels& pixels);

}  // namespace typhalor::composite
