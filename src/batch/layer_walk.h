#pragma once

#include <functional>
#include <string>

#include "automation/object.h"
#include "automation/variant.h"
#include "core/error_report.h"

namespace typhalor::batch {

// Statement numbers of the layer steps, as the window's error report shows them.
namespace step {
inline constexpr int LayerCount = 128;
inline constexpr int LayerKindTest = 130;
inline constexpr int TextKind = 132;
inline constexpr int Font = 134;
inline constexpr int Size = 136;
inline constexpr int Colour = 138;
}  // namespace step

// How a front end runs the walk's steps: the window reports each failure with its statement
// number and goes on, the command line prints it, the fuzzer ignores it.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    // One step; true when it completed.
    virtual bool step(int statement, const std::function<void()>& body) = 0;
    // The test of a conditional; on failure, what this front end takes a failed test for.
    virtual bool test(int statement, const std::function<bool()>& condition) = 0;
};

// The window's runner: numbered statements with the error report, where a failed test enters
// its then-branch.
class StatementRunner : public StepRunner {
public:
    explicit StatementRunner(Statements& s) : s_(s) {}
    bool step(int statement, const std::function<void()>& body) override {
        return s_.at(statement, body);
    }
    bool test(int statement, const std::function<bool()>& condition) override {
        return s_.test(statement, condition);
    }

private:
    Statements& s_;
};

// What every text layer gets. Each value is computed when its layer is reached (the window
// reads its boxes per layer, so a change made during a run applies to the layers after it)
// and receives the layer and its text item. An empty function leaves that property as it is.
struct TextEdit {
    using Value = std::function<automation::Variant(const automation::ObjectRef& layer,
                                                    const automation::ObjectRef& textItem)>;
    Value font;
    Value size;
    Value colour;
    // The text item's member the font value goes to: "Font" sets one font for the layer; an
    // editor may offer others (the built-in one has "FontMap", a font for each run's font).
    std::string fontMember = "Font";
};

// Walks every layer of a document, into groups at any depth (up to MaxGroupDepth), and gives
// each text layer (kind 2) the text kind and then the font, size and colour of `edit`, each as
// its own step so that one refused setting does not stop the others. Groups ("LayerSet") are
// walked into, never tested as layers: a group has no kind. This one walk serves the window,
// the command line and the fuzzer, so all drive an editor through the same steps.
void walkTextLayers(const automation::ObjectRef& document, const TextEdit& edit, StepRunner& run);

}  // namespace typhalor::batch
