#pragma once

#include <QString>

#include "records/DocumentParameter.h"

namespace Wendrift {

class DocumentStore;

// The options modal's working copy: the parameter as the modal found it and the copy its
// controls edit. Only Done writes it back. Main thread only.
struct ParamOptionsDraft {
  DocumentParameter original;
  DocumentParameter draft;

  // Writes `draft` as the tab's definition of its id. A changed type first drops the live value
  // of the draft's name (in memory and its "__param_live" rows, queued behind earlier writes)
  // and asks for the debounced auto-run, so that the next run binds the new type's default.
  void commit(DocumentStore& store, const QString& tabID) const;
};

}  // namespace Wendrift
