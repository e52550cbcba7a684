/*
 * Checks that saving and loading an XML file keeps the last good version. A save writes the
 * document to the name plus .pending, syncs and closes it and then renames it over the name; a
 * load takes the pending file first if it parses. The fixture gives each test its own directory
 * and these two paths. Failures come from real file-system conditions or from a table of system
 * calls handed to the store, which stays in force until null is set again. Further tests run
 * threads against the lock and kill a helper process while it saves.
 */
#include "util/xml_file_store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "util/xml_parse.h"

namespace fs = std::filesystem;

namespace {

class XmlFileStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.Made());
        name_ = dir_.Path() + "/QuillonPI.xml";
        pending_ = name_ + ".pending";
    }
    // Runs even when an ASSERT has left the test early; otherwise the store would keep a pointer
    // to a call table that died with the test body.
    void TearDown() override { quillon::SetXmlStoreSystemCalls(nullptr); }

    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << path;
    }
    // A missing file reads as an empty string, so tests that care about the difference ask Exists
    // too.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& path)
    {
        struct stat status;
        // lstat looks at the link itself, so a pending name that is a symbolic link counts as
        // present whatever it points to.
        return lstat(path.c_str(), &status) == 0;
    }
    static unsigned Mode(const std::string& path)
    {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    static TiXmlDocument Document(const std::string& text)
    {
        TiXmlDocument document;
        // EXPECT and not ASSERT, which needs a function returning void.
        EXPECT_TRUE(quillon::ParseXml(document, text)) << text;
        return document;
    }
    // The text a save puts in the file.
    static std::string Printed(const TiXmlDocument& document)
    {
        TiXmlPrinter printer;
        document.Accept(&printer);
        return printer.Str();
    }
    static std::string Version(const TiXmlDocument& document)
    {
        const TiXmlElement* root = document.RootElement();
        const char* version = root != nullptr ? root->Attribute("Version") : nullptr;
        // An empty string stands for no root or no attribute, which is what the cases expect after
        // a failed load.
        return version != nullptr ? version : "";
    }

    qtest::TemporaryDirectory dir_{"xml_store"};
    std::string name_;
    std::string pending_;
};

const char* const kOld = "<Corvan Version=\"old\"><IPAddressing RescanDelay=\"20\"/></Corvan>";
const char* const kNew = "<Corvan Version=\"new\"><IPAddressing RescanDelay=\"45\"/></Corvan>";
// Cut off inside a tag but with a readable Version: if a failed load left its partial tree in the
// document, the version would be "broken" and not empty.
const char* const kBroken = "<Corvan Version=\"broken\"><IPAddressing";

// Balanced tags one level beyond the limit, so depth is the one reason to refuse the text; with a
// limit of 100 that makes 101 elements.
std::string TooDeep()
{
    std::string text;
    for (int i = 0; i < quillon::kMaxXmlDepth + 1; ++i) {
        text += "<a Version=\"deep\">";
    }
    for (int i = 0; i < quillon::kMaxXmlDepth + 1; ++i) {
        text += "</a>";
    }
    return text;
}

struct LoadCase {
    const char* title;
    const char* pending;  // null: no pending file
    const char* target;   // null: no file under the name
    bool loads;
    const char* version;  // of the loaded document
    bool pendingStays;
    const char* targetAfter;  // null: no file under the name afterwards
};

TEST_F(XmlFileStore, LoadPrefersAPendingFileThatParses)
{
    const std::string deep = TooDeep();
    const LoadCase cases[] = {
        {"parsable pending beside older file", kNew, kOld, true, "new", false, kNew},
        {"parsable pending alone", kNew, nullptr, true, "new", false, kNew},
        {"pending that does not parse", kBroken, kOld, true, "old", true, kOld},
        {"pending nested too deeply", deep.c_str(), kOld, true, "old", true, kOld},
        {"file alone", nullptr, kOld, true, "old", false, kOld},
        {"neither file", nullptr, nullptr, false, "", false, nullptr},
        {"only broken files", kBroken, kBroken, false, "", true, kBroken},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(pending_);
        fs::remove(name_);
        if (c.pending != nullptr) {
            Write(pending_, c.pending);
        }
        if (c.target != nullptr) {
            Write(name_, c.target);
        }
        TiXmlDocument document;
        EXPECT_EQ(quillon::LoadFileSafely(document, name_), c.loads);
        EXPECT_EQ(Version(document), c.version);
        // A pending file that parses moves to the name; one that is rejected stays where it is and
        // is not deleted.
        EXPECT_EQ(Exists(pending_), c.pendingStays);
        EXPECT_EQ(Exists(name_), c.targetAfter != nullptr);
        if (c.targetAfter != nullptr) {
            // kNew has no line breaks while a printed document has, so equal bytes show that the
            // pending text was taken over as it stood and not written anew.
            EXPECT_EQ(Read(name_), c.targetAfter);
        }
    }
}

