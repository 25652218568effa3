#include "ui/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ui {
namespace {

TEST(UiLayoutTest, RepairCaptionsAreBuiltFromTheRowLabels) {
  struct Case {
    std::wstring_view button;
    size_t length;
    std::wstring caption;
  };
  auto spaces = [](size_t n) { return std::wstring(n, L' '); };
  const Case cases[] = {
      {L"Command1", 114,
       spaces(15) + L"Ripara e Compatta il Data Base" + spaces(1) + L"\"DORMIVEL\"" + spaces(16) +
           L"(Chiudere applicazioni prima di Procedere)"},
      {L"Command2", 113,
       spaces(14) + L"Ripara e Compatta il Data Base" + spaces(2) + L"\"MIRTAN\"" + spaces(17) +
           L"(Chiudere applicazioni prima di Procedere)"},
      {L"Command4", 115,
       spaces(16) + L"Ripara e Compatta il Data Base" + spaces(2) + L"\"RX0417\"" + spaces(17) +
           L"(Chiudere applicazioni prima di Procedere)"},
      {L"Command5", 101,
       spaces(9) + L"Ripara e Compatta il Data Base" + spaces(2) + L"\"TORVANE\"" + spaces(9) +
           L"(Chiudere applicazioni prima di Procedere)"},
  };
  for (const Case& c : cases) {
    const ButtonSpec* found = nullptr;
    for (const ButtonSpec& b : kButtons) {
      if (b.name == c.button) found = &b;
    }
    ASSERT_NE(found, nullptr);
    const std::wstring caption = ButtonCaption(*found);
    EXPECT_EQ(caption.size(), c.length) << std::string(c.button.begin(), c.button.end());
    EXPECT_EQ(caption, c.caption);
    // The button drives the row that carries its own name.
    EXPECT_EQ(maintenance::kRepairTargets[static_cast<size_t>(found->repair_row)].button, c.button);
  }
}

TEST(UiLayoutTest, ExitButtonComesFirstInTabOrderThenTheRepairColumn) {
  const std::wstring_view order[] = {L"Command3", L"Command1", L"Command2", L"Command4",
                                     L"Command5"};
  std::set<int> ids;
  for (size_t i = 0; i < kButtons.size(); ++i) {
    EXPECT_EQ(kButtons[i].name, order[i]);
    // Ids 1 and 2 would make Enter and Esc press buttons behind the focus's back.
    EXPECT_GT(kButtons[i].control_id, 2);
    ids.insert(kButtons[i].control_id);
  }
  EXPECT_EQ(ids.size(), kButtons.size());
  EXPECT_EQ(ButtonCaption(kButtons[0]), L"Esci");
  EXPECT_EQ(kButtons[0].repair_row, kNoRow);
}

TEST(UiLayoutTest, TwipsBecomePixelsForTheDisplayDpi) {
  // 15 twips per pixel at 96 DPI; odd sizes round to the nearest pixel.
  EXPECT_EQ(TwipsToPixels(kClientWidthTwips, 96), 432);
  EXPECT_EQ(TwipsToPixels(kClientHeightTwips, 96), 405);
  const PixelRect at96[] = {
      {304, 340, 105, 25}, {68, 16, 293, 53},  {68, 88, 289, 49},
      {68, 156, 289, 53},  {68, 228, 289, 53},
  };
  const PixelRect at144[] = {
      {456, 510, 157, 37}, {102, 24, 440, 80},  {102, 132, 433, 74},
      {102, 234, 433, 80}, {102, 342, 433, 80},
  };
  for (size_t i = 0; i < kButtons.size(); ++i) {
    EXPECT_EQ(ToPixels(kButtons[i].rect, 96), at96[i]) << i;
    EXPECT_EQ(ToPixels(kButtons[i].rect, 144), at144[i]) << i;
  }
  EXPECT_EQ(TwipsToPixels(kClientWidthTwips, 192), 864);
  EXPECT_EQ(TwipsToPixels(-15, 96), -1);
  EXPECT_EQ(TwipsToPixels(0, 96), 0);
}

}  // namespace
}  // namespace ui
