// A PostgreSQL table read through the source side, written as a dump file,
// loaded into MariaDB and read back: every value must arrive intact.

#include <gtest/gtest.h>

#include <cmath>
#include <pqxx/pqxx>

#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "sql/sql_dump.hpp"
#include "sql/sql_engine.hpp"
#include "sql_server.hpp"
#include "support/dump_load.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"

namespace {

// A PostgreSQL database for this test, dropped at its end.
class pg_database {
  public:
    // A unique name per instance keeps repeated or parallel runs apart, and the database is
    // created over a connection opened without a database name.
    pg_database() : name_(sql_test::unique_name("pg")) {
        pqxx::connection admin(tarnwell::test::pg_conninfo(login_));
        pqxx::nontransaction(admin).exec0("CREATE DATABASE " + admin.quote_name(name_));
    }
    // Errors while dropping are swallowed because this destructor may run while a failed assertion
    // unwinds the test.
    ~pg_database() {
        try {
            pqxx::connection admin(tarnwell::test::pg_conninfo(login_));
            pqxx::nontransaction(admin).exec0("DROP DATABASE IF EXISTS " + admin.quote_name(name_));
        } catch (...) {
        }
    }
    // Each call opens its own connection and commits, so the rows are visible to later
    // connections, the source engine's among them.
    void run(const std::string& sql) {
        pqxx::connection c(tarnwell::test::pg_conninfo(login_, name_));
        pqxx::work w(c);
        w.exec0(sql);
        w.commit();
    }
    // The returned result owns its rows, so it stays usable after this connection and transaction
    // end.
    pqxx::result rows(const std::string& sql) {
        pqxx::connection c(tarnwell::test::pg_conninfo(login_, name_));
        pqxx::read_transaction t(c);
        return t.exec(sql);
    }
    const std::string& name() const { return name_; }
    const tarnwell::test::server_login& login() const { return login_; }

  private:
    tarnwell::test::server_login login_ = tarnwell::test::pg_login();
    std::string name_;
};

TEST(pg_to_dump, a_postgresql_table_loads_into_mariadb_intact) {
    pg_database pg;
    // The rows cover each type's edges: zero and empty values, both bigint limits, and a
    // 30000-character text. They also hold quotes, a backslash, control characters and a character
    // beyond the basic plane, NULLs in every nullable column, a NaN double, and two names that
    // differ only in case.
    pg.run(R"(
        CREATE TABLE src (
            id serial PRIMARY KEY,
            name text UNIQUE,
            long_text varchar(30000),
            amount numeric(12,4),
            ratio double precision,
            flag boolean,
            data bytea,
            at timestamp(3),
            day date,
            clock time(3),
            big bigint
        );
        INSERT INTO src (id, name, long_text, amount, ratio, flag, data, at, day, clock, big)
        VALUES
            (0, 'zero', NULL, 0, 0, false, '', '2026-12-14 10:11:12.345', '2026-02-28',
             '23:59:58.5', 0),
            (1, E'it''s \\ a "q" \U0001F600\r\n\t', repeat('x', 30000), -12345678.1234,
             -1.25e-300, true, '\x00ff27'::bytea, '1999-01-01 00:00:00', '0001-01-01',
             '00:00:00', -9223372036854775808),
            (2, 'Name', '', 99999999.9999, 1.5, NULL, NULL, NULL, NULL, NULL, NULL),
            (3, 'name', 'é', NULL, 'NaN', NULL, NULL, NULL, NULL, NULL, 9223372036854775807);
    )");

    pgs_engine source_engine;
    source_engine.case_sensitive = true;
    source_engine.connect(pg.login().host, pg.login().user, pg.login().password, pg.name(),
                          static_cast<int>(pg.login().port));
    auto source = source_engine.open_db(tk_utf8_to_unicode(pg.name()), 161, L"");
    auto table = source->get_table(L"public.src", 0);

    sql_engine engine;
    engine.table_engine = L"InnoDB";
    temp_folder dir;
    const std::string mariadb_name = sql_test::unique_name("frompg");
    dump_options options;
    options.create_db = true;
    options.db_name = mariadb_name;
    const std::string path = dir.file("pg.sql");
    std::vector<std::string> reported;
    {
        // The block scope finishes and closes the dump before the file is loaded below.
        dmp_database dump(tk_utf8_to_unicode(path), options);
        auto writer = dump.create_table(L"src", table->schema, table->indexes);
        for (table->reset(); !table->is_eof(); table->next()) {
            udb_record* record = nullptr;
            // When reading a row raises a tk_exception, its message is kept and the read is
            // repeated, so the row is still written. Any such report would break the count of one
            // checked later.
            try {
                record = table->get_item();
            } catch (const tk_exception& e) {
                reported.push_back(e.what());
                record = table->get_item();
            }
            // The catch sits around each record, so a non-finite value stops only that append and
            // the loop goes on to the next row.
            try {
                writer->append_record(*record);
            } catch (const ole_nonfinite_exception& e) {
                reported.push_back(e.detail());
            }
        }
        static_cast<dmp_recordset&>(*writer).finish();
        writer.reset();
        // The unique text key is a hash key on MariaDB only: reported.
        EXPECT_EQ(dump.take_reports().size(), 1u);
        dump.close();
    }
    // the NaN of row 3 was written as NULL and reported
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("ratio"), std::string::npos) << reported[0];

