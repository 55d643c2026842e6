#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composite/preview.h"

namespace typhalor::app {

// Draws a changed text layer as the built-in editor would, and keeps what the renderer says
// about each layer it drew (lines the text box hides, features drawn by unchecked rules), one
// sentence each, naming the layer: the preview window lists them under the pictures.
class NotingRedrawer : public composite::TextRedrawer {
public:
    explicit NotingRedrawer(std::shared_ptr<psd::TextRasterizer> rasterizer)
        : rasterizer_(std::move(rasterizer)) {}
    std::optional<psd::RedrawnLayer> redraw(psd::Document& document, std::size_t record,
                                            std::string& refusal) override;
    // The notes since the last call, in drawing order.
    std::vector<std::string> takeNotes();

private:
    std::shared_ptr<psd::TextRasterizer> rasterizer_;
    std::vector<std::string> notes_;
};

// A window of its own beside the main window: the selected document before and after the
// change the main window is set to make, drawn in memory (nothing is saved). Space or Escape
// closes it, as they close a quick look.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Draws `path` with `change` applied by `redrawer` (none: "after" is not drawn) and shows
    // the window; a NotingRedrawer's notes on the layers it drew are listed with the others.
    // `changeText` describes the change under the "after" side ("Arial, 24 pt, #FF0000"). A
    // document that cannot be read shows the reason instead of the pictures.
    void showDocument(const std::string& path, const psd::TextEdit& change,
                      const QString& changeText, composite::TextRedrawer* redrawer);

    const std::optional<composite::Preview>& preview() const { return preview_; }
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
    std::optional<composite::Preview> preview_;
};

}  // namespace typhalor::app
