// Keys and indexes MySQL refuses as PostgreSQL has them, through the server
// and through a dump file loaded by the mariadb client: the table is still
// created, no value is cut to fit a key, and every key not kept as it was
// is reported with its table.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// The keys of a table in byte order of their names, one text each:
// "name unique|non-unique [hash] (col, col(prefix))".
std::vector<std::string> keys_of(const std::string& db, const std::string& table) {
    my_client my;
    std::vector<std::string> out;
    // Reads one row per index from information_schema.statistics and groups them by name,
    // uniqueness and type, so each key becomes one text. Columns are joined in seq_in_index order,
    // and a sub_part prefix length is appended in parentheses when one is set. ORDER BY BINARY
    // sorts by bytes, so upper-case names such as "PRIMARY" come before lower-case ones.
    for (const auto& r : my.rows(
             "SELECT CONCAT(index_name, IF(non_unique = 0, ' unique', ' non-unique'), "
             "IF(index_type = 'HASH', ' hash', ''), ' (', GROUP_CONCAT(CONCAT(column_name, "
             "IFNULL(CONCAT('(', sub_part, ')'), '')) ORDER BY seq_in_index SEPARATOR ', '), ')') "
             "FROM information_schema.statistics WHERE table_schema = '" +
             db + "' AND table_name = '" + table +
             "' GROUP BY index_name, non_unique, index_type ORDER BY BINARY index_name"))
        out.push_back(*r[0]);
    return out;
}

// Gives one column as its type, then " null" or " not null", then a space and the extra field.
// When extra is empty the text ends in a space, as in "int(11) null ", and the checks below rely
// on that exact form.
std::string column_type(const std::string& db, const std::string& table,
                        const std::string& column) {
    my_client my;
    return my.value(
        "SELECT CONCAT(column_type, IF(is_nullable = 'YES', ' null', ' not null'), ' ', extra) "
        "FROM information_schema.columns WHERE table_schema = '" +
        db + "' AND table_name = '" + table + "' AND column_name = '" + column + "'");
}

