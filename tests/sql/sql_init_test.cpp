/*
 * Checks how sql_build_table_definition turns a udb_schema and its udb_indexes into the column and
 * key clauses of a CREATE TABLE body. The rules follow the engine's server_version, table_engine,
 * long_unique and text_defaults. SetUp sets that engine, and single tests change it before they
 * build. build returns the whole sql_table_definition, so a test can read its clauses, renames and
 * reports, while body joins the clauses into text. Most tests compare exact text; the last one
 * sends a built table to the test server and reads its rows and catalog back.
 */
#include "sql/sql_init.hpp"

#include <gtest/gtest.h>

#include "sql/sql_engine.hpp"
#include "sql/sql_util.hpp"
#include "sql_server.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Passes its arguments to t_ftd in that constructor's order (size, name, type, not-null,
// auto-increment, default, reserved, comment), so a test names only the leading ones. The comment
// is always empty; a test that needs one sets it on the result.
t_ftd col(const wchar_t* name, ole_vartype vt, std::uint32_t size = 0,
          const ole_variant& def = ole_variant(), std::int32_t reserved = 0, bool not_null = false,
          bool auto_increment = false) {
    return t_ftd(size, name, vt, not_null, auto_increment, def, reserved, L"");
}

// The engine is not passed to the builder, yet changing its settings changes what build returns,
// as the version tests below show; only the last test connects it.
class sql_init_test : public ::testing::Test {
  protected:
    sql_engine engine;

    // The newer server version and InnoDB are the defaults; a test that needs the older rules
    // lowers server_version itself.
    void SetUp() override {
        engine.server_version = 0x0A0B13;
        engine.table_engine = L"InnoDB";
    }

    sql_table_definition build(std::initializer_list<t_ftd> columns, const udb_indexes& keys) {
        udb_schema schema;
        for (const auto& c : columns)
            schema.push_back(c);
        return sql_build_table_definition(L"t", schema, keys);
    }
    std::wstring body(std::initializer_list<t_ftd> columns, const udb_indexes& keys) {
        // Columns come first, then keys, each indented by two blanks and joined by a comma and the
        // given separator, as the golden texts show.
        return build(columns, keys).body(L"\n");
    }
    static udb_indexes keys(std::initializer_list<udb_index> list) {
        udb_indexes out;
        for (const auto& k : list)
            out.push_back(k);
        return out;
    }
};

// Under the newer rules names are backquoted, text gets utf8mb4 with a binary collation, and
// quotes and backslashes in defaults and comments are escaped with a backslash. Traced through:
// reserved 12 * 256 + 4 gives DECIMAL(12,4); getdate() gives TIMESTAMP(3) DEFAULT
// CURRENT_TIMESTAMP(3); a fractional second is padded to the three digits of the precision; a
// sizeless BSTR becomes LONGTEXT and its default 'x' is not written; a BOOL becomes BIT.
TEST_F(sql_init_test, new_rules_golden) {
    t_ftd name = col(L"name", VT_BSTR, 40, ole_variant(L"it's"));
    name.comment = L"a 'q' \\ b";
    const auto k = keys(
        {udb_index(L"pk", true, true, {L"id"}), udb_index(L"by name", true, false, {L"name"})});
    EXPECT_EQ(body({col(L"id", VT_I4, 4, ole_variant(), 0, true, true), name,
                    col(L"note", VT_BSTR, 0, ole_variant(L"x")),
                    col(L"price", VT_DECIMAL, 0, ole_variant(L"0.0"), 12 * 256 + 4),
                    col(L"created", VT_DATE, 0, ole_variant(L"getdate()"),
                        udb_date_kind(udb_date_time, 3)),
                    col(L"at", VT_DATE, 0, ole_variant(L"2026-12-14 10:00:00.5"),
                        udb_date_kind(udb_date_time, 3)),
                    col(L"flag", VT_BOOL, 0, ole_variant(L"1"), 0, true), col(L"data", VT_BLOB, 0),
                    col(L"big", VT_I8, 8, ole_variant(L"5"))},
                   k),
              L"  `id` INT NOT NULL AUTO_INCREMENT,\n"
              L"  `name` VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT 'it\\'s' "
              L"COMMENT 'a \\'q\\' \\\\ b',\n"
              L"  `note` LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,\n"
              L"  `price` DECIMAL(12,4) DEFAULT 0.0,\n"
              L"  `created` TIMESTAMP(3) DEFAULT CURRENT_TIMESTAMP(3),\n"
              L"  `at` DATETIME(3) DEFAULT '2026-12-14 10:00:00.500',\n"
              L"  `flag` BIT NOT NULL DEFAULT 1,\n"
              L"  `data` LONGBLOB,\n"
              L"  `big` BIGINT DEFAULT 5,\n"  // a bigint keeps its default
              L"  PRIMARY KEY (`id`),\n"
              L"  UNIQUE `by name` (`name`)");
}

