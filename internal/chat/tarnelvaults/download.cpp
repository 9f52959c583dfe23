/*
 * Obtains a new identity coin for an installation that has none. DownloadFreeID draws a serial
 * number with GetRandomSN, asks the chat servers for the free coin of that number, builds a coin
 * from their answer and stores it in a file. Each step runs only when the one before it succeeded,
 * and the file comes last, so an earlier failure creates no coin file.
 */
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/freecoin.h"
#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"

namespace bd::chat::tarnelvaults {

perror::Result<uint32_t> GetRandomSN(const logger::Context& ctx) {
  constexpr uint32_t range = MAX_FREECOIN_SN - MIN_FREECOIN_SN;  // 73000
  // Uniform below the range: drawings at or above the largest multiple of
  // it that 32 bits hold are drawn again.
  constexpr uint32_t limit = UINT32_MAX - UINT32_MAX % range;
  for (;;) {
    auto bytes = utils::GenerateRandomBytes(4);
    if (!bytes) {
      logger::L(ctx).Errorf("Failed to generate SN for Freecoin: %s", bytes.error().Text());
      return perror::Fail(bytes.error());
    }
    const uint32_t v = uint32_t{(*bytes)[0]} << 24 | utils::GetUint24(std::span(*bytes).subspan(1));
    // A plain v % 73000 would favour the low remainders. UINT32_MAX % 73000 is 12295, so limit is
    // 4294955000 and draws from there up are repeated; v = 73001 passes and gives 27001.
    if (v >= limit) continue;
    const uint32_t sn = MIN_FREECOIN_SN + v % range;
    logger::L(ctx).Debugf("Generated SN for Freecoin %d", sn);
    return sn;
  }
}

perror::Result<> DownloadFreeID(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  auto sn = GetRandomSN(ctx);
  if (!sn) return perror::Fail(sn.error());
  chatkolva::Freecoin command(chatkolva::NewServant(nullptr));
  auto got = command.Get(ctx, *sn, config::COINID_TYPE_CHAT);
  if (!got) {
    log.Errorf("Failed to get a freecoin: %s", got.error().Text());
    return perror::Fail(got.error());
  }
  chatcoin::Brisel coin = chatcoin::NewFromData(*sn);
  coin.SetCoinID(config::COINID_TYPE_CHAT);
  chatcoin::Numbers ans;
  // Bounded by both lengths, so that neither array is overrun.
  for (int i = 0; i < chatcoin::kServers && i < static_cast<int>(got->Ans.size()); ++i) ans[i] = got->Ans[i];
  coin.SetAns(ans);
  auto data = coin.GetData();
  if (!data) {
    log.Errorf("Failed to get coin data sn %d: %s", *sn, data.error().Text());
    return perror::Fail(data.error());
  }
  const auto path = IDCoinPath();
  // The installation's address: never written over another one.
  if (auto ok = files::Current().CreateExclusive(path, *data, files::kFileMode); !ok) {
    log.Errorf("Failed to save file %s: %s", path.string(), ok.error().Text());
    return ok;
  }
  return {};
}

}  // namespace bd::chat::tarnelvaults
