#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/object.h"
#include "batch/batch_plan.h"
#include "batch/layer_walk.h"

namespace typhalor::batch {

// What became of one planned document.
struct DocumentOutcome {
    bool saved = false;
    int layersChanged = 0;
    std::vector<std::string> errors;    // each names the document
    std::vector<std::string> warnings;  // what the editor tolerated and copied through
    std::uint64_t bytes = 0;            // size of the saved file, for the caller to fill in
    double seconds = 0;

    // Adds an error, naming the document unless the text already does.
    void fail(const std::string& source, const std::string& description);
};

// The editor's own members answer lists as text, one item a line: the lines that are not
// empty.
std::vector<std::string> nonEmptyLines(const std::string& text);

// Opens the document with the editor `app`, gives its text layers `edit` (none when
// `editLayers` is false: the saved file is then a copy), saves it as the output (making the
// output's folders) and closes it. A refused document is not opened. Every failure becomes an
// error of the outcome; a layer whose kind cannot be read is left alone.
void processDocument(const automation::ObjectRef& app, const PlannedDocument& document,
                     const TextEdit& edit, bool editLayers, DocumentOutcome& outcome);

}  // namespace typhalor::batch