// Under the older rules column names stay bare, so the reserved word order becomes order00000 and
// the key named select becomes select00000. id is written NOT NULL as the primary key's column,
// though its flag is false. A VARCHAR(300) becomes TEXT, and reserved 3 on a date column gives
// TIME.
TEST_F(sql_init_test, old_rules_golden) {
    engine.server_version = 0x040000;
    const auto k = keys({udb_index(L"pk", true, true, {L"id"}),
                         udb_index(L"select", false, false, {L"code", L"id"})});
    EXPECT_EQ(body({col(L"id", VT_I4, 4, ole_variant(), 0, false, false),
                    col(L"code", VT_BSTR, 10, ole_variant(L"a")), col(L"order", VT_BSTR, 300),
                    col(L"at", VT_DATE, 0, ole_variant(), 3)},
                   k),
              L"  id INT NOT NULL,\n"
              L"  code VARCHAR(10) DEFAULT 'a',\n"
              L"  order00000 TEXT,\n"
              L"  at TIME,\n"
              L"  PRIMARY KEY (`id`),\n"
              L"  INDEX `select00000` (`code`, `id`)");
    // Below 3.23.2 every indexed column is NOT NULL.
    engine.server_version = 0x031701;
    // Only code is in an index, so finding NOT NULL on it shows the rule is tied to the index, not
    // to the column's own flag.
    EXPECT_NE(body({col(L"id", VT_I4, 4), col(L"code", VT_BSTR, 10)},
                   keys({udb_index(L"ix", false, false, {L"code"})}))
                  .find(L"code VARCHAR(10) NOT NULL"),
              std::wstring::npos);
}

// An auto-increment column needs a key that starts with it; when no given key does, the builder
// appends an index named after the column.
TEST_F(sql_init_test, auto_increment_column_gets_a_key) {
    const t_ftd id = col(L"id", VT_I4, 4, ole_variant(), 0, false, true);
    const t_ftd wide = col(L"w", VT_BSTR, 255);
    // no key covers it: an extra key after the others
    EXPECT_EQ(body({id, wide}, keys({udb_index(L"ix", false, false, {L"w"})})),
              L"  `id` INT NOT NULL AUTO_INCREMENT,\n"
              L"  `w` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,\n"
              L"  INDEX `ix` (`w`),\n"
              L"  INDEX `id` (`id`)");
    // a primary key on it: no extra key
    EXPECT_EQ(body({id}, keys({udb_index(L"pk", true, true, {L"id"})})),
              L"  `id` INT NOT NULL AUTO_INCREMENT,\n  PRIMARY KEY (`id`)");
    // a key too long for the old servers is kept over prefixes, and starts with it
    engine.server_version = 0x040000;
    // Worked case under the old 256-character limit: the INT counts 4, and the 252 left are split
    // evenly over the two text columns, 126 each. The key is kept and still starts with id, so no
    // extra index is added.
    EXPECT_EQ(body({id, col(L"a", VT_BSTR, 255), col(L"b", VT_BSTR, 250)},
                   keys({udb_index(L"big", false, false, {L"id", L"a", L"b"})})),
              L"  id INT NOT NULL AUTO_INCREMENT,\n"
              L"  a VARCHAR(255),\n"
              L"  b VARCHAR(250),\n"
              L"  INDEX `big` (`id`, `a`(126), `b`(126))");
    // a key where it is not the first column does not count (partitioned
    // tables' PRIMARY KEY (payment_date, payment_id), PRIMARY KEY (order_id, line_no))
    engine.server_version = 0x0A0B13;
    // The primary key holds id only as its second column, so the extra INDEX `id` is still
    // appended.
    EXPECT_EQ(body({col(L"o", VT_I4, 4, ole_variant(), 0, true), id},
                   keys({udb_index(L"pk", true, true, {L"o", L"id"})})),
              L"  `o` INT NOT NULL,\n"
              L"  `id` INT NOT NULL AUTO_INCREMENT,\n"
              L"  PRIMARY KEY (`o`, `id`),\n"
              L"  INDEX `id` (`id`)");
    // the key name is made safe against the other keys
    engine.server_version = 0x0A0B13;
    // A given key already named id makes the extra index take the suffixed name id00000.
    EXPECT_NE(body({id, wide}, keys({udb_index(L"id", false, false, {L"w"})}))
                  .find(L"INDEX `id00000` (`id`)"),
              std::wstring::npos);
}

