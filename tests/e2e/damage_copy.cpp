// Writes a damaged copy of a database for the end-to-end test, with the
// damage generator of the engine's tests:
//
//   utd_damage SRC DST TABLE KIND [SEED]
//
// KIND is a damage kind's name ("primary key leaf garbled"). Prints what was
// damaged and exits 0; exits 1 with the reason when the damage cannot be
// applied (no such table, kind or structure), 2 on a wrong command line.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/jet/damage.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: utd_damage SRC DST TABLE KIND [SEED]\n";
    return 2;
  }
  const std::string kind_name = argv[4];
  const jet::testing::DamageKind* kind = nullptr;
  for (const auto& k : jet::testing::DamageKinds())
    if (kind_name == k.name) kind = &k;
  if (!kind) {
    std::cerr << "utd_damage: no damage kind \"" << kind_name << "\"; the kinds:\n";
    for (const auto& k : jet::testing::DamageKinds()) std::cerr << "  " << k.name << "\n";
    return 1;
  }
  const uint32_t seed = argc == 6 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 1;
  jet::testing::DamageReport report;
  const jet::Status s =
      jet::testing::ApplyDamage(argv[1], argv[2], argv[3], kind->damage, seed, &report);
  if (!s.ok()) {
    std::cerr << "utd_damage: " << s.ToString() << "\n";
    return 1;
  }
  std::cout << report.what
            << (kind->lossy ? " (rows at stake: " + std::to_string(report.rows_on_page) + ")" : "")
            << "\n";
  return 0;
}
