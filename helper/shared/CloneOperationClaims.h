#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// The clones that have an operation under way, across every connection of the daemon. An
// operation claims its clone's folder before it touches the staging folder; a second
// operation on the same clone is refused instead of removing the first one's work. Each
// operation runs on a thread of its own, which may claim again what it holds (a
// restoration creates the clone it restores).
namespace velmar::helper {

// The refusal of an operation on a clone that another operation holds, always with the code
// `cloneRunning`: the application takes it as "nothing was changed, try again".
inline constexpr char cloneBusyMessage[] = "分身正在进行其他操作，请稍后再试。";

class CloneOperationClaims {
public:
    // Held while the operation runs; gives the clone back when it ends.
    class Claim {
    public:
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        ~Claim();

        // Keeps the clone claimed for the life of the daemon: a tool whose end was not
        // confirmed may still write into its staging folder.
        void retainForever();

    private:
        friend class CloneOperationClaims;
        Claim(CloneOperationClaims* owner, std::filesystem::path cloneFolder);

        CloneOperationClaims* owner_;
        std::filesystem::path cloneFolder_;
    };

    // The daemon's one registry.
    static CloneOperationClaims& shared();

    // None while another operation holds the clone folder.
    std::optional<Claim> claim(const std::filesystem::path& cloneFolder);

private:
    void release(const std::filesystem::path& cloneFolder);
    // Keeps the folder claimed by no thread at all.
    void orphan(const std::filesystem::path& cloneFolder);

    std::mutex lock_;
    std::map<std::filesystem::path, std::thread::id> claimed_;  // clone folder -> the claiming thread
};

}  // namespace velmar::helper