// Each case builds a unique key of 505 characters, 2020 bytes under utf8mb4. It fits InnoDB under
// the newer rules, but not MyISAM and not the older rules. Where it does not fit, it is still
// written once, as a non-unique prefix index, with one line in dropped_keys.
TEST_F(sql_init_test, key_size_limits_by_engine_and_rules) {
    struct limit_case {
        std::uint32_t version;
        const wchar_t* engine;
        bool written;  // the unique key over VARCHAR(255) + VARCHAR(250), exactly
    };
    // 505 characters: 2020 bytes under utf8mb4
    const limit_case cases[] = {
        {0x0A0B13, L"InnoDB", true}, {0x0A0B13, L"MyISAM", false}, {0x040000, L"InnoDB", false}};
    for (const auto& c : cases) {
        engine.server_version = c.version;
        engine.table_engine = c.engine;
        const auto d = build({col(L"a", VT_BSTR, 255), col(L"b", VT_BSTR, 250)},
                             keys({udb_index(L"u", true, false, {L"a", L"b"})}));
        // Kept over prefixes as a non-unique index where too long, and reported.
        ASSERT_EQ(d.index_clauses.size(), 1u) << c.engine << c.version;
        EXPECT_EQ(d.index_clauses[0].starts_with(L"UNIQUE"), c.written) << d.index_clauses[0];
        EXPECT_EQ(d.dropped_keys.size(), c.written ? 0u : 1u) << c.engine << c.version;
    }
    // Every column counts in bytes: three VARCHAR(255), a BIGINT and an INT
    // are 3072 bytes; a SMALLINT more is too long.
    engine.server_version = 0x0A0B13;
    engine.table_engine = L"InnoDB";
    // Worked bytes: 3 × 255 characters × 4 is 3060, the BIGINT adds 8 and the INT 4, exactly 3072;
    // the SMALLINT's 2 makes 3074.
    for (const bool smallint : {false, true}) {
        udb_schema schema;
        std::vector<std::wstring> fields;
        for (const auto& c :
             {col(L"a", VT_BSTR, 255), col(L"b", VT_BSTR, 255), col(L"c", VT_BSTR, 255),
              col(L"d", VT_I8, 8), col(L"e", VT_I4, 4), col(L"f", VT_I2, 2)}) {
            if (c.name == L"f" && !smallint)
                break;
            schema.push_back(c);
            fields.push_back(c.name);
        }
        const auto d = sql_build_table_definition(L"t", schema,
                                                  keys({udb_index(L"t_pkey", true, true, fields)}));
        ASSERT_EQ(d.index_clauses.size(), 1u);
        if (!smallint) {
            EXPECT_EQ(d.index_clauses[0], L"PRIMARY KEY (`a`, `b`, `c`, `d`, `e`)");
            EXPECT_TRUE(d.dropped_keys.empty());
        } else {
            // Two bytes over: one character, four bytes, is cut from the first text column, giving
            // a(254) and 3070 bytes. The key becomes non-unique, since a prefix cannot keep values
            // unique.
            EXPECT_EQ(d.index_clauses[0], L"INDEX `t_pkey` (`a`(254), `b`, `c`, `d`, `e`, `f`)");
            EXPECT_EQ(d.dropped_keys,
                      std::vector<std::wstring>{
                          L"The primary key 't_pkey' is created as a non-unique index: its "
                          L"columns exceed the key length limit of 3072 bytes; uniqueness is not "
                          L"enforced"});
        }
    }
    // one VARCHAR(255) alone fits the old 256-character limit
    engine.server_version = 0x040000;
    EXPECT_EQ(build({col(L"a", VT_BSTR, 255)}, keys({udb_index(L"u", true, false, {L"a"})}))
                  .index_clauses.size(),
              1u);
}

