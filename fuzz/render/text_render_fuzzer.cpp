// Lays out and draws arbitrary type data within the renderer's limits. Two ways in: bytes that
// start as a TySh payload does (version 1) go through the real reader (seeded with the
// fixtures' layers), others make type data field by field (every layout path reachable
// without the parser). Every font name is drawn in Liberation Sans, so that runs always have a
// face. The drawing must stay inside its limits and be consistent: the transparency covers exactly
// the rectangle, and the planes match it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/byte_reader.h"
#include "psd/type_data.h"
#include "render/text_renderer.h"

using namespace typhalor;

namespace {

class AnyNameIsSans : public render::FontSource {
public:
    AnyNameIsSans() {
        const auto catalogue = fonts::FontCatalogue::read({"/usr/share/fonts/truetype/liberation"});
        for (const auto& f : catalogue.faces())
            if (f.postScriptName == "LiberationSans") file_ = render::FontFile{f.path, 0, false};
        if (!file_) std::abort();  // the fuzzer needs fonts-liberation
    }
    std::optional<render::FontFile> find(const std::string& name) const override {
        if (name.empty() || name == "Missing") return std::nullopt;
        return file_;
    }

private:
    std::optional<render::FontFile> file_;
};

render::TextRenderer& renderer() {
    render::RenderOptions o;
    o.maxPixels = 1 << 22;
    o.maxCharacters = 4096;
    static render::TextRenderer r(std::make_shared<AnyNameIsSans>(), o);
    return r;
}

// Type data from bytes: a few numbers, then the text.
psd::TypeData made(ByteReader& in) {
    psd::TypeData d;
    const auto number = [&](double scale) {
        return (static_cast<double>(in.u16()) - 32768.0) / 32768.0 * scale;
    };
    d.box = in.u8() & 1;
    d.boxBounds = {0, 0, number(2000), number(2000)};
    for (double& t : d.transform) t = number(4);
    d.transform[4] = number(5000);
    d.transform[5] = number(5000);
    d.antiAlias = static_cast<psd::AntiAlias>(in.u8() % 8);
    const std::size_t runs = 1 + in.u8() % 4;
    for (std::size_t i = 0; i < runs; ++i) {
        psd::CharacterStyle s;
        s.font = in.u8() % 8 ? "Any" : "Missing";
        s.size = number(300);
        s.autoLeading = in.u8() & 1;
        s.leading = number(500);
        s.tracking = number(2000);
        s.kerning = number(500);
        s.baselineShift = number(200);
        s.horizontalScale = number(4);
        s.verticalScale = number(4);
        const std::uint8_t flags = in.u8();
        s.fauxBold = flags & 1;
        s.fauxItalic = flags & 2;
        s.underline = flags & 4;
        s.strikethrough = flags & 8;
        s.autoKerning = flags & 16;
        s.fontCaps = psd::FontCaps((flags >> 5) % 3);
        s.fontBaseline = psd::FontBaseline(in.u8() % 3);
        s.fill = psd::TextColor{1, {in.u8() / 255.0, in.u8() / 255.0, in.u8() / 255.0}};
        d.characterRuns.push_back({in.u8() % 64u, s});
    }
    psd::ParagraphStyle p;
    p.justification = psd::Justification(in.u8() % 8);
    p.firstLineIndent = number(200);
    p.startIndent = number(200);
    p.endIndent = number(200);
    p.spaceBefore = number(200);
    p.spaceAfter = number(200);
    p.autoLeading = number(4);
    d.paragraphRuns.push_back({in.u8() % 64u, p});
    while (in.remaining() >= 2) d.text.push_back(static_cast<char16_t>(in.u16()));
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    psd::TypeData type;
    try {
        const std::span<const std::uint8_t> bytes(data, size);
        if (size >= 2 && data[0] == 0 && data[1] == 1) {  // a TySh payload: version 1
            type = psd::readTypeData(bytes);
        } else {
            MemorySource source(bytes);
            ByteReader in(source);
            type = made(in);
        }
    } catch (const RuntimeError&) {
        return 0;
    }
    const psd::TextRasterOutcome o = renderer().rasterize(type);
    if (!o.raster) {
        if (o.refusal.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const psd::TextRaster& r = *o.raster;
    const std::size_t area =
        r.empty() ? 0 : static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height());
    if (r.alpha.size() != area) std::abort();
    for (const auto& p : r.planes)
        if (p.coverage.size() != area) std::abort();
    return 0;
}
