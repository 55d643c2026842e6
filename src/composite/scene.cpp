/*
 * Turns a document's layer records into a Scene: a tree of SceneLayer values, each with its kind,
 * blend mode, opacities, fills, vector mask, artboard, layer effects and blending options, read
 * from the record's tagged blocks and descriptors. readScene builds the layer tree and hands it to
 * a Reader, which reads the global light angle, altitude and pattern table once, shares them
 * across every layer's effects, and appends a note to the scene for anything it reads but draws
 * differently or not at all. The rest is geometry the compositor asks of the result: sampling a
 * gradient at a position, where a drop shadow lands, and how far a layer's effects reach beyond
 * its pixels.
 */
#include "composite/scene.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "composite/adjustments.h"
#include "composite/colour.h"
#include "composite/contour.h"
#include "composite/descriptor_values.h"
#include "core/utf8.h"
#include "psd/descriptor.h"
#include "psd/document.h"
#include "psd/errors.h"
#include "psd/image_resources.h"

namespace typhalor::composite {
namespace {

using psd::Descriptor;
using psd::DescriptorValue;
using psd::LayerRecord;
using psd::TaggedBlock;

using desc::blockDescriptor;
using desc::enumValue;
using desc::flag;
using desc::fraction;
using desc::number;
using desc::object;

// A length an effect takes, within what Photoshop's dialogs allow (sizes up to 250 pixels,
// distances up to 30 000) with room to spare; files can say anything.
double pixels(const Descriptor& d, const char* key, double fallback, double most) {
    // number() supplies `fallback` when the key is absent; the result is then held to [0, most],
    // so a negative length becomes 0 and, for example, a blur of 5000 with most 1000 becomes 1000.
    return std::clamp(number(d, key, fallback), 0.0, most);
}

// Holds references to the source, the parsed file, the per-layer pixel info and the scene being
// filled; notes go straight into scene_.notes, so the Scene must outlive the Reader, as it does in
// readScene.
class Reader {
public:
    Reader(ByteSource& source, const psd::PsdFile& file, const psd::LayerPixels& pixels,
           Scene& scene)
        : source_(source), file_(file), pixels_(pixels), scene_(scene) {
        // Read before any layer, since every effect with "use global light" set takes these
        // values, and the pattern table is shared by all pattern fills, overlays and strokes.
        globalAngle_ = readGlobalAngle();
        globalAltitude_ = readGlobalAltitude();
        patterns_ = readPatterns(source, file);
    }

    // Each node becomes one SceneLayer in the same order; a group's children are read recursively
    // before the checks below, because the deep-knockout note scans l.children.
    std::vector<SceneLayer> layers(const std::vector<psd::LayerNode>& nodes) {
        std::vector<SceneLayer> out;
        for (const psd::LayerNode& n : nodes) {
            SceneLayer l = layer(n.record, n.group);
            if (n.group) l.children = layers(n.children);
            // An isolated group is drawn on its own, so a deep knockout within it stops at
            // the group's bottom.
            if (n.group && l.mode != BlendMode::PassThrough)
                for (const SceneLayer& c : l.children)
                    if (c.options.knockout == Knockout::Deep)
                        note(c,
                             "its deep knockout stops at the bottom of its group, which is "
                             "not passed through");
            // Pushed before the clipping pass, which compares neighbours within this one level of
            // `out`.
            out.push_back(std::move(l));
        }
        // A clipping group is drawn on its own and blended in its base's mode: the base's fill
        // fades it there as in Normal.
        for (std::size_t i = 1; i < out.size(); ++i) {
            // A layer is the base of a clipping group here when the element just before it is
            // clipped and it is not; the pass starts at 1 so out[i - 1] always exists.
            const SceneLayer& base = out[i];
            // Only modes for which fillInBlend holds get this note; for the rest, fill and opacity
            // act alike and nothing differs.
            if (out[i - 1].clipped && !base.clipped && base.fill < 1.0f && fillInBlend(base.mode))
                note(base, std::string("its fill in ") + blendModeName(base.mode) +
                               " is applied as in Normal, being the base of a clipping group");
            // Layers clipped to an adjustment layer are drawn within its masks, straight onto
            // what it adjusted.
            if (out[i - 1].clipped && !base.clipped && base.kind == LayerKind::Adjustment &&
                (base.opacity * base.fill < 1.0f || base.mode != BlendMode::Normal))
                note(base, "the layers clipped to it are drawn without its opacity and mode");
        }
        return out;
    }

private:
    // Each note carries the record index and the layer's label, so one layer's notes can be found
    // among all of them.
    void note(const SceneLayer& l, const std::string& what) {
        scene_.notes.push_back({l.record, l.label + ": " + what});
    }

    // A missing resource, or one shorter than the four bytes of the integer, gives the default 30;
    // otherwise the first signed 32-bit value is taken as whole degrees.
    double readGlobalAngle() {
        // Image resource 1037: the global light angle, in degrees.
        const auto res = psd::findImageResource(source_, file_, 0x040D);
        if (!res || res->size < 4) return 30;  // Photoshop's default
        ByteReader r(source_, res->dataOffset(), res->dataOffset() + res->size);
        return r.i32();
    }

    // Same layout and fallback as the angle: a resource under four bytes gives 30.
    double readGlobalAltitude() {
        // Image resource 1049: the global light altitude, in degrees.
        const auto res = psd::findImageResource(source_, file_, 0x0419);
        if (!res || res->size < 4) return 30;  // Photoshop's default
        ByteReader r(source_, res->dataOffset(), res->dataOffset() + res->size);
        return r.i32();
    }

