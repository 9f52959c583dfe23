/*
 * Carries one request to one coin server and turns whatever comes back into one Result.
 * SendRequest picks the route, reports progress and queues the Result. An answer that arrives in
 * one piece enters at FinishWhole, which checks its header and length, and goes on to Finish,
 * which cuts the trailer, decrypts the body and checks the challenge, in that order. A failed
 * check ends the path with a FailedResult, so errors reach the caller as values in the Result.
 */
#include "internal/kolva/detection_agent.h"

#include "internal/config/answer_statuses.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/transport_seam.h"

namespace bd::kolva {

DetectionAgent NewDetectionAgent(int index, tasks::ProgressChannel progressChannel) {
  DetectionAgent a;
  a.index = index;
  a.progressChannel = std::move(progressChannel);
  // The address is fixed here; a later change to the server list does not reach this agent.
  a.ActiveURL = KolvaList.ActiveAddress(index);
  return a;
}

Result FailedResult(int index, config::RequestResult code) {
  Result r;
  r.ErrCode = code;
  r.Index = index;
  return r;
}

// Without a context the command part drops out, which leaves "KOLVA3, " for server 3.
std::string DetectionAgent::Prefix() const {
  std::string p = "KOLVA" + std::to_string(index);
  if (!CurrentContext.empty()) p += " command " + CurrentContext;
  return p + ", ";
}

void DetectionAgent::SendRequest(const logger::Context& ctx, const packet::RequestPacket& request, ResultQueue& done,
                                 bool sendProgress) const {
  Transport* transport = InstalledTransport();
  // An installed transport comes first, so it is used even when HTTP mode is on.
  Result r = transport                 ? SendRequestVia(ctx, request, *transport)
             : config::HTTP_MODE.load() ? SendRequestHTTP(ctx, request)
                                        : SendRequestCommon(ctx, request);
  r.Index = index;
  // Progress goes out before the Result is queued, so whoever takes the Result knows that this
  // server's progress message has already been sent.
  if (sendProgress) SendProgress();
  done.Put(std::move(r));
}

void DetectionAgent::SendProgress() const { tasks::SendServerAnswered(progressChannel, index); }

int64_t DetectionAgent::RecordTimeBytes(const logger::Context& ctx, Clock::time_point start, size_t bytes) const {
  // The cast cuts off fractions: 1.9 ms is reported as 1.
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  log(ctx, "read %d bytes in %d ms", bytes, ms);
  return ms;
}

perror::Result<packet::Bytes> DetectionAgent::SerializePacket(const logger::Context& ctx,
                                                              const packet::RequestPacket& request) const {
  return packet::SerializePacket(ctx, request);
}

perror::Result<packet::Response> DetectionAgent::ParseResponse(
    const logger::Context& ctx, const packet::RequestPacket& request,
    std::span<const uint8_t, packet::kResponseHeaderSize> header) const {
  return packet::ParseResponse(ctx, index, request, header);
}

perror::Result<> DetectionAgent::ValidateChallenge(const logger::Context& ctx, const packet::RequestPacket& request,
                                                   const std::array<uint8_t, 16>& hash) const {
  return packet::ValidateChallenge(ctx, index, request, hash);
}

Result DetectionAgent::FinishWhole(const logger::Context& ctx, const packet::RequestPacket& request,
                                   std::span<const uint8_t> answer, Clock::time_point start) const {
  // This must come before the header is taken: first() on a span shorter than the header is
  // undefined behaviour.
  if (answer.size() < packet::kResponseHeaderSize) {
    logError(ctx, "Invalid response returned for us");
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  auto response = ParseResponse(ctx, request, answer.first<packet::kResponseHeaderSize>());
  if (!response) {
    logError(ctx, "Invalid response returned for us");
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  // The lengths must match exactly, so surplus bytes are refused as well as missing ones. The
  // reported body size leaves out the header but includes the trailer, which is still in the data
  // at this point.
  if (answer.size() != response->Header.BodySize + packet::kResponseHeaderSize) {
    logError(ctx, "Invalid body size. Reported %d, actual %d", response->Header.BodySize,
             answer.size() - packet::kResponseHeaderSize);
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  response->Data.assign(answer.begin() + packet::kResponseHeaderSize, answer.end());
  return Finish(ctx, request, std::move(*response), start, answer.size());
}

Result DetectionAgent::Finish(const logger::Context& ctx, const packet::RequestPacket& request,
                              packet::Response response, Clock::time_point start, size_t bytesRead) const {
  // An empty body has neither trailer nor ciphertext, so both steps are skipped; the challenge
  // below is checked all the same.
  if (!response.Data.empty()) {
    // The trailer has to go before decryption, as it is not part of the encrypted data.
    if (!packet::CutTrailer(response)) {
      logError(ctx, "Two trailer bytes are missing in the returned response");
      return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
    }
    if (request.Encrypted()) {
      // An encrypted request without a saved coin becomes an ordinary error here, since reading
      // the empty optional would be undefined behaviour.
      auto ok = request.SavedEncryptionCoin ? response.Decrypt(ctx, *request.SavedEncryptionCoin)
                                            : perror::Result<>(perror::Fail(perror::ERROR_INTERNAL, "no key coin"));
      if (!ok) {
        logError(ctx, "Failed to decrypt body using locker key");
        return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
      }
    }
  }
  // A server that does not know the coin keying the request can neither
  // read it nor prove the challenge with that coin's number; its status
  // says so.
  const bool keyUnknown = request.Header.EN == config::ENCRYPTION_TYPE_AES &&
                          response.Header.Status == config::answer_statuses::RESPONSE_STATUS_SERVER_ENCRYPTION;
  if (!ValidateChallenge(ctx, request, response.Header.Hash)) {
    logError(ctx, "Failed to validate challenge");
    Result failed = FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
    // The flag is kept on the failure too, so the caller can tell an unknown key coin from an
    // answer that just failed its proof.
    failed.KeyUnknown = keyUnknown;
    return failed;
  }
  Result r;
  r.KeyUnknown = keyUnknown;
  // No error means only that the exchange and the challenge held. The server's status may still be
  // a refusal, which is left to the command's own judging function.
  r.ErrCode = config::REMOTE_RESULT_ERROR_NONE;
  r.Message = "OK";
  r.Index = index;
  // The clock is read here, so the time includes decrypting and checking as well as the network.
  r.RequestTime = RecordTimeBytes(ctx, start, bytesRead);
  r.Data = std::move(response);
  return r;
}

}  // namespace bd::kolva
