#include "converter/error_handler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tk/tk_exception.hpp"

namespace {

// An exception with a server error code, as the MySQL side raises them.
struct coded_error : tk_exception {
    coded_error(std::uint32_t code, const char* message)
        : tk_exception(raw_tag{}, message, code, tk_level_continue) {}
};

class ErrorHandler : public ::testing::Test {
  protected:
    error_handler handler{error_items_pgs_count, error_items_pgs};
    void SetUp() override { handler.load_err_map(error_items_mysql_count, error_items_mysql); }
};

TEST_F(ErrorHandler, ComposesContextAndMappedMessages) {
    handler.set_context(L"orders");
    handler.handle(coded_error(mysql_error_code(1045), "Access denied for user"), 0);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0],
              "orders: Access denied. Verify the user name and password are correct, and you have "
              "the necessary "
              "privileges to connect to the target MySQL server. Server message: Access denied "
              "for user");

    handler.clear_context();
    handler.handle(tk_exception("first line\nsecond line", tk_level_continue), 0);
    EXPECT_EQ(handler.messages[1], "first line second line");

    // The key-length message ends with a line feed: the shown text ends with a blank.
    EXPECT_EQ(handler.compose(coded_error(mysql_error_code(1071), "")).back(), ' ');
    // The context stays until it is replaced.
    handler.set_context(L"t", 5);
    EXPECT_EQ(handler.context, "t, record #5");
    handler.handle(tk_exception("bad value", tk_level_continue), 0);
    handler.handle(tk_exception("another", tk_level_continue), 0);
    EXPECT_EQ(handler.messages[3], "t, record #5: another");
}

// A sentence set to follow the message comes after the mapped text or the
// exception's own, as a sentence of its own, until the context is cleared.
TEST_F(ErrorHandler, TheSentenceAfterTheMessageFollowsItUntilCleared) {
    handler.set_context(L"b");
    handler.after = "The run ends here. Not converted: c, d.";
    const std::string lost = handler.compose(coded_error(mysql_error_code(2013), "raw"));
    EXPECT_TRUE(lost.starts_with("b: The connection to the MySQL server was lost")) << lost;
    EXPECT_TRUE(lost.ends_with("documentation. The run ends here. Not converted: c, d.")) << lost;
    EXPECT_EQ(handler.compose(tk_exception("no period", tk_level_stop)),
              "b: no period. The run ends here. Not converted: c, d.");
    handler.clear_context();
    EXPECT_EQ(handler.compose(tk_exception("alone.", tk_level_stop)), "alone.");
}

TEST_F(ErrorHandler, ClientErrorsMeaningTheSameShareTheirMessage) {
    auto shown = [&](std::uint32_t server_error) {
        return handler.compose(coded_error(mysql_error_code(server_error), "raw"));
    };
    EXPECT_EQ(shown(2002), shown(2003));
    // The client's message, with the address tried and why, follows the advice.
    EXPECT_TRUE(shown(2003).ends_with("correct host/port values were given. raw")) << shown(2003);
    // A session that is gone, whichever way the client library says so.
    EXPECT_EQ(shown(2006), shown(2013));
    EXPECT_EQ(shown(2055), shown(2013));
    EXPECT_NE(shown(2006).find("max_allowed_packet"), std::string::npos);
    EXPECT_NE(shown(1153), shown(2006));
    EXPECT_EQ(shown(1251), shown(2059));
    EXPECT_NE(shown(1251).find("authentication protocol"), std::string::npos);
    EXPECT_EQ(shown(1249), "raw");  // not an authentication error
    EXPECT_NE(shown(2013).find("connection to the MySQL server was lost"), std::string::npos);
    EXPECT_EQ(handler.compose(coded_error(static_cast<std::uint32_t>(-30082), "x")),
              "Incorrect username or password");
}

// The logins refused for their authentication method get the advice, and
// the same codes are the ones the connection page opens its help for; the
// others (1249 and 1250 are query errors) get neither.
TEST_F(ErrorHandler, AuthenticationMethodErrorsAreOneList) {
    struct auth_case {
        std::uint32_t code;
        bool auth;
    } cases[] = {
        {mysql_error_code(1251), true},
        {mysql_error_code(1275), true},
        {mysql_error_code(2049), true},
        {mysql_error_code(2059), true},
        {mysql_error_code(2061), true},
        {mysql_error_code(1249), false},
        {mysql_error_code(1250), false},
        {mysql_error_code(1045), false},
        {1251, false},  // the number alone is no MySQL error
    };
    for (const auto& c : cases) {
        const std::string shown = handler.compose(coded_error(c.code, "raw"));
        EXPECT_EQ(shown.find("authentication protocol") != std::string::npos, c.auth) << c.code;
        EXPECT_EQ(mysql_auth_method_error(c.code), c.auth) << c.code;
    }
}

TEST_F(ErrorHandler, LongNamesAndInternalErrors) {
    std::wstring name(600, L'n');
    handler.set_context(name, 123456);
    EXPECT_EQ(handler.context, std::string(600, 'n') + ", record #123456");

    tk_mail_assertion internal("udb_vali", 54);
    EXPECT_EQ(handler.compose(internal), internal.what());  // not composed
    handler.handle(internal, 1);
    EXPECT_TRUE(handler.messages.empty());

    handler.clear_context();
    handler.handle(std::runtime_error("library failure"), 0);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0], "library failure");
    EXPECT_EQ(&error_handler::instance(), &handler);
}

}  // namespace
