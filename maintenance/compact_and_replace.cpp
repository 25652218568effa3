#include "maintenance/compact_and_replace.h"

#include <string>

namespace maintenance {
namespace {

using platform::MessageBoxRequest;

// The work on the files: compact into the copy, put the copy in the
// database's place, remove what is left of it; false at the first step that fails.
bool CompactAndReplaceFiles(const RepairTarget& target, const settings::DataDirectory& directory,
                            Services& services) {
  // A directory that came from no complete record names no file of ours.
  if (!directory.usable) return false;
  const std::wstring database_path = directory.text + std::wstring(target.database_file);
  const std::wstring copy_path = directory.text + std::wstring(target.copy_file);

  if (!services.engine) {
    services.engine = services.engine_factory.CreateEngine();
    if (!services.engine) return false;
  }
  // A copy left by an earlier run is not removed first: the engine refuses it.
  if (!services.engine->CompactDatabase(database_path, copy_path)) return false;
  // The copy takes the database's place in one step, so a failure never
  // leaves a half-written database.
  if (!services.files.ReplaceAtomically(copy_path, database_path)) return false;
  return services.files.DeleteIfPresent(copy_path);
}

}  // namespace

void CompactAndReplace(const RepairTarget& target, const settings::DataDirectory& directory,
                       Services& services) {
  const MessageBoxRequest confirmation{std::wstring(target.prompt),
                                       std::wstring(kConfirmationTitle), platform::Buttons::kYesNo,
                                       platform::DefaultButton::kFirst, platform::Icon::kNone};
  if (services.boxes.Show(confirmation) == platform::Pressed::kNo) return;

  services.pointer.SetHourglass();
  const bool done = CompactAndReplaceFiles(target, directory, services);
  const std::wstring_view text = done ? kSuccessMessage : target.error_message;
  services.boxes.Show(MessageBoxRequest{std::wstring(text), std::wstring(kResultTitle),
                                        platform::Buttons::kOk, platform::DefaultButton::kFirst,
                                        platform::Icon::kInformation});
  services.pointer.SetDefault();
}

}  // namespace maintenance
