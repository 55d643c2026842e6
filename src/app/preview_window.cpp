#include "app/preview_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <utility>

#include "core/runtime_error.h"
#include "psd/text_pixels.h"

namespace typhalor::app {
namespace {

QPixmap pixmapOf(const composite::Rgba8& img) {
    const QImage view(img.pixels.data(), img.width, img.height, img.width * 4,
                      QImage::Format_RGBA8888);
    return QPixmap::fromImage(view.copy());
}

}  // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("PreviewWindow"));
    auto* grid = new QGridLayout(this);
    beforeCaption_ = new QLabel(tr("Before"), this);
    afterCaption_ = new QLabel(this);
    before_ = new QLabel(this);
    after_ = new QLabel(this);
    notes_ = new QLabel(this);
    before_->setObjectName(QStringLiteral("BeforeImage"));
    after_->setObjectName(QStringLiteral("AfterImage"));
    notes_->setObjectName(QStringLiteral("PreviewNotes"));
    for (QLabel* l : {before_, after_}) {
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::StyledPanel);
    }
    notes_->setWordWrap(true);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(beforeCaption_, 0, 0);
    grid->addWidget(afterCaption_, 0, 1);
    grid->addWidget(before_, 1, 0);
    grid->addWidget(after_, 1, 1);
    grid->addWidget(notes_, 2, 0, 1, 2);
}

void PreviewWindow::showDocument(const std::string& path, const psd::TextEdit& change,
                                 const QString& changeText, preview::TextRedrawer* redrawer) {
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    setWindowTitle(tr("Preview - %1").arg(name));
    afterCaption_->setText(tr("After: %1").arg(changeText));
    // Each side gets about half the screen, the window fitting on it.
    const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const int maxW = std::max(64, avail.width() / 2 - 48);
    const int maxH = std::max(64, avail.height() - 160);
    preview_.reset();
    before_->clear();
    after_->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        preview_ = preview::makePreview(path, maxW, maxH, change, redrawer);
    } catch (const RuntimeError& e) {
        notes_->setText(QString::fromStdString(e.description()));
    }
    QApplication::restoreOverrideCursor();
    if (preview_) {
        before_->setPixmap(pixmapOf(preview_->before));
        // Both sides take the same room, drawn or not.
        after_->setMinimumSize(preview_->before.width, preview_->before.height);
        if (preview_->after)
            after_->setPixmap(pixmapOf(*preview_->after));
        else
            after_->setText(tr("Not drawn"));
        QStringList lines;
        for (const std::string& n : preview_->notes) lines << QString::fromStdString(n);
        notes_->setText(lines.join(QLatin1Char('\n')));
    }
    adjustSize();
    show();
    raise();
    activateWindow();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace typhalor::app
