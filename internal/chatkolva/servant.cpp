/*
 * Turns the results of a request to the servers into verdicts per server, payloads and coin
 * statuses. ProcessGenericResponses gives each usable answer to a StatusParser, which Parser
 * builds from one of the success functions; other results get their verdict from the transport's
 * code. The success functions differ in how they judge a status byte and in whether they write
 * coin statuses. IsQuorumCollected then counts the passes in such verdicts. GetEncryptionCoin
 * stands apart: it reads the identity coin from disk.
 */
#include "internal/chatkolva/servant.h"

#include <algorithm>
#include <filesystem>

#include "internal/brisel/brisel.h"
#include "internal/chatkolva/commands.h"
#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

namespace {

// The identity coin file is 448 or 848 bytes; nothing longer is read.
constexpr uint64_t kIDCoinFileLimit = 64 * 1024;

}  // namespace

Servant NewServant(tasks::ProgressChannel progressChannel) {
  Servant s;
  // New must get the channel before the next line moves it away.
  s.Kolva = New(progressChannel);
  s.progressChannel = std::move(progressChannel);
  return s;
}

std::string Servant::Name(int i) const {
  // An index without an agent gives an empty name, so log lines can use this for whatever index
  // they have.
  return i >= 0 && static_cast<size_t>(i) < Kolva.DetectionAgents.size() ? Kolva.DetectionAgents[i]->CurrentContext
                                                                          : std::string();
}

StatusParser Servant::Parser(Parsed (Servant::*fn)(const logger::Context&, int, uint8_t, Coins,
                                                   std::span<const uint8_t>)) {
  // The parser holds a pointer to this Servant, so it must not be used after the Servant is
  // destroyed or moved elsewhere.
  return [this, fn](const logger::Context& ctx, int i, uint8_t status, Coins coins, std::span<const uint8_t> answer) {
    return (this->*fn)(ctx, i, status, coins, answer);
  };
}

Processed Servant::ProcessGenericResponses(const logger::Context& ctx, Coins coins, const std::vector<Result>& results,
                                           const StatusParser& parser) {
  const auto& log = logger::L(ctx);
  Processed out;
  for (const Result& r : results) {
    const int i = r.Index;
    // A result for an unknown server has no slot in the arrays and is dropped; a server without a
    // result keeps the initial values of Processed.
    if (i < 0 || i >= kServers) continue;
    // The transports hand over no answer shorter than its header; one that
    // is anyway counts as unusable.
    if (r.ErrCode == cfg::REMOTE_RESULT_ERROR_NONE && r.Data.size() >= kAnswerHeaderSize) {
      const uint8_t status = r.Data[2];
      // The parser gets the whole answer, header included. On this path writing coin statuses is
      // its task; for results without a usable answer it is done below.
      Parsed p = parser(ctx, i, status, coins, r.Data);
      out.statuses[i] = p.status;
      out.values[i] = std::move(p.value);
      log.Debugf("KOLVA%d (command %s) ReceivedStatus %d (datalen %d), ResponseParser returned %d", i, Name(i), status,
                 r.Data.size(), out.statuses[i]);
      continue;
    }
    // No answer in time and not contacted keep verdicts of their own. Everything else is an error,
    // including a result marked as good whose data is shorter than the header.
    const Verdict v = r.ErrCode == cfg::REMOTE_RESULT_ERROR_TIMEOUT   ? cfg::KOLVA_STATUS_NORESPONSE
                      : r.ErrCode == cfg::REMOTE_RESULT_ERROR_SKIPPED ? cfg::KOLVA_STATUS_UNTRIED
                                                                      : cfg::KOLVA_STATUS_ERROR;
    out.statuses[i] = v;
    SetCoinsStatus(coins, i, v);
  }
  log.Debugf("General Request Status %s", GetPownStringFromStatusArray(out.statuses));
  return out;
}

// For commands whose answer is a payload: coins are left untouched, and a mixed answer counts as a
// pass with its body handed on. Here ALL_FAIL fails the server, unlike in
// CommonMixedSuccessFunction.
Parsed Servant::SuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins,
                                std::span<const uint8_t> answer) {
  const auto& log = logger::L(ctx);
  switch (status) {
    case RESPONSE_STATUS_ALL_PASS:
    case RESPONSE_STATUS_MIX:
    case RESPONSE_STATUS_SUCCESS: {
      const auto body = AnswerBody(answer);
      // Copied, because the span only views the bytes held by the Result.
      return {cfg::KOLVA_STATUS_PASS, Bytes(body.begin(), body.end())};
    }
    case RESPONSE_STATUS_FAILED_AUTH:
    case RESPONSE_STATUS_FAIL:
      log.Errorf("KOLVA%d (%s) Fail", i, Name(i));
      return {cfg::KOLVA_STATUS_FAIL, std::nullopt};
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (%s) AllFail Status %d", i, Name(i), status);
      return {cfg::KOLVA_STATUS_FAIL, std::nullopt};
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (%s) Encryption Error", i, Name(i));
      return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
    default:
      log.Debugf("Error KOLVA%d (%s) Invalid Status %d", i, Name(i), status);
      return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
  }
}

