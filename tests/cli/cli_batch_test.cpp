// The change command as production work uses it: folders and lists as inputs, output trees,
// collisions, JSON lines, parallel runs, font names and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "cli/cli_run.h"
#include "cli/commands.h"
#include "fonts/font_builder.h"
#include "new_documents/new_document_writer.h"
#include "psd/document.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace typhalor::cli {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

using in_process::Result;
using in_process::run;

using in_process::count;
using in_process::fixtureBytes;

// A tree of documents: two folders holding a document of the same name, one nested, a hidden
// one, a temporary one ("~") and a file that is no document.
struct Tree {
    // Each Tree owns a fresh temporary folder, removed with it.
    TempDir dir;
    fs::path in() const { return dir.path() / "in"; }
    fs::path out() const { return dir.path() / "out"; }
    // The "in" folder gets three documents the change command takes (B.PSB counts despite its
    // upper-case extension) and three files it must pass over: the dot-named one, the "~$" one and
    // the text file.
    Tree() {
        const std::string text = fixtureBytes("text.psd");
        dir.write("in/one/a.psd", text);
        dir.write("in/two/a.psd", fixtureBytes("text-simple.psd"));
        dir.write("in/two/deep/B.PSB", fixtureBytes("text.psb"));
        dir.write("in/.hidden.psd", text);
        dir.write("in/~$a.psd", text);
        dir.write("in/notes.txt", "not a document");
        // The output folder is made up front, as the runs below expect it to exist already.
        fs::create_directories(out());
    }
};

TEST(CliChangeInputs, FoldersGiveTheirDocumentsAndSameNamesCollideWithoutKeepTree) {
    REQUIRE_FIXTURES();
    const Tree t;
    // No option: the saved copies are byte-identical, so each shows where it came from.
    const Result r =
        run({"change", "--json", "-j", "1", "--out", t.out().string(), t.in().string()});
    // Exit code 1 means the run finished but at least one document failed, here the refused second
    // a.psd.
    EXPECT_EQ(r.code, 1) << r.err;
    // Three documents found; the second a.psd is refused, naming both sources.
    EXPECT_EQ(count(r.out, "\"source\": "), 3u) << r.out;
    EXPECT_NE(r.out.find("\"saved\": false"), std::string::npos);
    const std::string one = (t.in() / "one" / "a.psd").string();
    const std::string two = (t.in() / "two" / "a.psd").string();
    EXPECT_NE(r.err.find(one), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(two + " was not saved"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("{\"summary\": {\"documents\": 3, \"saved\": 2, \"failed\": 1"),
              std::string::npos)
        << r.out;
    // Without a change option the saved copy carries its source's bytes, so matching one/a.psd
    // shows which a.psd was saved.
    EXPECT_EQ(readFile(t.out() / "a.psd"), readFile(one));  // the first one's copy
    EXPECT_TRUE(fs::exists(t.out() / "B.PSB"));
    EXPECT_FALSE(fs::exists(t.out() / ".hidden.psd"));
    EXPECT_FALSE(fs::exists(t.out() / "~$a.psd"));
}

TEST(CliChangeInputs, KeepTreeMirrorsTheFoldersAndListsReadLikeArguments) {
    REQUIRE_FIXTURES();
    const Tree t;
    // A list with a Windows line end and a blank line.
    const fs::path list = t.dir.write("list.txt", t.in().string() + "\r\n\n");
    const Result r = run({"change", "--font", "Georgia", "--keep-tree", "--files-from",
                          list.string(), "--out", t.out().string()});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* rel : {"one/a.psd", "two/a.psd", "two/deep/B.PSB"}) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(fs::exists(t.out() / rel));
        const auto doc = psd::Document::open((t.out() / rel).string());
        // Stays false when no text run is found, so a saved document without text cannot pass the
        // font check by having nothing to check.
        bool any = false;
        for (std::size_t i = 0; i < doc->file().records.size(); ++i) {
            if (!doc->isText(i)) continue;
            for (const auto& run : doc->text(i).runs) {
                EXPECT_EQ(run.fontPostScriptName, "Georgia");
                any = true;
            }
        }
        EXPECT_TRUE(any);
    }
    const Result missing = run({"change", "--files-from", (t.dir.path() / "nope.txt").string(),
                                "--out", t.out().string()});
    // Exit code 2, not 1: an unreadable list stops the run before any document is handled.
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("cannot read the list"), std::string::npos) << missing.err;
}

