// The folder picker's answer on every platform, and the shell's special folders on Windows.
#include <gtest/gtest.h>

#include "fs/folder_picker.h"
#include "fs/path_helpers.h"
#include "fs/special_folder.h"

namespace typhalor::fs {
namespace {

TEST(FolderPicker, ResultsLoseTrailingSeparatorsButRootsKeepTheirs) {
    const std::pair<const char*, const char*> cases[] = {
#ifdef _WIN32
        {"C:\\Results", "C:\\Results"},
        {"C:\\Results\\", "C:\\Results"},
        {"C:\\Results\\\\", "C:\\Results"},
        {"C:\\", "C:\\"},
        {"D:/", "D:/"},
        {"\\\\server\\share\\", "\\\\server\\share"},
#else
        {"/srv/Results", "/srv/Results"},
        {"/srv/Results/", "/srv/Results"},
        {"/srv/Results//", "/srv/Results"},
        {"/", "/"},
        {"//", "/"},
#endif
        {"", ""}};
    // Trailing separators are dropped, however many there are, unless only a root is left. "C:\\"
    // and "/" stay as they are, and "//" shrinks to "/".
    for (const auto& [in, out] : cases) EXPECT_EQ(chosenFolderPath(in), out) << in;
}

#ifdef _WIN32
TEST(SpecialFolders, KnownFoldersExistAndEndWithOneSeparatorUnknownOnesAreEmpty) {
    for (const int csidl : {CSIDL_DESKTOP, CSIDL_FONTS}) {
        const std::string path = GetSpecialFolderPath(csidl);
        // At least four characters, so the check on the character before the last has one to read.
        ASSERT_GE(path.size(), 4u) << csidl;
        EXPECT_EQ(path.back(), '\\') << path;
        EXPECT_NE(path[path.size() - 2], '\\') << path;
        // The folder must exist once its single trailing backslash is removed.
        EXPECT_TRUE(folderExists(path.substr(0, path.size() - 1))) << path;
    }
    EXPECT_NE(GetSpecialFolderPath(CSIDL_DESKTOP), GetSpecialFolderPath(CSIDL_FONTS));
    // Unknown numbers, including negative ones, give an empty string.
    EXPECT_EQ(GetSpecialFolderPath(12345), "");
    EXPECT_EQ(GetSpecialFolderPath(-1), "");
}
#endif

}  // namespace
}  // namespace typhalor::fs
