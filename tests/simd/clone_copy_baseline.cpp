// The multi-versioned flow routines built for the x86-64 baseline alone (see clone_copies.h).
#define DIS_CPU_CLONES __attribute__((flatten))
#define CLONE_SPACE dis_clone_baseline
#define CLONE_PREFIX clone_baseline_
#include "clone_copy.inc"
