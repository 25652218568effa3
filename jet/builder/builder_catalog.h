// The system catalog of a new database: its objects (containers, the
// system tables, the recipe's tables) and their permissions, as the
// platform's empty databases hold them.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "jet/base/status.h"
#include "jet/builder/builder_table.h"
#include "jet/read/value.h"

namespace jet {

// Every database is dated the same day, so that a recipe gives the same bytes.
constexpr double kBuildDate = DayNumber(std::chrono::year{2026} / 1 / 1) + 0.5;  // noon

// The rows of MSysObjects (`objects`) and MSysACEs (`aces`) for the system
// tables and the `user` tables.
Status WriteCatalogRows(TableWriter& objects, TableWriter& aces,
                        const std::vector<std::unique_ptr<TableWriter>>& user);

}  // namespace jet
