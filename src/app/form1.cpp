#include "app/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <utility>

#include "app/color_swatch.h"
#include "app/cursor_files.h"
#include "app/list_view.h"
#include "app/preview_window.h"
#include "app/program_icon.h"
#include "app/progress_bar.h"
#include "app/qt_font_services.h"
#include "app/run_report.h"
#include "app/samples.h"
#include "app/settings_table.h"
#include "app/shell_dialogs.h"
#include "app/skin.h"
#include "automation/is_installed.h"
#include "batch/batch_run.h"
#include "batch/mod_rgb.h"
#include "core/error_report.h"
#include "core/file_identity.h"
#include "core/product.h"
#include "fs/add_folder.h"
#include "fs/path_helpers.h"

namespace typhalor::app {
namespace {

QFont arialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

template <class W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                    int h) {
    auto* b = place(new QPushButton(QString::fromUtf8(caption), parent), name, l, t, w, h);
    b->setFont(arialBold(11.25));
    return b;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int l, int t, int w, int h) {
    auto* lbl = place(new QLabel(QString::fromUtf8(caption), parent), name, l, t, w, h);
    // Bold Arial renders a little wider here than the layout assumed; a label grows to its
    // text (there is free room up to the boxes) rather than clip its colon.
    lbl->setFont(arialBold(9));
    lbl->resize(std::max(lbl->width(), lbl->sizeHint().width()), lbl->height());
    return lbl;
}

// Sets a box's text as code does, without the box's own notification: the caller runs the
// change handler itself, inside its numbered statement, so that a failure to save is reported
// with that statement.
void setBoxText(QLineEdit* box, const QString& text) {
    const QSignalBlocker quiet(box);
    box->setText(text);
}

void setBoxText(QComboBox* box, const QString& text) {
    const QSignalBlocker quiet(box);
    box->setEditText(text);
}

// Appends to a combo box without touching its text (Qt's editable box would take the first
// item as its text).
void appendKeepingText(QComboBox* box, const QString& item) {
    const QSignalBlocker quiet(box);
    const QString text = box->currentText();
    box->addItem(item);
    box->setEditText(text);
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace

std::string colorText(std::int32_t colour) {
    return std::to_string(colour);
}

std::int32_t colorFromText(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok) {
        // A stored decimal fraction still converts, rounded as an integer conversion rounds.
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d)) throw RuntimeError(err::TypeMismatch);
        if (d < -2147483648.5 || d >= 2147483647.5) throw RuntimeError(err::Overflow);
        return static_cast<std::int32_t>(std::nearbyint(d));
    }
    if (v < INT32_MIN || v > INT32_MAX) throw RuntimeError(err::Overflow);
    return static_cast<std::int32_t>(v);
}

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    if (!services_.skin) {
        ownSkin_ = std::make_unique<StyleSheetSkin>();
        services_.skin = ownSkin_.get();
    }
    buildControls();
    jobs_ = std::make_unique<joblist::JobList>(*listView1_, *this, *services_.dialogs);
    listView1_->setJobList(jobs_.get());
    listView1_->setDropHandler(
        [this](const std::vector<std::string>& paths) { ListView1_OLEDragDrop(paths); });
    listView1_->setDragPointer(
        loadIconPointer(services_.programFolder + QStringLiteral("/drag.ico")));
    listView1_->setPreviewHandler([this](int position) { previewEntry(position); });
    restoreSize();
}

Form1::~Form1() {
    if (busyPointer_) QApplication::restoreOverrideCursor();
    listView1_->setJobList(nullptr);
}

