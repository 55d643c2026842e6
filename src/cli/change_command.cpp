#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/object.h"
#include "batch/batch_plan.h"
#include "batch/document_job.h"
#include "batch/layer_walk.h"
#include "batch/ordered_pool.h"
#include "cli/change_options.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/run_signals.h"
#include "composite/merged_update.h"
#include "core/memory_reuse.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"
#include "fonts/font_catalogue.h"
#include "fs/durable_file.h"
#include "psd_editor/editor.h"
#ifdef TYPHALOR_WITH_RENDER
#include "render/text_renderer.h"
#endif

namespace typhalor::cli {
namespace {

using automation::ObjectRef;
using automation::Variant;
using Clock = std::chrono::steady_clock;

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
// of `family` with the same weight and slant. The style of an installed font is its own; of
// any other it is guessed from the name, and the layer says so. A run whose style the family
// lacks gets the nearest face, and the layer is named in a warning.
std::string fontMapKeepingStyle(const fonts::FontCatalogue& catalogue, const std::string& family,
                                const ObjectRef& layer, const ObjectRef& textItem,
                                const std::string& source, batch::DocumentOutcome& outcome) {
    std::string layerName;
    try {
        layerName = automation::get(layer, "name").toString();
    } catch (const RuntimeError&) {
    }
    const std::string where = source + ": layer '" + layerName + "': ";
    std::string map;
    for (const std::string& old :
         batch::nonEmptyLines(automation::get(textItem, "RunFonts").toString())) {
        const fonts::FaceStyle style = catalogue.styleOf(old);
        if (!catalogue.hasPostScriptName(old))
            outcome.warnings.push_back(
                where + "no installed font is named " + old +
                ", so its style is guessed from the name: " + describe(style));
        const auto match = catalogue.faceFor(family, style);
        if (!match) throw RuntimeError(err::InvalidProcedureCall, "no font family " + family);
        if (!match->exact)
            outcome.warnings.push_back(where + family + " has no " + describe(style) +
                                       " face for " + old + "; " + match->face.fullName + " used");
        map += (map.empty() ? "" : "\n") + old + "\t" + match->face.postScriptName;
    }
    return map;
}

std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << v;
    return s.str();
}

// The output folder, made with its parents when it does not exist. Returns an error message,
// or empty.
std::string prepareOutputFolder(const ChangeOptions& o, std::ostream& err) {
    const std::filesystem::path out = utf8Path(o.out);
    std::error_code ec;
    if (std::filesystem::is_directory(out, ec)) return {};
    if (std::filesystem::exists(out, ec)) return "the output folder " + o.out + " is not a folder";
    std::filesystem::create_directories(out, ec);
    if (ec || !std::filesystem::is_directory(out, ec))
        return "cannot make the output folder " + o.out + ": " +
               (ec ? ec.message() : std::string("it is not a folder"));
    if (!o.quiet) err << "typhalor-cli: made the output folder " << o.out << "\n";
    return {};
}

// One worker's editor, with the run's edit; the editor is told to quit when the worker ends.
struct Worker {
    automation::Registry registry;
    ObjectRef app;
    ObjectRef colour;
    batch::TextEdit edit;
    const std::string* source = nullptr;        // the document under way
    batch::DocumentOutcome* outcome = nullptr;  // and what becomes of it
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        if (!app) return;
        try {
            automation::call(app, "quit");
        } catch (...) {
        }
    }
};

// A document saved into the group is saved once the group has made it durable, which happens
// now if it has not yet.
void settleSave(fs::SaveGroup& saves, const batch::PlannedDocument& job,
                batch::DocumentOutcome& outcome, const std::function<bool()>& busy) {
    if (const auto settled = saves.settle(job.output, busy)) {
        if (settled->error) {
            outcome.saved = false;
            outcome.fail(job.source, settled->error->description());
        }
        outcome.bytes = settled->bytes;
        return;
    }
    std::error_code ec;  // saved on its own, over its source
    const auto size = std::filesystem::file_size(utf8Path(job.output), ec);
    outcome.bytes = ec ? 0 : size;
}

