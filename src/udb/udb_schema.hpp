#pragma once
// Column descriptors and the column schema of one table or query.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "values/ole_var.hpp"

// `dw_reserved` of a date column: what its values hold.
inline constexpr std::int32_t udb_date_time = 1;
inline constexpr std::int32_t udb_date_only = 2;
inline constexpr std::int32_t udb_time_only = 3;
inline constexpr std::int32_t udb_stamp_with_default = 9;
// A date column's kind with its digits below the second (0 to 6) in bits
// 8-15: a time stamp or time column keeps the precision it was declared with.
inline constexpr int udb_max_fraction_digits = 6;
constexpr std::int32_t udb_date_kind(std::int32_t kind, int fraction_digits) noexcept {
    return fraction_digits << 8 | kind;
}

class t_ftd {
  public:
    t_ftd();
    t_ftd(std::uint32_t size, std::wstring name, ole_vartype vartype, bool b_not_null,
          bool auto_increment, const ole_variant& default_value, std::int32_t dw_reserved,
          std::wstring native_type);
    t_ftd(const t_ftd&) = default;
    t_ftd& operator=(const t_ftd&) = default;
    virtual ~t_ftd() = default;

    // A copy of the same dynamic type (schemas copy their descriptors).
    virtual std::unique_ptr<t_ftd> clone() const { return std::make_unique<t_ftd>(*this); }

    // Bits 8-15 of `dw_reserved` (a DECIMAL column's precision); its scale
    // is get_scale.
    int get_precision() const noexcept { return (dw_reserved >> 8) & 0xFF; }
    // A date column's digits below the second (see udb_date_kind).
    int get_fraction_digits() const noexcept { return get_precision(); }
    // A date column's kind: udb_date_time, udb_date_only, udb_time_only, or
    // 0 when unknown.
    int get_date_kind() const noexcept { return dw_reserved & 3; }
    int get_scale() const noexcept { return dw_reserved & 0xFF; }

    std::uint32_t size = 0;  // characters of text, bytes of binary; 0 when the type has none
    std::wstring name;
    ole_vartype vartype = VT_EMPTY;
    std::wstring native_type;
    bool auto_increment = false;
    bool b_not_null = false;
    ole_variant default_value;  // empty when there is none
    // The default is an expression kept as its source text (a date column's
    // now()), not a value: a destination that cannot run it leaves it out.
    bool default_is_expression = false;
    // DECIMAL: precision << 8 | scale; date columns: udb_date_kind; else 0.
    std::int32_t dw_reserved = 0;
    std::wstring comment;
};

// The columns in column order. The schema owns its descriptors; a copy
// copies them.
class udb_schema {
  public:
    explicit udb_schema(std::uint8_t flag = 1);
    udb_schema(const udb_schema& other);
    udb_schema& operator=(const udb_schema& other);
    udb_schema(udb_schema&&) noexcept = default;
    udb_schema& operator=(udb_schema&&) noexcept = default;
    virtual ~udb_schema();

    void push_back(std::unique_ptr<t_ftd> column) { columns_.push_back(std::move(column)); }
    void push_back(const t_ftd& column) { columns_.push_back(column.clone()); }
    std::size_t size() const noexcept { return columns_.size(); }
    bool empty() const noexcept { return columns_.empty(); }
    t_ftd& operator[](std::size_t i) { return *columns_[i]; }
    const t_ftd& operator[](std::size_t i) const { return *columns_[i]; }
    void clear() noexcept { columns_.clear(); }

    // Lookups by name ignore case.
    bool find_field(const std::wstring& name) const;
    // The column's size, or -1 when absent.
    std::int32_t get_field_size(const std::wstring& name) const;
    // The column's kind, or VT_NULL when absent.
    ole_vartype get_field_type(const std::wstring& name) const;
    // The column's descriptor; when absent a shared empty descriptor that
    // must not be changed.
    const t_ftd& get_field1(const std::wstring& name) const;
    const t_ftd& get_field2(const std::wstring& name) const;
    // The descriptor to change, or null when absent.
    t_ftd* find(const std::wstring& name);

    std::uint8_t flag;
    std::int64_t seed = 1;       // first value of the auto-increment sequence
    std::int32_t increment = 1;  // its step

  private:
    const t_ftd* lookup(const std::wstring& name) const;

    std::vector<std::unique_ptr<t_ftd>> columns_;
};
