#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/preview.h"

namespace typhalor::app {

// A window of its own beside the main window: the selected document before and after the
// change the main window is set to make, drawn in memory (nothing is saved). Space or Escape
// closes it, as they close a quick look.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Draws `path` with `change` applied by `redrawer` (none: "after" is not drawn) and shows
    // the window, with the preview's notes (among them what the drawing says of each layer).
    // `changeText` describes the change under the "after" side ("Arial, 24 pt, #FF0000"). A
    // document that cannot be read shows the reason instead of the pictures.
    void showDocument(const std::string& path, const psd::TextEdit& change,
                      const QString& changeText, preview::TextRedrawer* redrawer);

    const std::optional<preview::Preview>& preview() const { return preview_; }
    QLabel* beforeImage() const { return before_; }
    QLabel* afterImage() const { return after_; }
    QLabel* notesLabel() const { return notes_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* beforeCaption_;
    QLabel* afterCaption_;
    QLabel* before_;
    QLabel* after_;
    QLabel* notes_;
    std::optional<preview::Preview> preview_;
};

}  // namespace typhalor::app
