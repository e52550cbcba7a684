// The first save of a fresh installation makes the password key and then the settings file.
// A helper process makes that save and is killed at a random moment of it; whatever it
// left, the next save must store the settings, and what is stored must decrypt. Helpers
// that make that first save at the same moment must all store their settings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "support/emulation.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "util/password_cipher.h"
#include "util/xml_parse.h"

namespace fs = std::filesystem;

namespace {

const char* const kKilledPassword = "first-s3cret";
const char* const kLaterPassword = "later-s3cret";

std::mutex g_sentMutex;
std::vector<std::string> g_configs;
std::vector<std::string> g_problems;  // log lines about the key or the passwords

int RecordingHost(HostMessage* message, int)
{
    if (message->command == HostCmdLog && message->type == HostTypeLogLevelQuery) {
        return 0;
    }
    if (message->payload == nullptr || message->command == HostCmdReleaseBuffer) {
        return 0;
    }
    std::string text(static_cast<const char*>(message->payload), message->payloadLength);
    std::lock_guard<std::mutex> lock(g_sentMutex);
    if (message->command == HostCmdConfig) {
        g_configs.push_back(text);
    } else if (message->command == HostCmdLog && message->level >= LogUnexpected &&
               text.find("password") != std::string::npos) {
        g_problems.push_back(text.c_str());
    }
    return 0;
}

// The same request the helper files: one camera with its password.
class OneCamera : public ktCamDetect::PortController {
public:
    explicit OneCamera(std::string password) : password_(std::move(password)) {}
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }
    void WriteIpChangeRequests(TiXmlElement& ipAddressing) override
    {
        auto* devices = new TiXmlElement("Devices");
        ipAddressing.LinkEndChild(devices);
        auto* device = new TiXmlElement("Device");
        device->SetAttribute("MAC", "00-40-8C-11-22-33");
        device->SetAttribute("password", password_);
        devices->LinkEndChild(device);
    }

private:
    std::string password_;
};

// The passwords of the "Device" elements of a settings document the host received.
std::vector<std::string> Passwords(const std::string& text)
{
    TiXmlDocument document;
    EXPECT_TRUE(quillon::ParseXml(document, text)) << text;
    std::vector<std::string> values;
    TiXmlElement* devices = TiXmlHandle(document.RootElement())
                                .FirstChild("IPAddressing")
                                .FirstChildElement("Devices")
                                .ToElement();
    for (; devices != nullptr; devices = devices->NextSiblingElement("Devices")) {
        for (TiXmlElement* d = devices->FirstChildElement("Device"); d != nullptr;
             d = d->NextSiblingElement("Device")) {
            const char* password = d->Attribute("password");
            values.push_back(password != nullptr ? password : "(none)");
        }
    }
    return values;
}

// What a killed first save left in its directory.
enum class Left { Nothing, KeyOnly, KeyAndSettings, Count };

class PasswordKeyCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousCallback_ = StoredHostCallback();
        StoreHostCallback(&RecordingHost);
    }
    void TearDown() override { StoreHostCallback(previousCallback_); }

    static void Clear()
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        g_configs.clear();
        g_problems.clear();
    }
    static std::vector<std::string> Configs()
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        return g_configs;
    }
    static std::vector<std::string> Problems()
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        return g_problems;
    }
    static void SaveOnce(const std::string& password)
    {
        IPAddrMgr manager;
        manager.portsByMac["00-00-00-00-00-01"] = std::make_shared<OneCamera>(password);
        manager.SaveConfig();
    }
    // The passwords of what the settings load path sends the host; none when nothing loads.
    static std::vector<std::string> LoadedPasswords()
    {
        Clear();
        IPAddrMgr manager;
        manager.LoadSavedConfig();
        const std::vector<std::string> sent = Configs();
        return sent.empty() ? std::vector<std::string>() : Passwords(sent.back());
    }

    // How long a helper takes, the median of a few, from its ready byte to the settings file
    // of its first save: that is when a kill can catch the save. Syncs vary too much for the
    // longest to say much.
    static std::chrono::microseconds HelperSaveDuration()
    {
        constexpr int kHelpers = 5;
        const auto limit = std::chrono::seconds(30);
        std::vector<std::chrono::steady_clock::duration> durations;
        for (int i = 0; i < kHelpers; ++i) {
            qtest::TemporaryDirectory dir("key_timing");
            const std::string settings = dir.Path() + "/QuillonPI.xml";
            qtest::HelperProcess saver(QUILLON_SAVE_LOOP, {"--settings", dir.Path(), kKilledPassword},
                                       kHelperStart);
            EXPECT_TRUE(saver.Ready()) << "save loop did not start: " << saver.Command()[0];
            const auto start = std::chrono::steady_clock::now();
            while (!fs::exists(settings) && std::chrono::steady_clock::now() - start < limit) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            durations.push_back(std::chrono::steady_clock::now() - start);
        }
        std::sort(durations.begin(), durations.end());
        return std::chrono::duration_cast<std::chrono::microseconds>(durations[kHelpers / 2]);
    }

    // Under an emulator the helper starts slowly.
    static constexpr std::chrono::seconds kHelperStart{60};

    static Left Inspect(const std::string& dir);
    static void CheckLaterSaves(const std::string& dir);

    HostCallback previousCallback_ = nullptr;
};

