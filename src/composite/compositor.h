#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "composite/blend.h"
#include "composite/image.h"
#include "composite/scene.h"
#include "composite/text_mixing.h"
#include "core/byte_reader.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"

// Draws a document from its layers as Photoshop does: blend modes, opacity and fill opacity,
// layer and vector masks, clipping groups, pass-through and isolated groups, artboards, solid
// colour, gradient and pattern fill layers, adjustment layers, the blending options (Blend If,
// knockout, ...) and every layer effect. What it does not draw or draws approximately (colour
// lookups, noise patterns, ...) it lists in notes().
namespace typhalor::composite {

class BlurCache;

// Where a stroke draws: its part outside the layer's shape, its part inside, and the two
// together.
struct StrokeBand {
    Plane outside, inside, whole;
};

class Compositor {
public:
    // Reads the document's layers (not their pixels, which are read as regions are drawn).
    // Raises FormatError naming the place for records it cannot read.
    Compositor(ByteSource& source, const psd::PsdFile& file);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    const psd::PsdFile& file() const { return file_; }
    const psd::LayerPixels& pixels() const { return pixels_; }
    const Scene& scene() const { return scene_; }
    int channels() const { return channels_; }
    ColourModel model() const { return model_; }
    Rect documentRect() const;

    // What the drawing leaves out or approximates: the scene's notes, then those found while
    // drawing (a layer whose pixels could not be read), each once.
    std::vector<std::string> notes() const;
    const std::vector<Note>& sceneNotes() const { return scene_.notes; }
    const std::vector<Note>& drawingNotes() const { return drawNotes_; }

    // The document over `region` (document coordinates) drawn from its layers; transparent
    // where nothing is drawn. A document without layers is its merged image.
    Image composite(const Rect& region);

    // A layer's own pixels over its rectangle: its colour channels and its transparency
    // channel (opaque where it has none), without masks or effects.
    Image layerImage(std::size_t record);

    // Draws `record` from `pixels` (colour and alpha over their rect) instead of its stored
    // channels: a text layer rendered anew. An empty image draws nothing.
    void replacePixels(std::size_t record, Image pixels);

    // Whether drawing `region` would give transparency and nothing else, so that a caller may
    // skip it: no layer reaches it, or the document has no layers and its merged image was found
    // unreadable. Cheap: extents only, nothing drawn.
    bool drawsNothingIn(const Rect& region);

    // Where a layer may draw: its pixels' rectangle (fill layers and groups: what they cover),
    // with where its effects draw around it. Empty when it draws nothing.
    Rect layerExtent(std::size_t record);

    // How text layers' edges mix with what lies below (Photoshop's text curve unless set; see
    // fitTextMixing).
    void setTextMixing(TextMixing mixing) { textMixing_ = std::move(mixing); }
    const TextMixing& textMixing() const { return textMixing_; }

    // While on, each region drawn keeps the canvas as it stood beneath its first layer with
    // text, and drawing the same region again starts from there: what only the text mixing
    // changes is drawn again, nothing below it (the text-mixing fit). Off lets them go.
    void keepBeneathText(bool on);

    // Where each layer sits in the scene tree; null when the record is a group's end marker.
    const SceneLayer* sceneLayer(std::size_t record) const;

private:
    struct Drawn;
    class Channels;

