/*
 * The writer is checked through its finished text, compared whole, so a stray comma, space or line
 * end fails a test. Escaping is tried directly on JsonEscaped, nesting on one document that mixes
 * full and empty levels, and numbers as single array members.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace faultmap {
namespace {

TEST(JsonWriter, EscapesWhatJsonMustAndPassesUtf8Through) {
  struct Case {
    std::string text, escaped;
  };
  // The cases holding control bytes or a zero byte give an explicit length where needed: built
  // from a plain literal, "nul\0end" would stop after three characters and never test the zero.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x8D", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x8D"},
      // A lone continuation byte, a cut sequence, an overlong '/', a surrogate,
      // a code point past U+10FFFF: each bad byte is one U+FFFD.
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscaped(c.text), c.escaped) << c.text;
}

TEST(JsonWriter, NestsWithCommasAndIndents) {
  JsonWriter w;
  w.BeginObject();
  w.Key("name");
  w.String("earth");
  w.Key("sides");
  w.BeginArray();
  w.Integer(640);
  w.Integer(-320);
  w.EndArray();
  w.Key("empty");
  // Opened and closed with no member between, this must print as "{}" on the key's line, and the
  // next key must still get its comma.
  w.BeginObject();
  w.EndObject();
  w.Key("none");
  w.BeginArray();
  w.EndArray();
  w.Key("flags");
  w.BeginObject();
  w.Key("yes");
  w.Bool(true);
  w.Key("no");
  w.Bool(false);
  w.Key("nothing");
  w.Null();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"earth\",\n"
            "  \"sides\": [\n"
            "    640,\n"
            "    -320\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"flags\": {\n"
            "    \"yes\": true,\n"
            "    \"no\": false,\n"
            "    \"nothing\": null\n"
            "  }\n"
            "}\n");
}

TEST(JsonWriter, NumbersInTheFewestDigitsThatReadBack) {
  struct Case {
    double value;
    const char* text;
  };
  // 360.0 / 7 needs 16 digits to read back as the same double, while 0.1 needs one; negative zero
  // keeps its sign.
  const Case cases[] = {
      {0.5625, "0.5625"},
      {0.1, "0.1"},
      {360.0 / 7, "51.42857142857143"},
      {-0.0, "-0"},
      {6371000.0, "6371000"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.BeginArray();
    w.Number(c.value);
    w.EndArray();
    EXPECT_EQ(w.text(), std::string("[\n  ") + c.text + "\n]\n");
  }
  // A number at the top level has no bracket to close, so no line end follows it. The lowest
  // 64-bit value has no positive counterpart, which would break a conversion that negates first.
  JsonWriter w;
  w.Integer(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(w.text(), "-9223372036854775808");
}

}  // namespace
}  // namespace faultmap
