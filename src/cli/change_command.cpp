#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/object.h"
#include "cli/commands.h"
#include "core/utf8_path.h"
#include "core/runtime_error.h"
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

// An index passed by reference, as the batch run passes it. (Built in place: GCC's
// sanitizer builds warn about moving a Variant through byRef here.)
std::vector<automation::Arg> indexArgument(std::int32_t j) {
    std::vector<automation::Arg> args(1);
    args[0].value = Variant(j);
    args[0].byRef = true;
    return args;
}

// One document, as the batch run treats it: every text layer, at any depth, gets the
// options given. A layer that cannot be changed is reported and the others still are.
class DocumentChange {
public:
    DocumentChange(const Options& o, const ObjectRef& colour, Streams io, const std::string& file)
        : o_(o), colour_(colour), io_(io), file_(file) {}

    void layers(const ObjectRef& owner) {
        const std::int32_t count =
            automation::get(automation::get(owner, "layers"), "count").toI4();
        for (std::int32_t j = 1; j <= count; ++j) {
            const ObjectRef item = automation::get(owner, "layers", indexArgument(j)).toObject();
            if (automation::get(item, "typename").toString() == "LayerSet") {
                layers(item);
                continue;
            }
            if (automation::get(item, "kind").toI4() != 2) continue;
            try {
                const ObjectRef text = automation::get(item, "textItem").toObject();
                automation::put(text, "kind", Variant(std::int16_t{2}));
                if (o_.font) automation::put(text, "Font", Variant(*o_.font));
                if (o_.size) automation::put(text, "Size", Variant(*o_.size));
                if (o_.red) automation::put(text, "Color", Variant(colour_));
            } catch (const RuntimeError& e) {
                fail(e);
            }
        }
    }
    void fail(const RuntimeError& e) {
        io_.err << "typhalor-cli: "
                << (e.description().find(file_) == std::string::npos ? file_ + ": " : "")
                << e.description() << "\n";
        failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    const Options& o_;
    ObjectRef colour_;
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

    int failedFiles = 0;
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const std::string& file = o.files[i];
        const std::string name = utf8String(utf8Path(file).filename());
        io.err << "[" << i + 1 << "/" << o.files.size() << "] " << file << "\n";
        DocumentChange change(o, colour, io, file);
        ObjectRef doc;
        try {
            doc = automation::call(app, "Open", {byRef(Variant(file))}).toObject();
            if (o.any()) change.layers(doc);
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
