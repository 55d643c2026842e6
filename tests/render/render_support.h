#pragma once

#include <memory>
#include <string>
#include <vector>

#include "psd/type_data.h"
#include "render/font_face.h"
#include "render/layout.h"
#include "render/text_renderer.h"

// Type data made in code and the installed Liberation faces, for the renderer's tests.
namespace typhalor::testing {

// The installed fonts by PostScript name, read once.
std::shared_ptr<const render::CatalogueFontSource> installedFonts();
// True when the Liberation faces the tests draw with are installed.
bool haveLiberation();

#define REQUIRE_LIBERATION()                  \
    if (!typhalor::testing::haveLiberation()) \
    GTEST_SKIP() << "Liberation fonts not installed (fonts-liberation)"

// One run of text in one style.
struct RunSpec {
    std::u16string text;
    psd::CharacterStyle style;
};

psd::CharacterStyle sans(double size, psd::TextColor color = {1, {0, 0, 0}});

// Point text at the origin (identity transform), one paragraph run per paragraph, all with
// `para`. Paragraphs are separated by '\r' inside the runs' texts; the closing CR is added.
psd::TypeData pointText(const std::vector<RunSpec>& runs, psd::ParagraphStyle para = {});
psd::TypeData boxText(const std::vector<RunSpec>& runs, double width, double height,
                      psd::ParagraphStyle para = {});

// Lays out with the installed faces.
class Layouts {
public:
    Layouts();
    render::TextLayout operator()(const psd::TypeData& type, render::LayoutOptions o = {});
    render::FaceCache& cache() { return cache_; }
    const render::Face& face(const std::string& postScriptName);

private:
    render::FaceCache cache_;
};

}  // namespace typhalor::testing
