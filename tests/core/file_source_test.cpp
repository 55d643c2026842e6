#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/runtime_error.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace typhalor {
namespace {

using testing::TempDir;

TEST(FileSource, ReadsAtAnyOffsetAcrossItsBuffer) {
    TempDir dir;
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    const auto path = dir.write("big.bin", bytes);
    FileSource source(path.string());
    ASSERT_EQ(source.size(), bytes.size());
    ByteReader r(source);
    // A small read fills the buffer, one crosses its end, a large one bypasses it.
    const struct {
        std::uint64_t offset;
        std::size_t length;
    } reads[] = {{5, 3}, {65530, 20}, {1000, 100000}, {199990, 10}};
    for (const auto& c : reads) {
        r.seek(c.offset);
        const std::vector<std::uint8_t> got = r.bytes(c.length);
        EXPECT_EQ(std::string(got.begin(), got.end()), bytes.substr(c.offset, c.length))
            << c.offset;
    }
}

// A file within the limit is read whole when opened: what it holds then is answered from
// memory (also after the file changed), and handed out in place. A larger one is read as asked.
TEST(FileSource, ASmallFileIsReadWholeAtOnce) {
    TempDir dir;
    const std::string bytes = "0123456789abcdef";
    const auto small = dir.write("small.bin", bytes);
    const auto large = dir.write("large.bin", bytes + bytes);
    FileSource whole(small.string(), bytes.size());
    FileSource piecewise(large.string(), bytes.size());
    std::filesystem::resize_file(small, 0);
    char got[6] = {};
    whole.readAt(10, got, 6);
    EXPECT_EQ(std::string(got, 6), "abcdef");
    const std::uint8_t* held = whole.peek(4, 12);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 12), bytes.substr(4));
    EXPECT_EQ(whole.peek(4, 13), nullptr);
    EXPECT_EQ(piecewise.peek(0, 32), nullptr);
    piecewise.readAt(20, got, 6);
    EXPECT_EQ(std::string(got, 6), "456789");
}

#ifndef _WIN32
TEST(FileSource, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    const auto file = dir.write("plain.psd", "x");
    testing::FifoWatchdog pipe(dir.path() / "pipe.psd");
    const struct {
        std::string path;
        int number;
        const char* says;
    } cases[] = {
        {pipe.path().string(), err::PathFileAccessError, "is a named pipe, not a regular file"},
        {"/dev/null", err::PathFileAccessError, "is a device, not a regular file"},
        {dir.str(), err::PathFileAccessError, "is a folder, not a regular file"},
        {dir.str() + "/missing.psd", err::FileNotFound, "File not found"},
        {file.string() + "/below", err::PathNotFound, "Path not found"},
    };
    for (const auto& c : cases) {
        try {
            FileSource source(c.path);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), c.number) << c.path;
            EXPECT_NE(e.description().find(c.path), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
        }
    }
    pipe.stop();
    EXPECT_FALSE(pipe.rescued()) << "opening the named pipe waited for a writer";
}
#endif

}  // namespace
}  // namespace typhalor
