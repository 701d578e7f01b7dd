#pragma once
// What a forked test peer execs, made before the fork: a child of a process whose other threads
// may hold the allocator's lock must not allocate before it execs.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ChildExec {
    std::vector<char*> argv;
    std::vector<char*> envp;    // the environment with the extra "NAME=value" entries in place

    ChildExec(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
    {
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (char** e = environ; *e; e++) {
            const char* eq = strchr(*e, '=');
            const size_t key = eq ? (size_t)(eq - *e) + 1 : strlen(*e) + 1;
            bool replaced = false;
            for (const std::string& mine : extraEnv)
                replaced = replaced || mine.compare(0, key, *e, key) == 0;
            if (!replaced)
                envp.push_back(*e);
        }
        for (const std::string& e : extraEnv)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
};
