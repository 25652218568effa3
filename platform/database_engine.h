// The database engine that compacts a Jet database into a new file.
#pragma once

#include <memory>
#include <string>

namespace platform {

class DatabaseEngine {
 public:
  virtual ~DatabaseEngine() = default;
  // Compacts `src_name` into the new file `dst_name`. Returns true only when
  // the file at `dst_name` holds the complete compacted database.
  virtual bool CompactDatabase(const std::wstring& src_name, const std::wstring& dst_name) = 0;
};

class EngineFactory {
 public:
  virtual ~EngineFactory() = default;
  // Returns the engine, or null when none can be created.
  virtual std::unique_ptr<DatabaseEngine> CreateEngine() = 0;
};

}  // namespace platform
