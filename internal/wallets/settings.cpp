/*
 * Reads and writes a wallet's two settings files through the files layer. The config pair reports
 * failures to its caller, while GetCachedEncryption logs them and returns an empty
 * CachedEncryption, so a missing or malformed cache never stops an operation. Both savers build
 * the complete text first and hand it over in one write.
 */
#include <charconv>
#include <sstream>

#include <toml++/toml.h>

#include "internal/config/toml_text.h"
#include "internal/files/files.h"
#include "internal/wallets/wallet.h"

// The two small files of a wallet folder: "config.toml" (e-mail and
// password hash) and ".encryption", the coin that encrypts requests.
namespace bd::wallets {

namespace {

constexpr const char* kConfigFile = "config.toml";
constexpr const char* kEncryptionFile = ".encryption";

int64_t IntOr0(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so "+7" is stripped to "7" first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "7x", " 7", an empty text and an overflowing value all give
  // 0.
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

}  // namespace

perror::Result<WConfig> Wallet::ReadConfig(const Ctx&) const {
  auto bytes = files::Current().Read(Root() / kConfigFile);
  if (!bytes) return perror::Fail(bytes.error());
  const std::string text(bytes->begin(), bytes->end());
  toml::table t;
  try {
    t = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return perror::FailPlain("toml: " + std::string(e.description()));
  }
  WConfig c;
  // A missing key leaves its field at the default, but a value of another type fails the whole
  // read. Other keys are ignored.
  for (auto [key, out] : {std::pair{"email", &c.Email}, std::pair{"passwordhash", &c.PasswordHash}}) {
    const toml::node* n = t.get(key);
    if (n == nullptr) continue;
    const auto* s = n->as_string();
    if (s == nullptr) return perror::FailPlain(std::string("toml: ") + key + " is not a string");
    *out = s->get();
  }
  return c;
}

perror::Result<> Wallet::SaveConfig(const Ctx& ctx) const {
  // Only these two keys are written, so other content of an existing file is not carried over.
  const std::string text =
      "email = " + config::TomlQuote(Email) + "\npasswordhash = " + config::TomlQuote(PasswordHash) + "\n";
  if (auto ok = files::Current().WriteWhole(Root() / kConfigFile, files::AsBytes(text), files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to save config of wallet %s: %s", Name, ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> Wallet::SaveCachedEncryption(const Ctx& ctx, uint8_t denomination, uint32_t sn) const {
  // to_string takes the uint8_t as an integer, so denomination 1 with sn 25 is written as the
  // digits "1:25".
  const std::string text = std::to_string(denomination) + ":" + std::to_string(sn);
  if (auto ok = files::Current().WriteWhole(Root() / kEncryptionFile, files::AsBytes(text), files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to save encryption coin of wallet %s: %s", Name, ok.error().Text());
    return ok;
  }
  return {};
}

CachedEncryption Wallet::GetCachedEncryption(const Ctx& ctx) const {
  const auto& log = logger::L(ctx);
  auto bytes = files::Current().Read(Root() / kEncryptionFile);
  if (!bytes) {
    log.Infof("No encryption coin cached for wallet %s: %s", Name, bytes.error().Text());
    return {};
  }
  // A view into bytes, which must stay alive while text is used.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const size_t colon = text.find(':');
  // Exactly one colon is accepted: "1:2:3" is rejected like a text without any.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    log.Warnf("Corrupted enc file");
    return {};
  }
  // The mask keeps the low eight bits, so 257 becomes 1 before the denomination check sees it.
  const auto code = static_cast<uint8_t>(IntOr0(text.substr(0, colon)) & 0xFF);
  const auto sn = static_cast<uint32_t>(IntOr0(text.substr(colon + 1)) & 0xFFFFFFFF);
  if (!brisel::IsValidDenomination(code)) {
    log.Warnf("Corrupted enc file. Denomination size");
    return {};
  }
  return {code, sn};
}

}  // namespace bd::wallets
