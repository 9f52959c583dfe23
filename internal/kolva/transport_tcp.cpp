/*
 * Carries one request to a server over a connection of its own. SendRequestCommon dials,
 * serializes and writes the request, reads the header, and reads a body only when the header
 * announces one, before Finish takes over. Each step that fails returns at once with a result code
 * that tells a server never asked from a time-out and from a broken exchange, and the connection
 * closes on leaving.
 */
#include "internal/kolva/detection_agent.h"

#include <atomic>

// The TCP exchange: one connection per request. The dial is bounded by the
// command's time-out T; so is everything after it, the write included: a
// server that stops reading cannot hold an operation.
namespace bd::kolva {

#ifdef BD_KILL_POINTS
namespace {
// Atomic because requests may load it while another thread sets it; null means no hook.
std::atomic<void (*)(uint8_t)> requestSent{nullptr};
}  // namespace

void SetRequestSentHook(void (*hook)(uint8_t command)) { requestSent.store(hook); }
#endif

// The two error codes matter to SendRequestCommon: ERROR_KOLVA_UNAVAILABLE means nothing was
// dialled and becomes a skipped result, while ERROR_CONNECT means the dial failed and becomes a
// time-out.
perror::Result<TcpConn> DetectionAgent::InitTCPConn(const logger::Context& ctx) const {
  if (ActiveURL.empty()) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "KOLVA is Marked as Unavailable");
  }
  auto conn = TcpConn::Dial(ActiveURL, std::chrono::milliseconds(Timeout));
  if (!conn) {
    logError(ctx, "Failed to init TCP DA %s", ActiveURL);
    return perror::Fail(perror::ERROR_CONNECT, "Failed to Dial: " + conn.error().Text());
  }
  return conn;
}

Result DetectionAgent::SendRequestCommon(const logger::Context& ctx, const packet::RequestPacket& request) const {
  const auto start = Clock::now();
  auto conn = InitTCPConn(ctx);
  if (!conn) {
    if (conn.error().CodeOr(0) == perror::ERROR_CONNECT) {
      logError(ctx, "Failed to connect to the KOLVA: %s", conn.error().Text());
      return FailedResult(index, config::REMOTE_RESULT_ERROR_TIMEOUT);
    }
    logError(ctx, "This KOLVA is not available. It will not be contacted: %s", conn.error().Text());
    return FailedResult(index, config::REMOTE_RESULT_ERROR_SKIPPED);
  }
  // The clock starts again after the dial, so a request can take up to about twice Timeout: with
  // 5000 ms, a dial of 4 s still leaves 5 s for the write and the reads together.
  const auto deadline = Clock::now() + std::chrono::milliseconds(Timeout);

  auto bytes = SerializePacket(ctx, request);
  if (!bytes) {
    logError(ctx, "Failed to serialize packet: %s", bytes.error().Text());
    return FailedResult(index, config::REMOTE_RESULT_ERROR_SKIPPED);
  }
  const Io wrote = conn->WriteAll(*bytes, deadline);
  if (wrote.outcome == Io::Timeout) {
    logError(ctx, "Timeout while writing to socket after %d of %d bytes", wrote.bytes, bytes->size());
    return FailedResult(index, config::REMOTE_RESULT_ERROR_TIMEOUT);
  }
  if (wrote.outcome != Io::Done) {
    logError(ctx, "Failed to write to socket: %s", wrote.error.empty() ? std::string("connection closed") : wrote.error);
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  log(ctx, "sent %s request of %d bytes, timeout %d ms", CurrentContext, bytes->size(), Timeout);
#ifdef BD_KILL_POINTS
  // Runs once the whole request is written and before any of the answer is read, on the thread
  // that sends.
  if (const auto hook = requestSent.load()) hook(request.Header.CM);
#endif

  // A failed read: the deadline is a time-out, anything else an error.
  auto readFailed = [&](const Io& io, size_t before, bool header) {
    // `before` counts the bytes of earlier complete reads: 0 for the header, the header's size for
    // the body. A body that breaks off after 10 bytes is recorded as the header's size plus 10.
    RecordTimeBytes(ctx, start, before + io.bytes);
    if (io.outcome == Io::Timeout) {
      logError(ctx, "Timeout");
      return FailedResult(index, config::REMOTE_RESULT_ERROR_TIMEOUT);
    }
    if (header && io.outcome == Io::Closed) {
      logError(ctx, "Read only %d bytes from the KOLVA. It is less than a header size", io.bytes);
    } else {
      logError(ctx, "Error %s", io.outcome == Io::Closed ? std::string("EOF") : io.error);
    }
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  };

  std::array<uint8_t, packet::kResponseHeaderSize> header{};
  if (Io io = conn->ReadFull(header, deadline); io.outcome != Io::Done) return readFailed(io, 0, true);

  auto response = ParseResponse(ctx, request, header);
  if (!response) {
    logError(ctx, "Invalid response returned for us");
    return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  if (response->Header.BodySize == 0) {
    log(ctx, "header-only answer, executed in %d ns", response->Header.ExecutionTime);
  } else {
    // ReadFull fills exactly Data.size() bytes, so this relies on ParseResponse having sized Data
    // to the header's BodySize.
    if (Io io = conn->ReadFull(response->Data, deadline); io.outcome != Io::Done) {
      return readFailed(io, header.size(), false);
    }
    log(ctx, "read body of %d bytes, executed in %d ns", response->Data.size(), response->Header.ExecutionTime);
  }
  const size_t read = header.size() + response->Header.BodySize;
  return Finish(ctx, request, std::move(*response), start, read);
}

}  // namespace bd::kolva
