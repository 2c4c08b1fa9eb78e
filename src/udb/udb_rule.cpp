/*
 * Answers the column-type and literal builders by asking the registry singleton, when one exists,
 * for the first rule in registration order whose takes() accepts the column or value. Without a
 * registry both tests give false and both handlers give an empty text; handle2 also gives an empty
 * text when the registry holds no rules.
 */
#include "udb/udb_rule.hpp"

#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

namespace {
// Null both when try_instance finds no registry and when no rule takes the argument.
template <typename T>
const udb_conversion_rule* first_taker(const T& arg) {
    const udb_custom_conversion* registry = udb_custom_conversion::try_instance();
    if (!registry)
        return nullptr;
    return registry->find_rule(arg);
}
}  // namespace

bool udb_custom_conversion::is_acceptable1(const t_ftd& column) {
    tk_logger::write(tk_log_detail, "udb_custom_conversion::is_acceptable1");
    return first_taker(column) != nullptr;
}

bool udb_custom_conversion::is_acceptable2(const ole_variant& value) {
    tk_logger::write(tk_log_detail, "udb_custom_conversion::is_acceptable2");
    return first_taker(value) != nullptr;
}

std::wstring udb_custom_conversion::handle1(const t_ftd& column) {
    tk_logger::write(tk_log_detail, "udb_custom_conversion::handle1");
    const udb_conversion_rule* rule = first_taker(column);
    return rule ? rule->column_type(column) : std::wstring();
}

std::wstring udb_custom_conversion::handle2(const ole_variant& value) {
    tk_logger::write(tk_log_detail, "udb_custom_conversion::handle2");
    const udb_custom_conversion* registry = try_instance();
    if (!registry || registry->rules_.empty())
        return {};
    const udb_conversion_rule* rule = registry->find_rule(value);
    if (!rule)
        throw tk_mail_assertion("udb_rule", 88);
    return rule->literal(value);
}
