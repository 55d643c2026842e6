#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell_dialogs.h"
#include "app/skin.h"
#include "core/runtime_error.h"

namespace typhalor::app {

// Pickers for tests: answers from queues (cancel when a queue is empty) and records what the
// window asked for.
class ScriptedShell : public ShellDialogs {
public:
    std::int32_t colorDialog(std::int32_t initial) override {
        colorRequests.push_back(initial);
        if (colors.empty()) return initial;
        const std::int32_t c = colors.front();
        colors.pop_front();
        return c;
    }
    std::string BrowseForFolder(const std::string& title, const std::string& initial) override {
        browseRequests.push_back({title, initial});
        if (folders.empty()) return {};
        std::string f = folders.front();
        folders.pop_front();
        return f;
    }
    void openFolder(const std::string& path) override { opened.push_back(path); }
    std::vector<std::string> openFiles(const OpenFilesRequest& request) override {
        fileRequests.push_back(request);
        if (openFilesError != 0) throw RuntimeError(std::exchange(openFilesError, 0));
        if (fileChoices.empty()) return {};
        std::vector<std::string> chosen = fileChoices.front();
        fileChoices.pop_front();
        return chosen;
    }

    std::deque<std::int32_t> colors;
    std::deque<std::string> folders;
    std::vector<std::int32_t> colorRequests;
    struct Browse {
        std::string title, initial;
    };
    std::vector<Browse> browseRequests;
    std::vector<std::string> opened;
    std::deque<std::vector<std::string>> fileChoices;  // cancel when empty
    int openFilesError = 0;                            // raised by the next open-file dialog
    std::vector<OpenFilesRequest> fileRequests;
};

// A skin that records its calls in order; `failLoad` makes loading fail.
class RecordingSkin : public Skin {
public:
    void loadSkin(const QString& path, const QString& section) override {
        calls.push_back("load " + path.toStdString() + " [" + section.toStdString() + "]");
        if (failLoad) throw RuntimeError(err::PathFileAccessError, "unreadable skin");
    }
    int options() const override {
        calls.push_back("options");
        return options_;
    }
    void setOptions(int o) override {
        calls.push_back("setOptions " + std::to_string(o));
        options_ = o;
    }
    void setApplyToNewWindows(bool on) override {
        calls.push_back(std::string("applyToNewWindows ") + (on ? "true" : "false"));
    }
    void setEnabled(bool on) override {
        calls.push_back(std::string("enabled ") + (on ? "true" : "false"));
    }
    void applyWindow(QWidget* w) override {
        calls.push_back("apply " + (w ? w->objectName().toStdString() : std::string("none")));
    }

    bool failLoad = false;
    int options_ = 6;
    mutable std::vector<std::string> calls;
};

}  // namespace typhalor::app
