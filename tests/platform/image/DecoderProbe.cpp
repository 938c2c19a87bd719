// Stands in for the decoding program: says it is ready, then takes requests one after another
// as the decoding program does. As each request's data says, it answers with what it finds of
// its own confinement (its text as the pixels of a frame), or with an answer the caller must not
// take, or misbehaves:
//   confinement      "name=value" facts about itself
//   count            how many pictures this process has answered, this one included
//   spin:MS          first burns MS milliseconds of processor time, then as count
//   memory:MB        first takes MB mebibytes and touches them, then as count (refuses the
//                    picture when it cannot have them)
//   pause:MS         first sleeps MS milliseconds, then as confinement
//   forking          tries to start a process (which would sleep) and a thread, then
//                    "fork=ERRNO thread=ERRNO"
//   larger, short, flooding, refusing
//                    a frame wider than asked, a frame without all its pixels, an endless
//                    answer, no picture
//   failing, crashing, spinning, silent, stopping, terminated
//                    exits with status 3, aborts, spins, waits forever, stops itself, ends
//                    by SIGTERM as if killed from outside
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/image/PixelExchange.h"

extern char** environ;

namespace {

using velmar::Bytes;
using namespace velmar::image;

int answered = 0;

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
           " seccomp=" + statusField("Seccomp") + " fds=" + descriptors + " env=" + std::to_string(environment) +
           " cwd=" + std::filesystem::current_path().string() + " pdeath=" + std::to_string(deathSignal) +
           " leader=" + std::to_string(::getsid(0) == ::getpid()) + " pid=" + std::to_string(::getpid()) +
           " dumpable=" + std::to_string(::prctl(PR_GET_DUMPABLE));
}

void writeAll(const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) std::_Exit(5);
        at += static_cast<std::size_t>(wrote);
    }
}

void answer(const Bytes& frame) {
    writeAll(messageHeader(frame.size()));
    writeAll(frame);
}

// A text as the pixels of a frame one pixel high.
void answerText(std::string text) {
    text.resize((text.size() + 3) / 4 * 4, ' ');
    answer(encodePixelFrame({int(text.size() / 4), 1, Bytes(text.begin(), text.end())}));
}

bool readExactly(std::uint8_t* into, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const ssize_t got = ::read(STDIN_FILENO, into + at, size - at);
        if (got <= 0) return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<DecodeRequest> nextRequest() {
    std::uint8_t header[messageHeaderBytes];
    if (!readExactly(header, sizeof header)) return std::nullopt;
    Bytes message(messageLength(header));
    if (!readExactly(message.data(), message.size())) return std::nullopt;
    auto request = parseDecodeRequest(message);
    if (!request) std::_Exit(2);
    return std::move(*request);
}

void burn(std::chrono::milliseconds amount) {
    timespec start{}, now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    volatile std::uint64_t turns = 0;
    do {
        for (int i = 0; i < 100000; ++i) turns = turns + 1;
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000 < amount.count());
}

int valueAfter(const std::string& mode, std::size_t prefix) { return std::atoi(mode.c_str() + prefix); }

void serve(const DecodeRequest& request) {
    const std::string mode(request.data.begin(), request.data.end());
    ++answered;
    if (mode == "confinement") {
        answerText(confinement());
    } else if (mode == "count") {
        answerText(std::to_string(answered));
    } else if (mode.starts_with("spin:")) {
        burn(std::chrono::milliseconds(valueAfter(mode, 5)));
        answerText(std::to_string(answered));
    } else if (mode.starts_with("memory:")) {
        const std::size_t bytes = std::size_t(valueAfter(mode, 7)) << 20;
        auto* block = static_cast<char*>(std::malloc(bytes));
        if (!block) return answer({});
        std::memset(block, 1, bytes);
        std::free(block);
        answerText(std::to_string(answered));
    } else if (mode.starts_with("pause:")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(valueAfter(mode, 6)));
        answerText(confinement());
    } else if (mode == "forking") {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        const int forkError = child < 0 ? errno : 0;
        pthread_t thread{};
        const int threadError = ::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
        if (threadError == 0) ::pthread_join(thread, nullptr);
        answerText("fork=" + std::to_string(forkError) + " thread=" + std::to_string(threadError));
    } else if (mode == "larger") {
        const int side = request.size + 1;
        answer(encodePixelFrame({side, 1, Bytes(std::size_t(side) * 4, 0xff)}));
    } else if (mode == "short") {
        auto frame = encodePixelFrame({2, 2, Bytes(16, 0xff)});
        frame.resize(frame.size() - 4);
        answer(frame);
    } else if (mode == "refusing") {
        answer({});
    } else if (mode == "failing") {
        writeAll(messageHeader(20));
        std::_Exit(3);
    } else if (mode == "crashing") {
        std::abort();
    } else if (mode == "spinning") {
        volatile std::uint64_t turns = 0;
        for (;;) turns = turns + 1;
    } else if (mode == "silent") {
        for (;;) ::pause();
    } else if (mode == "stopping") {
        ::raise(SIGSTOP);
        answerText("went on");
    } else if (mode == "terminated") {
        ::raise(SIGTERM);
    } else if (mode == "flooding") {
        writeAll(messageHeader(0xffffffff));
        const Bytes endless(64 * 1024, 'x');
        for (;;) writeAll(endless);
    }
}

}  // namespace

int main() {
    writeAll(Bytes(childReadyMagic, childReadyMagic + 4));
    while (auto request = nextRequest()) serve(*request);
    return 0;
}
