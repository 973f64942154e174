#include "WendriftKit/NameSearch.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace WendriftKit {

QString searchFolded(const QString& text) {
  const QString nfc = text.normalized(QString::NormalizationForm_C);
  if (nfc.isEmpty()) return nfc;
  const auto* source = reinterpret_cast<const UChar*>(nfc.utf16());
  // Full folding can lengthen a text (ß becomes ss); three times the length always suffices.
  std::vector<UChar> folded(std::size_t(nfc.size()) * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strFoldCase(folded.data(), int32_t(folded.size()), source, int32_t(nfc.size()),
                                       U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return nfc.toCaseFolded();
  return QString(reinterpret_cast<const QChar*>(folded.data()), length);
}

bool searchMatches(const QString& text, const QString& query) {
  if (query.isEmpty()) return true;
  return searchFolded(text).contains(searchFolded(query));
}

}  // namespace WendriftKit
