// The job list driven by real mouse and key events on the window's list.
#include <QTest>

#include "form_fixture.h"

namespace typhalor::app {
namespace {

struct JobListWidgetTest : FormTest {
    ListView* list = nullptr;
    void SetUp() override {
        FormTest::SetUp();
        list = find<ListView>("ListView1");
        for (const char* p : {"/in/p1.psd", "/in/p2.psd", "/in/p3.psd", "/in/p4.psd", "/in/p5.psd"})
            form->jobList().add(p);
    }
    QPoint centreOf(int position) const {
        return list->visualItemRect(list->topLevelItem(position - 1)).center();
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 1; i <= list->count(); ++i) out.push_back(list->text(i));
        return out;
    }
    void dragFromTo(int from, std::vector<int> over) {
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(from));
        for (int p : over) QTest::mouseMove(list->viewport(), centreOf(p));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(over.back()));
    }
};

TEST_F(JobListWidgetTest, DeleteKeyAndDoubleClickRemoveTheSelectedEntry) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(list->selected(), 2);
    QTest::keyClick(list, Qt::Key_A);
    EXPECT_EQ(list->count(), 5);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"/in/p1.psd", "/in/p3.psd", "/in/p4.psd", "/in/p5.psd"}));

    // A real double-click: the first click selects, the second arrives as a double-click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(4));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centreOf(4));
    EXPECT_EQ(rows(), (std::vector<std::string>{"/in/p1.psd", "/in/p3.psd", "/in/p4.psd"}));
}

TEST_F(JobListWidgetTest, DoubleClickOnTheEmptyAreaRemovesTheSelectedEntry) {
    list->clear();
    for (const char* p : {"/in/a.psd", "/in/b.psd", "/in/c.psd"}) form->jobList().add(p);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(2));
    ASSERT_EQ(list->selected(), 2);
    const QPoint below(centreOf(3).x(), list->visualItemRect(list->topLevelItem(2)).bottom() + 8);
    ASSERT_LT(below.y(), list->viewport()->height());
    ASSERT_EQ(list->itemAt(below), nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(rows(), (std::vector<std::string>{"/in/a.psd", "/in/c.psd"}));
}

TEST_F(JobListWidgetTest, NothingIsRemovedWhileBusy) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
    form->setMousePointer(11);
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
    QTest::mouseClick(find<QPushButton>("PushButton5"), Qt::LeftButton);
    EXPECT_EQ(list->count(), 5);
    form->setMousePointer(0);
    QTest::mouseClick(find<QPushButton>("PushButton5"), Qt::LeftButton);
    EXPECT_EQ(list->count(), 0);
}

TEST_F(JobListWidgetTest, DraggingAnEntrySwapsItAlongTheWay) {
    dragFromTo(2, {4});
    EXPECT_EQ(rows(), (std::vector<std::string>{"/in/p1.psd", "/in/p4.psd", "/in/p3.psd",
                                                "/in/p2.psd", "/in/p5.psd"}));
    EXPECT_EQ(list->selected(), 4);
    EXPECT_EQ(list->listPointer(), 1);  // arrow after the mouse up
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::ArrowCursor);

    dragFromTo(1, {2, 3});
    EXPECT_EQ(rows(), (std::vector<std::string>{"/in/p4.psd", "/in/p3.psd", "/in/p1.psd",
                                                "/in/p2.psd", "/in/p5.psd"}));
}

TEST_F(JobListWidgetTest, TheDragPointerShowsWhileAnEntryIsHeld) {
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(list->listPointer(), 99);
    EXPECT_EQ(list->viewport()->cursor().shape(),
              Qt::BitmapCursor);  // drag.ico from the program folder
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(rows()[2], "/in/p3.psd");
}

}  // namespace
}  // namespace typhalor::app
