#include <gtest/gtest.h>

#include "platform/code_page.h"

TEST(CodePageTest, OneCharacterPerByte) {
  const auto code_page = platform::MakeSystemCodePage();
  const uint8_t bytes[] = {'C', ':', 0x00, 0x80, 0xE8, 0x20};
  const std::wstring text = code_page->AnsiToWide(bytes, sizeof bytes);
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(text[2], L'\0');
  EXPECT_EQ(text[3], L'\u20AC');  // Windows-1252, the system code page here
  EXPECT_EQ(text[4], L'\u00E8');
}
