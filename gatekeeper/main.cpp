#include <cstdlib>
#include <string>
#include <vector>

#include "gatekeeper/Gatekeeper.h"

int main(int argc, char** argv) {
    std::exit(velmar::gatekeeper::gatekeeperMain(std::vector<std::string>(argv, argv + argc)));
}
