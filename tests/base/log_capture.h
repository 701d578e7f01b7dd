#pragma once
// Captures what the code under test writes to the log: opens the log on a temporary file at
// the given level for the life of the object, and reads it back.
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "sys_log.h"

class LogCapture {
public:
    explicit LogCapture(int level = LOG_LV_TRACE)
    {
        char tmpl[] = "/tmp/marlune-log-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        path_ = tmpl;
        old_level_ = log_get_level();
        old_rotate_ = log_get_rotate();
        log_set_rotate(0);
        log_init(path_.c_str());
        log_set_level(level);
    }
    ~LogCapture()
    {
        log_close();
        log_set_level(old_level_);
        log_set_rotate(old_rotate_);
        unlink(path_.c_str());
    }
    std::string text() const
    {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int old_level_;
    uint32_t old_rotate_;
};
