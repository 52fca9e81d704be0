// marrowgrange-admin entry point.
#include <iostream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"

// Hands run_admin the arguments after the program name and the standard streams; returns its
// status.
int main(int argc, char** argv) {
    return admin::run_admin(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                            std::cerr);
}
