#include "joblist/job_list.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <vector>

#include "joblist/filling.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace typhalor::joblist {
namespace {

class FakeList : public ListControl {
public:
    int count() const override { return static_cast<int>(rows.size()); }
    std::string text(int p) const override { return rows.at(static_cast<std::size_t>(p - 1)); }
    void setText(int p, const std::string& t) override {
        rows.at(static_cast<std::size_t>(p - 1)) = t;
    }
    void add(const std::string& t) override { rows.push_back(t); }
    void remove(int p) override {
        rows.erase(rows.begin() + (p - 1));
        sel = 0;
    }
    void clear() override {
        rows.clear();
        sel = 0;
    }
    int selected() const override { return sel; }
    void select(int p) override { sel = p; }
    void ensureVisible(int p) override { madeVisible.push_back(p); }
    void setListPointer(int v) override { listPointer = v; }
    void setDragModeManual() override { manual = true; }

    std::vector<std::string> rows;
    int sel = 0;
    std::vector<int> madeVisible;
    int listPointer = 0;
    bool manual = false;
};

class FakeWindow : public WindowPointer {
public:
    int mousePointer() const override { return value; }
    void setMousePointer(int v) override { value = v; }
    int value = 0;
};

struct JobListTest : ::testing::Test {
    FakeList list;
    FakeWindow window;
    testing::ScriptedDialogs dialogs;
    JobList jobs{list, window, dialogs};