// The font a run gives its documents, as resolved through the installed fonts.
struct ChosenFont {
    std::string postScriptName;  // what documents carry
    std::string family;          // with --keep-style
    std::optional<fonts::FontCatalogue> catalogue;
};

// Resolves --font; nothing (after saying why) when the run cannot go on.
std::optional<ChosenFont> chooseFont(const ChangeOptions& o, Streams io) {
    ChosenFont font;
    font.catalogue = fonts::FontCatalogue::read(o.fontDirs);
    if (const auto face = font.catalogue->resolve(*o.font)) {
        font.postScriptName = face->postScriptName;
        font.family = face->family;
        if (!o.quiet)
            io.err << "typhalor-cli: font " << *o.font << " is " << face->fullName
                   << ", PostScript name " << font.postScriptName << "\n";
    } else if (o.strictFonts || o.keepStyle) {
        io.err << "typhalor-cli change: no installed font is named " << *o.font
               << (o.keepStyle ? " (--keep-style needs the family's faces)" : "") << "\n";
        return std::nullopt;
    } else {
        font.postScriptName = *o.font;
        io.err << "typhalor-cli: warning: no installed font is named " << *o.font
               << "; it is written as given and must exist where the documents are opened\n";
    }
    return font;
}

// What planning left out: paths that could not be read, documents given twice.
void reportPlan(const batch::BatchPlan& plan, const ChangeOptions& o, Streams io) {
    for (const batch::SkippedPath& s : plan.skipped) {
        io.err << "typhalor-cli: skipped " << s.path << ": " << s.reason << "\n";
        if (o.json)
            io.out << "{\"skipped\": " << jsonString(s.path)
                   << ", \"reason\": " << jsonString(s.reason) << "}\n";
    }
    for (const batch::DroppedDuplicate& d : plan.duplicates) {
        if (!o.quiet)
            io.err << "typhalor-cli: " << d.source << " is given twice (also as " << d.sameAs
                   << "); it is processed once\n";
        if (o.json)
            io.out << "{\"duplicate\": " << jsonString(d.source)
                   << ", \"sameAs\": " << jsonString(d.sameAs) << "}\n";
    }
    io.out << std::flush;
}

// Temporary files that a killed run left in the output folders go; those of saves under way
// in other runs stay.
void removeStaleTemporaries(const batch::BatchPlan& plan, const ChangeOptions& o, Streams io) {
    std::set<std::filesystem::path> folders;
    for (const batch::PlannedDocument& d : plan.documents)
        if (d.refused.empty()) folders.insert(utf8Path(d.output).parent_path());
    for (const std::filesystem::path& folder : folders) {
        const std::size_t removed =
            fs::removeStaleTemporaryFiles(folder.empty() ? std::filesystem::path(".") : folder);
        if (removed && !o.quiet)
            io.err << "typhalor-cli: removed " << removed
                   << (removed == 1 ? " temporary file" : " temporary files")
                   << " left by an interrupted run in " << utf8String(folder) << "\n";
    }
}

// One document's result as a line of JSON.
void printJsonResult(std::ostream& out, const batch::PlannedDocument& job,
                     const batch::DocumentOutcome& r) {
    out << "{\"source\": " << jsonString(job.source) << ", \"output\": " << jsonString(job.output)
        << ", \"saved\": " << (r.saved ? "true" : "false")
        << ", \"layersChanged\": " << r.layersChanged << ", \"errors\": " << jsonStrings(r.errors)
        << ", \"warnings\": " << jsonStrings(r.warnings) << ", \"bytes\": " << r.bytes
        << ", \"seconds\": " << fixed(r.seconds, 3) << "}\n"
        << std::flush;
}

struct RunTotals {
    std::size_t documents = 0, saved = 0, failed = 0;
    double seconds = 0;
};

