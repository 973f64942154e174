#include "documents/run/DocumentRuns.h"

#include "documents/run/DocumentRunHost.h"

namespace Wendrift {

DocumentRuns::DocumentRuns(DocumentRunHost& document) : m_document(document) {}

DocumentStoreHost* DocumentRuns::app() const {
  return m_document.app();
}

}  // namespace Wendrift
