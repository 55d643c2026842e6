#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automation/object.h"
#include "batch/layer_walk.h"
#include "cli/commands.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"
#include "psd/editor.h"

namespace typhalor::cli {
namespace {

using automation::byRef;
using automation::ObjectRef;
using automation::Variant;

const char* const ChangeUsage =
    "Usage: typhalor-cli change [--font NAME] [--size PT] [--color #RRGGBB] --out DIR FILE...\n"
    "\n"
    "Gives every text layer of each Photoshop document (PSD or PSB), at any depth of groups,\n"
    "the font, size and colour given, and saves the document into DIR under its own file name,\n"
    "with the same editing steps as the window's batch run. An option left out leaves that\n"
    "property as it is; with none of them the saved file is a byte-identical copy.\n"
    "\n"
    "  --font NAME      PostScript name of the font (ArialMT, TimesNewRomanPSMT, ...)\n"
    "  --size PT        size in points, as Photoshop's Character panel shows it\n"
    "  --color #RRGGBB  fill colour of the text\n"
    "  --out DIR        existing folder for the saved documents; the folder of a document\n"
    "                   itself is allowed and then the document is replaced\n"
    "  --help           show this help\n"
    "\n"
    "Each file is saved atomically: a failure never leaves a partial file. A progress line\n"
    "per file and one line per failure go to standard error, then a summary. The exit code\n"
    "is 1 when any file failed, 2 for a usage error, 0 otherwise.\n";

struct Options {
    std::optional<std::string> font;
    std::optional<double> size;
    std::optional<int> red, green, blue;
    std::string out;
    std::vector<std::string> files;
    bool any() const { return font || size || red; }
};

bool parseColour(const std::string& text, Options& o) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    const long v = std::strtol(text.c_str() + 1, nullptr, 16);
    o.red = static_cast<int>((v >> 16) & 0xFF);
    o.green = static_cast<int>((v >> 8) & 0xFF);
    o.blue = static_cast<int>(v & 0xFF);
    return true;
}

// Returns an error message, or empty when the arguments are good.
std::string parse(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--font" || a == "--size" || a == "--color" || a == "--out";
        if (takesValue && i + 1 >= args.size()) return a + " needs a value";
        if (a == "--font") {
            o.font = args[++i];
            if (o.font->empty()) return "--font needs a font name";
        } else if (a == "--size") {
            const std::string& v = args[++i];
            char* end = nullptr;
            const double size = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(size > 0) || size > 10000)
                return "--size needs a positive number of points, not '" + v + "'";
            o.size = size;
        } else if (a == "--color") {
            if (!parseColour(args[++i], o)) return "--color needs #RRGGBB, not '" + args[i] + "'";
        } else if (a == "--out") {
            o.out = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            o.files.push_back(a);
        }
    }
    if (o.out.empty()) return "--out DIR is required";
    if (o.files.empty()) return "no file given";
    return {};
}

// The command line's way through the layer walk: a step that fails is printed with the
// file's name and the document counts as failed; a layer whose kind cannot be read is left
// alone.
class PrintingRunner : public batch::StepRunner {
public:
    PrintingRunner(Streams io, const std::string& file) : io_(io), file_(file) {}

    bool step(int, const std::function<void()>& body) override {
        try {
            body();
            return true;
        } catch (const RuntimeError& e) {
            fail(e);
        } catch (const std::exception& e) {
            fail(RuntimeError(err::InternalError, e.what()));
        }
        return false;
    }
    bool test(int statement, const std::function<bool()>& condition) override {
        bool result = false;
        return step(statement, [&] { result = condition(); }) && result;
    }
    void fail(const RuntimeError& e) {
        io_.err << "typhalor-cli: "
                << (e.description().find(file_) == std::string::npos ? file_ + ": " : "")
                << e.description() << "\n";
        failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    Streams io_;
    std::string file_;
    bool failed_ = false;
};

}  // namespace

int runChange(const std::vector<std::string>& args, Streams io) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            io.out << ChangeUsage;
            return 0;
        }
    }
    Options o;
    if (const std::string problem = parse(args, o); !problem.empty()) {
        io.err << "typhalor-cli change: " << problem << "\n\n" << ChangeUsage;
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(o.out, ec)) {
        io.err << "typhalor-cli change: the output folder " << o.out << " does not exist\n";
        return 2;
    }

    automation::Registry registry;
    psd::registerBuiltInEditor(registry);
    const ObjectRef app = registry.createObject("Photoshop.Application");
    const ObjectRef colour = registry.createObject("Photoshop.SolidColor");
    if (o.red) {
        const ObjectRef rgb = automation::get(colour, "RGB").toObject();
        automation::put(rgb, "red", Variant(static_cast<std::uint8_t>(*o.red)));
        automation::put(rgb, "green", Variant(static_cast<std::uint8_t>(*o.green)));
        automation::put(rgb, "blue", Variant(static_cast<std::uint8_t>(*o.blue)));
    }

    // The same walk as the window's; what differs is that an option left out is not set, and
    // the size keeps its fraction (10.5 pt) where the window sends whole points.
    batch::TextEdit edit;
    if (o.font) edit.font = [&](const ObjectRef&) { return Variant(*o.font); };
    if (o.size) edit.size = [&](const ObjectRef&) { return Variant(*o.size); };
    if (o.red) edit.colour = [&](const ObjectRef&) { return Variant(colour); };

    int failedFiles = 0;
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const std::string& file = o.files[i];
        const std::string name = utf8String(utf8Path(file).filename());
        io.err << "[" << i + 1 << "/" << o.files.size() << "] " << file << "\n";
        PrintingRunner change(io, file);
        ObjectRef doc;
        try {
            doc = automation::call(app, "Open", {byRef(Variant(file))}).toObject();
            if (o.any()) batch::walkTextLayers(doc, edit, change);
            const std::string target = utf8String(utf8Path(o.out) / utf8Path(name));
            automation::call(doc, "saveas", {byRef(Variant(target))});
        } catch (const RuntimeError& e) {
            change.fail(e);
        }
        if (doc) {
            try {
                automation::call(doc, "Close");
            } catch (const RuntimeError& e) {
                change.fail(e);
            }
        }
        if (change.failed()) ++failedFiles;
    }
    automation::call(app, "quit");

    const std::size_t done = o.files.size() - static_cast<std::size_t>(failedFiles);
    io.err << done << (done == 1 ? " file" : " files") << " saved without error, " << failedFiles
           << (failedFiles == 1 ? " file" : " files") << " with errors\n";
    return failedFiles ? 1 : 0;
}

}  // namespace typhalor::cli
