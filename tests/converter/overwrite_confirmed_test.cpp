// The wizard's form replaces an existing destination only under the name
// the user confirmed; the console's form replaces it by the mode alone.

#include <gtest/gtest.h>

#include <fstream>

#include "converter/conv_fixture.hpp"
#include "tk/tk_utils.hpp"

using namespace conv_test;

namespace {

// Asks the server's schema list for a row with this name; a count of "1" means the database is
// there.
bool database_exists(const std::string& name) {
    return tarnwell::test::mysql_client().value(
               "SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" + name +
               "'") == "1";
}

}  // namespace

TEST(OverwriteConfirmed, ExistingDatabaseIsDroppedOnlyUnderTheConfirmedName) {
    private_config cfg;
    recording_handler handler;
    struct confirm_case {
        const char* name;
        converter_form form;
        bool confirm;
        bool dropped;
    };
    // The wizard without a matching confirmation must refuse; the console is let through by the
    // overwrite mode alone.
    const confirm_case cases[] = {
        {"wizard, not confirmed", converter_form::gui, false, false},
        {"wizard, confirmed", converter_form::gui, true, true},
        {"console", converter_form::console, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("confirm");
        tarnwell::test::mysql_client().run("CREATE DATABASE `" + target.name() + "`");
        tovrel_convertor conv(c.form);
        connect_destination(conv, target.name());
        conv.mode = mode_overwrite_database;
        if (c.confirm)
            conv.overwrite_confirmed = {conv.direct, conv.dest};
        else
            conv.overwrite_confirmed = {conv.direct, conv.dest + L"x"};
        if (c.dropped) {
            EXPECT_NO_THROW(conv.check_dest());
        } else {
            try {
                // A refusal is a stop-level exception whose message names the existing database.
                conv.check_dest();
                ADD_FAILURE() << "no error";
            } catch (const tk_exception& e) {
                EXPECT_EQ(e.level(), tk_level_stop);
                EXPECT_NE(e.message().find(target.name()), std::string::npos) << e.message();
            }
        }
        // The run drops it, once it can read the source.
        EXPECT_EQ(conv.drop_dest_at_run, c.dropped);
        // In every case the database still exists after check_dest, which only marks it for
        // dropping.
        EXPECT_TRUE(database_exists(target.name()));
    }
}

TEST(OverwriteConfirmed, ExistingDumpFileIsReplacedOnlyUnderTheConfirmedName) {
    private_config cfg;
    recording_handler handler;
    temp_folder dir;
    const std::string file = dir.file("out.sql");
    tovrel_convertor conv(converter_form::gui);
    // A direct value of 0 makes dest a dump file path rather than a database name.
    conv.direct = 0;
    conv.dest = tk_utf8_to_unicode(file);
    EXPECT_NO_THROW(conv.check_dest()) << "a new file needs no confirmation";
    // The file now exists, so check_dest refuses until the same kind and path are confirmed.
    std::ofstream(file) << "old";
    EXPECT_THROW(conv.check_dest(), tk_exception);
    conv.overwrite_confirmed = {conv.direct, conv.dest};
    EXPECT_NO_THROW(conv.check_dest());
}
