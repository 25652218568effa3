#include "jet/check/page_owners.h"

#include <string>

namespace jet {

PageOwners::PageOwners(uint32_t pages, Findings* findings)
    : findings_(findings), owners_(pages, 0) {
  owners_[0] = findings_->NewObject("header");
  map_rows_object_ = findings_->NewObject("usage-map rows");
}

void PageOwners::Claimed() {
  ++claimed_;
  if (progress_) progress_->Report(0, progress_->total(), claimed_, pages());
}

bool PageOwners::Claim(uint32_t page, uint32_t object, const char* what) {
  if (page == 0 || page >= pages()) {
    findings_->Damage(object, 0,
                      std::string(what) + " at page " + std::to_string(page) +
                          ", outside the file (" + std::to_string(pages()) + " pages)");
    return false;
  }
  uint32_t& owner = owners_[page];
  if (owner == 0 || owner == object) {
    if (owner == 0) Claimed();
    owner = object;
    return true;
  }
  findings_->Damage(object, page,
                    std::string(what) + " is already used by " + findings_->name(owner));
  return false;
}

void PageOwners::ClaimMapRow(RowPointer where, uint32_t object, const char* what) {
  if (where.page == 0 || where.page >= pages()) {
    findings_->Damage(
        object, 0,
        std::string(what) + " points to page " + std::to_string(where.page) + ", outside the file");
    return;
  }
  uint32_t& owner = owners_[where.page];
  if (owner == 0 || owner == map_rows_object_) {
    if (owner == 0) Claimed();
    owner = map_rows_object_;
    return;
  }
  findings_->Damage(object, where.page,
                    std::string(what) + " lies on a page used by " + findings_->name(owner));
}

void PageOwners::ClaimOwnedMapRow(RowPointer where, uint32_t object) {
  ClaimMapRow(where, object, "owned-pages map");
  if (where.page == 0 || where.page >= pages()) return;
  const auto [it, first] = owned_map_rows_.emplace(where.ToU32(), object);
  if (!first && it->second != object)
    findings_->Damage(object, where.page,
                      "owned-pages map is that of " + findings_->name(it->second) +
                          " too: one definition was written over the other");
}

}  // namespace jet
