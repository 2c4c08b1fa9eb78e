/*
 * Implements ole_variant, which pairs a kind code vt_ with a std::variant slot_ holding the
 * payload. Several kinds share one alternative: I1, I2, I4, INT, I8 and BOOL keep an int64, the
 * unsigned kinds a uint64, R4 a float, R8 a double, and CY, DECIMAL, DATE, BSTR and BINARY their
 * own types; a moved-from value holds monostate under VT_EMPTY. Typed accessors check vt_ through
 * slot_of before reading. to_long, to_bool, to_string and to_wstring switch on vt_ to convert.
 * Most setters build the new payload first, then store slot_ and only then vt_, so a throw leaves
 * the old value. Nearly every step also writes trace lines through tk_logger.
 */
#include "values/ole_var.hpp"

#include "platform/utf.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date.hpp"
#include "values/ole_number.hpp"

// ---------------------------------------------------------------- exceptions

ole_cast_exception::ole_cast_exception() : ole_cast_exception(std::string()) {}

// Uses the generic cast message; the empty-detail constructor above delegates here and therefore
// logs nothing.
ole_cast_exception::ole_cast_exception(std::string detail)
    : ole_cast_exception(ole_msg_cast, std::move(detail)) {}

ole_cast_exception::ole_cast_exception(std::string_view message, std::string detail)
    : tk_exception(message, tk_level_continue), detail_(std::move(detail)) {
    // The detail is logged at milestone level as soon as the exception is built, not when it is
    // caught.
    if (!detail_.empty())
        tk_logger::write(tk_log_milestone, "%s: %s", message, detail_);
}

// Derives from ole_cast_exception, so a handler for cast failures also catches non-finite ones;
// only the message differs.
ole_nonfinite_exception::ole_nonfinite_exception(std::string detail)
    : ole_cast_exception(ole_msg_nonfinite, std::move(detail)) {}

ole_type_exception::ole_type_exception() : ole_type_exception(std::string()) {}

ole_type_exception::ole_type_exception(std::string detail)
    : tk_exception(ole_msg_type, tk_level_continue), detail_(std::move(detail)) {
    // Logs as the cast exception does, but with the type message.
    if (!detail_.empty())
        tk_logger::write(tk_log_milestone, "%s: %s", ole_msg_type, detail_);
}

// Returns string literals, so the pointer stays valid for the life of the program; VT_BINARY is
// spelled in lower case and any unlisted code gives "unknown".
const char* ole_vartype_name(ole_vartype vt) noexcept {
    switch (vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_NULL:
            return "NULL";
        case VT_I2:
            return "I2";
        case VT_I4:
            return "I4";
        case VT_R4:
            return "R4";
        case VT_R8:
            return "R8";
        case VT_CY:
            return "CY";
        case VT_DATE:
            return "DATE";
        case VT_BSTR:
            return "BSTR";
        case VT_ERROR:
            return "ERROR";
        case VT_BOOL:
            return "BOOL";
        case VT_DECIMAL:
            return "DECIMAL";
        case VT_I1:
            return "I1";
        case VT_UI1:
            return "UI1";
        case VT_UI2:
            return "UI2";
        case VT_UI4:
            return "UI4";
        case VT_I8:
            return "I8";
        case VT_UI8:
            return "UI8";
        case VT_INT:
            return "INT";
        case VT_UINT:
            return "UINT";
        case VT_BLOB:
            return "BLOB";
        case VT_BLOB_OBJECT:
            return "BLOB_OBJECT";
        case VT_BINARY:
            return "binary";
        default:
            return "unknown";
    }
}

// -------------------------------------------------------------- construction

void ole_variant::initialize(const char* ctor_trace) {
    // Only writes trace lines and never touches vt_ or slot_; the logged src.vt is always 0
    // whatever the kind.
    if (ctor_trace)
        tk_logger::write(tk_log_detail, "%s", ctor_trace);
    tk_logger::write(tk_log_detail, "ole_variant::initialize");
    tk_logger::write(tk_log_detail, "src.vt=%d", 0);
}

ole_variant::ole_variant() {
    initialize("ole_variant::empty ctor");
}

