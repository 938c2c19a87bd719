#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Debian packages made for a test and installed with dpkg below a root of the test's; and a
// bus of the test's own with the stand-in package-management service on it.
namespace velmar::testing {

struct TestPackageFile {
    std::string contents;
    unsigned mode = 0644;
};

struct TestPackage {
    std::string name;
    std::string version = "1.0";
    std::vector<std::string> depends;
    std::map<std::string, TestPackageFile> files;  // absolute path as installed -> file
    std::string source{};    // its own name where empty
    bool essential = false;  // "Essential: yes"
};

// The ".deb" of a package, built with dpkg-deb in `folder`; every file root's.
std::filesystem::path buildDebianPackage(const TestPackage& package, const std::filesystem::path& folder);

// Installs packages below `root` with dpkg, its database made there first; throws when dpkg fails.
void installDebianPackages(const std::filesystem::path& root, const std::vector<std::filesystem::path>& packages);

// Whether dpkg's database below `root` holds the package installed.
bool isDebianPackageInstalled(const std::filesystem::path& root, const std::string& name);

// A private bus any user may connect to, listening at "bus" in `folder`; it ends with the
// object.
class TestBus {
public:
    explicit TestBus(const std::filesystem::path& folder);
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // "unix:path=…" of the bus a TestBus in `folder` listens at, before it is there.
    static std::string addressIn(const std::filesystem::path& folder);
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t bus_ = -1;
};

// A private bus and the stand-in service on it working on the packages below `root`; with
// `refuse`, every removal is refused as polkit refuses it. Both processes end with the object.
class PackageKitStandInService {
public:
    PackageKitStandInService(const std::filesystem::path& program, const std::filesystem::path& folder,
                             const std::filesystem::path& root, bool refuse = false);
    ~PackageKitStandInService();
    PackageKitStandInService(const PackageKitStandInService&) = delete;
    PackageKitStandInService& operator=(const PackageKitStandInService&) = delete;

    // "unix:path=…", for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return bus_.address(); }
    // The calls the service answered, one line each, in order.
    std::vector<std::string> calls() const;

private:
    std::filesystem::path log_;
    TestBus bus_;
    pid_t service_ = -1;
};

}  // namespace velmar::testing
