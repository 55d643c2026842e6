#include "app/qt_font_services.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <filesystem>

#include "fonts/font_preview.h"
#include "support/temp_dir.h"

namespace typhalor::app {
namespace {

const char* const DejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// DejaVu Sans renamed to a family no one has installed: every "DejaVu Sans" in the file,
// in UTF-16 and in 8-bit text, becomes a name of the same length.
std::filesystem::path renamedFont(const testing::TempDir& dir) {
    std::string bytes = testing::readFile(DejaVu);
    const auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (auto at = bytes.find(from); at != std::string::npos;
             at = bytes.find(from, at + to.size()))
            bytes.replace(at, from.size(), to);
    };
    const auto wide = [](const std::string& s) {
        std::string out;
        for (const char c : s) out += std::string(1, '\0') + c;
        return out;
    };
    replaceAll(wide("DejaVu Sans"), wide("Typhal Test"));
    replaceAll("DejaVu Sans", "Typhal Test");
    replaceAll(wide("DejaVuSans"), wide("TyphalTest"));
    replaceAll("DejaVuSans", "TyphalTest");
    return dir.write("fonts/renamed.ttf", bytes);
}

TEST(QtFontSystem, ResolvesAddsAndWithdrawsFaces) {
    if (!std::filesystem::exists(DejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    testing::TempDir dir;
    const std::string renamed = renamedFont(dir).string();
    QtFontSystem system;
    EXPECT_EQ(system.resolveFaceName("DejaVu Sans"), "DejaVu Sans");
    EXPECT_EQ(system.resolveFaceName("dejavu sans"), "DejaVu Sans");  // the database's spelling
    EXPECT_NE(system.resolveFaceName("Typhal Test"), "Typhal Test");

    EXPECT_TRUE(system.addFontFile(renamed));
    EXPECT_EQ(system.resolveFaceName("Typhal Test"), "Typhal Test");
    system.removeFontFile(renamed);
    EXPECT_NE(system.resolveFaceName("Typhal Test"), "Typhal Test");

    const auto notAFont = dir.write("not-a-font.ttf", "plain text");
    EXPECT_FALSE(system.addFontFile(notAFont.string()));
    system.removeFontFile(notAFont.string());  // nothing to withdraw: no harm
}

TEST(QtFontSystem, FilesInTheSystemsFontFoldersAreNotAddedAgain) {
    if (!std::filesystem::exists(DejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    testing::TempDir dir;
    const std::string renamed = renamedFont(dir).string();
    QtFontSystem system({dir.str() + "/fonts"});
    EXPECT_TRUE(system.addFontFile(renamed));  // available already, as far as it is concerned
    EXPECT_NE(system.resolveFaceName("Typhal Test"), "Typhal Test");  // and not registered
    system.removeFontFile(renamed);
    QtFontSystem elsewhere({dir.str() + "/font"});  // a folder whose name is only a prefix
    EXPECT_TRUE(elsewhere.addFontFile(renamed));
    EXPECT_EQ(elsewhere.resolveFaceName("Typhal Test"), "Typhal Test");
    elsewhere.removeFontFile(renamed);
}

TEST(QtFontSystem, TheReaderAddsAFontForItsLifetimeOnly) {
    if (!std::filesystem::exists(DejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    testing::TempDir dir;
    const std::string renamed = renamedFont(dir).string();
    QtFontSystem system;
    {
        fonts::CFontPreview font(system);
        font.setFontFile(renamed);
        EXPECT_EQ(font.FullName(), "Typhal Test");
        EXPECT_FALSE(font.Installed());
        EXPECT_EQ(font.FaceName(), "Typhal Test");
        EXPECT_EQ(system.resolveFaceName("Typhal Test"), "Typhal Test");
    }
    EXPECT_NE(system.resolveFaceName("Typhal Test"), "Typhal Test");

    fonts::CFontPreview installed(system);
    installed.setFontFile(DejaVu);
    EXPECT_TRUE(installed.Installed());
    EXPECT_EQ(installed.FaceName(), "DejaVu Sans");
}

TEST(QtFontSystem, FillsAComboBoxFromTheStandardLocations) {
    const auto locations = qtFontLocations();
    EXPECT_NE(std::find(locations.begin(), locations.end(), "/usr/share/fonts"), locations.end());
    if (!std::filesystem::exists(DejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    testing::TempDir dir;
    renamedFont(dir);
    QComboBox combo;
    combo.addItem("kept");
    ComboFontBox box(combo);
    QtFontSystem system;
    fonts::FontListEnvironment env;
    env.fontSystem = &system;
    fonts::PostScriptNames names;
    fonts::FillFontList(box, {dir.str() + "/fonts"}, env, &names);
    box.flush();
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "kept");
    EXPECT_EQ(combo.itemText(1), "Typhal Test");
    EXPECT_EQ(names.nameForEditor("Typhal Test"), "TyphalTest");
}

}  // namespace
}  // namespace typhalor::app
