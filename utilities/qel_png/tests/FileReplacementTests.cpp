// What a save does to the file it replaces: links, protected files, hard
// links, long names, owner and permissions, and a write that fails part way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "utilities/qel_png/FileReplacement.h"

using namespace qelpng_test;
namespace fs = std::filesystem;

namespace {

const std::vector<unsigned char> kOld(3000, 'o');
const std::vector<unsigned char> kNew(8013, 'n');

// The text of the failure, "" when the save succeeded.
std::string save(const std::string& name, const std::vector<unsigned char>& bytes = kNew) {
    try {
        QEL::replaceFileContents(name, bytes.data(), bytes.size());
    } catch (const QEL::ExceptionBase& e) {
        return e.what();
    }
    return "";
}

bool onlyFiles(const ScratchFolder& dir, std::initializer_list<std::string> names) {
    std::vector<std::string> seen;
    for (const auto& entry : fs::directory_iterator(dir.folder())) seen.push_back(entry.path().filename().string());
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> wanted(names);
    std::sort(wanted.begin(), wanted.end());
    return seen == wanted;
}

} // namespace

TEST(FileReplacement, SymbolicLinksAreFollowedAndStay) {
    struct Case {
        const char* what;
        const char* link; // relative to the folder
        bool fileExists;
    };
    const Case cases[] = {
        {"relative link", "real.txt", true},
        {"link into a sub-folder", "sub/real.txt", true},
        {"dangling link gets its file", "sub/new.txt", false},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        fs::create_directory(dir.path("sub"));
        const std::string real = dir.path(c.link);
        if (c.fileExists) writeBytes(real, kOld);
        fs::create_symlink(c.link, dir.path("link.txt"));
        fs::create_symlink("link.txt", dir.path("link2.txt")); // a chain of two
        for (const char* name : {"link.txt", "link2.txt"}) {
            EXPECT_EQ(save(dir.path(name)), "") << c.what;
            EXPECT_TRUE(fs::is_symlink(dir.path(name))) << c.what << ": the link was replaced by a file";
            EXPECT_EQ(readBytes(real), kNew) << c.what << ": the file the link points to kept its bytes";
        }
    }
}