    // Nothing can be compared if the dump fails to load into MariaDB, so the test stops here.
    ASSERT_TRUE(tarnwell::test::expect_dump_loads(path, ""));
    sql_test::client my;
    // HEX(name) compares names byte for byte, and flag + 0 turns the boolean into 0 or 1 to match
    // flag::int on the PostgreSQL side.
    const auto got = my.rows(
        "SELECT id, HEX(name), long_text, amount, ratio, flag + 0, LOWER(HEX(data)), at, day, "
        "clock, big FROM `" +
        mariadb_name + "`.src ORDER BY id");
    const auto keys = my.value(
        "SELECT COUNT(*) FROM information_schema.statistics WHERE "
        "table_schema = '" +
        mariadb_name + "' AND non_unique = 0");
    // The database is dropped before any assertion below can return early and leave it behind.
    my.run("DROP DATABASE `" + mariadb_name + "`");
    EXPECT_EQ(keys, "2");  // the primary key and the unique text key both survive

    // Each column is formatted into the text MariaDB returns for it. Names become uppercase hex of
    // their UTF-8 bytes, data becomes lowercase hex, and the timestamp and time carry
    // milliseconds.
    const pqxx::result want = pg.rows(
        "SELECT id, upper(encode(convert_to(name, 'UTF8'), 'hex')), long_text, amount, ratio, "
        "flag::int, encode(data, 'hex'), to_char(at, 'YYYY-MM-DD HH24:MI:SS.MS'), day, "
        "to_char(clock, 'HH24:MI:SS.MS'), big FROM src ORDER BY id");
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
        for (int c = 0; c < 11; ++c) {
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
            const auto& field = want[static_cast<int>(r)][c];
            const auto& mine = got[r][static_cast<std::size_t>(c)];
            // A source NaN must arrive as NULL. This is checked before the NULL rule because
            // PostgreSQL holds NaN as a value, not as NULL.
            if (c == 4 && !field.is_null() && std::isnan(field.as<double>())) {
                EXPECT_FALSE(mine.has_value());
                continue;
            }
            if (field.is_null()) {
                EXPECT_FALSE(mine.has_value()) << *mine;
                continue;
            }
            ASSERT_TRUE(mine.has_value());
            const std::string text = field.c_str();
            // The double is compared as a number rather than as text, so two different printings
            // of the same value, such as -1.25e-300, still match.
            if (c == 4)
                EXPECT_EQ(std::stod(*mine), field.as<double>());
            else
                EXPECT_EQ(*mine, text);
        }
    }
}

}  // namespace
