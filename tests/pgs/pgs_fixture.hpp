#pragma once
// The fixture database of the PostgreSQL source tests: created on first use,
// once per test program run, under a unique name, with a login role that
// may read only part of it; both are dropped when the program ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "support/test_servers.hpp"

namespace pgs_test {

struct fixture_info {
    std::string database;
    std::string reader;           // a role that may not read table "secret"
    std::string reader_password;  // holds a blank, a quote and a backslash
};

// The fixture, created at the first call.
const fixture_info& fixture();

// Runs SQL as the test server's superuser in the fixture database.
void admin_exec(const std::string& sql);

// An engine connected to the fixture database as the test server's user,
// case-sensitive as the converter sets it.
struct connected_engine {
    connected_engine();
    std::unique_ptr<pgs_database> open(const std::wstring& schema_pattern = L"");

    pgs_engine engine;
};

}  // namespace pgs_test
