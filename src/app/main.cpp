#include "app/program.h"
#include "core/memory_reuse.h"

int main(int argc, char** argv) {
    typhalor::keepFreedMemoryForReuse();
    return typhalor::app::runProgram(argc, argv);
}
