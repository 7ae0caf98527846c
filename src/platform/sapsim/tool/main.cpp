/*
 * Passes the process's arguments and standard streams to runSapsim.
 */
#include "sapsim/SapsimCli.h"

#include <iostream>

int main(int argc, char** argv)
{
    // Starting at argv + 1 leaves out the program name.
    return zl::platform::sapsim::runSapsim(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                                           std::cerr);
}
