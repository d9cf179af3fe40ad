// A small JSON writer: objects, arrays, strings, numbers, switches and null,
// indented two spaces a level. It knows nothing of what it writes; the metadata
// of a run (planet/info.cpp) is its one user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace faultmap {

/// Builds one JSON document in memory. Calls must form a document: a value at
/// the top, a Key before each value inside an object; the writer does not check
/// the nesting beyond putting commas and line ends where they go.
class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  /// The name of the next value in an object.
  void Key(std::string_view key);
  /// A string: '"', '\\' and control characters escaped, UTF-8 passed through,
  /// every byte that is not part of a well-formed UTF-8 sequence as U+FFFD.
  void String(std::string_view text);
  void Integer(std::int64_t value);
  /// In the fewest digits that read back as the same double; NaN and the
  /// infinities, which JSON has no word for, as null.
  void Number(double value);
  void Bool(bool value);
  void Null();

  /// The document so far; after the last End*, ending in a line end.
  const std::string& text() const { return text_; }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();

  std::string text_;
  // One entry a level: whether it has a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

/// The escaped body of a JSON string (without its quotes), as String writes it.
std::string JsonEscaped(std::string_view text);

}  // namespace faultmap
