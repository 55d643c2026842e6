// Typhalor's own start-up (the program's code path, start-up sequence included), which says
// "shown" once the window has painted itself and then quits. Lives beside the program so that
// it finds the same companion files.
#include <QCoreApplication>
#include <cstdio>

#include "app/program.h"

int main(int argc, char** argv) {
    return typhalor::app::runProgram(argc, argv, [](QWidget&) {
        std::puts("shown");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
}
