#include "fonts/font_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "font_builder.h"
#include "fs/path_helpers.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace typhalor::fonts {
namespace {

using namespace testing;  // the font builder
using typhalor::testing::TempDir;
namespace stdfs = std::filesystem;

class RecordingBox : public FontBox {
public:
    void AddItem(const std::string& text) override { items.push_back(text); }
    std::vector<std::string> items;
};

std::string font(const std::u16string& full, const std::u16string& postScript = u"PS") {
    return asString(simpleFont(u"Family", u"Regular", full, postScript));
}

struct Listing {
    RecordingBox box;
    PostScriptNames names;
    std::vector<std::string> skipped;
};

Listing list(const std::vector<std::string>& folders) {
    Listing l;
    BasicFontSystem system(0x0409);
    FontListEnvironment env;
    env.fontSystem = &system;
    env.onSkipped = [&](const std::string& path, const std::string&) {
        l.skipped.push_back(fs::fileNameOfPath(path));
    };
    FillFontList(l.box, folders, env, &l.names);
    return l;
}

TEST(FillFontList, ScanOrderSkipsAndDuplicates) {
    TempDir dir;
    dir.write("Fonts/a.ttf", font(u"Alpha", u"Alpha-Regular"));
    dir.write("Fonts/dup.TTF", font(u"Alpha", u"Alpha-Other"));
    dir.write("Fonts/~temp.ttf", font(u"Tilde"));
    dir.write("Fonts/other.ttfx", font(u"Other"));
    dir.write("Fonts/broken.ttf", "not a font at all");
    dir.write("Fonts/noname.ttf", asString(buildFont({head(), name({win(6, u"OnlyPS")})})));
    dir.write("Fonts/sub/deeper/d.ttf", font(u"Delta"));
    dir.write("Fonts/sub/s.ttf", font(u"Sigma"));
    const Listing l = list({dir.str() + "/Fonts"});

    // Within a folder the order is the directory's; folders come breadth-first.
    ASSERT_EQ(l.box.items.size(), 5u);
    EXPECT_EQ(std::multiset<std::string>(l.box.items.begin(), l.box.items.begin() + 3),
              (std::multiset<std::string>{"Alpha", "Alpha", ""}));
    EXPECT_EQ(l.box.items[3], "Sigma");
    EXPECT_EQ(l.box.items[4], "Delta");
    EXPECT_EQ(l.skipped, std::vector<std::string>{"broken.ttf"});

    // The first listing of a full name gives its PostScript name.
    const std::string firstAlphaPs = l.names.find("Alpha").value_or("");
    EXPECT_TRUE(firstAlphaPs == "Alpha-Regular" || firstAlphaPs == "Alpha-Other");
    EXPECT_EQ(l.names.nameForEditor("Sigma"), "PS");
    EXPECT_EQ(l.names.nameForEditor("Typed By Hand"), "Typed By Hand");
    EXPECT_EQ(l.names.nameForEditor(""), "");
}

TEST(FillFontList, AnInvalidFileDoesNotHideTheFontsAfterIt) {
    TempDir dir;
    // One file per folder makes the order certain: the broken one comes first.
    dir.write("Fonts/1.ttf", "\x00\x01\x00\x00\x00\x00 too short");
    dir.write("Fonts/sub/2.ttf", font(u"After"));
    stdfs::create_directories(dir.path() / "Fonts/sub/folder.ttf");
    const Listing l = list({dir.str() + "/Fonts/"});
    EXPECT_EQ(l.box.items, std::vector<std::string>{"After"});
    EXPECT_EQ(l.skipped, std::vector<std::string>{"1.ttf"});
}

#ifndef _WIN32
TEST(FillFontList, ANamedPipeCalledTtfIsLeftOutWithoutWaiting) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "Fonts/sub");
    typhalor::testing::FifoWatchdog pipe(dir.path() / "Fonts/x.ttf");
    dir.write("Fonts/sub/after.ttf", font(u"After"));
    const Listing l = list({dir.str() + "/Fonts"});
    pipe.stop();
    EXPECT_FALSE(pipe.rescued()) << "the font list waited on the pipe";
    EXPECT_EQ(l.box.items, std::vector<std::string>{"After"});
}
#endif

