#include "render/text_renderer.h"

#include "core/runtime_error.h"
#include "render/font_face.h"
#include "render/layout.h"
#include "render/rasterize.h"

namespace typhalor::render {

CatalogueFontSource::CatalogueFontSource(fonts::FontCatalogue catalogue,
                                         std::map<std::string, std::string> substitutes)
    : substitutes_(std::move(substitutes)) {
    // The first file of a name wins, as in the catalogue's own look-ups.
    for (const auto& face : catalogue.faces())
        if (!face.postScriptName.empty())
            byName_.emplace(face.postScriptName, FontFile{face.path, 0});
}

std::optional<std::string> CatalogueFontSource::faceName(const std::string& postScriptName) const {
    if (byName_.count(postScriptName)) return postScriptName;
    const auto sub = substitutes_.find(postScriptName);
    if (sub != substitutes_.end() && byName_.count(sub->second)) return sub->second;
    return std::nullopt;
}

std::optional<FontFile> CatalogueFontSource::find(const std::string& postScriptName) const {
    const auto name = faceName(postScriptName);
    if (!name) return std::nullopt;
    FontFile file = byName_.at(*name);
    file.substitute = *name != postScriptName;
    return file;
}

std::map<std::string, std::string> metricCompatibleSubstitutes(SubstituteFaces faces) {
    const bool croscore = faces == SubstituteFaces::Croscore;
    const std::string sans = croscore ? "Arimo" : "LiberationSans";
    const std::string serif = croscore ? "Tinos" : "LiberationSerif";
    const std::string mono = croscore ? "Cousine" : "LiberationMono";
    return {
        {"ArialMT", sans},
        {"Arial-BoldMT", sans + "-Bold"},
        {"Arial-ItalicMT", sans + "-Italic"},
        {"Arial-BoldItalicMT", sans + "-BoldItalic"},
        {"TimesNewRomanPSMT", serif},
        {"TimesNewRomanPS-BoldMT", serif + "-Bold"},
        {"TimesNewRomanPS-ItalicMT", serif + "-Italic"},
        {"TimesNewRomanPS-BoldItalicMT", serif + "-BoldItalic"},
        {"CourierNewPSMT", mono},
        {"CourierNewPS-BoldMT", mono + "-Bold"},
        {"CourierNewPS-ItalicMT", mono + "-Italic"},
        {"CourierNewPS-BoldItalicMT", mono + "-BoldItalic"},
    };
}

TextRenderer::TextRenderer(std::shared_ptr<const FontSource> fonts, RenderOptions options)
    : fonts_(std::move(fonts)), options_(options), files_(std::make_shared<FontFiles>()) {}

TextRenderer::~TextRenderer() = default;

// A face cache of its own for one call: one left by an earlier call, or a new one; it goes
// back for the next when the call ends.
class TextRenderer::Lease {
public:
    explicit Lease(TextRenderer& renderer) : renderer_(renderer) {
        {
            const std::lock_guard lock(renderer_.mutex_);
            if (!renderer_.idle_.empty()) {
                held_ = std::move(renderer_.idle_.back());
                renderer_.idle_.pop_back();
            }
        }
        if (!held_) held_ = std::make_unique<FaceCache>(renderer_.files_);
    }
    ~Lease() {
        const std::lock_guard lock(renderer_.mutex_);
        try {
            renderer_.idle_.push_back(std::move(held_));
        } catch (...) {  // out of memory: the cache is dropped, a later call makes another
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    FaceCache& faces() { return *held_; }
    // The faces by PostScript name; raises CannotRender for a font that is not installed.
    FaceLookup lookup() {
        return [this](const std::string& name) {
            const auto file = renderer_.fonts_ ? renderer_.fonts_->find(name) : std::nullopt;
            if (!file) throw CannotRender("the font '" + name + "' is not installed");
            try {
                return FaceChoice{&held_->open(*file), file->substitute};
            } catch (const RuntimeError& e) {
                throw CannotRender("the font '" + name + "' cannot be read: " + e.description());
            }
        };
    }

private:
    TextRenderer& renderer_;
    std::unique_ptr<FaceCache> held_;
};

std::string TextRenderer::boxOverflow(const psd::TypeData& type) {
    if (!type.box) return {};
    Lease lease(*this);
    LayoutOptions layoutOptions;
    layoutOptions.maxCharacters = options_.maxCharacters;
    try {
        return layoutText(type, lease.lookup(), layoutOptions).overflow;
    } catch (const CannotRender&) {
        return {};
    }
}

namespace {

// The anti-aliasing modes drawn by a rule that no Photoshop pixels have confirmed, by the name
// the Character panel gives them; nullptr for smooth and sharp, which were measured.
const char* uncheckedAntiAlias(psd::AntiAlias antiAlias) {
    switch (antiAlias) {
        case psd::AntiAlias::None:
            return "none";
        case psd::AntiAlias::Crisp:
            return "crisp";
        case psd::AntiAlias::Strong:
            return "strong";
        case psd::AntiAlias::PlatformGray:
        case psd::AntiAlias::PlatformLcd:
            return "the platform's";
        default:
            return nullptr;
    }
}

}  // namespace

psd::TextRasterOutcome TextRenderer::rasterize(const psd::TypeData& type) {
    Lease lease(*this);
    FaceCache& faces = lease.faces();
    psd::TextRasterOutcome outcome;
    try {
        LayoutOptions layoutOptions;
        layoutOptions.maxCharacters = options_.maxCharacters;
        const TextLayout layout = layoutText(type, lease.lookup(), layoutOptions);
        outcome.raster =
            render::rasterize(layout, type.transform, type.antiAlias, faces, options_.maxPixels);
        if (type.antiAlias == psd::AntiAlias::Unknown)
            outcome.raster->notes.push_back("the anti-aliasing mode '" + type.antiAliasName +
                                            "' is unknown; drawn as smooth");
        if (const char* mode = uncheckedAntiAlias(type.antiAlias))
            outcome.raster->notes.push_back(
                std::string("anti-aliasing ") + mode + " (" + type.antiAliasName +
                ") is drawn by a rule not checked against Photoshop's pixels: its edges and "
                "weight may differ from Photoshop's");
    } catch (const CannotRender& e) {
        outcome.raster.reset();
        outcome.refusal = e.what();
    }
    return outcome;
}

namespace {

class LazyRenderer : public psd::TextRasterizer {
public:
    explicit LazyRenderer(std::vector<std::string> locations) : locations_(std::move(locations)) {}
    psd::TextRasterOutcome rasterize(const psd::TypeData& type) override {
        std::call_once(once_, [this] {
            renderer_ = std::make_unique<TextRenderer>(
                std::make_shared<CatalogueFontSource>(fonts::FontCatalogue::read(locations_)));
        });
        return renderer_->rasterize(type);
    }

private:
    std::vector<std::string> locations_;
    std::once_flag once_;
    std::unique_ptr<TextRenderer> renderer_;
};

}  // namespace

std::shared_ptr<psd::TextRasterizer> installedFontsRenderer(std::vector<std::string> locations) {
    return std::make_shared<LazyRenderer>(std::move(locations));
}

}  // namespace typhalor::render
