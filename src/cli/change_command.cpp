#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "automation/folder_queries.h"
#include "automation/object.h"
#include "batch/layer_walk.h"
#include "batch/output_guard.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"
#include "fonts/font_catalogue.h"
#include "fs/add_folder.h"
#include "fs/path_helpers.h"
#include "psd_editor/editor.h"

namespace typhalor::cli {
namespace {

using automation::byRef;
using automation::ObjectRef;
using automation::Variant;
using Clock = std::chrono::steady_clock;

const char* const ChangeUsage =
    "Usage: typhalor-cli change [options] --out DIR (FILE | FOLDER)...\n"
    "\n"
    "Gives every text layer of each Photoshop document (PSD or PSB), at any depth of groups,\n"
    "the font, size and colour given, and saves the document into DIR under its own file name,\n"
    "with the same editing steps as the window's batch run. An option left out leaves that\n"
    "property as it is; with none of them the saved file is a byte-identical copy.\n"
    "\n"
    "Inputs are files, or folders: a folder gives every .psd and .psb file below it (names\n"
    "beginning with '~' and hidden files and folders are left out).\n"
    "\n"
    "  --font NAME         the font: a PostScript name (ArialMT), a full name (Arial Bold),\n"
    "                      or family and style (Liberation Sans Bold), as 'typhalor-cli fonts'\n"
    "                      lists them; the PostScript name it resolves to is printed. A name\n"
    "                      no installed font has is used as given, with a warning\n"
    "  --strict-fonts      refuse a --font name that no installed font has\n"
    "  --keep-style        change the family but keep each run's weight and slant: a bold\n"
    "                      run gets the bold face of the --font family, an italic run the\n"
    "                      italic, and so on (nearest weight; the regular face, with a\n"
    "                      warning per layer, when the family has no face in that slant)\n"
    "  --font-dir DIR      look fonts up in DIR instead of the standard font locations\n"
    "                      (may be given more than once)\n"
    "  --size PT           size in points, as Photoshop's Character panel shows it\n"
    "  --color #RRGGBB     fill colour of the text\n"
    "  --out DIR           existing folder for the saved documents; the folder of a document\n"
    "                      itself is allowed and then the document is replaced\n"
    "  --keep-tree         a document found in a FOLDER keeps its path below that folder\n"
    "                      under DIR (sub-folders are made); without it, documents with the\n"
    "                      same file name collide, and all but the first are refused\n"
    "  --files-from FILE   read more inputs from FILE, one path a line ('-': standard input)\n"
    "  -j N, --jobs N      process N documents at a time (default: the number of cores)\n"
    "  --json              print one JSON object a line per document on standard output, then\n"
    "                      a summary object (see below)\n"
    "  --quiet             no progress and no messages on standard error except errors\n"
    "  --help              show this help\n"
    "\n"
    "Each file is saved atomically: a failure or an interrupt (Ctrl-C) never leaves a partial\n"
    "or temporary file. A save that would overwrite an output of the same run, or another\n"
    "input, is refused. Progress goes to standard error: one updating line on a terminal,\n"
    "otherwise a line per document.\n"
    "\n"
    "JSON lines: {\"source\", \"output\", \"saved\" (true/false), \"layersChanged\", \"errors\"\n"
    "(list of texts), \"warnings\" (oddities of the file that were copied through as they\n"
    "stand), \"bytes\" (size of the saved file), \"seconds\"}, in input order, then\n"
    "{\"summary\": {\"documents\", \"saved\", \"failed\", \"notProcessed\", \"interrupted\",\n"
    "\"seconds\", \"font\"}}.\n"
    "\n"
    "Exit status: 0 when every document was saved without error, 1 when any failed,\n"
    "2 for a usage error, 130 when interrupted.\n";

struct Options {
    std::optional<std::string> font;
    std::optional<double> size;
    std::optional<int> red, green, blue;
    std::string out;
    std::vector<std::string> inputs;
    std::vector<std::string> filesFrom;
    std::vector<std::string> fontDirs;
    bool keepTree = false;
    bool json = false;
    bool quiet = false;
    bool strictFonts = false;
    bool keepStyle = false;
    unsigned jobs = 0;  // 0: one per core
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
        std::string a = args[i];
        std::optional<std::string> attached;
        if (a.rfind("-j", 0) == 0 && a.size() > 2 && a[2] != '-') {
            attached = a.substr(2);
            a = "-j";
        }
        const bool takesValue = a == "--font" || a == "--size" || a == "--color" || a == "--out" ||
                                a == "--files-from" || a == "--font-dir" || a == "--jobs" ||
                                a == "-j";
        if (takesValue && !attached && i + 1 >= args.size()) return a + " needs a value";
        const auto value = [&]() -> const std::string& { return attached ? *attached : args[++i]; };
        if (a == "--font") {
            o.font = value();
            if (o.font->empty()) return "--font needs a font name";
        } else if (a == "--size") {
            const std::string& v = value();
            char* end = nullptr;
            const double size = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(size > 0) || size > 10000)
                return "--size needs a positive number of points, not '" + v + "'";
            o.size = size;
        } else if (a == "--color") {
            const std::string& v = value();
            if (!parseColour(v, o)) return "--color needs #RRGGBB, not '" + v + "'";
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--files-from") {
            o.filesFrom.push_back(value());
        } else if (a == "--font-dir") {
            o.fontDirs.push_back(value());
        } else if (a == "--jobs" || a == "-j") {
            const std::string& v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 1024)
                return a + " needs a number of documents from 1 to 1024, not '" + v + "'";
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--keep-tree") {
            o.keepTree = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--strict-fonts") {
            o.strictFonts = true;
        } else if (a == "--keep-style") {
            o.keepStyle = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.keepStyle && !o.font) return "--keep-style needs --font FAMILY";
    if (o.out.empty()) return "--out DIR is required";
    if (o.inputs.empty() && o.filesFrom.empty()) return "no file given";
    return {};
}

