#include "batch/batch_run.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "automation/variant.h"
#include "batch/document_job.h"
#include "batch/layer_walk.h"
#include "batch/mod_rgb.h"
#include "batch/output_guard.h"
#include "batch/run_queue.h"
#include "core/error_report.h"
#include "core/runtime_error.h"
#include "fs/path_helpers.h"

namespace typhalor::batch {

using automation::byRef;
using automation::call;
using automation::get;
using automation::ObjectRef;
using automation::put;
using automation::Variant;

namespace {

void finish(Statements& s, BatchView& view, Dialogs& dialogs, const std::string& message) {
    s.at(160, [&] { view.setMousePointer(0); });
    s.at(162, [&] { view.setProgressValue(0.0); });
    s.at(162, [&] { view.setProgressText(IdleProgressText); });
    s.at(158, [&] { dialogs.messageBox(message); });
}

}  // namespace

std::string stoppedMessage(int done, int total) {
    return "Stopped after " + std::to_string(done) + " of " + std::to_string(total) + " documents.";
}

std::string sizeProblem(BatchView& view, const std::string& text) {
    const std::string range = " Please enter a size from " + std::to_string(MinFontSize) + " to " +
                              std::to_string(MaxFontSize) + " points.";
    if (!view.parseLocaleNumber(text))
        return "The font size \"" + text + "\" is not a number." + range;
    std::int16_t size = 0;
    try {
        size = sizeFromText(view, text);
    } catch (const RuntimeError&) {
        return "The font size \"" + text + "\" is out of range." + range;
    }
    if (size < MinFontSize || size > MaxFontSize)
        return "The font size \"" + text + "\" is out of range." + range;
    return {};
}

std::int16_t sizeFromText(BatchView& view, const std::string& text) {
    const std::optional<double> number = view.parseLocaleNumber(text);
    if (!number) throw RuntimeError(err::TypeMismatch);
    return Variant(*number).toI2();
}

BatchResult PushButton7_Click(BatchView& view, automation::ObjectFactory& factory,
                              Dialogs& dialogs) {
    Statements s(dialogs, BatchRunTag);
    BatchResult result;

    if (s.test(100, [&] { return view.entryCount() <= 0; })) {
        s.at(166, [&] { dialogs.messageBox(NoFilesMessage); });
        return result;
    }
    if (s.test(102, [&] { return !fs::folderExists(view.outputFolder()); })) {
        s.at(164, [&] { dialogs.messageBox(NoFolderMessage); });
        return result;
    }
    // Checked before anything starts: a size that cannot be used would fail on every text
    // layer of every document, and each would be saved with the new font but its old size.
    const std::string startSize = view.sizeText();
    if (const std::string problem = sizeProblem(view, startSize); !problem.empty()) {
        dialogs.messageBox(problem);
        return result;
    }
    if (!view.readyToStart()) return result;
    s.at(104, [&] { view.setMousePointer(11); });

    ObjectRef app;
    if (!s.at(106, [&] { app = factory.createObject("Photoshop.Application"); })) {
        // Without the editor every document would fail the same way; say so once.
        finish(s, view, dialogs, NoEditorMessage);
        return result;
    }
    result.started = true;

    ObjectRef colour;
    s.at(108, [&] { colour = factory.createObject("Photoshop.SolidColor"); });
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    s.at(110, [&] { ColorToRGB(view.swatchColor(), red, green, blue); });
    s.at(112, [&] { put(get(colour, "RGB"), "red", Variant(red)); });
    s.at(114, [&] { put(get(colour, "RGB"), "green", Variant(green)); });
    s.at(116, [&] { put(get(colour, "RGB"), "blue", Variant(blue)); });

    // The font and size boxes are read per text layer, so a change made while the run yields
    // applies to the layers after it; the colour is read once.
    TextEdit edit;
    edit.font = [&](const ObjectRef&, const ObjectRef&) { return Variant(view.fontName()); };
    // The last usable size stands in for a size box emptied or spoilt during the run, so that
    // no layer is reported or left at its old size for it.
    std::int16_t lastSize = sizeFromText(view, startSize);
    edit.size = [&](const ObjectRef&, const ObjectRef&) {
        const std::string text = view.sizeText();
        if (sizeProblem(view, text).empty()) lastSize = sizeFromText(view, text);
        return Variant(lastSize);
    };
    edit.colour = [&](const ObjectRef&, const ObjectRef&) { return Variant(colour); };
    StatementRunner runner(s);

    std::optional<RunQueue> queue;
    s.at(118, [&] { queue.emplace(view); });
    std::optional<OutputGuard> outputs;
    if (queue) outputs.emplace(queue->sources());
    const std::int32_t n = queue ? static_cast<std::int32_t>(queue->size()) : 0;
    result.total = n;
    // Each failure from here on belongs to the document being worked on.
    DocumentReport* current = nullptr;
    s.onFailure([&](int, const RuntimeError& e) {
        if (!current) return;
        const std::string& d = e.description();
        if (std::find(current->errors.begin(), current->errors.end(), d) == current->errors.end())
            current->errors.push_back(d);
    });
    bool closed = false;
    bool stopped = false;
    for (std::int32_t i = 1; i <= n && !closed && !stopped; ++i) {
        const int failuresBefore = s.failures();
        ++result.attempted;
        result.documents.emplace_back();
        current = &result.documents.back();
        const auto document = [&] {
            std::string path;
            if (!s.at(124, [&] {
                    RunQueue::Next next = queue->next();
                    path = std::move(next.path);
                    current->path = path;
                    outputs->reached(path);
                    if (next.removed)
                        throw RuntimeError(err::SubscriptOutOfRange,
                                           path + " was removed from the list before its turn");
                }))
                return;
            s.at(122, [&] {
                const std::int32_t count = view.entryCount();
                if (count == 0) throw RuntimeError(err::DivisionByZero);
                view.setProgressValue(static_cast<double>(i) / count * 100.0);
            });
            s.at(122, [&] { view.setProgressText("Processing: " + fs::fileNameOfPath(path)); });
            s.at(120, [&] { view.processEvents(); });
            // Closing the window ends the program: nothing more is opened, saved or shown.
            if (view.closed()) {
                closed = true;
                return;
            }
            if (view.stopRequested()) {
                stopped = true;
                return;
            }
            s.at(120, [&] { view.setMousePointer(11); });
            if (!s.at(124, [&] {
                    if (!queue->stillListed(path))
                        throw RuntimeError(err::SubscriptOutOfRange,
                                           path + " was removed from the list before its turn");
                }))
                return;

            ObjectRef doc;
            // Nothing below can work without the document, so a failed open ends this entry.
            if (!s.at(126, [&] { doc = call(app, "Open", {byRef(Variant(path))}).toObject(); }))
                return;
            walkTextLayers(doc, edit, runner);

            std::string output;
            s.at(142,
                 [&] { output = view.outputFolder() + fs::Separator + fs::fileNameOfPath(path); });
            s.at(144, [&] { output = fs::collapseDoubledSeparators(output); });
            s.at(146, [&] {
                outputs->check(path, output);
                call(doc, "saveas", {byRef(Variant(output))});
                outputs->saved(path, output);
                current->saved = true;
            });
            // What the editor has to say about the saved document (the built-in one names the
            // text it could not draw, and what the merged image still shows); an editor
            // without such a list says nothing.
            if (current->saved && view.editorWarnings()) {
                try {
                    current->warnings = nonEmptyLines(get(doc, "warnings").toString());
                } catch (...) {
                }
            }
            s.at(148, [&] { call(doc, "Close"); });
            s.at(150, [&] { doc.reset(); });
        };
        document();
        if (stopped) {
            // Nothing of this entry was opened: it was not attempted.
            result.documents.pop_back();
            --result.attempted;
        }
        if (s.failures() != failuresBefore) ++result.failed;
    }
    current = nullptr;
    result.stopped = stopped;

    if (closed) {
        // Quietly: the editor is not left running, and no box appears after the window.
        Statements::quiet().at(154, [&] { call(app, "quit"); });
        return result;
    }
    s.at(154, [&] { call(app, "quit"); });
    s.at(156, [&] { app.reset(); });
    colour.reset();

    const std::string done = stopped ? stoppedMessage(result.attempted, n)
                             : s.failures() == 0
                                 ? std::string(DoneMessage)
                                 : "Done. " + std::to_string(result.failed) + " of " +
                                       std::to_string(result.attempted) + " file(s) had errors.";
    finish(s, view, dialogs, done);
    return result;
}

}  // namespace typhalor::batch