// Takes an already built payload and writes no trace; vt_ must name the alternative held in slot.
ole_variant::ole_variant(ole_vartype vt, storage slot) : vt_(vt), slot_(std::move(slot)) {}

ole_variant::ole_variant(const ole_systemtime& date_time) : vt_(VT_DATE), slot_(date_time) {
    initialize("Construct ole_variant from SYSTEMTIME");
}

ole_variant::ole_variant(const ole_currency& amount) : vt_(VT_CY), slot_(amount) {
    initialize("Construct ole_variant from CY");
}

ole_variant::ole_variant(const ole_decimal& number) : vt_(VT_DECIMAL), slot_(number) {
    initialize("Construct ole_variant from DECIMAL");
}

// A null pointer gives an empty text rather than a null value.
ole_variant::ole_variant(const wchar_t* text)
    : vt_(VT_BSTR), slot_(std::wstring(text ? text : L"")) {
    initialize("Construct ole_variant from BSTR");
}

ole_variant::ole_variant(const std::wstring& text) : vt_(VT_BSTR), slot_(text) {
    initialize("Construct ole_variant from BSTR");
}

// True is stored as -1 and false as 0, the BOOL convention that to_bool and to_string read back.
ole_variant::ole_variant(bool value) : vt_(VT_BOOL), slot_(std::int64_t{value ? -1 : 0}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from bool (%d)", value ? 1 : 0);
    initialize(nullptr);
}

// A plain char goes through signed char, so it becomes I1 whether or not char is signed on the
// platform.
ole_variant::ole_variant(char value) : ole_variant(static_cast<signed char>(value)) {}

ole_variant::ole_variant(signed char value) : vt_(VT_I1), slot_(std::int64_t{value}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from char(%d)", static_cast<int>(value));
    initialize(nullptr);
}

ole_variant::ole_variant(unsigned char value) : vt_(VT_UI1), slot_(std::uint64_t{value}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from byte(%d)", static_cast<int>(value));
    initialize(nullptr);
}

ole_variant::ole_variant(short value) : vt_(VT_I2), slot_(std::int64_t{value}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from short(%d)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(unsigned short value) : vt_(VT_UI2), slot_(std::uint64_t{value}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from ushort(%d)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(int value) : vt_(VT_I4), slot_(std::int64_t{value}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from int(%d)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(unsigned int value) : vt_(VT_UI4), slot_(std::uint64_t{value}) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from uint(%u)", value);
    initialize(nullptr);
}

// long is widened to long long and so always becomes I8, even where long has 32 bits; unsigned
// long becomes UI8 the same way.
ole_variant::ole_variant(long value) : ole_variant(static_cast<long long>(value)) {}

ole_variant::ole_variant(long long value) : vt_(VT_I8), slot_(static_cast<std::int64_t>(value)) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor(hyper, %I64d)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(unsigned long value)
    : ole_variant(static_cast<unsigned long long>(value)) {}

ole_variant::ole_variant(unsigned long long value)
    : vt_(VT_UI8), slot_(static_cast<std::uint64_t>(value)) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor(uhyper, %I64u)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(float value) : vt_(VT_R4), slot_(value) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from float(%f)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(double value) : vt_(VT_R8), slot_(value) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from double(%e)", value);
    initialize(nullptr);
}

ole_variant::ole_variant(const std::string& text) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from string(%s)", text);
    initialize(nullptr);
    // The narrow text is converted to wide by attach_string, which also sets the kind to BSTR.
    attach_string(text);
}

ole_variant::ole_variant(const char* text) {
    tk_logger::write(tk_log_detail, "ole_variant::ctor from string(%s)", text ? text : "");
    initialize(nullptr);
    // A null pointer is attached as an empty text.
    attach_string(text ? std::string_view(text) : std::string_view());
}

ole_variant::ole_variant(const byte_array& bytes) {
    initialize(nullptr);
    attach_binary(bytes);
}

// Copies kind and payload; the DATE and I8 branches below only add trace lines.
ole_variant::ole_variant(const ole_variant& other) : vt_(other.vt_), slot_(other.slot_) {
    initialize("ole_variant::copy ctor");
    if (vt_ == VT_DATE)
        tk_logger::write(tk_log_detail, "Special processing for VT_DATE");
    if (vt_ == VT_I8 || vt_ == VT_UI8)
        tk_logger::write(tk_log_detail, "Special processing for VT_(U)I8 type");
}

