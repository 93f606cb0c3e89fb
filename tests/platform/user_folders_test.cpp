// Where albums go: beside the program when its folder is the user's own, else the user's pictures
// folder (read from user-dirs.dirs as xdg-user-dir reads it) under the albums folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/user_folders.h"
#include "tests/fixtures/files.h"

namespace {

// Sets an environment variable for one scope and puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

// A user whose home and configuration folders are temporary ones.
class UserFolders : public testing::Test {
  protected:
    void writeUserDirs(const std::string& text) const {
        std::filesystem::create_directories(config_);
        std::ofstream(config_ + "/user-dirs.dirs") << text;
    }
    const std::string& home() const { return root_.path(); }

    fixtures::TemporaryDirectory root_;
    std::string config_ = root_.path() + "/config";
    ScopedVariable homeVariable_{"HOME", root_.path()};
    ScopedVariable configVariable_{"XDG_CONFIG_HOME", config_};
};

TEST_F(UserFolders, PicturesFolderFollowsUserDirsLikeXdgUserDir) {
    struct Case {
        const char* label;
        std::optional<std::string> userDirs;  // nullopt: no file at all
        std::string expected;                 // after the home folder when relative
    };
    const Case cases[] = {
        {"no file", std::nullopt, "/Pictures"},
        {"file without the entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/Pictures"},
        {"under home", "XDG_PICTURES_DIR=\"$HOME/图片\"\n", "/图片"},
        {"the home folder itself", "XDG_PICTURES_DIR=\"$HOME/\"\n", ""},
        {"absolute, trailing separator", "  XDG_PICTURES_DIR=\"/srv/photos/\"\n", "!/srv/photos"},
        {"escaped quote", "XDG_PICTURES_DIR=\"$HOME/my \\\"pics\\\"\"\n", "/my \"pics\""},
        {"the last entry wins",
         "XDG_PICTURES_DIR=\"$HOME/a\"\n# "
         "XDG_PICTURES_DIR=\"$HOME/c\"\nXDG_PICTURES_DIR=\"$HOME/b\"",
         "/b"},
        {"relative value ignored", "XDG_PICTURES_DIR=\"Pictures2\"\n", "/Pictures"},
        {"other variable ignored", "XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", "/Pictures"},
        {"unclosed quote ignored", "XDG_PICTURES_DIR=\"$HOME/x\n", "/Pictures"},
        {"longer key ignored", "XDG_PICTURES_DIRS=\"$HOME/x\"\n", "/Pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(config_ + "/user-dirs.dirs");
        if (c.userDirs)
            writeUserDirs(*c.userDirs);
        const std::string expected =
            c.expected.starts_with("!") ? c.expected.substr(1) : home() + c.expected;
        EXPECT_EQ(platform::picturesFolder(), expected);
    }
}

TEST_F(UserFolders, UserDirsIsReadFromDotConfigWithoutXdgConfigHome) {
    ScopedVariable noConfigHome("XDG_CONFIG_HOME", std::nullopt);
    config_ = home() + "/.config";
    writeUserDirs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(platform::picturesFolder(), home() + "/Bilder");
}

TEST_F(UserFolders, AWritableProgramFolderKeepsTheAlbums) {
    const std::string program = home() + "/bin";
    std::filesystem::create_directory(program);
    EXPECT_EQ(platform::albumsFolder(program), program);
    EXPECT_FALSE(std::filesystem::exists(home() + "/Pictures"));
}

TEST_F(UserFolders, OtherwiseAlbumsGoIntoTheCreatedAlbumsFolderOfPictures) {
    writeUserDirs("XDG_PICTURES_DIR=\"$HOME/图片\"\n");
    const std::string file = home() + "/file";
    std::ofstream(file) << "x";
    const std::string expected = home() + "/图片/QQ空间相册";
    // A folder that cannot hold files even for root: a path through a regular file.
    EXPECT_EQ(platform::albumsFolder(file + "/bin"), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_FALSE(platform::folderIsWritable(file));
    EXPECT_EQ(platform::albumsFolder(file + "/bin"), expected) << "an existing folder is reused";
}

// Runs `check` as the unprivileged user "nobody" when the test runs as root, who may write into
// any folder; in this process otherwise. True when the check passed.
bool asOrdinaryUser(const std::function<bool()>& check) {
    if (::geteuid() != 0)
        return check();
    constexpr uid_t kNobody = 65534;
    const pid_t child = ::fork();
    if (child == 0) {
        const bool passed = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && check();
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(UserFolders, AFolderWithoutWritePermissionSendsAlbumsToPictures) {
    const std::string program = home() + "/bin";
    std::filesystem::create_directory(program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    // An ordinary user other than the folders' owner must be able to make the pictures folder.
    std::filesystem::permissions(home(), std::filesystem::perms::all);
    const std::string expected = home() + "/Pictures/QQ空间相册";
    EXPECT_TRUE(asOrdinaryUser([&] {
        const std::string chosen = platform::albumsFolder(program);
        if (chosen != expected || platform::folderIsWritable(program))
            std::fprintf(stderr, "albums went to %s\n", chosen.c_str());
        return chosen == expected && std::filesystem::is_directory(expected);
    }));
    std::filesystem::permissions(program, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

TEST(SystemFolders, InstalledPlacesAreSystemFoldersAndLookAlikesAreNot) {
    const struct {
        const char* folder;
        bool system;
    } cases[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/usr", true},
        {"/usr/local/bin", true},
        {"/opt/qzone/bin", true},
        {"/opt", true},
        {"/", true},
        {"", true},
        {"/snap/qzone/1/bin", true},
        {"/usrlocal/bin", false},
        {"/optional", false},
        {"/home/u/usr/bin", false},
        {"/home/u/opt", false},
        {"/srv/tools", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(platform::isSystemFolder(c.folder), c.system);
    }
}

TEST_F(UserFolders, OnlyAFolderOfTheUserOutsideTheSystemIsTheirOwn) {
    const std::string own = home() + "/bin";
    std::filesystem::create_directory(own);
    EXPECT_TRUE(platform::isOwnFolder(own));
    EXPECT_FALSE(platform::isOwnFolder(home() + "/missing"));

    // A link of the user's own that leads into /usr is judged by where it leads.
    std::filesystem::create_directory_symlink("/usr/bin", home() + "/usr-link");
    EXPECT_FALSE(platform::isOwnFolder(home() + "/usr-link"));

    // A folder this process may write into but that belongs to someone else: for root any
    // folder of another user, otherwise a root-owned folder open to everyone such as /tmp.
    std::string foreign = "/tmp";
    if (::geteuid() == 0) {
        foreign = home() + "/nobody";
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    } else {
        struct stat status {};
        if (::stat(foreign.c_str(), &status) != 0 || status.st_uid == ::geteuid())
            GTEST_SKIP() << "/tmp belongs to this user here";
    }
    ASSERT_TRUE(platform::folderIsWritable(foreign));
    EXPECT_FALSE(platform::isOwnFolder(foreign));
}

TEST_F(UserFolders, AnInstalledProgramSavesIntoPicturesEvenForRoot) {
    // The installed window lives in /usr/bin, which root may write into.
    const std::string expected = home() + "/Pictures/QQ空间相册";
    EXPECT_EQ(platform::albumsFolder("/usr/bin"), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

}  // namespace
