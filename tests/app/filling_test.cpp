// Filling the job list on the real window: the open-file dialog, whole folder trees and drops.
#include "joblist/filling.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "form_fixture.h"
#include "psd/document.h"
#include "psd/editor.h"

namespace typhalor::app {
namespace {

namespace stdfs = std::filesystem;

// A window whose yields (scan steps) run a script first.
struct YieldingForm : Form1 {
    using Form1::Form1;
    std::function<void(int)> onYield;
    int yields = 0;
    void processEvents() override {
        ++yields;
        if (onYield) onYield(yields);
        Form1::processEvents();
    }
};

struct FillingTest : FormTest {
    ListView* list = nullptr;
    testing::TempDir tree;

    void SetUp() override {
        FormTest::SetUp();
        list = find<ListView>("ListView1");
        dialogs.shown.clear();
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 1; i <= list->count(); ++i) out.push_back(list->text(i));
        return out;
    }
    std::string at(const std::string& relative) const { return (tree.path() / relative).string(); }
    std::string file(const std::string& relative, const std::string& bytes = "x") const {
        return tree.write(relative, bytes).string();
    }
    void click(const char* button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }
    // The folder button answered with an extension and a folder.
    void addFolder(const std::string& extension, const std::string& folder) {
        dialogs.inputs.push_back(extension);
        shell.folders.push_back(folder);
        click("PushButton6");
    }
    static QMimeData* fileList(const std::vector<std::string>& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data->setUrls(urls);
        return data;
    }
    // Drags `data` over the list and drops it; the effect the list answered the drag with.
    Qt::DropAction drop(QMimeData* data, bool process = true) {
        QWidget* target = list->viewport();
        const QPoint p(20, 20);
        QDragEnterEvent enter(p, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        const Qt::DropAction answered = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
        QDropEvent dropped(QPointF(p), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
        if (process) QCoreApplication::processEvents();
        delete data;
        return answered;
    }
};

// --- The open-file dialog ---------------------------------------------------------------

TEST_F(FillingTest, CancellingTheFileDialogAddsNothingAndTheDialogIsSetUpAsTheButtonAsks) {
    click("PushButton1");
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(shell.fileRequests.size(), 1u);
    const OpenFilesRequest& r = shell.fileRequests[0];
    EXPECT_EQ(r.fileName, "");
    EXPECT_EQ(r.flags, 2621953);
    EXPECT_EQ(r.title, "Add File(s) - Hold Ctrl to select multiple files");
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
    for (const Case& c : cases) {
        list->clear();
        shell.fileChoices.push_back(c.chosen);
        click("PushButton1");
        EXPECT_EQ(rows(), c.added);
    }
    shell.fileChoices.push_back({"/w/x/b.psd"});
    click("PushButton1");
    EXPECT_EQ(rows(), (std::vector<std::string>{"/w/x/b.psd", "/w/x/a.psb", "/w/x/b.psd"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FillingTest, ADialogThatCannotHoldTheChoiceSaysSoOtherFailuresAreReported) {
    shell.openFilesError = err::FileNameBufferTooSmall;
    click("PushButton1");
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(dialogs.messages(),
              std::vector<std::string>{"You've selected too many files to add.\r\rPlease try "
                                       "adding via the \"Add All\" button."});
    EXPECT_TRUE(dialogs.reports().empty());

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
    answer([&](QFileDialog& d) {
        d.setDirectory(QString::fromStdString(at("docs")));
        d.reject();
    });
    EXPECT_TRUE(real.openFiles(request).empty());
    EXPECT_EQ(titleSeen.toStdString(), joblist::AddFilesTitle);
    EXPECT_EQ(filtersSeen, (QStringList{"Photoshop Files (*.psd)", "All Files (*)"}));
    EXPECT_EQ(modeSeen, QFileDialog::ExistingFiles);

    answer([&](QFileDialog& d) {
        d.selectFile(QStringLiteral("\"b.psd\" \"a.psd\""));
        QMetaObject::invokeMethod(&d, "accept");
    });
    const auto chosen = real.openFiles(request);
    EXPECT_EQ(folderSeen.toStdString(), at("docs"));  // where the first one was left
    EXPECT_EQ(chosen, (std::vector<std::string>{b, a}));
}

}  // namespace
}  // namespace typhalor::app