    // Returns one value per colour channel of the document's mode; an absent colour object gives
    // all zeros, and a present one is converted into the document's mode and bit depth.
    std::vector<float> colourOf(const Descriptor& d, const char* key) {
        const Descriptor* c = object(d, key);
        const int n = colourChannelsOf(file_.header.mode, file_.header.channels);
        if (!c) return std::vector<float>(std::size_t(n), 0.0f);
        return documentColour(readColour(*c), file_.header.mode, file_.header.depth, n);
    }

    // An absent key is Normal without a note; a key that names no known mode is also Normal but
    // noted, with `what` saying which part of the layer it belongs to.
    BlendMode modeOf(const Descriptor& d, SceneLayer& l, const char* what,
                     const char* key = "Md  ") {
        const std::string v = enumValue(d, key);
        if (v.empty()) return BlendMode::Normal;
        if (auto m = blendModeFromEnum(v)) return *m;
        note(l, std::string(what) + " has the unknown blend mode '" + v + "'; drawn as Normal");
        return BlendMode::Normal;
    }

    // The gradient of a fill or effect; none when it has none that can be drawn. A noise
    // gradient is noted, or with `noise` given, told there for the caller's own note.
    std::optional<Gradient> gradient(const Descriptor& d, SceneLayer& l, const char* what,
                                     bool* noise = nullptr) {
        // Stop locations are stored from 0 to 4096 and midpoints in percent: a stop at 2048 with
        // midpoint 50 becomes location 0.5, midpoint 0.5.
        Gradient g;
        const Descriptor* grad = object(d, "Grad");
        if (!grad) return std::nullopt;
        // A noise gradient has no colour stops to interpolate, so it is refused before the stops
        // are read; with `noise` given the caller writes its own note naming its fallback.
        if (enumValue(*grad, "GrdF") == "ClNs") {
            if (noise)
                *noise = true;
            else
                note(l, std::string(what) + ": noise gradients are not drawn");
            return std::nullopt;
        }
        const int n = colourChannelsOf(file_.header.mode, file_.header.channels);
        if (const DescriptorValue* list = grad->find("Clrs")) {
            for (const DescriptorValue& item : list->list) {
                // List items that are not objects are skipped rather than failing the whole
                // gradient.
                if (item.kind != "Objc") continue;
                GradientStop s;
                s.location = number(item.object, "Lctn", 0) / 4096.0;
                s.midpoint = number(item.object, "Mdpn", 50) / 100.0;
                const std::string type = enumValue(item.object, "Type");
                if (object(item.object, "Clr ")) {
                    s.colour = colourOf(item.object, "Clr ");
                } else {
                    // Foreground and background stops without a stored colour: Photoshop's
                    // defaults, black and white.
                    DescribedColour c;
                    // Background stops become white; any other stop without a colour, foreground
                    // included, becomes black.
                    const double v = type == "BckC" ? 1.0 : 0.0;
                    c.v[0] = c.v[1] = c.v[2] = v;
                    s.colour = documentColour(c, file_.header.mode, file_.header.depth, n);
                }
                g.colours.push_back(std::move(s));
            }
        }
        if (const DescriptorValue* list = grad->find("Trns")) {
            for (const DescriptorValue& item : list->list) {
                if (item.kind != "Objc") continue;
                GradientStop s;
                s.location = number(item.object, "Lctn", 0) / 4096.0;
                s.midpoint = number(item.object, "Mdpn", 50) / 100.0;
                s.opacity = fraction(item.object, "Opct", 100);
                g.transparency.push_back(s);
            }
        }
        // Without colour stops segmentAt has nothing to index, so transparency stops alone give no
        // gradient.
        if (g.colours.empty()) return std::nullopt;
        const auto byLocation = [](const GradientStop& a, const GradientStop& b) {
            return a.location < b.location;
        };
        // Stable sorts keep stops at equal locations in file order, which decides which side of a
        // hard edge segmentAt picks.
        std::stable_sort(g.colours.begin(), g.colours.end(), byLocation);
        std::stable_sort(g.transparency.begin(), g.transparency.end(), byLocation);
        // Unrecognised types leave the Gradient's default type.
        const std::string type = enumValue(d, "Type");
        if (type == "Rdl ")
            g.type = Gradient::Type::Radial;
        else if (type == "Angl")
            g.type = Gradient::Type::Angle;
        else if (type == "Rflc")
            g.type = Gradient::Type::Reflected;
        else if (type == "Dmnd")
            g.type = Gradient::Type::Diamond;
        g.angle = number(d, "Angl", 90);
        g.reverse = flag(d, "Rvrs", false);
        g.alignWithLayer = flag(d, "Algn", true);
        // Scale is stored in percent: 100 becomes 1.0, and offsets likewise become fractions.
        g.scale = number(d, "Scl ", 100) / 100.0;
        if (const Descriptor* o = object(d, "Ofst")) {
            g.offsetX = number(*o, "Hrzn", 0) / 100.0;
            g.offsetY = number(*o, "Vrtc", 0) / 100.0;
        }
        return g;
    }

