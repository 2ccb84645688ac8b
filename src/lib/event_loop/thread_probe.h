#pragma once
// What the loop's watchdog asks of one of its threads from another: how much processor time it
// has used and whether it sleeps in the kernel now. A task whose thread sleeps and uses little
// processor time waits for something (a service, a disk, a lock) and leaves the cores free.

#include <pthread.h>
#include <sys/types.h>

#include <chrono>

namespace pellar::event_loop {

// The processor time `thread` has used so far; zero when it cannot be read.
std::chrono::nanoseconds ProcessorTime(pthread_t thread);

// Whether the thread of this process with the kernel id `tid` sleeps now (interruptibly or
// not). False when it runs, is ready to run, or cannot be read.
bool Asleep(pid_t tid);

}  // namespace pellar::event_loop