// The column a has no size, so it is LONGTEXT and cannot be indexed whole. long_unique chooses
// among a hash unique key, a prefix index, or both in one clause, with the hash key inside a
// MariaDB version comment.
TEST_F(sql_init_test, long_key_columns_keep_their_type_and_keys_keep_what_the_server_allows) {
    struct long_case {
        sql_long_unique long_unique;
        bool primary, unique;
        const wchar_t* clause;
        const wchar_t* report;  // empty: none
    };
    // The prefix 767 is 3068 bytes, plus the INT's 4, the 3072-byte limit. A unique key that
    // becomes non-unique is reported. So is a primary key turned into a hash unique key, since it
    // is no longer primary. A plain index loses nothing and is not reported.
    const long_case cases[] = {
        // MariaDB 10.4: a unique hash key; a primary key becomes one, reported
        {sql_long_unique::plain, true, true, L"UNIQUE `k_pkey` (`a`, `n`) USING HASH",
         L"The primary key 'k_pkey' is created as the unique key 'k_pkey' (USING HASH): its "
         L"columns exceed the key length limit of 3072 bytes"},
        {sql_long_unique::plain, false, true, L"UNIQUE `k_pkey` (`a`, `n`) USING HASH", L""},
        // elsewhere a non-unique index over a prefix, reported
        {sql_long_unique::none, false, true, L"INDEX `k_pkey` (`a`(767), `n`)",
         L"The key 'k_pkey' is created as a non-unique index: its columns exceed the key length "
         L"limit of 3072 bytes; uniqueness is not enforced"},
        // a dump: both, the hash key for MariaDB only
        {sql_long_unique::mariadb_comment, false, true,
         L"INDEX `k_pkey` (`a`(767), `n`) /*M!100400 , UNIQUE `k_pkey_unique` (`a`, `n`) USING "
         L"HASH*/",
         L"The key 'k_pkey' is created as a non-unique index: its columns exceed the key length "
         L"limit of 3072 bytes; on MariaDB 10.4 and later the unique key 'k_pkey_unique' (USING "
         L"HASH) keeps its values unique"},
        // a plain index over a prefix finds the same rows: nothing to report
        {sql_long_unique::plain, false, false, L"INDEX `k_pkey` (`a`(767), `n`)", L""},
    };
    for (const auto& c : cases) {
        engine.long_unique = c.long_unique;
        const auto d = build({col(L"a", VT_BSTR, 0), col(L"n", VT_I4, 4)},
                             keys({udb_index(L"k_pkey", c.unique, c.primary, {L"a", L"n"})}));
        // the column keeps its type: no value is cut to fit a key
        EXPECT_TRUE(d.column_clauses[0].starts_with(L"`a` LONGTEXT")) << d.column_clauses[0];
        ASSERT_EQ(d.index_clauses.size(), 1u);
        EXPECT_EQ(d.index_clauses[0], c.clause);
        EXPECT_EQ(d.dropped_keys,
                  (std::wstring(c.report).empty() ? std::vector<std::wstring>{}
                                                  : std::vector<std::wstring>{c.report}));
    }
    // Reset because the loop leaves its last mode in place and the cases below expect prefix
    // indexes. Worked share: the BIGINT takes 8 of 3072 bytes, leaving 3064, or 1021 for each of
    // the three others. v needs only 400, so it keeps its width. The other 2664 split as 1332
    // each: bin(1332) in bytes, t(333) in four-byte characters.
    engine.long_unique = sql_long_unique::none;
    // binary and text columns share the room the others leave; a column
    // narrower than its share keeps its whole width
    EXPECT_EQ(build({col(L"bin", VT_BLOB, 0), col(L"t", VT_BSTR, 1000), col(L"v", VT_BSTR, 100),
                     col(L"d", VT_I8, 8)},
                    keys({udb_index(L"ix", false, false, {L"bin", L"t", L"v", L"d"})}))
                  .index_clauses,
              std::vector<std::wstring>{L"INDEX `ix` (`bin`(1332), `t`(333), `v`, `d`)"});
    // four VARCHAR(255): 4080 bytes
    const auto four = build({col(L"a", VT_BSTR, 255), col(L"b", VT_BSTR, 255),
                             col(L"c", VT_BSTR, 255), col(L"d", VT_BSTR, 255)},
                            keys({udb_index(L"u", true, false, {L"a", L"b", L"c", L"d"})}));
    // 3072 bytes over four text columns is 768 bytes, or 192 characters, each. The unique key
    // becomes a non-unique index, hence the single report.
    EXPECT_EQ(four.index_clauses,
              std::vector<std::wstring>{L"INDEX `u` (`a`(192), `b`(192), `c`(192), `d`(192))"});
    EXPECT_EQ(four.dropped_keys.size(), 1u);
    // a column named twice is named once; an index named PRIMARY gets a safe name
    EXPECT_EQ(build({col(L"a", VT_I4, 4), col(L"b", VT_I4, 4)},
                    keys({udb_index(L"Primary", false, false, {L"a", L"b", L"a"})}))
                  .index_clauses,
              std::vector<std::wstring>{L"INDEX `Primary00000` (`a`, `b`)"});
}