Left PasswordKeyCrash::Inspect(const std::string& dir)
{
    const std::string key = dir + "/" + quillon::kPasswordKeyFileName;
    struct stat status;
    if (lstat(key.c_str(), &status) != 0) {
        return Left::Nothing;
    }
    // Never a key of another size, empty included: it would be never replaced, or replaced
    // under settings made with it.
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, static_cast<off_t>(quillon::PasswordCipher::kKeyBytes));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    return fs::exists(dir + "/QuillonPI.xml") ? Left::KeyAndSettings : Left::KeyOnly;
}

void PasswordKeyCrash::CheckLaterSaves(const std::string& dir)
{
    qtest::ScopedWorkingDirectory inside(dir);
    ASSERT_TRUE(inside.Entered());
    // Settings the killed save managed to store open with the key that is in place.
    const std::vector<std::string> survived = LoadedPasswords();
    if (!survived.empty()) {
        EXPECT_EQ(survived, std::vector<std::string>{kKilledPassword});
    }
    EXPECT_EQ(Problems(), std::vector<std::string>());

    fs::remove("QuillonPI.xml");
    Clear();
    SaveOnce(kLaterPassword);
    EXPECT_EQ(Problems(), std::vector<std::string>());
    ASSERT_TRUE(fs::exists("QuillonPI.xml"));
    EXPECT_EQ(LoadedPasswords(), std::vector<std::string>{kLaterPassword});
    EXPECT_EQ(Problems(), std::vector<std::string>());
}

TEST_F(PasswordKeyCrash, AKilledFirstSaveNeverStopsTheLaterOnes)
{
    // Under an emulator every round costs seconds.
    const int rounds = qtest::RunningUnderEmulator() ? 40 : 1000;
    constexpr int kWorkers = 6;
    // Kills are spread over the whole save and a little past it.
    const std::chrono::microseconds save = HelperSaveDuration();
    const long latest = static_cast<long>(save.count()) * 3 / 2 + 200;
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kills within " + std::to_string(latest) +
                 " us");

    std::mutex mutex;
    std::condition_variable killed;
    std::deque<std::unique_ptr<qtest::TemporaryDirectory>> toCheck;
    std::atomic<int> nextRound{0};
    std::atomic<int> workersLeft{kWorkers};
    auto worker = [&](unsigned workerSeed) {
        std::mt19937 random(workerSeed);
        std::uniform_int_distribution<long> delay(0, latest);
        while (nextRound++ < rounds) {
            auto dir = std::make_unique<qtest::TemporaryDirectory>("key_crash");
            qtest::HelperProcess saver(QUILLON_SAVE_LOOP, {"--settings", dir->Path(), kKilledPassword},
                                       kHelperStart);
            EXPECT_TRUE(saver.Ready()) << "save loop did not start: " << saver.Command()[0];
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            int status = 0;
            EXPECT_TRUE(saver.Kill(&status));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            std::lock_guard<std::mutex> lock(mutex);
            toCheck.push_back(std::move(dir));
            killed.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --workersLeft;
        killed.notify_one();
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back(worker, seed + static_cast<unsigned>(i));
    }

    // The checks change the working directory, so they run here, one at a time.
    int left[static_cast<int>(Left::Count)] = {};
    int temporariesLeft = 0;
    for (;;) {
        std::unique_ptr<qtest::TemporaryDirectory> dir;
        {
            std::unique_lock<std::mutex> lock(mutex);
            killed.wait(lock, [&] { return !toCheck.empty() || workersLeft.load() == 0; });
            if (toCheck.empty()) {
                break;
            }
            dir = std::move(toCheck.front());
            toCheck.pop_front();
        }
        SCOPED_TRACE(dir->Path());
        ++left[static_cast<int>(Inspect(dir->Path()))];
        for (const auto& entry : fs::directory_iterator(dir->Path())) {
            temporariesLeft += entry.path().filename().string().rfind(
                                   std::string(quillon::kPasswordKeyFileName) +
                                       quillon::PasswordCipher::kKeyTemporaryInfix,
                                   0) == 0
                                   ? 1
                                   : 0;
        }
        CheckLaterSaves(dir->Path());
        if (HasFailure()) {
            break;  // one directory's story is enough
        }
    }
    nextRound = rounds;
    for (auto& t : workers) {
        t.join();
    }
    std::printf("first save %ld us; of %d kills: %d left no key, %d a key alone, %d a key and "
                "settings; %d key temporaries left\n",
                static_cast<long>(save.count()), rounds, left[0], left[1], left[2],
                temporariesLeft);
    // Kills that all came before or after the save would have tested nothing.
    if (!HasFailure() && !qtest::RunningUnderEmulator()) {
        EXPECT_GT(left[static_cast<int>(Left::Nothing)], 0);
        EXPECT_GT(left[static_cast<int>(Left::KeyAndSettings)], 0);
    }
}

}  // namespace

