// Stands in for the decoding program. As the request's data says, it answers with what it
// finds of its own confinement (its text as the pixels of a frame), or with an answer the
// caller must not take.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/image/PixelExchange.h"

extern char** environ;

namespace {

using velmar::Bytes;
using namespace velmar::image;

std::string limitOf(int resource) {
    rlimit limit{};
    ::getrlimit(resource, &limit);
    auto text = [](rlim_t value) { return value == RLIM_INFINITY ? std::string("-") : std::to_string(value); };
    return text(limit.rlim_cur) + "/" + text(limit.rlim_max);
}

std::string statusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return {};
}

// "name=value" facts, one space between them.
std::string confinement() {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    ::getresuid(&ruid, &euid, &suid);
    ::getresgid(&rgid, &egid, &sgid);
    std::string descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const auto name = entry.path().filename().string();
        if (std::filesystem::read_symlink(entry.path()).string().starts_with("/proc/")) continue;  // the listing
        descriptors += (descriptors.empty() ? "" : ",") + name;
    }
    int environment = 0;
    for (char** entry = environ; entry && *entry; ++entry) ++environment;
    int deathSignal = 0;
    ::prctl(PR_GET_PDEATHSIG, &deathSignal);
    return "uid=" + std::to_string(ruid) + "," + std::to_string(euid) + "," + std::to_string(suid) +
           " gid=" + std::to_string(rgid) + "," + std::to_string(egid) + "," + std::to_string(sgid) +
           " groups=" + std::to_string(::getgroups(0, nullptr)) + " nnp=" + statusField("NoNewPrivs") +
           " as=" + limitOf(RLIMIT_AS) + " cpu=" + limitOf(RLIMIT_CPU) + " fsize=" + limitOf(RLIMIT_FSIZE) +
           " fds=" + descriptors + " env=" + std::to_string(environment) +
           " cwd=" + std::filesystem::current_path().string() + " pdeath=" + std::to_string(deathSignal) +
           " leader=" + std::to_string(::getsid(0) == ::getpid());
}

void writeAll(const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) std::_Exit(5);
        at += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

int main() {
    const Bytes input((std::istreambuf_iterator<char>(std::cin.rdbuf())), std::istreambuf_iterator<char>());
    auto request = parseDecodeRequest(input);
    if (!request) return 2;
    const std::string mode(request->data.begin(), request->data.end());
    if (mode == "confinement") {
        auto text = confinement();
        text.resize((text.size() + 3) / 4 * 4, ' ');
        writeAll(encodePixelFrame({int(text.size() / 4), 1, Bytes(text.begin(), text.end())}));
    } else if (mode == "larger") {
        const int side = request->size + 1;
        writeAll(encodePixelFrame({side, 1, Bytes(std::size_t(side) * 4, 0xff)}));
    } else if (mode == "short") {
        auto frame = encodePixelFrame({2, 2, Bytes(16, 0xff)});
        frame.resize(frame.size() - 4);
        writeAll(frame);
    } else if (mode == "failing") {
        writeAll(encodePixelFrame({1, 1, Bytes(4, 0xff)}));
        return 3;
    } else if (mode == "crashing") {
        std::abort();
    } else if (mode == "spinning") {
        volatile std::uint64_t turns = 0;
        for (;;) turns = turns + 1;
    } else if (mode == "silent") {
        for (;;) ::pause();
    } else if (mode == "flooding") {
        const Bytes endless(64 * 1024, 'x');
        for (;;) writeAll(endless);
    }
    return 0;
}
