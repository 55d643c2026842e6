/*
 * Tests the path helpers directly, each check comparing one call's result with the expected value.
 * It covers taking the file name from a path, collapsing runs of separators while a chosen number
 * of leading ones is kept, and testing whether folders and files exist. The existence test writes
 * into a temporary folder that lasts only for that test.
 */
#include "fs/path_helpers.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace typhalor::fs {
namespace {

TEST(PathHelpers, FileNameOfPath) {
    const std::string s(1, Separator);
    EXPECT_EQ(fileNameOfPath("in" + s + "a.psd"), "a.psd");
    EXPECT_EQ(fileNameOfPath("a.psd"), "a.psd");
    // A path that ends in a separator has an empty file name.
    EXPECT_EQ(fileNameOfPath("in" + s), "");
    EXPECT_EQ(fileNameOfPath(""), "");
}

TEST(PathHelpers, CollapseDoubledSeparatorsWindowsRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"C:\\out\\\\a.psd", "C:\\out\\a.psd"},
        {"C:\\out\\\\\\a.psd", "C:\\out\\\\a.psd"},    // three become two
        {"C:\\out\\\\\\\\a.psd", "C:\\out\\\\a.psd"},  // four become two
        {"\\server\\share", "\\\\server\\share"},      // a single leading one becomes two
        {"\\\\\\\\server\\\\x", "\\\\server\\x"},
        {"\\", "\\\\"},
    };
    // Inside the path a doubled backslash shrinks to one. A lone leading backslash grows to two,
    // as in "\server" becoming "\\server".
    for (const auto& c : cases) EXPECT_EQ(collapseDoubledSeparators(c.in, '\\', 2), c.out) << c.in;
}

TEST(PathHelpers, CollapseDoubledSeparatorsPosixKeepsOneLeadingSeparator) {
    EXPECT_EQ(collapseDoubledSeparators("/out//a.psd", '/', 1), "/out/a.psd");
    // With a keep count of 1, two leading slashes become one.
    EXPECT_EQ(collapseDoubledSeparators("//out/a.psd", '/', 1), "/out/a.psd");
    EXPECT_EQ(collapseDoubledSeparators("out///a.psd", '/', 1), "out//a.psd");
#ifndef _WIN32
    // Without the last two arguments the result matches the POSIX call above.
    EXPECT_EQ(collapseDoubledSeparators("/out//a.psd"), "/out/a.psd");
#endif
}

TEST(PathHelpers, FolderAndFileExistence) {
    testing::TempDir dir;
    const auto file = dir.write("a.psd", "x");
    EXPECT_TRUE(folderExists(dir.str()));
    EXPECT_FALSE(folderExists(file.string()));
    EXPECT_FALSE(folderExists(dir.str() + "/missing"));
    EXPECT_FALSE(folderExists(""));
    EXPECT_TRUE(fileExists(file.string()));
    // fileExists is true for a folder as well, unlike folderExists for a file.
    EXPECT_TRUE(fileExists(dir.str()));
    EXPECT_FALSE(fileExists(dir.str() + "/missing"));
    // A name with an embedded NUL counts as missing, even though the part before the NUL is "a".
    EXPECT_FALSE(fileExists(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace typhalor::fs
