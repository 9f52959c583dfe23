/*
 * Turns the payment record into JSON text and back, checking it strictly on the way in.
 * ReadPaymentFile loads the bytes, Parse checks the answer ids and hands a payment, if there is
 * one, to ParsePayment, which reads its coin lists through ReadCoins. The first mismatch ends the
 * read with an error, so a caller gets a whole record or none. WritePaymentFile builds the same
 * layout from a PaymentFile and replaces the file. Nothing is cached between calls, so a caller
 * that changes the ids or the payment must write the other back with it.
 */
#include "internal/billing/payment_file.h"

#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::billing {

namespace {

// 25 full id lists and a payment of a few thousand coins stay far below.
constexpr uint64_t kPaymentFileLimit = 8 * 1024 * 1024;

// Part of the file format: ParsePayment and WritePaymentFile share these words, and a record on
// disk with another word is refused.
constexpr const char* kStageSent = "sent";
constexpr const char* kStagePaid = "paid";

perror::Error NoRecord(const std::string& why) {
  return perror::New(perror::ERROR_INTERNAL, "Failed to parse " + PaymentFilePath().string() + ": " + why);
}

// Appends as it goes, so after a failure out still holds the pairs before the bad one;
// ParsePayment then drops the whole payment.
perror::Result<> ReadCoins(const nlohmann::json& list, std::vector<wallets::CoinKey>& out) {
  for (const auto& c : list) {
    // The ranges are checked on the 64-bit values, before the casts below could wrap them: [256,7]
    // is refused, not read as denomination 0. A negative or fractional number is not unsigned to
    // the JSON library and fails too.
    if (!c.is_array() || c.size() != 2 || !c[0].is_number_unsigned() || !c[1].is_number_unsigned() ||
        c[0].get<uint64_t>() > 255 || c[1].get<uint64_t>() > UINT32_MAX) {
      return perror::Fail(NoRecord("a coin is no denomination and serial number"));
    }
    out.emplace_back(static_cast<uint8_t>(c[0].get<uint64_t>()), static_cast<uint32_t>(c[1].get<uint64_t>()));
  }
  return {};
}

perror::Result<Payment> ParsePayment(const nlohmann::json& j) {
  Payment p;
  if (!j.is_object()) return perror::Fail(NoRecord("the payment is no object"));
  const auto stage = j.value("stage", std::string{});
  if (stage == kStageSent) {
    p.stage = Payment::Stage::Sent;
  } else if (stage == kStagePaid) {
    p.stage = Payment::Stage::Paid;
  } else {
    return perror::Fail(NoRecord("unknown stage"));
  }
  const auto server = j.find("server");
  const auto tokens = j.find("tokens");
  const auto coins = j.find("coins");
  if (server == j.end() || !server->is_number_integer() || tokens == j.end() || !tokens->is_number_integer() ||
      coins == j.end() || !coins->is_array()) {
    return perror::Fail(NoRecord("a field of the payment is missing"));
  }
  p.server = server->get<int>();
  p.tokens = tokens->get<int64_t>();
  if (p.server < 0 || p.server >= kServers) return perror::Fail(NoRecord("no such server"));
  if (auto read = ReadCoins(*coins, p.coins); !read) return perror::Fail(read.error());
  if (const auto taken = j.find("taken"); taken != j.end()) {
    if (!taken->is_array()) return perror::Fail(NoRecord("the coins taken are no list"));
    if (auto read = ReadCoins(*taken, p.taken); !read) return perror::Fail(read.error());
  }
  // Only a paid record must carry counters, one for each server, because they replace the whole
  // set.
  if (p.stage == Payment::Stage::Paid) {
    const auto after = j.find("tokens_used");
    if (after == j.end() || !after->is_array() || after->size() != static_cast<size_t>(kServers)) {
      return perror::Fail(NoRecord("the counters of the paid payment are missing"));
    }
    for (const auto& v : *after) {
      if (!v.is_number_integer()) return perror::Fail(NoRecord("a counter is no integer"));
      p.after.push_back(v.get<int64_t>());
    }
  }
  if (const auto receipt = j.find("receipt"); receipt != j.end()) {
    if (!receipt->is_string()) return perror::Fail(NoRecord("the receipt id is no text"));
    p.receipt = receipt->get<std::string>();
  }
  return p;
}

perror::Result<PaymentFile> Parse(const files::Bytes& data) {
  // The last argument turns exceptions off: broken text gives a discarded value, which is no
  // object either.
  const auto j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!j.is_object()) return perror::Fail(NoRecord("not JSON"));
  PaymentFile f;
  const auto counted = j.find("counted");
  if (counted == j.end() || !counted->is_array() || counted->size() != static_cast<size_t>(kServers)) {
    return perror::Fail(NoRecord("the answer ids are missing"));
  }
  for (size_t i = 0; i < f.counted.size(); ++i) {
    const auto& ids = (*counted)[i];
    if (!ids.is_array()) return perror::Fail(NoRecord("the answer ids are no list"));
    for (const auto& id : ids) {
      if (!id.is_number_unsigned() || id.get<uint64_t>() > UINT32_MAX) {
        return perror::Fail(NoRecord("an answer id is no number"));
      }
      f.counted[i].push_back(static_cast<uint32_t>(id.get<uint64_t>()));
    }
  }
  // Without the key no payment is in flight; a null there is refused, being no object.
  if (const auto p = j.find("payment"); p != j.end()) {
    auto payment = ParsePayment(*p);
    if (!payment) return perror::Fail(payment.error());
    f.payment = std::move(*payment);
  }
  return f;
}

}  // namespace

