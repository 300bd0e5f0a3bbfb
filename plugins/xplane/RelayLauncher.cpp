/*
 * Finds and starts the relay program. locationFile derives from the environment where the setup
 * program's path file lives; launch reads that file with strict checks, requires it to name an
 * absolute path to an executable regular file, and spawns that program detached; reap collects the
 * child once it has exited. m_child is the one process id remembered: launch sets it and reap
 * clears it.
 */
#include "plugins/xplane/RelayLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The simulator's environment, handed to the relay unchanged by posix_spawn.
extern char** environ;

namespace Orvane::Skyrelay::XPlane
{

namespace
{
// The largest location file accepted, and also the size of the read buffer.
constexpr off_t kLocationFileLimit = 4096;

// Strips spaces, tabs and line ends at both ends; all-blank text gives "".
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool readSmallFile(const std::string& path, std::string* content, std::string* error)
{
    // O_NOFOLLOW refuses a symbolic link as the last component and O_NONBLOCK keeps open from
    // hanging on a FIFO; the fstat check then rejects anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot read the relay location file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLocationFileLimit) {
        ::close(fd);
        *error = "the relay location file " + path + " is not a small regular file";
        return false;
    }
    char buffer[kLocationFileLimit];
    ssize_t total = 0;
    // Reads until end of file, an error or the limit, retrying interrupted reads; a file that grew
    // after fstat is cut at 4096 bytes.
    while (total < kLocationFileLimit) {
        const ssize_t got = ::read(fd, buffer + total, static_cast<size_t>(kLocationFileLimit - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    content->assign(buffer, static_cast<size_t>(total));
    return true;
}
} // namespace

std::string RelayLauncher::locationFile()
{
    std::string base;
    // XDG_DATA_HOME counts only when absolute; otherwise HOME=/home/pilot yields
    // /home/pilot/.local/share/Orvane/Skyrelay/.path, and with neither, "" is returned.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        return {};
    return base + "/Orvane/Skyrelay/.path";
}

bool RelayLauncher::launch(std::string* program, std::string* error)
{
    // Collects a relay that has already ended before a new one may be started.
    reap();
    const std::string file = locationFile();
    if (file.empty()) {
        *error = "no home folder to find the relay location file in";
        return false;
    }
    std::string content;
    if (!readSmallFile(file, &content, error))
        return false;
    *program = trimmed(content);
    // After trimming, an inner newline means more than one line; that, an embedded zero and a
    // relative path are all refused.
    if (program->empty() || (*program)[0] != '/' || program->find('\n') != std::string::npos ||
        program->find('\0') != std::string::npos) {
        *error = "the relay location file " + file + " does not hold an absolute path";
        return false;
    }
    struct stat info
    {
    };
    // Checked before spawning so the error names the real cause; access tests the real user's
    // permissions.
    if (::stat(program->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program->c_str(), X_OK) != 0) {
        *error = "the relay location file names " + *program + ", which is not an executable file";
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child's descriptors 0 to 2 all go to /dev/null, read-only for input and write-only for
    // the two outputs.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // A session of its own: the relay outlives the simulator and gets none of its terminal's signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    // With POSIX_SPAWN_SETSIGMASK, the relay starts with no signals blocked, whatever the calling
    // thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    char silent[] = "--silent";
    // argv[0] is the program path itself.
    char* const arguments[] = {program->data(), silent, nullptr};
    pid_t child = -1;
    const int result = posix_spawn(&child, program->c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno, hence strerror(result).
    if (result != 0) {
        *error = "cannot start " + *program + ": " + std::strerror(result);
        return false;
    }
    m_child = child;
    return true;
}

void RelayLauncher::reap()
{
    // With WNOHANG, waitpid returns 0 while the child runs; its pid once the child has ended and
    // been collected, or -1 on error, and both forget the child.
    if (m_child > 0 && ::waitpid(m_child, nullptr, WNOHANG) != 0)
        m_child = -1;
}

} // namespace Orvane::Skyrelay::XPlane
