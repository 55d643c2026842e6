#include "render_support.h"

namespace typhalor::testing {

std::shared_ptr<const render::CatalogueFontSource> installedFonts() {
    static const auto fonts =
        std::make_shared<const render::CatalogueFontSource>(fonts::FontCatalogue::read());
    return fonts;
}

bool haveLiberation() {
    return installedFonts()->find("LiberationSans").has_value() &&
           installedFonts()->find("LiberationSerif").has_value();
}

psd::CharacterStyle sans(double size, psd::TextColor color) {
    psd::CharacterStyle s;
    s.font = "LiberationSans";
    s.size = size;
    s.fill = color;
    return s;
}

namespace {

psd::TypeData text(const std::vector<RunSpec>& runs, const psd::ParagraphStyle& para) {
    psd::TypeData d;
    for (const RunSpec& r : runs) {
        d.text += r.text;
        d.characterRuns.push_back({r.text.size(), r.style});
    }
    d.text += u'\r';
    d.characterRuns.back().length += 1;
    // One paragraph run per paragraph, as Photoshop writes them.
    std::size_t start = 0;
    for (std::size_t i = 0; i < d.text.size(); ++i)
        if (d.text[i] == u'\r') {
            d.paragraphRuns.push_back({i + 1 - start, para});
            start = i + 1;
        }
    return d;
}

}  // namespace

psd::TypeData pointText(const std::vector<RunSpec>& runs, psd::ParagraphStyle para) {
    return text(runs, para);
}

psd::TypeData boxText(const std::vector<RunSpec>& runs, double width, double height,
                      psd::ParagraphStyle para) {
    psd::TypeData d = text(runs, para);
    d.box = true;
    d.boxBounds = {0, 0, width, height};
    return d;
}

Layouts::Layouts() = default;

const render::Face& Layouts::face(const std::string& name) {
    const auto file = installedFonts()->find(name);
    if (!file) throw render::CannotRender("the font '" + name + "' is not installed");
    return cache_.open(*file);
}

render::TextLayout Layouts::operator()(const psd::TypeData& type, render::LayoutOptions o) {
    return render::layoutText(
        type,
        [&](const std::string& name) {
            return render::FaceChoice{&face(name), false};
        },
        o);
}

}  // namespace typhalor::testing
