/*
 * Implements the inspect command. It reads its options, expands each folder into the documents
 * below it with the same tree walk and name filter used elsewhere, and opens each document in
 * turn. collect walks the layer tree recursively and records every text layer with its group path,
 * its runs merged where they print alike, who drew its pixels, and for paragraph text whether its
 * lines fit the box. The records are then printed as text, as objects of one JSON array, or as the
 * fonts the catalogue lacks. A single BoxFit is shared by all files, so its renderer and fonts are
 * loaded at most once per run. The first and nextObject pair places the commas between JSON
 * objects, and every error found adds to the failure count that sets the exit code.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "core/runtime_error.h"
#include "fonts/font_catalogue.h"
#include "fs/path_helpers.h"
#include "fs/tree_walk.h"
#include "psd/document.h"
#ifdef TYPHALOR_WITH_RENDER
#include "render/text_renderer.h"
#endif

namespace typhalor::cli {
namespace {

// The inspect command's help, printed on request to standard output and after a usage error to
// standard error.
const char* const InspectUsage =
    "Usage: typhalor-cli inspect [--json] [--missing-fonts] [--font-dir DIR]...\n"
    "                            (FILE | FOLDER)...\n"
    "\n"
    "Lists every text layer of each Photoshop document (PSD or PSB), at any depth of groups,\n"
    "with its group path and name, whether it is point or paragraph text, and for each style\n"
    "run (runs that look alike are shown once) the PostScript font name, the size in points\n"
    "as Photoshop's Character panel shows it, and the fill colour as #RRGGBB. It also says\n"
    "whether the layer's pixels show its text: \"pixels drawn by Typhalor\" (this program drew\n"
    "them from the text as it is), \"pixels drawn by Photoshop\" (the document was saved by\n"
    "Photoshop with its text engine data), or \"pixels stale\" (the text was changed without\n"
    "the pixels being drawn again: viewers show the old text until Photoshop updates it).\n"
    "Paragraph text is laid out with the installed fonts: where its lines do not all fit\n"
    "its box, a warning on standard error says how many show (Photoshop hides the rest).\n"
    "A folder stands for every document below it, as with change: names ending in .psd or\n"
    ".psb in any case, at any depth, hidden files and folders left out; what cannot be read\n"
    "below it is named on standard error as skipped.\n"
    "\n"
    "  --json            print one JSON array instead of text: first {\"skipped\", \"reason\"}\n"
    "                    for each file or folder that could not be read, then an object per\n"
    "                    file: {\"file\", \"textLayers\" (or \"missingFonts\"), \"errors\",\n"
    "                    \"warnings\"}; a file that could not be read has only \"file\",\n"
    "                    \"errors\" and \"warnings\"\n"
    "  --missing-fonts   list instead, per file, the fonts its text layers use that no\n"
    "                    installed font has, with the layers that use them\n"
    "  --font-dir DIR    the fonts of DIR instead of the standard font locations, for\n"
    "                    --missing-fonts and for laying paragraph text out (may be given\n"
    "                    more than once)\n"
    "  --help            show this help\n"
    "\n"
    "The exit code is 1 when a file, a text layer or anything below a folder could not be\n"
    "read (the error is on standard error), 2 for a usage error, 0 otherwise.\n";

// start is the character offset of the run, summed from the lengths of the runs before it; points
// is the raw size before formatting.
struct Run {
    std::size_t start = 0, length = 0;
    std::string font;
    double points = 0;
    std::string colour;  // #RRGGBB, empty when the run has no fill colour
};

// groups is a copy of the group path at the time the layer was found, outermost first.
struct TextLayer {
    std::vector<std::string> groups;
    std::string name;
    bool paragraph = false;
    std::vector<Run> runs;
    std::string pixels;    // "typhalor", "photoshop", "stale"; empty when it cannot be told
    std::string overflow;  // paragraph text: how many of its lines fit the box, when not all
};

// Lays paragraph text out to tell whether its lines fit the box; the fonts are read the first
// time one is met. Without the renderer in the build it tells nothing.
class BoxFit {
public:
    // The renderer is built the first time a paragraph layer is met and kept for every later file.
    // A run with no paragraph text never reads the fonts.
    explicit BoxFit(std::vector<std::string> fontDirs) : fontDirs_(std::move(fontDirs)) {}
    std::string overflow([[maybe_unused]] psd::Document& doc, [[maybe_unused]] std::size_t record) {
#ifdef TYPHALOR_WITH_RENDER
        if (!renderer_)
            renderer_ = std::make_unique<render::TextRenderer>(
                std::make_shared<render::CatalogueFontSource>(
                    fonts::FontCatalogue::read(fontDirs_)));
        return renderer_->boxOverflow(doc.typeData(record));
#else
        return {};
#endif
    }

private:
    std::vector<std::string> fontDirs_;
#ifdef TYPHALOR_WITH_RENDER
    std::unique_ptr<render::TextRenderer> renderer_;
#endif
};

// Stale, and any value outside the three named ones, maps to "stale".
const char* pixelsName(psd::TextPixelsSource s) {
    switch (s) {
        case psd::TextPixelsSource::Typhalor:
            return "typhalor";
        case psd::TextPixelsSource::Photoshop:
            return "photoshop";
        case psd::TextPixelsSource::Stale:
            break;
    }
    return "stale";
}

// The empty string, left when pixelsSource threw, shows as "pixels unknown".
std::string pixelsText(const std::string& pixels) {
    if (pixels == "typhalor") return "pixels drawn by Typhalor";
    if (pixels == "photoshop") return "pixels drawn by Photoshop";
    if (pixels == "stale") return "pixels stale";
    return "pixels unknown";
}

// Upper-case hex; the 8-byte buffer holds '#', six digits and the terminating NUL. For example, r
// 255, g 128, b 0 gives "#FF8000". A missing fill gives the empty string.
std::string hexColour(const std::optional<psd::Rgb8>& c) {
    if (!c) return {};
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c->r, c->g, c->b);
    return buf;
}

// Sizes as the Character panel shows them: at most two decimals, no trailing zeros.
std::string formatPoints(double points) {
    // Rounds to hundredths first, then prints two decimals. For example, 12.0 prints "12.00",
    // which trims to "12", and 12.5 prints "12.50", which trims to "12.5".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(points * 100) / 100);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Adjacent runs with the same font, displayed size and colour merge into one, while start keeps
// counting over the original runs. For example, runs of 3 characters (ArialMT, 12), 4 characters
// (ArialMT, 12.001) and 2 characters (TimesNewRomanPSMT, 12) give {0, 7, ArialMT} and {7, 2,
// TimesNewRomanPSMT}.
std::vector<Run> collapse(const std::vector<psd::TextRun>& runs) {
    std::vector<Run> out;
    std::size_t start = 0;
    for (const psd::TextRun& r : runs) {
        Run run{start, r.length, r.fontPostScriptName, r.fontSizePoints, hexColour(r.fill)};
        start += r.length;
        // Sizes are compared as displayed, so runs that differ by less than the rounding to
        // hundredths merge, and the merged run keeps the first run's size.
        if (!out.empty() && out.back().font == run.font &&
            formatPoints(out.back().points) == formatPoints(run.points) &&
            out.back().colour == run.colour) {
            out.back().length += run.length;
            continue;
        }
        out.push_back(std::move(run));
    }
    return out;
}

// Collects the text layers top-down; a layer whose text cannot be read is left out with the
// error, the others are still listed.
void collect(psd::Document& doc, const std::vector<psd::LayerNode>& items,
             std::vector<std::string>& groups, std::vector<TextLayer>& out, BoxFit& fit,
             std::vector<std::string>& errors) {
    for (const psd::LayerNode& node : items) {
        // node.record indexes the file's layer records, for groups and layers alike.
        const psd::LayerRecord& rec = doc.file().records[node.record];
        if (node.group) {
            // The group name is pushed before the recursion and popped after it, so groups always
            // holds the path of the layer being looked at.
            groups.push_back(rec.name);
            collect(doc, node.children, groups, out, fit, errors);
            groups.pop_back();
            continue;
        }
        // Layers that are not text are skipped without a message.
        if (!doc.isText(node.record)) continue;
        try {
            const psd::TextLayerInfo info = doc.text(node.record);
            // The layer is stored before its pixel source and overflow are looked up, so a failure
            // in either of them still leaves the layer listed.
            out.push_back(TextLayer{groups, rec.name, info.paragraph, collapse(info.runs), {}, {}});
            try {
                if (info.paragraph) out.back().overflow = fit.overflow(doc, node.record);
            } catch (const RuntimeError&) {  // the layer is listed; only the fit is unknown
            }
            try {
                // A failure here is recorded as an error, and pixels stays empty, which prints as
                // unknown (or null in JSON).
                out.back().pixels = pixelsName(doc.pixelsSource(node.record));
            } catch (const RuntimeError& e) {
                errors.push_back(e.description());
            }
        } catch (const RuntimeError& e) {
            errors.push_back(e.description());
        }
    }
}

// Character ranges are 1-based and inclusive, and appear only when a layer has more than one run.
// For example, start 0 and length 5 prints "characters 1-5".
void printText(const std::string& file, const std::vector<TextLayer>& layers, std::ostream& out) {
    out << file << ": " << layers.size()
        << (layers.size() == 1 ? " text layer\n" : " text layers\n");
    for (const TextLayer& l : layers) {
        out << "  ";
        for (const std::string& g : l.groups) out << g << " / ";
        out << l.name << " (" << (l.paragraph ? "paragraph" : "point") << " text, "
            << pixelsText(l.pixels) << ")\n";
        for (const Run& r : l.runs) {
            out << "    ";
            if (l.runs.size() > 1)
                out << "characters " << r.start + 1 << "-" << r.start + r.length << ": ";
            out << (r.font.empty() ? "(no font)" : r.font) << ", " << formatPoints(r.points)
                << " pt, " << (r.colour.empty() ? "(no colour)" : r.colour) << "\n";
        }
    }
}

// Leaves the file's object open; closeJson adds errors, warnings and the closing brace. The size
// is written as a bare number, from the same trimmed text the plain listing uses.
void printJson(const std::string& file, const std::vector<TextLayer>& layers, std::ostream& out) {
    out << "  {\"file\": " << jsonString(file) << ", \"textLayers\": [";
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const TextLayer& l = layers[i];
        out << (i ? ",\n" : "\n") << "    {\"groups\": " << jsonStrings(l.groups)
            << ", \"name\": " << jsonString(l.name) << ", \"kind\": \""
            << (l.paragraph ? "paragraph" : "point")
            << "\", \"pixels\": " << (l.pixels.empty() ? "null" : jsonString(l.pixels))
            << ", \"runs\": [";
        for (std::size_t r = 0; r < l.runs.size(); ++r) {
            const Run& run = l.runs[r];
            out << (r ? ", " : "") << "{\"start\": " << run.start << ", \"length\": " << run.length
                << ", \"font\": " << jsonString(run.font)
                << ", \"size\": " << formatPoints(run.points)
                << ", \"color\": " << (run.colour.empty() ? "null" : jsonString(run.colour)) << "}";
        }
        out << "]}";
    }
    // An empty list closes as "[]" on the same line; otherwise the closing bracket goes on its own
    // indented line.
    out << (layers.empty() ? "]" : "\n  ]");
}

// The end of a file's JSON object, which every object has, also that of a file that could not
// be read: its errors and warnings as change's results give them.
void closeJson(const std::vector<std::string>& errors, const std::vector<std::string>& warnings,
               std::ostream& out) {
    // Called for every file in JSON mode, including one that could not be read, so each object
    // ends the same way.
    out << ", \"errors\": " << jsonStrings(errors) << ", \"warnings\": " << jsonStrings(warnings)
        << "}";
}

// The fonts of a file's text layers that the catalogue lacks, each with the layers using it,
// in the order first met.
struct MissingFont {
    std::string font;
    std::vector<std::string> layers;  // "group / name"
};

// Runs with no font name are skipped, because only named fonts can be looked up.
std::vector<MissingFont> missingFonts(const std::vector<TextLayer>& layers,
                                      const fonts::FontCatalogue& catalogue) {
    std::vector<MissingFont> missing;
    for (const TextLayer& l : layers) {
        std::string where;
        for (const std::string& g : l.groups) where += g + " / ";
        where += l.name;
        for (const Run& r : l.runs) {
            if (r.font.empty() || catalogue.hasPostScriptName(r.font)) continue;
            auto it = std::find_if(missing.begin(), missing.end(),
                                   [&](const MissingFont& m) { return m.font == r.font; });
            // Inserting at the end returns an iterator to the new entry, so the layer is added to
            // it below.
            if (it == missing.end()) it = missing.insert(missing.end(), MissingFont{r.font, {}});
            // A layer is added only when it differs from the last one recorded for that font.
            // Several runs of one layer therefore give a single entry, and so do two adjacent
            // layers with the same group path and name.
            if (it->layers.empty() || it->layers.back() != where) it->layers.push_back(where);
        }
    }
    return missing;
}

// Like printJson, the JSON form leaves the object open for closeJson.
void printMissing(const std::string& file, const std::vector<MissingFont>& missing, bool json,
                  std::ostream& out) {
    if (json) {
        out << "  {\"file\": " << jsonString(file) << ", \"missingFonts\": [";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            out << (i ? ", " : "") << "{\"font\": " << jsonString(missing[i].font)
                << ", \"layers\": " << jsonStrings(missing[i].layers) << "}";
        }
        out << "]";
        return;
    }
    out << file << ": " << missing.size()
        << (missing.size() == 1 ? " missing font\n" : " missing fonts\n");
    for (const MissingFont& m : missing) {
        out << "  " << m.font << ": ";
        for (std::size_t l = 0; l < m.layers.size(); ++l) out << (l ? ", " : "") << m.layers[l];
        out << "\n";
    }
}

}  // namespace

int runInspect(const std::vector<std::string>& args, Streams io) {
    bool json = false;
    bool missing = false;
    std::vector<std::string> fontDirs;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            io.out << InspectUsage;
            return 0;
        }
        if (a == "--json") {
            json = true;
        } else if (a == "--missing-fonts") {
            missing = true;
        } else if (a == "--font-dir") {
            if (i + 1 >= args.size()) {
                io.err << "typhalor-cli inspect: --font-dir needs a folder\n\n" << InspectUsage;
                return 2;
            }
            fontDirs.push_back(args[++i]);
        } else if (a.size() > 1 && a[0] == '-' && inputs.empty()) {
            io.err << "typhalor-cli inspect: unknown option '" << a << "'\n\n" << InspectUsage;
            return 2;
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) {
        io.err << "typhalor-cli inspect: no file given\n\n" << InspectUsage;
        return 2;
    }
    std::optional<fonts::FontCatalogue> catalogue;
    // The catalogue is read only for --missing-fonts; BoxFit reads the fonts separately, and only
    // when it needs them.
    if (missing) catalogue = fonts::FontCatalogue::read(fontDirs);
    BoxFit fit(fontDirs);
    int failures = 0;
    bool first = true;
    if (json) io.out << "[\n";
    // Writes the comma that separates a JSON object from the previous one; first records whether
    // any object has been written yet.
    const auto nextObject = [&] {
        if (json && !first) io.out << ",\n";
        first = false;
    };
    // Folders as change takes them: the same walk, what it cannot read named as skipped.
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        // Anything that is not a folder, including a path that does not exist, goes to the file
        // list, so its open error is reported per file.
        if (!fs::folderExists(input)) {
            files.push_back(input);
            continue;
        }
        fs::TreeWalk walk = fs::walkTree(input, batch::isDocumentName);
        for (const fs::Unreadable& u : walk.unreadable) {
            io.err << "typhalor-cli: skipped " << u.path << ": " << u.reason << "\n";
            // Each part of a folder that could not be read counts as a failure, so the exit code
            // becomes 1.
            ++failures;
            if (json) {
                nextObject();
                io.out << "  {\"skipped\": " << jsonString(u.path)
                       << ", \"reason\": " << jsonString(u.reason) << "}";
            }
        }
        // The found paths are moved out of the walk result, in the order the walk returned them.
        for (fs::FoundFile& f : walk.files) files.push_back(std::move(f.path));
    }
    for (const std::string& file : files) {
        std::vector<TextLayer> layers;
        std::vector<std::string> errors, warnings;
        bool read = true;
        try {
            const auto doc = psd::Document::open(file);
            warnings = doc->warnings();
            std::vector<std::string> groups;
            collect(*doc, doc->layers(), groups, layers, fit, errors);
            for (const TextLayer& l : layers) {
                if (l.overflow.empty()) continue;
                std::string where;
                for (const std::string& g : l.groups) where += g + " / ";
                // Overflow warnings carry the file and the layer's group path, so the message
                // stands on its own on standard error.
                warnings.push_back(file + ": layer '" + where + l.name + "': " + l.overflow);
            }
        } catch (const RuntimeError& e) {
            errors.push_back(e.description());
            read = false;
        }
        for (const std::string& w : warnings) io.err << "typhalor-cli: warning: " << w << "\n";
        for (const std::string& e : errors) io.err << "typhalor-cli: " << e << "\n";
        // Every error counts, layer-level ones included, so a single unreadable layer makes the
        // exit code 1.
        failures += int(errors.size());
        // In text mode an unreadable file gets nothing on standard output, only its errors on
        // standard error. In JSON it still gets an object.
        if (!read && !json) continue;
        nextObject();
        if (!read) {
            // The object for an unreadable file holds only its name; closeJson adds the errors and
            // warnings.
            io.out << "  {\"file\": " << jsonString(file);
        } else if (missing) {
            printMissing(file, missingFonts(layers, *catalogue), json, io.out);
        } else if (json) {
            printJson(file, layers, io.out);
        } else {
            printText(file, layers, io.out);
        }
        if (json) closeJson(errors, warnings, io.out);
    }
    // With no objects at all, the output is "[\n]\n", which is still a valid empty array.
    if (json) io.out << (first ? "]\n" : "\n]\n");
    return failures ? 1 : 0;
}

}  // namespace typhalor::cli
