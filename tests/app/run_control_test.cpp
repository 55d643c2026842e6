// A day's work with "Start Changing Font": stopping a run, the checks before it starts, the
// fonts it sends, and the report at its end, all through the real window.
#include <QClipboard>
#include <QCompleter>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/run_report.h"
#include "form_fixture.h"
#include "support/fake_editor.h"
#include "support/temp_dir.h"

namespace typhalor::app {
namespace {

using testing::FakeItem;

// A window that lets a test act at a chosen yield of a run, as a user would while it works.
struct HookedForm : Form1 {
    using Form1::Form1;
    std::function<void(HookedForm&, int yield)> atYield;
    int yields = 0;
    void processEvents() override {
        ++yields;
        if (atYield) atYield(*this, yields);
        Form1::processEvents();
    }
};

struct RunControlTest : FormTest {
    testing::FakeEditor editor;
    testing::TempDir out;
    HookedForm* hooked = nullptr;

    void SetUp() override {
        editor.install(editors);
        FormTest::SetUp();
        useForm(services());
    }
    void useForm(const Form1Services& s) {
        form.reset();
        auto made = std::make_unique<HookedForm>(s);
        hooked = made.get();
        form = std::move(made);
        form->Form_Load();
        form->show();
        dialogs.shown.clear();
        find<QLineEdit>("Text2")->setText(QString::fromStdString(out.str() + "/"));
    }
    // The built-in editor as the program's choice (the fake stands in for it).
    void useBuiltInEditor() {
        Form1Services s = services();
        s.editorChoice = automation::EditorChoice{automation::EditorKind::BuiltIn, false};
        useForm(s);
    }
    void addDocuments(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) {
            editor.addDocument(p, {FakeItem::text("T"), FakeItem::art("Photo")});
            form->jobList().add(p);
        }
    }
    QPushButton* startButton() { return find<QPushButton>("PushButton7"); }
    void press() { QTest::mouseClick(startButton(), Qt::LeftButton); }
};

struct StopCase {
    const char* name;
    std::function<void(RunControlTest&)> stop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

struct RunStops : RunControlTest, ::testing::WithParamInterface<StopCase> {};

// The button reads "Stop" during a run; pressing it (or Esc) never starts a second run inside
// the first, but stops before the next document and ends as every run ends.
TEST_P(RunStops, DuringARunTheStartButtonOrEscStopsIt) {
    addDocuments({"/in/1.psd", "/in/2.psd", "/in/3.psd"});
    QString captionDuringRun;
    const int quitsBefore = editor.quits();
    hooked->atYield = [&](HookedForm&, int yield) {
        if (yield == 1) captionDuringRun = startButton()->text();
        if (yield == 2) QTimer::singleShot(0, form.get(), [&] { GetParam().stop(*this); });
    };

    press();

    EXPECT_EQ(captionDuringRun, QStringLiteral("Stop"));
    // The first document was done before the stop; the second was not opened.
    ASSERT_EQ(editor.saves().size(), 1u);
    EXPECT_EQ(editor.saves()[0].document, "/in/1.psd");
    EXPECT_EQ(editor.callsTo("Open").size(), 1u);
    EXPECT_EQ(editor.quits(), quitsBefore + 1);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Stopped after 1 of 3 documents."});
    EXPECT_EQ(startButton()->text(), QStringLiteral("Start Changing Font"));
    EXPECT_FALSE(form->running());
    EXPECT_EQ(form->mousePointer(), 0);
    EXPECT_EQ(form->progressValue(), 0);

    // The next press starts a whole run again.
    dialogs.shown.clear();
    hooked->atYield = nullptr;
    press();
    EXPECT_EQ(editor.saves().size(), 4u);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RunStops,
    ::testing::Values(StopCase{"Button", [](RunControlTest& test) { test.press(); }},
                      // Esc where the keyboard happens to be: the folder box, or the job list.
                      StopCase{"EscInTheFolderBox",
                               [](RunControlTest& test) {
                                   QTest::keyClick(test.find<QLineEdit>("Text2"), Qt::Key_Escape);
                               }},
                      StopCase{"EscInTheList",
                               [](RunControlTest& test) {
                                   QTest::keyClick(test.find<QWidget>("ListView1"), Qt::Key_Escape);
                               }}),
    [](const auto& p) { return std::string(p.param.name); });

// A size the run cannot use is said once, before anything starts.
TEST_F(RunControlTest, ASizeThatCannotBeUsedIsSaidOnceAndNothingStarts) {
    addDocuments({"/in/1.psd", "/in/2.psd"});
    const int started = editor.created("Photoshop.Application");  // the check at start-up
    for (const char* size : {"abc", "0", "-5", "12,5", "5000", ""}) {
        SCOPED_TRACE(size);
        dialogs.shown.clear();
        find<QComboBox>("Combo2")->setEditText(QString::fromUtf8(size));
        press();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_TRUE(dialogs.reports().empty());
        EXPECT_NE(dialogs.shown[0].text.find(std::string("\"") + size + "\""), std::string::npos)
            << dialogs.shown[0].text;
        EXPECT_EQ(editor.created("Photoshop.Application"), started);
        EXPECT_TRUE(editor.saves().empty());
        EXPECT_EQ(startButton()->text(), QStringLiteral("Start Changing Font"));
    }
}

// Names of installed faces in another case, or as family and style, reach the editor as the
// face's PostScript name, as the command line resolves them; unknown names go as typed.
TEST_F(RunControlTest, FontNamesAreResolvedThroughTheInstalledFaces) {
    ASSERT_TRUE(form->fontInstalled("DejaVu Serif")) << "fonts-dejavu-core is not installed";
    const std::pair<const char*, const char*> cases[] = {
        {"DejaVu Sans Bold", "DejaVuSans-Bold"},    // a listed full name
        {"dejavu serif", "DejaVuSerif"},            // another case
        {"DejaVu Serif Bold", "DejaVuSerif-Bold"},  // family and style
        {"dejavusans-bold", "DejaVuSans-Bold"},     // a PostScript name in another case
        {"Some-TypedName", "Some-TypedName"},       // unknown: as typed
    };
    addDocuments({"/in/1.psd"});
    for (const auto& [typed, sent] : cases) {
        SCOPED_TRACE(typed);
        find<QComboBox>("Combo1")->setEditText(QString::fromUtf8(typed));
        press();
        EXPECT_EQ(editor.text("/in/1.psd", "T")->font, sent);
    }
}

// With the built-in editor a font this machine lacks is asked about once: the documents would
// name it but keep their old look.
TEST_F(RunControlTest, AFontNotInstalledIsAskedAboutOnceWithTheBuiltInEditor) {
    useBuiltInEditor();
    addDocuments({"/in/1.psd", "/in/2.psd"});
    struct Case {
        const char* font;
        std::optional<MsgResult> answer;  // none: not asked
        std::size_t saves;
    };
    const Case cases[] = {{"Arial", MsgResult::No, 0},
                          {"Helvetica Neue", MsgResult::Yes, 2},
                          {"dejavu serif", std::nullopt, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        dialogs.shown.clear();
        const std::size_t before = editor.saves().size();
        find<QComboBox>("Combo1")->setEditText(QString::fromUtf8(c.font));
        if (c.answer) dialogs.answers.push_back(*c.answer);
        press();
        const auto questions =
            std::count_if(dialogs.shown.begin(), dialogs.shown.end(),
                          [](const auto& s) { return s.buttons == MsgButtons::YesNo; });
        EXPECT_EQ(questions, c.answer ? 1 : 0);
        if (c.answer) {
            EXPECT_NE(
                dialogs.shown[0].text.find(std::string("\"") + c.font + "\" is not installed"),
                std::string::npos)
                << dialogs.shown[0].text;
        }
        EXPECT_EQ(editor.saves().size() - before, c.saves);
    }
    EXPECT_EQ(editor.text("/in/1.psd", "T")->font, "DejaVuSerif");
}

// The output folder holding documents of the list: saving would replace them, so the run asks
// once, naming how many.
TEST_F(RunControlTest, ReplacingTheOriginalsIsAskedOnce) {
    editor.writeFiles(true);
    std::vector<std::string> paths;
    for (const char* name : {"a.psd", "b.psd"}) {
        paths.push_back((out.path() / name).string());
        std::ofstream(paths.back()) << "original";
    }
    testing::TempDir elsewhere;
    paths.push_back((elsewhere.path() / "c.psd").string());
    std::ofstream(paths.back()) << "original";
    addDocuments(paths);

    dialogs.answers.push_back(MsgResult::No);
    press();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_NE(dialogs.shown[0].text.find("2 documents"), std::string::npos)
        << dialogs.shown[0].text;
    EXPECT_TRUE(editor.saves().empty());

    dialogs.shown.clear();
    dialogs.answers.push_back(MsgResult::Yes);
    press();
    EXPECT_EQ(editor.saves().size(), 3u);
    EXPECT_EQ(dialogs.messages().back(), "Done.");

    // Another output folder replaces nothing and asks nothing.
    dialogs.shown.clear();
    testing::TempDir other;
    find<QLineEdit>("Text2")->setText(QString::fromStdString(other.str()));
    press();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
}

// A run with failures or warnings ends with its final message and then the report: each
// document with its outcome, the folder one click away, the text ready to copy.
TEST_F(RunControlTest, FailuresAndWarningsEndInAReport) {
    useBuiltInEditor();
    find<QComboBox>("Combo1")->setEditText(QStringLiteral("DejaVu Sans"));
    addDocuments({"/in/a.psd", "/in/b.psd", "/in/c.psd"});
    editor.fail({"saveas", 70, "/in/b.psd"});
    // The built-in editor's warnings begin with their document's path, which the report's
    // line for the document already gives.
    editor.setWarnings("/in/c.psd", "/in/c.psd: the merged image still shows the old text of T");

    press();

    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done. 1 of 3 file(s) had errors."});
    RunReport* report = form->runReport();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isVisible());
    const QString text =
        report->findChild<QPlainTextEdit*>(QStringLiteral("ReportText"))->toPlainText();
    for (const char* line :
         {"3 documents: 2 saved, 1 failed, 1 with warnings.", "Saved: /in/a.psd",
          "Failed: /in/b.psd", "    error: Permission denied", "Saved with warnings: /in/c.psd",
          "    warning: the merged image still shows the old text of T"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("warning: /in/c.psd"))) << text.toStdString();

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("CopyReport")),
                      Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("OpenOutputFolder")),
                      Qt::LeftButton);
    EXPECT_EQ(shell.opened, std::vector<std::string>{out.str() + "/"});

    // A clean run shows no report, and the last one is gone.
    form->jobList().PushButton5_Click();
    addDocuments({"/in/d.psd"});
    dialogs.shown.clear();
    press();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    EXPECT_EQ(form->runReport(), nullptr);

    // A report still open goes when the window closes, which would otherwise keep the program
    // running.
    editor.fail({"saveas", 70, "/in/d.psd"});
    press();
    QPointer<RunReport> open = form->runReport();
    ASSERT_NE(open, nullptr);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull() || !open->isVisible());
}

