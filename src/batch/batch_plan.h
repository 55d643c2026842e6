#pragma once

#include <string>
#include <vector>

// The plan of a batch of documents given as files and folders (the command line's run): which
// documents, saved where, and which saves must not happen. Everything is settled before the
// first document is opened, so parallel saves cannot race for one name.
namespace typhalor::batch {

struct PlannedDocument {
    std::string source;
    std::string output;
    std::string refused;  // why the save must not happen; empty when it may
};

// A file or folder below an input folder that could not be read, and why.
struct SkippedPath {
    std::string path;
    std::string reason;
};

// A document given a second time (the same file twice, a folder and a file inside it,
// overlapping folders), processed once.
struct DroppedDuplicate {
    std::string source;
    std::string sameAs;  // the source kept
};

struct BatchPlan {
    std::vector<PlannedDocument> documents;  // in input order
    std::vector<SkippedPath> skipped;
    std::vector<DroppedDuplicate> duplicates;
};

struct PlanOptions {
    std::string outputFolder;
    // A document found in an input folder keeps its path below that folder under the output
    // folder; without it, it is saved under its file name alone.
    bool keepTree = false;
};

// The files a folder gives: names ending in .psd or .psb in any case that do not begin with
// "~" (the editor's lock files).
bool isDocumentName(const std::string& name);

// The documents of the inputs, in order: a file as given, a folder as every document below it
// (fs::walkTree; what it could not read is skipped and named). A document reached twice, the
// same file under the same name, is kept once, where it came first. Then each output is checked in
// input order with the output guard, every source counting as still to be read: a save over an
// earlier output of the run or over another source is refused.
BatchPlan planBatch(const std::vector<std::string>& inputs, const PlanOptions& options);

}  // namespace typhalor::batch
