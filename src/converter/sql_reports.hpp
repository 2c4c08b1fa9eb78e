#pragma once
// Reporting of the MySQL database's operations that go on after a failure
// (foreign keys, views) through the process's error handler.

#include "sql/sql_db.hpp"

// Each failure of a key or view of `database` reaches error_handler as a
// continuable error under its context ("Foreign key 'fk'", "View 'v'");
// what the handler raises (the user's Abort) ends the operation. The
// handler must exist while the database reports.
void report_through_error_handler(sql_database& database);
