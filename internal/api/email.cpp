/*
 * Decides whether a text is an email address whose domain can receive mail. The rule checks the
 * form first and asks a resolver only about a well-formed address, so a malformed one costs no
 * look-up. The default resolver tries the mail-exchanger query and then the host address, on a
 * separate thread with a time limit. Rules made without a resolver share one that a mutex guards,
 * and they fetch it at each check, so a replacement also reaches rules that already exist.
 */
#include "internal/api/email.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace bd::api {

namespace {

// Works on a resolver state of its own, so look-ups on several threads do not share one. A failed
// set-up, query or parse counts as no record.
bool HasMX(const std::string& domain) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return false;
  unsigned char answer[NS_PACKETSZ * 4];
  const int n = res_nquery(&state, domain.c_str(), ns_c_in, ns_t_mx, answer, sizeof answer);
  bool found = false;
  if (n > 0) {
    ns_msg msg;
    if (ns_initparse(answer, n, &msg) == 0) found = ns_msg_count(msg, ns_s_an) > 0;
  }
  res_nclose(&state);
  return found;
}

bool HasAddress(const std::string& domain) {
  addrinfo hints{};
  // Either IPv4 or IPv6 will do; naming one socket type keeps the list from repeating each address
  // per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(domain.c_str(), nullptr, &hints, &res);
  if (res) freeaddrinfo(res);
  return rc == 0;
}

class TimedResolver : public MailResolver {
 public:
  // The look-up must not throw: it runs on a detached thread, where an escaping exception would
  // end the program.
  explicit TimedResolver(std::function<bool(const std::string&)> lookup) : lookup_(std::move(lookup)) {}

  bool CanReceiveMail(const std::string& domain, std::chrono::milliseconds limit) override {
    // Shared with the thread, so a look-up that finishes after the limit still has a live promise
    // to fill; its late answer is dropped.
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    try {
      // The look-up cannot be cut short, so it runs on a thread that may
      // outlive this call; it holds only its own copies.
      std::thread([lookup = lookup_, domain, done] { done->set_value(lookup(domain)); }).detach();
    } catch (const std::system_error&) {
      // No thread could be started, which counts as a domain that cannot receive mail.
      return false;
    }
    if (answer.wait_for(limit) != std::future_status::ready) return false;
    return answer.get();
  }

 private:
  std::function<bool(const std::string&)> lookup_;
};

std::mutex resolver_mu;
std::shared_ptr<MailResolver>& CurrentResolver() {
  static std::shared_ptr<MailResolver> current = SystemMailResolver();
  return current;
}

// Returns a shared pointer by value, so a resolver replaced meanwhile lives until its caller is
// done, and the slow look-up runs without the lock.
std::shared_ptr<MailResolver> Resolver() {
  std::lock_guard lock(resolver_mu);
  return CurrentResolver();
}

bool IsAtext(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+/=?^_`{|}~-", c) != nullptr;
}

bool IsLocalPart(const std::string& s) {
  if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // Reading one past i stays inside the text because a final full stop was refused above.
      // "a..b" fails here at i = 1.
      if (s[i + 1] == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
  }
  return true;
}

// Takes one label per round: "mail.example" gives "mail" with the stop at 4, then "example" from
// 5. A leading, trailing or doubled full stop yields an empty label and fails.
bool IsDomain(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string label = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
      if (!std::isalnum(c) && c != '-') return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::shared_ptr<MailResolver> TimedMailResolver(std::function<bool(const std::string&)> lookup) {
  return std::make_shared<TimedResolver>(std::move(lookup));
}

std::shared_ptr<MailResolver> SystemMailResolver() {
  return TimedMailResolver([](const std::string& domain) { return HasMX(domain) || HasAddress(domain); });
}

void SetMailResolver(std::shared_ptr<MailResolver> resolver) {
  std::lock_guard lock(resolver_mu);
  CurrentResolver() = resolver ? std::move(resolver) : SystemMailResolver();
}

bool IsEmailFormat(const std::string& address) {
  if (address.size() < 6 || address.size() > 254) return false;
  // Splits at the last "@"; an earlier one falls into the local part, where IsAtext refuses it.
  const size_t at = address.rfind('@');
  if (at == std::string::npos) return false;
  const std::string domain = address.substr(at + 1);
  // A mail domain has a full stop: "user@localhost" is no address to write to.
  if (domain.size() < 2 || domain.find('.') == std::string::npos) return false;
  return IsLocalPart(address.substr(0, at)) && IsDomain(domain);
}

Rule<std::string> Email(std::shared_ptr<MailResolver> resolver) {
  return [resolver](const std::string& v) -> RuleResult {
    // Empty text passes without a look-up, so a field that must be filled needs Required() as
    // well.
    if (v.empty()) return std::nullopt;
    if (IsEmailFormat(v)) {
      auto r = resolver ? resolver : Resolver();
      if (r->CanReceiveMail(v.substr(v.rfind('@') + 1), kMailLookupLimit)) return std::nullopt;
    }
    return Failure{"must be a valid email address", nullptr};
  };
}

Rule<std::string> Email() { return Email(nullptr); }

}  // namespace bd::api
