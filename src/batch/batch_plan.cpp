#include "batch/batch_plan.h"

#include <filesystem>
#include <map>

#include "batch/output_guard.h"
#include "core/ascii.h"
#include "core/runtime_error.h"
#include "core/utf8_path.h"
#include "fs/path_helpers.h"
#include "fs/tree_walk.h"

namespace typhalor::batch {

bool isDocumentName(const std::string& name) {
    if (name.empty() || name[0] == '~') return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = asciiLower(name.substr(dot));
    return ext == ".psd" || ext == ".psb";
}

BatchPlan planBatch(const std::vector<std::string>& inputs, const PlanOptions& options) {
    BatchPlan plan;
    const std::filesystem::path out = utf8Path(options.outputFolder);
    // A document is a file under a name: the same file reached again under the same name (by
    // another spelling, or through overlapping inputs) is the same document; hard links with
    // other names are documents of their own.
    std::map<std::string, std::string> seen;  // document -> the source kept
    std::vector<std::string> locations;       // of each planned document's source
    const auto add = [&](const std::string& source, const std::filesystem::path& output) {
        std::string location = locationKey(source);
        const std::string key = location + "\n" + asciiLower(fs::fileNameOfPath(source));
        if (const auto [it, added] = seen.emplace(key, source); !added) {
            plan.duplicates.push_back({source, it->second});
            return;
        }
        plan.documents.push_back({source, utf8String(output), {}});
        locations.push_back(std::move(location));
    };
    for (const std::string& input : inputs) {
        if (!fs::folderExists(input)) {
            add(input, out / utf8Path(fs::fileNameOfPath(input)));
            continue;
        }
        fs::TreeWalk walk = fs::walkTree(input, isDocumentName);
        for (fs::Unreadable& u : walk.unreadable)
            plan.skipped.push_back({std::move(u.path), std::move(u.reason)});
        for (const fs::FoundFile& f : walk.files)
            add(f.path, out / utf8Path(options.keepTree ? f.relative : fs::fileNameOfPath(f.path)));
    }

    // Every source counts as unread: with documents in parallel, none may be overwritten by
    // another's output.
    std::vector<std::string> sources;
    for (const PlannedDocument& d : plan.documents) sources.push_back(d.source);
    OutputGuard guard(sources, locations);
    for (PlannedDocument& d : plan.documents) {
        try {
            guard.claim(d.source, d.output);
        } catch (const RuntimeError& e) {
            d.refused = e.description();
        }
    }
    return plan;
}

}  // namespace typhalor::batch