    // The pattern a fill or effect names, with its scale, phase and link; none (and a note)
    // when the document lacks it or it cannot be drawn.
    std::optional<PatternPaint> patternPaint(const Descriptor& d, SceneLayer& l, const char* what,
                                             const char* instead = "not drawn") {
        // Both a missing 'Ptrn' object and an identifier that is not text fail here with a note;
        // `instead` tells the reader what is drawn in its place.
        const Descriptor* p = object(d, "Ptrn");
        const DescriptorValue* id = p ? p->find("Idnt") : nullptr;
        if (!id || id->kind != "TEXT") {
            note(l, std::string(what) + " names no pattern; " + instead);
            return std::nullopt;
        }
        PatternPaint paint;
        // Trailing NUL characters are stripped so the identifier matches the keys of the pattern
        // table.
        std::string key = utf16ToUtf8(id->text);
        while (!key.empty() && key.back() == '\0') key.pop_back();
        paint.pattern = patterns_.find(key);
        // The note names the pattern by its 'Nm  ' text when present, else by its identifier, and
        // lists each problem the pattern table met while loading.
        if (!paint.pattern) {
            // Presets are named "$$$/Presets/.../TieDye=Tie Dye": the part after '='.
            const DescriptorValue* nm = p->find("Nm  ");
            std::string name = nm && nm->kind == "TEXT" ? utf16ToUtf8(nm->text) : key;
            while (!name.empty() && name.back() == '\0') name.pop_back();
            if (const auto eq = name.rfind('='); eq != std::string::npos) name.erase(0, eq + 1);
            std::string why = "is not among the document's patterns";
            for (const std::string& problem : patterns_.problems) why += "; " + problem;
            note(l, std::string(what) + ": its pattern '" + name + "' " + why + "; " + instead);
            return std::nullopt;
        }
        // Scale in percent is held to 1..1000 and made a factor: 50 becomes 0.5, 5000 becomes 10.
        paint.scale = std::clamp(number(d, "Scl ", 100), 1.0, 1000.0) / 100.0;
        // Any scale other than 100 % is noted, since it needs resampling; 0.5 writes "scaled to 50
        // %".
        if (std::fabs(paint.scale - 1.0) > 1e-6) {
            char pct[32];
            std::snprintf(pct, sizeof pct, "%g", paint.scale * 100);
            note(l, std::string(what) + " is scaled to " + pct +
                        " %, which is resampled close to Photoshop's pixels, not as them");
        }
        paint.linked = flag(d, "Algn", true);
        const Descriptor* phase = object(d, "phase");
        // The phase is read from 'phase', or failing that 'Ofst'; each axis is clamped to ±1e6 so
        // later pixel arithmetic stays within range.
        if (!phase) phase = object(d, "Ofst");
        if (phase) {
            paint.phaseX = std::clamp(number(*phase, "Hrzn", 0), -1e6, 1e6);
            paint.phaseY = std::clamp(number(*phase, "Vrtc", 0), -1e6, 1e6);
        }
        return paint;
    }

    // The effect objects under a key, in drawing order: a single one ('DrSh') or a list
    // ('dropShadowMulti'). Photoshop lists several of a kind top-most first, so the list is
    // drawn from its end (ag-psd-multiple-strokes-test.psd: four strokes, the first on top).
    static std::vector<const Descriptor*> effectObjects(const Descriptor& fx, const char* single,
                                                        const char* multi) {
        // When the multi key is present, the single key is ignored, even if the list is empty or
        // holds no objects.
        std::vector<const Descriptor*> out;
        if (const DescriptorValue* list = fx.find(multi)) {
            for (auto it = list->list.rbegin(); it != list->list.rend(); ++it)
                if (it->kind == "Objc") out.push_back(&it->object);
        } else if (const Descriptor* o = object(fx, single)) {
            out.push_back(o);
        }
        // An effect without 'enab' counts as enabled; disabled ones are dropped here so no caller
        // sees them.
        std::erase_if(out, [](const Descriptor* d) { return !flag(*d, "enab", true); });
        return out;
    }

