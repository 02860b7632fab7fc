// The kernel folder loader on real folders: nested folders, libraries seen
// by kernels below them and not by sibling folders, tags, folder links (a
// loop, one leading outside), pipes and devices, an unreadable file and texts
// with errors reported under their files while the rest still loads.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "dravel/Node.h"
#include "dravel/NodeLibrarian.h"
#include "utilities/lumetra_utils/NimbraProgramLoader.h"

namespace fs = boost::filesystem;
using QEL::NimbraFilters::LoadNimbraPrograms;
using QEL::NimbraFilters::NimbraLoadErrors;

namespace {

std::string kernel(const std::string& name, const std::string& clientID, const std::string& body = "float4(1.0)",
                   const std::string& imports = "") {
    return "<languageVersion : 1.0;>\nkernel " + name + "\n< namespace : \"Test\"; vendor : \"Morvane\"; version : 1; clientID : \"" +
           clientID + "\"; >\n{\n" + imports + "    output pixel4 dst;\n    void evaluatePixel()\n    {\n        dst = " +
           body + ";\n    }\n}\n";
}

// A library with one function, so grey(0.5) gives float4(0.5, 0.5, 0.5, 1.0). A kernel that calls
// grey compiles only where this library is visible, which makes its registration the test for
// visibility.
const char* kLibrary = "<languageVersion : 1.0;>\nlibrary Shades\n{\n    float4 grey(float v) { return float4(v, v, v, 1.0); }\n}\n";

// Gives each test a new folder under the temporary directory and empties the shared node registry
// afterwards. The registry outlives a single test, so a client ID left in it could make a later
// check pass without its kernel having been loaded.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / fs::unique_path("nimbra-load-%%%%-%%%%");
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Restores access before the removal, since a folder without write and search rights could
        // not be emptied. Links are skipped because chmod follows them and would change the
        // target, such as /dev/null, instead of the link. The iterator does not descend into
        // folder links by default, so a link loop ends here too.
        for (fs::recursive_directory_iterator it(root_), end; it != end; ++it)
            if (!fs::is_symlink(it->path())) ::chmod(it->path().c_str(), 0700);
        // Removes links themselves and not what they point to, so a target outside root_ has to be
        // deleted by the test that made it.
        fs::remove_all(root_);
        QEL::Dravel::NodeLibrarian::Instance().clearAll();
    }
    // Creates the missing parent folders and returns the full path, whose string is the key under
    // which the loader files an error. The stream is a temporary that closes at the end of its
    // statement, so the text is on disk before a load starts.
    fs::path write(const std::string& relative, const std::string& text) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p.string()) << text;
        return p;
    }
    // Checks registration by making a CPU node for the client ID and deleting it again. A true
    // result therefore means that the kernel can be instantiated, not just that its metadata is
    // listed.
    static bool registered(const std::string& clientID) {
        std::unique_ptr<QEL::Dravel::Node> n(
            QEL::Dravel::NodeLibrarian::Instance().createNodeByClientID(clientID, QEL::Dravel::CPU_TARGET));
        return n != nullptr;
    }
    fs::path root_;
};

} // namespace

TEST_F(LoaderTest, NestedFoldersAndParentLibraries) {
    write("Shades.nimbralib", kLibrary);
    // The top kernel calls grey without a qualifier and the deep one as Shades::grey, so both
    // spellings are covered. The deep kernel lies two folders below the library, with no library
    // in the folders between.
    write("top.nimbra", kernel("Top", "T top", "grey(0.5)", "    import Shades;\n"));
    write("a/b/deep.nimbra", kernel("Deep", "T deep", "Shades::grey(0.25)", "    import Shades;\n"));
    write("a/plain.nimbra", kernel("Plain", "T plain"));
    // The extension is matched exactly and at the end of the name: upper case and a further .txt
    // are passed over without an error. A file named just .nimbra still counts as a kernel.
    write("a/ignored.NIMBRA", kernel("Upper", "T upper"));
    write("a/ignored.nimbra.txt", kernel("Txt", "T txt"));
    write("a/.nimbra", kernel("Dot", "T dot"));
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    // The message after the check is evaluated only when the check fails, so begin() is not
    // dereferenced on an empty map.
    EXPECT_TRUE(errors.empty()) << errors.begin()->first << ": " << errors.begin()->second;
    for (const char* id : {"T top", "T deep", "T plain", "T dot"}) EXPECT_TRUE(registered(id)) << id;
    EXPECT_FALSE(registered("T upper"));
    EXPECT_FALSE(registered("T txt"));
}

