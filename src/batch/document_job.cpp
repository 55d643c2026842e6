#include "batch/document_job.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/runtime_error.h"
#include "core/utf8_path.h"

namespace typhalor::batch {
namespace {

using automation::byRef;
using automation::ObjectRef;
using automation::Variant;
using Clock = std::chrono::steady_clock;

// The walk's steps for a batch without a window: a failed step is kept as an error of the
// document. Text layers are counted.
class CollectingRunner : public StepRunner {
public:
    CollectingRunner(DocumentOutcome& outcome, const std::string& source)
        : outcome_(outcome), source_(source) {}

    bool step(int statement, const std::function<void()>& body) override {
        try {
            body();
            if (statement == step::TextKind) ++outcome_.layersChanged;
            return true;
        } catch (...) {
            outcome_.fail(source_, toRuntimeError(std::current_exception()).description());
        }
        return false;
    }
    bool test(int statement, const std::function<bool()>& condition) override {
        bool result = false;
        return step(statement, [&] { result = condition(); }) && result;
    }

private:
    DocumentOutcome& outcome_;
    const std::string& source_;
};

// What the editor tolerated in the document, and what its save did with the changed text
// layers' pixels (an editor that cannot tell has nothing to say).
void readWarnings(const ObjectRef& doc, DocumentOutcome& outcome) {
    try {
        for (std::string& line : nonEmptyLines(automation::get(doc, "warnings").toString()))
            outcome.warnings.push_back(std::move(line));
    } catch (const RuntimeError&) {
    }
}

}  // namespace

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

void DocumentOutcome::fail(const std::string& source, const std::string& description) {
    errors.push_back((description.find(source) == std::string::npos ? source + ": " : "") +
                     description);
}

void processDocument(const ObjectRef& app, const PlannedDocument& document, const TextEdit& edit,
                     bool editLayers, DocumentOutcome& outcome) {
    const auto started = Clock::now();
    if (!document.refused.empty()) {
        outcome.errors.push_back(document.refused);
        return;
    }
    CollectingRunner runner(outcome, document.source);
    ObjectRef doc;
    try {
        doc = automation::call(app, "Open", {byRef(Variant(document.source))}).toObject();
        if (editLayers) walkTextLayers(doc, edit, runner);
        std::error_code ec;
        std::filesystem::create_directories(utf8Path(document.output).parent_path(), ec);
        automation::call(doc, "saveas", {byRef(Variant(document.output))});
        outcome.saved = true;
    } catch (...) {
        outcome.fail(document.source, toRuntimeError(std::current_exception()).description());
    }
    if (doc) {
        // After the save: it adds what it did with the changed layers' pixels.
        readWarnings(doc, outcome);
        try {
            automation::call(doc, "Close");
        } catch (...) {
            outcome.fail(document.source, toRuntimeError(std::current_exception()).description());
        }
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace typhalor::batch
