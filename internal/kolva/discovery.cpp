#include "internal/kolva/discovery.h"

#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"

namespace bd::kolva {

namespace {

constexpr size_t kServerSlots = config::TOTAL_KOLVA_NUMBER;

// Every reader of the lists indexes them by server number: a list of the
// wrong length is cut or filled with empty entries, which no agent can
// dial, rather than read past its end.
AddressList Exactly25(AddressList list) {
  list.resize(kServerSlots);
  return list;
}

}  // namespace

perror::Result<> UseLocalKolvas(const logger::Context& ctx) {
  const AddressList local = config::LocalKolvas.get();
  KolvaList.UsePrivateList(Exactly25(local));
  if (local.size() != kServerSlots) {
    logger::L(ctx).Errorf("The private list holds %d servers instead of %d", static_cast<int>(local.size()),
                          static_cast<int>(kServerSlots));
    return perror::FailPlain("Invalid number of LocalKOLVA servers in the config file");
  }
  return {};
}

perror::Result<> InitGuardians(const logger::Context& ctx, uint16_t coinID, const GuardianOptions& options) {
  KolvaList.SetLists(AddressList(kServerSlots), AddressList(kServerSlots));
  auto found = DiscoverServers(ctx, coinID, config::Guardians.get(), options);
  if (!found) return perror::Fail(found.error());
  KolvaList.SetLists(std::move(found->Primary), std::move(found->Backup));
  return {};
}

perror::Result<> InitKolvaList(const logger::Context& ctx, const GuardianOptions& options) {
  if (config::USE_LOCAL_KOLVAS.load()) {
    logger::L(ctx).Debug("We will use Local KOLVA hints file");
    return UseLocalKolvas(ctx);
  }
  logger::L(ctx).Debug("We will query Guadians to find out KOLVA IP addresses");
  return InitGuardians(ctx, config::COIN_ID.load(), options);
}

}  // namespace bd::kolva
