/*
 * Checks ole_variant as a typed value: which kind each constructor picks and the exact text each
 * kind prints, that floating prints read back unchanged, that printing does not depend on the C
 * locale, that non-finite numbers are refused, how to_long rounds and checks its range, the
 * to_bool rule, byte-array ownership, and text handling including NULs and UTF-8. Most tests are
 * tables of values with the results they must give, so each table spells out a rule. dec builds
 * decimal inputs and reports any parse failure together with its text.
 */
#include "values/ole_var.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

#include "values/ole_number.hpp"

namespace {

// Parses text into an ole_decimal. A parse that does not return ok is recorded as a non-fatal
// failure naming the text, and d is returned with whatever parse left in it, so the calling table
// still builds.
ole_decimal dec(const char* text) {
    ole_decimal d;
    EXPECT_EQ(ole_decimal::parse(text, d), ole_num_status::ok) << text;
    return d;
}

TEST(Value, PrintsEveryKindInItsFixedForm) {
    struct row {
        ole_variant value;
        ole_vartype vt;
        const char* text;
    };
    // A leap-day moment one second before midnight with 5 milliseconds; its third field has no
    // part in the expected text.
    const ole_systemtime moment{2024, 2, 4, 29, 23, 59, 59, 5};
    // Each row pairs a value with the kind its constructor must choose and the exact to_string
    // text. Integers print in plain decimal. R4 prints with 9 significant digits and R8 with 17,
    // both in exponent form with a three-digit exponent. Currency prints its raw count divided by
    // 10000, so 125000 gives 12.5. Decimals print in full and dates with milliseconds. BSTR prints
    // as UTF-8 and binary as 0x plus uppercase hex. Empty binary and VT_EMPTY print as empty text.
    const row rows[] = {
        {ole_variant(), VT_EMPTY, ""},
        {ole_variant(true), VT_BOOL, "1"},
        {ole_variant(false), VT_BOOL, "0"},
        {ole_variant(static_cast<char>(-5)), VT_I1, "-5"},
        {ole_variant(static_cast<unsigned char>(200)), VT_UI1, "200"},
        {ole_variant(static_cast<short>(-32768)), VT_I2, "-32768"},
        {ole_variant(static_cast<unsigned short>(65535)), VT_UI2, "65535"},
        {ole_variant(-2147483647 - 1), VT_I4, "-2147483648"},
        {ole_variant(4294967295u), VT_UI4, "4294967295"},
        {ole_variant(std::int64_t{-1}), VT_I8, "-1"},
        {ole_variant(std::numeric_limits<std::uint64_t>::max()), VT_UI8, "18446744073709551615"},
        {ole_variant(1.5f), VT_R4, "1.50000000e+000"},
        // nine significant digits: read back as the same float
        {ole_variant(16777216.0f), VT_R4, "1.67772160e+007"},
        {ole_variant(0.1), VT_R8, "1.0000000000000001e-001"},
        {ole_variant(-1e-300), VT_R8, "-1.0000000000000000e-300"},
        {ole_variant(ole_currency::from_raw(125000)), VT_CY, "12.5"},
        {ole_variant(dec("-1234567890123456789012345678.0123456789")), VT_DECIMAL,
         "-1234567890123456789012345678.0123456789"},
        {ole_variant(moment), VT_DATE, "2024-02-29 23:59:59.005"},
        {ole_variant(L"Stra\u00dfe"), VT_BSTR,
         "Stra\xC3\x9F"
         "e"},
        {ole_variant(ole_variant::byte_array{0, 171, 31}), VT_BINARY, "0x00AB1F"},
        {ole_variant(ole_variant::byte_array{}), VT_BINARY, ""},
    };
    // The kind name tags each text mismatch, so a failing row can be found even when its expected
    // text is empty.
    for (const auto& r : rows) {
        EXPECT_EQ(r.value.vt(), r.vt) << r.text;
        EXPECT_EQ(r.value.to_string(), r.text) << ole_vartype_name(r.vt);
    }
    // to_wstring gives wide text back unchanged and prints numbers in the same decimal form as
    // to_string.
    EXPECT_EQ(ole_variant(L"x\u00e9").to_wstring(), L"x\u00e9");
    EXPECT_EQ(ole_variant(42).to_wstring(), L"42");
}

TEST(Value, FloatingPrintsReadBackUnchanged) {
    // Covers 2^24, 0.1, a third, the largest float, the smallest normal float and the negated
    // smallest subnormal. Each printed text must read back bit-equal through ole_read_float.
    for (float f : {16777216.0f, 0.1f, 1.0f / 3.0f, FLT_MAX, FLT_MIN, -FLT_TRUE_MIN, 123456.789f}) {
        float back = 0;
        ASSERT_EQ(ole_read_float(ole_variant(f).to_string(), back), ole_num_status::ok);
        EXPECT_EQ(back, f) << ole_variant(f).to_string();
    }
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so the check runs on the
    // neighbour the literal rounds to.
    for (double d : {0.1, 1.0 / 3.0, DBL_MAX, DBL_MIN, -DBL_TRUE_MIN, 9007199254740993.0}) {
        double back = 0;
        ASSERT_EQ(ole_read_double(ole_variant(d).to_string(), back), ole_num_status::ok);
        EXPECT_EQ(back, d) << ole_variant(d).to_string();
    }
}

TEST(Value, NumbersPrintWithAPointWhateverTheLocale) {
    // The locale name is copied before the change, since the pointer setlocale returns may be
    // overwritten by the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
        << "the de_DE.UTF-8 locale is missing: scripts/install-deps generates it";
    // Every value is printed and parsed while the comma-decimal locale is active. The locale is
    // restored before any expectation runs, so a failing check cannot leave later tests in it.
    std::string r8 = ole_variant(1.5).to_string();
    std::string r4 = ole_variant(0.25f).to_string();
    std::string cy = ole_variant(ole_currency::from_raw(125000)).to_string();
    std::string dc = ole_variant(dec("-0.5")).to_string();
    // Parsing must accept a point as the decimal separator under this locale as well.
    ole_variant parsed = ole_variant::from_string("2.5", VT_R8);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(r8, "1.5000000000000000e+000");
    EXPECT_EQ(r4, "2.50000000e-001");
    EXPECT_EQ(cy, "12.5");
    EXPECT_EQ(dc, "-0.5");
    EXPECT_EQ(parsed.r8(), 2.5);
}

TEST(Value, NonFiniteNumbersNeverPrintIntoSql) {
    const ole_variant values[] = {
        ole_variant(std::numeric_limits<double>::quiet_NaN()),
        ole_variant(-std::numeric_limits<double>::infinity()),
        ole_variant(std::numeric_limits<float>::infinity()),
    };
    // Each non-finite value must be flagged and then refused by every printing or converting path.
    // to_string throws the nonfinite exception at continue level with the shared message and a
    // detail. to_wstring throws a cast exception, and to_long throws the nonfinite exception.
    for (const auto& v : values) {
        EXPECT_TRUE(v.is_nonfinite());
        try {
            (void)v.to_string();
            ADD_FAILURE() << "printed a non-finite number";
        } catch (const ole_nonfinite_exception& e) {
            EXPECT_EQ(e.level(), tk_level_continue);
            EXPECT_STREQ(e.what(), ole_msg_nonfinite);
            EXPECT_FALSE(e.detail().empty());
        }
        EXPECT_THROW((void)v.to_wstring(), ole_cast_exception);
        EXPECT_THROW((void)v.to_long(), ole_nonfinite_exception);
    }
    EXPECT_FALSE(ole_variant(1.0).is_nonfinite());
    // Only numbers count: a text reading NaN is not non-finite.
    EXPECT_FALSE(ole_variant(L"NaN").is_nonfinite());
}

TEST(Value, ErrorsAreLevelZeroAndKeepTheirMessages) {
    // what() is a fixed message for the class, while the constructor argument is kept apart as
    // detail().
    ole_cast_exception cast("R8 1e+20 to I4: out of range");
    EXPECT_STREQ(cast.what(), "Cannot cast from source type to destination type");
    EXPECT_EQ(cast.detail(), "R8 1e+20 to I4: out of range");
    EXPECT_EQ(cast.level(), tk_level_continue);
    EXPECT_EQ(cast.code(), 0u);
    ole_type_exception type;
    EXPECT_STREQ(type.what(), "The operating type is not supported yet");
    EXPECT_EQ(type.level(), tk_level_continue);
    // A copy keeps its class, message and level.
    try {
        throw ole_cast_exception(cast);
    } catch (const tk_exception& e) {
        // Catching through the tk_exception base shows that a thrown copy keeps its dynamic type
        // and its level.
        EXPECT_NE(dynamic_cast<const ole_cast_exception*>(&e), nullptr);
        EXPECT_EQ(e.level(), tk_level_continue);
    }
}

TEST(Value, ToLongRoundsAndChecksTheRange) {
    struct row {
        ole_variant value;
        bool fails;
        std::int32_t out;
    };
    // Fractions round to nearest with halves going up in magnitude: 2.5 gives 3 and -2.9 gives -3.
    // Currency 25000 (2.5) gives 3 and -27000 (-2.7) gives -3. true gives -1, and text, empty and
    // date values give 0 without throwing. Values outside the signed 32-bit range throw instead of
    // wrapping, for example 4294967295u. Decimal 2147483647.5 also throws, since it would round to
    // 2147483648, while -2147483648.4 rounds back to the minimum.
    const row rows[] = {
        {ole_variant(true), false, -1},
        {ole_variant(false), false, 0},
        {ole_variant(static_cast<char>(-7)), false, -7},
        {ole_variant(static_cast<unsigned short>(65535)), false, 65535},
        {ole_variant(-2.9), false, -3},
        {ole_variant(2.5), false, 3},
        {ole_variant(2.4f), false, 2},
        {ole_variant(ole_currency::from_raw(25000)), false, 3},
        {ole_variant(ole_currency::from_raw(-27000)), false, -3},
        {ole_variant(dec("-2147483648.4")), false, -2147483647 - 1},
        {ole_variant(std::int64_t{-2147483648LL}), false, -2147483647 - 1},
        {ole_variant(L"12"), false, 0},
        {ole_variant(), false, 0},
        {ole_variant(ole_systemtime{2024, 1, 1, 1, 0, 0, 0, 0}), false, 0},
        // low 32 bits of 2^32 + 5 would be 5
        {ole_variant(std::int64_t{(1LL << 32) + 5}), true, 0},
        {ole_variant(4294967295u), true, 0},
        {ole_variant(3e9), true, 0},
        {ole_variant(dec("2147483647.5")), true, 0},
    };
    // Rows that must fail only check for the exception; their out value is not used.
    for (const auto& r : rows) {
        if (r.fails) {
            EXPECT_THROW((void)r.value.to_long(), ole_cast_exception)
                << ole_vartype_name(r.value.vt());
        } else {
            EXPECT_EQ(r.value.to_long(), r.out) << ole_vartype_name(r.value.vt());
        }
    }
}

TEST(Value, ToBoolIsTrueForEveryNonZeroNumber) {
    EXPECT_TRUE(ole_variant(true).to_bool());
    EXPECT_FALSE(ole_variant(false).to_bool());
    EXPECT_TRUE(ole_variant(std::uint64_t{1} << 40).to_bool());
    EXPECT_FALSE(ole_variant(std::int64_t{0}).to_bool());
    EXPECT_TRUE(ole_variant(-0.5).to_bool());
    EXPECT_FALSE(ole_variant(0.0f).to_bool());
    // Money and decimals below one half are still not zero.
    EXPECT_TRUE(ole_variant(ole_currency::from_raw(3000)).to_bool());
    EXPECT_TRUE(ole_variant(dec("0.001")).to_bool());
    EXPECT_FALSE(ole_variant(dec("0.000")).to_bool());
    // Text is not parsed: the text 1 gives false, just as the empty value does.
    EXPECT_FALSE(ole_variant(L"1").to_bool());
    EXPECT_FALSE(ole_variant().to_bool());
}

TEST(Value, BinaryBytesCopiesAndOwnership) {
    ole_variant blob(ole_variant::byte_array{0, 171, 31});
    const std::uint8_t* data = nullptr;
    // get_bytes returns the byte count and sets data to point at the variant's bytes.
    ASSERT_EQ(blob.get_bytes(data), 3u);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 171);
    EXPECT_EQ(data[2], 31);
    // The empty value gives zero length and sets the pointer to null. A numeric value throws a
    // mail assertion instead.
    EXPECT_EQ(ole_variant().get_bytes(data), 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_THROW((void)ole_variant(5).get_bytes(data), tk_mail_assertion);

    // The source is destroyed before the copies are printed, so copy construction and assignment
    // must each hold bytes of their own.
    auto source = std::make_unique<ole_variant>(ole_variant::byte_array{1, 2, 3});
    ole_variant copy(*source);
    ole_variant assigned;
    assigned = *source;
    source.reset();
    EXPECT_EQ(copy.to_string(), "0x010203");
    EXPECT_EQ(assigned.to_string(), "0x010203");

    // Assigning a wide string replaces the binary with a BSTR, and from then on the binary
    // accessors throw.
    assigned = L"text";
    EXPECT_EQ(assigned.vt(), VT_BSTR);
    EXPECT_THROW((void)assigned.binary(), tk_mail_assertion);
    EXPECT_THROW((void)assigned.get_bytes(data), tk_mail_assertion);

    ole_variant zeros;
    // allocate_safe_array(4) gives four zero bytes, which print as eight hex zeros.
    zeros.allocate_safe_array(4);
    EXPECT_EQ(zeros.to_string(), "0x00000000");
    EXPECT_EQ(ole_variant::get_safe_array_size(zeros.binary()), 4u);

    const std::uint8_t raw[] = {9, 8};
    ole_variant::byte_array out{7, 7, 7};
    // out starts with three 7s, and the result holds only the two given bytes.
    EXPECT_EQ(ole_variant::convert_to_byte_array(raw, 2, out), (ole_variant::byte_array{9, 8}));
}

TEST(Value, TextSlotsKeepWhatTheyAreGiven) {
    ole_variant v;
    // An explicit length keeps the embedded NUL, giving five characters.
    v.attach_wstring(std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(v.wstr().size(), 5u);
    // A text is never cut at a NUL on its way out.
    EXPECT_EQ(v.to_wstring(), std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(v.to_string(), std::string("ab\0cd", 5));
    ole_variant bytes = v;
    // For this ASCII text with a NUL, converting to binary gives one byte per character, NUL
    // included.
    bytes.change_type(VT_BINARY);
    EXPECT_EQ(bytes.binary(), (ole_variant::byte_array{'a', 'b', 0, 'c', 'd'}));
    EXPECT_EQ(ole_variant(std::wstring(L"ab\0cd", 5)).wstr(), std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(ole_variant(L"ab\0cd").wstr(), L"ab");  // a C string ends at its NUL

    // attach_string decodes UTF-8 into the wide text.
    v.attach_string("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(v.wstr(), L"\u00e9t\u00e9");
    // Invalid UTF-8 is an error, never a silently emptied text.
    EXPECT_THROW(v.attach_string("bad \xFF"), tk_exception_ex);
    // A failed attach_string leaves the earlier text in place.
    EXPECT_EQ(v.wstr(), L"\u00e9t\u00e9");
    EXPECT_EQ(ole_variant("abc").wstr(), L"abc");
    EXPECT_EQ(ole_variant(std::string("abc")).vt(), VT_BSTR);
    // Decoded in place over an earlier text, longer or shorter.
    ole_variant reused(std::wstring(40, L'x'));
    reused.assign_utf8("\xF0\x9F\x98\x80 ok");
    EXPECT_EQ(reused.wstr(), L"\U0001F600 ok");
    reused.assign_utf8(std::string(50, 'y'));
    EXPECT_EQ(reused.wstr(), std::wstring(50, L'y'));
    ole_variant number(5);
    // assign_utf8 turns a numeric variant into a BSTR.
    number.assign_utf8("5");
    EXPECT_EQ(number.vt(), VT_BSTR);
    // Unlike attach_string, a failed assign_utf8 leaves the variant empty rather than keeping the
    // old text.
    EXPECT_THROW(reused.assign_utf8("bad \xC3"), tk_exception_ex);
    EXPECT_EQ(reused.vt(), VT_EMPTY);
    // A text without a UTF-8 form does not print as an empty text.
    EXPECT_THROW((void)ole_variant(std::wstring(1, static_cast<wchar_t>(0xD800))).to_string(),
                 tk_exception);
}

TEST(Value, KindTests) {
    // The kinds are given as raw numbers. 0x2011 counts as binary but is neither numeric nor text,
    // and 65 and 70 are binary too.
    for (ole_vartype vt : {2, 3, 4, 5, 6, 11, 14, 16, 17, 18, 19, 20, 21, 22, 23})
        EXPECT_TRUE(ole_variant::is_numeric(vt)) << vt;
    for (ole_vartype vt : {0, 1, 7, 8, 10, 65, 0x2011})
        EXPECT_FALSE(ole_variant::is_numeric(vt)) << vt;
    for (ole_vartype vt : {65, 70, 0x2011})
        EXPECT_TRUE(ole_variant::is_binary(vt)) << vt;
    EXPECT_FALSE(ole_variant::is_binary(17));
    EXPECT_TRUE(ole_variant::is_text(7));
    EXPECT_TRUE(ole_variant::is_text(8));
    EXPECT_FALSE(ole_variant::is_text(0x2011));
    // is_null holds for the empty variant but not for a zero number.
    EXPECT_TRUE(ole_variant().is_null());
    EXPECT_FALSE(ole_variant(0).is_null());
}

}  // namespace
