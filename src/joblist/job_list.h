#pragma once

#include <string>

#include "core/dialogs.h"

namespace typhalor::joblist {

// Mouse-pointer values the window and the list use.
namespace pointer {
inline constexpr int Default = 0;
inline constexpr int Arrow = 1;
inline constexpr int Hourglass = 11;
inline constexpr int Custom = 99;
}  // namespace pointer

inline constexpr int DeleteKey = 46;
inline constexpr const char* ColumnHeader = "Photoshop File(s)";
inline constexpr int ColumnWidthTwips = 7000;
inline constexpr const char* ClearListTag = "Kelvane2021/08/31.Form1.PushButton5_Click";

// What the job list needs from the platform's list control. Positions are 1-based.
class ListControl {
public:
    virtual ~ListControl() = default;
    virtual int count() const = 0;
    virtual std::string text(int position) const = 0;
    virtual void setText(int position, const std::string& text) = 0;
    virtual void add(const std::string& text) = 0;
    virtual void remove(int position) = 0;
    virtual void clear() = 0;
    virtual int selected() const = 0;  // 0 when nothing is selected
    virtual void select(int position) = 0;
    virtual void ensureVisible(int position) = 0;
    // The list's own pointer: Arrow, or Custom with the drag image.
    virtual void setListPointer(int pointerValue) = 0;
    // Switches the control's own drag-out off, so dragging inside never starts a drop.
    virtual void setDragModeManual() = 0;
};

// The main window's pointer, which is also the busy state (Hourglass while busy).
class WindowPointer {
public:
    virtual ~WindowPointer() = default;
    virtual int mousePointer() const = 0;
    virtual void setMousePointer(int pointerValue) = 0;
    bool busy() const { return mousePointer() == pointer::Hourglass; }
};

// The job list: the ordered documents of a batch run, with removal, clearing and the
// drag-to-reorder gesture. It owns no entries itself; they live in the list control.
class JobList {
public:
    JobList(ListControl& list, WindowPointer& window, Dialogs& dialogs)
        : list_(list), window_(window), dialogs_(dialogs) {}

    int count() const { return list_.count(); }
    std::string entry(int position) const { return list_.text(position); }
    void add(const std::string& path) { list_.add(path); }
    // True when some entry's text equals the path exactly (case-sensitive, no trimming).
    bool ListContains(const std::string& path) const;

    // Event handlers of the list.
    void ListView1_KeyDown(int keyCode);
    void ListView1_DblClick();
    void ListView1_MouseDown();
    void ListView1_ItemClick(int position);
    // hoverPosition: the entry under the pointer (0 none); y: the pointer's row in the list's
    // viewport; rowHeight: one row's height there. Scrolling starts within one row's band at
    // the viewport's top and bottom edges.
    void ListView1_MouseMove(int hoverPosition, int y, int viewportHeight, int rowHeight);
    void ListView1_MouseUp();
    // "Clear List".
    void PushButton5_Click();

    // Drag state (0 = none).
    bool DragArmed = false;
    int DraggedItem = 0;
    int HoverItem = 0;

private:
    void removeSelected();

    ListControl& list_;
    WindowPointer& window_;
    Dialogs& dialogs_;
};

}  // namespace typhalor::joblist
