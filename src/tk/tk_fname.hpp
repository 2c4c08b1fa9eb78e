#pragma once
// File names and folders.
//
// Paths have no drive part on Linux (`drive` stays empty); a relative path
// is taken relative to the working folder. There is no length limit.

#include <string>
#include <string_view>

template <typename C>
class tk_basic_file_name {
  public:
    using text = std::basic_string<C>;

    // Splits `path` (see initialize).
    explicit tk_basic_file_name(std::basic_string_view<C> path);

    // Makes `path` absolute against the working folder and splits it. An
    // empty path stands for the program's own file, with an empty name part.
    void initialize(std::basic_string_view<C> path);

    text get_full_path() const { return drive + dir + name + ext; }
    text get_folder() const { return drive + dir; }
    // An empty extension, or one starting with '.', is stored as it is;
    // any other gets a '.' in front.
    void set_ext(std::basic_string_view<C> extension);

    text ext;    // with its leading dot, or empty
    text drive;  // always empty on Linux
    text name;   // without extension
    text dir;    // with leading and trailing '/'
};

using tk_file_name = tk_basic_file_name<char>;
using tk_file_wname = tk_basic_file_name<wchar_t>;

// The folder of `current_path` with `name` and `extension` (set_ext rule);
// just `name` when `keep_name` is set.
std::wstring tk_make_file_name(std::wstring_view current_path, std::wstring_view name,
                               std::wstring_view extension, bool keep_name);

// Mode for the existence tests: 1 asks for reading and writing, anything
// else (callers pass tk_file_exist_plain) for reading.
inline constexpr int tk_file_exist_rw = 1;
inline constexpr int tk_file_exist_plain = 0x4000;

// True when `path` is a regular file that opens in `mode`. A folder is never a file.
bool tk_is_file_exist(std::string_view path, int mode);
bool tk_is_file_exist(std::wstring_view path, int mode);

// True when `path` is a folder that can be entered; an empty path stands
// for the program's own folder. The working folder is not changed.
bool tk_is_path_exist(std::string_view path);
bool tk_is_path_exist(std::wstring_view path);

// Changes the working folder for the life of the object.
class tk_temp_chdir {
  public:
    // An empty folder means the program's own folder.
    explicit tk_temp_chdir(std::string_view folder);
    ~tk_temp_chdir();
    tk_temp_chdir(const tk_temp_chdir&) = delete;
    tk_temp_chdir& operator=(const tk_temp_chdir&) = delete;

    void initialize(std::string_view folder);

    bool changed = false;
    std::string saved;
};

// The running program's full file name; an internal error when unknown.
std::string tk_get_program_name();
std::wstring tk_get_program_wname();
// The program's folder, with a trailing '/'.
std::string tk_get_program_folder();
