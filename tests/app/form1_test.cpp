#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>

#include "app/cursor_files.h"
#include "automation/is_installed.h"
#include "form_fixture.h"

namespace typhalor::app {
namespace {

TEST_F(FormTest, EveryControlHasItsPlaceAndCaption) {
    struct Control {
        const char* name;
        const char* parent;
        const char* caption;  // nullptr: no caption to check
        int left, top, width, height;
    };
    const Control controls[] = {
        {"ListView1", "Form1", nullptr, 120, 630, 7800, 1575},
        {"PushButton16", "Form1", "Help", 120, 120, 7800, 405},
        {"ProgressBar1", "Form1", nullptr, 120, 6660, 7800, 405},
        {"PushButton1", "Form1", "Add PSD File(s)", 120, 2310, 3840, 405},
        {"PushButton6", "Form1", "Add All PSD File(s) In Folder", 4080, 2310, 3840, 405},
        {"PushButton5", "Form1", "Clear List", 120, 2820, 3840, 405},
        {"PushButton9", "Form1", "Load Sample/Example Files", 4080, 2820, 3840, 405},
        {"PushButton7", "Form1", "Start Changing Font", 120, 6130, 7800, 405},
        {"Frame1", "Form1", "Font Options", 120, 3300, 7800, 1845},
        {"Combo1", "Frame1", nullptr, 1320, 300, 6180, 345},
        {"Combo2", "Frame1", nullptr, 1320, 800, 6180, 345},
        {"Picture1", "Frame1", nullptr, 1320, 1270, 3060, 405},
        {"PushButton10", "Frame1", "Change Color", 4500, 1275, 3000, 405},
        {"Label1", "Frame1", "Font Style:", 240, 345, 870, 225},
        {"Label2", "Frame1", "Font Size:", 240, 845, 810, 225},
        {"Label3", "Frame1", "Font Color:", 240, 1315, 900, 225},
        {"Frame2", "Form1", "Save Results To This Folder", 120, 5220, 7800, 795},
        {"Text2", "Frame2", nullptr, 240, 300, 6600, 345},
        {"PushButton2", "Frame2", "...", 6960, 300, 600, 345},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = find<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        const QRect placed(twips(c.left), twips(c.top), twips(c.width), twips(c.height));
        if (qobject_cast<QLabel*>(w) && w->objectName().startsWith(QLatin1String("Label"))) {
            // Labels may grow to their text, never into the boxes beside them.
            EXPECT_EQ(w->geometry().topLeft(), placed.topLeft());
            EXPECT_EQ(w->height(), placed.height());
            EXPECT_GE(w->width(), placed.width());
            EXPECT_LT(w->geometry().right(), twips(1320));
        } else {
            EXPECT_EQ(w->geometry(), placed);
        }
        if (!c.caption) continue;
        const QString caption = QString::fromUtf8(c.caption);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), caption);
            EXPECT_TRUE(b->font().bold());
            EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 11.25);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), caption);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), caption);
        }
    }
    EXPECT_EQ(form->size(), QSize(twips(8040), twips(7185)));
    EXPECT_EQ(form->font().family(), QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(form->font().pointSizeF(), 9);
    EXPECT_EQ(find<QWidget>("ListView1")->toolTip(), QString::fromUtf8(ListTooltip));
}

// The window can grow: the job list takes the extra room, the controls below it keep their
// places against the bottom edge and stretch with the width (the two button columns share it),
// the size is remembered for the next start, and the first size stays the smallest.
TEST_F(FormTest, TheWindowGrowsAroundTheJobListAndRemembersItsSize) {
    const QSize first(twips(8040), twips(7185));
    const auto at = [&](const char* name) { return find<QWidget>(name)->geometry(); };
    const QRect list = at("ListView1"), start = at("PushButton7"), left = at("PushButton1"),
                right = at("PushButton6"), font = at("Combo1"), colour = at("PushButton10");
    form->resize(first + QSize(201, 100));
    EXPECT_EQ(at("ListView1"), list.adjusted(0, 0, 201, 100));
    EXPECT_EQ(at("PushButton7"), start.translated(0, 100).adjusted(0, 0, 201, 0));
    EXPECT_EQ(at("PushButton1"), left.translated(0, 100).adjusted(0, 0, 100, 0));
    EXPECT_EQ(at("PushButton6"), right.translated(100, 100).adjusted(0, 0, 101, 0));
    EXPECT_EQ(at("PushButton6").right(), at("ListView1").right());  // the columns fill the width
    EXPECT_EQ(at("Combo1"), font.adjusted(0, 0, 201, 0));
    EXPECT_EQ(at("PushButton10"), colour.translated(201, 0));

    form->resize(first - QSize(50, 50));  // never smaller than the first size
    EXPECT_EQ(form->size(), first);
    EXPECT_EQ(at("ListView1"), list);
    EXPECT_EQ(at("PushButton6"), right);

    form->resize(first + QSize(300, 200));
    form->close();
    EXPECT_EQ(stored("WindowSize"),
              std::to_string(first.width() + 300) + "x" + std::to_string(first.height() + 200));
    makeForm(program.qpath());
    EXPECT_EQ(form->size(), first + QSize(300, 200));
    EXPECT_EQ(at("ListView1"), list.adjusted(0, 0, 300, 200));
}

