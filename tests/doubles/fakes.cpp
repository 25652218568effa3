#include "tests/doubles/fakes.h"

namespace fakes {

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

platform::Pressed FakeMessageBoxes::Show(const platform::MessageBoxRequest& request) {
  shown.push_back(request);
  journal_.push_back("box: " + Narrow(request.text));
  if (request.buttons == platform::Buttons::kOk) return platform::Pressed::kOk;
  if (answers.empty()) return platform::Pressed::kYes;
  const platform::Pressed answer = answers.front();
  answers.pop_front();
  return answer;
}

bool FakeFileSystem::ReadRecord(const std::wstring& path, size_t record_length,
                                std::vector<uint8_t>* out, platform::SystemError* error) {
  journal_.push_back("read: " + Narrow(path));
  if (fail_open) {
    error->description = L"Access is denied.";
    return false;
  }
  const std::string& content = files[path];  // created empty when absent
  const size_t n = std::min(content.size(), record_length);
  out->assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

bool FakeFileSystem::ReplaceAtomically(const std::wstring& replacement,
                                       const std::wstring& target) {
  journal_.push_back("replace: " + Narrow(replacement) + " -> " + Narrow(target));
  auto it = files.find(replacement);
  if (fail_replace || it == files.end()) return false;
  files[target] = it->second;
  files.erase(replacement);
  return true;
}

bool FakeFileSystem::DeleteIfPresent(const std::wstring& path) {
  journal_.push_back("delete: " + Narrow(path));
  if (fail_delete) return false;
  files.erase(path);
  return true;
}

bool FakeEngine::CompactDatabase(const std::wstring& src, const std::wstring& dst) {
  journal_.push_back("compact: " + Narrow(src) + " -> " + Narrow(dst));
  auto source = files_.files.find(src);
  if (!succeed_ || source == files_.files.end() || files_.files.count(dst)) return false;
  files_.files[dst] = "compacted:" + source->second;
  return true;
}

std::unique_ptr<platform::DatabaseEngine> FakeEngineFactory::CreateEngine() {
  journal_.push_back("create engine");
  if (!can_create) return nullptr;
  ++created;
  return std::make_unique<FakeEngine>(journal_, files_, engine_succeeds);
}

}  // namespace fakes
