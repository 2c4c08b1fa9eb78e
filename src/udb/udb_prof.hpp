#pragma once
// A profile: every setting of a conversion in a text file, so that a
// conversion prepared in the wizard can be saved, loaded again or run by
// the console program.
//
// The file is UTF-8 with CR LF line ends: section headers "[name]", key
// lines "key=value" (blanks around the key and around the value do not
// count) and plain lines. Plain lines of a section are kept both
// as keys with an empty value and, in file order, as the section's list.
//
// A key, value or plain line that the plain form cannot carry (a line
// break, '=' in a key, blanks the reader would trim, a text that looks like
// a header) is written in the escaped form: the line starts with '=' and
// its fields escape backslash, line breaks, NUL, '=' and blanks at their
// ends ("\\", "\n", "\r", "\0", "\e", "\s"). Files that need none of this
// are written exactly as before.

#include <map>
#include <string>
#include <vector>

inline constexpr const wchar_t* udb_section_queries = L"Available Queries";
inline constexpr const wchar_t* udb_section_selected = L"Selected Tables";
inline constexpr const wchar_t* udb_section_generic = L"Generic settings";

class udb_profile {
  public:
    using key_section = std::map<std::wstring, std::wstring>;

    // Starts with the three key sections every profile has.
    udb_profile();

    // Adds an empty key section when none of that name exists.
    void add_section(const std::wstring& name);
    // Adds the section when missing; a key already present keeps its first value.
    void set_value(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    // The value, or an empty text when the section or key is missing.
    std::wstring get_value(const std::wstring& section, const std::wstring& key) const;

    key_section& get_queries() { return sections[udb_section_queries]; }
    key_section& get_selected_tables() { return sections[udb_section_selected]; }
    // The list of that section, created empty when missing.
    std::vector<std::wstring>& get_list(const std::wstring& section) { return lists[section]; }

    // Writes the file (temporary file, then rename; mode 0600). False when
    // the path has no narrow form or the file cannot be written.
    bool store(const std::wstring& path) const;
    // Adds the file's sections, keys and lists to this profile; false when
    // the path has no narrow form or the file cannot be read. Lines whose
    // first character is ';' or '#' are comments. Raises a level-1 error
    // when the file is missing, and one naming the file and line when a line
    // is not UTF-8, holds a NUL or a CR that ends no line, comes before the
    // first section header, or gives a key its section already has (a plain
    // line may be repeated); also when the file holds no key or plain line
    // at all. Lines read before such an error stay in the profile.
    bool load(const std::wstring& path);

    // Where a key was read, for messages: "Profile <file>: line <n>", or
    // without the line when the key did not come from the loaded file.
    std::string where(const std::wstring& section, const std::wstring& key) const;

    std::map<std::wstring, key_section> sections;
    std::map<std::wstring, std::vector<std::wstring>> lists;
    // The file last loaded, and the line of each key it gave.
    std::string file_name;
    std::map<std::wstring, std::map<std::wstring, int>> key_lines;
};