// The source is left as kind EMPTY holding monostate, so it no longer owns a text or byte array.
ole_variant::ole_variant(ole_variant&& other) noexcept
    : vt_(std::exchange(other.vt_, VT_EMPTY)), slot_(std::move(other.slot_)) {
    other.slot_.emplace<std::monostate>();
}

ole_variant& ole_variant::operator=(const ole_variant& other) {
    if (this == &other)
        return *this;
    // DATE values are traced with their fields before the copy; no other kind is logged here.
    if (other.vt_ == VT_DATE) {
        const auto& d = std::get<ole_systemtime>(other.slot_);
        tk_logger::write(tk_log_detail, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                         d.hour, d.minute, d.second);
    }
    // Copy first: a failed copy leaves this value as it was.
    storage copy = other.slot_;
    slot_ = std::move(copy);
    vt_ = other.vt_;
    return *this;
}

ole_variant& ole_variant::operator=(ole_variant&& other) noexcept {
    // Without this check a self-move would first set vt_ to EMPTY and then emplace monostate over
    // its own payload, emptying the value.
    if (this == &other)
        return *this;
    vt_ = std::exchange(other.vt_, VT_EMPTY);
    slot_ = std::move(other.slot_);
    other.slot_.emplace<std::monostate>();
    return *this;
}

ole_variant& ole_variant::operator=(const wchar_t* text) {
    tk_logger::write(tk_log_detail, "ole_variant::operator = (const BSTR)");
    // A null pointer becomes an empty text; the copy is made before slot_ and vt_ change.
    std::wstring copy(text ? text : L"");
    slot_ = std::move(copy);
    vt_ = VT_BSTR;
    return *this;
}

ole_variant::~ole_variant() = default;

// ------------------------------------------------------------- kinds, slots

