/*
 * Carries one framed request to one chat server and turns what happens into a Result on the
 * caller's queue. SendTCPRequest completes the frame, then hands over to the TCP or the WebSocket
 * path. The TCP path dials, writes, reads until the answer is complete and checks its header
 * before passing the bytes on. It leaves the connection and the read deadline in the agent, and
 * ReadBytes relies on both, so it has to come after a TCP request.
 */
#include "internal/chatkolva/agent.h"

#include <algorithm>
#include <memory>

#include "internal/utils/utils.h"

namespace bd::chatkolva {

std::string DetectionAgent::Prefix() const {
  std::string p = "KOLVA" + std::to_string(index);
  if (!CurrentContext.empty()) p += " command " + CurrentContext;
  return p + ", ";
}

void DetectionAgent::SendProgress() const { tasks::SendServerAnswered(progressChannel, index); }

int64_t DetectionAgent::RecordTimeBytes(const logger::Context& ctx, Clock::time_point start, size_t bytes) const {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  log(ctx, "Read %d bytes, Request Took %d ms", bytes, ms);
  return ms;
}

// The request is taken by value because the length field is written into it here. Each path puts
// its Result on the queue once, failures included, so a caller that counts results is not left
// waiting.
void DetectionAgent::SendTCPRequest(const logger::Context& ctx, Bytes request, size_t expectedBodyLength,
                                    ResultQueue& done, bool sendProgress, bool websocket,
                                    const netio::Interrupt* stop) {
  Result r;
  if (!WriteLengthField(request)) {
    // The fan-out refuses such requests before any agent starts.
    logError(ctx, "A request of %d bytes cannot be framed", request.size());
    r.Index = index;
    done.Put(std::move(r));
    return;
  }
  // Taken before dialling, so the reported request time includes the connection set-up.
  const auto start = Clock::now();
  // Only the TCP path is given sendProgress; a WebSocket request reports none from here.
  r = websocket ? SendWS(ctx, request, start, stop) : SendTCP(ctx, request, expectedBodyLength, sendProgress, start, stop);
  r.Index = index;
  done.Put(std::move(r));
}

perror::Result<> DetectionAgent::InitTCPConn(const logger::Context& ctx, const netio::Interrupt* stop) {
  if (ActiveURL.empty()) return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "KOLVA is Marked as Unavailable");
  log(ctx, "Init TCP %s", ActiveURL);
  auto conn = netio::TcpConn::Dial(ActiveURL, std::chrono::milliseconds(Timeout), stop);
  if (!conn) {
    logError(ctx, "Failed to init TCP DA " + ActiveURL + ": %s", conn.error().Text());
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to Dial: " + conn.error().Text());
  }
  // A resend replaces the connection of the first sending.
  conn_ = std::move(*conn);
  return {};
}

