// Which documents a change run reads and where it saves them, as files are really reached in
// production: through links and hard links, by long and odd paths, hidden, given twice, into a
// folder that does not exist yet or that ignores case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/temp_dir.h"

namespace typhalor::cli {
namespace {

namespace fs = std::filesystem;
using in_process::Result;
using in_process::run;
using testing::readFile;
using testing::TempDir;

using in_process::count;
using in_process::fixtureBytes;

// The output folder reached through a link names the input folder: the run must see that
// sub/a.psd would be saved over a.psd, another input not yet read, and refuse; a.psd is then
// saved over itself, intact.
TEST(CliChangeOutputs, AnOutputFolderThroughALinkNeverReplacesAnUnreadInput) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const fs::path real = dir.path() / "real";
    const std::string original = fixtureBytes("text.psd");
    const fs::path a = dir.write("real/a.psd", original);
    const fs::path sub = dir.write("real/sub/a.psd", fixtureBytes("text-simple.psd"));
    fs::create_directory_symlink(real, dir.path() / "link");
    const Result r = run(
        {"change", "-j", "1", "--out", (dir.path() / "link").string(), sub.string(), a.string()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("is a document still to be processed in this run; " + sub.string() +
                         " was not saved over it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(a), original);  // saved over itself, as a byte-identical copy
    EXPECT_NE(r.err.find("1 file saved without error, 1 file with errors"), std::string::npos);
}

// A folder gives every document below it, whatever the length of the path or the characters
// of a folder's name: nothing is dropped without a word.
TEST(CliChangeInputs, FoldersGiveEveryDocumentWhateverItsPathOrName) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::string deep = "in";
    while (deep.size() < 300) deep += "/folder-with-a-long-name-" + std::to_string(deep.size());
    const std::vector<std::string> places = {
        deep,
        "in/what?",
        std::string("in/control\x01"
                    "character"),
        std::string("in/latin1-\xe9t\xe9"),  // not UTF-8
        "in/deep/er",
    };
    for (const std::string& place : places) dir.write(place + "/a.psd", fixtureBytes("text.psd"));
    const fs::path out = dir.path() / "out";
    const Result r = run({"change", "--keep-tree", "--json", "--quiet", "--out", out.string(),
                          (dir.path() / "in").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out, "\"saved\": true"), places.size()) << r.out;
    for (const std::string& place : places) {
        SCOPED_TRACE(place.size() > 60 ? place.substr(0, 60) + "..." : place);
        EXPECT_TRUE(fs::exists(out / fs::path(place).lexically_relative("in") / "a.psd"));
    }
}

#ifndef _WIN32
// What cannot be examined below an input folder is named with the reason, in the JSON results
// too, and fails the run; a dangling link whose name is no document's is no loss.
TEST(CliChangeInputs, EntriesThatCannotBeExaminedAreSkippedByName) {
    REQUIRE_FIXTURES();
    TempDir dir;
    dir.write("in/a.psd", fixtureBytes("text.psd"));
    fs::create_symlink(dir.path() / "in" / "gone.psd", dir.path() / "in" / "dangling.psd");
    fs::create_symlink(dir.path() / "in" / "loop", dir.path() / "in" / "loop");
    fs::create_symlink(dir.path() / "in" / "gone", dir.path() / "in" / "notes");
    const Result r = run(
        {"change", "--json", "--out", (dir.path() / "out").string(), (dir.path() / "in").string()});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string dangling = (dir.path() / "in" / "dangling.psd").string();
    const std::string loop = (dir.path() / "in" / "loop").string();
    EXPECT_NE(r.err.find("skipped " + dangling + ": a link to nothing"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skipped " + loop + ": Too many levels of symbolic links"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("notes"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("{\"skipped\": \"" + dangling + "\", \"reason\": "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"saved\": 1, \"failed\": 0, \"notProcessed\": 0, \"skipped\": 2"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "a.psd"));
}

// On POSIX a name beginning with "." is hidden, for files and folders alike: version control,
// the desktop's trash and other hidden folders are not processed.
TEST(CliChangeInputs, HiddenFilesAndFoldersAreLeftOut) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string bytes = fixtureBytes("text.psd");
    for (const char* hidden : {"in/.hidden/a.psd", "in/.git/objects/b.psd",
                               "in/.local/share/Trash/files/c.psd", "in/.d.psd", "in/sub/.e.psd"})
        dir.write(hidden, bytes);
    dir.write("in/sub/shown.psd", bytes);
    const Result r = run({"change", "--json", "--keep-tree", "--out", (dir.path() / "out").string(),
                          (dir.path() / "in").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out, "\"source\": "), 1u) << r.out;
    std::vector<std::string> saved;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out"))
        if (e.is_regular_file()) saved.push_back(e.path().lexically_relative(dir.path()).string());
    EXPECT_EQ(saved, std::vector<std::string>{"out/sub/shown.psd"});
}
#endif

// One document reached twice is processed once, and the run says so; it is no collision.
TEST(CliChangeInputs, ADocumentGivenTwiceIsProcessedOnce) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const fs::path in = dir.path() / "in";
    const std::string a = dir.write("in/a.psd", fixtureBytes("text.psd")).string();
    dir.write("in/b.psd", fixtureBytes("text-simple.psd"));
    dir.write("in/sub/c.psd", fixtureBytes("text-simple.psd"));
    fs::create_directory_symlink(in, dir.path() / "link");
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::size_t documents;
        bool keepTree = false;
    };
    const Case cases[] = {
        {"one file twice", {a, a}, 1},
        {"one file by two spellings", {a, (in / "." / "a.psd").string()}, 1},
        {"a folder and a file in it", {in.string(), a}, 3},
        {"one folder by two spellings", {in.string(), (dir.path() / "link").string()}, 3},
        {"overlapping folders, kept as trees", {in.string(), (in / "sub").string()}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir.path() / ("out-" + std::to_string(&c - cases));
        std::vector<std::string> args = {"change", "--json", "--out", out.string()};
        if (c.keepTree) args.push_back("--keep-tree");
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(count(r.out, "\"saved\": true"), c.documents) << r.out;
        EXPECT_NE(r.out.find("\"failed\": 0"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("{\"duplicate\": "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("is given twice"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(out / "a.psd"), readFile(a));
    }
}

// Outputs whose names differ only in case are one file on a case-insensitive share: the run
// treats them as colliding on every system.
TEST(CliChangeOutputs, OutputNamesThatDifferOnlyInCaseCollide) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string lower = dir.write("in/one/report.psd", fixtureBytes("text.psd")).string();
    const std::string upper = dir.write("in/two/REPORT.PSD", fixtureBytes("text.psd")).string();
    const fs::path out = dir.path() / "out";
    const Result r = run({"change", "--out", out.string(), (dir.path() / "in").string()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(upper + " was not saved"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("differ only in case"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out / "report.psd"));
    EXPECT_FALSE(fs::exists(out / "REPORT.PSD"));
}

// An output folder that does not exist is made, with its parents; one that cannot be made
// is a usage error.
TEST(CliChangeOutputs, AMissingOutputFolderIsMade) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string doc = (testing::fixturesDir() / "text.psd").string();
    const fs::path out = dir.path() / "new" / "deeper";
    const Result r = run({"change", "--out", out.string(), doc});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("made the output folder " + out.string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out / "text.psd"));

    const fs::path file = dir.write("a-file", "not a folder");
    struct Case {
        fs::path out;
        std::string says;
    };
    for (const Case& c : {Case{file, "the output folder " + file.string() + " is not a folder"},
                          Case{file / "below", "cannot make the output folder"}}) {
        SCOPED_TRACE(c.out.string());
        const Result refused = run({"change", "--out", c.out.string(), doc});
        EXPECT_EQ(refused.code, 2);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    }
}

// A list that cannot be read is a usage error that names it, never a shorter run.
TEST(CliLists, ListsThatCannotBeReadAreUsageErrors) {
    TempDir dir;
    fs::create_directories(dir.path() / "a-folder");
    for (const fs::path& list : {dir.path() / "a-folder", dir.path() / "missing.txt"}) {
        SCOPED_TRACE(list.string());
        const Result r =
            run({"change", "--files-from", list.string(), "--out", (dir.path() / "out").string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("cannot read the list " + list.string() + ": "), std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace typhalor::cli
