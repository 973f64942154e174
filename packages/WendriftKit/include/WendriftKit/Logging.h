#pragma once
#include <QLoggingCategory>

namespace WendriftKit {

// The logging category "com.wendrift.app.<category>". Categories live for the whole process;
// the reference stays valid. Thread-safe.
const QLoggingCategory& logCategory(const char* category);

}  // namespace WendriftKit
