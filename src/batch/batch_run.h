#pragma once

#include <string>
#include <vector>

#include "automation/object.h"
#include "batch/batch_view.h"
#include "core/dialogs.h"

namespace typhalor::batch {

inline constexpr const char* BatchRunTag = "Kelvane2021/08/31.Form1.PushButton7_Click";
inline constexpr const char* NoFilesMessage = "No files added.";
inline constexpr const char* NoFolderMessage =
    "Folder does not exist. Please select another folder.";
inline constexpr const char* NoEditorMessage =
    "No document was processed: the image editor could not be started.";
inline constexpr const char* DoneMessage = "Done.";
inline constexpr const char* IdleProgressText = "Progress Bar";

// The font sizes a run accepts, in points: what Photoshop's character settings take.
inline constexpr int MinFontSize = 1;
inline constexpr int MaxFontSize = 1296;

// What became of one document of a run.
struct DocumentReport {
    std::string path;
    bool saved = false;
    std::vector<std::string> errors;    // the failures reported for it, each once
    std::vector<std::string> warnings;  // what the editor said about it after saving
};

// What one run did, for the callers that need more than the messages it showed.
struct BatchResult {
    bool started = false;  // the editor was started and the job list was gone through
    bool stopped = false;  // the user stopped it before its end
    int total = 0;         // entries the run set out to process
    int attempted = 0;     // entries the run tried to process
    int failed = 0;        // of those, entries for which any statement failed
    std::vector<DocumentReport> documents;  // one for each entry attempted, in order
};

// "Stopped after N of M documents."
std::string stoppedMessage(int done, int total);

// Why the size box's text cannot be used for a run (it is no number in the user's locale, or
// its rounded value is outside MinFontSize to MaxFontSize); empty when it can.
std::string sizeProblem(BatchView& view, const std::string& text);

// The "Start Changing Font" handler: opens every document of the job list in the image
// editor, gives every text layer (also inside groups) the chosen font, size and colour,
// saves it under its own name into the output folder and closes it. Failures are reported
// with their statement number and the run goes on. A size that cannot be used is said once
// and the run does not start; the size box emptied or spoilt during a run leaves the layers
// after it at the last usable size.
BatchResult PushButton7_Click(BatchView& view, automation::ObjectFactory& factory,
                              Dialogs& dialogs);

// The size box's text as the 16-bit size the editor takes: a number in the user's locale,
// rounded half to even. Raises Type mismatch (13) for no number, Overflow (6) out of range.
std::int16_t sizeFromText(BatchView& view, const std::string& text);

}  // namespace typhalor::batch
