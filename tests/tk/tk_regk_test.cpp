/*
 * Exercises tk_reg_key against a settings store that platform::settings_key::root keeps in a fresh
 * temporary folder, so each test starts from an empty tree. The fixture opens one key before every
 * test. The tests then write values with set_value or serialize(..., true) and read them back with
 * get_value or serialize(..., false). They check return codes, what a failed read leaves in the
 * caller's variable, the byte counts a raw read reports, the trace a logger captures, and the
 * internal error each misuse raises.
 */
#include "tk/tk_regk.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/utf.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

namespace {

namespace fs = std::filesystem;

class RegKey : public ::testing::Test {
  protected:
    // Declared before root, and members are initialised in declaration order, so the folder exists
    // when root is built from dir.path().
    temp_folder dir;
    platform::settings_key root = platform::settings_key::root(dir.path());
    tk_reg_key key{"Software\\Quillmere\\Tarnwell"};
    // Receives the disposition that create reports: created_new_key or opened_existing_key.
    std::uint32_t how = 0;

    void SetUp() override {
        // An ASSERT in SetUp skips the test body when the create fails, so every body may assume
        // key is open.
        ASSERT_EQ(key.create(&root, key.path(), nullptr, platform::option_non_volatile,
                             platform::key_all_access, nullptr, &how),
                  platform::error_success);
    }
};

TEST_F(RegKey, CreateHoldsTheKeyAndKeepsItWhenAnotherCannotBeOpened) {
    EXPECT_EQ(how, platform::created_new_key);
    // The leading Software component does not appear on disk: the key is stored as
    // Quillmere/Tarnwell/settings under the root.
    EXPECT_TRUE(fs::exists(dir.path() / "Quillmere" / "Tarnwell" / "settings"));
    tk_reg_key again("Software\\Quillmere\\Tarnwell");
    ASSERT_EQ(
        again.create(&root, again.path(), nullptr, 0, platform::key_all_access, nullptr, &how),
        platform::error_success);
    // A second object creating the same path reports opened_existing_key and shares the same
    // stored file.
    EXPECT_EQ(how, platform::opened_existing_key);

    // An unparseable file and a path outside the root both fail the create;
    // the key held before stays in use.
    fs::create_directories(dir.path() / "Quillmere" / "Broken");
    // Content that is not a settings file, so the create below must fail with error_baddb rather
    // than overwrite it.
    write_file((dir.path() / "Quillmere" / "Broken" / "settings").string(), "garbage");
    how = 0;
    EXPECT_EQ(key.create(&root, "Software\\Quillmere\\Broken", nullptr, 0, platform::key_all_access,
                         nullptr, &how),
              platform::error_baddb);
    // A failing create leaves the disposition as it was.
    EXPECT_EQ(how, 0u);
    // A .. component would leave the root, so the path is refused with error_invalid_parameter.
    EXPECT_EQ(key.create(&root, "Software\\..\\x", nullptr, 0, platform::key_all_access, nullptr,
                         nullptr),
              platform::error_invalid_parameter);
    ASSERT_TRUE(key.is_open());
    // Writing through key and reading through again shows that both failed creates left key on the
    // Tarnwell file.
    EXPECT_EQ(key.set_value(9u, "kept"), platform::error_success);
    std::uint32_t v = 0;
    EXPECT_EQ(again.get_value(v, "kept"), platform::error_success);
    EXPECT_EQ(v, 9u);
    // The failed create neither rewrote nor repaired the broken file.
    EXPECT_EQ(read_file((dir.path() / "Quillmere" / "Broken" / "settings").string()), "garbage");

    key.close();
    EXPECT_FALSE(key.is_open());
    // Once closed, serialize reports false and get_value returns error_invalid_handle rather than
    // raising.
    EXPECT_FALSE(key.serialize("kept", v, true));
    EXPECT_EQ(key.get_value(v, "kept"), platform::error_invalid_handle);
}

TEST_F(RegKey, DwordAndBoolForms) {
    std::uint32_t number = 123;
    // Nothing is stored yet, so the read fails and number keeps 123.
    EXPECT_FALSE(key.serialize("pgsport", number, false));
    EXPECT_EQ(number, 123u);
    // The values 0 and 0xFFFFFFFF check that neither end of the range is clipped or mistaken for
    // an absent value.
    for (std::uint32_t stored : {7u, 0u, 0xFFFFFFFFu}) {
        std::uint32_t out = stored;
        ASSERT_TRUE(key.serialize("pgsport", out, true));
        // Reset before the read, so a read that changed nothing would show up.
        out = 123;
        ASSERT_TRUE(key.serialize("pgsport", out, false));
        EXPECT_EQ(out, stored);
    }

    bool flag = true;
    EXPECT_FALSE(key.serialize("direct", flag, false));
    EXPECT_TRUE(flag);
    // A stored 2 reads as true: any nonzero number is a set flag, and only 0 reads as false.
    ASSERT_EQ(key.set_value(2u, "direct"), platform::error_success);
    flag = false;
    ASSERT_TRUE(key.serialize("direct", flag, false));
    EXPECT_TRUE(flag);
    ASSERT_EQ(key.set_value(0u, "direct"), platform::error_success);
    ASSERT_TRUE(key.serialize("direct", flag, false));
    EXPECT_FALSE(flag);

    // Flags are stored as 0 or 1.
    flag = true;
    // Writing true stores 1, which can be read back as a plain number.
    ASSERT_TRUE(key.serialize("direct", flag, true));
    EXPECT_EQ(key.get_value(number, "direct"), platform::error_success);
    EXPECT_EQ(number, 1u);
}

TEST_F(RegKey, TextsRoundTripInEitherFormAndMissingOnesKeepTheField) {
    const std::vector<std::string> texts = {
        "", "localhost", "one\ntwo\r\n", "a=b=", "C:\\out\\", "Caf\xC3\xA9 \xF0\x9F\x98\x80",
    };
    for (const std::string& text : texts) {
        // Every text in the list is valid UTF-8, so the optional has a value. A stored text must
        // come back as these units when read wide.
        const std::wstring wide = *platform::utf8_to_utf32(text);

        // A narrow write must come back unchanged through both the narrow and the wide read. The
        // empty text, line breaks, = signs and backslashes check that nothing is trimmed or
        // escaped.
        std::string narrow_in = text;
        ASSERT_TRUE(key.serialize("t", narrow_in, true)) << text;
        std::string narrow_out = "default";
        ASSERT_TRUE(key.serialize("t", narrow_out, false)) << text;
        EXPECT_EQ(narrow_out, text);
        std::wstring wide_out = L"default";
        ASSERT_TRUE(key.serialize("t", wide_out, false)) << text;
        EXPECT_EQ(wide_out, wide);

        std::wstring wide_in = wide;
        ASSERT_TRUE(key.serialize("w", wide_in, true)) << text;
        narrow_out = "default";
        ASSERT_TRUE(key.serialize("w", narrow_out, false)) << text;
        EXPECT_EQ(narrow_out, text);
    }

    std::string narrow = "keep";
    std::wstring wide = L"keep";
    // Reads of a missing value return false and leave both kinds of field as they were.
    EXPECT_FALSE(key.serialize("absent", narrow, false));
    EXPECT_FALSE(key.serialize("absent", wide, false));
    EXPECT_EQ(narrow, "keep");
    EXPECT_EQ(wide, L"keep");
}

TEST_F(RegKey, RawReadsReportSizesAndRefuseTheOtherType) {
    ASSERT_EQ(key.set_value(std::string_view("Caf\xC3\xA9"), "s"),
              platform::error_success);  // 5 bytes, 4 characters

    std::uint32_t size = 0;
    EXPECT_EQ(key.get_value(static_cast<char*>(nullptr), "s", &size), platform::error_success);
    // The size counts the terminator: 5 bytes plus 1 gives 6.
    EXPECT_EQ(size, 6u);
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    // A 3-byte buffer gets error_more_data and the needed 6 in size, and nothing is copied into
    // it.
    EXPECT_EQ(key.get_value(small, "s", &size), platform::error_more_data);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(small, 3), "xxx");
    char exact[6];
    size = sizeof exact;
    ASSERT_EQ(key.get_value(exact, "s", &size), platform::error_success);
    EXPECT_EQ(std::string(exact, 6), std::string("Caf\xC3\xA9\0", 6));