std::filesystem::path PaymentFilePath() { return std::filesystem::path(config::ROOT_PATH.get()) / kPaymentFileName; }

perror::Result<PaymentFile> ReadPaymentFile(const logger::Context& ctx) {
  auto& env = files::Current();
  const auto path = PaymentFilePath();
  auto exists = env.Exists(path);
  // Only a sure "not there" gives the empty record. If the check itself fails, its error takes the
  // place of the read's, so it is logged and returned below.
  if (exists && !*exists) return PaymentFile{};
  auto data = exists ? env.Read(path, kPaymentFileLimit)
                     : perror::Result<files::Bytes>(perror::Fail(exists.error()));
  if (!data) {
    logger::L(ctx).Errorf("Failed to read %s: %s", path.string(), data.error().Text());
    return perror::Fail(data.error());
  }
  auto f = Parse(*data);
  if (!f) logger::L(ctx).Errorf("%s", f.error().Text());
  return f;
}

perror::Result<> WritePaymentFile(const logger::Context& ctx, const PaymentFile& f) {
  nlohmann::ordered_json j;
  j["counted"] = nlohmann::ordered_json::array();
  // A server without ids still gets an empty list, since Parse goes by position and wants kServers
  // lists.
  for (const auto& ids : f.counted) j["counted"].push_back(ids);
  if (f.payment) {
    const Payment& p = *f.payment;
    nlohmann::ordered_json pj;
    pj["stage"] = p.stage == Payment::Stage::Paid ? kStagePaid : kStageSent;
    pj["server"] = p.server;
    pj["tokens"] = p.tokens;
    // Made an array first, so that no coins are written as [] and not as null, which ParsePayment
    // refuses.
    pj["coins"] = nlohmann::ordered_json::array();
    for (const auto& [den, sn] : p.coins) pj["coins"].push_back({den, sn});
    if (!p.taken.empty()) {
      pj["taken"] = nlohmann::ordered_json::array();
      for (const auto& [den, sn] : p.taken) pj["taken"].push_back({den, sn});
    }
    // The caller must have filled p.after with kServers counters, or the next read refuses the
    // record.
    if (p.stage == Payment::Stage::Paid) pj["tokens_used"] = p.after;
    if (!p.receipt.empty()) pj["receipt"] = p.receipt;
    j["payment"] = std::move(pj);
  }
  const std::string text = perror::DumpCompact(j);
  auto ok = files::Current().WriteWhole(PaymentFilePath(), files::AsBytes(text), files::kFileMode);
  if (!ok) logger::L(ctx).Errorf("Failed to save %s: %s", PaymentFilePath().string(), ok.error().Text());
  return ok;
}

}  // namespace bd::billing