TEST_F(LoaderTest, ErrorsAreReportedPerFileWithTheirLinesAndTheRestLoads) {
    const fs::path lib = write("lib/Broken.nimbralib", "<languageVersion : 1.0;>\nlibrary Broken\n{\n    float f() { return 1; }\n}\n");
    const fs::path bad = write("k/bad.nimbra", kernel("Bad", "T bad", "undeclaredThing"));
    // This kernel has no mistake of its own. It fails because the library it imports did not
    // compile, and it must get an entry under its own path besides the library's.
    const fs::path usesBroken = write("k/uses.nimbra", kernel("Uses", "T uses", "float4(Broken::f())", "    import Broken;\n"));
    write("k/good.nimbra", kernel("Good", "T good"));
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    // The count is asserted before errors is indexed, because operator[] would add an empty entry
    // for a missing path.
    ASSERT_EQ(errors.count(lib.string()), 1u);
    EXPECT_NE(errors[lib.string()].find("line 4"), std::string::npos) << errors[lib.string()];
    ASSERT_EQ(errors.count(bad.string()), 1u);
    EXPECT_NE(errors[bad.string()].find("undeclared"), std::string::npos) << errors[bad.string()];
    EXPECT_NE(errors[bad.string()].find("line 8"), std::string::npos) << "line of the error: " << errors[bad.string()];
    EXPECT_EQ(errors.count(usesBroken.string()), 1u);
    EXPECT_TRUE(registered("T good"));
    EXPECT_FALSE(registered("T bad"));

    // A null error map: the same registrations, nothing recorded anywhere.
    QEL::Dravel::NodeLibrarian::Instance().clearAll();
    // The registry was emptied just before, so T good can only come from this second load.
    LoadNimbraPrograms(root_, nullptr);
    EXPECT_TRUE(registered("T good"));
}

// Loads one file per tag combination, then compares registration and recorded message case by
// case. Untagged files and those tagged win and x86 load; the others must leave a message that
// names the rejected tag.
TEST_F(LoaderTest, PlatformAndProcessorTags) {
    struct Case {
        const char* file;
        // Text put in front of the kernel, so that the tags come before the language version.
        std::string head;
        bool loads;
        const char* message;
    };
    // The padded case shows that blanks around a value and its letter case do not matter; messages
    // give the value in upper case, as ppc becomes PPC. With two wrong tags the platform is the
    // one reported.
    const Case cases[] = {
        {"none.nimbra", "", true, ""},
        {"padded.nimbra", "//# PLATFORM:   win  \n//# PROCESSOR: x86 \n", true, ""},
        {"mac.nimbra", "//# PLATFORM: MAC\n", false, "Not loaded: Incorrect Platform: MAC"},
        {"ppc.nimbra", "//# PROCESSOR: ppc\n", false, "Not loaded: Incorrect Processor: PPC"},
        {"both.nimbra", "//# PLATFORM: mac\n//# PROCESSOR: PPC\n", false, "Not loaded: Incorrect Platform: MAC"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The number in the client ID ties a file to its place in cases. The checking loop counts
        // again from 0 in the same order, so the two loops must stay in step.
        write(c.file, c.head + kernel("K" + std::to_string(i), "T tag " + std::to_string(i)));
        ++i;
    }
    // A tag on a last line without a line end reads as empty.
    write("last.nimbra", kernel("Last", "T last") + "//# PLATFORM: MAC");
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(registered("T tag " + std::to_string(i++)), c.loads);
        // Uses find, since operator[] would create the entry whose absence is being checked.
        const auto e = errors.find((root_ / c.file).string());
        if (c.loads)
            EXPECT_EQ(e, errors.end());
        else if (e != errors.end())
            EXPECT_EQ(e->second, c.message);
        else
            ADD_FAILURE() << "nothing recorded";
    }
    EXPECT_TRUE(registered("T last"));
}

