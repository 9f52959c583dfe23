/*
 * Drives Pick with a fake dialog layer and checks both what Pick asks of that layer and what it
 * makes of the answer. Each test sets the answer first, calls Pick with a type string, then reads
 * the result and the record of dialogs shown. The type "folder" goes through File and "file"
 * through FileMulti. A cancelled dialog and a failing one come back as program errors with
 * different codes, and an unknown type is refused before a dialog opens.
 */
#include "internal/dlgs/picker.h"

#include <gtest/gtest.h>

// The picker's logic, with a dialog layer that answers as the test says.
namespace bd::dlgs {
namespace {

// The arguments of one dialog call, copied so that a test can look at them after Pick has
// returned. The owner is compared by address and never dereferenced.
struct Shown {
  std::string operation;
  std::string title;
  std::vector<guiabi::FileFilter> filters;
  bool directory = false;
  void* owner = nullptr;
};

// Both overrides record the call before they look at the answer, so a cancelled or failing dialog
// counts as shown too.
class FakeDialogs final : public guiabi::Dialogs {
 public:
  // What the next dialog answers: nullopt for a cancelled dialog.
  perror::Result<std::optional<std::vector<std::string>>> answer = std::nullopt;
  std::vector<Shown> shown;

  perror::Result<std::optional<std::string>> File(const std::string& title,
                                                  const std::vector<guiabi::FileFilter>& filters, bool directory,
                                                  void* owner) override {
    shown.push_back({"File", title, filters, directory, owner});
    // The error is ruled out first, then the cancel, and the list is reached last. It must hold at
    // least one path, as front() of an empty vector is undefined.
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::nullopt;
    return (*answer)->front();
  }
  perror::Result<std::optional<std::vector<std::string>>> FileMulti(const std::string& title,
                                                                    const std::vector<guiabi::FileFilter>& filters,
                                                                    void* owner) override {
    shown.push_back({"FileMulti", title, filters, false, owner});
    return answer;
  }
};

int owner_window;  // stands for the program's window

TEST(Pick, AFolderGivesTheOneFolderChosen) {
  FakeDialogs dialogs;
  dialogs.answer = std::vector<std::string>{"/home/u/coins"};
  auto picked = Pick({}, dialogs, "folder", &owner_window);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->Json().dump(), R"({"items_picked":["/home/u/coins"]})");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].operation, "File");
  EXPECT_EQ(dialogs.shown[0].title, "Select Folder");
  EXPECT_TRUE(dialogs.shown[0].directory);
  EXPECT_TRUE(dialogs.shown[0].filters.empty());
  EXPECT_EQ(dialogs.shown[0].owner, &owner_window);
}

TEST(Pick, FilesGivesEveryCoinFileChosenInOrder) {
  FakeDialogs dialogs;
  dialogs.answer = std::vector<std::string>{"/c/b.bin", "/c/a.png", "/c/z.zip"};
  auto picked = Pick({}, dialogs, "file", nullptr);
  ASSERT_TRUE(picked.has_value());
  // The chosen names are not in alphabetical order, so sorting them on the way would fail here.
  EXPECT_EQ(picked->ItemsPicked, (std::vector<std::string>{"/c/b.bin", "/c/a.png", "/c/z.zip"}));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].operation, "FileMulti");
  EXPECT_EQ(dialogs.shown[0].title, "Select Brisels");
  ASSERT_EQ(dialogs.shown[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].filters[0].name, "Brisels");
  EXPECT_EQ(dialogs.shown[0].filters[0].patterns,
            (std::vector<std::string>{"*.png", "*.bin", "*.zip", "*.stack", "*.qx"}));
}

TEST(Pick, MapsCancelAndFailureToTheirCodes) {
  struct Case {
    const char* type;
    perror::Result<std::optional<std::vector<std::string>>> answer;
    int64_t code;
    const char* message;
  };
  const Case cases[] = {
      {"folder", std::nullopt, perror::ERROR_DIALOG_CANCELLED, "Dialog cancelled"},
      {"file", std::nullopt, perror::ERROR_DIALOG_CANCELLED, "Dialog cancelled"},
      {"folder", std::unexpected(perror::Plain("GTK cannot open a display")), perror::ERROR_FILE_PICK,
       "Failed to pick: GTK cannot open a display"},
      {"file", std::unexpected(perror::Plain("GTK cannot open a display")), perror::ERROR_FILE_PICK,
       "Failed to pick: GTK cannot open a display"},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps the answer and the record of one case out of the next.
    FakeDialogs dialogs;
    dialogs.answer = c.answer;
    auto picked = Pick({}, dialogs, c.type, nullptr);
    ASSERT_FALSE(picked.has_value()) << c.type << " " << c.message;
    ASSERT_TRUE(picked.error().IsProgramError());
    EXPECT_EQ(picked.error().AsProgramError()->Code, c.code);
    EXPECT_EQ(picked.error().AsProgramError()->Message, c.message);
  }
}

TEST(Pick, AnyOtherTypeShowsNoDialog) {
  // "Folder" and "files" are near misses: the type must match exactly, letter case included.
  for (const char* type : {"", "abc", "Folder", "files"}) {
    FakeDialogs dialogs;
    auto picked = Pick({}, dialogs, type, nullptr);
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error().AsProgramError()->Code, perror::ERROR_INTERNAL);
    EXPECT_EQ(picked.error().AsProgramError()->Message, "Invalid ftype");
    EXPECT_TRUE(dialogs.shown.empty());
  }
}

}  // namespace
}  // namespace bd::dlgs
