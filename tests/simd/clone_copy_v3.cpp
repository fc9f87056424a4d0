// The multi-versioned flow routines built for x86-64-v3 alone (see clone_copies.h).
#define DIS_CPU_CLONES __attribute__((target("arch=x86-64-v3"), flatten))
#define CLONE_SPACE dis_clone_v3
#define CLONE_PREFIX clone_v3_
#include "clone_copy.inc"
