#include "kapstats_core/signal_ending.h"

#include <signal.h>

#include "kapstats_core/child_process.h"
#include "kapstats_core/replacement_file.h"

namespace kapstats_core {
namespace {

void on_signal(int signal_number) {
  remove_pending_temporary();
  end_running_children();
  // The handler was reset on entry (SA_RESETHAND): once it returns, the signal pending again ends
  // the process as if it had never been caught.
  ::raise(signal_number);
}

}  // namespace

void end_cleanly_on_signals() {
  struct sigaction action {};
  action.sa_handler = &on_signal;
  action.sa_flags = SA_RESETHAND;
  // One ending at a time: a second signal waits for the first one's handler, which ends the
  // process.
  sigemptyset(&action.sa_mask);
  for (int s : ENDING_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : ENDING_SIGNALS) {
    // A signal the process was started ignoring (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace kapstats_core
