#include "WendriftKit/LoggingParts.h"

#include <QByteArray>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace WendriftKit {

const QLoggingCategory& logCategory(const char* category) {
  // QLoggingCategory keeps a pointer to its name, so names are stored alongside and never move.
  struct Entry {
    QByteArray name;
    std::unique_ptr<QLoggingCategory> category;
  };
  static std::mutex mutex;
  static std::map<std::string, Entry> categories;
  std::lock_guard lock(mutex);
  auto [it, inserted] = categories.try_emplace(category);
  if (inserted) {
    it->second.name = QByteArray("com.wendrift.app.") + category;
    it->second.category = std::make_unique<QLoggingCategory>(it->second.name.constData());
  }
  return *it->second.category;
}

}  // namespace WendriftKit

namespace WendriftKit {

Signpost::Signpost(const QLoggingCategory& category, const char* name)
    : m_category(category), m_name(name), m_start(std::chrono::steady_clock::now()) {}

Signpost::~Signpost() { end(); }

void emitSignpostEvent(const char* name, const QString& message) {
  qCDebug(logCategory("signpost")).noquote() << name << message;
}

std::chrono::nanoseconds Signpost::end() {
  if (!m_ended) {
    m_ended = true;
    m_elapsed = std::chrono::steady_clock::now() - m_start;
    qCDebug(m_category).noquote() << m_name
                                  << QString::number(std::chrono::duration<double, std::milli>(m_elapsed).count(), 'f', 3)
                                  << "ms";
  }
  return m_elapsed;
}

}  // namespace WendriftKit