TEST(FileReplacement, RefusedTargetsKeepTheirBytesAndSayWhy) {
    // Root may write anything: the refusal must rest on the mode bits.
    struct Case {
        const char* what;
        void (*prepare)(const ScratchFolder&);
        const char* reason;
    };
    const Case cases[] = {
        {"read-only file", [](const ScratchFolder& d) { ::chmod(d.path("file").c_str(), 0444); }, "write-protected"},
        {"read-only behind a link",
         [](const ScratchFolder& d) {
             ::chmod(d.path("file").c_str(), 0400);
             fs::create_symlink("file", d.path("alias"));
         },
         "write-protected"},
        {"hard-linked file", [](const ScratchFolder& d) { fs::create_hard_link(d.path("file"), d.path("other")); },
         "hard links"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        writeBytes(dir.path("file"), kOld);
        c.prepare(dir);
        const std::string name = fs::exists(dir.path("alias")) ? dir.path("alias") : dir.path("file");
        const std::string why = save(name);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_EQ(readBytes(dir.path("file")), kOld) << c.what;
        if (fs::exists(dir.path("other"))) {
            EXPECT_EQ(readBytes(dir.path("other")), kOld);
            EXPECT_EQ(fs::hard_link_count(dir.path("file")), 2u);
        }
        if (fs::exists(fs::symlink_status(dir.path("alias")))) {
            EXPECT_TRUE(fs::is_symlink(dir.path("alias")));
        }
    }
    ScratchFolder dir;
    fs::create_directory(dir.path("folder"));
    EXPECT_NE(save(dir.path("folder")).find("not a regular file"), std::string::npos);
}

TEST(FileReplacement, LongestNameSavesAndTemporaryNamesAreShortAndApart) {
    ScratchFolder dir;
    const std::string name = dir.path(std::string(250, 'k') + ".vnk"); // 254 bytes: valid
    writeBytes(name, kOld);
    EXPECT_EQ(save(name), "");
    EXPECT_EQ(readBytes(name), kNew);
    {
        QEL::FileReplacement a(name), b(name);
        EXPECT_NE(a.temporaryName(), b.temporaryName());
        for (const auto* r : {&a, &b}) {
            const std::string leaf = fs::path(r->temporaryName()).filename().string();
            EXPECT_LT(leaf.size(), 40u) << leaf;
            EXPECT_NE(leaf.find(std::to_string(::getpid())), std::string::npos) << leaf;
        }
    }
    EXPECT_TRUE(onlyFiles(dir, {fs::path(name).filename().string()})) << "a temporary file was left";
}

TEST(FileReplacement, OwnerAndPermissionsAreKept) {
    ScratchFolder dir;
    const std::string name = dir.path("kept");
    writeBytes(name, kOld);
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    struct stat before;
    // As root the file can belong to someone else: the save must hand it back.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(name.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    EXPECT_EQ(save(name), "");
    struct stat after;
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(readBytes(name), kNew);
}

// Whoever opens the temporary file keeps the descriptor and reads what is
// saved: until the commit it is ours alone, whatever mode the target has;
// the commit then gives the target's mode, or 0666 less the umask.
TEST(FileReplacement, TemporaryFileIsPrivateUntilTheCommit) {
    struct Case {
        const char* what;
        int targetMode; // -1: no file yet
        mode_t umask;
        mode_t after;
    };
    const Case cases[] = {
        {"readable target", 0644, 022, 0644},
        {"private target", 0600, 0, 0600},
        {"shared target", 0666, 077, 0666},
        {"new file", -1, 022, 0644},
        {"new file, private umask", -1, 077, 0600},
    };
    ScratchFolder dir;
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        const std::string name = dir.path("target");
        fs::remove(name);
        if (c.targetMode >= 0) {
            writeBytes(name, kOld);
            ASSERT_EQ(::chmod(name.c_str(), mode_t(c.targetMode)), 0);
        }
        ::umask(c.umask);
        QEL::FileReplacement r(name);
        ASSERT_EQ(std::fwrite(kNew.data(), 1, kNew.size(), r.file()), kNew.size());
        struct stat temporary;
        ASSERT_EQ(::stat(r.temporaryName().c_str(), &temporary), 0) << c.what;
        EXPECT_EQ(temporary.st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(temporary.st_uid, ::geteuid()) << c.what;
        r.commit();
        struct stat after;
        ASSERT_EQ(::stat(name.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_mode & 07777, c.after) << c.what;
        EXPECT_EQ(readBytes(name), kNew) << c.what;
    }
    ::umask(saved);
}

namespace {

// One entry of a POSIX ACL as Linux keeps it in its extended attributes.
struct AclEntry {
    uint16_t tag, permissions;
    uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// The attribute's bytes: version 2, then the entries (little-endian).
std::vector<char> aclBytes(std::initializer_list<AclEntry> entries) {
    std::vector<char> bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(char(v >> (8 * i) & 0xFF));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

// The file's access ACL beyond its mode bits; empty when it has none.
std::vector<char> accessAcl(const std::string& path) {
    std::vector<char> bytes(4096);
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    bytes.resize(n > 0 ? std::size_t(n) : 0);
    return bytes;
}

} // namespace

// In a group-shared folder (a default ACL that gives the group write) a plain
// create gives the group write whatever the umask; a save of a new file there
// must too, with the same access entries, or the group loses every newly
// saved file. The umask is one that would take the group's write away.
TEST(FileReplacement, NewFileGetsWhatAPlainCreateInItsFolderGets) {
    struct Case {
        const char* what;
        std::vector<char> defaultAcl;
    };
    const Case cases[] = {
        // What `setfacl -d -m g::rwx` leaves on a folder of mode 0755.
        {"group rwx by default", aclBytes({{kUserObj, 7, kNoId}, {kGroupObj, 7, kNoId}, {kOther, 5, kNoId}})},
        {"a named user, a mask and no access for others",
         aclBytes({{kUserObj, 7, kNoId}, {kUser, 6, 65534}, {kGroupObj, 7, kNoId}, {kMask, 7, kNoId}, {kOther, 0, kNoId}})},
    };
    struct Umask {
        mode_t saved = ::umask(022);
        ~Umask() { ::umask(saved); }
    } restoreUmask;
    for (const Case& c : cases) {
        ScratchFolder dir;
        if (::setxattr(dir.folder().c_str(), "system.posix_acl_default", c.defaultAcl.data(), c.defaultAcl.size(), 0) !=
            0) {
            const int error = errno;
            if (error == ENOTSUP) GTEST_SKIP() << "the file system of " << dir.folder() << " keeps no ACLs";
            FAIL() << c.what << ": cannot set the folder's default ACL: " << std::strerror(error);
        }
        const std::string plain = dir.path("plain"), name = dir.path("saved");
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(save(name), "") << c.what;
        struct stat expected, got;
        ASSERT_EQ(::stat(plain.c_str(), &expected), 0);
        ASSERT_EQ(::stat(name.c_str(), &got), 0);
        EXPECT_NE(expected.st_mode & S_IWGRP, 0u) << c.what << ": the default ACL did not apply";
        EXPECT_EQ(got.st_mode & 07777, expected.st_mode & 07777) << c.what;
        EXPECT_EQ(accessAcl(name), accessAcl(plain)) << c.what;
        EXPECT_EQ(readBytes(name), kNew) << c.what;
        EXPECT_TRUE(onlyFiles(dir, {"plain", "saved"})) << c.what << ": a temporary file was left";
    }
}

// The mode of a new file is learnt from an empty file made in its folder.
// Where the file system offers unnamed files, that one has no name a save
// killed meanwhile could leave behind: the folder sees only the temporary
// file come (and go to the target).
TEST(FileReplacement, LearningANewFilesModeNamesNoFile) {
    ScratchFolder dir;
    const int probe = ::open(dir.folder().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system of " << dir.folder() << " offers no unnamed files";
    ::close(probe);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.folder().c_str(), IN_CREATE), 0);
    EXPECT_EQ(save(dir.path("new.vnk")), "");
    std::vector<std::string> created;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len) created.emplace_back(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    ASSERT_EQ(created.size(), 1u) << "names made in the folder: " << ::testing::PrintToString(created);
    EXPECT_EQ(created[0].rfind(".vnt", 0), 0u) << created[0];
    EXPECT_TRUE(onlyFiles(dir, {"new.vnk"}));
}

TEST(FileReplacement, WriteFailingPartWayLeavesTheFileWhole) {
    // 3000 bytes fit, 8013 do not: an in-place write would leave the first
    // few kilobytes of the new text.
    FullDisk disk(4);
    const std::string name = disk.path("kernel.vnk");
    writeBytes(name, kOld);
    const std::string why = save(name);
    EXPECT_NE(why.find("Cannot"), std::string::npos) << why;
    EXPECT_EQ(readBytes(name), kOld);
    EXPECT_EQ(filesIn(fs::path(name).parent_path().string()).size(), 1u) << "temporary file left";
}