    // Wide sizes count characters, not UTF-8 bytes: 4 characters plus a terminator is 5 units.
    const std::uint32_t wide_needed = 5 * sizeof(wchar_t);
    size = 0;
    EXPECT_EQ(key.get_value(static_cast<wchar_t*>(nullptr), "s", &size), platform::error_success);
    EXPECT_EQ(size, wide_needed);
    wchar_t wide[5];
    // One byte short fails, and size is set back to wide_needed, so the next call with that same
    // size succeeds.
    size = wide_needed - 1;
    EXPECT_EQ(key.get_value(wide, "s", &size), platform::error_more_data);
    EXPECT_EQ(size, wide_needed);
    ASSERT_EQ(key.get_value(wide, "s", &size), platform::error_success);
    EXPECT_EQ(std::wstring(wide), L"Caf\u00e9");

    // A text is no number and a number no text: the caller's field stays.
    std::uint32_t number = 5;
    // Reading text as a number fails with error_unsupported_type. serialize turns that into false
    // and leaves number untouched.
    EXPECT_EQ(key.get_value(number, "s"), platform::error_unsupported_type);
    EXPECT_FALSE(key.serialize("s", number, false));
    EXPECT_EQ(number, 5u);
    ASSERT_EQ(key.set_value(7u, "n"), platform::error_success);
    std::string text = "keep";
    // The type check comes before the size query, so even a size-only call is refused for a
    // number.
    EXPECT_EQ(key.get_value(static_cast<char*>(nullptr), "n", &size),
              platform::error_unsupported_type);
    EXPECT_FALSE(key.serialize("n", text, false));
    EXPECT_EQ(text, "keep");

