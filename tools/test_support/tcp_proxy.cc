/*
 * Runs one background thread that accepts loopback clients, pairs each with its own upstream
 * connection and copies bytes between the two. The public calls only set atomic flags and times;
 * the thread rereads them on each pass of its loop, so no lock is needed and the list of links
 * belongs to that thread alone. Misbehaviour comes mostly from what a pass leaves out of the poll
 * set: a socket that is not polled is not read, and its bytes wait in the kernel. The destructor
 * ends the loop, joins the thread and only then closes the listener and the pipe.
 */
#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kapstats_test_support {
namespace {

// Changing a flag does not wake poll, so this bounds how long an idle loop takes to notice a
// stall, cut or release.
constexpr int POLL_STEP_MS = 20;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns -1 on failure; serve() then keeps the client open but unanswered, as in Silent mode.
int connect_upstream(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One proxied connection: the client's socket and the server's (-1 when not connected).
struct Link {
  int client = -1;
  int server = -1;
  bool greeted = false;           // the server's first reply has been forwarded
  int requests = 0;               // reads forwarded from the client
  std::int64_t next_byte_ns = 0;  // while trickling: when the server may pass its next byte
  std::string held;               // client bytes held back (hold_from)
};

// Moves what is ready on `from` to `to`, at most `most` bytes; false when `from` has ended or
// failed.
bool pump(int from, int to, size_t most) {
  char buffer[65536];
  const ssize_t got = ::read(from, buffer, std::min(most, sizeof buffer));
  // End of stream (0) ends the link, while an interrupted or not-ready read moves nothing and
  // keeps it.
  if (got <= 0) return got < 0 && (errno == EINTR || errno == EAGAIN);
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t wrote = ::write(to, buffer + sent, static_cast<size_t>(got - sent));
    if (wrote < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += wrote;
  }
  return true;
}

// Resetting both to -1 makes a second call harmless and marks the link for removal at the end of
// the pass.
void close_link(Link& link) {
  if (link.client >= 0) ::close(link.client);
  if (link.server >= 0) ::close(link.server);
  link.client = link.server = -1;
}

}  // namespace

TcpProxy::TcpProxy(std::uint16_t upstream_port, Mode mode)
    : mode_(mode), upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so bind picks a free one and getsockname reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot set up the test proxy");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since serve() uses the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

TcpProxy::~TcpProxy() {
  // Set before the byte is written, so that the thread, once woken, finds it true and leaves the
  // loop.
  stopping_ = true;
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpProxy::cut_after(std::chrono::milliseconds delay) {
  cut_at_ns_ = now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
}

void TcpProxy::serve() {
  std::vector<Link> links;
  while (!stopping_) {
    const std::int64_t cut_at = cut_at_ns_;
    // The time stays set after the cut, which is why later clients are closed on accept too.
    if (cut_at != 0 && now_ns() >= cut_at) {
      for (Link& link : links) close_link(link);
      links.clear();
    }
    std::vector<pollfd> polled = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Entry p of `polled` belongs to owners[p - 2], after the listener and the pipe. Indexes stay
    // valid when the accept below grows `links`; pointers might not.
    std::vector<std::pair<size_t, bool>> owners;  // link index, true for the client side
    const bool forwarding = !stalled_;
    const std::int64_t trickle_gap = trickle_gap_ns_;
    const int trickle_after = trickle_after_;
    const std::int64_t now = now_ns();
    int wait_ms = POLL_STEP_MS;
    for (size_t i = 0; i < links.size(); ++i) {
      const Link& link = links[i];
      const bool quiet = !forwarding || (mode_ == Mode::GreetThenStall && link.greeted);
      if (quiet || link.server < 0) continue;
      if (link.held.empty()) {
        polled.push_back({link.client, POLLIN, 0});
        owners.emplace_back(i, true);
      }
      const std::int64_t gap = link.requests >= trickle_after ? trickle_gap : 0;
      if (gap > 0 && now < link.next_byte_ns) {
        // Rounded up so that poll does not spin: with 5.4 ms left it waits 6 ms.
        wait_ms = std::min<int>(wait_ms, static_cast<int>((link.next_byte_ns - now) / 1000000) + 1);
        continue;
      }
      polled.push_back({link.server, POLLIN, 0});
      owners.emplace_back(i, false);
    }
    if (released_ && holding_) {
      for (Link& link : links) {
        if (link.held.empty()) continue;
        if (::write(link.server, link.held.data(), link.held.size()) !=
            static_cast<ssize_t>(link.held.size())) {
          close_link(link);
        }
        link.held.clear();
      }
      // released_ stays true, so no later chunk is held.
      holding_ = false;
    }
    if (::poll(polled.data(), polled.size(), wait_ms) <= 0) continue;
    if (polled[0].revents != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        Link link;
        link.client = client;
        if (mode_ != Mode::Silent) link.server = connect_upstream(upstream_port_);
        if (cut_at_ns_ != 0 && now_ns() >= cut_at_ns_) {
          close_link(link);
        } else {
          links.push_back(link);
        }
      }
    }
    for (size_t p = 2; p < polled.size(); ++p) {
      if (polled[p].revents == 0) continue;
      Link& link = links[owners[p - 2].first];
      // The link's other socket may have closed it earlier in this pass.
      if (link.client < 0) continue;
      const bool from_client = owners[p - 2].second;
      // With trickle_after 3, replies pass whole until the client's third read has been counted.
      const std::int64_t gap = link.requests >= trickle_after ? trickle_gap : 0;
      const size_t most = !from_client && gap > 0 ? 1 : SIZE_MAX;
      if (from_client && hold_armed_ && !holding_ && !released_) {
        // Read what the client sent, and hold it back when it holds the text.
        char buffer[65536];
        const ssize_t got = ::read(link.client, buffer, sizeof buffer);
        if (got <= 0) {
          if (!(got < 0 && (errno == EINTR || errno == EAGAIN))) close_link(link);
          continue;
        }
        const std::string chunk(buffer, static_cast<size_t>(got));
        ++link.requests;
        if (chunk.find(hold_text_) != std::string::npos) {
          link.held = chunk;
          holding_ = true;
        } else if (::write(link.server, chunk.data(), chunk.size()) !=
                   static_cast<ssize_t>(chunk.size())) {
          close_link(link);
        }
        continue;
      }
      const bool alive =
          from_client ? pump(link.client, link.server, most) : pump(link.server, link.client, most);
      if (from_client) {
        ++link.requests;
      } else {
        link.greeted = true;
        if (gap > 0) link.next_byte_ns = now_ns() + gap;
      }
      if (!alive) close_link(link);
    }
    // Erasing waits until here because `owners` refers to links by index.
    std::erase_if(links, [](const Link& link) { return link.client < 0; });
  }
  for (Link& link : links) close_link(link);
}

}  // namespace kapstats_test_support