TEST_F(XmlFileStore, SaveWritesThePrintedTextOwnerOnly)
{
    // Neither a wide umask nor a pending file left with wider permissions widens the file.
    const mode_t previousMask = umask(0);
    Write(pending_, "left over");
    chmod(pending_.c_str(), 0644);
    const TiXmlDocument document = Document(std::string("<?xml ?>") + kNew);
    quillon::XmlStoreError error;
    // A value other than 0, so that the check below proves that a successful save resets the
    // error.
    error.id = 7;
    const bool saved = quillon::SaveFileSafely(document, name_, &error);
    // Put back before the first ASSERT, which could leave the test and pass the open mask on to
    // later tests.
    umask(previousMask);

    ASSERT_TRUE(saved) << error.description;
    EXPECT_EQ(error.id, 0);
    EXPECT_EQ(error.description, "");
    EXPECT_EQ(Read(name_), Printed(document));
    EXPECT_EQ(Read(name_), "<?xml ?>\n<Corvan Version=\"new\">\n"
                           "    <IPAddressing RescanDelay=\"45\" />\n</Corvan>\n");
    EXPECT_EQ(Mode(name_), 0600u);
    EXPECT_FALSE(Exists(pending_));

    TiXmlDocument loaded;
    ASSERT_TRUE(quillon::LoadFileSafely(loaded, name_));
    EXPECT_EQ(Printed(loaded), Printed(document));
}

struct SaveFailure {
    const char* title;
    std::function<std::string(const std::string& dir)> prepare;  // returns the name to save
    const char* description;
    // True where the rename failed after a complete write; if writing failed or the file was never
    // created, nothing is left.
    bool pendingStays;
};

TEST_F(XmlFileStore, FailedSavesLeaveTheOldFile)
{
    const SaveFailure cases[] = {
        {"missing target directory",
         [](const std::string& dir) { return dir + "/missing/QuillonPI.xml"; },
         "create error 2 - No such file or directory", false},
        {"target is a directory",
         [](const std::string& dir) {
             // A plain file cannot be renamed over a directory, so the save gets as far as the
             // rename and fails there with EISDIR, 21 on Linux.
             fs::create_directory(dir + "/QuillonPI.xml");
             return dir + "/QuillonPI.xml";
         },
         "Failed to rename .xml.pending to .xml file 21 - Is a directory", true},
        {"full device",
         [](const std::string& dir) {
             Write(dir + "/QuillonPI.xml", kOld);
             // Opening the link succeeds and writing to /dev/full fails with ENOSPC. The clean-up
             // then has to remove the link and not touch the device.
             EXPECT_EQ(symlink("/dev/full", (dir + "/QuillonPI.xml.pending").c_str()), 0);
             return dir + "/QuillonPI.xml";
         },
         "write error 28 - No space left on device", false},
    };
    for (const SaveFailure& c : cases) {
        SCOPED_TRACE(c.title);
        // The directory case leaves a directory under the name and a pending file; the directory
        // would stop the next Write, and the file would make symlink fail with EEXIST.
        fs::remove_all(name_);
        fs::remove(pending_);
        const std::string name = c.prepare(dir_.Path());
        const bool hadFile = fs::is_regular_file(name);
        const std::string before = hadFile ? Read(name) : "";

        quillon::XmlStoreError error;
        EXPECT_FALSE(quillon::SaveFileSafely(Document(kNew), name, &error));
        EXPECT_EQ(error.id, 2);
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(Exists(name + ".pending"), c.pendingStays);
        if (hadFile) {
            EXPECT_EQ(Read(name), before);
        }
    }
    // The device behind the pending name is not the store's to change.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Failures a real file system does not produce on demand come from substituted calls.
struct FailingCalls {
    // Static because the substitutes keep the signatures of the system calls, which have no room
    // for it; the test sets it before each save.
    static int failingErrno;
    static ssize_t ShortThenStop(int fd, const void* data, size_t length)
    {
        static std::atomic<int> calls{0};
        // Even calls write at most 10 bytes and odd ones report 0. One save uses up two calls, 10
        // bytes and then the stop, so the counter is even again for the next.
        return calls++ % 2 == 0 ? ::write(fd, data, length > 10 ? 10 : length) : 0;
    }
    static int FailFsync(int)
    {
        errno = failingErrno;
        return -1;
    }
    static int FailClose(int fd)
    {
        ::close(fd);
        // Set after the real close, which has released the descriptor and might have changed
        // errno.
        errno = failingErrno;
        return -1;
    }
    static int FailRename(const char* from, const char*)
    {
        ::unlink(from);  // the source vanished under the save
        errno = failingErrno;
        return -1;
    }
};
int FailingCalls::failingErrno = 0;

struct SeamCase {
    const char* title;
    int error;
    quillon::XmlStoreSystemCalls calls;
    const char* description;
};

TEST_F(XmlFileStore, EveryStepThatFailsFailsTheSave)
{
    const quillon::XmlStoreSystemCalls real = quillon::RealXmlStoreSystemCalls();
    // Copies the real calls and replaces one, so the steps before the chosen one really happen on
    // disk.
    auto with = [&](auto change) {
        quillon::XmlStoreSystemCalls calls = real;
        change(calls);
        return calls;
    };
    const SeamCase cases[] = {
        {"sync fails", EIO, with([](auto& c) { c.fsync = FailingCalls::FailFsync; }),
         "write error 5 - Input/output error"},
        {"close fails", EIO, with([](auto& c) { c.close = FailingCalls::FailClose; }),
         "close error 5 - Input/output error"},
        {"write stops short", 0, with([](auto& c) { c.write = FailingCalls::ShortThenStop; }),
         nullptr},
        {"rename finds no source", ENOENT,
         with([](auto& c) { c.rename = FailingCalls::FailRename; }),
         "Failed to rename .xml.pending to .xml file 2 - No such file or directory"},
    };
    const TiXmlDocument document = Document(kNew);
    // The total depends on how the document prints, so this text cannot stand in the table; null
    // there selects it.
    const std::string expectedShort =
        "only wrote 10 of " + std::to_string(Printed(document).size()) + " bytes";
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.title);
        Write(name_, kOld);
        FailingCalls::failingErrno = c.error;
        quillon::SetXmlStoreSystemCalls(&c.calls);
        quillon::XmlStoreError error;
        EXPECT_FALSE(quillon::SaveFileSafely(document, name_, &error));
        quillon::SetXmlStoreSystemCalls(nullptr);
        EXPECT_EQ(error.id, 2);
        EXPECT_EQ(error.description, c.description != nullptr ? c.description : expectedShort);
        EXPECT_FALSE(Exists(pending_));
        EXPECT_EQ(Read(name_), kOld);
    }
}

