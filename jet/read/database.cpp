#include "jet/read/database.h"
#include "jet/read/table_def_reader.h"

namespace jet {

Status Database::Open(Env* env, const std::filesystem::path& path, std::unique_ptr<Database>* out,
                      const OpenOptions& options) {
  std::unique_ptr<ReadableFile> file;
  JET_RETURN_IF_ERROR(env->OpenForRead(path, &file));
  return Open(std::move(file), out, options);
}

Status Database::Open(std::unique_ptr<ReadableFile> file, std::unique_ptr<Database>* out,
                      const OpenOptions& options) {
  std::unique_ptr<Database> db(new Database);
  db->file_ = std::move(file);
  JET_RETURN_IF_ERROR(Pager::Open(db->file_.get(), &db->pager_, options.cache_pages));
  if (db->header().has_password && !options.allow_password)
    return Status::PasswordProtected("the database has a database password");
  if (db->header().damaged() && !options.allow_damaged_header)
    return Status::Corrupt(db->header().DamageText() + " (a salvage rebuilds it)");
  if (db->pager_->page_count() <= kCatalogPage)
    return Status::NotJet("not a readable Jet database (file too short for a catalog)");
  JET_RETURN_IF_ERROR(Catalog::Read(db->pager_.get(), &db->catalog_));
  *out = std::move(db);
  return Status::Ok();
}

Status Database::ReadTable(const CatalogEntry& entry, TableDef* out) {
  return ReadTableDef(pager_.get(), entry.table_page(), out)
      .WithContext("table \"" + entry.name + "\"");
}

}  // namespace jet
