// A pipe (FIFO) with a writer that waits for its reader, and a second process that trades two
// names of a folder again and again: what a program that means to open plain files only must
// never wake, when a name it has looked at is traded for the pipe's before it opens it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A pipe made at Path and a child process that opens it for writing: the open waits until some
// reader opens the pipe. Woken tells whether one has.
class TWaitingPipeWriter {
public:
    explicit TWaitingPipeWriter(const std::string& Path) : FPath(Path) {
        int report[2];
        if (mkfifo(Path.c_str(), 0600) != 0 || pipe(report) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(report[0]);
            if (open(Path.c_str(), O_WRONLY | O_CLOEXEC) >= 0) (void)!write(report[1], "w", 1);
            _exit(0);
        }
        close(report[1]);
        FReport = report[0];
    }
    ~TWaitingPipeWriter() {
        if (FPid > 0) {
            // A reader of the test's own lets a writer that still waits (or has yet to) go.
            const int reader = open(FPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader >= 0) {
                char c;
                while (read(FReport, &c, 1) < 0 && errno == EINTR) {
                }
                close(reader);
            } else {
                kill(FPid, SIGKILL);
            }
            waitpid(FPid, nullptr, 0);
        }
        if (FReport >= 0) close(FReport);
    }
    TWaitingPipeWriter(const TWaitingPipeWriter&) = delete;
    TWaitingPipeWriter& operator=(const TWaitingPipeWriter&) = delete;

    // The pipe and its writer were made.
    bool Made() const { return FPid > 0; }
    // Some reader has opened the pipe and the writer's open has returned.
    bool Woken() const {
        pollfd report{FReport, POLLIN, 0};
        return FReport >= 0 && poll(&report, 1, 0) == 1 && (report.revents & POLLIN) != 0;
    }

private:
    std::string FPath;
    pid_t FPid = -1;
    int FReport = -1;
};

// A child process that trades the names First and Second in Folder (each then names the file the
// other named, both in one step) again and again, until the object goes.
class TNameTrader {
public:
    TNameTrader(const std::string& Folder, const std::string& First, const std::string& Second) {
        int traded[2];
        if (pipe(traded) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(traded[0]);
            const int folder = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool told = false;
            while (folder >= 0 &&
                   renameat2(folder, First.c_str(), folder, Second.c_str(), RENAME_EXCHANGE) == 0)
                if (!told) told = write(traded[1], "t", 1) == 1;
            _exit(0);
        }
        close(traded[1]);
        char c = 0;
        FTrading = FPid > 0 && read(traded[0], &c, 1) == 1;
        close(traded[0]);
    }
    ~TNameTrader() {
        if (FPid <= 0) return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    TNameTrader(const TNameTrader&) = delete;
    TNameTrader& operator=(const TNameTrader&) = delete;

    // The child has traded the names once and goes on.
    bool Trading() const { return FTrading; }

private:
    pid_t FPid = -1;
    bool FTrading = false;
};