// Each mode decides the defaults of LONGTEXT, TEXT and LONGBLOB columns: left out and reported,
// written plainly, or written inside a MariaDB version comment. The VARCHAR(10) keeps its default
// in every mode.
TEST_F(sql_init_test, text_column_defaults_follow_what_the_server_takes) {
    const std::wstring text = L" CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
    // A key column keeps its TEXT type and its default follows the rule.
    const std::wstring key = L"`k` LONGTEXT" + text + L" NOT NULL";
    const std::wstring shorter = L"`s` VARCHAR(10)" + text + L" DEFAULT 's'";
    const struct {
        sql_text_defaults mode;
        const wchar_t* note;  // LONGTEXT's default clause
        const wchar_t* wide;  // varchar(1000), a TEXT
        const wchar_t* blob;  // bytea, a LONGBLOB
    } cases[] = {
        {sql_text_defaults::left_out, L"", L"", L""},
        {sql_text_defaults::plain, L" DEFAULT 'it\\'s */ \\\\'", L" DEFAULT 'w'", L" DEFAULT 0x41"},
        {sql_text_defaults::mariadb_comment, L" /*M!100201 DEFAULT 'it\\'s *\\/ \\\\'*/",
         L" /*M!100201 DEFAULT 'w'*/", L" /*M!100201 DEFAULT 0x41*/"},
    };
    for (const auto& c : cases) {
        engine.text_defaults = c.mode;
        // k is the primary key, so it is NOT NULL and still LONGTEXT. The last column's empty byte
        // array still counts as a default and is written as ''.
        const auto d = build({col(L"k", VT_BSTR, 0, ole_variant(L"k")),
                              col(L"note", VT_BSTR, 0, ole_variant(L"it's */ \\")),
                              col(L"wide", VT_BSTR, 1000, ole_variant(L"w")),
                              col(L"s", VT_BSTR, 10, ole_variant(L"s")),
                              col(L"b", VT_BLOB, 0, ole_variant(ole_variant::byte_array{0x41})),
                              col(L"none", VT_BLOB, 0, ole_variant(ole_variant::byte_array{}))},
                             keys({udb_index(L"pk", true, true, {L"k"})}));
        ASSERT_EQ(d.column_clauses.size(), 6u);
        EXPECT_EQ(d.column_clauses[4], L"`b` LONGBLOB" + std::wstring(c.blob));
        EXPECT_EQ(d.column_clauses[5],
                  L"`none` LONGBLOB" + std::wstring(c.mode == sql_text_defaults::left_out ? L""
                                                    : c.mode == sql_text_defaults::plain
                                                        ? L" DEFAULT ''"
                                                        : L" /*M!100201 DEFAULT ''*/"));
        // What the server does not take is reported, column by column.
        if (c.mode == sql_text_defaults::left_out) {
            // One report per dropped default, in column order: k, note, wide, b and none; s keeps
            // its default and has none.
            ASSERT_EQ(d.left_out_defaults.size(), 5u);
            EXPECT_EQ(d.left_out_defaults[2],
                      L"The default value 'w' of column 'wide' is left out: the server takes no "
                      L"default for a TEXT column");
            EXPECT_EQ(d.left_out_defaults[3],
                      L"The default value '0x41' of column 'b' is left out: the server takes no "
                      L"default for a LONGBLOB column");
        } else {
            EXPECT_TRUE(d.left_out_defaults.empty());
        }
        EXPECT_EQ(d.column_clauses[0],
                  key + (c.mode == sql_text_defaults::left_out ? L""
                         : c.mode == sql_text_defaults::plain  ? L" DEFAULT 'k'"
                                                               : L" /*M!100201 DEFAULT 'k'*/"));
        EXPECT_EQ(d.column_clauses[1], L"`note` LONGTEXT" + text + c.note);
        // A VARCHAR(1000) is written as TEXT, so its default follows the same rule as LONGTEXT's.
        EXPECT_EQ(d.column_clauses[2], L"`wide` TEXT" + text + c.wide);
        EXPECT_EQ(d.column_clauses[3], shorter);
    }
}

