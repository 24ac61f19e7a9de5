// A peer benchmark process (a Python script of bench/) fed one request a line through a pipe,
// answering each with the milliseconds it took.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

class TPeerPipe {
public:
    // Starts python3 with Script (a file of bench/) and Arguments.
    TPeerPipe(const std::string& Script, const std::vector<std::string>& Arguments) {
        int toPeer[2], fromPeer[2];
        if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return;
        const std::string path = (std::filesystem::path(SV_BENCH_DIR) / Script).string();
        std::vector<const char*> argv{"python3", path.c_str()};
        for (const std::string& a : Arguments)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            dup2(toPeer[0], 0);
            dup2(fromPeer[1], 1);
            close(toPeer[1]);
            close(fromPeer[0]);
            execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(toPeer[0]);
        close(fromPeer[1]);
        FIn = fdopen(toPeer[1], "w");
        FOut = fdopen(fromPeer[0], "r");
    }
    TPeerPipe(const TPeerPipe&) = delete;
    TPeerPipe& operator=(const TPeerPipe&) = delete;
    ~TPeerPipe() {
        if (FIn != nullptr) std::fclose(FIn);
        if (FOut != nullptr) std::fclose(FOut);
        if (FPid > 0) waitpid(FPid, nullptr, 0);
    }
    // Sends Request as one line; the milliseconds answered, -1 when the peer does not answer.
    double Ask(const std::string& Request) {
        if (FIn == nullptr || FOut == nullptr) return -1;
        std::fprintf(FIn, "%s\n", Request.c_str());
        std::fflush(FIn);
        double ms = -1;
        return std::fscanf(FOut, "%lf", &ms) == 1 ? ms : -1;
    }

private:
    pid_t FPid = -1;
    FILE* FIn = nullptr;
    FILE* FOut = nullptr;
};