// The end of a run: the workers that could not be started, the summary, the exit status.
int reportEnd(const batch::PoolResult& pool, const batch::BatchPlan& plan, const RunTotals& t,
              const std::string& fontName, const ChangeOptions& o, Streams io) {
    if (!pool.threadFailure.empty())
        io.err << "typhalor-cli: warning: "
               << (pool.threads ? "only " + std::to_string(pool.threads) + " worker threads"
                                : std::string("no worker thread"))
               << " could be started (" << pool.threadFailure << "); "
               << (pool.threads ? "the run went on with them"
                                : "the documents were processed one at a time")
               << "\n";
    const int signal = RunSignals::stopSignal();
    const std::size_t notProcessed = t.documents - pool.delivered;
    if (o.json) {
        io.out << "{\"summary\": {\"documents\": " << t.documents << ", \"saved\": " << t.saved
               << ", \"failed\": " << t.failed << ", \"notProcessed\": " << notProcessed
               << ", \"skipped\": " << plan.skipped.size()
               << ", \"duplicates\": " << plan.duplicates.size()
               << ", \"interrupted\": " << (signal ? "true" : "false")
               << ", \"seconds\": " << fixed(t.seconds, 3)
               << ", \"font\": " << (o.font ? jsonString(fontName) : std::string("null")) << "}}\n";
    }
    const bool skipped = !plan.skipped.empty();
    if (!o.quiet || t.failed || skipped || signal) {
        io.err << t.saved << (t.saved == 1 ? " file" : " files") << " saved without error, "
               << t.failed << (t.failed == 1 ? " file" : " files") << " with errors";
        if (skipped) io.err << ", " << plan.skipped.size() << " skipped (could not be read)";
        if (signal) io.err << ", " << notProcessed << " not processed (interrupted)";
        io.err << "\n";
    }
    if (signal) return 128 + signal;
    return t.failed || skipped ? 1 : 0;
}

}  // namespace

int runChange(const std::vector<std::string>& args, Streams io) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            io.out << ChangeUsage;
            return 0;
        }
    }
    ChangeOptions o;
    if (const std::string problem = parseChangeOptions(args, o); !problem.empty()) {
        io.err << "typhalor-cli change: " << problem << "\n\n" << ChangeUsage;
        return 2;
    }
    for (const std::string& list : o.filesFrom) {
        if (const std::string problem = readList(list, o.inputs); !problem.empty()) {
            io.err << "typhalor-cli change: " << problem << "\n";
            return 2;
        }
    }
    // A batch is where the allocator's settings pay off (main made them already; asking again
    // costs nothing): a refusal slows the run and is said, but changes nothing else.
    if (const std::string refused = keepFreedMemoryForReuse(); !refused.empty() && !o.quiet)
        io.err << "typhalor-cli: warning: the C library refused the memory settings " << refused
               << "; the run goes on, more slowly over many documents\n";
    // From here on nothing is killed half-way by a signal (see RunSignals).
    const RunSignals signals(o.quiet);
    if (const std::string problem = prepareOutputFolder(o, io.err); !problem.empty()) {
        io.err << "typhalor-cli change: " << problem << "\n";
        return 2;
    }

    // The font as documents must carry it: its PostScript name.
    std::optional<ChosenFont> font;
    if (o.font) {
        font = chooseFont(o, io);
        if (!font) return 2;
    }
    const std::string fontName = font ? font->postScriptName : std::string();

    const auto started = Clock::now();
    const batch::BatchPlan plan = batch::planBatch(o.inputs, {o.out, o.keepTree});
    reportPlan(plan, o, io);
    removeStaleTemporaries(plan, o, io);

    const std::vector<batch::PlannedDocument>& jobs = plan.documents;
    const std::size_t total = jobs.size();
    std::vector<batch::DocumentOutcome> outcomes(total);

    // One renderer for all workers: it reads the fonts once, the first time it draws.
    std::shared_ptr<psd::TextRasterizer> renderer;