// The seed becomes an AUTO_INCREMENT table option only when there is an auto-increment column of
// an integer type and the seed is not 1. A seed past the 32-bit range is written whole for the
// BIGINT.
TEST_F(sql_init_test, ids_start_at_the_seed_of_an_auto_increment_column) {
    const struct {
        std::int64_t seed;
        ole_vartype auto_kind;  // VT_EMPTY: no auto-increment column
        const wchar_t* option;
    } cases[] = {
        {3000000000, VT_I8, L" AUTO_INCREMENT=3000000000"},
        {6, VT_I4, L" AUTO_INCREMENT=6"},
        {1, VT_I4, L""},
        {6, VT_EMPTY, L""},
        {6, VT_BSTR, L""},  // a text column does not count up
    };
    for (const auto& c : cases) {
        udb_schema schema;
        schema.push_back(col(L"v", VT_I4, 4));
        if (c.auto_kind != VT_EMPTY)
            schema.push_back(col(L"id", c.auto_kind, 8, ole_variant(), 0, true, true));
        schema.seed = c.seed;
        const auto d = sql_build_table_definition(L"t", schema, {});
        EXPECT_EQ(d.auto_increment_option(), c.option) << c.seed << " " << c.auto_kind;
    }
}

// Worked counts: 41 keys, the 17-column wide index first. wide is cut to its first 16 columns and
// reported. Keys are then kept up to the limit, 31 newer or 15 older: wide plus ix0 to ix29, or
// wide plus ix0 to ix13. Each of the 41 − limit keys left gets its own report, 1 + 41 − limit
// reports in all.
TEST_F(sql_init_test, key_count_limits) {
    for (auto [version, limit] : {std::pair{0x0A0B13u, 31u}, std::pair{0x040000u, 15u}}) {
        engine.server_version = version;
        udb_schema schema;
        std::vector<std::wstring> many;
        for (int i = 0; i < 17; ++i) {
            schema.push_back(col((L"c" + std::to_wstring(i)).c_str(), VT_I4, 4));
            many.push_back(L"c" + std::to_wstring(i));
        }
        udb_indexes list;
        // 17 columns: an index on the first 16, reported
        list.push_back(udb_index(L"wide", false, false, many));
        for (int i = 0; i < 40; ++i)
            list.push_back(udb_index(L"ix" + std::to_wstring(i), false, false, {L"c1"}));
        const auto d = sql_build_table_definition(L"t", schema, list);
        ASSERT_EQ(d.index_clauses.size(), limit);
        EXPECT_EQ(d.index_clauses.back(),
                  (version >= 0x040100 ? L"INDEX `ix29` (`c1`)" : L"INDEX `ix13` (`c1`)"));
        // the wide index, then each key over the limit
        EXPECT_EQ(d.dropped_keys.size(), 1 + 41 - limit);
        EXPECT_EQ(d.dropped_keys.back(),
                  L"The key 'ix39' was not created: the table has the most keys the server "
                  L"takes (" +
                      std::to_wstring(limit) + L")");
    }
}

