// The command line's folder walk: every wanted file below a folder whatever its path or name,
// hidden ones left out, links followed once, and what cannot be examined named.
#include "fs/tree_walk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/path_helpers.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace typhalor::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

bool wantedPsd(const std::string& name) {
    return name.size() > 4 && name.substr(name.size() - 4) == ".psd";
}

std::string native(std::string path) {
    for (char& c : path)
        if (c == '/') c = Separator;
    return path;
}

std::vector<std::string> relatives(const TreeWalk& walk) {
    std::vector<std::string> found;
    for (const FoundFile& f : walk.files) found.push_back(f.relative);
    return found;
}

void hide([[maybe_unused]] const stdfs::path& path) {
#ifdef _WIN32
    SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_HIDDEN);
#endif
}

// Breadth-first, each folder's names in byte order; nothing left out for a long path or an
// odd name, hidden files and folders left out, other files not wanted. Windows cannot reach
// the long path as it is spelled: there it is named, never passed over in silence.
TEST(TreeWalk, FindsEveryWantedFileExceptHiddenOnes) {
    TempDir dir;
    std::string deep = "b";
    while (deep.size() < 280) deep += "/a-folder-with-a-long-name-" + std::to_string(deep.size());
    std::vector<std::string> files = {"top.psd", "a/x.psd", deep + "/long.psd", "notes.txt"};
#ifndef _WIN32
    files.push_back("a/what?/q.psd");
    files.push_back(std::string("a/control\x01/c.psd"));
    files.push_back(std::string("a/latin1-\xe9/l.psd"));  // not UTF-8
#endif
    for (const std::string& f : files) dir.write(f, "x");
    const std::string hiddenFolder = ".hidden", hiddenFile = ".h.psd";
    dir.write(hiddenFolder + "/in-hidden.psd", "x");
    dir.write("a/" + hiddenFile, "x");
    hide(dir.path() / hiddenFolder);
    hide(dir.path() / "a" / hiddenFile);

    const TreeWalk walk = walkTree(dir.str(), wantedPsd);
    std::vector<std::string> expected = {"top.psd", native("a/x.psd")};
#ifndef _WIN32
    expected.push_back(std::string("a/control\x01/c.psd"));
    expected.push_back(std::string("a/latin1-\xe9/l.psd"));
    expected.push_back("a/what?/q.psd");
#endif
#ifdef _WIN32
    ASSERT_EQ(walk.unreadable.size(), 1u);
    EXPECT_NE(walk.unreadable[0].path.find("a-folder-with-a-long-name"), std::string::npos);
    EXPECT_EQ(walk.unreadable[0].reason, "the path is longer than Windows allows (260 characters)");
#else
    expected.push_back(native(deep + "/long.psd"));
    for (const Unreadable& u : walk.unreadable) ADD_FAILURE() << u.path << ": " << u.reason;
#endif
    EXPECT_EQ(relatives(walk), expected);
    ASSERT_FALSE(walk.files.empty());
    EXPECT_EQ(walk.files[0].path, dir.str() + Separator + "top.psd");
}

#ifndef _WIN32
// A link back to an ancestor is followed once; links that lead nowhere are named when their
// name is a wanted one, and a link that loops on itself always.
TEST(TreeWalk, LinksAreFollowedOnceAndBrokenOnesNamed) {
    TempDir dir;
    dir.write("a/x.psd", "x");
    stdfs::create_directory_symlink(dir.path(), dir.path() / "a" / "back-to-top");
    stdfs::create_directory_symlink(dir.path() / "a", dir.path() / "also-a");
    stdfs::create_symlink(dir.path() / "gone.psd", dir.path() / "dangling.psd");
    stdfs::create_symlink(dir.path() / "gone", dir.path() / "dangling-other");
    stdfs::create_symlink(dir.path() / "self", dir.path() / "self");
    const TreeWalk walk = walkTree(dir.str() + "/", wantedPsd);
    EXPECT_EQ(relatives(walk), std::vector<std::string>{"a/x.psd"});
    std::vector<std::string> unreadable;
    for (const Unreadable& u : walk.unreadable)
        unreadable.push_back(stdfs::path(u.path).filename().string() + ": " + u.reason);
    EXPECT_EQ(unreadable, (std::vector<std::string>{
                              "dangling.psd: a link to nothing (No such file or directory)",
                              "self: Too many levels of symbolic links"}));
}
#endif

}  // namespace
}  // namespace typhalor::fs
