/*
 * Runs the typhalor-cli commands in process through `run`, which hands string streams to `runCli`,
 * so each test checks the exit code, stdout and stderr without starting a process. The tests cover
 * `runGuarded`'s error boundary, `inspect`'s text and JSON listings and its walk through folders,
 * `change`'s per-file saves and options, usage errors with their exit codes, and `jsonString`'s
 * escaping. Most tests read the fixtures and skip through `REQUIRE_FIXTURES` when the folder is
 * absent. Output checks are substring searches, so each names only the part of the format it
 * relies on. A test that writes gets its own `TempDir`.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

#include "cli/cli_run.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "fs/durable_file.h"
#include "psd/document.h"
#include "support/temp_dir.h"

namespace typhalor::cli {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

using in_process::Result;
using in_process::run;

// Whatever a command lets through ends it with a clear message and exit 1, not std::terminate;
// a save under way when it is thrown leaves no temporary file.
TEST(CliErrors, EveryCommandHasOneErrorBoundary) {
    // After every case this folder must be empty again: nothing written through the `AtomicFile`
    // may stay behind once the exception has passed it.
    const testing::TempDir dir;
    const struct {
        std::function<void()> fail;
        const char* message;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "typhalor-cli x: out of memory"},
        {[] { std::vector<int>().reserve(std::size_t(-1)); }, "typhalor-cli x: out of memory"},
        {[] { throw std::runtime_error("a library failed"); },
         "typhalor-cli x: unexpected error: a library failed"},
        {[] { throw RuntimeError(err::InvalidFileFormat, "bad file"); },
         "typhalor-cli x: bad file"},
        {[] { throw 42; }, "typhalor-cli x: unexpected error"},
    };
    // Each case opens the same output name anew, writes and flushes one byte, then fails before
    // returning, so the save is always under way when the throw happens.
    for (const auto& c : cases) {
        std::ostringstream out, err;
        // The first argument is the command name that appears in every message as "typhalor-cli
        // x:".
        const int code = runGuarded("x", {out, err}, [&] {
            typhalor::fs::AtomicFile file(dir.path() / "out.png");
            const std::uint8_t byte = 1;
            file.write(&byte, 1);
            file.flush();
            c.fail();
            return 0;
        });
        // Standard exceptions, the tool's own `RuntimeError` and a thrown `int` must all give exit
        // 1.
        EXPECT_EQ(code, 1) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.message;
    }
}

// `fixturesDir()` may be empty, so each test that calls this starts with `REQUIRE_FIXTURES()`.
std::string fixture(const char* name) {
    return (testing::fixturesDir() / name).string();
}

TEST(CliInspect, ListsTextLayersWithGroupsRunsAndColours) {
    REQUIRE_FIXTURES();
    // Three documents in one run; each gets its own heading line with its count of text layers.
    const Result r = run(
        {"inspect", fixture("masks.psd"), fixture("text-complex.psd"), fixture("pixel-layer.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("masks.psd: 6 text layers"), std::string::npos) << r.out;
    // Layer lines are indented by two spaces as "group / name (kind, who drew the pixels)", and
    // style lines by four as "font, size pt, #RRGGBB" with upper-case hex.
    EXPECT_NE(r.out.find("  Header / sign in (point text, pixels drawn by Photoshop)\n    "
                         "ProximaNova-Regular, 32 "
                         "pt, #0070BF\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Footer / replaced (paragraph text, pixels drawn by Photoshop)\n    "
                         "ProximaNova-Regular, 24 pt, #999999\n"),
              std::string::npos)
        << r.out;
    // Runs that differ are listed one by one with their characters.
    EXPECT_NE(r.out.find("    characters 1-2: MyriadPro-Bold, 25 pt, #FF0000\n"), std::string::npos)
        << r.out;
    // A document with no text layers still gets a heading, with a count of 0.
    EXPECT_NE(r.out.find("pixel-layer.psd: 0 text layers"), std::string::npos) << r.out;
}

TEST(CliInspect, Json) {
    REQUIRE_FIXTURES();
    const Result r = run({"inspect", "--json", fixture("artboard.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    // The match is exact to the byte, so key order and spacing are part of the tested format.
    EXPECT_NE(
        r.out.find(
            "{\"groups\": [\"Artboard 1\"], \"name\": \"First Artboard\", \"kind\": \"point\", "
            "\"pixels\": \"photoshop\", \"runs\": [{\"start\": 0, \"length\": 15, \"font\": "
            "\"Futura-Medium\", \"size\": 64, "
            "\"color\": \"#000000\"}]}"),
        std::string::npos)
        << r.out;
    // The whole output is one JSON array, followed by a newline.
    EXPECT_EQ(r.out.front(), '[');
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "]\n");
}

TEST(CliInspect, UnreadableFileIsReportedAndGivesNonZeroExit) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    // A file that breaks off inside its header, so reading fails at the "header" step.
    const auto bad = dir.write("bad.psd", "8BPS\x00\x01");
    // The bad file comes first, to show that a failure does not stop the files after it.
    const Result r = run({"inspect", bad.string(), fixture("text.psd")});
    // One failed file makes the run exit 1 even though the other was listed.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad.psd: header"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("text.psd: 1 text layer"), std::string::npos)
        << r.out;  // the rest still listed
}

// Every file gets an object in the JSON output, also one that could not be read: its errors
// and warnings under the names change's results use.
TEST(CliInspect, JsonHasAnObjectForAFileThatCouldNotBeRead) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const std::string bad = dir.write("bad.psd", "8BPS\x00\x01").string();
    const std::string good = fixture("text.psd");
    fs::create_directories(dir.path() / "no-fonts");
    // The plain JSON listing and the missing-fonts listing, which is given an empty font folder,
    // must both give an object for the unreadable file.
    const std::vector<std::string> listings[] = {
        {"--json"},
        {"--json", "--missing-fonts", "--font-dir", (dir.path() / "no-fonts").string()}};
    // `args` is a copy, so the inserts below leave `listings` unchanged for the next pass.
    for (std::vector<std::string> args : listings) {
        SCOPED_TRACE(args.size());
        args.insert(args.begin(), "inspect");
        args.push_back(bad);
        args.push_back(good);
        const Result r = run(args);
        EXPECT_EQ(r.code, 1);
        // Dropping the closing quote of `jsonString(bad)` puts the error text inside the same JSON
        // string as the path: for `/t/bad.psd` it expects `"/t/bad.psd: header`.
        EXPECT_NE(r.out.find("[\n  {\"file\": " + jsonString(bad) + ", \"errors\": [" +
                             jsonString(bad).substr(0, jsonString(bad).size() - 1) + ": header"),
                  std::string::npos)
            << r.out;
        // The bad file's object closes with empty warnings, and the good file's object follows it.
        EXPECT_NE(r.out.find("\"warnings\": []},\n  {\"file\": " + jsonString(good)),
                  std::string::npos)
            << r.out;
        // The last object has no errors and no warnings, and the array closes on its own line.
        EXPECT_NE(r.out.find("\"errors\": [], \"warnings\": []}\n]\n"), std::string::npos) << r.out;
        // Errors are also written to stderr, so the JSON on stdout stays parseable.
        EXPECT_NE(r.err.find("bad.psd: header"), std::string::npos) << r.err;
    }
}

// Folders are taken as change takes them: every document below, at any depth, hidden ones
// left out, and what cannot be read named as skipped (which fails the run).
TEST(CliInspect, FoldersGiveTheDocumentsBelowThem) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    // The upper-case `.PSB` two levels down must be found, `.hidden.psd` skipped as hidden, and
    // `notes.txt` ignored.
    dir.write("in/a.psd", in_process::fixtureBytes("text.psd"));
    dir.write("in/deeper/b.PSB", in_process::fixtureBytes("text.psb"));
    dir.write("in/.hidden.psd", in_process::fixtureBytes("text.psd"));
    dir.write("in/notes.txt", "not a document");
    const std::string in = (dir.path() / "in").string();
    Result r = run({"inspect", in});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find((dir.path() / "in" / "a.psd").string() + ": 1 text layer\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find((dir.path() / "in" / "deeper" / "b.PSB").string() + ": 1 text layer\n"),
              std::string::npos)
        << r.out;
    // Neither skipped file may appear anywhere in the output, not even as a "skipped" entry.
    EXPECT_EQ(r.out.find("hidden"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("notes"), std::string::npos) << r.out;
#ifndef _WIN32
    // A symbolic link to a file that does not exist cannot be read: it is reported as skipped and
    // fails the run, while the readable documents are still listed.
    const fs::path broken = dir.path() / "in" / "broken.psd";
    fs::create_symlink(dir.path() / "nowhere.psd", broken);
    r = run({"inspect", in});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("typhalor-cli: skipped " + broken.string() + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("a.psd: 1 text layer"), std::string::npos) << r.out;
    r = run({"inspect", "--json", in});
    EXPECT_EQ(r.code, 1);
    // In JSON the skipped path is the first array element, with the keys "skipped" and "reason".
    EXPECT_NE(r.out.find("[\n  {\"skipped\": " + jsonString(broken.string()) + ", \"reason\": "),
              std::string::npos)
        << r.out;
#endif
}

// With no style option, `change` must still write each file, and the output must equal its source
// byte for byte.
TEST(CliChange, NoOptionCopiesByteForByte) {
    REQUIRE_FIXTURES();
    const testing::TempDir out;
    const Result r =
        run({"change", "--out", out.str(), fixture("text.psb"), fixture("pen-text.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(out.path() / "text.psb"), readFile(fixture("text.psb")));
    EXPECT_EQ(readFile(out.path() / "pen-text.psd"), readFile(fixture("pen-text.psd")));
    // Progress goes to stderr as "[i/n]" for each file.
    EXPECT_NE(r.err.find("[1/2] "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/2] "), std::string::npos) << r.err;
}

// Changed text layers are drawn anew by default and say so; --keep-pixels leaves them (stale);
// a layer whose font is not installed keeps its pixels, and the warning names the reason.
TEST(CliChange, TextLayersAreDrawnAnewUnlessKeptOrImpossible) {
    REQUIRE_FIXTURES();
    const testing::TempDir drawn, kept, missing;
    // Three output folders, because every run writes the same file name `text.psd`.
    Result r =
        run({"change", "--font", "LiberationSans-Bold", "--out", drawn.str(), fixture("text.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    // The result is checked by running `inspect` on the saved copy.
    Result after = run({"inspect", (drawn.path() / "text.psd").string()});
    EXPECT_NE(after.out.find("(point text, pixels drawn by Typhalor)"), std::string::npos)
        << after.out;

    r = run({"change", "--font", "LiberationSans-Bold", "--keep-pixels", "--out", kept.str(),
             fixture("text.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    after = run({"inspect", (kept.path() / "text.psd").string()});
    EXPECT_NE(after.out.find("(point text, pixels stale)"), std::string::npos) << after.out;

    // A missing font is not an error: the exit stays 0 and the reason appears as a warning in the
    // JSON.
    r = run({"change", "--font", "No-Such-Font", "--json", "--out", missing.str(),
             fixture("text.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("layer 2 'Line 1 Line 2 Line 3 and text': its pixels are kept as they "
                         "were, showing the old text until Photoshop updates the layer: the font "
                         "'No-Such-Font' is not installed"),
              std::string::npos)
        << r.out;
}

TEST(CliChange, OnlyTheGivenOptionsChange) {
    REQUIRE_FIXTURES();
    const testing::TempDir out;
    // With only `--size`, each run keeps its font and colour.
    const Result r =
        run({"change", "--size", "30", "--out", out.str(), fixture("text-complex.psd")});
    EXPECT_EQ(r.code, 0) << r.err;
    const Result after = run({"inspect", (out.path() / "text-complex.psd").string()});
    // Fonts and colours per run as before, every size now 30 pt.
    EXPECT_NE(after.out.find("characters 1-2: MyriadPro-Bold, 30 pt, #FF0000"), std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("characters 23-25: ArialMT, 30 pt, #9E9D9D"), std::string::npos)
        << after.out;

    // The colour is given in mixed case; `inspect` prints it back in upper case.
    const Result all = run({"change", "--font", "Georgia", "--size", "9.5", "--color", "#0a0B0c",
                            "--out", out.str(), fixture("masks.psd")});
    EXPECT_EQ(all.code, 0) << all.err;
    const Result masks = run({"inspect", (out.path() / "masks.psd").string()});
    // `masks.psd` has 6 text layers (see the first inspect test), so every one of them must show
    // the new style.
    std::size_t count = 0;
    for (std::size_t at = 0;
         (at = masks.out.find("    Georgia, 9.5 pt, #0A0B0C\n", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 6u) << masks.out;
}

TEST(CliChange, FailuresAreReportedPerFileAndCounted) {
    REQUIRE_FIXTURES();
    const testing::TempDir out;
    // The missing file comes first; `text.psd` must still be saved after it.
    const Result r = run({"change", "--font", "Georgia", "--out", out.str(),
                          (out.path() / "missing.psd").string(), fixture("text.psd")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("missing.psd"), std::string::npos) << r.err;
    // The closing summary counts files that saved cleanly and files that failed.
    EXPECT_NE(r.err.find("1 file saved without error, 1 file with errors"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(out.path() / "text.psd"));
    // No output file is made for a file that failed.
    EXPECT_FALSE(fs::exists(out.path() / "missing.psd"));
}

TEST(CliChange, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    // Help exits 0 and prints to stdout; usage errors exit 2 and print to stderr.
    const Case cases[] = {
        {{"change", "--help"}, 0, "Usage: typhalor-cli change"},
        {{"inspect", "--help"}, 0, "Usage: typhalor-cli inspect"},
        {{"change", "a.psd"}, 2, "--out DIR is required"},
        {{"change", "--out", "/"}, 2, "no file given"},
        // Sizes outside the editor's range, which it would refuse in every document.
        {{"change", "--size", "-3", "--out", "/", "a.psd"},
         2,
         "--size needs a number of points from 0.01 to 1296, not '-3'"},
        {{"change", "--size", "1e9", "--out", "/", "a.psd"}, 2, "from 0.01 to 1296, not '1e9'"},
        {{"change", "--size", "5000", "--out", "/", "a.psd"}, 2, "from 0.01 to 1296, not '5000'"},
        {{"change", "--size", "0.005", "--out", "/", "a.psd"}, 2, "from 0.01 to 1296, not '0.005'"},
        {{"change", "--size", "nan", "--out", "/", "a.psd"}, 2, "from 0.01 to 1296, not 'nan'"},
        {{"change", "--color", "red", "--out", "/", "a.psd"}, 2, "--color needs #RRGGBB"},
        {{"change", "--font"}, 2, "--font needs a value"},
        {{"change", "--bogus", "--out", "/", "a.psd"}, 2, "unknown option '--bogus'"},
        {{"inspect"}, 2, "no file given"},
    };
    // `SCOPED_TRACE` names the expected text, so a failure shows which case broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        // The exit code picks the stream: a non-zero code means the message was written to stderr.
        EXPECT_NE((c.code ? r.err : r.out).find(c.says), std::string::npos) << r.out << r.err;
    }
}

// The ends of the size range pass the usage check and the editor alike.
TEST(CliChange, SizesAtTheEndsOfTheRangeAreApplied) {
    REQUIRE_FIXTURES();
    // Both ends of the range are inclusive: each must exit 0 and save the file.
    for (const char* size : {"0.01", "1296"}) {
        SCOPED_TRACE(size);
        const testing::TempDir out;
        const Result r = run({"change", "--size", size, "--out", out.str(), fixture("text.psd")});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::exists(out.path() / "text.psd"));
    }
}

// Valid UTF-8 passes as it is; each byte that is not part of it becomes \udcXX, so the line
// stays JSON and the byte can be recovered.
TEST(CliJson, StringsEscapeBytesThatAreNotUtf8OneByOne) {
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"ASCII with escapes", "a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
        {"valid UTF-8 of every length", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"the replacement character itself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"Latin-1", "caf\xe9", "\"caf\\udce9\""},
        {"a sequence cut short", "\xe2\x82", "\"\\udce2\\udc82\""},
        {"an overlong form", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"an encoded surrogate", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
    };
    // `c.name` is printed on failure, which tells the eight cases apart.
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.name;
}

}  // namespace
}  // namespace typhalor::cli