// The second of two names that differ only in case gets a suffix. Key clauses and renames use the
// new name, so a key on name points at name00000 and a key on Name at the first column.
TEST_F(sql_init_test, columns_differing_only_by_case) {
    const auto d = build(
        {col(L"Name", VT_BSTR, 10), col(L"name", VT_BSTR, 20)},
        keys({udb_index(L"a", false, false, {L"name"}), udb_index(L"b", false, false, {L"Name"})}));
    EXPECT_EQ(d.columns[0].name, L"Name");
    EXPECT_EQ(d.columns[1].name, L"name00000");
    EXPECT_EQ(d.renames.get_mapped_name(L"name", true), L"name00000");
    EXPECT_EQ(d.index_clauses[0], L"INDEX `a` (`name00000`)");
    EXPECT_EQ(d.index_clauses[1], L"INDEX `b` (`Name`)");
}

// A second auto-increment column gives no definition; the builder throws tk_mail_assertion.
TEST_F(sql_init_test, second_auto_increment_column_is_an_internal_error) {
    EXPECT_THROW(build({col(L"a", VT_I4, 4, ole_variant(), 0, false, true),
                        col(L"b", VT_I4, 4, ole_variant(), 0, false, true)},
                       {}),
                 tk_mail_assertion);
}

// Builds a table whose primary key is on a sizeless text column and loads it on the server. The
// seven keys differ only by case, a trailing blank, an accent or a four-byte character, and each
// is stored as its own row under the hash unique key that index_type reports.
TEST_F(sql_init_test, tables_build_on_the_server_and_keys_compare_exactly) {
    sql_test::connect(engine);
    engine.table_engine = L"InnoDB";
    const std::string db = sql_test::unique_name("init");
    engine.execute("CREATE DATABASE `" + db + "`");
    engine.execute("USE `" + db + "`");
    t_ftd name = col(L"name", VT_BSTR, 40, ole_variant(L"it's"));
    // The trailing newline checks that the comment's escaping keeps a newline intact through
    // information_schema.
    name.comment = L"a 'q' \\ b\n";
    const auto d = build(
        {col(L"k", VT_BSTR, 0), col(L"id", VT_I4, 4, ole_variant(), 0, false, true), name,
         col(L"at", VT_DATE, 0, ole_variant(L"getdate()"), 1),
         col(L"tm", VT_DATE, 0, ole_variant(), 3),
         col(L"price", VT_DECIMAL, 0, ole_variant(L"1.5"), 12 * 256 + 4), col(L"bin", VT_BLOB, 0)},
        keys({udb_index(L"pk", true, true, {L"k"})}));
    // body gives only the clauses, so the statement adds CREATE TABLE around them and the engine
    // option after them.
    engine.execute(tk_unicode_to_utf8(L"CREATE TABLE t (\n" + d.body(L"\n") + L"\n) ENGINE=" +
                                      engine.table_engine));
    for (const char* k : {"x", "x ", "a", "A", "e", "\xC3\xA9", "\xF0\x9F\x98\x80"})
        engine.execute(std::string("INSERT INTO t(k) VALUES(") + sql_quote_text(k) + ")");
    EXPECT_EQ(engine.query_value("SELECT COUNT(*) FROM t"), "7");
    // id has no given key, so the builder's extra index on it is what makes the server accept an
    // auto-increment column; seven distinct ids show each insert counted up.
    EXPECT_EQ(engine.query_value("SELECT COUNT(DISTINCT id) FROM t"), "7");
    EXPECT_EQ(engine.query_value("SELECT column_comment FROM information_schema.columns WHERE "
                                 "table_schema = DATABASE() AND column_name = 'name'"),
              "a 'q' \\ b\n");
    // The inserts give no value for name, so each row takes the escaped default, which reads back
    // unescaped.
    EXPECT_EQ(engine.query_value("SELECT name FROM t LIMIT 1"), "it's");
    EXPECT_EQ(engine.query_value("SELECT data_type FROM information_schema.columns WHERE "
                                 "table_schema = DATABASE() AND column_name = 'k'"),
              "longtext");
    EXPECT_EQ(engine.query_value("SELECT index_type FROM information_schema.statistics WHERE "
                                 "table_schema = DATABASE() AND column_name = 'k'"),
              "HASH");
    engine.execute("DROP DATABASE `" + db + "`");
}

}  // namespace
