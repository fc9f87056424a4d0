#include "batch_scheduling.h"

#include <pthread.h>
#include <sched.h>

namespace nerktnr {

void takeBatchScheduling() {
#ifdef SCHED_BATCH
  sched_param param{};
  param.sched_priority = 0;
  // A refusal leaves the thread as it was, which is only slower under load.
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace nerktnr
