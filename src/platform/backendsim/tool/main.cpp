/*
 * Passes the arguments after the program name to runBackendsim and returns its result.
 */
#include "backendsim/BackendSimCli.h"

#include <iostream>

int main(int argc, char** argv)
{
    return zl::platform::backendsim::runBackendsim(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                                   std::cerr);
}
