#pragma once
#include <QString>
#include <QStringList>

namespace WendriftAI {

// A new record identifier: a version-7 UUID (48 bits of Unix milliseconds from the wall clock,
// then random bits from the system's secure source) in canonical upper-case text, 8-4-4-4-12
// hexadecimal digits (36 characters). Identifiers made in the same millisecond share their first
// 12 digits and are otherwise in random order; there is no counter. A wall clock before 1970 (or
// a reading that is not a finite number) gives a millisecond count of 0. Never fails.
// Thread-safe.
QString uuidV7String();

// The same for a given wall-clock reading in seconds since 1970-01-01 00:00 UTC.
QString uuidV7String(double unixSeconds);

// `count` new identifiers (none for a count of 0 or less) for the wall clock's reading now, their
// random bits from one generator seeded once from the system's secure source: for many ids at
// once (a notebook's cells), not for secrets. Distinct with the odds of 80 random bits each.
QStringList uuidV7Strings(qsizetype count);

}  // namespace WendriftAI
