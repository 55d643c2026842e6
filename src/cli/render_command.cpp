/*
 * Implements the render subcommand. runRender checks its arguments and the output name, and
 * refuses an output that is the document itself. It then reads the document and opens the output
 * as an AtomicFile. It either writes one layer's own pixels or draws the whole canvas in bands of
 * rows, streamed top to bottom into a PngWriter. Stop signals are polled between bands, and a stop
 * returns 128 plus the signal before commit, so the target is replaced only after a finished PNG.
 * A RuntimeError ends the run with status 1.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/run_signals.h"
#include "composite/compositor.h"
#include "composite/merged_image.h"
#include "composite/png.h"
#include "composite/screen.h"
#include "composite/text_mixing.h"
#include "core/ascii.h"
#include "core/file_identity.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"
#include "fs/durable_file.h"
#include "psd/image_resources.h"
#include "psd/psd_file.h"

namespace typhalor::cli {
namespace {

// Printed to standard output for --help, and to standard error after every usage error.
const char* const RenderUsage =
    "Usage: typhalor-cli render [--stored | --layer N] [--notes] DOC -o PNG\n"
    "\n"
    "Draws a Photoshop document (PSD or PSB) from its layers, as Photoshop composites them,\n"
    "and writes it as an 8-bit RGBA PNG in sRGB (colour modes other than RGB are converted as\n"
    "Photoshop shows them; CMYK by the plain formula, not through a colour profile).\n"
    "\n"
    "  -o PNG       the PNG to write (its name ends in .png; written whole or not at all,\n"
    "               never over the document itself)\n"
    "  --stored     write the merged image the document stores instead of drawing it\n"
    "  --layer N    write only layer N's own pixels (colour and transparency, no masks or\n"
    "               effects); layers and groups are numbered from 1 at the bottom, as in\n"
    "               messages and as Photoshop lists them\n"
    "  --notes      list on standard error what the drawing leaves out or approximates\n"
    "               (effects it does not draw, colour lookups, ...)\n"
    "  --help       show this help\n"
    "\n"
    "Ctrl-C, SIGTERM or SIGHUP stop the drawing: no PNG is written and no temporary file left.\n"
    "On a terminal a long drawing shows its progress.\n"
    "\n"
    "Exit status: 0 written, 1 the document could not be read or the PNG not written, 2 usage\n"
    "error, 128 + the signal when stopped by one.\n";

// Rows drawn at a time: bounded memory however large the document.
constexpr std::int64_t BandPixels = std::int64_t{1} << 22;

// Runs f; a format error gets the document's name in front, as the editor names it.
template <class F>
void naming(const std::string& document, F&& f) {
    try {
        f();
    } catch (const FormatError& e) {
        // Only FormatError is prefixed, for example "a.psd: ..."; other exceptions pass through
        // unchanged.
        throw FormatError(document + ": " + e.description());
    }
}

int usageError(Streams io, const std::string& what) {
    // The message comes first and the whole usage follows; 2 is the usage exit status.
    io.err << "typhalor-cli render: " << what << "\n\n" << RenderUsage;
    return 2;
}

void writeImage(const composite::Image& image, ByteSource& source, const psd::PsdFile& file,
                composite::PngWriter& png) {
    // toRgba8 takes the source and file as well as the image, so the colour conversion can depend
    // on the document.
    png.write(composite::toRgba8(image, source, file));
}

// A layer number as messages give it: digits only (no sign, no spaces), from 1.
std::optional<std::size_t> layerNumber(const std::string& text) {
    // Nine digits at most keeps stoul in range (999,999,999 fits 32 bits). "007" gives 7, while
    // "+7" and " 7" are refused.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isAsciiDigit))
        return std::nullopt;
    const std::size_t n = std::stoul(text);
    // "0" has only digits, so it is refused here, because layers count from 1.
    if (n == 0) return std::nullopt;
    return n;
}

// Handed to RunSignals, whose handler writes it on the first stop.
const char RenderStopMessage[] =
    "typhalor-cli render: stopping: the PNG is not written (interrupt again to stop at once)\n";

// Rows drawn so far, on one line of a terminal, once the drawing has taken a while.
class Progress {
public:
    // Whether standard error is a terminal is decided once, so piped runs never print progress.
    Progress(Streams io, std::int32_t rows) : io_(io), rows_(rows), shown_(isTerminal(io.err)) {}
    ~Progress() {
        // The line is wiped only if progress was ever written, so quick or piped runs leave
        // standard error untouched.
        if (drawn_) io_.err << "\r" << std::string(60, ' ') << "\r" << std::flush;
    }
    void rowsDone(std::int32_t done) {
        // Nothing is shown during the first second after construction.
        if (!shown_ || Clock::now() - started_ < std::chrono::seconds(1)) return;
        drawn_ = true;
        // 512 of 2048 rows shows 25 %. The 64-bit product avoids overflow on tall images, and
        // max(1, rows_) guards a zero height.
        io_.err << "\rtyphalor-cli render: " << done << " of " << rows_ << " rows ("
                << std::int64_t(done) * 100 / std::max(1, rows_) << " %)" << std::flush;
    }

private:
    using Clock = std::chrono::steady_clock;
    Streams io_;
    std::int32_t rows_;
    bool shown_;
    bool drawn_ = false;
    Clock::time_point started_ = Clock::now();
};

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
            // A trailing -o with no name after it is a usage error, not a document.
            if (++i >= args.size()) return usageError(io, a + " needs a file name");
            if (!output.empty()) return usageError(io, "one output at a time (-o given twice)");
            if (args[i].empty()) return usageError(io, a + " needs a file name");
            output = args[i];
        } else if (a == "--stored") {
            stored = true;
        } else if (a == "--notes") {
            notes = true;
        } else if (a == "--layer") {
            if (++i >= args.size()) return usageError(io, "--layer needs a number");
            if (layer) return usageError(io, "one layer at a time (--layer given twice)");
            layer = layerNumber(args[i]);
            if (!layer)
                return usageError(io, "--layer takes a layer number from 1, not '" + args[i] + "'");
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
    // This exclusion keeps comp non-null on the --layer path, which uses it without a check.
    if (stored && layer) return usageError(io, "--stored and --layer exclude each other");
    const std::string name = utf8String(utf8Path(output).filename());
    // filename() drops the folders, and the case is ignored: "out/a.PNG" passes, while ".png"
    // alone (4 characters) fails.
    if (name.size() <= 4 || asciiLower(std::string_view(name).substr(name.size() - 4)) != ".png")
        return usageError(io, "the output is written as PNG and must be named so (" + output +
                                  " does not end in .png)");
    // The one file the run reads must never be the one it replaces, however the two are
    // spelled (links, hard links, names that differ only in case).
    if (const auto out = fileIdentity(output); out && out == fileIdentity(input))
        return usageError(io, output + " is the document itself; name another file to write");

    // Not quiet, so the first stop prints RenderStopMessage. The handlers stay installed until
    // signals is destroyed at the end of the function.
    const RunSignals signals(false, RenderStopMessage);
    try {
        auto source = std::make_unique<FileSource>(input);
        psd::PsdFile file;
        naming(input, [&] { file = psd::readPsd(*source); });
        // Opened before any drawing. Nothing replaces the output until commit, which early returns
        // and thrown errors skip.
        fs::AtomicFile out(output);
        std::unique_ptr<composite::Compositor> comp;
        // With --stored no compositor is built, so each later use of comp is guarded or sits on a
        // path that excludes --stored.
        if (!stored)
            naming(input, [&] { comp = std::make_unique<composite::Compositor>(*source, file); });
        if (layer) {
            const auto record =
                std::find_if(file.records.begin(), file.records.end(),
                             [&](const psd::LayerRecord& r) { return r.number == *layer; });
            if (record == file.records.end()) {
                std::size_t layers = 0;
                // Groups are numbered too, so the highest number is the count: numbers 1 to 5 give
                // "has 5 layers".
                for (const psd::LayerRecord& r : file.records) layers = std::max(layers, r.number);
                throw RuntimeError(err::SubscriptOutOfRange,
                                   input + " has " + std::to_string(layers) +
                                       " layers; there is no layer " + std::to_string(*layer));
            }
            const psd::LayerRecord& rec = *record;
            // A group record has a section type, and a group has no pixels of its own to write.
            if (rec.section != psd::SectionType::None)
                throw RuntimeError(err::InvalidProcedureCall,
                                   input + ": " + rec.label() + " is a group, which has no pixels");
            const composite::Image img = comp->layerImage(rec.index);
            if (img.empty()) {
                // The compositor's last note, when there is one, gives the reason for the empty
                // image in place of the generic message.
                const auto n = comp->notes();
                throw RuntimeError(
                    err::InvalidProcedureCall,
                    input + ": " + (n.empty() ? rec.label() + " has no pixels" : n.back()));
            }
            // The PNG has the layer's own size, not the canvas size.
            composite::PngWriter png(out, std::int32_t(img.width()), std::int32_t(img.height()),
                                     false);
            writeImage(img, *source, file, png);
            png.finish();
        } else {
            // Only a warning: the placeholder is still written.
            if (stored && !psd::savedWithComposite(*source, file))
                io.err << "typhalor-cli render: warning: " << input
                       << " was saved without a composite (Photoshop's \"Maximize "
                          "Compatibility\" was off): its stored merged image is a blank "
                          "placeholder, not a picture of the document\n";
            // Text edges mixed as the document's own merged image shows they were.
            if (comp) naming(input, [&] { composite::fitTextMixing(*comp, *source, file); });
            const auto width = std::int32_t(file.header.width);
            const auto height = std::int32_t(file.header.height);
            // Width 4096 gives 1024 rows per band. A width above 4,194,304 would give 0, so the
            // band is at least 1 row.
            const std::int32_t band =
                std::int32_t(std::max<std::int64_t>(1, BandPixels / std::max(1, width)));
            composite::PngWriter png(out, width, height, false);
            Progress progress(io, height);
            composite::Rgba8 blank;  // transparent rows, for bands nothing draws in
            for (std::int32_t top = 0; top < height; top += band) {
                if (RunSignals::stopSignal()) break;
                // The last band is cut at height: a height of 2500 with bands of 1024 draws rows
                // 0–1024, 1024–2048 and 2048–2500.
                const psd::Rect region{top, 0, std::min(height, top + band), width};
                if (!stored && comp->drawsNothingIn(region)) {
                    // The transparent buffer is rebuilt only when the band height changes, which
                    // happens the first time and for a shorter last band.
                    if (blank.height != region.height()) {
                        blank.width = width;
                        blank.height = std::int32_t(region.height());
                        blank.pixels.assign(std::size_t(width) * std::size_t(blank.height) * 4, 0);
                    }
                    png.write(blank);
                } else if (stored) {
                    // Reads only this band's rows of the stored merged image, so memory stays
                    // bounded as with drawing.
                    naming(input, [&] {
                        writeImage(composite::readMergedImage(*source, file, true, region), *source,
                                   file, png);
                    });
                } else {
                    writeImage(comp->composite(region), *source, file, png);
                }
                // Progress is counted by the band's bottom row, so the last band reports all rows.
                progress.rowsDone(region.bottom);
            }
            // Stopped: the temporary file goes with `out`, the target stays as it was.
            if (const int signal = RunSignals::stopSignal()) return 128 + signal;
            png.finish();
        }
        // Also covers a stop during finish and the single-layer path, which has no loop to poll.
        if (const int signal = RunSignals::stopSignal()) return 128 + signal;
        // Replaces the target only now, after the PNG is complete.
        out.commit();
        // Notes are printed only after a successful write. The text-mixing line appears only when
        // the fitted mixing differs from photoshopCurve.
        if (comp && notes) {
            if (!(comp->textMixing() == composite::TextMixing::photoshopCurve()))
                io.err << input << ": text edges are mixed as its merged image shows: "
                       << comp->textMixing().describe() << "\n";
            for (const std::string& n : comp->notes()) io.err << input << ": " << n << "\n";
        }
    } catch (const RuntimeError& e) {
        // Reading and writing errors end the run with status 1; the temporary file is not
        // committed.
        io.err << "typhalor-cli render: " << e.description() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace typhalor::cli
