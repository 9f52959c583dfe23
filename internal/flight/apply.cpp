#include <algorithm>
#include <set>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/flight/engine.h"
#include "internal/flight/legacy_stack.h"
#include "internal/flight/own_file.h"

// Carrying a plan out. Every file is written whole and flushed before what
// it replaces goes; each step checks that what it touches is still what the
// view read, and a step that finds otherwise stops its unit.
namespace bd::flight {

namespace {

using FileState = FileView::State;

// The order of the phases: out of the balance, into it, copies rewritten,
// copies gone.
int Phase(Step::Do d) {
  switch (d) {
    case Step::Do::SendAway:
    case Step::Do::SetAside: return 0;
    case Step::Do::File:
    case Step::Do::DropOther: return 1;
    case Step::Do::Rewrite: return 2;
    case Step::Do::DropCopy:
    case Step::Do::TrashCopy: return 3;
  }
  return 3;
}

class Applier {
 public:
  Applier(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view)
      : ctx_(ctx), log_(logger::L(ctx)), wallet_(wallet), view_(view), env_(files::Current()) {}

  // The coin's file in its grade's folder. The wallet's own file of the
  // coin, when the view found one in the balance, is replaced: it is
  // checked to hold still what the view read, and takes the new bytes and
  // name itself when the coin stays in the balance (else it goes once the
  // new file stands). A same-named file that is neither the new one nor
  // the own file is another coin to the flight: the step fails.
  perror::Result<Brisel> File(const CoinView& c, Brisel coin) {
    const std::string target = wallets::Wallet::GetTargetDir(coin);
    if (target == wallets::kTrash) return perror::Fail(perror::ERROR_INTERNAL, "A coin without a grade to file");
    if (target == wallets::kCounterfeit && coin.passed >= config::MIN_QUORUM_COUNT) {
      return perror::Fail(perror::ERROR_INTERNAL, "A coin that 13 servers hold is no counterfeit");
    }
    const bool withPans = target == wallets::kLimbo;
    const brisel::Bytes data = withPans ? coin.GetDataWithPans() : coin.GetData();
    const wallets::Path path = wallet_.CoinPath(coin, target);
    std::optional<wallets::Path> own;
    // Back under the numbers it left with: its file in "Sent" goes once the
    // coin stands in the balance again.
    const bool back = c.own.Read() && c.own.coin.Folder == wallets::kSent && c.own.coin.Ans == coin.Ans &&
                      (target == wallets::kBank || target == wallets::kFracked);
    if (back) {
      if (ReadOwnFile(ctx_, wallet_, c.own.coin, c.own.coin.Ans)) own = wallet_.CoinOrigPath(c.own.coin);
    } else if (c.own.InBalance()) {
      auto held = ReadOwnFile(ctx_, wallet_, c.own.coin, c.own.coin.Ans);
      if (held) {
        own = wallet_.CoinOrigPath(c.own.coin);
      } else if (held.error().CodeOr(0) != perror::ERROR_COIN_INVALID_LOCATION) {
        return perror::Fail(held.error());
      }
    }
    auto exists = env_.Exists(path);
    if (!exists) return perror::Fail(exists.error());
    if (!*exists && own && !back && *own != path && (target == wallets::kBank || target == wallets::kFracked)) {
      // From one name in the balance to another: the own file takes the
      // new bytes in place, then its new name. Each step is whole, so at
      // no instant do two files of the coin count, nor none; a kill
      // between them leaves the new numbers under the old name, which the
      // next look files again.
      if (auto ok = env_.WriteWhole(*own, data, files::kFileMode); !ok) return perror::Fail(ok.error());
      if (auto ok = env_.RenameNoReplace(*own, path); !ok) {
        log_.Warnf("Coin %d:%d keeps its old name: %s", coin.Denomination, coin.Sn, ok.error().Text());
        return perror::Fail(ok.error());
      }
      renamed_ = true;
      coin.Folder = target;
      coin.OrigFilename = coin.GetIntName();
      return coin;
    }
    if (*exists) {
      auto there = env_.Read(path);
      if (!there) return perror::Fail(there.error());
      if (*there != data) {
        if ((!own || *own != path) && !IsOther(c, path)) {
          log_.Errorf("Coin %d:%d cannot be filed: %s holds another file of it", coin.Denomination, coin.Sn, target);
          return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS,
                              "Coin " + std::to_string(coin.Sn) + " already exists in " + target);
        }
        if (auto ok = env_.WriteWhole(path, data, files::kFileMode); !ok) return perror::Fail(ok.error());
      }
    } else if (auto ok = env_.CreateExclusive(path, data, files::kFileMode); !ok) {
      log_.Errorf("Failed to file coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
      return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to save coin " + std::to_string(coin.Sn));
    }
    if (own && *own != path) {
      if (auto ok = env_.Remove(*own); !ok) {
        log_.Warnf("The old file of coin %d:%d stays: %s", coin.Denomination, coin.Sn, ok.error().Text());
        // A file left in "Sent" counts nowhere; one left in the balance
        // would count beside the new one: the unit stops, and the next look
        // finds both and drops the older.
        if (!back) return perror::Fail(ok.error());
      }
    }
    coin.Folder = target;
    coin.OrigFilename = coin.GetIntName();
    return coin;
  }

