#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_view.h"

namespace typhalor::testing {

// The main window as the batch run sees it, for the run's tests over any editor: the controls'
// values as set here, a log of what the run showed, and how often it read each control.
class FakeView : public batch::BatchView {
public:
    std::vector<std::string> entries;
    std::string folder;
    std::string font = "Arial";
    std::string size = "12";
    std::int32_t colour = 0;
    std::function<void(FakeView&)> onEvents;  // runs at every yield
    bool stop = false;                        // the user asked to stop
    bool ready = true;                        // the window's questions before a run
    bool warnings = false;                    // the editor keeps warnings per document

    std::vector<double> values;
    std::vector<std::string> texts;
    std::vector<int> pointers;
    std::vector<std::string> log;  // "value", "text <text>", "pointer <n>", "events" in order
    int countReads = 0, folderReads = 0, fontReads = 0, sizeReads = 0, colourReads = 0;

    int entryCount() override;
    // Raises Subscript out of range (9) outside 1 to the count.
    std::string entryText(int i) override;
    std::string outputFolder() override;
    std::string fontName() override;
    std::string sizeText() override;
    std::int32_t swatchColor() override;
    // Plain decimal notation, the whole text or nothing.
    std::optional<double> parseLocaleNumber(const std::string& text) override;
    void setProgressValue(double value) override;
    void setProgressText(const std::string& text) override;
    void setMousePointer(int pointer) override;
    void processEvents() override;
    bool stopRequested() override { return stop; }
    bool readyToStart() override { return ready; }
    bool editorWarnings() override { return warnings; }
};

}  // namespace typhalor::testing
