#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace WendriftAI {

// Cuts a streamed response body into its lines as the chunks arrive. A line ends at LF; one CR
// right before it (or before the end of the body) is dropped, a lone CR stays in the line. The
// bytes of an unfinished line wait for the next chunk and a line is decoded only once whole, so a
// UTF-8 sequence cut between two chunks comes out intact; ill-formed sequences become U+FFFD.
// Lines are UTF-8. The splitter knows nothing of the event grammar: blank, comment and "event:"
// lines come out as they are.
class SSELineSplitter {
 public:
  // A line longer than this ends the response: a server that never sends LF would otherwise grow
  // the buffer without end. The splitter holds at most this plus one chunk.
  static constexpr std::size_t kMaxLineBytes = std::size_t(16) * 1024 * 1024;

  // Appends the lines that `chunk` completes to `lines`, as views valid until the next call of
  // `feed` or `finish` (and, for a line wholly inside `chunk` and well-formed, a view into
  // `chunk` itself, only while it lives), so a reply's lines are not copied on their way to the
  // parser. Throws AIError::transport when a
  // line runs past kMaxLineBytes.
  void feed(std::string_view chunk, std::vector<std::string_view>& lines);
  // The same lines, copied.
  void feed(std::string_view chunk, std::vector<std::string>& lines);
  // The end of the body: its last line when it had no LF (valid until the next call).
  std::optional<std::string_view> finish();

  // How many bytes of an unfinished line are held.
  std::size_t pending() const { return m_pending.size(); }

 private:
  std::string_view keep(std::string_view bytes, bool checked);

  std::string m_pending;
  // The line completed from an earlier chunk's bytes, and the repaired copies of ill-formed
  // lines, that the views handed out last refer to.
  std::string m_joined;
  std::deque<std::string> m_repaired;
  std::vector<std::string_view> m_views;
};

// Whether `bytes` is strict UTF-8: no overlongs, no surrogates, nothing past U+10FFFF.
bool isWellFormedUTF8(std::string_view bytes);

// `bytes` as well-formed UTF-8: unchanged when it already is, otherwise each ill-formed sequence
// replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// The payload of a "data:" line (one leading space dropped), or nothing for any other line.
std::optional<std::string_view> eventData(std::string_view line);

}  // namespace WendriftAI