TEST_F(FormTest, TabOrderRunsTopToBottom) {
    const QStringList order = {"ListView1",   "PushButton16", "PushButton1", "PushButton6",
                               "PushButton5", "PushButton9",  "PushButton7", "Combo1",
                               "Combo2",      "PushButton10", "Text2",       "PushButton2"};
    // Walk the focus chain once round from the list, keeping the listed controls in the
    // order met (the chain also passes the combos' inner line edits and controls without focus).
    QStringList met;
    QWidget* start = find<QWidget>("ListView1");
    QWidget* w = start;
    do {
        if (order.contains(w->objectName()) && !met.contains(w->objectName()) &&
            (w->focusPolicy() & Qt::TabFocus))
            met << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != start);
    EXPECT_EQ(met, order);
}

TEST_F(FormTest, FirstStartShowsTheDefaults) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Typhalor"));
    EXPECT_EQ(applicationTitle, QStringLiteral("Typhalor"));
    auto* sizes = find<QComboBox>("Combo2");
    QStringList items;
    for (int i = 0; i < sizes->count(); ++i) items << sizes->itemText(i);
    EXPECT_EQ(items.join(QLatin1Char(',')),
              QStringLiteral("8,9,10,11,12,14,16,18,20,22,24,28,36,48,72"));
    EXPECT_EQ(sizes->currentText(), QStringLiteral("12"));
    EXPECT_EQ(find<QComboBox>("Combo1")->currentText(), QStringLiteral("Arial"));
    EXPECT_EQ(form->backColor(), 0);
    EXPECT_EQ(find<QLineEdit>("Text2")->text(), QStringLiteral("/home/user/Desktop/"));
    auto* list = find<ListView>("ListView1");
    EXPECT_EQ(list->columnCount(), 1);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Photoshop File(s)"));
    EXPECT_EQ(list->header()->sectionSize(0), twips(7000));
    EXPECT_EQ(find<QProgressBar>("ProgressBar1")->text(), QStringLiteral("Progress Bar"));
    // No editor can be created here: the presence check says so, and nothing else is shown.
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{automation::NotInstalledMessage});
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(FormTest, ApplicationTitleCutsAtBlanks) {
    EXPECT_EQ(Form1::applicationTitle(QStringLiteral("Typhalor")), QStringLiteral("Typhalor"));
    EXPECT_EQ(Form1::applicationTitle(QStringLiteral("Typhalor Font Changer")),
              QStringLiteral("Typhalor Font"));
    const QString longName =
        QStringLiteral("A") + QString(45, QLatin1Char('b')) + QStringLiteral(" c d");
    EXPECT_EQ(Form1::applicationTitle(longName),
              QStringLiteral("A") + QString(45, QLatin1Char('b')));
}

TEST_F(FormTest, PointerValuesMapToCursors) {
    form->setMousePointer(11);
    EXPECT_EQ(form->cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(form->busy());
    form->setMousePointer(1);
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    ASSERT_TRUE(form->hasHandCursor());
    form->setMousePointer(99);
    EXPECT_EQ(form->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(form->cursor().hotSpot(), QPoint(7, 0));
    form->setMousePointer(0);
    EXPECT_FALSE(form->busy());
}

TEST_F(FormTest, MissingCompanionFilesFallBackQuietly) {
    TempSettings fresh;  // nothing stored yet, so the desktop folder is needed
    QtSettingsStore store;
    Form1Services s = services(QStringLiteral("/nonexistent-program-folder"), QString());
    s.settings = &store;
    makeForm(s);
    EXPECT_FALSE(form->hasHandCursor());
    form->setMousePointer(99);
    EXPECT_NE(form->cursor().shape(), Qt::BitmapCursor);
    // No desktop folder and no stored one: reported at 170, the folder box stays empty.
    EXPECT_EQ(dialogs.reportLines(), std::vector<int>{170});
    EXPECT_TRUE(find<QLineEdit>("Text2")->text().isEmpty());
}

TEST(CursorFiles, ReadTheHotspotAndRejectOtherFiles) {
    const QString dir = QStringLiteral(TYPHALOR_PROGRAM_DIR);
    const auto hand = loadCursorFile(dir + QStringLiteral("/HAND-M.CUR"));
    ASSERT_TRUE(hand.has_value());
    EXPECT_EQ(hand->hotSpot(), QPoint(7, 0));
    EXPECT_EQ(hand->pixmap().size(), QSize(32, 32));
    EXPECT_FALSE(
        loadCursorFile(dir + QStringLiteral("/drag.ico")).has_value());  // an icon, not a cursor
    EXPECT_TRUE(loadIconPointer(dir + QStringLiteral("/drag.ico")).has_value());
    EXPECT_FALSE(loadCursorFile(dir + QStringLiteral("/missing.cur")).has_value());
}

}  // namespace
}  // namespace typhalor::app
