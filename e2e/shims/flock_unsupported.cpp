// Loaded with LD_PRELOAD by the end-to-end tests: a filesystem that does not support flock, as
// some network and FUSE filesystems answer.
#include <sys/file.h>

#include <cerrno>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
