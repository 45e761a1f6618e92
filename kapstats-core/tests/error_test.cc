#include "kapstats_core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace kapstats_core {
namespace {

TEST(Error, EveryKindHasItsFixedMessage) {
  struct Case {
    Error error;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {Error::config("Unknown db_type: oracle"), ErrorKind::Config,
       "Configuration error: Unknown db_type: oracle"},
      {Error::config(""), ErrorKind::Config, "Configuration error: "},
      {Error::database("no such table: x"), ErrorKind::Database,
       "Database error: no such table: x"},
      {Error::io(EACCES), ErrorKind::Io, "IO error: Permission denied (os error 13)"},
      {Error::io_text("stream did not contain valid UTF-8"), ErrorKind::Io,
       "IO error: stream did not contain valid UTF-8"},
      {Error::parse("bad"), ErrorKind::Parse, "Parse error: bad"},
      {Error::plugin("panel", ""), ErrorKind::Plugin, "Plugin error: panel: "},
      {Error::plugin_timeout("panel", 30), ErrorKind::PluginTimeout,
       "Plugin timeout: panel exceeded 30s"},
      {Error::plugin_timeout("rgd", 5), ErrorKind::PluginTimeout,
       "Plugin timeout: rgd exceeded 5s"},
      {Error::db_schema_failure("panel", "no column"), ErrorKind::DbSchemaFailure,
       "Plugin panel hit DB schema error: no column"},
      {Error::unsupported_kap_version(UINT32_MAX), ErrorKind::UnsupportedKapVersion,
       "KAP version 4294967295 not supported"},
      {Error::user_not_found("bob"), ErrorKind::UserNotFound, "User not found: bob"},
      {Error::user_lookup_failed("alice", 34), ErrorKind::UserLookupFailed,
       "User lookup failed for alice: errno 34"},
      {Error::user_lookup_failed("alice", -2), ErrorKind::UserLookupFailed,
       "User lookup failed for alice: errno -2"},
      {Error::chart("x"), ErrorKind::Chart, "Chart error: x"},
      {Error::migration("y"), ErrorKind::Migration, "Migration error: y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.kind, c.error.kind());
    EXPECT_EQ(c.message, c.error.message());
  }
}

TEST(Error, KindTagsFollowDeclarationOrder) {
  EXPECT_EQ(0, static_cast<int>(Error::config("").kind()));
  EXPECT_EQ(5, static_cast<int>(Error::plugin_timeout("p", 1).kind()));
  EXPECT_EQ(11, static_cast<int>(Error::migration("").kind()));
}

TEST(Error, FieldsStayTyped) {
  const Error timeout = Error::plugin_timeout("panel", 30);
  EXPECT_EQ("panel", timeout.fields<ErrorKind::PluginTimeout>().plugin_name);
  EXPECT_EQ(30u, timeout.fields<ErrorKind::PluginTimeout>().timeout_secs);
  const Error io = Error::io(ENOENT);
  EXPECT_EQ(ENOENT, io.fields<ErrorKind::Io>().code);
  EXPECT_EQ("No such file or directory", io.fields<ErrorKind::Io>().description);
  EXPECT_FALSE(Error::io_text("x").fields<ErrorKind::Io>().code.has_value());
}

TEST(Error, StructuralRendering) {
  struct Case {
    Error error;
    const char* rendering;
  };
  const Case cases[] = {
      {Error::config("say \"hi\"\n"), R"(Config("say \"hi\"\n"))"},
      {Error::plugin_timeout("panel", 30),
       R"(PluginTimeout { plugin_name: "panel", timeout_secs: 30 })"},
      {Error::user_lookup_failed("alice", 34),
       R"(UserLookupFailed { username: "alice", errno: 34 })"},
      {Error::plugin("p", "m"), R"(Plugin { plugin_name: "p", message: "m" })"},
      {Error::unsupported_kap_version(7), R"(UnsupportedKapVersion { version: 7 })"},
      {Error::io(EACCES), R"(Io(Os { code: 13, message: "Permission denied" }))"},
      {Error::io_text("bad"), R"(Io(Custom { message: "bad" }))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rendering);
    EXPECT_EQ(c.rendering, c.error.debug_string());
  }
}

TEST(OsErrorText, DescriptionThenCode) {
  EXPECT_EQ("No such file or directory (os error 2)", os_error_text(ENOENT));
}

}  // namespace
}  // namespace kapstats_core
