/*
 * Turns a host name into its TXT records with a blocking query. Each look-up builds its own c-ares
 * channel, starts the query and then polls the channel's sockets on the calling thread, until the
 * callback marks the look-up's Answer as done or the deadline passes. Look-ups share nothing but
 * the one-time library set-up.
 */
#include "internal/chatkolva/txt_lookup.h"

#include <arpa/nameser.h>
#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace bd::chatkolva {

namespace {

using std::chrono::milliseconds;

// Each try waits this long for an answer (c-ares doubles it on later tries);
// the deadline ends the look-up whatever c-ares would still try.
constexpr int kTryTimeoutMs = 1000;
constexpr int kTries = 3;

perror::Result<> InitLibrary() {
  // The outcome of the single attempt is kept, so after a failed set-up every later look-up
  // returns the same error without trying again.
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) return perror::FailPlain(std::string("c-ares: ") + ares_strerror(status));
  return {};
}

// What the answer callback leaves for the look-up.
struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> records;
};

// Called by c-ares from inside ares_query, ares_process_fd, ares_cancel or ares_destroy, with
// `arg` pointing at the look-up's Answer. On a failed status there may be no answer bytes, so it
// returns before parsing.
void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (status != ARES_SUCCESS) return;
  ares_txt_ext* txt = nullptr;
  if (const int parsed = ares_parse_txt_reply_ext(abuf, alen, &txt); parsed != ARES_SUCCESS) {
    answer->status = parsed;
    return;
  }
  for (const ares_txt_ext* t = txt; t; t = t->next) {
    // A record longer than 255 bytes arrives as several strings.
    if (t->record_start || answer->records.empty()) answer->records.emplace_back();
    // Appended by length, since a TXT string may hold zero bytes.
    answer->records.back().append(reinterpret_cast<const char*>(t->txt), t->length);
  }
  ares_free_data(txt);
}

struct ChannelDeleter {
  void operator()(ares_channeldata* channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<ares_channeldata, ChannelDeleter>;

// Runs the channel's sockets until the answer is in or the deadline passes.
bool RunUntil(ares_channel channel, const Answer& answer, Deadline deadline) {
  while (!answer.done) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) return false;

    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds[count++] = pollfd{sockets[i], events, 0};
    }

    // The time left caps the wait: 2500 ms becomes 2 s and 500000 us, and ares_timeout returns the
    // shorter of this and its own next retry time.
    timeval most{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    timeval wait{};
    const timeval* next = ares_timeout(channel, &most, &wait);
    // Microseconds are rounded up, so 1500 us gives 2 ms and poll does not wake before the retry
    // is due. The minimum of 1 ms keeps a due timeout from turning the loop into a busy spin.
    const int waitMs = static_cast<int>(std::max<long>(1, next->tv_sec * 1000 + (next->tv_usec + 999) / 1000));

    const int ready = ::poll(fds, count, waitMs);
    // An interrupted poll (-1) takes this path too; the loop then works out the time left afresh.
    if (ready <= 0) {
      // Nothing to read: let c-ares see whether a try has timed out.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (nfds_t i = 0; i < count && !answer.done; ++i) {
      // Errors and hang-ups count as readable, so that c-ares reads the socket, finds the failure
      // and can move on to another try.
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & POLLOUT;
      if (readable || writable) {
        ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
  }
  return true;
}

perror::Result<std::vector<std::string>> LookupTxt(const std::string& name, Deadline deadline,
                                                   const std::string& servers) {
  const auto failed = [&](const std::string& why) { return perror::FailPlain("TXT " + name + ": " + why); };
  if (auto ready = InitLibrary(); !ready) return perror::Fail(ready.error());

  ares_options options{};
  options.timeout = kTryTimeoutMs;
  options.tries = kTries;
  ares_channel raw = nullptr;
  if (const int s = ares_init_options(&raw, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES); s != ARES_SUCCESS) {
    return failed(ares_strerror(s));
  }
  // Destroyed before `answer`: destroying a channel completes its queries.
  Answer answer;
  const Channel channel(raw);
  if (!servers.empty()) {
    if (const int s = ares_set_servers_ports_csv(raw, servers.c_str()); s != ARES_SUCCESS) {
      return failed(std::string("servers ") + servers + ": " + ares_strerror(s));
    }
  }

  ares_query(raw, name.c_str(), ns_c_in, ns_t_txt, OnAnswer, &answer);
  if (!RunUntil(raw, answer, deadline)) {
    // Cancelling calls OnAnswer with a cancelled status while `answer` is still alive; that status
    // is not looked at.
    ares_cancel(raw);
    return failed("no answer in time");
  }
  if (answer.status != ARES_SUCCESS) return failed(ares_strerror(answer.status));
  return std::move(answer.records);
}

}  // namespace

TxtLookup SystemTxtLookup() { return TxtLookupVia({}); }

TxtLookup TxtLookupVia(std::string servers) {
  // The closure owns its copy of the server list, so it can outlive this call and be used
  // repeatedly.
  return [servers = std::move(servers)](const std::string& name, Deadline deadline) {
    return LookupTxt(name, deadline, servers);
  };
}

}  // namespace bd::chatkolva
