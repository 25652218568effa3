// The main window's fixed layout: its title, size, buttons and captions.
// Geometry is in twips (1440 to the inch) and turned into pixels for the
// display's DPI. Nothing here depends on the windowing system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "maintenance/repair_target.h"

namespace ui {

inline constexpr std::wstring_view kWindowClass = L"UtDormivel";
inline constexpr std::wstring_view kWindowTitle = L"Manutenzione Dormivel";

inline constexpr int kTwipsPerInch = 1440;
inline constexpr int kClientWidthTwips = 6480;
inline constexpr int kClientHeightTwips = 6075;

struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

// How a repair caption lays out its label: the runs of spaces around the
// fixed phrases differ from button to button.
struct CaptionSpacing {
  int leading;
  int before_label;
  int after_label;
};

struct ButtonSpec {
  std::wstring_view name;  // Command1 .. Command5
  int control_id;          // never IDOK (1) or IDCANCEL (2)
  TwipsRect rect;
  int repair_row;  // index into maintenance::kRepairTargets; -1 for the exit button
  CaptionSpacing spacing;
};

inline constexpr int kNoRow = -1;
inline constexpr std::wstring_view kExitCaption = L"Esci";

// In tab order: the exit button first, then the repair column from the top.
inline constexpr std::array<ButtonSpec, 5> kButtons = {{
    {L"Command3", 103, {4560, 5100, 1572, 372}, kNoRow, {0, 0, 0}},
    {L"Command1", 101, {1020, 240, 4395, 795}, 0, {15, 1, 16}},
    {L"Command2", 102, {1020, 1320, 4332, 735}, 1, {14, 2, 17}},
    {L"Command4", 104, {1020, 2340, 4332, 795}, 2, {16, 2, 17}},
    {L"Command5", 105, {1020, 3420, 4332, 795}, 3, {9, 2, 9}},
}};

inline constexpr std::wstring_view kRepairPhrase = L"Ripara e Compatta il Data Base";
inline constexpr std::wstring_view kClosePhrase = L"(Chiudere applicazioni prima di Procedere)";

// Spaces, the repair phrase, spaces, the quoted label, spaces, the closing phrase.
inline std::wstring RepairCaption(std::wstring_view label, const CaptionSpacing& spacing) {
  std::wstring caption(static_cast<size_t>(spacing.leading), L' ');
  caption += kRepairPhrase;
  caption.append(static_cast<size_t>(spacing.before_label), L' ');
  caption += L'"';
  caption += label;
  caption += L'"';
  caption.append(static_cast<size_t>(spacing.after_label), L' ');
  caption += kClosePhrase;
  return caption;
}

inline std::wstring ButtonCaption(const ButtonSpec& button) {
  if (button.repair_row == kNoRow) return std::wstring(kExitCaption);
  return RepairCaption(maintenance::kRepairTargets[static_cast<size_t>(button.repair_row)].label,
                       button.spacing);
}

// Twips to pixels at `dpi`, rounded to the nearest pixel (halves away from
// zero), as the system's MulDiv rounds.
constexpr int TwipsToPixels(int twips, int dpi) {
  const int64_t scaled = static_cast<int64_t>(twips) * dpi;
  const int64_t half = kTwipsPerInch / 2;
  return static_cast<int>(scaled >= 0 ? (scaled + half) / kTwipsPerInch
                                      : -((-scaled + half) / kTwipsPerInch));
}

struct PixelRect {
  int left;
  int top;
  int width;
  int height;
  bool operator==(const PixelRect&) const = default;
};

constexpr PixelRect ToPixels(const TwipsRect& rect, int dpi) {
  return {TwipsToPixels(rect.left, dpi), TwipsToPixels(rect.top, dpi),
          TwipsToPixels(rect.width, dpi), TwipsToPixels(rect.height, dpi)};
}

}  // namespace ui