// Notes the calls a save makes in order; a directory can be made to refuse being opened.
struct JournalingCalls {
    static std::vector<std::string> journal;
    static bool directoryRefused;
    // fsync is given only a descriptor, so fstat has to tell the directory from the file.
    static bool IsDirectory(int fd)
    {
        struct stat status;
        return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    }
    static int Open(const char* path, int flags, mode_t mode)
    {
        const bool directory = (flags & O_DIRECTORY) != 0;
        journal.push_back(std::string(directory ? "open directory " : "open ") + path);
        if (directory && directoryRefused) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    }
    static int Fsync(int fd)
    {
        journal.push_back(IsDirectory(fd) ? "sync directory" : "sync file");
        return ::fsync(fd);
    }
    static int Rename(const char* from, const char* to)
    {
        journal.push_back("rename");
        return ::rename(from, to);
    }
};
std::vector<std::string> JournalingCalls::journal;
bool JournalingCalls::directoryRefused = false;

// The file is synced before the rename, so that after a crash the name cannot lead to unwritten
// data; the directory is synced after it, to make the new name itself last. When the directory
// cannot be opened the rename has already taken effect, and the save counts as done.
TEST_F(XmlFileStore, TheRenameIsMadeDurableByADirectorySyncThatMayFail)
{
    quillon::XmlStoreSystemCalls calls = quillon::RealXmlStoreSystemCalls();
    calls.open = JournalingCalls::Open;
    calls.fsync = JournalingCalls::Fsync;
    calls.rename = JournalingCalls::Rename;
    const std::vector<std::string> synced = {"open " + pending_, "sync file", "rename",
                                             "open directory " + dir_.Path(), "sync directory"};
    const std::vector<std::string> refused = {"open " + pending_, "sync file", "rename",
                                              "open directory " + dir_.Path()};
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "directory refused" : "directory synced");
        Write(name_, kOld);
        JournalingCalls::journal.clear();
        JournalingCalls::directoryRefused = refuse;
        quillon::SetXmlStoreSystemCalls(&calls);
        quillon::XmlStoreError error;
        const bool saved = quillon::SaveFileSafely(Document(kNew), name_, &error);
        quillon::SetXmlStoreSystemCalls(nullptr);
        EXPECT_TRUE(saved) << error.description;
        EXPECT_EQ(error.description, "");
        EXPECT_EQ(JournalingCalls::journal, refuse ? refused : synced);
        EXPECT_EQ(Read(name_), Printed(Document(kNew)));
    }
}

