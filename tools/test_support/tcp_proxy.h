// A TCP proxy on the loopback address for fault tests: it forwards connections to a real server
// on this machine, or misbehaves on cue (never answers, stalls after the server's greeting, stalls
// from a chosen moment, passes the server's bytes one at a time, or cuts every connection), so
// that a test can make a real database server look down, silent, slow or dead to the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kapstats_test_support {

class TcpProxy {
 public:
  enum class Mode {
    Forward,         // both ways, until told otherwise
    Silent,          // accepts and never speaks: no upstream connection at all
    GreetThenStall,  // forwards the server's first reply, then nothing more either way
  };

  // Listens on 127.0.0.1 at a free port; the upstream server is 127.0.0.1:`upstream_port`.
  TcpProxy(std::uint16_t upstream_port, Mode mode);
  ~TcpProxy();  // closes every connection and stops the thread
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t port() const { return port_; }

  // From now on nothing more is forwarded either way; connections stay open.
  void stall() { stalled_ = true; }

  // From now on the server's bytes reach the client one at a time, `gap` apart; the client's
  // bytes still pass at once.
  void trickle(std::chrono::milliseconds gap) { trickle_after_requests(0, gap); }

  // As trickle, on each connection once its client has sent `requests` reads' worth of bytes
  // (a login's requests, say): the answers before pass at once.
  void trickle_after_requests(int requests, std::chrono::milliseconds gap) {
    trickle_after_ = requests;
    trickle_gap_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(gap).count();
  }

  // `delay` from now, every connection is closed (new ones too, at once).
  void cut_after(std::chrono::milliseconds delay);

  // The first bytes from a client that contain `text` (a statement, say) are held back, with
  // everything that client sends after them, until release(); the server's bytes still pass.
  // Set before any client connects.
  void hold_from(std::string text) {
    hold_text_ = std::move(text);
    hold_armed_ = true;
  }
  // Whether bytes are being held.
  bool holding() const { return holding_; }
  // The held bytes go on, and the connection forwards again.
  void release() { released_ = true; }

 private:
  void serve();

  Mode mode_;
  std::uint16_t upstream_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stalled_{false};
  std::atomic<std::int64_t> trickle_gap_ns_{0};  // 0: whole reads at once
  std::atomic<int> trickle_after_{0};            // client reads before the trickle starts
  std::atomic<std::int64_t> cut_at_ns_{0};       // steady-clock time; 0: never
  std::atomic<bool> stopping_{false};
  std::string hold_text_;  // written before hold_armed_, read after it
  std::atomic<bool> hold_armed_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace kapstats_test_support
