#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace typhalor::app {

// What the open-file dialog is asked to show.
struct OpenFilesRequest {
    std::string fileName;  // the name box's text
    int flags = 0;         // the open-file-name flags (multiple selection 0x200, read-only box 0x1)
    std::string title;
    struct Filter {
        std::string description, pattern;
    };
    std::vector<Filter> filters;  // the first is selected
};

// The window's modal pickers and the desktop's file browser, behind an interface so that tests
// answer them from a script.
class ShellDialogs {
public:
    virtual ~ShellDialogs() = default;
    // The colour dialog opened at `initial` (a colour value: red + 256 green + 65536 blue);
    // the chosen colour, or `initial` when the user cancels.
    virtual std::int32_t colorDialog(std::int32_t initial) = 0;
    // The folder picker opened at `initialFolder`: the chosen folder without a trailing
    // separator (a root keeps its own), or empty text when the user cancels.
    virtual std::string BrowseForFolder(const std::string& title,
                                        const std::string& initialFolder) = 0;
    // Shows a folder in the desktop's file browser; a failure shows nothing.
    virtual void openFolder(const std::string& path) = 0;
    // The open-file dialog: the chosen files' full paths in the dialog's order, none when the
    // user cancels. A dialog whose name buffer cannot hold the choice raises RuntimeError
    // 20476.
    virtual std::vector<std::string> openFiles(const OpenFilesRequest& request) = 0;
};

// The pickers as Qt dialogs (the shell's own folder dialog on Windows), modal to `owner`.
class QtShellDialogs : public ShellDialogs {
public:
    explicit QtShellDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::int32_t colorDialog(std::int32_t initial) override;
    // Outside Windows an empty or missing initial folder opens the desktop folder instead.
    std::string BrowseForFolder(const std::string& title,
                                const std::string& initialFolder) override;
    void openFolder(const std::string& path) override;
    // Opens where the previous one was left during this run (the system's default at first).
    // Qt's dialog has no read-only box; that flag is not shown.
    std::vector<std::string> openFiles(const OpenFilesRequest& request) override;

private:
    QWidget* owner_;
    std::string lastOpenFolder_;
};

}  // namespace typhalor::app
