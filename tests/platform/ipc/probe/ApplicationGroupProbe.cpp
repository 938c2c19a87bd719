// A program that starts as the application does, setting its group aside first:
//
//   application-group-probe ids             prints its real, effective and saved groups
//   application-group-probe child           prints the groups of a program it starts
//   application-group-probe connect SERVED SOCKET
//                                           with SERVED the one socket its connector serves,
//                                           connects to SOCKET, then prints its effective
//                                           group, or "refused ERRNO"
//   application-group-probe pause           prints "ready", then waits until its input closes

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ipc/ApplicationGroup.h"
#include "platform/ipc/UnixSocket.h"

using namespace velmar;

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> served;
    if (argc == 4 && std::strcmp(argv[1], "connect") == 0) served.emplace_back(argv[2]);
    ipc::setAsideStartGroup(served);
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "ids") {
        gid_t real = 0, effective = 0, saved = 0;
        ::getresgid(&real, &effective, &saved);
        std::printf("%u %u %u\n", real, effective, saved);
    } else if (command == "child") {
        std::fflush(stdout);
        if (::fork() == 0) {
            ::execl("/bin/grep", "grep", "^Gid:", "/proc/self/status", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::wait(nullptr);
    } else if (command == "connect" && argc == 4) {
        auto connection = ipc::connectUnixSocket(argv[3]);
        if (connection) {
            std::printf("%u\n", ::getegid());
        } else {
            std::printf("refused %d\n", connection.error().systemCode);
        }
    } else if (command == "pause") {
        std::printf("ready\n");
        std::fflush(stdout);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    } else {
        return 2;
    }
    return 0;
}
