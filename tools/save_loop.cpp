// Saves QuillonPI.xml in a directory over and over until it is killed: the crash-safety
// test of the file store kills it with SIGKILL at a random moment and checks what is left.
//
//   quillon-save-loop DIRECTORY FIRST_GENERATION
//
// Generation n is a document whose root and last element both carry Version n, so a
// complete document can be told from a cut one. After the first save one byte goes to
// standard output. The loop ends by itself after a minute, in case nobody kills it.
//
//   quillon-save-loop --settings DIRECTORY PASSWORD
//
// The manager's own save, the one that also makes the password key: one adapter with one
// pending request whose camera password is PASSWORD. The byte goes out right before the
// save, so the test can kill the first save of a fresh directory; then the helper waits a
// minute for its end.
//
//   quillon-save-loop --race DIRECTORY PROCESSES ROUNDS PASSWORD
//
// The same save, once in each of DIRECTORY/round-0 to round-(ROUNDS-1), with PROCESSES
// helpers starting every round together. DIRECTORY/board is the helpers' shared board,
// made zero-filled by the test: ints, [0] helpers finished, [1] log lines of level 50 or
// more (a save skipped for want of a key is one), [2 + n] helpers arrived at round n. The
// byte goes out at the start; the helper ends after the last round, or with status 3 when
// a round does not start within a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"
#include "util/xml_file_store.h"

namespace {

constexpr int kDevices = 400;
constexpr auto kLifetime = std::chrono::minutes(1);

void BuildGeneration(TiXmlDocument& document, long generation)
{
    document.Clear();
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    root->SetAttribute("Version", std::to_string(generation));
    document.LinkEndChild(root);
    auto* addressing = new TiXmlElement("IPAddressing");
    root->LinkEndChild(addressing);
    auto* devices = new TiXmlElement("Devices");
    devices->SetAttribute("NIC", "192.0.2.1");
    addressing->LinkEndChild(devices);
    for (int i = 0; i < kDevices; ++i) {
        auto* device = new TiXmlElement("Device");
        device->SetAttribute("MAC", "00-11-22-33-44-" + std::to_string(i % 100));
        device->SetAttribute("IpFrom", "192.0.2." + std::to_string(i % 250 + 2));
        device->SetAttribute("IpTo", "198.51.100." + std::to_string(i % 250 + 2));
        devices->LinkEndChild(device);
    }
    auto* end = new TiXmlElement("End");
    end->SetAttribute("Version", std::to_string(generation));
    root->LinkEndChild(end);
}

// The pending request of one camera, as an adapter's controller files it.
class OneCamera : public ktCamDetect::PortController {
public:
    explicit OneCamera(std::string password) : password_(std::move(password)) {}
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }
    void WriteIpChangeRequests(TiXmlElement& ipAddressing) override
    {
        auto* devices = new TiXmlElement("Devices");
        devices->SetAttribute("NIC", "192.0.2.1");
        ipAddressing.LinkEndChild(devices);
        auto* device = new TiXmlElement("Device");
        device->SetAttribute("MAC", "00-40-8C-11-22-33");
        device->SetAttribute("IpFrom", "169.254.1.10");
        device->SetAttribute("username", "root");
        device->SetAttribute("password", password_);
        device->SetAttribute("IpTo", "192.0.2.10");
        devices->LinkEndChild(device);
    }

private:
    std::string password_;
};

bool ReportReady()
{
    const char ready = '1';
    return write(STDOUT_FILENO, &ready, 1) == 1;
}

void FileOneRequest(IPAddrMgr& manager, const char* password)
{
    manager.portsByMac["00-00-00-00-00-01"] = std::make_shared<OneCamera>(password);
}

int SaveSettingsOnce(const char* directory, const char* password)
{
    if (chdir(directory) != 0) {
        return 2;
    }
    IPAddrMgr manager;
    FileOneRequest(manager, password);
    if (!ReportReady()) {
        return 1;
    }
    manager.SaveConfig();
    std::this_thread::sleep_for(kLifetime);
    return 0;
}

// The board the racing helpers share; its ints are only touched atomically.
enum BoardSlot { kFinished = 0, kTroubles = 1, kFirstRound = 2 };
int* g_board = nullptr;

int Add(BoardSlot slot, int round = 0)
{
    return __atomic_add_fetch(&g_board[slot + round], 1, __ATOMIC_SEQ_CST);
}

int CountingHost(HostMessage* message, int)
{
    if (message->command == HostCmdLog && message->type == HostTypeLogLevelQuery) {
        return 0;
    }
    if (message->command == HostCmdLog && static_cast<int>(message->level) >= LogUnexpected) {
        Add(kTroubles);
    }
    return 0;
}

bool MapBoard(const std::string& path, int rounds)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::size_t size = sizeof(int) * static_cast<std::size_t>(kFirstRound + rounds);
    void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (shared == MAP_FAILED) {
        return false;
    }
    g_board = static_cast<int*>(shared);
    return true;
}

// Spins rather than sleeps, so the helpers leave the barrier within microseconds of each
// other: the race is only there when their saves overlap.
bool StartRoundTogether(int round, int processes)
{
    Add(kFirstRound, round);
    const auto until = std::chrono::steady_clock::now() + kLifetime;
    while (__atomic_load_n(&g_board[kFirstRound + round], __ATOMIC_SEQ_CST) < processes) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        sched_yield();
    }
    return true;
}

int RaceForTheKey(const std::string& directory, int processes, int rounds, const char* password)
{
    if (processes < 1 || rounds < 1 || !MapBoard(directory + "/board", rounds)) {
        return 2;
    }
    StoreHostCallback(&CountingHost);
    IPAddrMgr manager;
    FileOneRequest(manager, password);
    if (!ReportReady()) {
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        if (chdir((directory + "/round-" + std::to_string(round)).c_str()) != 0) {
            return 2;
        }
        if (!StartRoundTogether(round, processes)) {
            return 3;
        }
        manager.SaveConfig();
    }
    Add(kFinished);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--settings") == 0) {
        return SaveSettingsOnce(argv[2], argv[3]);
    }
    if (argc == 6 && std::strcmp(argv[1], "--race") == 0) {
        return RaceForTheKey(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    if (argc != 3 || chdir(argv[1]) != 0) {
        std::fprintf(stderr,
                     "usage: %s DIRECTORY FIRST_GENERATION\n"
                     "       %s --settings DIRECTORY PASSWORD\n"
                     "       %s --race DIRECTORY PROCESSES ROUNDS PASSWORD\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const long first = std::atol(argv[2]);
    const auto until = std::chrono::steady_clock::now() + kLifetime;
    TiXmlDocument document;
    for (long generation = first; std::chrono::steady_clock::now() < until; ++generation) {
        BuildGeneration(document, generation);
        quillon::XmlStoreError error;
        if (!quillon::SaveFileSafely(document, kConfigFileName, &error)) {
            std::fprintf(stderr, "save %ld failed: %s\n", generation, error.description.c_str());
            return 1;
        }
        if (generation == first) {
            const char ready = '1';
            if (write(STDOUT_FILENO, &ready, 1) != 1) {
                return 1;
            }
        }
    }
    return 0;
}
