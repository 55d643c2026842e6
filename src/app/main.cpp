#include "app/program.h"

int main(int argc, char** argv) {
    return typhalor::app::runProgram(argc, argv);
}
