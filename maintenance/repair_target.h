// The four maintained databases.
#pragma once

#include <array>
#include <string_view>

namespace maintenance {

struct RepairTarget {
  std::wstring_view button;         // name of the window's button
  std::wstring_view database_file;  // appended to the data directory
  std::wstring_view copy_file;      // the compacted copy beside it
  std::wstring_view label;
  std::wstring_view prompt;  // confirmation text
  std::wstring_view error_message;
};

inline constexpr std::array<RepairTarget, 4> kRepairTargets = {{
    {L"Command1", L"\\Dormivel.Mdb", L"\\DormivelCo.Mdb", L"DORMIVEL",
     L"Ripara/Compatta DataBase DORMIVEL. Vuoi Proseguire ?", L"ERRORE RIPRISTINO DORMIVEL"},
    {L"Command2", L"\\MirTan.Mdb", L"\\MirTanCo.Mdb", L"MIRTAN",
     L"Ripara/Compatta DataBase MIRTAN. Vuoi Proseguire ?", L"ERRORE RIPRISTINO MIRTAN"},
    {L"Command4", L"\\RX0417.Mdb", L"\\RX0417Co.Mdb", L"RX0417",
     L"Ripara/Compatta DataBase RX0417. Vuoi Proseguire ?", L"ERRORE RIPRISTINO RX0417"},
    {L"Command5", L"\\TORVANE.Mdb", L"\\TORVANECo.Mdb", L"TORVANE",
     L"Ripara/Compatta DataBase TORVANE. Vuoi Proseguire ?", L"ERRORE RIPRISTINO TORVANE"},
}};

inline constexpr std::wstring_view kConfirmationTitle = L"COMPATTA DATA-BASE";
inline constexpr std::wstring_view kSuccessMessage = L"OPERAZIONE TERMINATA";
inline constexpr std::wstring_view kResultTitle = L"Riparazione Database";

}  // namespace maintenance