    // Blocks are tried in the order lmfx, lfx2, lfxs; the first found is the only one read.
    void effects(const LayerRecord& rec, SceneLayer& l) {
        // The newer effects block: 'lmfx' with several effects of a kind, 'lfx2', or 'lfxs'
        // (groups, psd-tools-effects_shape-fx.psd).
        const TaggedBlock* block = rec.find("lmfx");
        if (!block) block = rec.find("lfx2");
        if (!block) block = rec.find("lfxs");
        if (!block) {
            if (rec.find("lrFX"))
                note(l, "effects stored only in the old 'lrFX' form are not drawn");
            return;
        }
        Descriptor fx;
        try {
            // The descriptor starts four bytes into the block; a block that fails to parse costs
            // the layer all its effects, with a note, rather than the whole document.
            fx = blockDescriptor(source_, *block, 4);
        } catch (const FormatError& e) {
            note(l, "its effects ('" + block->key + "') cannot be read (" + e.description() +
                        "); drawn without them");
            return;
        }
        // With the master switch off the layer draws no effects and no note is written.
        if (!flag(fx, "masterFXSwitch", true)) return;
        // Sizes and distances are drawn as stored: the block's scale ('Scl ') is not applied
        // (psd-tools-effects_double-stroke-effects.psd, scale 208 %, has strokes of size 1 drawn
        // one pixel wide).
        for (const Descriptor* d : effectObjects(fx, "DrSh", "dropShadowMulti")) {
            DropShadow s;
            s.mode = modeOf(*d, l, "its drop shadow");
            s.opacity = fraction(*d, "Opct", 75);
            s.colour = colourOf(*d, "Clr ");
            // With 'uglg' set (the default) the document's global angle wins over the shadow's own
            // 'lagl'.
            s.angle = flag(*d, "uglg", true) ? globalAngle_ : number(*d, "lagl", 120);
            s.distance = pixels(*d, "Dstn", 5, 30000);
            s.spread = number(*d, "Ckmt", 0);
            s.size = pixels(*d, "blur", 5, 1000);
            s.knockout = flag(*d, "layerConceals", true);
            // A missing or unreadable contour becomes a default Contour.
            s.contour = readContour(*d, "TrnS").value_or(Contour());
            s.noise = noise(*d, l, "its drop shadow");
            l.effects.shadows.push_back(std::move(s));
        }
        // Pattern overlays lie beneath the colour and gradient overlays.
        for (const Descriptor* d : effectObjects(fx, "patternFill", "patternFillMulti")) {
            Overlay o;
            o.mode = modeOf(*d, l, "its pattern overlay");
            o.opacity = fraction(*d, "Opct", 100);
            o.pattern = patternPaint(*d, l, "its pattern overlay");
            // A pattern overlay whose pattern cannot be found is dropped, its note already written
            // by patternPaint.
            if (o.pattern) l.effects.overlays.push_back(std::move(o));
        }
        // Inner shadows, glows and satins go to lists of their own, so reading them here does not
        // disturb the overlays' order.
        lightEffects(fx, l);
        for (const Descriptor* d : effectObjects(fx, "SoFi", "solidFillMulti")) {
            Overlay o;
            o.mode = modeOf(*d, l, "its colour overlay");
            o.opacity = fraction(*d, "Opct", 100);
            o.colour = colourOf(*d, "Clr ");
            l.effects.overlays.push_back(std::move(o));
        }
        for (const Descriptor* d : effectObjects(fx, "GrFl", "gradientFillMulti")) {
            Overlay o;
            o.mode = modeOf(*d, l, "its gradient overlay");
            o.opacity = fraction(*d, "Opct", 100);
            o.gradient = gradient(*d, l, "its gradient overlay");
            if (o.gradient) l.effects.overlays.push_back(std::move(o));
        }
        // Bevels come only from the single key, and each enabled one overwrites the last, so a
        // layer keeps at most one.
        for (const Descriptor* d : effectObjects(fx, "ebbl", "")) l.effects.bevel = bevel(*d, l);
        for (const Descriptor* d : effectObjects(fx, "FrFX", "frameFXMulti")) {
            Stroke s;
            s.mode = modeOf(*d, l, "its stroke");
            s.opacity = fraction(*d, "Opct", 100);
            s.size = pixels(*d, "Sz  ", 3, 1000);
            const std::string style = enumValue(*d, "Styl");
            // Any style other than these two keeps the Stroke's default position.
            if (style == "InsF")
                s.position = Stroke::Position::Inside;
            else if (style == "CtrF")
                s.position = Stroke::Position::Center;
            // The solid colour is read even for gradient and pattern strokes, since it is what is
            // drawn when their paint cannot be.
            s.colour = colourOf(*d, "Clr ");
            const std::string paint = enumValue(*d, "PntT");
            if (paint == "Ptrn") {
                // Drawn in its solid colour when its pattern cannot be.
                s.pattern = patternPaint(*d, l, "its pattern stroke", "drawn in its solid colour");
            } else if (!paint.empty() && paint != "SClr") {
                // What cannot be drawn is noted, saying what is drawn instead: the stroke's own
                // solid colour.
                bool noise = false;
                std::optional<Gradient> g;
                if (paint == "GrFl") g = gradient(*d, l, "its stroke", &noise);
                if (g) {
                    s.shapeBurst = enumValue(*d, "Type") == "shapeburst";
                    s.gradient = std::move(g);
                } else {
                    // The reason is chosen by case: paint other than 'GrFl' is unknown; 'GrFl'
                    // flagged by gradient() as noise is a noise gradient; any other 'GrFl' failure
                    // (no stops or no 'Grad') is a gradient without colours.
                    const char* fill = paint != "GrFl" ? "an unknown paint"
                                       : noise         ? "a noise gradient"
                                                       : "a gradient without colours";
                    note(l, std::string("its stroke is filled with ") + fill +
                                ", drawn in its solid colour");
                }
            }
            l.effects.strokes.push_back(std::move(s));
        }
    }

    // Unrecognised style or technique values keep the Bevel's defaults.
    Bevel bevel(const Descriptor& d, SceneLayer& l) {
        Bevel b;
        const std::string style = enumValue(d, "bvlS");
        if (style == "OtrB")
            b.style = Bevel::Style::Outer;
        else if (style == "Embs")
            b.style = Bevel::Style::Emboss;
        else if (style == "PlEb")
            b.style = Bevel::Style::Pillow;
        else if (style == "strokeEmboss")
            b.style = Bevel::Style::Stroke;
        const std::string technique = enumValue(d, "bvlT");
        if (technique == "PrBL")
            b.technique = Bevel::Technique::ChiselHard;
        else if (technique == "Slmt")
            b.technique = Bevel::Technique::ChiselSoft;
        // Within the dialog's ranges: depth 1 to 1000 %, size up to 250 pixels, soften to 16.
        b.depth = std::clamp(number(d, "srgR", 100), 0.0, 1000.0) / 100.0;
        b.up = enumValue(d, "bvlD") != "Out ";
        b.size = pixels(d, "blur", 5, 250);
        b.soften = pixels(d, "Sftn", 0, 16);
        const bool global = flag(d, "uglg", true);
        b.angle = global ? globalAngle_ : number(d, "lagl", 120);
        // The altitude, global or the bevel's own, is held to 0..90 degrees.
        b.altitude = std::clamp(global ? globalAltitude_ : number(d, "Lald", 30), 0.0, 90.0);
        if (auto c = readContour(d, "TrnS")) b.gloss = std::move(*c);
        // A shape contour is read only when 'useShape' is set; otherwise b.contour keeps its
        // default.
        if (flag(d, "useShape", false)) {
            b.contour = readContour(d, "MpgS");
            b.contourRange = fraction(d, "Inpr", 100);
        }
        b.highlightMode = modeOf(d, l, "its bevel's highlight", "hglM");
        b.shadowMode = modeOf(d, l, "its bevel's shadow", "sdwM");
        // modeOf gives Normal for an absent key, so these lines put back the bevel's own defaults:
        // Screen for the highlight and Multiply for the shadow.
        if (enumValue(d, "hglM").empty()) b.highlightMode = BlendMode::Screen;
        if (enumValue(d, "sdwM").empty()) b.shadowMode = BlendMode::Multiply;
        b.highlightColour = colourOf(d, "hglC");
        // colourOf gives zeros for an absent colour, which suits the shadow but not the highlight,
        // whose default is white converted to the document's mode.
        if (!object(d, "hglC")) {
            DescribedColour white;
            white.v[0] = white.v[1] = white.v[2] = 1.0;
            b.highlightColour =
                documentColour(white, file_.header.mode, file_.header.depth,
                               colourChannelsOf(file_.header.mode, file_.header.channels));
        }
        b.shadowColour = colourOf(d, "sdwC");
        b.highlightOpacity = fraction(d, "hglO", 75);
        b.shadowOpacity = fraction(d, "sdwO", 75);
        // The texture's pattern would raise and lower the bevel's surface; no document here
        // shows Photoshop's pixels for one.
        if (flag(d, "useTexture", false)) note(l, "the texture of its Bevel & Emboss is not drawn");
        return b;
    }

