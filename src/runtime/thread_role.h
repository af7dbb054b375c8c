#pragma once
// Which of the runtime's threads the calling thread is. A runtime worker
// carries every task of the program, so it must never block: not on the main
// thread (which may itself wait for a task), not on a file. The checks that
// say so ask here; the blocking pool's threads may wait, and so may plain
// threads of their own (the pump, the audio thread, a test's).
namespace tessaril::runtime {

enum class ThreadRole { other, worker, blocking };

ThreadRole this_thread_role();
// Set once by each thread the runtime starts, before it runs any work.
void set_this_thread_role(ThreadRole role);

inline bool on_runtime_worker() { return this_thread_role() == ThreadRole::worker; }

}  // namespace tessaril::runtime
