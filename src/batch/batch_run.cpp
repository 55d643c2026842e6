#include "batch/batch_run.h"

#include <string>
#include <utility>
#include <vector>

#include "automation/variant.h"
#include "batch/mod_rgb.h"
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

constexpr int DivisionByZero = 11;
constexpr std::int16_t TextLayerKind = 2;
// Photoshop allows ten levels of groups; an editor reporting far more is broken (or hands
// back a group that contains itself), and following it would exhaust the stack.
constexpr int MaxGroupDepth = 64;

// The statements that touch one document's layers. Groups are walked into rather than
// treated as layers: a group has no `kind`, and testing it would report a failure for every
// group and skip the text layers inside it.
class LayerPass {
public:
    LayerPass(Statements& s, BatchView& view, const ObjectRef& colour)
        : s_(s), view_(view), colour_(colour) {}

    void items(const ObjectRef& container, int depth) {
        std::int32_t m = 0;
        s_.at(128, [&] {
            if (depth > MaxGroupDepth)
                throw RuntimeError(err::Overflow, "Layer groups nested too deeply");
            m = get(get(container, "layers"), "count").toI4();
        });
        for (std::int32_t j = 1; j <= m; ++j) item(container, j, depth);
    }

private:
    void item(const ObjectRef& container, std::int32_t j, int depth) {
        ObjectRef layer;
        bool group = false;
        const bool text = s_.test(130, [&] {
            // Filled in place: GCC 12 with sanitizers takes the move of an integer Variant
            // for a read of an uninitialised string and fails the build.
            std::vector<automation::Arg> index(1);
            index[0].value = Variant(j);
            index[0].byRef = true;
            layer = get(container, "layers", std::move(index)).toObject();
            group = isGroup(layer);
            return !group && get(layer, "kind").toDouble() == TextLayerKind;
        });
        if (group) {
            items(layer, depth + 1);
            return;
        }
        if (!text) return;
        s_.at(132, [&] { put(get(layer, "textItem"), "kind", Variant(TextLayerKind)); });
        s_.at(134, [&] { put(get(layer, "textItem"), "Font", Variant(view_.fontName())); });
        s_.at(136, [&] {
            const std::int16_t size = sizeFromText(view_, view_.sizeText());
            put(get(layer, "textItem"), "Size", Variant(size));
        });
        s_.at(138, [&] { put(get(layer, "textItem"), "Color", Variant(colour_)); });
    }

    // An item whose type name cannot be read is taken for a plain layer.
    static bool isGroup(const ObjectRef& layer) {
        try {
            const Variant name = get(layer, "typename");
            return name.type() == automation::VarType::String && name.toString() == "LayerSet";
        } catch (...) {
            return false;
        }
    }

    Statements& s_;
    BatchView& view_;
    const ObjectRef& colour_;
};

void finish(Statements& s, BatchView& view, Dialogs& dialogs, const std::string& message) {
    s.at(160, [&] { view.setMousePointer(0); });
    s.at(162, [&] { view.setProgressValue(0.0); });
    s.at(162, [&] { view.setProgressText(IdleProgressText); });
    s.at(158, [&] { dialogs.messageBox(message); });
}

}  // namespace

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

    std::int32_t n = 0;
    s.at(118, [&] { n = view.entryCount(); });
    for (std::int32_t i = 1; i <= n; ++i) {
        const int failuresBefore = s.failures();
        ++result.attempted;
        const auto document = [&] {
            std::string path;
            // The user may remove entries while the run yields; the bound is not read again,
            // so a missing entry is reported and skipped rather than opened.
            if (!s.at(124, [&] { path = view.entryText(i); })) return;
            s.at(122, [&] {
                const std::int32_t count = view.entryCount();
                if (count == 0) throw RuntimeError(DivisionByZero, "Division by zero");
                view.setProgressValue(static_cast<double>(i) / count * 100.0);
            });
            s.at(122, [&] { view.setProgressText("Processing: " + fs::fileNameOfPath(path)); });
            s.at(120, [&] { view.processEvents(); });
            s.at(120, [&] { view.setMousePointer(11); });

            ObjectRef doc;
            // Nothing below can work without the document, so a failed open ends this entry.
            if (!s.at(126, [&] { doc = call(app, "Open", {byRef(Variant(path))}).toObject(); }))
                return;
            LayerPass(s, view, colour).items(doc, 0);

            std::string output;
            s.at(142,
                 [&] { output = view.outputFolder() + fs::Separator + fs::fileNameOfPath(path); });
            s.at(144, [&] { output = fs::collapseDoubledSeparators(output); });
            s.at(146, [&] { call(doc, "saveas", {byRef(Variant(output))}); });
            s.at(148, [&] { call(doc, "Close"); });
            s.at(150, [&] { doc.reset(); });
        };
        document();
        if (s.failures() != failuresBefore) ++result.failed;
    }

    s.at(154, [&] { call(app, "quit"); });
    s.at(156, [&] { app.reset(); });
    colour.reset();

    const std::string done = s.failures() == 0
                                 ? std::string(DoneMessage)
                                 : "Done. " + std::to_string(result.failed) + " of " +
                                       std::to_string(result.attempted) + " file(s) had errors.";
    finish(s, view, dialogs, done);
    return result;
}

}  // namespace typhalor::batch
