// An Apache of a test's own: its configuration and files under a temporary root, run in a
// namespace the test made, listening on a TEST-NET address, and stopped when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>

#include "ipchange/md5_authenticator.h"
#include "support/netns.h"
#include "support/select_pass.h"

namespace qtest {

inline const char kApacheModules[] = "/usr/lib/apache2/modules";

inline bool ApacheInstalled()
{
    return access("/usr/sbin/apache2", X_OK) == 0 &&
           access((std::string(kApacheModules) + "/mod_auth_digest.so").c_str(), R_OK) == 0;
}

#define QTEST_REQUIRE_APACHE()                                                                  \
    do {                                                                                        \
        if (!qtest::ApacheInstalled()) {                                                        \
            QTEST_LACKING("apache2 with mod_auth_digest is not installed (scripts/setup.sh)");  \
        }                                                                                       \
    } while (false)

inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return out.good() && chmod(path.c_str(), mode) == 0;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Apache writes its access log once the answer is sent, so a client that has its answer may
// look before the line is there.
inline std::string WaitForLogLine(const std::string& path, const std::string& line)
{
    std::string text = ReadFile(path);
    for (int i = 0; i < 40 && text.find(line) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = ReadFile(path);
    }
    return text;
}

// What every test server's httpd.conf starts with: the modules, its own files under root and
// one listener on address, port 80. The tests add their directories.
inline std::string ApacheConfigHead(const std::string& root, const std::string& address,
                                    std::initializer_list<const char*> modules)
{
    std::string config;
    for (const char* module : modules) {
        config += std::string("LoadModule ") + module + "_module " + kApacheModules + "/mod_" +
                  module + ".so\n";
    }
    return config + "ServerRoot \"" + root + "\"\n" +
           "DefaultRuntimeDir \"" + root + "\"\n" +
           "PidFile \"" + root + "/httpd.pid\"\n" +
           "ErrorLog \"" + root + "/error.log\"\n" +
           "LogLevel warn\n"
           "Listen " + address + ":80\n"
           "ServerName camera.test\n"
           "User nobody\nGroup nogroup\n"
           "TypesConfig \"" + root + "/mime.types\"\n"
           "DocumentRoot \"" + root + "/htdocs\"\n";
}

// The tree the server needs under root, readable by its workers (they run as nobody): the
// subdirectories, httpd.conf, an empty mime.types and a Digest password file of one user.
inline void PrepareApacheRoot(const std::string& root,
                              std::initializer_list<const char*> subdirectories,
                              const std::string& config, const std::string& user,
                              const std::string& realm, const std::string& password)
{
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    for (const char* sub : subdirectories) {
        ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
    }
    ASSERT_TRUE(WriteFile(root + "/httpd.conf", config, 0644));
    ASSERT_TRUE(WriteFile(root + "/mime.types", "", 0644));
    ASSERT_TRUE(WriteFile(root + "/digest.users",
                          user + ":" + realm + ":" + Md5Hex(user + ":" + realm + ":" + password) +
                              "\n",
                          0644));
}

class ApacheServer {
public:
    ApacheServer(TestNetwork& network, const std::string& ns, const std::string& root)
        : network_(network)
    {
        // A session of its own: at shutdown Apache signals its whole process group, which
        // would otherwise be the test's.
        pid_ = network.Spawn(ns, {"setsid", "apache2", "-f", root + "/httpd.conf", "-DFOREGROUND"},
                             root + "/stdout.log");
    }
    // A graceful stop takes the workers with it; the kill is for one that does not stop.
    ~ApacheServer()
    {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                network_.Kill(pid_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        network_.Kill(pid_);
    }
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

private:
    TestNetwork& network_;
    pid_t pid_;
};

// Apache is up once it accepts a connection; tried from the calling thread's namespace for
// at most ten seconds.
inline bool WaitForApache(const char* address)
{
    for (int i = 0; i < 100; ++i) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(80);
        inet_pton(AF_INET, address, &to.sin_addr);
        const bool up = connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(probe);
        if (up) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// One pass of a client's loop against a real server, in real time as the server does not
// follow a fake clock.
template <typename Fill, typename Process>
auto RealTimePass(Fill fill, Process process) -> decltype(process(nullptr, nullptr, nullptr))
{
    return SelectPass(fill, process, 100000, std::chrono::milliseconds(50));
}

}  // namespace qtest
