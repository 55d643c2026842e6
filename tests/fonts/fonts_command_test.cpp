/*
 * Runs the fonts command in process through runFonts and captures its exit code and both output
 * streams, to check the listing format, the report of skipped files and argument errors.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands.h"
#include "font_builder.h"
#include "fs/path_helpers.h"
#include "support/temp_dir.h"

namespace typhalor::cli {
namespace {

using namespace fonts::testing;

struct Outcome {
    int code;
    std::string out, err;
};

Outcome fonts(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = runFonts(args, {out, err});
    return {code, out.str(), err.str()};
}

TEST(FontsCommand, ListsNamesAndPathsAndNamesTheFilesItSkips) {
    typhalor::testing::TempDir dir;
    // Relative paths are built with the platform separator so written and reported paths compare
    // equal.
    const std::string s(1, fs::Separator);
    const auto good = dir.write("a" + s + "good.ttf",
                                asString(simpleFont(u"Fam", u"Bold", u"Fam Bold", u"Fam-Bold")));
    const auto second = dir.write("b" + s + "second.ttf",
                                  asString(simpleFont(u"Two", u"Regular", u"Two", u"Two-Regular")));
    const auto bad = dir.write("a" + s + "bad.ttf", asString(buildFont({head(0x01020304)})));
    // Both --dir forms are accepted: the value as the next argument and after "=".
    const Outcome r = fonts({"--dir", dir.str() + s + "a", "--dir=" + dir.str() + s + "b"});
    EXPECT_EQ(r.code, 0);
    // Each font is listed as full name, PostScript name and path separated by tabs, folder a
    // before folder b; the bad file is left out.
    EXPECT_EQ(r.out, "Fam Bold\tFam-Bold\t" + good.string() + "\nTwo\tTwo-Regular\t" +
                         second.string() + "\n");
    // A skipped file is reported on stderr with its path and reason, while the exit code stays 0.
    EXPECT_NE(r.err.find(bad.string() + ": wrong magic number in the head table"),
              std::string::npos)
        << r.err;
}

TEST(FontsCommand, HelpAndBadArguments) {
    const Outcome help = fonts({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: typhalor-cli fonts [--dir DIR]..."), std::string::npos);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--dir"}, {"--bogus"}, {"--dir", ""}}) {
        const Outcome r = fonts(args);
        // An option with no value, an unknown option and an empty folder each exit with 2, print
        // nothing on stdout and show usage on stderr.
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
}

}  // namespace
}  // namespace typhalor::cli
