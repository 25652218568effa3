// Each on-disk structure's encoder read back by its decoder, in both formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/format/format.h"
#include "jet/format/header.h"
#include "jet/format/long_value.h"

namespace {

using jet::Format;
using jet::JetVersion;

class RoundTrip : public ::testing::TestWithParam<JetVersion> {
 protected:
  const Format& format() const { return jet::FormatFor(GetParam()); }
};

TEST_P(RoundTrip, HeaderOfANewDatabase) {
  const double created = 46023.5;
  std::vector<uint8_t> page = jet::Header::EncodeNew(format(), created);
  ASSERT_EQ(page.size(), format().page_size);
  jet::Header header;
  ASSERT_TRUE(jet::Header::Decode(page.data(), page.size(), &header).ok());
  EXPECT_EQ(header.version(), GetParam());
  EXPECT_EQ(header.code_page, 1252);
  EXPECT_EQ(header.sort_order, 0x0409);
  EXPECT_EQ(header.database_key, 0u);
  EXPECT_FALSE(header.has_password);
  if (GetParam() == JetVersion::kJet4) {
    EXPECT_EQ(header.creation_date, created);
  }
}

TEST_P(RoundTrip, DataPageRowsSlotsAndFreeSpace) {
  jet::DataPageBuilder builder(format());
  builder.Reset(0x1234);
  const std::vector<std::string> rows = {"first row", std::string(1, '\0'), std::string(300, 'x'),
                                         "gone"};
  for (const std::string& r : rows) {
    ASSERT_TRUE(builder.Fits(r.size()));
    builder.Add({reinterpret_cast<const uint8_t*>(r.data()), r.size()});
  }
  builder.PatchU32(0, 1, 0x61626364);  // "dcba" little-endian over "irst"
  builder.MarkDeleted(3);
  jet::PageBuffer page{7, builder.Finish()};

  jet::DataPage decoded;
  ASSERT_TRUE(jet::DataPage::Decode(format(), page, &decoded).ok());
  EXPECT_EQ(decoded.owner(), 0x1234u);
  EXPECT_EQ(decoded.row_count(), rows.size());
  EXPECT_EQ(decoded.free_space(), builder.free_space());
  for (uint16_t i = 0; i < rows.size(); ++i) {
    jet::RowSlot slot;
    ASSERT_TRUE(decoded.Slot(i, &slot).ok()) << i;
    std::string want = i == 0 ? "fdcba row" : rows[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.data()) + slot.start, slot.size()), want);
    EXPECT_EQ(slot.deleted(), i == 3);
  }
  // Slots, rows and the free space account for the whole page.
  EXPECT_EQ(decoded.slots_end() + decoded.free_space() + 9 + 1 + 300 + 4,
            format().page_size);
}

TEST_P(RoundTrip, LongValueReferenceOfEachKind) {
  const jet::RowPointer row{4711, 3};
  struct Case {
    jet::LongValueRef ref;
    bool is_inline, single_page, chain;
  } cases[] = {
      {jet::LongValueRef::Inline(17), true, false, false},
      {jet::LongValueRef::SinglePage(2000, row), false, true, false},
      {jet::LongValueRef::Chain(900000, row), false, false, true},
  };
  for (const Case& c : cases) {
    uint8_t bytes[jet::kLongValueRefSize];
    c.ref.EncodeTo(bytes);
    jet::LongValueRef back;
    ASSERT_TRUE(jet::LongValueRef::Decode(bytes, sizeof bytes, &back).ok());
    EXPECT_EQ(back.length(), c.ref.length());
    EXPECT_EQ(back.is_inline(), c.is_inline);
    EXPECT_EQ(back.is_single_page(), c.single_page);
    EXPECT_EQ(back.is_chain(), c.chain);
    if (!c.is_inline) {
      EXPECT_EQ(back.pointer.ToU32(), row.ToU32());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(JetVersion::kJet4, JetVersion::kJet3),
                         [](const auto& info) {
                           return std::string(info.param == JetVersion::kJet4 ? "Jet4" : "Jet3");
                         });

}  // namespace