    EXPECT_EQ(key.get_value(number, "absent"), platform::error_file_not_found);
}

TEST_F(RegKey, TextsThatCannotComeBackWholeAreRefused) {
    // Bytes that are not valid UTF-8 are refused.
    EXPECT_EQ(key.set_value(std::string_view("\xC3\x28"), "bad"),
              platform::error_no_unicode_translation);
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(key.set_value(std::wstring(1, static_cast<wchar_t>(0xD800)), "bad"),
              platform::error_no_unicode_translation);
    // An embedded NUL is refused with error_invalid_parameter, in both the narrow and the wide
    // form.
    EXPECT_EQ(key.set_value(std::string_view("a\0b", 3), "bad"), platform::error_invalid_parameter);
    std::wstring with_nul(L"a\0b", 3);
    EXPECT_FALSE(key.serialize("bad", with_nul, true));
    std::string text = "keep";
    // None of the refused writes stored anything under bad, so this read fails.
    EXPECT_FALSE(key.serialize("bad", text, false));
}

TEST_F(RegKey, ReadsTraceTheNameThenTypeAndSize) {
    const std::string log_path = dir.file("trace.log");
    // The trace records each raw read as the call line, followed by the type and size it saw.
    tk_logger log(log_path.c_str(), true, 1, false);
    ASSERT_EQ(key.set_value(5432u, "pgsport"), platform::error_success);
    ASSERT_EQ(key.set_value(std::string_view("db.example"), "mysqlh"), platform::error_success);
    std::uint32_t n = 0;
    key.get_value(n, "pgsport");
    // An absent value traces type 0 and the 4 bytes the caller offered.
    key.get_value(n, "absent");
    std::string text;
    // Each text read appears twice in the trace: serialize first queries the size, then reads into
    // a buffer of that size.
    key.serialize("mysqlh", text, false);
    std::wstring wide;
    key.serialize("mysqlh", wide, false);
    // 11 is the 10 bytes of the stored text plus its terminator; the wide reads report 44, that is
    // 11 units of four bytes each.
    EXPECT_EQ(read_file(log_path),
              "tk_reg_key::get_value(ulong, pgsport)\r\ntype=4, size=4\r\n"
              "tk_reg_key::get_value(ulong, absent)\r\ntype=0, size=4\r\n"
              "tk_reg_key::get_value(LPSTR, mysqlh)\r\ntype=1, size=11\r\n"
              "tk_reg_key::get_value(LPSTR, mysqlh)\r\ntype=1, size=11\r\n"
              "tk_reg_key::get_value(LPWSTR, mysqlh)\r\ntype=1, size=44\r\n"
              "tk_reg_key::get_value(LPWSTR, mysqlh)\r\ntype=1, size=44\r\n");
}

TEST_F(RegKey, MisuseRaisesTheInternalErrorAtItsPosition) {
    // Never created, so it holds no open key.
    tk_reg_key closed("Software\\Quillmere\\Tarnwell");
    std::uint32_t n = 0;
    std::uint32_t size = 0;
    char buf[4];
    wchar_t wbuf[4];
    // Each number is the position that make_err_meggase must put in the message of the error that
    // call raises.
    const std::vector<std::pair<int, std::function<void()>>> cases = {
        {64, [&] { closed.create(nullptr, "x"); }},
        {98, [&] { key.get_value(n, nullptr); }},
        {115, [&] { key.get_value(buf, "s", nullptr); }},
        {116, [&] { key.get_value(buf, nullptr, &size); }},
        {132, [&] { key.get_value(wbuf, "s", nullptr); }},
        {133, [&] { key.get_value(wbuf, nullptr, &size); }},
        {149, [&] { closed.set_value(1u, "n"); }},
        {157, [&] { closed.set_value(std::string_view("t"), "n"); }},
        {165, [&] { closed.set_value(std::wstring_view(L"t"), "n"); }},
    };
    for (const auto& [line, call] : cases) {
        try {
            call();
            // Reached only when the call returned without raising.
            ADD_FAILURE() << "no internal error for line " << line;
        } catch (const tk_mail_assertion& e) {
            EXPECT_EQ(std::string(e.what()), make_err_meggase("tk_regk", line)) << line;
            EXPECT_EQ(e.level(), tk_level_internal);
        }
    }
}

}  // namespace
