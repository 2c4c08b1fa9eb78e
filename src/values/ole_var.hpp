#pragma once
// ole_variant: one cell value, from the PostgreSQL source to the MySQL
// destination, and every column default.
//
// A tagged value with the OLE Automation kind codes (values/ole_types.hpp).
// VT_EMPTY stands for SQL NULL and VT_NULL is treated like it. Every kind
// keeps its value in exactly one slot of the matching type: the signed
// integer kinds and VT_BOOL (-1 / 0) in a signed 64-bit slot, the unsigned
// ones in an unsigned 64-bit slot, VT_R4 a float, VT_R8 a double, VT_CY an
// ole_currency, VT_DECIMAL an ole_decimal, VT_DATE an ole_systemtime,
// VT_BSTR a wide text and VT_BINARY a byte vector. Copies are deep.
//
// Errors about a value (a text that is not a number, a number out of the
// target's range, a refused kind change) are level 0: the run reports them
// with the table and the record and goes on. Broken invariants raise
// tk_mail_assertion (level 2).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tk/tk_exception.hpp"
#include "values/ole_decimal.hpp"
#include "values/ole_types.hpp"

inline constexpr const char* ole_msg_cast = "Cannot cast from source type to destination type";
inline constexpr const char* ole_msg_type = "The operating type is not supported yet";
inline constexpr const char* ole_msg_nonfinite =
    "The value is not a finite number (NaN or infinity) and cannot be stored";

// A value that cannot become the requested kind: level 0, code 0. what() is
// the fixed message; detail() says which kinds and why ("R8 to I2: out of
// range: 70000"), for the report that names the table and the record.
class ole_cast_exception : public tk_exception {
  public:
    ole_cast_exception();
    explicit ole_cast_exception(std::string detail);
    const std::string& detail() const noexcept { return detail_; }

  protected:
    ole_cast_exception(std::string_view message, std::string detail);

  private:
    std::string detail_;
};

// NaN or an infinity where the destination holds only finite numbers: when
// printed for SQL (to_string), or converted to an integer, money, decimal or
// boolean kind. An ole_cast_exception, so a handler of those covers it.
class ole_nonfinite_exception : public ole_cast_exception {
  public:
    explicit ole_nonfinite_exception(std::string detail);
};

// A kind that has no parser (from_string with VT_EMPTY, VT_NULL, VT_ERROR
// or an unknown code): level 0, code 0.
class ole_type_exception : public tk_exception {
  public:
    ole_type_exception();
    explicit ole_type_exception(std::string detail);
    const std::string& detail() const noexcept { return detail_; }

  private:
    std::string detail_;
};

class ole_variant {
  public:
    using byte_array = std::vector<std::uint8_t>;

    ole_variant();  // VT_EMPTY
    explicit ole_variant(const ole_systemtime& date_time);
    explicit ole_variant(const ole_currency& amount);
    explicit ole_variant(const ole_decimal& number);
    // VT_BSTR: the text up to its first NUL; a null pointer gives "".
    explicit ole_variant(const wchar_t* text);
    // VT_BSTR holding the whole text, embedded NULs included.
    explicit ole_variant(const std::wstring& text);
    explicit ole_variant(bool value);
    explicit ole_variant(char value);  // VT_I1
    explicit ole_variant(signed char value);
    explicit ole_variant(unsigned char value);  // VT_UI1
    explicit ole_variant(short value);
    explicit ole_variant(unsigned short value);
    explicit ole_variant(int value);           // VT_I4
    explicit ole_variant(unsigned int value);  // VT_UI4
    explicit ole_variant(long value);          // VT_I8
    explicit ole_variant(long long value);
    explicit ole_variant(unsigned long value);  // VT_UI8
    explicit ole_variant(unsigned long long value);
    explicit ole_variant(float value);
    explicit ole_variant(double value);
    // VT_BSTR from UTF-8 text (attach_string); invalid UTF-8 raises the
    // toolkit's level-0 conversion error.
    explicit ole_variant(const std::string& text);
    explicit ole_variant(const char* text);
    // VT_BINARY holding a copy of the bytes (attach_binary).
    explicit ole_variant(const byte_array& bytes);

    ole_variant(const ole_variant& other);
    ole_variant(ole_variant&& other) noexcept;
    ole_variant& operator=(const ole_variant& other);
    ole_variant& operator=(ole_variant&& other) noexcept;
    // VT_BSTR holding the text up to its first NUL.
    ole_variant& operator=(const wchar_t* text);
    virtual ~ole_variant();

    ole_vartype vt() const noexcept { return vt_; }
    bool is_null() const noexcept { return vt_ == VT_EMPTY || vt_ == VT_NULL; }
    // A VT_R4 or VT_R8 holding NaN or an infinity.
    bool is_nonfinite() const noexcept;

