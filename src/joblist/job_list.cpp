#include "joblist/job_list.h"

#include "core/error_report.h"

namespace typhalor::joblist {

bool JobList::ListContains(const std::string& path) const {
    bool found = false;
    const int n = list_.count();
    for (int i = 1; i <= n; ++i)
        if (list_.text(i) == path) found = true;
    return found;
}

void JobList::removeSelected() {
    if (list_.count() < 1) return;
    const int position = list_.selected();
    if (position < 1) return;  // entries but no selection: nothing to remove
    list_.remove(position);
    if (DraggedItem == position)
        DraggedItem = 0;
    else if (DraggedItem > position)
        --DraggedItem;
}

void JobList::ListView1_KeyDown(int keyCode) {
    if (keyCode != DeleteKey) return;
    if (window_.busy()) return;
    removeSelected();
}

void JobList::ListView1_DblClick() {
    if (window_.busy()) return;
    removeSelected();
}

void JobList::PushButton5_Click() {
    Statements s(dialogs_, ClearListTag);
    if (s.test(100, [&] { return window_.busy(); })) {
        // busy: nothing happens
    } else {
        s.at(100, [&] {
            list_.clear();
            DraggedItem = 0;
        });
    }
}

void JobList::ListView1_MouseDown() {
    DragArmed = true;
}

void JobList::ListView1_ItemClick(int position) {
    list_.setListPointer(pointer::Custom);
    list_.setDragModeManual();
    DraggedItem = list_.selected() > 0 ? list_.selected() : position;
}

void JobList::ListView1_MouseMove(int hoverPosition, int y, int viewportHeight, int rowHeight) {
    if (!window_.busy()) window_.setMousePointer(pointer::Default);
    if (!DragArmed) return;
    HoverItem = (hoverPosition >= 1 && hoverPosition <= list_.count()) ? hoverPosition : 0;
    if (DraggedItem > list_.count()) DraggedItem = 0;
    if (DraggedItem != 0 && HoverItem != 0) {
        const std::string dragged = list_.text(DraggedItem);
        const std::string hovered = list_.text(HoverItem);
        if (dragged != hovered) {
            list_.setText(DraggedItem, hovered);
            list_.setText(HoverItem, dragged);
            list_.select(HoverItem);
            DraggedItem = HoverItem;
            if (y < rowHeight && HoverItem > 1) {
                list_.ensureVisible(HoverItem - 1);
            } else if (y >= viewportHeight - rowHeight && HoverItem + 1 <= list_.count()) {
                list_.ensureVisible(HoverItem + 1);
            }
        }
    }
    HoverItem = 0;
}

void JobList::ListView1_MouseUp() {
    DragArmed = false;
    list_.setListPointer(pointer::Arrow);
}

}  // namespace typhalor::joblist
