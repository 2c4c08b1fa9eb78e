/*
 * Program entry: hands the arguments to tvragent_main and returns its exit code unchanged.
 */
#include "agent/agent.hpp"

int main(int argc, char** argv) {
    return tvragent_main(argc, argv);
}