bool ole_variant::is_integral(ole_vartype vt) noexcept {
    // BOOL counts as integral, and so also as numeric through is_numeric.
    switch (vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_I8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

bool ole_variant::is_numeric(ole_vartype vt) noexcept {
    return is_integral(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DECIMAL;
}

bool ole_variant::is_binary(ole_vartype vt) noexcept {
    return vt == VT_BLOB || vt == VT_BLOB_OBJECT || vt == VT_BINARY;
}

// DATE is grouped with BSTR as a text kind.
bool ole_variant::is_text(ole_vartype vt) noexcept {
    return vt == VT_DATE || vt == VT_BSTR;
}

// Only R4 and R8 can hold NaN or an infinity; every other kind gives false.
bool ole_variant::is_nonfinite() const noexcept {
    if (vt_ == VT_R4)
        return !std::isfinite(std::get<float>(slot_));
    if (vt_ == VT_R8)
        return !std::isfinite(std::get<double>(slot_));
    return false;
}

namespace {
// The kind check comes first and throws an assertion tagged with the caller's line; std::get then
// checks the alternative itself.
template <typename T, typename S>
const T& slot_of(const S& slot, bool kind_matches, int line) {
    if (!kind_matches)
        throw tk_mail_assertion("ole_var", line);
    return std::get<T>(slot);
}
}  // namespace

std::int64_t ole_variant::signed_value() const {
    // BOOL reads through here as -1 or 0.
    bool ok = vt_ == VT_I1 || vt_ == VT_I2 || vt_ == VT_I4 || vt_ == VT_INT || vt_ == VT_I8 ||
              vt_ == VT_BOOL;
    return slot_of<std::int64_t>(slot_, ok, __LINE__);
}

std::uint64_t ole_variant::unsigned_value() const {
    bool ok = vt_ == VT_UI1 || vt_ == VT_UI2 || vt_ == VT_UI4 || vt_ == VT_UINT || vt_ == VT_UI8;
    return slot_of<std::uint64_t>(slot_, ok, __LINE__);
}

float ole_variant::r4() const {
    return slot_of<float>(slot_, vt_ == VT_R4, __LINE__);
}
double ole_variant::r8() const {
    return slot_of<double>(slot_, vt_ == VT_R8, __LINE__);
}

const ole_currency& ole_variant::currency() const {
    return slot_of<ole_currency>(slot_, vt_ == VT_CY, __LINE__);
}

const ole_decimal& ole_variant::decimal() const {
    return slot_of<ole_decimal>(slot_, vt_ == VT_DECIMAL, __LINE__);
}

const ole_systemtime& ole_variant::date() const {
    return slot_of<ole_systemtime>(slot_, vt_ == VT_DATE, __LINE__);
}

const std::wstring& ole_variant::wstr() const {
    return slot_of<std::wstring>(slot_, vt_ == VT_BSTR, __LINE__);
}

const ole_variant::byte_array& ole_variant::binary() const {
    return slot_of<byte_array>(slot_, vt_ == VT_BINARY, __LINE__);
}

// ---------------------------------------------------------------- accessors

std::int32_t ole_variant::to_long() const {
    tk_logger::write(tk_log_detail, "ole_variant::to_long(vt=%08X)", vt_);
    // The int32 bounds are held as int64, so signed payloads and rounded results compare without
    // narrowing.
    constexpr std::int64_t min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
    std::int64_t out = 0;
    ole_num_status st = ole_num_status::ok;
    switch (vt_) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_I8:
        case VT_BOOL: {
            std::int64_t v = std::get<std::int64_t>(slot_);
            // out is still set on overflow, but the status makes the function throw before it is
            // returned.
            if (v < min || v > max)
                st = ole_num_status::overflow;
            out = v;
            break;
        }
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8: {
            std::uint64_t v = std::get<std::uint64_t>(slot_);
            // Any unsigned value above 2147483647 is out of range, since no unsigned kind can be
            // negative.
            if (v > static_cast<std::uint64_t>(max))
                st = ole_num_status::overflow;
            else
                out = static_cast<std::int64_t>(v);
            break;
        }
        case VT_R4:
            // The float is promoted to double exactly and then rounded half away from zero:
            // 2147483647.5 rounds to 2147483648 and is overflow.
            st = ole_round_to_integer(std::get<float>(slot_), min, max, out);
            break;
        case VT_R8:
            st = ole_round_to_integer(std::get<double>(slot_), min, max, out);
            break;
        case VT_CY:
            // Currency and decimal values round half away from zero through their own to_integer.
            st = std::get<ole_currency>(slot_).to_integer(min, max, out);
            tk_logger::write(tk_log_detail, "from CURRECY: res=%d, hr=%08X", out,
                             static_cast<int>(st));
            break;
        case VT_DECIMAL:
            st = std::get<ole_decimal>(slot_).to_integer(min, max, out);
            tk_logger::write(tk_log_detail, "from DECIMAL: res=%d, hr=%08X", out,
                             static_cast<int>(st));
            break;
        default:
            // Kinds without a numeric payload (EMPTY, BSTR, DATE, BINARY and the rest) give 0
            // without throwing; a text is not parsed.
            return 0;
    }
    // Only a non-finite status becomes ole_nonfinite_exception; every other failure becomes a cast
    // exception marked out of range.
    if (st == ole_num_status::nonfinite)
        throw ole_nonfinite_exception(std::string(ole_vartype_name(vt_)) + " to I4");
    if (st != ole_num_status::ok)
        throw ole_cast_exception(std::string(ole_vartype_name(vt_)) + " to I4: out of range");
    return static_cast<std::int32_t>(out);
}

bool ole_variant::to_bool() const {
    tk_logger::write(tk_log_detail, "ole_variant::to_bool(vt=%08X)", vt_);
    switch (vt_) {
        case VT_BOOL:
            // Only exactly -1 is true for BOOL, unlike the other integer kinds where any nonzero
            // value is true.
            return std::get<std::int64_t>(slot_) == -1;
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_I8:
            return std::get<std::int64_t>(slot_) != 0;
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8:
            return std::get<std::uint64_t>(slot_) != 0;
        case VT_R4:
            // NaN compares unequal to 0, so an R4 or R8 NaN reads as true.
            return std::get<float>(slot_) != 0;
        case VT_R8:
            return std::get<double>(slot_) != 0;
        case VT_CY:
            return std::get<ole_currency>(slot_).raw() != 0;
        case VT_DECIMAL:
            return !std::get<ole_decimal>(slot_).is_zero();
        default:
            // Texts, dates and binary values are false whatever they hold.
            return false;
    }
}

std::size_t ole_variant::get_bytes(const std::uint8_t*& data) const {
    tk_logger::write(tk_log_detail, "ole_variant::get_bytes(%d)", vt_);
    // data is cleared first, so a null value yields a null pointer with size 0.
    data = nullptr;
    if (is_null())
        return 0;
    // Any non-null kind other than BINARY, texts included, is treated as an assertion failure.
    if (vt_ != VT_BINARY)
        throw tk_mail_assertion("ole_var", 818);
    const auto& bytes = std::get<byte_array>(slot_);
    tk_logger::write(tk_log_detail, "get_safe_array_size");
    // The pointer refers into the held byte array and stays valid only while this value keeps that
    // array unchanged.
    data = bytes.data();
    return bytes.size();
}

void ole_variant::allocate_safe_array(std::size_t n) {
    tk_logger::write(tk_log_detail, "ole_variant::allocate_safe_array (size=%d)", n);
    try {
        // Allocation and length failures become assertions; vt_ switches to BINARY only after the
        // array exists.
        slot_ = byte_array(n);
    } catch (const std::bad_alloc&) {
        throw tk_mail_assertion("ole_var", 913);
    } catch (const std::length_error&) {
        throw tk_mail_assertion("ole_var", 913);
    }
    vt_ = VT_BINARY;
}

void ole_variant::attach_binary(const byte_array& bytes) {
    tk_logger::write(tk_log_detail, "ole_variant::attach_binary(1)");
    byte_array copy;
    try {
        // Copied into a local first, so a failed copy leaves the previous kind and payload in
        // place.
        copy = bytes;
    } catch (const std::bad_alloc&) {
        throw tk_mail_assertion("ole_var", 913);
    }
    slot_ = std::move(copy);
    vt_ = VT_BINARY;
}

ole_variant::byte_array& ole_variant::convert_to_byte_array(const std::uint8_t* bytes,
                                                            std::size_t count, byte_array& out) {
    tk_logger::write(tk_log_detail, "convert_to_byte_array(%d)", count);
    // out is overwritten with the count bytes and returned for chaining; bytes must point to at
    // least count readable bytes.
    out.assign(bytes, bytes + count);
    // One line per byte only when such lines are written at all: a blob has
    // millions of them.
    const tk_logger* log = tk_logger::try_instance();
    // The logger is checked once before the loop, so without detail logging the per-byte loop is
    // skipped entirely.
    if (log && log->enabled() && log->min_level() <= tk_log_detail) {
        for (std::size_t i = 0; i < count; ++i)
            tk_logger::write(tk_log_detail, "byte_array[i]=%d", static_cast<int>(bytes[i]));
    }
    return out;
}

void ole_variant::attach_string(std::string_view text) {
    tk_logger::write(tk_log_detail, "ole_variant::attach_string('%s')", text);
    tk_logger::write(tk_log_detail, "=== RIGHT BEFORE A2W_EX ===");
    std::wstring wide;
    try {
        // Only an allocation failure is turned into an assertion; any other exception from the
        // conversion propagates with the value unchanged.
        wide = tk_ansi_to_unicode(text);
    } catch (const std::bad_alloc&) {
        throw tk_mail_assertion("ole_var", 961);
    }
    slot_ = std::move(wide);
    vt_ = VT_BSTR;
}

void ole_variant::assign_utf8(std::string_view text) {
    std::wstring buffer;
    // The text already held gives up its buffer to the conversion, instead of a new one being
    // allocated.
    if (auto* held = std::get_if<std::wstring>(&slot_))
        buffer = std::move(*held);
    slot_ = storage{};
    // The value is empty while the conversion runs, so if tk_utf8_to_unicode throws it stays EMPTY
    // rather than keeping the old text.
    vt_ = VT_EMPTY;
    tk_utf8_to_unicode(text, buffer);
    slot_ = std::move(buffer);
    vt_ = VT_BSTR;
}

void ole_variant::attach_wstring(std::wstring_view text) {
    tk_logger::write(tk_log_detail, L"ole_variant::attach_wstring('%s')", text);
    tk_logger::write(tk_log_detail, "=== RIGHT BEFORE SysAllocStringLen ===");
    std::wstring copy;
    try {
        // Copied first, so a failed allocation leaves the previous value in place.
        copy.assign(text);
    } catch (const std::bad_alloc&) {
        throw tk_mail_assertion("ole_var", 980);
    }
    slot_ = std::move(copy);
    vt_ = VT_BSTR;
}

void ole_variant::attach_wstring(const wchar_t* text) {
    // A null pointer is attached as an empty text.
    attach_wstring(text ? std::wstring_view(text) : std::wstring_view());
}

// ------------------------------------------------------------------ printing

namespace {
// The whole text as UTF-8, embedded NULs included: a text is never cut.
std::string whole_text(const std::wstring& text) {
    // A conversion failure throws tk_exception_ex carrying the platform's error number; no partial
    // text is returned.
    auto utf8 = platform::utf32_to_utf8(text);
    if (!utf8)
        throw tk_exception_ex("Cannot convert to ANSI string: ", tk_level_continue,
                              platform::utf_error_number());
    return std::move(*utf8);
}
}  // namespace

std::string ole_variant::to_string() const {
    tk_logger::write(tk_log_detail, "ole_variant::to_string (vt=%08X)", vt_);
    switch (vt_) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_I8:
            // Every signed integer kind prints in plain decimal, with BOOL handled separately
            // below.
            return ole_print_integer(std::get<std::int64_t>(slot_));
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8:
            return ole_print_integer(std::get<std::uint64_t>(slot_));
        case VT_R4: {
            float f = std::get<float>(slot_);
            if (!std::isfinite(f))
                throw ole_nonfinite_exception("R4 " + ole_print_shortest(f));
            // Nine significant digits read back as the same float.
            return ole_print_scientific(f, 8);
        }
        case VT_R8: {
            double d = std::get<double>(slot_);
            if (!std::isfinite(d))
                throw ole_nonfinite_exception("R8 " + ole_print_shortest(d));
            // Sixteen digits after the point give 17 significant digits, enough to read any double
            // back unchanged: 1.5 prints as "1.5000000000000000e+000".
            return ole_print_scientific(d, 16);
        }
        case VT_CY:
            tk_logger::write(tk_log_detail, "Converting VT_CY");
            return std::get<ole_currency>(slot_).to_string();
        case VT_DECIMAL:
            tk_logger::write(tk_log_detail, "Converting VT_DECIMAL");
            return std::get<ole_decimal>(slot_).to_string();
        case VT_DATE:
            tk_logger::write(tk_log_detail, "Converting VT_DATE");
            return ole_date(std::get<ole_systemtime>(slot_)).to_string(true);
        case VT_BSTR:
            tk_logger::write(tk_log_detail, "Processing VT_BSTR");
            return whole_text(std::get<std::wstring>(slot_));
        case VT_BOOL: {
            std::int64_t b = std::get<std::int64_t>(slot_);
            tk_logger::write(tk_log_detail, "to_string - bool: %d", b);
            tk_logger::write(tk_log_detail, "Mapping BOOL like ANSI!");
            // Any nonzero payload prints as "1", so a true BOOL (-1) gives "1", not "-1".
            return b != 0 ? "1" : "0";
        }
        case VT_BINARY: {
            tk_logger::write(tk_log_detail, "Converting VT_ARRAY");
            const auto& bytes = std::get<byte_array>(slot_);
            // An empty byte array prints as an empty string, the same as a null value.
            if (bytes.empty())
                return {};
            return "0x" + tk_to_hex(bytes.data(), bytes.size());
        }
        default:
            // EMPTY, NULL, ERROR and unknown kinds print as an empty string.
            return {};
    }
}

std::wstring ole_variant::to_wstring() const {
    tk_logger::write(tk_log_detail, "ole_variant::to_wstring (vt=%08X)", vt_);
    if (vt_ == VT_BSTR) {
        tk_logger::write(tk_log_detail, "Processing VT_BSTR");
        // A BSTR is returned as held, with no trip through a narrow text.
        return std::get<std::wstring>(slot_);
    }
    // Every other kind is printed by to_string and then widened, so its exceptions propagate
    // unchanged.
    return tk_ansi_to_unicode(to_string());
}
