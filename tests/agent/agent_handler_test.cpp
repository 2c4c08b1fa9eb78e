// The console display of an internal error, which no option or server can
// provoke from outside.

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "tk/tk_exception.hpp"

namespace {

TEST(ConsoleErrorHandlerDeathTest, InternalErrorPrintsItsPrefixOnceAndEndsWith255) {
    // The message of an internal error already starts with "Internal error:";
    // it was once printed after a second one. It ends the program, so it goes
    // to the standard output and to the standard error stream, once each;
    // when both reach the same file, once there.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // both streams reach the standard error stream's file
            console_error_handler handler;
            handler.silent = 1;  // an internal error is printed all the same
            handler.handle(tk_mail_assertion("tk_cmdli", 60), 0);
        },
        ::testing::ExitedWithCode(255), "^Internal error: code=746b5f636d646c695c3630\n$");
}

}  // namespace
