// The output guard compares files by what they are, not by how a path spells them: a save must
// never replace a source still to be read, or an earlier output of the run, by way of a link,
// a hard link, a working folder reached through a link, or a name in another case.
#include "batch/output_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "core/runtime_error.h"
#include "support/temp_dir.h"

namespace typhalor::batch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One scenario for the guard: the sources it is built with, saves replayed as already done, the
// one save under test, and an optional folder that relative paths are read against.
struct Files {
    std::vector<std::string> sources;
    std::vector<std::pair<std::string, std::string>> savedBefore;  // source, output
    std::string source, output;                                    // the save checked
    std::optional<fs::path> workingFolder;
};

// One row of the table below; the same loop runs every row, so a new case needs only a name, a
// builder and the expected refusal fragment.
struct GuardCase {
    const char* name;
    // Makes the files; false when it needs links and none can be made here (Wine makes none).
    std::function<bool(const TempDir&, Files&)> make;
    const char* refusal;  // part of the refusal; null when the save is allowed
};

// Joins a slash-separated relative path under the case's folder and turns the slashes into the
// platform's own separator, so "real/a.psd" becomes real\a.psd under the folder on Windows.
std::string p(const TempDir& dir, const std::string& relative) {
    return (dir.path() / fs::path(relative).make_preferred()).string();
}

// Picks the directory form for folders, which Windows requires, and reports failure through the
// error code instead of throwing; it is true only when a link really stands at the new name
// afterwards, so a call that reports success without making one still yields false and the case is
// passed over.
bool link(const fs::path& target, const fs::path& at) {
    std::error_code ec;
    if (fs::is_directory(target))
        fs::create_directory_symlink(target, at, ec);
    else
        fs::create_symlink(target, at, ec);
    return !ec && fs::is_symlink(at, ec);
}

// Switches the process's working folder for one case and switches it back when the case's scope
// ends, including through the loop's continue.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::optional<fs::path>& to) {
        if (to) fs::current_path(*to);
    }
    ~ScopedWorkingFolder() { fs::current_path(previous_); }

private:
    // A default member initializer runs before the constructor body, so this holds the folder in
    // effect before the switch.
    fs::path previous_ = fs::current_path();
};

