/*
 * Builds and queries a map from numeric error codes to message texts. The map is filled from an
 * item array at construction and can be extended by later load_map calls.
 */
#include "tk/tk_errco.hpp"

#include "tk/tk_log.hpp"

tk_error_converter::tk_error_converter(std::size_t count, const tk_error_item* items) {
    tk_logger::write(tk_log_entry, "tk_error_converter::ctor (map size=%d)", count);
    load_map(count, items);
}

void tk_error_converter::load_map(std::size_t count, const tk_error_item* items) {
    tk_logger::write(tk_log_entry, "tk_error_converter::load_map (map size=%d)", count);
    if (!items)
        throw tk_mail_assertion("tk_errco", 43);
    for (std::size_t i = 0; i < count; ++i)
        map_.try_emplace(items[i].code, items[i].text ? items[i].text : "");
}

std::string tk_error_converter::convert(std::uint32_t code) const {
    tk_logger::write(tk_log_entry, "tk_error_converter::convert(%d)", code);
    auto it = map_.find(code);
    if (it == map_.end()) {
        tk_logger::write(tk_log_detail, "Error message not found!");
        return {};
    }
    tk_logger::write(tk_log_detail, "Error message has been found: %s", it->second);
    return it->second;
}