TEST(CliChangeInputs, ParallelRunsPrintWhatOneWorkerPrints) {
    REQUIRE_FIXTURES();
    TempDir dir;
    std::vector<std::string> args = {"change", "--color", "#336699", "--json", "--quiet"};
    // Twelve documents alternate between two fixtures: even numbers from text-complex.psd, odd
    // ones from masks.psd.
    for (int i = 0; i < 12; ++i)
        args.push_back(dir.write("in/d" + std::to_string(i) + ".psd",
                                 fixtureBytes(i % 2 ? "masks.psd" : "text-complex.psd"))
                           .string());
    const auto runWith = [&](const char* jobs, const char* out) {
        fs::create_directories(dir.path() / out);
        std::vector<std::string> a = args;
        // The worker count and output folder go right after "change", ahead of the shared options
        // and documents.
        a.insert(a.begin() + 1, {"-j", jobs, "--out", (dir.path() / out).string()});
        Result r = run(a);
        // Timings and the output folder differ between the runs; nothing else may.
        r.out = std::regex_replace(r.out, std::regex("\"seconds\": [0-9.]+"), "");
        // The folder's name is used as a pattern; "serial-out" and "parallel-out" hold no special
        // characters, so each matches only itself.
        r.out = std::regex_replace(r.out, std::regex(out), "OUT");
        return r;
    };
    const Result serial = runWith("1", "serial-out");
    const Result parallel = runWith("4", "parallel-out");
    EXPECT_EQ(serial.code, 0) << serial.err;
    EXPECT_EQ(parallel.code, 0) << parallel.err;
    // Equal output means four workers print the same lines in the same order as one worker does.
    EXPECT_EQ(serial.out, parallel.out);
    EXPECT_TRUE(parallel.err.empty()) << parallel.err;  // --quiet
    // Each saved document must also be byte for byte the same whichever worker count wrote it.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "d" + std::to_string(i) + ".psd";
        EXPECT_EQ(readFile(dir.path() / "serial-out" / name),
                  readFile(dir.path() / "parallel-out" / name))
            << name;
    }
}

