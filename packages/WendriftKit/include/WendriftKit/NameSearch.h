#pragma once

#include <QString>

namespace WendriftKit {

// Whether `text` contains `query` once both are in NFC and case-folded (full Unicode folding, so
// "STRASSE" finds "straße"). The query is used as typed: a leading or trailing space counts, and
// an empty query matches everything. Any thread.
bool searchMatches(const QString& text, const QString& query);

// The folded NFC form that searchMatches compares; for lists that fold their names once.
QString searchFolded(const QString& text);

}  // namespace WendriftKit
