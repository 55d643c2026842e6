// Adding a generated tree of 100,000 files in 10,000 folders to the window's job list, against
// find on the same tree.
//
//   QT_QPA_PLATFORM=offscreen folder_add_bench [ROOT]
//                              (default: a new folder under the temp folder, removed after)
//
// Our side is what "Add All PSD File(s) In Folder" does once the folder is chosen: the
// sub-folder scan yielding to the event loop, the listing of every folder, the "~", existence
// and attribute tests, and the appends to the real list widget (shown, so that it lays out).
// The scan yields through the window's own event pump. Prints the median of several runs of
// each, their ratio, and the longest time a 1 ms timer of the window waited during a scan.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/event_pump.h"
#include "app/list_view.h"
#include "bench_tree.h"
#include "core/dialogs.h"
#include "joblist/filling.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

using typhalor::bench::generateTree;
using typhalor::bench::median;

struct NoDialogs : typhalor::Dialogs {
    typhalor::MsgResult messageBox(const std::string&, typhalor::MsgButtons, typhalor::MsgIcon,
                                   const std::string&) override {
        return typhalor::MsgResult::Ok;
    }
    std::optional<std::string> inputBox(const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
};

struct Pointer : typhalor::joblist::WindowPointer {
    int value = 0;
    int mousePointer() const override { return value; }
    void setMousePointer(int v) override { value = v; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool own = argc < 2;
    const stdfs::path root =
        own ? stdfs::temp_directory_path() / "typhalor-add-bench" : stdfs::path(argv[1]);
    if (own) {
        stdfs::remove_all(root);
        generateTree(root);
    }
    NoDialogs dialogs;
    Pointer pointer;
    typhalor::app::ListView list;
    list.setColumnCount(1);
    list.resize(520, 105);
    list.show();
    typhalor::joblist::JobList jobs(list, pointer, dialogs);
    typhalor::joblist::FileQueries files;

    // How long the window's events wait while the scan works: a timer due every millisecond
    // notes when it really runs.
    std::vector<Clock::time_point> ticks;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    ticker.start();
    double longestWait = 0;
    typhalor::app::EventPump pump;

    const auto add = [&] {
        list.clear();
        typhalor::Statements s(dialogs, typhalor::joblist::AddFolderTag);
        typhalor::fs::FolderCollection folders{root.string() + "/"};
        bool recurse = true;
        typhalor::fs::ScanEnvironment env;
        env.dialogs = &dialogs;
        env.processEvents = [&] { pump.run(); };
        ticks.clear();
        const auto scanStart = Clock::now();
        typhalor::fs::GetSubDirectories2016(folders, recurse, env);
        ticks.push_back(Clock::now());
        auto last = scanStart;
        for (const auto& t : ticks) {
            longestWait =
                std::max(longestWait, std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
        }
        typhalor::joblist::appendTree(jobs, s, folders, "*.psd", files, {},
                                      {122, 124, 128, 130, 134, 134, 134}, false);
        QCoreApplication::processEvents();  // the list lays out and paints what it got
    };
    const auto timeIt = [](auto&& f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const std::string find = "find '" + root.string() + "' -type f > /dev/null";

    add();  // warm the caches for both
    if (std::system(find.c_str()) != 0) return 1;
    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        ours.push_back(timeIt(add));
        theirs.push_back(timeIt([&] { (void)std::system(find.c_str()); }));
    }
    const int entries = list.count();
    if (own) stdfs::remove_all(root);
    const double a = median(ours), b = median(theirs);
    std::cout << entries << " entries added\n"
              << "scan + tests + appends: " << a << " ms (median of 5)\n"
              << "find -type f:           " << b << " ms (median of 5)\n"
              << "add / find: " << a / b << "x (target <= 2.5x)\n"
              << "longest wait of the window's events during a scan: " << longestWait << " ms\n";
    return a / b <= 2.5 ? 0 : 3;
}
