#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "composite/compositor.h"
#include "composite/display.h"
#include "composite/png.h"
#include "core/runtime_error.h"
#include "psd/document.h"
#include "psd/save.h"

namespace typhalor::cli {
namespace {

const char* const RenderUsage =
    "Usage: typhalor-cli render [--stored | --layer N] [--notes] DOC -o PNG\n"
    "\n"
    "Draws a Photoshop document (PSD or PSB) from its layers, as Photoshop composites them,\n"
    "and writes it as an 8-bit RGBA PNG in sRGB (colour modes other than RGB are converted as\n"
    "Photoshop shows them; CMYK by the plain formula, not through a colour profile).\n"
    "\n"
    "  -o PNG       the PNG to write (written whole or not at all)\n"
    "  --stored     write the merged image the document stores instead of drawing it\n"
    "  --layer N    write only layer N's own pixels (colour and transparency, no masks or\n"
    "               effects); layers are numbered from 1 at the bottom, as in messages\n"
    "  --notes      list on standard error what the drawing leaves out or approximates\n"
    "               (adjustment layers, effects it does not draw, ...)\n"
    "  --help       show this help\n"
    "\n"
    "Exit status: 0 written, 1 the document could not be read or the PNG not written, 2 usage\n"
    "error.\n";

// Rows drawn at a time: bounded memory however large the document.
constexpr std::int64_t BandPixels = std::int64_t{1} << 22;

// Runs f; a format error gets the document's name in front, as the editor names it.
template <class F>
void naming(const std::string& document, F&& f) {
    try {
        f();
    } catch (const FormatError& e) {
        throw FormatError(document + ": " + e.description());
    }
}

int usageError(Streams io, const std::string& what) {
    io.err << "typhalor-cli render: " << what << "\n\n" << RenderUsage;
    return 2;
}

void writeImage(const composite::Image& image, ByteSource& source, const psd::PsdFile& file,
                composite::PngWriter& png) {
    png.write(composite::toRgba8(image, source, file));
}

}  // namespace

int runRender(const std::vector<std::string>& args, Streams io) {
    std::string input, output;
    bool stored = false, notes = false;
    std::optional<std::size_t> layer;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            io.out << RenderUsage;
            return 0;
        } else if (a == "-o" || a == "--output") {
            if (++i >= args.size()) return usageError(io, a + " needs a file name");
            output = args[i];
        } else if (a == "--stored") {
            stored = true;
        } else if (a == "--notes") {
            notes = true;
        } else if (a == "--layer") {
            if (++i >= args.size()) return usageError(io, "--layer needs a number");
            std::size_t used = 0;
            unsigned long n = 0;
            try {
                n = std::stoul(args[i], &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != args[i].size() || n == 0)
                return usageError(io, "--layer takes a layer number from 1, not '" + args[i] + "'");
            layer = n;
        } else if (!a.empty() && a[0] == '-') {
            return usageError(io, "unknown option '" + a + "'");
        } else if (input.empty()) {
            input = a;
        } else {
            return usageError(io, "one document at a time ('" + a + "' is one too many)");
        }
    }
    if (input.empty()) return usageError(io, "no document given");
    if (output.empty()) return usageError(io, "no output given (-o PNG)");
    if (stored && layer) return usageError(io, "--stored and --layer exclude each other");

    try {
        auto source = std::make_unique<FileSource>(input);
        psd::PsdFile file;
        naming(input, [&] { file = psd::readPsd(*source); });
        psd::AtomicFile out(output);
        std::unique_ptr<composite::Compositor> comp;
        if (!stored)
            naming(input, [&] { comp = std::make_unique<composite::Compositor>(*source, file); });
        if (layer) {
            if (*layer > file.records.size())
                throw RuntimeError(err::SubscriptOutOfRange,
                                   input + " has " + std::to_string(file.records.size()) +
                                       " layers; there is no layer " + std::to_string(*layer));
            const std::size_t record = *layer - 1;
            const psd::LayerRecord& rec = file.records[record];
            if (rec.section != psd::SectionType::None)
                throw RuntimeError(err::InvalidProcedureCall,
                                   input + ": " + rec.label() + " is a group, which has no pixels");
            const composite::Image img = comp->layerImage(record);
            if (img.empty()) {
                const auto n = comp->notes();
                throw RuntimeError(
                    err::InvalidProcedureCall,
                    input + ": " + (n.empty() ? rec.label() + " has no pixels" : n.back()));
            }
            composite::PngWriter png(out, std::int32_t(img.width()), std::int32_t(img.height()),
                                     false);
            writeImage(img, *source, file, png);
            png.finish();
        } else {
            const auto width = std::int32_t(file.header.width);
            const auto height = std::int32_t(file.header.height);
            const std::int32_t band =
                std::int32_t(std::max<std::int64_t>(1, BandPixels / std::max(1, width)));
            composite::PngWriter png(out, width, height, false);
            for (std::int32_t top = 0; top < height; top += band) {
                const psd::Rect region{top, 0, std::min(height, top + band), width};
                if (stored) {
                    naming(input, [&] {
                        writeImage(composite::readMergedImage(*source, file, true, region), *source,
                                   file, png);
                    });
                } else {
                    writeImage(comp->composite(region), *source, file, png);
                }
            }
            png.finish();
        }
        out.commit();
        if (comp && notes)
            for (const std::string& n : comp->notes()) io.err << input << ": " << n << "\n";
    } catch (const RuntimeError& e) {
        io.err << "typhalor-cli render: " << e.description() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace typhalor::cli