TEST_F(LoaderTest, LinkLoopIsReportedAndDoesNotRecurse) {
    write("a/one.nimbra", kernel("One", "T one"));
    // The link a/back points to its own parent, so following it blindly would give a/back/back and
    // so on without end. The error is filed under the path of the link, while a/one.nimbra loads
    // as usual.
    fs::create_directory_symlink(root_ / "a", root_ / "a" / "back");
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    EXPECT_TRUE(registered("T one"));
    EXPECT_EQ(errors.count((root_ / "a" / "back").string()), 1u);
}

TEST_F(LoaderTest, UnreadableFileIsReportedAndTheRestLoads) {
    write("fine.nimbra", kernel("Fine", "T fine"));
    // A file whose reads fail (also for the superuser).
    const fs::path failing = root_ / "failing.nimbra";
    // On Linux this entry counts as a regular file, so it passes the file type check and fails
    // only when read: offset 0 of the process's memory is normally not mapped.
    fs::create_symlink("/proc/self/mem", failing);
    std::vector<fs::path> unreadable = {failing};
    // The superuser can read files of mode 0, so for that user the locked files would load and the
    // expectation below would not hold.
    if (::geteuid() != 0) {
        const fs::path locked = write("locked.nimbra", kernel("Locked", "T locked"));
        const fs::path lockedLib = write("Locked.nimbralib", kLibrary);
        ::chmod(locked.c_str(), 0);
        ::chmod(lockedLib.c_str(), 0);
        unreadable.push_back(locked);
        unreadable.push_back(lockedLib);
    }
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    EXPECT_TRUE(registered("T fine"));
    // A path without an entry yields an empty string here, which differs from the message and
    // fails the check as well.
    for (const fs::path& p : unreadable) EXPECT_EQ(errors[p.string()], "Not loaded: the file cannot be read") << p;
}

TEST_F(LoaderTest, KernelWithoutMetadataGetsTheDefaults) {
    write("bare.nimbra", "<languageVersion : 1.0;>\nkernel Bare\n{\n    output pixel4 dst;\n    void evaluatePixel() { dst = float4(1.0); }\n}\n");
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    EXPECT_TRUE(errors.empty());
    bool found = false;
    // The kernel declares no client ID, so it is looked up by name in the metadata list. The found
    // flag keeps the test from passing when the loop matches nothing.
    for (const QEL::Dravel::NodeMetaData& m : QEL::Dravel::NodeLibrarian::Instance().metaData())
        if (m.name() == "Bare") {
            found = true;
            EXPECT_EQ(m.nameSpace(), "Lumetra");
            EXPECT_EQ(m.vendor(), "Morvane");
            EXPECT_EQ(m.version(), 1u);
        }
    EXPECT_TRUE(found);
}

