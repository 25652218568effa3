// Modal message boxes and the busy pointer, as the program's procedures see them.
#pragma once

#include <string>

namespace platform {

enum class Buttons { kOk, kYesNo };
enum class DefaultButton { kFirst, kSecond };
enum class Icon { kNone, kInformation, kError };
enum class Pressed { kOk, kYes, kNo, kOther };

struct MessageBoxRequest {
  std::wstring text;
  std::wstring title;
  Buttons buttons = Buttons::kOk;
  DefaultButton default_button = DefaultButton::kFirst;
  Icon icon = Icon::kNone;

  bool operator==(const MessageBoxRequest&) const = default;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Modal: returns the button the operator pressed once the box is closed.
  virtual Pressed Show(const MessageBoxRequest& request) = 0;
};

// The mouse pointer over all of the program's windows, message boxes included.
class BusyPointer {
 public:
  virtual ~BusyPointer() = default;
  virtual void SetHourglass() = 0;
  virtual void SetDefault() = 0;
};

}  // namespace platform
