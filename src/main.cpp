#include "shell/startup.h"

int main(int argc, char** argv) {
    return qm::shell::run(argc, argv);
}
