#include "jet/base/write_behind.h"

#include <cstring>

#include "jet/base/coding.h"

namespace jet {

namespace {
constexpr size_t kRecordHeader = 16;  // offset (8 bytes), size (8 bytes)
}

WriteBehindFile::WriteBehindFile(WritableFile* file)
    : file_(file),
      slabs_("writing the copy", kSlabBytes, kSlabs,
             [this](std::span<const uint8_t> slab) { return WriteSlab(slab); }) {}

// The first failure ends the slab; BatchesBehind passes over the later ones.
Status WriteBehindFile::WriteSlab(std::span<const uint8_t> slab) {
  for (size_t at = 0; at < slab.size();) {
    const uint64_t offset = GetU64(slab.data() + at);
    const size_t n = static_cast<size_t>(GetU64(slab.data() + at + 8));
    JET_RETURN_IF_ERROR(file_->WriteAt(offset, slab.data() + at + kRecordHeader, n));
    at += kRecordHeader + n;
  }
  return Status::Ok();
}

Status WriteBehindFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (kRecordHeader + n > kSlabBytes) {
    // Larger than a slab: made now, after every write before it.
    JET_RETURN_IF_ERROR(slabs_.Drain());
    return file_->WriteAt(offset, data, n);
  }
  std::vector<uint8_t>* open = &slabs_.open();
  if (open->size() + kRecordHeader + n > kSlabBytes) {
    JET_RETURN_IF_ERROR(slabs_.Hand());
    open = &slabs_.open();
  }
  JET_RETURN_IF_ERROR(slabs_.failure());
  const size_t at = open->size();
  open->resize(at + kRecordHeader + n);
  PutU64(open->data() + at, offset);
  PutU64(open->data() + at + 8, n);
  std::memcpy(open->data() + at + kRecordHeader, data, n);
  return Status::Ok();
}

Status WriteBehindFile::ReadAt(uint64_t offset, void* out, size_t n) {
  JET_RETURN_IF_ERROR(slabs_.Drain());
  return file_->ReadAt(offset, out, n);
}

Status WriteBehindFile::Sync() {
  JET_RETURN_IF_ERROR(slabs_.Drain());
  return file_->Sync();
}

Status WriteBehindFile::Close() {
  Status s = slabs_.Drain();
  Status closed = file_->Close();
  return s.ok() ? closed : s;
}

}  // namespace jet