// For commands with one verdict for the whole request. The cases break instead of returning, so
// that all paths reach the SetCoinsStatus at the end and the coins get the same verdict as the
// server.
Parsed Servant::CommonSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                                      std::span<const uint8_t> answer) {
  const auto& log = logger::L(ctx);
  Parsed p;
  switch (status) {
    case RESPONSE_STATUS_SUCCESS: {
      log.Debugf("KOLVA%d (command %s) Success Status %d, rest data len %d", i, Name(i), status, answer.size());
      const auto body = AnswerBody(answer);
      // The body is the new coin's authenticity number for this server:
      // anything but 16 bytes would become a coin that server never passes.
      if (body.size() != kAnSize) {
        log.Errorf("Kolva%d answered an authenticity number of %d bytes", i, body.size());
        p.status = cfg::KOLVA_STATUS_ERROR;
        break;
      }
      p = {cfg::KOLVA_STATUS_PASS, Bytes(body.begin(), body.end())};
      break;
    }
    case RESPONSE_STATUS_FAILED_AUTH:
    case RESPONSE_STATUS_FAIL:
      log.Debugf("Kolva%d Fail Status %d", i, status);
      p.status = cfg::KOLVA_STATUS_FAIL;
      break;
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (%s) Encryption Error", i, Name(i));
      p.status = cfg::KOLVA_STATUS_ERROR;
      break;
    default:
      log.Debugf("Kolva%d Unknown Status %d", i, status);
      p.status = cfg::KOLVA_STATUS_ERROR;
      break;
  }
  SetCoinsStatus(coins, i, p.status);
  return p;
}

// Keeps two verdicts apart: the returned one says whether the server did its work, the coin
// statuses say what it found. A server that rejects all coins therefore still counts towards a
// quorum. Statuses not listed here, RESPONSE_STATUS_FAIL among them, end as an error for server
// and coins.
Parsed Servant::CommonMixedSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                                           std::span<const uint8_t> answer) {
  const auto& log = logger::L(ctx);
  switch (status) {
    case RESPONSE_STATUS_ALL_PASS:
      log.Debugf("KOLVA%d (%s) AllPass Status %d", i, Name(i), status);
      SetCoinsStatus(coins, i, cfg::KOLVA_STATUS_PASS);
      return {cfg::KOLVA_STATUS_PASS, std::nullopt};
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (%s) AllFail Status %d", i, Name(i), status);
      SetCoinsStatus(coins, i, cfg::KOLVA_STATUS_FAIL);
      // The server did its work: a valid answer.
      return {cfg::KOLVA_STATUS_PASS, std::nullopt};
    case RESPONSE_STATUS_MIX:
      log.Debugf("KOLVA%d (%s) Mix Status %d", i, Name(i), status);
      return {ReadMixedResultsAndUpdateCoins(ctx, i, coins, AnswerBody(answer)), std::nullopt};
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (%s) Encryption Error", i, Name(i));
      break;
    default:
      log.Errorf("KOLVA%d (%s) Invalid Status %d", i, Name(i), status);
      break;
  }
  SetCoinsStatus(coins, i, cfg::KOLVA_STATUS_ERROR);
  return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
}

// An echo carries no coins and no payload, so only the status byte matters, and anything but
// success is an error rather than a fail.
Parsed Servant::EchoSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins,
                                    std::span<const uint8_t>) {
  if (status == RESPONSE_STATUS_SUCCESS) return {cfg::KOLVA_STATUS_PASS, std::nullopt};
  logger::L(ctx).Errorf("Kolva%d Invalid Status %d", i, status);
  return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
}

