#include <gtest/gtest.h>

#include <string>

#include "internal/chat/invite/invite.h"
#include "internal/utils/utils.h"
#include "tests/support/log_context.h"

// The key id of an invitation code: the same on every installation, from
// the code's first two fields only.
namespace bd::chat::invite {
namespace {

using ::bd::testlog::kCtx;

struct KeyIDCase {
  const char* code;
  const char* id;  // the MD5 digest (md5sum) of the first two fields joined by "-"; empty: "Invalid code"
};

TEST(KeyIDFromCode, DigestOfTheFirstTwoFields) {
  const KeyIDCase cases[] = {
      {"K7M-2QXZ", "29079a53fddbf58a65e1888db470f0e0"},
      {"K7M-2QXZ-EXTRA", "29079a53fddbf58a65e1888db470f0e0"},
      {"K7M-2QXZ-EXTRA-9", "29079a53fddbf58a65e1888db470f0e0"},
      {"ab-", "2c54cd11d5c3e64a694ef441beeb962d"},  // an empty second field is a field
      {"K7M2QXZ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto id = GetKeyIDFromCode(kCtx, c.code);
    if (std::string(c.id).empty()) {
      ASSERT_FALSE(id) << c.code;
      EXPECT_EQ(id.error().CodeOr(0), perror::ERROR_INVALID_REGEX) << c.code;
      EXPECT_EQ(id.error().AsProgramError()->Message, "Invalid code") << c.code;
      continue;
    }
    ASSERT_TRUE(id) << c.code;
    EXPECT_EQ(utils::HexEncode(*id), c.id) << c.code;
  }
}

}  // namespace
}  // namespace bd::chat::invite