    // An effect's noise as 0..1, noted: its density is Photoshop's, its pattern our own.
    double noise(const Descriptor& d, SceneLayer& l, const char* what) {
        // 'Nose' goes through fraction() with default 0, so an effect without it draws no noise
        // and writes no note.
        const double n = fraction(d, "Nose", 0);
        if (n > 0)
            note(l, std::string("the noise of ") + what + " is drawn with a pattern of its own");
        return n;
    }

    void lightEffects(const Descriptor& fx, SceneLayer& l) {
        // Reads the same fields as drop shadows, except that choke is held to 0..100 and there is
        // no knockout flag.
        for (const Descriptor* d : effectObjects(fx, "IrSh", "innerShadowMulti")) {
            InnerShadow s;
            s.mode = modeOf(*d, l, "its inner shadow");
            s.opacity = fraction(*d, "Opct", 75);
            s.colour = colourOf(*d, "Clr ");
            s.angle = flag(*d, "uglg", true) ? globalAngle_ : number(*d, "lagl", 120);
            s.distance = pixels(*d, "Dstn", 5, 30000);
            s.choke = std::clamp(number(*d, "Ckmt", 0), 0.0, 100.0);
            s.size = pixels(*d, "blur", 5, 1000);
            s.contour = readContour(*d, "TrnS").value_or(Contour());
            s.noise = noise(*d, l, "its inner shadow");
            l.effects.innerShadows.push_back(std::move(s));
        }
        // Outer glows are drawn beneath the layer, inner ones above it; each keeps its kind.
        for (const char* key : {"OrGl", "IrGl"}) {
            // The two keys differ in their first letter, so 'I' marks the inner glow.
            const bool inner = key[0] == 'I';
            const char* what = inner ? "its inner glow" : "its outer glow";
            for (const Descriptor* d : effectObjects(fx, key, "")) {
                Glow g;
                g.inner = inner;
                g.mode = modeOf(*d, l, what);
                g.opacity = fraction(*d, "Opct", 75);
                g.colour = colourOf(*d, "Clr ");
                // A glow's gradient is read only when it has one; a noise gradient leaves
                // g.gradient empty, so the solid colour read above is drawn.
                if (object(*d, "Grad")) {
                    bool noisy = false;
                    g.gradient = gradient(*d, l, what, &noisy);
                    if (noisy)
                        note(l, std::string(what) +
                                    " has a noise gradient, drawn in its solid colour");
                    // Jitter only matters across a gradient's colours, so it is read and noted
                    // only when a drawable gradient exists.
                    if (g.gradient && number(*d, "ShdN", 0) > 0) {
                        g.jitter = fraction(*d, "ShdN", 0);
                        note(l, std::string("the jitter of ") + what +
                                    " is drawn with a pattern of its own");
                    }
                }
                g.precise = enumValue(*d, "GlwT") == "PrBL";
                g.spread = std::clamp(number(*d, "Ckmt", 0), 0.0, 100.0);
                g.size = pixels(*d, "blur", 5, 1000);
                // Only inner glows can start from the centre; 'SrcC' on an outer glow is ignored.
                g.fromCentre = inner && enumValue(*d, "glwS") == "SrcC";
                g.contour = readContour(*d, "TrnS").value_or(Contour());
                // The range in percent is held to 1..100 and made a fraction: the default 50
                // becomes 0.5.
                g.range = std::clamp(number(*d, "Inpr", 50), 1.0, 100.0) / 100.0;
                g.noise = noise(*d, l, what);
                l.effects.glows.push_back(std::move(g));
            }
        }
        for (const Descriptor* d : effectObjects(fx, "ChFX", "")) {
            Satin s;
            s.mode = modeOf(*d, l, "its satin");
            s.opacity = fraction(*d, "Opct", 50);
            s.colour = colourOf(*d, "Clr ");
            // A satin's angle is always its own 'lagl', never the global light.
            s.angle = number(*d, "lagl", 19);
            s.distance = pixels(*d, "Dstn", 11, 30000);
            s.size = pixels(*d, "blur", 14, 1000);
            s.contour = readContour(*d, "MpgS").value_or(Contour());
            s.invert = flag(*d, "Invr", true);
            l.effects.satins.push_back(std::move(s));
        }
    }

