// The key a table's index gives a row, computed in one place for the
// repair's probes, its rebuilt indexes and the salvage.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "jet/base/status.h"
#include "jet/format/index_key.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/read/pager.h"
#include "jet/read/row_fetch.h"
#include "jet/read/row_key.h"
#include "jet/repair/plan.h"

namespace jet::repair {

// Computes the keys of one physical index from rows, taking a row's key
// as stored where the plan keeps it (`stored`, may be null).
class IndexKeyer {
 public:
  IndexKeyer(Pager* pager, const TableDef& table, const PhysicalIndex& index, std::string name,
             const StoredKeys* stored)
      : index_(index),
        name_(std::move(name)),
        stored_(stored),
        keyer_(pager->format(), pager->header(), table, index) {}

  Status Init() {
    uint16_t missing = 0;
    if (keyer_.Init(&missing)) return Status::Ok();
    return Status::Corrupt("index " + name_ + " names column " + std::to_string(missing) +
                           ", which the table does not have");
  }
  // The key of the row at `at` into *key; *all_null when every column of
  // the key is null (booleans are never null).
  Status Key(RowPointer at, const RowView& row, std::vector<uint8_t>* key, bool* all_null) {
    JET_RETURN_IF_ERROR(keyer_.Fields(row, all_null));
    key->clear();
    if (stored_) {
      auto it = stored_->find(at.ToU32());
      if (it != stored_->end()) {
        key->assign(it->second.begin(), it->second.end());
        return Status::Ok();
      }
    }
    Status s = keyer_.Key(key);
    if (!s.ok())
      return Status::Unsupported("index " + name_ + " cannot be rebuilt: " + s.message());
    return Status::Ok();
  }
  const PhysicalIndex& index() const { return index_; }

 private:
  const PhysicalIndex& index_;
  std::string name_;
  const StoredKeys* stored_;
  RowKeyer keyer_;
};

// The keys a table's indexes give a row, as the encoder computes them from
// the row's bytes (nothing stored is taken).
class RowKeys {
 public:
  RowKeys(Pager* pager, const TableDef& def) : pager_(pager), def_(def) {
    for (size_t i = 0; i < def.physical_indexes.size(); ++i) {
      keyers_.emplace_back(pager, def, def.physical_indexes[i], def.IndexName("", i), nullptr);
      usable_.push_back(keyers_.back().Init().ok());
    }
  }
  // The key index `i` gives the row at `r`; false when the row cannot be
  // read or keyed, or the index leaves it out (every column null).
  bool Key(size_t i, uint32_t r, std::vector<uint8_t>* key) {
    if (!usable_[i] || !Load(r)) return false;
    bool all_null = false;
    return keyers_[i].Key(RowPointer::FromU32(r), view_, key, &all_null).ok() &&
           !(all_null && def_.physical_indexes[i].ignore_nulls());
  }

 private:
  bool Load(uint32_t r) {
    if (loaded_ == r) return loaded_ok_;
    loaded_ = r;
    loaded_ok_ = FetchRow(pager_, RowPointer::FromU32(r), &loc_).ok() &&
                 view_.Decode(pager_->format(), def_, loc_.data(), loc_.size()).ok();
    return loaded_ok_;
  }

  Pager* pager_;
  const TableDef& def_;
  std::deque<IndexKeyer> keyers_;
  std::vector<bool> usable_;
  uint32_t loaded_ = 0;
  bool loaded_ok_ = false;
  RowLocation loc_;
  RowView view_;
};

}  // namespace jet::repair