    void drawStack(const std::vector<SceneLayer>& layers, Image& canvas, const Plane* clip);
    // drawLayer with the layer's knockout and the channels it leaves as they are.
    void drawWithOptions(const SceneLayer& l, Image& canvas, const Plane* clip);
    Image knockoutBackdrop(Knockout kind, const Rect& R);
    // The layer's shape over R (its transparency within its masks), within the clip.
    Plane baseShape(const SceneLayer& l, const Rect& R, const Plane* clip);
    Plane drawLayer(const SceneLayer& l, Image& canvas, const Plane* clip, bool asClipBase);
    bool isolatedGroup(const SceneLayer& g, const Plane* clip, bool asClipBase) const;
    // A group that is not isolated: its layers blend with what lies below, and the group's
    // opacity, mask and the clip then fade the result towards what was there before.
    void drawPassThroughGroup(const SceneLayer& g, Image& canvas, const Plane* clip);
    // An adjustment layer: its function applied to what is drawn below it on the canvas,
    // within its masks and the clip.
    void drawAdjustment(const SceneLayer& l, Image& canvas, const Plane* clip);
    Image content(const SceneLayer& l, const Rect& area);
    std::optional<Rect> shapeBounds(const SceneLayer& l);
    Image source(const SceneLayer& l, const Rect& area);
    Plane shapeOf(const Image& src, const Plane& mask, const Rect& area) const;
    std::int64_t workBytesPerPixel() const;
    bool workFits(const Rect& area) const;
    void checkWork(const SceneLayer& l, const Rect& area) const;
    Image storedPixels(std::size_t record, const Rect& area);
    // The layer's masks over `area`: both, or the user or the vector mask alone.
    Plane mask(const SceneLayer& l, const Rect& area, bool userMask = true, bool vectorMask = true);
    bool shapeInStoredPixels(const SceneLayer& l) const;
    Plane maskChannel(std::size_t record, std::int16_t id, const Rect& rect, float outside,
                      const Rect& area);
    Rect contentRect(const SceneLayer& l);
    Rect gradientBox(const SceneLayer& l);
    void drawShadows(const SceneLayer& l, const std::vector<Rect>& sources, const Plane& shape,
                     const std::vector<Plane>& strokes, Image& canvas, const Plane* clip,
                     float opacity);
    // The part of each stroke outside the shape, beneath the layer's pixels (drawn next with
    // `fill`); overlays and the part of each stroke inside the shape, above them.
    void drawStrokesBelow(const SceneLayer& l, const Plane& shape,
                          const std::vector<StrokeBand>& bands, Image& canvas, const Plane* clip,
                          float opacity, float fill);
    void drawEffectsAbove(const SceneLayer& l, const Plane& shape,
                          const std::vector<StrokeBand>& bands, Image& canvas, const Plane* clip,
                          float opacity, bool overlays);
    void mixInteriorEffects(const SceneLayer& l, Image& img);
    // The box a stroke's gradient spans: the layer's, or the document's when not aligned.
    Rect strokeBox(const SceneLayer& l, const Stroke& s);
    void noteOnce(std::size_t record, const std::string& note);
    // Whether the alpha of what `l` draws can follow colours beneath it (Blend If, in it or in
    // its group's content): only then does the text mixing change a shadow's shape.
    bool alphaFollowsColour(const SceneLayer& l) const;
    bool holdsText(const SceneLayer& l) const;
    // A group drawn straight onto the canvas with nothing kept of what lay there before, so
    // that drawing may start within it.
    bool enterable(const SceneLayer& l, const Plane* clip);

    ByteSource& source_;
    const psd::PsdFile& file_;
    psd::LayerPixels pixels_;
    Scene scene_;
    int channels_ = 3;
    ColourModel model_ = ColourModel::Rgb;
    std::map<std::size_t, Image> replaced_;
    std::vector<const SceneLayer*> byRecord_;
    std::vector<Note> drawNotes_;
    std::set<std::string> noted_;
    std::unique_ptr<Channels> channelCache_;
    // A layerless document's merged image, opened once for every region drawn.
    std::unique_ptr<psd::MergedImage> merged_;
    std::optional<std::string> mergedFailure_;
    // What lay beneath each stack being drawn that has a layer with a shallow knockout.
    std::vector<Image> stackBottoms_;
    TextMixing textMixing_ = TextMixing::photoshopCurve();
    // Shadows' blurs, for drawing the same region again (the text-mixing fit).
    std::unique_ptr<BlurCache> blurCache_;
    // Shadows' source shapes over areas beyond the layer's own shape (a group's content drawn
    // there), by record and area: drawing the same region under another text mixing (the fit)
    // draws the same shapes, since a mixing changes colours only. Let go when a layer's pixels
    // are replaced.
    std::map<std::tuple<std::size_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>, Plane>
        shadowSources_;
    std::size_t shadowSourceBytes_ = 0;
    // keepBeneathText: the canvas beneath each region's first layer with text, by region; the
    // layer drawing starts at, once a canvas is taken (none while drawing anew); whether the
    // region being drawn is still to have its canvas taken.
    struct Beneath {
        const SceneLayer* at = nullptr;
        Image canvas;
    };
    bool keepBeneath_ = false;
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>, Beneath> beneath_;
    std::size_t beneathBytes_ = 0;
    const Beneath* resume_ = nullptr;
    std::optional<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> taking_;
};

}  // namespace typhalor::composite
