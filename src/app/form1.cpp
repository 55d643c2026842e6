#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "app/cursor_files.h"
#include "app/list_view.h"
#include "app/progress_bar.h"
#include "app/qt_font_services.h"
#include "automation/is_installed.h"
#include "batch/batch_run.h"
#include "core/error_report.h"
#include "core/product.h"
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

}  // namespace

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    buildControls();
    jobs_ = std::make_unique<joblist::JobList>(*listView1_, *this, *services_.dialogs);
    listView1_->setJobList(jobs_.get());
    listView1_->setDragPointer(
        loadIconPointer(services_.programFolder + QStringLiteral("/drag.ico")));
}

Form1::~Form1() {
    listView1_->setJobList(nullptr);
}

void Form1::buildControls() {
    setFixedSize(twips(8040), twips(7185));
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
    pushButton7_ = button(this, "PushButton7", "Start Changing Font", 120, 6130, 7800, 405);

    frame1_ =
        place(new QGroupBox(QStringLiteral("Font Options"), this), "Frame1", 120, 3300, 7800, 1845);
    combo1_ = place(new QComboBox(frame1_), "Combo1", 1320, 300, 6180, 345);
    combo1_->setEditable(true);
    combo1_->setInsertPolicy(QComboBox::NoInsert);
    combo2_ = place(new QComboBox(frame1_), "Combo2", 1320, 800, 6180, 345);
    combo2_->setEditable(true);
    combo2_->setInsertPolicy(QComboBox::NoInsert);
    combo2_->setEditText(QStringLiteral("Combo2"));
    picture1_ = place(new QLabel(frame1_), "Picture1", 1320, 1270, 3060, 405);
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

    // Keyboard order, top to bottom; the frames, labels, swatch and bar take no focus.
    QWidget* order[] = {listView1_,   pushButton16_, pushButton1_, pushButton6_,
                        pushButton5_, pushButton9_,  pushButton7_, combo1_,
                        combo2_,      pushButton10_, text2_,       pushButton2_};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    progressBar1_->setFocusPolicy(Qt::NoFocus);
    picture1_->setFocusPolicy(Qt::NoFocus);

    connect(pushButton5_, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    connect(pushButton7_, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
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

void Form1::Form_Load() {
    Statements s(*services_.dialogs, FormLoadTag);
    s.at(100, [&] { /* appearance: white background set with the controls */ });
    if (s.test(104, [&] {
            return fs::fileExists(
                (services_.programFolder + QStringLiteral("/HAND-M.CUR")).toStdString());
        })) {
        s.at(106, [&] {
            handCursor_ = loadCursorFile(services_.programFolder + QStringLiteral("/HAND-M.CUR"));
            if (!handCursor_) throw RuntimeError(err::InvalidPropertyValue, "Invalid picture");
        });
    }
    s.at(126, [&] {
        setWindowTitle(QString::fromUtf8(product::Name));
        setWindowIcon(QIcon(services_.programFolder + QStringLiteral("/typhalor.ico")));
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
        ComboFontBox box(*combo1_);
        fonts::FontListEnvironment env;
        env.fontSystem = services_.fontSystem;
        env.scan.dialogs = services_.dialogs;
        env.scan.processEvents = [] { QCoreApplication::processEvents(); };
        fonts::FillFontList(box, fonts::GetFontsFolder(services_.fontLocations), env,
                            &editorFontNames_);
    });
    int line = 134;
    for (const char* size :
         {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "28", "36", "48", "72"}) {
        s.at(line, [&] { combo2_->addItem(QString::fromLatin1(size)); });
        line += 2;
    }
    s.at(164, [&] { combo1_->setEditText(QStringLiteral("Arial")); });
    s.at(166, [&] { combo2_->setEditText(QStringLiteral("12")); });
    s.at(168, [&] { setBackColor(0); });
    s.at(170, [&] {
        if (services_.desktopFolder.isEmpty()) throw RuntimeError(err::PathNotFound);
        QString folder = QDir::toNativeSeparators(services_.desktopFolder);
        if (!folder.endsWith(QLatin1Char(fs::Separator))) folder += QLatin1Char(fs::Separator);
        text2_->setText(folder);
    });
    s.at(172, [&] { automation::CheckInstalled(*services_.editors, *services_.dialogs); });
}

void Form1::setMousePointer(int pointerValue) {
    mousePointer_ = pointerValue;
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
    QPalette pal = picture1_->palette();
    pal.setColor(QPalette::Window,
                 QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                        static_cast<int>((c >> 16) & 0xFF)));
    picture1_->setPalette(pal);
}

int Form1::entryCount() {
    return listView1_->count();
}

std::string Form1::entryText(int i) {
    if (i < 1 || i > listView1_->count()) throw RuntimeError(35600, "Index out of bounds");
    return listView1_->text(i);
}

std::string Form1::outputFolder() {
    return text2_->text().toStdString();
}

std::string Form1::fontName() {
    // A listed full name goes to the editor as its PostScript name; typed text as typed.
    return editorFontNames_.nameForEditor(combo1_->currentText().toStdString());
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

void Form1::closeEvent(QCloseEvent* event) {
    // A run or scan that is yielding sees this at its next step and stops there.
    closed_ = true;
    QWidget::closeEvent(event);
}

void Form1::processEvents() {
    QCoreApplication::processEvents();
}

void Form1::PushButton5_Click() {
    jobs_->PushButton5_Click();
}

void Form1::PushButton7_Click() {
    batch::PushButton7_Click(*this, *services_.editors, *services_.dialogs);
}

}  // namespace typhalor::app
