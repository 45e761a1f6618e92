// The PostgreSQL and MariaDB client libraries, loaded when a connection first needs them. Loading
// them with the program would cost every run, SQLite ones included, more than the run itself:
// libpq brings TLS, Kerberos and LDAP libraries, each mapped and relocated at start.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>

#include <string>

#include <tl/expected.hpp>

#include "kapstats_core/shared_library.h"

namespace kapstats_db {

// The shared objects the headers above belong to, by their sonames.
inline constexpr const char* LIBPQ_SONAME = "libpq.so.5";
inline constexpr const char* LIBMARIADB_SONAME = "libmariadb.so.3";

// The client functions the connections call, each with the header's own type.
// clang-format off
#define KAPSTATS_LIBPQ_FUNCTIONS(X) \
  X(PQclear)                        \
  X(PQconnectdbParams)              \
  X(PQconsumeInput)                 \
  X(PQerrorMessage)                 \
  X(PQfinish)                       \
  X(PQflush)                        \
  X(PQfname)                        \
  X(PQftype)                        \
  X(PQgetResult)                    \
  X(PQgetisnull)                    \
  X(PQgetvalue)                     \
  X(PQisBusy)                       \
  X(PQnfields)                      \
  X(PQntuples)                      \
  X(PQresultErrorField)             \
  X(PQresultStatus)                 \
  X(PQsendQueryParams)              \
  X(PQserverVersion)                \
  X(PQsetSingleRowMode)             \
  X(PQsetnonblocking)               \
  X(PQsocket)                       \
  X(PQstatus)

#define KAPSTATS_LIBMARIADB_FUNCTIONS(X) \
  X(mysql_close)                         \
  X(mysql_errno)                         \
  X(mysql_error)                         \
  X(mysql_fetch_fields)                  \
  X(mysql_free_result)                   \
  X(mysql_get_socket)                    \
  X(mysql_get_timeout_value_ms)          \
  X(mysql_init)                          \
  X(mysql_num_fields)                    \
  X(mysql_optionsv)                      \
  X(mysql_real_connect_cont)             \
  X(mysql_real_connect_start)            \
  X(mysql_real_query)                    \
  X(mysql_stmt_attr_set)                 \
  X(mysql_stmt_bind_param)               \
  X(mysql_stmt_bind_result)              \
  X(mysql_stmt_close)                    \
  X(mysql_stmt_error)                    \
  X(mysql_stmt_execute)                  \
  X(mysql_stmt_fetch)                    \
  X(mysql_stmt_init)                     \
  X(mysql_stmt_prepare)                  \
  X(mysql_stmt_result_metadata)          \
  X(mysql_stmt_store_result)
// clang-format on

struct Libpq {
  KAPSTATS_LIBPQ_FUNCTIONS(KAPSTATS_LIBRARY_FUNCTION)
};

struct Libmariadb {
  KAPSTATS_LIBMARIADB_FUNCTIONS(KAPSTATS_LIBRARY_FUNCTION)
};

// The library's functions, loaded once per process (later calls return the same table or the
// same failure): "Cannot load libpq.so.5: <the loader's reason>".
tl::expected<const Libpq*, std::string> load_libpq();
tl::expected<const Libmariadb*, std::string> load_libmariadb();

}  // namespace kapstats_db
