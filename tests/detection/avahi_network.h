// A D-Bus system bus and an avahi-daemon in a network namespace, for tests against real Avahi:
// each daemon runs in a mount namespace of its own because its PID file and socket paths are
// fixed, limited to one device and IPv4.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/netns.h"

namespace qtest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

inline bool Installed(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline bool AvahiInstalled()
{
    return Installed("avahi-daemon") && Installed("avahi-publish") && Installed("dbus-daemon") &&
           Installed("unshare");
}

// libdbus reads the system bus address once per process, so every test's server bus listens
// at the same path.
inline std::string AvahiServerBus()
{
    return "/tmp/quillon-avahi-" + std::to_string(getpid()) + ".bus";
}

// One namespace's bus and daemon, files under directory.
class AvahiSite {
public:
    AvahiSite(qtest::TestNetwork& net, const std::string& ns, const std::string& device,
              const std::string& directory, const std::string& hostName,
              const std::string& bus, const std::string& services = "")
        : net_(net), ns_(ns), directory_(directory), bus_(bus)
    {
        mkdir(directory.c_str(), 0755);
        unlink(bus.c_str());
        std::ofstream(directory + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << bus << "</listen><auth>EXTERNAL</auth>"
            << "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
               "</busconfig>\n";
        std::ofstream(directory + "/avahi.conf")
            << "[server]\nhost-name=" << hostName
            << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << device
            << "\nenable-dbus=yes\nratelimit-interval-usec=0\n"
               "[wide-area]\nenable-wide-area=no\n"
               "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n";
        net.Spawn(ns, {"dbus-daemon", "--config-file=" + directory + "/bus.conf", "--nofork",
                       "--nopidfile"},
                  directory + "/dbus.log");
        WaitFor([&] { return access(bus.c_str(), F_OK) == 0; }, 10);
        // The daemon's fixed paths get a private tmpfs; its service files come from
        // directory/services when given.
        std::string script = "mount -t tmpfs tmpfs /run/avahi-daemon";
        if (!services.empty()) {
            script += " && mount --bind " + services + " /etc/avahi/services";
        }
        script += " && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                  directory + "/avahi.conf";
        // Each program execs the next, so the process spawned ends up as the daemon.
        daemon_ = net.Spawn(ns, {"env", "DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress(), "unshare",
                                 "-m", "sh", "-c", script},
                            directory + "/avahi.log");
        started_ = WaitFor(
            [&] {
                return ReadFile(directory + "/avahi.log").find("Server startup complete") !=
                       std::string::npos;
            },
            15);
    }

    bool Started() const { return started_; }
    pid_t DaemonPid() const { return daemon_; }
    std::string BusAddress() const { return "unix:path=" + bus_; }
    std::string Log() const { return ReadFile(directory_ + "/avahi.log"); }

    pid_t Publish(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"env", "DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress(),
                                         "avahi-publish"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return net_.Spawn(ns_, argv, directory_ + "/publish" + std::to_string(++published_) +
                                         ".log");
    }

private:
    qtest::TestNetwork& net_;
    std::string ns_;
    std::string directory_;
    std::string bus_;
    bool started_ = false;
    int published_ = 0;
    pid_t daemon_ = -1;
};

}  // namespace qtest
