#pragma once
// Value kinds and the broken-down date-time record shared by the cell value
// and the date parser.
//
// The kind codes are the OLE Automation VARTYPE numbers, so that column
// descriptors, profiles and traces keep the numbers the engine has always
// used.

#include <cstdint>

using ole_vartype = std::uint16_t;

inline constexpr ole_vartype VT_EMPTY = 0;  // SQL NULL
inline constexpr ole_vartype VT_NULL = 1;   // treated like VT_EMPTY wherever NULL is tested
inline constexpr ole_vartype VT_I2 = 2;
inline constexpr ole_vartype VT_I4 = 3;
inline constexpr ole_vartype VT_R4 = 4;
inline constexpr ole_vartype VT_R8 = 5;
inline constexpr ole_vartype VT_CY = 6;    // 64-bit ten-thousandths
inline constexpr ole_vartype VT_DATE = 7;  // an ole_systemtime
inline constexpr ole_vartype VT_BSTR = 8;  // wide text
inline constexpr ole_vartype VT_ERROR = 10;
inline constexpr ole_vartype VT_BOOL = 11;     // -1 true, 0 false
inline constexpr ole_vartype VT_DECIMAL = 14;  // an ole_decimal
inline constexpr ole_vartype VT_I1 = 16;
inline constexpr ole_vartype VT_UI1 = 17;
inline constexpr ole_vartype VT_UI2 = 18;
inline constexpr ole_vartype VT_UI4 = 19;
inline constexpr ole_vartype VT_I8 = 20;
inline constexpr ole_vartype VT_UI8 = 21;
inline constexpr ole_vartype VT_INT = 22;   // signed 32-bit
inline constexpr ole_vartype VT_UINT = 23;  // unsigned 32-bit
// Codes with which column descriptors and callers ask for binary data; no
// value ever holds them.
inline constexpr ole_vartype VT_BLOB = 65;
inline constexpr ole_vartype VT_BLOB_OBJECT = 70;
// A binary value: a byte array of one dimension, lower bound 0.
inline constexpr ole_vartype VT_BINARY = 0x2011;

// Year to microsecond, each an unsigned 16-bit field; day_of_week 0 is Sunday.
// `microseconds` are those within the millisecond (0 to 999), so the record
// holds every PostgreSQL time stamp exactly. A pure time has year, month and
// day 0.
struct ole_systemtime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day_of_week = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
    std::uint16_t microseconds = 0;

    friend bool operator==(const ole_systemtime&, const ole_systemtime&) = default;
};

// A short name of a kind for error details and traces ("I4", "BSTR", ...).
const char* ole_vartype_name(ole_vartype vt) noexcept;
