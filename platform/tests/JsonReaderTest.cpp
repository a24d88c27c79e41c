/*
 * Checks how JSON replies are parsed and how their fields are read. Parsing gives an empty result
 * for bad text, while the typed getters return a default or an empty value for a missing or null
 * field and throw JsonTypeError for a type they can't read.
 */
#include "JsonReader.h"

#include <gtest/gtest.h>

namespace {

using platform::JsonReader;
using platform::JsonTypeError;

TEST(JsonReader, ParsesObjectsOnly) {
  EXPECT_TRUE(JsonReader::parse(R"({"command": "login"})"));
  for (const char* text : {"", "not json", "[1]", "1", "\"text\"", "{\"a\": }", "{} trailing"}) {
    EXPECT_FALSE(JsonReader::parse(text)) << text;
  }
  // The object itself is one level, so 63 arrays inside it make 64, the deepest accepted, and 64
  // arrays make 65.
  const std::string deepest = std::string(63, '[') + std::string(63, ']');
  EXPECT_TRUE(JsonReader::parse("{\"a\": " + deepest + "}"));
  const std::string tooDeep = std::string(64, '[') + std::string(64, ']');
  EXPECT_FALSE(JsonReader::parse("{\"a\": " + tooDeep + "}"));
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(JsonReader::parse("{\"a\": \"" + std::string(100, '[') + "\\\"\"}"));
}

// Fractions are cut towards zero, a text gives its leading number after blanks, and values too
// large stop at INT_MAX. The flag is not just a nonzero integer: "yes" reads as 0 and still as
// true.
TEST(JsonReader, IntegersAndBooleansAsThePlatformReadsThem) {
  const auto reply = JsonReader::parse(R"({"one": 1, "text": "1", "true": true, "real": 1.9, "negative": -1.9,
      "lead": " -12abc", "none": "abc", "null": null, "yes": "yes", "zero": "0", "two": 2, "huge": 1e30,
      "big": 99999999999, "list": [1], "object": {}})");
  ASSERT_TRUE(reply);
  struct Case {
    const char* key;
    int integer;
    bool flag;
  };
  const Case cases[] = {
      {"one", 1, true},    {"text", 1, true},  {"true", 1, true},       {"real", 1, true},      {"negative", -1, true},
      {"lead", -12, true}, {"none", 0, false}, {"null", 0, false},      {"absent", 0, false},   {"yes", 0, true},
      {"zero", 0, false},  {"two", 2, true},   {"huge", INT_MAX, true}, {"big", INT_MAX, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.key);
    EXPECT_EQ(reply->intValue(test.key), test.integer);
    EXPECT_EQ(reply->boolValue(test.key), test.flag);
  }
  EXPECT_THROW(reply->intValue("list"), JsonTypeError);
  EXPECT_THROW(reply->boolValue("object"), JsonTypeError);
}

// A null field counts as present for has(), yet its text is empty like that of an absent one.
TEST(JsonReader, TextsArraysAndObjectsCheckTheirType) {
  const auto reply = JsonReader::parse(
      R"({"command": "login", "result": 1, "contacts": [{"id": 3}], "settings": {"interval": 5000}, "error": null})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->has("error"));
  EXPECT_FALSE(reply->has("absent"));
  EXPECT_EQ(reply->text("command"), "login");
  EXPECT_EQ(reply->text("error"), std::nullopt);
  EXPECT_EQ(reply->text("absent"), std::nullopt);
  EXPECT_EQ(reply->array("contacts")->size(), 1u);
  EXPECT_EQ(reply->member("settings")->intValue("interval"), 5000);
  // Caught by hand instead of with EXPECT_THROW, so that the message can be compared too.
  try {
    reply->text("result");
    FAIL() << "a number read as a text";
  } catch (const JsonTypeError& error) {
    EXPECT_STREQ(error.what(), "\"result\" is number, not a text");
  }
  EXPECT_THROW(reply->array("settings"), JsonTypeError);
  EXPECT_THROW(reply->member("contacts"), JsonTypeError);
}

}  // namespace
