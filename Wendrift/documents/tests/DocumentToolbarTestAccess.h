#pragma once

// The tests' way to the query road's stand-ins, to watch the runs the chrome starts.
#include "documents/chrome/DocumentToolbar.h"

namespace Wendrift {

struct DocumentToolbarTestAccess {
  static QueryRunActions& queryActions() { return DocumentToolbar::queryActions(); }
};

}  // namespace Wendrift