namespace {

// The racing helpers' shared board (quillon-save-loop --race): ints, helpers finished, log
// lines of level 50 or more, then the helpers arrived at each round.
class RaceBoard {
public:
    RaceBoard(const std::string& path, int rounds)
        : size_(sizeof(int) * static_cast<std::size_t>(kFirstRound + rounds))
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        if (ftruncate(fd, static_cast<off_t>(size_)) == 0) {
            void* shared = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            board_ = shared != MAP_FAILED ? static_cast<int*>(shared) : nullptr;
        }
        close(fd);
    }
    ~RaceBoard()
    {
        if (board_ != nullptr) {
            munmap(board_, size_);
        }
    }
    RaceBoard(const RaceBoard&) = delete;
    RaceBoard& operator=(const RaceBoard&) = delete;

    bool Made() const { return board_ != nullptr; }
    int Finished() const { return __atomic_load_n(&board_[kFinished], __ATOMIC_SEQ_CST); }
    int Troubles() const { return __atomic_load_n(&board_[kTroubles], __ATOMIC_SEQ_CST); }

private:
    enum { kFinished = 0, kTroubles = 1, kFirstRound = 2 };
    std::size_t size_;
    int* board_ = nullptr;
};

// A save that finds the empty key file another one is replacing right now must wait for its
// key: with many processes saving at once, some always do.
TEST_F(PasswordKeyCrash, ProcessesSavingAtOnceOverAnEmptyKeyFileAllSave)
{
    constexpr int kProcesses = 12;
    // Under an emulator every round costs seconds.
    const int rounds = qtest::RunningUnderEmulator() ? 20 : 1000;
    qtest::TemporaryDirectory dir("key_race");
    ASSERT_TRUE(dir.Made());
    RaceBoard board(dir.Path() + "/board", rounds);
    ASSERT_TRUE(board.Made());
    for (int round = 0; round < rounds; ++round) {
        const std::string roundDir = dir.Path() + "/round-" + std::to_string(round);
        ASSERT_TRUE(fs::create_directory(roundDir));
        // What an interrupted creation of an older version left.
        std::ofstream(roundDir + "/" + quillon::kPasswordKeyFileName).flush();
    }
    std::vector<std::unique_ptr<qtest::HelperProcess>> savers;
    for (int i = 0; i < kProcesses; ++i) {
        savers.push_back(std::make_unique<qtest::HelperProcess>(
            QUILLON_SAVE_LOOP,
            std::vector<std::string>{"--race", dir.Path(), std::to_string(kProcesses),
                                     std::to_string(rounds), kLaterPassword},
            kHelperStart));
        ASSERT_TRUE(savers.back()->Ready()) << "save loop did not start: "
                                            << savers.back()->Command()[0];
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (board.Finished() < kProcesses && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(board.Finished(), kProcesses);
    std::printf("%d processes, %d rounds: %d of %d saves logged a problem\n", kProcesses, rounds,
                board.Troubles(), kProcesses * rounds);
    EXPECT_EQ(board.Troubles(), 0);

    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const std::string roundDir = dir.Path() + "/round-" + std::to_string(round);
        SCOPED_TRACE(roundDir);
        EXPECT_EQ(Inspect(roundDir), Left::KeyAndSettings);
        qtest::ScopedWorkingDirectory inside(roundDir);
        ASSERT_TRUE(inside.Entered());
        EXPECT_EQ(LoadedPasswords(), std::vector<std::string>{kLaterPassword});
    }
}

}  // namespace
