#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace typhalor::app {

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
};

// A folder as the picker returns it: trailing separators removed, except that a root keeps
// its one separator ("/" on POSIX, "C:\" on Windows).
std::string chosenFolderPath(std::string path);

// The pickers as Qt dialogs (the shell's own folder dialog on Windows), modal to `owner`.
class QtShellDialogs : public ShellDialogs {
public:
    explicit QtShellDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::int32_t colorDialog(std::int32_t initial) override;
    std::string BrowseForFolder(const std::string& title,
                                const std::string& initialFolder) override;
    void openFolder(const std::string& path) override;

private:
    QWidget* owner_;
};

}  // namespace typhalor::app
