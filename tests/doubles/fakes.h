// Test doubles for the platform interfaces: they record what the procedures do.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/database_engine.h"
#include "platform/file_system.h"
#include "platform/message_box.h"

namespace fakes {

// Everything the procedure did, in order, as short lines ("box: ...", "pointer: wait").
using Journal = std::vector<std::string>;

class FakeMessageBoxes : public platform::MessageBoxes {
 public:
  explicit FakeMessageBoxes(Journal& journal) : journal_(journal) {}
  platform::Pressed Show(const platform::MessageBoxRequest& request) override;

  std::deque<platform::Pressed> answers;  // popped per box with Yes/No; default Yes
  std::vector<platform::MessageBoxRequest> shown;

 private:
  Journal& journal_;
};

class FakeBusyPointer : public platform::BusyPointer {
 public:
  explicit FakeBusyPointer(Journal& journal) : journal_(journal) {}
  void SetHourglass() override { journal_.push_back("pointer: hourglass"); }
  void SetDefault() override { journal_.push_back("pointer: default"); }

 private:
  Journal& journal_;
};

// An in-memory file system keyed by path.
class FakeFileSystem : public platform::FileSystem {
 public:
  explicit FakeFileSystem(Journal& journal) : journal_(journal) {}
  bool ReadRecord(const std::wstring& path, size_t record_length, std::vector<uint8_t>* out,
                  platform::SystemError* error) override;
  bool ReplaceAtomically(const std::wstring& replacement, const std::wstring& target) override;
  bool DeleteIfPresent(const std::wstring& path) override;

  std::map<std::wstring, std::string> files;
  bool fail_open = false;
  bool fail_replace = false;
  bool fail_delete = false;

 private:
  Journal& journal_;
};

class FakeEngine : public platform::DatabaseEngine {
 public:
  FakeEngine(Journal& journal, FakeFileSystem& files, bool succeed)
      : journal_(journal), files_(files), succeed_(succeed) {}
  // On success writes "compacted:" + the source's content at the destination;
  // an existing destination makes it fail, as the real engines do.
  bool CompactDatabase(const std::wstring& src, const std::wstring& dst) override;

 private:
  Journal& journal_;
  FakeFileSystem& files_;
  bool succeed_;
};

class FakeEngineFactory : public platform::EngineFactory {
 public:
  FakeEngineFactory(Journal& journal, FakeFileSystem& files) : journal_(journal), files_(files) {}
  std::unique_ptr<platform::DatabaseEngine> CreateEngine() override;

  bool can_create = true;
  bool engine_succeeds = true;
  int created = 0;

 private:
  Journal& journal_;
  FakeFileSystem& files_;
};

std::string Narrow(const std::wstring& text);

}  // namespace fakes
