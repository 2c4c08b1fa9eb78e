#include "platform/system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

namespace {

// Each standard descriptor that is closed is opened on /dev/null, for
// reading (0) or writing (1, 2), so the next file the program opens does
// not take its number; one that is open stays as it was. Checked in a child
// process, whose answer is its exit code.
TEST(StandardDescriptors, TheClosedOnesAreOpenedOnDevNull) {
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    for (const std::initializer_list<int> closed :
         {std::initializer_list<int>{0, 1, 2}, {1}, {2}}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Descriptor 1 of a test run is a pipe or a file, never /dev/null.
            const int kept = ::open("/dev/zero", O_RDONLY);
            for (const int fd : {0, 1, 2})
                if (std::find(closed.begin(), closed.end(), fd) == closed.end())
                    ::dup2(kept, fd);
            for (const int fd : closed)
                ::close(fd);
            platform::open_closed_standard_descriptors();
            const int next = ::open("/dev/zero", O_RDONLY);
            int answer = next > 2 ? 0 : 10;
            for (const int fd : {0, 1, 2}) {
                struct stat info {};
                const bool is_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                const int flags = ::fcntl(fd, F_GETFL);
                if (::fstat(fd, &info) != 0 || flags < 0)
                    answer = 20 + fd;
                else if (is_closed && (info.st_rdev != null_device.st_rdev ||
                                       (flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)))
                    answer = 30 + fd;
                else if (!is_closed && info.st_rdev == null_device.st_rdev)
                    answer = 40 + fd;
            }
            ::_exit(answer);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed first: " << closed.size() << " descriptors";
    }
}

}  // namespace
