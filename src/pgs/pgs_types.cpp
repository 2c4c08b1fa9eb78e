/*
 * Translates what PostgreSQL reports about a column into value kinds, and enforces the identifier
 * rules names must meet before they are used. Type names and type OIDs map to an ole_vartype with
 * text as the fallback, and a default's text is turned into a value of that kind. Whether a
 * default is a constant is decided by scanning the text of its parsed node tree node by node. One
 * validator holds the character, length and reserved-name rules. The validators derived from it
 * only register names already in use: schema columns, record fields, two table lists or index
 * names.
 */
#include "pgs/pgs_types.hpp"

#include <algorithm>

#include "platform/text_locale.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_db.hpp"

namespace {

// is_acceptable and get_safe_name both use this test, so every character get_safe_name keeps or
// writes passes is_acceptable.
bool is_name_char(wchar_t c) {
    return platform::is_alnum_any(c) || c == L'_' || c == L'-' || c == L'.' || c == L' ' ||
           c == L'$' || c == L'#';
}

// The value of the first ":name value" field at or after `from`, up to the
// next blank or brace.
std::string_view field_value(std::string_view tree, std::size_t from, std::string_view name) {
    // The search starts at `from`, so a node without the field yields the same field of a later
    // node. The name passed includes its trailing blank.
    const std::size_t at = tree.find(name, from);
    if (at == std::string_view::npos)
        return {};
    const std::size_t start = at + name.size();
    const std::size_t end = tree.find_first_of(" {}()", start);
    // For "{FUNCEXPR :funcformat 2 :args" and ":funcformat ", the value is "2". With no terminator
    // after the value, npos makes substr take the rest of the text.
    return tree.substr(start, end == std::string_view::npos ? end : end - start);
}

}  // namespace

ole_vartype pgs_get_vartype1(const std::string& t) {
    tk_logger::write(tk_log_detail, "pgs_get_vartype1(%s)", t);
    // Comparisons are exact and case-sensitive, so "Boolean" or "INT4" fall through to VT_BSTR.
    if (t == "bool" || t == "boolean")
        return VT_BOOL;
    if (t == "time_stamp" || t == "timestamp" || t == "timestampz" || t == "abstime" ||
        t == "date" || t == "time" || t == "time without time zone" ||
        t == "timestamp without time zone" || t == "timestamp with time zone")
        return VT_DATE;
    if (t == "bigint" || t == "bigserial" || t == "int8")
        return VT_I8;
    if (t == "integer" || t == "int4" || t == "serial")
        return VT_I4;
    if (t == "smallint" || t == "int2")
        return VT_I2;
    if (t == "float4")
        return VT_R4;
    if (t == "real" || t == "money" || t == "double precision")
        return VT_R8;
    if (t == "numeric")
        return VT_DECIMAL;
    if (t == "bytea")
        return VT_BLOB;
    return VT_BSTR;
}

ole_vartype pgs_get_vartype2(unsigned int oid) {
    tk_logger::write(tk_log_detail, "pgs_get_vartype2(%d)", oid);
    switch (oid) {
        case 16:
            return VT_BOOL;
        case 17:
            return VT_BLOB;
        case 20:
            return VT_I8;
        case 21:
            return VT_I2;
        case 23:
            return VT_I4;
        case 700:
            return VT_R4;
        case 701:
        case 790:
            return VT_R8;
        case 702:
        case 1082:
        case 1083:
        case 1114:
        case 1184:
            return VT_DATE;
        // 1266, time with time zone, is text as a table's column of it is: a
        // MySQL TIME has no place for its offset.
        case 1700:
            return VT_DECIMAL;
        default:
            return VT_BSTR;
    }
}

ole_variant pgs_get_variant(ole_vartype vt, const std::optional<std::string>& text) {
    tk_logger::write(tk_log_detail, "pgs_get_variant(char)");
    // An absent text, a NULL default, gives the empty variant before anything is parsed or logged.
    if (!text)
        return ole_variant();
    tk_logger::write(tk_log_detail, "Type=%d, src=%s", vt, *text);
    return ole_variant::from_string(*text, vt);
}

