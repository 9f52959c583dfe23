#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/api/validation.h"

// The e-mail rule: an address whose domain part can receive mail, that is
// has a mail-exchanger record or, failing that, a host address in DNS.
namespace bd::api {

// The name service the rule asks. Tests give their own, so that no test
// depends on the machine's resolver.
class MailResolver {
 public:
  virtual ~MailResolver() = default;
  // True when the domain has an MX record or a host address. Must return
  // false, not wait, once `limit` has passed.
  virtual bool CanReceiveMail(const std::string& domain, std::chrono::milliseconds limit) = 0;
};

// A resolver that runs `lookup` (true when the domain can receive mail) on
// a thread of its own and waits for its answer no longer than the limit;
// a look-up still running then is left to finish on its own.
std::shared_ptr<MailResolver> TimedMailResolver(std::function<bool(const std::string& domain)> lookup);

// The system's resolver: TimedMailResolver of the MX query and, failing
// that, the host look-up.
std::shared_ptr<MailResolver> SystemMailResolver();

// The resolver used by Email() rules made without one (the system's unless
// a test installed another); null restores the system's.
void SetMailResolver(std::shared_ptr<MailResolver> resolver);

// How long one look-up may take.
inline constexpr std::chrono::milliseconds kMailLookupLimit{3000};

// The address's form: 6 to 254 characters, a local part and a domain of at
// least two dot-separated labels.
bool IsEmailFormat(const std::string& address);

// "must be a valid email address" for a malformed address or a domain that
// the resolver cannot find in time.
Rule<std::string> Email();
Rule<std::string> Email(std::shared_ptr<MailResolver> resolver);

}  // namespace bd::api
