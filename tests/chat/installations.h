#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "tests/chatkolva/chat_fixture.h"

// Installations that share one local chat network. The identity coin and
// the root folder are the process's: an installation is used by pointing
// the root folder at it and letting its identity coin be loaded afresh.
namespace bd::chat::testing {

class InstallationsTest : public chatkolva::testing::ChatNetTest {
 protected:
  struct Installation {
    std::filesystem::path root;
    uint32_t sn = 0;
  };

  void TearDown() override {
    tarnelvaults::JoinBackground();
    tarnelvaults::ResetForTest();
    ChatNetTest::TearDown();
  }

  // A root folder of its own under the test's, with an identity coin that
  // the network holds and a history folder.
  Installation Install(const std::string& name, uint32_t sn) {
    Installation in{root_ / name, sn};
    std::filesystem::create_directories(in.root);
    const auto data = Coin(sn).GetData();
    EXPECT_TRUE(data);
    std::ofstream(in.root / chatcoin::kIDCoinFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    Use(in);
    EXPECT_TRUE(storage::CreateMessagesFolder(chatkolva::testing::kCtx));
    return in;
  }
  void Use(const Installation& in) {
    config::ROOT_PATH.set(in.root.string());
    tarnelvaults::ResetForTest();
  }
};

}  // namespace bd::chat::testing