TEST(OutputGuard, FilesAreComparedByIdentityNotBySpelling) {
    const GuardCase cases[] = {
        {"the output folder through a link to the sources' folder",
         [](const TempDir& d, Files& s) -> bool {
             d.write("real/a.psd", "a");
             d.write("real/sub/a.psd", "sub a");
             // Both sources are named a.psd; link/a.psd is real/a.psd, the second source, which is
             // still to be read while the first is saved.
             if (!link(d.path() / "real", d.path() / "link")) return false;
             s.sources = {p(d, "real/sub/a.psd"), p(d, "real/a.psd")};
             s.source = p(d, "real/sub/a.psd");
             s.output = p(d, "link/a.psd");
             return true;
         },
         "is a document still to be processed"},
        {"sources spelled through a link, the output relative to the real working folder",
         [](const TempDir& d, Files& s) -> bool {
             d.write("real/a.psd", "a");
             d.write("real/sub/a.psd", "sub a");
             if (!link(d.path() / "real", d.path() / "link")) return false;
             s.sources = {p(d, "link/sub/a.psd"), p(d, "link/a.psd")};
             // With the working folder at real, the bare "a.psd" below is real/a.psd, the same
             // file the sources spell as link/a.psd.
             s.workingFolder = d.path() / "real";
             s.source = p(d, "link/sub/a.psd");
             s.output = "a.psd";
             return true;
         },
         "is a document still to be processed"},
        {"an output that is a hard link to a source",
         [](const TempDir& d, Files& s) -> bool {
             d.write("in/a.psd", "a");
             d.write("in/x.psd", "x");
             fs::create_directories(d.path() / "out");
             // out/b.psd shares the data of in/a.psd under another name and with no link to
             // follow, so only comparing the files themselves can match them.
             fs::create_hard_link(d.path() / "in" / "a.psd", d.path() / "out" / "b.psd");
             s.sources = {p(d, "in/x.psd"), p(d, "in/a.psd")};
             s.source = p(d, "in/x.psd");
             s.output = p(d, "out/b.psd");
             return true;
         },
         "is a document still to be processed"},
        {"an output that is a link to a source",
         [](const TempDir& d, Files& s) -> bool {
             d.write("in/a.psd", "a");
             d.write("in/x.psd", "x");
             fs::create_directories(d.path() / "out");
             // out/x.psd has the checked source's name but leads to in/a.psd, the other source.
             if (!link(d.path() / "in" / "a.psd", d.path() / "out" / "x.psd")) return false;
             s.sources = {p(d, "in/x.psd"), p(d, "in/a.psd")};
             s.source = p(d, "in/x.psd");
             s.output = p(d, "out/x.psd");
             return true;
         },
         "is a document still to be processed"},
        {"an earlier output, its folder spelled through a link",
         [](const TempDir& d, Files& s) -> bool {
             // Nothing is written: the sources and out/a.psd never exist, so the match has to come
             // from out-link leading to the existing out folder.
             fs::create_directories(d.path() / "out");
             if (!link(d.path() / "out", d.path() / "out-link")) return false;
             s.sources = {p(d, "one/a.psd"), p(d, "two/a.psd")};
             s.savedBefore = {{p(d, "one/a.psd"), p(d, "out/a.psd")}};
             s.source = p(d, "two/a.psd");
             s.output = p(d, "out-link/a.psd");
             return true;
         },
         "was already saved in this run from"},
        {"an earlier output whose name differs only in case",
         [](const TempDir& d, Files& s) -> bool {
             fs::create_directories(d.path() / "out");
             // Only the out folder is made and the refusal is expected on every system, so the
             // guard must refuse here even where the file system keeps the two spellings apart.
             s.sources = {p(d, "one/Report.psd"), p(d, "two/REPORT.PSD")};
             s.savedBefore = {{p(d, "one/Report.psd"), p(d, "out/Report.psd")}};
             s.source = p(d, "two/REPORT.PSD");
             s.output = p(d, "out/REPORT.PSD");
             return true;
         },
         "(names that differ only in case are one file on many systems)"},
        {"a source saved over itself through a link",
         [](const TempDir& d, Files& s) -> bool {
             d.write("real/a.psd", "a");
             if (!link(d.path() / "real", d.path() / "link")) return false;
             // A source replacing itself is allowed, even reached through a link; only other
             // sources and earlier outputs are kept from being replaced.
             s.sources = {p(d, "real/a.psd")};
             s.source = p(d, "real/a.psd");
             s.output = p(d, "link/a.psd");
             return true;
         },
         nullptr},
        {"a source saved over a hard link to itself",
         [](const TempDir& d, Files& s) -> bool {
             d.write("in/a.psd", "a");
             fs::create_directories(d.path() / "out");
             fs::create_hard_link(d.path() / "in" / "a.psd", d.path() / "out" / "a.psd");
             s.sources = {p(d, "in/a.psd")};
             s.source = p(d, "in/a.psd");
             s.output = p(d, "out/a.psd");
             return true;
         },
         nullptr},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Files s;
        // A case that cannot build its links is printed and skipped, and counts as passed.
        if (!c.make(dir, s)) {
            std::cout << "[ passed over ] " << c.name << ": no links can be made here\n";
            continue;
        }
        // Set before the guard is built and checked, so every relative path in the case is read
        // against this folder.
        const ScopedWorkingFolder folder(s.workingFolder);
        OutputGuard guard(s.sources);
        // Earlier saves go through check and then saved, as a run does; check must let each of
        // them through.
        for (const auto& [source, output] : s.savedBefore) {
            guard.check(source, output);
            guard.saved(source, output);
        }
        if (!c.refusal) {
            EXPECT_NO_THROW(guard.check(s.source, s.output));
            continue;
        }
        // A refusal must be a RuntimeError numbered FileAlreadyExists whose text has the case's
        // fragment and says which source was not saved.
        try {
            guard.check(s.source, s.output);
            ADD_FAILURE() << "the save was allowed";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), err::FileAlreadyExists);
            EXPECT_NE(e.description().find(c.refusal), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(s.source + " was not saved"), std::string::npos)
                << e.description();
        }
    }
}

}  // namespace
}  // namespace typhalor::batch
