/*
 * Pins down how the panel helper's answers are read, without running a helper. Literal JSON goes
 * to the two readers, and the tests compare the records or the complete error text, including line
 * and column. Changing a field order, a message or the way offsets are counted therefore shows up
 * here.
 */
#include "kapstats_plugins/panelink.h"

#include <gtest/gtest.h>

namespace kapstats_plugins {
namespace {

TEST(ReadNameList, ArraysOfStringsOnly) {
  // White space around and inside the document is allowed, and an empty array is a valid answer.
  EXPECT_EQ(std::vector<std::string>{}, read_name_list("admins", " [ ] \n").value());
  EXPECT_EQ((std::vector<std::string>{"root", "admin", "ünï"}),
            read_name_list("admins", R"(["root","admin","ünï"])").value());
  struct Case {
    const char* text;
    const char* failure;
  };
  // The column is the one just past the offending value: null fills columns 1 to 4 and is reported
  // at 5. The third case shows that columns start again after a line break.
  const Case cases[] = {
      {"null",
       "failed to parse admins JSON: invalid type: null, expected a sequence at line 1 column 5"},
      {"[\"a\",null]",
       "failed to parse admins JSON: invalid type: null, expected a string at line 1 column 10"},
      {"[\"a\",\n 7]",
       "failed to parse admins JSON: invalid type: integer, expected a string at line 2 column 4"},
      {"{}",
       "failed to parse admins JSON: invalid type: map, expected a sequence at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.failure, read_name_list("admins", c.text).error());
  }
  // Syntax errors: the parser's own description, with the line and column.
  for (const char* text : {"", "[\"a\"] x", "[\"a\"", "\xEF\xBB\xBF[]"}) {
    // An empty text, something after the document, an unclosed array and a byte order mark in
    // front. The wording belongs to the parser, so the checks look just for the prefix and the
    // line.
    SCOPED_TRACE(text);
    const std::string failure = read_name_list("reseller-users", text).error();
    EXPECT_EQ(0u, failure.find("failed to parse reseller-users JSON: ")) << failure;
    EXPECT_NE(std::string::npos, failure.find("line 1")) << failure;
  }
}

const char* const ALICE =
    R"({"uid":1001,"username":"alice","email":"a@example.com","domain":"alice.example",)"
    R"("locale":"en","reseller":"res1","display_name":"Alice"})";

TEST(ReadUserLookupResult, ObjectsArraysAndUnknownKeys) {
  // Mixes both record forms: alice is an object, bob an array in field order. Unknown keys are
  // skipped whatever they hold, and "zz" may even appear twice, because the duplicate check covers
  // known fields.
  const std::string text = std::string(R"({"extra":{"x":[1,{"y":2}]},"users":[)") + ALICE +
                           R"(,[-5,"bob","","","en","",""]],"unresolved":[{"uid":0,"reason":)"
                           R"("system"},[9,"gone"]],"zz":1,"zz":2})";
  tl::expected<UserLookupResult, std::string> result = read_user_lookup_result(text);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(2u, result->users.size());
  EXPECT_EQ(1001, result->users[0].uid);
  EXPECT_EQ("alice", result->users[0].username);
  EXPECT_EQ("a@example.com", result->users[0].email);
  EXPECT_EQ("alice.example", result->users[0].domain);
  EXPECT_EQ("res1", result->users[0].reseller);
  EXPECT_EQ("Alice", result->users[0].display_name);
  EXPECT_EQ(-5, result->users[1].uid);
  EXPECT_EQ("bob", result->users[1].username);
  ASSERT_EQ(2u, result->unresolved.size());
  EXPECT_EQ("gone", result->unresolved[1].reason);
  EXPECT_TRUE(read_user_lookup_result(R"({"users":[],"unresolved":[]})"));
  // The outer record may be an array as well: users, then unresolved.
  EXPECT_TRUE(read_user_lookup_result("[[],[]]"));
}

TEST(ReadUserLookupResult, EveryFlawFailsTheWholeAnswer) {
  const std::string prefix = "failed to parse user-info-sys JSON: ";
  struct Case {
    std::string text;
    std::string description;
  };
  // The record is complete but for the email, so the error points just past the closing brace of
  // that user and not at the end of the document.
  const std::string without_email =
      R"({"users":[{"uid":1001,"username":"a","domain":"d","locale":"en","reseller":"r",)"
      R"("display_name":"A"}],"unresolved":[]})";
  // A missing field is reported at the end of its record, a duplicate just past the second key.
  // Numbers are reported one column further than other values: 12.0 fills columns 18 to 21 and
  // gives 23, while "1001" fills 18 to 23 and gives 24. 12.0 and 1e3 are refused although their
  // values are whole, and 9223372036854775808 is one above the largest signed 64-bit integer.
  const Case cases[] = {
      {"{}", "missing field `users` at line 1 column 3"},
      {R"({"users":[],"unresolved":[],"users":[]})", "duplicate field `users` at line 1 column 36"},
      {without_email, "missing field `email` at line 1 column 99"},
      {R"({"users":[{"uid":12.0}],"unresolved":[]})",
       "invalid type: floating point, expected a 64-bit integer at line 1 column 23"},
      {R"({"users":[{"uid":"1001"}],"unresolved":[]})",
       "invalid type: string, expected a 64-bit integer at line 1 column 24"},
      {R"({"users":[{"uid":1e3}],"unresolved":[]})",
       "invalid type: floating point, expected a 64-bit integer at line 1 column 22"},
      {R"({"users":[{"uid":9223372036854775808}],"unresolved":[]})",
       "invalid type: integer, expected a 64-bit integer at line 1 column 38"},
      {R"({"users":[[1,"a","e","d","en","r"]],"unresolved":[]})",
       "invalid length 6, expected struct UserInfo with 7 elements at line 1 column 35"},
      {R"({"users":[{"uid":1,"username":null}],"unresolved":[]})",
       "invalid type: null, expected a string at line 1 column 35"},
      {R"({"users":null,"unresolved":[]})",
       "invalid type: null, expected a sequence at line 1 column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // These texts are shorter than 200 bytes, so the excerpt repeats them in full.
    EXPECT_EQ(prefix + c.description + ": output=" + c.text,
              read_user_lookup_result(c.text).error());
  }
  const std::string trailing = std::string(R"({"users":[],"unresolved":[]} x)");
  const std::string failure = read_user_lookup_result(trailing).error();
  EXPECT_EQ(0u, failure.find(prefix)) << failure;
  // The document itself ends at column 28; the stray x stands at column 30.
  EXPECT_NE(std::string::npos, failure.find("column 30")) << failure;
}

TEST(ReadUserLookupResult, QuotesAtMost200BytesOfTheAnswer) {
  // The bracket and 198 spaces make 199 bytes, so "é" takes bytes 200 and 201. The array isn't
  // closed, which makes the parse fail.
  std::string text = "[" + std::string(198, ' ') + "\xC3\xA9" + std::string(100, ' ');
  const std::string failure = read_user_lookup_result(text).error();
  // 9 is the length of ": output=", leaving just the quoted part.
  const std::string quoted = failure.substr(failure.find(": output=") + 9);
  EXPECT_EQ(text.substr(0, 199), quoted);  // the 200th byte would split "é"
}

TEST(UserInfoSys, AnEmptyListRunsNothing) {
  // The empty list returns before the helper is started, so this passes on a machine without one.
  tl::expected<UserLookupResult, std::string> result = user_info_sys(panelink_helper(), {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->users.empty());
  EXPECT_TRUE(result->unresolved.empty());
}

}  // namespace
}  // namespace kapstats_plugins