    // `index` addresses both file_.records and pixels_.layers, which are taken to run in parallel;
    // at() throws if either is short.
    SceneLayer layer(std::size_t index, bool group) {
        const LayerRecord& rec = file_.records.at(index);
        const psd::LayerPixelInfo& px = pixels_.layers.at(index);
        SceneLayer l;
        l.record = index;
        l.label = rec.label();
        // Opacity is a byte: 255 gives 1.0, 128 about 0.502.
        l.opacity = px.opacity / 255.0f;
        l.hidden = px.hidden();
        l.clipped = px.clipping != 0;
        l.pixelsIrrelevant = px.pixelDataIrrelevant();
        std::string key = px.blendKey;
        if (group) {
            l.kind = LayerKind::Group;
            // The divider block repeats the group's mode, pass-through included.
            if (const TaggedBlock* b = rec.find("lsct"); b && b->length >= 12) {
                ByteReader r(source_, b->dataOffset, b->dataEnd());
                r.skip(8);
                key = r.fourCC();
            }
        }
        if (auto m = blendModeFromKey(key)) {
            l.mode = *m;
        } else {
            note(l, "the unknown blend mode '" + key + "' is drawn as Normal");
        }
        // Pass-through only means something for a group; any other layer claiming it is drawn
        // Normal.
        if (l.mode == BlendMode::PassThrough && !group) l.mode = BlendMode::Normal;
        if (l.mode == BlendMode::Dissolve)
            note(l, "Dissolve is drawn with a pattern of its own, not Photoshop's");
        // Fill opacity is a byte like opacity; without 'iOpa' l.fill keeps its default.
        if (const TaggedBlock* b = rec.find("iOpa"); b && b->length >= 1) {
            ByteReader r(source_, b->dataOffset, b->dataEnd());
            l.fill = r.u8() / 255.0f;
        }
        if (const TaggedBlock* b = rec.find("infx"); b && b->length >= 1) {
            ByteReader r(source_, b->dataOffset, b->dataEnd());
            l.interiorAsGroup = r.u8() != 0;
        }
        if (!group) {
            // classifyFill runs after the text check, so a kind it sets (fill, adjustment, pixel)
            // replaces Text.
            if (rec.find("TySh") || rec.find("tySh")) l.kind = LayerKind::Text;
            classifyFill(rec, l);
            l.shape = rec.find("vscg") || rec.find("vstk");
        }
        // 'vmsk' is tried before 'vsms'; the first found is the only one used, and the loop stops
        // even when that one cannot be read, leaving the layer without a mask.
        for (const psd::FourCC key4 : {psd::FourCC("vmsk"), psd::FourCC("vsms")}) {
            if (const TaggedBlock* b = rec.find(key4)) {
                try {
                    l.vectorMask =
                        psd::readVectorPath(source_, *b, file_.header.width, file_.header.height);
                } catch (const FormatError& e) {
                    note(l, "its vector mask cannot be read (" + e.description() + ")");
                }
                break;
            }
        }
        // Artboards are read only for groups; effects and blending options are read for every
        // layer, groups included.
        if (group) artboard(rec, l);
        effects(rec, l);
        blendingOptions(rec, px, l);
        return l;
    }

    // A block's first byte; `fallback` when the block is absent or empty.
    int byteOf(const LayerRecord& rec, psd::FourCC key, int fallback) {
        const TaggedBlock* b = rec.find(key);
        if (!b || b->length < 1) return fallback;
        ByteReader r(source_, b->dataOffset, b->dataEnd());
        return r.u8();
    }

    // Absent blocks take Photoshop's defaults: clipped layers blended as a group, transparency
    // shaping the layer, masks not hiding effects, every channel, no knockout.
    void blendingOptions(const LayerRecord& rec, const psd::LayerPixelInfo& px, SceneLayer& l) {
        BlendingOptions& o = l.options;
        const bool ranges = std::any_of(px.blendingRanges.begin(), px.blendingRanges.end(),
                                        [](const psd::BlendingRange& r) { return !r.passesAll(); });
        if (ranges) o.blendIf = px.blendingRanges;
        // Knockout byte: 0 none, 1 shallow, 2 deep; any other value is noted and drawn without
        // knockout.
        switch (byteOf(rec, "knko", 0)) {
            case 0:
                break;
            case 1:
                o.knockout = Knockout::Shallow;
                break;
            case 2:
                o.knockout = Knockout::Deep;
                break;
            default:
                note(l, "its knockout setting is unknown; drawn without knockout");
                break;
        }
        // Each byte is read as a flag, so any non-zero value counts as set; absent blocks give the
        // defaults listed above.
        o.clippedAsGroup = byteOf(rec, "clbl", 1) != 0;
        o.transparencyShapes = byteOf(rec, "tsly", 1) != 0;
        o.maskHidesEffects = byteOf(rec, "lmgm", 0) != 0;
        o.vectorMaskHidesEffects = byteOf(rec, "vmgm", 0) != 0;
        if (const TaggedBlock* b = rec.find("brst")) {
            // The channels left out of the blend, by number.
            ByteReader r(source_, b->dataOffset, b->dataEnd());
            const int n = colourChannelsOf(file_.header.mode, file_.header.channels);
            // The block is a run of 32-bit channel numbers; numbers at or past the colour channel
            // count are dropped, a repeated one is kept once, and trailing bytes under four are
            // ignored.
            while (r.remaining() >= 4) {
                const std::uint32_t c = r.u32();
                if (c < std::uint32_t(n) && std::find(o.keptChannels.begin(), o.keptChannels.end(),
                                                      int(c)) == o.keptChannels.end())
                    o.keptChannels.push_back(int(c));
            }
        }
    }

