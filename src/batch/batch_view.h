#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace typhalor::batch {

// The main window as the batch run sees it: the controls it reads at the moments it needs
// them, and the progress it shows. The window implements this; tests use a fake.
class BatchView {
public:
    virtual ~BatchView() = default;

    virtual int entryCount() = 0;              // entries of the job list
    virtual std::string entryText(int i) = 0;  // 1-based; raises RuntimeError when out of range
    virtual std::string outputFolder() = 0;    // the output folder box, exactly as typed
    virtual std::string fontName() = 0;        // the font name to send to the editor
    virtual std::string sizeText() = 0;        // the size box's text
    virtual std::int32_t swatchColor() = 0;    // colour value of the swatch
    // A number in the user's locale (digits, optional sign and fraction); nullopt when the
    // text is empty or no number.
    virtual std::optional<double> parseLocaleNumber(const std::string& text) = 0;

    virtual void setProgressValue(double value) = 0;
    virtual void setProgressText(const std::string& text) = 0;
    virtual void setMousePointer(int pointer) = 0;  // 0 default, 1 arrow, 11 hourglass, 99 custom
    virtual void processEvents() = 0;               // lets pending window events run once
    // True once the window has been closed (during a yield): the run then stops at once,
    // opens and saves nothing more and shows no further message.
    virtual bool closed() { return false; }
    // True once the user asked to stop (during a yield): the run opens no further document
    // and ends as usual, saying how far it came.
    virtual bool stopRequested() { return false; }
    // The window's own questions before the editor is started (fonts, files replaced); false
    // when the user declined, and the run then does not start.
    virtual bool readyToStart() { return true; }
    // True when the editor keeps a list of warnings for each document it saves (the built-in
    // one does; Photoshop has no such member): the run then reads it after each save.
    virtual bool editorWarnings() { return false; }
};

}  // namespace typhalor::batch
