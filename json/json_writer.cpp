/*
 * Text is appended to a single string as the calls arrive, with no tree kept in between. Keys,
 * values and opening brackets first pass through BeforeValue, which decides on comma, line end and
 * indent from two pieces of state: a stack with one flag for each open bracket, and a flag saying
 * that a key was just written. Open pushes a level and Close pops it, so the stack's depth is also
 * the indent. Keys and strings share JsonEscaped, which copies, escapes or replaces byte by byte.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace faultmap {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // After E0 a second byte below A0 would be overlong, and after ED one above 9F would be a
    // surrogate: ED A0 80 fails here.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + n > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string JsonEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        // Stepping one byte, not the whole failed sequence, lets a valid character right after a
        // bad byte survive.
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

void JsonWriter::NewLine() {
  text_ += '\n';
  text_.append(2 * has_member_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  // The key already wrote the comma and indent for this member, so its value follows on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;
  if (has_member_.back()) text_ += ',';
  has_member_.back() = true;
  NewLine();
}

void JsonWriter::Open(char bracket) {
  // This must precede the push, because the comma belongs to the enclosing level.
  BeforeValue();
  text_ += bracket;
  has_member_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  // Read before the pop; the line end comes after it, so the bracket gets the parent's indent and
  // an empty level stays "{}".
  const bool any = !has_member_.empty() && has_member_.back();
  if (!has_member_.empty()) has_member_.pop_back();
  if (any) NewLine();
  text_ += bracket;
  if (has_member_.empty()) text_ += '\n';
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  text_ += '"' + JsonEscaped(key) + "\": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  text_ += '"' + JsonEscaped(text) + '"';
}

void JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Number(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    text_ += "null";
    return;
  }
  char digits[32];
  // The longest shortest-form double takes 24 characters, so 32 suffice.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_.append(digits, end);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
}

}  // namespace faultmap
