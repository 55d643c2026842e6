// The shell's folder dialog, really shown (under Wine on its null display driver) and answered
// from its own callback the way a user would: OK or Cancel once the initial folder is selected.
#include "fs/folder_picker.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/utf8.h"
#include "fs/special_folder.h"
#include "support/temp_dir.h"

namespace typhalor::fs {
namespace {

using typhalor::testing::TempDir;

struct Picked {
    std::string result;
    std::string initialSent;  // what the callback selected when the dialog opened
    bool initialized = false;
    std::vector<std::string> statuses;  // the status texts sent, one per selection change
};

Picked pick(const std::string& initialFolder, int button) {
    Picked p;
    BrowseObserver observer;
    observer.initialized = [&](void* dialog, const std::string& sent) {
        p.initialized = true;
        p.initialSent = sent;
        PostMessageW(static_cast<HWND>(dialog), WM_COMMAND, button, 0);
    };
    observer.selectionChanged = [&](void*, const std::string& status) {
        p.statuses.push_back(status);
    };
    p.result = BrowseForFolder(nullptr, "Please select folder:", initialFolder, &observer);
    return p;
}

// Under Wine 8 the dialog's tree may miss a folder made a moment before: the first dialog then
// stays at the desktop, and one opened half a second later selects it. Opens the dialog again
// (a few times at most) until the initial selection has reached `expected`.
Picked pickOnceSelected(const std::string& initialFolder, const std::string& expected, int button) {
    Picked p;
    for (int attempt = 0; attempt < 8; ++attempt) {
        p = pick(initialFolder, button);
        if (std::find(p.statuses.begin(), p.statuses.end(), expected) != p.statuses.end()) break;
        Sleep(300);
    }
    return p;
}

// A folder of the test's own in the Windows temp folder (on drive C: under Wine: the dialog's
// tree does not reach into drive Z:, the build machine's root).
// Long paths are made through the "\\?\" form, which has no MAX_PATH limit.
std::string makeFolder(const TempDir& dir, const std::wstring& name) {
    const std::wstring path = dir.path().wstring() + L"\\" + name;
    for (std::size_t from = dir.path().wstring().size() + 1;;) {
        const std::size_t separator = path.find(L'\\', from);
        CreateDirectoryW((L"\\\\?\\" + path.substr(0, separator)).c_str(), nullptr);
        if (separator == std::wstring::npos) break;
        from = separator + 1;
    }
    return wideToUtf8(path);
}

// Removes what makeFolder made (the temp folder's own clean-up stops at MAX_PATH).
void removeFolders(const std::string& folder, const TempDir& dir) {
    std::wstring path = utf8ToWide(folder);
    while (path.size() > dir.path().wstring().size()) {
        RemoveDirectoryW((L"\\\\?\\" + path).c_str());
        path.resize(path.rfind(L'\\'));
    }
}

TEST(BrowseForFolder, OkReturnsTheSelectedFolderWithoutItsTrailingSeparator) {
    TempDir dir;
    const std::size_t base = dir.path().wstring().size() + 1;  // with the separator after it
    const struct {
        const char* label;
        std::wstring name;
    } cases[] = {
        {"plain", L"Results"},
        {"Greek and CJK", L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u6f22\u5b57"},
        // The longest path MAX_PATH leaves room for. (Under Wine 8 the dialog's tree selects
        // nothing longer.)
        {"259 characters", std::wstring(100, L'a') + L"\\" + std::wstring(259 - base - 101, L'b')},
    };
    for (const auto& c : cases) {
        const std::string folder = makeFolder(dir, c.name);
        for (const std::string& initial : {folder, folder + "\\"}) {
            const Picked p = pickOnceSelected(initial, folder, IDOK);
            EXPECT_TRUE(p.initialized) << c.label;
            EXPECT_EQ(p.initialSent, initial) << c.label;
            EXPECT_EQ(p.result, folder) << c.label;
            EXPECT_LE(characterCount(p.result), 259u) << c.label;
            // The selection's path went out as status text.
            EXPECT_NE(std::find(p.statuses.begin(), p.statuses.end(), folder), p.statuses.end())
                << c.label;
        }
        removeFolders(folder, dir);
    }
}

TEST(BrowseForFolder, ADriveRootKeepsItsSeparator) {
    const Picked p = pick("C:\\", IDOK);
    EXPECT_EQ(p.result, "C:\\");
}

TEST(BrowseForFolder, CancelReturnsEmptyText) {
    TempDir dir;
    const std::string folder = makeFolder(dir, L"Results");
    const Picked p = pickOnceSelected(folder, folder, IDCANCEL);
    EXPECT_TRUE(p.initialized);
    EXPECT_NE(std::find(p.statuses.begin(), p.statuses.end(), folder), p.statuses.end());
    EXPECT_EQ(p.result, "");
}

TEST(BrowseForFolder, AnEmptyInitialFolderIsSentAsAnEmptyPath) {
    const Picked p = pick("", IDOK);
    EXPECT_TRUE(p.initialized);
    EXPECT_EQ(p.initialSent, "");
    // Nothing gets selected, so the namespace root stays chosen: the desktop, which Windows
    // answers with the desktop folder and Wine with no file-system path at all.
    const std::string desktop = GetSpecialFolderPath(CSIDL_DESKTOP);
    EXPECT_TRUE(p.result.empty() || p.result == chosenFolderPath(desktop)) << p.result;
}

}  // namespace
}  // namespace typhalor::fs