// The font box lists each name once, sorted whatever the case, and typing offers the names
// that hold the typed text while the box keeps what was typed.
TEST_F(RunControlTest, TheFontBoxIsSortedAndSearchable) {
    // The same face in two files, and a folder of faces in several cases of names.
    testing::TempDir fonts;
    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
    ASSERT_TRUE(std::filesystem::exists(dejavu / "DejaVuSans.ttf"));
    std::filesystem::copy_file(dejavu / "DejaVuSans.ttf", fonts.path() / "one.ttf");
    std::filesystem::copy_file(dejavu / "DejaVuSans.ttf", fonts.path() / "two.ttf");
    fontLocations = {fonts.str(), dejavu.string()};
    useForm(services());

    auto* box = find<QComboBox>("Combo1");
    QStringList names;
    for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
    ASSERT_GT(names.size(), 2);
    EXPECT_EQ(names.count(QStringLiteral("DejaVu Sans")), 1);
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LT(names[i - 1].compare(names[i], Qt::CaseInsensitive), 0)
            << names[i - 1].toStdString() << " / " << names[i].toStdString();

    box->setEditText(QString());
    box->lineEdit()->setFocus();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("serif bo"));
    QCompleter* completer = box->completer();
    ASSERT_NE(completer, nullptr);
    ASSERT_GT(completer->completionCount(), 0);
    for (int i = 0; completer->setCurrentRow(i); ++i)
        EXPECT_TRUE(completer->currentCompletion().contains(QStringLiteral("Serif Bo"),
                                                            Qt::CaseInsensitive))
            << completer->currentCompletion().toStdString();
    EXPECT_EQ(box->currentText(), QStringLiteral("serif bo"));
}

}  // namespace
}  // namespace typhalor::app
