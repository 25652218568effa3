#include "jet/builder/builder.h"

#include <memory>

#include "jet/builder/builder_catalog.h"
#include "jet/builder/builder_keys.h"
#include "jet/builder/builder_rows.h"
#include "jet/builder/builder_table.h"
#include "jet/format/header.h"
#include "jet/format/long_value.h"
#include "jet/format/row.h"
#include "jet/format/table_def.h"
#include "jet/format/usage_map.h"
#include "jet/read/value.h"
#include "jet/write/table_layout.h"

namespace jet {

namespace {

constexpr uint32_t kFirstUserPage = 6;  // after the four system definitions

Status UserLayout(const Format& f, const RecipeTable& rt, TableLayout* out) {
  TableLayout t;
  t.name = rt.name;
  for (const RecipeColumn& rc : rt.columns) {
    LayoutColumn c = NewColumn(f, rc.name, rc.type, rc.length);
    if (rc.autonumber) c.flags |= kColumnFlagAutoNumber;
    c.precision = rc.precision;
    c.scale = rc.scale;
    t.columns.push_back(c);
  }
  for (const RecipeIndex& ri : rt.indexes) {
    LayoutIndex ix;
    ix.name = ri.name;
    for (const RecipeIndexColumn& ic : ri.columns) {
      for (size_t k = 0; k < rt.columns.size(); ++k)
        if (rt.columns[k].name == ic.name)
          ix.columns.push_back({static_cast<uint16_t>(k), ic.ascending});
    }
    ix.flags = static_cast<uint8_t>((ri.unique ? kIndexFlagUnique : 0) |
                                    (ri.ignore_nulls ? kIndexFlagIgnoreNulls : 0) |
                                    (ri.primary ? kIndexFlagRequired : 0));
    ix.kind = ri.primary ? kIndexKindPrimary : 0;
    t.indexes.push_back(ix);
  }
  t.Arrange();
  *out = std::move(t);
  return Status::Ok();
}

class Builder {
 public:
  Builder(const Format& f, WritableFile* out, BuildStats* stats)
      : f_(f), pages_(f, out, kFirstUserPage, stats) {}

  Status Run(const Recipe& recipe);

 private:
  // The recipe's tables laid out, refused where a row may not fit a page.
  Status UserLayouts(const Recipe& recipe, std::vector<TableLayout>* users) const;
  // A writer per table: the system tables' definitions at pages 2..5, the
  // recipe's after them; their usage maps' rows reserved.
  Status PlaceTables(const std::vector<TableLayout>& system, const std::vector<TableLayout>& users,
                     std::vector<std::unique_ptr<TableWriter>>* sys_writers,
                     std::vector<std::unique_ptr<TableWriter>>* user_writers);
  // The recipe's rows, then each user table's last autonumber.
  Status WriteRecipeRows(const Recipe& recipe,
                         const std::vector<std::unique_ptr<TableWriter>>& user_writers);
  Status WriteHeader();

