// The overwrite a user confirmed before a run, carried out when the run
// starts: exactly the database confirmed, in mode 0, and nothing else.

#include <gtest/gtest.h>

#include "conv_fixture.hpp"
#include "tk/tk_utils.hpp"

using namespace conv_test;

namespace {

TEST(confirmed_overwrite, drops_only_the_confirmed_destination_in_mode_0) {
    private_config config;
    struct overwrite_case {
        const char* what;
        bool confirm_dest;  // the confirmed name is the destination's (else another)
        std::uint8_t confirmed_direct;
        std::int32_t mode;
        bool dropped;
    } cases[] = {
        {"confirmed, mode 0", true, 1, mode_overwrite_database, true},
        {"another name confirmed", false, 1, mode_overwrite_database, false},
        {"mode changed to 1 since", true, 1, mode_overwrite_tables, false},
        {"confirmed for a dump file", true, 0, mode_overwrite_database, false},
    };
    my_client my;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        my_database dest("confirmed");
        my.run("CREATE DATABASE `" + dest.name() + "`");
        my.run("CREATE TABLE `" + dest.name() + "`.keep (id int)");
        tovrel_convertor conv(converter_form::console);
        connect_destination(conv, dest.name());
        conv.mode = c.mode;
        conv.overwrite_confirmed = {c.confirmed_direct,
                                    c.confirm_dest ? conv.dest : conv.dest + L"_other"};
        // In mode 0 an existing database confirmed under no name of its own
        // stops the run; in other modes it is written into as they say.
        if (!c.dropped && c.mode == mode_overwrite_database)
            EXPECT_THROW(conv.carry_out_overwrite(), tk_exception);
        else
            conv.carry_out_overwrite();
        // The run drops it, once it can read the source.
        EXPECT_EQ(conv.drop_dest_at_run, c.dropped);
        EXPECT_EQ(my.rows("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" +
                          dest.name() + "'"),
                  (std::vector<row>{{"1"}}));
        EXPECT_TRUE(conv.overwrite_confirmed.name.empty()) << "serves one run only";
    }
}

// A destination that exists at the start but was not confirmed under its
// name (it appeared after the databases page) is left as it is and the run
// does not start.
TEST(confirmed_overwrite, an_unconfirmed_existing_destination_stops_the_run) {
    private_config config;
    my_client my;
    my_database dest("unconfirmed");
    my.run("CREATE DATABASE `" + dest.name() + "`");
    tovrel_convertor conv(converter_form::gui);
    connect_destination(conv, dest.name());
    conv.mode = mode_overwrite_database;
    EXPECT_THROW(conv.carry_out_overwrite(), tk_exception);
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" +
                       dest.name() + "'"),
              "1");

    temp_folder dir;
    conv.direct = 0;
    conv.dest = tk_utf8_to_unicode(dir.file("old.sql"));
    EXPECT_NO_THROW(conv.carry_out_overwrite()) << "a new file needs no confirmation";
    write_file(dir.file("old.sql"), "old");
    EXPECT_THROW(conv.carry_out_overwrite(), tk_exception);
    conv.overwrite_confirmed = {0, conv.dest};
    EXPECT_NO_THROW(conv.carry_out_overwrite());
}

TEST(confirmed_overwrite, refuses_a_system_database) {
    private_config config;
    tovrel_convertor conv(converter_form::console);
    connect_destination(conv, "mysql");
    conv.overwrite_confirmed = {1, L"mysql"};
    EXPECT_THROW(conv.carry_out_overwrite(), tk_exception);
    my_client my;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = "
                       "'mysql'"),
              "1");
}

}  // namespace
