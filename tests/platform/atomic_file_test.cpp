#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/utf.hpp"
#include "support/temp_folder.hpp"

namespace {

// Every name the file system takes can be written, the longest too: the
// temporary name beside it once needed 8 bytes more and was refused as too
// long. A name cut short is never cut inside a UTF-8 character.
TEST(AtomicFile, EveryNameTheFileSystemTakesCanBeWritten) {
    const std::string e_acute = "\xC3\xA9";
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"one byte", "a"},
        {"247 bytes", std::string(247, 'a')},
        {"248 bytes", std::string(248, 'b')},
        {"255 bytes", std::string(255, 'c')},
        // The cut would fall on the second byte of a character.
        {"255 bytes, mostly two-byte characters", "xy" +
                                                      [&] {
                                                          std::string s;
                                                          for (int i = 0; i < 126; ++i)
                                                              s += e_acute;
                                                          return s + "z";
                                                      }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        const std::string target = dir.file(c.name);
        ASSERT_EQ(platform::replace_file(target, "first\n"), 0);
        EXPECT_EQ(read_file(target), "first\n");

        std::string temp;
        int fd = -1;
        mode_t mode = 0;
        ASSERT_EQ(platform::create_temp_beside(target, temp, fd, mode), 0);
        const std::string temp_name = std::filesystem::path(temp).filename().string();
        EXPECT_LE(temp_name.size(), 255u);
        EXPECT_EQ(temp_name[0], '.');
        // It still tells whose temporary file it is: the name, or the start of it.
        EXPECT_EQ(c.name.substr(0, temp_name.size() - 8),
                  temp_name.substr(1, temp_name.size() - 8));
        EXPECT_TRUE(platform::utf8_to_utf32(temp_name).has_value());
        ASSERT_EQ(::write(fd, "second\n", 7), 7);
        ASSERT_EQ(::close(fd), 0);
        ASSERT_EQ(platform::commit_temp(temp, target, mode), 0);
        EXPECT_EQ(read_file(target), "second\n");
        EXPECT_EQ(dir.names(), std::vector<std::string>{c.name});
    }
}

}  // namespace