// One document to process: where it comes from, where it goes, and why it may not be saved.
struct Job {
    std::string source;
    std::string output;
    std::string refused;  // set when the save must not happen
};

struct Outcome {
    bool done = false;
    bool processed = false;  // false: left alone after an interrupt
    bool saved = false;
    int layersChanged = 0;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::string source;
    std::uint64_t bytes = 0;
    double seconds = 0;
};

// Paths from a list file, one a line; blank lines are skipped and a CR before the line end is
// dropped, so lists written on Windows read the same.
std::string readList(const std::string& name, std::vector<std::string>& into) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(utf8Path(name), std::ios::binary);
        if (!file) return "cannot read the list " + name;
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) into.push_back(line);
    }
    return {};
}

bool isDocumentName(const std::string& name) {
    if (name.empty() || name[0] == '~' || name[0] == '.') return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".psd" || ext == ".psb";
}

// Every document below a folder, through the folder scan (which skips hidden folders and
// follows each real folder once), with each one's path relative to the folder.
void addFolder(const std::string& folder, const Options& o, std::vector<Job>& jobs) {
    std::string root = folder;
    while (root.size() > 1 && (root.back() == '/' || root.back() == fs::Separator)) root.pop_back();
    fs::FolderCollection folders{root.back() == fs::Separator ? root : root + fs::Separator};
    bool recurse = true;
    fs::ScanEnvironment env;
    env.createFileSystemObject = automation::makeFolderQueries;
    fs::GetSubDirectories2016(folders, recurse, env);
    for (std::string item : folders) {
        item.pop_back();
        const fs::FileNameArray files = fs::ListFiles(item, "*.*");
        std::vector<std::string> names = files.names();
        // Directory order differs between file systems; sorted, runs are repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!isDocumentName(name)) continue;
            const std::string source = item + fs::Separator + name;
            if (!fs::IsExistingFile(source)) continue;
            std::filesystem::path target = utf8Path(o.out);
            if (o.keepTree)
                target /= utf8Path(source).lexically_relative(utf8Path(root));
            else
                target /= utf8Path(name);
            jobs.push_back({source, utf8String(target), {}});
        }
    }
}

// The walk's steps for the command line: a failed step is kept as an error of the document;
// a layer whose kind cannot be read is left alone. Text layers are counted.
class CollectingRunner : public batch::StepRunner {
public:
    CollectingRunner(Outcome& outcome, const std::string& file) : outcome_(outcome), file_(file) {}

