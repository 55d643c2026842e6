#pragma once

#include <QCursor>
#include <QTreeWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "joblist/job_list.h"

namespace typhalor::app {

// ListView1: the job list's control, a one-column report view. It turns Qt's mouse and key
// events into the job list's handlers and offers the list operations they need.
class ListView : public QTreeWidget, public joblist::ListControl {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);
    void setJobList(joblist::JobList* jobs) { jobs_ = jobs; }
    void setDragPointer(std::optional<QCursor> cursor) { dragPointer_ = std::move(cursor); }
    int listPointer() const { return listPointer_; }
    // Told the local paths of a file list dropped on the list, in the drop's order.
    void setDropHandler(std::function<void(std::vector<std::string>)> handler) {
        dropHandler_ = std::move(handler);
    }
    // Told the position of the entry to preview: the selected one on Space, the one under the
    // pointer from the context menu's "Preview".
    void setPreviewHandler(std::function<void(int)> handler) {
        previewHandler_ = std::move(handler);
    }
    // The local paths of a drag's data when it is a file list; none otherwise.
    static std::optional<std::vector<std::string>> droppedFiles(const QMimeData* data);

    // joblist::ListControl
    int count() const override;
    std::string text(int position) const override;
    void setText(int position, const std::string& text) override;
    void add(const std::string& text) override;
    void remove(int position) override;
    void clear() override;
    int selected() const override;
    void select(int position) override;
    void ensureVisible(int position) override;
    void setListPointer(int pointerValue) override;
    void setDragModeManual() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int positionAt(const QPoint& viewportPos) const;

    joblist::JobList* jobs_ = nullptr;
    std::optional<QCursor> dragPointer_;
    int listPointer_ = joblist::pointer::Default;
    std::function<void(std::vector<std::string>)> dropHandler_;
    std::function<void(int)> previewHandler_;
};

}  // namespace typhalor::app
