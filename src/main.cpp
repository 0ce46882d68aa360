/*
 * Runs the memory setup before the shell, whose result becomes the exit code.
 */
#include "process_memory.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    qm::process_memory::reuse_large_blocks();
    return qm::shell::run(argc, argv);
}