    // 'artb' is preferred over 'abdd'; a missing or unreadable block, or one without
    // 'artboardRect', leaves the layer with no artboard.
    void artboard(const LayerRecord& rec, SceneLayer& l) {
        const TaggedBlock* b = rec.find("artb");
        if (!b) b = rec.find("abdd");
        if (!b) return;
        Descriptor d;
        try {
            d = blockDescriptor(source_, *b, 0);
        } catch (const FormatError& e) {
            note(l, "its artboard data cannot be read (" + e.description() + ")");
            return;
        }
        const Descriptor* r = object(d, "artboardRect");
        if (!r) return;
        // The rectangle's edges are stored as numbers and rounded to the nearest pixel: 99.5
        // becomes 100.
        l.artboard = psd::Rect{std::int32_t(std::lround(number(*r, "Top ", 0))),
                               std::int32_t(std::lround(number(*r, "Left", 0))),
                               std::int32_t(std::lround(number(*r, "Btom", 0))),
                               std::int32_t(std::lround(number(*r, "Rght", 0)))};
        const int n = colourChannelsOf(file_.header.mode, file_.header.channels);
        DescribedColour c;
        // Type 2 keeps the zeroed colour (black), 3 sets no background, 4 uses its stored colour
        // when present; 1, an absent type, a type 4 without a colour and any other value all give
        // white.
        switch (int(number(d, "artboardBackgroundType", 1))) {
            case 2:  // black
                break;
            case 3:  // transparent
                return;
            case 4:
                if (object(d, "Clr ")) {
                    l.artboardBackground = colourOf(d, "Clr ");
                    return;
                }
                [[fallthrough]];
            default:  // white
                c.v[0] = c.v[1] = c.v[2] = 1.0;
                break;
        }
        l.artboardBackground = documentColour(c, file_.header.mode, file_.header.depth, n);
    }

    // The layer becomes an adjustment even when its data cannot be read or applied, with a note
    // saying which.
    void adjustment(const LayerRecord& rec, SceneLayer& l) {
        l.kind = LayerKind::Adjustment;
        const std::string key = adjustmentKey(rec);
        const std::string name = adjustmentName(key);
        try {
            ReadAdjustment a = readAdjustment(source_, rec, file_.header);
            l.adjustment = std::move(a.adjustment);
            if (!l.adjustment)
                note(l, "the adjustment " + name + " is not applied (" + a.whyNot + ")");
            else if (!a.approximated.empty())
                note(l, a.approximated);
        } catch (const FormatError& e) {
            note(l, "its adjustment ('" + key + "') cannot be read (" + e.description() +
                        "); not applied");
        }
    }

    // The record's own fill key wins; otherwise blocks are scanned in order until one is a fill
    // key, and any block naming an adjustment met first makes this an adjustment layer and ends
    // classification.
    void classifyFill(const LayerRecord& rec, SceneLayer& l) {
        psd::FourCC key = rec.fillKey;
        for (const TaggedBlock& b : rec.blocks) {
            if (key != psd::FourCC{}) break;
            if (b.key == "SoCo" || b.key == "GdFl" || b.key == "PtFl") key = b.key;
            if (!adjustmentName(b.key.str()).empty()) {
                adjustment(rec, l);
                return;
            }
        }
        const TaggedBlock* block = key == psd::FourCC{} ? nullptr : rec.find(key);
        try {
            if (key == "SoCo" && block) {
                l.kind = LayerKind::SolidFill;
                const Descriptor d = blockDescriptor(source_, *block, 0);
                l.fillColour = colourOf(d, "Clr ");
            } else if (key == "GdFl" && block) {
                l.kind = LayerKind::GradientFill;
                const Descriptor d = blockDescriptor(source_, *block, 0);
                l.gradientFill = gradient(d, l, "its gradient fill");
            } else if (key == "PtFl") {
                l.kind = LayerKind::PatternFill;
                // Drawn by us only when the layer keeps no pixels of its own.
                if (block && pixels_.layers.at(l.record).rect.empty()) {
                    const Descriptor d = blockDescriptor(source_, *block, 0);
                    l.patternFill = patternPaint(d, l, "its pattern fill");
                }
            }
        } catch (const FormatError& e) {
            note(l, "its fill ('" + key + "') cannot be read (" + e.description() + ")");
        }
        // Smart-object blocks override any fill kind chosen above; the early return for
        // adjustments skips this check.
        if (rec.find("SoLd") || rec.find("PlLd") || rec.find("SoLE"))
            l.kind = LayerKind::Pixel;  // drawn from its stored, transformed pixels
    }

    ByteSource& source_;
    const psd::PsdFile& file_;
    const psd::LayerPixels& pixels_;
    Scene& scene_;
    // Default 30 degrees for both, replaced in the constructor when the document stores its own.
    double globalAngle_ = 30;
    double globalAltitude_ = 30;
    // Filled once in the constructor and looked up by identifier in patternPaint.
    PatternTable patterns_;
};

// Bends the position u within a segment so that u == mid maps to 0.5; mid is clamped away from 0
// and 1 to avoid dividing by zero. With mid 0.25: u 0.25 gives 0.5, u 0.625 gives 0.5 + 0.5 ×
// 0.375 / 0.75 = 0.75.
double midpointCurve(double u, double mid) {
    mid = std::min(0.999, std::max(0.001, mid));
    return u < mid ? 0.5 * u / mid : 0.5 + 0.5 * (u - mid) / (1 - mid);
}

// Where t falls among the stops: the stops on either side and how far towards the second
// (the second stop's midpoint bends the way).
struct Segment {
    const GradientStop* a;
    const GradientStop* b;
    double u;
};

// `stops` must be non-empty and sorted by location. Before the first stop, or past the last, the
// end stop is used alone with u 0; with stops at 0 and 1 and midpoint 0.5, t 0.5 gives u 0.5.
Segment segmentAt(const std::vector<GradientStop>& stops, double t) {
    if (t <= stops.front().location) return {&stops.front(), &stops.front(), 0};
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const GradientStop& a = stops[i - 1];
        const GradientStop& b = stops[i];
        if (t > b.location) continue;
        const double span = b.location - a.location;
        // Two stops at the same location give span 0 and u 1, so the later stop's value is taken,
        // making a hard edge.
        return {&a, &b, span > 0 ? midpointCurve((t - a.location) / span, b.midpoint) : 1.0};
    }
    return {&stops.back(), &stops.back(), 0};
}

}  // namespace

