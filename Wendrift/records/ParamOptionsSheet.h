#pragma once

#include <QString>

namespace Wendrift {

// Which parameter's options editor is open: the model holds at most one at a time.
struct ParamOptionsSheet {
  QString tabID;
  QString paramID;

  bool operator==(const ParamOptionsSheet&) const = default;
};

}  // namespace Wendrift