#ifdef TYPHALOR_WITH_RENDER
    if (!o.keepPixels) renderer = render::installedFontsRenderer(o.fontDirs);
#endif
    // The merged image and the thumbnail follow the layers drawn anew.
    const auto rewriter = std::make_shared<composite::CompositeMergedRewriter>();
    // The saves are made durable in groups: many documents pay for one flush of the disk
    // instead of one each. A document counts as saved once its group is on the disk.
    const auto saves = std::make_shared<fs::SaveGroup>();
    std::atomic<int> underWay{0};
    const std::function<bool()> busy = [&underWay] { return underWay.load() > 0; };
    batch::PoolTasks tasks;
    tasks.makeWorker = [&]() -> std::function<void(std::size_t)> {
        auto w = std::make_shared<Worker>();
        psd::registerBuiltInEditor(w->registry, renderer, rewriter, saves);
        try {
            w->app = w->registry.createObject("Photoshop.Application");
            w->colour = w->registry.createObject("Photoshop.SolidColor");
            if (o.red) {
                const ObjectRef rgb = automation::get(w->colour, "RGB").toObject();
                automation::put(rgb, "red", Variant(static_cast<std::uint8_t>(*o.red)));
                automation::put(rgb, "green", Variant(static_cast<std::uint8_t>(*o.green)));
                automation::put(rgb, "blue", Variant(static_cast<std::uint8_t>(*o.blue)));
            }
        } catch (const RuntimeError& e) {
            throw RuntimeError(e.number(),
                               "the built-in editor could not be started: " + e.description());
        }
        // The same walk as the window's; what differs is that an option left out is not set,
        // and the size keeps its fraction (10.5 pt) where the window sends whole points.
        Worker* worker = w.get();
        if (o.font && !o.keepStyle)
            w->edit.font = [&](const ObjectRef&, const ObjectRef&) { return Variant(fontName); };
        if (o.keepStyle) {
            w->edit.fontMember = "FontMap";
            w->edit.font = [&, worker](const ObjectRef& layer, const ObjectRef& textItem) {
                return Variant(fontMapKeepingStyle(*font->catalogue, font->family, layer, textItem,
                                                   *worker->source, *worker->outcome));
            };
        }
        if (o.size)
            w->edit.size = [&](const ObjectRef&, const ObjectRef&) { return Variant(*o.size); };
        if (o.red)
            w->edit.colour = [worker](const ObjectRef&, const ObjectRef&) {
                return Variant(worker->colour);
            };
        return [&, w](std::size_t i) {
            // While a document is under way its save may still join the group that the
            // documents before it wait in.
            ++underWay;
            struct Ended {
                std::atomic<int>& count;
                fs::SaveGroup& saves;
                ~Ended() {
                    --count;
                    saves.wake();
                }
            } ended{underWay, *saves};
            w->source = &jobs[i].source;
            w->outcome = &outcomes[i];
            batch::processDocument(w->app, jobs[i], w->edit, o.any(), outcomes[i]);
        };
    };
    tasks.failed = [&](std::size_t i, const std::string& failure) {
        outcomes[i].fail(jobs[i].source, failure);
    };
    tasks.stop = [] { return RunSignals::stopSignal() != 0; };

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
    tasks.deliver = [&](std::size_t i) {
        batch::DocumentOutcome& r = outcomes[i];
        const batch::PlannedDocument& job = jobs[i];
        if (r.saved) settleSave(*saves, job, r, busy);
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
        if (o.json) printJsonResult(io.out, job, r);
    };

    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const batch::PoolResult pool = batch::runInOrder(total, o.jobs ? o.jobs : hardware, tasks);
    if (terminal) io.err << "\n";
    RunTotals totals;
    totals.documents = total;
    totals.saved = savedCount;
    totals.failed = failedCount;
    totals.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return reportEnd(pool, plan, totals, fontName, o, io);
}

}  // namespace typhalor::cli