float Gradient::sample(double t, float* out) const {
    // Reversal flips t before clamping, so a reversed gradient at t 0.2 is sampled at 0.8.
    t = std::min(1.0, std::max(0.0, reverse ? 1.0 - t : t));
    const Segment c = segmentAt(colours, t);
    // `out` must hold as many floats as the first colour stop has channels.
    for (std::size_t i = 0; i < c.a->colour.size(); ++i)
        out[i] = float((1 - c.u) * c.a->colour[i] + c.u * c.b->colour[i]);
    // Without transparency stops the gradient is fully opaque; otherwise the returned opacity is
    // interpolated, midpoints included, like the colours.
    if (transparency.empty()) return 1.0f;
    const Segment a = segmentAt(transparency, t);
    return float((1 - a.u) * a.a->opacity + a.u * a.b->opacity);
}

// Photoshop moves a drop shadow by whole pixels, the nearest to its distance along the angle
// ('drop shadow' of ag-psd-read-write_effects_src.psd: 5 pixels at 132 degrees land 3 right and
// 4 down, its pixels within 0.6 levels of a Gaussian's shadow moved so, 3.3 moved by 3.35, 3.72).
double DropShadow::dx() const {
    // Cosine is negated so the shadow falls away from the light; at 90 degrees and distance 5, dx
    // is 0 and dy is 5, straight down.
    return std::round(-distance * std::cos(angle * std::numbers::pi / 180.0));
}

double DropShadow::dy() const {
    return std::round(distance * std::sin(angle * std::numbers::pi / 180.0));
}

// For size 5 the reach is ceil(5 × 1.3 + 2) = ceil(8.5) = 9 pixels.
std::int32_t DropShadow::blurReach() const {
    // A shadow's blur fades out within about 1.3 times its size.
    return std::int32_t(std::ceil(size * 1.3 + 2));
}

namespace {

// `r` moved by (dx, dy), the edges `grow` further out on the right and bottom; saturated as
// inflate() saturates, for rectangles from files.
Rect moved(const Rect& r, std::int64_t dx, std::int64_t dy, std::int32_t grow) {
    // An empty rectangle stays empty instead of being moved into a non-empty one.
    if (r.empty()) return {};
    const auto sat = [](std::int64_t v) {
        // Coordinates are held within half the 32-bit range, so later sums of two of them cannot
        // overflow.
        return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    return {sat(r.top + dy), sat(r.left + dx), sat(r.bottom + dy + grow), sat(r.right + dx + grow)};
}

}  // namespace

// dx() and dy() are already whole, so floor leaves them unchanged; the one-pixel grow covers the
// right and bottom neighbours that bilinear weights touch.
Rect DropShadow::landing(const Rect& from) const {
    // The whole pixels of the offset, and one more for the fraction's bilinear weights.
    return moved(from, std::int64_t(std::floor(dx())), std::int64_t(std::floor(dy())), 1);
}

// The inverse of landing, widened by one pixel on every side: for dx 3, dy 4 and a target of top
// 0, left 0, bottom 10, right 10, the source is top −5, left −4, bottom 6, right 7.
Rect DropShadow::source(const Rect& to) const {
    return moved(to, -std::int64_t(std::floor(dx())) - 1, -std::int64_t(std::floor(dy())) - 1, 1);
}

// The widest stroke plus two pixels, rounded up: strokes of size 3 and 1.5 give 5. No strokes give
// 0.
std::int32_t Effects::strokeReach() const {
    double r = 0;
    for (const Stroke& s : strokes) r = std::max(r, s.size + 2);
    return std::int32_t(std::ceil(r));
}

// A stroke-emboss bevel is drawn on the stroke, so it reaches as far again as the strokes do.
std::int32_t Effects::bevelReach() const {
    if (!bevel) return 0;
    return bevel->reach() + (bevel->style == Bevel::Style::Stroke ? strokeReach() : 0);
}

// An empty content rectangle has no effects to draw; otherwise the largest of the stroke, outer
// bevel and glow reaches pads it, and each drop shadow's landing, padded by its blur, is added.
Rect Effects::extent(const Rect& content) const {
    if (content.empty()) return {};
    // An inner bevel draws within the shape; the others around its edge as well.
    const bool bevelOutside = bevel && bevel->style != Bevel::Style::Inner;
    Rect r =
        inflate(content, std::max({strokeReach(), bevelOutside ? bevelReach() : 0, glowReach()}));
    for (const DropShadow& s : shadows) r = unite(r, inflate(s.landing(content), s.blurReach()));
    return r;
}

// buildLayerTree turns the flat records into nodes; the Reader adds notes to `scene` as it reads,
// and the scene is returned holding both.
Scene readScene(ByteSource& source, const psd::PsdFile& file, const psd::LayerPixels& pixels) {
    Scene scene;
    Reader reader(source, file, pixels, scene);
    scene.layers = reader.layers(psd::buildLayerTree(file.records));
    return scene;
}

}  // namespace typhalor::composite
