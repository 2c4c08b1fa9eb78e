/*
 * Tests tk_exception and its kinds, the error-number-to-text map and tk_singleton registration. An
 * empty narrow message becomes "Unknown exception", and wide messages are converted to UTF-8.
 * tk_exception_ex takes errno unless given a number. tk_mail_assertion formats its source name and
 * line into lowercase hex digits after a fixed head.
 */
#include "tk/tk_exception.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tk/tk_errco.hpp"
#include "tk/tk_singleton.hpp"

namespace {

TEST(Exception, MessagesCodesAndLevels) {
    tk_exception empty_narrow("", tk_level_stop);
    EXPECT_STREQ(empty_narrow.what(), "Unknown exception");
    EXPECT_EQ(empty_narrow.code(), 0u);
    EXPECT_EQ(empty_narrow.level(), tk_level_stop);

    EXPECT_STREQ(tk_exception(L"", 0).what(), "");
    EXPECT_STREQ(tk_exception(L"Caf\u00e9", 0).what(), "Caf\xC3\xA9");
    // A wide message that has no narrow form leaves the message empty.
    EXPECT_STREQ(tk_exception(std::wstring(1, static_cast<wchar_t>(0xD800)), 0).what(), "");

    try {
        throw tk_exception("table failed", tk_level_continue);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "table failed");
    }
}

TEST(Exception, SystemErrorCarriesTheErrorNumberAndText) {
    // The failed unlink leaves errno at ENOENT, which the next constructor reads because it is
    // given no number.
    ASSERT_NE(::unlink("/nonexistent-tarnwell-dir/file"), 0);
    tk_exception_ex e("Cannot delete: ", tk_level_stop);
    EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(std::string(e.what()), std::string("Cannot delete: ") + std::strerror(ENOENT));
    EXPECT_EQ(e.level(), tk_level_stop);

    tk_exception_ex given("x: ", tk_level_continue, EACCES);
    EXPECT_EQ(given.code(), static_cast<std::uint32_t>(EACCES));
    EXPECT_EQ(tk_exception_ex().level(), tk_level_stop);
}

TEST(Exception, InternalErrorCodesTheSourcePosition) {
    EXPECT_EQ(make_err_meggase("a", 7), "Internal error: \ncode=615c37");
    tk_mail_assertion e("..\\TK/tk_singl", 64);
    EXPECT_EQ(e.level(), tk_level_internal);
    EXPECT_EQ(e.code(), 0u);
    std::string msg = e.what();
    const std::string head = "Internal error: \ncode=";
    ASSERT_EQ(msg.substr(0, head.size()), head);
    std::string digits = msg.substr(head.size());
    EXPECT_EQ(digits.size(), 34u);
    EXPECT_EQ(digits.substr(30), "3634");
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Handlers catch the kinds apart.
    EXPECT_THROW(throw tk_mail_assertion("x", 1), tk_mail_assertion);
    EXPECT_THROW(throw tk_final_exception(), tk_final_exception);
}

TEST(ErrorConverter, FirstTextWinsAndCodesAreUnsigned) {
    // Casting -42 to unsigned gives 0xFFFFFFD6, the key looked up below, so codes behave as
    // unsigned 32-bit values.
    const tk_error_item first[] = {{5, "a"}, {static_cast<std::uint32_t>(-42), "negative"}};
    const tk_error_item second[] = {{5, "b"}, {6, "c"}};
    tk_error_converter map(2, first);
    // The second table repeats code 5, but the text loaded first ("a") stays. Only the new code 6
    // is added.
    map.load_map(2, second);
    EXPECT_EQ(map.convert(5), "a");
    EXPECT_EQ(map.convert(6), "c");
    EXPECT_EQ(map.convert(0xFFFFFFD6u), "negative");
    EXPECT_EQ(map.convert(7), "");
    // A nonzero count with a null table is refused as an internal error.
    EXPECT_THROW(map.load_map(1, nullptr), tk_mail_assertion);
}

// A type of this test's own, so its registration starts empty.
struct service : tk_singleton<service> {
    int value = 0;
};

TEST(Singleton, FirstInstanceIsRegisteredUntilItEnds) {
    // With no instance alive, instance() and get() both throw internal errors. Their messages
    // differ only by the position they code (64 and 71).
    EXPECT_THROW(service::instance(), tk_mail_assertion);
    try {
        service::get();
        FAIL();
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(std::string(e.what()), make_err_meggase("..\\TK/tk_singl", 71));
    }
    {
        service first;
        first.value = 1;
        {
            service second;
            second.value = 2;
            EXPECT_EQ(service::instance().value, 1);
        }
        // The second one's end does not clear the first one's registration.
        EXPECT_EQ(service::instance().value, 1);
    }
    // Destroying the first, registered instance clears the registration.
    EXPECT_FALSE(service::exists());
    try {
        service::instance();
        FAIL();
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(std::string(e.what()), make_err_meggase("..\\TK/tk_singl", 64));
    }
}

}  // namespace