TEST(FillFontList, FoldersOneAfterAnotherAndEmptyOnes) {
    TempDir dir;
    dir.write("user/u.ttf", font(u"User Font"));
    dir.write("system/s.ttf", font(u"System Font"));
    dir.write("empty/readme.txt", "no fonts here");
    const Listing l = list({dir.str() + "/user", "", dir.str() + "/missing", dir.str() + "/empty",
                            dir.str() + "/system"});
    EXPECT_EQ(l.box.items, (std::vector<std::string>{"User Font", "System Font"}));

    const Listing none = list({dir.str() + "/empty"});
    EXPECT_TRUE(none.box.items.empty());
    EXPECT_EQ(none.names.size(), 0u);
}

TEST(FontsFolder, OneTrailingSeparatorAndThePlatformDefaults) {
    const std::string s(1, fs::Separator);
    EXPECT_EQ(GetFontsFolder({s + "a" + s + "fonts", "", s + "b" + s + s, s}),
              (std::vector<std::string>{s + "a" + s + "fonts" + s, s + "b" + s, s}));
    const auto defaults = GetFontsFolder();
#ifdef _WIN32
    EXPECT_EQ(GetFontsFolder({"C:\\"}), std::vector<std::string>{"C:\\"});
    // The shell's Fonts folder, and nothing else.
    const std::string fonts = GetSpecialFolderPath(CSIDL_FONTS);
    ASSERT_GT(fonts.size(), 7u);
    EXPECT_EQ(fonts.substr(1, 2), ":\\") << fonts;
    EXPECT_EQ(fonts.back(), '\\');
    EXPECT_TRUE(fs::folderExists(fonts)) << fonts;
    EXPECT_EQ(defaults, std::vector<std::string>{fonts});
#else
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), "/usr/share/fonts/"), defaults.end());
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), "/usr/local/share/fonts/"),
              defaults.end());
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_FONTS), "/usr/share/fonts/");
#endif
    EXPECT_EQ(GetSpecialFolderPath(12345), "");
}

TEST(PostScriptNames, FirstListingWinsAndEmptyNamesAreNotKept) {
    PostScriptNames names;
    names.add("Arial Bold", "Arial-BoldMT");
    names.add("Arial Bold", "Other-Bold");
    names.add("No PS", "");
    names.add("", "Orphan");
    EXPECT_EQ(names.nameForEditor("Arial Bold"), "Arial-BoldMT");
    EXPECT_EQ(names.nameForEditor("arial bold"), "arial bold");  // exact match only
    EXPECT_EQ(names.nameForEditor("No PS"), "No PS");
    EXPECT_EQ(names.size(), 1u);
}

TEST(Locale, WindowsIdentifiersOfLocaleNames) {
    const struct {
        const char* name;
        std::int32_t lcid;
    } cases[] = {
        {"en_US", 0x0409}, {"en_US.UTF-8", 0x0409}, {"de_DE", 0x0407}, {"de_DE.UTF-8@euro", 0x0407},
        {"de_AT", 0x0C07}, {"fr", 0x040C},          {"pt-BR", 0x0416}, {"pt_PT", 0x0816},
        {"en_GB", 0x0809}, {"ja_JP.eucJP", 0x0411}, {"zh_TW", 0x0404}, {"de_XX", 0x0407},
        {"C", 0x0409},     {"POSIX", 0x0409},       {"", 0x0409},      {"xx_YY", 0x0409},
    };
    for (const auto& c : cases) EXPECT_EQ(lcidFromLocaleName(c.name), c.lcid) << c.name;
}

}  // namespace
}  // namespace typhalor::fonts