TEST(CliFonts, NamesResolveThroughTheCatalogue) {
    const fs::path liberation = "/usr/share/fonts/truetype/liberation";
    if (!fs::exists(liberation / "LiberationSans-Bold.ttf"))
        GTEST_SKIP() << "fonts-liberation is not installed";
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string doc = dir.write("in/text.psd", fixtureBytes("text.psd")).string();
    fs::create_directories(dir.path() / "out");
    struct Case {
        const char* given;
        int code;
        const char* written;  // PostScript name in the saved document; null: nothing saved
        const char* says;
        bool strict;
    };
    // A font may be given by PostScript name, by full name, in lower case with its style, or by
    // family alone; a name no installed font has is written as given with a warning, unless strict
    // font checking turns it into exit code 2 with nothing saved.
    const Case cases[] = {
        {"LiberationSans-Bold", 0, "LiberationSans-Bold", "PostScript name LiberationSans-Bold",
         false},
        {"Liberation Sans Bold", 0, "LiberationSans-Bold", "PostScript name LiberationSans-Bold",
         false},
        {"liberation serif italic", 0, "LiberationSerif-Italic", "LiberationSerif-Italic", false},
        {"Liberation Mono", 0, "LiberationMono", "PostScript name LiberationMono", false},
        {"NoSuchFont-Regular", 0, "NoSuchFont-Regular", "warning: no installed font", false},
        {"NoSuchFont-Regular", 2, nullptr, "no installed font is named", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // The output is removed before each case, so "nothing saved" cannot be met by an earlier
        // case's file.
        fs::remove(dir.path() / "out" / "text.psd");
        std::vector<std::string> args = {"change",
                                         "--font",
                                         c.given,
                                         "--font-dir",
                                         liberation.string(),
                                         "--out",
                                         (dir.path() / "out").string(),
                                         doc};
        // The strict option goes right after "change".
        if (c.strict) args.insert(args.begin() + 1, "--strict-fonts");
        const Result r = run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (!c.written) {
            EXPECT_FALSE(fs::exists(dir.path() / "out" / "text.psd"));
            continue;
        }
        const auto saved = psd::Document::open((dir.path() / "out" / "text.psd").string());
        for (std::size_t i = 0; i < saved->file().records.size(); ++i) {
            if (!saved->isText(i)) continue;
            for (const auto& run : saved->text(i).runs)
                EXPECT_EQ(run.fontPostScriptName, c.written);
        }
    }
}

TEST(CliFonts, InspectListsTheFontsNoInstalledFontHas) {
    const fs::path liberation = "/usr/share/fonts/truetype/liberation";
    REQUIRE_FIXTURES();
    TempDir dir;
    fs::create_directories(dir.path() / "out");
    const std::string masks = (testing::fixturesDir() / "masks.psd").string();
    // This half runs whether or not the fonts folder exists: the document's one font is missing
    // either way, and the listing names it with the layer path that uses it.
    const Result before =
        run({"inspect", "--missing-fonts", "--font-dir", liberation.string(), masks});
    EXPECT_EQ(before.code, 0) << before.err;
    EXPECT_NE(before.out.find("1 missing font\n  ProximaNova-Regular: Header / sign in"),
              std::string::npos)
        << before.out;
    if (!fs::exists(liberation / "LiberationSans-Regular.ttf"))
        GTEST_SKIP() << "fonts-liberation is not installed";
    // After the change every text run uses a font the folder has, so the same listing comes back
    // empty.
    ASSERT_EQ(
        run({"change", "--font", "LiberationSans", "--out", (dir.path() / "out").string(), masks})
            .code,
        0);
    const Result after = run({"inspect", "--missing-fonts", "--json", "--font-dir",
                              liberation.string(), (dir.path() / "out" / "masks.psd").string()});
    EXPECT_NE(after.out.find("\"missingFonts\": []"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace typhalor::cli

namespace typhalor::cli {
namespace {

// File names that are not UTF-8 (an archive from an old system): every JSON line still parses,
// and a JSON reader gets the exact bytes back (Python's surrogateescape reads the escapes).
TEST(CliChangeInputs, JsonOfNamesThatAreNotUtf8ParsesAndKeepsTheBytes) {
    REQUIRE_FIXTURES();
    TempDir dir;
    const std::string name = "in/caf\xe9 \xff\xfe \xe2\x82.psd";
    const std::string source = dir.write(name, fixtureBytes("text.psd")).string();
    const Result r =
        run({"change", "--json", "--size", "30", "--out", (dir.path() / "out").string(), source});
    EXPECT_EQ(r.code, 0) << r.err;
    // The JSON lines are written to a file so that a separate Python process reads them back.
    const fs::path lines = dir.write("results.jsonl", r.out);
    int status = 0;
    // Python reads each line as UTF-8 JSON and, for the object that has "source", turns the name
    // back into bytes with os.fsencode and prints them as lower-case hex.
    const std::string decoded = ::typhalor::testing::runCommand(
        "/usr/bin/python3 -c 'import json, os, sys\n"
        "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
        "    o = json.loads(line)\n"
        "    if \"source\" in o: print(os.fsencode(o[\"source\"]).hex())' '" +
            lines.string() + "' 2>&1",
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << decoded << r.out;
    std::string hex;
    // Each byte of the full path becomes two lower-case hex digits, high half first, as Python's
    // hex() prints them; the byte 0x2f gives "2f".
    for (const unsigned char c : source) {
        const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // Exactly one line: only one object in the output carries "source".
    EXPECT_EQ(decoded, hex + "\n") << r.out;
}

// Bytes after the merged image are something other readers tolerate: the document is saved
// as it stands and the run says what it copied through.
TEST(CliChangeInputs, OdditiesCopiedThroughAreReportedAsWarnings) {
    REQUIRE_FIXTURES();
    TempDir dir;
    // Extra bytes follow a valid document, and no change option is given.
    const std::string odd = fixtureBytes("text.psd") + "trailing";
    const std::string source = dir.write("in/odd.psd", odd).string();
    fs::create_directories(dir.path() / "out");
    const Result r = run({"change", "--json", "--out", (dir.path() / "out").string(), source});
    EXPECT_EQ(r.code, 0) << r.err;
    // The warning on standard error starts with the program name and is repeated in the JSON
    // line's "warnings" array.
    EXPECT_NE(r.err.find("typhalor-cli: warning: " + source + ": merged image data"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"warnings\": [\"" + source + ": merged image data"), std::string::npos)
        << r.out;
    // The saved copy keeps the trailing bytes.
    EXPECT_EQ(readFile(dir.path() / "out" / "odd.psd"), odd);
}

}  // namespace
}  // namespace typhalor::cli

namespace typhalor::cli {
namespace {

// The fonts of a document's style runs as psd-tools reads them, in order; empty with a skip
// reason when psd-tools is missing.
std::vector<std::string> runFontsByPsdTools(const fs::path& file, std::string& skip) {
    // The suite-wide switch for cross-checks skips this one too, with its shared reason.
    if (::typhalor::testing::crossChecksSkipped())
        skip = ::typhalor::testing::CrossChecksSkippedReason;
    if (!skip.empty()) return {};
    int status = 0;
    const std::string output = ::typhalor::testing::runCommand(
        "/usr/bin/python3 '" TYPHALOR_SOURCE_DIR "/tests/psd/psd_tools_read_text.py' '" +
            file.string() + "' 2>&1",
        &status);
    // The script exits 77 when psd-tools is missing; the lines it printed are still parsed, so
    // callers must look at skip before the list.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) skip = "psd-tools is not installed";
    std::vector<std::string> fonts;
    std::istringstream lines(output);
    // Each line holds a path, a state and a font, separated by tabs; a run psd-tools could not
    // read becomes "unreadable", so the list keeps one entry per run in the same positions.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string path, state, font;
        std::getline(fields, path, '\t');
        std::getline(fields, state, '\t');
        std::getline(fields, font, '\t');
        fonts.push_back(state == "ok" ? font : "unreadable");
    }
    return fonts;
}

// The same list read by this project's reader: records in index order, non-text records skipped,
// each text record's runs in order.
std::vector<std::string> runFontsByOurReader(const fs::path& file) {
    std::vector<std::string> fonts;
    const auto doc = psd::Document::open(file.string());
    for (std::size_t i = 0; i < doc->file().records.size(); ++i) {
        if (!doc->isText(i)) continue;
        for (const auto& run : doc->text(i).runs) fonts.push_back(run.fontPostScriptName);
    }
    return fonts;
}

// --keep-style: each run gets the face of the new family with its own weight and slant.
// The mixed document is text-complex with some runs turned bold italic, italic and bold
// (faces no font file here has, so their style comes from the PostScript name).
TEST(CliKeepStyle, RunsKeepTheirWeightAndSlantInTheNewFamily) {
    REQUIRE_FIXTURES();
    const fs::path liberation = "/usr/share/fonts/truetype/liberation";
    if (!fs::exists(liberation / "LiberationSerif-BoldItalic.ttf"))
        GTEST_SKIP() << "fonts-liberation is not installed";
    TempDir dir;
    const fs::path mixed = dir.path() / "mixed.psd";
    {
        const auto doc =
            psd::Document::open((testing::fixturesDir() / "text-complex.psd").string());
        psd::TextEdit styles;
        // Each run's old font is swapped for the mapped one, giving bold italic, italic and bold
        // runs in one document.
        styles.fontByRunFont = {{"MyriadPro-Bold", "MyriadPro-BoldIt"},
                                {"MyriadPro-Regular", "MyriadPro-It"},
                                {"ArialMT", "Arial-BoldMT"}};
        for (std::size_t i = 0; i < doc->file().records.size(); ++i)
            if (doc->isText(i)) doc->edit(i, styles);
        doc->saveAs(mixed.string());
    }
    // The fonts of the runs, as the styles map them.
    const auto expand = [](const char* boldItalic, const char* italic, const char* plain,
                           const char* bold) {
        // The eleven runs of text-complex.psd in order: which slot each mapped font fills, so one
        // call gives the expected list for any family.
        return std::vector<std::string>{boldItalic, boldItalic, italic, italic, plain, italic,
                                        italic,     italic,     italic, bold,   italic};
    };
    // Checked before any change, so a later mismatch lies in the change command and not in how the
    // document was built.
    ASSERT_EQ(runFontsByOurReader(mixed),
              expand("MyriadPro-BoldIt", "MyriadPro-It", "CourierNewPSMT", "Arial-BoldMT"));
    // A family with every face, and one with only upright faces.
    const fs::path upright = dir.path() / "upright-fonts";
    fs::create_directories(upright);
    // This folder gets only the regular and bold Sans files, so every italic face is missing.
    for (const char* f : {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf"})
        fs::create_symlink(liberation / f, upright / f);
    fs::create_directories(dir.path() / "serif");
    fs::create_directories(dir.path() / "sans");

    const Result serif =
        run({"change", "--font", "Liberation Serif", "--keep-style", "--font-dir",
             liberation.string(), "--out", (dir.path() / "serif").string(), mixed.string()});
    EXPECT_EQ(serif.code, 0) << serif.err;
    // The Serif family has every face, so no missing-face message may appear.
    EXPECT_EQ(serif.err.find("has no"), std::string::npos) << serif.err;
    const std::vector<std::string> serifFonts =
        expand("LiberationSerif-BoldItalic", "LiberationSerif-Italic", "LiberationSerif",
               "LiberationSerif-Bold");
    EXPECT_EQ(runFontsByOurReader(dir.path() / "serif" / "mixed.psd"), serifFonts);

    const Result sans =
        run({"change", "--font", "Liberation Sans", "--keep-style", "--json", "--font-dir",
             upright.string(), "--out", (dir.path() / "sans").string(), mixed.string()});
    EXPECT_EQ(sans.code, 0) << sans.err;
    // The bold italic runs, like the italic ones, get the regular face, not the bold one; only
    // bold runs get bold.
    EXPECT_EQ(runFontsByOurReader(dir.path() / "sans" / "mixed.psd"),
              expand("LiberationSans", "LiberationSans", "LiberationSans", "LiberationSans-Bold"));
    // The italic runs fell back to the regular face: said once per font, naming the layer.
    EXPECT_NE(sans.out.find("layer 'Test text aaaa xxxxx  OMG !': Liberation Sans has no bold "
                            "italic face for MyriadPro-BoldIt; Liberation Sans used"),
              std::string::npos)
        << sans.out;
    EXPECT_NE(sans.out.find("has no italic face for MyriadPro-It"), std::string::npos);

    // The psd-tools check comes last, so a machine without it still runs every check above before
    // skipping.
    std::string skip;
    const std::vector<std::string> independent =
        runFontsByPsdTools(dir.path() / "serif" / "mixed.psd", skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(independent, serifFonts);
}

// A run's old style comes from its installed font where there is one, whatever its PostScript
// name looks like; for a font that is not installed it can only be guessed from the name, and
// the layer says so, also where the style is fused onto the family without a hyphen.
TEST(CliKeepStyle, AStyleGuessedFromAFontNameIsSaid) {
    REQUIRE_FIXTURES();
    const fs::path liberation = "/usr/share/fonts/truetype/liberation";
    if (!fs::exists(liberation / "LiberationSans-Bold.ttf"))
        GTEST_SKIP() << "fonts-liberation is not installed";
    TempDir dir;
    // An installed bold face whose PostScript name has no hyphen: weight 700 in its OS/2 table.
    const fs::path fonts = dir.path() / "fonts";
    {
        using namespace fonts::testing;
        Bytes os2;
        // The existing comment gives the weight; the rest of these bytes is left as written.
        ByteWriter(os2).zeros(4).u16(700).zeros(56).u16(0x20).zeros(14);
        // The name record with id 6, the PostScript name in the OpenType name table, is
        // TestfaceBd, without a hyphen.
        dir.write("fonts/testface-bold.ttf",
                  asString(buildFont({head(),
                                      name({win(1, u"Testface"), win(2, u"Bold"),
                                            win(4, u"Testface Bold"), win(6, u"TestfaceBd")}),
                                      {"OS/2", os2}})));
    }
    for (const char* f : {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf"})
        fs::create_symlink(liberation / f, fonts / f);
    const fs::path mixed = dir.path() / "mixed.psd";
    {
        const auto doc =
            psd::Document::open((testing::fixturesDir() / "text-complex.psd").string());
        psd::TextEdit styles;
        // Bold runs now use TestfaceBd, found in the fonts folder, and ArialMT runs use
        // AachenBTBold, which no file there has.
        styles.fontByRunFont = {{"MyriadPro-Bold", "TestfaceBd"}, {"ArialMT", "AachenBTBold"}};
        for (std::size_t i = 0; i < doc->file().records.size(); ++i)
            if (doc->isText(i)) doc->edit(i, styles);
        doc->saveAs(mixed.string());
    }
    const Result r =
        run({"change", "--font", "Liberation Sans", "--keep-style", "--json", "--font-dir",
             fonts.string(), "--out", (dir.path() / "out").string(), mixed.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(": layer 'Test text aaaa xxxxx  OMG !': no installed font is named "
                         "AachenBTBold, so its style is guessed from the name: bold"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("warning: " + mixed.string() + ": layer"), std::string::npos) << r.err;
    // TestfaceBd's style is read from the installed file, so its name never appears in a
    // guessed-style message.
    EXPECT_EQ(r.out.find("named TestfaceBd"), std::string::npos) << r.out;
    const std::vector<std::string> before = runFontsByOurReader(mixed);
    const std::vector<std::string> after = runFontsByOurReader(dir.path() / "out" / "mixed.psd");
    ASSERT_EQ(before.size(), after.size());
    // Both mapped fonts must be in the built document, or the loop below would have nothing to
    // check.
    for (const char* font : {"TestfaceBd", "AachenBTBold"})
        ASSERT_NE(std::find(before.begin(), before.end(), font), before.end()) << font;
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i]);
        // Both fonts get the bold Sans face, one from its file's weight and one from its name; the
        // other runs are compared with themselves and so left unchecked.
        const std::string expected = before[i] == "TestfaceBd" || before[i] == "AachenBTBold"
                                         ? "LiberationSans-Bold"
                                         : after[i];
        EXPECT_EQ(after[i], expected);
    }
}

// Paragraph text made larger than its box has room for: Photoshop hides the lines that do not
// fit, and the change and inspect commands say, per layer, how many show. The document is at
// 144 ppi, so the size said is in points, not pixels.
TEST(CliBoxText, TextThatNoLongerFitsSaysHowManyLinesShow) {
    const fs::path liberation = "/usr/share/fonts/truetype/liberation";
    if (!fs::exists(liberation / "LiberationSans-Regular.ttf"))
        GTEST_SKIP() << "fonts-liberation is not installed";
    TempDir dir;
    psd::NewDocument d;
    d.width = 500, d.height = 300, d.ppi = 144;
    // Three bytes per pixel, all 255: a white image of 500 by 300.
    d.composite.assign(std::size_t(d.width) * d.height * 3, 255);
    psd::NewLayer body;
    body.name = "Body";
    psd::NewText text;
    text.text = "Line 1\nLine 2\nLine 3\nLine 4\nLine 5\nLine 6\nLine 7\nLine 8\nLine 9";
    // One run spans the whole nine-line text at size 10.
    text.runs = {{text.text.size(), "LiberationSans", 10, {0, 0, 0}}};
    text.paragraph = true, text.x = 20, text.y = 20, text.boxWidth = 400, text.boxHeight = 220;
    body.text = text;
    d.layers = {body};
    const fs::path doc = dir.path() / "box.psd";
    dir.write("box.psd", [&] {
        const auto bytes = psd::writeDocument(d);
        return std::string(bytes.begin(), bytes.end());
    }());
    const Result fits = run({"inspect", "--font-dir", liberation.string(), doc.string()});
    EXPECT_EQ(fits.code, 0) << fits.err;
    // At the document's own size everything fits, so inspect gives no box warning; the cases below
    // start from this.
    EXPECT_EQ(fits.err.find("text box"), std::string::npos) << fits.err;

    struct Case {
        const char* size;
        const char* note;
    };
    const Case cases[] = {
        {"30", "at 30 pt only 3 of 9 lines fit the text box; Photoshop hides the rest too"},
        // Each line is wider than the box at this size and wraps: the lines counted are the
        // box's.
        {"200", "at 200 pt none of the 36 lines fits the text box; Photoshop hides them too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each size writes to its own folder ("out30", "out200"), so the second case cannot read
        // the first one's file.
        const fs::path out = dir.path() / (std::string("out") + c.size);
        const Result changed = run({"change", "--size", c.size, "--font-dir", liberation.string(),
                                    "--out", out.string(), doc.string()});
        EXPECT_EQ(changed.code, 0) << changed.err;
        // The change warning names the layer by its number and name and says its pixels were drawn
        // anew before the note.
        EXPECT_NE(changed.err.find("typhalor-cli: warning: " + doc.string() +
                                   ": layer 1 'Body': pixels drawn anew; " + c.note),
                  std::string::npos)
            << changed.err;
        const Result inspected =
            run({"inspect", "--font-dir", liberation.string(), (out / "box.psd").string()});
        EXPECT_EQ(inspected.code, 0) << inspected.err;
        // Inspecting the saved copy gives the same note, naming the layer without its number.
        EXPECT_NE(inspected.err.find("typhalor-cli: warning: " + (out / "box.psd").string() +
                                     ": layer 'Body': " + c.note),
                  std::string::npos)
            << inspected.err;
    }
}

TEST(CliKeepStyle, NeedsAFamilyTheCatalogueHas) {
    // a.psd need not exist: the option check alone has to end the run with exit code 2.
    const Result noFont = run({"change", "--keep-style", "--out", "/", "a.psd"});
    EXPECT_EQ(noFont.code, 2);
    EXPECT_NE(noFont.err.find("--keep-style needs --font FAMILY"), std::string::npos);
    const Result unknown =
        run({"change", "--keep-style", "--font", "No Such Family", "--out", "/", "a.psd"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("no installed font is named No Such Family"), std::string::npos);
}

}  // namespace
}  // namespace typhalor::cli