TEST_F(XmlFileStore, LockHoldsOnlyEqualNames)
{
    std::atomic<bool> otherNameTaken{false};
    std::atomic<bool> sameNameTaken{false};
    // Declared outside the block so that it can be joined after held is gone; a join inside would
    // wait for a thread that waits for held.
    std::thread other;
    {
        quillon::XmlFileLock held("QuillonPI.xml");
        other = std::thread([&] {
            { quillon::XmlFileLock different("PortHistory.json"); }
            otherNameTaken = true;
            quillon::XmlFileLock same("QuillonPI.xml");
            sameNameTaken = true;
        });
        // Ends only once the other thread has taken and released the lock of the different name
        // while this one is held.
        while (!otherNameTaken) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(sameNameTaken);
    }
    other.join();
    EXPECT_TRUE(sameNameTaken);
}

TEST_F(XmlFileStore, TwoThreadsSavingOneNameTakeTurns)
{
    // Interleaved, one save's rename would take the other's pending file away from it, and
    // that save would fail; taking turns, every save succeeds.
    constexpr int kSaves = 50;
    std::atomic<int> failures{0};
    auto saver = [&](const char* version) {
        std::string text = std::string("<Corvan Version=\"") + version + "\">";
        for (int i = 0; i < 200; ++i) {
            text += "<Device MAC=\"00-11-22-33-44-55\" IpFrom=\"192.0.2.10\" IpTo=\"192.0.2.20\"/>";
        }
        text += "</Corvan>";
        const TiXmlDocument document = Document(text);
        for (int i = 0; i < kSaves; ++i) {
            if (!quillon::SaveFileSafely(document, name_)) {
                ++failures;
            }
        }
    };
    std::thread a(saver, "a");
    std::thread b(saver, "b");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(Exists(pending_));
    TiXmlDocument loaded;
    ASSERT_TRUE(quillon::LoadFileSafely(loaded, name_));
    // Which thread saves last is open, but the file must be whole: all 200 devices under one
    // version.
    EXPECT_TRUE(Version(loaded) == "a" || Version(loaded) == "b") << Version(loaded);
    int devices = 0;
    for (const TiXmlElement* e = loaded.RootElement()->FirstChildElement("Device"); e != nullptr;
         e = e->NextSiblingElement("Device")) {
        ++devices;
    }
    EXPECT_EQ(devices, 200);
}

// The helper saves generation after generation; it is killed at a random moment, and the
// file must then load as one complete generation, never one older than seen before.
TEST_F(XmlFileStore, KillDuringSavesLeavesACompleteDocument)
{
    constexpr int kRounds = 30;
    // Under an emulator the helper starts slowly.
    constexpr std::chrono::seconds kHelperStart{60};
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 30000);
    // Shown with a failure, so that the same delays can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));

    long lastGeneration = 0;
    int roundsWithPending = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Round 0 starts at 1000000 and round 1 at 2000000, so numbers keep rising from round to
        // round as long as a helper makes fewer than a million saves.
        const std::string first = std::to_string((round + 1) * 1000000L);
        // The helper says when its first save is done.
        qtest::HelperProcess saver(QUILLON_SAVE_LOOP, {dir_.Path(), first}, kHelperStart);
        ASSERT_TRUE(saver.Ready()) << "save loop did not start: " << saver.Command()[0];
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        int status = 0;
        ASSERT_TRUE(saver.Kill(&status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Counted before the load, which moves a parsable pending file away.
        roundsWithPending += Exists(pending_) ? 1 : 0;
        TiXmlDocument loaded;
        ASSERT_TRUE(quillon::LoadFileSafely(loaded, name_));
        const TiXmlElement* root = loaded.RootElement();
        ASSERT_NE(root, nullptr);
        const long generation = std::atol(Version(loaded).c_str());
        // A complete generation ends with an element that repeats its number.
        const TiXmlNode* last = root->LastChild();
        const TiXmlElement* end = last != nullptr ? last->ToElement() : nullptr;
        ASSERT_NE(end, nullptr);
        EXPECT_STREQ(end->Value(), "End");
        ASSERT_NE(end->Attribute("Version"), nullptr);
        EXPECT_EQ(std::atol(end->Attribute("Version")), generation);
        EXPECT_GE(generation, lastGeneration);
        // The helper was ready only after its first save, so at least that generation must be on
        // disk.
        EXPECT_GE(generation, std::atol(first.c_str()));
        lastGeneration = generation;
    }
    // Printed and not checked, because where a kill lands depends on timing.
    std::printf("%d of %d kills left a pending file beside the settings\n", roundsWithPending,
                kRounds);
}

}  // namespace
