// The time to lay out and draw one text layer, fonts already open (the renderer keeps them).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "psd/document.h"
#include "render/text_renderer.h"

namespace {

using namespace typhalor;

std::shared_ptr<render::TextRenderer> renderer() {
    static const auto r =
        std::make_shared<render::TextRenderer>(std::make_shared<render::CatalogueFontSource>(
            fonts::FontCatalogue::read(), render::metricCompatibleSubstitutes()));
    return r;
}

psd::TypeData fixtureText() {
    const auto doc =
        psd::Document::open((std::filesystem::path(TYPHALOR_FIXTURES_DIR) / "text.psd").string());
    return doc->typeData(1);
}

void draw(benchmark::State& state, const psd::TypeData& type) {
    const auto r = renderer();
    if (!r->rasterize(type).raster) {
        state.SkipWithError("the layer is not drawn");
        return;
    }
    std::size_t pixels = 0;
    for (auto _ : state) {
        const auto o = r->rasterize(type);
        pixels = o.raster->alpha.size();
        benchmark::DoNotOptimize(o);
    }
    state.counters["pixels"] = static_cast<double>(pixels);
}

// text.psd: three lines of 13 px Arial (drawn in Liberation Sans).
void FewLines(benchmark::State& state) {
    draw(state, fixtureText());
}

// The same runs as a 24 px paragraph of about 60 words wrapped in a 400 px box.
void Paragraph(benchmark::State& state) {
    psd::TypeData t = fixtureText();
    std::u16string text;
    for (int i = 0; i < 12; ++i) text += u"The quick brown fox jumps over ";
    text += u"\r";
    t.text = text;
    t.characterRuns.resize(1);
    t.characterRuns[0].length = text.size();
    t.characterRuns[0].style.size = 24;
    t.paragraphRuns.resize(1);
    t.paragraphRuns[0].length = text.size();
    t.box = true;
    t.boxBounds = {0, 0, 400, 1000};
    draw(state, t);
}

// One line at 200 px: large glyphs, many pixels.
void Title(benchmark::State& state) {
    psd::TypeData t = fixtureText();
    t.text = u"Headline\r";
    t.characterRuns.resize(1);
    t.characterRuns[0].length = t.text.size();
    t.characterRuns[0].style.size = 200;
    t.paragraphRuns.resize(1);
    t.paragraphRuns[0].length = t.text.size();
    draw(state, t);
}

BENCHMARK(FewLines)->Unit(benchmark::kMillisecond);
BENCHMARK(Paragraph)->Unit(benchmark::kMillisecond);
BENCHMARK(Title)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
