#pragma once
#include <QLoggingCategory>
#include <chrono>

namespace WendriftKit {

// The logging category "com.wendrift.app.<category>". Categories live for the whole process;
// the reference stays valid. Thread-safe.
const QLoggingCategory& logCategory(const char* category);

// A named interval ("profile-switch", "tab-switch"): logs its duration in milliseconds at debug
// level in `category` when it ends (at `end()` or destruction, whichever comes first). Not
// thread-safe: one thread's scope; `name` must outlive the interval (a string literal).
class Signpost {
 public:
  Signpost(const QLoggingCategory& category, const char* name);
  ~Signpost();
  Signpost(const Signpost&) = delete;
  Signpost& operator=(const Signpost&) = delete;

  // Ends the interval now; later calls only return the duration measured then.
  std::chrono::nanoseconds end();

 private:
  const QLoggingCategory& m_category;
  const char* m_name;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::nanoseconds m_elapsed{0};
  bool m_ended = false;
};

// A named point of interest ("run-all") with a message, logged at debug level under
// "com.wendrift.app.signpost"; nothing while that level is off. `name` is a string literal.
void emitSignpostEvent(const char* name, const QString& message);

}  // namespace WendriftKit