// A serial column that is not first in its key is made auto_increment and is given a non-unique
// index of its own, named after the column. A plain sequence default on a nullable column is not
// made auto_increment.
TEST(AutoIncrement, ASerialOutsideTheFirstPlaceOfAKeyGetsAnIndexOfItsOwn) {
    pg_database pg("auto");
    pg.run(R"(
        CREATE TABLE payment (
            payment_id serial,
            payment_date date NOT NULL,
            amount integer,
            PRIMARY KEY (payment_date, payment_id)
        ) PARTITION BY RANGE (payment_date);
        CREATE TABLE payment_2024 PARTITION OF payment
            FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
        INSERT INTO payment (payment_date, amount) VALUES ('2024-02-01', 5), ('2024-03-01', 7);
        CREATE TABLE order_line (order_id integer, line_no serial, PRIMARY KEY (order_id, line_no));
        INSERT INTO order_line (order_id) VALUES (1), (1), (2);
        CREATE TABLE tagged (tag integer, id serial, UNIQUE (tag, id));
        INSERT INTO tagged (tag) VALUES (3), (NULL);
        -- A nullable column with a sequence default keeps its NULLs.
        CREATE SEQUENCE loose_seq;
        CREATE TABLE loose (k integer PRIMARY KEY, n integer DEFAULT nextval('loose_seq'));
        INSERT INTO loose VALUES (1, NULL), (2, 1), (3, NULL);
    )");
    // Converts one source two ways, straight to the server and through a dump file. Every check
    // below that loops over c.databases applies to both results.
    my_database server("auto"), loaded("auto_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    // Exit code 0 here means the conversion reported nothing for these tables.
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    for (const auto& db : c.databases) {
        EXPECT_EQ(keys_of(db, "payment"),
                  (std::vector<std::string>{"PRIMARY unique (payment_date, payment_id)",
                                            "payment_id non-unique (payment_id)"}))
            << db;
        EXPECT_EQ(keys_of(db, "order_line"),
                  (std::vector<std::string>{"PRIMARY unique (order_id, line_no)",
                                            "line_no non-unique (line_no)"}))
            << db;
        // Byte order puts the added index "id" before "tagged_tag_id_key", because 'i' sorts below
        // 't'.
        EXPECT_EQ(
            keys_of(db, "tagged"),
            (std::vector<std::string>{"id non-unique (id)", "tagged_tag_id_key unique (tag, id)"}))
            << db;
        EXPECT_EQ(column_type(db, "payment", "payment_id"), "int(11) not null auto_increment")
            << db;
        // n stays nullable with an empty extra field, so the NULLs in rows 1 and 3 of loose
        // survive the conversion.
        EXPECT_EQ(column_type(db, "loose", "n"), "int(11) null ") << db;
    }
    // Both sides cast every value to text so the rows compare as plain strings.
    expect_same_rows(pg, "SELECT payment_id::text, payment_date::text FROM payment ORDER BY 1", c,
                     "SELECT CAST(payment_id AS CHAR), CAST(payment_date AS CHAR) FROM "
                     "`db`.payment ORDER BY 1");
    expect_same_rows(pg, "SELECT order_id::text, line_no::text FROM order_line ORDER BY 1, 2", c,
                     "SELECT CAST(order_id AS CHAR), CAST(line_no AS CHAR) FROM `db`.order_line "
                     "ORDER BY 1, 2");
    expect_same_rows(pg, "SELECT k::text, n::text FROM loose ORDER BY k", c,
                     "SELECT CAST(k AS CHAR), CAST(n AS CHAR) FROM `db`.loose ORDER BY k");
}

// Each key here is one MySQL cannot take as PostgreSQL has it. The expected exit code is 1, and
// the whole values must still arrive.
TEST(LongKeys, ValuesArriveWholeAndEveryKeyNotKeptAsItWasIsReported) {
    pg_database pg("long");
    std::string wide_columns, wide_list;
    // Builds 17 integer columns c1 to c17 and a unique key over all of them. Each column text
    // starts with ", " so it can follow "id integer". The list gets a separator only from i = 2
    // on, giving "c1", then "c1, c2", and so on.
    for (int i = 1; i <= 17; ++i) {
        wide_columns += ", c" + std::to_string(i) + " integer";
        wide_list += std::string(i > 1 ? ", " : "") + "c" + std::to_string(i);
    }
    // The first two tenant_key rows share their first 2999 characters and differ only in the last
    // one. Any key cut to a prefix would therefore refuse one of them, which is why whole-value
    // hash keys are expected.
    pg.run(R"(
        CREATE TABLE tenant_key (tenant integer, key text, PRIMARY KEY (tenant, key));
        INSERT INTO tenant_key VALUES (1, repeat('k', 3000)), (1, repeat('k', 2999) || 'x'),
                                      (2, 'short');
        CREATE TABLE doc (id integer PRIMARY KEY, body jsonb UNIQUE, note text);
        CREATE INDEX doc_note ON doc (note);
        INSERT INTO doc VALUES (1, jsonb_build_object('a', repeat('z', 5000)), repeat('n', 4000)),
                               (2, '[1, 2]', NULL);
        CREATE TABLE four (a varchar(255), b varchar(255), c varchar(255), d varchar(255),
                           UNIQUE (a, b, c, d));
        INSERT INTO four VALUES (repeat('a', 255), repeat('b', 255), repeat('c', 255), 'd');
        CREATE TABLE bin (b bytea PRIMARY KEY);
        INSERT INTO bin VALUES (decode(repeat('ab', 4000), 'hex'));
        CREATE TABLE wide (id integer)" +
           wide_columns + ", UNIQUE (" + wide_list + "));" + R"(
        INSERT INTO wide (c1, c17) VALUES (1, 17);
    )");
    my_database server("long"), loaded("long_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    // Server: the primary keys become unique hash keys; the dump also makes
    // non-unique prefix indexes for servers without them.
    EXPECT_EQ(c.server.code, 1) << c.server.out << c.server.err;
    // Both runs finish but report keys, so each exits with code 1.
    EXPECT_EQ(c.dump.code, 1) << c.dump.out << c.dump.err;
    for (const char* report :
         {"tenant_key: The primary key 'tenant_key_pkey' is created as the unique key "
          "'tenant_key_pkey' (USING HASH)",
          "bin: The primary key 'bin_pkey' is created as the unique key 'bin_pkey' (USING HASH)"})
        EXPECT_NE(c.server.out.find(report), std::string::npos) << c.server.out;
    // The dump reports every one of the five tables: its non-unique prefix indexes stand beside
    // hash keys.
    for (const char* table : {"tenant_key:", "doc:", "four:", "bin:", "wide:"})
        EXPECT_NE(c.dump.out.find(std::string(table) + " The "), std::string::npos)
            << table << c.dump.out;
    // doc_note is an ordinary index that only finds rows. Cutting it to a prefix changes no rule,
    // so it goes unreported.
    EXPECT_EQ(c.dump.out.find("doc_note"), std::string::npos) << c.dump.out;

    const std::string& on_server = c.databases[0];
    const std::string& from_dump = c.databases[1];
    EXPECT_EQ(keys_of(on_server, "tenant_key"),
              std::vector<std::string>{"tenant_key_pkey unique hash (tenant, key)"});
    // In the dump, the prefix index keeps the source name and the unique hash key takes the name
    // with "_unique" appended.
    EXPECT_EQ(keys_of(from_dump, "tenant_key"),
              (std::vector<std::string>{"tenant_key_pkey non-unique (tenant, key(767))",
                                        "tenant_key_pkey_unique unique hash (tenant, key)"}));
    EXPECT_EQ(keys_of(on_server, "doc"),
              (std::vector<std::string>{"PRIMARY unique (id)", "doc_body_key unique hash (body)",
                                        "doc_note non-unique (note(768))"}));
    // The four prefixes of 192 add up to 768. The unique hash key still covers the whole columns.
    EXPECT_EQ(
        keys_of(from_dump, "four"),
        (std::vector<std::string>{"four_a_b_c_d_key non-unique (a(192), b(192), c(192), d(192))",
                                  "four_a_b_c_d_key_unique unique hash (a, b, c, d)"}));
    EXPECT_EQ(keys_of(on_server, "four"),
              std::vector<std::string>{"four_a_b_c_d_key unique hash (a, b, c, d)"});
    // wide has no primary key, so its one key is the 17-column unique key, kept as a hash key.
    // rfind with position 0 checks that the name starts with "wide_c1_c2_".
    EXPECT_EQ(keys_of(on_server, "wide").size(), 1u);
    EXPECT_EQ(keys_of(on_server, "wide")[0].rfind("wide_c1_c2_", 0), 0u);
    EXPECT_NE(keys_of(on_server, "wide")[0].find(" unique hash (c1, c2,"), std::string::npos);
    EXPECT_EQ(keys_of(from_dump, "bin"),
              (std::vector<std::string>{"bin_pkey non-unique (b(3072))",
                                        "bin_pkey_unique unique hash (b)"}));
    for (const auto& db : c.databases) {
        // text and bytea become longtext and longblob. They are not null because they sit in
        // primary keys.
        EXPECT_EQ(column_type(db, "tenant_key", "key"), "longtext not null ") << db;
        EXPECT_EQ(column_type(db, "bin", "b"), "longblob not null ") << db;
    }
    // The long values are compared through md5 and length. CHAR_LENGTH counts characters as
    // PostgreSQL's length does, and `key` is quoted because it is a reserved word in MySQL.
    expect_same_rows(pg,
                     "SELECT tenant::text, md5(key), length(key)::text FROM tenant_key "
                     "ORDER BY 1, 2",
                     c,
                     "SELECT CAST(tenant AS CHAR), MD5(`key`), CAST(CHAR_LENGTH(`key`) AS CHAR) "
                     "FROM `db`.tenant_key ORDER BY 1, 2");
    expect_same_rows(pg, "SELECT id::text, md5(body::text), md5(note) FROM doc ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), MD5(body), MD5(note) FROM `db`.doc ORDER BY id");
    expect_same_rows(pg, "SELECT md5(b) FROM bin", c, "SELECT MD5(b) FROM `db`.bin");
    // The hash keys still refuse a duplicate.
    my_client my;
    // Inserting a copy of an existing row must fail, which shows the hash key still enforces
    // uniqueness.
    EXPECT_THROW(my.run("INSERT INTO `" + on_server + "`.tenant_key SELECT * FROM `" + on_server +
                        "`.tenant_key LIMIT 1"),
                 std::runtime_error);
}

// INCLUDE columns are dropped, a repeated column is kept once, and a plain index named "PRIMARY"
// is renamed. Of two unique index names that differ only in case, covered_b is the one renamed,
// with a numeric suffix.
TEST(IndexShapes, IncludedRepeatedAndPrimaryNamedColumnsAreKeptAsMySqlTakesThem) {
    pg_database pg("shapes");
    pg.run(R"(
        CREATE TABLE covered (a integer, b integer, w text, PRIMARY KEY (a) INCLUDE (b));
        CREATE UNIQUE INDEX covered_b ON covered (b) INCLUDE (w);
        CREATE INDEX "PRIMARY" ON covered (b, a, b);
        CREATE INDEX covered_w ON covered (w) INCLUDE (a);
        -- MySQL compares index names ignoring case: both keys stay unique.
        CREATE UNIQUE INDEX "COVERED_B" ON covered (b, a);
        INSERT INTO covered VALUES (1, NULL, repeat('w', 2000)), (2, 5, NULL);
    )");
    my_database server("shapes"), loaded("shapes_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    for (const auto& db : c.databases) {
        // Byte order gives COVERED_B, PRIMARY, PRIMARY00000, covered_b00000, covered_w. The index
        // on (b, a, b) keeps only its first b.
        EXPECT_EQ(
            keys_of(db, "covered"),
            (std::vector<std::string>{"COVERED_B unique (b, a)", "PRIMARY unique (a)",
                                      "PRIMARY00000 non-unique (b, a)", "covered_b00000 unique (b)",
                                      "covered_w non-unique (w(768))"}))
            << db;
        // b was only an INCLUDE column of the primary key, so it stays nullable, and row 1 holds
        // NULL in it.
        EXPECT_EQ(column_type(db, "covered", "b"), "int(11) null ") << db;
    }
    expect_same_rows(
        pg, "SELECT a::text, b::text, md5(w) FROM covered ORDER BY a", c,
        "SELECT CAST(a AS CHAR), CAST(b AS CHAR), MD5(w) FROM `db`.covered ORDER BY a");
}

// PostgreSQL's own keys of a table on columns over every row, in the form
// of keys_of.
std::vector<std::string> pg_column_keys(pg_database& pg, const std::string& table) {
    // Keeps only indexes with no expressions (indexprs IS NULL) and no WHERE clause (indpred IS
    // NULL), and names the primary key 'PRIMARY' as MySQL does. unnest WITH ORDINALITY keeps the
    // column order of indkey, and COLLATE "C" sorts by bytes like ORDER BY BINARY.
    std::vector<std::string> out;
    for (const auto& r :
         pg.rows("SELECT shown FROM (SELECT CASE WHEN x.indisprimary THEN 'PRIMARY' ELSE "
                 "i.relname::text END || "
                 "CASE WHEN x.indisunique THEN ' unique' ELSE ' non-unique' END || ' (' || "
                 "string_agg(a.attname::text, ', ' ORDER BY k.n) || ')' AS shown "
                 "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                 "CROSS JOIN LATERAL unnest(x.indkey) WITH ORDINALITY AS k(attnum, n) "
                 "JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum "
                 "WHERE x.indrelid = '" +
                 table +
                 "'::regclass AND x.indexprs IS NULL AND x.indpred IS NULL "
                 "GROUP BY x.indexrelid, x.indisprimary, i.relname, x.indisunique) keys "
                 "ORDER BY shown COLLATE \"C\""))
        out.push_back(*r[0]);
    return out;
}

// All three rows hold room 1 but only row 1 is active. A plain unique key on room would refuse
// rows 2 and 3, so the partial key cannot be kept as a column key.
TEST(KeysBeyondColumns, UniqueKeysOnExpressionsOrSomeRowsAndNullsNotDistinctAreReported) {
    pg_database pg("beyond");
    pg.run(R"(
        CREATE TABLE member (
            id integer PRIMARY KEY,
            email text,
            room integer,
            active boolean,
            badge integer,
            seat integer NOT NULL,
            CONSTRAINT member_badge UNIQUE NULLS NOT DISTINCT (badge),
            CONSTRAINT member_seat UNIQUE NULLS NOT DISTINCT (seat)
        );
        CREATE UNIQUE INDEX member_email ON member (lower(email));
        CREATE UNIQUE INDEX member_room ON member (room) WHERE active;
        CREATE UNIQUE INDEX member_both ON member (room, lower(email)) WHERE active;
        CREATE INDEX member_upper ON member (upper(email));
        CREATE INDEX member_some ON member (room) WHERE NOT active;
        INSERT INTO member VALUES (1, 'A@x', 1, true, NULL, 1), (2, 'b@x', 1, false, 5, 2),
                                  (3, 'c@x', 1, false, 6, 3);
    )");
    my_database server("beyond"), loaded("beyond_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    // The server run and the dump run must give the same reports. Each one ends in "\n", so a
    // longer line that merely starts with the same words does not match.
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        for (const char* report :
             {"member: The key 'member_email' was not created: it is on an expression "
              "(lower(email)); its values are not kept unique\n",
              "member: The key 'member_room' was not created: it holds only the rows where "
              "active; its values are not kept unique\n",
              "member: The key 'member_both' was not created: it is on an expression (room, "
              "lower(email)) and holds only the rows where active; its values are not kept "
              "unique\n",
              "member: The key 'member_badge' is created as a unique key that takes NULLs as "
              "distinct: it lets many rows hold NULL where the source takes NULLs as equal "
              "(NULLS NOT DISTINCT)\n"})
            EXPECT_NE(r->out.find(report), std::string::npos) << report << r->out;
        // A key on columns that hold no NULL loses nothing; plain indexes
        // only find rows.
        for (const char* quiet : {"member_seat", "member_upper", "member_some"})
            EXPECT_EQ(r->out.find(quiet), std::string::npos) << quiet << r->out;
    }
    // MySQL must end with exactly PostgreSQL's column-only keys: the primary key, member_badge and
    // member_seat. The expression keys and partial keys are left out.
    for (const auto& db : c.databases)
        EXPECT_EQ(keys_of(db, "member"), pg_column_keys(pg, "member")) << db;
    expect_same_rows(
        pg, "SELECT id::text, email, room::text, badge::text FROM member ORDER BY id", c,
        "SELECT CAST(id AS CHAR), email, CAST(room AS CHAR), CAST(badge AS CHAR) FROM `db`.member "
        "ORDER BY id");
}

}  // namespace
