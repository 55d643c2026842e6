// Filling the job list on the real window: the open-file dialog, whole folder trees and drops.
#include "joblist/filling.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "form_fixture.h"
#include "psd/document.h"
#include "psd_editor/editor.h"

namespace typhalor::app {
namespace {

namespace stdfs = std::filesystem;

// A window whose yields (scan steps) run a script first.
struct YieldingForm : Form1 {
    using Form1::Form1;
    // Called with the running count of yields before the window's own event processing, so a
    // script can act at a chosen yield.
    std::function<void(int)> onYield;
    int yields = 0;
    void processEvents() override {
        ++yields;
        if (onYield) onYield(yields);
        Form1::processEvents();
    }
};

// Each test gets the real window's job list and an empty temporary folder tree in which to create
// files.
struct FillingTest : FormTest {
    ListView* list = nullptr;
    testing::TempDir tree;

    // The dialogs shown during start-up are cleared so each test sees only its own.
    void SetUp() override {
        FormTest::SetUp();
        list = find<ListView>("ListView1");
        dialogs.shown.clear();
    }
    // List rows are numbered from 1 up to count().
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 1; i <= list->count(); ++i) out.push_back(list->text(i));
        return out;
    }
    // Gives a path inside the tree without creating anything there.
    std::string at(const std::string& relative) const { return (tree.path() / relative).string(); }
    // Writes the file with the given bytes, by default "x", and returns its full path.
    std::string file(const std::string& relative, const std::string& bytes = "x") const {
        return tree.write(relative, bytes).string();
    }
    void click(const char* button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }
    // The folder button answered with an extension and a folder.
    void addFolder(const std::string& extension, const std::string& folder) {
        // The answers are queued in the order the button asks for them: first the extension
        // prompt, then the folder picker.
        dialogs.inputs.push_back(extension);
        shell.folders.push_back(folder);
        click("PushButton6");
    }
    // The caller gets a new object; drop() deletes it once both events have been sent.
    static QMimeData* fileList(const std::vector<std::string>& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data->setUrls(urls);
        return data;
    }
    // Drags `data` over the list and drops it; the effect the list answered the drag with.
    Qt::DropAction drop(QMimeData* data, bool process = true) {
        // The viewport receives drag events for the list.
        QWidget* target = list->viewport();
        const QPoint p(20, 20);
        QDragEnterEvent enter(p, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        // A refused enter counts as IgnoreAction, so callers can tell the list turned the data
        // down.
        const Qt::DropAction answered = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
        // The drop is sent even when the enter was refused, so the tests also show that a refused
        // drop adds nothing.
        QDropEvent dropped(QPointF(p), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
        // Delivers whatever the drop left queued before rows are read; pass false to skip this.
        if (process) QCoreApplication::processEvents();
        // Both events only borrow the data, so it is freed here after they are done.
        delete data;
        return answered;
    }
};

// --- The open-file dialog ---------------------------------------------------------------

TEST_F(FillingTest, CancellingTheFileDialogAddsNothingAndTheDialogIsSetUpAsTheButtonAsks) {
    // With no choice queued the shell answers as a cancel, and the request it was given is kept
    // for the checks below.
    click("PushButton1");
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(shell.fileRequests.size(), 1u);
    const OpenFilesRequest& r = shell.fileRequests[0];
    EXPECT_EQ(r.fileName, "");
    EXPECT_EQ(r.flags, 2621953);
    EXPECT_EQ(r.title, "Add File(s) - Hold Ctrl to select multiple files");
    // There are three filters, and only the first one's pattern is checked.
    ASSERT_EQ(r.filters.size(), 3u);
    EXPECT_EQ(r.filters[0].description, "Photoshop Files (*.psd)");
    EXPECT_EQ(r.filters[0].pattern, "*.psd");
    EXPECT_EQ(r.filters[1].description, "Photoshop Large Documents (*.psb)");
    EXPECT_EQ(r.filters[2].description, "All Files (*)");
}

TEST_F(FillingTest, ChosenFilesAreAppendedInTheDialogsOrderAndAgainWhenChosenAgain) {
    struct Case {
        std::vector<std::string> chosen, added;
    };
    const Case cases[] = {
        // One file exactly as returned, a doubled separator included.
        {{"/work//a.psd"}, {"/work//a.psd"}},
        // Several in the file-system root: the joined "//a.psd" collapses.
        {{"/c.psd", "/a.psd", "/b.psd"}, {"/c.psd", "/a.psd", "/b.psd"}},
        {{"/w/x/b.psd", "/w/x/a.psb"}, {"/w/x/b.psd", "/w/x/a.psb"}},
    };
    // The list is emptied before each case, so rows() shows only what that press added.
    for (const Case& c : cases) {
        list->clear();
        shell.fileChoices.push_back(c.chosen);
        click("PushButton1");
        EXPECT_EQ(rows(), c.added);
    }
    // Choosing a file already listed appends it again, leaving b.psd in the list twice.
    shell.fileChoices.push_back({"/w/x/b.psd"});
    click("PushButton1");
    EXPECT_EQ(rows(), (std::vector<std::string>{"/w/x/b.psd", "/w/x/a.psb", "/w/x/b.psd"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// Only the too-small buffer answer gives a plain message; any other error becomes a report at 112
// carrying AddFilesTag.
TEST_F(FillingTest, ADialogThatCannotHoldTheChoiceSaysSoOtherFailuresAreReported) {
    shell.openFilesError = err::FileNameBufferTooSmall;
    click("PushButton1");
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"You've selected too many files to add.\r\rPlease try "
                                       "adding via the \"Add All\" button."});
    EXPECT_TRUE(dialogs.reports().empty());

    // Cleared so the second press is checked on its own.
    dialogs.shown.clear();
    shell.openFilesError = err::PermissionDenied;
    click("PushButton1");
    EXPECT_EQ(list->count(), 0);
    ASSERT_EQ(dialogs.reportLines(), std::vector<int>{112});
    EXPECT_NE(dialogs.reports()[0].find(joblist::AddFilesTag), std::string::npos);
}

// The real dialog, driven by a timer: it offers the filters, takes several files and opens
// the next time in the folder it was left in.
TEST_F(FillingTest, TheQtFileDialogReturnsFullPathsAndRemembersItsFolder) {
    const std::string a = file("docs/a.psd"), b = file("docs/b.psd");
    file("other/c.psd");
    QtShellDialogs real(form.get());
    OpenFilesRequest request;
    request.flags = joblist::AddFilesFlags;
    request.title = joblist::AddFilesTitle;
    request.filters = {{"Photoshop Files (*.psd)", "*.psd"}, {"All Files (*)", "*"}};

    QStringList filtersSeen;
    QString titleSeen, folderSeen;
    QFileDialog::FileMode modeSeen{};
    // act is copied into the timer's lambda because the parameter is gone by the time the timer
    // fires; the captured locals stay alive since openFiles blocks until the dialog closes.
    const auto answer = [&](std::function<void(QFileDialog&)> act) {
        QTimer::singleShot(0, [&, act] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            filtersSeen = d->nameFilters();
            titleSeen = d->windowTitle();
            folderSeen = d->directory().absolutePath();
            modeSeen = d->fileMode();
            act(*d);
        });
    };
    // The first dialog is moved to docs and then cancelled: nothing is returned, but the folder is
    // remembered.
    answer([&](QFileDialog& d) {
        d.setDirectory(QString::fromStdString(at("docs")));
        d.reject();
    });
    EXPECT_TRUE(real.openFiles(request).empty());
    EXPECT_EQ(titleSeen.toStdString(), joblist::AddFilesTitle);
    EXPECT_EQ(filtersSeen, (QStringList{"Photoshop Files (*.psd)", "All Files (*)"}));
    EXPECT_EQ(modeSeen, QFileDialog::ExistingFiles);

    answer([&](QFileDialog& d) {
        // Quoting the names selects several at once, and they come back in the order given, b then
        // a.
        d.selectFile(QStringLiteral("\"b.psd\" \"a.psd\""));
        QMetaObject::invokeMethod(&d, "accept");
    });
    const auto chosen = real.openFiles(request);
    EXPECT_EQ(folderSeen.toStdString(), at("docs"));  // where the first one was left
    EXPECT_EQ(chosen, (std::vector<std::string>{b, a}));
}

// --- Whole folder trees ---------------------------------------------------------------

TEST_F(FillingTest, CancelledPromptsChangeNothingACancelledPickerKeepsTheLastFolder) {
    settings.save("LastFolder", "/before");
    // A cancelled prompt and a confirmed empty one both end before the picker and store no
    // extension.
    dialogs.inputs.push_back(std::nullopt);  // cancelled
    click("PushButton6");
    dialogs.inputs.push_back(std::string());  // confirmed empty
    click("PushButton6");
    EXPECT_EQ(stored("Extension"), "<absent>");
    EXPECT_TRUE(shell.browseRequests.empty());

    // The extension is stored as soon as it is given, even though the picker is then cancelled and
    // LastFolder stays as it was.
    dialogs.inputs.push_back(std::string("tif"));  // then the picker is cancelled
    click("PushButton6");
    EXPECT_EQ(stored("Extension"), "tif");
    EXPECT_EQ(stored("LastFolder"), "/before");
    ASSERT_EQ(shell.browseRequests.size(), 1u);
    EXPECT_EQ(shell.browseRequests[0].title, "Please select folder:");
    EXPECT_EQ(shell.browseRequests[0].initial, "/before");
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    // One prompt for each of the three presses.
    ASSERT_EQ(dialogs.prompts.size(), 3u);
    EXPECT_EQ(dialogs.prompts[0], joblist::ExtensionPrompt);
    EXPECT_EQ(form->mousePointer(), 0);
}

TEST_F(FillingTest, AFolderTreeAddsItsFilesBreadthFirstWithTheTildeAndHiddenTests) {
    // A tilde at the end of a name is kept, a name starting with ~$ is left out, and notes.txt
    // does not match the extension.
    const std::string top = file("cover~.psd");
    file("~$cover.psd");
    file("notes.txt");
    file(".hidden.psd");  // hidden + archive: left out
    const std::string kept = file(".kept.psd");
    // Removing every write permission makes the file read-only.
    stdfs::permissions(
        kept, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
        stdfs::perm_options::remove);  // hidden + archive + read-only: kept
    // The upper-case .PSD still matches "psd", so the extension test ignores case.
    const std::string deep = file("a/b/deep.PSD");
    const std::string mid = file("a/mid.psd");

    addFolder("psd", tree.str());
    auto added = rows();
    // Folders are read level by level: the two top-level files come first, then mid.psd, then
    // deep.psd two levels down.
    std::sort(added.begin(), added.begin() + 2);  // the order within a folder is the system's
    EXPECT_EQ(added, (std::vector<std::string>{kept, top, mid, deep}));
    EXPECT_EQ(stored("Extension"), "psd");
    EXPECT_EQ(stored("LastFolder"), tree.str());
    EXPECT_EQ(form->mousePointer(), 0);
    EXPECT_TRUE(dialogs.shown.empty());

    // "*" takes every file, and a second press adds them all again.
    list->clear();
    // "*" takes every file; the same folder added twice lists mid, deep, mid, deep.
    addFolder("*", tree.str() + "/a");
    addFolder("*", tree.str() + "/a");
    EXPECT_EQ(rows(), (std::vector<std::string>{mid, deep, mid, deep}));
    // The picker now starts at the folder chosen last.
    EXPECT_EQ(shell.browseRequests.back().initial, tree.str() + "/a");
    EXPECT_EQ(dialogs.prompts.back(), joblist::ExtensionPrompt);
    EXPECT_EQ(stored("Extension"), "*");
}

TEST_F(FillingTest, TheFolderScanShowsTheHourglassAndKeepsClearingOutMeanwhile) {
    file("a/one.psd");
    file("b/two.psd");
    // A YieldingForm is needed so the script can run at each scan step.
    auto window = std::make_unique<YieldingForm>(services());
    window->Form_Load();
    window->show();
    window->jobList().add("/in/old.psd");
    std::vector<int> pointers;
    // At every yield the pointer is recorded and Clear List is pressed.
    window->onYield = [&](int) {
        pointers.push_back(window->mousePointer());
        window->PushButton5_Click();  // "Clear List" while busy does nothing
    };
    dialogs.inputs.push_back(std::string("psd"));
    shell.folders.push_back(tree.str());
    window->PushButton6_Click();
    ASSERT_FALSE(pointers.empty());
    // Every yield saw pointer 11, and Clear List changed nothing: the old entry plus the two files
    // found makes 3.
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), 11), std::ssize(pointers));
    EXPECT_EQ(window->jobList().count(), 3);
    EXPECT_EQ(window->mousePointer(), 0);
}

