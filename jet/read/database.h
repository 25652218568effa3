// An open database for reading: the file, its pager and its catalog.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "jet/base/env.h"
#include "jet/base/status.h"
#include "jet/format/table_def.h"
#include "jet/read/catalog.h"
#include "jet/read/pager.h"

namespace jet {

struct OpenOptions {
  size_t cache_pages = Pager::kDefaultCachePages;
  // A database with a password is refused (kPasswordProtected) unless set.
  bool allow_password = false;
  // A database whose header page is damaged (Header::damage) is refused
  // (kCorrupt) unless set; it then reads with what its pages show.
  bool allow_damaged_header = false;
};

class Database {
 public:
  static Status Open(Env* env, const std::filesystem::path& path, std::unique_ptr<Database>* out,
                     const OpenOptions& options = {});
  static Status Open(std::unique_ptr<ReadableFile> file, std::unique_ptr<Database>* out,
                     const OpenOptions& options = {});

  Pager* pager() { return pager_.get(); }
  const Header& header() const { return pager_->header(); }
  const Format& format() const { return pager_->format(); }
  const Catalog& catalog() const { return catalog_; }

  // The definition of a table listed in the catalog.
  Status ReadTable(const CatalogEntry& entry, TableDef* out);

 private:
  std::unique_ptr<ReadableFile> file_;
  std::unique_ptr<Pager> pager_;
  Catalog catalog_;
};

}  // namespace jet