void Form1::buildControls() {
    // The first size is the smallest; the window may grow, and the controls follow it.
    firstSize_ = QSize(twips(8040), twips(7185));
    setMinimumSize(firstSize_);
    resize(firstSize_);
    setFont(arialBold(9));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    listView1_ = place(new ListView(this), "ListView1", 120, 630, 7800, 1575);
    listView1_->setToolTip(QString::fromUtf8(ListTooltip));
    listView1_->setFont(arialBold(9));
    pushButton16_ = button(this, "PushButton16", "Help", 120, 120, 7800, 405);
    progressBar1_ = place(new ProgressBar(this), "ProgressBar1", 120, 6660, 7800, 405);
    progressBar1_->setRange(0, 100);
    progressBar1_->setValue(0);
    progressBar1_->setTextVisible(true);
    progressBar1_->setAlignment(Qt::AlignCenter);
    progressBar1_->setCaption(QString::fromUtf8(batch::IdleProgressText));
    pushButton1_ = button(this, "PushButton1", "Add PSD File(s)", 120, 2310, 3840, 405);
    pushButton6_ =
        button(this, "PushButton6", "Add All PSD File(s) In Folder", 4080, 2310, 3840, 405);
    pushButton5_ = button(this, "PushButton5", "Clear List", 120, 2820, 3840, 405);
    pushButton9_ = button(this, "PushButton9", "Load Sample/Example Files", 4080, 2820, 3840, 405);
    pushButton7_ = button(this, "PushButton7", StartCaption, 120, 6130, 7800, 405);

    frame1_ =
        place(new QGroupBox(QStringLiteral("Font Options"), this), "Frame1", 120, 3300, 7800, 1845);
    combo1_ = place(new QComboBox(frame1_), "Combo1", 1320, 300, 6180, 345);
    // Typed names are welcome: the image editor may know fonts this machine has not.
    combo1_->setEditable(true);
    combo1_->setInsertPolicy(QComboBox::NoInsert);
    combo2_ = place(new QComboBox(frame1_), "Combo2", 1320, 800, 6180, 345);
    combo2_->setEditable(true);
    combo2_->setInsertPolicy(QComboBox::NoInsert);
    // Typed text stays as typed: inline completion would turn a typed "1" into "10", or a
    // family into one of its faces, without the user noticing. The size box has no pop-up
    // either (it would swallow the next click); the font box, hundreds of names long, offers
    // the names holding what was typed, in any case, to pick from.
    combo2_->setCompleter(nullptr);
    auto* fontCompleter = new QCompleter(combo1_->model(), combo1_);
    fontCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    fontCompleter->setFilterMode(Qt::MatchContains);
    fontCompleter->setCompletionMode(QCompleter::PopupCompletion);
    combo1_->setCompleter(fontCompleter);
    setBoxText(combo2_, QStringLiteral("Combo2"));
    picture1_ = place(new ColorSwatch(frame1_), "Picture1", 1320, 1270, 3060, 405);
    picture1_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture1_->setAutoFillBackground(true);
    pushButton10_ = button(frame1_, "PushButton10", "Change Color", 4500, 1275, 3000, 405);
    label1_ = label(frame1_, "Label1", "Font Style:", 240, 345, 870, 225);
    label2_ = label(frame1_, "Label2", "Font Size:", 240, 845, 810, 225);
    label3_ = label(frame1_, "Label3", "Font Color:", 240, 1315, 900, 225);

    frame2_ = place(new QGroupBox(QStringLiteral("Save Results To This Folder"), this), "Frame2",
                    120, 5220, 7800, 795);
    text2_ = place(new QLineEdit(frame2_), "Text2", 240, 300, 6600, 345);
    pushButton2_ = button(frame2_, "PushButton2", "...", 6960, 300, 600, 345);
    setBackColor(0);

    follow(pushButton16_, Wider);
    follow(listView1_, Wider | Taller);
    for (QWidget* left : {pushButton1_, pushButton5_}) follow(left, Down | HalfWider);
    for (QWidget* right : {pushButton6_, pushButton9_}) follow(right, Down | HalfRight | HalfWider);
    for (QWidget* full :
         std::initializer_list<QWidget*>{frame1_, frame2_, pushButton7_, progressBar1_})
        follow(full, Down | Wider);
    for (QWidget* box : std::initializer_list<QWidget*>{combo1_, combo2_, picture1_, text2_})
        follow(box, Wider);
    for (QWidget* edge : std::initializer_list<QWidget*>{pushButton10_, pushButton2_})
        follow(edge, Right);

    // Keyboard order, top to bottom; the frames, labels, swatch and bar take no focus.
    QWidget* order[] = {listView1_,   pushButton16_, pushButton1_, pushButton6_,
                        pushButton5_, pushButton9_,  pushButton7_, combo1_,
                        combo2_,      pushButton10_, text2_,       pushButton2_};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    progressBar1_->setFocusPolicy(Qt::NoFocus);
    picture1_->setFocusPolicy(Qt::NoFocus);

    // The hover pointer: the areas that set it follow the mouse without a button pressed.
    for (QWidget* w : std::initializer_list<QWidget*>{
             this, frame1_, frame2_, label3_, pushButton1_, pushButton2_, pushButton5_,
             pushButton6_, pushButton7_, pushButton9_, pushButton10_, pushButton16_}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }

    connect(pushButton1_, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(pushButton2_, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(pushButton6_, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
    connect(pushButton5_, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    connect(pushButton7_, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(pushButton9_, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
    connect(pushButton10_, &QPushButton::clicked, this, [this] { PushButton10_Click(); });
    connect(pushButton16_, &QPushButton::clicked, this, [this] { PushButton16_Click(); });

    // Typing, a pick from the list and a text set from code all arrive here. These handlers
    // have no statement numbers of their own; a save that fails while the user types is
    // reported once per box, so that a read-only store does not answer every keystroke.
    const auto onChange = [this](const char* handler, void (Form1::*change)()) {
        return [this, handler, change] {
            try {
                (this->*change)();
            } catch (...) {
                if (!changeFailuresReported_.insert(handler).second) return;
                Statements s(*services_.dialogs, std::string("Kelvane2021/08/31.Form1.") + handler);
                s.at(100, [&] { std::rethrow_exception(std::current_exception()); });
            }
        };
    };
    connect(combo1_, &QComboBox::editTextChanged, this,
            onChange("Combo1_Change", &Form1::Combo1_Change));
    connect(combo1_, &QComboBox::activated, this, onChange("Combo1_Click", &Form1::Combo1_Change));
    connect(combo2_, &QComboBox::editTextChanged, this,
            onChange("Combo2_Change", &Form1::Combo2_Change));
    connect(combo2_, &QComboBox::activated, this, onChange("Combo2_Click", &Form1::Combo2_Change));
    connect(text2_, &QLineEdit::textChanged, this, onChange("Text2_Change", &Form1::Text2_Change));
}

QString Form1::applicationTitle(const QString& productName) {
    // Cut at the last blank, at least once and then while longer than 40 characters. A name
    // without a blank has nothing to cut and stays whole.
    QString title = productName;
    do {
        const int blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0) break;
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

QString Form1::helpText() {
    return QStringLiteral("Questions? Please contact Team ") + QString::fromUtf8(product::Maker) +
           QStringLiteral(" at ") + QString::fromUtf8(product::HelpContact);
}

std::string Form1::setting(const SettingKey& key) {
    return readSetting(*services_.settings, key);
}

void Form1::store(const SettingKey& key, const std::string& value) {
    saveSetting(*services_.settings, key, value);
}

std::string Form1::scrambleKey() {
    return setting(setting::SnapshotKey);
}

void Form1::Form_Load() {
    Statements s(*services_.dialogs, FormLoadTag);
    s.at(100, [&] { setUpAppearance(); });
    const QString cursorFile = services_.programFolder + QStringLiteral("/HAND-M.CUR");
    if (s.test(104, [&] { return fs::fileExists(cursorFile.toStdString()); })) {
        s.at(106, [&] {
            handCursor_ = loadCursorFile(cursorFile);
            if (!handCursor_) throw RuntimeError(err::InvalidPropertyValue, "Invalid picture");
        });
    }
    if (s.test(108, [&] { return setting(setting::Snapshot).empty(); }))
        s.at(108, [&] { recordSamples(); });
    // Deliberately the same step again: the program has always tested and recorded twice (an
    // empty samples folder records twice at every start), and the error report names both.
    if (s.test(124, [&] { return setting(setting::Snapshot).empty(); }))
        s.at(124, [&] { recordSamples(); });
    s.at(126, [&] {
        setWindowTitle(QString::fromUtf8(product::Name));
        setWindowIcon(programIcon(services_.programFolder));
        const QString title = applicationTitle(QString::fromUtf8(product::Name));
        QApplication::setApplicationDisplayName(QString());
        QApplication::setApplicationName(title);
        if (services_.applicationTitleChanged) services_.applicationTitleChanged(title);
    });
    s.at(128, [&] {
        listView1_->setColumnCount(1);
        listView1_->setHeaderLabels({QString::fromUtf8(joblist::ColumnHeader)});
    });
    s.at(130, [&] { listView1_->header()->resizeSection(0, twips(joblist::ColumnWidthTwips)); });
    s.at(132, [&] {
        const QSignalBlocker quiet(combo1_);
        const QString text = combo1_->currentText();
        ComboFontBox box(*combo1_);
        fonts::FontListEnvironment env;
        env.fontSystem = services_.fontSystem;
        env.scan.dialogs = services_.dialogs;
        env.scan.createFileSystemObject = services_.createFileSystemObject;
        env.scan.processEvents = [] { QCoreApplication::processEvents(); };
        std::vector<fonts::CatalogueFace> faces;
        env.onRead = [&](const std::string& path, const fonts::CFontPreview& font) {
            faces.push_back(fonts::catalogueFace(path, font));
        };
        const auto folders = fonts::GetFontsFolder(services_.fontLocations);
        auto read =
            services_.fontListReadAhead ? services_.fontListReadAhead->take(folders) : std::nullopt;
        if (read)
            fonts::FillFontList(box, std::move(*read), env, &editorFontNames_);
        else
            fonts::FillFontList(box, folders, env, &editorFontNames_);
        box.flush();
        // Sorted by name whatever the case, each name once (several files may give one).
        QStringList names;
        for (int i = 0; i < combo1_->count(); ++i) names << combo1_->itemText(i);
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            const int c = a.compare(b, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a < b;
        });
        names.removeDuplicates();
        combo1_->clear();
        combo1_->addItems(names);
        catalogue_ = fonts::FontCatalogue(std::move(faces));
        combo1_->setEditText(text);
    });
    int line = 134;
    for (const char* size :
         {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "28", "36", "48", "72"}) {
        s.at(line, [&] { appendKeepingText(combo2_, QString::fromLatin1(size)); });
        line += 2;
    }
    s.at(164, [&] {
        setBoxText(combo1_, QString::fromStdString(setting(setting::FontName)));
        Combo1_Change();
    });
    s.at(166, [&] {
        setBoxText(combo2_, QString::fromStdString(setting(setting::FontSize)));
        Combo2_Change();
    });
    s.at(168, [&] { setBackColor(colorFromText(setting(setting::FontColor))); });
    s.at(170, [&] {
        // The stored folder first: only without one is the desktop folder needed.
        std::optional<std::string> folder =
            readStoredSetting(*services_.settings, setting::OutputFolder);
        if (!folder) {
            if (services_.desktopFolder.isEmpty())
                throw RuntimeError(err::PathNotFound, "The desktop folder is unknown");
            QString desktop = native(services_.desktopFolder);
            if (!desktop.endsWith(QLatin1Char(fs::Separator)))
                desktop += QLatin1Char(fs::Separator);
            folder = desktop.toStdString();
        }
        setBoxText(text2_, QString::fromStdString(*folder));
        Text2_Change();
    });
    s.at(172, [&] {
        if (services_.editorChoice)
            automation::CheckInstalled(*services_.editorChoice, *services_.editors,
                                       *services_.dialogs);
        else
            automation::CheckInstalled(*services_.editors, *services_.dialogs);
    });
}

void Form1::setUpAppearance() {
    const QString skinPath = services_.programFolder + QLatin1Char('/') + QLatin1String(SkinFile);
    if (!QFileInfo::exists(skinPath)) return;
    // The backgrounds change first, so that they stay changed when the skin cannot be loaded.
    const QColor face = QApplication::palette().color(QPalette::Button);
    const auto paint = [&](QWidget* w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, face);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    };
    paint(this);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QGroupBox*>(w) || qobject_cast<QLabel*>(w) ||
            qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w))
            paint(w);
    }
    Skin& skin = *services_.skin;
    skin.loadSkin(skinPath, QString());
    skin.setOptions(skin.options() | Skin::StyleDialogs);
    skin.setApplyToNewWindows(true);
    skin.setEnabled(true);
    skin.applyWindow(this);
}

void Form1::recordSamples() {
    const std::string folder = native(services_.programFolder).toStdString() + fs::Separator +
                               SamplesFolderName + fs::Separator;
    const fs::FileNameArray names = fs::ListFiles(folder, "*.*");
    std::vector<std::string> paths;
    for (int i = names.lowerBound(); i <= names.upperBound(); ++i)
        if (!names[i].empty()) paths.push_back(folder + names[i]);
    const std::string stored =
        Scramble(joinSampleList(paths), scrambleKey(), [] { QCoreApplication::processEvents(); });
    store(setting::Snapshot, stored);
}

void Form1::PushButton2_Click() {
    Statements s(*services_.dialogs, BrowseOutputTag);
    std::string chosen;
    s.at(100, [&] {
        const std::string initial = setting(setting::LastFolderDot);
        chosen = services_.shell->BrowseForFolder(SelectFolderTitle, initial);
    });
    if (s.value(
            102, [&] { return chosen.empty(); }, false))
        return;
    // Two statements on one line: a save that fails is reported on its own and does not
    // count as a failed test, which would add a second separator to a root.
    s.at(104, [&] { store(setting::LastFolderDot, chosen); });
    if (s.test(104, [&] { return chosen.back() != fs::Separator; })) {
        s.at(106, [&] {
            setBoxText(text2_, QString::fromStdString(chosen + fs::Separator));
            Text2_Change();
        });
    } else {
        s.at(108, [&] {
            setBoxText(text2_, QString::fromStdString(chosen));
            Text2_Change();
        });
    }
}

fs::ScanEnvironment Form1::scanEnvironment() {
    fs::ScanEnvironment env;
    env.dialogs = services_.dialogs;
    env.createFileSystemObject = services_.createFileSystemObject;
    env.processEvents = [this] {
        scanYield_ = true;
        processEvents();
        scanYield_ = false;
    };
    // Closing the window ends a scan at its next step; the program then ends.
    env.stopRequested = [this] { return closed_; };
    return env;
}

joblist::FileQueries& Form1::files() {
    return services_.files ? *services_.files : realFiles_;
}

void Form1::PushButton1_Click() {
    Statements s(*services_.dialogs, joblist::AddFilesTag);
    OpenFilesRequest request;
    std::vector<std::string> chosen;
    s.at(104, [&] { request.fileName.clear(); });
    s.at(106, [&] { request.flags = joblist::AddFilesFlags; });
    s.at(108, [&] { request.title = joblist::AddFilesTitle; });
    s.at(110, [&] {
        request.filters = {{"Photoshop Files (*.psd)", "*.psd"},
                           {"Photoshop Large Documents (*.psb)", "*.psb"},
                           {"All Files (*)", "*"}};
    });
    bool tooMany = false;
    s.at(112, [&] {
        try {
            chosen = services_.shell->openFiles(request);
        } catch (const RuntimeError& e) {
            if (e.number() != err::FileNameBufferTooSmall) throw;
            tooMany = true;
        }
    });
    if (tooMany) {
        services_.dialogs->messageBox(joblist::TooManyFilesMessage);
        return;
    }
    if (s.test(114, [&] { return chosen.empty(); })) return;
    std::vector<std::string> entries;
    s.at(116, [&] { entries = joblist::entriesFromDialog(chosen); });
    if (s.test(118, [&] { return entries.size() == 1; })) {
        std::string one;
        s.at(120, [&] { one = entries.at(0); });
        s.at(122, [&] { jobs_->add(one); });
        return;
    }
    // Statements 126 to 142: the names in the dialog's order, each joined to its folder.
    for (const std::string& entry : entries) s.at(140, [&] { jobs_->add(entry); });
}

void Form1::PushButton6_Click() {
    Statements s(*services_.dialogs, joblist::AddFolderTag);
    std::string extension;
    s.at(100, [&] {
        extension =
            services_.dialogs->inputBox(joblist::ExtensionPrompt, "", setting(setting::Extension))
                .value_or("");
        if (!extension.empty()) store(setting::Extension, extension);
    });
    if (s.test(102, [&] { return extension.empty(); })) return;
    // Deliberately saved a second time: a save that failed at 100 is tried again here and
    // reported at 104, as the program always has.
    s.at(104, [&] { store(setting::Extension, extension); });
    std::string chosen;
    s.at(106, [&] {
        chosen = services_.shell->BrowseForFolder(SelectFolderTitle, setting(setting::LastFolder));
    });
    if (s.test(108, [&] { return chosen.empty(); })) return;
    std::string lastFolder;
    s.at(333, [&] { lastFolder = chosen; });
    s.at(334, [&] { store(setting::LastFolder, lastFolder); });
    s.at(114, [&] { setMousePointer(joblist::pointer::Hourglass); });
    fs::FolderCollection folders;
    s.at(116, [&] { folders = {chosen + fs::Separator}; });
    s.at(118, [&] {
        bool recurse = true;
        fs::GetSubDirectories2016(folders, recurse, scanEnvironment());
    });
    joblist::appendTree(
        *jobs_, s, folders, "*." + extension, files(), [this] { return closed_; },
        {122, 124, 128, 130, 134, 134, 134}, false);
    s.at(138, [&] { setMousePointer(joblist::pointer::Default); });
}

void Form1::ListView1_OLEDragDrop(const std::vector<std::string>& paths) {
    // A failure is reported and the drop goes on with the next path: a drop never ends the
    // program or costs the list its entries. The busy state is not set, so the list can still
    // be changed while a dropped folder is read.
    Statements s(*services_.dialogs, joblist::DropTag);
    for (const std::string& path : paths) {
        if (closed_) return;
        bool folder = false;
        if (!s.at(100, [&] { folder = files().isFolder(path); })) continue;
        if (!folder) {
            s.at(102, [&] { jobs_->add(path); });
            continue;
        }
        fs::FolderCollection folders;
        if (!s.at(104, [&] { folders = {path + fs::Separator}; })) continue;
        if (!s.at(106, [&] {
                bool recurse = true;
                fs::GetSubDirectories2016(folders, recurse, scanEnvironment());
            }))
            continue;
        joblist::appendTree(
            *jobs_, s, folders, "*.*", files(), [this] { return closed_; },
            {108, 110, 112, 114, 116, 118, 120}, true);
    }
}

void Form1::PushButton9_Click() {
    Statements s(*services_.dialogs, LoadSamplesTag);
    s.at(100, [&] {
        const auto yield = [] { QCoreApplication::processEvents(); };
        std::vector<std::string> samples =
            splitSampleList(Unscramble(setting(setting::SnapshotToLoad), scrambleKey(), yield));
        // A list none of whose files is left was recorded where the program used to be (a
        // build tree since removed, a package installed elsewhere): it is recorded again from
        // the program folder as it is now.
        if (std::none_of(samples.begin(), samples.end(),
                         [](const std::string& path) { return fs::fileExists(path); })) {
            recordSamples();
            samples =
                splitSampleList(Unscramble(setting(setting::SnapshotToLoad), scrambleKey(), yield));
        }
        for (const std::string& path : samples)
            if (fs::fileExists(path) && !jobs_->ListContains(path)) jobs_->add(path);
        if (services_.dialogs->messageBox(OpenSamplesQuestion, MsgButtons::YesNo, MsgIcon::None) ==
            MsgResult::Yes)
            services_.shell->openFolder(native(services_.programFolder).toStdString() +
                                        fs::Separator + SamplesFolderName + fs::Separator);
    });
}

void Form1::PushButton10_Click() {
    Statements s(*services_.dialogs, ChangeColorTag);
    std::int32_t colour = 0;
    s.at(100, [&] { colour = backColor_; });
    s.at(102, [&] { colour = services_.shell->colorDialog(colour); });
    s.at(104, [&] { store(setting::FontColor, colorText(colour)); });
    s.at(106, [&] { setBackColor(colour); });
}

void Form1::PushButton16_Click() {
    Statements s(*services_.dialogs, HelpTag);
    s.at(100, [&] { services_.dialogs->messageBox(helpText().toStdString()); });
}

void Form1::Combo1_Change() {
    store(setting::FontName, combo1_->currentText().toStdString());
}

void Form1::Combo2_Change() {
    store(setting::FontSize, combo2_->currentText().toStdString());
}

void Form1::Text2_Change() {
    store(setting::OutputFolder, text2_->text().toStdString());
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        auto* w = static_cast<QWidget*>(watched);
        if (qobject_cast<QPushButton*>(w)) {
            hover(joblist::pointer::Custom);
        } else {
            // A move over a child reaches the container too when the child lets it pass;
            // only the container's own area counts.
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (!w->childAt(at)) hover(joblist::pointer::Default);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::hover(int pointerValue) {
    if (busy()) return;
    if (mousePointer_ != pointerValue) setMousePointer(pointerValue);
}

void Form1::setMousePointer(int pointerValue) {
    mousePointer_ = pointerValue;
    // The list and the text boxes have pointers of their own, which a window's pointer does
    // not cover: busy, the hourglass is the application's pointer, once however often set.
    const bool busyNow = pointerValue == joblist::pointer::Hourglass;
    if (busyNow != busyPointer_) {
        if (busyNow)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        busyPointer_ = busyNow;
    }
    switch (pointerValue) {
        case joblist::pointer::Arrow:
            setCursor(Qt::ArrowCursor);
            break;
        case joblist::pointer::Hourglass:
            setCursor(Qt::WaitCursor);
            break;
        case joblist::pointer::Custom:
            if (handCursor_)
                setCursor(*handCursor_);
            else
                unsetCursor();
            break;
        default:
            unsetCursor();
            break;
    }
}

void Form1::setBackColor(std::int32_t colour) {
    backColor_ = colour;
    const auto c = static_cast<std::uint32_t>(colour);
    picture1_->setColor(QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                               static_cast<int>((c >> 16) & 0xFF)));
}

int Form1::entryCount() {
    return listView1_->count();
}

std::string Form1::entryText(int i) {
    if (i < 1 || i > listView1_->count()) throw RuntimeError(err::IndexOutOfBounds);
    return listView1_->text(i);
}

std::string Form1::outputFolder() {
    return text2_->text().toStdString();
}

void Form1::previewEntry(int position) {
    if (position <= 0 || position > entryCount()) return;
    // The change as the batch run would make it: the font box's font, the size box's size
    // when it is a number, the swatch's colour.
    psd::TextEdit change;
    QStringList parts;
    const std::string font = fontName();
    if (!font.empty()) {
        change.fontPostScriptName = font;
        parts << QString::fromStdString(font);
    }
    if (const auto size = parseLocaleNumber(sizeText())) {
        change.sizePoints = *size;
        parts << tr("%1 pt").arg(*size);
    }
    psd::Rgb8 c;
    batch::ColorToRGB(backColor_, c.r, c.g, c.b);
    change.color = c;
    parts << QStringLiteral("#%1%2%3")
                 .arg(c.r, 2, 16, QLatin1Char('0'))
                 .arg(c.g, 2, 16, QLatin1Char('0'))
                 .arg(c.b, 2, 16, QLatin1Char('0'))
                 .toUpper();
    if (!previewWindow_) previewWindow_ = new PreviewWindow(this);
    previewWindow_->showDocument(entryText(position), change, parts.join(QStringLiteral(", ")),
                                 services_.textRedrawer);
}

std::string Form1::fontName() {
    // A listed full name goes to the editor as its PostScript name; another name of an
    // installed face (any case, family and style, PostScript name) as that face's PostScript
    // name, as the command line resolves it; anything else as typed.
    const std::string text = combo1_->currentText().toStdString();
    if (editorFontNames_.find(text)) return editorFontNames_.nameForEditor(text);
    if (const auto face = catalogue_.resolve(text)) return face->postScriptName;
    return text;
}

RunReport* Form1::runReport() const {
    return runReport_.data();
}

bool Form1::fontInstalled(const std::string& name) const {
    return editorFontNames_.find(name).has_value() || catalogue_.resolve(name).has_value();
}

bool Form1::editorWarnings() {
    return services_.editorChoice &&
           services_.editorChoice->kind == automation::EditorKind::BuiltIn;
}

bool Form1::readyToStart() {
    // The built-in editor draws the text with the installed fonts: a font this machine lacks
    // is named in the documents but not drawn, so their pictures keep the old text.
    const std::string font = combo1_->currentText().toStdString();
    if (editorWarnings() && !font.empty() && !fontInstalled(font)) {
        const std::string question =
            "The font \"" + font +
            "\" is not installed on this computer. The documents will name it, but their text "
            "keeps its old look until they are opened where the font is installed.\n\nChange "
            "the documents anyway?";
        if (services_.dialogs->messageBox(question, MsgButtons::YesNo, MsgIcon::Question) !=
            MsgResult::Yes)
            return false;
    }
    // Documents saved into their own folder replace the originals: asked once.
    const std::string folder = outputFolder();
    int replaced = 0;
    for (int i = 1; i <= entryCount(); ++i) {
        const std::string source = entryText(i);
        const std::string output =
            fs::collapseDoubledSeparators(folder + fs::Separator + fs::fileNameOfPath(source));
        const auto a = fileIdentity(source);
        if (a && a == fileIdentity(output)) ++replaced;
    }
    if (replaced > 0) {
        const std::string question =
            std::to_string(replaced) + (replaced == 1 ? " document" : " documents") +
            " of the list " + (replaced == 1 ? "is" : "are") +
            " in the output folder and will be replaced by the changed " +
            (replaced == 1 ? "document" : "documents") + ".\n\nReplace the originals?";
        if (services_.dialogs->messageBox(question, MsgButtons::YesNo, MsgIcon::Question) !=
            MsgResult::Yes)
            return false;
    }
    running_ = true;
    stopRequested_ = false;
    pushButton7_->setText(QString::fromLatin1(StopCaption));
    return true;
}

void Form1::keyPressEvent(QKeyEvent* event) {
    // Esc anywhere in the window stops a run before its next document.
    if (event->key() == Qt::Key_Escape && running_) {
        stopRequested_ = true;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::string Form1::sizeText() {
    return combo2_->currentText().toStdString();
}

std::optional<double> Form1::parseLocaleNumber(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = QLocale::system().toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

void Form1::setProgressValue(double value) {
    progressValue_ = value;
    progressBar1_->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0))));
}

void Form1::setProgressText(const std::string& text) {
    progressBar1_->setCaption(QString::fromStdString(text));
}

void Form1::follow(QWidget* w, unsigned how) {
    following_.push_back({w, w->geometry(), how});
}

void Form1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int dw = std::max(0, width() - firstSize_.width());
    const int dh = std::max(0, height() - firstSize_.height());
    const int half = dw / 2;
    for (const Following& f : following_) {
        QRect r = f.first;
        if (f.how & Wider) r.setWidth(r.width() + dw);
        if (f.how & HalfWider) r.setWidth(r.width() + (f.how & HalfRight ? dw - half : half));
        if (f.how & Right) r.moveLeft(r.left() + dw);
        if (f.how & HalfRight) r.moveLeft(r.left() + half);
        if (f.how & Taller) r.setHeight(r.height() + dh);
        if (f.how & Down) r.moveTop(r.top() + dh);
        f.widget->setGeometry(r);
    }
}

void Form1::restoreSize() {
    // "width x height"; anything else (or a store that cannot be read) leaves the first size.
    try {
        const std::string text = setting(setting::WindowSize);
        int w = 0, h = 0;
        char x = 0;
        std::istringstream in(text);
        if (in >> w >> x >> h && x == 'x' && w > 0 && h > 0 && w <= 100000 && h <= 100000)
            resize(std::max(w, firstSize_.width()), std::max(h, firstSize_.height()));
    } catch (const std::exception&) {
    }
}

void Form1::saveSize() {
    // The normal size, also of a maximised window, so that it opens as the user left it. A
    // store that cannot be written keeps the old size: not worth an error report at closing.
    const QSize size = isMaximized() || isFullScreen() ? normalGeometry().size() : this->size();
    try {
        if (size == firstSize_ && !readStoredSetting(*services_.settings, setting::WindowSize))
            return;
        store(setting::WindowSize,
              std::to_string(size.width()) + "x" + std::to_string(size.height()));
    } catch (const std::exception&) {
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    saveSize();
    // The report of the last run goes with the window: it belongs to it, and a window of the
    // program left open would keep the program running.
    if (runReport_) runReport_->close();
    // A run or scan that is yielding sees this at its next step and stops there.
    closed_ = true;
    if (services_.windowClosed) services_.windowClosed();
    QWidget::closeEvent(event);
}

void Form1::processEvents() {
    // Cleared first: a run started from these events yields as a run does.
    if (std::exchange(scanYield_, false))
        pump_.run();
    else
        pump_.runNow();
}

void Form1::PushButton5_Click() {
    jobs_->PushButton5_Click();
}

void Form1::PushButton7_Click() {
    // Pressed during a run (it reads "Stop" then): the run stops before its next document;
    // a second run never starts inside the first.
    if (running_) {
        stopRequested_ = true;
        return;
    }
    if (runReport_) runReport_->close();
    const batch::BatchResult result =
        batch::PushButton7_Click(*this, *services_.editors, *services_.dialogs);
    running_ = false;
    stopRequested_ = false;
    pushButton7_->setText(QString::fromLatin1(StartCaption));
    if (closed_ || !runNeedsReport(result)) return;
    runReport_ = new RunReport(this, *services_.shell, *services_.dialogs, result, text2_->text());
    runReport_->setAttribute(Qt::WA_DeleteOnClose);
    runReport_->setWindowFlag(Qt::Window);
    runReport_->show();
}

}  // namespace typhalor::app