bool pgs_is_constant_default(std::string_view tree) {
    // Every node opens with '{' and its upper-case name. A Const's value is
    // written as numbers in brackets and the accepted nodes hold no text
    // fields, so a brace is always a node. The first node that is not
    // accepted ends the scan before any of its own fields are read.
    const std::size_t first = tree.find_first_not_of(" \t\n");
    // Leading blanks, tabs and newlines are skipped. An empty or blank text, or one not opening
    // with a brace, is not a tree.
    if (first == std::string_view::npos || tree[first] != '{')
        return false;
    bool any_const = false;
    // Every brace is visited in text order, nested ones included, so each node of the tree is
    // checked, not only the top one.
    for (std::size_t at = tree.find('{'); at != std::string_view::npos;
         at = tree.find('{', at + 1)) {
        // The node name runs up to a blank or a closing brace, for example "CONST" in "{CONST
        // :consttype 23". A brace with neither after it means the text is cut off.
        const std::size_t name_end = tree.find_first_of(" }", at + 1);
        if (name_end == std::string_view::npos)
            return false;
        const std::string_view name = tree.substr(at + 1, name_end - at - 1);
        if (name == "CONST") {
            any_const = true;
        } else if (name == "FUNCEXPR") {
            // 1: an explicit cast, 2: an implicit one; 0 is a call and 3 a
            // call in SQL syntax (EXTRACT, SUBSTRING ... FROM).
            const std::string_view format = field_value(tree, name_end, ":funcformat ");
            // Searching from name_end reads this node's own funcformat. A missing field gives an
            // empty value, which is refused as well.
            if (format != "1" && format != "2")
                return false;
        } else if (name != "RELABELTYPE" && name != "COERCETODOMAIN") {
            return false;
        }
    }
    // A tree of casts with no Const under them, or an accepted chain with no Const at all, is not
    // a constant.
    return any_const;
}

pgs_validator::pgs_validator() : udb_validator(63) {
    tk_logger::write(tk_log_entry, "pgs_validator::ctor");
    restricted_names.push_back(L"oid");
}

bool pgs_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_detail, L"pgs_validator::is_acceptable(%s)", name);
    // Both the empty name and one longer than max_len (63) are refused before any character is
    // examined.
    if (name.empty() || name.size() > static_cast<std::size_t>(max_len))
        return false;
    for (wchar_t c : name) {
        if (!is_name_char(c)) {
            tk_logger::write(tk_log_entry, L"Name contains invalid symbol: '%c'", c);
            return false;
        }
    }
    for (const auto& restricted : restricted_names) {
        // Comparison ignores case, so "OID" and "Oid" are refused as well as "oid".
        if (tk_wstring::compare_nocase(name, restricted) == 0)
            return false;
    }
    return true;
}

std::wstring pgs_validator::get_safe_name(const std::wstring& source) {
    tk_logger::write(tk_log_detail, L"pgs_validator::get_safe_name(%s)", source);
    std::wstring name = source;
    // Only a name over max_len is cut, and to max_len - 1. A 70-character name becomes 62
    // characters, while one of exactly 63 is kept whole.
    if (name.size() > static_cast<std::size_t>(max_len))
        name.resize(max_len - 1);
    std::replace_if(
        name.begin(), name.end(), [](wchar_t c) { return !is_name_char(c); }, L'_');
    return udb_validator::get_safe_name(name);
}

pgs_fn_validator::pgs_fn_validator(const udb_schema& schema) {
    tk_logger::write(tk_log_entry, "pgs_fn_validator::ctor1");
    for (std::size_t i = 0; i < schema.size(); ++i)
        add_existing_name(schema[i].name);
}

pgs_fn_validator::pgs_fn_validator(const udb_record& record) {
    tk_logger::write(tk_log_entry, "pgs_fn_validator::ctor1");
    for (std::size_t i = 0; i < record.size(); ++i)
        add_existing_name(record[i].name);
}

pgs_tn_validator::pgs_tn_validator(const std::vector<std::wstring>& first,
                                   const std::vector<std::wstring>& second) {
    tk_logger::write(tk_log_entry, "pgs_tn_validator::ctor");
    for (const auto& name : first)
        add_existing_name(name);
    for (const auto& name : second)
        add_existing_name(name);
}

void pgs_in_validator::ctor(const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, "pgs_in_validator::ctor");
    for (const auto& index : indexes)
        add_existing_name(index.name);
}