  // A further file of the coin under the flight's numbers lies at `path`:
  // it may take the filed coin's bytes (the plan drops it otherwise).
  bool IsOther(const CoinView& c, const wallets::Path& path) const {
    return std::any_of(c.others.begin(), c.others.end(),
                       [&](const FileView& o) { return wallet_.CoinOrigPath(o.coin) == path; });
  }

  // The copy rewritten as `coin`, in "Limbo" with its proposals.
  perror::Result<Brisel> Rewrite(const CoinView& c, Brisel coin) {
    const brisel::Bytes data = coin.GetDataWithPans();
    const std::string name = coin.GetIntName();
    const wallets::Path path = wallet_.Root() / wallets::kLimbo / name;
    if (auto ok = env_.WriteWhole(path, data, files::kFileMode); !ok) {
      log_.Errorf("Failed to rewrite the copy of coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
      return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to save coin " + std::to_string(coin.Sn));
    }
    if (c.copy.Read() && !c.copy.coin.OrigFilename.empty() && c.copy.coin.OrigFilename != name) {
      if (auto ok = env_.Remove(wallet_.CoinOrigPath(c.copy.coin)); !ok) return perror::Fail(ok.error());
    }
    coin.Folder = wallets::kLimbo;
    coin.OrigFilename = name;
    return coin;
  }

  // A second file of the coin goes, once checked to hold what the view
  // read of it.
  perror::Result<> DropOther(const Brisel& other) {
    auto held = ReadOwnFile(ctx_, wallet_, other, other.Ans);
    if (!held) {
      if (held.error().CodeOr(0) == perror::ERROR_COIN_INVALID_LOCATION) return {};  // gone already
      return perror::Fail(held.error());
    }
    return env_.Remove(wallet_.CoinOrigPath(other));
  }

  // A dead file of the coin out of the balance, once checked to hold what
  // the view read of it.
  perror::Result<> SetAside(const Brisel& stale) {
    auto held = ReadOwnFile(ctx_, wallet_, stale, stale.Ans);
    if (!held) {
      if (held.error().CodeOr(0) == perror::ERROR_COIN_INVALID_LOCATION) return {};  // gone already
      return perror::Fail(held.error());
    }
    log_.Warnf("Coin %d:%d in %s holds numbers no server knows: it is set aside", stale.Denomination, stale.Sn,
               stale.Folder);
    return wallet_.SetAside(ctx_, wallet_.CoinOrigPath(stale));
  }

  perror::Result<> Drop(const CoinView& c) {
    if (c.copy.coin.Folder.empty() || c.copy.coin.OrigFilename.empty()) return {};  // never on disk
    const wallets::Path path = wallet_.CoinOrigPath(c.copy.coin);
    auto exists = env_.Exists(path);
    if (!exists) return perror::Fail(exists.error());
    if (!*exists) return {};
    if (auto ok = env_.Remove(path); !ok) {
      log_.Warnf("The copy of coin %d:%d stays in Limbo: %s", c.coin.Denomination, c.coin.Sn, ok.error().Text());
      return ok;
    }
    return {};
  }

  perror::Result<> Trash(const CoinView& c) {
    if (c.copy.coin.OrigFilename.empty()) return {};
    return wallet_.SetAside(ctx_, wallet_.Root() / wallets::kLimbo / c.copy.coin.OrigFilename);
  }

  const Ctx& ctx_;
  const logger::Ilogger& log_;
  const wallets::Wallet& wallet_;
  const FlightView& view_;
  files::Env& env_;
  // A file of the balance took a new name: flushed before the copies change.
  bool renamed_ = false;
};

}  // namespace

uint64_t Applied::ValueOf(const FlightView& v, End end) const {
  uint64_t sum = 0;
  for (size_t i = 0; i < ends.size() && i < v.coins.size(); ++i) {
    if (ends[i] == end) sum += v.coins[i].Value();
  }
  return sum;
}

void EndFlight(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view) {
  if (view.record.empty()) return;
  if (view.flight.op == FlightOp::Convert) RemoveLegacyStack(ctx, wallet, view.record);
  wallets::RemoveFlightRecord(ctx, wallet, view.record);
}

Applied Apply(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view, const Plan& plan) {
  const auto& log = logger::L(ctx);
  Applier a(ctx, wallet, view);
  Applied out;
  out.ends = plan.ends;
  out.files.resize(view.coins.size());
  out.waits = plan.waits;
  wallet.ForgetReadFiles();

  std::vector<const Step*> order;
  order.reserve(plan.steps.size());
  for (const auto& s : plan.steps) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const Step* x, const Step* y) { return Phase(x->what) < Phase(y->what); });