    bool step(int statement, const std::function<void()>& body) override {
        try {
            body();
            if (statement == batch::step::TextKind) ++outcome_.layersChanged;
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
        outcome_.errors.push_back(
            (e.description().find(file_) == std::string::npos ? file_ + ": " : "") +
            e.description());
    }

private:
    Outcome& outcome_;
    std::string file_;
};

std::atomic<int> interruptSignal{0};

extern "C" void onInterrupt(int signal) {
    interruptSignal.store(signal);
}

// Catches Ctrl-C and SIGTERM for the length of a run, so that documents under way finish
// and nothing half-written is left; the previous handlers come back afterwards.
class InterruptGuard {
public:
    InterruptGuard() {
        interruptSignal.store(0);
        previousInt_ = std::signal(SIGINT, onInterrupt);
        previousTerm_ = std::signal(SIGTERM, onInterrupt);
    }
    ~InterruptGuard() {
        std::signal(SIGINT, previousInt_);
        std::signal(SIGTERM, previousTerm_);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    using Handler = void (*)(int);
    Handler previousInt_;
    Handler previousTerm_;
};

bool isTerminal(std::ostream& stream) {
    if (&stream != &std::cerr) return false;
#ifdef _WIN32
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

// The editor's own members answer lists as text, one item a line.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string describe(fonts::FaceStyle style) {
    static const std::pair<int, const char*> names[] = {
        {100, "thin"},       {200, "extra-light"}, {300, "light"},      {350, "semi-light"},
        {400, "regular"},    {500, "medium"},      {600, "semi-bold"},  {700, "bold"},
        {800, "extra-bold"}, {900, "black"},       {950, "extra-black"}};
    std::string name = "weight " + std::to_string(style.weight);
    for (const auto& [weight, text] : names)
        if (weight == style.weight) name = text;
    if (style.italic) name = style.weight == 400 ? "italic" : name + " italic";
    return name;
}

// The font map for one layer with --keep-style: each font its runs use, mapped to the face
// of `family` with the same weight and slant. A run whose style the family lacks gets the
// nearest face, and the layer is named in a warning.
std::string fontMapKeepingStyle(const fonts::FontCatalogue& catalogue, const std::string& family,
                                const ObjectRef& layer, const ObjectRef& textItem,
                                Outcome& outcome) {
    std::string map;
    for (const std::string& old : nonEmptyLines(automation::get(textItem, "RunFonts").toString())) {
        const fonts::FaceStyle style = catalogue.styleOf(old);
        const auto match = catalogue.faceFor(family, style);
        if (!match) throw RuntimeError(err::InvalidProcedureCall, "no font family " + family);
        if (!match->exact) {
            std::string name;
            try {
                name = automation::get(layer, "name").toString();
            } catch (const RuntimeError&) {
            }
            outcome.warnings.push_back(outcome.source + ": layer '" + name + "': " + family +
                                       " has no " + describe(style) + " face for " + old + "; " +
                                       match->face.fullName + " used");
        }
        map += (map.empty() ? "" : "\n") + old + "\t" + match->face.postScriptName;
    }
    return map;
}

// What the editor tolerated in the document and copies through unchanged (an editor that
// cannot tell has nothing to say).
void readWarnings(const ObjectRef& doc, Outcome& outcome) {
    std::string lines;
    try {
        lines = automation::get(doc, "warnings").toString();
    } catch (const RuntimeError&) {
        return;
    }
    for (std::string& line : nonEmptyLines(lines)) outcome.warnings.push_back(std::move(line));
}

// Opens, edits and saves one document with this worker's editor.
void process(const Job& job, const Options& o, const ObjectRef& app, const batch::TextEdit& edit,
             Outcome& outcome) {
    const auto started = Clock::now();
    outcome.processed = true;
    CollectingRunner runner(outcome, job.source);
    if (!job.refused.empty()) {
        outcome.errors.push_back(job.refused);
    } else {
        ObjectRef doc;
        try {
            doc = automation::call(app, "Open", {byRef(Variant(job.source))}).toObject();
            readWarnings(doc, outcome);
            if (o.any()) batch::walkTextLayers(doc, edit, runner);
            if (o.keepTree) {
                std::error_code ec;
                std::filesystem::create_directories(utf8Path(job.output).parent_path(), ec);
            }
            automation::call(doc, "saveas", {byRef(Variant(job.output))});
            outcome.saved = true;
        } catch (const RuntimeError& e) {
            runner.fail(e);
        }
        if (doc) {
            try {
                automation::call(doc, "Close");
            } catch (const RuntimeError& e) {
                runner.fail(e);
            }
        }
    }
    if (outcome.saved) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8Path(job.output), ec);
        outcome.bytes = ec ? 0 : size;
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << v;
    return s.str();
}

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
    for (const std::string& list : o.filesFrom) {
        if (const std::string problem = readList(list, o.inputs); !problem.empty()) {
            io.err << "typhalor-cli change: " << problem << "\n";
            return 2;
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(utf8Path(o.out), ec)) {
        io.err << "typhalor-cli change: the output folder " << o.out << " does not exist\n";
        return 2;
    }

    // The font as documents must carry it: its PostScript name.
    std::string fontName;
    std::string family;  // with --keep-style
    std::optional<fonts::FontCatalogue> catalogue;
    if (o.font) {
        catalogue = fonts::FontCatalogue::read(o.fontDirs);
        if (const auto face = catalogue->resolve(*o.font)) {
            fontName = face->postScriptName;
            family = face->family;
            if (!o.quiet)
                io.err << "typhalor-cli: font " << *o.font << " is " << face->fullName
                       << ", PostScript name " << fontName << "\n";
        } else if (o.strictFonts || o.keepStyle) {
            io.err << "typhalor-cli change: no installed font is named " << *o.font
                   << (o.keepStyle ? " (--keep-style needs the family's faces)" : "") << "\n";
            return 2;
        } else {
            fontName = *o.font;
            io.err << "typhalor-cli: warning: no installed font is named " << *o.font
                   << "; it is written as given and must exist where the documents are opened\n";
        }
    }

    // Inputs, in order: files as given, folders expanded.
    std::vector<Job> jobs;
    for (const std::string& input : o.inputs) {
        if (fs::folderExists(input)) {
            addFolder(input, o, jobs);
        } else {
            jobs.push_back(
                {input, utf8String(utf8Path(o.out) / utf8Path(fs::fileNameOfPath(input))), {}});
        }
    }
    // Outputs are known before anything is saved, so collisions are settled here, in input
    // order, and parallel saves cannot race for one name. Every input counts as unread: with
    // documents in parallel, none may be overwritten by another's output.
    {
        std::vector<std::string> sources;
        for (const Job& job : jobs) sources.push_back(job.source);
        batch::OutputGuard guard(sources);
        for (Job& job : jobs) {
            try {
                guard.check(job.source, job.output);
                guard.saved(job.source, job.output);
            } catch (const RuntimeError& e) {
                job.refused = e.description();
            }
        }
    }

    const std::size_t total = jobs.size();
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = static_cast<unsigned>(
        std::min<std::size_t>(std::max<std::size_t>(total, 1), o.jobs ? o.jobs : hardware));

    std::vector<Outcome> outcomes(total);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> nextJob{0};
    InterruptGuard interrupts;
    const auto started = Clock::now();

    const auto worker = [&] {
        automation::Registry registry;
        psd::registerBuiltInEditor(registry);
        ObjectRef app;
        ObjectRef colour;
        batch::TextEdit edit;
        try {
            app = registry.createObject("Photoshop.Application");
            colour = registry.createObject("Photoshop.SolidColor");
            if (o.red) {
                const ObjectRef rgb = automation::get(colour, "RGB").toObject();
                automation::put(rgb, "red", Variant(static_cast<std::uint8_t>(*o.red)));
                automation::put(rgb, "green", Variant(static_cast<std::uint8_t>(*o.green)));
                automation::put(rgb, "blue", Variant(static_cast<std::uint8_t>(*o.blue)));
            }
        } catch (const RuntimeError&) {
            app.reset();
        }
        // The same walk as the window's; what differs is that an option left out is not set,
        // and the size keeps its fraction (10.5 pt) where the window sends whole points.
        Outcome* current = nullptr;
        if (o.font && !o.keepStyle)
            edit.font = [&](const ObjectRef&, const ObjectRef&) { return Variant(fontName); };
        if (o.keepStyle) {
            edit.fontMember = "FontMap";
            edit.font = [&](const ObjectRef& layer, const ObjectRef& textItem) {
                return Variant(fontMapKeepingStyle(*catalogue, family, layer, textItem, *current));
            };
        }
        if (o.size)
            edit.size = [&](const ObjectRef&, const ObjectRef&) { return Variant(*o.size); };
        if (o.red)
            edit.colour = [&](const ObjectRef&, const ObjectRef&) { return Variant(colour); };
        for (;;) {
            if (interruptSignal.load() != 0) break;
            const std::size_t i = nextJob.fetch_add(1);
            if (i >= total) break;
            Outcome outcome;
            outcome.source = jobs[i].source;
            current = &outcome;
            if (app) {
                process(jobs[i], o, app, edit, outcome);
            } else {
                outcome.processed = true;
                outcome.errors.push_back("the built-in editor could not be started");
            }
            {
                const std::lock_guard lock(mutex);
                outcome.done = true;
                outcomes[i] = std::move(outcome);
            }
            finished.notify_all();
        }
        if (app) {
            try {
                automation::call(app, "quit");
            } catch (const RuntimeError&) {
            }
        }
    };

    std::vector<std::thread> threads;
    std::atomic<unsigned> running{workers};
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            worker();
            {
                const std::lock_guard lock(mutex);
                running.fetch_sub(1);
            }
            finished.notify_all();
        });

    // Results are printed in input order as they come in, so lines never interleave and two
    // runs over the same inputs print the same.
    const bool terminal = !o.quiet && isTerminal(io.err);
    std::size_t printed = 0, savedCount = 0, failedCount = 0;
    const auto progress = [&](const std::string& name) {
        if (o.quiet) return;
        if (terminal) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            const double rate = elapsed > 0 ? static_cast<double>(printed) / elapsed : 0;
            io.err << "\r\033[K[" << printed << "/" << total << "] " << fixed(rate, 1)
                   << " documents/s  " << name << std::flush;
        } else {
            io.err << "[" << printed << "/" << total << "] " << name << "\n";
        }
    };
    {
        std::unique_lock lock(mutex);
        while (printed < total) {
            finished.wait(lock, [&] { return outcomes[printed].done || running.load() == 0; });
            if (!outcomes[printed].done) break;  // every worker stopped: interrupted
            const Outcome& r = outcomes[printed];
            const Job& job = jobs[printed];
            ++printed;
            const bool good = r.saved && r.errors.empty();
            (good ? savedCount : failedCount) += 1;
            if (terminal && (!r.errors.empty() || (!r.warnings.empty() && !o.quiet)))
                io.err << "\r\033[K";
            if (!o.quiet)
                for (const std::string& w : r.warnings)
                    io.err << "typhalor-cli: warning: " << w << "\n";
            for (const std::string& e : r.errors) io.err << "typhalor-cli: " << e << "\n";
            progress(job.source);
            if (o.json) {
                io.out << "{\"source\": " << jsonString(job.source)
                       << ", \"output\": " << jsonString(job.output)
                       << ", \"saved\": " << (r.saved ? "true" : "false")
                       << ", \"layersChanged\": " << r.layersChanged << ", \"errors\": [";
                for (std::size_t e = 0; e < r.errors.size(); ++e)
                    io.out << (e ? ", " : "") << jsonString(r.errors[e]);
                io.out << "], \"warnings\": [";
                for (std::size_t w = 0; w < r.warnings.size(); ++w)
                    io.out << (w ? ", " : "") << jsonString(r.warnings[w]);
                io.out << "], \"bytes\": " << r.bytes << ", \"seconds\": " << fixed(r.seconds, 3)
                       << "}\n"
                       << std::flush;
            }
        }
    }
    for (std::thread& t : threads) t.join();
    if (terminal) io.err << "\n";

    const int signal = interruptSignal.load();
    const std::size_t notProcessed = total - printed;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (o.json) {
        io.out << "{\"summary\": {\"documents\": " << total << ", \"saved\": " << savedCount
               << ", \"failed\": " << failedCount << ", \"notProcessed\": " << notProcessed
               << ", \"interrupted\": " << (signal ? "true" : "false")
               << ", \"seconds\": " << fixed(seconds, 3)
               << ", \"font\": " << (o.font ? jsonString(fontName) : std::string("null")) << "}}\n";
    }
    if (!o.quiet || failedCount || signal) {
        io.err << savedCount << (savedCount == 1 ? " file" : " files") << " saved without error, "
               << failedCount << (failedCount == 1 ? " file" : " files") << " with errors";
        if (signal) io.err << ", " << notProcessed << " not processed (interrupted)";
        io.err << "\n";
    }
    if (signal) return 128 + signal;
    return failedCount ? 1 : 0;
}

}  // namespace typhalor::cli
