/*
 * Creates a uniquely named folder under the system temp directory and deletes it, with everything
 * in it, when the object is destroyed. read_file and write_file read and write whole files as raw
 * bytes.
 */
#pragma once
// A temporary folder removed with everything in it at the end of a test.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class temp_folder {
  public:
    temp_folder() {
        // mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed, and
        // afterwards it holds the created path.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_folder() {
        std::error_code ec;
        // Owner rights are restored first so remove_all can enter and delete entries that a test
        // has closed. The error codes are ignored, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The names of the folder's entries, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            out.push_back(entry.path().filename().string());
        // directory_iterator yields entries in no fixed order, so the names are sorted to make
        // comparisons stable.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
