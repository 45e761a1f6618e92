// How the process ends on a signal that asks it to: SIGTERM, SIGINT and SIGHUP leave nothing of
// the run behind, neither a temporary file nor a helper, and then end the process by that signal.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace kapstats_core {

// The signals that ask the process to end.
inline constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Blocks the ending signals on this thread while it lives: what a handler reads comes into being
// whole (a child and its registration, a temporary file and its name).
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ENDING_SIGNALS) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// From now on SIGTERM, SIGINT and SIGHUP remove the temporary file of the ReplacementFile not yet
// committed, kill the process group of the child a run_child call is running and reap it, kill
// and reap what came back to this process as a child subreaper (a helper's descendants in a
// session of their own), then end the process by the same signal. A signal the process ignores
// (as under nohup) stays ignored.
void end_cleanly_on_signals();

}  // namespace kapstats_core
