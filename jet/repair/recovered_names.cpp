#include "jet/repair/recovered_names.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "jet/base/coding.h"
#include "jet/base/text.h"
#include "jet/format/index_key.h"
#include "jet/format/index_page.h"
#include "jet/read/index_reader.h"

namespace jet {

const std::map<std::string, uint32_t>& SystemTables();

namespace {

constexpr uint8_t kAscendingValue = 0x7f;  // flag byte before an ascending column's value
constexpr uint32_t kTablePageMask = 0x00ffffff;
constexpr size_t kLongKeySize = 5;  // flag and a big-endian long

// The catalog's physical index over exactly these columns, if it has one.
const PhysicalIndex* IndexOn(const TableDef& def, std::initializer_list<std::string_view> names) {
  for (const PhysicalIndex& pi : def.physical_indexes) {
    if (pi.columns.size() != names.size()) continue;
    size_t k = 0;
    for (std::string_view name : names) {
      const ColumnDef* c = def.ColumnByNumber(pi.columns[k].column_number);
      if (!c || c->name != name || !pi.columns[k].ascending()) break;
      ++k;
    }
    if (k == names.size()) return &pi;
  }
  return nullptr;
}

// Every entry of an index as far as its pages can be read.
void ForEachEntry(Pager* pager, const TableDef& def, const PhysicalIndex& pi,
                  const std::function<void(const IndexEntry&)>& fn) {
  IndexWalker walker = WalkIndex(pager, def.page, pi.root_page, "catalog index");
  for (;;) {
    IndexEntry e;
    bool done = false;
    if (!walker.Next(&e, &done).ok() || done) return;
    fn(e);
  }
}

// The id a long column's ascending key holds.
std::optional<int32_t> LongOfKey(std::span<const uint8_t> key) {
  if (key.size() != kLongKeySize || key[0] != kAscendingValue) return std::nullopt;
  return static_cast<int32_t>(GetU32Big(key.data() + 1) ^ 0x80000000u);
}

// Reads names back from text keys: each character's primary bytes, as the
// encoder gives them for the characters a table name is usually made of.
class NameReader {
 public:
  NameReader(const Format& format, const KeyColumn& column) : encoder_(format), column_(column) {
    const std::u16string alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ ";
    std::vector<std::vector<uint8_t>> keys;
    for (char16_t c : alphabet) {
      std::vector<uint8_t> key;
      if (!encoder_.AppendText(column_, std::u16string(1, c), &key).ok()) key.clear();
      keys.push_back(std::move(key));
    }
    // What follows a plain character's primary bytes is the same for all.
    const std::vector<uint8_t>& a = keys[0];
    const std::vector<uint8_t>& b = keys[1];
    if (a.empty() || b.empty()) return;
    size_t tail = 0;
    while (tail < a.size() && tail < b.size() && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
      ++tail;
    for (size_t i = 0; i < alphabet.size(); ++i) {
      const std::vector<uint8_t>& key = keys[i];
      if (key.size() < tail + 2 ||
          !std::equal(key.end() - static_cast<std::ptrdiff_t>(tail), key.end(),
                      a.end() - static_cast<std::ptrdiff_t>(tail)))
        continue;
      primaries_.push_back(
          {alphabet[i],
           std::vector<uint8_t>(key.begin() + 1, key.end() - static_cast<std::ptrdiff_t>(tail))});
    }
  }

  // The name whose key is `stored` (flag byte first), or nothing: one of
  // `known` where one keys to it.
  std::optional<std::string> Read(std::span<const uint8_t> stored,
                                  const std::vector<std::string>& known) const {
    if (stored.empty() || stored[0] != kAscendingValue) return std::nullopt;
    auto keys_to_stored = [&](const std::string& name) {
      std::u16string text;
      std::vector<uint8_t> key;
      return Utf8ToUtf16(name, &text).ok() && encoder_.AppendText(column_, text, &key).ok() &&
             std::equal(key.begin(), key.end(), stored.begin(), stored.end());
    };
    for (const auto& [name, flags] : SystemTables())
      if (keys_to_stored(name)) return name;
    for (const std::string& name : known)
      if (keys_to_stored(name)) return name;
    std::u16string letters;
    for (size_t pos = 1; pos < stored.size();) {
      const auto it = std::find_if(primaries_.begin(), primaries_.end(), [&](const auto& p) {
        return p.second.size() <= stored.size() - pos &&
               std::equal(p.second.begin(), p.second.end(),
                          stored.begin() + static_cast<std::ptrdiff_t>(pos));
      });
      if (it == primaries_.end()) break;
      letters += it->first;
      pos += it->second.size();
    }
    // The primary bytes may run into what follows them: the longest
    // spelling that keys back exactly wins.
    for (size_t n = letters.size(); n > 0; --n) {
      for (bool capital_first : {true, false}) {
        std::u16string name = letters.substr(0, n);
        if (capital_first)
          for (size_t i = 1; i < name.size(); ++i)
            if (name[i] >= u'A' && name[i] <= u'Z')
              name[i] = static_cast<char16_t>(name[i] - u'A' + u'a');
        std::vector<uint8_t> key;
        if (!encoder_.AppendText(column_, name, &key).ok() ||
            !std::equal(key.begin(), key.end(), stored.begin(), stored.end()))
          continue;
        return std::string(name.begin(), name.end());  // ASCII only
      }
    }
    return std::nullopt;
  }

 private:
  IndexKeyEncoder encoder_;
  KeyColumn column_;
  std::vector<std::pair<char16_t, std::vector<uint8_t>>> primaries_;
};

}  // namespace

std::map<uint32_t, std::string> NamesFromCatalogIndexes(Pager* pager, const TableDef& catalog,
                                                        const std::set<uint32_t>& pages,
                                                        const std::vector<std::string>& known) {
  std::map<uint32_t, std::string> names;
  const PhysicalIndex* by_id = IndexOn(catalog, {"Id"});
  const PhysicalIndex* by_name = IndexOn(catalog, {"ParentId", "Name"});
  const ColumnDef* name_column = catalog.FindColumn("Name");
  if (pages.empty() || !by_id || !by_name || !name_column) return names;
  std::map<uint32_t, uint32_t> page_of_row;  // catalog row -> definition page
  ForEachEntry(pager, catalog, *by_id, [&](const IndexEntry& e) {
    const std::optional<int32_t> id = LongOfKey(e.key);
    if (!id) return;
    const uint32_t page = static_cast<uint32_t>(*id) & kTablePageMask;
    if (pages.count(page)) page_of_row[e.row.ToU32()] = page;
  });
  if (page_of_row.empty()) return names;
  const NameReader reader(pager->format(), KeyColumnFor(*name_column, true, pager->header()));
  ForEachEntry(pager, catalog, *by_name, [&](const IndexEntry& e) {
    const auto it = page_of_row.find(e.row.ToU32());
    if (it == page_of_row.end() || e.key.size() <= kLongKeySize) return;
    const std::optional<std::string> name = reader.Read(e.key.subspan(kLongKeySize), known);
    if (name) names[it->second] = *name;
  });
  return names;
}

// The platform's system tables and their catalog flags: the catalog's own
// tables are flagged system; those the desktop program adds, hidden (2),
// the navigation pane's and its storage's 10.
const std::map<std::string, uint32_t>& SystemTables() {
  static const std::map<std::string, uint32_t> kFlags = {
      {"MSysObjects", 0x80000000},
      {"MSysACEs", 0x80000000},
      {"MSysQueries", 0x80000000},
      {"MSysRelationships", 0x80000000},
      {"MSysAccessObjects", 2},
      {"MSysAccessXML", 2},
      {"MSysCmdbars", 2},
      {"MSysIMEXColumns", 2},
      {"MSysIMEXSpecs", 2},
      {"MSysModules", 2},
      {"MSysModules2", 2},
      {"MSysNameMap", 10},
      {"MSysNavPaneGroupCategories", 10},
      {"MSysNavPaneGroups", 10},
      {"MSysNavPaneGroupToObjects", 10},
      {"MSysNavPaneObjectIDs", 10},
      {"MSysAccessStorage", 10},
  };
  return kFlags;
}

std::optional<uint32_t> SystemTableFlags(const std::string& name) {
  auto it = SystemTables().find(name);
  if (it == SystemTables().end()) return std::nullopt;
  return it->second;
}

// Column names sorted and joined by commas, as the corpus's databases of
// every version hold them. Tables with columns common in user tables (the
// navigation pane's object list: Id, Name, Type) are not recognised so.
std::string SystemTableByColumns(const TableDef& def) {
  static const std::map<std::string, std::string> kByColumns = {
      {"ACM,FInheritable,ObjectId,SID", "MSysACEs"},
      {"DateCreate,DateUpdate,Id,Lv,Name,ParentId,Type", "MSysAccessStorage"},
      {"Id,LValue,ObjectGuid,ObjectName,Property,Value", "MSysAccessXML"},
      {"Grptbcd,TbName", "MSysCmdbars"},
      {"Attributes,DataType,FieldName,IndexType,SkipColumn,SpecID,Start,Width", "MSysIMEXColumns"},
      {"DateDelim,DateFourDigitYear,DateLeadingZeros,DateOrder,DecimalPoint,FieldSeparator,"
       "FileType,SpecID,SpecName,SpecType,StartRow,TextDelim,TimeDelim",
       "MSysIMEXSpecs"},
      {"Flags,Form,Module,Name,ReplicationVersion,Type,TypeInfo,Version", "MSysModules2"},
      {"GUID,Id,Name,NameMap,Type", "MSysNameMap"},
      {"Filter,Flags,Id,Name,Position,SelectedObjectID,Type", "MSysNavPaneGroupCategories"},
      {"Flags,GroupID,Icon,Id,Name,ObjectID,Position", "MSysNavPaneGroupToObjects"},
      {"Flags,GroupCategoryID,Id,Name,Object Type Group,ObjectID,Position", "MSysNavPaneGroups"},
      {"Attribute,Expression,Flag,Name1,Name2,ObjectId,Order", "MSysQueries"},
      {"Attribute,Expression,Flag,LvExtra,Name1,Name2,ObjectId,Order", "MSysQueries"},
      {"ccolumn,grbit,icolumn,szColumn,szObject,szReferencedColumn,szReferencedObject,"
       "szRelationship",
       "MSysRelationships"},
  };
  std::vector<std::string> names;
  for (const ColumnDef& c : def.columns) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
  auto it = kByColumns.find(joined);
  return it != kByColumns.end() ? it->second : std::string();
}

}  // namespace jet
