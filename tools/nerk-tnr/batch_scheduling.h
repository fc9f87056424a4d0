// The scheduling class of the tool's I/O threads.
#pragma once

namespace nerktnr {

// Puts the calling thread under SCHED_BATCH: when the frame loop wakes it (a frame to read into
// or to write), it waits for a core of its own instead of taking the loop's, so the loop goes on
// to its next nerkTnrProcess at once. Its share of the processor is unchanged. Does nothing
// where the system has no such class or refuses it.
void takeBatchScheduling();

}  // namespace nerktnr
