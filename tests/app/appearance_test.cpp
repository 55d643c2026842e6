// The skin at start-up and the hover pointer.
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <optional>

#include "app/qt_dialogs.h"
#include "form_fixture.h"

namespace typhalor::app {
namespace {

struct AppearanceTest : FormTest {
    RecordingSkin skin;
    void start() {
        Form1Services s = services();
        s.skin = &skin;
        dialogs.shown.clear();
        makeForm(s);
    }
    std::vector<QColor> backgrounds() const {
        std::vector<QColor> out{form->palette().color(QPalette::Window)};
        for (const char* name : {"Frame1", "Frame2", "Label1", "Label2", "Label3"})
            out.push_back(find<QWidget>(name)->palette().color(QPalette::Window));
        return out;
    }
};

TEST_F(AppearanceTest, WithoutASkinFileTheWindowStaysWhiteAndNoSkinIsCalled) {
    start();
    for (const QColor& c : backgrounds()) EXPECT_EQ(c, QColor(Qt::white));
    EXPECT_TRUE(skin.calls.empty());
}

TEST_F(AppearanceTest, WithASkinFileBackgroundsTakeTheButtonColourThenTheSkinIsApplied) {
    program.add("x/o.cjs", "QWidget {}");
    start();
    const QColor face = QApplication::palette().color(QPalette::Button);
    ASSERT_NE(face, QColor(Qt::white));
    for (const QColor& c : backgrounds()) EXPECT_EQ(c, face);
    EXPECT_NE(find<QWidget>("Picture1")->palette().color(QPalette::Window), face);  // the swatch
    const std::string path = program.path().string() + "/x/o.cjs";
    EXPECT_EQ(skin.calls,
              (std::vector<std::string>{"load " + path + " []", "options", "setOptions 7",
                                        "applyToNewWindows true", "enabled true", "apply Form1"}));
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(AppearanceTest, ASkinThatCannotBeLoadedIsReportedAt100AndTheColoursStayChanged) {
    program.add("x/o.cjs", "QWidget {}");
    skin.failLoad = true;
    start();
    EXPECT_EQ(dialogs.reportLines(), std::vector<int>{100});
    EXPECT_EQ(skin.calls.size(), 1u);  // the rest of the set-up is skipped
    for (const QColor& c : backgrounds())
        EXPECT_EQ(c, QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Typhalor"));  // start-up went on
}

TEST_F(AppearanceTest, TheStyleSheetSkinReadsItsFileAndRefusesAnUnreadableOne) {
    std::filesystem::create_directories(program.path() / "x" / "o.cjs");  // a folder, not a file
    makeForm(program.qpath());
    ASSERT_EQ(dialogs.reportLines(), std::vector<int>{100});
    EXPECT_NE(dialogs.reports()[0].find("o.cjs"), std::string::npos) << dialogs.reports()[0];

    StyleSheetSkin real;
    const QString shipped = QStringLiteral(TYPHALOR_PROGRAM_DIR "/x/o.cjs");
    real.loadSkin(shipped, QString());
    EXPECT_TRUE(real.styleSheet().contains(QStringLiteral("QPushButton")));
    // Images beside the skin are found wherever the program runs from.
    EXPECT_TRUE(
        real.styleSheet().contains(QStringLiteral(TYPHALOR_PROGRAM_DIR "/x/arrow-down.png")))
        << real.styleSheet().toStdString();
    real.setOptions(Skin::StyleDialogs);
    real.setEnabled(true);
    real.applyWindow(form.get());
    EXPECT_EQ(qApp->styleSheet(), real.styleSheet());
}

struct HoverTest : FormTest {
    void moveOver(const char* name, QPoint at = {-1, -1}) {
        QWidget* w = std::string(name) == "Form1" ? form.get() : find<QWidget>(name);
        QTest::mouseMove(w, at.x() < 0 ? w->rect().center() : at);
    }
};

TEST_F(HoverTest, ButtonsShowTheHandAndTheBackgroundAreasTheArrow) {
    for (const char* button : {"PushButton1", "PushButton2", "PushButton5", "PushButton6",
                               "PushButton7", "PushButton9", "PushButton10", "PushButton16"}) {
        SCOPED_TRACE(button);
        form->setMousePointer(0);
        moveOver(button);
        EXPECT_EQ(form->mousePointer(), 99);
        EXPECT_EQ(form->cursor().shape(), Qt::BitmapCursor);
    }
    const std::pair<const char*, QPoint> backgrounds[] = {
        {"Form1", QPoint(4, 4)},  // between the window's edge and the Help button
        {"Label3", QPoint(-1, -1)},
        {"Frame1", QPoint(find<QWidget>("Frame1")->width() - 4, 30)},
        {"Frame2", QPoint(find<QWidget>("Frame2")->width() - 4, 40)},
    };
    for (const auto& [area, at] : backgrounds) {
        SCOPED_TRACE(area);
        form->setMousePointer(99);
        moveOver(area, at);
        EXPECT_EQ(form->mousePointer(), 0);
    }
    // Areas without a hover handler leave the pointer as it is.
    form->setMousePointer(99);
    moveOver("Label1");
    moveOver("Text2");
    EXPECT_EQ(form->mousePointer(), 99);
}

TEST_F(HoverTest, TheHourglassStaysWhileBusy) {
    form->setMousePointer(11);
    moveOver("PushButton7");
    moveOver("Frame1", QPoint(find<QWidget>("Frame1")->width() - 4, 30));
    moveOver("Form1", QPoint(4, 4));
    EXPECT_EQ(form->mousePointer(), 11);
    EXPECT_EQ(form->cursor().shape(), Qt::WaitCursor);
}

}  // namespace
}  // namespace typhalor::app

namespace typhalor::app {
namespace {

// Busy, the hourglass shows over every control, also the list and the text boxes with their
// own pointers: it is the application's pointer until the window is no longer busy. A box
// shown meanwhile (a failure reported during a run) has the ordinary pointer.
TEST_F(HoverTest, TheHourglassShowsOverEveryControlWhileBusy) {
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form->setMousePointer(11);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    form->setMousePointer(11);  // a run sets it again for every document
    form->setMousePointer(0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form->setMousePointer(99);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    form->setMousePointer(11);
    QtDialogs real(form.get());
    std::optional<Qt::CursorShape> overTheBox;
    QTimer::singleShot(0, [&] {
        if (QCursor* c = QApplication::overrideCursor()) overTheBox = c->shape();
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    real.messageBox("Failed", MsgButtons::Ok, MsgIcon::Warning, "Application Error");
    EXPECT_EQ(overTheBox, Qt::ArrowCursor);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    form.reset();  // the window goes while busy: no hourglass is left behind
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace typhalor::app
