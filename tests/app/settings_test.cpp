// The settings store, the option boxes that save into it, the colour dialog, the output folder
// picker and the help message, on the real window.
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/desktop_folder.h"
#include "core/error_report.h"
#include "form_fixture.h"

namespace typhalor::app {
namespace {

TEST(SettingsStore, KeepsTextValuesAndGivesDefaultsForAbsentKeys) {
    TempSettings temp;
    QtSettingsStore store;
    EXPECT_EQ(store.read("Combo1", "Arial"), "Arial");
    store.save("Combo1", "DejaVu Sans");
    store.save("Text2", "/home/ünï/Desktop/");
    std::string everyCode;
    for (char32_t c = 1; c <= 255; ++c) appendUtf8(everyCode, c);
    store.save("Snapshot", everyCode);

    QtSettingsStore again;  // a second store sees what the first saved
    EXPECT_EQ(again.read("Combo1", "Arial"), "DejaVu Sans");
    EXPECT_EQ(again.read("Text2", ""), "/home/ünï/Desktop/");
    EXPECT_EQ(again.read("Snapshot", ""), everyCode);
    EXPECT_NE(again.location().find(temp.dir.str()), std::string::npos) << again.location();

    store.save("Combo1", "");
    EXPECT_EQ(again.read("Combo1", "Arial"), "");  // stored empty text is not absent
}

// A store whose folder cannot be created, whoever runs the test.
struct UnwritableSettings {
    TempSettings temp;
    UnwritableSettings() {
        const auto file = temp.dir.write("not-a-folder", "x");
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(QSettings::NativeFormat, scope,
                               QString::fromStdString((file / "config").string()));
    }
};

TEST(SettingsStore, AStoreThatCannotBeWrittenRaisesPermissionDenied) {
    UnwritableSettings unwritable;
    QtSettingsStore store;
    try {
        store.save("Color", "255");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::PermissionDenied);
        EXPECT_NE(e.description().find("\"Color\""), std::string::npos) << e.description();
    }
}

TEST_F(FormTest, FirstStartStoresTheRestoredBoxes) {
    EXPECT_EQ(stored("Combo1"), "Arial");
    EXPECT_EQ(stored("Combo2"), "12");
    EXPECT_EQ(stored("Text2"), "/home/user/Desktop/");
    for (const char* key : {"Color", "LastFolderDot", "LastFolder", "Extension", "SnapshotKey"})
        EXPECT_EQ(stored(key), "<absent>") << key;
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(FormTest, ASecondStartRestoresEveryBoxAsStored) {
    settings.save("Combo1", "Some Font Only The Editor Knows");
    settings.save("Combo2", "abc");
    settings.save("Color", "16711680");
    settings.save("Text2", "/srv/out");
    makeForm(program.qpath());
    EXPECT_EQ(find<QComboBox>("Combo1")->currentText(),
              QStringLiteral("Some Font Only The Editor Knows"));
    EXPECT_EQ(find<QComboBox>("Combo2")->currentText(), QStringLiteral("abc"));
    EXPECT_EQ(form->backColor(), 16711680);
    EXPECT_EQ(find<QWidget>("Picture1")->palette().color(QPalette::Window), QColor(0, 0, 255));
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/srv/out"));
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(FormTest, AStoredColourThatIsNoNumberIsReportedAt168) {
    for (const char* bad : {"red", "99999999999"}) {
        SCOPED_TRACE(bad);
        settings.save("Color", bad);
        dialogs.shown.clear();
        makeForm(program.qpath());
        EXPECT_EQ(dialogs.reportLines(), std::vector<int>{168});
        EXPECT_EQ(form->backColor(), 0);
    }
    EXPECT_EQ(colorFromText("-2147483648"), INT32_MIN);
    EXPECT_EQ(colorFromText(" 255 "), 255);
}

TEST_F(FormTest, EveryChangeOfABoxIsStored) {
    auto* sizes = find<QComboBox>("Combo2");
    sizes->lineEdit()->selectAll();
    QTest::keyClicks(sizes->lineEdit(), "13");
    EXPECT_EQ(stored("Combo2"), "13");
    QTest::keyClick(sizes->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(stored("Combo2"), "1");

    auto* fonts = find<QComboBox>("Combo1");
    fonts->lineEdit()->selectAll();
    QTest::keyClicks(fonts->lineEdit(), "Typed Face");
    EXPECT_EQ(stored("Combo1"), "Typed Face");
    const int serif = fonts->findText(QStringLiteral("DejaVu Serif"));
    ASSERT_GE(serif, 0);
    fonts->setCurrentIndex(serif);
    emit fonts->activated(serif);  // a pick from the list
    EXPECT_EQ(stored("Combo1"), "DejaVu Serif");

    auto* folder = find<QLineEdit>("Text2");
    folder->clear();
    EXPECT_EQ(stored("Text2"), "");
    QTest::keyClicks(folder, "/o");
    EXPECT_EQ(stored("Text2"), "/o");
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(FormTest, TheColourDialogOpensAtTheSwatchAndItsChoiceIsStored) {
    shell.colors = {255};
    QTest::mouseClick(find<QPushButton>("PushButton10"), Qt::LeftButton);
    EXPECT_EQ(shell.colorRequests, std::vector<std::int32_t>{0});
    EXPECT_EQ(stored("Color"), "255");
    EXPECT_EQ(form->backColor(), 255);
    EXPECT_EQ(find<QWidget>("Picture1")->palette().color(QPalette::Window), QColor(255, 0, 0));

    // Cancel: the swatch keeps its colour, which is stored again.
    form->setBackColor(16711680);
    QTest::mouseClick(find<QPushButton>("PushButton10"), Qt::LeftButton);
    EXPECT_EQ(shell.colorRequests.back(), 16711680);
    EXPECT_EQ(stored("Color"), "16711680");
    EXPECT_EQ(form->backColor(), 16711680);
}

TEST_F(FormTest, BrowsingSetsTheOutputFolderAndRemembersTheChoice) {
    shell.folders = {"/srv/Results", "/"};
    auto* browse = find<QPushButton>("PushButton2");
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/srv/Results/"));
    EXPECT_EQ(stored("Text2"), "/srv/Results/");
    EXPECT_EQ(stored("LastFolderDot"), "/srv/Results");

    QTest::mouseClick(browse, Qt::LeftButton);  // a root keeps its one separator
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/"));
    EXPECT_EQ(stored("LastFolderDot"), "/");

    QTest::mouseClick(browse, Qt::LeftButton);  // cancel
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/"));
    EXPECT_EQ(stored("Text2"), "/");
    EXPECT_EQ(stored("LastFolderDot"), "/");

    ASSERT_EQ(shell.browseRequests.size(), 3u);
    EXPECT_EQ(shell.browseRequests[0].title, "Please select folder:");
    EXPECT_EQ(shell.browseRequests[0].initial, "");
    EXPECT_EQ(shell.browseRequests[1].initial, "/srv/Results");
    EXPECT_EQ(shell.browseRequests[2].initial, "/");
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(FormTest, HelpShowsTheContactAddress) {
    dialogs.shown.clear();
    QTest::mouseClick(find<QPushButton>("PushButton16"), Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "Questions? Please contact Team Merrowtek at help@merrowtek.example");
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::None);
    EXPECT_EQ(dialogs.shown[0].title, "");  // the application title
}

TEST_F(FormTest, AStoreThatCannotBeWrittenIsReportedByTheHandlerThatSaved) {
    UnwritableSettings unwritable;
    QtSettingsStore store;
    dialogs.shown.clear();
    Form1Services s = services();
    s.settings = &store;
    makeForm(s);
    // Start-up: the restored boxes and the first-run sample record cannot be saved.
    const auto lines = dialogs.reportLines();
    for (int line : {164, 166, 170})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    for (const auto& text : dialogs.reports())
        EXPECT_NE(text.find("Form1.Form_Load"), std::string::npos) << text;
    EXPECT_EQ(find<QComboBox>("Combo1")->currentText(), QStringLiteral("Arial"));

    dialogs.shown.clear();
    shell.colors = {255};
    QTest::mouseClick(find<QPushButton>("PushButton10"), Qt::LeftButton);
    EXPECT_EQ(dialogs.reportLines(), std::vector<int>{104});
    EXPECT_EQ(form->backColor(), 255);  // the handler went on

    // Typing: reported once for the box, not at every keystroke.
    dialogs.shown.clear();
    QTest::keyClicks(find<QLineEdit>("Text2"), "abc");
    ASSERT_EQ(dialogs.reports().size(), 1u);
    EXPECT_NE(dialogs.reports()[0].find("Form1.Text2_Change"), std::string::npos);
}

// The presence check runs last: when it speaks, every box already shows its restored value.
TEST_F(FormTest, ThePresenceCheckRunsAfterEveryRestore) {
    struct Watching : testing::ScriptedDialogs {
        std::function<void()> onShow;
        MsgResult messageBox(const std::string& t, MsgButtons b, MsgIcon i,
                             const std::string& title) override {
            if (onShow) onShow();
            return ScriptedDialogs::messageBox(t, b, i, title);
        }
    } watching;
    settings.save("Combo2", "36");
    settings.save("Color", "255");
    Form1Services s = services();
    s.dialogs = &watching;
    auto window = std::make_unique<Form1>(s);
    QString size, folder;
    std::int32_t colour = -1;
    watching.onShow = [&] {
        size = window->findChild<QComboBox*>(QStringLiteral("Combo2"))->currentText();
        folder = window->findChild<QLineEdit*>(QStringLiteral("Text2"))->text();
        colour = window->backColor();
    };
    window->Form_Load();
    ASSERT_EQ(watching.messages().size(), 1u);
    EXPECT_EQ(size, QStringLiteral("36"));
    EXPECT_EQ(colour, 255);
    EXPECT_EQ(folder, QStringLiteral("/home/user/Desktop/"));
    EXPECT_FALSE(window->isVisible());  // shown only after start-up
}

}  // namespace
}  // namespace typhalor::app

namespace typhalor::app {
namespace {

TEST_F(FormTest, ADesktopFolderOutsideAnyCodePageIsOfferedWhole) {
    TempSettings fresh;
    QtSettingsStore store;
    Form1Services s = services({}, QStringLiteral("/home/Ελένη/Рабочий стол"));
    s.settings = &store;
    makeForm(s);
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/home/Ελένη/Рабочий стол/"));
    EXPECT_EQ(store.read("Text2", ""), "/home/Ελένη/Рабочий стол/");
}

}  // namespace
}  // namespace typhalor::app

namespace typhalor::app {
namespace {

// A typed prefix of a listed name is what the run uses: "1" is one point, not the "10" the
// list would complete it to, and a family typed whole is not turned into one of its faces.
TEST_F(FormTest, TypedTextIsNotCompletedIntoAnotherListedEntry) {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* sizes = find<QComboBox>("Combo2");
    sizes->setFocus();
    sizes->lineEdit()->selectAll();
    QTest::keyClicks(sizes->lineEdit(), "1");
    QTest::keyClick(sizes->lineEdit(), Qt::Key_Tab);
    EXPECT_EQ(form->sizeText(), "1");
    EXPECT_EQ(stored("Combo2"), "1");

    auto* fonts = find<QComboBox>("Combo1");
    fonts->setFocus();
    ASSERT_GE(fonts->findText(QStringLiteral("DejaVu Sans Bold")), 0);
    ASSERT_GE(fonts->findText(QStringLiteral("DejaVu Sans Bold Oblique")), 0);
    fonts->lineEdit()->selectAll();
    QTest::keyClicks(fonts->lineEdit(), "DejaVu Sans Bold");
    QTest::keyClick(fonts->lineEdit(), Qt::Key_Tab);
    EXPECT_EQ(fonts->currentText().toStdString(), "DejaVu Sans Bold");
    EXPECT_EQ(stored("Combo1"), "DejaVu Sans Bold");
    EXPECT_EQ(form->fontName(), "DejaVuSans-Bold");
}

}  // namespace
}  // namespace typhalor::app

namespace typhalor::app {
namespace {

// The output folder offered at first: the desktop folder the system names (xdg-user-dir
// DESKTOP: user-dirs.dirs, else the environment, else $HOME/Desktop), when it exists; else
// the home folder.
TEST(DesktopFolder, IsTheNamedDesktopWhenItExistsElseTheHomeFolder) {
    struct Case {
        const char* label;
        const char* userDirs;  // user-dirs.dirs, nullptr: none; "@ROOT" stands for the test folder
        std::vector<const char*> folders;  // made below the home folder ("@ROOT/...": elsewhere)
        const char* expected;              // relative to the home folder; "@ROOT/...": elsewhere
        bool configHome = false;           // user-dirs.dirs under XDG_CONFIG_HOME
        const char* variable = nullptr;    // XDG_DESKTOP_DIR in the environment
    };
    const Case cases[] = {
        {"named and there",
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         {"Schreibtisch"},
         "Schreibtisch"},
        {"named by an absolute path",
         "XDG_DESKTOP_DIR=\"@ROOT/elsewhere/Desk\"\n",
         {"@ROOT/elsewhere/Desk"},
         "@ROOT/elsewhere/Desk"},
        {"named but missing", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Desktop"}, ""},
        {"no user-dirs.dirs, no Desktop", nullptr, {}, ""},
        {"the home folder named", "XDG_DESKTOP_DIR=\"$HOME/\"\n", {"Desktop"}, ""},
        {"comments, other keys, the last line wins",
         "# XDG_DESKTOP_DIR=\"$HOME/commented\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/Pult\"\n",
         {"commented", "Musik", "first", "Pult"},
         "Pult"},
        {"under XDG_CONFIG_HOME",
         "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n",
         {"Escritorio"},
         "Escritorio",
         true},
        {"no user-dirs.dirs, a Desktop folder", nullptr, {"Desktop"}, "Desktop"},
        {"user-dirs.dirs without the desktop",
         "XDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         {"Desktop", "Musik"},
         "Desktop"},
        {"the desktop set empty", "XDG_DESKTOP_DIR=\"\"\n", {"Desktop"}, "Desktop"},
        {"in the environment only",
         nullptr,
         {"Desktop", "@ROOT/Bureau"},
         "@ROOT/Bureau",
         false,
         "@ROOT/Bureau"},
        {"user-dirs.dirs over the environment",
         "XDG_DESKTOP_DIR=\"$HOME/Pult\"\n",
         {"Pult", "@ROOT/Bureau"},
         "Pult",
         false,
         "@ROOT/Bureau"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir root;
        const auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find("@ROOT")) != std::string::npos;)
                text.replace(at, 5, root.str());
            return text;
        };
        const std::filesystem::path home = root.path() / "home";
        std::filesystem::create_directories(home);
        for (const char* f : c.folders) {
            const std::string folder = expand(f);
            std::filesystem::create_directories(folder.front() == '/' ? folder
                                                                      : (home / folder).string());
        }
        ScopedEnvironment env;
        env.set("HOME", QByteArray::fromStdString(home.string()));
        const std::filesystem::path config =
            c.configHome ? root.path() / "config" : home / ".config";
        if (c.configHome)
            env.set("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
        else
            env.set("XDG_CONFIG_HOME", QByteArray());
        env.set("XDG_DESKTOP_DIR",
                c.variable ? QByteArray::fromStdString(expand(c.variable)) : QByteArray());
        if (c.userDirs) {
            std::filesystem::create_directories(config);
            std::ofstream(config / "user-dirs.dirs") << expand(c.userDirs);
        }
        const std::string expected = expand(c.expected);
        const std::string want =
            expected.empty() ? home.string()
                             : (expected.front() == '/' ? expected : (home / expected).string());
        EXPECT_EQ(QDir::cleanPath(desktopFolder()).toStdString(), want);
    }
}

// The stored output folder is restored even when no desktop folder can be found; only
// without a stored one is that reported (at 170).
TEST_F(FormTest, AStoredOutputFolderIsRestoredWithoutADesktopFolder) {
    settings.save("Text2", "/srv/out/");
    dialogs.shown.clear();
    makeForm(program.qpath(), QString());
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/srv/out/"));
    EXPECT_TRUE(dialogs.reports().empty());
}

// A save that fails while browsing is reported, and the separator test still sees the chosen
// folder: a root keeps its one separator.
TEST_F(FormTest, AFailedSaveWhileBrowsingDoesNotDoubleTheRootsSeparator) {
    UnwritableSettings unwritable;
    QtSettingsStore store;
    Form1Services s = services();
    s.settings = &store;
    makeForm(s);
    dialogs.shown.clear();
    shell.folders = {"/", "/srv/Results"};
    auto* browse = find<QPushButton>("PushButton2");
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/"));
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/srv/Results/"));
    const auto lines = dialogs.reportLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 104), 2) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace typhalor::app
