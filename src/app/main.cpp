#include "app/program.h"
#include "core/memory_reuse.h"

int main(int argc, char** argv) {
    // Only a matter of speed, and nothing the window's user could act on.
    (void)typhalor::keepFreedMemoryForReuse();
    return typhalor::app::runProgram(argc, argv);
}