  std::set<size_t> failed;  // units
  bool sentAway = false;
  bool flushed = true;
  for (const Step* s : order) {
    if (failed.contains(s->unit)) continue;
    const CoinView& c = view.coins[s->index];
    if (Phase(s->what) > 0 && sentAway && !flushed) {
      // What left the balance is gone on disk before anything enters it.
      if (!Flush(ctx, wallet)) {
        for (const Step* t : order) failed.insert(t->unit);
        break;
      }
      flushed = true;
    }
    if (Phase(s->what) > 1 && a.renamed_) {
      // A coin renamed in the balance stands on disk before a copy that
      // holds its numbers changes.
      if (!Flush(ctx, wallet)) {
        for (const Step* t : order) failed.insert(t->unit);
        break;
      }
      a.renamed_ = false;
    }
    perror::Result<> ok;
    switch (s->what) {
      case Step::Do::SendAway: {
        Brisel own = s->coin.OrigFilename.empty() ? c.own.coin : s->coin;
        ok = SendAway(ctx, wallet, own);
        // Gone already, or its name now holds the coin under other numbers
        // (back by another road: another coin to the flight, left alone).
        if (!ok && (ok.error().CodeOr(0) == perror::ERROR_COIN_INVALID_LOCATION ||
                    ok.error().CodeOr(0) == perror::ERROR_SN_MISMATCH)) {
          ok = {};
        }
        sentAway = true;
        flushed = false;
        break;
      }
      case Step::Do::File: {
        auto filed = a.File(c, s->coin);
        if (filed) out.files[s->index] = std::move(*filed);
        else ok = perror::Fail(filed.error());
        break;
      }
      case Step::Do::Rewrite: {
        auto rewritten = a.Rewrite(c, s->coin);
        if (rewritten) out.files[s->index] = std::move(*rewritten);
        else ok = perror::Fail(rewritten.error());
        break;
      }
      case Step::Do::DropOther: ok = a.DropOther(s->coin); break;
      case Step::Do::SetAside:
        ok = a.SetAside(s->coin);
        sentAway = true;
        flushed = false;
        break;
      case Step::Do::DropCopy: ok = a.Drop(c); break;
      case Step::Do::TrashCopy: ok = a.Trash(c); break;
    }
    if (!ok) {
      log.Warnf("A step of the flight of coin %d:%d stopped: %s", c.coin.Denomination, c.coin.Sn, ok.error().Text());
      failed.insert(s->unit);
    }
  }
  if (sentAway && !flushed) (void)Flush(ctx, wallet);

  if (!failed.empty()) {
    for (const auto& s : plan.steps) {
      if (failed.contains(s.unit)) out.ends[s.index] = End::Waits;
    }
    if (!out.waits.empty()) out.waits += "; ";
    out.waits += "a file of the flight could not be written or removed";
    out.stepFailed = true;
    return out;
  }
  if (view.record.empty()) {
    out.whole = true;
    return out;
  }
  if (plan.endRecord) {
    out.recordKept = view.keepRecord;
    if (!view.keepRecord) EndFlight(ctx, wallet, view);
    out.whole = true;
    return out;
  }
  if (plan.record) {
    if (auto ok = wallets::RewriteFlightRecord(ctx, wallet, view.record, *plan.record); !ok) {
      out.waits += out.waits.empty() ? "" : "; ";
      out.waits += "the record of the flight could not be rewritten";
      std::fill(out.ends.begin(), out.ends.end(), End::Waits);
      return out;
    }
    // The next stage's copies come after the record that names them: a
    // kill between the two leaves copies the record can make again.
    for (const Brisel& copy : plan.newCopies) {
      const wallets::Path path = wallet.CoinPath(copy, wallets::kLimbo);
      const brisel::Bytes data = copy.GetDataWithPans();
      auto there = files::Current().Read(path);
      if (there && *there == data) continue;
      if (auto ok = files::Current().CreateExclusive(path, data, files::kFileMode); !ok) {
        log.Warnf("The copy of new coin %d:%d is not in Limbo: %s", copy.Denomination, copy.Sn, ok.error().Text());
      }
    }
  }
  out.whole = true;
  return out;
}

}  // namespace bd::flight
