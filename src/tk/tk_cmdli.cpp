/*
 * Steps through the program's arguments from argv[1], matching each against the option table as it
 * becomes current. get_id and get_value return what the last match stored, and throw once no
 * argument is left.
 */
#include "tk/tk_cmdli.hpp"

#include "tk/tk_exception.hpp"

int TCmdLine::get_id() const {
    if (!has_more())
        throw tk_mail_assertion("../..\\TK/tk_cmdli", 140);
    return id_;
}

std::string TCmdLine::get_value() const {
    if (!has_more())
        throw tk_mail_assertion("../..\\TK/tk_cmdli", 147);
    return value_;
}

ansi_cmd_line::ansi_cmd_line(int argc, char** argv, const cmd_line_option* options)
    : options_(options), argv_(argv), cursor_(1), remaining_(argc > 1 ? argc - 1 : 0) {
    if (has_more())
        match(argv_[cursor_]);
}

void ansi_cmd_line::advance() {
    if (!has_more())
        throw tk_mail_assertion("tk_cmdli", 60);
    ++cursor_;
    --remaining_;
    if (has_more())
        match(argv_[cursor_]);
}

void ansi_cmd_line::match(std::string_view argument) {
    if (!has_more())
        throw tk_mail_assertion("tk_cmdli", 19);
    // The first row whose prefix begins the argument wins, so the table's order decides. The loop
    // ends only at a matching row, so the table must end with its empty-text row.
    for (const cmd_line_option* row = options_;; ++row) {
        std::string_view prefix(row->text ? row->text : "");
        if (!argument.starts_with(prefix))
            continue;
        value_.assign(argument.substr(prefix.size()));
        if (prefix.empty()) {
            id_ = -1;
            positional_.emplace_back(argument);
        } else {
            id_ = row->id;
        }
        return;
    }
}