// Closing the window while its scan yields ends the scan there: nothing more is added and
// nothing is shown.
TEST_F(FillingTest, ClosingTheWindowDuringAScanEndsIt) {
    // Thirty folders give the scan many steps, so closing at the third yield leaves most of the
    // work undone.
    for (int i = 0; i < 30; ++i) file("f" + std::to_string(i) + "/x.psd");
    // The same check runs once through the folder button and once through a drop.
    for (const bool byDrop : {false, true}) {
        SCOPED_TRACE(byDrop ? "drop" : "button");
        auto window = std::make_unique<YieldingForm>(services());
        window->Form_Load();
        window->show();
        dialogs.shown.clear();
        int yieldsAfterClose = 0;
        // Yields counted after the close must stay at zero, so the scan ends at the close rather
        // than yielding on.
        window->onYield = [&](int n) {
            if (window->closed()) ++yieldsAfterClose;
            if (n == 3) window->close();
        };
        if (byDrop) {
            // The same tree is dropped twice.
            window->ListView1_OLEDragDrop({tree.str(), tree.str()});
        } else {
            dialogs.inputs.push_back(std::string("psd"));
            shell.folders.push_back(tree.str());
            window->PushButton6_Click();
        }
        EXPECT_TRUE(window->closed());
        EXPECT_EQ(yieldsAfterClose, 0);
        EXPECT_EQ(window->jobList().count(), 0);
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

// --- Drag and drop ----------------------------------------------------------------------

TEST_F(FillingTest, OnlyFileListsCanBeDropped) {
    // Plain text, an image and a web address are each answered with IgnoreAction and add nothing.
    auto* text = new QMimeData;
    text->setText(QStringLiteral("/etc/passwd"));
    EXPECT_EQ(drop(text), Qt::IgnoreAction);
    auto* image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_EQ(drop(image), Qt::IgnoreAction);
    auto* web = new QMimeData;
    web->setUrls({QUrl(QStringLiteral("https://example.com/a.psd"))});
    EXPECT_EQ(drop(web), Qt::IgnoreAction);
    EXPECT_EQ(list->count(), 0);

    // Files as dropped, whatever they are called and whether they exist; twice is twice.
    const std::vector<std::string> files{at("a.txt"), at("~$b.psd"), at("missing.psd")};
    // Names and existence are not checked: a .txt file, a ~$ name and a missing file are all
    // added.
    EXPECT_NE(drop(fileList(files)), Qt::IgnoreAction);
    // A file list is answered with CopyAction.
    EXPECT_EQ(drop(fileList({at("a.txt")})), Qt::CopyAction);
    EXPECT_EQ(rows(), (std::vector<std::string>{at("a.txt"), at("~$b.psd"), at("missing.psd"),
                                                at("a.txt")}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FillingTest, DroppedFoldersAddTheirWholeTreesEachInTurn) {
    const std::string x = file("A/x.psd"), y = file("A/sub/y.doc");
    file("A/~$lock.psd");
    file("A/.hidden");
    const std::string z = file("B/z.psb");
    const std::string loose = file("loose.txt");
    // Items are handled in drop order, and within A its files are taken level by level: x.psd,
    // then sub/y.doc; the ~$ file and the dot file are left out, while y.doc shows a dropped
    // folder takes any extension.
    drop(fileList({at("A"), loose, at("B")}));
    EXPECT_EQ(rows(), (std::vector<std::string>{x, y, loose, z}));
    EXPECT_EQ(form->mousePointer(), 0);  // a drop does not make the window busy
}

// Clear List at the first yield removes the old entry, but the dropped folder's three files are
// still added.
TEST_F(FillingTest, TheListCanBeClearedWhileADroppedFolderIsRead) {
    for (int i = 0; i < 3; ++i) file("A/s" + std::to_string(i) + "/x.psd");
    auto window = std::make_unique<YieldingForm>(services());
    window->Form_Load();
    window->show();
    window->jobList().add("/in/old.psd");
    window->onYield = [&](int n) {
        if (n == 1) window->PushButton5_Click();
    };
    window->ListView1_OLEDragDrop({at("A")});
    EXPECT_EQ(window->jobList().count(), 3);
    EXPECT_FALSE(window->jobList().ListContains("/in/old.psd"));
}

// Answers from the file system, except for the paths a test makes fail.
struct FailingFiles : joblist::FileQueries {
    std::string badFolder, badFile;
    // Reading the chosen folder throws; any other folder is read from the file system.
    fs::FileNameArray listFiles(const std::string& folder, const std::string& pattern) override {
        if (folder == badFolder) throw RuntimeError(err::PathFileAccessError);
        return FileQueries::listFiles(folder, pattern);
    }
    // Asking for the chosen file's attributes throws; any other file is answered normally.
    int attributes(const std::string& path) override {
        if (path == badFile) throw RuntimeError(err::FileNotFound);
        return FileQueries::attributes(path);
    }
};

TEST_F(FillingTest, AFailureDuringADropIsReportedAndTheDropGoesOn) {
    FailingFiles failing;
    failing.badFolder = at("A/unreadable");
    failing.badFile = at("A/.vanished.psd");
    Form1Services s = services();
    // The form is rebuilt with these file queries, so the list pointer is looked up again from the
    // new form.
    s.files = &failing;
    makeForm(s);
    list = find<ListView>("ListView1");
    dialogs.shown.clear();
    form->jobList().add("/in/old.psd");
    const std::string kept = file("A/kept/k.psd");
    file("A/unreadable/u.psd");
    file("A/.vanished.psd");
    const std::string next = file("next.psd");

    // Two reports come in this order, 118 and then 110, each carrying DropTag; the failing folder
    // and file are skipped, while kept.psd, next.psd and the old entry remain.
    drop(fileList({at("A"), next}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"/in/old.psd", kept, next}));
    EXPECT_EQ(dialogs.reportLines(), (std::vector<int>{118, 110}));
    for (const std::string& r : dialogs.reports())
        EXPECT_NE(r.find(joblist::DropTag), std::string::npos) << r;
}

// --- Each way of adding, then a real run -------------------------------------------------

struct FillAndRunTest : FillingTest {
    testing::TempDir out;
    automation::Registry realEditors;
    stdfs::path fixture;

    // The test is skipped before any window is built when the fixture is absent.
    void SetUp() override {
        fixture = testing::fixturesDir() / "text.psd";
        if (!stdfs::exists(fixture)) GTEST_SKIP() << "the real Photoshop documents are absent";
        psd::registerBuiltInEditor(realEditors);
        Form1Services s = services();
        s.editors = &realEditors;
        makeForm(s);
        list = find<ListView>("ListView1");
        find<QLineEdit>("Text2")->setText(QString::fromStdString(out.str()));
        find<QComboBox>("Combo1")->setEditText(QStringLiteral("DejaVu Sans Bold"));
        find<QComboBox>("Combo2")->setEditText(QStringLiteral("30"));
        // With the low byte as red, 0xFF0000 gives Rgb8{0, 0, 255}.
        form->setBackColor(0xFF0000);  // blue
        dialogs.shown.clear();
    }
    // Copies the fixture document to a path in the tree, creating the folders on the way.
    std::string copyIn(const std::string& relative) {
        const stdfs::path to = tree.path() / relative;
        stdfs::create_directories(to.parent_path());
        stdfs::copy_file(fixture, to);
        return to.string();
    }
    // Presses Start, then opens each named output and checks every text run in it.
    void runAndCheck(const std::vector<std::string>& names) {
        click("PushButton7");
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            auto doc = psd::Document::open((out.path() / name).string());
            // Runs are counted so that an output without any text runs fails.
            int runs = 0;
            for (std::size_t r = 0; r < doc->file().records.size(); ++r) {
                if (!doc->isText(r)) continue;
                for (const auto& run : doc->text(r).runs) {
                    ++runs;
                    EXPECT_EQ(run.fontPostScriptName, "DejaVuSans-Bold");
                    EXPECT_NEAR(run.fontSizePoints, 30.0, 1e-6);
                    ASSERT_TRUE(run.fill.has_value());
                    EXPECT_EQ(*run.fill, (psd::Rgb8{0, 0, 255}));
                }
            }
            EXPECT_GT(runs, 0);
        }
    }
};

TEST_F(FillAndRunTest, ByTheFileDialog) {
    // Both copies are chosen in a single dialog answer.
    shell.fileChoices.push_back({copyIn("one.psd"), copyIn("two.psd")});
    click("PushButton1");
    ASSERT_EQ(list->count(), 2);
    runAndCheck({"one.psd", "two.psd"});
}

TEST_F(FillAndRunTest, ByFolder) {
    copyIn("one.psd");
    // The second copy sits one level deeper, so the folder scan must reach it.
    copyIn("deeper/two.psd");
    addFolder("psd", tree.str());
    ASSERT_EQ(list->count(), 2);
    runAndCheck({"one.psd", "two.psd"});
}

TEST_F(FillAndRunTest, ByDrop) {
    copyIn("folder/one.psd");
    // A folder and a loose file are dropped together.
    drop(fileList({at("folder"), copyIn("two.psd")}));
    ASSERT_EQ(list->count(), 2);
    runAndCheck({"one.psd", "two.psd"});
}

}  // namespace
}  // namespace typhalor::app
