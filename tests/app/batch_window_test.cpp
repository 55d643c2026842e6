// "Start Changing Font" pressed on the real window: the fonts it lists, what it sends to the
// editor, and the job list changing while the run yields.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/qt_dialogs.h"
#include "batch/batch_run.h"
#include "form_fixture.h"
#include "psd/document.h"
#include "psd_editor/editor.h"
#include "support/fake_editor.h"
#include "support/temp_dir.h"

namespace typhalor::app {
namespace {

// Each test gets a fake editor, a fresh temporary output folder and the real window, with the
// dialogs shown during start-up forgotten.
struct BatchWindowTest : FormTest {
    testing::FakeEditor editor;
    testing::TempDir out;

    // The fake editor is installed into the registry before FormTest::SetUp builds the window, so
    // the window starts with it in place; the start-up dialogs are cleared afterwards so each test
    // sees only its own.
    void SetUp() override {
        editor.install(editors);
        FormTest::SetUp();
        dialogs.shown.clear();
        // The trailing slash is deliberate: joined with a file name it gives a doubled separator,
        // which the run test expects to find collapsed in the saved paths.
        find<QLineEdit>("Text2")->setText(QString::fromStdString(out.str() + "/"));
    }
    // PushButton7 starts the run; the click returns only once the run is over, so tests check its
    // results straight after pressing.
    void press() { QTest::mouseClick(find<QPushButton>("PushButton7"), Qt::LeftButton); }
};

// A listed font is sent by its PostScript name, while text that matches no listed font is passed
// on exactly as typed.
TEST_F(BatchWindowTest, ListedFontsAreSentByTheirPostScriptNames) {
    auto* fontsBox = find<QComboBox>("Combo1");
    // Without the DejaVu fonts the test fails here with that hint instead of comparing names.
    ASSERT_GE(fontsBox->findText(QStringLiteral("DejaVu Sans Bold")), 0)
        << "fonts-dejavu-core is not installed";
    fontsBox->setEditText(QStringLiteral("DejaVu Sans Bold"));
    EXPECT_EQ(form->fontName(), "DejaVuSans-Bold");
    fontsBox->setEditText(QStringLiteral("Some-TypedName"));
    EXPECT_EQ(form->fontName(), "Some-TypedName");
}

// Text layers nested inside a group are changed too, and a document with only an art layer is
// still saved.
TEST_F(BatchWindowTest, ARunChangesEveryTextLayerAndResetsTheWindow) {
    editor.addDocument("/in/a.psd",
                       {testing::FakeItem::text("Title"),
                        testing::FakeItem::group("G", {testing::FakeItem::text("Inner")})});
    editor.addDocument("/in/b.psd", {testing::FakeItem::art("Background")});
    form->jobList().add("/in/a.psd");
    form->jobList().add("/in/b.psd");
    find<QComboBox>("Combo1")->setEditText(QStringLiteral("DejaVu Sans Bold"));
    find<QComboBox>("Combo2")->setEditText(QStringLiteral("14"));
    // The low byte is read as red: 0x123456 gives red 0x56, green 0x34 and blue 0x12, as checked
    // below.
    form->setBackColor(0x123456);

    press();

    for (const char* layer : {"Title", "Inner"}) {
        SCOPED_TRACE(layer);
        const auto t = editor.text("/in/a.psd", layer);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->font, "DejaVuSans-Bold");
        EXPECT_EQ(t->size, 14);
        EXPECT_EQ(t->color, (testing::FakeRgb{0x56, 0x34, 0x12}));
    }
    // Each job is saved once, in list order, into the output folder under its own file name.
    ASSERT_EQ(editor.saves().size(), 2u);
    EXPECT_EQ(editor.saves()[0].path, out.str() + "/a.psd");  // the doubled separator collapsed
    EXPECT_EQ(editor.saves()[1].path, out.str() + "/b.psd");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    // After the run the pointer, the progress value and the bar's text are back at their resting
    // values, and "Done." is the only message.
    EXPECT_EQ(form->mousePointer(), 0);
    EXPECT_EQ(form->progressValue(), 0);
    EXPECT_EQ(find<QProgressBar>("ProgressBar1")->text(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(form->jobList().count(), 2);  // the list is left as it was
}

TEST_F(BatchWindowTest, EntriesRemovedWhileTheRunYieldsAreReportedNotCrashedOn) {
    for (const char* p : {"/in/1.psd", "/in/2.psd", "/in/3.psd"}) {
        editor.addDocument(p, {testing::FakeItem::text("T")});
        form->jobList().add(p);
    }
    // The user presses Delete on the last entry; the key is handled at the run's first yield.
    auto* list = find<ListView>("ListView1");
    // Rows are counted from 1, so 3 is the last of the three entries.
    list->select(3);
    // Posted rather than sent, so the key waits in the queue until the run first processes events.
    QCoreApplication::postEvent(list,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier));

    press();

    // Removal is kept out while the run shows the hourglass, so all three are processed.
    EXPECT_EQ(editor.saves().size(), 3u);
    // No entry is gone and no failure was reported, since the key was refused while the run was
    // going.
    EXPECT_EQ(list->count(), 3);
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});

    // The same key once the run is over does remove the entry: it did reach the list.
    list->select(3);
    // Posted the same way as before, to show that only the run made the difference.
    QCoreApplication::postEvent(list,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier));
    // Delivers the queued key now that nothing is running.
    QCoreApplication::processEvents();
    EXPECT_EQ(list->count(), 2);
}

// QProgressBar would replace %p and %v in a format string; here they must come back unchanged.
TEST_F(BatchWindowTest, ProgressTextIsShownAsGiven) {
    auto* bar = find<QProgressBar>("ProgressBar1");
    form->setProgressValue(40);
    form->setProgressText("Processing: 100%mix %p %v.psd");
    EXPECT_EQ(bar->text().toStdString(), "Processing: 100%mix %p %v.psd");
}

