/*
 * Routes each failure the database reports to the process's error handler, under its context, as a
 * continuable error.
 */
#include "converter/sql_reports.hpp"

#include "converter/error_handler.hpp"

void report_through_error_handler(sql_database& database) {
    database.set_reporter([](const std::wstring& context, const tk_exception& e) {
        error_handler& handler = error_handler::instance();
        handler.set_context(context);
        handler.handle(e, 0);
    });
}
