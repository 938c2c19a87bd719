#pragma once

#include <filesystem>
#include <string>

typedef struct _GVariant GVariant;

namespace velmar::tools {

// The desktop's look as the user set it in the desktop's settings database: the toolkit's
// theme, icons, cursor, fonts, colour scheme, window buttons and high contrast (the keys of
// the interface, window manager and accessibility interface schemas the user changed). A
// clone with a settings database of its own gets them at each start, as a program on the
// desktop reads them.
class DesktopLook {
public:
    // This process takes `configHome` (the user's own XDG_CONFIG_HOME) as its own, so that
    // GSettings reads the user's database: before any thread starts, and before anything here
    // uses GSettings.
    static void takeSettingsFolder(const std::filesystem::path& configHome);
    // Reads the user's database of `configHome`, once taken, through GSettings. Nothing when it
    // was not taken or the schemas or the database are missing.
    static DesktopLook read(const std::filesystem::path& configHome);

    DesktopLook(DesktopLook&& other) noexcept;
    DesktopLook& operator=(DesktopLook&&) = delete;
    ~DesktopLook();

    // Writes them into the clone's database (below `cloneConfigHome`) through its settings
    // service on `cloneBus`, in place of what it had under those folders. Best effort: without
    // the service the clone keeps its toolkit's defaults. A start whose look and database are
    // as the last write left them writes nothing: the service is not started for it.
    void writeTo(const std::string& cloneBus, const std::filesystem::path& cloneConfigHome) const;

private:
    DesktopLook() = default;
    // The look and the state of the database it was written into, as the record keeps them.
    std::string recordFor(const std::filesystem::path& database) const;
    GVariant* resets_ = nullptr;  // a{smv}: each schema's folder, reset
    GVariant* values_ = nullptr;  // a{smv}: each key the user set, with its value
};

}  // namespace velmar::tools