// A window whose second yield of a run delivers a close, as when the user closes it while
// the first document is being worked on.
struct ClosingForm : Form1 {
    using Form1::Form1;
    // Counts every call to processEvents over the window's life.
    int yields = 0;
    // At the second call the close is queued rather than called directly, so it reaches the window
    // through event processing as a user's close would.
    void processEvents() override {
        if (++yields == 2) QTimer::singleShot(0, this, [this] { close(); });
        Form1::processEvents();
    }
};

// The run stops after the first document: one Open, one save, and no dialog at all, not even
// "Done.".
TEST_F(BatchWindowTest, ClosingTheWindowDuringARunEndsIt) {
    // This window is not the fixture's form, so it is loaded and shown by hand.
    auto closing = std::make_unique<ClosingForm>(services());
    closing->Form_Load();
    closing->show();
    dialogs.shown.clear();
    // Here the output folder has no trailing slash.
    closing->findChild<QLineEdit*>(QStringLiteral("Text2"))
        ->setText(QString::fromStdString(out.str()));
    for (const char* p : {"/in/1.psd", "/in/2.psd", "/in/3.psd"}) {
        editor.addDocument(p, {testing::FakeItem::text("T")});
        closing->jobList().add(p);
    }

    QTest::mouseClick(closing->findChild<QPushButton*>(QStringLiteral("PushButton7")),
                      Qt::LeftButton);

    // The object still exists, but it reports that it was closed and is hidden.
    EXPECT_TRUE(closing->closed());
    EXPECT_FALSE(closing->isVisible());
    ASSERT_EQ(editor.saves().size(), 1u);
    EXPECT_EQ(editor.saves()[0].document, "/in/1.psd");
    EXPECT_TRUE(editor.callsTo("Open").size() == 1u);
    EXPECT_TRUE(dialogs.shown.empty());
}

// closed() starts false and turns true once close() is called.
TEST_F(BatchWindowTest, TheWindowSaysWhenItHasBeenClosed) {
    EXPECT_FALSE(form->closed());
    form->close();
    EXPECT_TRUE(form->closed());
}

// The program's own dialogs show nothing once the window is closed, whoever asks.
TEST_F(BatchWindowTest, NoDialogShowsAfterTheWindowClosed) {
    // The real dialogs learn of the close only through the windowClosed callback the services hand
    // to the window.
    QtDialogs real;
    Form1Services s = services();
    s.windowClosed = [&] { real.setWindowClosed(true); };
    auto window = std::make_unique<Form1>(s);
    // Parented after the window exists, since the window itself is built from the services that
    // refer to these dialogs.
    real.setParent(window.get());
    window->show();
    // Closed before anything is asked.
    window->close();
    // A box that did show would block; this closes it and says so.
    bool shown = false;
    // Every 50 ms any modal box is closed and noted, so a box that does show makes the test fail
    // instead of hanging.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = true;
            modal->close();
        }
    });
    guard.start(50);
    // Nothing is shown, yet each call still answers: Ok for an Ok box, No for a Yes/No box and no
    // text for an input box.
    EXPECT_EQ(real.messageBox("Done.", MsgButtons::Ok, MsgIcon::None, ""), MsgResult::Ok);
    EXPECT_EQ(real.messageBox("Open?", MsgButtons::YesNo, MsgIcon::None, ""), MsgResult::No);
    EXPECT_EQ(real.inputBox("Extension?", "", "psd"), std::nullopt);
    EXPECT_FALSE(shown);
}

TEST_F(BatchWindowTest, TheBuiltInEditorChangesARealDocument) {
    const auto fixtures = testing::fixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "the folder of real Photoshop documents is absent";
    // A registry holding the built-in editor takes the fake's place, so a real document is opened,
    // changed and written.
    automation::Registry real;
    psd::registerBuiltInEditor(real);
    Form1Services withRealEditor = services();
    withRealEditor.editors = &real;
    // The fixture's form is replaced, so Form_Load is called by hand and the start-up dialogs are
    // cleared again.
    form = std::make_unique<Form1>(withRealEditor);
    form->Form_Load();
    dialogs.shown.clear();
    find<QLineEdit>("Text2")->setText(QString::fromStdString(out.str()));
    form->jobList().add((fixtures / "text.psd").string());
    find<QComboBox>("Combo1")->setEditText(QStringLiteral("DejaVu Sans Bold"));
    find<QComboBox>("Combo2")->setEditText(QStringLiteral("36"));
    // With the low byte as red, 0x0000FF gives Rgb8{255, 0, 0}.
    form->setBackColor(0x0000FF);  // red

    press();

    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    ASSERT_TRUE(std::filesystem::exists(out.path() / "text.psd"));
    auto doc = psd::Document::open((out.path() / "text.psd").string());
    int textLayers = 0;
    // Only text layers are checked, and every run in each of them must carry the new font, size
    // and fill.
    for (std::size_t r = 0; r < doc->file().records.size(); ++r) {
        if (!doc->isText(r)) continue;
        ++textLayers;
        for (const auto& run : doc->text(r).runs) {
            EXPECT_EQ(run.fontPostScriptName, "DejaVuSans-Bold");
            EXPECT_NEAR(run.fontSizePoints, 36.0, 1e-6);
            ASSERT_TRUE(run.fill.has_value());
            EXPECT_EQ(*run.fill, (psd::Rgb8{255, 0, 0}));
        }
    }
    // At least one text layer must have been seen, so the loop cannot pass without checking
    // anything.
    EXPECT_GT(textLayers, 0);
}

}  // namespace
}  // namespace typhalor::app
