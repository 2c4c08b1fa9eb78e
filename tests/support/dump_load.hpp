#pragma once
// Every dump file that a run writes and calls finished (exit 0, or 1 with
// row errors) must load to its end with the stock mariadb client: one
// refused statement stops the client, and every later table is lost.
//
//   #include "support/dump_load.hpp"
//   tarnwell::test::expect_dump_loads(file, database);  // into a database of the test's
//   tarnwell::test::expect_dump_loads(file);            // into a throwaway one
//
// The client runs as load_with_client runs it (statements from standard
// input, stopping at the first error).

#include <gtest/gtest.h>

#include <string>

#include "support/mysql_client.hpp"
#include "support/mysql_database.hpp"

namespace tarnwell::test {

// Loads `file` with the mariadb client into `database`, which must exist
// (empty: the file names its own database). A non-zero exit or an ERROR
// line fails the test (non-fatally) with the client's output; gives whether
// the whole file loaded.
inline bool expect_dump_loads(const std::string& file, const std::string& database) {
    std::string output;
    const int code = load_with_client(file, database, output);
    const bool loaded = code == 0 && output.find("ERROR") == std::string::npos;
    EXPECT_TRUE(loaded) << "the dump " << file << " did not load to its end (exit " << code
                        << "):\n"
                        << output;
    return loaded;
}

// The same into a database made for the load and dropped afterwards.
inline bool expect_dump_loads(const std::string& file) {
    mysql_database scratch("load_", "dump");
    mysql_client().run("CREATE DATABASE `" + scratch.name() + "`");
    return expect_dump_loads(file, scratch.name());
}

}  // namespace tarnwell::test
