#include "app/list_view.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace typhalor::app {

ListView::ListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setSortingEnabled(false);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(false);
    setColumnCount(0);
    // Drops are handled here, not by the item model: only file lists are taken.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

int ListView::count() const {
    return topLevelItemCount();
}

std::string ListView::text(int position) const {
    const QTreeWidgetItem* item = topLevelItem(position - 1);
    return item ? item->text(0).toStdString() : std::string();
}

void ListView::setText(int position, const std::string& text) {
    if (QTreeWidgetItem* item = topLevelItem(position - 1))
        item->setText(0, QString::fromStdString(text));
}

void ListView::add(const std::string& text) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, QString::fromStdString(text));
}

void ListView::remove(int position) {
    delete takeTopLevelItem(position - 1);
}

void ListView::clear() {
    QTreeWidget::clear();
}

int ListView::selected() const {
    const QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? 0 : indexOfTopLevelItem(items.first()) + 1;
}

void ListView::select(int position) {
    if (QTreeWidgetItem* item = topLevelItem(position - 1)) setCurrentItem(item);
}

void ListView::ensureVisible(int position) {
    if (QTreeWidgetItem* item = topLevelItem(position - 1)) scrollToItem(item);
}

void ListView::setListPointer(int pointerValue) {
    listPointer_ = pointerValue;
    if (pointerValue == joblist::pointer::Custom)
        viewport()->setCursor(dragPointer_ ? *dragPointer_ : QCursor(Qt::DragMoveCursor));
    else if (pointerValue == joblist::pointer::Arrow)
        viewport()->setCursor(Qt::ArrowCursor);
    else
        viewport()->unsetCursor();
}

void ListView::setDragModeManual() {
    setDragEnabled(false);
}

int ListView::positionAt(const QPoint& viewportPos) const {
    QTreeWidgetItem* item = itemAt(viewportPos);
    return item ? indexOfTopLevelItem(item) + 1 : 0;
}

void ListView::mousePressEvent(QMouseEvent* event) {
    const int position = positionAt(event->position().toPoint());
    if (position > 0) {
        QTreeWidget::mousePressEvent(event);  // selects the entry under the pointer
    } else {
        // A press on the empty area keeps the selection (Qt's view would clear it), so that a
        // double-click there removes the selected entry.
        setFocus(Qt::MouseFocusReason);
        event->accept();
    }
    if (!jobs_) return;
    jobs_->ListView1_MouseDown();
    if (position > 0) jobs_->ListView1_ItemClick(position);
}

void ListView::mouseMoveEvent(QMouseEvent* event) {
    // The base class would start a rubber band or a drag; the job list handles moves itself.
    if (!jobs_) return;
    const QPoint p = event->position().toPoint();
    int rowHeight = count() > 0 ? visualItemRect(topLevelItem(0)).height() : 0;
    if (rowHeight <= 0) rowHeight = fontMetrics().height();
    jobs_->ListView1_MouseMove(positionAt(p), p.y(), viewport()->height(), rowHeight);
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    if (jobs_) jobs_->ListView1_MouseUp();
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // No base call: a double-click must not start editing or expanding.
    event->accept();
    if (jobs_) jobs_->ListView1_DblClick();
}

void ListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        if (jobs_) jobs_->ListView1_KeyDown(joblist::DeleteKey);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && previewHandler_ && selected() > 0) {
        previewHandler_(selected());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void ListView::contextMenuEvent(QContextMenuEvent* event) {
    const int position = positionAt(viewport()->mapFromGlobal(event->globalPos()));
    if (!previewHandler_ || position <= 0) {
        event->ignore();
        return;
    }
    select(position);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ListView1Menu"));
    QAction* preview = menu.addAction(tr("Preview"));
    preview->setObjectName(QStringLiteral("PreviewAction"));
    // Handled once the menu is gone, so that the preview window does not open under it.
    connect(preview, &QAction::triggered, this, [this, position] {
        QMetaObject::invokeMethod(
            this, [this, position] { previewHandler_(position); }, Qt::QueuedConnection);
    });
    menu.exec(event->globalPos());
    event->accept();
}

std::optional<std::vector<std::string>> ListView::droppedFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
        // A list with a web address in it is not a file list.
        if (!url.isLocalFile()) return std::nullopt;
        paths.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

void ListView::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();  // the no-drop effect
}

void ListView::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListView::dropEvent(QDropEvent* event) {
    auto paths = droppedFiles(event->mimeData());
    if (!paths) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Handled after the drop has been answered, so that the drag's source is not held while
    // a dropped folder is read.
    if (dropHandler_)
        QMetaObject::invokeMethod(
            this, [this, p = std::move(*paths)]() mutable { dropHandler_(std::move(p)); },
            Qt::QueuedConnection);
}

}  // namespace typhalor::app
