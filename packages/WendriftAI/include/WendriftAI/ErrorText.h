#pragma once
#include <QString>
#include <exception>

namespace WendriftAI {

// The text shown to the user for an error: the sentence of a WendriftKit::UserFacingError when it
// has one, otherwise the generic description (`what()` when it says anything, else the generic
// sentence "The operation couldn’t be completed."). Thread-safe.
QString userMessage(const std::exception& error);
// The same for a caught exception of any type (`catch (...)` with std::current_exception()); an
// exception that is not a std::exception, or a null pointer, gives the generic sentence.
QString userMessage(std::exception_ptr error);

// A model provider's own message, tidied for showing inside an error text: trimmed, unquoted,
// runs of white space made one space, the first character upper-cased, and cut to 300 characters
// (grapheme clusters) followed by "…". May be empty. Thread-safe.
QString cleanProviderMessage(const QString& message);

}  // namespace WendriftAI
