#include "pgs/pgs_types.hpp"

#include <algorithm>

#include "platform/text_locale.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

bool is_name_char(wchar_t c) {
    return platform::is_alnum_any(c) || c == L'_' || c == L'-' || c == L'.' || c == L' ' ||
           c == L'$' || c == L'#';
}

}  // namespace

ole_vartype pgs_get_vartype1(const std::string& t) {
    tk_logger::write(tk_log_detail, "pgs_get_vartype1(%s)", t);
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
        case 1266:
            return VT_DATE;
        case 1700:
            return VT_DECIMAL;
        default:
            return VT_BSTR;
    }
}

ole_variant pgs_get_variant(ole_vartype vt, const std::optional<std::string>& text) {
    tk_logger::write(tk_log_detail, "pgs_get_variant(char)");
    if (!text)
        return ole_variant();
    tk_logger::write(tk_log_detail, "Type=%d, src=%s", vt, *text);
    return ole_variant::from_string(*text, vt);
}

pgs_validator::pgs_validator() : udb_validator(63) {
    tk_logger::write(tk_log_entry, "pgs_validator::ctor");
    restricted_names.push_back(L"oid");
}

bool pgs_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_detail, L"pgs_validator::is_acceptable(%s)", name);
    if (name.empty() || name.size() > static_cast<std::size_t>(max_len))
        return false;
    for (wchar_t c : name) {
        if (!is_name_char(c)) {
            tk_logger::write(tk_log_entry, L"Name contains invalid symbol: '%c'", c);
            return false;
        }
    }
    for (const auto& restricted : restricted_names) {
        if (tk_wstring::compare_nocase(name, restricted) == 0)
            return false;
    }
    return true;
}

std::wstring pgs_validator::get_safe_name(const std::wstring& source) {
    tk_logger::write(tk_log_detail, L"pgs_validator::get_safe_name(%s)", source);
    std::wstring name = source;
    if (name.size() > static_cast<std::size_t>(max_len))
        name.resize(max_len - 1);
    std::replace_if(
        name.begin(), name.end(), [](wchar_t c) { return !is_name_char(c); }, L'_');
    return udb_validator::get_safe_name(name);
}