    // Kind tests on a kind code.
    static bool is_numeric(ole_vartype vt) noexcept;   // 2-6, 11, 14, 16-23
    static bool is_integral(ole_vartype vt) noexcept;  // the integer kinds and BOOL
    static bool is_binary(ole_vartype vt) noexcept;    // 65, 70, 0x2011
    static bool is_text(ole_vartype vt) noexcept;      // 7, 8: the kinds a literal quotes

    // The slots; each raises tk_mail_assertion when the value is of another
    // kind. signed_value: I1, I2, I4, INT, I8 and BOOL; unsigned_value: UI1,
    // UI2, UI4, UINT, UI8.
    std::int64_t signed_value() const;
    std::uint64_t unsigned_value() const;
    float r4() const;
    double r8() const;
    const ole_currency& currency() const;
    const ole_decimal& decimal() const;
    const ole_systemtime& date() const;
    const std::wstring& wstr() const;
    const byte_array& binary() const;

    // The value as a signed 32-bit integer: integers when in range, floating
    // values, money and decimals rounded half away from zero; -1 for true.
    // Out of range raises ole_cast_exception, NaN and infinities
    // ole_nonfinite_exception. EMPTY, NULL, text, dates, binary and ERROR
    // give 0.
    std::int32_t to_long() const;
    // Numbers: not zero; BOOL: true; every other kind false.
    bool to_bool() const;

    // EMPTY and NULL: 0 and a null pointer; binary: the byte count and the
    // first byte; any other kind raises tk_mail_assertion.
    std::size_t get_bytes(const std::uint8_t*& data) const;
    static std::size_t get_safe_array_size(const byte_array& array) noexcept {
        return array.size();
    }
    // The value becomes a binary of n zero bytes; an allocation failure
    // raises tk_mail_assertion and leaves the value as it was.
    void allocate_safe_array(std::size_t n);
    void attach_binary(const byte_array& bytes);
    static byte_array& convert_to_byte_array(const std::uint8_t* bytes, std::size_t count,
                                             byte_array& out);
    // VT_BSTR from UTF-8 text up to its first NUL. Invalid UTF-8 raises the
    // toolkit's conversion error and leaves the value as it was.
    void attach_string(std::string_view text);
    // VT_BSTR holding the whole text, embedded NULs included.
    // VT_BSTR holding UTF-8 `text` (up to a NUL) decoded, in this value's
    // text buffer when it has one. Invalid UTF-8 raises the toolkit's
    // conversion error and leaves the value EMPTY.
    void assign_utf8(std::string_view text);
    void attach_wstring(std::wstring_view text);
    void attach_wstring(const wchar_t* text);

    // The value in the fixed forms that reach the MySQL statements:
    // integers in decimal, R4 "%.8e" and R8 "%.16e" with a three-digit
    // exponent, money and decimals with '.', BOOL 1 or 0, dates
    // YYYY-MM-DD hh:mm:ss[.mmm], binary "0x" and upper-case hexadecimal
    // (an empty array prints ""), text as UTF-8; EMPTY, NULL and ERROR "".
    // NaN and infinities raise ole_nonfinite_exception.
    virtual std::string to_string() const;
    // Text: all its characters; every other kind: to_string.
    virtual std::wstring to_wstring() const;

    // A new value of kind `vt` read from the text. An empty text gives
    // EMPTY for every kind but BSTR. A text that the kind's reader refuses
    // raises ole_cast_exception (NaN or infinity for an integer, money or
    // decimal kind: ole_nonfinite_exception); a kind without a reader raises
    // ole_type_exception. Text that is not UTF-8, asked for as BSTR, raises
    // the toolkit's level-0 conversion error.
    static ole_variant from_string(const std::string& text, ole_vartype vt);
    static ole_variant from_wstring(const std::wstring& text, ole_vartype vt);

    // Converts the value in place to kind `vt` (which pairs convert, stay
    // unchanged or fail is listed in ole_var_convert.cpp). A refused pair
    // raises ole_cast_exception and leaves the value as it was. EMPTY and
    // NULL never change.
    void change_type(ole_vartype vt);

  private:
    using storage =
        std::variant<std::monostate, std::int64_t, std::uint64_t, float, double, ole_currency,
                     ole_decimal, ole_systemtime, std::wstring, byte_array>;

    void initialize(const char* ctor_trace);
    // A value of the kind holding the slot; for conversions and readers.
    ole_variant(ole_vartype vt, storage slot);
    friend struct ole_variant_access;

    ole_vartype vt_ = VT_EMPTY;
    storage slot_;
};
