#include "jet/write/usage_map_writer.h"

#include <algorithm>
#include <cstring>

#include "jet/format/data_page.h"
#include "jet/format/usage_map.h"

namespace jet {

UsageMapWriter::UsageMapWriter(const Format& format)
    : format_(format),
      rows_per_page_(std::min<size_t>(
          (format.page_size - format.data_row_offsets) / (format.usage_map_row_size + 2),
          DataPageBuilder::kMaxRows)) {}

void UsageMapWriter::Reserve(size_t rows, PageAllocator& allocator) {
  for (size_t i = 0; i < (rows + rows_per_page_ - 1) / rows_per_page_; ++i)
    pages_.push_back(allocator.Next());
  contents_.resize(rows);
}

RowPointer UsageMapWriter::RowAt(size_t i) const {
  return RowPointer{pages_[i / rows_per_page_], static_cast<uint8_t>(i % rows_per_page_)};
}

Status UsageMapWriter::Write(PageAllocator& allocator, PageSink& sink) const {
  const size_t row_size = format_.usage_map_row_size;
  std::vector<std::vector<uint8_t>> rows(contents_.size());
  std::vector<uint8_t> page;
  for (size_t i = 0; i < contents_.size(); ++i) {
    const auto& pages = contents_[i];
    if (EncodeInlineUsageMap(pages, row_size, &rows[i])) continue;
    const size_t needed = UsageMapPagesNeeded(format_, pages.back());
    if (1 + 4 * needed > row_size)
      return Status::Unsupported("an object has more pages than a usage map can name");
    std::vector<uint32_t> refs(needed, 0);
    for (size_t j = 0; j < needed; ++j) {
      refs[j] = allocator.Next();
      EncodeUsageMapPage(format_, pages, j, &page);
      JET_RETURN_IF_ERROR(sink.Write(refs[j], page));
    }
    EncodeReferenceUsageMap(refs, row_size, &rows[i]);
  }
  DataPageBuilder b(format_);
  for (size_t p = 0; p < pages_.size(); ++p) {
    b.Reset(0);
    for (size_t r = p * rows_per_page_; r < std::min(rows.size(), (p + 1) * rows_per_page_); ++r)
      b.Add(rows[r]);
    JET_RETURN_IF_ERROR(sink.Write(pages_[p], b.Finish()));
  }
  return Status::Ok();
}

std::vector<uint8_t> EncodeNewGlobalUsageMapPage(const Format& format, uint32_t page_count,
                                                 std::span<const uint32_t> free_pages) {
  DataPageBuilder b(format);
  b.Reset(kGlobalUsageMapPage);
  std::vector<uint8_t> row;
  EncodeGlobalUsageMap(page_count, free_pages, format.usage_map_row_size, &row);
  b.Add(row);
  b.Add(std::vector<uint8_t>(format.usage_map_row_size, 0));
  return b.Finish();
}

Status RewriteGlobalUsageMapPage(const Format& format, const PageBuffer& source_page,
                                 uint32_t page_count, std::span<const uint32_t> free_pages,
                                 std::vector<uint8_t>* page) {
  DataPage dp;
  JET_RETURN_IF_ERROR(DataPage::Decode(format, source_page, &dp));
  if (dp.row_count() < 1) return Status::Unsupported("page 1 holds no global usage map");
  RowSlot slot;
  JET_RETURN_IF_ERROR(dp.Slot(0, &slot));
  // The platform writes a reference map in larger files; the copy gets an
  // inline one of the same row size, whose window covers its last pages.
  if (slot.flags() != 0 || slot.size() < 6 || slot.start + slot.size() > source_page.size())
    return Status::Unsupported("page 1 holds no global usage map of a known kind");
  const uint8_t kind = source_page.data()[slot.start];
  if (kind != kUsageMapInline && kind != kUsageMapReference)
    return Status::Unsupported("page 1 holds no global usage map of a known kind");
  page->assign(source_page.bytes.begin(), source_page.bytes.end());
  std::vector<uint8_t> row;
  EncodeGlobalUsageMap(page_count, free_pages, slot.size(), &row);
  std::memcpy(page->data() + slot.start, row.data(), row.size());
  return Status::Ok();
}

}  // namespace jet
