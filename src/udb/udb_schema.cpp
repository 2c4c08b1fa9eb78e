/*
 * Builds column descriptors and keeps a table's schema as owned descriptors in column order, found
 * by name without regard to case. Every name lookup goes through one linear scan that skips null
 * entries and returns the first match, so a name held twice resolves to its earlier column. Copies
 * clone each descriptor through its virtual clone, so a derived descriptor keeps its dynamic type
 * in the copy.
 */
#include "udb/udb_schema.hpp"

#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

t_ftd::t_ftd() = default;

t_ftd::t_ftd(std::uint32_t size_, std::wstring name_, ole_vartype vartype_, bool b_not_null_,
             bool auto_increment_, const ole_variant& default_value_, std::int32_t dw_reserved_,
             std::wstring native_type_)
    : size(size_),
      name(std::move(name_)),
      vartype(vartype_),
      native_type(std::move(native_type_)),
      auto_increment(auto_increment_),
      b_not_null(b_not_null_),
      default_value(default_value_),
      dw_reserved(dw_reserved_) {
    tk_logger::write(tk_log_detail, "t_ftd::ctor2");
    tk_logger::write(tk_log_detail,
                     "\tfield name='%s', vartype=%d, size=%d, b_not_null=%d, reserved=%d", name,
                     vartype, size, b_not_null, dw_reserved);
}

udb_schema::udb_schema(std::uint8_t flag_) : flag(flag_) {
    tk_logger::write(tk_log_detail, "udb_schema::ctor");
}

// seed and increment are copied with flag; the columns are cloned one by one after a single
// reserve, so the vector allocates once.
udb_schema::udb_schema(const udb_schema& other)
    : flag(other.flag), seed(other.seed), increment(other.increment) {
    columns_.reserve(other.columns_.size());
    for (const auto& column : other.columns_)
        columns_.push_back(column->clone());
}

// Builds the whole copy in a temporary first and only then moves it in: if a clone throws, this
// schema is left as it was. The self-check spares the needless copy.
udb_schema& udb_schema::operator=(const udb_schema& other) {
    if (this != &other) {
        udb_schema copy(other);
        *this = std::move(copy);
    }
    return *this;
}

udb_schema::~udb_schema() {
    tk_logger::write(tk_log_detail, "udb_schema::dtor");
}

// Returns the first non-null column whose name matches ignoring case, so a lookup of "ID" finds a
// column named "id"; null when none matches or the schema is empty.
const t_ftd* udb_schema::lookup(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "Schema size=%d", columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const t_ftd* column = columns_[i].get();
        tk_logger::write(tk_log_detail, "Processing field #%d, ptr=%08X", i, column);
        if (!column)
            continue;
        tk_logger::write(tk_log_detail, "Field name: '%s'", column->name);
        if (tk_wstring::compare_nocase(column->name, name) == 0)
            return column;
    }
    return nullptr;
}

bool udb_schema::find_field(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_schema::find_field(%s)", name);
    return lookup(name) != nullptr;
}

std::int32_t udb_schema::get_field_size(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_schema::get_field_size(%s)", name);
    if (const t_ftd* column = lookup(name))
        return static_cast<std::int32_t>(column->size);
    tk_logger::write(tk_log_milestone, "Field '%s' not found", name);
    return -1;
}

ole_vartype udb_schema::get_field_type(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_schema::get_field_type(%s)", name);
    if (const t_ftd* column = lookup(name))
        return column->vartype;
    tk_logger::write(tk_log_entry, "Field '%s' not found", name);
    return VT_NULL;
}

namespace {
// One descriptor for the whole program, built once on first use with the default members (size 0,
// VT_EMPTY), so the getters can still return a reference when the column is missing.
const t_ftd& empty_descriptor() {
    static const t_ftd empty;
    return empty;
}
}  // namespace

const t_ftd& udb_schema::get_field1(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_schema::get_field1(%s)", name);
    if (const t_ftd* column = lookup(name))
        return *column;
    tk_logger::write(tk_log_milestone, "Field '%s' not found", name);
    return empty_descriptor();
}

const t_ftd& udb_schema::get_field2(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_schema::get_field2(%s)", name);
    if (const t_ftd* column = lookup(name))
        return *column;
    tk_logger::write(tk_log_milestone, "Field '%s' not found", name);
    return empty_descriptor();
}

// Removing const here only undoes what lookup's signature adds: this overload runs on a non-const
// schema, which owns the descriptors.
t_ftd* udb_schema::find(const std::wstring& name) {
    return const_cast<t_ftd*>(lookup(name));
}