TEST_F(LoaderTest, EachFolderSeesItsOwnAndItsParentsLibrariesOnly) {
    // Two sibling folders each hold a library named Shades with another function.
    const fs::path libA = write("a/Shades.nimbralib", kLibrary);
    // Shares its name with the library in a but offers dark instead of grey. If the loader mixed
    // up the two, one of the kernels would call a function that its library lacks and fail to
    // compile.
    const fs::path libB = write("b/Shades.nimbralib", "<languageVersion : 1.0;>\nlibrary Shades\n{\n"
                                                      "    float4 dark(float v) { return float4(0.0, 0.0, v, 1.0); }\n}\n");
    write("a/k.nimbra", kernel("KA", "T a", "Shades::grey(0.5)", "    import Shades;\n"));
    write("b/k.nimbra", kernel("KB", "T b", "Shades::dark(0.5)", "    import Shades;\n"));
    // A folder below b sees b's library; a third sibling and the top see none.
    write("b/inner/k.nimbra", kernel("KInner", "T inner", "Shades::dark(0.25)", "    import Shades;\n"));
    const fs::path sibling = write("c/k.nimbra", kernel("KC", "T c", "Shades::grey(0.5)", "    import Shades;\n"));
    const fs::path top = write("top.nimbra", kernel("KTop", "T top", "Shades::grey(0.5)", "    import Shades;\n"));
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    for (const char* id : {"T a", "T b", "T inner"}) EXPECT_TRUE(registered(id)) << id;
    EXPECT_FALSE(registered("T c"));
    EXPECT_FALSE(registered("T top"));
    EXPECT_EQ(errors.count(libA.string()), 0u) << errors[libA.string()];
    EXPECT_EQ(errors.count(libB.string()), 0u) << errors[libB.string()];
    EXPECT_EQ(errors.count(sibling.string()), 1u);
    EXPECT_EQ(errors.count(top.string()), 1u);
    // The total rules out entries beyond the two expected ones. It stays exact because the
    // indexing in the messages above runs only on failure and so adds no empty entries.
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(LoaderTest, FolderLinksAreFollowedOnlyInsideTheLoadedFolder) {
    const fs::path outside = fs::temp_directory_path() / fs::unique_path("nimbra-outside-%%%%-%%%%");
    fs::create_directories(outside);
    std::ofstream((outside / "far.nimbra").string()) << kernel("Far", "T far");
    // A kernel reached through this link must stay unregistered, and the refusal is filed under
    // the link's path, not the target's.
    fs::create_directory_symlink(outside, root_ / "out");
    // real/ has no library; through the link inside lib/ it sees lib's.
    write("lib/Shades.nimbralib", kLibrary);
    const fs::path direct = write("real/k.nimbra", kernel("Linked", "T linked", "Shades::grey(0.5)", "    import Shades;\n"));
    // The same kernel file is now reachable by two paths. As real/k.nimbra it has no library above
    // it and fails; as lib/alias/k.nimbra it inherits the one in lib and registers.
    fs::create_directory_symlink(root_ / "real", root_ / "lib" / "alias");
    NimbraLoadErrors errors;
    LoadNimbraPrograms(root_, &errors);
    // Cleaned up here, ahead of the checks, because TearDown covers root_ alone.
    fs::remove_all(outside);
    EXPECT_FALSE(registered("T far"));
    EXPECT_EQ(errors[(root_ / "out").string()], "Not loaded: the folder link leads outside the loaded folder");
    EXPECT_TRUE(registered("T linked"));
    EXPECT_EQ(errors.count((root_ / "lib" / "alias" / "k.nimbra").string()), 0u);
    EXPECT_EQ(errors.count(direct.string()), 1u); // without the link it lacks the library
}

TEST_F(LoaderTest, PipesAndDevicesAreReportedAndNeverOpened) {
    write("fine.nimbra", kernel("Fine", "T fine"));
    const std::vector<fs::path> pipes = {root_ / "x.nimbra", root_ / "y.nimbralib"};
    for (const fs::path& p : pipes) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    // The link has a kernel's extension but leads to a character device, so the file type must be
    // judged on the target.
    fs::create_symlink("/dev/null", root_ / "dev.nimbra");
    fs::create_symlink("/dev/null", root_ / "null.nimbralib");
    NimbraLoadErrors errors;
    // Runs the load on its own thread so that this one can watch the time. The lambda writes to
    // errors by reference, so the map must not be read before done.get() returns.
    auto done = std::async(std::launch::async, [&] { LoadNimbraPrograms(root_, &errors); });
    // A load that opens a pipe waits for a writer: give it one, so that the
    // test fails instead of hanging.
    bool blocked = false;
    while (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        blocked = true;
        for (const fs::path& p : pipes) {
            // Opening a pipe for writing without blocking fails at once if nobody reads it, so
            // this loop cannot hang. If the load is waiting in open, the call succeeds and the
            // close then gives that reader an end of file.
            const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    done.get();
    EXPECT_FALSE(blocked) << "the load opened a pipe";
    EXPECT_TRUE(registered("T fine"));
    for (const char* name : {"x.nimbra", "y.nimbralib", "dev.nimbra", "null.nimbralib"})
        EXPECT_EQ(errors[(root_ / name).string()], "Not loaded: not a regular file") << name;
}