// Reads one bit per coin, lowest bit first, a set bit meaning passed. The coins get their own
// verdicts only once enough bits are there; before that a failure marks all of them alike, so no
// coin keeps a result from half an answer.
Verdict Servant::ReadMixedResultsAndUpdateCoins(const logger::Context& ctx, int i, Coins coins,
                                            std::span<const uint8_t> body) {
  const auto& log = logger::L(ctx);
  // Rounded up to whole bytes: 10 coins need (10 + 7) / 8 = 2.
  const size_t need = (coins.size() + 7) / 8;
  log.Debugf("Need more %d bytes to process. Received %d extra bytes", need, body.size());
  Bytes bitmap(body.begin(), body.end());
  if (bitmap.size() < need && i >= 0 && i < kServers && Kolva.DetectionAgents[i]->HasConnection()) {
    // Only a TCP answer can have more: a WebSocket answer is whole.
    const Result more = Kolva.ReadBytesFromDA(ctx, i, need - bitmap.size());
    if (more.ErrCode == cfg::REMOTE_RESULT_ERROR_TIMEOUT) {
      log.Errorf("Timeout while reading extra bytes");
      SetCoinsStatus(coins, i, cfg::KOLVA_STATUS_NORESPONSE);
      return cfg::KOLVA_STATUS_NORESPONSE;
    }
    if (more.ErrCode != cfg::REMOTE_RESULT_ERROR_NONE) {
      log.Errorf("Error while reading extra bytes");
      SetCoinsStatus(coins, i, cfg::KOLVA_STATUS_ERROR);
      return cfg::KOLVA_STATUS_ERROR;
    }
    log.Debugf("Read extra bytes: %d", more.Data.size());
    bitmap.insert(bitmap.end(), more.Data.begin(), more.Data.end());
  }
  // Checked again after the read, and also when there was no connection to read from, since the
  // loop below relies on a bit for every coin. Surplus bytes are ignored.
  if (8 * bitmap.size() < coins.size()) {
    log.Errorf("Invalid data from kolva %d. Received mix results with length %d, but we sent %d notes", i,
               bitmap.size(), coins.size());
    SetCoinsStatus(coins, i, cfg::KOLVA_STATUS_ERROR);
    return cfg::KOLVA_STATUS_ERROR;
  }
  for (size_t k = 0; k < coins.size(); ++k) {
    // Coin 10 is bit 2 of byte 1, as 10 / 8 = 1 and 10 % 8 = 2.
    const bool passed = (bitmap[k / 8] >> (k % 8)) & 1;
    coins[k].Statuses[i] = passed ? cfg::KOLVA_STATUS_PASS : cfg::KOLVA_STATUS_FAIL;
  }
  // A pass for the server even if all bits were zero: the answer itself was valid.
  return cfg::KOLVA_STATUS_PASS;
}

// One letter per server in index order, so a position in the text is a server number.
std::string GetPownStringFromStatusArray(std::span<const Verdict> statuses) {
  std::string s;
  for (Verdict st : statuses) {
    const char letter = brisel::StatusLetter(st);
    s.push_back(letter == '?' ? 'e' : letter);  // an unknown status is an error here
  }
  return s;
}

// One text per result in the order given, good answers included, which show their status byte.
// Data too short to hold that byte shows 0.
std::vector<std::string> GetErrorsFromResults(const std::vector<Result>& results) {
  std::vector<std::string> out;
  for (const Result& r : results) {
    if (r.ErrCode != cfg::REMOTE_RESULT_ERROR_NONE) {
      out.push_back("NetworkCode#" + std::to_string(static_cast<int>(r.ErrCode)) + ": " + r.Message);
    } else {
      out.push_back("KolvaCode#" + std::to_string(r.Data.size() > 2 ? r.Data[2] : 0));
    }
  }
  return out;
}

// Counts server verdicts, not coins: after CommonMixedSuccessFunction a server that failed all
// coins is among the passes.
bool IsQuorumCollected(std::span<const Verdict> statuses) {
  return std::count(statuses.begin(), statuses.end(), cfg::KOLVA_STATUS_PASS) >= cfg::MIN_QUORUM_COUNT;
}

// An index outside the servers is ignored, so callers may pass one on unchecked.
void SetCoinsStatus(Coins coins, int index, Verdict status) {
  if (index < 0 || index >= kServers) return;
  for (auto& c : coins) c.Statuses[index] = status;
}

perror::Result<std::optional<chatcoin::Brisel>> GetEncryptionCoin(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debug("Getting Encryption Coin");
  // No coin is a success here, so callers must tell an empty value from an error.
  if (cfg::ENCRYPTION_DISABLED.load()) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(cfg::ROOT_PATH.get()) / chatcoin::kIDCoinFileName;
  auto data = files::Current().Read(path, kIDCoinFileLimit);
  if (!data) {
    log.Errorf("Failed to read coin %s: %s", path.string(), data.error().Text());
    // Reading and parsing fail with the same code; the path and the cause go only to the log.
    return perror::Fail(perror::ERROR_READING_COIN, "Failed to read Encryption coin");
  }
  auto coin = chatcoin::NewFromFile(ctx, *data);
  if (!coin) {
    log.Errorf("Failed to parse coin %s: %s", path.string(), coin.error().Text());
    return perror::Fail(perror::ERROR_READING_COIN, "Failed to parse ID coin");
  }
  return std::optional<chatcoin::Brisel>(std::move(*coin));
}

}  // namespace bd::chatkolva
