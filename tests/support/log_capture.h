// What the library writes to standard error, captured for a test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vt_log.h"

namespace vtfctest {

// Captures what the library writes to standard error while it lives, with
// the level mask set to `mask` (the log file path is pointed at a temporary
// file first, so nothing is ever written to the default path).
class LogCapture {
public:
    explicit LogCapture(uint32_t mask = VT_LOG_TRACE | VT_LOG_ERROR) {
        char dir[] = "/tmp/vtcore_logXXXXXX";
        dir_ = mkdtemp(dir) ? dir : "/tmp";
        std::snprintf(vtlog_path, sizeof(vtlog_path), "%s/lib.log", dir_.c_str());
        path_ = dir_ + "/stderr.txt";
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        saved_mask_ = vt_debug;
        vt_debug = mask;
    }
    ~LogCapture() {
        vt_debug = saved_mask_;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        unlink(path_.c_str());
        unlink((dir_ + "/lib.log").c_str());
        rmdir(dir_.c_str());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool has(const std::string &s) const { return text().find(s) != std::string::npos; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::stringstream ss(text());
        for (std::string l; std::getline(ss, l);)
            out.push_back(l);
        return out;
    }

private:
    std::string dir_, path_;
    int saved_ = -1;
    uint32_t saved_mask_ = 0;
};

} // namespace vtfctest