Result DetectionAgent::SendTCP(const logger::Context& ctx, const Bytes& request, size_t expectedBodyLength,
                               bool sendProgress, Clock::time_point start, const netio::Interrupt* stop) {
  Result r;
  // The early exits go through here, so a failed request still reports its unit of progress and
  // the total adds up.
  auto failed = [&](config::RequestResult code) {
    if (sendProgress) SendProgress();
    r.ErrCode = code;
    return r;
  };
  if (auto ok = InitTCPConn(ctx, stop); !ok) {
    logError(ctx, "This KOLVA is not available. It will not be contacted: %s", ok.error().Text());
    return failed(config::REMOTE_RESULT_ERROR_SKIPPED);
  }
  // Dialling has had its own Timeout; writing and all the reads share this second one. With 10000
  // ms a request can take about 20 seconds, 10 to connect and 10 for the rest. The deadline is not
  // renewed per read, so a server that trickles bytes cannot stretch it.
  readDeadline_ = Clock::now() + std::chrono::milliseconds(Timeout);

  const netio::Io wrote = conn_->WriteAll(request, readDeadline_, stop);
  log(ctx, "Sent %s request: %d of %d bytes, timeout %d ms", CurrentContext, wrote.bytes, request.size(), Timeout);
  if (wrote.outcome != netio::Io::Done) {
    const std::string why = wrote.outcome == netio::Io::Timeout ? "i/o timeout"
                            : wrote.error.empty()                ? "connection closed"
                                                                 : wrote.error;
    logError(ctx, "Failed to write to UDP socket: " + why);
    return failed(config::REMOTE_RESULT_ERROR_COMMON);
  }

  // The answer grows by what arrives: its size field decides when to stop
  // but never what is allocated or read.
  size_t target = kAnswerHeaderSize + expectedBodyLength;
  Bytes answer;
  // Left uninitialised: only what a read fills is ever copied out.
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kTcpReadChunk);
  bool sized = false;
  while (answer.size() < target) {
    const netio::Io io = conn_->ReadSome(std::span<uint8_t>(chunk.get(), kTcpReadChunk), readDeadline_, stop);
    if (io.outcome != netio::Io::Done) {
      if (io.outcome == netio::Io::Timeout || io.outcome == netio::Io::Interrupted) {
        logError(ctx, "Timeout");
        RecordTimeBytes(ctx, start, answer.size());
        return failed(config::REMOTE_RESULT_ERROR_TIMEOUT);
      }
      logError(ctx, "Error %s", io.outcome == netio::Io::Closed ? std::string("EOF") : io.error);
      RecordTimeBytes(ctx, start, answer.size());
      return failed(config::REMOTE_RESULT_ERROR_COMMON);
    }
    log(ctx, "now read %d total (%d/%d)", io.bytes, answer.size(), target);
    answer.insert(answer.end(), chunk.get(), chunk.get() + io.bytes);
    if (!sized && answer.size() >= kAnswerHeaderSize) {
      sized = true;
      // The size field counts the whole answer, header included: with 120 bytes in and a size of
      // 500, reading goes on to 500 in total. Zero keeps the expected length. A size already
      // reached ends the loop, and bytes received beyond it stay in the answer, so ReadBytes
      // continues after them.
      if (const uint32_t size = ReadAnswerHeader(answer)->size; size != 0) target = size;
    }
  }

  // The loop ends normally only with a full header in hand, which is what makes this dereference
  // valid.
  const AnswerHeader head = *ReadAnswerHeader(answer);
  log(ctx, "First bytes of the response %s", utils::HexEncode(std::span<const uint8_t>(answer).first(kAnswerHeaderSize)));
  r.RequestTime = RecordTimeBytes(ctx, start, answer.size());
  // Sent before the header checks, so the rejections below must not report progress again.
  if (sendProgress) SendProgress();
  if (head.index != index) {
    log(ctx, "Invalid kIdx returned %d for us", head.index);
    r.ErrCode = config::REMOTE_RESULT_ERROR_COMMON;
    // The answer is rejected, so its time is cleared and not reported as that of a good request.
    r.RequestTime = 0;
    return r;
  }
  if (head.echo != request[12] || head.echo != request[13]) {
    log(ctx, "Invalid echo bytes received 0x%x:0x%x, excpected 0x%x:0x%x", head.echo, head.echo, request[12],
        request[13]);
    r.ErrCode = config::REMOTE_RESULT_ERROR_COMMON;
    r.RequestTime = 0;
    return r;
  }
  r.ErrCode = config::REMOTE_RESULT_ERROR_NONE;
  r.Message = "OK";
  r.Data = std::move(answer);
  return r;
}

Result DetectionAgent::ReadBytes(const logger::Context& ctx, size_t n) {
  Result r;
  r.Index = index;
  r.ErrCode = config::REMOTE_RESULT_ERROR_COMMON;
  if (!conn_) {
    logError(ctx, "No open connection to read from");
    return r;
  }
  // The cap bounds the memory that a large n can claim.
  n = std::min(n, kReadBytesLimit);
  Bytes got;
  const size_t chunkSize = std::min(n, kTcpReadChunk);
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunkSize);
  while (got.size() < n) {
    // Never asks for more than is still missing, so later bytes stay in the connection for another
    // call. For n = 1000000 the first read takes up to 786432 bytes; if it is filled, the next
    // asks for 213568.
    const size_t want = std::min(chunkSize, n - got.size());
    const netio::Io io = conn_->ReadSome(std::span<uint8_t>(chunk.get(), want), readDeadline_);
    // The end of the stream is no failure here: what arrived is returned as a success, so the
    // caller must compare the size of Data with n.
    if (io.outcome == netio::Io::Closed) {
      log(ctx, "Request finished");
      break;
    }
    if (io.outcome == netio::Io::Timeout) {
      logError(ctx, "Timeout");
      // Bytes read so far are dropped with the error, although they have already left the
      // connection.
      r.ErrCode = config::REMOTE_RESULT_ERROR_TIMEOUT;
      return r;
    }
    if (io.outcome != netio::Io::Done) {
      logError(ctx, "Error: %s", io.error);
      return r;
    }
    got.insert(got.end(), chunk.get(), chunk.get() + io.bytes);
    log(ctx, "Read %d v=%d (totalRead %d)", io.bytes, index, got.size());
  }
  if (got.size() >= n) log(ctx, "Packed read successfully");
  r.ErrCode = config::REMOTE_RESULT_ERROR_NONE;
  r.Message = "OK";
  r.Data = std::move(got);
  return r;
}

}  // namespace bd::chatkolva
