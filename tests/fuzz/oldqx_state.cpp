// The take-over's state file: what it reads from any bytes is a state or an
// error, and a state, read or made of any paths (the names in the older
// programs' folders are any bytes but "/" and NUL), is saved and read back
// unchanged: a paid file that could not be moved must stay skipped. Input:
// byte 0 even, the file's bytes; odd, the paths of a state, one per line.
#include "internal/chat/oldqxmigration/state.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace mig = chat::oldqxmigration;

namespace {

void RoundTrip(const mig::State& state) {
  Require(mig::SaveState(kCtx, state).has_value(), "a state is saved");
  auto back = mig::LoadState(kCtx);
  Require(back.has_value(), "a saved state reads");
  Require(back->unmoved == state.unmoved, "the unmoved files read back as saved");
  Require(back->creditUnits == state.creditUnits, "the credit reads back as saved");
}

mig::State StateOf(Input data) {
  mig::State s;
  s.creditUnits = data.size() * 12345679ull;
  std::string_view rest = AsText(data);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    s.unmoved.insert("/home/u/brisel_manager/Wallets/Default/Bank/" + std::string(rest.substr(0, nl)));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return s;
}

}  // namespace

std::vector<Bytes> Seeds() {
  ScratchRoot();
  mig::State s;
  s.unmoved = {"/home/u/brisel_manager/Wallets/Default/Bank/x.bin", "/home/u/BriselWallet/Accounts/Default/Fracked/3.d.bin"};
  s.creditUnits = 50000000;
  if (!mig::SaveState(kCtx, s)) Fail("the state's writer failed on a sound state");
  Bytes file{0};
  const Bytes saved = ReadFile(mig::StatePath());
  file.insert(file.end(), saved.begin(), saved.end());
  return {file, Bytes{0}, ToBytes("\x01x.bin\nc1.bin\n1.a.bin")};
}

void One(Input data) {
  ScratchRoot();
  if (data.empty()) return;
  if (data[0] % 2 == 1) {
    RoundTrip(StateOf(data.subspan(1)));
    return;
  }
  WriteFile(mig::StatePath(), data.subspan(1));
  auto state = mig::LoadState(kCtx);
  if (!state) return;
  RoundTrip(*state);
}

}  // namespace bd::fuzz
