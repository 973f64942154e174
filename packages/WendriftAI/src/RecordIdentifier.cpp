#include "WendriftAI/RecordIdentifier.h"

#include <QRandomGenerator>
#include <QStringList>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace WendriftAI {

namespace {

std::uint64_t unixMilliseconds(double unixSeconds) {
  const double milliseconds = std::round(unixSeconds * 1000.0);
  // 2^64 as a double; readings at or past it (and NaN, and negatives) have no millisecond count.
  constexpr double kLimit = 18446744073709551616.0;
  if (!(milliseconds >= 0.0) || milliseconds >= kLimit) return 0;
  return static_cast<std::uint64_t>(milliseconds);
}

// The text of a version-7 UUID from its millisecond count and ten random bytes' worth of words.
QString uuidV7Text(std::uint64_t milliseconds, const std::array<quint32, 3>& random) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(milliseconds >> (8 * (5 - i)));
  for (std::size_t i = 6; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(random[(i - 6) / 4] >> (8 * ((i - 6) % 4)));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x70);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  QString text(36, Qt::Uninitialized);
  QChar* out = text.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = u'-';
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

double nowUnixSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

}  // namespace

QString uuidV7String(double unixSeconds) {
  // QRandomGenerator::system() reads the kernel's secure source (getrandom, or the CPU's).
  std::array<quint32, 3> random{};
  QRandomGenerator::system()->fillRange(random.data(), random.size());
  return uuidV7Text(unixMilliseconds(unixSeconds), random);
}

QStringList uuidV7Strings(qsizetype count) {
  QStringList ids;
  if (count <= 0) return ids;
  ids.reserve(count);
  const std::uint64_t milliseconds = unixMilliseconds(nowUnixSeconds());
  // One secure seeding for the lot: a read of the system's source per identifier is slow where
  // the CPU's random instruction is (under some virtual machines, about a microsecond a read).
  QRandomGenerator random = QRandomGenerator::securelySeeded();
  std::array<quint32, 3> words{};
  for (qsizetype i = 0; i < count; ++i) {
    random.fillRange(words.data(), words.size());
    ids.append(uuidV7Text(milliseconds, words));
  }
  return ids;
}

QString uuidV7String() { return uuidV7String(nowUnixSeconds()); }

}  // namespace WendriftAI
