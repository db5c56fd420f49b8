#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace testsupport {

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ChildResult RunChild(const ChildOptions& options) {
    static const bool sigpipeIgnored = [] {
        signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input must not end the calling process
        return true;
    }();
    (void)sigpipeIgnored;

    std::vector<char*> cargv, cenvp;
    for (const std::string& a : options.argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : options.envp) cenvp.push_back(const_cast<char*>(e.c_str()));
    cenvp.push_back(nullptr);

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) fcntl(fd, F_SETFD, FD_CLOEXEC);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], outPipe[1], errPipe[1]}) {
            if (fd > 2) close(fd);
        }
        execve(cargv[0], cargv.data(), cenvp.data());
        const char msg[] = "child process: exec failed\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists before any kill below
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    ChildResult result;
    std::string pending = options.input.value_or("");
    int inFd = inPipe[1];
    bool held = static_cast<bool>(options.inputWhen);  // the input waits until inputWhen says so
    if (!held && pending.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        setNonBlocking(inFd);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    setNonBlocking(outFd);
    setNonBlocking(errFd);
    const auto deadline = options.timeoutSeconds > 0 ? start + std::chrono::seconds(options.timeoutSeconds)
                                                     : std::chrono::steady_clock::time_point::max();
    std::string seen;  // standard output so far, for inputWhen, also when it is not kept

    // Reads what one pipe holds now; a pipe at its end is closed.
    auto drain = [&](int& fd, bool isOut) {
        char buf[65536];
        for (;;) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                const std::string piece(buf, static_cast<size_t>(r));
                if (isOut) {
                    if (options.onStdout) {
                        options.onStdout(
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), piece);
                    }
                    if (options.keepStdout) result.out += piece;
                    if (options.inputWhen) seen += piece;
                } else if (options.keepStderr) {
                    result.err += piece;
                }
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) {
                close(fd);
                fd = -1;
            }
            return;
        }
    };

    // The run is over when the child itself has ended, not when its pipes reach their end: a server process that the
    // child launched (a wineserver) inherits them and keeps them open for as long as it serves anyone.
    int status = 0;
    struct rusage usage {};
    bool reaped = false;
    // A test that fails inside inputWhen (an exception) must not leave the child and its group running: a station
    // left behind would go on polling the next test's device folder.
    struct GroupGuard {
        pid_t pid;
        bool& reaped;
        int& status;
        ~GroupGuard() {
            if (reaped || !std::uncaught_exceptions()) return;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } guard{pid, reaped, status};
    while (outFd >= 0 || errFd >= 0) {
        pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) {
            reaped = true;
            if (outFd >= 0) drain(outFd, true);
            if (errFd >= 0) drain(errFd, false);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        const long long left = deadline == std::chrono::steady_clock::time_point::max()
                                   ? 50
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (held && options.inputWhen(seen)) {
            held = false;
            if (pending.empty()) {
                close(inFd);
                inFd = -1;
            }
        }
        std::vector<pollfd> fds;
        if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
        if (inFd >= 0 && !held) fds.push_back({inFd, POLLOUT, 0});
        int n = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 50)));
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == inFd) {
                ssize_t wr = write(inFd, pending.data(), pending.size());
                if (wr > 0) pending.erase(0, static_cast<size_t>(wr));
                if (wr < 0 && errno != EAGAIN && errno != EINTR) pending.clear();  // reader gone
                if (pending.empty()) {
                    close(inFd);
                    inFd = -1;
                }
            } else if (p.fd == outFd) {
                drain(outFd, true);
            } else if (p.fd == errFd) {
                drain(errFd, false);
            }
        }
    }
    for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) close(fd);
    }
    if (!reaped) {
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    }
    result.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

}  // namespace testsupport