  const Format& f_;
  BuildPages pages_;
};

Status Builder::WriteHeader() { return pages_.sink.Write(0, Header::EncodeNew(f_, kBuildDate)); }

Status Builder::UserLayouts(const Recipe& recipe, std::vector<TableLayout>* users) const {
  users->resize(recipe.tables.size());
  for (size_t i = 0; i < recipe.tables.size(); ++i) {
    const RecipeTable& rt = recipe.tables[i];
    TableLayout& layout = (*users)[i];
    if (Status s = CheckTextKeyable(f_, rt.name); !s.ok())
      return Status::Unsupported("recipe: table " + rt.name + ": the catalog's name index " +
                                 s.message());
    JET_RETURN_IF_ERROR(UserLayout(f_, rt, &layout));
    // A row of every column at its largest must fit a page.
    size_t worst = f_.row_count_size + layout.fixed_size + (layout.columns.size() + 7) / 8 + 4 +
                   3 * layout.var_count;
    for (const LayoutColumn& c : layout.columns) {
      if (c.type == ColumnType::kText || c.type == ColumnType::kBinary) worst += c.length;
      if (c.long_value()) worst += kLongValueRefSize;
    }
    if (worst > MaxRowSize(f_))
      return Status::Unsupported("recipe: table " + rt.name + ": a row may take " +
                                 std::to_string(worst) + " bytes, more than a page holds (" +
                                 std::to_string(MaxRowSize(f_)) + ")");
  }
  return Status::Ok();
}

Status Builder::PlaceTables(const std::vector<TableLayout>& system,
                            const std::vector<TableLayout>& users,
                            std::vector<std::unique_ptr<TableWriter>>* sys_writers,
                            std::vector<std::unique_ptr<TableWriter>>* user_writers) {
  size_t map_rows = 0;
  for (size_t i = 0; i < system.size(); ++i) {
    if (TableDefPages(f_, system[i]) != 1) return Status::Internal("system definition too long");
    auto w =
        std::make_unique<TableWriter>(&pages_, system[i], static_cast<uint32_t>(2 + i), map_rows);
    w->def_pages.push_back(w->page());
    map_rows = w->map_rows().end();
    sys_writers->push_back(std::move(w));
  }
  for (const TableLayout& t : users) {
    const size_t pages = TableDefPages(f_, t);
    const uint32_t first = pages_.alloc.Next();
    auto w = std::make_unique<TableWriter>(&pages_, t, first, map_rows);
    w->def_pages.push_back(first);
    for (size_t k = 1; k < pages; ++k) w->def_pages.push_back(pages_.alloc.Next());
    map_rows = w->map_rows().end();
    user_writers->push_back(std::move(w));
  }
  pages_.maps.Reserve(map_rows, pages_.alloc);
  return Status::Ok();
}

Status Builder::WriteRecipeRows(const Recipe& recipe,
                                const std::vector<std::unique_ptr<TableWriter>>& user_writers) {
  // Table by table, or in turns of a few rows each.
  std::vector<RowGenerator> gens;
  for (size_t i = 0; i < recipe.tables.size(); ++i) gens.emplace_back(recipe, i);
  std::vector<uint64_t> next(recipe.tables.size(), 0);
  std::vector<Value> values, old;
  Rng turns(Mix(recipe.seed ^ 0x7475726e));
  auto write_rows = [&](size_t t, uint64_t count) -> Status {
    const RecipeTable& rt = recipe.tables[t];
    for (uint64_t k = 0; k < count && next[t] < rt.rows; ++k, ++next[t]) {
      const uint64_t i = next[t];
      if (recipe.unfragmented && gens[t].Deleted(i)) continue;
      gens[t].Generate(i, 0, &values);
      const bool rewritten = !recipe.unfragmented && gens[t].Rewritten(i);
      if (rewritten) gens[t].Generate(i, 1, &old);
      JET_RETURN_IF_ERROR(
          user_writers[t]->AddRow(values, gens[t].Deleted(i), rewritten ? &old : nullptr));
    }
    return Status::Ok();
  };
  if (recipe.interleave && !recipe.unfragmented) {
    bool more = true;
    while (more) {
      more = false;
      for (size_t t = 0; t < recipe.tables.size(); ++t) {
        JET_RETURN_IF_ERROR(write_rows(t, 1 + turns.Below(24)));
        more = more || next[t] < recipe.tables[t].rows;
      }
    }
  } else {
    for (size_t t = 0; t < recipe.tables.size(); ++t)
      JET_RETURN_IF_ERROR(write_rows(t, recipe.tables[t].rows));
  }
  for (size_t t = 0; t < user_writers.size(); ++t) {
    user_writers[t]->state().autonumber = static_cast<uint32_t>(recipe.tables[t].rows);
    bool has_autonumber = false;
    for (const RecipeColumn& c : recipe.tables[t].columns)
      has_autonumber = has_autonumber || c.autonumber;
    if (!has_autonumber) user_writers[t]->state().autonumber = 0;
    JET_RETURN_IF_ERROR(user_writers[t]->Finish());
  }
  return Status::Ok();
}

Status Builder::Run(const Recipe& recipe) {
  // Layouts: the system tables at pages 2..5, then the recipe's tables.
  std::vector<TableLayout> users;
  JET_RETURN_IF_ERROR(UserLayouts(recipe, &users));
  std::vector<std::unique_ptr<TableWriter>> sys_writers, user_writers;
  JET_RETURN_IF_ERROR(PlaceTables(SystemTables(f_), users, &sys_writers, &user_writers));

  for (auto& w : sys_writers) JET_RETURN_IF_ERROR(w->Start());
  for (auto& w : user_writers) JET_RETURN_IF_ERROR(w->Start());
  JET_RETURN_IF_ERROR(WriteCatalogRows(*sys_writers[0], *sys_writers[1], user_writers));
  for (auto& w : sys_writers) JET_RETURN_IF_ERROR(w->Finish());
  JET_RETURN_IF_ERROR(WriteRecipeRows(recipe, user_writers));

  JET_RETURN_IF_ERROR(pages_.maps.Write(pages_.alloc, pages_.sink));
  for (auto* list : {&sys_writers, &user_writers}) {
    for (auto& w : *list) {
      std::vector<uint8_t> bytes = EncodeTableDef(f_, w->layout(), w->state());
      const auto pages = TableDefToPages(f_, bytes, w->def_pages);
      for (size_t k = 0; k < pages.size(); ++k)
        JET_RETURN_IF_ERROR(pages_.sink.Write(w->def_pages[k], pages[k]));
    }
  }
  const uint32_t count = pages_.alloc.end();
  // No page is free inside the file.
  JET_RETURN_IF_ERROR(
      pages_.sink.Write(kGlobalUsageMapPage, EncodeNewGlobalUsageMapPage(f_, count, {})));
  JET_RETURN_IF_ERROR(WriteHeader());
  JET_RETURN_IF_ERROR(pages_.sink.Flush());
  if (pages_.stats) pages_.stats->pages = count;
  return Status::Ok();
}

}  // namespace

Status BuildDatabase(Env* env, const std::filesystem::path& path, JetVersion version,
                     const Recipe& recipe, BuildStats* stats) {
  const Format& f = FormatFor(version);
  if (env->Exists(path)) return Status::Exists(path.string() + " already exists");
  std::filesystem::path tmp = path;
  tmp += ".building";
  std::unique_ptr<WritableFile> file;
  JET_RETURN_IF_ERROR(env->CreateNew(tmp, &file));
  BuildStats local;
  Builder b(f, file.get(), stats ? stats : &local);
  Status s = b.Run(recipe);
  if (s.ok()) s = file->Sync();
  Status c = file->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = env->RenameNoReplace(tmp, path);
  if (s.ok()) {
    std::filesystem::path dir = path.parent_path();
    s = env->SyncDirectory(dir.empty() ? std::filesystem::path(".") : dir);
  }
  if (!s.ok()) {
    (void)env->Remove(tmp);
    return s;
  }
  return Status::Ok();
}

Status ForEachExpectedRow(const Recipe& recipe, size_t table,
                          const std::function<Status(const std::string& line)>& fn) {
  if (table >= recipe.tables.size()) return Status::InvalidArgument("no such table in the recipe");
  const RecipeTable& rt = recipe.tables[table];
  RowGenerator gen(recipe, table);
  JsonRow row;
  for (const RecipeColumn& c : rt.columns) row.AddColumn(c.name);
  std::vector<Value> values;
  std::string line;
  for (uint64_t i = 0; i < rt.rows; ++i) {
    if (gen.Deleted(i)) continue;
    gen.Generate(i, 0, &values);
    line.clear();
    row.Begin(&line);
    for (size_t c = 0; c < values.size(); ++c) JET_RETURN_IF_ERROR(row.Append(c, values[c], &line));
    row.End(&line);
    JET_RETURN_IF_ERROR(fn(line));
  }
  return Status::Ok();
}

}  // namespace jet