    void fill(std::vector<std::string> rows) { list.rows = std::move(rows); }
    // A drag from one entry over the given positions (no scrolling band involved).
    void drag(int from, std::vector<int> over) {
        list.select(from);
        jobs.ListView1_MouseDown();
        jobs.ListView1_ItemClick(from);
        for (int p : over) jobs.ListView1_MouseMove(p, 100, 300, 20);
        jobs.ListView1_MouseUp();
    }
};

TEST_F(JobListTest, ListContainsIsExactAndSeesEveryEntry) {
    EXPECT_FALSE(jobs.ListContains("a"));
    fill({"/in/a.psd", "/in/b.psd", "/in/b.psd"});
    EXPECT_TRUE(jobs.ListContains("/in/b.psd"));
    EXPECT_FALSE(jobs.ListContains("/in/A.psd"));
    EXPECT_FALSE(jobs.ListContains("/in/a.psd "));
}

TEST_F(JobListTest, RemovalByKeyAndDoubleClick) {
    fill({"a", "b", "c"});
    list.select(2);
    jobs.ListView1_KeyDown(65);  // other keys never remove
    EXPECT_EQ(list.count(), 3);
    window.value = pointer::Hourglass;  // busy
    jobs.ListView1_KeyDown(DeleteKey);
    jobs.ListView1_DblClick();
    EXPECT_EQ(list.count(), 3);
    window.value = pointer::Default;
    jobs.ListView1_KeyDown(DeleteKey);
    EXPECT_EQ(list.rows, (std::vector<std::string>{"a", "c"}));
    jobs.ListView1_DblClick();  // nothing selected now: nothing happens
    EXPECT_EQ(list.count(), 2);
    list.select(1);
    jobs.ListView1_DblClick();
    EXPECT_EQ(list.rows, (std::vector<std::string>{"c"}));
}

TEST_F(JobListTest, ClearListDoesNothingWhileBusy) {
    fill({"a", "b"});
    window.value = pointer::Hourglass;
    jobs.PushButton5_Click();
    EXPECT_EQ(list.count(), 2);
    window.value = pointer::Default;
    jobs.PushButton5_Click();
    EXPECT_EQ(list.count(), 0);
    jobs.PushButton5_Click();  // an empty list stays empty
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(JobListTest, DraggingSwapsPositionsNotShifts) {
    fill({"p1", "p2", "p3", "p4", "p5"});
    drag(2, {2, 4});  // resting on itself changes nothing; skipping row 3 leaves it alone
    EXPECT_EQ(list.rows, (std::vector<std::string>{"p1", "p4", "p3", "p2", "p5"}));
    EXPECT_EQ(list.selected(), 4);
    EXPECT_EQ(list.listPointer, pointer::Arrow);
    EXPECT_TRUE(list.manual);

    fill({"p1", "p2", "p3", "p4", "p5"});
    drag(2, {3, 4});
    EXPECT_EQ(list.rows, (std::vector<std::string>{"p1", "p3", "p4", "p2", "p5"}));
}

TEST_F(JobListTest, MoveWithoutButtonOnlyResetsThePointer) {
    fill({"a", "b"});
    window.value = pointer::Custom;
    jobs.ListView1_MouseMove(1, 5, 300, 20);
    EXPECT_EQ(window.value, pointer::Default);
    window.value = pointer::Hourglass;  // busy keeps its hourglass
    jobs.ListView1_MouseMove(1, 5, 300, 20);
    EXPECT_EQ(window.value, pointer::Hourglass);
    EXPECT_EQ(list.rows, (std::vector<std::string>{"a", "b"}));
}

TEST_F(JobListTest, EqualPathsAreNotSwapped) {
    fill({"x", "x", "y"});
    drag(1, {2});
    EXPECT_EQ(list.rows, (std::vector<std::string>{"x", "x", "y"}));
}

TEST_F(JobListTest, EdgeScrollingUsesTheViewportBands) {
    struct Case {
        int hover, y;
        std::vector<int> expected;
    };
    // viewport 300 high, rows 20 high: top band y < 20, bottom band y >= 280
    const Case cases[] = {
        {2, 19, {1}},   // top band, entry above made visible
        {1, 0, {}},     // top band over the first entry: nothing above
        {3, 20, {}},    // just below the band
        {3, 279, {}},   // just above the bottom band
        {3, 280, {4}},  // bottom band, entry below
        {5, 299, {}},   // over the last entry: nothing below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hover " << c.hover << " y " << c.y);
        fill({"p1", "p2", "p3", "p4", "p5"});
        list.madeVisible.clear();
        const int from = c.hover == 1 ? 2 : 1;
        list.select(from);
        jobs.ListView1_MouseDown();
        jobs.ListView1_ItemClick(from);
        jobs.ListView1_MouseMove(c.hover, c.y, 300, 20);
        jobs.ListView1_MouseUp();
        EXPECT_EQ(list.madeVisible, c.expected);
    }
}

TEST_F(JobListTest, DraggedItemIsForgottenWhenItsEntryGoesAway) {
    fill({"a", "b", "c"});
    list.select(2);
    jobs.ListView1_ItemClick(2);
    EXPECT_EQ(jobs.DraggedItem, 2);
    jobs.ListView1_DblClick();  // removes "b"
    EXPECT_EQ(jobs.DraggedItem, 0);
    jobs.ListView1_MouseDown();
    jobs.ListView1_MouseMove(1, 100, 300, 20);  // no dragged entry: nothing moves
    EXPECT_EQ(list.rows, (std::vector<std::string>{"a", "c"}));

    list.select(2);
    jobs.ListView1_ItemClick(2);
    list.select(1);
    jobs.ListView1_KeyDown(DeleteKey);  // an earlier entry goes: the reference follows "c"
    EXPECT_EQ(jobs.DraggedItem, 1);
    jobs.PushButton5_Click();
    EXPECT_EQ(jobs.DraggedItem, 0);
}

#ifndef _WIN32
// A tree adds regular files only, links to them included. The real listing has tested its
// names already; a listing that has not gets each name tested before it is added.
TEST_F(JobListTest, ATreeAddsRegularFilesOnlyWhoeverListedThem) {
    namespace stdfs = std::filesystem;
    testing::TempDir dir;
    const std::string plain = dir.write("plain.psd", "x").string();
    const std::string link = (dir.path() / "link.psd").string();
    stdfs::create_symlink(plain, link);
    stdfs::create_symlink(dir.path() / "gone", dir.path() / "dangling.psd");
    stdfs::create_directory(dir.path() / "folder.psd");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.psd").c_str(), 0644), 0);

    // Every name in the folder and one that is not there, untested.
    struct UntestedListing : FileQueries {
        fs::FileNameArray listFiles(const std::string& folder, const std::string&) override {
            std::vector<std::string> names{"missing.psd"};
            for (const auto& e : stdfs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
            return fs::FileNameArray(std::move(names));
        }
    };
    FileQueries real;
    UntestedListing untested;
    for (FileQueries* files : {&real, static_cast<FileQueries*>(&untested)}) {
        list.clear();
        Statements s(dialogs, AddFolderTag);
        appendTree(jobs, s, {dir.str() + "/"}, "*.psd", *files, {},
                   {122, 124, 128, 130, 134, 134, 134}, false);
        std::sort(list.rows.begin(), list.rows.end());
        EXPECT_EQ(list.rows, (std::vector<std::string>{link, plain}));
    }
    EXPECT_TRUE(dialogs.shown.empty());
}
#endif

}  // namespace
}  // namespace typhalor::joblist
