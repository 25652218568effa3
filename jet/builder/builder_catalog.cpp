#include "jet/builder/builder_catalog.h"

#include <string>

#include "jet/read/catalog.h"

namespace jet {

namespace {

Value IntValue(int64_t v) {
  Value x;
  x.kind = Value::Kind::kInteger;
  x.integer = v;
  return x;
}
Value TextValue(const std::string& s) {
  Value x;
  x.kind = Value::Kind::kText;
  x.bytes = s;
  return x;
}
Value BinaryValue(std::initializer_list<uint8_t> b) {
  Value x;
  x.kind = Value::Kind::kBinary;
  x.bytes.assign(b.begin(), b.end());
  return x;
}
Value DateValue(double d) {
  Value x;
  x.kind = Value::Kind::kDateTime;
  x.real = d;
  return x;
}
Value BoolValue(bool b) {
  Value x;
  x.kind = Value::Kind::kBoolean;
  x.boolean = b;
  return x;
}

// The catalog's containers and database object (their ids and types) and
// the flags of system objects, as the platform's empty databases hold them.
constexpr int32_t kTablesContainer = 0x0f000001;
constexpr int32_t kDatabasesContainer = 0x0f000002;
constexpr int32_t kRelationshipsContainer = 0x0f000003;
constexpr int32_t kRootContainer = 0x0f000000;
constexpr int32_t kDatabaseObject = 0x10000000;
constexpr int16_t kObjectTypeContainer = 3;
constexpr int16_t kObjectTypeDatabase = 2;
constexpr uint32_t kSystemObjectFlags = 0x80000000u;

}  // namespace

Status WriteCatalogRows(TableWriter& objects, TableWriter& aces,
                        const std::vector<std::unique_ptr<TableWriter>>& user) {
  // Owners and permission holders as the platform's empty databases name them.
  const Value kSystemOwner = BinaryValue({0x06, 0xea});
  const Value kAdmin = BinaryValue({0x07, 0xe8});
  const Value kAdmins = BinaryValue({0x06, 0xe8});
  const Value kUsers = BinaryValue({0x06, 0xed});
  struct Object {
    int32_t id;
    int32_t parent;
    std::string name;
    int16_t type;
    const Value* owner;
    uint32_t flags;
  };
  std::vector<Object> objs = {
      {kTablesContainer, kRootContainer, "Tables", kObjectTypeContainer, &kSystemOwner,
       kSystemObjectFlags},
      {kDatabasesContainer, kRootContainer, "Databases", kObjectTypeContainer, &kSystemOwner,
       kSystemObjectFlags},
      {kRelationshipsContainer, kRootContainer, "Relationships", kObjectTypeContainer,
       &kSystemOwner, kSystemObjectFlags},
      {kDatabaseObject, kDatabasesContainer, "MSysDb", kObjectTypeDatabase, &kAdmin,
       kSystemObjectFlags},
      {2, kTablesContainer, "MSysObjects", kObjectTypeTable, &kSystemOwner, kSystemObjectFlags},
      {3, kTablesContainer, "MSysACEs", kObjectTypeTable, &kSystemOwner, kSystemObjectFlags},
      {4, kTablesContainer, "MSysQueries", kObjectTypeTable, &kSystemOwner, kSystemObjectFlags},
      {5, kTablesContainer, "MSysRelationships", kObjectTypeTable, &kSystemOwner,
       kSystemObjectFlags},
  };
  for (const auto& t : user)
    objs.push_back({static_cast<int32_t>(t->page()), kTablesContainer, t->layout().name,
                    kObjectTypeTable, &kAdmin, 0});
  std::vector<Value> row;
  for (const Object& o : objs) {
    row.assign(objects.layout().columns.size(), Value());
    row[0] = IntValue(o.id);
    row[1] = IntValue(o.parent);
    row[2] = TextValue(o.name);
    row[3] = IntValue(o.type);
    row[4] = DateValue(kBuildDate);
    row[5] = DateValue(kBuildDate);
    row[6] = *o.owner;
    row[7] = IntValue(static_cast<int32_t>(o.flags));
    JET_RETURN_IF_ERROR(objects.AddRow(row, false, nullptr));
  }
  struct Ace {
    int32_t object;
    const Value* sid;
    int32_t acm;
    bool inheritable;
  };
  std::vector<Ace> list = {
      {2, &kAdmin, 393216, false},
      {3, &kAdmin, 393216, false},
      {4, &kAdmin, 393216, false},
      {5, &kAdmin, 917504, false},
      {kTablesContainer, &kUsers, 983294, true},
      {kTablesContainer, &kAdmin, 393217, false},
      {kRelationshipsContainer, &kUsers, 983294, true},
      {kRelationshipsContainer, &kAdmin, 393217, false},
      {kDatabasesContainer, &kAdmin, 393216, false},
      {kDatabaseObject, &kAdmin, 393230, false},
      {kDatabaseObject, &kAdmins, 14, false},
      {4, &kAdmins, 20, false},
      {5, &kAdmins, 20, false},
      {2, &kAdmins, 20, false},
      {kTablesContainer, &kAdmins, 1048319, true},
      {kRelationshipsContainer, &kAdmins, 1048575, true},
  };
  for (const auto& t : user) {
    list.push_back({static_cast<int32_t>(t->page()), &kAdmins, 1048319, false});
    list.push_back({static_cast<int32_t>(t->page()), &kAdmin, 1048319, false});
  }
  for (const Ace& a : list) {
    row = {IntValue(a.object), *a.sid, IntValue(a.acm), BoolValue(a.inheritable)};
    JET_RETURN_IF_ERROR(aces.AddRow(row, false, nullptr));
  }
  return Status::Ok();
}

}  // namespace jet
